// The processor-specific transforms: the forward ones within one of the exact
// DCT and of the portable kernel for samples in -255..255, the inverse ones
// within one of the portable kernel wherever the exact inverse stays within
// -256..255 (IEEE 1180 runs in test_dct.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Intel/Source/IntelDCT.h"
#include "KernelCheck.h"
#include "core/DCT.h"

namespace {

// A block whose last byte touches a guard page.
struct GuardedBlock {
    kcheck::Guarded g{128};
    int16_t* p = reinterpret_cast<int16_t*>(g.Tail(128));
};

void RandomBlock(kcheck::Rng& rng, int16_t* blk, int range)
{
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(rng.Range(-range, range));
}

void CheckForwardDct(const kcheck::Context& c)
{
    // The portable forward transform empties the MMX state through the global table.
    if (!gHooks.EmptyMmxState)
        Hooks_InitGeneric(&gHooks);
    GuardedBlock got;
    int worstExact = 0, worstPortable = 0;
    for (int b = 0; b < 6000; b++) {
        int16_t in[64], exact[64], portable[64];
        RandomBlock(c.rng, in, b % 4 == 0 ? 255 : b % 4 == 1 ? 20 : b % 4 == 2 ? 128 : 3);
        if (b % 50 == 0)  // the ends of the range in a random pattern
            for (int16_t& v : in)
                v = (c.rng.Next() & 1) ? 255 : -255;
        int16_t mmx[64];
        std::memcpy(got.p, in, sizeof in);
        std::memcpy(portable, in, sizeof in);
        std::memcpy(mmx, in, sizeof in);
        c.simd.FDCT_AAN(got.p);
        c.ref.FDCT_AAN(portable);
        FDCT_AAN_MMX(mmx);
        FDCT_Double(in, exact);
        // Every level gives the same blocks within -255..255.
        ASSERT_EQ(0, std::memcmp(got.p, mmx, sizeof mmx)) << "block " << b;
        for (int k = 0; k < 64; k++) {
            worstExact = std::max(worstExact, std::abs(got.p[k] - exact[k]));
            worstPortable = std::max(worstPortable, std::abs(got.p[k] - portable[k]));
        }
    }
    EXPECT_LE(worstExact, 1);
    EXPECT_LE(worstPortable, 1);
    // A flat block gives 8 v and no AC, exactly as the portable kernel.
    for (int v : {0, 1, -1, 37, -128, 255, -255}) {
        std::fill(got.p, got.p + 64, int16_t(v));
        c.simd.FDCT_AAN(got.p);
        EXPECT_EQ(got.p[0], 8 * v) << "flat " << v;
        for (int k = 1; k < 64; k++)
            ASSERT_EQ(got.p[k], 0) << "flat " << v << " coefficient " << k;
    }
}
KELO_KERNEL_CHECK(49, CheckForwardDct, "FDCT_AAN_MMX", nullptr, "FDCT_AAN_SSE2");

void CheckInverseDct(const kcheck::Context& c)
{
    GuardedBlock got;
    struct DcCase {
        int16_t dc;
        int16_t rows[8];
    };
    // (d + 4) >> 3 everywhere, except that rows 3 and 4 are one less when d
    // is 4 more than a multiple of 8.
    const DcCase dcCases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {4, {1, 1, 1, 0, 0, 1, 1, 1}},
        {-4, {0, 0, 0, -1, -1, 0, 0, 0}},
        {2040, {255, 255, 255, 255, 255, 255, 255, 255}},
        {-2048, {-256, -256, -256, -256, -256, -256, -256, -256}},
    };
    for (const DcCase& d : dcCases) {
        std::fill(got.p, got.p + 64, int16_t(0));
        got.p[0] = d.dc;
        c.simd.IDCT_Fast(got.p);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(got.p[k], d.rows[k / 8]) << "dc " << d.dc << " sample " << k;
    }

    // Dense and sparse blocks; the outputs always stay within -512..511,
    // which the reconstruction writers rely on.
    int worst = 0, compared = 0;
    for (int b = 0; b < 12000; b++) {
        int16_t coeffs[64] = {}, portable[64], exact[64], mmx[64];
        if (b % 10 == 0) {
            for (int16_t& v : coeffs)
                v = int16_t(c.rng.Next());
        } else if (b & 1) {
            RandomBlock(c.rng, coeffs, b % 3 == 0 ? 300 : 40);
        } else if (b % 10 == 2 || b % 10 == 4) {
            // Coefficients in the first four rows, or in the first alone
            // (the rows the extension level transforms).
            const int rows = b % 10 == 2 ? 4 : 1;
            for (int n = c.rng.Range(0, 12); n >= 0; n--)
                coeffs[c.rng.Range(0, 8 * rows - 1)] = int16_t(c.rng.Range(-2048, 2047));
        } else {
            for (int n = c.rng.Range(0, 5); n >= 0; n--)
                coeffs[c.rng.Range(0, 63)] = int16_t(c.rng.Range(-2048, 2047));
        }
        std::memcpy(got.p, coeffs, sizeof coeffs);
        std::memcpy(portable, coeffs, sizeof coeffs);
        std::memcpy(mmx, coeffs, sizeof coeffs);
        c.simd.IDCT_Fast(got.p);
        c.ref.IDCT_Fast(portable);
        IDCT_Fast_MMX(mmx);
        IDCT_Double(coeffs, exact);
        // Both levels give the same blocks for every input.
        ASSERT_EQ(0, std::memcmp(got.p, mmx, sizeof mmx)) << "block " << b;
        bool inRange = true;
        for (int k = 0; k < 64; k++)
            inRange &= exact[k] >= -255 && exact[k] <= 254;
        for (int k = 0; k < 64; k++) {
            ASSERT_TRUE(got.p[k] >= -512 && got.p[k] <= 511) << "block " << b;
            if (inRange)
                worst = std::max(worst, std::abs(got.p[k] - portable[k]));
        }
        compared += inRange;
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(compared, 3000);
}
KELO_KERNEL_CHECK(50, CheckInverseDct, "IDCT_Fast_MMX", "IDCT_Fast_MMXEXT", nullptr);

}  // namespace
