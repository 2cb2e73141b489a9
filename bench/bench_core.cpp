#include <benchmark/benchmark.h>

#include <vector>

#include "core/VantoHooks.h"

static void BM_BlockMoveData(benchmark::State& state)
{
    std::vector<uint8_t> src(size_t(state.range(0)), 1), dst(size_t(state.range(0)));
    for (auto _ : state) {
        BlockMoveData(src.data(), dst.data(), int32_t(src.size()));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlockMoveData)->Arg(416)->Arg(832);
