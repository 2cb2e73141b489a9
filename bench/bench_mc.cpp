// Prediction fetch of an 8x8 block and a 16x16 macroblock at every sub-pel
// position, through the same tables the decoders use, so a faster installed
// kernel shows its gain here.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/ClampTables.h"
#include "core/VantoHooks.h"

namespace {

void InitKernelsOnce()
{
    static const bool done = [] {
        ClampTables_Init();
        Hooks_InitGeneric(&gHooks);
        return true;
    }();
    (void)done;
}

// Arguments: quarter pel (0 half-pel tables, 1 quarter-pel), block size (8 or 16),
// position index 4Y + X in quarter units.
void BM_McFetch(benchmark::State& state)
{
    InitKernelsOnce();
    const int qpel = int(state.range(0)), size = int(state.range(1)), pos = int(state.range(2));
    const McFetchFn fn = gHooks.mcSet[2 * qpel][kMcFetchLuma][(size == 16 ? 16 : 0) + pos];
    const int32_t stride = 64;
    std::vector<uint8_t> plane(size_t(stride) * 48);
    std::mt19937 rng(1);
    for (uint8_t& v : plane)
        v = uint8_t(rng());
    alignas(64) uint8_t dst[256];
    const uint8_t* src = plane.data() + 16 * stride + 16;
    for (auto _ : state) {
        fn(src, dst, stride);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(qpel ? "qpel" : "hpel") + " mc" + char('0' + pos % 4) + char('0' + pos / 4));
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

void McFetchArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"qpel", "size", "pos"});
    for (int size : {8, 16}) {
        // The half-pel tables answer only by the low bit of each component.
        for (int pos : {0, 1, 4, 5})
            b->Args({0, size, pos});
        for (int pos = 0; pos < 16; pos++)
            b->Args({1, size, pos});
    }
}

}  // namespace

BENCHMARK(BM_McFetch)->Apply(McFetchArgs);
