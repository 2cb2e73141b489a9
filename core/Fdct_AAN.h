// The floating-point forward DCT the encoder applies to every coded block
// (kernel slot 49) and its output scale table.
#pragma once

#include <cstdint>

// Fills the output scale table; library start-up calls it before anything
// can reach FDCT_AAN.
void init_FDCT_AAN();

// Forward 8x8 DCT in place: each coefficient the orthonormal transform
// rounded to the nearest integer (halves upwards).
void FDCT_AAN(int16_t* blk);
