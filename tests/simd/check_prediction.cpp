// Prediction kernels against their portable twins, byte for byte: half-pel
// fetch into 16-bit and byte blocks, in-place averages, the quarter-pel
// horizontal filter and two-block averages. Sources sit against a guard page
// (both ends, every alignment) so a read outside the area a kernel may touch
// faults; strides are packed, odd, large and negative; destinations carry
// random guard bytes that must survive.
#include <algorithm>
#include <type_traits>
#include <cstring>
#include <vector>

#include "Intel/Source/IntelPrediction.h"
#include "KernelCheck.h"
#include "PixelCheck.h"
#include "core/Plane.h"
#include "core/ClampTables.h"
#include "core/VantoHooks.h"

namespace {

using kcheck::Context;

using kcheck::Canvas;
using kcheck::SameBytes;
using kcheck::SlotAs;

// Random bytes, all 0, all 255, or a random mix of 0 and 255 (the extremes
// of every rounding rule).
void FillPattern(uint8_t* p, size_t n, int pattern, kcheck::Rng& rng)
{
    for (size_t i = 0; i < n; i++) {
        switch (pattern % 4) {
        case 0: p[i] = rng.Byte(); break;
        case 1: p[i] = 0; break;
        case 2: p[i] = 255; break;
        default: p[i] = (rng.Next() & 1) ? 255 : 0; break;
        }
    }
}

// Runs fn(source row 0, stride) for a Cols x Rows source at each stride,
// against the trailing guard and at every alignment after the leading one.
template <class Run>
void ForEachSource(int cols, int rows, std::initializer_list<int32_t> strides, kcheck::Rng& rng, Run run)
{
    for (int32_t stride : strides) {
        if (stride == 0)
            stride = cols;
        const size_t extent = kcheck::Area::Extent(rows, cols, stride);
        kcheck::Guarded g(extent + 16);
        for (int placement = 0; placement <= 16; placement++) {
            uint8_t* row0 = placement == 16 ? kcheck::Area::AtTail(g, rows, cols, stride)
                                            : kcheck::Area::AtHead(g, rows, cols, stride, size_t(placement));
            const uint8_t* lowest = stride >= 0 ? row0 : row0 + ptrdiff_t(rows - 1) * stride;
            FillPattern(const_cast<uint8_t*>(lowest), extent, placement, rng);
            SCOPED_TRACE(testing::Message() << "stride " << stride << ", placement " << placement);
            run(row0, stride);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// A fetch (into bytes or 16-bit samples) reading Cols x Rows and writing Out bytes.
template <class Fn, int Cols, int Rows, int Out>
void CheckFetch(const Context& c)
{
    ASSERT_EQ(ClampTables_Init(), kStatusOK);  // the portable filter clamps through it
    kcheck::FillLibraryTable();  // the fetch-then-average kernels reach their parts through it
    const Fn ref = SlotAs<Fn>(c.ref, c.slot), simd = SlotAs<Fn>(c.simd, c.slot);
    ForEachSource(Cols, Rows, {0, 37, 4096, -40}, c.rng, [&](const uint8_t* src, int32_t stride) {
        Canvas got(Out, c.rng);
        Canvas want = got;
        using Dst = std::conditional_t<std::is_same_v<Fn, ShortFetchFn>, int16_t, uint8_t>;
        ref(src, reinterpret_cast<Dst*>(want.At()), stride);
        simd(src, reinterpret_cast<Dst*>(got.At()), stride);
        ASSERT_TRUE(SameBytes(got, want));
    });
}

template <int Cols, int Rows>
constexpr kcheck::CheckFn kShort = CheckFetch<ShortFetchFn, Cols, Rows, 128>;
template <int Cols, int Rows, int Out>
constexpr kcheck::CheckFn kBytes = CheckFetch<McFetchFn, Cols, Rows, Out>;

// Two-block averages: a from a plane or a temporary at its stride, b linear
// at the block width right before a guard page, and dst either its own buffer
// or b itself where the composers average in place.
template <int W, int H, int Out, bool InPlace>
void CheckQpelAverage(const Context& c)
{
    ASSERT_EQ(ClampTables_Init(), kStatusOK);  // the portable filter clamps through it
    const QpelAvgFn ref = SlotAs<QpelAvgFn>(c.ref, c.slot), simd = SlotAs<QpelAvgFn>(c.simd, c.slot);
    kcheck::Guarded bPage(W * H);
    uint8_t* b = bPage.Tail(W * H);
    ForEachSource(W, H, {0, 33, -24, 1024}, c.rng, [&](const uint8_t* a, int32_t stride) {
        c.rng.Fill(b, W * H);
        Canvas got(Out, c.rng);
        Canvas want = got;
        ref(a, b, want.At(), stride);
        simd(a, b, got.At(), stride);
        ASSERT_TRUE(SameBytes(got, want));
        if (InPlace) {
            std::copy(b, b + W * H, want.At());
            std::copy(b, b + W * H, got.At());
            ref(a, want.At(), want.At(), stride);
            simd(a, got.At(), got.At(), stride);
            ASSERT_TRUE(SameBytes(got, want)) << "in place";
        }
    });
}

template <int Bytes>
void CheckAverageInPlace(const Context& c)
{
    const AvgInPlaceFn ref = SlotAs<AvgInPlaceFn>(c.ref, c.slot), simd = SlotAs<AvgInPlaceFn>(c.simd, c.slot);
    kcheck::Guarded page(Bytes);
    uint8_t* src = page.Tail(Bytes);
    for (int pattern = 0; pattern < 16; pattern++) {
        FillPattern(src, Bytes, pattern, c.rng);
        Canvas got(Bytes, c.rng);
        FillPattern(got.At(), Bytes, pattern / 4, c.rng);
        Canvas want = got;
        ref(want.At(), src);
        simd(got.At(), src);
        ASSERT_TRUE(SameBytes(got, want)) << "pattern " << pattern;
    }
}

// The edge extension forwards to the portable routine: the plane it leaves
// is the portable one's, for a right edge inside, at and beyond the stride.
void CheckExtendLeftRight(const Context& c)
{
    const ExtendLeftRightFn ref = SlotAs<ExtendLeftRightFn>(c.ref, c.slot);
    const ExtendLeftRightFn simd = SlotAs<ExtendLeftRightFn>(c.simd, c.slot);
    const int32_t left = c.slot == 462 ? 16 : 8;
    for (int32_t width : {16, 40, 64}) {
        for (int32_t right : {width + left - 1, width + 2 * left, width + 3 * left}) {
            const int32_t stride = width + 2 * left, rows = 6;
            std::vector<uint8_t> a(size_t(stride * rows)), b;
            c.rng.Fill(a.data(), a.size());
            b = a;
            Plane pa{}, pb{};
            pa.buffer = pa.origin = a.data();
            pa.stride = stride;
            pa.rows = rows;
            pb = pa;
            pb.buffer = pb.origin = b.data();
            ref(&pa, left, right);
            simd(&pb, left, right);
            EXPECT_EQ(a, b) << "width " << width << ", right " << right;
        }
    }
}

}  // namespace

// 66-72: copy, then V, H, HV with rounding 0 and with rounding 1.
KELO_KERNEL_CHECK(66, (kShort<8, 8>), "Block8ToShort_Copy_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(67, (kShort<8, 9>), "Block8ToShort_V_Round0_MMX", "Block8ToShort_V_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(68, (kShort<9, 8>), "Block8ToShort_H_Round0_MMX", "Block8ToShort_H_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(69, (kShort<9, 9>), "Block8ToShort_HV_Round0_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(70, (kShort<8, 9>), "Block8ToShort_V_Round1_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(71, (kShort<9, 8>), "Block8ToShort_H_Round1_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(72, (kShort<9, 9>), "Block8ToShort_HV_Round1_MMX", "Block8ToShort_HV_Round1_MMXEXT", nullptr);
KELO_KERNEL_CHECK(462, CheckExtendLeftRight, "Plane_ExtendLeftRightY_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(463, CheckExtendLeftRight, "Plane_ExtendLeftRightUV_MMX", nullptr, nullptr);

KELO_KERNEL_CHECK(73, (kBytes<8, 8, 64>), "HpelFetch_Block8_Copy_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(74, (kBytes<16, 16, 256>), "HpelFetch_MB16_Copy_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(75, (kBytes<8, 8, 64>), "HpelFetchAvg_Block8_Copy_MMX", "HpelFetchAvg_Block8_Copy_MMXEXT", nullptr);
KELO_KERNEL_CHECK(76, (kBytes<16, 16, 256>), nullptr, "HpelFetchAvg_MB16_Copy_MMXEXT", nullptr);
// 89-94: fetch and average at V, H, HV, 8x8 then 16x16.
KELO_KERNEL_CHECK(89, (kBytes<8, 9, 64>), nullptr, "HpelFetchAvg_Block8_V_MMXEXT", nullptr);
KELO_KERNEL_CHECK(90, (kBytes<9, 8, 64>), nullptr, "HpelFetchAvg_Block8_H_MMXEXT", nullptr);
KELO_KERNEL_CHECK(91, (kBytes<9, 9, 64>), nullptr, "HpelFetchAvg_Block8_HV_MMXEXT", nullptr);
KELO_KERNEL_CHECK(92, (kBytes<16, 17, 256>), nullptr, "HpelFetchAvg_MB16_V_MMXEXT", nullptr);
KELO_KERNEL_CHECK(93, (kBytes<17, 16, 256>), nullptr, "HpelFetchAvg_MB16_H_MMXEXT", nullptr);
KELO_KERNEL_CHECK(94, (kBytes<17, 17, 256>), nullptr, "HpelFetchAvg_MB16_HV_MMXEXT", nullptr);
#define KELO_CHECK_HPEL(slot, w, suffix, cols, rows)                                                           \
    KELO_KERNEL_CHECK(slot, (kBytes<cols, rows, w * w>), "HpelFetch_" #suffix "_MMX", "HpelFetch_" #suffix "_MMXEXT", \
                      nullptr)
KELO_CHECK_HPEL(77, 8, Block8_V_Round0, 8, 9);
KELO_CHECK_HPEL(78, 8, Block8_H_Round0, 9, 8);
KELO_CHECK_HPEL(79, 8, Block8_HV_Round0, 9, 9);
KELO_CHECK_HPEL(80, 8, Block8_V_Round1, 8, 9);
KELO_CHECK_HPEL(81, 8, Block8_H_Round1, 9, 8);
KELO_CHECK_HPEL(82, 8, Block8_HV_Round1, 9, 9);
KELO_CHECK_HPEL(83, 16, MB16_V_Round0, 16, 17);
KELO_CHECK_HPEL(84, 16, MB16_H_Round0, 17, 16);
KELO_CHECK_HPEL(85, 16, MB16_HV_Round0, 17, 17);
KELO_CHECK_HPEL(86, 16, MB16_V_Round1, 16, 17);
KELO_CHECK_HPEL(87, 16, MB16_H_Round1, 17, 16);
KELO_CHECK_HPEL(88, 16, MB16_HV_Round1, 17, 17);
#undef KELO_CHECK_HPEL
KELO_KERNEL_CHECK(95, CheckAverageInPlace<256>, "AverageInPlace_MB16_MMX", "AverageInPlace_MB16_MMXEXT",
                  "AverageInPlace_MB16_SSE2");
KELO_KERNEL_CHECK(96, CheckAverageInPlace<64>, "AverageInPlace_Block8_MMX", "AverageInPlace_Block8_MMXEXT",
                  "AverageInPlace_Block8_SSE2");

KELO_KERNEL_CHECK(136, (CheckQpelAverage<8, 8, 64, true>), nullptr, "QpelAverage_8x8_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(137, (CheckQpelAverage<8, 8, 64, true>), nullptr, "QpelAverage_8x8_Round1_MMXEXT", nullptr);
KELO_KERNEL_CHECK(138, (CheckQpelAverage<8, 9, 72, true>), nullptr, "QpelAverage_8x9_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(139, (CheckQpelAverage<8, 9, 72, true>), nullptr, "QpelAverage_8x9_Round1_MMXEXT", nullptr);
KELO_KERNEL_CHECK(140, (CheckQpelAverage<16, 17, 272, true>), nullptr, "QpelAverage_16x17_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(141, (CheckQpelAverage<16, 17, 272, true>), nullptr, nullptr, "QpelAverage_16x17_Round1_SSE2");
// The four-block output is not the linear tmp, so these are never in place.
KELO_KERNEL_CHECK(142, (CheckQpelAverage<16, 16, 256, false>), nullptr, "QpelAverage_MB16_Round0_MMXEXT", nullptr);
KELO_KERNEL_CHECK(143, (CheckQpelAverage<16, 16, 256, false>), nullptr, nullptr, "QpelAverage_MB16_Round1_SSE2");

// Horizontal filters read w + 1 columns of each of their rows.
#define KELO_CHECK_LOWPASS(slot, name, cols, rows)                                                                \
    KELO_KERNEL_CHECK(slot, (kBytes<cols, rows, (cols - 1) * rows>), nullptr, #name "_MMXEXT", nullptr)
KELO_CHECK_LOWPASS(144, QpelLowpassH_8x8_Round0, 9, 8);
KELO_CHECK_LOWPASS(145, QpelLowpassH_8x8_Round1, 9, 8);
KELO_CHECK_LOWPASS(146, QpelLowpassH_8x9_Round0, 9, 9);
KELO_CHECK_LOWPASS(147, QpelLowpassH_8x9_Round1, 9, 9);
KELO_CHECK_LOWPASS(148, QpelLowpassH_MB16Tmp_Round0, 17, 16);
KELO_CHECK_LOWPASS(149, QpelLowpassH_MB16Tmp_Round1, 17, 16);
KELO_CHECK_LOWPASS(150, QpelLowpassH_MB16_Round0, 17, 16);
KELO_CHECK_LOWPASS(151, QpelLowpassH_MB16_Round1, 17, 16);
KELO_CHECK_LOWPASS(152, QpelLowpassH_16x17_Round0, 17, 17);
KELO_CHECK_LOWPASS(153, QpelLowpassH_16x17_Round1, 17, 17);
#undef KELO_CHECK_LOWPASS

// Vertical filters read rows 0..h of their w columns; the field ones run at a
// field stride, which the odd and negative strides stand in for.
#define KELO_CHECK_LOWPASS_V(slot, name, cols, rows)                                                              \
    KELO_KERNEL_CHECK(slot, (kBytes<cols, rows + 1, cols * rows>), nullptr, nullptr, #name "_SSE2")
KELO_CHECK_LOWPASS_V(154, QpelLowpassV_8x8_Round0, 8, 8);
KELO_CHECK_LOWPASS_V(155, QpelLowpassV_8x8_Round1, 8, 8);
KELO_CHECK_LOWPASS_V(156, QpelLowpassV_MB16Tmp_Round0, 16, 16);
KELO_CHECK_LOWPASS_V(157, QpelLowpassV_MB16Tmp_Round1, 16, 16);
KELO_CHECK_LOWPASS_V(158, QpelLowpassV_MB16_Round0, 16, 16);
KELO_CHECK_LOWPASS_V(159, QpelLowpassV_MB16_Round1, 16, 16);
KELO_CHECK_LOWPASS_V(166, qpel_v_lowpass16x8_Round0, 16, 8);
KELO_CHECK_LOWPASS_V(167, qpel_v_lowpass16x8_Round1, 16, 8);
#undef KELO_CHECK_LOWPASS_V
// The field layout writes rows 0, 2, 4, 6 of its blocks: 8 + 7 x 16 bytes of
// each half, 248 bytes in all, and must leave the other rows alone.
KELO_KERNEL_CHECK(168, (kBytes<16, 9, 256>), nullptr, nullptr, "qpel_v_lowpass16x8_end_Round0_SSE2");
KELO_KERNEL_CHECK(169, (kBytes<16, 9, 256>), nullptr, nullptr, "qpel_v_lowpass16x8_end_Round1_SSE2");

// The rounding examples of the kernels' own edge cases, at the table's level.
TEST(PredictionKernels, RoundingOfTheExtremes)
{
    ASSERT_EQ(ClampTables_Init(), kStatusOK);  // the portable filter clamps through it
    const VantoHooks& h = kcheck::LevelTable(kcheck::Levels().size() - 1);
    alignas(16) uint8_t src[17 * 17];
    alignas(16) uint8_t out[256], want[256];
    // Columns alternate 255, 0: every H sample averages 255 and 0.
    for (int i = 0; i < 17 * 17; i++)
        src[i] = (i % 17) % 2 ? 0 : 255;
    h.HpelFetch_Block8[1](src, out, 17);
    EXPECT_EQ(out[0], 128);
    h.HpelFetch_Block8[4](src, out, 17);
    EXPECT_EQ(out[0], 127);
    // Rows 255, 0: the four-sample value of 255, 255, 0, 0.
    for (int i = 0; i < 17 * 17; i++)
        src[i] = (i / 17) % 2 ? 0 : 255;
    h.HpelFetch_MB16[2](src, out, 17);
    EXPECT_EQ(out[0], 128);
    h.HpelFetch_MB16[5](src, out, 17);
    EXPECT_EQ(out[0], 127);
    // The 8-tap filter overshoots at a 0/255 edge: the results saturate.
    for (int i = 0; i < 17; i++)
        src[i] = i < 4 ? 0 : 255;
    h.QpelLowpassH_MB16Tmp[0](src, out, 17);
    kcheck::PortableTable().QpelLowpassH_MB16Tmp[0](src, want, 17);
    EXPECT_EQ(0, memcmp(out, want, 16));
    EXPECT_EQ(*std::max_element(out, out + 16), 255);
    EXPECT_EQ(*std::min_element(out, out + 16), 0);
}
