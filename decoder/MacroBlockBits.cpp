/*
 * Reads the macroblock layer of the older format: MCBPC and CBPY fill the six coded-block flags in
 * cbp (luma 0..3, chroma 4..5), dquant moves the quantiser, motion codes give median-predicted
 * vectors, and the coefficient decoders place one block's run-level events along a scan order.
 * MCBPC goes through 512-entry tables built at compile time from the code strings; the coefficient
 * decoders work on a copy of the reader and return the bits taken.
 */
#include "MacroBlockBits.h"

#include <array>
#include <cstddef>

#include "../core/BitStream.h"
#include "../core/VLC.h"
#include "../core/VLCTables.h"

namespace {

// --- MCBPC -----------------------------------------------------------------

struct McbpcCode {
    const char* bits;
    uint8_t type;
    uint8_t cb;
    uint8_t cr;
    uint8_t dquant;
};

// Entry of the 9-bit MCBPC lookups; length 0 marks a string with no type.
struct McbpcEntry {
    uint8_t length;
    uint8_t type;
    uint8_t cb;
    uint8_t cr;
    uint8_t dquant;
};

constexpr int32_t kMcbpcBits = 9;

constexpr McbpcCode kIntraMcbpc[] = {
    {"1", kMBTypeIntra, 0, 0, 0},      {"001", kMBTypeIntra, 0, 1, 0},    {"010", kMBTypeIntra, 1, 0, 0},
    {"011", kMBTypeIntra, 1, 1, 0},    {"0001", kMBTypeIntra, 0, 0, 1},   {"000001", kMBTypeIntra, 0, 1, 1},
    {"000010", kMBTypeIntra, 1, 0, 1}, {"000011", kMBTypeIntra, 1, 1, 1},
};

constexpr McbpcCode kInterMcbpc[] = {
    {"1", kMBTypeInter, 0, 0, 0},           {"0011", kMBTypeInter, 0, 1, 0},
    {"0010", kMBTypeInter, 1, 0, 0},        {"000101", kMBTypeInter, 1, 1, 0},
    {"011", kMBTypeInter, 0, 0, 1},         {"0000111", kMBTypeInter, 0, 1, 1},
    {"0000110", kMBTypeInter, 1, 0, 1},     {"000000101", kMBTypeInter, 1, 1, 1},
    {"010", kMBTypeInter4V, 0, 0, 0},       {"0000101", kMBTypeInter4V, 0, 1, 0},
    {"0000100", kMBTypeInter4V, 1, 0, 0},   {"00000101", kMBTypeInter4V, 1, 1, 0},
    {"00011", kMBTypeIntra, 0, 0, 0},       {"00000100", kMBTypeIntra, 0, 1, 0},
    {"00000011", kMBTypeIntra, 1, 0, 0},    {"0000011", kMBTypeIntra, 1, 1, 0},
    {"000100", kMBTypeIntra, 0, 0, 1},      {"000000100", kMBTypeIntra, 0, 1, 1},
    {"000000011", kMBTypeIntra, 1, 0, 1},   {"000000010", kMBTypeIntra, 1, 1, 1},
};

// Fills, for each code, every 9-bit index that begins with it: "001" (v 1, len 3) leaves 6 free
// bits and fills indexes 64..127. Entries no code reaches stay zero, with length 0.
template <size_t N>
constexpr std::array<McbpcEntry, 1 << kMcbpcBits> MakeMcbpcLookup(const McbpcCode (&codes)[N])
{
    std::array<McbpcEntry, 1 << kMcbpcBits> t{};
    for (const McbpcCode& c : codes) {
        uint32_t v = 0;
        int32_t len = 0;
        for (const char* p = c.bits; *p; ++p, ++len)
            v = 2 * v + uint32_t(*p - '0');
        const int32_t free = kMcbpcBits - len;
        for (uint32_t k = 0; k < (1u << free); k++)
            t[(v << free) | k] = McbpcEntry{uint8_t(len), c.type, c.cb, c.cr, c.dquant};
    }
    return t;
}

constexpr auto kIntraMcbpcLookup = MakeMcbpcLookup(kIntraMcbpc);
constexpr auto kInterMcbpcLookup = MakeMcbpcLookup(kInterMcbpc);

// Every string of the two tables has a type except the nine-bit ones with
// all-zero prefixes, which the readers report as kMBTypeNone.
constexpr int32_t CountUndefined(const std::array<McbpcEntry, 1 << kMcbpcBits>& t)
{
    int32_t n = 0;
    for (const McbpcEntry& e : t)
        n += e.length == 0;
    return n;
}
static_assert(CountUndefined(kIntraMcbpcLookup) == 8, "I-VOP MCBPC: only 000000xxx is undefined");
static_assert(CountUndefined(kInterMcbpcLookup) == 2, "P-VOP MCBPC: only 00000000x is undefined");

// --- coefficients ----------------------------------------------------------

constexpr int32_t kEscapeModeBase = 0x2000;  // 15-bit values from here hold an escape of mode 1 or 2

// One block through the given direct and escape lookups.
int32_t DecodeCoeffs(const G1CoeffEvent* direct, const G1CoeffEvent* escape, const BitStream* bs,
                     int16_t* coefficients, const uint8_t* scan, uint32_t bitPosition, int32_t firstPosition,
                     int32_t levelBits)
{
    // A copy leaves the caller's reader unmoved; the bits taken are returned instead.
    BitStream r = *bs;
    r.offset = bitPosition;
    int32_t p = firstPosition;
    for (;;) {
        // A direct entry gives the event whose code starts the 13-bit window; level 0 marks the
        // escape code.
        G1CoeffEvent e = direct[BitStream_ShowBits(&r, 13)];
        if (e.bits == kG1Invalid)
            return -1;
        BitStream_SkipBits(&r, e.bits);
        if (e.level == 0) {
            // Below 0x2000 the next two bits are 00: the fixed-length escape of last, a 6-bit run
            // and a levelBits-bit level.
            const uint32_t m = BitStream_ShowBits(&r, 15);
            if (m < uint32_t(kEscapeModeBase)) {
                BitStream_SkipBits(&r, 2);
                e.last = int32_t(BitStream_GetBits(&r, 1));
                e.run = int32_t(BitStream_GetBits(&r, 6));
                const int32_t v = int32_t(BitStream_GetBits(&r, levelBits));
                // With levelBits 8, v 0xFF has bit 7 set and becomes 255 - 256 = -1; v 0x7F stays
                // 127.
                e.level = (v & (1 << (levelBits - 1))) ? v - (1 << levelBits) : v;
            } else {
                // Other modes index the escape table by the 15 bits less 0x2000; an entry of level
                // 0 there is rejected.
                e = escape[m - kEscapeModeBase];
                if (e.bits == kG1Invalid || e.level == 0)
                    return -1;
                BitStream_SkipBits(&r, e.bits);
            }
        }
        // With p 1 and run 2 the level lands at scan[3] and p moves on to 4.
        p += e.run;
        if (p > 63)
            return -1;
        coefficients[scan[p]] = int16_t(e.level);
        p++;
        if (e.last)
            return int32_t(r.offset - bitPosition);
    }
}

}  // namespace

// One 9-bit look covers every code, the longest being nine bits; cbp[0..3] are left to
// MacroBlockBits_GetCBPY.
uint8_t MacroBlockBits_GetMCBPC(BitStream* bs, uint8_t vopMode, uint8_t* dquantFlag, uint8_t* cbp)
{
    *dquantFlag = 0;
    const auto& lookup = vopMode == VOP_I ? kIntraMcbpcLookup : kInterMcbpcLookup;
    const McbpcEntry& e = lookup[BitStream_ShowBits(bs, kMcbpcBits)];
    if (e.length == 0) {
        BitStream_SkipBits(bs, kMcbpcBits);
        return kMBTypeNone;
    }
    BitStream_SkipBits(bs, e.length);
    cbp[4] = e.cb;
    cbp[5] = e.cr;
    *dquantFlag = e.dquant ? kDQuantPresent : 0;
    return e.type;
}

int32_t MacroBlockBits_GetCBPY(BitStream* bs, uint8_t type, uint8_t* cbp)
{
    const VLCEntry& e = cbpy_lookup[BitStream_ShowBits(bs, 6)];
    if (e.value == kLookupInvalid)
        return -1;
    BitStream_SkipBits(bs, e.length);
    // Value 5 (0101) gives cbp[0..3] = 1,0,1,0 for intra and, inverted to 1010, 0,1,0,1 otherwise.
    const int32_t pattern = type == kMBTypeIntra ? e.value : e.value ^ 15;
    for (int32_t b = 0; b < 4; b++)
        cbp[b] = uint8_t((pattern >> b) & 1);
    return 0;
}

void MacroBlockBits_GetDQuant(BitStream* bs, int32_t* quantiser)
{
    static const int8_t kDQuant[4] = {-1, -2, 1, 2};
    *quantiser += kDQuant[BitStream_GetBits(bs, 2)];
}

int32_t BitStream_GetMVDCode(BitStream* bs)
{
    const uint32_t head = BitStream_ShowBits(bs, 13);
    // A leading 1 is the one-bit code of a zero difference.
    if (head & 0x1000) {
        BitStream_SkipBits(bs, 1);
        return 0;
    }
    const int32_t v = int32_t(head);
    int32_t index;
    // After the leading 0, the position of the first 1 picks a part of mvd_lookup: v 0x600 gives 6
    // - 2 = 4; v 200 gives kMvdLookupPart2 + 50 - 32; v 9 gives kMvdLookupPart3 + 5. Below 4 the
    // first eleven bits are all 0.
    if (v >= 512)
        index = (v >> 8) - 2;
    else if (v >= 128)
        index = kMvdLookupPart2 + (v >> 2) - 32;
    else if (v >= 4)
        index = kMvdLookupPart3 + v - 4;
    else
        return kMVDInvalid;
    const VLCEntry& e = mvd_lookup[size_t(index)];
    BitStream_SkipBits(bs, 1 + e.length);
    return e.value;
}

int32_t MacroBlockBits_GetPredictedMV(BitStream* bs, Motion* out, int32_t leftX, int32_t leftY, int32_t topX,
                                      int32_t topY, int32_t topRightX, int32_t topRightY, int32_t notFirstRow)
{
    // On the first row the top candidates become the left one, so the prediction is the left
    // vector.
    if (!notFirstRow) {
        topX = topRightX = leftX;
        topY = topRightY = leftY;
    }
    auto median = [](int32_t a, int32_t b, int32_t c) {
        const int32_t hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
        const int32_t lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
        // Sum less largest and smallest leaves the middle: (3, -1, 5) gives 7 - 5 + 1 = 3.
        return a + b + c - hi - lo;
    };
    // One period of 64 brings a sum back: 35 becomes -29, -40 becomes 24.
    auto wrap = [](int32_t v) { return v < -32 ? v + 64 : (v > 31 ? v - 64 : v); };
    const int32_t dx = BitStream_GetMVDCode(bs);
    if (dx == kMVDInvalid)
        return -1;
    // When dy has no code, dx's bits have already been consumed.
    const int32_t dy = BitStream_GetMVDCode(bs);
    if (dy == kMVDInvalid)
        return -1;
    out->x = int16_t(wrap(median(leftX, topX, topRightX) + dx));
    out->y = int16_t(wrap(median(leftY, topY, topRightY) + dy));
    return 0;
}

// The two readers differ only in the pair of lookups they pass.
int32_t VLC_DecodeIntraCoeffs_G1(const BitStream* bs, int16_t* coefficients, const uint8_t* scan,
                                 uint32_t bitPosition, int32_t firstPosition, int32_t levelBits)
{
    return DecodeCoeffs(gG1IntraLookup, gG1IntraEscapeLookup, bs, coefficients, scan, bitPosition, firstPosition,
                        levelBits);
}

int32_t VLC_DecodeInterCoeffs_G1(const BitStream* bs, int16_t* coefficients, const uint8_t* scan,
                                 uint32_t bitPosition, int32_t firstPosition, int32_t levelBits)
{
    return DecodeCoeffs(gG1InterLookup, gG1InterEscapeLookup, bs, coefficients, scan, bitPosition, firstPosition,
                        levelBits);
}
