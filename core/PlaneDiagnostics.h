// Measures of the difference between two planes, for judging coding quality.
#pragma once

#include <cstdint>

struct Plane;

// Over the interior of the stored area: the rows and columns at least `pad`
// samples away from the buffer's edges (pad is usually the plane's border).
// Each plane is read at its own stride, over the rows and columns both planes
// have. An empty interior gives NaN.
double Plane_MSE(const Plane* a, const Plane* b, int32_t pad);
double Plane_MAD(const Plane* a, const Plane* b, int32_t pad);
// 20 log10(255 / sqrt(MSE)); infinite when the interiors agree.
double Plane_PSNR(const Plane* a, const Plane* b, int32_t pad);
double calc_psnr(double mse);
