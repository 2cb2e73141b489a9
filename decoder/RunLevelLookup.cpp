#include "RunLevelLookup.h"

#include "../core/Div3Tables.h"

RunLevelLookup::RunLevelLookup(const RLTable* rl) : bits_(rl->vlc.bits), words_(size_t(1) << rl->vlc.bits, 0)
{
    for (size_t i = 0; i < words_.size(); i++) {
        const int32_t length = rl->vlc.lengths[i], c = rl->vlc.symbols[i];
        if (length > 0 && c >= 0 && c < rl->n)
            words_[i] = uint32_t(length) | uint32_t(rl->runs[c]) << 8 | uint32_t(c >= rl->last) << 14 |
                        uint32_t(uint16_t(rl->levels[c])) << 16;
    }
}

// The built-in tables never change once built (a build after a shut-down
// gives the same codes), so each lookup is made at its first use.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl)
{
    if (rl == &rl_inter_G2) {
        static const RunLevelLookup inter(&rl_inter_G2);
        return &inter;
    }
    if (rl == &rl_intra_G2) {
        static const RunLevelLookup intra(&rl_intra_G2);
        return &intra;
    }
    for (int t = 0; t < 6; t++) {
        if (rl == &rl_table[t]) {
            // The six are built together, with the DivX 3 decoding tables.
            static const RunLevelLookup tables[6] = {
                RunLevelLookup(&rl_table[0]), RunLevelLookup(&rl_table[1]), RunLevelLookup(&rl_table[2]),
                RunLevelLookup(&rl_table[3]), RunLevelLookup(&rl_table[4]), RunLevelLookup(&rl_table[5])};
            return &tables[t];
        }
    }
    return nullptr;
}
