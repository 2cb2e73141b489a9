// The quantiser-matrix tables of the MMX level: the 64 weights every table
// starts with, then one row of premultiplied factors per quantiser, so a
// dequantiser reads one row per block instead of multiplying weight and
// quantiser for every coefficient.
#pragma once

#include <cstdint>

#include "../../core/VantoHooks.h"
#include "IntelQuantizer.h"

struct MmxQuantTable {
    int32_t weights[64];     // the matrix, raster order
    int16_t factors[31][64]; // row q - 1: k * q * weight, k = 2 intra, 1 inter; low 16 bits
};
static_assert(sizeof(MmxQuantTable) == 4224, "weights and 31 rows without a gap");

// Row of factors for quantiser q (1..31) of a table made by the functions below.
inline const int16_t* MmxQuantTable_Row(const QuantTable* table, int32_t q)
{
    return reinterpret_cast<const MmxQuantTable*>(table)->factors[q - 1];
}

QuantTable* QuantTableIntra_Create_MMX();
QuantTable* QuantTableInter_Create_MMX();
void QuantTableIntra_Fill_MMX(const int32_t* weights, QuantTable* table);
void QuantTableInter_Fill_MMX(const int32_t* weights, QuantTable* table);
void QuantTableIntra_Free_MMX(QuantTable* table);
void QuantTableInter_Free_MMX(QuantTable* table);

// Check routines: each runs a processor-specific MPEG dequantiser and its
// portable twin on copies of one block, with tables made from the same
// weights (1..255), and reports the first position where the two results
// differ, with both values; position -1 when they agree. The intra forms
// check the MMX kernel unless handed another of the same kind.
struct DequantCheckDifference {
    int32_t position;
    int16_t simd;
    int16_t portable;
};
DequantCheckDifference DequantMPEG_Intra_MMX_Check(const int16_t* levels, int32_t q, int32_t blockIndex,
                                                   int32_t lumaDcScaler, int32_t chromaDcScaler,
                                                   const int32_t* weights,
                                                   DequantIntraFn kernel = DequantMPEG_Intra_MMX);
DequantCheckDifference DequantMPEG_IntraCopy_MMX_Check(const int16_t* levels, int32_t q, int32_t blockIndex,
                                                       int32_t lumaDcScaler, int32_t chromaDcScaler,
                                                       const int32_t* weights,
                                                       DequantIntraCopyFn kernel = DequantMPEG_IntraCopy_MMX);
DequantCheckDifference DequantMPEG_Inter_MMX_Check(const int16_t* levels, int32_t q, const int32_t* weights);
DequantCheckDifference DequantMPEG_InterCopy_MMX_Check(const int16_t* levels, int32_t q, const int32_t* weights);
