// Block utilities and the quantiser-matrix fill.
#include <cstdlib>

#include "Intel/Source/IntelCpuFeatures.h"
#include "Intel/Source/IntelUtils.h"
#include "KernelBench.h"
#include "core/QuantTables.h"

namespace {

// Clears one 64-sample block on each pass.
void BenchFill0(benchmark::State& state, const VantoHooks& h)
{
    alignas(16) int16_t blk[64];
    for (auto _ : state) {
        h.BlockFill0(blk);
        benchmark::ClobberMemory();
    }
}

void BenchSubtract(benchmark::State& state, const VantoHooks& h)
{
    // Inputs in -256..255, so the difference of a and b spans -511..510, more than 8 bits hold.
    alignas(16) int16_t a[64], b[64], out[64];
    for (int k = 0; k < 64; k++) {
        a[k] = int16_t(rand() % 512 - 256);
        b[k] = int16_t(rand() % 512 - 256);
    }
    for (auto _ : state) {
        h.Block8Subtract(a, b, out);
        benchmark::ClobberMemory();
    }
}

void BenchResidual(benchmark::State& state, const VantoHooks& h)
{
    // Eight rows of a 736-wide picture serve as the source, read at stride 736 against a packed
    // 64-byte prediction.
    static uint8_t src[736 * 8];
    alignas(16) uint8_t pred[64];
    alignas(16) int16_t out[64];
    for (uint8_t& v : src)
        v = uint8_t(rand());
    for (uint8_t& v : pred)
        v = uint8_t(rand());
    for (auto _ : state) {
        h.Block8Residual(src, pred, out, 736);
        benchmark::ClobberMemory();
    }
}

template <int Slot>
void BenchQuantTableFill(benchmark::State& state, const VantoHooks& h)
{
    // Slot 437 measures the intra table and any other slot the inter one; both fill from the
    // default intra matrix, so the two times cover the same input.
    QuantTable* table = Slot == 437 ? h.QuantTableIntra_Create() : h.QuantTableInter_Create();
    QuantTableFillFn fill = Slot == 437 ? h.QuantTableIntra_Fill : h.QuantTableInter_Fill;
    for (auto _ : state) {
        fill(gDefaultIntraMatrix, table);
        benchmark::ClobberMemory();
    }
    (Slot == 437 ? h.QuantTableIntra_Free : h.QuantTableInter_Free)(table);
}

// A picture row's copy, as the plane edges and the planar converters make them.
void BenchMoveData(benchmark::State& state, const VantoHooks& h)
{
    // 752 bytes is a 720-pixel row plus 16 pixels of border on each side, the luma width of
    // kernel_xform's Picture.
    static uint8_t src[752], dst[752];
    for (uint8_t& v : src)
        v = uint8_t(rand());
    for (auto _ : state) {
        h.BlockMoveData(src, dst, 752);
        benchmark::ClobberMemory();
    }
}

// The whole block is read when it holds no coefficient, the usual answer.
template <int Slot>
void BenchBlockTest(benchmark::State& state, const VantoHooks& h)
{
    alignas(16) int16_t blk[64] = {};
    // Slot 467's DC of 5 leaves every AC sample zero, so the AC test meets no coefficient, just as
    // the zero test does on slot 466's all-zero block.
    blk[0] = Slot == 467 ? 5 : 0;
    const BlockTestFn test = Slot == 466 ? h.Block8IsZero : h.Block8IsACZero;
    for (auto _ : state) {
        benchmark::DoNotOptimize(test(blk));
        benchmark::ClobberMemory();
    }
}

}  // namespace

KELO_KERNEL_BENCH(424, BenchMoveData);
KELO_KERNEL_BENCH(466, BenchBlockTest<466>);
KELO_KERNEL_BENCH(467, BenchBlockTest<467>);
KELO_EXTRA_KERNEL_BENCH(424, BlockMoveData_MMX, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(424, BlockMoveData_MMXEXT, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(59, Block8Residual_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_EXTRA_KERNEL_BENCH(466, Block8IsZero_MMX, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(466, Block8IsZero_MMXEXT, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(466, Block8IsZero_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_EXTRA_KERNEL_BENCH(467, Block8IsACZero_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_KERNEL_BENCH(58, BenchSubtract);
KELO_KERNEL_BENCH(59, BenchResidual);
KELO_KERNEL_BENCH(437, BenchQuantTableFill<437>);
KELO_KERNEL_BENCH(438, BenchQuantTableFill<438>);
KELO_KERNEL_BENCH(465, BenchFill0);
