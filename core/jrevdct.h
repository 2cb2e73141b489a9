// An integer inverse DCT in 13-bit fixed point with short paths for sparse
// rows and columns. The codec does not install it by default; it is the
// integer IDCT FFmpeg selects with -idct int, bit for bit, so a test build
// can install it (Dct_UseReferenceIDCT) and compare decodes exactly.
#pragma once

#include <cstdint>

// Inverse 8x8 DCT in place, rows then columns, no clipping of the output.
void j_rev_dct(int16_t* blk);
