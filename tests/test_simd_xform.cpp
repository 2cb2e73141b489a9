// Processor-specific transforms, quantisers, deblocking and colour conversion
// against their portable twins, against models of their own arithmetic and
// against the double-precision transforms.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Intel/Source/IntelDCT.h"
#include "Intel/Source/IntelDeblocker.h"
#include "Intel/Source/IntelQuantizer.h"
#include "Intel/Source/IntelRGBYUV.h"
#include "PixelTestSupport.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/Fdct_AAN.h"
#include "core/QuantTables.h"
#include "core/Quantizer.h"
#include "core/VantoPixMap.h"
#include "decoder/Deblocker.h"
#include "pixel/RGBYUV.h"

namespace {

typedef void (*InPlaceFn)(int16_t*);

class SimdXform : public ::testing::Test {
protected:
    void SetUp() override { EnsurePixelKernels(); }
};

// --- transforms ------------------------------------------------------------------------------

// out = fn(in), in left alone.
void Apply(InPlaceFn fn, const int16_t* in, int16_t* out)
{
    std::memcpy(out, in, 64 * sizeof(int16_t));
    fn(out);
}

void RandomSamples(std::mt19937& rng, int16_t* blk, int range)
{
    std::uniform_int_distribution<int> d(-range, range);
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(d(rng));
}

TEST_F(SimdXform, ForwardTransformsWithinOneOfTheExactDct)
{
    std::mt19937 rng(49);
    int worstExact = 0, worstPortable = 0;
    for (int b = 0; b < 20000; b++) {
        int16_t in[64], mmx[64], sse2[64], exact[64], portable[64];
        RandomSamples(rng, in, b % 4 == 0 ? 255 : b % 4 == 1 ? 20 : b % 4 == 2 ? 128 : 3);
        if (b % 50 == 0)  // the extremes of the range, in a random pattern
            for (int16_t& v : in)
                v = (rng() & 1) ? 255 : -255;
        Apply(FDCT_AAN_MMX, in, mmx);
        Apply(FDCT_AAN_SSE2, in, sse2);
        Apply(FDCT_AAN, in, portable);
        FDCT_Double(in, exact);
        ASSERT_EQ(0, std::memcmp(mmx, sse2, sizeof mmx)) << "block " << b;
        for (int k = 0; k < 64; k++) {
            worstExact = std::max(worstExact, std::abs(mmx[k] - exact[k]));
            worstPortable = std::max(worstPortable, std::abs(mmx[k] - portable[k]));
        }
    }
    EXPECT_LE(worstExact, 1);
    EXPECT_LE(worstPortable, 1);
}

TEST_F(SimdXform, ForwardTransformsOfFlatAndZeroBlocks)
{
    for (InPlaceFn fn : {FDCT_AAN_MMX, FDCT_AAN_SSE2}) {
        for (int v : {0, 1, -1, 37, -128, 255, -255}) {
            int16_t blk[64];
            std::fill(blk, blk + 64, int16_t(v));
            fn(blk);
            EXPECT_EQ(blk[0], 8 * v) << "flat " << v;
            for (int k = 1; k < 64; k++)
                ASSERT_EQ(blk[k], 0) << "flat " << v << " coefficient " << k;
        }
    }
}

TEST_F(SimdXform, InverseTransformDcOnlyBlocks)
{
    struct Case {
        int16_t dc;
        int16_t rows[8];
    };
    // (d + 4) >> 3 everywhere, except that rows 3 and 4 are one less when d
    // is 4 more than a multiple of 8.
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {4, {1, 1, 1, 0, 0, 1, 1, 1}},
        {-4, {0, 0, 0, -1, -1, 0, 0, 0}},
        {2040, {255, 255, 255, 255, 255, 255, 255, 255}},
        {-2048, {-256, -256, -256, -256, -256, -256, -256, -256}},
    };
    for (InPlaceFn fn : {IDCT_Fast_MMX, IDCT_Fast_MMXEXT}) {
        for (const Case& c : cases) {
            int16_t blk[64] = {c.dc};
            fn(blk);
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(blk[k], c.rows[k / 8]) << "dc " << c.dc << " sample " << k;
        }
    }
}

// Where the exact inverse lies within -256..255 the kernels are within one of
// the portable transform, dense and sparse blocks alike; everywhere the two
// levels agree, and a saturating AC coefficient stays within -512..511.
TEST_F(SimdXform, InverseTransformAgainstThePortableOne)
{
    std::mt19937 rng(50);
    int worst = 0, compared = 0;
    for (int b = 0; b < 40000; b++) {
        int16_t coeffs[64] = {};
        if (b & 1) {
            RandomSamples(rng, coeffs, b % 3 == 0 ? 300 : 40);
        } else {
            for (int n = int(rng() % 6); n >= 0; n--)
                coeffs[rng() % 64] = int16_t(int(rng() % 4096) - 2048);
        }
        int16_t mmx[64], ext[64], portable[64], exact[64];
        Apply(IDCT_Fast_MMX, coeffs, mmx);
        Apply(IDCT_Fast_MMXEXT, coeffs, ext);
        Apply(IDCT_Fast, coeffs, portable);
        IDCT_Double(coeffs, exact);
        ASSERT_EQ(0, std::memcmp(mmx, ext, sizeof mmx)) << "block " << b;
        bool inRange = true;
        for (int k = 0; k < 64; k++)
            inRange &= exact[k] >= -255 && exact[k] <= 254;
        for (int k = 0; k < 64; k++) {
            ASSERT_TRUE(mmx[k] >= -512 && mmx[k] <= 511) << "block " << b;
            if (inRange)
                worst = std::max(worst, std::abs(mmx[k] - portable[k]));
        }
        compared += inRange;
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(compared, 10000);
    int16_t single[64] = {};
    single[9] = 2047;
    IDCT_Fast_MMX(single);
    for (int16_t v : single)
        EXPECT_TRUE(v >= -512 && v <= 511);
}

// --- quantisers ------------------------------------------------------------------------------

// The kernels' arithmetic: |c| less the dead zone (not below 0), times
// floor(65536 / 2q) + 1, upper 16 bits.
int ModelLevel(int c, int q, bool inter)
{
    const int a = std::abs(c);
    const int t = std::max(0, a - (inter ? q >> 1 : 0));
    const int l = int((int64_t(t) * (65536 / (2 * q) + 1)) >> 16);
    return c < 0 ? -l : l;
}

// Every int16 coefficient at every q, through both levels of both slots.
TEST_F(SimdXform, QuantisersFollowTheirModelOverTheWholeRange)
{
    alignas(16) int16_t src[64], a[64], b[64], ref[64];
    for (int q = 1; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            for (int k = 0; k < 64; k++)
                src[k] = int16_t(base + k);
            int32_t sumModel = 0;
            for (int k = 0; k < 64; k++)
                sumModel += std::abs(ModelLevel(src[k], q, true));
            const int32_t sa = QuantH263_Inter_MMX(src, a, q, nullptr);
            const int32_t sb = QuantH263_Inter_SSE2(src, b, q, nullptr);
            ASSERT_EQ(sa, sumModel) << "q " << q << " base " << base;
            ASSERT_EQ(sb, sumModel);
            for (int k = 0; k < 64; k++) {
                ASSERT_EQ(a[k], ModelLevel(src[k], q, true)) << "q " << q << " c " << src[k];
                ASSERT_EQ(b[k], a[k]);
            }
            const int32_t ia = QuantH263_Intra_MMX(src, a, q, 8, nullptr);
            const int32_t ib = QuantH263_Intra_MMXEXT(src, b, q, 8, nullptr);
            bool anyAc = false;
            for (int k = 1; k < 64; k++) {
                ASSERT_EQ(a[k], ModelLevel(src[k], q, false)) << "q " << q << " c " << src[k];
                anyAc |= a[k] != 0;
            }
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
            ASSERT_EQ(ia, anyAc ? 1 : 0);
            ASSERT_EQ(ib, ia);
            // Against the portable kernels: within one, and identical below
            // the first difference.
            QuantH263_Inter(src, ref, q, nullptr);
            QuantH263_Inter_SSE2(src, b, q, nullptr);
            for (int k = 0; k < 64; k++) {
                if (std::abs(src[k]) < 1130 || std::abs(b[k]) > 2048)
                    continue;
                ASSERT_LE(std::abs(b[k] - ref[k]), 1) << "q " << q << " c " << src[k];
            }
            if (std::abs(base) < 1130 && std::abs(base + 63) < 1130) {
                ASSERT_EQ(0, std::memcmp(b, ref, sizeof b)) << "q " << q << " base " << base;
            }
        }
    }
}

TEST_F(SimdXform, QuantiserEdgeCases)
{
    struct Case {
        int q, c, level;
        bool inter;
    };
    const Case cases[] = {
        {31, 76, 0, true},    {31, 77, 1, true},     {31, 1129, 17, true}, {31, 1130, 18, true},
        {31, -1130, -18, true}, {1, 1, 0, true},     {1, 2, 1, true},      {1, -3, -1, true},
        {31, 61, 0, false},   {31, 62, 1, false},    {31, 1114, 17, false}, {31, -1115, -18, false},
    };
    for (const Case& c : cases) {
        alignas(16) int16_t src[64] = {}, out[64];
        const int at = c.inter ? 0 : 5;
        src[at] = int16_t(c.c);
        const int32_t r = c.inter ? QuantH263_Inter_SSE2(src, out, c.q, nullptr)
                                  : QuantH263_Intra_MMXEXT(src, out, c.q, 8, nullptr);
        EXPECT_EQ(out[at], c.level) << "q " << c.q << " c " << c.c;
        EXPECT_EQ(r, c.inter ? std::abs(c.level) : c.level != 0);
    }
    // Intra DC with scaler 8: the rounded quotient, no limit.
    const int dcs[][2] = {{2040, 255}, {2036, 255}, {2035, 254}, {4, 1}, {3, 0}, {-3, 0}};
    for (const auto& d : dcs) {
        alignas(16) int16_t src[64] = {int16_t(d[0])}, out[64];
        EXPECT_EQ(QuantH263_Intra_MMX(src, out, 5, 8, nullptr), 0) << "a DC alone codes no AC";
        EXPECT_EQ(out[0], d[1]) << "dc " << d[0];
    }
}

// A block whose level magnitudes pass 32767 in one 16-bit lane still reports
// their exact sum: a small or negative sum would drop a coded block.
TEST_F(SimdXform, QuantiserSumDoesNotWrap)
{
    alignas(16) int16_t src[64], out[64];
    std::fill(src, src + 64, int16_t(8000));
    EXPECT_EQ(QuantH263_Inter_MMX(src, out, 1, nullptr), 256000);
    EXPECT_EQ(QuantH263_Inter_SSE2(src, out, 1, nullptr), 256000);
    std::fill(src, src + 64, int16_t(INT16_MIN));
    EXPECT_EQ(QuantH263_Inter_SSE2(src, out, 1, nullptr), 64 * 16384);
    EXPECT_EQ(out[0], -16384);
}

// --- dequantisers ----------------------------------------------------------------------------

// A processor-specific quantiser table: the weights, then for q = 1..31 the
// row k q W (k = 2 intra, 1 inter).
struct MmxTable {
    std::vector<int32_t> storage;
    MmxTable(const int32_t* w, int k) : storage(64 + 31 * 32)
    {
        std::memcpy(storage.data(), w, 64 * sizeof(int32_t));
        int16_t* rows = reinterpret_cast<int16_t*>(storage.data() + 64);
        for (int q = 1; q <= 31; q++)
            for (int j = 0; j < 64; j++)
                rows[64 * (q - 1) + j] = int16_t(k * q * w[j]);
    }
    const QuantTable* get() const { return storage.data(); }
};

// A source block on a read-only page: a kernel that writes its const input faults.
class ReadOnlyBlock {
public:
    ReadOnlyBlock()
    {
        p_ = static_cast<int16_t*>(mmap(nullptr, page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~ReadOnlyBlock() { munmap(p_, page_); }
    const int16_t* Hold(const int16_t* v)
    {
        mprotect(p_, page_, PROT_READ | PROT_WRITE);
        std::memcpy(p_, v, 128);
        mprotect(p_, page_, PROT_READ);
        return p_;
    }

private:
    size_t page_ = size_t(sysconf(_SC_PAGESIZE));
    int16_t* p_;
};

int16_t RandomLevel(std::mt19937& rng, int mode)
{
    switch (mode) {
    case 0: return int16_t(int(rng() % 7) - 3);
    case 1: return int16_t(int(rng() % 4097) - 2048);
    default: return int16_t(rng());
    }
}

// The H.263 dequantisers give the portable copying kernel's results for every
// int16 level at every q: no product wraps.
TEST_F(SimdXform, H263DequantisersMatchThePortableKernelEverywhere)
{
    alignas(16) int16_t levels[64], want[64], got[64];
    for (int q = 1; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            for (int k = 0; k < 64; k++)
                levels[k] = int16_t(base + k);
            DequantH263_InterCopy(levels, want, q, nullptr);
            for (auto fn : {DequantH263_InterCopy_MMX, DequantH263_InterCopy_SSE2}) {
                fn(levels, got, q, nullptr);
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "q " << q << " base " << base;
            }
            for (auto fn : {DequantH263_Inter_MMX, DequantH263_Inter_SSE2}) {
                std::memcpy(got, levels, sizeof got);
                fn(got, q, nullptr);
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "q " << q << " base " << base;
            }
        }
    }
    const int pairs[][3] = {{31, 1, 93},     {31, -1, -93},     {31, 16, 1023},   {31, 33, 2047}, {31, -33, -2048},
                            {31, 528, 2047}, {31, 529, 2047},   {1, 1023, 2047},  {1, 1024, 2047}, {1, -1024, -2048}};
    for (const auto& p : pairs) {
        alignas(16) int16_t blk[64] = {int16_t(p[1])};
        DequantH263_Inter_SSE2(blk, p[0], nullptr);
        EXPECT_EQ(blk[0], p[2]) << "q " << p[0] << " level " << p[1];
    }
}

// The MPEG intra dequantiser matches the portable one for every weight and
// level: the product is rounded toward zero, the DC saturates and mismatch
// control follows the portable rule.
TEST_F(SimdXform, MpegIntraDequantiserMatchesThePortableKernel)
{
    std::mt19937 rng(429);
    ReadOnlyBlock src;
    for (int b = 0; b < 6000; b++) {
        int32_t w[64];
        for (int j = 0; j < 64; j++)
            w[j] = b % 3 == 0 ? gDefaultIntraMatrix[j] : 1 + int(rng() % (b % 3 == 1 ? 8 : 255));
        const MmxTable table(w, 2);
        const int q = 1 + int(rng() % 31), blockIndex = int(rng() % 6);
        const int lumaScaler = 8 + int(rng() % 40), chromaScaler = 8 + int(rng() % 20);
        alignas(16) int16_t levels[64] = {}, want[64], got[64];
        const int mode = b % 3;
        for (int n = b % 5 == 0 ? 64 : int(rng() % 4); n > 0; n--)
            levels[rng() % 64] = RandomLevel(rng, mode);
        DequantMPEG_IntraCopy(levels, want, q, blockIndex, lumaScaler, chromaScaler, w);
        DequantMPEG_IntraCopy_MMX(b % 10 == 0 ? src.Hold(levels) : levels, got, q, blockIndex, lumaScaler, chromaScaler, table.get());
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
        std::memcpy(got, levels, sizeof got);
        DequantMPEG_Intra_MMX(got, q, blockIndex, lumaScaler, chromaScaler, table.get());
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
    }
}

TEST_F(SimdXform, MpegIntraDequantiserCases)
{
    const MmxTable table(gDefaultIntraMatrix, 2);
    // DC alone: 100 by the luma or the chroma scaler, then mismatch control.
    for (int blockIndex : {0, 4}) {
        alignas(16) int16_t blk[64] = {100};
        DequantMPEG_Intra_MMX(blk, 4, blockIndex, 8, 9, table.get());
        EXPECT_EQ(blk[0], blockIndex ? 900 : 800);
        EXPECT_EQ(blk[63], 1);
    }
    alignas(16) int16_t zero[64] = {};
    DequantMPEG_Intra_MMX(zero, 4, 0, 8, 9, table.get());
    for (int16_t v : zero)
        EXPECT_EQ(v, 0);
    // A DC whose product passes 2047 saturates.
    alignas(16) int16_t big[64] = {2000};
    DequantMPEG_Intra_MMX(big, 4, 0, 46, 9, table.get());
    EXPECT_EQ(big[0], 2047);
    // A weight of 1 at q = 1: -1 * 2 / 16 rounds toward zero.
    int32_t ones[64];
    std::fill(ones, ones + 64, 1);
    const MmxTable unit(ones, 2);
    alignas(16) int16_t neg[64] = {};
    neg[10] = -1;
    DequantMPEG_Intra_MMX(neg, 1, 0, 8, 8, unit.get());
    EXPECT_EQ(neg[10], 0);
    // Only 2 at position 1 (level 1, weight 1, q 16): an even sum, so
    // position 63 is toggled.
    alignas(16) int16_t two[64] = {};
    two[1] = 1;
    DequantMPEG_Intra_MMX(two, 16, 0, 8, 8, unit.get());
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(two[63], 1);
}

// The MPEG inter dequantiser: exactly the portable results except that a
// negative result stops at -2047.
int16_t InterModel(int16_t portable)
{
    return portable < -2047 ? -2047 : portable;
}

TEST_F(SimdXform, MpegInterDequantiserMatchesThePortableKernel)
{
    std::mt19937 rng(430);
    ReadOnlyBlock src;
    for (int b = 0; b < 6000; b++) {
        int32_t w[64];
        for (int j = 0; j < 64; j++)
            w[j] = b % 3 == 0 ? gDefaultInterMatrix[j] : 1 + int(rng() % 255);
        const MmxTable table(w, 1);
        const int q = 1 + int(rng() % 31);
        alignas(16) int16_t levels[64] = {}, want[64], got[64];
        const int mode = b % 3;
        for (int n = b % 5 == 0 ? 64 : int(rng() % 4); n > 0; n--)
            levels[rng() % 64] = RandomLevel(rng, mode);
        DequantMPEG_InterCopy(levels, want, q, w);
        // Where the portable result is clipped at -2048, the kernel stops one
        // short, and mismatch control then sees a different parity.
        bool clipped = false;
        for (int k = 0; k < 64; k++)
            clipped |= want[k] < -2047;
        DequantMPEG_InterCopy_MMX(b % 10 == 0 ? src.Hold(levels) : levels, got, q, table.get());
        if (!clipped) {
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
        } else {
            for (int k = 0; k < 63; k++)
                ASSERT_EQ(got[k], InterModel(want[k])) << "block " << b << " at " << k;
        }
        int16_t inPlace[64];
        std::memcpy(inPlace, levels, sizeof inPlace);
        DequantMPEG_Inter_MMX(inPlace, q, table.get());
        ASSERT_EQ(0, std::memcmp(inPlace, got, sizeof got));
    }
    // Default matrix, first weight 16.
    const MmxTable table(gDefaultInterMatrix, 1);
    const int cases[][3] = {{1, 1, 3}, {2, 1, 6}, {31, 10, 651}, {31, 33, 2047}, {31, -33, -2047}};
    for (const auto& c : cases) {
        alignas(16) int16_t blk[64] = {int16_t(c[1])};
        DequantMPEG_Inter_MMX(blk, c[0], table.get());
        EXPECT_EQ(blk[0], c[2]) << "q " << c[0] << " level " << c[1];
        EXPECT_EQ(blk[63], (c[2] & 1) ? 0 : 1);
    }
    alignas(16) int16_t zero[64] = {};
    DequantMPEG_Inter_MMX(zero, 5, table.get());
    EXPECT_EQ(zero[63], 1);
    // Huge levels keep their sign.
    alignas(16) int16_t huge[64] = {INT16_MAX, INT16_MIN, 16384, -16384};
    DequantMPEG_Inter_MMX(huge, 1, MmxTable(gDefaultInterMatrix, 1).get());
    EXPECT_EQ(huge[0], 2047);
    EXPECT_EQ(huge[1], -2047);
    EXPECT_EQ(huge[2], 2047);
    EXPECT_EQ(huge[3], -2047);
}

// --- deblocking ------------------------------------------------------------------------------

// Planes of random samples, and of flat 8x8 blocks with small steps between
// them (which take the smoothing filter), at every quantiser.
TEST_F(SimdXform, DeblockingMatchesThePortableFilter)
{
    struct Shape {
        int32_t width, height, border;
    };
    const Shape shapes[] = {{64, 48, 16}, {32, 24, 8}, {8, 8, 16}, {8, 16, 8}, {13, 11, 8}, {40, 21, 16}, {3, 9, 8}};
    std::mt19937 rng(441);
    for (const Shape& s : shapes) {
        for (int pattern = 0; pattern < 3; pattern++) {
            for (int qp = 0; qp <= 31; qp++) {
                TestPlane a, b;
                const int32_t stride = s.width + 2 * s.border, rows = s.height + 2 * s.border;
                a.Make(stride, rows, s.border == 16 ? kPlaneLuma : kPlaneChroma, rng);
                if (pattern > 0) {
                    const int base = int(rng() % 200);
                    for (int32_t y = 0; y < rows; y++)
                        for (int32_t x = 0; x < stride; x++) {
                            const int block = (x / 8) * 3 + (y / 8) * 5;
                            const int noise = pattern == 2 ? int(rng() % 3) : 0;
                            a.plane->buffer[y * stride + x] = uint8_t(base + (block % 7) * (1 + qp % 4) + noise);
                        }
                }
                b.Make(stride, rows, s.border == 16 ? kPlaneLuma : kPlaneChroma, rng);
                std::memcpy(b.plane->buffer, a.plane->buffer, a.Size());
                const uint8_t border = uint8_t(s.border);
                DeblockPlaneH(uint8_t(qp), a.plane, border);
                DeblockPlaneH_MMX(uint8_t(qp), b.plane, border);
                ASSERT_EQ(a.Bytes(), b.Bytes()) << "H " << s.width << "x" << s.height << " pattern " << pattern
                                                << " qp " << qp;
                DeblockPlaneV(uint8_t(qp), a.plane, border);
                DeblockPlaneV_MMX(uint8_t(qp), b.plane, border);
                ASSERT_EQ(a.Bytes(), b.Bytes()) << "V " << s.width << "x" << s.height << " pattern " << pattern
                                                << " qp " << qp;
            }
        }
    }
}

// --- colour conversion -----------------------------------------------------------------------

// A caller buffer with guard bytes either side, random throughout.
struct PixBuffer {
    std::vector<uint8_t> bytes;
    VantoPixMap pix;
    static constexpr size_t kGuard = 64;
    PixBuffer(int32_t w, int32_t h, int32_t rowBytes, std::mt19937& rng, uint32_t seed)
        : bytes(size_t(rowBytes) * size_t(std::max(h, 1)) + 2 * kGuard)
    {
        std::mt19937 fill(seed);
        for (uint8_t& v : bytes)
            v = uint8_t(fill());
        (void)rng;
        pix = {bytes.data() + kGuard, rowBytes, w, 0, h, 0};
    }
};

typedef void (*ConvertOutFnT)(Plane*, Plane*, Plane*, VantoPixMap*);

// Byte for byte the portable result at every size, odd widths and heights
// included, with tight and roomy rows.
TEST_F(SimdXform, PackedOutputMatchesThePortableConverters)
{
    struct Pair {
        ConvertOutFnT portable, simd;
        const char* name;
    };
    const Pair pairs[] = {
        {YUV420_to_YUYV_Packed, YUV420_to_YUYV_Packed_MMX, "YUYV MMX"},
        {YUV420_to_YUYV_Packed, YUV420_to_YUYV_Packed_MMXEXT, "YUYV MMXEXT"},
        {YUV420_to_UYVY_Packed, YUV420_to_UYVY_Packed_MMX, "UYVY MMX"},
        {YUV420_to_UYVY_Packed, YUV420_to_UYVY_Packed_MMXEXT, "UYVY MMXEXT"},
    };
    std::mt19937 rng(451);
    for (int32_t w = 1; w <= 35; w++) {
        for (int32_t h = 1; h <= 7; h++) {
            TestPicture pic(w, h, rng);
            for (int32_t slack : {0, 1, 6}) {
                const int32_t rowBytes = 2 * w + slack;
                for (const Pair& p : pairs) {
                    const uint32_t seed = rng();
                    PixBuffer want(w, h, rowBytes, rng, seed), got(w, h, rowBytes, rng, seed);
                    p.portable(pic.y.plane, pic.cb.plane, pic.cr.plane, &want.pix);
                    p.simd(pic.y.plane, pic.cb.plane, pic.cr.plane, &got.pix);
                    ASSERT_EQ(want.bytes, got.bytes) << p.name << " " << w << "x" << h << " rowBytes " << rowBytes;
                }
            }
        }
    }
    TestPicture pic(720, 576, rng);
    PixBuffer want(720, 576, 1440, rng, 1), got(720, 576, 1440, rng, 1);
    YUV420_to_YUYV_Packed(pic.y.plane, pic.cb.plane, pic.cr.plane, &want.pix);
    YUV420_to_YUYV_Packed_MMXEXT(pic.y.plane, pic.cb.plane, pic.cr.plane, &got.pix);
    EXPECT_EQ(want.bytes, got.bytes);
}

TEST_F(SimdXform, PackedPixelWritersLayOutBytes)
{
    const uint8_t y0[8] = {0, 1, 2, 3, 4, 5, 6, 7}, y1[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    const uint8_t u[4] = {100, 101, 102, 103}, v[4] = {200, 201, 202, 203};
    const uint8_t yuyv0[16] = {0, 100, 1, 200, 2, 101, 3, 201, 4, 102, 5, 202, 6, 103, 7, 203};
    const uint8_t uyvy1[16] = {100, 10, 200, 11, 101, 12, 201, 13, 102, 14, 202, 15, 103, 16, 203, 17};
    for (auto fn : {Set_4x2_YUYV_Pixels_MMX, Set_4x2_YUYV_Pixels_MMXEXT}) {
        uint8_t o0[16], o1[16];
        fn(y0, y1, u, v, o0, o1);
        EXPECT_EQ(0, std::memcmp(o0, yuyv0, 16));
        EXPECT_EQ(o1[0], 10);
        EXPECT_EQ(o1[1], 100);
    }
    for (auto fn : {Set_4x2_UYVY_Pixels_MMX, Set_4x2_UYVY_Pixels_MMXEXT}) {
        uint8_t o0[16], o1[16];
        fn(y0, y1, u, v, o0, o1);
        EXPECT_EQ(0, std::memcmp(o1, uyvy1, 16));
        EXPECT_EQ(o0[1], 0);
    }
}

typedef void (*ConvertInFnT)(VantoPixMap*, Plane*, Plane*, Plane*);

// A caller picture of random bytes at an offset rectangle.
struct SourcePicture {
    std::vector<uint8_t> bytes;
    VantoPixMap pix;
    SourcePicture(int32_t left, int32_t top, int32_t w, int32_t h, int bpp, int32_t slack, std::mt19937& rng)
    {
        const int32_t rowBytes = (left + w) * bpp + slack;
        // Exactly the rows' bytes: a read past the last row shows under ASan.
        bytes.resize(size_t(rowBytes) * size_t(top + h));
        for (uint8_t& v : bytes)
            v = uint8_t(rng());
        pix = {bytes.data(), rowBytes, left + w, left, top + h, top};
    }
};

TEST_F(SimdXform, PackedInputMatchesThePortableConverters)
{
    struct Pair {
        ConvertInFnT portable, simd;
    };
    const Pair pairs[] = {{ConvertIn_YUYV, YUYV422PackedToYUV420_MMX}, {ConvertIn_UYVY, UYVY422PackedToYUV420_MMX}};
    struct Size {
        int32_t w, h;
    };
    // Kernel sizes and the ones that go to the portable converter (a width
    // that is not a multiple of 16, an odd height, tiny pictures).
    const Size sizes[] = {{16, 2}, {32, 4}, {48, 6}, {64, 16}, {16, 1}, {16, 3}, {0, 4}, {20, 4}, {7, 5}, {1, 1}};
    std::mt19937 rng(457);
    for (const Size& s : sizes) {
        for (const Pair& p : pairs) {
            SourcePicture src(3, 1, s.w, s.h, 2, 4, rng);
            TestPicture a(std::max(s.w, 1), std::max(s.h, 1), rng), b(std::max(s.w, 1), std::max(s.h, 1), rng);
            for (TestPlane* pl : {&b.y, &b.cb, &b.cr}) {
                TestPlane& from = pl == &b.y ? a.y : pl == &b.cb ? a.cb : a.cr;
                std::memcpy(pl->plane->buffer, from.plane->buffer, from.Size());
            }
            p.portable(&src.pix, a.y.plane, a.cb.plane, a.cr.plane);
            p.simd(&src.pix, b.y.plane, b.cb.plane, b.cr.plane);
            EXPECT_EQ(a.y.Bytes(), b.y.Bytes()) << s.w << "x" << s.h;
            EXPECT_EQ(a.cb.Bytes(), b.cb.Bytes()) << s.w << "x" << s.h;
            EXPECT_EQ(a.cr.Bytes(), b.cr.Bytes()) << s.w << "x" << s.h;
        }
    }
}

// The 24-bit kernel against its own 2 x 2 formula; other sizes go to the
// portable converter.
TEST_F(SimdXform, Bgr24InputFollowsItsFormula)
{
    std::mt19937 rng(456);
    for (int32_t w : {16, 48}) {
        for (int32_t h : {4, 6, 10}) {
            SourcePicture src(2, 3, w, h, 3, 5, rng);
            TestPicture pic(w, h, rng);
            ConvertIn_BGR24_MMX(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            auto px = [&](int x, int y, int c) {
                return int(src.bytes[size_t(3 + y) * src.pix.rowBytes + size_t(2 + x) * 3 + c]);
            };
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(pic.y.at(x, y), ((25 * px(x, y, 0) + 129 * px(x, y, 1) + 66 * px(x, y, 2)) >> 8) + 16)
                        << x << "," << y;
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++) {
                    int sb = 0, sg = 0, sr = 0;
                    for (int dy = 0; dy < 2; dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            sb += px(2 * x + dx, 2 * y + dy, 0);
                            sg += px(2 * x + dx, 2 * y + dy, 1);
                            sr += px(2 * x + dx, 2 * y + dy, 2);
                        }
                    const int cb = ((112 * sb - 74 * sg - 38 * sr) >> 10) + 128;
                    const int cr = ((-18 * sb - 94 * sg + 112 * sr) >> 10) + 128;
                    ASSERT_EQ(pic.cb.at(x, y), cb) << x << "," << y;
                    ASSERT_EQ(pic.cr.at(x, y), cr) << x << "," << y;
                }
        }
    }
    // Black and white.
    for (int v : {0, 255}) {
        SourcePicture src(0, 0, 16, 4, 3, 0, rng);
        std::fill(src.bytes.begin(), src.bytes.end(), uint8_t(v));
        TestPicture pic(16, 4, rng);
        ConvertIn_BGR24_MMX(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
        EXPECT_EQ(pic.y.at(15, 3), v ? 235 : 16);
        EXPECT_EQ(pic.cb.at(7, 1), 128);
        EXPECT_EQ(pic.cr.at(0, 0), 128);
    }
    // Sizes the kernel does not take: the portable planes exactly.
    const int sizes[][2] = {{100, 4}, {16, 2}, {16, 3}, {16, 5}, {0, 8}, {32, 1}};
    for (const auto& s : sizes) {
        SourcePicture src(1, 1, s[0], s[1], 3, 2, rng);
        TestPicture a(std::max(s[0], 1), s[1], rng), b(std::max(s[0], 1), s[1], rng);
        std::memcpy(b.y.plane->buffer, a.y.plane->buffer, a.y.Size());
        std::memcpy(b.cb.plane->buffer, a.cb.plane->buffer, a.cb.Size());
        std::memcpy(b.cr.plane->buffer, a.cr.plane->buffer, a.cr.Size());
        ConvertIn_BGR24(&src.pix, a.y.plane, a.cb.plane, a.cr.plane);
        ConvertIn_BGR24_MMX(&src.pix, b.y.plane, b.cb.plane, b.cr.plane);
        EXPECT_EQ(a.y.Bytes(), b.y.Bytes()) << s[0] << "x" << s[1];
        EXPECT_EQ(a.cb.Bytes(), b.cb.Bytes()) << s[0] << "x" << s[1];
    }
}

}  // namespace
