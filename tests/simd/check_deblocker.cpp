// The processor-specific deblocking filters leave every plane exactly as the
// portable filters do: random planes and planes of flat blocks with small
// steps (the smoothing mode, mixed with the default one lane by lane), every
// quantiser, both borders, widths and heights that are not multiples of 8.
#include <cstring>
#include <vector>

#include "KernelCheck.h"
#include "core/Plane.h"

namespace {

struct Shape {
    int32_t width, height, border;
};

void FillPlane(kcheck::Rng& rng, std::vector<uint8_t>& bytes, int32_t stride, int pattern, int qp)
{
    if (pattern == 0) {
        rng.Fill(bytes.data(), bytes.size());
        return;
    }
    const int base = rng.Range(0, 199);
    for (size_t i = 0; i < bytes.size(); i++) {
        const int32_t x = int32_t(i % size_t(stride)), y = int32_t(i / size_t(stride));
        const int block = (x / 8) * 3 + (y / 8) * 5;
        const int noise = pattern == 2 ? rng.Range(0, 2) : 0;
        bytes[i] = uint8_t(base + (block % 7) * (1 + qp % 4) + noise);
    }
}

template <bool horizontal>
void CheckDeblock(const kcheck::Context& c)
{
    const Shape shapes[] = {{64, 48, 16}, {32, 24, 8}, {8, 8, 16}, {8, 16, 8}, {13, 11, 8}, {40, 21, 16}, {3, 9, 8}};
    const DeblockFn ref = horizontal ? c.ref.DeblockPlaneH : c.ref.DeblockPlaneV;
    const DeblockFn simd = horizontal ? c.simd.DeblockPlaneH : c.simd.DeblockPlaneV;
    for (const Shape& s : shapes) {
        const int32_t stride = s.width + 2 * s.border, rows = s.height + 2 * s.border;
        const size_t bytes = size_t(stride) * size_t(rows);
        // The plane's buffer ends at a guard page.
        kcheck::Guarded g(bytes);
        for (int pattern = 0; pattern < 3; pattern++) {
            for (int qp = 0; qp <= 31; qp++) {
                std::vector<uint8_t> want(bytes);
                FillPlane(c.rng, want, stride, pattern, qp);
                uint8_t* buffer = g.Tail(bytes);
                std::memcpy(buffer, want.data(), bytes);
                Plane a{stride, rows, want.data(), want.data() + s.border * stride + s.border, nullptr};
                Plane b{stride, rows, buffer, buffer + s.border * stride + s.border, nullptr};
                ref(uint8_t(qp), &a, uint8_t(s.border));
                simd(uint8_t(qp), &b, uint8_t(s.border));
                ASSERT_EQ(0, std::memcmp(want.data(), buffer, bytes))
                    << s.width << "x" << s.height << " border " << s.border << " pattern " << pattern << " qp " << qp;
            }
        }
    }
}

KELO_KERNEL_CHECK(441, CheckDeblock<true>, "DeblockPlaneH_MMX", nullptr, nullptr);

KELO_KERNEL_CHECK(442, CheckDeblock<false>, "DeblockPlaneV_MMX", nullptr, nullptr);

}  // namespace
