// Quarter-pel building blocks: the 8-tap horizontal half-sample filter and the
// two-block rounding averages, on 128-bit registers.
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

// s(-1..-3) mirror s(0..2): given a = s0..s7, fill taps k = -1, -2, -3.
inline void MirrorLeft(Taps& taps, __m128i a)
{
    const int s0 = _mm_extract_epi16(a, 0), s1 = _mm_extract_epi16(a, 1), s2 = _mm_extract_epi16(a, 2);
    taps.t[2] = _mm_insert_epi16(_mm_slli_si128(a, 2), s0, 0);
    taps.t[1] = _mm_insert_epi16(_mm_insert_epi16(_mm_slli_si128(a, 4), s1, 0), s0, 1);
    taps.t[0] = _mm_insert_epi16(_mm_insert_epi16(_mm_insert_epi16(_mm_slli_si128(a, 6), s2, 0), s1, 1), s0, 2);
}

// s(n+1..n+3) mirror s(n..n-2): given b = s(n-7)..s(n) (b is tap k = 1),
// fill taps k = 2, 3, 4.
inline void MirrorRight(Taps& taps, __m128i b)
{
    const int e0 = _mm_extract_epi16(b, 7), e1 = _mm_extract_epi16(b, 6), e2 = _mm_extract_epi16(b, 5);
    taps.t[5] = _mm_insert_epi16(_mm_srli_si128(b, 2), e0, 7);
    taps.t[6] = _mm_insert_epi16(_mm_insert_epi16(_mm_srli_si128(b, 4), e0, 6), e1, 7);
    taps.t[7] = _mm_insert_epi16(_mm_insert_epi16(_mm_insert_epi16(_mm_srli_si128(b, 6), e0, 5), e1, 6), e2, 7);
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

// Stores a 16-byte row y in layout L (linear at 16 bytes or four blocks).
template <BlockLayout L>
inline void StoreRow16(uint8_t* dst, int y, __m128i v)
{
    if constexpr (L == kLinear16) {
        Store16(dst + 16 * y, v);
    } else {
        uint8_t* left = dst + (y / 8) * 128 + (y % 8) * 8;
        Store8(left, v);
        Store8High(left + 64, v);
    }
}

template <int H, int R>
void Lowpass8(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < H; y++)
        Store8(dst + 8 * y, LowpassRow8<R>(Row(src, stride, y)));
}

template <int H, BlockLayout L, int R>
void Lowpass16(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < H; y++)
        StoreRow16<L>(dst, y, LowpassRow16<R>(Row(src, stride, y)));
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

#undef KELO_INTEL_QAVG_SIGNATURE
#undef KELO_INTEL_QLOW_SIGNATURE

#endif  // __SSE2__

void IntelPlaneQpix_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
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
