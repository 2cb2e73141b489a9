#include "BlockBits.h"

#include "../core/VLC.h"

namespace {

// The tables hold levels -2047..2047; anything further out (a level a
// prediction pushed past the quantiser's range) costs what 2047 costs, the
// fixed-length escape.
int32_t TableLevel(int32_t level)
{
    return level > 2047 ? 2047 : level < -2047 ? -2047 : level;
}

}  // namespace

int32_t BlockBits_CountCoeffBits(const uint8_t scan[64], const int16_t block[64], int32_t flags)
{
    const RLEncodeEntry* table = (flags & kCountIntra) ? rl_encode_intra : rl_encode_inter;
    int32_t bits = 0;
    int32_t run = 0;
    int32_t pendingRun = 0, pendingLevel = 0;
    for (int32_t i = (flags & kCountIntra) ? 1 : 0; i < 64; i++) {
        const int32_t level = block[scan[i]];
        if (level == 0) {
            run++;
            continue;
        }
        if (pendingLevel != 0)
            bits += table[RLEncode_Index(0, pendingRun, pendingLevel)].length;
        pendingRun = run;
        pendingLevel = TableLevel(level);
        run = 0;
    }
    if (pendingLevel != 0)
        bits += table[RLEncode_Index(1, pendingRun, pendingLevel)].length;
    return bits;
}
