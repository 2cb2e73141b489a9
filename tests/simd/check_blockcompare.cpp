// Sums of absolute differences and the 16x16 deviation against the portable
// kernels. The processor-specific SADs ignore the early-exit limit, so they
// are compared with the portable kernel run without a limit, and the
// portable kernel's partial sums are held to the contract callers rely on.
#include <climits>
#include <cmath>

#include "Intel/Source/IntelBlockCompare.h"
#include "Intel/Source/IntelCpuFeatures.h"
#include "KernelCheck.h"

namespace {

using kcheck::Area;
using kcheck::Guarded;

SadFn StridedSlot(const VantoHooks& h, int slot)
{
    return slot == 470 ? h.BlockSAD16 : h.BlockSAD8;
}

SadPackedFn PackedSlot(const VantoHooks& h, int slot)
{
    return slot == 469 ? h.BlockSAD16Packed : h.BlockSAD8Packed;
}

// Random bytes, small differences around a common block, or only 0 and 255.
void FillPair(kcheck::Rng& rng, uint8_t* a, uint8_t* b, int rows, int width, int32_t sa, int32_t sb, int mode)
{
    for (int r = 0; r < rows; r++) {
        uint8_t* ra = kcheck::Row(a, sa, r);
        uint8_t* rb = kcheck::Row(b, sb, r);
        for (int j = 0; j < width; j++) {
            uint8_t x = rng.Byte();
            ra[j] = mode == 2 ? uint8_t(x & 1 ? 255 : 0) : x;
            rb[j] = mode == 0 ? rng.Byte() : mode == 1 ? uint8_t(std::min(255, std::max(0, x + rng.Range(-3, 3))))
                                                       : uint8_t(rng.Byte() & 1 ? 255 : 0);
        }
    }
}

// The limit contract: a portable result above the limit exactly when the
// full sum is, never above the full sum; the SIMD result is the full sum.
void ExpectLimitContract(int32_t full, int32_t portable, int32_t simd, int32_t limit, const char* name)
{
    EXPECT_EQ(simd, full) << name << " limit " << limit;
    EXPECT_EQ(portable > limit, full > limit) << "limit " << limit;
    EXPECT_LE(portable, full) << "limit " << limit;
}

void CheckSadStrided(const kcheck::Context& c)
{
    const int size = c.slot == 470 ? 16 : 8;
    SadFn ref = StridedSlot(c.ref, c.slot), simd = StridedSlot(c.simd, c.slot);
    const int32_t strides[] = {size, size + 1, 2 * size + 7, 352, 720, -size, -(size + 3), -720, 65536};
    Guarded ga(size_t(16) * 65536 + 64), gb(size_t(16) * 65536 + 64);
    for (int32_t stride : strides) {
        for (int i = 0; i < 24; i++) {
            // One block ends at a guard page, the other starts right after one at any alignment.
            uint8_t* a = Area::AtTail(ga, size, size, stride);
            uint8_t* b = Area::AtHead(gb, size, size, stride, size_t(i % 16));
            if (i & 1)
                std::swap(a, b);
            FillPair(c.rng, a, b, size, size, stride, stride, i % 3);
            int32_t full = ref(a, b, stride, INT_MAX);
            int32_t limit = i < 4 ? INT_MAX : i < 8 ? 0 : c.rng.Range(-1, full + 10);
            ExpectLimitContract(full, ref(a, b, stride, limit), simd(a, b, stride, limit), limit, c.name);
        }
    }

    // Identical blocks, then 255 against 0 with no saturation; a limit of 0
    // with a difference in the first row stops the portable kernel there.
    uint8_t* a = Area::AtTail(ga, size, size, 40);
    uint8_t* b = Area::AtHead(gb, size, size, 40, 0);
    for (int r = 0; r < size; r++) {
        memset(kcheck::Row(a, 40, r), 255, size_t(size));
        memset(kcheck::Row(b, 40, r), 255, size_t(size));
    }
    EXPECT_EQ(simd(a, b, 40, 0), 0);
    for (int r = 0; r < size; r++)
        memset(kcheck::Row(b, 40, r), 0, size_t(size));
    EXPECT_EQ(simd(a, b, 40, INT_MAX), 255 * size * size);
    EXPECT_EQ(simd(a, b, 40, 0), 255 * size * size);
    EXPECT_EQ(ref(a, b, 40, 0), 255 * size);
}

void CheckSadPacked(const kcheck::Context& c)
{
    const int size = c.slot == 469 ? 16 : 8;
    const size_t bytes = size_t(size) * size_t(size);
    SadPackedFn ref = PackedSlot(c.ref, c.slot), simd = PackedSlot(c.simd, c.slot);
    Guarded ga(bytes + 16), gb(bytes + 16);
    for (int i = 0; i < 200; i++) {
        // Aligned blocks as the encoder passes them, and every other alignment.
        uint8_t* a = i & 1 ? ga.Tail(bytes) : ga.Head(bytes, size_t(i % 16));
        uint8_t* b = i & 2 ? gb.Tail(bytes) : gb.Head(bytes, size_t((i / 3) % 16));
        FillPair(c.rng, a, b, size, size, size, size, i % 3);
        int32_t full = ref(a, b, INT_MAX);
        int32_t limit = i < 50 ? INT_MAX : c.rng.Range(-1, full + 10);
        ExpectLimitContract(full, ref(a, b, limit), simd(a, b, limit), limit, c.name);
    }
    uint8_t* a = ga.Head(bytes, 0);
    uint8_t* b = gb.Head(bytes, 0);
    memset(a, 255, bytes);
    memset(b, 0, bytes);
    EXPECT_EQ(simd(a, b, 0), int32_t(255 * bytes));
    EXPECT_EQ(simd(a, a, 0), 0);
}

void CheckDeviation(const kcheck::Context& c)
{
    Guarded g(size_t(16) * 4096 + 64);
    const int32_t strides[] = {16, 17, 33, 720, -16, -37, 4096};
    for (int32_t stride : strides) {
        for (int i = 0; i < 20; i++) {
            uint8_t* p = i & 1 ? Area::AtTail(g, 16, 16, stride) : Area::AtHead(g, 16, 16, stride, size_t(i % 16));
            int kind = i % 4;
            uint8_t flat = c.rng.Byte();
            for (int r = 0; r < 16; r++)
                for (int j = 0; j < 16; j++)
                    kcheck::Row(p, stride, r)[j] = kind == 0   ? c.rng.Byte()
                                                   : kind == 1 ? flat
                                                   : kind == 2 ? uint8_t((r + j) & 1 ? 255 : 0)
                                                               : uint8_t(flat + c.rng.Range(0, 3));
            int32_t refMean = -1, simdMean = -1;
            int32_t want = c.ref.BlockDeviation16(p, stride, &refMean);
            EXPECT_EQ(c.simd.BlockDeviation16(p, stride, &simdMean), want) << "stride " << stride << " kind " << kind;
            EXPECT_EQ(simdMean, refMean);
            if (kind == 1) {
                EXPECT_EQ(simdMean, flat);
                EXPECT_EQ(want, 0);
            } else if (kind == 2) {
                EXPECT_EQ(simdMean, 127);
                EXPECT_EQ(want, 32640);
            }
        }
    }
}

// Bits of a vector-difference component, growing with its size, centred.
const uint16_t* CostRow()
{
    static uint16_t row[4097];
    for (int d = -2048; d <= 2048; d++)
        row[d + 2048] = uint16_t(d == 0 ? 1 : 2 * int(std::log2(std::abs(d))) + 3);
    return row + 2048;
}

// The large 16x16 square search against the portable one: the same vector
// and cost from every start, with windows of every size around and at the
// edges of the plane, so that rings leave the bounds at every point of a walk
// (the portable search then finishes it); the plane ends at a guard page
// before or after it, so a read past the blocks the walk may measure faults.
void CheckSquareSearch(const kcheck::Context& c)
{
    kcheck::FillLibraryTable();  // the portable search measures through it
    const SquaredSearchFn ref = c.ref.SquaredSearch16Large, simd = c.simd.SquaredSearch16Large;
    uint16_t* costRow = const_cast<uint16_t*>(CostRow());
    constexpr int32_t kW = 64, kH = 56;
    int moved = 0, trials = 0;
    for (int32_t stride : {kW, kW + 7, 3 * kW}) {
        const size_t extent = Area::Extent(kH, kW, stride);
        Guarded gPlane(extent), gSrc(Area::Extent(16, 16, stride));
        for (int i = 0; i < 150; i++, trials++) {
            uint8_t* plane = i & 1 ? gPlane.Tail(extent) : gPlane.Head(extent, 0);
            uint8_t* src = i & 2 ? Area::AtTail(gSrc, 16, 16, stride) : Area::AtHead(gSrc, 16, 16, stride, 0);
            // Slow waves and a little noise: the cost falls towards the
            // source block's displacement, so walks run several passes.
            const double fx = 0.05 + 0.1 * (i % 5), fy = 0.07 + 0.05 * (i % 3);
            for (int32_t y = 0; y < kH; y++)
                for (int32_t x = 0; x < kW; x++)
                    plane[y * stride + x] = uint8_t(128 + 90 * std::sin(fx * x + fy * y) + c.rng.Range(0, 6));
            int32_t minX = c.rng.Range(0, kW - 16), maxX = c.rng.Range(minX, kW - 16);
            int32_t minY = c.rng.Range(0, kH - 16), maxY = c.rng.Range(minY, kH - 16);
            if (i % 4 == 0) {
                minX = minY = 0;
                maxX = kW - 16;
                maxY = kH - 16;
            }
            const int32_t blockX = c.rng.Range(minX, maxX), blockY = c.rng.Range(minY, maxY);
            const int32_t tx = c.rng.Range(minX, maxX), ty = c.rng.Range(minY, maxY);
            for (int r = 0; r < 16; r++)
                for (int j = 0; j < 16; j++)
                    src[r * stride + j] = uint8_t(std::min(255, plane[(ty + r) * stride + tx + j] + c.rng.Range(0, 3)));
            const Motion start{int16_t(c.rng.Range(minX, maxX) - blockX), int16_t(c.rng.Range(minY, maxY) - blockY)};
            const uint32_t startOffset = uint32_t(blockX + start.x + (blockY + start.y) * stride);
            const int32_t shift = c.rng.Range(0, 2), lambda = c.rng.Range(0, 20);
            const Motion pred{int16_t(c.rng.Range(-8, 8)), int16_t(c.rng.Range(-8, 8))};
            int32_t startCost = c.ref.BlockSAD16(plane + startOffset, src, stride, INT_MAX) +
                                lambda * (costRow[start.x * (1 << shift) - pred.x] + costRow[start.y * (1 << shift) - pred.y]);
            if (i % 10 == 9)
                startCost = 0;  // nothing beats it
            const bool once = i % 3 == 0;
            Motion want = start, got = start;
            const int32_t wantCost = ref(plane, src, blockX, blockY, uint32_t(stride), 7, &want, startOffset, startCost,
                                         once, minX, maxX, minY, maxY, costRow, shift, pred, lambda);
            const int32_t gotCost = simd(plane, src, blockX, blockY, uint32_t(stride), 7, &got, startOffset, startCost,
                                         once, minX, maxX, minY, maxY, costRow, shift, pred, lambda);
            ASSERT_EQ(gotCost, wantCost) << "trial " << i << " stride " << stride;
            ASSERT_EQ(got.x, want.x) << "trial " << i << " stride " << stride;
            ASSERT_EQ(got.y, want.y) << "trial " << i << " stride " << stride;
            moved += want.x != start.x || want.y != start.y;
            if (minX == maxX && minY == maxY) {
                EXPECT_EQ(gotCost, startCost) << "a window of one position";
            }
        }
    }
    EXPECT_GT(moved, trials / 3);
}

}  // namespace

KELO_EXTRA_KERNEL_CHECK(470, BlockSAD16_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckSadStrided);
KELO_EXTRA_KERNEL_CHECK(469, BlockSAD16Packed_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckSadPacked);
KELO_EXTRA_KERNEL_CHECK(471, BlockSAD8_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckSadStrided);
KELO_EXTRA_KERNEL_CHECK(473, SquaredSearch16Large_SSE4_1, kCpuSSE2 | kCpuSSE4_1, CheckSquareSearch);

KELO_KERNEL_CHECK(468, CheckSadPacked, "BlockSAD8Packed_MMX", "BlockSAD8Packed_MMXEXT", "BlockSAD8Packed_SSE2");
KELO_KERNEL_CHECK(469, CheckSadPacked, "BlockSAD16Packed_MMX", "BlockSAD16Packed_MMXEXT", "BlockSAD16Packed_SSE2");
KELO_KERNEL_CHECK(470, CheckSadStrided, "BlockSAD16_MMX", "BlockSAD16_MMXEXT", "BlockSAD16_SSE2");
KELO_KERNEL_CHECK(471, CheckSadStrided, "BlockSAD8_MMX", "BlockSAD8_MMXEXT", nullptr);
KELO_KERNEL_CHECK(472, CheckDeviation, "BlockDeviation16_MMX", nullptr, nullptr);
