// The integer inverse DCT the decoders and the encoder's reconstruction use
// (kernel slots 50, 51 and 52), and its two passes on their own.
#pragma once

#include <cstdint>

// Inverse 8x8 DCT in place, rows then columns, 32-bit intermediates that
// wrap on overflow, no clipping of the output.
void IDCT_Fast(int16_t* blk);
// IDCT_Fast on six consecutive blocks (a macroblock buffer).
void IDCT_Fast_6block(int16_t* blocks);
// The row pass of IDCT_Fast from one row into another (they may be the same).
void IDCT_FastRow(const int16_t* src, int16_t* dst);
// The column pass of IDCT_Fast in place on the column whose top is col
// (elements 8 apart).
void IDCT_FastColumn(int16_t* col);
