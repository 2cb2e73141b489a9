// Block matching measures for motion search and input analysis (slots 468-472).
//
// The SAD kernels stop after the first row whose running sum exceeds best: a
// result above best means the candidate lost (it may be a partial sum), a
// result at or below best is the full SAD.
#pragma once

#include <cstdint>

int32_t BlockSAD16(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best);
int32_t BlockSAD8(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best);
int32_t BlockSAD16Packed(const uint8_t* a, const uint8_t* b, int32_t best);
int32_t BlockSAD8Packed(const uint8_t* a, const uint8_t* b, int32_t best);
// SAD of an 8x8 block against the half-pel interpolation of ref, horizontal
// or vertical, (p + q + 1 - rounding) >> 1.
int32_t BlockSAD8HalfPelH(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride,
                          int32_t best, uint8_t rounding);
int32_t BlockSAD8HalfPelV(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride,
                          int32_t best, uint8_t rounding);
// Writes the mean of a 16x16 block (sum >> 8) and returns the sum of the
// absolute deviations from it.
int32_t BlockDeviation16(const uint8_t* pix, int32_t stride, int32_t* meanOut);
