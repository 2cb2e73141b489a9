// Processor-specific 8x8 transforms (kernel slots 49 and 50): one integer
// factorisation in 16-bit lanes with saturating sums, a tangent butterfly down
// the columns and multiply-adds against per-row coefficient families along
// the rows. They differ from the portable kernels in the last unit of some
// samples (see the tests for the bounds).
#pragma once

#include <cstdint>

// Forward transform in place. The two differ only outside -255..255 samples,
// where the last rounding step saturates before (MMX) or after (SSE2) its
// final shift.
void FDCT_AAN_MMX(int16_t* blk);
void FDCT_AAN_SSE2(int16_t* blk);

// Inverse transform in place, no clipping. Identical results.
void IDCT_Fast_MMX(int16_t* blk);
void IDCT_Fast_MMXEXT(int16_t* blk);

// Members of the set that no installer puts into the table.
// The same inverse transform with all eight columns in the lanes: identical
// results.
void IDCT_Fast_SSE2(int16_t* blk);
// The inverse transform stored into 8x8 pixels with unsigned saturation, or
// added to an 8x8 byte prediction (rows of 8 bytes) and then stored; the
// coefficient block is left as it was.
void IDCT_Fast_Put_MMX(uint8_t* dst, int32_t stride, const int16_t* blk);
void IDCT_Fast_Put_MMXEXT(uint8_t* dst, int32_t stride, const int16_t* blk);
void IDCT_Fast_Add_MMX(uint8_t* dst, int32_t stride, const uint8_t* pred, const int16_t* blk);
void IDCT_Fast_Add_MMXEXT(uint8_t* dst, int32_t stride, const uint8_t* pred, const int16_t* blk);
// The 4x4 integer inverse transform (rows, then columns; 16-bit lanes) of 16
// coefficients row by row, whose result plus 32, shifted right by 6, is added
// to the 4x4 pixels at dst with unsigned saturation.
void itrans_no_residue_MMX(uint8_t* dst, int32_t stride, const int16_t* blk);
