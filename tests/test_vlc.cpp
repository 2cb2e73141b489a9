// Variable-length-code tables: the builder, every code of every built table
// walked back to its symbol, the byte-indexed lookups and put tables, the
// encoder's tables and the table-set lifetime.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/BitStream.h"
#include "core/Div3Tables.h"
#include "core/Memory.h"
#include "core/Utilities.h"
#include "core/VLC.h"
#include "core/VLCTables.h"

namespace {

// One code word held right-aligned in `code`, with its bit count in `length`; the tables'
// accessors and Window both work on this form.
struct Code {
    uint32_t code;
    int32_t length;
};

// The next 32 bits of a stream holding `c` followed by `tail`.
uint32_t Window(Code c, uint32_t tail)
{
    // The code is shifted to the top of a 32-bit word and the rest is filled with the top bits of
    // `tail`. For example, code 101 with length 3 gives 0xA0000000 | tail >> 3. A 32-bit code
    // takes no tail because shifting a 32-bit value by 32 is undefined in C++.
    return (c.code << (32 - c.length)) | (c.length == 32 ? 0 : tail >> c.length);
}

// One built table under test: `name` labels failures through SCOPED_TRACE, `count` is how many
// symbols are walked from 0, and `code` returns the code expected for symbol i.
struct TableCase {
    std::string name;
    const VLC* vlc;
    int32_t count;
    std::function<Code(int32_t)> code;
};

// Adapts a table of {code, length} rows of any element type to the TableCase callback. The lambda
// keeps only the pointer, so row i is read when the callback runs.
template <typename T>
std::function<Code(int32_t)> Pairs(const T (*pairs)[2])
{
    return [pairs](int32_t i) { return Code{uint32_t(pairs[i][0]), int32_t(pairs[i][1])}; };
}

// Every table of the MPEG-4 decoding set and of the DivX 3 set, with the
// source of its codes; symbol i is code i.
std::vector<TableCase> AllTables()
{
    // Each entry's count is the number of symbols whose codes are checked against the built VLC.
    std::vector<TableCase> t = {
        {"intra_MCBPC", &intra_MCBPC_vlc, 8, [](int32_t i) { return Code{intra_MCBPC_code[i], intra_MCBPC_bits[i]}; }},
        {"inter_MCBPC", &inter_MCBPC_vlc, 25, [](int32_t i) { return Code{inter_MCBPC_code[i], inter_MCBPC_bits[i]}; }},
        {"mvtab", &mvtab_vlc, 33, Pairs(mvtab)},
        {"rl_inter_G2", &rl_inter_G2.vlc, 103, Pairs(inter_vlc2)},
        {"rl_intra_G2", &rl_intra_G2.vlc, 103, Pairs(intra_vlc_table_G2)},
        {"dc_lum_size", &dc_lum_size_vlc, 13, Pairs(dc_lum_size_tab)},
        {"dc_chrom_size", &dc_chrom_size_vlc, 13, Pairs(dc_chrom_size_tab)},
        {"mb_type_b", &mb_type_b_vlc, 4, Pairs(mb_type_b_tab)},
        {"sprite_trajectory", &sprite_trajectory_vlc, 15, Pairs(sprite_trajectory_tab)},
        {"div3 dc_lum 0", &dc_lum_vlc[0], 120, Pairs(table0_dc_lum)},
        {"div3 dc_lum 1", &dc_lum_vlc[1], 120, Pairs(table1_dc_lum)},
        {"div3 chroma_dc 0", &chroma_dc_vlc[0], 120, Pairs(table0_dc_chroma)},
        {"div3 chroma_dc 1", &chroma_dc_vlc[1], 120, Pairs(table1_dc_chroma)},
        {"div3 mb_intra", &mb_intra_vlc, 64, Pairs(table_mb_intra)},
        {"div3 mb_non_intra", &mb_non_intra_vlc, 128, Pairs(table_mb_non_intra)},
    };
    // Run-level tables are walked to n inclusive, so the code at index n, which ReadEvent treats
    // as the escape, is checked too.
    for (int32_t k = 0; k < 6; k++)
        t.push_back({"div3 rl_table " + std::to_string(k), &rl_table[k].vlc, rl_table[k].n + 1, Pairs(rl_table[k].codes)});
    // Motion-vector tables keep codes and lengths in separate arrays, so this case uses a lambda
    // that reads both through the table pointer.
    for (int32_t k = 0; k < 2; k++) {
        const MVTable* mv = &mv_tables[k];
        t.push_back({"div3 mv " + std::to_string(k), &mv->vlc, mv->n + 1,
                     [mv](int32_t i) { return Code{mv->codes[i], mv->lengths[i]}; }});
    }
    return t;
}

// Builds the encoder's state-2 set and the state-3 set before each test, and frees every set
// afterwards. Each test therefore starts from freshly built tables, and nothing stays built for
// the VLCLifetime tests.
class VLCTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failing ASSERT in SetUp stops the fixture, and GoogleTest then skips the test body.
        ASSERT_EQ(VLC_InitTables(1, 2), 0);
        ASSERT_EQ(VLC_InitTables(0, 3), 0);
    }
    void TearDown() override { VLC_FreeTables(); }
};

// The check is repeated for every table of AllTables: it must be built, fit its allocation, and
// decode each code to its own index with its own length.
TEST_F(VLCTablesTest, EveryCodeOfEveryTableWalksBackToItsSymbol)
{
    for (const TableCase& tc : AllTables()) {
        SCOPED_TRACE(tc.name);
        ASSERT_NE(tc.vlc->lengths, nullptr);
        // `size` is the number of entries in use and may not pass what was allocated.
        EXPECT_LE(tc.vlc->size, tc.vlc->allocated);
        for (int32_t i = 0; i < tc.count; i++) {
            Code c = tc.code(i);
            // Whatever follows the code must not change its reading.
            for (uint32_t tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
                int32_t length = -1;
                // Decoding must give back both the symbol and the exact number of bits consumed,
                // whichever of the three tails follows.
                ASSERT_EQ(VLC_Decode(tc.vlc, Window(c, tail), &length), i) << "code " << i;
                ASSERT_EQ(length, c.length) << "code " << i;
            }
        }
    }
}

TEST_F(VLCTablesTest, WordsThatBeginNoCodeAreInvalid)
{
    struct Case {
        const VLC* vlc;
        Code word;
    } cases[] = {
        {&intra_MCBPC_vlc, {0, 6}},      // 000000
        {&inter_MCBPC_vlc, {0, 13}},     // below the stuffing code
        {&inter_MCBPC_vlc, {0xD, 13}},   // 0000000001101, between the extra codes
        {&mvtab_vlc, {1, 12}},           // 000000000001
        {&rl_intra_G2.vlc, {1, 12}},
        {&dc_lum_size_vlc, {0, 11}},
        {&mb_type_b_vlc, {0, 4}},
        {&sprite_trajectory_vlc, {0xFFF, 12}},
    };
    for (const Case& c : cases) {
        int32_t length = -1;
        // Each word is followed by zeros, so the decoder sees a prefix that no code of the table
        // starts with. It must return -1 and report 0 bits consumed.
        EXPECT_EQ(VLC_Decode(c.vlc, Window(c.word, 0), &length), -1);
        EXPECT_EQ(length, 0);
    }
}

// With a 9-bit first level, the codes longer than 9 bits live in sub-tables appended after the 512
// first-level entries, hence size > 512.
TEST_F(VLCTablesTest, InterMCBPCHasSubTablesForItsLongCodes)
{
    const VLC& v = inter_MCBPC_vlc;
    EXPECT_EQ(v.bits, 9);
    EXPECT_GT(v.size, 512);
    // 000000000 leads to the 11- and 13-bit codes; 000000001 is the stuffing code.
    EXPECT_LT(v.lengths[0], 0);
    // Entry 000000001 is a complete 9-bit code read directly from the first level.
    EXPECT_EQ(v.lengths[1], 9);
    EXPECT_EQ(v.symbols[1], 20);
    int32_t length = 0;
    EXPECT_EQ(VLC_Decode(&v, Window({1, 9}, 0), &length), 20);
    EXPECT_EQ(length, 9);
}

// The derived run-level arrays are recomputed from `runs` and `levels`. For each half (not-last,
// then last) and each value x from 0 to 64, the test finds the first index with run x, the largest
// level with run x, and the largest run with level x.
TEST_F(VLCTablesTest, RunLevelTablesDeriveFirstCodeAndMaxima)
{
    std::vector<const RLTable*> tables = {&rl_intra_G2, &rl_inter_G2};
    for (const RLTable& rl : rl_table)
        tables.push_back(&rl);
    for (const RLTable* rl : tables) {
        for (int32_t last = 0; last < 2; last++) {
            // Indices below `last` hold the not-last events, and those from `last` up to n hold
            // the last ones.
            int32_t begin = last ? rl->last : 0, end = last ? rl->n : rl->last;
            for (int32_t x = 0; x < 65; x++) {
                // `first` stays n when no event in the half has run x.
                int32_t first = rl->n, lmax = 0, rmax = 0;
                for (int32_t i = begin; i < end; i++) {
                    if (rl->runs[i] == x) {
                        if (first == rl->n)
                            first = i;
                        lmax = std::max<int32_t>(lmax, rl->levels[i]);
                    }
                    if (rl->levels[i] == x)
                        rmax = std::max<int32_t>(rmax, rl->runs[i]);
                }
                ASSERT_EQ(rl->index_run[last][x], first) << "n " << rl->n << " last " << last << " run " << x;
                ASSERT_EQ(rl->max_level[last][x], lmax);
                ASSERT_EQ(rl->max_run[last][x], rmax);
            }
        }
    }
    // These spot values also appear among VLCMaxima's ranges for the same format.
    EXPECT_EQ(rl_inter_G2.max_level[0][0], 12);
    EXPECT_EQ(rl_intra_G2.max_level[0][0], 27);
    EXPECT_EQ(rl_inter_G2.max_run[1][1], 40);
}

// LMAX and RMAX as the older format's decoder states them, range by range.
TEST(VLCMaxima, MatchTheStandardsLimits)
{
    struct Range {
        int32_t last, from, to, value;
    };
    // `ranges` are inclusive spans of x per `last` with the expected value. Any x outside them,
    // including -1 and values up to 79, must give `otherwise`, which is 0 for the level functions
    // and -1 for the run functions.
    struct Case {
        int32_t (*fn)(const VLCInfo*);
        bool byRun;
        std::vector<Range> ranges;
        int32_t otherwise;
    } cases[] = {
        {VLC_IntraMaxLevel, true,
         {{0, 0, 0, 27}, {0, 1, 1, 10}, {0, 2, 2, 5}, {0, 3, 3, 4}, {0, 4, 7, 3}, {0, 8, 9, 2}, {0, 10, 14, 1},
          {1, 0, 0, 8}, {1, 1, 1, 3}, {1, 2, 6, 2}, {1, 7, 20, 1}},
         0},
        {VLC_InterMaxLevel, true,
         {{0, 0, 0, 12}, {0, 1, 1, 6}, {0, 2, 2, 4}, {0, 3, 6, 3}, {0, 7, 10, 2}, {0, 11, 26, 1},
          {1, 0, 0, 3}, {1, 1, 1, 2}, {1, 2, 40, 1}},
         0},
        {VLC_IntraMaxRun, false,
         {{0, 1, 1, 14}, {0, 2, 2, 9}, {0, 3, 3, 7}, {0, 4, 4, 3}, {0, 5, 5, 2}, {0, 6, 10, 1}, {0, 11, 27, 0},
          {1, 1, 1, 20}, {1, 2, 2, 6}, {1, 3, 3, 1}, {1, 4, 8, 0}},
         -1},
        {VLC_InterMaxRun, false,
         {{0, 1, 1, 26}, {0, 2, 2, 10}, {0, 3, 3, 6}, {0, 4, 4, 2}, {0, 5, 6, 1}, {0, 7, 12, 0},
          {1, 1, 1, 40}, {1, 2, 2, 1}, {1, 3, 3, 0}},
         -1},
    };
    for (const Case& c : cases) {
        for (int32_t last = 0; last < 2; last++) {
            for (int32_t x = -1; x < 80; x++) {
                int32_t want = c.otherwise;
                for (const Range& r : c.ranges)
                    if (r.last == last && x >= r.from && x <= r.to)
                        want = r.value;
                // By-run cases put x in the second initializer and 1 in the third; the other cases
                // put 0 in the second and x in the third.
                VLCInfo info = {last, c.byRun ? x : 0, c.byRun ? 1 : x, 0, 0};
                ASSERT_EQ(c.fn(&info), want) << "last " << last << " x " << x;
            }
        }
    }
}

// --- Lookup and put tables --------------------------------------------------

int32_t Reverse4(int32_t v)
{
    // Reverses the four bits of v, so bit 0 becomes bit 3, bit 1 becomes bit 2, and so on. For
    // example, 1 becomes 8 and 3 becomes 12. The lookup's values are these reversed CBPY indices.
    return ((v & 1) << 3) | ((v & 2) << 1) | ((v >> 1) & 2) | ((v >> 3) & 1);
}

// cbpy_lookup has 6-bit indices. A code of length len fills the 2^(6-len) entries that begin with
// it, each holding the reversed value and len.
TEST(VLCLookups, CbpyLookupAndPutAgreeWithTableB8)
{
    // Indices 000000 and 000001 begin no code.
    EXPECT_EQ(cbpy_lookup[0].value, kLookupInvalid);
    EXPECT_EQ(cbpy_lookup[0].length, 0);
    EXPECT_EQ(cbpy_lookup[1].value, kLookupInvalid);
    int32_t covered = 0;
    for (int32_t v = 0; v < 16; v++) {
        int32_t len = cbpy_tab[v][1];
        for (int32_t k = 0; k < (1 << (6 - len)); k++) {
            const VLCEntry& e = cbpy_lookup[(cbpy_tab[v][0] << (6 - len)) + k];
            ASSERT_EQ(e.value, Reverse4(v));
            ASSERT_EQ(e.length, len);
            covered++;
        }
        // The put table is indexed by the mask; its code reads back to the mask.
        const VLCEntry& put = cbpy_put[Reverse4(v)];
        EXPECT_EQ(put.length, len);
        // Shifting the put code left by 6 - length aligns it at the top of a 6-bit index, so the
        // first lookup entry of that code must read back the mask.
        EXPECT_EQ(cbpy_lookup[put.value << (6 - put.length)].value, Reverse4(v));
    }
    // 62 is the full 64 entries minus the two invalid ones, which shows the codes cover the rest
    // without gaps.
    EXPECT_EQ(covered, 62);
    // 11 is CBPY 15 (all four blocks); 0011 is CBPY 0; 00101 is CBPY 1 = block 3 only.
    EXPECT_EQ(cbpy_lookup[0x30].value, 15);
    EXPECT_EQ(cbpy_lookup[0x0C].value, 0);
    EXPECT_EQ(cbpy_lookup[0x0A].value, 8);
}

// The luminance lookup has 8-bit indices and the chrominance lookup 9-bit ones. Every index but 0
// must name a size from 0 to 9, carry that size's code length, and start with that code.
TEST(VLCLookups, DCSizeLookupsCoverSizesZeroToNine)
{
    struct Case {
        const DCSizeEntry* lookup;
        int32_t bits;
        const uint8_t (*tab)[2];
    } cases[] = {{dc_lum_size_lookup.data(), 8, dc_lum_size_tab}, {dc_chrom_size_lookup.data(), 9, dc_chrom_size_tab}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.lookup[0].size, 0xAD);
        EXPECT_EQ(c.lookup[0].length, kLookupInvalid);
        for (int32_t i = 1; i < (1 << c.bits); i++) {
            int32_t size = c.lookup[i].size;
            ASSERT_LE(size, 9);
            int32_t len = c.tab[size][1];
            ASSERT_EQ(c.lookup[i].length, len);
            ASSERT_EQ(i >> (c.bits - len), c.tab[size][0]) << "index " << i;
        }
    }
}

TEST(VLCLookups, MvdLookupReadsEverySignedMotionCode)
{
    // Both signs of each magnitude from 1 to 32 are tried; 0 is skipped.
    for (int32_t m = -32; m <= 32; m++) {
        if (m == 0)
            continue;
        int32_t mag = m < 0 ? -m : m;
        // The code without its leading 0, then the sign bit, then filler bits.
        int32_t len = mvtab[mag][1];
        uint32_t rest = (uint32_t(mvtab[mag][0]) << 1) | (m < 0 ? 1 : 0);
        for (uint32_t fill : {0u, 0xFFFu}) {
            // The 12-bit window v holds the code after its leading 0, then the sign, then fill
            // bits. Masking with 0xFFF drops the bit above the window, which is that leading 0.
            uint32_t v = ((rest << (12 - len)) | (fill >> len)) & 0xFFF;
            // mvd_lookup has three parts chosen by the window's size. Windows of 512 and above use
            // their top bits, so 512 maps to entry 0. Windows from 128 to 511 map to
            // kMvdLookupPart2 + (v >> 2) - 32, so 128 maps to the part's first entry. Smaller
            // windows map to kMvdLookupPart3 + v - 4, so 4 maps to that part's first entry.
            int32_t index = v >= 512 ? (v >> 8) - 2 : v >= 128 ? kMvdLookupPart2 + (v >> 2) - 32 : kMvdLookupPart3 + v - 4;
            ASSERT_EQ(mvd_lookup[index].value, m) << "v " << v;
            // The length counts the code without its leading 0 plus the sign bit.
            ASSERT_EQ(mvd_lookup[index].length, len);
        }
    }
}

TEST_F(VLCTablesTest, MCBPCPutCodesReadBackThroughTheDecoder)
{
    // Intra groups: 0 intra (mb_type 3), 1 intra with dquant (4).
    for (int32_t i = 0; i < 8; i++) {
        // Put index i has the group in i >> 2 and the two chroma bits in i & 3.
        const VLCEntry& e = intra_MCBPC_put[i];
        int32_t length = 0;
        int32_t sym = VLC_Decode(&intra_MCBPC_vlc, Window({uint32_t(e.value), e.length}, 0), &length);
        ASSERT_EQ(length, e.length);
        int32_t cbpc = sym & 3;  // first bit Cb, second Cr
        EXPECT_EQ(sym >> 2, i >> 2);
        // The put index holds the symbol's two chroma bits swapped. For example, a symbol cbpc of
        // 2 is found at put index 1.
        EXPECT_EQ(((cbpc >> 1) & 1) | ((cbpc & 1) << 1), i & 3);
    }
    // Inter group bits: 1 four vectors, 2 dquant, 4 intra.
    const int32_t symbolGroup[8] = {0, 16, 8, 16, 4, 16, 12, 16};
    for (int32_t i = 0; i < 32; i++) {
        const VLCEntry& e = inter_MCBPC_put[i];
        int32_t length = 0;
        int32_t sym = VLC_Decode(&inter_MCBPC_vlc, Window({uint32_t(e.value), e.length}, 0), &length);
        ASSERT_EQ(length, e.length);
        EXPECT_EQ(sym & ~3, symbolGroup[i >> 2]) << "index " << i;
        int32_t cbpc = sym & 3;
        EXPECT_EQ(((cbpc >> 1) & 1) | ((cbpc & 1) << 1), i & 3);
    }
}

// --- Encoder's tables ---------------------------------------------------------

TEST_F(VLCTablesTest, MotionVectorCostAndFCode)
{
    // Each mv_bit_cost row is one f_code, and column 2048 is d = 0, so d runs from -2048 to 2047.
    const int16_t* f1 = &mv_bit_cost[1][2048];
    EXPECT_EQ(f1[0], 1);
    EXPECT_EQ(f1[1], 3);
    EXPECT_EQ(f1[-1], 3);
    EXPECT_EQ(f1[32], 13);
    EXPECT_EQ(f1[33], 14);
    // f_code 3: |d| 1..4 share motion_code 1 (2 bits), plus 3.
    EXPECT_EQ(mv_bit_cost[3][2048 + 4], 5);
    // The cost adds a sign bit and f_code - 1 residual bits to the motion code. That gives 2 + 1 +
    // 2 = 5 above. At d = -5 the expected 6 leaves 3 bits for the motion code.
    EXPECT_EQ(mv_bit_cost[3][2048 - 5], 6);
    EXPECT_EQ(mv_bit_cost[7][0], 7 + 12);  // d = -2048: m = 32

    struct Case {
        int32_t v, f;
    } cases[] = {{-32, 1}, {31, 1}, {0, 1}, {32, 2}, {-33, 2}, {-64, 2}, {63, 2}, {64, 3}, {1023, 6}, {1024, 7},
                 {-2048, 7}, {2047, 7}, {2048, 0}};
    // fcode_for_mv is indexed by v + 2048. f_code 1 covers -32 to 31, and each step up doubles the
    // range. v = 2048 lies past the f_code 7 range and gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(fcode_for_mv[c.v + 2048], c.f) << "v " << c.v;
}

TEST_F(VLCTablesTest, RunLevelEncodingExamples)
{
    // The encode tables are indexed through RLEncode_Index by last, run and signed level.
    auto inter = [](int32_t last, int32_t run, int32_t level) { return rl_encode_inter[RLEncode_Index(last, run, level)]; };
    EXPECT_EQ(inter(0, 0, 1).code, 0x4u);  // 10 + sign 0
    EXPECT_EQ(inter(0, 0, 1).length, 3);
    EXPECT_EQ(inter(0, 0, -1).code, 0x5u);
    // Level 13 is beyond LMAX 12: escape, 0, then the code of level 1.
    EXPECT_EQ(inter(0, 0, 13).code, (0x06u << 3) | 0x4u);
    EXPECT_EQ(inter(0, 0, 13).length, 8 + 3);
    // 2047 fits no short form: the 30-bit fixed-length escape.
    RLEncodeEntry e = inter(1, 5, 2047);
    EXPECT_EQ(e.length, 30);
    // The layout is ReadEvent's third escape form. The top ten bits hold the escape, form bits 11
    // and last = 1, followed by a 6-bit run, a marker bit at 0x2000, the 12-bit level and a final
    // marker.
    EXPECT_EQ(e.code, (31u << 20) | (5u << 14) | 0x2000u | (0x7FFu << 1) | 1u);
    // -2047 in 12-bit two's complement is 0x801; the mask keeps that level and the final marker.
    EXPECT_EQ(inter(0, 63, -2047).code & 0x1FFFu, ((0x801u) << 1) | 1u);
}

// Reads one coefficient event the way an MPEG-4 decoder does: the code (or
// the escape and one of its three forms) through the run-level table.
struct Event {
    // `bits` is the number of bits the event used; `last` and `run` stay -1 when a code inside an
    // escape fails to decode.
    int32_t last, run, level, bits;
};

// The stream sits left-aligned in 64 bits.
Event ReadEvent(const RLTable& rl, uint64_t stream)
{
    // show returns the n bits starting at bit pos by shifting the consumed bits out at the top and
    // the rest out at the bottom.
    auto show = [&stream](int32_t pos, int32_t n) { return uint32_t((stream << pos) >> (64 - n)); };
    // A symbol of -1, or one at or past n (the escape or beyond), fails. Symbols at or past `last`
    // are last events.
    auto readCode = [&](int32_t& pos, Event& ev) {
        int32_t len = 0;
        int32_t sym = VLC_Decode(&rl.vlc, show(pos, 32), &len);
        pos += len;
        if (sym < 0 || sym >= rl.n)
            return false;
        ev.last = sym >= rl.last;
        ev.run = rl.runs[sym];
        ev.level = rl.levels[sym];
        return true;
    };
    Event ev = {-1, -1, 0, 0};
    int32_t pos = 0, len = 0;
    int32_t sym = VLC_Decode(&rl.vlc, show(0, 32), &len);
    // Any symbol but the escape is read as an ordinary code. A failed decode there leaves last and
    // run at -1, which cannot match in the test.
    if (sym != rl.n) {
        readCode(pos, ev);
    } else {
        pos = len;
        // Escape form 0: the level read is an offset above the largest level its run has without
        // escape.
        if (show(pos, 1) == 0) {
            pos += 1;
            if (!readCode(pos, ev))
                return ev;
            ev.level += rl.max_level[ev.last][ev.run];
        } else if (show(pos, 2) == 2) {
            pos += 2;
            if (!readCode(pos, ev))
                return ev;
            // Escape form 10: the run is an offset past the largest run its level has, plus one.
            ev.run += rl.max_run[ev.last][ev.level] + 1;
        } else {
            pos += 2;
            ev.last = int32_t(show(pos, 1));
            ev.run = int32_t(show(pos + 1, 6));
            EXPECT_EQ(show(pos + 7, 1), 1u);
            uint32_t l = show(pos + 8, 12);
            // The level is 12-bit two's complement: 0x801 reads as -2047.
            ev.level = l >= 2048 ? int32_t(l) - 4096 : int32_t(l);
            EXPECT_EQ(show(pos + 20, 1), 1u);
            ev.bits = pos + 21;
            return ev;
        }
    }
    // Both coded forms end with a sign bit, 1 meaning negative.
    if (show(pos, 1))
        ev.level = -ev.level;
    ev.bits = pos + 1;
    return ev;
}

// This is exhaustive. For both tables and both values of last it covers each level from -2047 to
// 2047 except 0 and each run from 0 to 63. Every entry must be 3 to 30 bits, have no bits above
// its length, and read back to the same event using exactly its length.
TEST_F(VLCTablesTest, EveryRunLevelEventDecodesBack)
{
    struct Kind {
        const RLEncodeEntry* table;
        const RLTable* rl;
        bool intra;
    } kinds[] = {{rl_encode_intra, &rl_intra_G2, true}, {rl_encode_inter, &rl_inter_G2, false}};
    for (const Kind& k : kinds) {
        for (int32_t last = 0; last < 2; last++) {
            for (int32_t level = -2047; level <= 2047; level++) {
                if (level == 0)
                    continue;
                for (int32_t run = 0; run < 64; run++) {
                    const RLEncodeEntry& e = k.table[RLEncode_Index(last, run, level)];
                    ASSERT_GE(e.length, 3);
                    ASSERT_LE(e.length, 30);
                    ASSERT_EQ(e.code >> e.length, 0u);
                    Event ev = ReadEvent(*k.rl, uint64_t(e.code) << (64 - e.length));
                    ASSERT_TRUE(ev.last == last && ev.run == run && ev.level == level && ev.bits == e.length)
                        << (k.intra ? "intra" : "inter") << " last " << last << " run " << run << " level " << level
                        << " got " << ev.last << "/" << ev.run << "/" << ev.level << " in " << ev.bits;
                }
            }
        }
    }
}

// --- Builder ------------------------------------------------------------------

TEST(VLCBuilder, ElementSizesAndStridesReadTheSameCodes)
{
    // 0 -> 1, 1 -> 01, 2 -> 001, 3 -> 0001, laid out three ways.
    const uint8_t codes8[4] = {1, 1, 1, 1}, lens8[4] = {1, 2, 3, 4};
    // The builder's arguments are the table, first-level bits, count, then lengths and codes, each
    // given with its stride in bytes and element size. The three layouts use strides of 1, 4 and 8
    // bytes.
    const uint16_t pairs16[4][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}};
    const int32_t pairs32[4][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}};
    VLC a = {}, b = {}, c = {};
    ASSERT_EQ(InitVLCTable(&a, 2, 4, lens8, 1, 1, codes8, 1, 1), 0);
    ASSERT_EQ(InitVLCTable(&b, 2, 4, &pairs16[0][1], 4, 2, &pairs16[0][0], 4, 2), 0);
    ASSERT_EQ(InitVLCTable(&c, 2, 4, &pairs32[0][1], 8, 4, &pairs32[0][0], 8, 4), 0);
    for (const VLC* v : {&a, &b, &c}) {
        for (int32_t i = 0; i < 4; i++) {
            int32_t length = 0;
            EXPECT_EQ(VLC_Decode(v, Window({1, i + 1}, 0), &length), i);
            EXPECT_EQ(length, i + 1);
        }
        int32_t length = 0;
        // No code is all zeros, so a zero word has no symbol.
        EXPECT_EQ(VLC_Decode(v, 0, &length), -1);
    }
    // The 3- and 4-bit codes hang in a 2-bit sub-table below entry 00.
    EXPECT_EQ(a.lengths[0], -2);
    // Size 8 is the 4 first-level entries of the 2-bit level plus the 4 entries of that sub-table.
    EXPECT_EQ(a.size, 8);
    for (VLC* v : {&a, &b, &c}) {
        // Freeing resets every field, so a freed VLC reads as never built.
        FreeVLCTable(v);
        EXPECT_EQ(v->lengths, nullptr);
        EXPECT_EQ(v->symbols, nullptr);
        EXPECT_EQ(v->size, 0);
        EXPECT_EQ(v->allocated, 0);
        EXPECT_EQ(v->bits, 0);
    }
    // Null is accepted by both free functions.
    FreeVLCTable(nullptr);
    FreeRLTable(nullptr);
}

TEST(VLCBuilder, ZeroLengthEntriesAreSkipped)
{
    // Symbol 1 has length 0 and gets no code. Symbol 2's code is 00.
    const uint8_t codes[3] = {1, 0, 0}, lens[3] = {1, 0, 2};
    VLC v = {};
    ASSERT_EQ(InitVLCTable(&v, 4, 3, lens, 1, 1, codes, 1, 1), 0);
    int32_t length = 0;
    EXPECT_EQ(VLC_Decode(&v, 0x80000000u, &length), 0);
    EXPECT_EQ(VLC_Decode(&v, 0, &length), 2);
    // A window starting with 01 begins no code, because symbol 1 was skipped.
    EXPECT_EQ(VLC_Decode(&v, 0x40000000u, &length), -1);
    FreeVLCTable(&v);
}

TEST(VLCBuilderDeathTest, PrefixCollisionEndsTheProcess)
{
    struct Case {
        uint8_t codes[2], lens[2];
        int32_t bits;
    } cases[] = {
        {{1, 2}, {1, 2}, 4},   // 1 then its extension 10, both within the first level
        {{2, 1}, {2, 1}, 4},   // the same in the other order
        {{1, 4}, {1, 3}, 2},   // 1 and 100 with a 2-bit first level: the long code needs a sub-table
        {{4, 1}, {3, 1}, 2},
        {{3, 3}, {2, 2}, 4},   // the same code twice
    };
    for (const Case& c : cases) {
        // EXPECT_EXIT runs the build in a child process. The child must exit with status 1 and
        // print nothing on stderr but that one line.
        EXPECT_EXIT(
            {
                VLC v = {};
                InitVLCTable(&v, c.bits, 2, c.lens, 1, 1, c.codes, 1, 1);
            },
            ::testing::ExitedWithCode(1), "^bad vlc codes\n$");
    }
}

// --- Lifetime -----------------------------------------------------------------

TEST(VLCLifetime, EachSetBuildsOnceAndFreesAtShutdown)
{
    // The flags show which sets are built: one for the state-2 decoders, one for the state-2
    // encoder, one for state 1 and one for state 3.
    VLC_FreeTables();  // nothing built: nothing to do
    EXPECT_EQ(gG2TablesInited, 0);

    // Building for a decoder leaves the encoder's tables unbuilt.
    ASSERT_EQ(VLC_InitTables(0, 2), 0);
    EXPECT_EQ(gG2TablesInited, 1);
    EXPECT_EQ(gG2EncTablesInited, 0);
    EXPECT_EQ(rl_encode_intra, nullptr);
    const int8_t* built = rl_intra_G2.vlc.lengths;
    // A second call for a set that is already built returns 0 and keeps the same tables.
    ASSERT_EQ(VLC_InitTables(0, 2), 0);
    EXPECT_EQ(rl_intra_G2.vlc.lengths, built);

    ASSERT_EQ(VLC_InitTables(1, 2), 0);  // an encoder adds its own set
    EXPECT_EQ(gG2EncTablesInited, 1);
    // Adding the encoder set leaves the decoding tables where they were.
    EXPECT_EQ(rl_intra_G2.vlc.lengths, built);
    const RLEncodeEntry* enc = rl_encode_inter;
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(VLC_InitTables(1, 2), 0);
    EXPECT_EQ(rl_encode_inter, enc);

    ASSERT_EQ(VLC_InitTables(0, 1), 0);
    EXPECT_EQ(gG1DecodingTablesInited, 1);
    const G1CoeffEvent* direct = gG1IntraLookup;
    ASSERT_EQ(VLC_InitTables(0, 1), 0);
    EXPECT_EQ(gG1IntraLookup, direct);

    ASSERT_EQ(VLC_InitTables(0, 3), 0);
    EXPECT_EQ(gDIV3DecodingTablesInited, 1);
    const int8_t* div3 = mv_tables[0].vlc.lengths;
    ASSERT_EQ(VLC_InitTables(0, 3), 0);
    EXPECT_EQ(mv_tables[0].vlc.lengths, div3);

    // States 4 and 0 return 0 as well.
    EXPECT_EQ(VLC_InitTables(0, 4), 0);  // H.264 has no tables
    EXPECT_EQ(VLC_InitTables(0, 0), 0);

    // One free releases every set, clears each flag, and nulls the derived arrays as well as the
    // VLCs.
    VLC_FreeTables();
    EXPECT_EQ(gG2TablesInited, 0);
    EXPECT_EQ(gG2EncTablesInited, 0);
    EXPECT_EQ(gG1DecodingTablesInited, 0);
    EXPECT_EQ(gDIV3DecodingTablesInited, 0);
    EXPECT_EQ(rl_intra_G2.vlc.lengths, nullptr);
    EXPECT_EQ(rl_intra_G2.max_level[0], nullptr);
    EXPECT_EQ(rl_encode_intra, nullptr);
    EXPECT_EQ(rl_encode_inter, nullptr);
    EXPECT_EQ(gG1IntraLookup, nullptr);
    EXPECT_EQ(gG1InterCoeffMap, nullptr);
    EXPECT_EQ(mv_tables[1].vlc.lengths, nullptr);
    EXPECT_EQ(rl_table[5].index_run[1], nullptr);
    // A second free with nothing built is harmless.
    VLC_FreeTables();

    // A later start-up builds again.
    ASSERT_EQ(VLC_InitTables(0, 3), 0);
    EXPECT_NE(mb_intra_vlc.lengths, nullptr);
    VLC_FreeTables();
}

// Log2 is the floor of the base-2 logarithm, and 0 gives 0.
TEST(Utilities, Log2)
{
    struct Case {
        uint32_t x;
        int32_t want;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {24, 4}, {31, 4}, {32, 5}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(Log2(c.x), c.want) << c.x;
}

}  // namespace

namespace {

// Bytes of a stream written as '0'/'1' characters, zero-padded.
std::vector<uint8_t> BitsToBytes(const std::string& bits)
{
    // Eight extra zero bytes follow the last whole byte, so reads past the written bits see zeros.
    // Only '1' sets a bit, MSB first.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8 + 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

// The size code is read first, then `size` value bits. A leading 1 is taken as-is, and otherwise
// the value is the bits minus 2^size - 1: for example, 010 at size 3 is 2 - 7 = -5. Sizes above 8
// also take a marker bit.
TEST_F(VLCTablesTest, DCDifferentialsThroughTheSizeCodes)
{
    struct Case {
        int32_t block;
        const char* bits;
        int32_t want;
        uint32_t used;
    } cases[] = {
        {0, "011", 0, 3},                        // size 0
        {0, "11" "1", 1, 3},                     // size 1
        {0, "11" "0", -1, 3},
        {3, "010" "101", 5, 6},                  // size 3
        {3, "010" "010", -5, 6},
        {1, "00000001" "100000000" "1", 256, 18},  // size 9: marker bit after the value
        {2, "00000001" "011111111" "1", -256, 18},
        {4, "01" "10", 2, 4},                    // chroma size 2
        {5, "000000000001" "000000000000" "1", -4095, 25},
        {0, "00000000000", -1, 0},               // no size code
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = BitsToBytes(c.bits);
        // The stream's bit length is the whole buffer, padding included.
        BitStream bs = {bytes.data(), 0, 0, uint32_t(bytes.size() * 8), 0};
        EXPECT_EQ(G2_GetDCDiffVLC(&bs, c.block), c.want) << c.bits;
        EXPECT_EQ(bs.offset, c.used) << c.bits;
    }
}

// A set whose build runs out of memory at any allocation leaves nothing
// behind and reports 1; the next attempt builds it.
TEST(VLCLifetime, AllocationFailureAnywhereLeavesNothingBuilt)
{
    struct Case {
        int32_t role, state;
        const int32_t* flag;
    } cases[] = {{0, 1, &gG1DecodingTablesInited}, {0, 2, &gG2TablesInited}, {1, 2, &gG2EncTablesInited},
                 {0, 3, &gDIV3DecodingTablesInited}};
    // For each set, n grows until a build succeeds. Each failing build must return 1, leave the
    // set's flag clear, and free everything it allocated.
    for (const Case& c : cases) {
        if (c.role == 1) {
            ASSERT_EQ(VLC_InitTables(0, c.state), 0);  // the decoding set exists already
        }
        // The live count is taken after any decoding set is built, so only this set's allocations
        // are compared.
        const int64_t live = Mem_LiveCount();
        int32_t failures = 0;
        for (int32_t n = 1;; n++) {
            Mem_FailAfter(n);
            int32_t r = VLC_InitTables(c.role, c.state);
            // Failure injection is switched off right after the build so that the checks and later
            // tests allocate normally.
            Mem_FailAfter(0);
            if (r == 0)
                break;
            ASSERT_EQ(r, 1);
            ASSERT_EQ(*c.flag, 0) << "state " << c.state << " allocation " << n;
            ASSERT_EQ(Mem_LiveCount(), live) << "state " << c.state << " allocation " << n;
            failures++;
        }
        // The loop must have failed at least 2 times for the encoder set and at least 5 times for
        // the others.
        EXPECT_GT(failures, c.role == 1 ? 1 : 4) << "state " << c.state;
        EXPECT_EQ(*c.flag, 1);
        VLC_FreeTables();
    }
}

}  // namespace
