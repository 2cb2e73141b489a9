// Square-pattern searches: one body for both block sizes and both ring plans.
#include "Motion.h"

namespace {

struct SquareSearch {
    uint8_t* ref;
    const uint8_t* src;
    int32_t blockX, blockY;
    int32_t stride;
    int32_t minX, maxX, minY, maxY;
    const uint16_t* costRow;
    int32_t shift;
    Motion pred;
    int32_t lambda;
    SadFn sad;
};

// Repeats passes of one ring until a pass leaves the best vector at its
// centre (or after one pass when once is set). Every pass strictly lowers the
// best cost, so the loop ends.
template <size_t N>
void RunRing(const SquareSearch& s, const SquareOffset (&ring)[N], bool once, Motion* best, int32_t* offset,
             int32_t* bestCost)
{
    // Each pass scans the ring around the best vector held when the pass starts, so a better
    // candidate found mid-pass moves the centre only for the next pass.
    for (;;) {
        Motion c = *best;
        int32_t centre = *offset;
        bool moved = false;
        for (const SquareOffset& d : ring) {
            int32_t vx = c.x + d.dx, vy = c.y + d.dy;
            int32_t px = s.blockX + vx, py = s.blockY + vy;
            // The window bounds the block's position in whole samples (blockX plus vector), not
            // the vector itself.
            if (px < s.minX || px > s.maxX || py < s.minY || py > s.maxY)
                continue;
            // The candidate's reference offset is taken from the centre's offset, so refOffset
            // must match the incoming best; e.g. stride 64 and step (1, -1) give centre - 63.
            int32_t at = centre + d.dx + d.dy * s.stride;
            // The SAD gets the best cost as its limit. The vector is scaled into stream units
            // before it is costed: with shift 2, vx = -3 becomes -12, minus pred.x.
            int32_t cost = s.sad(s.ref + at, s.src, s.stride, *bestCost) +
                           s.lambda * (Motion_ComponentBits(s.costRow, vx * (1 << s.shift) - s.pred.x) +
                                       Motion_ComponentBits(s.costRow, vy * (1 << s.shift) - s.pred.y));
            // Only a strictly cheaper cost counts, so on a tie the earlier ring member stays; the
            // offset moves with the vector.
            if (cost < *bestCost) {
                *bestCost = cost;
                *best = Motion{int16_t(vx), int16_t(vy)};
                *offset = at;
                moved = true;
            }
        }
        if (once || !moved)
            return;
    }
}

}  // namespace

template <int Size, bool Large>
int32_t SquaredSearch(uint8_t* ref, uint8_t* src, int32_t blockX, int32_t blockY, uint32_t stride, uint16_t,
                      Motion* best, uint32_t refOffset, int32_t bestCost, bool once, int32_t minX, int32_t maxX,
                      int32_t minY, int32_t maxY, uint16_t* costRow, int32_t shift, Motion pred, int32_t lambda)
{
    SquareSearch s{ref,  src,  blockX,  blockY, int32_t(stride), minX,  maxX,
                   minY, maxY, costRow, shift,  pred,            lambda, Size == 16 ? gHooks.BlockSAD16
                                                                                    : gHooks.BlockSAD8};
    int32_t offset = int32_t(refOffset);
    // The wide ring runs first, and the one-step ring then continues from its best vector, offset
    // and cost.
    if (Large)
        RunRing(s, kSquareRing2, once, best, &offset, &bestCost);
    RunRing(s, kSquareRing1, once, best, &offset, &bestCost);
    return bestCost;
}

#define KELO_SQUARE_KERNEL(size, large)                                                                        \
    template int32_t SquaredSearch<size, large>(uint8_t*, uint8_t*, int32_t, int32_t, uint32_t, uint16_t, Motion*, \
                                                uint32_t, int32_t, bool, int32_t, int32_t, int32_t, int32_t,       \
                                                uint16_t*, int32_t, Motion, int32_t);
// Instantiates both block sizes with both ring plans.
KELO_SQUARE_KERNEL(16, false)
KELO_SQUARE_KERNEL(16, true)
KELO_SQUARE_KERNEL(8, false)
KELO_SQUARE_KERNEL(8, true)
#undef KELO_SQUARE_KERNEL
