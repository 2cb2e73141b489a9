// The regular codes of a run-level table up to 10 bits long, with the sign
// bit that follows each, as one word per 11-bit index: one load then gives
// what the table's lookup, three table reads and the sign test give, on the
// path nearly every coefficient of a busy picture takes. Escapes and longer
// codes still go through the table.
#pragma once

#include <cstdint>

#include "../core/BitStream.h"
#include "../core/VLC.h"

// Index width: a code of up to kRunLevelIndexBits - 1 bits and its sign bit.
constexpr int32_t kRunLevelIndexBits = 11;

// A word is 0 where the index does not start with a regular code of up to 10
// bits, else: bits taken by the code and its sign in bits 0-7, run in 8-13,
// last in bit 14 and the signed level in bits 16-31.
struct RunLevelLookup {
    uint32_t words[1 << kRunLevelIndexBits];
};

// Fills every word of lookup from the built table rl.
void RunLevelLookup_Init(RunLevelLookup* lookup, const RLTable* rl);

inline int32_t RunLevelLookup_Consumed(uint32_t word)
{
    return int32_t(word & 0xFF);
}

inline bool RunLevelLookup_Last(uint32_t word)
{
    return (word & 0x4000) != 0;
}

// The run plus 64 for a last code: the position it moves to lies past 63 both
// for a last code and for a run that leaves the block.
inline int32_t RunLevelLookup_Step(uint32_t word)
{
    return int32_t((word >> 8) & 0xFF);
}

inline int16_t RunLevelLookup_Level(uint32_t word)
{
    return int16_t(uint16_t(word >> 16));
}

// Reads the codes the lookup resolves from bs while they come, placing each
// level at scan[position] of block and moving position past it. Returns 1
// after a last code, -1 when a run goes past position 63 (the block is
// damaged), and 0 at a code that needs the table's full decoding (an escape or
// a longer code), with bs at that code. position must be 0..64 on entry.
inline int32_t RunLevelLookup_ReadRegular(const RunLevelLookup* lookup, BitStream* bs, const uint8_t* scan,
                                          int32_t* position, int16_t* block)
{
    // One 64-bit window (at least 57 stream bits once aligned to the bit
    // position) serves several codes: each takes at most kRunLevelIndexBits
    // bits, so codes are read from it until fewer than that remain.
    constexpr uint32_t kRoom = 57 - kRunLevelIndexBits;
    const uint32_t* words = lookup->words;
    uint32_t pos = bs->offset;
    int32_t i = *position;
    for (;;) {
        const uint64_t w = BitStream_Window(bs, pos >> 3) << (pos & 7);
        uint32_t used = 0;
        do {
            const uint32_t word = words[(w << used) >> (64 - kRunLevelIndexBits)];
            if (word == 0) {
                bs->offset = pos + used;
                *position = i;
                return 0;
            }
            used += uint32_t(RunLevelLookup_Consumed(word));
            // One test for the two ways out.
            i += RunLevelLookup_Step(word);
            if (i > 63) {
                bs->offset = pos + used;
                if (RunLevelLookup_Last(word) && i - 64 <= 63) {
                    i -= 64;
                    block[scan[i]] = RunLevelLookup_Level(word);
                    *position = i + 1;
                    return 1;
                }
                *position = RunLevelLookup_Last(word) ? i - 64 : i;
                return -1;
            }
            block[scan[i]] = RunLevelLookup_Level(word);
            i++;
        } while (used <= kRoom);
        pos += used;
    }
}

// The lookup of one of the built-in decoding tables (the MPEG-4 intra and
// inter tables and the six DivX 3 tables), made once from the built table;
// null for any other table.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl);
