#include "IntelDCT.h"

#include "IntelDCTTables.h"

#include <cstddef>
#include <cstring>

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
inline void ColumnPass(const __m128i x[8], __m128i y[8])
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

    y[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
    y[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
    y[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
    y[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
    y[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
    y[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
    y[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
    y[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
}

// The row pass over the first Rows rows (the later ones hold no
// coefficient), then the column pass; unrolled, so that the rows stay in
// registers.
template <int Rows>
inline void Transform(int16_t* blk, const __m128i in[8])
{
    __m128i x[8], y[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
        x[r] = r < Rows ? RowPass(in[r], r) : EmptyRow(r);
    ColumnPass(x, y);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * r), y[r]);
}

inline void LoadRows(const int16_t* blk, __m128i in[8])
{
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
        in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));
}

// The transform's eight output rows, in registers.
void InverseDctRows(const int16_t* blk, __m128i y[8])
{
    __m128i in[8], x[8];
    LoadRows(blk, in);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++)
        x[r] = RowPass(in[r], r);
    ColumnPass(x, y);
}

void InverseDct(int16_t* blk)
{
    __m128i in[8];
    LoadRows(blk, in);
    Transform<8>(blk, in);
}

// The same transform with the row pass skipped for rows without
// coefficients, where a low-rate block has most of them: the lower half, or
// every row but the first.
void InverseDctSkippingRows(int16_t* blk)
{
    __m128i in[8];
    LoadRows(blk, in);
    if (!IsZero(_mm_or_si128(_mm_or_si128(in[4], in[5]), _mm_or_si128(in[6], in[7]))))
        Transform<8>(blk, in);
    else if (!IsZero(_mm_or_si128(_mm_or_si128(in[1], in[2]), in[3])))
        Transform<4>(blk, in);
    else
        Transform<1>(blk, in);
}

// The transformed rows, alone or added to an 8x8 byte prediction (8 bytes a
// row), saturated to bytes: the block itself is left as it was.
void InverseDctPut(uint8_t* dst, int32_t stride, const int16_t* blk, const uint8_t* pred)
{
    __m128i y[8];
    InverseDctRows(blk, y);
    for (int r = 0; r < 8; r++) {
        __m128i v = y[r];
        if (pred)
            v = _mm_adds_epi16(v, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 8 * r)),
                                                    _mm_setzero_si128()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(stride) * r), _mm_packus_epi16(v, v));
    }
}

// One pass of the 4x4 integer transform over four vectors of 16-bit lanes:
// e = x0 + x2, f = x0 - x2, g = (x1 >> 1) - x3, h = x1 + (x3 >> 1), then
// e + h, f + g, f - g, e - h.
inline void Transform4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    const __m128i e = _mm_add_epi16(x0, x2), f = _mm_sub_epi16(x0, x2);
    const __m128i g = _mm_sub_epi16(_mm_srai_epi16(x1, 1), x3), h = _mm_add_epi16(x1, _mm_srai_epi16(x3, 1));
    x0 = _mm_add_epi16(e, h);
    x1 = _mm_add_epi16(f, g);
    x2 = _mm_sub_epi16(f, g);
    x3 = _mm_sub_epi16(e, h);
}

// Four rows of four words (low halves) into four columns.
inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);  // 00 10 01 11.., 20 30 21 31..
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    r0 = lo;
    r1 = _mm_unpackhi_epi64(lo, lo);
    r2 = hi;
    r3 = _mm_unpackhi_epi64(hi, hi);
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

// All eight columns already share the 128-bit lanes at the levels above, so
// the SSE2 form is the same arithmetic.
void IDCT_Fast_SSE2(int16_t* blk)
{
    InverseDct(blk);
}

void IDCT_Fast_Put_MMX(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    InverseDctPut(dst, stride, blk, nullptr);
}

void IDCT_Fast_Put_MMXEXT(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    InverseDctPut(dst, stride, blk, nullptr);
}

void IDCT_Fast_Add_MMX(uint8_t* dst, int32_t stride, const uint8_t* pred, const int16_t* blk)
{
    InverseDctPut(dst, stride, blk, pred);
}

void IDCT_Fast_Add_MMXEXT(uint8_t* dst, int32_t stride, const uint8_t* pred, const int16_t* blk)
{
    InverseDctPut(dst, stride, blk, pred);
}

void itrans_no_residue_MMX(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    __m128i x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk));
    __m128i x1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + 4));
    __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + 8));
    __m128i x3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + 12));
    // Rows first: with the columns in the lanes, each register pass runs
    // along the rows; then back to rows in the lanes for the columns.
    Transpose4(x0, x1, x2, x3);
    Transform4(x0, x1, x2, x3);
    Transpose4(x0, x1, x2, x3);
    Transform4(x0, x1, x2, x3);
    const __m128i round = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    __m128i* rows[4] = {&x0, &x1, &x2, &x3};
    for (int r = 0; r < 4; r++) {
        uint8_t* p = dst + ptrdiff_t(stride) * r;
        int32_t pix;
        std::memcpy(&pix, p, 4);
        const __m128i v = _mm_srai_epi16(_mm_add_epi16(*rows[r], round), 6);
        const __m128i sum = _mm_adds_epi16(v, _mm_unpacklo_epi8(_mm_cvtsi32_si128(pix), zero));
        pix = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(p, &pix, 4);
    }
}
