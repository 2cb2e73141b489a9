// The coefficient decoders' direct lookup: every regular code of every
// built-in run-level table, with either sign, read through it as the code
// table itself spells it, and the reads that stop at a code it leaves to the
// table or at the end of a short buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/Div3Tables.h"
#include "core/VLC.h"
#include "core/VLCTables.h"
#include "core/ZigZag.h"
#include "decoder/RunLevelLookup.h"

using blocktest::Bytes;
using blocktest::Reader;

namespace {

class RunLevelLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VLC_InitTables(0, 2), 0);
        ASSERT_EQ(VLC_InitTables(0, 3), 0);
    }
    void TearDown() override { VLC_FreeTables(); }
};

std::string Bits(uint32_t code, int32_t length)
{
    std::string s;
    for (int32_t b = length - 1; b >= 0; b--)
        s += ((code >> b) & 1) ? '1' : '0';
    return s;
}

std::vector<std::pair<std::string, const RLTable*>> BuiltInTables()
{
    std::vector<std::pair<std::string, const RLTable*>> t = {{"mpeg4 intra", &rl_intra_G2},
                                                              {"mpeg4 inter", &rl_inter_G2}};
    for (int k = 0; k < 6; k++)
        t.push_back({"div3 " + std::to_string(k), &rl_table[k]});
    return t;
}

}  // namespace

// Each code is followed by its sign and then the escape, where a read must
// stop: codes of up to 15 bits are placed by the lookup (a last code ends the
// block there, otherwise the read stops after the escape code), longer ones
// are left whole to the table. The escape code alone is read and reported.
TEST_F(RunLevelLookupTest, EveryRegularCodeAndSignAsTheCodeTableSpellsIt)
{
    for (const auto& [name, rl] : BuiltInTables()) {
        SCOPED_TRACE(name);
        const RunLevelLookup* lookup = RunLevelLookup_For(rl);
        ASSERT_NE(lookup, nullptr);
        const int32_t escapeLength = rl->codes[rl->n][1];
        const std::string escape = Bits(rl->codes[rl->n][0], escapeLength);
        int placedByLookup = 0;
        for (int32_t c = 0; c < rl->n; c++) {
            const int32_t length = rl->codes[c][1];
            const bool last = c >= rl->last;
            for (int sign = 0; sign < 2; sign++) {
                std::vector<uint8_t> bytes = Bytes(Bits(rl->codes[c][0], length) + char('0' + sign) + escape);
                BitStream bs = Reader(bytes);
                int16_t block[64] = {}, want[64] = {};
                int32_t position = 1;
                const int32_t read = RunLevelLookup_ReadRegular(lookup, &bs, zigzag_scan, &position, block);
                if (length > 15) {
                    EXPECT_EQ(read, kRunLevelTable) << "code " << c;
                    EXPECT_EQ(bs.offset, 0u) << "code " << c;
                    EXPECT_EQ(position, 1) << "code " << c;
                } else {
                    placedByLookup++;
                    const int32_t at = 1 + rl->runs[c];
                    want[zigzag_scan[at]] = int16_t(sign ? -rl->levels[c] : rl->levels[c]);
                    EXPECT_EQ(read, last ? kRunLevelLast : kRunLevelEscape) << "code " << c;
                    EXPECT_EQ(bs.offset, uint32_t(length + 1 + (last ? 0 : escapeLength))) << "code " << c;
                    EXPECT_EQ(position, at + 1) << "code " << c;
                }
                EXPECT_EQ(std::memcmp(block, want, sizeof want), 0) << "code " << c << " sign " << sign;

                // The same code read alone, as the escape modes read theirs.
                bs = Reader(bytes);
                uint32_t word = 0;
                if (length > 15) {
                    EXPECT_FALSE(RunLevelLookup_ReadCode(lookup, &bs, &word)) << "code " << c;
                    EXPECT_EQ(bs.offset, 0u) << "code " << c;
                } else {
                    ASSERT_TRUE(RunLevelLookup_ReadCode(lookup, &bs, &word)) << "code " << c;
                    EXPECT_EQ(bs.offset, uint32_t(length + 1)) << "code " << c;
                    EXPECT_EQ(RunLevelLookup_Run(word), rl->runs[c]) << "code " << c;
                    EXPECT_EQ(RunLevelLookup_Level(word), sign ? -rl->levels[c] : rl->levels[c]) << "code " << c;
                    EXPECT_EQ(RunLevelLookup_Last(word), last) << "code " << c;
                }
            }
        }
        EXPECT_GT(placedByLookup, 0);

        // After the escape code the level-offset mode (0 in MPEG-4, 1 in
        // DivX 3) is read here: the code that follows, its level offset by
        // the largest level of its run; the other modes are the caller's,
        // right after the escape code.
        const char levelMode = name.rfind("mpeg4", 0) == 0 ? '0' : '1';
        const char otherMode = levelMode == '0' ? '1' : '0';
        std::vector<uint8_t> bytes = Bytes(escape + otherMode);
        BitStream bs = Reader(bytes);
        int16_t block[64] = {}, want[64] = {};
        int32_t position = 5;
        EXPECT_EQ(RunLevelLookup_ReadRegular(lookup, &bs, zigzag_scan, &position, block), kRunLevelEscape);
        EXPECT_EQ(bs.offset, uint32_t(escapeLength));
        EXPECT_EQ(position, 5);
        uint32_t word = 0;
        bs = Reader(bytes);
        EXPECT_FALSE(RunLevelLookup_ReadCode(lookup, &bs, &word));
        EXPECT_EQ(bs.offset, 0u);

        const int32_t c = 0, l = rl->last;  // a first code, and a last one to end the block
        const std::string escaped = escape + levelMode + Bits(rl->codes[c][0], rl->codes[c][1]) + "1";
        const std::string ending = Bits(rl->codes[l][0], rl->codes[l][1]) + "0";
        bytes = Bytes(escaped + ending);
        bs = Reader(bytes);
        position = 5;
        EXPECT_EQ(RunLevelLookup_ReadRegular(lookup, &bs, zigzag_scan, &position, block), kRunLevelLast);
        EXPECT_EQ(bs.offset, uint32_t(escaped.size() + ending.size()));
        const int32_t at = 5 + rl->runs[c];
        want[zigzag_scan[at]] = int16_t(-(rl->levels[c] + rl->max_level[c >= rl->last][rl->runs[c]]));
        want[zigzag_scan[at + 1 + rl->runs[l]]] = rl->levels[l];
        EXPECT_EQ(position, at + 2 + rl->runs[l]);
        EXPECT_EQ(std::memcmp(block, want, sizeof want), 0);
    }
}

// Runs of short codes cross the 64-bit windows the reader takes, up to the
// last byte of a buffer with no slack; a run past position 63 stops the
// block without a store; a stream that ends without a last code reads zeros
// past its end and stops at the code they spell, leaving the overrun to the
// caller.
TEST_F(RunLevelLookupTest, ReadsAcrossWindowsAndStopsAtTheEnds)
{
    const RunLevelLookup* lookup = RunLevelLookup_For(&rl_inter_G2);
    ASSERT_NE(lookup, nullptr);
    // Inter "10": last 0, run 0, level 1; "110": run 1; "1110": run 2;
    // "0111": last 1, run 0, level 1; "0000011": the escape.
    struct Case {
        const char* what;
        std::string bits;
        int32_t start, read, position;
        uint32_t offset;
        int placed;
    };
    std::string ones, runs;
    for (int i = 0; i < 62; i++)
        ones += "10 1";
    for (int i = 0; i < 31; i++)
        runs += "110 0";
    const Case cases[] = {
        {"63 coefficients", ones + "0111 0", 0, 1, 63, 62 * 3 + 5, 63},
        {"runs to position 62", runs + "0111 0", 0, 1, 63, 31 * 4 + 5, 32},
        {"run past 63", runs + "1110 0", 0, -1, 64, 31 * 4 + 5, 31},
        {"start at 64", "10 0", 64, -1, 64, 3, 0},
        {"last code at 64", "0111 0", 64, -1, 64, 5, 0},
        {"last code at 63", "0111 1", 63, 1, 64, 5, 1},
        {"no last code", "10 0 10 0", 0, 0, 2, 6, 2},
        {"escape after codes", runs + "0000011", 0, 2, 62, 31 * 4 + 7, 31},
        {"ends inside the last bytes", "10 0 10 0 10 0 10 0 10 0 0111 1", 0, 1, 6, 20, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Bytes(c.bits);
        BitStream bs = Reader(bytes);
        int16_t block[64] = {};
        int32_t position = c.start;
        EXPECT_EQ(RunLevelLookup_ReadRegular(lookup, &bs, zigzag_scan, &position, block), c.read);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(bs.offset, c.offset);
        int placed = 0;
        for (int16_t v : block)
            placed += v != 0;
        EXPECT_EQ(placed, c.placed);
    }
}
