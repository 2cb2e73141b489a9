// MPEG-4 decoding speed: the 352x288 Advanced Simple fixture (B-VOPs,
// quarter pel, 30 pictures) decoded VOP by VOP through the VOP decoder,
// with the installed kernels. Reported as pictures per second.
#include <benchmark/benchmark.h>

#include "core/VantoParams.h"
#include "tests/mpeg4_decode_support.h"

namespace {

void BM_DecodeAsp352x288(benchmark::State& state)
{
    Codec_Startup();
    const SplitStream s = SplitAtVops(ReadFileBytes(std::string(KELO_TEST_DATA) + "/mpeg4/bench_asp.m4v"));
    Mpeg4Driver d;
    if (s.vops.empty() || !d.Open(s.config, 352, 288)) {
        state.SkipWithError("bench_asp.m4v not found or not decodable");
        Codec_Shutdown();
        return;
    }
    size_t pictures = 0;
    auto sink = [&](const Picture&) { pictures++; };
    for (auto _ : state) {
        for (const auto& vop : s.vops)
            d.Decode(vop, sink);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * s.vops.size()), benchmark::Counter::kIsRate);
    Codec_Shutdown();
}
BENCHMARK(BM_DecodeAsp352x288)->Unit(benchmark::kMillisecond);

}  // namespace
