#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/BlockCompare.h"
#include "core/DctFast.h"
#include "core/Fdct_AAN.h"
#include "core/VantoHooks.h"
#include "core/jrevdct.h"

namespace {

// 64 coefficient blocks: range 0 has typical decoded blocks (a DC and a few
// low-frequency terms), range 1 dense blocks that take every full path.
std::vector<int16_t> CoefficientBlocks(bool dense)
{
    std::vector<int16_t> v(64 * 64, 0);
    uint32_t seed = 12345;
    for (size_t b = 0; b < 64; b++) {
        for (int k = 0; k < 64; k++) {
            seed = seed * 1664525u + 1013904223u;
            int row = k / 8, col = k % 8;
            bool keep = dense || k == 0 || (row + col < 3 && (seed >> 28) < 6);
            if (keep)
                v[b * 64 + size_t(k)] = int16_t(int((seed >> 16) % 401) - 200);
        }
    }
    return v;
}

// Transforms a copy of each of 64 source blocks in turn.
void RunBlocks(benchmark::State& state, void (*transform)(int16_t*), const std::vector<int16_t>& source)
{
    alignas(16) int16_t blk[64];
    size_t b = 0;
    for (auto _ : state) {
        memcpy(blk, &source[64 * b], sizeof blk);
        transform(blk);
        benchmark::DoNotOptimize(blk);
        b = (b + 1) & 63;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_IDCT_Fast(benchmark::State& state)
{
    RunBlocks(state, IDCT_Fast, CoefficientBlocks(state.range(0) != 0));
}
BENCHMARK(BM_IDCT_Fast)->ArgName("dense")->Arg(0)->Arg(1);

void BM_j_rev_dct(benchmark::State& state)
{
    RunBlocks(state, j_rev_dct, CoefficientBlocks(state.range(0) != 0));
}
BENCHMARK(BM_j_rev_dct)->ArgName("dense")->Arg(0)->Arg(1);

void BM_FDCT_AAN(benchmark::State& state)
{
    Hooks_InitGeneric(&gHooks);
    std::vector<int16_t> samples(64 * 64);
    uint32_t seed = 99;
    for (int16_t& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = int16_t(int((seed >> 16) % 511) - 255);
    }
    RunBlocks(state, FDCT_AAN, samples);
}
BENCHMARK(BM_FDCT_AAN);

// Full sums (best out of reach) and a search-like limit that stops most
// candidates after a few rows.
void BM_BlockSAD16(benchmark::State& state)
{
    const int stride = 64;
    std::vector<uint8_t> a(stride * 48), b(stride * 48);
    uint32_t seed = 7;
    for (size_t i = 0; i < a.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        a[i] = uint8_t(seed >> 24);
        b[i] = uint8_t(a[i] + ((seed >> 8) & 7));
    }
    const int32_t best = int32_t(state.range(0));
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlockSAD16(&a[size_t(x)], &b[size_t(stride + 16 - x)], stride, best));
        x = (x + 1) & 15;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BlockSAD16)->ArgName("best")->Arg(255 * 256)->Arg(2000);

}  // namespace
