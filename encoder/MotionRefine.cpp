// Sub-pel refinement: one ring of eight half-pel neighbours around the
// integer vector, then with quarter pel one ring of quarter-pel neighbours.
#include "../core/Plane.h"
#include "Motion.h"

namespace {

struct Offset {
    int8_t dx;
    int8_t dy;
};

// Inside the window the diagonals come in this order; at an edge each
// neighbour is tested and the diagonals come row by row.
constexpr Offset kHalfRingInside[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
constexpr Offset kHalfRingEdge[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
constexpr int32_t kQuarterDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int32_t kQuarterDy[8] = {1, 1, 0, -1, -1, -1, 0, 1};

struct SubPelWindow {
    int32_t minX, maxX, minY, maxY;
    bool Holds(int32_t x, int32_t y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// The last origin a block may take: an 8x8 block also stays within the true
// picture (Motion_BlocksFit).
inline int32_t RightLimit(const ME_GLOBAL_STRUCT* me, int32_t size)
{
    return size == 8 ? Min(me->rightEdge, me->pictureRight) : me->rightEdge;
}
inline int32_t BottomLimit(const ME_GLOBAL_STRUCT* me, int32_t size)
{
    return size == 8 ? Min(me->bottomEdge, me->pictureBottom) : me->bottomEdge;
}

// The horizontal pass (size + 1 filtered rows) of the block whose
// whole-sample origin is src, from the cache or made and kept there.
const uint8_t* HorizontalPass(QpelRowCache* cache, const uint8_t* src, int32_t stride, int32_t size, int32_t r)
{
    for (int32_t k = 0; k < cache->count; k++)
        if (cache->source[k] == src)
            return cache->rows[k];
    const int32_t k = cache->count < 4 ? cache->count++ : 3;
    cache->source[k] = src;
    (size == 16 ? gHooks.QpelLowpassH_16x17[r] : gHooks.QpelLowpassH_8x9[r])(src, cache->rows[k], stride);
    return cache->rows[k];
}

// Quarter position (x, y) of the block at src into dst (packed), built from
// the filter kernels in the steps the composers take, with the horizontal
// pass shared through the cache; positions without one go to the composer of
// table (the family's sixteen positions at rounding r).
// rowBelow says whether the plane has a row under the block: without one a
// horizontal-only position cannot take the shared pass, which filters one
// row more than the block has.
void QpelPredict(QpelRowCache* cache, const uint8_t* src, int32_t stride, int32_t size, int32_t r, int32_t x,
                 int32_t y, const McFetchFn* table, uint8_t* dst, bool rowBelow)
{
    if (x == 0 || (y == 0 && !rowBelow)) {
        table[4 * y + x](src, dst, stride);
        return;
    }
    const bool mb = size == 16;
    const uint8_t* h = HorizontalPass(cache, src, stride, size, r);
    const QpelAvgFn average = mb ? gHooks.QpelAverage_MB16[r] : gHooks.QpelAverage_8x8[r];
    const uint8_t* whole = x == 1 ? src : src + 1;  // the nearer whole samples
    if (y == 0) {
        if (x == 2)
            (mb ? gHooks.HpelFetch_MB16_Copy : gHooks.HpelFetch_Block8_Copy)(h, dst, size);
        else
            average(whole, h, dst, stride);
        return;
    }
    alignas(16) uint8_t t[16 * 17];
    const uint8_t* v = h;
    if (x != 2) {
        (mb ? gHooks.QpelAverage_16x17[r] : gHooks.QpelAverage_8x9[r])(whole, h, t, stride);
        v = t;
    }
    if (y == 2) {
        (mb ? gHooks.QpelLowpassV_MB16[r] : gHooks.QpelLowpassV_8x8[r])(v, dst, size);
        return;
    }
    alignas(16) uint8_t u[256];
    (mb ? gHooks.QpelLowpassV_MB16Tmp[r] : gHooks.QpelLowpassV_8x8[r])(v, u, size);
    average(y == 1 ? v : v + size, u, dst, size);
}

// The source block and the ring's costing, in packed 16-byte-aligned scratch.
struct RingCoster {
    const ME_GLOBAL_STRUCT* me;
    int32_t bx, by, size, stride;
    Motion pred;
    int32_t qp;
    const uint16_t* costRow;
    alignas(16) uint8_t source[256];
    alignas(16) uint8_t prediction[256];

    RingCoster(const ME_GLOBAL_STRUCT* m, int32_t x, int32_t y, int32_t s, Motion p, int32_t q, const uint16_t* row)
        : me(m), bx(x), by(y), size(s), stride(m->srcLuma->stride), pred(p), qp(q), costRow(row)
    {
        const uint8_t* at = m->srcLuma->buffer + by * stride + bx;
        if (size == 16)
            gHooks.HpelFetch_MB16_Copy(at, source, stride);
        else
            m->copyBlock(at, source, stride);
    }

    // fetch reads the reference at full-pel (fx, fy) relative to the block;
    // w is the candidate in stream units.
    int32_t Cost(McFetchFn fetch, int32_t fx, int32_t fy, Motion w, int32_t limit)
    {
        fetch(me->refLuma->buffer + (by + fy) * stride + bx + fx, prediction, stride);
        return Costed(w, limit);
    }
    // The same at quarter position (qx, qy) of the whole sample (fx, fy).
    int32_t CostQuarter(QpelRowCache* cache, int32_t fx, int32_t fy, int32_t qx, int32_t qy, Motion w, int32_t limit)
    {
        QpelPredict(cache, me->refLuma->buffer + (by + fy) * stride + bx + fx, stride, size, me->rounding, qx, qy,
                    size == 16 ? me->qpelFetchMB : me->qpelFetchBlock, prediction,
                    by + fy + size < me->refLuma->rows);
        return Costed(w, limit);
    }
    int32_t Costed(Motion w, int32_t limit)
    {
        int32_t sad = size == 16 ? gHooks.BlockSAD16Packed(prediction, source, limit)
                                 : gHooks.BlockSAD8Packed(prediction, source, limit);
        return sad + qp * (Motion_ComponentBits(costRow, w.x - pred.x) + Motion_ComponentBits(costRow, w.y - pred.y));
    }
};

}  // namespace


namespace {

// The half-pel ring; with quarter pel (Q) the half positions are the 8-tap
// ones (2, 0), (0, 2) and (2, 2), built through the cache.
template <bool Q>
Motion HalfPelRing(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion v, int32_t* cost,
                   Motion pred, int32_t qp, const uint16_t* costRow, QpelRowCache* cache)
{
    const int32_t r = me->searchRange;
    const SubPelWindow win{-2 * Min(bx, r), Min(2 * r - 1, 2 * RightLimit(me, size) - 2 * bx), -2 * Min(by, r),
                           Min(2 * r - 1, 2 * BottomLimit(me, size) - 2 * by)};
    const int32_t w0x = 2 * v.x, w0y = 2 * v.y;
    const bool inside = win.Holds(w0x - 1, w0y - 1) && win.Holds(w0x + 1, w0y + 1);
    const Offset* ring = inside ? kHalfRingInside : kHalfRingEdge;
    const McFetchFn h = size == 16 ? me->hpelFetchMB_H : me->hpelFetchBlock_H;
    const McFetchFn vk = size == 16 ? me->hpelFetchMB_V : me->hpelFetchBlock_V;
    const McFetchFn hv = size == 16 ? me->hpelFetchMB_HV : me->hpelFetchBlock_HV;

    RingCoster coster(me, bx, by, size, pred, qp, costRow);
    Motion best{int16_t(w0x), int16_t(w0y)};
    for (int32_t n = 0; n < 8; n++) {
        int32_t wx = w0x + ring[n].dx, wy = w0y + ring[n].dy;
        if (!inside && !win.Holds(wx, wy))
            continue;
        int32_t c;
        if constexpr (Q) {
            c = coster.CostQuarter(cache, wx >> 1, wy >> 1, ring[n].dx ? 2 : 0, ring[n].dy ? 2 : 0,
                                   Motion{int16_t(2 * wx), int16_t(2 * wy)}, *cost);
        } else {
            McFetchFn fetch = ring[n].dy == 0 ? h : (ring[n].dx == 0 ? vk : hv);
            c = coster.Cost(fetch, wx >> 1, wy >> 1, Motion{int16_t(wx), int16_t(wy)}, *cost);
        }
        if (c < *cost) {
            *cost = c;
            best = Motion{int16_t(wx), int16_t(wy)};
        }
    }
    return best;
}

// A quarter-pel ring called without a cache keeps its own.
[[gnu::noinline]] Motion HalfPelRingOwnCache(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size,
                                             Motion v, int32_t* cost, Motion pred, int32_t qp,
                                             const uint16_t* costRow)
{
    QpelRowCache own;
    own.count = 0;
    return HalfPelRing<true>(me, bx, by, size, v, cost, pred, qp, costRow, &own);
}

}  // namespace

Motion Motion_RefineHalfPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion v,
                            int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow, QpelRowCache* cache)
{
    if (!(me->searchOptions & kOptQuarterPel))
        return HalfPelRing<false>(me, bx, by, size, v, cost, pred, qp, costRow, nullptr);
    if (!cache)
        return HalfPelRingOwnCache(me, bx, by, size, v, cost, pred, qp, costRow);
    return HalfPelRing<true>(me, bx, by, size, v, cost, pred, qp, costRow, cache);
}

Motion Motion_RefineQuarterPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion h,
                               int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow, QpelRowCache* cache)
{
    QpelRowCache own;
    own.count = 0;
    if (!cache)
        cache = &own;
    const int32_t r = me->searchRange;
    // One full pel short of the half-pel window on the right and at the
    // bottom, so the filter's extra column and row stay inside the plane.
    const int32_t right = Min(4 * (me->rightEdge - 1), 4 * RightLimit(me, size));
    const int32_t bottom = Min(4 * (me->bottomEdge - 1), 4 * BottomLimit(me, size));
    const SubPelWindow win{-4 * Min(bx, r), Min(4 * r - 1, right - 4 * bx), -4 * Min(by, r),
                           Min(4 * r - 1, bottom - 4 * by)};
    const int32_t q0x = 2 * h.x, q0y = 2 * h.y;

    RingCoster coster(me, bx, by, size, pred, qp, costRow);
    Motion best{int16_t(q0x), int16_t(q0y)};
    for (int32_t n = 0; n < 8; n++) {
        int32_t wx = q0x + kQuarterDx[n], wy = q0y + kQuarterDy[n];
        if (!win.Holds(wx, wy))
            continue;
        Motion w{int16_t(wx), int16_t(wy)};
        int32_t c = coster.CostQuarter(cache, wx >> 2, wy >> 2, wx & 3, wy & 3, w, *cost);
        if (c < *cost) {
            *cost = c;
            best = w;
        }
    }
    return best;
}
