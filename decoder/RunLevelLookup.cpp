#include "RunLevelLookup.h"

#include "../core/Div3Tables.h"

void RunLevelLookup_Init(RunLevelLookup* lookup, const RLTable* rl)
{
    // Each index is decoded through the table itself (the bits after the
    // index as zeros, which cannot change a code that ends inside it), so the
    // two always agree.
    for (uint32_t index = 0; index < (1u << kRunLevelIndexBits); index++) {
        lookup->words[index] = 0;
        const uint32_t window = index << (32 - kRunLevelIndexBits);
        int32_t length;
        const int32_t c = VLC_Decode(&rl->vlc, window, &length);
        if (c < 0 || c >= rl->n || length >= kRunLevelIndexBits)
            continue;
        const bool negative = (window << length) >> 31;
        const int32_t level = negative ? -rl->levels[c] : rl->levels[c];
        lookup->words[index] = uint32_t(length + 1) | uint32_t(rl->runs[c]) << 8 | uint32_t(c >= rl->last) << 14 |
                               uint32_t(uint16_t(int16_t(level))) << 16;
    }
}

namespace {

RunLevelLookup Made(const RLTable* rl)
{
    RunLevelLookup lookup;
    RunLevelLookup_Init(&lookup, rl);
    return lookup;
}

}  // namespace

// The built-in tables never change once built (a build after a shut-down
// gives the same codes), so each lookup is made at its first use.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl)
{
    if (rl == &rl_inter_G2) {
        static const RunLevelLookup inter = Made(&rl_inter_G2);
        return &inter;
    }
    if (rl == &rl_intra_G2) {
        static const RunLevelLookup intra = Made(&rl_intra_G2);
        return &intra;
    }
    for (int t = 0; t < 6; t++) {
        if (rl == &rl_table[t]) {
            // The six are built together, with the DivX 3 decoding tables.
            static const RunLevelLookup tables[6] = {Made(&rl_table[0]), Made(&rl_table[1]), Made(&rl_table[2]),
                                                     Made(&rl_table[3]), Made(&rl_table[4]), Made(&rl_table[5])};
            return &tables[t];
        }
    }
    return nullptr;
}
