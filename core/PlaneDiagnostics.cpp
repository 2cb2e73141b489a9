#include "PlaneDiagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "Plane.h"

namespace {

struct DiffSums {
    int64_t count;
    uint64_t absolute;
    uint64_t squared;
};

DiffSums SumDifferences(const Plane* a, const Plane* b, int32_t pad)
{
    DiffSums s = {0, 0, 0};
    const int32_t rowEnd = std::min(a->rows, b->rows) - pad;
    const int32_t colEnd = std::min(a->stride, b->stride) - pad;
    if (pad < 0 || rowEnd <= pad || colEnd <= pad)
        return s;
    for (int32_t y = pad; y < rowEnd; y++) {
        const uint8_t* pa = a->buffer + ptrdiff_t(y) * a->stride;
        const uint8_t* pb = b->buffer + ptrdiff_t(y) * b->stride;
        for (int32_t x = pad; x < colEnd; x++) {
            const int32_t d = int32_t(pa[x]) - int32_t(pb[x]);
            s.absolute += uint64_t(d < 0 ? -d : d);
            s.squared += uint64_t(d * d);
        }
    }
    s.count = int64_t(rowEnd - pad) * (colEnd - pad);
    return s;
}

}  // namespace

double Plane_MSE(const Plane* a, const Plane* b, int32_t pad)
{
    const DiffSums s = SumDifferences(a, b, pad);
    if (s.count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(s.squared) / double(s.count);
}

double Plane_MAD(const Plane* a, const Plane* b, int32_t pad)
{
    const DiffSums s = SumDifferences(a, b, pad);
    if (s.count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(s.absolute) / double(s.count);
}

double Plane_PSNR(const Plane* a, const Plane* b, int32_t pad)
{
    return calc_psnr(Plane_MSE(a, b, pad));
}

double calc_psnr(double mse)
{
    if (mse == 0.0)
        return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(255.0 / std::sqrt(mse));
}
