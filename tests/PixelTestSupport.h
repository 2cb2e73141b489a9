// Pictures for the colour-conversion and scaler tests: three planes from the
// plane allocator, random throughout (borders included), and the start-up the
// kernels need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/ClampTables.h"
#include "core/Plane.h"
#include "core/VantoHooks.h"

// Makes sure the clamp table and the kernel table are filled; cheap once they are.
inline void EnsurePixelKernels()
{
    if (!gPixelClamp) {
        ASSERT_EQ(ClampTables_Init(), kStatusOK);
    }
    if (!gHooks.BlockMoveData)
        Hooks_InitGeneric(&gHooks);
}

// The all-portable kernel table, for tests of the portable kernels behind
// slots that the processor-specific installers replace.
inline const VantoHooks& PortableHooks()
{
    static const VantoHooks table = [] {
        VantoHooks h;
        Hooks_InitForcedLevels(&h, 0);
        return h;
    }();
    return table;
}

struct TestPlane {
    Plane* plane = nullptr;
    int32_t border = 0;

    TestPlane() = default;
    TestPlane(const TestPlane&) = delete;
    TestPlane& operator=(const TestPlane&) = delete;
    ~TestPlane() { Plane_Destroy(plane); }

    void Make(int32_t stride, int32_t rows, int32_t kind, std::mt19937& rng)
    {
        plane = Plane_Create(stride, rows, kind);
        ASSERT_NE(plane, nullptr);
        border = Plane_Border(kind);
        for (size_t i = 0; i < Size(); i++)
            plane->buffer[i] = uint8_t(rng());
    }
    size_t Size() const { return size_t(plane->stride) * size_t(plane->rows); }
    // The whole stored area, borders included.
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(plane->buffer, plane->buffer + Size()); }
    uint8_t& at(int32_t x, int32_t y) { return plane->origin[y * plane->stride + x]; }
};

// The three planes of a picture of width x height (macroblock-padded, as the
// library makes them). extraStride widens the luma rows (and the chroma rows
// by half as much).
struct TestPicture {
    TestPlane y, cb, cr;

    TestPicture(int32_t width, int32_t height, std::mt19937& rng, int32_t extraStride = 0)
    {
        const int32_t mbCols = (width + 15) / 16, mbRows = (height + 15) / 16;
        const int32_t stride = (mbCols + 2) * 16 + extraStride, rows = (mbRows + 2) * 16;
        y.Make(stride, rows, kPlaneLuma, rng);
        cb.Make(stride / 2, rows / 2, kPlaneChroma, rng);
        cr.Make(stride / 2, rows / 2, kPlaneChroma, rng);
    }
};
