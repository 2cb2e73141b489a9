// The 8x8 transforms against references we did not write: the IEEE 1180-1990
// accuracy test for the inverse transforms, the exact DCT computed in long
// double for the forward ones, and FFmpeg's integer IDCT output for j_rev_dct.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Intel/Source/IntelDCT.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/Fdct_AAN.h"
#include "core/VantoHooks.h"
#include "core/fdct.h"
#include "core/jrevdct.h"

namespace {

typedef void (*InPlaceFn)(int16_t*);

class Dct : public ::testing::Test {
protected:
    // FDCT_AAN needs its scale table and the table's empty-MMX-state entry.
    void SetUp() override { Hooks_InitGeneric(&gHooks); }
};

// The exact orthonormal 2-D DCT of the standard, in long double.
struct ExactDct {
    long double basis[8][8];  // basis[u][x] = c(u)/2 * cos((2x + 1) u pi / 16)

    ExactDct()
    {
        const long double pi = 3.14159265358979323846264338327950288L;
        for (int u = 0; u < 8; u++)
            for (int x = 0; x < 8; x++)
                basis[u][x] = (u == 0 ? std::sqrt(0.5L) : 1.0L) / 2 * std::cos((2 * x + 1) * u * pi / 16);
    }

    // out[v][u] = sum over y, x of in[y][x] * basis[v][y] * basis[u][x] (forward),
    // or its transpose (inverse).
    void Transform(const double* in, long double* out, bool inverse) const
    {
        long double tmp[64];
        for (int r = 0; r < 8; r++)
            for (int k = 0; k < 8; k++) {
                long double s = 0;
                for (int j = 0; j < 8; j++)
                    s += in[8 * r + j] * (inverse ? basis[j][k] : basis[k][j]);
                tmp[8 * r + k] = s;
            }
        for (int c = 0; c < 8; c++)
            for (int k = 0; k < 8; k++) {
                long double s = 0;
                for (int j = 0; j < 8; j++)
                    s += tmp[8 * j + c] * (inverse ? basis[j][k] : basis[k][j]);
                out[8 * k + c] = s;
            }
    }

    // Rounded to the nearest integer (halves up) and limited to lo..hi.
    void Rounded(const int16_t* in, int16_t* out, bool inverse, int lo, int hi) const
    {
        double d[64];
        long double r[64];
        for (int k = 0; k < 64; k++)
            d[k] = in[k];
        Transform(d, r, inverse);
        for (int k = 0; k < 64; k++)
            out[k] = int16_t(std::clamp(int(std::floor(r[k] + 0.5L)), lo, hi));
    }
};

const ExactDct& Exact()
{
    static const ExactDct exact;
    return exact;
}

// The random number generator of IEEE 1180-1990, with its 32-bit wrap-around
// made explicit (only the low 31 bits are ever used).
class Ieee1180Random {
public:
    int32_t Next(int32_t lo, int32_t hi)
    {
        state_ = state_ * 1103515245u + 12345u;
        double x = double(state_ & 0x7FFFFFFEu) / double(0x7FFFFFFF);
        x *= lo + hi + 1;
        return int32_t(x) - lo;
    }

private:
    uint32_t state_ = 1;
};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build only needs to see every path run; the statistics are
// checked on the full count in the normal build.
constexpr int kBlocksPerRun = 1000;
#else
constexpr int kBlocksPerRun = 10000;
#endif

struct Accuracy {
    int peak = 0;
    double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
};

// One run of the accuracy test: blocks of samples in -lo..hi (negated for
// sign -1), the exact forward DCT rounded and limited to -2048..2047, then
// the transform under test against the exact inverse, both limited to
// -256..255.
Accuracy RunIeee1180(InPlaceFn idct, int lo, int hi, int sign)
{
    Ieee1180Random rng;
    const ExactDct& exact = Exact();
    long long sumErr[64] = {}, sumSq[64] = {};
    Accuracy acc;
    for (int b = 0; b < kBlocksPerRun; b++) {
        int16_t samples[64], coeffs[64], ref[64], test[64];
        for (int k = 0; k < 64; k++)
            samples[k] = int16_t(sign * rng.Next(lo, hi));
        exact.Rounded(samples, coeffs, false, -2048, 2047);
        exact.Rounded(coeffs, ref, true, -256, 255);
        memcpy(test, coeffs, sizeof test);
        idct(test);
        for (int k = 0; k < 64; k++) {
            int err = std::clamp(int(test[k]), -256, 255) - ref[k];
            sumErr[k] += err;
            sumSq[k] += err * err;
            acc.peak = std::max(acc.peak, std::abs(err));
        }
    }
    long long totalErr = 0, totalSq = 0;
    for (int k = 0; k < 64; k++) {
        acc.worstPixelMse = std::max(acc.worstPixelMse, double(sumSq[k]) / kBlocksPerRun);
        acc.worstPixelMean = std::max(acc.worstPixelMean, std::fabs(double(sumErr[k]) / kBlocksPerRun));
        totalErr += sumErr[k];
        totalSq += sumSq[k];
    }
    acc.overallMse = double(totalSq) / (64.0 * kBlocksPerRun);
    acc.overallMean = std::fabs(double(totalErr) / (64.0 * kBlocksPerRun));
    return acc;
}

struct NamedIdct {
    const char* name;
    InPlaceFn fn;
};
const NamedIdct kInverseTransforms[] = {{"IDCT_Fast", IDCT_Fast},
                                        {"j_rev_dct", j_rev_dct},
                                        {"IDCT_Fast_MMX", IDCT_Fast_MMX},
                                        {"IDCT_Fast_MMXEXT", IDCT_Fast_MMXEXT}};

TEST_F(Dct, InverseTransformsMeetIeee1180)
{
    struct Range {
        int lo, hi;
    };
    const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const NamedIdct& t : kInverseTransforms) {
        for (const Range& r : ranges) {
            for (int sign : {1, -1}) {
                Accuracy a = RunIeee1180(t.fn, r.lo, r.hi, sign);
                SCOPED_TRACE(::testing::Message() << t.name << " range -" << r.lo << ".." << r.hi << " sign "
                                                  << sign);
                EXPECT_LE(a.peak, 1);
                EXPECT_LE(a.worstPixelMse, 0.06);
                EXPECT_LE(a.overallMse, 0.02);
                EXPECT_LE(a.worstPixelMean, 0.015);
                EXPECT_LE(a.overallMean, 0.0015);
            }
        }
        int16_t zero[64] = {};
        t.fn(zero);
        for (int16_t v : zero)
            EXPECT_EQ(v, 0) << t.name << ": zero input must give zero output";
    }
}

TEST_F(Dct, IdctFastDcOnlyBlocksAndNoClipping)
{
    struct Case {
        int16_t dc, sample;
    };
    // (dc * 8 + 32) >> 6 in every sample; 2047 lands above the 8-bit range.
    const Case cases[] = {{8, 1}, {-8, -1}, {0, 0}, {2047, 256}, {-2048, -256}, {4, 1}, {3, 0}};
    for (const Case& c : cases) {
        int16_t blk[64] = {};
        blk[0] = c.dc;
        IDCT_Fast(blk);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(blk[k], c.sample) << "dc " << c.dc << " at " << k;
    }
}

// Whole blocks through the full paths, against a model of the transform's
// steps written separately in Python integers (dense mid-range values, a
// sparse block with a negative DC, and a dense block at the dequantisers'
// limits, whose row outputs leave 16 bits and whose column sums wrap).
TEST_F(Dct, IdctFastGoldenBlocks)
{
    struct Golden {
        int16_t in[64], out[64];
    };
    const Golden golden[] = {
        {{
               163,   273,   176,   162,   220,  -106,  -111,   224,
               187,  -110,  -204,   157,    10,  -155,  -208,   251,
              -258,   105,   163,  -139,  -285,   241,  -236,  -240,
              -264,  -106,   -53,  -270,   175,    34,   151,  -100,
               231,   -61,     1,   211,  -296,  -213,   168,   -16,
               116,   264,  -215,   -40,    22,   -65,   225,    -5,
              -270,  -229,   276,  -190,   110,  -190,    -3,    95,
              -232,  -283,  -300,   -82,   -86,  -247,   181,    84,
         },
         {
               -84,    90,    23,  -101,    66,   -45,   -38,   -26,
               259,   155,  -158,   135,   120,  -184,   308,  -175,
               -21,   -23,   -40,  -210,   380,  -159,   -24,    89,
               532,   248,   190,    24,   421,   219,    17,   -56,
               -74,  -128,    28,  -169,   303,   173,  -106,   133,
               188,  -133,  -146,     9,  -163,  -425,  -144,   261,
               116,   -26,   143,   213,  -114,   -74,  -236,  -191,
               185,   248,  -114,  -175,  -313,   -26,   160,   -31,
         }},
        {{
              -517,    33,     0,     0,     0,     0,     0,   120,
                 0,   -18,     0,     0,     0,     0,     0,     0,
                 0,     5,     0,     0,     0,     0,     0,     0,
                 0,     0,     0,     0,     0,     0,     0,     0,
                 0,     0,     0,     0,     0,     0,     0,     0,
                 0,     0,     0,     0,     0,     0,     0,     0,
                 0,     0,     0,     0,     0,     0,     0,     0,
                -2,     0,     0,     0,     0,     0,     0,     1,
         },
         {
               -58,   -74,   -46,   -85,   -44,   -84,   -55,   -71,
               -58,   -74,   -45,   -85,   -44,   -83,   -55,   -71,
               -58,   -74,   -46,   -85,   -44,   -84,   -55,   -72,
               -56,   -73,   -45,   -84,   -44,   -84,   -56,   -72,
               -55,   -72,   -44,   -85,   -45,   -86,   -58,   -75,
               -53,   -69,   -42,   -83,   -45,   -86,   -59,   -76,
               -51,   -68,   -41,   -84,   -46,   -88,   -61,   -79,
               -49,   -67,   -41,   -83,   -46,   -88,   -62,   -80,
         }},
        {{
                 0,  1500,  1500, -2048,     0,     0,  2047,     0,
             -1500, -1500, -2048, -1500, -1500, -2048,  1500, -2048,
              2047,  2047,     0, -2048, -2048, -2048,  1500,  1500,
              2047,     0,     0,  2047,  1500,     0,  2047,     0,
              2047,  1500,     0,  1500, -2048,  1500,  1500,  2047,
             -2048, -1500,     0, -1500, -2048,  2047,  2047,  1500,
                 0,     0,     0, -2048, -2048,  2047,  2047,  1500,
             -1500, -2048,     0, -1500, -1500,  1500, -2048, -2048,
         },
         {
              -261,  -844,   514,  -407,  1385, -1677,    99,  1483,
               859,   704,  -164,   160,   -39,   172,   519,   500,
               409,    20,  -706,   705,   982,    18,  1710,  -533,
               699,   792, -2036,    74,  -326,  -591,  1400,   300,
              -299,   290,    27,   188,   448, -1035,  -896,   964,
               285,  -992,   263,  -278,   347,   256,  1481,   134,
               714,   603,  -439,   218,  -252,   504,   150,  -111,
               334,  -107,   230, -1704,   557,   197,  -462,   659,
         }},
    };
    for (const Golden& g : golden) {
        int16_t blk[64];
        memcpy(blk, g.in, sizeof blk);
        IDCT_Fast(blk);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(blk[k], g.out[k]) << "block " << (&g - golden) << " sample " << k;
    }
}

// Fills a block from a deterministic stream of values in -range..range with
// roughly one in `sparsity` entries nonzero.
void FillRandom(int16_t* blk, uint32_t& seed, int range, int sparsity)
{
    for (int k = 0; k < 64; k++) {
        seed = seed * 1664525u + 1013904223u;
        bool keep = (seed >> 8) % uint32_t(sparsity) == 0;
        seed = seed * 1664525u + 1013904223u;
        blk[k] = keep ? int16_t(int((seed >> 8) % uint32_t(2 * range + 1)) - range) : 0;
    }
}

TEST_F(Dct, IdctFastSixBlocksAndSplitPassesMatchTheWholeTransform)
{
    uint32_t seed = 7;
    alignas(16) int16_t six[6][64], single[6][64], split[6][64];
    for (int b = 0; b < 6; b++) {
        // Mixed sparsity so both the short and the full paths run.
        FillRandom(six[b], seed, 600, 1 + b);
        memcpy(single[b], six[b], sizeof six[b]);
        memcpy(split[b], six[b], sizeof six[b]);
        IDCT_Fast(single[b]);
        for (int r = 0; r < 8; r++)
            IDCT_FastRow(split[b] + 8 * r, split[b] + 8 * r);
        for (int c = 0; c < 8; c++)
            IDCT_FastColumn(split[b] + c);
    }
    IDCT_Fast_6block(&six[0][0]);
    EXPECT_EQ(memcmp(six, single, sizeof six), 0);
    EXPECT_EQ(memcmp(split, single, sizeof six), 0);

    // The row pass also writes into a separate destination.
    int16_t src[8] = {100, -3, 0, 7, 0, 0, 1, 0}, dst[8], inPlace[8];
    memcpy(inPlace, src, sizeof src);
    IDCT_FastRow(src, dst);
    IDCT_FastRow(inPlace, inPlace);
    EXPECT_EQ(memcmp(dst, inPlace, sizeof dst), 0);
}

// Every 16-bit input extreme runs through all transforms without undefined
// behaviour (the sanitizer build checks); the integer inverse transforms
// wrap where the arithmetic overflows instead of trapping.
TEST_F(Dct, ExtremeInputsAreDefined)
{
    const InPlaceFn all[] = {IDCT_Fast, j_rev_dct, fdct_int32, FDCT_AAN, FDCT_Double_inplace, IDCT_Double_inplace};
    const int16_t extremes[] = {INT16_MAX, INT16_MIN, -1, 1};
    for (InPlaceFn fn : all) {
        for (int pattern = 0; pattern < 16; pattern++) {
            int16_t blk[64];
            for (int k = 0; k < 64; k++)
                blk[k] = extremes[(k * (pattern + 1) + pattern / 4) % 4];
            fn(blk);
            int16_t dcOnly[64] = {};
            dcOnly[0] = extremes[pattern % 2];
            fn(dcOnly);
        }
    }
    // A known wrap: a DC of -32768 alone gives -262144 in the row pass, which
    // keeps only its low 16 bits (0), so the whole block comes out zero.
    int16_t blk[64] = {INT16_MIN};
    IDCT_Fast(blk);
    for (int16_t v : blk)
        EXPECT_EQ(v, 0);
}

// Forward transforms against the exact DCT rounded to the nearest integer.
// A transform may round the other way only where the exact value lies within
// its own working precision of a half (exact halves are common: the DC of
// integer samples is their sum / 8).
TEST_F(Dct, ForwardTransformsAgreeWithTheExactDct)
{
    auto fdctDouble = [](int16_t* b) { FDCT_Double_inplace(b); };
    struct Case {
        const char* name;
        InPlaceFn fn;
        double tieWindow;  // how far from a half a one-unit miss may lie
    };
    // FDCT_Double carries its constants to seven decimals; fdct_int32 works
    // in 13-bit fixed point and rounds after each pass, so its one-unit misses
    // may fall anywhere.
    const Case cases[] = {{"FDCT_AAN", FDCT_AAN, 1e-9}, {"FDCT_Double", fdctDouble, 0.01}, {"fdct_int32", fdct_int32, 0.5}};
    const int kBlocks = 3000;
    for (const Case& c : cases) {
        Ieee1180Random rng;
        int misses = 0, worst = 0;
        double worstDistance = 0;
        for (int b = 0; b < kBlocks; b++) {
            int16_t samples[64], got[64];
            double exactIn[64];
            long double exact[64];
            int range = (b % 3 == 0) ? 255 : (b % 3 == 1) ? 20 : 2048;
            for (int k = 0; k < 64; k++) {
                samples[k] = int16_t(rng.Next(range, range));
                exactIn[k] = samples[k];
            }
            Exact().Transform(exactIn, exact, false);
            memcpy(got, samples, sizeof got);
            c.fn(got);
            for (int k = 0; k < 64; k++) {
                long double want = std::floor(exact[k] + 0.5L);
                int d = std::abs(got[k] - int(want));
                worst = std::max(worst, d);
                if (d) {
                    misses++;
                    long double frac = exact[k] - std::floor(exact[k]);
                    worstDistance = std::max(worstDistance, double(std::fabs(frac - 0.5L)));
                }
            }
        }
        EXPECT_LE(worst, 1) << c.name;
        EXPECT_LE(worstDistance, c.tieWindow) << c.name << ", " << misses << " coefficients one off";
    }
}

TEST_F(Dct, ForwardTransformsOfFlatBlocks)
{
    const InPlaceFn forward[] = {FDCT_AAN, fdct_int32, FDCT_Double_inplace};
    for (InPlaceFn fn : forward) {
        for (int v : {0, 1, -1, 37, -128, 255, -255}) {
            int16_t blk[64];
            std::fill(std::begin(blk), std::end(blk), int16_t(v));
            fn(blk);
            EXPECT_EQ(blk[0], 8 * v) << "flat " << v;
            for (int k = 1; k < 64; k++)
                ASSERT_EQ(blk[k], 0) << "flat " << v << " coefficient " << k;
        }
    }
}

TEST_F(Dct, ReferenceInverseIsCloseToExact)
{
    Ieee1180Random rng;
    for (int b = 0; b < 500; b++) {
        int16_t samples[64], coeffs[64], want[64], got[64];
        for (int k = 0; k < 64; k++)
            samples[k] = int16_t(rng.Next(256, 255));
        Exact().Rounded(samples, coeffs, false, -2048, 2047);
        Exact().Rounded(coeffs, want, true, INT16_MIN, INT16_MAX);
        IDCT_Double(coeffs, got);
        for (int k = 0; k < 64; k++)
            ASSERT_LE(std::abs(got[k] - want[k]), 1) << "block " << b << " sample " << k;
    }
}

// j_rev_dct against FFmpeg's integer IDCT: blocks that reach every sparse
// path, decoded by FFmpeg as a JPEG (see tests/data/jrevdct/make.sh).
TEST_F(Dct, JRevDctMatchesFfmpegIntegerIdct)
{
    std::ifstream in(KELO_TEST_DATA "/jrevdct/idct_int.bin", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture";
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    int blocks = 0, mismatched = 0;
    while (pos < data.size()) {
        int16_t blk[64] = {};
        int n = data[pos++];
        ASSERT_LE(pos + 3 * size_t(n) + 64, data.size());
        for (int i = 0; i < n; i++, pos += 3) {
            ASSERT_LT(data[pos], 64);
            blk[data[pos]] = int16_t(uint16_t(data[pos + 1] | data[pos + 2] << 8));
        }
        j_rev_dct(blk);
        bool same = true;
        for (int k = 0; k < 64; k++)
            same &= std::clamp(int(blk[k]), 0, 255) == data[pos + size_t(k)];
        pos += 64;
        mismatched += !same;
        blocks++;
    }
    EXPECT_GT(blocks, 700);
    EXPECT_EQ(mismatched, 0) << "of " << blocks << " blocks";
}

TEST_F(Dct, InstallerFillsTransformSlots)
{
    VantoHooks h;
    memset(&h, 0, sizeof h);
    Hooks_InitForcedLevels(&h, 0);  // the portable table
    EXPECT_EQ(h.FDCT_AAN, &FDCT_AAN);
    EXPECT_EQ(h.IDCT_Fast, &IDCT_Fast);
    EXPECT_EQ(h.IDCT_Fast_6block, &IDCT_Fast_6block);
    EXPECT_EQ(h.IDCT_Older, &IDCT_Fast);
    Dct_UseReferenceIDCT(&h);
    EXPECT_EQ(h.IDCT_Fast, &j_rev_dct);
    EXPECT_EQ(h.IDCT_Older, &IDCT_Fast);
}

}  // namespace
