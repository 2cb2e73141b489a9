// Coefficient lookups of the older native format: every code word with both
// signs through the direct lookup, both escape forms of every code word
// through the escape lookup, and the fixed examples.
#include <gtest/gtest.h>

#include "core/VLC.h"
#include "core/VLCTables.h"

namespace {

class G1LookupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VLC_InitTables(0, 1), 0); }
    void TearDown() override { VLC_FreeTables(); }
};

struct Kind {
    const char* name;
    const VLCInfo* info;
    const G1CoeffEvent* const* direct;
    const G1CoeffEvent* const* escape;
    int32_t (*maxLevel)(const VLCInfo*);
    int32_t (*maxRun)(const VLCInfo*);
};

const Kind kKinds[] = {
    {"intra", intra_coeff_info.data(), &gG1IntraLookup, &gG1IntraEscapeLookup, VLC_IntraMaxLevel, VLC_IntraMaxRun},
    {"inter", inter_coeff_info.data(), &gG1InterLookup, &gG1InterEscapeLookup, VLC_InterMaxLevel, VLC_InterMaxRun},
};

void ExpectEvent(const G1CoeffEvent& e, int32_t bits, int32_t last, int32_t run, int32_t level)
{
    EXPECT_EQ(e.bits, bits);
    EXPECT_EQ(e.last, last);
    EXPECT_EQ(e.run, run);
    EXPECT_EQ(e.level, level);
}

TEST_F(G1LookupTest, EveryCodeWordWithItsSignThroughTheDirectLookup)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        int32_t valid = 0;
        for (int32_t i = 0; i < kCoeffCodes; i++) {
            const VLCInfo& c = k.info[i];
            for (int32_t sign = 0; sign < 2; sign++) {
                int32_t used = c.length + 1;
                int32_t head = ((c.code << 1) | sign) << (13 - used);
                for (int32_t tail : {0, (1 << (13 - used)) - 1}) {
                    const G1CoeffEvent& e = (*k.direct)[head | tail];
                    ASSERT_EQ(e.bits, used) << "code " << i;
                    ASSERT_EQ(e.last, c.last);
                    ASSERT_EQ(e.run, c.run);
                    ASSERT_EQ(e.level, sign ? -c.level : c.level);
                }
                valid += 1 << (13 - used);
            }
        }
        // The remaining 13-bit values begin the escape or no code at all.
        int32_t escapes = 0, invalid = 0;
        for (int32_t v = 0; v < kG1DirectLookupEntries; v++) {
            const G1CoeffEvent& e = (*k.direct)[v];
            if (v >> 6 == 3) {
                ExpectEvent(e, 7, 0, 0, 0);
                escapes++;
            } else if (e.bits == kG1Invalid) {
                ExpectEvent(e, kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid);
                invalid++;
            }
        }
        EXPECT_EQ(valid + escapes + invalid, kG1DirectLookupEntries);
        EXPECT_EQ(escapes, 64);
    }
}

TEST_F(G1LookupTest, BothEscapeFormsOfEveryCodeWord)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        for (int32_t i = 0; i < kCoeffCodes; i++) {
            const VLCInfo& c = k.info[i];
            for (int32_t sign = 0; sign < 2; sign++) {
                // 1 + code + sign: level offset by LMAX.
                int32_t used = 1 + c.length + 1;
                int32_t pattern = (1 << (used - 1)) | (c.code << 1) | sign;
                const G1CoeffEvent& e1 = (*k.escape)[(pattern << (15 - used)) - 0x2000];
                int32_t level = c.level + k.maxLevel(&c);
                ExpectEvent(e1, used, c.last, c.run, sign ? -level : level);
                // 01 + code + sign: run offset by RMAX + 1.
                used = 2 + c.length + 1;
                pattern = (1 << (used - 2)) | (c.code << 1) | sign;
                const G1CoeffEvent& e2 = (*k.escape)[((pattern << (15 - used)) | ((1 << (15 - used)) - 1)) - 0x2000];
                ExpectEvent(e2, used, c.last, c.run + k.maxRun(&c) + 1, sign ? -c.level : c.level);
            }
        }
        // An escape code word inside an escape, or no code word, is invalid.
        ExpectEvent((*k.escape)[(0x4000 | (3 << 7)) - 0x2000], kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid);
        ExpectEvent((*k.escape)[0x4000 - 0x2000], kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid);
        ExpectEvent((*k.escape)[0x2000 - 0x2000], kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid);
    }
}

TEST_F(G1LookupTest, FixedExamples)
{
    // Intra 10, sign 0 or 1, ten more bits.
    ExpectEvent(gG1IntraLookup[0x2 << 11], 3, 0, 0, 1);
    ExpectEvent(gG1IntraLookup[(0x5 << 10) | 0x3FF], 3, 0, 0, -1);
    // Inter 1111, sign 1.
    ExpectEvent(gG1InterLookup[0x1F << 8], 5, 0, 0, -2);
    // The escape code word, and ten zero bits.
    ExpectEvent(gG1IntraLookup[(0x3 << 6) | 0x2A], 7, 0, 0, 0);
    ExpectEvent(gG1InterLookup[0x7], kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid);
    // Inter escape 1, 10, 0: level 1 + LMAX 12.
    ExpectEvent(gG1InterEscapeLookup[(0xC << 11) - 0x2000], 4, 0, 0, 13);
    // Inter escape 01, 110, 0: run 1 + RMAX 26 + 1.
    ExpectEvent(gG1InterEscapeLookup[(0x1C << 9) - 0x2000], 6, 0, 28, 1);
}

// The code word 0111 is entry 58 of the description tables (last 1, run 0,
// level 1 in both Table B-16 and Table B-17); entry 33 is a 12-bit code word.
TEST_F(G1LookupTest, CodeWord0111IsEntry58InBothTables)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.info[58].length, 4);
        EXPECT_EQ(k.info[58].code, 7);
        EXPECT_EQ(k.info[33].length, 12);
    }
    for (int32_t tail = 0; tail < 256; tail += 255) {
        uint8_t buf[4] = {uint8_t(0x70 | (tail >> 4)), uint8_t(tail << 4), 0, 0};
        int32_t pos = 0;
        EXPECT_EQ(VLC_DecodeIntraCode(buf, &pos), &intra_coeff_info[58]);
        EXPECT_EQ(pos, 4);
        pos = 0;
        EXPECT_EQ(VLC_DecodeInterCode(buf, &pos), &inter_coeff_info[58]);
    }
    ExpectEvent(gG1IntraLookup[0x7 << 9], 5, 1, 0, 1);
    ExpectEvent(gG1IntraLookup[0xF << 8], 5, 1, 0, -1);
    ExpectEvent(gG1InterLookup[0x7 << 9], 5, 1, 0, 1);
}

TEST(G1Decoders, WorkWithoutTheMapAndReportEscapeAndInvalid)
{
    // Nothing built: the decoders match code words bit by bit.
    ASSERT_EQ(gG1IntraCoeffMap, nullptr);
    const uint8_t escape[4] = {0x06, 0x00, 0, 0};  // 0000011 0...
    int32_t pos = 0;
    EXPECT_EQ(VLC_DecodeIntraCode(escape, &pos), kVLCEscape);
    EXPECT_EQ(pos, 7);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    pos = 3;
    EXPECT_EQ(VLC_DecodeInterCode(zeros, &pos), nullptr);
    EXPECT_EQ(pos, 3);
    VLCInfo out = {};
    EXPECT_EQ(VLC_DecodeIntraSymbol(escape, &out), -1);
    EXPECT_EQ(VLC_DecodeInterSymbol(zeros, &out), 0);
    EXPECT_EQ(VLC_DecodeInterEscape(zeros, &out), -1);  // 00: the fixed-length form
    // 1, then the escape code word: no event.
    const uint8_t nested[4] = {0x83, 0x00, 0, 0};
    EXPECT_EQ(VLC_DecodeIntraEscape(nested, &out), 0);
    // Intra 1, 1111 (level 3 at run 0, LMAX 27), 1: level -30 in 6 bits.
    const uint8_t mode1[4] = {0xFC, 0x00, 0, 0};
    EXPECT_EQ(VLC_DecodeIntraEscape(mode1, &out), 6);
    EXPECT_EQ(out.level, -30);

    // A position past the four bytes reads zero bits.
    pos = 40;
    EXPECT_EQ(VLC_DecodeIntraCode(escape, &pos), nullptr);
}

TEST(G1Decoders, FindCode)
{
    const VLCInfo* info = inter_coeff_info.data();
    EXPECT_EQ(VLC_FindCode({7, 3}, kCoeffCodes, info), kVLCEscape);
    EXPECT_EQ(VLC_FindCode({7, 3}, 0, info), nullptr);
    EXPECT_EQ(VLC_FindCode({2, 2}, kCoeffCodes, info), &info[0]);
    EXPECT_EQ(VLC_FindCode({4, 7}, kCoeffCodes, info), &info[58]);
    EXPECT_EQ(VLC_FindCode({3, 2}, kCoeffCodes, info), nullptr);
    // The escape key is answered without reading the table.
    EXPECT_EQ(VLC_FindCode({7, 3}, kCoeffCodes, nullptr), kVLCEscape);
}

TEST(G1Lifetime, PartsBuildIndividuallyAndFreeAsASet)
{
    ASSERT_EQ(VLC_BuildInterCoeffMap_G1(), 0);
    const G1CoeffMapEntry* map = gG1InterCoeffMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0x700].index, 58);   // 0111 00000000
    EXPECT_EQ(map[0x700].length, 4);
    EXPECT_EQ(map[0x060].index, -1);   // 0000011 00000 is the escape
    EXPECT_EQ(map[0x060].length, 7);
    EXPECT_EQ(map[0].index, kG1Invalid);
    ASSERT_EQ(VLC_BuildInterLookup_G1(), 0);
    EXPECT_EQ(gG1InterCoeffMap, map);  // kept, not rebuilt
    EXPECT_NE(gG1InterEscapeLookup, nullptr);
    EXPECT_NE(gG1InterLookup, nullptr);
    VLC_FreeInterEscapeLookup_G1();
    EXPECT_EQ(gG1InterEscapeLookup, nullptr);
    VLC_FreeInterLookup_G1();
    EXPECT_EQ(gG1InterCoeffMap, nullptr);
    EXPECT_EQ(gG1InterLookup, nullptr);
    VLC_FreeInterCoeffMap_G1();
}

}  // namespace
