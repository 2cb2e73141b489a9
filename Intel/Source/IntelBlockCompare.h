// Members of the block-compare set that no installer puts into the table:
// SSE4.1 forms of three sums of absolute differences (the full sum, as every
// processor-specific compare returns), and the large 16x16 square-pattern
// search (slot 473's kernel) eight positions at a time with the multiple-SAD
// instruction. Each runs only on a processor that reports SSE4.1.
#pragma once

#include <cstdint>

#include "../../core/VantoHooks.h"

int32_t BlockSAD16_SSE4(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t limit);
int32_t BlockSAD16Packed_SSE4(const uint8_t* a, const uint8_t* b, int32_t limit);
int32_t BlockSAD8_SSE4(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t limit);

// The same walk as SquaredSearch16Large, with the same result: each pass
// measures its whole ring at once when every position of the ring lies inside
// the bounds; where a pass's ring leaves them, the portable search finishes
// the walk from there (the large form in the distance-2 phase, the small one
// in the distance-1 phase).
int32_t SquaredSearch16Large_SSE4_1(uint8_t* ref, uint8_t* src, int32_t blockX, int32_t blockY, uint32_t stride,
                                    uint16_t mbIndex, Motion* best, uint32_t refOffset, int32_t bestCost, bool once,
                                    int32_t minX, int32_t maxX, int32_t minY, int32_t maxY, uint16_t* costRow,
                                    int32_t shift, Motion pred, int32_t lambda);
