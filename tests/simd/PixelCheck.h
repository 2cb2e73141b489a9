// Helpers the pixel-kernel checks share: a slot of a table as its kernel
// type, and destination bytes inside random guards compared whole between a
// kernel and its portable twin.
#pragma once

#include <cstring>
#include <vector>

#include "KernelCheck.h"

namespace kcheck {

template <class Fn>
Fn SlotAs(const VantoHooks& h, int slot)
{
    return Hooks_SlotAs<Fn>(&h, slot);
}

// An area of rows x width bytes at a signed stride inside random guard bytes.
struct Canvas {
    static constexpr ptrdiff_t kGuard = 32;
    std::vector<uint8_t> bytes;
    ptrdiff_t top;  // row 0 from the area's lowest byte
    Canvas(int rows, int width, int32_t stride, Rng& rng)
        : bytes(Area::Extent(rows, width, stride) + 2 * kGuard), top(stride < 0 ? -ptrdiff_t(rows - 1) * stride : 0)
    {
        rng.Fill(bytes.data(), bytes.size());
    }
    // A linear output of span bytes.
    Canvas(size_t span, Rng& rng) : Canvas(1, int(span), 0, rng) {}
    uint8_t* At() { return bytes.data() + kGuard + top; }
};

inline ::testing::AssertionResult SameBytes(const Canvas& got, const Canvas& want, const char* what = "")
{
    for (size_t i = 0; i < got.bytes.size(); i++)
        if (got.bytes[i] != want.bytes[i])
            return ::testing::AssertionFailure() << what << " byte " << ptrdiff_t(i) - Canvas::kGuard - got.top
                                                 << " from row 0: got " << int(got.bytes[i]) << ", want "
                                                 << int(want.bytes[i]);
    return ::testing::AssertionSuccess();
}

}  // namespace kcheck
