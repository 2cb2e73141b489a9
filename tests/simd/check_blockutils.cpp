// Block utilities: the empty-MMX-state entry, the block clear, the block
// difference and the prediction residual.
#include <climits>
#include <cstring>

#include "Intel/Source/IntelCpuFeatures.h"
#include "Intel/Source/IntelUtils.h"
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

// The zero tests against the portable ones: an all-zero block, a DC alone,
// each single position holding small, large and sign-bit values, and random
// sparse blocks, at every alignment and against a guard page.
void CheckBlockTest(const kcheck::Context& c)
{
    const BlockTestFn ref = c.slot == 466 ? c.ref.Block8IsZero : c.ref.Block8IsACZero;
    const BlockTestFn simd = c.slot == 466 ? c.simd.Block8IsZero : c.simd.Block8IsACZero;
    Guarded g(128 + 16);
    for (int i = 0; i < 2000; i++) {
        int16_t* blk = reinterpret_cast<int16_t*>(i & 1 ? g.Tail(128) : g.Head(128, size_t(i % 8) * 2));
        std::fill(blk, blk + 64, int16_t(0));
        const int16_t values[] = {1, -1, 0x100, int16_t(0x8000), 0x4000, int16_t(c.rng.Next() | 1)};
        if (i < 64 * 6) {
            blk[i / 6] = values[i % 6];
        } else if (i % 5 == 0) {
            blk[0] = values[i % 6];  // a DC alone
        } else if (i % 5 != 1) {
            for (int n = c.rng.Range(1, 3); n > 0; n--)
                blk[c.rng.Range(0, 63)] = int16_t(c.rng.Next());
        }
        ASSERT_EQ(simd(blk), ref(blk)) << c.name << " case " << i;
    }
    int16_t dcOnly[64] = {7};
    EXPECT_EQ(simd(dcOnly), c.slot == 467);
}

// Copies of every length up to a few hundred bytes and a large one, at every
// pair of alignments, the source ending at a guard page and the destination
// inside random bytes that must stay as they were; a length of 0 or below
// copies nothing.
void CheckMoveData(const kcheck::Context& c)
{
    Guarded gs(5000);
    std::vector<uint8_t> dst(5000 + 64), want;
    for (int32_t count : {-5, 0, 1, 7, 15, 16, 17, 63, 64, 65, 255, 256, 257, 319, 320, 321, 4096 + 13}) {
        for (int i = 0; i < 16; i++) {
            const size_t n = size_t(std::max(count, 0));
            uint8_t* src = i & 1 ? gs.Tail(n) : gs.Head(n, size_t(i));
            c.rng.Fill(src, n);
            c.rng.Fill(dst.data(), dst.size());
            want = dst;
            const size_t at = size_t(16 + (i * 7) % 16);
            std::memcpy(want.data() + at, src, n);
            c.simd.BlockMoveData(src, dst.data() + at, count);
            ASSERT_EQ(dst, want) << c.name << " count " << count << " case " << i;
        }
    }
}

}  // namespace

KELO_EXTRA_KERNEL_CHECK(424, BlockMoveData_MMX, kCpuSSE2, CheckMoveData);
KELO_EXTRA_KERNEL_CHECK(424, BlockMoveData_MMXEXT, kCpuSSE2, CheckMoveData);
KELO_EXTRA_KERNEL_CHECK(59, Block8Residual_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckResidual);
KELO_EXTRA_KERNEL_CHECK(466, Block8IsZero_MMX, kCpuSSE2, CheckBlockTest);
KELO_EXTRA_KERNEL_CHECK(466, Block8IsZero_MMXEXT, kCpuSSE2, CheckBlockTest);
KELO_EXTRA_KERNEL_CHECK(466, Block8IsZero_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckBlockTest);
KELO_EXTRA_KERNEL_CHECK(467, Block8IsACZero_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckBlockTest);

KELO_KERNEL_CHECK(58, CheckSubtract, "Block8Subtract_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(59, CheckResidual, "Block8Residual_MMX", "Block8Residual_MMXEXT", nullptr);
KELO_KERNEL_CHECK(464, CheckEmptyMmxState, "EmptyMmxState_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(465, CheckFill0, "BlockFill0_MMX", nullptr, "BlockFill0_SSE2");
