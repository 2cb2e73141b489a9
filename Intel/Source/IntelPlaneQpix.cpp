// Quarter-pel building blocks: the 8-tap half-sample filter, horizontal and
// vertical, and the two-block rounding averages, on 128-bit registers.
//
// The filter works in 16-bit lanes, eight outputs to a register; its sums stay
// within -3570..11746, so no lane overflows and the final pack's unsigned
// saturation is the portable clamp. A row of a w-wide block reads columns
// 0..w and nothing else: the mirrored neighbours beyond both ends are formed in
// registers, not loaded.
#include "IntelPrediction.h"

#include "IntelHooks.h"

#if defined(__SSE2__)

#include "../../pixel/BlockLayout.h"
#include "IntelSimdOps.h"

using namespace intel;

namespace {

// The taps' sample vectors for eight outputs x = x0..x0+7: T[k + 3] holds
// s(x + k), k = -3..4.
struct Taps {
    __m128i t[8];
};

// The low four lanes of lo with the high four of hi.
inline __m128i Halves(__m128i lo, __m128i hi)
{
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo)));
}

// s(-1..-3) mirror s(0..2): given a = s0..s7, fill taps k = -1, -2, -3. The
// mirrored lanes are word shuffles of the low half, the rest a lane shift.
inline void MirrorLeft(Taps& taps, __m128i a)
{
    taps.t[2] = Halves(_mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 1, 0, 0)), _mm_slli_si128(a, 2));
    taps.t[1] = Halves(_mm_shufflelo_epi16(a, _MM_SHUFFLE(1, 0, 0, 1)), _mm_slli_si128(a, 4));
    taps.t[0] = Halves(_mm_shufflelo_epi16(a, _MM_SHUFFLE(0, 0, 1, 2)), _mm_slli_si128(a, 6));
}

// s(n+1..n+3) mirror s(n..n-2): given b = s(n-7)..s(n) (b is tap k = 1),
// fill taps k = 2, 3, 4, the mirrored lanes shuffled from the high half.
inline void MirrorRight(Taps& taps, __m128i b)
{
    taps.t[5] = Halves(_mm_srli_si128(b, 2), _mm_shufflehi_epi16(b, _MM_SHUFFLE(3, 3, 2, 1)));
    taps.t[6] = Halves(_mm_srli_si128(b, 4), _mm_shufflehi_epi16(b, _MM_SHUFFLE(2, 3, 3, 2)));
    taps.t[7] = Halves(_mm_srli_si128(b, 6), _mm_shufflehi_epi16(b, _MM_SHUFFLE(1, 2, 3, 3)));
}

// 20 (s0 + s1) - 6 (s-1 + s2) + 3 (s-2 + s3) - (s-3 + s4) + 16 - R, >> 5.
template <int R>
inline __m128i Filter(const Taps& k)
{
    const __m128i p20 = _mm_add_epi16(k.t[3], k.t[4]);
    const __m128i p6 = _mm_add_epi16(k.t[2], k.t[5]);
    const __m128i p3 = _mm_add_epi16(k.t[1], k.t[6]);
    const __m128i p1 = _mm_add_epi16(k.t[0], k.t[7]);
    __m128i sum = _mm_mullo_epi16(p20, _mm_set1_epi16(20));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_sub_epi16(p3, _mm_add_epi16(p6, p6)), _mm_set1_epi16(3)));
    sum = _mm_sub_epi16(sum, p1);
    sum = _mm_add_epi16(sum, _mm_set1_epi16(16 - R));
    return _mm_srai_epi16(sum, 5);
}

// Eight filtered bytes (low half) from one row of nine samples.
template <int R>
inline __m128i LowpassRow8(const uint8_t* s)
{
    Taps k;
    k.t[3] = WidenLo(Load8(s));
    k.t[4] = WidenLo(Load8(s + 1));
    MirrorLeft(k, k.t[3]);
    MirrorRight(k, k.t[4]);
    const __m128i v = Filter<R>(k);
    return _mm_packus_epi16(v, v);
}

// Sixteen filtered bytes from one row of seventeen samples.
template <int R>
inline __m128i LowpassRow16(const uint8_t* s)
{
    const __m128i l = Load16(s), m = Load16(s + 1);
    Taps left, right;
    left.t[3] = WidenLo(l);
    left.t[4] = WidenLo(m);
    left.t[5] = WidenLo(_mm_srli_si128(l, 2));
    left.t[6] = WidenLo(_mm_srli_si128(l, 3));
    left.t[7] = WidenLo(_mm_srli_si128(l, 4));
    MirrorLeft(left, left.t[3]);
    right.t[0] = WidenLo(_mm_srli_si128(l, 5));
    right.t[1] = WidenLo(_mm_srli_si128(l, 6));
    right.t[2] = WidenLo(_mm_srli_si128(l, 7));
    right.t[3] = WidenHi(l);
    right.t[4] = WidenHi(m);
    MirrorRight(right, right.t[4]);
    return _mm_packus_epi16(Filter<R>(left), Filter<R>(right));
}

// Stores a 16-byte row y in layout L (linear at 16 bytes, or split into two
// 8-byte halves in the four-block layouts).
template <BlockLayout L>
inline void StoreRow16(uint8_t* dst, int y, __m128i v)
{
    if constexpr (L == kLinear16) {
        Store16(dst + 16 * y, v);
    } else {
        Store8(dst + LayoutOffset<L>(0, y), v);
        Store8High(dst + LayoutOffset<L>(8, y), v);
    }
}

// The vertical filter over W columns (8 or 16) and H output rows, reading
// rows 0..H, eight columns at a time: each source row is loaded and widened
// once, a row beyond either end is the mirrored one (as the horizontal pass
// mirrors its columns), and the unrolled loops keep the rows in registers.
template <int R>
inline __m128i FilterSums(__m128i p20, __m128i p6, __m128i p3, __m128i p1)
{
    __m128i sum = _mm_mullo_epi16(p20, _mm_set1_epi16(20));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_sub_epi16(p3, _mm_add_epi16(p6, p6)), _mm_set1_epi16(3)));
    sum = _mm_sub_epi16(sum, p1);
    sum = _mm_add_epi16(sum, _mm_set1_epi16(16 - R));
    return _mm_srai_epi16(sum, 5);
}

template <int W, int H, BlockLayout L, int R>
void LowpassV(const uint8_t* src, uint8_t* dst, int32_t stride)
{
#pragma GCC unroll 2
    for (int n = 0; n < W / 8; n++) {
        __m128i r[H + 1];
#pragma GCC unroll 17
        for (int i = 0; i <= H; i++)
            r[i] = WidenLo(Load8(Row(src, stride, i) + 8 * n));
        // Row k of the extended run, k = -3 .. H + 3.
        auto at = [&](int k) { return r[k < 0 ? -1 - k : (k > H ? 2 * H + 1 - k : k)]; };
#pragma GCC unroll 16
        for (int y = 0; y < H; y++) {
            const __m128i v = FilterSums<R>(_mm_add_epi16(at(y), at(y + 1)), _mm_add_epi16(at(y - 1), at(y + 2)),
                                            _mm_add_epi16(at(y - 2), at(y + 3)), _mm_add_epi16(at(y - 3), at(y + 4)));
            Store8(dst + LayoutOffset<L>(8 * n, y), _mm_packus_epi16(v, v));
        }
    }
}

// Eight rows at a time the horizontal pass runs on columns: the rows are
// transposed so that each register holds one column of the eight rows, the
// filter then runs down the columns as the vertical pass runs down rows (the
// mirrored columns are the mirrored registers, no shuffles), and the results
// are transposed back. A leftover row goes through the row form.

// Eight registers of eight bytes (low halves) transposed in place: byte c of
// register r becomes byte r of register c.
inline void Transpose8x8(__m128i v[8])
{
    const __m128i a0 = _mm_unpacklo_epi8(v[0], v[1]), a1 = _mm_unpacklo_epi8(v[2], v[3]);
    const __m128i a2 = _mm_unpacklo_epi8(v[4], v[5]), a3 = _mm_unpacklo_epi8(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i d0 = _mm_unpacklo_epi32(b0, b2), d1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i d2 = _mm_unpacklo_epi32(b1, b3), d3 = _mm_unpackhi_epi32(b1, b3);
    v[0] = d0;
    v[1] = _mm_srli_si128(d0, 8);
    v[2] = d1;
    v[3] = _mm_srli_si128(d1, 8);
    v[4] = d2;
    v[5] = _mm_srli_si128(d2, 8);
    v[6] = d3;
    v[7] = _mm_srli_si128(d3, 8);
}

// Rows y0..y0+7 of a W-wide block (W + 1 columns read per row), stored in
// layout L.
template <int W, BlockLayout L, int R>
inline void LowpassGroup(const uint8_t* src, int32_t stride, uint8_t* dst, int y0)
{
    __m128i c[W + 1];  // column k of the eight rows, as words
#pragma GCC unroll 2
    for (int h = 0; h < W / 8; h++) {
        __m128i v[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++)
            v[r] = Load8(Row(src, stride, y0 + r) + 8 * h);
        Transpose8x8(v);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            c[8 * h + k] = WidenLo(v[k]);
    }
    const uint8_t* last = Row(src, stride, y0) + W;
    c[W] = _mm_setr_epi16(last[0], last[ptrdiff_t(stride)], last[2 * ptrdiff_t(stride)], last[3 * ptrdiff_t(stride)],
                          last[4 * ptrdiff_t(stride)], last[5 * ptrdiff_t(stride)], last[6 * ptrdiff_t(stride)],
                          last[7 * ptrdiff_t(stride)]);
    // Column k of the extended row, k = -3 .. W + 3.
    auto at = [&](int k) { return c[k < 0 ? -1 - k : (k > W ? 2 * W + 1 - k : k)]; };
#pragma GCC unroll 2
    for (int h = 0; h < W / 8; h++) {
        __m128i v[8];
#pragma GCC unroll 8
        for (int x = 8 * h; x < 8 * h + 8; x++) {
            const __m128i f = FilterSums<R>(_mm_add_epi16(at(x), at(x + 1)), _mm_add_epi16(at(x - 1), at(x + 2)),
                                            _mm_add_epi16(at(x - 2), at(x + 3)), _mm_add_epi16(at(x - 3), at(x + 4)));
            v[x - 8 * h] = _mm_packus_epi16(f, f);
        }
        Transpose8x8(v);
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++)
            Store8(dst + LayoutOffset<L>(8 * h, y0 + r), v[r]);
    }
}

template <int H, int R>
void Lowpass8(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    LowpassGroup<8, kLinear8, R>(src, stride, dst, 0);
    if constexpr (H == 9)
        Store8(dst + 64, LowpassRow8<R>(Row(src, stride, 8)));
}

template <int H, BlockLayout L, int R>
void Lowpass16(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    LowpassGroup<16, L, R>(src, stride, dst, 0);
    LowpassGroup<16, L, R>(src, stride, dst, 8);
    if constexpr (H == 17)
        StoreRow16<L>(dst, 16, LowpassRow16<R>(Row(src, stride, 16)));
}

// Each row of b (and of dst, where they are one buffer) is loaded before the
// row is stored, so averaging in place gives the same bytes.
template <int H, int R>
void Average8(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride)
{
    int y = 0;
    for (; y + 1 < H; y += 2)
        Store16(dst + 8 * y, AvgRound<R>(Load8x2(Row(a, aStride, y), Row(a, aStride, y + 1)), Load16(b + 8 * y)));
    if (y < H)
        Store8(dst + 8 * y, AvgRound<R>(Load8(Row(a, aStride, y)), Load8(b + 8 * y)));
}

template <int H, BlockLayout L, int R>
void Average16(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride)
{
    for (int y = 0; y < H; y++)
        StoreRow16<L>(dst, y, AvgRound<R>(Load16(Row(a, aStride, y)), Load16(b + 16 * y)));
}

}  // namespace

#define KELO_INTEL_QAVG_SIGNATURE(name) void name(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride)
#define KELO_INTEL_QLOW_SIGNATURE(name) void name(const uint8_t* src, uint8_t* dst, int32_t stride)

KELO_INTEL_QAVG_SIGNATURE(QpelAverage_8x8_Round0_MMXEXT) { Average8<8, 0>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_8x8_Round1_MMXEXT) { Average8<8, 1>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_8x9_Round0_MMXEXT) { Average8<9, 0>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_8x9_Round1_MMXEXT) { Average8<9, 1>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_16x17_Round0_MMXEXT) { Average16<17, kLinear16, 0>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_MB16_Round0_MMXEXT) { Average16<16, kFourBlock, 0>(a, b, dst, aStride); }

KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_8x8_Round0_MMXEXT) { Lowpass8<8, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_8x8_Round1_MMXEXT) { Lowpass8<8, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_8x9_Round0_MMXEXT) { Lowpass8<9, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_8x9_Round1_MMXEXT) { Lowpass8<9, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_MB16Tmp_Round0_MMXEXT) { Lowpass16<16, kLinear16, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_MB16Tmp_Round1_MMXEXT) { Lowpass16<16, kLinear16, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_MB16_Round0_MMXEXT) { Lowpass16<16, kFourBlock, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_MB16_Round1_MMXEXT) { Lowpass16<16, kFourBlock, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_16x17_Round0_MMXEXT) { Lowpass16<17, kLinear16, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassH_16x17_Round1_MMXEXT) { Lowpass16<17, kLinear16, 1>(src, dst, stride); }

KELO_INTEL_QAVG_SIGNATURE(QpelAverage_16x17_Round1_SSE2) { Average16<17, kLinear16, 1>(a, b, dst, aStride); }
KELO_INTEL_QAVG_SIGNATURE(QpelAverage_MB16_Round1_SSE2) { Average16<16, kFourBlock, 1>(a, b, dst, aStride); }

KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_8x8_Round0_SSE2) { LowpassV<8, 8, kLinear8, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_8x8_Round1_SSE2) { LowpassV<8, 8, kLinear8, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_MB16Tmp_Round0_SSE2) { LowpassV<16, 16, kLinear16, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_MB16Tmp_Round1_SSE2) { LowpassV<16, 16, kLinear16, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_MB16_Round0_SSE2) { LowpassV<16, 16, kFourBlock, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(QpelLowpassV_MB16_Round1_SSE2) { LowpassV<16, 16, kFourBlock, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(qpel_v_lowpass16x8_Round0_SSE2) { LowpassV<16, 8, kLinear16, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(qpel_v_lowpass16x8_Round1_SSE2) { LowpassV<16, 8, kLinear16, 1>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(qpel_v_lowpass16x8_end_Round0_SSE2) { LowpassV<16, 8, kFieldFourBlock, 0>(src, dst, stride); }
KELO_INTEL_QLOW_SIGNATURE(qpel_v_lowpass16x8_end_Round1_SSE2) { LowpassV<16, 8, kFieldFourBlock, 1>(src, dst, stride); }

#undef KELO_INTEL_QAVG_SIGNATURE
#undef KELO_INTEL_QLOW_SIGNATURE

#endif  // __SSE2__

void IntelPlaneQpix_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
    if (level == kLevelSSE2) {
        // Beyond the extension level's set: the vertical filters and the
        // rounding-down averages that level leaves portable.
        KELO_HOOK(h, QpelAverage_16x17[1], QpelAverage_16x17_Round1_SSE2);
        KELO_HOOK(h, QpelAverage_MB16[1], QpelAverage_MB16_Round1_SSE2);
#define KELO_INSTALL_LOWPASS(name, r) KELO_HOOK(h, name[r], name##_Round##r##_SSE2);
        KELO_INTEL_QPEL_LOWPASS_V(KELO_INSTALL_LOWPASS)
#undef KELO_INSTALL_LOWPASS
        return;
    }
    if (level != kLevelMMXEXT)
        return;
    KELO_HOOK(h, QpelAverage_8x8[0], QpelAverage_8x8_Round0_MMXEXT);
    KELO_HOOK(h, QpelAverage_8x8[1], QpelAverage_8x8_Round1_MMXEXT);
    KELO_HOOK(h, QpelAverage_8x9[0], QpelAverage_8x9_Round0_MMXEXT);
    KELO_HOOK(h, QpelAverage_8x9[1], QpelAverage_8x9_Round1_MMXEXT);
    KELO_HOOK(h, QpelAverage_16x17[0], QpelAverage_16x17_Round0_MMXEXT);
    KELO_HOOK(h, QpelAverage_MB16[0], QpelAverage_MB16_Round0_MMXEXT);
#define KELO_INSTALL_LOWPASS(name, r) KELO_HOOK(h, name[r], name##_Round##r##_MMXEXT);
    KELO_INTEL_QPEL_LOWPASS(KELO_INSTALL_LOWPASS)
#undef KELO_INSTALL_LOWPASS
#else
    (void)h;
    (void)level;
#endif
}
