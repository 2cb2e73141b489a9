#include "RunLevelLookup.h"

#include "../core/Div3Tables.h"

namespace {

// The word of the code at the top of window when it takes (with its sign) at
// most `bits` bits; the stop word otherwise.
uint32_t WordAt(const RLTable* rl, uint32_t window, int32_t bits)
{
    const uint32_t stop = kRunLevelStop << 8;
    int32_t length;
    const int32_t c = VLC_Decode(&rl->vlc, window, &length);
    if (c == rl->n && length > 0 && length <= bits)
        return stop | uint32_t(length);
    // A run of 63 would not leave room for the last flag in the step; no
    // table has one.
    if (c < 0 || c >= rl->n || length + 1 > bits || rl->runs[c] > 62)
        return stop;
    const bool negative = (window << length) >> 31;
    const int32_t level = negative ? -rl->levels[c] : rl->levels[c];
    const uint32_t step = uint32_t(rl->runs[c] + 1) + (c >= rl->last ? 64u : 0u);
    return uint32_t(length + 1) | step << 8 | uint32_t(uint16_t(int16_t(level))) << 16;
}

}  // namespace

void RunLevelLookup_Init(RunLevelLookup* lookup, const RLTable* rl, uint32_t levelEscapeBit)
{
    lookup->levelEscapeBit = levelEscapeBit;
    for (int last = 0; last < 2; last++)
        for (int run = 0; run < 64; run++)
            lookup->maxLevel[last][run] = rl->max_level[last][run];
    // Each index is decoded through the table itself (the bits after the
    // index as zeros, which cannot change a code that ends inside it), so the
    // two always agree.
    constexpr int32_t kLongBits = kRunLevelIndexBits + kRunLevelLongIndexBits;
    int32_t tables = 0;
    for (uint32_t index = 0; index < (1u << kRunLevelIndexBits); index++) {
        const uint32_t window = index << (32 - kRunLevelIndexBits);
        uint32_t word = WordAt(rl, window, kRunLevelIndexBits);
        int32_t length;
        if (RunLevelLookup_Consumed(word) == 0 && VLC_Decode(&rl->vlc, window, &length) >= 0 &&
            tables < kRunLevelLongTables) {
            // The index starts a longer code: the next bits pick its word.
            uint32_t* longWords = lookup->longWords[tables];
            for (uint32_t next = 0; next < (1u << kRunLevelLongIndexBits); next++)
                longWords[next] = WordAt(rl, window | next << (32 - kLongBits), kLongBits);
            word |= uint32_t(++tables) << 16;
        }
        lookup->words[index] = word;
    }
}

RunLevelRead RunLevelLookup_ReadFromTable(const RLTable* rl, BitStream* bs, int32_t* run, int32_t* level,
                                          int32_t* last)
{
    // The sign bit of a regular code is in the same window (codes are at most
    // 26 bits).
    const uint32_t window = BitStream_ShowBits(bs, 32);
    int32_t length;
    const int32_t c = VLC_Decode(&rl->vlc, window, &length);
    if (c < 0 || c > rl->n)
        return kRunLevelInvalid;
    if (c == rl->n) {
        BitStream_SkipBits(bs, length);
        return kRunLevelEscape;
    }
    *run = rl->runs[c];
    *last = c >= rl->last;
    *level = (window << length) >> 31 ? -rl->levels[c] : rl->levels[c];
    BitStream_SkipBits(bs, length + 1);
    return kRunLevelCode;
}

bool RunLevelLookup_ReadTableCode(const RunLevelLookup* lookup, const RLTable* rl, BitStream* bs, int32_t* run,
                                  int32_t* level, int32_t* last)
{
    uint32_t word;
    if (lookup && RunLevelLookup_ReadCode(lookup, bs, &word)) {
        *run = RunLevelLookup_Run(word);
        *level = RunLevelLookup_Level(word);
        *last = RunLevelLookup_Last(word);
        return true;
    }
    const int32_t c = VLC_GetSymbol(&rl->vlc, bs);
    if (c < 0 || c >= rl->n)
        return false;
    *run = rl->runs[c];
    *last = c >= rl->last;
    *level = BitStream_GetBit(bs) ? -rl->levels[c] : rl->levels[c];
    return true;
}

namespace {

// The escape modes of the two families: after the escape code, MPEG-4 reads
// 0 for the level-offset mode (10, 11 for the others), DivX 3 reads 1 (01, 00).
RunLevelLookup Made(const RLTable* rl, uint32_t levelEscapeBit)
{
    RunLevelLookup lookup;
    RunLevelLookup_Init(&lookup, rl, levelEscapeBit);
    return lookup;
}

}  // namespace

// The built-in tables never change once built (a build after a shut-down
// gives the same codes), so each lookup is made at its first use.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl)
{
    if (rl == &rl_inter_G2) {
        static const RunLevelLookup inter = Made(&rl_inter_G2, 0);
        return &inter;
    }
    if (rl == &rl_intra_G2) {
        static const RunLevelLookup intra = Made(&rl_intra_G2, 0);
        return &intra;
    }
    for (int t = 0; t < 6; t++) {
        if (rl == &rl_table[t]) {
            // The six are built together, with the DivX 3 decoding tables.
            static const RunLevelLookup tables[6] = {Made(&rl_table[0], 1), Made(&rl_table[1], 1), Made(&rl_table[2], 1),
                                                     Made(&rl_table[3], 1), Made(&rl_table[4], 1), Made(&rl_table[5], 1)};
            return &tables[t];
        }
    }
    return nullptr;
}
