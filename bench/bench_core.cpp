/*
 * Times a block byte copy at two lengths and both deblocking passes over a bordered CIF luma
 * plane, reporting bytes and pixels per second.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "core/Plane.h"
#include "core/VantoHooks.h"
#include "decoder/Deblocker.h"

static void BM_BlockMoveData(benchmark::State& state)
{
    // src is all ones; dst starts zeroed, and only the copy's speed is measured.
    std::vector<uint8_t> src(size_t(state.range(0)), 1), dst(size_t(state.range(0)));
    for (auto _ : state) {
        BlockMoveData(src.data(), dst.data(), int32_t(src.size()));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlockMoveData)->Arg(416)->Arg(832);


// Both deblocking passes over a CIF luma plane of flat blocks with small
// steps, the content that takes the smoothing path most.
static void BM_DeblockLumaCIF(benchmark::State& state)
{
    const int width = 352, height = 288, border = 16;
    std::vector<uint8_t> mem(size_t(width + 2 * border) * size_t(height + 2 * border));
    // Runs of 8 equal bytes step through 100, 101 and 102: i 0..7 gives 100, 8..15 gives 101,
    // 16..23 gives 102, and 24 gives 100 again.
    for (size_t i = 0; i < mem.size(); i++)
        mem[i] = uint8_t(100 + ((i / 8) % 3));
    Plane plane{};
    plane.stride = width + 2 * border;
    plane.rows = height + 2 * border;
    plane.buffer = mem.data();
    // Offset 16*384+16 skips the top and left border.
    plane.origin = plane.buffer + border * plane.stride + border;
    for (auto _ : state) {
        DeblockPlaneH(4, &plane, border);
        DeblockPlaneV(4, &plane, border);
        // The plane is filtered in place, so later iterations work on content already smoothed.
        benchmark::DoNotOptimize(mem.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(BM_DeblockLumaCIF);
