// The regular codes that the first level of a run-level table's lookup
// resolves, as one word per index: one load then gives what the lookup and
// three table reads give, on the path nearly every coefficient of a busy
// picture takes. Escapes and longer codes still go through the table.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/BitStream.h"
#include "../core/VLC.h"

class RunLevelLookup {
public:
    explicit RunLevelLookup(const RLTable* rl);

    // The word of a window (the next 32 stream bits): 0 when the code there is
    // not a regular code of the first level, else code length in bits 0-7,
    // run in 8-13, last in bit 14 and the unsigned level in bits 16-31.
    uint32_t At(uint32_t window) const { return words_[window >> (32 - bits_)]; }

    static int32_t Length(uint32_t word) { return int32_t(word & 0xFF); }
    static int32_t Run(uint32_t word) { return int32_t((word >> 8) & 63); }
    static bool Last(uint32_t word) { return (word & 0x4000) != 0; }
    // The level with the sign bit that follows the code in the window.
    static int32_t Level(uint32_t word, uint32_t window)
    {
        const int32_t level = int16_t(uint16_t(word >> 16));
        return (window << Length(word)) >> 31 ? -level : level;
    }

    // Reads codes of the first level from bs while they come, placing each
    // level at scan[position] of block and moving position past it. Returns
    // 1 after a last code, -1 when a run goes past position 63 (the block is
    // damaged), and 0 at a code that needs the table's full decoding (an
    // escape or a longer code), with bs at that code.
    int32_t ReadRegular(BitStream* bs, const uint8_t* scan, int32_t* position, int16_t* block) const
    {
        // One 64-bit window (at least 57 stream bits once aligned to the
        // bit position) serves several codes: a code of the first level and
        // its sign take at most bits_ + 1 bits, so codes are read from it
        // until fewer than that many of its bits remain.
        const uint32_t* words = words_.data();
        const int32_t indexShift = 64 - bits_;
        const uint32_t room = uint32_t(57 - (bits_ + 1));
        uint32_t pos = bs->offset;
        int32_t i = *position;
        for (;;) {
            const uint64_t w = BitStream_Window(bs, pos >> 3) << (pos & 7);
            uint32_t used = 0;
            do {
                const uint32_t word = words[(w << used) >> indexShift];
                if (word == 0) {
                    bs->offset = pos + used;
                    *position = i;
                    return 0;
                }
                const int32_t length = Length(word);
                const int32_t level = int16_t(uint16_t(word >> 16));
                const bool negative = (w << (used + uint32_t(length))) >> 63;
                used += uint32_t(length) + 1;
                i += Run(word);
                if (i > 63) {
                    bs->offset = pos + used;
                    *position = i;
                    return -1;
                }
                block[scan[i]] = int16_t(negative ? -level : level);
                i++;
                if (Last(word)) {
                    bs->offset = pos + used;
                    *position = i;
                    return 1;
                }
            } while (used <= room);
            pos += used;
        }
    }

private:
    int32_t bits_;
    std::vector<uint32_t> words_;
};

// The lookup of one of the built-in decoding tables (the MPEG-4 intra and
// inter tables and the six DivX 3 tables), made once from the built table;
// null for any other table.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl);
