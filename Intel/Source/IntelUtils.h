// Members of the block-utility set that no installer puts into the table.
#pragma once

#include <cstdint>

// Copies count bytes (nothing for count <= 0; the regions must not overlap),
// 64 bytes a step; the extension-level form also asks for the source a few
// steps ahead.
void BlockMoveData_MMX(const void* src, void* dst, int32_t count);
void BlockMoveData_MMXEXT(const void* src, void* dst, int32_t count);

// The prediction residual with SSE4.1 widening loads.
void Block8Residual_SSE4(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride);

// True when all 64 values are 0, or (ACZero) values 1 to 63.
bool Block8IsZero_MMX(const int16_t* blk);
bool Block8IsZero_MMXEXT(const int16_t* blk);
bool Block8IsZero_SSE4(const int16_t* blk);
bool Block8IsACZero_SSE4(const int16_t* blk);
