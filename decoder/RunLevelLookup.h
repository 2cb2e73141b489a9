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

private:
    int32_t bits_;
    std::vector<uint32_t> words_;
};

// The lookup of one of the built-in decoding tables (the MPEG-4 intra and
// inter tables and the six DivX 3 tables), made once from the built table;
// null for any other table.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl);
