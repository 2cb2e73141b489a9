// An accurate integer forward DCT (13-bit fixed point), kept beside the
// floating-point one as a reference; the codec itself does not use it.
#pragma once

#include <cstdint>

// Forward 8x8 DCT in place, orthonormal scaling.
void fdct_int32(int16_t* blk);
