// Reconstruction writers, each measured twice: from a table holding only the
// portable kernels (table:0) and from a table filled as start-up fills it,
// processor-specific installers included (table:1), so a faster twin shows its
// gain beside the portable writer of the same slot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/ClampTables.h"
#include "core/VantoHooks.h"

namespace {

struct Tables {
    VantoHooks portable{};
    VantoHooks installed{};
    Tables()
    {
        ClampTables_Init();
        Blits_InstallHooks(&portable);
        Hooks_DeriveTables(&portable);
        Hooks_InitGeneric(&installed);
    }
    const VantoHooks& Get(int64_t which) const { return which ? installed : portable; }
};

const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}

// Inputs of the ranges the decoders produce: predictions 0..255, residuals
// from an inverse transform.
struct Inputs {
    alignas(64) int16_t shortPred[384];
    alignas(64) uint8_t bytePred[384];
    alignas(64) int16_t residual[384];
    Inputs()
    {
        uint32_t s = 12345;
        for (int i = 0; i < 384; i++) {
            s = s * 1664525u + 1013904223u;
            shortPred[i] = int16_t((s >> 8) % 256);
            bytePred[i] = uint8_t(s >> 16);
            residual[i] = int16_t(int((s >> 4) % 1024) - 512);
        }
    }
};

// One macroblock area of a picture with the usual borders: luma stride 48,
// chroma stride 24, L1-resident.
struct SmallPlanes {
    alignas(64) uint8_t y[48 * 48];
    alignas(64) uint8_t u[24 * 24];
    alignas(64) uint8_t v[24 * 24];
};

template <class Fn, class P>
void RunMacroblock(benchmark::State& state, Fn writer, const P* pred, const int16_t* residual)
{
    static SmallPlanes p;
    for (auto _ : state) {
        writer(p.y + 16 * 48 + 16, p.u + 8 * 24 + 8, p.v + 8 * 24 + 8, 48, 24, pred, residual);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 384);
}

// Inter macroblocks, through the mirror slots the decoder and encoder call.
void BM_ReconMB(benchmark::State& state)
{
    static Inputs in;
    const int mask = int(state.range(1));
    RunMacroblock(state, GetTables().Get(state.range(0)).mirrorReconMB[mask], in.bytePred, in.residual);
}
BENCHMARK(BM_ReconMB)->ArgNames({"table", "mask"})->ArgsProduct({{0, 1}, {0, 1, 15, 48, 63}});

// Mask 0 is the intra writer, called with a null residual.
void BM_ReconMBShort(benchmark::State& state)
{
    static Inputs in;
    const int mask = int(state.range(1));
    RunMacroblock(state, GetTables().Get(state.range(0)).ReconMBShort[mask], in.shortPred,
                  mask ? in.residual : nullptr);
}
BENCHMARK(BM_ReconMBShort)->ArgNames({"table", "mask"})->ArgsProduct({{0, 1}, {0, 63}});

// Block writers by slot: 288 put, 290 add, 291 16x8 put, 292-295 the pairs.
void BM_Blit(benchmark::State& state)
{
    const VantoHooks& h = GetTables().Get(state.range(0));
    const int slot = int(state.range(1));
    static Inputs in;
    static SmallPlanes p;
    uint8_t* dst = p.y + 16 * 48 + 16;
    const int16_t* a = in.shortPred;
    const int16_t* b = in.residual;
    const int16_t* c = in.shortPred + 64;
    const int16_t* d = in.residual + 64;
    for (auto _ : state) {
        switch (slot) {
        case 288:
            h.Blit_PutBlock8(dst, 48, a);
            break;
        case 290:
            h.Blit_AddBlock8(dst, 48, a, b);
            break;
        case 291:
            h.Blit_PutBlock16x8(dst, 48, a, c);
            break;
        default:
            h.Blit_Pair16x8[slot - 292](dst, 48, a, b, c, d);
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Blit)->ArgNames({"table", "slot"})->ArgsProduct({{0, 1}, {288, 290, 291, 292, 293, 294, 295}});

// A whole 720x576 picture, macroblock by macroblock, where stores that bypass
// the caches and ordinary stores differ.
void BM_ReconMB_Frame(benchmark::State& state)
{
    const VantoHooks& h = GetTables().Get(state.range(0));
    const int mask = int(state.range(1));
    const int mbw = 45, mbh = 36;
    const int32_t ys = (mbw + 2) * 16, uvs = ys / 2;
    std::vector<uint8_t> y(size_t(ys) * (mbh + 2) * 16), u(size_t(uvs) * (mbh + 2) * 8), v(u.size());
    static Inputs in;
    for (auto _ : state) {
        for (int my = 0; my < mbh; my++)
            for (int mx = 0; mx < mbw; mx++)
                h.mirrorReconMB[mask](&y[size_t((16 + 16 * my) * ys + 16 + 16 * mx)],
                                      &u[size_t((8 + 8 * my) * uvs + 8 + 8 * mx)],
                                      &v[size_t((8 + 8 * my) * uvs + 8 + 8 * mx)], ys, uvs, in.bytePred,
                                      in.residual);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * mbw * mbh * 384);
}
BENCHMARK(BM_ReconMB_Frame)->ArgNames({"table", "mask"})->ArgsProduct({{0, 1}, {0, 63}});

}  // namespace
