// Pictures for the pixel-kernel tests, built to the library's plane rules
// (luma border 16, chroma border 8, chroma stride half the luma stride)
// without the plane allocator, and the start-up the kernels need.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/ClampTables.h"
#include "core/Plane.h"
#include "core/VantoHooks.h"

// Makes sure the clamp table and the kernel table are filled. Tests call it
// first; it is cheap once they are.
inline void EnsurePixelKernels()
{
    if (!gPixelClamp)
        ClampTables_Init();
    if (!gPixelClamp) {
        // The clamp-table builder has not landed yet: stand in with our own.
        static int16_t table[4096];
        for (int i = 0; i < 4096; i++)
            table[i] = int16_t(i - 2048 < 0 ? 0 : (i - 2048 > 255 ? 255 : i - 2048));
        gPixelClamp = table + 2048;
    }
    if (!gHooks.BlockMoveData)
        Hooks_InitGeneric(&gHooks);
}

struct TestPlane {
    std::vector<uint8_t> bytes;
    Plane plane;
    int32_t border;

    uint8_t& at(int32_t x, int32_t y) { return plane.origin[y * plane.stride + x]; }
};

// A plane of `stride` x `rows` bytes with the given border, every byte random.
inline void FillTestPlane(TestPlane& t, int32_t stride, int32_t rows, int32_t border, std::mt19937& rng)
{
    t.bytes.resize(size_t(stride) * size_t(rows));
    for (auto& b : t.bytes)
        b = uint8_t(rng());
    t.border = border;
    t.plane.stride = stride;
    t.plane.rows = rows;
    t.plane.buffer = t.bytes.data();
    t.plane.origin = t.bytes.data() + border * stride + border;
    t.plane.raw = nullptr;
}

// The three planes of a picture of width x height (macroblock-padded, as the
// library makes them), random throughout. extraStride widens the luma rows
// (and the chroma rows by half as much).
struct TestPicture {
    TestPlane y, cb, cr;

    TestPicture(int32_t width, int32_t height, std::mt19937& rng, int32_t extraStride = 0)
    {
        const int32_t mbCols = (width + 15) / 16, mbRows = (height + 15) / 16;
        const int32_t stride = (mbCols + 2) * 16 + extraStride, rows = (mbRows + 2) * 16;
        FillTestPlane(y, stride, rows, 16, rng);
        FillTestPlane(cb, stride / 2, rows / 2, 8, rng);
        FillTestPlane(cr, stride / 2, rows / 2, 8, rng);
    }
};
