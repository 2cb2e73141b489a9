// The processor-specific transforms: the forward ones within one of the exact
// DCT and of the portable kernel for samples in -255..255, the inverse ones
// within one of the portable kernel wherever the exact inverse stays within
// -256..255 (IEEE 1180 runs in test_dct.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Intel/Source/IntelCpuFeatures.h"
#include "Intel/Source/IntelDCT.h"
#include "ITransModel.h"
#include "KernelCheck.h"
#include "PixelCheck.h"
#include "core/ClampTables.h"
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

// Coefficient blocks an inverse transform meets: every fullRangeEvery-th of
// any int16 values, then alternately dense small ones and a few sparse
// coefficients of any size a stream codes.
void CoefficientBlock(kcheck::Rng& rng, int b, int fullRangeEvery, int16_t* coeffs)
{
    std::fill(coeffs, coeffs + 64, int16_t(0));
    if (b % fullRangeEvery == 0) {
        for (int k = 0; k < 64; k++)
            coeffs[k] = int16_t(rng.Next());
    } else if (b & 1) {
        RandomBlock(rng, coeffs, b % 3 == 0 ? 300 : 40);
    } else if (b % 10 == 2 || b % 10 == 4) {
        // Coefficients in the first four rows, or in the first alone (the
        // rows the extension level's transform skips past).
        const int rows = b % 10 == 2 ? 4 : 1;
        for (int n = rng.Range(0, 12); n >= 0; n--)
            coeffs[rng.Range(0, 8 * rows - 1)] = int16_t(rng.Range(-2048, 2047));
    } else {
        for (int n = rng.Range(0, 5); n >= 0; n--)
            coeffs[rng.Range(0, 63)] = int16_t(rng.Range(-2048, 2047));
    }
}

// Whether the exact inverse transform of the block lies within -256..255,
// where the processor-specific and the portable transforms differ by one at most.
bool ExactInverseInRange(const int16_t* coeffs)
{
    int16_t exact[64];
    IDCT_Double(coeffs, exact);
    for (int k = 0; k < 64; k++)
        if (exact[k] < -255 || exact[k] > 254)
            return false;
    return true;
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
        int16_t coeffs[64], portable[64], mmx[64];
        CoefficientBlock(c.rng, b, 10, coeffs);
        std::memcpy(got.p, coeffs, sizeof coeffs);
        std::memcpy(portable, coeffs, sizeof coeffs);
        std::memcpy(mmx, coeffs, sizeof coeffs);
        c.simd.IDCT_Fast(got.p);
        c.ref.IDCT_Fast(portable);
        IDCT_Fast_MMX(mmx);
        // Both levels give the same blocks for every input.
        ASSERT_EQ(0, std::memcmp(got.p, mmx, sizeof mmx)) << "block " << b;
        const bool inRange = ExactInverseInRange(coeffs);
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
KELO_EXTRA_KERNEL_CHECK(50, IDCT_Fast_SSE2, kCpuSSE2, CheckInverseDct);

// The transform stored into pixels, alone or on a byte prediction: exactly
// the processor's inverse transform followed by the portable writer of the
// same store (8x8 with saturation, or prediction plus residual), and within
// one of the portable transform followed by it wherever the exact inverse
// stays within -256..255. The destination sits inside random guard bytes at
// a picture's stride, upwards too, and the coefficients are left as they were.
template <bool kAdd, auto kKernel>
void CheckInverseDctStore(const kcheck::Context& c)
{
    ASSERT_EQ(ClampTables_Init(), kStatusOK);  // the portable writers clamp through it
    using kcheck::Canvas;
    GuardedBlock blk;
    kcheck::Guarded predPage(64);
    uint8_t* pred = predPage.Tail(64);
    int worst = 0;
    for (int b = 0; b < 3000; b++) {
        int16_t coeffs[64];
        CoefficientBlock(c.rng, b, 7, coeffs);
        c.rng.Fill(pred, 64);
        if (b % 11 == 0)
            std::memset(pred, b % 2 ? 255 : 0, 64);
        const int32_t strides[] = {8, 13, 720, -8, -37};
        const int32_t stride = strides[b % 5];
        std::memcpy(blk.p, coeffs, sizeof coeffs);

        int16_t simdRows[64], portableRows[64], predShort[64];
        std::memcpy(simdRows, coeffs, sizeof coeffs);
        std::memcpy(portableRows, coeffs, sizeof coeffs);
        IDCT_Fast_MMX(simdRows);
        c.ref.IDCT_Fast(portableRows);
        for (int k = 0; k < 64; k++)
            predShort[k] = pred[k];

        Canvas got(8, 8, stride, c.rng);
        Canvas want = got, portable = got;
        if constexpr (kAdd) {
            kKernel(got.At(), stride, pred, blk.p);
            c.ref.Blit_AddBlock8(want.At(), stride, predShort, simdRows);
            c.ref.Blit_AddBlock8(portable.At(), stride, predShort, portableRows);
        } else {
            kKernel(got.At(), stride, blk.p);
            c.ref.Blit_PutBlock8(want.At(), stride, simdRows);
            c.ref.Blit_PutBlock8(portable.At(), stride, portableRows);
        }
        ASSERT_TRUE(kcheck::SameBytes(got, want, c.name)) << "block " << b << " stride " << stride;
        ASSERT_EQ(0, std::memcmp(blk.p, coeffs, sizeof coeffs)) << "block " << b << " changed";

        if (ExactInverseInRange(coeffs))
            for (size_t i = 0; i < got.bytes.size(); i++)
                worst = std::max(worst, std::abs(got.bytes[i] - portable.bytes[i]));
    }
    EXPECT_LE(worst, 1);
}

KELO_EXTRA_KERNEL_CHECK(-1, IDCT_Fast_Put_MMX, kCpuSSE2, (CheckInverseDctStore<false, IDCT_Fast_Put_MMX>));
KELO_EXTRA_KERNEL_CHECK(-1, IDCT_Fast_Put_MMXEXT, kCpuSSE2, (CheckInverseDctStore<false, IDCT_Fast_Put_MMXEXT>));
KELO_EXTRA_KERNEL_CHECK(-1, IDCT_Fast_Add_MMX, kCpuSSE2, (CheckInverseDctStore<true, IDCT_Fast_Add_MMX>));
KELO_EXTRA_KERNEL_CHECK(-1, IDCT_Fast_Add_MMXEXT, kCpuSSE2, (CheckInverseDctStore<true, IDCT_Fast_Add_MMXEXT>));

// The 4x4 integer transform against a plain model of its arithmetic: every
// int16 coefficient pattern class (small, full-range, one coefficient), on
// pixels at a picture's stride inside random guard bytes.
void CheckInverse4x4(const kcheck::Context& c)
{
    using kcheck::Canvas;
    kcheck::Guarded page(32);
    int16_t* blk = reinterpret_cast<int16_t*>(page.Tail(32));
    for (int b = 0; b < 20000; b++) {
        int16_t coeffs[16] = {};
        if (b % 4 == 0) {
            for (int16_t& v : coeffs)
                v = int16_t(c.rng.Next());
        } else if (b % 4 == 1) {
            coeffs[c.rng.Range(0, 15)] = int16_t(c.rng.Range(-4096, 4095));
        } else {
            for (int16_t& v : coeffs)
                v = int16_t(c.rng.Range(-400, 400));
        }
        std::memcpy(blk, coeffs, sizeof coeffs);
        const int32_t stride = (b & 1) ? 4 : -21;
        Canvas got(4, 4, stride, c.rng);
        Canvas want = got;
        itrans_no_residue_MMX(got.At(), stride, blk);
        ITrans4x4Model(want.At(), stride, coeffs);
        ASSERT_TRUE(kcheck::SameBytes(got, want, c.name)) << "block " << b;
        ASSERT_EQ(0, std::memcmp(blk, coeffs, sizeof coeffs));
    }
    // A DC alone adds (d + 32) >> 6 everywhere, saturating at both ends.
    struct DcCase {
        int16_t dc;
        uint8_t pixel, result;
    };
    const DcCase dcCases[] = {{64, 10, 11}, {95, 10, 11}, {96, 10, 12}, {-32, 10, 10}, {-33, 10, 9},
                              {6400, 200, 255}, {-6400, 50, 0}, {0, 77, 77}};
    for (const DcCase& d : dcCases) {
        int16_t dcOnly[16] = {d.dc};
        uint8_t px[16];
        std::memset(px, d.pixel, sizeof px);
        itrans_no_residue_MMX(px, 4, dcOnly);
        for (int k = 0; k < 16; k++)
            ASSERT_EQ(px[k], d.result) << "dc " << d.dc << " pixel " << k;
    }
}
KELO_EXTRA_KERNEL_CHECK(-1, itrans_no_residue_MMX, kCpuSSE2, CheckInverse4x4);

}  // namespace
