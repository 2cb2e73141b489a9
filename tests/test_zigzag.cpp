#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/ZigZag.h"

namespace {

// The zigzag order built by walking the anti-diagonals: odd diagonals run
// down-left from the top row, even ones up-right from the left column.
std::array<uint8_t, 64> DiagonalWalk()
{
    std::array<uint8_t, 64> out{};
    int k = 0;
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
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(alt_horiz_scan[k], horizStart[k]);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(alt_vert_scan[k], vertStart[k]);
}
