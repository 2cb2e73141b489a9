// Code data of ISO/IEC 14496-2 and the lookup and put tables derived from it
// at compile time, so that each code exists in one place only.
#include "VLCTables.h"

// Tables B-6 .. B-33. Definitions are constexpr so that the derived tables
// below can be computed from them while compiling.
constexpr uint8_t intra_MCBPC_code[8] = {1, 1, 2, 3, 1, 1, 2, 3};

// Symbol s is the right-aligned code intra_MCBPC_code[s] written in intra_MCBPC_bits[s] bits, so
// symbol 0 is the single bit 1 and symbol 5 is 000001.
constexpr uint8_t intra_MCBPC_bits[8] = {1, 3, 3, 3, 4, 6, 6, 6};

constexpr uint8_t inter_MCBPC_code[25] = {
    1, 3, 2, 5, 3, 4, 3, 3, 3, 7, 6, 5, 4,
    4, 3, 2, 2, 5, 4, 5, 1, 2, 12, 14, 15,
};

// Code and length arrays are parallel by symbol; symbol 8, for example, is code 3 in 3 bits,
// written 011. Lengths reach 13 bits, longer than the 9-bit first level of inter_MCBPC_vlc, so the
// longest codes go through a sub-table.
constexpr uint8_t inter_MCBPC_bits[25] = {
    1, 4, 4, 6, 5, 8, 8, 7, 3, 7, 7, 9, 6,
    9, 9, 9, 3, 7, 7, 8, 9, 11, 13, 13, 13,
};

// Row v is the code of the standard's CBPY value v; the lookup and put tables below pass indexes
// through Reverse4 to reach CbpMask order.
constexpr uint8_t cbpy_tab[16][2] = {
    {0x3, 4}, {0x5, 5}, {0x4, 5}, {0x9, 4}, {0x3, 5}, {0x7, 4}, {0x2, 6}, {0xB, 4},
    {0x2, 5}, {0x3, 6}, {0x5, 4}, {0xA, 4}, {0x4, 4}, {0x8, 4}, {0x6, 4}, {0x3, 2},
};

// Every code after row 0 begins with a 0 bit, e.g. row 1 is 01; MakeMvdLookup depends on this when
// it drops that bit and appends the sign.
constexpr uint8_t mvtab[33][2] = {
    {0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x3, 6}, {0x5, 7}, {0x4, 7}, {0x3, 7},
    {0xB, 9}, {0xA, 9}, {0x9, 9}, {0x11, 10}, {0x10, 10}, {0xF, 10}, {0xE, 10}, {0xD, 10},
    {0xC, 10}, {0xB, 10}, {0xA, 10}, {0x9, 10}, {0x8, 10}, {0x7, 10}, {0x6, 10}, {0x5, 10},
    {0x4, 10}, {0x7, 11}, {0x6, 11}, {0x5, 11}, {0x4, 11}, {0x3, 11}, {0x2, 11}, {0x3, 12},
    {0x2, 12},
};

// Only sizes 0..9 fit the 8-bit luma lookup built below; sizes 10..12 have 9..11-bit codes whose
// first 8 bits are all 0, the lookup's invalid index 0.
constexpr uint8_t dc_lum_size_tab[13][2] = {
    {0x3, 3}, {0x3, 2}, {0x2, 2}, {0x2, 3}, {0x1, 3}, {0x1, 4}, {0x1, 5}, {0x1, 6},
    {0x1, 7}, {0x1, 8}, {0x1, 9}, {0x1, 10}, {0x1, 11},
};

// The 9-bit chroma lookup covers sizes 0..9, whose longest code 000000001 lands at index 1; sizes
// 10..12 begin with nine 0 bits.
constexpr uint8_t dc_chrom_size_tab[13][2] = {
    {0x3, 2}, {0x2, 2}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x1, 5}, {0x1, 6}, {0x1, 7},
    {0x1, 8}, {0x1, 9}, {0x1, 10}, {0x1, 11}, {0x1, 12},
};

// Row t is a single 1 bit preceded by t zeros.
constexpr uint8_t mb_type_b_tab[4][2] = {
    {0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4},
};

// Held as uint16_t because codes reach 12 bits; from row 6 on each row adds one more leading 1
// before the trailing 0.
constexpr uint16_t sprite_trajectory_tab[15][2] = {
    {0x0, 2}, {0x2, 3}, {0x3, 3}, {0x4, 3}, {0x5, 3}, {0x6, 3}, {0xE, 4}, {0x1E, 5},
    {0x3E, 6}, {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x7FE, 11}, {0xFFE, 12},
};

// Entry i below 102 is the code of the event at index i of the run and level arrays; entry 102,
// 0000011, is the escape, the same word as kEscapeLength and kEscapeCode in the older-format
// decoder.
constexpr uint16_t intra_vlc_table_G2[103][2] = {
    {0x2, 2}, {0x6, 3}, {0xF, 4}, {0xD, 5}, {0xC, 5}, {0x15, 6}, {0x13, 6}, {0x12, 6},
    {0x17, 7}, {0x1F, 8}, {0x1E, 8}, {0x1D, 8}, {0x25, 9}, {0x24, 9}, {0x23, 9}, {0x21, 9},
    {0x21, 10}, {0x20, 10}, {0xF, 10}, {0xE, 10}, {0x7, 11}, {0x6, 11}, {0x20, 11}, {0x21, 11},
    {0x50, 12}, {0x51, 12}, {0x52, 12}, {0xE, 4}, {0x14, 6}, {0x16, 7}, {0x1C, 8}, {0x20, 9},
    {0x1F, 9}, {0xD, 10}, {0x22, 11}, {0x53, 12}, {0x55, 12}, {0xB, 5}, {0x15, 7}, {0x1E, 9},
    {0xC, 10}, {0x56, 12}, {0x11, 6}, {0x1B, 8}, {0x1D, 9}, {0xB, 10}, {0x10, 6}, {0x22, 9},
    {0xA, 10}, {0xD, 6}, {0x1C, 9}, {0x8, 10}, {0x12, 7}, {0x1B, 9}, {0x54, 12}, {0x14, 7},
    {0x1A, 9}, {0x57, 12}, {0x19, 8}, {0x9, 10}, {0x18, 8}, {0x23, 11}, {0x17, 8}, {0x19, 9},
    {0x18, 9}, {0x7, 10}, {0x58, 12}, {0x7, 4}, {0xC, 6}, {0x16, 8}, {0x17, 9}, {0x6, 10},
    {0x5, 11}, {0x4, 11}, {0x59, 12}, {0xF, 6}, {0x16, 9}, {0x5, 10}, {0xE, 6}, {0x4, 10},
    {0x11, 7}, {0x24, 11}, {0x10, 7}, {0x25, 11}, {0x13, 7}, {0x5A, 12}, {0x15, 8}, {0x5B, 12},
    {0x14, 8}, {0x13, 8}, {0x1A, 8}, {0x15, 9}, {0x14, 9}, {0x13, 9}, {0x12, 9}, {0x11, 9},
    {0x26, 11}, {0x27, 11}, {0x5C, 12}, {0x5D, 12}, {0x5E, 12}, {0x5F, 12}, {0x3, 7},
};

// Entries from kIntraFirstLast (67) on form the last = 1 group, where runs restart at 0.
constexpr int8_t intra_run_table_G2[102] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4,
    4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 9, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0,
    0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20,
};

// Within each run the levels count up from 1, so the last level listed for a run is its LMAX, e.g.
// 27 for last = 0, run 0.
constexpr int8_t intra_level_table_G2[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 1, 2, 3, 4, 1, 2,
    3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5,
    6, 7, 8, 1, 2, 3, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1,
};

constexpr uint16_t inter_vlc2[103][2] = {
    {0x2, 2}, {0xF, 4}, {0x15, 6}, {0x17, 7}, {0x1F, 8}, {0x25, 9}, {0x24, 9}, {0x21, 10},
    {0x20, 10}, {0x7, 11}, {0x6, 11}, {0x20, 11}, {0x6, 3}, {0x14, 6}, {0x1E, 8}, {0xF, 10},
    {0x21, 11}, {0x50, 12}, {0xE, 4}, {0x1D, 8}, {0xE, 10}, {0x51, 12}, {0xD, 5}, {0x23, 9},
    {0xD, 10}, {0xC, 5}, {0x22, 9}, {0x52, 12}, {0xB, 5}, {0xC, 10}, {0x53, 12}, {0x13, 6},
    {0xB, 10}, {0x54, 12}, {0x12, 6}, {0xA, 10}, {0x11, 6}, {0x9, 10}, {0x10, 6}, {0x8, 10},
    {0x16, 7}, {0x55, 12}, {0x15, 7}, {0x14, 7}, {0x1C, 8}, {0x1B, 8}, {0x21, 9}, {0x20, 9},
    {0x1F, 9}, {0x1E, 9}, {0x1D, 9}, {0x1C, 9}, {0x1B, 9}, {0x1A, 9}, {0x22, 11}, {0x23, 11},
    {0x56, 12}, {0x57, 12}, {0x7, 4}, {0x19, 9}, {0x5, 11}, {0xF, 6}, {0x4, 11}, {0xE, 6},
    {0xD, 6}, {0xC, 6}, {0x13, 7}, {0x12, 7}, {0x11, 7}, {0x10, 7}, {0x1A, 8}, {0x19, 8},
    {0x18, 8}, {0x17, 8}, {0x16, 8}, {0x15, 8}, {0x14, 8}, {0x13, 8}, {0x18, 9}, {0x17, 9},
    {0x16, 9}, {0x15, 9}, {0x14, 9}, {0x13, 9}, {0x12, 9}, {0x11, 9}, {0x7, 10}, {0x6, 10},
    {0x5, 10}, {0x4, 10}, {0x24, 11}, {0x25, 11}, {0x26, 11}, {0x27, 11}, {0x58, 12}, {0x59, 12},
    {0x5A, 12}, {0x5B, 12}, {0x5C, 12}, {0x5D, 12}, {0x5E, 12}, {0x5F, 12}, {0x3, 7},
};

// Index 57, run 26 at level 1, is the longest run of the last = 0 group, so max_run table 2 gives
// 26 for level 1.
constexpr int8_t inter_run_table_G2[102] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,
    3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
    35, 36, 37, 38, 39, 40,
};

// Run 0 of the inter last = 0 group reaches level 12, the LMAX that the level-offset escape adds
// to a decoded level.
constexpr int8_t inter_level_table_G2[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 1, 2,
    3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1,
};
namespace {

constexpr int32_t Reverse2(int32_t v)
{
    // Swaps the two low bits: 1 becomes 2, 2 becomes 1, and 0 and 3 stay; applying it twice gives
    // the input back.
    return ((v & 1) << 1) | ((v >> 1) & 1);
}

constexpr int32_t Reverse4(int32_t v)
{
    // Reverses the four low bits, e.g. 1 -> 8 and 6 -> 6; being its own inverse, it serves both
    // the lookup and the put direction.
    return ((v & 1) << 3) | ((v & 2) << 1) | ((v >> 1) & 2) | ((v >> 3) & 1);
}

constexpr std::array<VLCInfo, 102> MakeInterCoeffInfo()
{
    std::array<VLCInfo, 102> t{};
    // Entry i pairs code word i with its own Table B-17 meaning; last follows from i alone because
    // the last = 1 group starts at kInterFirstLast.
    for (int32_t i = 0; i < kCoeffCodes; i++)
        t[i] = VLCInfo{i >= kInterFirstLast ? 1 : 0, inter_run_table_G2[i], inter_level_table_G2[i],
                       inter_vlc2[i][1], inter_vlc2[i][0]};
    return t;
}

// The Table B-17 code words, each with the meaning Table B-16 gives it; an
// entry whose code word Table B-16 lacks keeps length 0.
constexpr std::array<VLCInfo, 102> MakeIntraCoeffInfo()
{
    // Zero-initialised, so an entry that finds no intra match keeps length 0, which
    // EveryIntraCodeFound rejects at compile time.
    std::array<VLCInfo, 102> t{};
    for (int32_t i = 0; i < kCoeffCodes; i++) {
        for (int32_t j = 0; j < kCoeffCodes; j++) {
            // Code and length must both match, since one value at different lengths is a different
            // word: 0x21 appears with lengths 9, 10 and 11 in the intra table.
            if (intra_vlc_table_G2[j][0] == inter_vlc2[i][0] && intra_vlc_table_G2[j][1] == inter_vlc2[i][1]) {
                // The meaning comes from intra index j and the code word from inter index i, so
                // both description tables share Table B-17 order and one index.
                t[i] = VLCInfo{j >= kIntraFirstLast ? 1 : 0, intra_run_table_G2[j], intra_level_table_G2[j],
                               inter_vlc2[i][1], inter_vlc2[i][0]};
                break;
            }
        }
    }
    return t;
}

// Half-open range [first, end) of one last group inside a pair of run and level arrays.
struct CoeffTableRef {
    const int8_t* runs;
    const int8_t* levels;
    int32_t first;
    int32_t end;
};

constexpr CoeffTableRef CoeffTable(int32_t t)
{
    switch (t) {
    case 0: return {intra_run_table_G2, intra_level_table_G2, 0, kIntraFirstLast};
    case 1: return {intra_run_table_G2, intra_level_table_G2, kIntraFirstLast, kCoeffCodes};
    case 2: return {inter_run_table_G2, inter_level_table_G2, 0, kInterFirstLast};
    // Any t from 3 up selects the inter last = 1 group.
    default: return {inter_run_table_G2, inter_level_table_G2, kInterFirstLast, kCoeffCodes};
    }
}

constexpr std::array<std::array<int8_t, 64>, 4> MakeMaxLevel()
{
    // Zero-initialised, so a run with no code keeps LMAX 0, the value DecodeEscape rejects.
    std::array<std::array<int8_t, 64>, 4> m{};
    for (int32_t t = 0; t < 4; t++) {
        CoeffTableRef r = CoeffTable(t);
        // Example: table 0 holds run 0 at levels 1..27, giving LMAX 27.
        for (int32_t i = r.first; i < r.end; i++)
            if (r.levels[i] > m[t][r.runs[i]])
                m[t][r.runs[i]] = r.levels[i];
    }
    return m;
}

constexpr std::array<std::array<int8_t, 256>, 4> MakeMaxRun()
{
    std::array<std::array<int8_t, 256>, 4> m{};
    for (int32_t t = 0; t < 4; t++) {
        for (int32_t l = 0; l < 256; l++)
            m[t][l] = -1;
        CoeffTableRef r = CoeffTable(t);
        for (int32_t i = r.first; i < r.end; i++)
            if (r.runs[i] > m[t][r.levels[i]])
                m[t][r.levels[i]] = r.runs[i];
    }
    return m;
}

constexpr CoeffVlcTable MakeCoeffVlc()
{
    // Zero-initialised, so every (run, level) without a code keeps length 0.
    CoeffVlcTable t{};
    for (int32_t k = 0; k < 4; k++) {
        CoeffTableRef r = CoeffTable(k);
        // Tables 0 and 1 take code words from the intra array, 2 and 3 from the inter array, at
        // the same index i as the run and level arrays.
        const uint16_t(*codes)[2] = k < 2 ? intra_vlc_table_G2 : inter_vlc2;
        for (int32_t i = r.first; i < r.end; i++)
            t[k][r.runs[i]][r.levels[i] - 1] = VLCEntry{codes[i][0], codes[i][1]};
    }
    return t;
}

constexpr std::array<VLCEntry, 64> MakeCbpyLookup()
{
    std::array<VLCEntry, 64> t{};
    for (VLCEntry& e : t)
        e = VLCEntry{kLookupInvalid, 0};
    for (int32_t v = 0; v < 16; v++) {
        int32_t len = cbpy_tab[v][1];
        // A code of len bits owns every 6-bit index it prefixes: shifted to the top, its 6 - len
        // free bits are enumerated. Row 15, code 11 in 2 bits, fills 48..63.
        int32_t start = cbpy_tab[v][0] << (6 - len);
        for (int32_t k = 0; k < (1 << (6 - len)); k++)
            t[start + k] = VLCEntry{Reverse4(v), len};
    }
    return t;
}

// Sizes 0..9 of a DC-size table through an index of `bits` bits.
template <std::size_t N>
constexpr std::array<DCSizeEntry, N> MakeDCSizeLookup(const uint8_t (&tab)[13][2], int32_t bits)
{
    std::array<DCSizeEntry, N> t{};
    for (DCSizeEntry& e : t)
        e = DCSizeEntry{0xAD, kLookupInvalid};
    for (int32_t size = 0; size <= 9; size++) {
        int32_t len = tab[size][1];
        // Same prefix fill as the CBPY lookup, with N equal to 1 << bits.
        int32_t start = tab[size][0] << (bits - len);
        for (int32_t k = 0; k < (1 << (bits - len)); k++)
            t[start + k] = DCSizeEntry{uint8_t(size), len};
    }
    return t;
}

constexpr int32_t MvdIndex(int32_t v)
{
    // Step 256 here: v 512..4095 maps to entries 0..13.
    if (v >= 512)
        return (v >> 8) - 2;
    if (v >= 128)
        return kMvdLookupPart2 + (v >> 2) - 32;
    // Step 1: v 4..127 maps to entries 110..233, the last of the 234.
    return kMvdLookupPart3 + v - 4;
}

// Every motion code but that of 0, its leading 0 dropped and its sign bit
// appended, spread over the 12-bit values it begins.
constexpr std::array<VLCEntry, 234> MakeMvdLookup()
{
    std::array<VLCEntry, 234> t{};
    for (VLCEntry& e : t)
        e = VLCEntry{kLookupInvalid, 0};
    // Magnitude 0 is left out; its code is the single bit 1 and never reaches this lookup.
    for (int32_t m = 1; m <= 32; m++) {
        for (int32_t sign = 0; sign < 2; sign++) {
            int32_t len = mvtab[m][1];  // leading 0 dropped, sign added
            int32_t code = (mvtab[m][0] << 1) | sign;
            // Example m = 1: code 01 loses its 0 and gains the sign, giving 2 bits; sign 0 gives
            // code 2, start 2048, so v 2048..3071 fill entries 6..9 with {1, 2}, and sign 1 fills
            // 10..13 with {-1, 2}.
            int32_t start = code << (12 - len);
            for (int32_t k = 0; k < (1 << (12 - len)); k++)
                t[MvdIndex(start + k)] = VLCEntry{sign ? -m : m, len};
        }
    }
    return t;
}

constexpr std::array<VLCEntry, 8> MakeIntraMCBPCPut()
{
    std::array<VLCEntry, 8> t{};
    for (int32_t i = 0; i < 8; i++) {
        // Example i = 1 (Cb only): sym = 0 + Reverse2(1) = 2, so the put entry is code 2 in 3
        // bits.
        int32_t sym = (i & ~3) + Reverse2(i & 3);
        t[i] = VLCEntry{intra_MCBPC_code[sym], intra_MCBPC_bits[sym]};
    }
    return t;
}

constexpr std::array<VLCEntry, 32> MakeInterMCBPCPut()
{
    // First symbol of each group: inter, four vectors, inter+dquant, four
    // vectors, intra, four vectors, intra+dquant, four vectors.
    constexpr int32_t base[8] = {0, 16, 8, 16, 4, 16, 12, 16};
    std::array<VLCEntry, 32> t{};
    for (int32_t i = 0; i < 32; i++) {
        // Example i = 9: group 2 (dquant) has base 8 and Reverse2(1) = 2, so symbol 10, code 6 in
        // 7 bits.
        int32_t sym = base[i >> 2] + Reverse2(i & 3);
        t[i] = VLCEntry{inter_MCBPC_code[sym], inter_MCBPC_bits[sym]};
    }
    return t;
}

constexpr std::array<VLCEntry, 16> MakeCbpyPut()
{
    std::array<VLCEntry, 16> t{};
    for (int32_t i = 0; i < 16; i++)
        t[i] = VLCEntry{cbpy_tab[Reverse4(i)][0], cbpy_tab[Reverse4(i)][1]};
    return t;
}

}  // namespace

constexpr std::array<VLCInfo, 102> inter_coeff_info = MakeInterCoeffInfo();
constexpr std::array<VLCInfo, 102> intra_coeff_info = MakeIntraCoeffInfo();
constexpr std::array<std::array<int8_t, 64>, 4> max_level = MakeMaxLevel();
constexpr std::array<std::array<int8_t, 256>, 4> max_run = MakeMaxRun();
constexpr CoeffVlcTable coeff_vlc = MakeCoeffVlc();
constexpr std::array<VLCEntry, 64> cbpy_lookup = MakeCbpyLookup();
// Template sizes equal 1 << bits: 256 entries for the 8-bit luma index, 512 for the 9-bit chroma
// index.
constexpr std::array<DCSizeEntry, 256> dc_lum_size_lookup = MakeDCSizeLookup<256>(dc_lum_size_tab, 8);
constexpr std::array<DCSizeEntry, 512> dc_chrom_size_lookup = MakeDCSizeLookup<512>(dc_chrom_size_tab, 9);
constexpr std::array<VLCEntry, 234> mvd_lookup = MakeMvdLookup();
constexpr std::array<VLCEntry, 8> intra_MCBPC_put = MakeIntraMCBPCPut();
constexpr std::array<VLCEntry, 32> inter_MCBPC_put = MakeInterMCBPCPut();
constexpr std::array<VLCEntry, 16> cbpy_put = MakeCbpyPut();

namespace {

constexpr bool EveryIntraCodeFound()
{
    // Holds only when every Table B-17 code word was found in Table B-16.
    for (const VLCInfo& e : intra_coeff_info)
        if (e.length == 0)
            return false;
    return true;
}

constexpr bool MvdLookupComplete()
{
    // Holds only when every one of the 234 entries was written by some motion code.
    for (const VLCEntry& e : mvd_lookup)
        if (e.value == kLookupInvalid)
            return false;
    return true;
}

static_assert(EveryIntraCodeFound(), "Tables B-16 and B-17 share their code words");
static_assert(MvdLookupComplete(), "every 12-bit value from 4 up begins a motion code");
// Index 0 stays invalid and index 1 holds size 9, the longest code each lookup covers.
static_assert(dc_lum_size_lookup[0].length == kLookupInvalid && dc_lum_size_lookup[1].size == 9, "");
static_assert(dc_chrom_size_lookup[0].length == kLookupInvalid && dc_chrom_size_lookup[1].size == 9, "");

}  // namespace
