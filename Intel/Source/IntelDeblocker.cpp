#include "IntelDeblocker.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "../../core/Plane.h"
#include "IntelHooks.h"

namespace {

// Eight lines across one edge, lane i for line i: s[0..9] are the ten
// samples of each line, the edge between s[4] and s[5]. The smoothing and
// the default filter are both formed for every lane and merged through the
// decision masks, so that each lane ends as the portable filter leaves that
// line; s[1..8] receive the results.
struct Segment8 {
    __m128i s[10];
};

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// 2a - 5b + 5c - 2d
inline __m128i EdgeTerm(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ad = _mm_sub_epi16(a, d), cb = _mm_sub_epi16(c, b);
    return _mm_add_epi16(_mm_slli_epi16(ad, 1), _mm_add_epi16(_mm_slli_epi16(cb, 2), cb));
}

void FilterSegment8(Segment8& g, __m128i qp)
{
    __m128i* s = g.s;
    const __m128i two = _mm_set1_epi16(2);
    const __m128i twoQp = _mm_add_epi16(qp, qp);

    // Flat pairs: neighbours that differ by at most 2; more than five select
    // the smoothing mode.
    __m128i steep = _mm_setzero_si128();  // minus the count of pairs that are not flat
    for (int i = 0; i < 9; i++)
        steep = _mm_add_epi16(steep, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(s[i], s[i + 1])), two));
    // flat = 9 + steep > 5
    const __m128i smoothMode = _mm_cmpgt_epi16(steep, _mm_set1_epi16(-4));
    const int smoothBits = _mm_movemask_epi8(smoothMode);

    __m128i out[10];
    for (int i = 1; i <= 8; i++)
        out[i] = s[i];

    if (smoothBits != 0) {
        __m128i lo = s[1], hi = s[1];
        for (int i = 2; i <= 8; i++) {
            lo = _mm_min_epi16(lo, s[i]);
            hi = _mm_max_epi16(hi, s[i]);
        }
        const __m128i apply = _mm_and_si128(
            smoothMode, _mm_and_si128(_mm_cmpgt_epi16(twoQp, Abs16(_mm_sub_epi16(s[1], s[8]))),
                                      _mm_cmpgt_epi16(twoQp, _mm_sub_epi16(hi, lo))));
        if (_mm_movemask_epi8(apply) != 0) {
            // p[m + 4] = p(m): the ends stand in for samples beyond them.
            const __m128i p0 = Select(_mm_cmpgt_epi16(qp, Abs16(_mm_sub_epi16(s[1], s[0]))), s[0], s[1]);
            const __m128i p9 = Select(_mm_cmpgt_epi16(qp, Abs16(_mm_sub_epi16(s[8], s[9]))), s[9], s[8]);
            __m128i p[18];
            for (int i = 0; i <= 4; i++)
                p[i] = p0;
            for (int m = 1; m <= 8; m++)
                p[m + 4] = s[m];
            for (int i = 13; i < 18; i++)
                p[i] = p9;
            __m128i box9 = _mm_setzero_si128(), box5 = _mm_setzero_si128();
            for (int i = 1; i <= 9; i++)
                box9 = _mm_add_epi16(box9, p[i]);
            for (int i = 3; i <= 7; i++)
                box5 = _mm_add_epi16(box5, p[i]);
            const __m128i eight = _mm_set1_epi16(8);
            for (int n = 1; n <= 8; n++) {
                __m128i v = _mm_add_epi16(_mm_add_epi16(box9, box5), _mm_add_epi16(p[n + 4], p[n + 4]));
                v = _mm_srai_epi16(_mm_add_epi16(v, eight), 4);
                out[n] = Select(apply, v, out[n]);
                box9 = _mm_add_epi16(box9, _mm_sub_epi16(p[n + 9], p[n]));
                box5 = _mm_add_epi16(box5, _mm_sub_epi16(p[n + 7], p[n + 2]));
            }
        }
    }

    if (smoothBits != 0xFFFF) {
        const __m128i a0 = EdgeTerm(s[3], s[4], s[5], s[6]);
        const __m128i absA0 = Abs16(a0);
        // (|a0| + 4) >> 3 < qp
        const __m128i small = _mm_cmpgt_epi16(qp, _mm_srai_epi16(_mm_add_epi16(absA0, _mm_set1_epi16(4)), 3));
        const __m128i a1 = Abs16(EdgeTerm(s[1], s[2], s[3], s[4]));
        const __m128i a2 = Abs16(EdgeTerm(s[5], s[6], s[7], s[8]));
        const __m128i l = _mm_sub_epi16(absA0, _mm_min_epi16(a1, a2));
        const __m128i zero = _mm_setzero_si128();
        __m128i apply = _mm_andnot_si128(smoothMode, small);
        apply = _mm_and_si128(apply, _mm_cmpgt_epi16(l, zero));
        apply = _mm_andnot_si128(_mm_cmpeq_epi16(s[4], s[5]), apply);
        if (_mm_movemask_epi8(apply) != 0) {
            // r = (5 l + 32) >> 6, negated when a0 > 0; then kept between 0
            // and half the step, on the step's side.
            __m128i r = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l, 2), l), _mm_set1_epi16(32)), 6);
            const __m128i aPos = _mm_cmpgt_epi16(a0, zero);
            r = _mm_sub_epi16(_mm_xor_si128(r, aPos), aPos);
            const __m128i down = _mm_cmpgt_epi16(s[4], s[5]);
            const __m128i hDown = _mm_srai_epi16(_mm_sub_epi16(s[4], s[5]), 1);
            const __m128i hUp = _mm_sub_epi16(zero, _mm_srai_epi16(_mm_sub_epi16(s[5], s[4]), 1));
            const __m128i dDown = _mm_min_epi16(_mm_max_epi16(r, zero), hDown);
            const __m128i dUp = _mm_max_epi16(_mm_min_epi16(r, zero), hUp);
            const __m128i d = _mm_and_si128(apply, Select(down, dDown, dUp));
            // d is 0 in the lanes of the smoothing mode, which keep their results.
            out[4] = _mm_sub_epi16(out[4], d);
            out[5] = _mm_add_epi16(out[5], d);
        }
    }
    for (int i = 1; i <= 8; i++)
        s[i] = out[i];
}

inline __m128i Widen8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline void Narrow8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// 8x8 transpose of 16-bit lanes.
inline void Transpose8(__m128i* r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i QpLanes(uint8_t qp)
{
    return _mm_set1_epi16(int16_t(qp));
}

}  // namespace

// Every edge of a row sees the row as it was before the row was filtered:
// an edge writes s1..s8 only, and the next edge takes its s0 and s1 from this
// edge's unfiltered s8 and s9, which stay in registers.
void DeblockPlaneH_MMX(uint8_t qp, Plane* plane, uint8_t border)
{
    const ptrdiff_t stride = plane->stride;
    const ptrdiff_t b = border;
    const ptrdiff_t width = stride - 2 * b;
    const ptrdiff_t height = ptrdiff_t(plane->rows) - 2 * b;
    const ptrdiff_t edges = width / 8;
    if (edges <= 0 || height <= 0)
        return;
    const __m128i q = QpLanes(qp);
    for (ptrdiff_t r0 = 0; r0 < height; r0 += 8) {
        // A last group of fewer than eight rows repeats its last row: the
        // repeated lanes compute and store the same bytes again.
        uint8_t* row[8];
        for (int i = 0; i < 8; i++) {
            const ptrdiff_t r = r0 + i < height ? r0 + i : height - 1;
            row[i] = plane->buffer + (b + r) * stride + b;
        }
        Segment8 g;
        {
            __m128i first[8];
            for (int i = 0; i < 8; i++)
                first[i] = _mm_setr_epi16(row[i][3], row[i][4], 0, 0, 0, 0, 0, 0);
            Transpose8(first);
            g.s[8] = first[0];
            g.s[9] = first[1];
        }
        for (ptrdiff_t k = 0; k < edges; k++) {
            const ptrdiff_t at = 8 * k + 3;
            g.s[0] = g.s[8];
            g.s[1] = g.s[9];
            __m128i t[8];
            for (int i = 0; i < 8; i++)
                t[i] = Widen8(row[i] + at + 2);
            Transpose8(t);
            for (int i = 0; i < 8; i++)
                g.s[i + 2] = t[i];
            const __m128i keep8 = g.s[8], keep9 = g.s[9];
            FilterSegment8(g, q);
            for (int i = 0; i < 8; i++)
                t[i] = g.s[i + 1];
            Transpose8(t);
            for (int i = 0; i < 8; i++)
                Narrow8(row[i] + at + 1, t[i]);
            g.s[8] = keep8;
            g.s[9] = keep9;
        }
    }
}

// Edges in order down each group of eight columns, each reading its segment
// when it is filtered, so an edge's s0 is what the edge above left there. A
// last group narrower than eight columns goes through a small copy.
void DeblockPlaneV_MMX(uint8_t qp, Plane* plane, uint8_t border)
{
    const ptrdiff_t stride = plane->stride;
    const ptrdiff_t b = border;
    const ptrdiff_t width = stride - 2 * b;
    const ptrdiff_t height = ptrdiff_t(plane->rows) - 2 * b;
    if (width <= 0)
        return;
    const __m128i q = QpLanes(qp);
    for (ptrdiff_t x = 0; x < width; x += 8) {
        const ptrdiff_t lanes = width - x < 8 ? width - x : 8;
        for (ptrdiff_t k = 0; 8 * k + 8 <= height; k++) {
            uint8_t* s = plane->buffer + (b + 8 * k + 3) * stride + b + x;
            Segment8 g;
            if (lanes == 8) {
                for (int i = 0; i < 10; i++)
                    g.s[i] = Widen8(s + i * stride);
                FilterSegment8(g, q);
                for (int i = 1; i <= 8; i++)
                    Narrow8(s + i * stride, g.s[i]);
            } else {
                uint8_t tmp[10][8] = {};
                for (int i = 0; i < 10; i++)
                    std::memcpy(tmp[i], s + i * stride, size_t(lanes));
                for (int i = 0; i < 10; i++)
                    g.s[i] = Widen8(tmp[i]);
                FilterSegment8(g, q);
                for (int i = 1; i <= 8; i++) {
                    Narrow8(tmp[i], g.s[i]);
                    std::memcpy(s + i * stride, tmp[i], size_t(lanes));
                }
            }
        }
    }
}

void IntelDeblocker_Install(VantoHooks* hooks, IntelLevel level)
{
    if (level != kLevelMMX)
        return;
    KELO_HOOK(hooks, DeblockPlaneH, DeblockPlaneH_MMX);
    KELO_HOOK(hooks, DeblockPlaneV, DeblockPlaneV_MMX);
}
