// A plain model of the 4x4 integer inverse transform's arithmetic, step by
// step in 16-bit values as its kernel computes them: rows, then columns, each
// e = x0 + x2, f = x0 - x2, g = (x1 >> 1) - x3, h = x1 + (x3 >> 1) and the
// outputs e + h, f + g, f - g, e - h; then (x + 32) >> 6 added to the pixels
// with saturation. The kernel check and the kernel benchmark share it.
#pragma once

#include <cstddef>
#include <cstdint>

inline void ITrans4x4Pass(int16_t& x0, int16_t& x1, int16_t& x2, int16_t& x3)
{
    const int16_t e = int16_t(x0 + x2), f = int16_t(x0 - x2);
    const int16_t g = int16_t((x1 >> 1) - x3), h = int16_t(x1 + (x3 >> 1));
    x0 = int16_t(e + h);
    x1 = int16_t(f + g);
    x2 = int16_t(f - g);
    x3 = int16_t(e - h);
}

inline void ITrans4x4Model(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    int16_t t[16];
    for (int k = 0; k < 16; k++)
        t[k] = blk[k];
    for (int r = 0; r < 4; r++)
        ITrans4x4Pass(t[4 * r], t[4 * r + 1], t[4 * r + 2], t[4 * r + 3]);
    for (int col = 0; col < 4; col++)
        ITrans4x4Pass(t[col], t[4 + col], t[8 + col], t[12 + col]);
    for (int r = 0; r < 4; r++) {
        uint8_t* row = dst + ptrdiff_t(stride) * r;
        for (int col = 0; col < 4; col++) {
            const int32_t v = row[col] + (int16_t(t[4 * r + col] + 32) >> 6);
            row[col] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}
