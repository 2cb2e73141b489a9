// Block utilities: the empty-MMX-state entry, the block clear, the block
// difference and the prediction residual.
#include <climits>
#include <cstring>

#include "KernelCheck.h"

namespace {

using kcheck::Area;
using kcheck::Guarded;

void CheckEmptyMmxState(const kcheck::Context& c)
{
    kcheck::EnterMmxState();
    c.simd.EmptyMmxState();
    EXPECT_EQ(kcheck::X87TagWord(), 0xFFFF);
    // Extended precision runs on the x87 registers, which MMX code shares.
    volatile long double x = 1.5L;
    kcheck::EnterMmxState();
    c.simd.EmptyMmxState();
    x = x * 3.0L + 0.25L;
    EXPECT_EQ(double(x), 4.75);
}

void CheckFill0(const kcheck::Context& c)
{
    Guarded g(128 + 64);
    for (size_t align = 0; align < 16; align += 2) {
        // Tail: a store past the block faults; head: the bytes after it are compared.
        for (int at = 0; at < 2; at++) {
            uint8_t* base = at ? g.Tail(128) : g.Head(128 + 32, align);
            c.rng.Fill(base, at ? 128 : 160);
            std::vector<uint8_t> before(base, base + (at ? 128 : 160));
            c.simd.BlockFill0(reinterpret_cast<int16_t*>(base));
            for (size_t i = 0; i < before.size(); i++)
                ASSERT_EQ(base[i], i < 128 ? 0 : before[i]) << c.name << " byte " << i << " align " << align;
        }
    }
}

void CheckSubtract(const kcheck::Context& c)
{
    Guarded ga(128), gb(128), go(128);
    int16_t* a = reinterpret_cast<int16_t*>(ga.Tail(128));
    int16_t* b = reinterpret_cast<int16_t*>(gb.Tail(128));
    int16_t* out = reinterpret_cast<int16_t*>(go.Tail(128));
    int16_t want[64];
    for (int i = 0; i < 300; i++) {
        // Full-range values, where the saturation shows, and residual-sized ones.
        int32_t span = i & 1 ? 32767 : 512;
        for (int k = 0; k < 64; k++) {
            a[k] = int16_t(c.rng.Range(-span - (span == 32767), span));
            b[k] = int16_t(c.rng.Range(-span - (span == 32767), span));
        }
        c.ref.Block8Subtract(a, b, want);
        c.simd.Block8Subtract(a, b, out);
        for (int k = 0; k < 64; k++) {
            int32_t d = int32_t(a[k]) - b[k];
            ASSERT_EQ(out[k], std::max(-32768, std::min(32767, d))) << c.name << " " << a[k] << " - " << b[k];
            if (d >= -32768 && d <= 32767) {
                ASSERT_EQ(out[k], want[k]);
            }
        }
    }
    for (int k = 0; k < 64; k++) {
        a[k] = k & 1 ? 30000 : 5;
        b[k] = k & 1 ? -30000 : 7;
    }
    c.simd.Block8Subtract(a, b, out);
    c.ref.Block8Subtract(a, b, want);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(want[1], -5536);
    EXPECT_EQ(out[0], -2);
}

void CheckResidual(const kcheck::Context& c)
{
    Guarded gs(size_t(8) * 65536 + 64), gp(64), go(128);
    const int32_t strides[] = {8, 9, 16, 23, 720, -8, -13, -720, 65536};
    int16_t want[64];
    for (int32_t stride : strides) {
        for (int i = 0; i < 32; i++) {
            uint8_t* src = i & 1 ? Area::AtTail(gs, 8, 8, stride) : Area::AtHead(gs, 8, 8, stride, size_t(i % 16));
            uint8_t* pred = i & 2 ? gp.Tail(64) : gp.Head(64, 0);
            int16_t* out = reinterpret_cast<int16_t*>(go.Tail(128));
            int kind = i % 3;
            for (int r = 0; r < 8; r++)
                for (int j = 0; j < 8; j++)
                    kcheck::Row(src, stride, r)[j] = kind == 0 ? c.rng.Byte() : kind == 1 ? 255 : 0;
            for (int k = 0; k < 64; k++)
                pred[k] = kind == 0 ? c.rng.Byte() : kind == 1 ? 0 : 255;
            c.ref.Block8Residual(src, pred, want, stride);
            c.simd.Block8Residual(src, pred, out, stride);
            ASSERT_EQ(memcmp(out, want, sizeof want), 0) << c.name << " stride " << stride;
            if (kind) {
                EXPECT_EQ(out[63], kind == 1 ? 255 : -255);
            }
        }
    }
}

}  // namespace

KELO_KERNEL_CHECK(58, CheckSubtract, "Block8Subtract_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(59, CheckResidual, "Block8Residual_MMX", "Block8Residual_MMXEXT", nullptr);
KELO_KERNEL_CHECK(464, CheckEmptyMmxState, "EmptyMmxState_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(465, CheckFill0, "BlockFill0_MMX", nullptr, "BlockFill0_SSE2");
