// Reconstruction writers against their portable twins: the block blits and
// the 64-mask macroblock writers for 16-bit and byte predictions, over the
// whole 16-bit range of values and sums (the writers saturate the sum, so
// they equal the portable ones everywhere), at packed, odd, 16-bit-overflowing,
// upward, opposite and overlapping strides, with null residuals where a
// writer must not read one. Both store forms are checked: the non-temporal
// one through tables that hold it in place of the installed form.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Intel/Source/IntelPlaneBlits.h"
#include "KernelCheck.h"
#include "PixelCheck.h"
#include "core/ClampTables.h"
#include "core/VantoHooks.h"

namespace {

using kcheck::Context;

using kcheck::Canvas;
using kcheck::SameBytes;
using kcheck::SlotAs;

// What reconstruction produces, with the ends of the clamp table and of the
// 16-bit range mixed in (sums then run far beyond both).
int16_t WideSample(kcheck::Rng& rng)
{
    static const int16_t kEdges[] = {-32768, -32767, -2049, -2048, -513, -512, -1,    0,
                                     255,    256,    511,    2047,  2048, 32512, 32513, 32767};
    switch (rng.Next() % 4) {
    case 0: return kEdges[rng.Next() % 16];
    case 1: return int16_t(rng.Next());
    default: return int16_t(rng.Range(-600, 900));
    }
}

struct Strides {
    int32_t luma, chroma;
};
const Strides kMacroblockStrides[] = {{16, 8}, {17, 9}, {-48, -32}, {48, -32}, {0, 0}, {8, 4}, {65536, 32768}};

// One writer of mask m against the portable one. The residual of an uncoded
// block holds values that would change every output byte were it read; mask
// 0 gets a null residual.
template <class Fn, class P>
void CompareMacroblock(Fn ref, Fn simd, unsigned m, Strides s, const std::vector<P>& pred,
                       std::vector<int16_t> residual, kcheck::Rng& rng)
{
    for (int b = 0; b < 6; b++)
        if (!((m >> b) & 1))
            for (int i = 0; i < 64; i++)
                residual[64 * b + i] = int(pred[64 * b + i]) >= 128 ? -32768 : 32767;
    Canvas y(16, 16, s.luma, rng), u(8, 8, s.chroma, rng), v(8, 8, s.chroma, rng);
    Canvas wy = y, wu = u, wv = v;
    const int16_t* res = m ? residual.data() : nullptr;
    ref(wy.At(), wu.At(), wv.At(), s.luma, s.chroma, pred.data(), res);
    simd(y.At(), u.At(), v.At(), s.luma, s.chroma, pred.data(), res);
    EXPECT_TRUE(SameBytes(y, wy, "luma"));
    EXPECT_TRUE(SameBytes(u, wu, "Cb"));
    EXPECT_TRUE(SameBytes(v, wv, "Cr"));
}

template <class Fn, class P, int Base, int Trials = 3>
void CheckMacroblock(const Context& c)
{
    // The portable writers and filters clamp through the shared tables.
    ASSERT_EQ(ClampTables_Init(), kStatusOK);
    const unsigned m = unsigned(c.slot - Base);
    const Fn ref = SlotAs<Fn>(c.ref, c.slot), simd = SlotAs<Fn>(c.simd, c.slot);
    std::vector<P> pred(384);
    std::vector<int16_t> residual(384);
    for (Strides s : kMacroblockStrides) {
        // A stride past 16 bits only moves the rows: a few masks show it.
        if (s.luma == 65536 && m != 0 && m != 34 && m != 63)
            continue;
        SCOPED_TRACE(testing::Message() << "strides " << s.luma << "/" << s.chroma);
        for (int trial = 0; trial < Trials; trial++) {
            for (int i = 0; i < 384; i++) {
                pred[i] = std::is_same_v<P, uint8_t> ? P(c.rng.Byte()) : P(WideSample(c.rng));
                residual[i] = WideSample(c.rng);
            }
            CompareMacroblock(ref, simd, m, s, pred, residual, c.rng);
        }
    }
}

constexpr kcheck::CheckFn kCheckShort = CheckMacroblock<ReconMBShortFn, int16_t, 296>;
constexpr kcheck::CheckFn kCheckByte = CheckMacroblock<ReconMBFn, uint8_t, 360>;
// The non-temporal forms share their code with the installed ones but for
// the stores: one trial per stride shows a store in the wrong place.
constexpr kcheck::CheckFn kCheckShortOnce = CheckMacroblock<ReconMBShortFn, int16_t, 296, 1>;
constexpr kcheck::CheckFn kCheckByteOnce = CheckMacroblock<ReconMBFn, uint8_t, 360, 1>;

// Block blits: positions 3-6 are blocks; a Set half's residual position holds null.
void CheckBlit(const Context& c)
{
    // The portable writers and filters clamp through the shared tables.
    ASSERT_EQ(ClampTables_Init(), kStatusOK);
    const bool pair = c.slot >= 292, wide = c.slot >= 291;
    const bool addLeft = c.slot == 290 || c.slot == 294 || c.slot == 295;
    const bool addRight = c.slot == 293 || c.slot == 295;
    std::vector<int16_t> blocks(256);
    for (int32_t stride : {8, 16, 17, 65536, -65536, -24, 0}) {
        for (int trial = 0; trial < 4; trial++) {
            for (int16_t& s : blocks)
                s = WideSample(c.rng);
            const int16_t* b[4] = {&blocks[0], &blocks[64], &blocks[128], &blocks[192]};
            if (pair) {
                b[1] = addLeft ? b[1] : nullptr;
                b[3] = addRight ? b[3] : nullptr;
            }
            Canvas got(8, wide ? 16 : 8, stride, c.rng);
            Canvas want = got;
            for (const VantoHooks* h : {&c.ref, &c.simd}) {
                uint8_t* dst = (h == &c.ref ? want : got).At();
                if (pair)
                    SlotAs<BlitPairFn>(*h, c.slot)(dst, stride, b[0], b[1], b[2], b[3]);
                else if (c.slot == 288)
                    SlotAs<BlitPutFn>(*h, c.slot)(dst, stride, b[0]);
                else
                    SlotAs<BlitAddFn>(*h, c.slot)(dst, stride, b[0], b[1]);
            }
            ASSERT_TRUE(SameBytes(got, want, "area")) << "stride " << stride;
        }
    }
}

// Names of the members of one family and store form, in mask order.
std::vector<std::string> MemberNames(const char* family, const char* form)
{
    std::vector<std::string> names;
    for (int m = 0; m < 64; m++)
        names.push_back(std::string(family) + "_Cbp" + char('0' + m / 10) + char('0' + m % 10) + "_" + form);
    return names;
}

const char* Stored(const std::vector<std::string>& names, int m)
{
    return names[size_t(m)].c_str();
}

const int kRegistered = [] {
    static const std::vector<std::string> shortMMX = MemberNames("ReconMBShort", "MMX");
    static const std::vector<std::string> shortExt = MemberNames("ReconMBShort", "MMXEXT");
    static const std::vector<std::string> byteMMX = MemberNames("ReconMB", "MMX");
    static const std::vector<std::string> byteExt = MemberNames("ReconMB", "MMXEXT");
    const bool ext = kIntelStreamingReconstruction;
    for (int m = 0; m < 64; m++) {
        kcheck::Register({296 + m, kCheckShort, {Stored(shortMMX, m), ext ? Stored(shortExt, m) : nullptr, nullptr}});
        kcheck::Register({360 + m, kCheckByte, {Stored(byteMMX, m), ext ? Stored(byteExt, m) : nullptr, nullptr}});
    }
    return 0;
}();

}  // namespace

KELO_KERNEL_CHECK(288, CheckBlit, "Blit_PutBlock8_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(290, CheckBlit, "Blit_AddBlock8_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(291, CheckBlit, "Blit_PutBlock16x8_MMX",
                  kIntelStreamingReconstruction ? "Blit_PutBlock16x8_MMXEXT" : nullptr, nullptr);
KELO_KERNEL_CHECK(292, CheckBlit, "Blit_Pair16x8_SetSet_MMX",
                  kIntelStreamingReconstruction ? "Blit_Pair16x8_SetSet_MMXEXT" : nullptr, nullptr);
KELO_KERNEL_CHECK(293, CheckBlit, "Blit_Pair16x8_SetAdd_MMX",
                  kIntelStreamingReconstruction ? "Blit_Pair16x8_SetAdd_MMXEXT" : nullptr, nullptr);
KELO_KERNEL_CHECK(294, CheckBlit, "Blit_Pair16x8_AddSet_MMX",
                  kIntelStreamingReconstruction ? "Blit_Pair16x8_AddSet_MMXEXT" : nullptr, nullptr);
KELO_KERNEL_CHECK(295, CheckBlit, "Blit_Pair16x8_AddAdd_MMX",
                  kIntelStreamingReconstruction ? "Blit_Pair16x8_AddAdd_MMXEXT" : nullptr, nullptr);

// The non-temporal store form, whether installed or not: each member put
// into a copy of the portable table and run through the same checks.
TEST(ReconstructionWriters, NonTemporalFormsMatchThePortableWriters)
{
    // The portable writers and filters clamp through the shared tables.
    ASSERT_EQ(ClampTables_Init(), kStatusOK);
    kcheck::Rng rng(kcheck::Seed() ^ 0x9101);
    auto run = [&](int slot, const void* member, kcheck::CheckFn check) {
        VantoHooks table = kcheck::PortableTable();
        memcpy(reinterpret_cast<unsigned char*>(&table) + size_t(slot) * sizeof(void*), &member, sizeof member);
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        check({kcheck::PortableTable(), table, rng, "non-temporal", slot});
    };
    for (int m = 0; m < 64; m++) {
        run(296 + m, reinterpret_cast<const void*>(kReconMBShort_MMXEXT[m]), kCheckShortOnce);
        run(360 + m, reinterpret_cast<const void*>(kReconMB_MMXEXT[m]), kCheckByteOnce);
    }
    run(291, reinterpret_cast<const void*>(Blit_PutBlock16x8_MMXEXT), CheckBlit);
    run(292, reinterpret_cast<const void*>(Blit_Pair16x8_SetSet_MMXEXT), CheckBlit);
    run(293, reinterpret_cast<const void*>(Blit_Pair16x8_SetAdd_MMXEXT), CheckBlit);
    run(294, reinterpret_cast<const void*>(Blit_Pair16x8_AddSet_MMXEXT), CheckBlit);
    run(295, reinterpret_cast<const void*>(Blit_Pair16x8_AddAdd_MMXEXT), CheckBlit);
}

// A coded block's residual is read from its own 128 bytes only: with that
// block right after a guard page, and again right before one, the single-block
// masks still run, so neither an earlier nor a later block is touched.
TEST(ReconstructionWriters, ReadOnlyTheCodedBlocksResidual)
{
    // The portable writers and filters clamp through the shared tables.
    ASSERT_EQ(ClampTables_Init(), kStatusOK);
    kcheck::Rng rng(kcheck::Seed() ^ 0x9102);
    alignas(16) int16_t shortPred[384];
    alignas(16) uint8_t bytePred[384];
    for (int i = 0; i < 384; i++) {
        shortPred[i] = int16_t(rng.Range(-128, 383));
        bytePred[i] = rng.Byte();
    }
    kcheck::Guarded page(128);
    auto check = [](auto simd, auto portable, const auto* pred, const int16_t* shifted, const int16_t* full) {
        uint8_t got[384], want[384];
        simd(got, got + 256, got + 320, 16, 8, pred, shifted);
        portable(want, want + 256, want + 320, 16, 8, pred, full);
        EXPECT_EQ(0, memcmp(got, want, sizeof got));
    };
    const VantoHooks& portable = kcheck::PortableTable();
    for (bool atTail : {false, true}) {
        int16_t* block = reinterpret_cast<int16_t*>(atTail ? page.Tail(128) : page.Head(128, 0));
        for (int i = 0; i < 64; i++)
            block[i] = int16_t(rng.Range(-300, 300));
        for (int b = 0; b < 6; b++) {
            SCOPED_TRACE(testing::Message() << "block " << b << (atTail ? " before" : " after") << " a guard page");
            const unsigned m = 1u << b;
            std::vector<int16_t> full(384, 0);
            std::copy(block, block + 64, full.begin() + 64 * b);
            // Only block b of this residual is memory of ours.
            const int16_t* shifted =
                reinterpret_cast<const int16_t*>(reinterpret_cast<uintptr_t>(block) - uintptr_t(128 * b));
            for (auto family : {kReconMBShort_MMX, kReconMBShort_MMXEXT})
                check(family[m], portable.ReconMBShort[m], shortPred, shifted, full.data());
            for (auto family : {kReconMB_MMX, kReconMB_MMXEXT})
                check(family[m], portable.ReconMB[m], bytePred, shifted, full.data());
        }
    }
}

// Sums beyond the 16-bit range saturate instead of wrapping, as the portable
// writers do, so the unclipped older-format transform gives one picture on
// every processor: 255 + 32513 is 255, not 0.
TEST(ReconstructionWriters, SumsSaturateBeyondTheSixteenBitRange)
{
    struct Case {
        int16_t p, r;
        uint8_t out;
    };
    const Case kCases[] = {{255, 32512, 255}, {255, 32513, 255}, {255, 32767, 255}, {2, 32766, 255},
                           {0, 32767, 255},   {0, -32768, 0},    {255, -32768, 0},  {255, 511, 255},
                           {0, -512, 0},      {200, 300, 255},   {100, 27, 127},    {10, -20, 0},
                           {32767, 1, 255},   {-32768, -1, 0},   {300, -46, 254},   {-300, 300, 0},
                           {16384, 16384, 255}, {32767, 32767, 255}, {-32768, -32768, 0}};
    alignas(16) int16_t p[384], r[384];
    alignas(16) uint8_t bp[384];
    uint8_t y[256], u[64], v[64];
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.p << " + " << c.r);
        std::fill(p, p + 384, c.p);
        std::fill(r, r + 384, c.r);
        for (auto writer : {kReconMBShort_MMX[63], kReconMBShort_MMXEXT[63]}) {
            writer(y, u, v, 16, 8, p, r);
            EXPECT_EQ(std::count(y, y + 256, c.out) + std::count(u, u + 64, c.out) + std::count(v, v + 64, c.out),
                      384);
        }
        for (auto blit : {Blit_Pair16x8_AddAdd_MMX, Blit_Pair16x8_AddAdd_MMXEXT}) {
            blit(y, 16, p, r, p, r);
            EXPECT_EQ(std::count(y, y + 128, c.out), 128);
        }
        if (c.p >= 0 && c.p <= 255) {
            std::fill(bp, bp + 384, uint8_t(c.p));
            kReconMB_MMXEXT[63](y, u, v, 16, 8, bp, r);
            EXPECT_EQ(std::count(y, y + 256, c.out) + std::count(u, u + 64, c.out) + std::count(v, v + 64, c.out),
                      384);
        }
    }
}
