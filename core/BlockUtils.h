// Small kernels over blocks of 64 coefficients or samples (slots 56-59,
// 466-467) and the plain helpers beside them.
#pragma once

#include <cstdint>

// In place: a value above hi becomes hi, else a value below lo becomes lo.
void Block8Clamp(int16_t* blk, int16_t lo, int16_t hi);
// out = a + b and out = a - b, each stored as int16.
void Block8Add(const int16_t* a, const int16_t* b, int16_t* out);
void Block8Subtract(const int16_t* a, const int16_t* b, int16_t* out);
// out[8i + j] = src[i * stride + j] - pred[8i + j]; pred is a packed 8x8 block.
void Block8Residual(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride);
// All 64 values zero / values 1..63 zero (the DC is not looked at).
bool Block8IsZero(const int16_t* blk);
bool Block8IsACZero(const int16_t* blk);

void Block8Copy(const int16_t* src, int16_t* dst);
void Block8FillShort(int16_t* blk, int16_t v);
void Block8FillX(uint8_t* blk, uint8_t v);
void Block8AddConst(int16_t* blk, int16_t c);
// Each value divided by d, truncating toward zero; a divisor of 0 leaves the
// block as it is.
void Block8DivConst(int16_t* blk, int16_t d);
void Block8Invert255(int16_t* blk);
// Saturate every value to -255..255 / 0..255.
void Block8ClampSigned(int16_t* blk);
void Block8ClampPixel(int16_t* blk);
int32_t Block8Sum(const int16_t* blk);
