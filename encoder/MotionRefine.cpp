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
        int32_t sad = size == 16 ? gHooks.BlockSAD16Packed(prediction, source, limit)
                                 : gHooks.BlockSAD8Packed(prediction, source, limit);
        return sad + qp * (Motion_ComponentBits(costRow, w.x - pred.x) + Motion_ComponentBits(costRow, w.y - pred.y));
    }
};

}  // namespace

Motion Motion_RefineHalfPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion v,
                            int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow)
{
    const int32_t r = me->searchRange;
    const int32_t s = (me->searchOptions & kOptQuarterPel) ? 1 : 0;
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
        McFetchFn fetch = ring[n].dy == 0 ? h : (ring[n].dx == 0 ? vk : hv);
        Motion w{int16_t(wx * (1 << s)), int16_t(wy * (1 << s))};
        int32_t c = coster.Cost(fetch, wx >> 1, wy >> 1, w, *cost);
        if (c < *cost) {
            *cost = c;
            best = Motion{int16_t(wx), int16_t(wy)};
        }
    }
    return best;
}

Motion Motion_RefineQuarterPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion h,
                               int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow)
{
    const int32_t r = me->searchRange;
    // One full pel short of the half-pel window on the right and at the
    // bottom, so the filter's extra column and row stay inside the plane.
    const int32_t right = Min(4 * (me->rightEdge - 1), 4 * RightLimit(me, size));
    const int32_t bottom = Min(4 * (me->bottomEdge - 1), 4 * BottomLimit(me, size));
    const SubPelWindow win{-4 * Min(bx, r), Min(4 * r - 1, right - 4 * bx), -4 * Min(by, r),
                           Min(4 * r - 1, bottom - 4 * by)};
    const McFetchFn* table = size == 16 ? me->qpelFetchMB : me->qpelFetchBlock;
    const int32_t q0x = 2 * h.x, q0y = 2 * h.y;

    RingCoster coster(me, bx, by, size, pred, qp, costRow);
    Motion best{int16_t(q0x), int16_t(q0y)};
    for (int32_t n = 0; n < 8; n++) {
        int32_t wx = q0x + kQuarterDx[n], wy = q0y + kQuarterDy[n];
        if (!win.Holds(wx, wy))
            continue;
        Motion w{int16_t(wx), int16_t(wy)};
        int32_t c = coster.Cost(table[(wy & 3) * 4 + (wx & 3)], wx >> 2, wy >> 2, w, *cost);
        if (c < *cost) {
            *cost = c;
            best = w;
        }
    }
    return best;
}
