#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Plane.h"
#include "core/PlaneDiagnostics.h"

namespace {

struct FlatPlane {
    std::vector<uint8_t> bytes;
    Plane plane;
    FlatPlane(int32_t stride, int32_t rows, uint8_t border, uint8_t inside, int32_t pad)
        : bytes(size_t(stride) * rows, border)
    {
        plane = {stride, rows, bytes.data(), bytes.data() + pad * stride + pad, nullptr};
        for (int32_t y = pad; y < rows - pad; y++)
            for (int32_t x = pad; x < stride - pad; x++)
                bytes[size_t(y) * stride + x] = inside;
    }
};

}  // namespace

TEST(PlaneDiagnostics, MeasuresTheInterior)
{
    // Borders differ wildly but lie outside the interior.
    FlatPlane a(48, 40, 0, 10, 16), b(48, 40, 255, 13, 16);
    EXPECT_DOUBLE_EQ(Plane_MAD(&a.plane, &b.plane, 16), 3.0);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 16), 9.0);
    EXPECT_DOUBLE_EQ(Plane_PSNR(&a.plane, &b.plane, 16), 20.0 * std::log10(255.0 / 3.0));
    EXPECT_TRUE(std::isinf(Plane_PSNR(&a.plane, &a.plane, 16)));
    EXPECT_DOUBLE_EQ(calc_psnr(255.0 * 255.0), 0.0);
    EXPECT_TRUE(std::isnan(Plane_MSE(&a.plane, &b.plane, 24)));
}

TEST(PlaneDiagnostics, LargeFullScaleDifferenceDoesNotOverflow)
{
    // 752 x 608 samples differing by 255 sum to about 2.9e10 squared.
    FlatPlane a(752, 608, 0, 0, 16), b(752, 608, 0, 255, 16);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 16), 255.0 * 255.0);
    EXPECT_DOUBLE_EQ(Plane_MAD(&a.plane, &b.plane, 16), 255.0);
}

TEST(PlaneDiagnostics, PlanesOfDifferentGeometryCompareOverTheirCommonPart)
{
    // Same samples, different strides: each plane is read at its own stride.
    FlatPlane a(40, 40, 0, 77, 8), b(56, 48, 0, 77, 8);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 8), 0.0);
    EXPECT_DOUBLE_EQ(Plane_MSE(&b.plane, &a.plane, 8), 0.0);
}
