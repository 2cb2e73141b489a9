#include "IntelDCT.h"

#include "IntelDCTTables.h"

namespace {

using namespace inteldct;

// Multiply-add operands for one row, four registers of eight words: with the
// even sums (s07, s16, s25, s34) in both halves of a register, the first gives
// the pair sums of Y0 and Y2 and the second those of Y4 and Y6; the odd
// differences against the third and fourth give Y1, Y3 and Y5, Y7.
constexpr RowLayout Arrange(const Family& f)
{
    const int16_t c4 = f.c4, c2 = f.c2, c6 = f.c6, c1 = f.c1, c3 = f.c3, c5 = f.c5, c7 = f.c7;
    return RowLayout{{
        {c4, c4, c4, c4, c2, c6, int16_t(-c6), int16_t(-c2)},
        {c4, int16_t(-c4), int16_t(-c4), c4, c6, int16_t(-c2), c2, int16_t(-c6)},
        {c1, c3, c5, c7, c3, int16_t(-c7), int16_t(-c1), int16_t(-c5)},
        {c5, int16_t(-c1), c7, c3, c7, int16_t(-c5), c3, int16_t(-c1)},
    }};
}

alignas(16) constexpr RowTables kRowTables = MakeRowTables(Arrange);

inline __m128i RowCoeffs(int row, int i)
{
    return inteldct::RowCoeffs(kRowTables, row, i);
}

inline __m128i Reverse16(__m128i x)
{
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
}

template <bool kSaturateBeforeShift>
void ForwardDct(int16_t* blk)
{
    __m128i x[8];
    for (int r = 0; r < 8; r++)
        x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));

    // Column pass, all eight columns in the lanes.
    const __m128i one = _mm_set1_epi16(1);
    const __m128i t0 = _mm_adds_epi16(x[0], x[7]), t7 = _mm_subs_epi16(x[0], x[7]);
    const __m128i t1 = _mm_adds_epi16(x[1], x[6]), t6 = _mm_subs_epi16(x[1], x[6]);
    const __m128i t2 = _mm_adds_epi16(x[2], x[5]), t5 = _mm_subs_epi16(x[2], x[5]);
    const __m128i t3 = _mm_adds_epi16(x[3], x[4]), t4 = _mm_subs_epi16(x[3], x[4]);

    const __m128i e0 = _mm_slli_epi16(t0, 3), e1 = _mm_slli_epi16(t1, 3);
    const __m128i e2 = _mm_slli_epi16(t2, 3), e3 = _mm_slli_epi16(t3, 3);
    const __m128i p12 = _mm_subs_epi16(e1, e2), s12 = _mm_adds_epi16(e1, e2);
    const __m128i p03 = _mm_subs_epi16(e0, e3), s03 = _mm_adds_epi16(e0, e3);
    __m128i y[8];
    y[0] = _mm_adds_epi16(s03, s12);
    y[4] = _mm_subs_epi16(s03, s12);
    y[2] = _mm_or_si128(_mm_adds_epi16(Mulh(p12, kTg2), p03), one);
    y[6] = _mm_or_si128(_mm_subs_epi16(Mulh(p03, kTg2), p12), one);

    const __m128i t6s = _mm_slli_epi16(t6, 4), t5s = _mm_slli_epi16(t5, 4);
    const __m128i m = _mm_or_si128(Mulh(_mm_adds_epi16(t6s, t5s), kOcos), one);
    const __m128i n = Mulh(_mm_subs_epi16(t6s, t5s), kOcos);
    const __m128i o4 = _mm_slli_epi16(t4, 3), o7 = _mm_slli_epi16(t7, 3);
    const __m128i p = _mm_adds_epi16(o4, n), q = _mm_subs_epi16(o4, n);
    const __m128i r = _mm_subs_epi16(o7, m), s = _mm_adds_epi16(o7, m);
    y[1] = _mm_or_si128(_mm_adds_epi16(Mulh(p, kTg1), s), one);
    y[7] = _mm_subs_epi16(Mulh(s, kTg1), p);
    y[3] = _mm_subs_epi16(r, _mm_adds_epi16(Mulh(q, kTg3), q));
    y[5] = _mm_adds_epi16(_mm_adds_epi16(Mulh(r, kTg3), r), q);

    // Row pass: sums and differences of mirrored samples, then 32-bit
    // multiply-adds against the row's family.
    const __m128i round = _mm_set1_epi32(1 << 19);
    for (int row = 0; row < 8; row++) {
        const __m128i v = y[row], rev = Reverse16(v);
        const __m128i sums = _mm_adds_epi16(v, rev);   // s07 s16 s25 s34 in the low half
        const __m128i diffs = _mm_subs_epi16(v, rev);  // d07 d16 d25 d34 in the low half
        const __m128i ev = _mm_unpacklo_epi64(sums, sums), od = _mm_unpacklo_epi64(diffs, diffs);
        __m128i even = PairSums(_mm_madd_epi16(ev, RowCoeffs(row, 0)), _mm_madd_epi16(ev, RowCoeffs(row, 1)));  // Y0 Y2 Y4 Y6
        __m128i odd = PairSums(_mm_madd_epi16(od, RowCoeffs(row, 2)), _mm_madd_epi16(od, RowCoeffs(row, 3)));     // Y1 Y3 Y5 Y7
        even = _mm_add_epi32(even, round);
        odd = _mm_add_epi32(odd, round);
        __m128i packed;
        if (kSaturateBeforeShift) {
            packed = _mm_packs_epi32(_mm_srai_epi32(even, 16), _mm_srai_epi32(odd, 16));
            packed = _mm_srai_epi16(packed, 4);
        } else {
            packed = _mm_packs_epi32(_mm_srai_epi32(even, 20), _mm_srai_epi32(odd, 20));
        }
        // (Y0 Y2 Y4 Y6 Y1 Y3 Y5 Y7) to natural order.
        const __m128i out = _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * row), out);
    }
}

}  // namespace

void FDCT_AAN_MMX(int16_t* blk)
{
    ForwardDct<true>(blk);
}

void FDCT_AAN_SSE2(int16_t* blk)
{
    ForwardDct<false>(blk);
}
