// Fixtures shared by the motion-search tests: a bordered luma plane sized
// exactly (a read past it shows under AddressSanitizer) and a band-limited
// texture that matches itself only at the true displacement and interpolates
// well at half and quarter positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "../core/Plane.h"

namespace motiontest {

struct TestPlane {
    std::vector<uint8_t> bytes;
    Plane plane{};
    TestPlane(int32_t width, int32_t height) : bytes(size_t(width + 32) * size_t(height + 32))
    {
        plane.stride = width + 32;
        plane.rows = height + 32;
        plane.buffer = bytes.data();
        plane.origin = bytes.data() + 16 * plane.stride + 16;
    }
};

inline double Texture(double x, double y)
{
    return 128 + 38 * std::sin(x * 0.53 + y * 0.11) + 30 * std::sin(y * 0.47 - x * 0.19 + 1.0) +
           22 * std::sin((x + y) * 0.29 + 2.0) + 14 * std::sin(x * 0.83 - y * 0.71);
}

// Fills the visible picture from f and extends it into the border.
inline void Paint(Plane* p, int32_t width, int32_t height, const std::function<double(double, double)>& f)
{
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            p->origin[y * p->stride + x] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, f(x, y)))));
    Plane_ExtendEdges(p, width - 1, height - 1);
}
inline void Paint(TestPlane& p, int32_t width, int32_t height, const std::function<double(double, double)>& f)
{
    Paint(&p.plane, width, height, f);
}

}  // namespace motiontest
