// Delivery of a decoded 720x576 picture in the layouts the decoders negotiate:
// 32-bit BGRA (code 6) and YUYV (code 16).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/ClampTables.h"
#include "core/Plane.h"
#include "core/VantoHooks.h"
#include "core/VantoPixMap.h"
#include "pixel/RGBYUV.h"

namespace {

// Both sizes divide by 16: 45 by 36 macroblocks.
constexpr int kWidth = 720, kHeight = 576;

struct BenchPlane {
    std::vector<uint8_t> bytes;
    Plane plane;
    // bytes is declared before plane, so it is filled before the body points plane into it.
    BenchPlane(int32_t stride, int32_t rows, int32_t border, std::mt19937& rng) : bytes(size_t(stride) * rows)
    {
        for (auto& b : bytes)
            b = uint8_t(rng());
        // origin sits border rows down and border columns in, so the converter starts at the
        // picture and skips the padding.
        plane = {stride, rows, bytes.data(), bytes.data() + border * stride + border, nullptr};
    }
};

void RunConverter(benchmark::State& state, ConvertOutFn convert, int bytesPerPixel)
{
    ClampTables_Init();
    std::mt19937 rng(1);
    // Luma stride (45+2)*16 = 752 and rows (36+2)*16 = 608, giving a 16-pixel border on each side;
    // chroma halves these to 376 by 304 with an 8-pixel border.
    const int32_t stride = (kWidth / 16 + 2) * 16, rows = (kHeight / 16 + 2) * 16;
    BenchPlane y(stride, rows, 16, rng), cb(stride / 2, rows / 2, 8, rng), cr(stride / 2, rows / 2, 8, rng);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * bytesPerPixel);
    // rowBytes is tightly packed: 720*4 = 2880 for BGRA and 1440 for YUYV.
    VantoPixMap pix = {out.data(), kWidth * bytesPerPixel, kWidth, 0, kHeight, 0};
    for (auto _ : state) {
        convert(&y.plane, &cb.plane, &cr.plane, &pix);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Each iteration counts 720*576 = 414720 pixels.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_YUV420_to_BGRA8888_720x576(benchmark::State& state)
{
    RunConverter(state, YUV420_to_BGRA8888_Packed, 4);
}
BENCHMARK(BM_YUV420_to_BGRA8888_720x576);

void BM_YUV420_to_YUYV_720x576(benchmark::State& state)
{
    RunConverter(state, YUV420_to_YUYV_Packed, 2);
}
BENCHMARK(BM_YUV420_to_YUYV_720x576);

}  // namespace
