// Sums of absolute differences and the 16x16 deviation. Unlike the portable
// kernels these ignore the early-exit limit and always return the full sum:
// a caller that rejects a result above its limit decides the same either way,
// since a partial sum above the limit means a full sum above it.
#include "IntelBlockCompare.h"

#include <emmintrin.h>
#include <smmintrin.h>

#include <cstddef>

#include "../../encoder/Motion.h"
#include "IntelHooks.h"
#include "IntelSimdOps.h"

namespace {

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Total of the four 32-bit lanes.
inline int32_t SumLanes32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// psadbw leaves one partial sum in each 64-bit half.
inline int32_t SumHalves(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

// The MMX level's road: |a - b| as the OR of the two saturating differences,
// widened and accumulated in 16-bit lanes (at most 16 rows x 2 x 255 each).
template <int Width, int Rows>
int32_t SadWiden(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int r = 0; r < Rows; r++) {
        __m128i x = Width == 16 ? Load16(a) : Load8(a);
        __m128i y = Width == 16 ? Load16(b) : Load8(b);
        __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        acc = _mm_adds_epu16(acc, _mm_unpacklo_epi8(d, zero));
        if (Width == 16)
            acc = _mm_adds_epu16(acc, _mm_unpackhi_epi8(d, zero));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return SumLanes32(_mm_madd_epi16(acc, _mm_set1_epi16(1)));
}

// The MMX-extension road: psadbw on 8 bytes at a time.
template <int Width, int Rows>
int32_t SadBw8(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < Rows; r++) {
        for (int c = 0; c < Width; c += 8)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(Load8(a + c), Load8(b + c)));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return _mm_cvtsi128_si32(acc);
}

// The SSE2 road: psadbw on 16 bytes (two 8-byte rows for an 8-wide packed block).
int32_t SadBw16(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride, int rows)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < rows; r++) {
        acc = _mm_add_epi32(acc, _mm_sad_epu8(Load16(a), Load16(b)));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return SumHalves(acc);
}

}  // namespace

int32_t BlockSAD16_MMX(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadWiden<16, 16>(a, b, stride, stride);
}

int32_t BlockSAD8_MMX(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadWiden<8, 8>(a, b, stride, stride);
}

int32_t BlockSAD16Packed_MMX(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadWiden<16, 16>(a, b, 16, 16);
}

int32_t BlockSAD8Packed_MMX(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadWiden<8, 8>(a, b, 8, 8);
}

int32_t BlockSAD16_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw8<16, 16>(a, b, stride, stride);
}

int32_t BlockSAD8_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw8<8, 8>(a, b, stride, stride);
}

int32_t BlockSAD16Packed_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw8<16, 16>(a, b, 16, 16);
}

int32_t BlockSAD8Packed_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw8<8, 8>(a, b, 8, 8);
}

int32_t BlockSAD16_SSE2(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw16(a, b, stride, stride, 16);
}

// The packed forms read with unaligned loads, so blocks off a 16-byte
// boundary cost a little instead of faulting.
int32_t BlockSAD16Packed_SSE2(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw16(a, b, 16, 16, 16);
}

int32_t BlockSAD8Packed_SSE2(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw16(a, b, 16, 16, 4);
}

int32_t BlockDeviation16_MMX(const uint8_t* pix, int32_t stride, int32_t* meanOut)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    const uint8_t* row = pix;
    for (int r = 0; r < 16; r++, row += ptrdiff_t(stride))
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load16(row), zero));
    int32_t mean = SumHalves(sum) >> 8;
    *meanOut = mean;
    // The mean lies in 0..255, so psadbw against it is |sample - mean|.
    const __m128i m = _mm_set1_epi8(char(mean));
    __m128i dev = zero;
    row = pix;
    for (int r = 0; r < 16; r++, row += ptrdiff_t(stride))
        dev = _mm_add_epi32(dev, _mm_sad_epu8(Load16(row), m));
    return SumHalves(dev);
}

// --- SSE4.1 members no installer uses ---

namespace {

INTEL_TARGET_SSE4_1 inline int32_t SumHalvesSse4(__m128i v)
{
    return _mm_extract_epi32(v, 0) + _mm_extract_epi32(v, 2);
}

// Sixteen 16-byte rows, two accumulators so that the additions of
// neighbouring rows do not wait on each other.
INTEL_TARGET_SSE4_1 int32_t Sad16Sse4(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride)
{
    __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
    for (int r = 0; r < 16; r += 2) {
        s0 = _mm_add_epi32(s0, _mm_sad_epu8(Load16(a), Load16(b)));
        s1 = _mm_add_epi32(s1, _mm_sad_epu8(Load16(a + ptrdiff_t(aStride)), Load16(b + ptrdiff_t(bStride))));
        a += 2 * ptrdiff_t(aStride);
        b += 2 * ptrdiff_t(bStride);
    }
    return SumHalvesSse4(_mm_add_epi32(s0, s1));
}

}  // namespace

INTEL_TARGET_SSE4_1 int32_t BlockSAD16_SSE4(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return Sad16Sse4(a, b, stride, stride);
}

INTEL_TARGET_SSE4_1 int32_t BlockSAD16Packed_SSE4(const uint8_t* a, const uint8_t* b, int32_t)
{
    return Sad16Sse4(a, b, 16, 16);
}

// Two 8-byte rows to a register: four sums for the block where the
// extension level takes eight.
INTEL_TARGET_SSE4_1 int32_t BlockSAD8_SSE4(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        const __m128i x = intel::Load8x2(intel::Row(a, stride, r), intel::Row(a, stride, r + 1));
        const __m128i y = intel::Load8x2(intel::Row(b, stride, r), intel::Row(b, stride, r + 1));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(x, y));
    }
    return SumHalvesSse4(acc);
}

namespace {

// Group G (4 bytes) of a source row against the reference row from its byte
// 4 G on: the sums for the reference blocks at the first eight horizontal
// positions, of which the first kBytes - 15 are used. Only the kBytes bytes
// those blocks cover are read: a group that would run past them is loaded
// from further left and shifted into place.
template <int kBytes, int G>
INTEL_TARGET_SSE4_1 inline __m128i GroupSads(const uint8_t* refRow, __m128i srcRow)
{
    constexpr int kAt = 4 * G < kBytes - 8 ? 4 * G : kBytes - 8;
    __m128i a = intel::Load8(refRow + kAt);
    if constexpr (4 * G != kAt)
        a = _mm_srli_si128(a, 4 * G - kAt);
    return _mm_mpsadbw_epu8(a, srcRow, G);
}

// The sums of the 16x16 source block against every reference block of the
// (2R + 1) x (2R + 1) square around centre, row dy + R, column dx + R. A sum
// is at most 65280, so the 16-bit lanes add without carry.
template <int R>
INTEL_TARGET_SSE4_1 void SquareSads(const uint8_t* centre, const uint8_t* src, int32_t stride, uint16_t sads[][8])
{
    constexpr int kBytes = 16 + 2 * R;
    __m128i srcRows[16];
    for (int r = 0; r < 16; r++)
        srcRows[r] = Load16(src + ptrdiff_t(r) * stride);
    for (int dy = -R; dy <= R; dy++) {
        __m128i acc = _mm_setzero_si128();
        for (int r = 0; r < 16; r++) {
            const uint8_t* row = centre + ptrdiff_t(dy + r) * stride - R;
            acc = _mm_add_epi16(acc, GroupSads<kBytes, 0>(row, srcRows[r]));
            acc = _mm_add_epi16(acc, GroupSads<kBytes, 1>(row, srcRows[r]));
            acc = _mm_add_epi16(acc, GroupSads<kBytes, 2>(row, srcRows[r]));
            acc = _mm_add_epi16(acc, GroupSads<kBytes, 3>(row, srcRows[r]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads[dy + R]), acc);
    }
}

struct SquareWalk {
    uint8_t* ref;
    const uint8_t* src;
    int32_t blockX, blockY, stride;
    int32_t minX, maxX, minY, maxY;
    const uint16_t* costRow;
    int32_t shift;
    Motion pred;
    int32_t lambda;

    bool RingInside(Motion c, int32_t r) const
    {
        return blockX + c.x - r >= minX && blockX + c.x + r <= maxX && blockY + c.y - r >= minY &&
               blockY + c.y + r <= maxY;
    }
};

// The sums of the last square measured, and where its centre was: a
// distance-2 pass measures the inner 3 x 3 square too, so the distance-1 pass
// that starts where the distance-2 walk stopped needs no sums of its own.
struct Square {
    uint16_t sads[5][8];
    int32_t centre;
    int radius;  // 0: nothing measured yet
};

// One pass of the ring around the best vector, every position's sum measured
// first; the costs are then compared in the ring's order, as the portable
// pass does (a position's cost does not depend on the order). True when the
// best vector moved.
template <int R, size_t N>
INTEL_TARGET_SSE4_1 bool RingPass(const SquareWalk& w, const SquareOffset (&ring)[N], Square* square, Motion* best,
                                  int32_t* offset, int32_t* bestCost)
{
    if (square->radius == 0 || square->centre != *offset) {
        SquareSads<R>(w.ref + *offset, w.src, w.stride, square->sads);
        square->centre = *offset;
        square->radius = R;
    }
    const int at = square->radius;
    const Motion c = *best;
    const int32_t centre = *offset;
    bool moved = false;
    for (const SquareOffset& d : ring) {
        const int32_t vx = c.x + d.dx, vy = c.y + d.dy;
        const int32_t cost = square->sads[d.dy + at][d.dx + at] +
                             w.lambda * (Motion_ComponentBits(w.costRow, vx * (1 << w.shift) - w.pred.x) +
                                         Motion_ComponentBits(w.costRow, vy * (1 << w.shift) - w.pred.y));
        if (cost < *bestCost) {
            *bestCost = cost;
            *best = Motion{int16_t(vx), int16_t(vy)};
            *offset = centre + d.dx + d.dy * w.stride;
            moved = true;
        }
    }
    return moved;
}

}  // namespace

INTEL_TARGET_SSE4_1 int32_t SquaredSearch16Large_SSE4_1(uint8_t* ref, uint8_t* src, int32_t blockX, int32_t blockY,
                                                        uint32_t stride, uint16_t mbIndex, Motion* best,
                                                        uint32_t refOffset, int32_t bestCost, bool once,
                                                        int32_t minX, int32_t maxX, int32_t minY, int32_t maxY,
                                                        uint16_t* costRow, int32_t shift, Motion pred, int32_t lambda)
{
    const SquareWalk w{ref, src, blockX, blockY, int32_t(stride), minX, maxX, minY, maxY, costRow, shift, pred, lambda};
    int32_t offset = int32_t(refOffset);
    Square square;
    square.radius = 0;
    do {
        if (!w.RingInside(*best, 2))
            return SquaredSearch16Large(ref, src, blockX, blockY, stride, mbIndex, best, uint32_t(offset), bestCost,
                                        once, minX, maxX, minY, maxY, costRow, shift, pred, lambda);
    } while (RingPass<2>(w, kSquareRing2, &square, best, &offset, &bestCost) && !once);
    do {
        if (!w.RingInside(*best, 1))
            return SquaredSearch16Small(ref, src, blockX, blockY, stride, mbIndex, best, uint32_t(offset), bestCost,
                                        once, minX, maxX, minY, maxY, costRow, shift, pred, lambda);
    } while (RingPass<1>(w, kSquareRing1, &square, best, &offset, &bestCost) && !once);
    return bestCost;
}

void IntelBlockCompare_Install(VantoHooks* h, IntelLevel level)
{
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_MMX);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_MMX);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_MMX);
        KELO_HOOK(h, BlockSAD8, BlockSAD8_MMX);
        KELO_HOOK(h, BlockDeviation16, BlockDeviation16_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_MMXEXT);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_MMXEXT);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_MMXEXT);
        KELO_HOOK(h, BlockSAD8, BlockSAD8_MMXEXT);
        break;
    case kLevelSSE2:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_SSE2);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_SSE2);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_SSE2);
        break;
    }
}
