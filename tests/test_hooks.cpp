// The kernel table's derived parts, checked against slot numbers written out
// independently of the named members the code uses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/VantoHooks.h"

namespace {

// A table whose kernel slots 48..477 each hold a distinct fake pointer that
// names its own slot, so a derived entry tells which slot it was copied from.
VantoHooks FakeTable()
{
    VantoHooks h;
    memset(&h, 0, sizeof h);
    auto* raw = reinterpret_cast<uintptr_t*>(&h);
    for (int n = 48; n <= 477; n++)
        raw[n] = 0x100000u + uintptr_t(n);
    Hooks_DeriveTables(&h);
    return h;
}

int SourceSlot(const VantoHooks& h, int n)
{
    auto value = reinterpret_cast<uintptr_t>(Hooks_Slot(&h, n));
    if (value == 0)
        return 0;
    return int(value - 0x100000u);
}

// Slot of the composer of quarter position (x, y) in a family whose first slot
// is base, counting the 21 members in their listed order.
int ComposerSlot(int base, int x, int y, bool alt)
{
    static const char* const kOrder[21] = {"10", "20", "30", "01", "11", "11a", "21", "31", "31a", "02", "12",
                                           "12a", "22", "32", "32a", "03", "13", "13a", "23", "33", "33a"};
    char want[4] = {char('0' + x), char('0' + y), 0, 0};
    if (alt && (x == 1 || x == 3) && y != 0)
        want[2] = 'a';
    for (int i = 0; i < 21; i++)
        if (strcmp(kOrder[i], want) == 0)
            return base + i;
    return -1;
}

// The fifteen field positions in their order mc01, mc02, mc03, mc10, ... mc33.
int FieldSlot(int base, int x, int y)
{
    return base + x * 4 + y - 1;
}

}  // namespace

TEST(Hooks, SlotLayoutIsPointerSized)
{
    EXPECT_EQ(sizeof(VantoHooks), 968 * sizeof(void*));
}

TEST(Hooks, FourEntrySubTables)
{
    VantoHooks h = FakeTable();
    struct Case { int first; int src[4]; };
    const Case cases[] = {
        {478, {73, 77, 78, 79}},    {482, {73, 80, 81, 82}},    {486, {75, 89, 90, 91}},
        {490, {122, 123, 124, 125}}, {494, {122, 126, 127, 128}}, {498, {129, 130, 131, 132}},
        {502, {129, 133, 134, 135}}, {730, {103, 104, 105, 106}}, {734, {99, 100, 101, 102}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(SourceSlot(h, c.first + i), c.src[i]) << "table " << c.first << " entry " << i;
}

TEST(Hooks, HalfPelSixteenEntryTablesOnlyLowBitCounts)
{
    VantoHooks h = FakeTable();
    struct Case { int first; int copy, hor, ver, diag; };
    const Case cases[] = {
        {634, 73, 78, 77, 79}, {650, 74, 84, 83, 85}, {666, 73, 81, 80, 82}, {682, 74, 87, 86, 88},
        {698, 75, 90, 89, 91}, {714, 76, 93, 92, 94}, {738, 103, 105, 104, 106},
        {770, 129, 131, 130, 132}, {786, 129, 134, 133, 135},
    };
    for (const Case& c : cases) {
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                int want = (x & 1) ? ((y & 1) ? c.diag : c.hor) : ((y & 1) ? c.ver : c.copy);
                EXPECT_EQ(SourceSlot(h, c.first + 4 * y + x), want) << "table " << c.first << " x " << x << " y " << y;
            }
        }
    }
}

TEST(Hooks, QuarterPelTables)
{
    VantoHooks h = FakeTable();
    struct Case { int first; int block8, mb16; bool alt; };
    const Case cases[] = {{506, 204, 246, false}, {538, 225, 267, false}, {570, 204, 246, true}, {602, 225, 267, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(SourceSlot(h, c.first), 73);
        EXPECT_EQ(SourceSlot(h, c.first + 16), 74);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                if (!x && !y)
                    continue;
                EXPECT_EQ(SourceSlot(h, c.first + 4 * y + x), ComposerSlot(c.block8, x, y, c.alt));
                EXPECT_EQ(SourceSlot(h, c.first + 16 + 4 * y + x), ComposerSlot(c.mb16, x, y, c.alt));
            }
        }
    }
    struct FieldCase { int first; int copy; int base; };
    const FieldCase fields[] = {{754, 103, 107}, {802, 129, 174}, {818, 129, 189}};
    for (const FieldCase& c : fields) {
        EXPECT_EQ(SourceSlot(h, c.first), c.copy);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                if (x || y) {
                    EXPECT_EQ(SourceSlot(h, c.first + 4 * y + x), FieldSlot(c.base, x, y));
                }
            }
        }
    }
}

TEST(Hooks, EdgeCasesByName)
{
    VantoHooks h = FakeTable();
    // Group 3 (quarter pel, rounding 1), luma table, macroblock half, mc12.
    EXPECT_EQ(reinterpret_cast<const void*>(h.mcSet[3][kMcFetchLuma][16 + 4 * 2 + 1]),
              reinterpret_cast<const void*>(h.QpelMB16[1][kQ12]));
    EXPECT_EQ(reinterpret_cast<const void*>(h.mcSet[5][kMcFetchLuma][16 + 4 * 2 + 1]),
              reinterpret_cast<const void*>(h.QpelMB16[1][kQ12alt]));
    EXPECT_EQ(SourceSlot(h, 802 + 1), 177);  // GetPlaneQPixField16x8_mc10_Round0
    EXPECT_EQ(SourceSlot(h, 754 + 1), 110);  // Average_Field16x8_mc10_Round0
    EXPECT_EQ(reinterpret_cast<const void*>(h.subQpelField16x8_Round0[1]),
              reinterpret_cast<const void*>(h.GetPlaneQPixField16x8[0][QpelFieldIndex(1, 0)]));
}

TEST(Hooks, McSetGroupsPointIntoTheTable)
{
    VantoHooks h = FakeTable();
    const int expect[8][6] = {
        {478, 482, 478, 482, 478, 482}, {634, 666, 506, 538, 570, 602}, {770, 786, 802, 818, 802, 818},
        {490, 494, 490, 494, 490, 494}, {486, 486, 486, 486, 486, 486}, {698, 698, 698, 698, 698, 698},
        {738, 738, 754, 754, 754, 754}, {734, 734, 734, 734, 734, 734},
    };
    auto base = reinterpret_cast<const unsigned char*>(&h);
    for (int g = 0; g < 6; g++) {
        for (int p = 0; p < 8; p++) {
            auto target = reinterpret_cast<const unsigned char*>(h.mcSet[g][p]);
            EXPECT_EQ((target - base) / ptrdiff_t(sizeof(void*)), expect[p][g]) << "group " << g << " pointer " << p;
        }
    }
}

TEST(Hooks, MirrorEqualsReconstructionEntries)
{
    VantoHooks h = FakeTable();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(SourceSlot(h, 834 + i), 292 + i);
    for (int m = 0; m < 64; m++) {
        EXPECT_EQ(SourceSlot(h, 838 + m), 296 + m);
        EXPECT_EQ(SourceSlot(h, 902 + m), 360 + m);
    }
}

TEST(Hooks, InitGenericFillsEveryPortableSlotAndNoOther)
{
    VantoHooks h;
    memset(&h, 0, sizeof h);
    Hooks_InitGeneric(&h);
    // Null: the reserved slots, the motion search's square search until the
    // search exists, and the packed-pixel writers that only processor-specific
    // colour converters have.
    auto expectNull = [](int n) {
        return (n >= 53 && n <= 55) || (n >= 62 && n <= 65) || n == 473 || n == 966 || n == 967;
    };
    for (int n = 0; n < kHookSlotCount; n++) {
        if (expectNull(n))
            EXPECT_EQ(Hooks_Slot(&h, n), nullptr) << "slot " << n;
        else
            EXPECT_NE(Hooks_Slot(&h, n), nullptr) << "slot " << n;
    }
    // With no processor-specific installer, slot 52 and slot 50 hold the same
    // portable inverse transform.
    EXPECT_EQ(h.IDCT_Older, h.IDCT_Fast);
    EXPECT_NE(h.EmptyMmxState, nullptr);
    EXPECT_EQ(h.BlockMoveData, &BlockMoveData);
    EXPECT_EQ(h.BlockFill0, &BlockFill0);
    // Running the fill again (a start-up after a full shut-down) gives the same table.
    std::vector<unsigned char> first(sizeof h);
    memcpy(first.data(), &h, sizeof h);
    Hooks_InitGeneric(&h);
    EXPECT_EQ(memcmp(first.data(), &h, sizeof h), 0);
}

TEST(Hooks, BlockFill0ClearsExactly64Coefficients)
{
    std::vector<int16_t> buf(64 + 16, 0x5A5A);
    BlockFill0(buf.data() + 8);
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(buf[size_t(i)], (i >= 8 && i < 72) ? 0 : 0x5A5A) << i;
}

TEST(Hooks, BlockMoveDataCopiesCountBytes)
{
    std::vector<uint8_t> src(40), dst(48, 0xEE);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = uint8_t(i + 1);
    BlockMoveData(src.data(), dst.data() + 4, 40);
    EXPECT_EQ(memcmp(dst.data() + 4, src.data(), 40), 0);
    EXPECT_EQ(dst[3], 0xEE);
    EXPECT_EQ(dst[44], 0xEE);
}
