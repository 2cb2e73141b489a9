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
