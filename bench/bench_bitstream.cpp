#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/BitStream.h"

// Reads mixed-width fields over a 64 KiB buffer, as a coefficient decoder
// does; nearly every read takes the in-buffer fast path.
static void BM_BitStreamGetBits(benchmark::State& state)
{
    std::vector<uint8_t> data(65536);
    std::mt19937 rng(1);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    std::vector<int> widths(1024);
    for (int& w : widths)
        w = 1 + int(rng() % 13);
    uint64_t fields = 0;
    for (auto _ : state) {
        BitStream bs{};
        bs.data = data.data();
        bs.len = uint32_t(data.size() * 8);
        uint32_t sum = 0;
        size_t i = 0;
        while (!BitStream_Overrun(&bs)) {
            sum += BitStream_ShowBits(&bs, 12);
            sum += BitStream_GetBits(&bs, widths[i++ & 1023]);
            sum += BitStream_GetBit(&bs);
            fields += 2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(fields));
}
BENCHMARK(BM_BitStreamGetBits);
