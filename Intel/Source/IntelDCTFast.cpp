#include "IntelDCT.h"

#include "IntelDCTTables.h"

namespace {

using namespace inteldct;

// Multiply-add operands for one row: with (x0, x2, x4, x6) in both halves of
// a register, the first two give the pair sums of a0, a1 and a2, a3; with
// (x1, x3, x5, x7), the last two give b0, b1 and b2, b3.
constexpr RowLayout Arrange(const Family& f)
{
    const int16_t c4 = f.c4, c2 = f.c2, c6 = f.c6, c1 = f.c1, c3 = f.c3, c5 = f.c5, c7 = f.c7;
    return RowLayout{{
        {c4, c2, c4, c6, c4, c6, int16_t(-c4), int16_t(-c2)},
        {c4, int16_t(-c6), int16_t(-c4), c2, c4, int16_t(-c2), c4, int16_t(-c6)},
        {c1, c3, c5, c7, c3, int16_t(-c7), int16_t(-c1), int16_t(-c5)},
        {c5, int16_t(-c1), c7, c3, c7, int16_t(-c5), c3, int16_t(-c1)},
    }};
}

alignas(16) constexpr RowTables kRowTables = MakeRowTables(Arrange);

// The row pass's rounding terms; the later rows' terms still reach the
// column pass when those rows hold no coefficient.
constexpr int32_t kRowRound[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

inline __m128i RowCoeffs(int row, int i)
{
    return inteldct::RowCoeffs(kRowTables, row, i);
}

inline __m128i RowPass(__m128i x, int row)
{
    // (x0 x2 x4 x6 x1 x3 x5 x7)
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i ev = _mm_unpacklo_epi64(x, x), od = _mm_unpackhi_epi64(x, x);
    __m128i a = PairSums(_mm_madd_epi16(ev, RowCoeffs(row, 0)), _mm_madd_epi16(ev, RowCoeffs(row, 1)));
    const __m128i b = PairSums(_mm_madd_epi16(od, RowCoeffs(row, 2)), _mm_madd_epi16(od, RowCoeffs(row, 3)));
    a = _mm_add_epi32(a, _mm_set1_epi32(kRowRound[row]));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);  // y0 y1 y2 y3
    const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(a, b), 11);  // y7 y6 y5 y4
    return _mm_packs_epi32(lo, _mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 1, 2, 3)));
}

// A row without coefficients comes out of the row pass as its rounding term
// alone.
inline __m128i EmptyRow(int row)
{
    return _mm_set1_epi16(int16_t(kRowRound[row] >> 11));
}

inline bool IsZero(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Column pass, all eight columns in the lanes, over the row pass's results.
inline void ColumnPass(const __m128i x[8], int16_t* blk)
{
    const __m128i tp17 = _mm_adds_epi16(x[1], Mulh(x[7], kTg1));
    const __m128i tm17 = _mm_subs_epi16(Mulh(x[1], kTg1), x[7]);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(Mulh(x[5], kTg3), x[3]), x[5]);
    const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(Mulh(x[3], kTg3), x[3]), x[5]);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i u = _mm_subs_epi16(tp17, tp35), v = _mm_adds_epi16(tm17, tm35);
    const __m128i h = Mulh(_mm_adds_epi16(u, v), kOcos), g = Mulh(_mm_subs_epi16(u, v), kOcos);
    const __m128i b1 = _mm_adds_epi16(h, h), b2 = _mm_adds_epi16(g, g);

    const __m128i tp26 = _mm_adds_epi16(Mulh(x[6], kTg2), x[2]);
    const __m128i tm26 = _mm_subs_epi16(Mulh(x[2], kTg2), x[6]);
    const __m128i tp04 = _mm_adds_epi16(x[0], x[4]), tm04 = _mm_subs_epi16(x[0], x[4]);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);

    const __m128i y[8] = {
        _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6), _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6),
        _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6), _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6),
        _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6), _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6),
        _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6), _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6),
    };
    for (int r = 0; r < 8; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * r), y[r]);
}

// The row pass over the first Rows rows (the later ones hold no
// coefficient), then the column pass; unrolled, so that the rows stay in
// registers.
template <int Rows>
inline void Transform(int16_t* blk, const __m128i in[8])
{
    __m128i x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
        x[r] = r < Rows ? RowPass(in[r], r) : EmptyRow(r);
    ColumnPass(x, blk);
}

void InverseDct(int16_t* blk)
{
    __m128i in[8];
    for (int r = 0; r < 8; r++)
        in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));
    Transform<8>(blk, in);
}

// The same transform with the row pass skipped for rows without
// coefficients, where a low-rate block has most of them: the lower half, or
// every row but the first.
void InverseDctSkippingRows(int16_t* blk)
{
    __m128i in[8];
    for (int r = 0; r < 8; r++)
        in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));
    if (!IsZero(_mm_or_si128(_mm_or_si128(in[4], in[5]), _mm_or_si128(in[6], in[7]))))
        Transform<8>(blk, in);
    else if (!IsZero(_mm_or_si128(_mm_or_si128(in[1], in[2]), in[3])))
        Transform<4>(blk, in);
    else
        Transform<1>(blk, in);
}

}  // namespace

void IDCT_Fast_MMX(int16_t* blk)
{
    InverseDct(blk);
}

// The extension level skips the rows without coefficients, which changes
// nothing in the results.
void IDCT_Fast_MMXEXT(int16_t* blk)
{
    InverseDctSkippingRows(blk);
}
