// The area-averaging scaler against an exact model: each output sample is the
// overlap-weighted mean of the input area it covers, worked out sample by
// sample from the geometry and rounded to nearest.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PixelTestSupport.h"
#include "core/Memory.h"
#include "pixel/Scale.h"

namespace {

// Overlap of output cell i (of `out` cells) with input cell x (of `in`), in
// units of 1/(in x out) of the whole length: output i spans
// [i / out, (i + 1) / out), input x spans [x / in, (x + 1) / in).
int64_t Overlap(int64_t in, int64_t out, int64_t i, int64_t x)
{
    const int64_t lo = std::max(i * in, x * out), hi = std::min((i + 1) * in, (x + 1) * out);
    return std::max<int64_t>(0, hi - lo);
}

// The first `rows` output rows (all of them by default).
std::vector<uint8_t> ModelScale(const std::vector<uint8_t>& src, int iw, int ih, int ow, int oh, int rows = -1)
{
    if (rows < 0)
        rows = oh;
    std::vector<uint8_t> dst(size_t(ow) * rows);
    const uint64_t area = uint64_t(iw) * ih;  // total weight of one output sample
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < ow; i++) {
            uint64_t sum = 0;
            for (int y = 0; y < ih; y++) {
                const int64_t wy = Overlap(ih, oh, j, y);
                if (!wy)
                    continue;
                for (int x = 0; x < iw; x++)
                    sum += uint64_t(wy * Overlap(iw, ow, i, x)) * src[size_t(y) * iw + x];
            }
            // Round half up: floor(sum / area + 1/2).
            dst[size_t(j) * ow + i] = uint8_t((2 * sum + area) / (2 * area));
        }
    }
    return dst;
}

std::vector<uint8_t> RandomSamples(size_t n, std::mt19937& rng)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

struct Sizes {
    int iw, ih, ow, oh;
};

const Sizes kSizes[] = {{64, 48, 32, 24}, {3, 1, 2, 1},  {16, 12, 32, 24}, {7, 5, 3, 2},   {5, 3, 11, 7},
                        {13, 9, 13, 9},   {9, 7, 4, 9},  {1, 1, 5, 3},     {600, 3, 2, 1}, {10, 10, 1, 1},
                        {17, 33, 40, 6},  {720, 8, 352, 4}};

std::string Describe(const Sizes& s)
{
    return std::to_string(s.iw) + "x" + std::to_string(s.ih) + " to " + std::to_string(s.ow) + "x" +
           std::to_string(s.oh);
}

}  // namespace

// Samples between rows in both pictures and after the last row are padding
// the scaler must neither read into its result nor write.
TEST(Scale, PlaneMatchesExactAreaAverage)
{
    std::mt19937 rng(107);
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(Describe(s));
        const int inStride = s.iw + 5, outStride = s.ow + 3;
        std::vector<uint8_t> packed = RandomSamples(size_t(s.iw) * s.ih, rng);
        std::vector<uint8_t> in = RandomSamples(size_t(inStride) * s.ih, rng);
        for (int y = 0; y < s.ih; y++)
            std::copy_n(packed.begin() + y * s.iw, s.iw, in.begin() + y * inStride);
        std::vector<uint8_t> out = RandomSamples(size_t(outStride) * s.oh + 16, rng);
        std::vector<uint8_t> want = out;
        const std::vector<uint8_t> model = ModelScale(packed, s.iw, s.ih, s.ow, s.oh);
        for (int y = 0; y < s.oh; y++)
            std::copy_n(model.begin() + y * s.ow, s.ow, want.begin() + y * outStride);
        ScalePlane(s.iw, s.ih, inStride, s.ow, s.oh, outStride, in.data(), out.data());
        ASSERT_EQ(out, want);
    }
}

TEST(Scale, SmallRatiosGiveTheirClosedForms)
{
    // 3 to 2 columns: (2a + b + 1) / 3 and (b + 2c + 1) / 3.
    const uint8_t row[3] = {10, 21, 200};
    uint8_t out[2];
    ScalePlane(3, 1, 3, 2, 1, 2, row, out);
    EXPECT_EQ(out[0], (2 * 10 + 21 + 1) / 3);
    EXPECT_EQ(out[1], (21 + 2 * 200 + 1) / 3);

    // Doubling repeats each sample over a 2 x 2 block.
    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t big[16];
    ScalePlane(2, 2, 2, 4, 4, 4, in, big);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(big[y * 4 + x], in[(y / 2) * 2 + x / 2]);
}

TEST(Scale, TwoPlaneScalerScalesBothPlanesAlike)
{
    std::mt19937 rng(2);
    const int iw = 45, ih = 31, ow = 22, oh = 17, stride = 50, outStride = 24;
    std::vector<uint8_t> a = RandomSamples(size_t(stride) * ih, rng), b = RandomSamples(a.size(), rng);
    std::vector<uint8_t> outA(size_t(outStride) * oh), outB(outA.size()), wantA(outA.size()), wantB(outA.size());
    testing::internal::CaptureStdout();
    Scale2Planes_down2(iw, ih, stride, ow, oh, outStride, a.data(), outA.data(), b.data(), outB.data());
    testing::internal::GetCapturedStdout();
    ScalePlane(iw, ih, stride, ow, oh, outStride, a.data(), wantA.data());
    ScalePlane(iw, ih, stride, ow, oh, outStride, b.data(), wantB.data());
    EXPECT_EQ(outA, wantA);
    EXPECT_EQ(outB, wantB);
}

// Frames with luma wider than 2000 and chroma wider than 1000 columns: the
// column tables grow with the picture (a fixed capacity would be overrun,
// which the sanitizer build would report).
TEST(Scale, FrameScalesEveryPlaneIncludingWidePictures)
{
    EnsurePixelKernels();
    std::mt19937 rng(3);
    const Sizes frames[] = {{64, 48, 32, 24}, {30, 20, 46, 34}, {2200, 20, 2100, 18}, {2300, 40, 2600, 20}};
    for (const Sizes& s : frames) {
        SCOPED_TRACE(Describe(s));
        TestPicture src(s.iw, s.ih, rng), dst(s.ow, s.oh, rng);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ScaleFrame(s.iw, s.ih, s.ow, s.oh, src.y.plane, src.cb.plane, src.cr.plane, dst.y.plane,
                             dst.cb.plane, dst.cr.plane),
                  0);
        testing::internal::GetCapturedStdout();
        TestPlane* srcPlanes[3] = {&src.y, &src.cb, &src.cr};
        TestPlane* dstPlanes[3] = {&dst.y, &dst.cb, &dst.cr};
        for (int p = 0; p < 3; p++) {
            const int shift = p ? 1 : 0;
            const int iw = s.iw >> shift, ih = s.ih >> shift, ow = s.ow >> shift, oh = s.oh >> shift;
            std::vector<uint8_t> packed(size_t(iw) * ih);
            for (int y = 0; y < ih; y++)
                for (int x = 0; x < iw; x++)
                    packed[size_t(y) * iw + x] = srcPlanes[p]->at(x, y);
            // The exact model is slow on wide pictures; check its rows there.
            const int checkRows = iw > 1000 ? 2 : oh;
            const std::vector<uint8_t> want = ModelScale(packed, iw, ih, ow, oh, checkRows);
            for (int y = 0; y < checkRows; y++)
                for (int x = 0; x < ow; x++)
                    ASSERT_EQ(dstPlanes[p]->at(x, y), want[size_t(y) * ow + x]) << p << " " << x << "," << y;
        }
    }
}

TEST(Scale, ChromaTablesAreRebuiltOnlyForNewWidths)
{
    EnsurePixelKernels();
    std::mt19937 rng(4);
    TestPicture src(94, 40, rng), dst(62, 30, rng);
    uint8_t one[4] = {}, out[1];
    testing::internal::CaptureStdout();
    Scale2Planes_down2(4, 1, 4, 1, 1, 1, one, out, one, out);  // leave the tables on another width
    testing::internal::GetCapturedStdout();
    auto scaleFrameOutput = [&] {
        testing::internal::CaptureStdout();
        ScaleFrame(94, 40, 62, 30, src.y.plane, src.cb.plane, src.cr.plane, dst.y.plane, dst.cb.plane,
                   dst.cr.plane);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(scaleFrameOutput(), "initialising down2 Scaler!\n");
    EXPECT_EQ(scaleFrameOutput(), "");
}

TEST(Scale, FrameLeftUntouchedWhenTablesCannotGrow)
{
    EnsurePixelKernels();
    std::mt19937 rng(5);
    // Wider than any other test asks for, so the tables must grow.
    TestPicture src(4200, 4, rng), dst(4100, 2, rng);
    const std::vector<uint8_t> before = dst.y.Bytes();
    Mem_FailAfter(1);
    EXPECT_EQ(ScaleFrame(4200, 4, 4100, 2, src.y.plane, src.cb.plane, src.cr.plane, dst.y.plane, dst.cb.plane,
                         dst.cr.plane),
              kStatusFrameFailed);
    Mem_FailAfter(0);
    EXPECT_EQ(dst.y.Bytes(), before);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScaleFrame(4200, 4, 4100, 2, src.y.plane, src.cb.plane, src.cr.plane, dst.y.plane, dst.cb.plane,
                         dst.cr.plane),
              kStatusOK);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(dst.y.Bytes(), before);
}

TEST(Scale, OfferedTwoPlaneScalersMatchExactAreaAverage)
{
    // Scale2Planes1 and 2 work on packed rows at any ratio; down1 on strided
    // planes, shrinking. Each has its own tables and says when it rebuilds them.
    std::mt19937 rng(207);
    struct Scaler {
        const char* message;
        bool packed;
    };
    const Scaler scalers[] = {{"initialising Scaler 1\n", true},
                              {"initialising Scaler 2\n", true},
                              {"initialising down1 Scaler!\n", false}};
    for (int which = 0; which < 3; which++) {
        const Scaler& sc = scalers[which];
        for (const Sizes& s : kSizes) {
            if (!sc.packed && (s.ow >= s.iw || s.oh >= s.ih))
                continue;
            SCOPED_TRACE(std::string(sc.message) + Describe(s));
            const int inStride = sc.packed ? s.iw : s.iw + 5, outStride = sc.packed ? s.ow : s.ow + 3;
            std::vector<uint8_t> packedA = RandomSamples(size_t(s.iw) * s.ih, rng);
            std::vector<uint8_t> packedB = RandomSamples(packedA.size(), rng);
            std::vector<uint8_t> inA = RandomSamples(size_t(inStride) * s.ih, rng), inB = inA;
            for (int y = 0; y < s.ih; y++) {
                std::copy_n(packedA.begin() + y * s.iw, s.iw, inA.begin() + y * inStride);
                std::copy_n(packedB.begin() + y * s.iw, s.iw, inB.begin() + y * inStride);
            }
            std::vector<uint8_t> outA = RandomSamples(size_t(outStride) * s.oh + 16, rng), outB = outA;
            std::vector<uint8_t> wantA = outA, wantB = outB;
            const std::vector<uint8_t> modelA = ModelScale(packedA, s.iw, s.ih, s.ow, s.oh);
            const std::vector<uint8_t> modelB = ModelScale(packedB, s.iw, s.ih, s.ow, s.oh);
            for (int y = 0; y < s.oh; y++) {
                std::copy_n(modelA.begin() + y * s.ow, s.ow, wantA.begin() + y * outStride);
                std::copy_n(modelB.begin() + y * s.ow, s.ow, wantB.begin() + y * outStride);
            }
            for (int call = 0; call < 2; call++) {
                testing::internal::CaptureStdout();
                if (which == 0)
                    Scale2Planes1(s.iw, s.ih, s.ow, s.oh, inA.data(), outA.data(), inB.data(), outB.data());
                else if (which == 1)
                    Scale2Planes2(s.iw, s.ih, s.ow, s.oh, inA.data(), outA.data(), inB.data(), outB.data());
                else
                    Scale2Planes_down1(s.iw, s.ih, inStride, s.ow, s.oh, outStride, inA.data(), outA.data(),
                                       inB.data(), outB.data());
                const std::string printed = testing::internal::GetCapturedStdout();
                // No two sizes in a row share their widths: the first call
                // rebuilds, the second reuses.
                EXPECT_EQ(printed, call == 0 ? sc.message : "");
            }
            ASSERT_EQ(outA, wantA);
            ASSERT_EQ(outB, wantB);
        }
    }
    // Sizes are 16-bit: 32768 columns read as a negative width, which scales nothing.
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    Scale2Planes1(32768, 1, 1, 1, in, out, in, out + 2);
    EXPECT_EQ(out[0], 9);
}
