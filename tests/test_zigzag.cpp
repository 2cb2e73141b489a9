/*
 * Checks the zigzag and alternate scan tables, their inverse and transposed forms, the 16-bit and
 * 8-bit scan and unscan helpers, and the run-length packer against definitions the test rebuilds
 * on its own. Two local helpers derive the zigzag order and the transpose of a raster index, so
 * the tables are checked against computed values as well as a few hard-coded prefixes. The random
 * tests use fixed seeds, so every run sees the same blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/ZigZag.h"

namespace {

// The zigzag order built by walking the anti-diagonals: odd diagonals run
// down-left from the top row, even ones up-right from the left column.
std::array<uint8_t, 64> DiagonalWalk()
{
    std::array<uint8_t, 64> out{};
    int k = 0;
    // s is row + col, so 0..14 covers every anti-diagonal of an 8x8 block; i runs past the block
    // on long diagonals and the bounds check drops those cells. Traced: s=1 (odd) gives raster 1
    // then 8, s=2 (even) gives 16, 9, 2, so the walk starts 0, 1, 8, 16, 9, 2.
    for (int s = 0; s <= 14; s++) {
        for (int i = 0; i <= s; i++) {
            const int row = (s & 1) ? i : s - i;
            const int col = s - row;
            if (row < 8 && col < 8)
                out[k++] = uint8_t(8 * row + col);
        }
    }
    return out;
}

// Swaps row and column of raster index r = 8*row + col; r=10 (row 1, col 2) becomes 17 (row 2, col
// 1).
int Transpose(int r)
{
    return 8 * (r % 8) + r / 8;
}

} // namespace

TEST(ZigZag, ScansArePermutationsFromZeroToSixtyThree)
{
    for (const uint8_t* scan : {zigzag_scan, alt_horiz_scan, alt_vert_scan}) {
        bool seen[64] = {};
        for (int k = 0; k < 64; k++) {
            // Asserted before indexing seen, so a bad entry stops the test instead of reading past
            // the array; 64 in-range entries with no repeat make a permutation.
            ASSERT_LT(scan[k], 64);
            EXPECT_FALSE(seen[scan[k]]) << "raster index " << int(scan[k]) << " twice";
            seen[scan[k]] = true;
        }
        EXPECT_EQ(scan[0], 0);
        EXPECT_EQ(scan[63], 63);
    }
}

TEST(ZigZag, ValuesMatchTheirDefinitions)
{
    const std::array<uint8_t, 64> walk = DiagonalWalk();
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(zigzag_scan[k], walk[k]) << "zigzag position " << k;

    // The alternate scans are each other's transpose, so a slip in either one
    // shows up here.
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(Transpose(alt_horiz_scan[k]), alt_vert_scan[k]) << "position " << k;

    const uint8_t horizStart[16] = {0, 1, 2, 3, 8, 9, 16, 17, 10, 11, 4, 5, 6, 7, 15, 14};
    const uint8_t vertStart[12] = {0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40};
    // Hard-coded prefixes catch a pair of alternate tables that are each other's transpose but
    // both wrong.
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(alt_horiz_scan[k], horizStart[k]);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(alt_vert_scan[k], vertStart[k]);
}

TEST(ZigZag, InverseAndTransposedTablesFollowTheScans)
{
    const struct {
        const uint8_t* scan;
        const uint8_t* inverse;
    } pairs[] = {{zigzag_scan, zigzag_inverse}, {alt_horiz_scan, alt_horiz_inverse}, {alt_vert_scan, alt_vert_inverse}};
    for (const auto& p : pairs)
        for (int r = 0; r < 64; r++)
            EXPECT_EQ(p.scan[p.inverse[r]], r);
    const uint8_t zigzagInverseStart[] = {0, 1, 5, 6, 14, 15, 27, 28, 2, 4};
    for (int r = 0; r < 10; r++)
        EXPECT_EQ(zigzag_inverse[r], zigzagInverseStart[r]);
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(zigzag_scan_transposed[k], Transpose(zigzag_scan[k]));
        EXPECT_EQ(alt_horiz_scan_transposed[k], alt_vert_scan[k]);
    }
}

TEST(ZigZag, ScanAndUnscanRoundTripEveryScan)
{
    std::mt19937 rng(5);
    using Fn16 = void (*)(const int16_t*, int16_t*);
    const struct {
        const uint8_t* scan;
        Fn16 forward;
        Fn16 back;
    } scans[] = {{zigzag_scan, ZigZag_Scan16, ZigZag_Unscan16},
                 {alt_horiz_scan, ZigZag_Scan16AltHoriz, ZigZag_Unscan16AltHoriz},
                 {alt_vert_scan, ZigZag_Scan16AltVert, ZigZag_Unscan16AltVert}};
    // rng() yields 32 bits; the casts keep the low bits, so values of every sign and size are
    // tried.
    for (int round = 0; round < 50; round++) {
        int16_t block[64], scanned[64], back[64];
        int8_t block8[64], scanned8[64], back8[64];
        for (int k = 0; k < 64; k++) {
            block[k] = int16_t(rng());
            block8[k] = int8_t(rng());
        }
        for (const auto& s : scans) {
            s.forward(block, scanned);
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(scanned[k], block[s.scan[k]]);
            s.back(scanned, back);
            ASSERT_EQ(std::memcmp(back, block, sizeof(block)), 0);
        }
        // Only the zigzag order has an 8-bit variant, so it is checked outside the table loop.
        ZigZag_Scan8(block8, scanned8);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(scanned8[k], block8[zigzag_scan[k]]);
        ZigZag_Unscan8(scanned8, back8);
        ASSERT_EQ(std::memcmp(back8, block8, sizeof(block8)), 0);
    }
}

TEST(ZigZag, RunLengthPackingKeepsEveryBlock)
{
    // Worked examples: raster positions 1 and 6 are zigzag positions 1 and 27.
    struct Case {
        std::vector<std::pair<int, int8_t>> zigzagValues;
        std::vector<uint8_t> packed;
    };
    const Case cases[] = {
        {{}, {0, 63}},
        {{{0, 9}}, {1, 9, 62}},
        {{{1, 5}, {27, -3}}, {0, 0, 0, 5, 24, 0, uint8_t(-3), 35}},
        {{{62, 7}, {63, 8}}, {0, 61, 1, 7, 8}},
    };
    for (const Case& c : cases) {
        int8_t block[64] = {};
        for (const auto& [pos, value] : c.zigzagValues)
            block[zigzag_scan[pos]] = value;
        uint8_t packed[kZigZagPackedMax];
        // The packer returns the number of bytes it wrote, and unpacking must consume exactly that
        // many.
        ASSERT_EQ(ZigZag_PackRunLength(block, packed), int32_t(c.packed.size()));
        EXPECT_TRUE(std::equal(c.packed.begin(), c.packed.end(), packed));
        int8_t raster[64];
        EXPECT_EQ(ZigZag_UnpackRunLengthToRaster(packed, raster), int32_t(c.packed.size()));
        EXPECT_EQ(std::memcmp(raster, block, 64), 0);
    }

    // Random blocks of every density, including the densest alternations.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        int8_t block[64];
        // Rounds cycle through densities 0 to 8 eighths, from all-zero to fully set blocks.
        const unsigned density = round % 9;  // in eighths
        for (int k = 0; k < 64; k++)
            block[k] = (rng() % 8) < density ? int8_t(1 + rng() % 255) : 0;
        // Round 1 alternates 0 and 1 along the zigzag order, so every run has length one.
        if (round == 1)
            for (int k = 0; k < 64; k++)
                block[zigzag_scan[k]] = int8_t(k & 1);
        uint8_t packed[kZigZagPackedMax + 16];
        // The 0xAB fill past the returned length shows whether the packer wrote beyond what it
        // reports.
        std::fill(std::begin(packed), std::end(packed), 0xAB);
        const int32_t n = ZigZag_PackRunLength(block, packed);
        ASSERT_LE(n, kZigZagPackedMax);
        EXPECT_EQ(packed[n], 0xAB);
        int8_t zigzag[64], raster[64];
        // Both unpackers are checked: one yields zigzag order, the other raster order.
        ASSERT_EQ(ZigZag_UnpackRunLength(packed, zigzag), n);
        ASSERT_EQ(ZigZag_UnpackRunLengthToRaster(packed, raster), n);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(zigzag[k], block[zigzag_scan[k]]);
        ASSERT_EQ(std::memcmp(raster, block, 64), 0);
    }
    // Every value set packs to one count byte and the 64 values.
    int8_t full[64];
    std::fill(std::begin(full), std::end(full), int8_t(-1));
    uint8_t packed[kZigZagPackedMax];
    EXPECT_EQ(ZigZag_PackRunLength(full, packed), 65);
    EXPECT_EQ(packed[0], 64);
}
