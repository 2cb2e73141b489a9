// MPEG-4 decoding speed: the 352x288 Advanced Simple fixture (B-VOPs,
// quarter pel, 30 pictures) decoded chunk by chunk through Decompress_Frame,
// as a decoder add-on drives it, with the installed kernels and no
// deblocking. deliver:1 also converts every picture handed out to I420 in
// the caller's buffer. Reported as pictures per second.
#include <benchmark/benchmark.h>

#include "core/CodecTypes.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "decoder/Decompress.h"
#include "tests/mpeg4_decode_support.h"

namespace {

void BM_DecodeAsp352x288(benchmark::State& state)
{
    const bool deliver = state.range(0) != 0;
    Codec_Startup();
    SplitStream s = SplitAtVops(ReadFileBytes(std::string(KELO_TEST_DATA) + "/mpeg4/bench_asp.m4v"));
    VantoParams* ctx = Params_Create(kKindMPEG4, 16, 352, 288, 352, 288);
    if (!ctx || s.vops.empty() ||
        Decompress_ParseHeader(ctx, s.config.data(), int32_t(s.config.size())) != kStatusOK) {
        state.SkipWithError("bench_asp.m4v not found or not decodable");
        if (ctx)
            Params_Destroy(ctx);
        Codec_Shutdown();
        return;
    }
    std::vector<uint8_t> frame(352 * 288 * 3 / 2);
    ctx->pixMap->base = frame.data();
    ctx->pixMap->rowBytes = 352;
    ctx->pixelFormat = kPixI420;

    int64_t pictures = 0;
    auto show = [&](PlaneQElem* e) {
        if (!e)
            return;
        if (deliver)
            Decompress_DeliverFrame(e);
        Decompress_ReturnFrame(e);
        pictures++;
    };
    for (auto _ : state) {
        for (auto& vop : s.vops) {
            ctx->data = vop.data();
            ctx->length = int32_t(vop.size());
            PlaneQElem* e = nullptr;
            if (Decompress_Frame(ctx, &e, 0) != kStatusOK) {
                state.SkipWithError("a chunk did not decode");
                break;
            }
            show(e);
        }
        for (;;) {
            PlaneQElem* e = nullptr;
            Decompress_Flush(ctx, &e, 0);
            if (!e)
                break;
            show(e);
        }
        // From the start again, as after a seek.
        Decompress_Reset(ctx);
    }
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    ctx->data = nullptr;
    Params_Destroy(ctx);
    Codec_Shutdown();
}
BENCHMARK(BM_DecodeAsp352x288)->ArgName("deliver")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
