// MPEG-4 encoding speed: a moving, lightly noisy clip of 16 pictures encoded
// through Compress_Frame at a fixed quantiser (QP 4), with the motion searches
// and the installed kernels, as an encoder add-on drives it, at 352x288 and 720x576,
// with P-VOPs only (bframes:0) and with two B-VOPs between references
// (bframes:1). Reported as pictures per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoPrefs.h"
#include "encoder/Compress.h"

namespace {

constexpr int32_t kPictures = 16;

std::vector<std::vector<uint8_t>> Clip(int32_t w, int32_t h)
{
    std::vector<std::vector<uint8_t>> clip;
    std::mt19937 rng(5);
    for (int32_t k = 0; k < kPictures; k++) {
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const int32_t v = ((x + 2 * k) * 7 / 5 + (y + k) * 3 / 4) & 0xFF;
                p[size_t(y) * w + x] = uint8_t(v ^ int32_t(rng() & 7));
            }
        for (size_t i = size_t(w) * h; i < p.size(); i++)
            p[i] = uint8_t(120 + (i / 64 + size_t(k)) % 24);
        clip.push_back(std::move(p));
    }
    return clip;
}

// tools: 0 none (the searches' bare options), 1 half pel with four vectors,
// 2 B-VOPs with quarter pel and four vectors.
void BM_Encode(benchmark::State& state, int32_t w, int32_t h, int32_t tools = 0)
{
    const bool bframes = state.range(0) != 0;
    const int32_t searchOptions =
        tools == 0 ? 0 : (kOptSubPel | kOptFourMV | (tools == 2 ? kOptQuarterPel : 0));
    Codec_Startup();
    const std::vector<std::vector<uint8_t>> clip = Clip(w, h);
    int64_t pictures = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VantoParams* ctx = Params_Create(kKindEncoder, 0, w, h, w, h);
        VantoPrefs prefs;
        Prefs_SetDefaults(&prefs);
        prefs.encoderMode = ONEPASS_QUALITY;
        prefs.constantQuality = 4;
        prefs.speedVsQuality = -1;
        prefs.options = kOptACPred | (bframes ? kOptBVops : 0) | searchOptions;
        if (!ctx || Prefs_ApplyToParams(&prefs, ctx) != 0) {
            state.SkipWithError("no encoder context");
            Params_Destroy(ctx);
            break;
        }
        if (bframes)
            std::strcpy(ctx->encoder.seams.typePattern, "BBP");
        state.ResumeTiming();
        for (const std::vector<uint8_t>& p : clip) {
            ctx->pixMap->base = const_cast<uint8_t*>(p.data());
            ctx->pixMap->rowBytes = w;
            ctx->inputBytes = int64_t(p.size());
            ctx->pixelFormat = kPixI420;
            Compress_Frame(ctx);
            bytes += ctx->bytesUsed;
        }
        ctx->pixMap->base = nullptr;
        do {
            Compress_Frame(ctx);
            bytes += ctx->bytesUsed;
        } while (ctx->bytesUsed > 0);
        pictures += kPictures;
        state.PauseTiming();
        Params_Destroy(ctx);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(pictures);
    state.counters["bytes/picture"] = pictures ? double(bytes) / double(pictures) : 0.0;
    Codec_Shutdown();
}

void BM_Encode352x288(benchmark::State& state)
{
    BM_Encode(state, 352, 288);
}

void BM_Encode720x576(benchmark::State& state)
{
    BM_Encode(state, 720, 576);
}

// The encoder's own tools: half pel with four vectors on P-VOPs (the
// default), and two B-VOPs with quarter pel and four vectors.
void BM_EncodeDefaultTools352x288(benchmark::State& state)
{
    BM_Encode(state, 352, 288, 1);
}

void BM_EncodeQpelTools352x288(benchmark::State& state)
{
    BM_Encode(state, 352, 288, 2);
}

}  // namespace

BENCHMARK(BM_Encode352x288)->ArgName("bframes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode720x576)->ArgName("bframes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDefaultTools352x288)->ArgName("bframes")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeQpelTools352x288)->ArgName("bframes")->Arg(1)->Unit(benchmark::kMillisecond);
