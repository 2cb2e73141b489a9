// Where the motion-compensation kernels put sample (x, y) of their result.
#pragma once

enum BlockLayout {
    kLinear8,         // rows of 8 bytes, one after the other
    kLinear16,        // rows of 16 bytes
    kFourBlock,       // a 16x16 result as four 8x8 blocks: top-left, top-right, bottom-left, bottom-right
    kFieldFourBlock,  // a 16x8 field result in rows 0, 2, 4, 6 of four 8x8 blocks
};

template <BlockLayout L>
constexpr int LayoutOffset(int x, int y)
{
    if constexpr (L == kLinear8)
        return y * 8 + x;
    else if constexpr (L == kLinear16)
        return y * 16 + x;
    else if constexpr (L == kFourBlock)
        return ((y / 8) * 2 + x / 8) * 64 + (y % 8) * 8 + x % 8;
    else
        // Field rows 0-3 land in the top two blocks, 4-7 in the bottom two; the
        // other field's rows (1, 3, 5, 7) are left for a second call at +8.
        return ((y / 4) * 2 + x / 8) * 64 + (y % 4) * 16 + x % 8;
}
