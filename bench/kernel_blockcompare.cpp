// Block compare: sums of absolute differences at a picture stride and packed,
// and the 16x16 deviation, on L1-resident data.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Intel/Source/IntelBlockCompare.h"
#include "Intel/Source/IntelCpuFeatures.h"
#include "KernelBench.h"

namespace {

std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    srand(seed);
    for (uint8_t& b : v)
        b = uint8_t(rand());
    return v;
}

template <int Slot>
void BenchSadStrided(benchmark::State& state, const VantoHooks& h)
{
    const int32_t stride = 736;
    std::vector<uint8_t> a = Random(size_t(stride) * 16, 1), b = Random(size_t(stride) * 16, 2);
    SadFn sad = Slot == 470 ? h.BlockSAD16 : h.BlockSAD8;
    int x = 0;
    for (auto _ : state) {
        // Limit INT_MAX: the portable kernel runs the whole block as the SIMD ones do.
        benchmark::DoNotOptimize(sad(a.data() + x, b.data() + 3 * x, stride, INT_MAX));
        x = (x + 1) & 31;
    }
}

template <int Slot>
void BenchSadPacked(benchmark::State& state, const VantoHooks& h)
{
    alignas(16) uint8_t a[256], b[256];
    std::vector<uint8_t> r = Random(512, 3);
    std::copy(r.begin(), r.begin() + 256, a);
    std::copy(r.begin() + 256, r.end(), b);
    SadPackedFn sad = Slot == 469 ? h.BlockSAD16Packed : h.BlockSAD8Packed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sad(a, b, INT_MAX));
        benchmark::ClobberMemory();
    }
}

void BenchDeviation(benchmark::State& state, const VantoHooks& h)
{
    std::vector<uint8_t> p = Random(736 * 16, 4);
    int32_t mean;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.BlockDeviation16(p.data(), 736, &mean));
        benchmark::ClobberMemory();
    }
}

// The large square search of a macroblock whose best match lies a few
// positions away on a smooth picture, from the zero vector: a walk of a few
// distance-2 passes and the distance-1 passes after them. The portable search
// measures through the library's table (the probed block compare).
void BenchSquareSearch(benchmark::State& state, const VantoHooks& h)
{
    const int32_t stride = 736;
    std::vector<uint8_t> plane(size_t(stride) * 96), src(size_t(stride) * 16);
    for (int32_t y = 0; y < 96; y++)
        for (int32_t x = 0; x < stride; x++)
            plane[size_t(y * stride + x)] = uint8_t(128 + 90 * std::sin(0.11 * x + 0.07 * y) + rand() % 4);
    const int32_t blockX = 48, blockY = 40;
    for (int r = 0; r < 16; r++)
        for (int j = 0; j < 16; j++)
            src[size_t(r * stride + j)] = plane[size_t((blockY + 5 + r) * stride + blockX - 4 + j)];
    static uint16_t costRow[4097];
    for (int d = -2048; d <= 2048; d++)
        costRow[d + 2048] = uint16_t(d == 0 ? 1 : 2 * int(std::log2(std::abs(d))) + 3);
    const uint32_t offset = uint32_t(blockX + blockY * stride);
    const int32_t startCost = h.BlockSAD16(plane.data() + offset, src.data(), stride, INT_MAX) + 2 * 4;
    for (auto _ : state) {
        Motion best{0, 0};
        benchmark::DoNotOptimize(h.SquaredSearch16Large(plane.data(), src.data(), blockX, blockY, uint32_t(stride), 0,
                                                        &best, offset, startCost, false, 16, 112, 16, 64,
                                                        costRow + 2048, 1, Motion{0, 0}, 4));
        benchmark::ClobberMemory();
    }
}

}  // namespace

KELO_KERNEL_BENCH(473, BenchSquareSearch);
KELO_EXTRA_KERNEL_BENCH(473, SquaredSearch16Large_SSE4_1, kCpuSSE2 | kCpuSSE4_1);
KELO_EXTRA_KERNEL_BENCH(469, BlockSAD16Packed_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_EXTRA_KERNEL_BENCH(470, BlockSAD16_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_EXTRA_KERNEL_BENCH(471, BlockSAD8_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_KERNEL_BENCH(468, BenchSadPacked<468>);
KELO_KERNEL_BENCH(469, BenchSadPacked<469>);
KELO_KERNEL_BENCH(470, BenchSadStrided<470>);
KELO_KERNEL_BENCH(471, BenchSadStrided<471>);
KELO_KERNEL_BENCH(472, BenchDeviation);
