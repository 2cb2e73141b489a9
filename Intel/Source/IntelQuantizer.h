// Processor-specific H.263 quantisers and H.263 / MPEG dequantisers (kernel
// slots 428-430, 432-434, 474, 475). The quantisers replace the division by
// 2q with a reciprocal multiply and apply no level limit; the dequantisers
// give the portable results except where noted.
#pragma once

#include <cstdint>

#include "../../core/VantoHooks.h"

// Levels may be one larger in magnitude than the portable division gives
// (first at q = 31, |c| = 1130); the result is the exact sum of the level
// magnitudes.
int32_t QuantH263_Inter_MMX(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table);
int32_t QuantH263_Inter_SSE2(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table);
// AC levels as above without the dead zone; the DC level is the rounded
// quotient without the portable 1..254 limit. Result: 1 when an AC level is
// non-zero.
int32_t QuantH263_Intra_MMX(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler, const QuantTable* table);
int32_t QuantH263_Intra_MMXEXT(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                               const QuantTable* table);

// Exactly the portable results: sign(c) (2q|c| + ((q - 1) | 1)) within -2048..2047.
void DequantH263_Inter_MMX(int16_t* blk, int32_t q, const QuantTable* table);
void DequantH263_Inter_SSE2(int16_t* blk, int32_t q, const QuantTable* table);
void DequantH263_InterCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);
void DequantH263_InterCopy_SSE2(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);

// The MPEG dequantisers read the premultiplied row for q of a table made by
// the processor-specific table functions (slots 435-440), which the same
// installer puts in place; q outside 1..31 is clamped into it. The intra
// forms give exactly the portable results; the inter forms too, except that
// a negative result whose magnitude passes 2047 stops at -2047.
void DequantMPEG_Intra_MMX(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                           int32_t chromaDcScaler, const QuantTable* table);
void DequantMPEG_IntraCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                               int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table);
void DequantMPEG_Inter_MMX(int16_t* blk, int32_t q, const QuantTable* table);
void DequantMPEG_InterCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);

// Members of the set that no installer puts into the table.
// H.263 intra, in place and copying: the portable values (every result,
// the DC too, within -2048..2047). The copying form needs SSE4.1.
void DequantH263_Intra_MMX(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                           int32_t chromaDcScaler, const QuantTable* table);
void DequantH263_IntraCopy_SSE4(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                                int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table);
// The older format's table dequantisers (0 <= q <= 31, 0 <= blockIndex <= 7):
// the portable values bit for bit.
void DequantMPEG_IntraTable_MMX(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex);
void DequantMPEG_InterTable_MMX(const int16_t* levels, int16_t* out, int32_t q);
