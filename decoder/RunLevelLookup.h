// The regular codes of a run-level table up to 11 bits long, with the sign
// bit that follows each, as one word per 12-bit index: one load then gives
// what the table's lookup, three table reads and the sign test give, on the
// path nearly every coefficient of a busy picture takes. The escape code is
// marked, so that a reader knows it without the table, and reads the
// level-offset escape mode itself; codes of up to 15 bits take a second load;
// still longer ones go through the table.
#pragma once

#include <cstdint>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/VLC.h"

// Index width: a code of up to kRunLevelIndexBits - 1 bits and its sign bit.
constexpr int32_t kRunLevelIndexBits = 12;

// A word holds, in bits 0-7, the bits its code takes (with the sign), and in
// bits 16-31 the signed level. Bits 8-15 are the step: run + 1, plus 64 for a
// last code, so that the position after the code lies past 64 both for a last
// code and for a run that leaves the block; or kRunLevelStop for the escape
// code (which takes its own bits, no sign) and for an index that does not
// start with a code of up to 11 bits (which takes none).
// Longer codes of up to 15 bits are found in a second step: the stop word of
// an index that starts one holds in bits 16-31 the number (from 1) of the
// table of its words, indexed by the next four bits.
constexpr int32_t kRunLevelLongIndexBits = 4;
constexpr int32_t kRunLevelLongTables = 128;
struct RunLevelLookup {
    uint32_t words[1 << kRunLevelIndexBits];
    uint32_t longWords[kRunLevelLongTables][1 << kRunLevelLongIndexBits];
    // The escape mode most escaped codes use, a regular code whose level is
    // offset by the largest level of its run: the bit after the escape code
    // that selects it, and those largest levels, by last and run.
    uint32_t levelEscapeBit;
    int8_t maxLevel[2][64];
};

constexpr uint32_t kRunLevelStop = 128;

// Fills every word of lookup from the built table rl, whose level-offset
// escape mode follows the escape code with levelEscapeBit.
void RunLevelLookup_Init(RunLevelLookup* lookup, const RLTable* rl, uint32_t levelEscapeBit);

inline int32_t RunLevelLookup_Consumed(uint32_t word)
{
    return int32_t(word & 0xFF);
}

inline int32_t RunLevelLookup_Step(uint32_t word)
{
    return int32_t((word >> 8) & 0xFF);
}

inline bool RunLevelLookup_Last(uint32_t word)
{
    return (word & 0x4000) != 0;
}

inline bool RunLevelLookup_Stops(uint32_t word)
{
    return RunLevelLookup_Step(word) == int32_t(kRunLevelStop);
}

inline int32_t RunLevelLookup_Run(uint32_t word)
{
    return (RunLevelLookup_Step(word) & 63) - 1;
}

inline int16_t RunLevelLookup_Level(uint32_t word)
{
    return int16_t(uint16_t(word >> 16));
}

// What a read stopped at.
enum RunLevelRead : int32_t {
    kRunLevelInvalid = -2,  // a code outside the table
    kRunLevelDamaged = -1,  // a run past position 63
    kRunLevelTable = 0,     // a code the lookup leaves to the table; bs at it
    kRunLevelLast = 1,      // a last code, placed
    kRunLevelEscape = 2,    // the escape code; bs past it
    kRunLevelCode = 3,      // a regular code and its sign; bs past them
};

// A reader over the stream in 64-bit steps: `bits` holds the stream from the
// read position on, first bit at the top, and at least `count` of its bits
// are the stream's (the rest are either the stream's too or zero). A refill
// makes count at least 56 and reads its 8 bytes at `at`, a byte that the
// bits already held reach, so that the load does not wait for the codes just
// read. Bytes from the reader's length on read as zero, as in every read.
struct RunLevelBits {
    const BitStream* bs;
    const uint8_t* data;
    uint64_t bits;
    uint32_t count;
    uint32_t at;
    uint32_t end;  // whole bytes of the data

    void Refill()
    {
        uint64_t fresh;
        if (__builtin_expect(at + 8 <= end, 1)) {
            std::memcpy(&fresh, data + at, 8);
            fresh = __builtin_bswap64(fresh);
        } else {
            fresh = BitStream_FetchTail(bs, at);
        }
        bits |= fresh >> count;
        at += (63 - count) >> 3;
        count |= 56;
    }
    void Skip(uint32_t n)
    {
        bits <<= n;
        count -= n;
    }
    uint32_t Offset() const { return 8 * at - count; }
};

inline RunLevelBits RunLevelBits_At(const BitStream* bs)
{
    RunLevelBits r = {bs, bs->data, 0, 0, bs->offset >> 3, bs->len >> 3};
    r.Refill();
    r.Skip(bs->offset & 7);
    return r;
}

// For a stop word just read: the word of the code it leads to, when that is
// a longer code or a code escaped in the level-offset mode (its level then
// offset), with r past all of it; otherwise the stop word itself, r past the
// escape code (if it was one) and nothing more.
inline uint32_t RunLevelLookup_Resolve(const RunLevelLookup* lookup, RunLevelBits& r, uint32_t word)
{
    if (RunLevelLookup_Consumed(word) == 0) {
        const uint32_t table = word >> 16;
        if (table == 0)
            return word;
        if (r.count < uint32_t(kRunLevelIndexBits + kRunLevelLongIndexBits))
            r.Refill();
        const uint32_t w = lookup->longWords[table - 1][(r.bits >> (64 - kRunLevelIndexBits - kRunLevelLongIndexBits)) &
                                                        ((1u << kRunLevelLongIndexBits) - 1)];
        r.Skip(uint32_t(RunLevelLookup_Consumed(w)));
        return RunLevelLookup_Stops(w) ? word : w;
    }
    if (r.count < uint32_t(1 + kRunLevelIndexBits))
        r.Refill();
    if ((r.bits >> 63) != lookup->levelEscapeBit)
        return word;
    const uint32_t w = lookup->words[(r.bits << 1) >> (64 - kRunLevelIndexBits)];
    if (RunLevelLookup_Stops(w))
        return word;
    r.Skip(uint32_t(1 + RunLevelLookup_Consumed(w)));
    const int32_t level = RunLevelLookup_Level(w);
    const int32_t more = lookup->maxLevel[RunLevelLookup_Last(w)][RunLevelLookup_Run(w)];
    return (w & 0xFFFF) | uint32_t(uint16_t(int16_t(level < 0 ? level - more : level + more))) << 16;
}

// Reads the codes the lookup resolves from bs while they come, placing each
// level at scan[position] of block and moving position past it, until a last
// code (placed), a run past position 63, an escape mode other than the level
// offset, or a code longer than the lookup's. position must be 0..64 on entry.
__attribute__((always_inline)) inline RunLevelRead RunLevelLookup_ReadRegular(const RunLevelLookup* lookup,
                                                                              BitStream* bs, const uint8_t* scan,
                                                                              int32_t* position, int16_t* block)
{
    const uint32_t* words = lookup->words;
    RunLevelBits r = RunLevelBits_At(bs);
    // The position after the last code placed.
    int32_t next = *position;
    uint32_t word;
    // Four codes of at most 12 bits each fit in the 49 bits or more a refill
    // leaves (56, less the first byte's bits already read), so the codes are
    // read four to a refill without counting the bits.
    for (;; r.Refill()) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            word = words[r.bits >> (64 - kRunLevelIndexBits)];
            r.Skip(uint32_t(RunLevelLookup_Consumed(word)));
            next += RunLevelLookup_Step(word);
            // One test for every way out.
            if (__builtin_expect(next > 64, 0)) {
                if (!RunLevelLookup_Stops(word))
                    goto stop;
                next -= int32_t(kRunLevelStop);
                const uint32_t resolved = RunLevelLookup_Resolve(lookup, r, word);
                if (RunLevelLookup_Stops(resolved))
                    goto stop;
                // The longer or escaped code, then a refill.
                word = resolved;
                next += RunLevelLookup_Step(word);
                if (next > 64)
                    goto stop;
                block[scan[next - 1]] = RunLevelLookup_Level(word);
                break;
            }
            block[scan[next - 1]] = RunLevelLookup_Level(word);
        }
    }
stop:
    bs->offset = r.Offset();
    if (RunLevelLookup_Stops(word)) {
        *position = next;
        return RunLevelLookup_Consumed(word) ? kRunLevelEscape : kRunLevelTable;
    }
    const int32_t at = next - 1 - (RunLevelLookup_Last(word) ? 64 : 0);
    if (RunLevelLookup_Last(word) && at <= 63) {
        block[scan[at]] = RunLevelLookup_Level(word);
        *position = at + 1;
        return kRunLevelLast;
    }
    *position = at;
    return kRunLevelDamaged;
}

// The regular code at bs through the lookup, with its sign: true with bs past
// them; false, bs unmoved, for the escape code or a code the lookup leaves to
// the table.
inline bool RunLevelLookup_ReadCode(const RunLevelLookup* lookup, BitStream* bs, uint32_t* word)
{
    uint32_t w = lookup->words[BitStream_ShowBits(bs, kRunLevelIndexBits)];
    if (RunLevelLookup_Stops(w)) {
        const uint32_t table = w >> 16;
        if (RunLevelLookup_Consumed(w) != 0 || table == 0)
            return false;
        w = lookup->longWords[table - 1][BitStream_ShowBits(bs, kRunLevelIndexBits + kRunLevelLongIndexBits) &
                                         ((1u << kRunLevelLongIndexBits) - 1)];
        if (RunLevelLookup_Stops(w))
            return false;
    }
    BitStream_SkipBits(bs, RunLevelLookup_Consumed(w));
    *word = w;
    return true;
}

// The code at bs through the table: kRunLevelCode with its run, level and
// last, kRunLevelEscape, or kRunLevelInvalid with bs unmoved.
RunLevelRead RunLevelLookup_ReadFromTable(const RLTable* rl, BitStream* bs, int32_t* run, int32_t* level,
                                          int32_t* last);

// The regular code at bs and its sign, through the lookup (when there is one)
// or the table: false for the escape code or an invalid code, with bs past
// what the table read.
bool RunLevelLookup_ReadTableCode(const RunLevelLookup* lookup, const RLTable* rl, BitStream* bs, int32_t* run,
                                  int32_t* level, int32_t* last);

// The lookup of one of the built-in decoding tables (the MPEG-4 intra and
// inter tables and the six DivX 3 tables), made once from the built table;
// null for any other table.
const RunLevelLookup* RunLevelLookup_For(const RLTable* rl);
