// Quantisers and dequantisers of 8x8 coefficient blocks (64 int16 values,
// raster order), the DC scaler rule, and the portable quantiser tables.
//
// Limits the callers keep: quantisers need 1 <= q <= 31; the table
// dequantisers index their tables by q and block number and need
// 0 <= q <= 31 and 0 <= blockIndex <= 7.
#pragma once

#include <cstdint>

#include "VantoHooks.h"

int DCScalerLuma(uint8_t q);
int DCScalerChroma(uint8_t q);

// Encoder quantisers. The inter forms return the sum of the absolute levels,
// the intra forms the OR of the 63 AC levels (nonzero when any AC is coded).
int32_t QuantH263_Inter(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table);
int32_t QuantH263_Intra(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                        const QuantTable* table);
int32_t QuantMPEG_Inter(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table);
int32_t QuantMPEG_Intra(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                        const QuantTable* table);

// Reference quantisers, for checking the installed ones. The macroblock flag
// word's bit 0x200 selects intra, whose DC scaler follows q and the block
// (0..3 luma). QuantMPEG_Ref weights with the default matrices and divides
// plainly by 2q; QuantH263 copies the block for q 0, and keeps levels within
// -2047..2047.
void QuantH263_Ref(const int16_t* src, int16_t* dst, int32_t q, int32_t mbFlags, int32_t blockIndex);
void QuantMPEG_Ref(const int16_t* src, int16_t* dst, int32_t q, int32_t mbFlags, int32_t blockIndex);
void QuantH263(const int16_t* src, int16_t* dst, uint8_t q, uint8_t intra, uint8_t luma);

// Dequantisers of the MPEG-4 paths, in place and to a separate output; every
// result is saturated to -2048..2047.
void DequantH263_Intra(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                       int32_t chromaDcScaler, const QuantTable* table);
void DequantH263_Inter(int16_t* blk, int32_t q, const QuantTable* table);
void DequantMPEG_Intra(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                       int32_t chromaDcScaler, const QuantTable* table);
void DequantMPEG_Inter(int16_t* blk, int32_t q, const QuantTable* table);
void DequantH263_IntraCopy(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                           int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table);
void DequantH263_InterCopy(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);
void DequantMPEG_IntraCopy(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                           int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table);
void DequantMPEG_InterCopy(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);

// Dequantisers of the older stream format through the start-up tables; their
// results keep the low 16 bits of the product, as that decoder expects.
void DequantMPEG_InterTable(const int16_t* levels, int16_t* out, int32_t q);
void DequantMPEG_IntraTable(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex);

// Portable quantiser tables: the 64 int32 weights themselves.
QuantTable* QuantTableIntra_Create();
QuantTable* QuantTableInter_Create();
void QuantTableIntra_Fill(const int32_t* matrix, QuantTable* table);
void QuantTableInter_Fill(const int32_t* matrix, QuantTable* table);
void QuantTableIntra_Free(QuantTable* table);
void QuantTableInter_Free(QuantTable* table);
