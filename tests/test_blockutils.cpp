// Block compare kernels against sums computed row by row here, and the
// block utilities on the values where they can go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "core/BlockCompare.h"
#include "core/BlockUtils.h"
#include "core/VantoHooks.h"

namespace {

// Two pictures with a stride wider than any block, filled from a fixed seed.
struct Pictures {
    static constexpr int kStride = 40;
    std::vector<uint8_t> a, b;

    explicit Pictures(uint32_t seed, int spread) : a(kStride * 20), b(kStride * 20)
    {
        for (size_t i = 0; i < a.size(); i++) {
            seed = seed * 1664525u + 1013904223u;
            a[i] = uint8_t(seed >> 24);
            seed = seed * 1664525u + 1013904223u;
            // b close to a so sums stay small and the stop rule matters.
            b[i] = uint8_t(std::clamp(int(a[i]) + int((seed >> 24) % uint32_t(2 * spread + 1)) - spread, 0, 255));
        }
    }
};

// The result the early-stop rule gives, from the per-row sums: the running
// sum after the first row that takes it above best, else the full sum.
int32_t StopRule(const std::vector<int32_t>& rowSums, int32_t best)
{
    int32_t sum = 0;
    for (int32_t r : rowSums) {
        sum += r;
        if (sum > best)
            break;
    }
    return sum;
}

// Row sums of |cur - p| where p is ref at full pel (step 0) or averaged with
// its neighbour step samples on.
std::vector<int32_t> RowSums(const uint8_t* cur, int curStride, const uint8_t* ref, int refStride, int size,
                             int step, int rounding)
{
    std::vector<int32_t> rows;
    for (int y = 0; y < size; y++) {
        int32_t s = 0;
        for (int x = 0; x < size; x++) {
            const uint8_t* r = ref + y * refStride + x;
            int p = step ? (r[0] + r[step] + 1 - rounding) / 2 : r[0];
            s += std::abs(cur[y * curStride + x] - p);
        }
        rows.push_back(s);
    }
    return rows;
}

struct SadKernel {
    const char* name;
    int size;
    int step;  // 0 full pel, 1 horizontal half pel, -1 vertical half pel
    int rounding;
    bool packed;
    std::function<int32_t(const uint8_t*, const uint8_t*, int32_t stride, int32_t best)> call;
};

std::vector<SadKernel> SadKernels()
{
    std::vector<SadKernel> k;
    k.push_back({"BlockSAD16", 16, 0, 0, false, BlockSAD16});
    k.push_back({"BlockSAD8", 8, 0, 0, false, BlockSAD8});
    k.push_back({"BlockSAD16Packed", 16, 0, 0, true,
                 [](const uint8_t* a, const uint8_t* b, int32_t, int32_t best) { return BlockSAD16Packed(a, b, best); }});
    k.push_back({"BlockSAD8Packed", 8, 0, 0, true,
                 [](const uint8_t* a, const uint8_t* b, int32_t, int32_t best) { return BlockSAD8Packed(a, b, best); }});
    for (int r = 0; r < 2; r++) {
        k.push_back({"BlockSAD8HalfPelH", 8, 1, r, false, [r](const uint8_t* a, const uint8_t* b, int32_t s, int32_t best) {
                         return BlockSAD8HalfPelH(a, b, s, s, best, uint8_t(r));
                     }});
        k.push_back({"BlockSAD8HalfPelV", 8, -1, r, false, [r](const uint8_t* a, const uint8_t* b, int32_t s, int32_t best) {
                         return BlockSAD8HalfPelV(a, b, s, s, best, uint8_t(r));
                     }});
    }
    return k;
}

TEST(BlockCompare, SadsFollowTheEarlyStopRule)
{
    const int S = Pictures::kStride;
    for (const SadKernel& k : SadKernels()) {
        for (int spread : {3, 40, 255}) {
            Pictures pic(uint32_t(spread), spread);
            int stride = k.packed ? k.size : S;
            const uint8_t* a = pic.a.data() + 2 * S + 3;
            const uint8_t* b = pic.b.data() + 1 * S + 5;
            int step = k.step < 0 ? stride : k.step;
            std::vector<int32_t> rows = RowSums(a, stride, b, stride, k.size, step, k.rounding);
            int32_t full = 0;
            for (int32_t r : rows)
                full += r;
            // Around every row boundary, plus the extremes.
            std::vector<int32_t> bests = {-1, 0, full - 1, full, full + 1, 255 * 256, INT32_MAX, INT32_MIN};
            int32_t prefix = 0;
            for (int32_t r : rows) {
                prefix += r;
                bests.insert(bests.end(), {prefix - 1, prefix, prefix + 1});
            }
            for (int32_t best : bests)
                ASSERT_EQ(k.call(a, b, stride, best), StopRule(rows, best))
                    << k.name << " rounding " << k.rounding << " spread " << spread << " best " << best;
            // At or below best the result is always the full sum.
            EXPECT_EQ(k.call(a, b, stride, full), full) << k.name;
        }
    }
}

TEST(BlockCompare, IdenticalBlocksAndTheFirstRowStop)
{
    const int S = Pictures::kStride;
    Pictures pic(5, 255);
    for (const SadKernel& k : SadKernels()) {
        if (k.step != 0)
            continue;
        int stride = k.packed ? k.size : S;
        for (int32_t best : {-1, 0, 1000})
            EXPECT_EQ(k.call(pic.a.data(), pic.a.data(), stride, best), 0) << k.name;
        // best = -1: a running sum of 0 already exceeds it, so only row 0 counts.
        std::vector<int32_t> rows = RowSums(pic.a.data(), stride, pic.b.data(), stride, k.size, 0, 0);
        EXPECT_EQ(k.call(pic.a.data(), pic.b.data(), stride, -1), rows[0]) << k.name;
    }
    // Largest possible 16x16 SAD comes back whole when best allows it.
    std::vector<uint8_t> black(16 * 16, 0), white(16 * 16, 255);
    EXPECT_EQ(BlockSAD16(black.data(), white.data(), 16, 255 * 256), 255 * 256);
    EXPECT_EQ(BlockSAD16Packed(white.data(), black.data(), 255 * 256), 255 * 256);
}

TEST(BlockCompare, Deviation16)
{
    const int S = Pictures::kStride;
    struct Case {
        const char* name;
        std::function<uint8_t(int x, int y)> sample;
        int32_t mean, deviation;
    };
    const Case cases[] = {
        {"flat 77", [](int, int) { return uint8_t(77); }, 77, 0},
        {"flat 255", [](int, int) { return uint8_t(255); }, 255, 0},
        // 255 + 255 + 1 = 511: the mean truncates to 1.
        {"sum 511", [](int x, int y) { return uint8_t(y == 0 && x < 2 ? 255 : (y == 0 && x == 2 ? 1 : 0)); }, 1,
         2 * 254 + 253},
        {"halves", [](int x, int) { return uint8_t(x < 8 ? 10 : 30); }, 20, 256 * 10},
        // Sum 128: the mean truncates to 0.
        {"checker", [](int x, int y) { return uint8_t((x + y) & 1); }, 0, 128},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pix(S * 16, 0xEE);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                pix[size_t(y * S + x)] = c.sample(x, y);
        int32_t mean = -1;
        EXPECT_EQ(BlockDeviation16(pix.data(), S, &mean), c.deviation) << c.name;
        EXPECT_EQ(mean, c.mean) << c.name;
    }
}

TEST(BlockUtils, PerValueKernels)
{
    // One block holding the interesting values; each kernel's result is
    // checked value by value against the rule written out here.
    const int16_t values[] = {INT16_MIN, -2049, -2048, -256, -255, -3, -1, 0, 1, 3, 254, 255, 256, 2047, 2048, INT16_MAX};
    int16_t in[64];
    for (int k = 0; k < 64; k++)
        in[k] = values[k % 16];
    auto each = [&](const char* name, void (*fn)(int16_t*), const std::function<int(int)>& rule) {
        int16_t blk[64];
        memcpy(blk, in, sizeof blk);
        fn(blk);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(blk[k], int16_t(rule(in[k]))) << name << " of " << in[k];
    };
    each("Block8ClampSigned", Block8ClampSigned, [](int v) { return std::clamp(v, -255, 255); });
    each("Block8ClampPixel", Block8ClampPixel, [](int v) { return std::clamp(v, 0, 255); });
    each("Block8Invert255", Block8Invert255, [](int v) { return int16_t(255 - v); });
    each("DivConst 2", [](int16_t* b) { Block8DivConst(b, 2); }, [](int v) { return v / 2; });
    each("DivConst -1", [](int16_t* b) { Block8DivConst(b, -1); }, [](int v) { return int16_t(-v); });
    each("DivConst 0 leaves the block", [](int16_t* b) { Block8DivConst(b, 0); }, [](int v) { return v; });
    each("AddConst 300", [](int16_t* b) { Block8AddConst(b, 300); }, [](int v) { return int16_t(v + 300); });
    each("Clamp -3..254", [](int16_t* b) { Block8Clamp(b, -3, 254); }, [](int v) { return std::clamp(v, -3, 254); });
    // lo above hi: hi is tested first, everything else becomes lo.
    each("Clamp lo > hi", [](int16_t* b) { Block8Clamp(b, 10, 0); }, [](int v) { return v > 0 ? 0 : 10; });
    each("FillShort", [](int16_t* b) { Block8FillShort(b, -7); }, [](int) { return -7; });

    int16_t div[64] = {-3, 3};
    Block8DivConst(div, 2);
    EXPECT_EQ(div[0], -1);
    EXPECT_EQ(div[1], 1);

    int32_t sum = 0;
    for (int16_t v : in)
        sum += v;
    EXPECT_EQ(Block8Sum(in), sum);
}

TEST(BlockUtils, ZeroTests)
{
    int16_t blk[64] = {};
    EXPECT_TRUE(Block8IsZero(blk));
    EXPECT_TRUE(Block8IsACZero(blk));
    blk[0] = 5;  // DC only
    EXPECT_FALSE(Block8IsZero(blk));
    EXPECT_TRUE(Block8IsACZero(blk));
    for (int k : {1, 8, 63}) {
        int16_t b[64] = {};
        b[k] = INT16_MIN;  // a value whose low byte is zero
        EXPECT_FALSE(Block8IsZero(b)) << k;
        EXPECT_FALSE(Block8IsACZero(b)) << k;
    }
}

TEST(BlockUtils, BinaryResidualAndCopyKernels)
{
    int16_t a[64], b[64], sum[64], diff[64], copy[66];
    for (int k = 0; k < 64; k++) {
        a[k] = int16_t(k * 1000 - 32000);
        b[k] = int16_t(31000 - k * 977);
    }
    Block8Add(a, b, sum);
    Block8Subtract(a, b, diff);
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(sum[k], int16_t(a[k] + b[k])) << k;
        EXPECT_EQ(diff[k], int16_t(a[k] - b[k])) << k;  // wraps in 16 bits
    }

    // Source at a stride wider than the block, prediction packed.
    const int stride = 13;
    std::vector<uint8_t> src(stride * 8, 0xFF);
    uint8_t pred[64];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            src[size_t(i * stride + j)] = uint8_t(i * 30 + j);
            pred[8 * i + j] = uint8_t(255 - i * 7 - j);
        }
    int16_t res[64];
    Block8Residual(src.data(), pred, res, stride);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            EXPECT_EQ(res[8 * i + j], (i * 30 + j) - (255 - i * 7 - j)) << i << "," << j;

    std::fill(std::begin(copy), std::end(copy), int16_t(0x1234));
    Block8Copy(a, copy + 1);
    EXPECT_EQ(memcmp(copy + 1, a, sizeof a), 0);
    EXPECT_EQ(copy[0], 0x1234);
    EXPECT_EQ(copy[65], 0x1234);

    uint8_t bytes[66];
    memset(bytes, 1, sizeof bytes);
    Block8FillX(bytes + 1, 200);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[65], 1);
    EXPECT_TRUE(std::all_of(bytes + 1, bytes + 65, [](uint8_t v) { return v == 200; }));
}

TEST(BlockUtils, InstallerFillsItsSlots)
{
    VantoHooks h;
    memset(&h, 0, sizeof h);
    testing::internal::CaptureStdout();
    Hooks_InitForcedLevels(&h, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.Block8Clamp, &Block8Clamp);
    EXPECT_EQ(h.Block8Add, &Block8Add);
    EXPECT_EQ(h.Block8Subtract, &Block8Subtract);
    EXPECT_EQ(h.Block8Residual, &Block8Residual);
    EXPECT_EQ(h.Block8IsZero, &Block8IsZero);
    EXPECT_EQ(h.Block8IsACZero, &Block8IsACZero);
    EXPECT_EQ(h.BlockSAD8Packed, &BlockSAD8Packed);
    EXPECT_EQ(h.BlockSAD16Packed, &BlockSAD16Packed);
    EXPECT_EQ(h.BlockSAD16, &BlockSAD16);
    EXPECT_EQ(h.BlockSAD8, &BlockSAD8);
    EXPECT_EQ(h.BlockDeviation16, &BlockDeviation16);
}

}  // namespace
