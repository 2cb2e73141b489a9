// Prediction and reconstruction kernels slot by slot, the installed kernel
// beside its portable twin (kernel/<slot>/portable and kernel/<slot>/<name>):
// half-pel fetch, in-place averages, the quarter-pel building blocks, block
// blits and the macroblock writers, on L1-resident data.
#include <cstring>
#include <vector>

#include "KernelBench.h"
#include "core/ClampTables.h"

namespace {

// Reads the kernel at a slot of the given hook table as the function type Fn, so one benchmark
// template serves every slot of a family that shares a signature.
template <class Fn>
Fn SlotAs(const VantoHooks& h, int slot)
{
    return Hooks_SlotAs<Fn>(&h, slot);
}

// Inputs shared by every benchmark here: a plane of 64 columns by 40 rows, a 512-byte output
// block, and 384-sample predictions and residuals (six blocks of 64), each aligned to 64 bytes.
struct Data {
    alignas(64) uint8_t plane[64 * 40];
    alignas(64) uint8_t out[512];
    alignas(64) int16_t shortPred[384];
    alignas(64) uint8_t bytePred[384];
    alignas(64) int16_t residual[384];
    Data()
    {
        ClampTables_Init();
        // The portable fetch-then-average and composer kernels read the library's table.
        if (!gHooks.AverageInPlace_Block8)
            Hooks_InitGeneric(&gHooks);
        // A fixed seed and the same linear congruential step give identical inputs on every run,
        // so timings stay comparable.
        uint32_t s = 2024;
        for (auto& b : plane)
            b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        for (int i = 0; i < 384; i++) {
            s = s * 1664525u + 1013904223u;
            // Each step fills three arrays from different bit ranges of one state: shortPred gets
            // 0..255, bytePred the byte at bit 16, and residual (s >> 4) % 1024 - 512, which lies
            // in -512..511.
            shortPred[i] = int16_t((s >> 8) % 256);
            bytePred[i] = uint8_t(s >> 16);
            residual[i] = int16_t(int((s >> 4) % 1024) - 512);
        }
    }
};

Data& D()
{
    // Built once, on the first call, so the clamp tables and the fallback hook table are ready
    // before any benchmark body reads them.
    static Data data;
    return data;
}

// Sources start at an odd column, as most motion vectors put them.
constexpr int32_t kStride = 64;
const uint8_t* Source()
{
    // Row 8, column 9 of the 64-wide plane, byte 521, leaving 8 rows above and 9 columns to the
    // left inside the plane.
    return D().plane + 8 * kStride + 9;
}

template <int Slot>
void BenchShortFetch(benchmark::State& state, const VantoHooks& h)
{
    const ShortFetchFn fn = SlotAs<ShortFetchFn>(h, Slot);
    // The 512-byte output block doubles as 256 16-bit samples for the kernels that fetch into
    // shorts.
    int16_t* dst = reinterpret_cast<int16_t*>(D().out);
    for (auto _ : state) {
        fn(Source(), dst, kStride);
        // Makes the compiler treat the kernel's stores as observed, so the call is not dropped
        // from the timed loop.
        benchmark::ClobberMemory();
    }
}

template <int Slot>
void BenchFetch(benchmark::State& state, const VantoHooks& h)
{
    const McFetchFn fn = SlotAs<McFetchFn>(h, Slot);
    for (auto _ : state) {
        fn(Source(), D().out, kStride);
        benchmark::ClobberMemory();
    }
}

template <int Slot>
void BenchAverageInPlace(benchmark::State& state, const VantoHooks& h)
{
    const AvgInPlaceFn fn = SlotAs<AvgInPlaceFn>(h, Slot);
    for (auto _ : state) {
        fn(D().out, D().plane);
        benchmark::ClobberMemory();
    }
}

template <int Slot>
void BenchQpelAverage(benchmark::State& state, const VantoHooks& h)
{
    const QpelAvgFn fn = SlotAs<QpelAvgFn>(h, Slot);
    for (auto _ : state) {
        // The second source starts 1024 bytes in, row 16 of the plane, so both inputs lie in the
        // same L1-resident array.
        fn(Source(), D().plane + 1024, D().out, kStride);
        benchmark::ClobberMemory();
    }
}

// Destinations inside one macroblock area of a picture with borders.
struct Planes {
    alignas(64) uint8_t y[48 * 48];
    alignas(64) uint8_t u[24 * 24];
    alignas(64) uint8_t v[24 * 24];
};

template <int Slot>
void BenchBlit(benchmark::State& state, const VantoHooks& h)
{
    static Planes p;
    // Row 16, column 16 of the 48-wide luma plane: 16 pixels of border on each side of the
    // 16-pixel area between them.
    uint8_t* dst = p.y + 16 * 48 + 16;
    // a and c, 64 samples apart, are two different 8x8 predictions; b and d are two different
    // residual blocks.
    const int16_t *a = D().shortPred, *b = D().residual, *c = D().shortPred + 64, *d = D().residual + 64;
    for (auto _ : state) {
        // Slot 288 puts one block; 290 and 291 add a second block to the first (the residual for
        // 290, another prediction for 291); higher slots take two pairs.
        if constexpr (Slot == 288)
            SlotAs<BlitPutFn>(h, Slot)(dst, 48, a);
        else if constexpr (Slot <= 291)
            SlotAs<BlitAddFn>(h, Slot)(dst, 48, a, Slot == 290 ? b : c);
        else
            SlotAs<BlitPairFn>(h, Slot)(dst, 48, a, b, c, d);
        benchmark::ClobberMemory();
    }
}

template <int Slot>
void BenchMacroblock(benchmark::State& state, const VantoHooks& h)
{
    static Planes p;
    // Slots 296 and 360 receive a null residual; every other writer gets D().residual.
    const int16_t* residual = (Slot == 296 || Slot == 360) ? nullptr : D().residual;
    for (auto _ : state) {
        // Slots below 360 take the prediction as 16-bit samples, the rest as bytes; all write past
        // a 16-pixel luma border and an 8-pixel chroma border, at strides 48 and 24.
        if constexpr (Slot < 360)
            SlotAs<ReconMBShortFn>(h, Slot)(p.y + 16 * 48 + 16, p.u + 8 * 24 + 8, p.v + 8 * 24 + 8, 48, 24,
                                            D().shortPred, residual);
        else
            SlotAs<ReconMBFn>(h, Slot)(p.y + 16 * 48 + 16, p.u + 8 * 24 + 8, p.v + 8 * 24 + 8, 48, 24,
                                       D().bytePred, residual);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Each use registers BenchShortFetch for one slot, the template argument and the registered slot
// always being the same number.
#define KELO_BENCH_SHORT(slot) KELO_KERNEL_BENCH(slot, BenchShortFetch<slot>)
KELO_BENCH_SHORT(66);
KELO_BENCH_SHORT(67);
KELO_BENCH_SHORT(68);
KELO_BENCH_SHORT(69);
KELO_BENCH_SHORT(70);
KELO_BENCH_SHORT(71);
KELO_BENCH_SHORT(72);
#undef KELO_BENCH_SHORT

// 73-88 byte fetch; 144-153 the horizontal quarter-pel filters.
#define KELO_BENCH_FETCH(slot) KELO_KERNEL_BENCH(slot, BenchFetch<slot>)
KELO_BENCH_FETCH(73);
KELO_BENCH_FETCH(74);
KELO_BENCH_FETCH(75);
KELO_BENCH_FETCH(77);
KELO_BENCH_FETCH(78);
KELO_BENCH_FETCH(79);
KELO_BENCH_FETCH(80);
KELO_BENCH_FETCH(81);
KELO_BENCH_FETCH(82);
KELO_BENCH_FETCH(83);
KELO_BENCH_FETCH(84);
KELO_BENCH_FETCH(85);
KELO_BENCH_FETCH(86);
KELO_BENCH_FETCH(87);
KELO_BENCH_FETCH(88);
KELO_BENCH_FETCH(144);
KELO_BENCH_FETCH(145);
KELO_BENCH_FETCH(146);
KELO_BENCH_FETCH(147);
KELO_BENCH_FETCH(148);
KELO_BENCH_FETCH(149);
KELO_BENCH_FETCH(150);
KELO_BENCH_FETCH(151);
KELO_BENCH_FETCH(152);
KELO_BENCH_FETCH(153);
KELO_BENCH_FETCH(154);
KELO_BENCH_FETCH(155);
KELO_BENCH_FETCH(156);
KELO_BENCH_FETCH(157);
KELO_BENCH_FETCH(158);
KELO_BENCH_FETCH(159);
KELO_BENCH_FETCH(166);
KELO_BENCH_FETCH(167);
KELO_BENCH_FETCH(168);
KELO_BENCH_FETCH(169);
#undef KELO_BENCH_FETCH

// Averages D().out in place with the first bytes of the plane.
KELO_KERNEL_BENCH(95, BenchAverageInPlace<95>);
KELO_KERNEL_BENCH(96, BenchAverageInPlace<96>);

KELO_KERNEL_BENCH(136, BenchQpelAverage<136>);
KELO_KERNEL_BENCH(137, BenchQpelAverage<137>);
KELO_KERNEL_BENCH(138, BenchQpelAverage<138>);
KELO_KERNEL_BENCH(139, BenchQpelAverage<139>);
KELO_KERNEL_BENCH(140, BenchQpelAverage<140>);
KELO_KERNEL_BENCH(141, BenchQpelAverage<141>);
KELO_KERNEL_BENCH(142, BenchQpelAverage<142>);
KELO_KERNEL_BENCH(143, BenchQpelAverage<143>);

KELO_KERNEL_BENCH(288, BenchBlit<288>);
KELO_KERNEL_BENCH(290, BenchBlit<290>);
KELO_KERNEL_BENCH(291, BenchBlit<291>);
KELO_KERNEL_BENCH(292, BenchBlit<292>);
KELO_KERNEL_BENCH(293, BenchBlit<293>);
KELO_KERNEL_BENCH(294, BenchBlit<294>);
KELO_KERNEL_BENCH(295, BenchBlit<295>);

// The writers are one template per family: the intra writer (296, mask 0),
// and masks 0, 15, 48 and 63 of the inter writers.
KELO_KERNEL_BENCH(296, BenchMacroblock<296>);
KELO_KERNEL_BENCH(359, BenchMacroblock<359>);
KELO_KERNEL_BENCH(360, BenchMacroblock<360>);
KELO_KERNEL_BENCH(375, BenchMacroblock<375>);
KELO_KERNEL_BENCH(408, BenchMacroblock<408>);
KELO_KERNEL_BENCH(423, BenchMacroblock<423>);
