// Transforms, quantisers, deblocking and colour conversion, each beside its
// portable twin. Blocks are typical decoder and encoder inputs: residuals in
// -255..255, sparse levels, a 720 x 576 picture for the plane kernels.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Intel/Source/IntelCpuFeatures.h"
#include "Intel/Source/IntelDCT.h"
#include "Intel/Source/IntelQuantizer.h"
#include "KernelBench.h"
#include "tests/simd/ITransModel.h"
#include "core/ClampTables.h"
#include "core/Plane.h"
#include "core/QuantTables.h"
#include "core/VantoPixMap.h"

namespace {

void RandomResidual(int16_t* blk)
{
    // rand() % 511 lies in 0..510, so samples fall in -255..255.
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(rand() % 511 - 255);
}

// A few non-zero levels, as a decoder sees them.
void SparseLevels(int16_t* blk)
{
    // Cleared first; six random positions then get levels in -20..20, so a block holds at most six
    // non-zero levels, and fewer when a position repeats or a level draws 0.
    std::memset(blk, 0, 64 * sizeof(int16_t));
    for (int n = 0; n < 6; n++)
        blk[rand() % 64] = int16_t(rand() % 41 - 20);
}

template <bool kForward>
void BenchTransform(benchmark::State& state, const VantoHooks& h)
{
    // The portable forward transform empties the MMX state through the global table.
    if (!gHooks.EmptyMmxState)
        Hooks_InitGeneric(&gHooks);
    alignas(16) int16_t in[64], blk[64];
    if (kForward)
        RandomResidual(in);
    else
        SparseLevels(in);
    // kForward picks the forward transform on residuals, otherwise the inverse transform on sparse
    // levels.
    const BlockFn fn = kForward ? h.FDCT_AAN : h.IDCT_Fast;
    for (auto _ : state) {
        // The transform works in place, so the same input is copied back on each pass; without the
        // copy, each pass would transform the previous pass's output.
        std::memcpy(blk, in, sizeof blk);
        fn(blk);
        benchmark::ClobberMemory();
    }
}
KELO_KERNEL_BENCH(49, BenchTransform<true>);
KELO_KERNEL_BENCH(50, BenchTransform<false>);
KELO_EXTRA_KERNEL_BENCH(50, IDCT_Fast_SSE2, kCpuSSE2);

// The inverse transform stored into a picture's pixels, alone or on a byte
// prediction: through the table, the transform (slot 50) and then the writer
// (slot 288, or slot 290 on the prediction as 16-bit samples); the fused
// kernels do both in one.
template <bool kAdd>
void BenchInverseThenStore(benchmark::State& state, const VantoHooks& h)
{
    if (!gPixelClamp)
        ClampTables_Init();  // the portable writers clamp through it
    alignas(16) int16_t levels[64], blk[64], predShort[64];
    alignas(16) uint8_t pred[64];
    static uint8_t picture[736 * 8];
    SparseLevels(levels);
    for (int k = 0; k < 64; k++)
        predShort[k] = pred[k] = uint8_t(rand());
    for (auto _ : state) {
        std::memcpy(blk, levels, sizeof blk);
        h.IDCT_Fast(blk);
        if (kAdd)
            h.Blit_AddBlock8(picture, 736, predShort, blk);
        else
            h.Blit_PutBlock8(picture, 736, blk);
        benchmark::ClobberMemory();
    }
}

// Calls the kernel directly rather than through the hook table, giving it the raw levels on each
// pass; only the add form also takes the byte prediction.
template <bool kAdd, auto kKernel>
void BenchFusedStore(benchmark::State& state, const VantoHooks&)
{
    alignas(16) int16_t levels[64];
    alignas(16) uint8_t pred[64];
    static uint8_t picture[736 * 8];
    SparseLevels(levels);
    for (uint8_t& p : pred)
        p = uint8_t(rand());
    for (auto _ : state) {
        if constexpr (kAdd)
            kKernel(picture, 736, pred, levels);
        else
            kKernel(picture, 736, levels);
        benchmark::ClobberMemory();
    }
}
// Each group sets the two-step path, measured on the portable and installed tables, beside the
// fused kernels, which run only where SSE2 is present.
KELO_GROUP_BENCH("idct_put", "portable", BenchInverseThenStore<false>, 0);
KELO_GROUP_BENCH("idct_put", "installed", BenchInverseThenStore<false>, 0);
KELO_GROUP_BENCH("idct_put", "IDCT_Fast_Put_MMX", (BenchFusedStore<false, IDCT_Fast_Put_MMX>), kCpuSSE2);
KELO_GROUP_BENCH("idct_put", "IDCT_Fast_Put_MMXEXT", (BenchFusedStore<false, IDCT_Fast_Put_MMXEXT>), kCpuSSE2);
KELO_GROUP_BENCH("idct_add", "portable", BenchInverseThenStore<true>, 0);
KELO_GROUP_BENCH("idct_add", "installed", BenchInverseThenStore<true>, 0);
KELO_GROUP_BENCH("idct_add", "IDCT_Fast_Add_MMX", (BenchFusedStore<true, IDCT_Fast_Add_MMX>), kCpuSSE2);
KELO_GROUP_BENCH("idct_add", "IDCT_Fast_Add_MMXEXT", (BenchFusedStore<true, IDCT_Fast_Add_MMXEXT>), kCpuSSE2);

// The 4x4 integer transform added to pixels, beside the plain model of its
// arithmetic (it has no portable twin).
template <bool kModel>
void BenchInverse4x4(benchmark::State& state, const VantoHooks&)
{
    int16_t blk[16];
    for (int16_t& v : blk)
        v = int16_t(rand() % 801 - 400);
    static uint8_t picture[736 * 4];
    for (auto _ : state) {
        if (kModel)
            ITrans4x4Model(picture, 736, blk);
        else
            itrans_no_residue_MMX(picture, 736, blk);
        benchmark::ClobberMemory();
    }
}
KELO_GROUP_BENCH("itrans4x4", "model", BenchInverse4x4<true>, 0);
KELO_GROUP_BENCH("itrans4x4", "itrans_no_residue_MMX", BenchInverse4x4<false>, kCpuSSE2);

template <bool kInter>
void BenchQuant(benchmark::State& state, const VantoHooks& h)
{
    alignas(16) int16_t in[64], out[64];
    for (int k = 0; k < 64; k++)
        in[k] = int16_t(rand() % 1201 - 600);
    for (auto _ : state) {
        // DoNotOptimize keeps the returned value live, so the call cannot be removed as unused.
        benchmark::DoNotOptimize(kInter ? h.QuantH263_Inter(in, out, 7, nullptr)
                                        : h.QuantH263_Intra(in, out, 7, 14, nullptr));
        benchmark::ClobberMemory();
    }
}
KELO_KERNEL_BENCH(474, BenchQuant<true>);
KELO_KERNEL_BENCH(475, BenchQuant<false>);

// slot 427/431 (H.263 intra), 428/432 (H.263), 429/433 (MPEG intra),
// 430/434 (MPEG inter), 425/426 (the older format's tables); the matrix
// tables come from the table's own slots.
template <int kSlot>
void BenchDequant(benchmark::State& state, const VantoHooks& h)
{
    QuantTables_Init();  // the older format's tables
    alignas(16) int16_t levels[64], out[64];
    SparseLevels(levels);
    QuantTable* intra = h.QuantTableIntra_Create();
    QuantTable* inter = h.QuantTableInter_Create();
    // Both tables are filled from the default matrices before timing starts, so the loop measures
    // dequantisation alone.
    h.QuantTableIntra_Fill(gDefaultIntraMatrix, intra);
    h.QuantTableInter_Fill(gDefaultInterMatrix, inter);
    for (auto _ : state) {
        // kSlot is a template constant, so each instantiation keeps a single case.
        switch (kSlot) {
        case 425: h.DequantMPEG_InterTable(levels, out, 9); break;
        case 426: h.DequantMPEG_IntraTable(levels, out, 9, 0); break;
        // The in-place kernels overwrite their block, so levels are copied into out inside the
        // timed loop; the Copy kernels read levels and write out themselves, so both forms pay for
        // the copy.
        case 427: std::memcpy(out, levels, sizeof out), h.DequantH263_Intra(out, 9, 0, 17, 11, nullptr); break;
        case 431: h.DequantH263_IntraCopy(levels, out, 9, 0, 17, 11, nullptr); break;
        case 428: std::memcpy(out, levels, sizeof out), h.DequantH263_Inter(out, 9, nullptr); break;
        case 432: h.DequantH263_InterCopy(levels, out, 9, nullptr); break;
        case 429: std::memcpy(out, levels, sizeof out), h.DequantMPEG_Intra(out, 9, 0, 17, 11, intra); break;
        case 433: h.DequantMPEG_IntraCopy(levels, out, 9, 0, 17, 11, intra); break;
        case 430: std::memcpy(out, levels, sizeof out), h.DequantMPEG_Inter(out, 9, inter); break;
        case 434: h.DequantMPEG_InterCopy(levels, out, 9, inter); break;
        }
        benchmark::ClobberMemory();
    }
    h.QuantTableIntra_Free(intra);
    h.QuantTableInter_Free(inter);
}
KELO_KERNEL_BENCH(425, BenchDequant<425>);
KELO_KERNEL_BENCH(426, BenchDequant<426>);
KELO_KERNEL_BENCH(427, BenchDequant<427>);
KELO_KERNEL_BENCH(431, BenchDequant<431>);
KELO_EXTRA_KERNEL_BENCH(425, DequantMPEG_InterTable_MMX, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(426, DequantMPEG_IntraTable_MMX, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(427, DequantH263_Intra_MMX, kCpuSSE2);
KELO_EXTRA_KERNEL_BENCH(431, DequantH263_IntraCopy_SSE4, kCpuSSE2 | kCpuSSE4_1);
KELO_KERNEL_BENCH(428, BenchDequant<428>);
KELO_KERNEL_BENCH(429, BenchDequant<429>);
KELO_KERNEL_BENCH(430, BenchDequant<430>);
KELO_KERNEL_BENCH(432, BenchDequant<432>);
KELO_KERNEL_BENCH(433, BenchDequant<433>);
KELO_KERNEL_BENCH(434, BenchDequant<434>);

// A 720 x 576 picture's planes, random, with the library's borders.
struct Picture {
    std::vector<uint8_t> y, u, v;
    Plane py, pu, pv;
    // Luma of 752 x 608 is 720 x 576 plus a 16-pixel border on each side; chroma of 376 x 304 is
    // 360 x 288 plus an 8-pixel border.
    Picture() : y(size_t(752) * 608), u(size_t(376) * 304), v(size_t(376) * 304)
    {
        for (auto* p : {&y, &u, &v})
            for (uint8_t& b : *p)
                b = uint8_t(rand());
        // The fourth value points past the border, 16 rows and 16 columns into the luma buffer and
        // 8 and 8 into each chroma buffer.
        py = {752, 608, y.data(), y.data() + 16 * 752 + 16, nullptr};
        pu = {376, 304, u.data(), u.data() + 8 * 376 + 8, nullptr};
        pv = {376, 304, v.data(), v.data() + 8 * 376 + 8, nullptr};
    }
};

template <bool kH>
void BenchDeblock(benchmark::State& state, const VantoHooks& h)
{
    // A fresh random picture is built during each benchmark's setup, outside the timed loop.
    Picture pic;
    // Flat blocks with small steps, so both filter modes run.
    for (size_t i = 0; i < pic.y.size(); i++)
        pic.y[i] = uint8_t(100 + ((i % 752) / 8 + (i / 752) / 8) % 5 + rand() % 2);
    const std::vector<uint8_t> saved = pic.y;
    for (auto _ : state) {
        state.PauseTiming();
        // Deblocking changes the luma plane in place, so it is restored from saved on each pass
        // with the timer paused, and every pass starts from the same input.
        pic.y = saved;
        state.ResumeTiming();
        (kH ? h.DeblockPlaneH : h.DeblockPlaneV)(8, &pic.py, 16);
    }
}
KELO_KERNEL_BENCH(441, BenchDeblock<true>);
KELO_KERNEL_BENCH(442, BenchDeblock<false>);

template <bool kYuyv>
void BenchPackedOut(benchmark::State& state, const VantoHooks& h)
{
    Picture pic;
    // Two bytes per pixel: 720 pixels make a 1440-byte packed row, for 576 rows.
    std::vector<uint8_t> out(size_t(1440) * 576);
    VantoPixMap dst = {out.data(), 1440, 720, 0, 576, 0};
    for (auto _ : state) {
        (kYuyv ? h.YUV420_to_YUYV_Packed : h.YUV420_to_UYVY_Packed)(&pic.py, &pic.pu, &pic.pv, &dst);
        benchmark::ClobberMemory();
    }
}
KELO_KERNEL_BENCH(451, BenchPackedOut<true>);
KELO_KERNEL_BENCH(452, BenchPackedOut<false>);

template <int kSlot>
void BenchConvertIn(benchmark::State& state, const VantoHooks& h)
{
    if (!gPixelClamp)
        ClampTables_Init();  // the portable converters clamp through it
    Picture pic;
    // Three bytes per pixel for slot 456, the BGR24 input; two for the packed YUYV and UYVY inputs
    // of slots 457 and 458.
    const int bpp = kSlot == 456 ? 3 : 2;
    std::vector<uint8_t> in(size_t(720 * bpp) * 576);
    for (uint8_t& b : in)
        b = uint8_t(rand());
    VantoPixMap src = {in.data(), 720 * bpp, 720, 0, 576, 0};
    const ConvertInFn fn = kSlot == 456 ? h.ConvertIn_BGR24 : kSlot == 457 ? h.ConvertIn_YUYV : h.ConvertIn_UYVY;
    for (auto _ : state) {
        fn(&src, &pic.py, &pic.pu, &pic.pv);
        benchmark::ClobberMemory();
    }
}
KELO_KERNEL_BENCH(456, BenchConvertIn<456>);
KELO_KERNEL_BENCH(457, BenchConvertIn<457>);
KELO_KERNEL_BENCH(458, BenchConvertIn<458>);

}  // namespace
