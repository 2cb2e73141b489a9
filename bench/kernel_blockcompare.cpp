// Block compare: sums of absolute differences at a picture stride and packed,
// and the 16x16 deviation, on L1-resident data.
#include <climits>
#include <cstdlib>
#include <vector>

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

}  // namespace

KELO_KERNEL_BENCH(468, BenchSadPacked<468>);
KELO_KERNEL_BENCH(469, BenchSadPacked<469>);
KELO_KERNEL_BENCH(470, BenchSadStrided<470>);
KELO_KERNEL_BENCH(471, BenchSadStrided<471>);
KELO_KERNEL_BENCH(472, BenchDeviation);
