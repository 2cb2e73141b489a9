// P-VOP motion search speed: one picture of a 352x288 textured pan searched
// against the one before it, as the VOP coder calls the search, with the
// installed kernels. tools 0: half pel and four vectors; 1: quarter pel and
// four vectors; 2: half pel, four vectors and the bit-count decision.
// Reported as pictures per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "core/Plane.h"
#include "core/VantoParams.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"
#include "core/BlockCompare.h"
#include "encoder/Motion.h"

namespace {

double Texture(double x, double y)
{
    return 128 + 38 * std::sin(x * 0.53 + y * 0.11) + 30 * std::sin(y * 0.47 - x * 0.19 + 1.0) +
           22 * std::sin((x + y) * 0.29 + 2.0) + 14 * std::sin(x * 0.83 - y * 0.71);
}

void Paint(Plane* p, int32_t w, int32_t h, double dx, double dy)
{
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p->origin[y * p->stride + x] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, Texture(x + dx, y + dy)))));
    Plane_ExtendEdges(p, w - 1, h - 1);
}

void BM_MotionSearchVop352x288(benchmark::State& state)
{
    const int32_t w = 352, h = 288;
    static const uint32_t kTools[3] = {kOptSubPel | kOptFourMV, kOptSubPel | kOptFourMV | kOptQuarterPel,
                                       kOptSubPel | kOptFourMV | kOptBitCountDecision};
    const uint32_t options = kTools[state.range(0)];
    Codec_Startup();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, w, h, w, h);
    Vop* vop = ctx->vop;
    EncoderState& enc = ctx->encoder;
    enc.options = options;
    enc.currentFrame = &vop->ipf[0];
    vop->srcY = vop->ipf[0].y;
    vop->srcCb = vop->ipf[0].u;
    vop->srcCr = vop->ipf[0].v;
    vop->vopMode = VOP_P;
    vop->qp = 5;
    Paint(vop->fwdY, w, h, 0, 0);
    Paint(vop->srcY, w, h, 1.5, -0.75);
    const int32_t n = vop->mbCount;
    for (int32_t i = 0; i < n; i++) {
        const int32_t x = 16 + 16 * (i % vop->mbWidth), y = 16 + 16 * (i / vop->mbWidth);
        int32_t mean;
        enc.currentFrame->mbStats[i].activity =
            BlockDeviation16(vop->srcY->buffer + y * vop->srcY->stride + x, vop->srcY->stride, &mean);
    }
    std::memset(enc.refMotion, 0, sizeof(Motion4) * size_t(n));
    for (auto _ : state) {
        // Every picture starts like the first P-VOP after an I-VOP.
        state.PauseTiming();
        for (int32_t i = 0; i < n; i++) {
            enc.mbModes[i] = MBMode{};
            enc.mbModes[i].flags = 0x13F;
            enc.mbModes[i].qp = 5;
        }
        std::memset(enc.forwardMotion, 0, sizeof(Motion4) * size_t(n));
        std::memset(enc.mbCosts, 0, sizeof(MBSad) * size_t(n));
        vop->fcodeForward = 1;
        state.ResumeTiming();
        benchmark::DoNotOptimize(Motion_SearchVop(vop, vop->fwdY, vop->srcY, w, h, 0, enc.mbModes, enc.refMotion,
                                                  enc.forwardMotion, enc.mbCosts, options));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(state.range(0) == 0 ? "hpel+4mv" : state.range(0) == 1 ? "qpel+4mv" : "hpel+4mv+bitcount");
    Params_Destroy(ctx);
    Codec_Shutdown();
}
BENCHMARK(BM_MotionSearchVop352x288)->ArgName("tools")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
