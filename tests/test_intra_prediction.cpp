// Intra DC and AC prediction: the DC differential readers, the direction and
// DC prediction, the three AC-prediction forms, the encoder's macroblock
// operations checked against the decoder's stores, and the encoder's
// coefficient bit count checked against what the block decoder reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/VLC.h"
#include "core/Vop.h"
#include "core/ZigZag.h"
#include "decoder/Block.h"
#include "decoder/Div4BitsBlock.h"
#include "decoder/MacroBlock.h"
#include "encoder/BlockBits.h"

using blocktest::Bytes;
using blocktest::Reader;

namespace {

struct DCDiffCase {
    uint8_t block;
    const char* bits;
    int32_t want;
    uint32_t used;
};

void ExpectDCDiffs(int32_t (*read)(BitStream*, uint8_t), const std::vector<DCDiffCase>& cases)
{
    for (const DCDiffCase& c : cases) {
        std::vector<uint8_t> bytes = Bytes(c.bits);
        BitStream bs = Reader(bytes);
        EXPECT_EQ(read(&bs, c.block), c.want) << "block " << int(c.block) << " bits " << c.bits;
        EXPECT_EQ(bs.offset, c.used) << "block " << int(c.block) << " bits " << c.bits;
    }
}

// dct_dc_size codes of Tables B-13 and B-14, sizes 0..9.
const char* const kLumaSize[10] = {"011", "11", "10", "010", "001", "0001", "00001", "000001", "0000001", "00000001"};
const char* const kChromaSize[10] = {"11",     "10",      "01",       "001",       "0001",
                                     "00001", "000001", "0000001", "00000001", "000000001"};

}  // namespace

TEST(DCDifferential, MPEG4Rule)
{
    ExpectDCDiffs(BitStream_GetDCDiff,
                  {
                      {0, "011", 0, 3},
                      {0, "10 01", -2, 4},
                      {0, "10 10", 2, 4},
                      {1, "11 0", -1, 3},
                      {2, "11 1", 1, 3},
                      {3, "00000001 100000000 1", 256, 18},
                      {3, "00000001 011111111 1", -256, 18},
                      {0, "00000001 111111111 0", kDCDiffInvalid, 18},  // size 9 without its marker bit
                      {4, "000000001 000000000 0", kDCDiffInvalid, 19},
                      {4, "01 01", -2, 4},
                      {5, "000000001 000000000 1", -511, 19},
                      {0, "00000000 1", kDCDiffInvalid, 0},  // sizes 10..12 are outside the lookup
                      {4, "000000000 1", kDCDiffInvalid, 0},
                      {0, "", kDCDiffInvalid, 0},            // past the end: zeros
                  });
}

TEST(DCDifferential, OlderFormatRule)
{
    ExpectDCDiffs(BitStream_GetDCDiff_G1,
                  {
                      {0, "10 00", -2, 4},
                      {0, "10 01", -3, 4},
                      {0, "10 10", 2, 4},
                      {0, "10 11", 3, 4},
                      {1, "11 0", -1, 3},
                      {2, "11 1", 1, 3},
                      {3, "00000001 100000000 0", 256, 17},  // no marker bit
                      {3, "00000001 000000000", -256, 17},
                      {4, "11", 0, 2},
                      {0, "00000000 1", kDCDiffInvalid, 0},
                      {5, "000000000 1", kDCDiffInvalid, 0},
                  });
}

// Every differential of sizes 1..9, written as the standard codes it, reads back.
TEST(DCDifferential, MPEG4RuleReadsBackEveryDifferential)
{
    for (uint8_t block : {0, 4}) {
        for (int32_t d = -511; d <= 511; d++) {
            const int32_t m = d < 0 ? -d : d;
            int32_t size = 0;
            while ((1 << size) <= m)
                size++;
            std::string bits = block < 4 ? kLumaSize[size] : kChromaSize[size];
            const int32_t v = d > 0 ? d : d + (1 << size) - 1;
            for (int32_t k = size - 1; k >= 0; k--)
                bits += char('0' + ((v >> k) & 1));
            if (size > 8)
                bits += '1';
            std::vector<uint8_t> bytes = Bytes(bits);
            BitStream bs = Reader(bytes);
            ASSERT_EQ(BitStream_GetDCDiff(&bs, block), d) << bits;
            ASSERT_EQ(bs.offset, bits.size());
        }
    }
}

TEST(IntraDCPrediction, DirectionAndScaledPrediction)
{
    struct Case {
        int16_t left, above, aboveLeft;
        int32_t block;
        uint8_t qp;
        uint8_t direction;
        int32_t source, predicted;
    } cases[] = {
        {100, 80, 100, 0, 10, 1, 80, 4},       // |0| < |20|: from above; s = 18, (80 + 9) / 18
        {100, 100, 100, 0, 10, 2, 100, 6},     // ties go left
        {800, 100, 100, 0, 10, 2, 800, 44},    // s = 18: (800 + 9) / 18 = 44
        {1024, 800, 1024, 0, 4, 1, 800, 100},  // s = 8
        {1024, 1024, 1024, 3, 4, 2, 1024, 128},
        {-100, 0, 0, 0, 4, 2, -100, -12},      // (-100 + 4) / 8 truncates toward zero
        {120, 0, 0, 4, 30, 2, 120, 5},         // chroma s = 24: (120 + 12) / 24
        {120, 0, 0, 0, 30, 2, 120, 3},         // luma s = 44: (120 + 22) / 44
        {0, 300, 310, 5, 6, 2, 0, 0},          // |310| vs |10|: left
    };
    for (const Case& c : cases) {
        uint8_t dir = 0, dir2 = 0;
        EXPECT_EQ(Block_PredictIntraDC(c.left, c.above, c.aboveLeft, &dir), c.source);
        EXPECT_EQ(dir, c.direction);
        EXPECT_EQ(Block_PredictIntraDC2_G2(c.left, c.above, c.aboveLeft, &dir2, c.block, c.qp), c.predicted)
            << c.left << " " << c.above << " " << c.aboveLeft << " block " << c.block << " QP " << int(c.qp);
        EXPECT_EQ(dir2, c.direction);
    }
}

namespace {

// A neighbour row and column whose entry 0 must never be read.
struct Neighbours {
    int16_t row[8] = {-9999, 1, 2, 3, -3, 100, -100, 7};
    int16_t col[8] = {-9999, 3, -3, 5, -5, 40, -41, 0};
};

typedef void (*AddFn)(uint8_t, uint8_t, int16_t*, uint8_t, uint8_t, uint8_t, const int16_t*, const int16_t*);

// Adds the prediction into a zero block and returns the seven predicted entries.
std::vector<int> Predicted(AddFn add, uint8_t block, uint8_t direction, uint8_t qp, uint8_t a, uint8_t b)
{
    Neighbours n;
    int16_t coef[64] = {};
    coef[0] = 77;
    add(block, direction, coef, qp, a, b, n.row, n.col);
    std::vector<int> out;
    const int step = direction == 2 ? 8 : 1;
    for (int i = 0; i < 64; i++) {
        const bool line = i % step == 0 && i / step >= 1 && i / step <= 7;
        if (line)
            out.push_back(coef[i]);
        else
            EXPECT_EQ(coef[i], i == 0 ? 77 : 0) << "entry " << i << " outside the predicted line changed";
    }
    return out;
}

const std::vector<int> kNone = {0, 0, 0, 0, 0, 0, 0};

}  // namespace

TEST(ACPrediction, MPEG4Rescaling)
{
    struct Case {
        uint8_t block, direction, qp, qpLeft, qpAbove;
        std::vector<int> want;
    } cases[] = {
        {0, 2, 4, 5, 0, {4, -4, 6, -6, 50, -51, 0}},  // p = 3 x 5: (15 + 2) / 4; -15: (-15 - 2) / 4
        {0, 2, 4, 4, 0, {3, -3, 5, -5, 40, -41, 0}},  // same quantiser: as it is
        {0, 2, 4, 0, 9, kNone},                        // left neighbour not intra
        {1, 2, 4, 0, 0, {3, -3, 5, -5, 40, -41, 0}},  // inside the macroblock: unscaled even with QPleft 0
        {3, 2, 7, 0, 0, {3, -3, 5, -5, 40, -41, 0}},
        {2, 2, 4, 0, 4, kNone},
        {4, 1, 8, 0, 16, {2, 4, 6, -6, 200, -200, 14}},
        {5, 1, 8, 5, 0, kNone},
        {2, 1, 8, 0, 0, {1, 2, 3, -3, 100, -100, 7}},  // above is block 0 of the same macroblock
        {3, 1, 8, 0, 0, {1, 2, 3, -3, 100, -100, 7}},
        {1, 0, 8, 0, 0, kNone},                        // direction 0 counts as above: block 1's is outside
        {0, 2, 0, 5, 0, kNone},                        // QP 0 from damaged data: no division
    };
    for (const Case& c : cases)
        EXPECT_EQ(Predicted(Block_AddACPrediction, c.block, c.direction, c.qp, c.qpLeft, c.qpAbove), c.want)
            << "block " << int(c.block) << " direction " << int(c.direction) << " QP " << int(c.qp);
}

TEST(ACPrediction, OlderFormatRescalingAndUnscaledForm)
{
    // (n x Q' + QP/2) / QP, truncating: -3 x 5 gives (-15 + 2) / 4 = -3, unlike the MPEG-4 rule.
    EXPECT_EQ(Predicted(Block_AddACPrediction_G1, 0, 2, 4, 5, 0), (std::vector<int>{4, -3, 6, -5, 50, -50, 0}));
    // Inside the macroblock Q' = QP: -1 with QP 4 gives (-4 + 2) / 4 = 0.
    EXPECT_EQ(Predicted(Block_AddACPrediction_G1, 1, 2, 4, 0, 0), (std::vector<int>{3, -2, 5, -4, 40, -40, 0}));
    EXPECT_EQ(Predicted(Block_AddACPrediction_G1, 0, 1, 4, 4, 0), kNone);
    EXPECT_EQ(Predicted(Block_AddACPrediction_G1, 0, 1, 0, 4, 4), kNone);  // QP 0 from damaged data

    EXPECT_EQ(Predicted(Block_AddACPredictionUnscaled, 0, 2, 4, 1, 0), (std::vector<int>{3, -3, 5, -5, 40, -41, 0}));
    EXPECT_EQ(Predicted(Block_AddACPredictionUnscaled, 0, 2, 4, 0, 1), kNone);
    EXPECT_EQ(Predicted(Block_AddACPredictionUnscaled, 4, 1, 4, 0, 1), (std::vector<int>{1, 2, 3, -3, 100, -100, 7}));
    EXPECT_EQ(Predicted(Block_AddACPredictionUnscaled, 3, 1, 4, 0, 0), (std::vector<int>{1, 2, 3, -3, 100, -100, 7}));
}

namespace {

// Three rows of three macroblock coefficient sets; the centre one is coded.
struct MBGrid {
    static constexpr int kWidth = 3;
    alignas(16) int16_t sets[9][6][64];
    int16_t (*centre())[64] { return sets[4]; }
};

void FillRandom(MBGrid* g, std::mt19937& rng, int range)
{
    std::uniform_int_distribution<int> v(-range, range), sparse(0, 3);
    for (auto& set : g->sets)
        for (auto& blk : set)
            for (int16_t& c : blk)
                c = int16_t(sparse(rng) ? 0 : v(rng));
}

}  // namespace

// The encoder subtracts exactly what the decoder adds back from its stores,
// and RemoveACPred undoes ApplyACPred, whatever the quantisers and directions.
TEST(MacroBlockACPrediction, ApplyIsUndoneByRemoveAndByTheDecoder)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> qp(1, 31), dir(1, 2), bit(0, 1);
    Vop* vop = Vop_Create(48, 48, 0, 0, 0);
    ASSERT_NE(vop, nullptr);
    for (int trial = 0; trial < 400; trial++) {
        MBGrid g, original;
        FillRandom(&g, rng, trial % 2 ? 2047 : 60);
        original = g;
        const int32_t QP = qp(rng);
        const int32_t QPleft = bit(rng) ? qp(rng) : 0, QPabove = bit(rng) ? qp(rng) : 0;
        uint8_t directions[6];
        for (uint8_t& d : directions)
            d = uint8_t(dir(rng));

        MacroBlock_ApplyACPred(g.centre(), MBGrid::kWidth, directions, QP, QPleft, QPabove);
        ASSERT_EQ(std::memcmp(g.sets[3], original.sets[3], sizeof g.sets[3]), 0) << "a neighbour changed";
        ASSERT_EQ(std::memcmp(g.sets[1], original.sets[1], sizeof g.sets[1]), 0) << "a neighbour changed";
        MBGrid applied = g;
        MacroBlock_RemoveACPred(g.centre(), MBGrid::kWidth, directions, QP, QPleft, QPabove);
        ASSERT_EQ(std::memcmp(&g, &original, sizeof g), 0) << "trial " << trial;

        // The decoder's view: the macroblock above (column 1) and then the one to
        // the left (column 0) were decoded and stored; the centre is column 1.
        for (int b = 0; b < 6; b++)
            Block_StoreACPredictors(vop, b, 1, original.sets[1][b]);
        for (int b = 0; b < 6; b++)
            Block_StoreACPredictors(vop, b, 0, original.sets[3][b]);
        vop->columnFlags[0] = uint8_t(QPleft);
        vop->columnFlags[1] = uint8_t(QPabove);
        for (int b = 0; b < 6; b++) {
            int16_t* blk = applied.sets[4][b];
            Block_AddACPrediction(uint8_t(b), directions[b], blk, uint8_t(QP), vop->columnFlags[0],
                                  vop->columnFlags[1], vop->acAbove[b] + 8, vop->acLeft[b]);
            Block_StoreACPredictors(vop, b, 1, blk);
            ASSERT_EQ(std::memcmp(blk, original.sets[4][b], 128), 0) << "trial " << trial << " block " << b;
        }
    }
    Vop_Destroy(vop);
}

// A neighbour that is not available is never read, even at the picture's corner.
TEST(MacroBlockACPrediction, UnavailableNeighboursAreNotRead)
{
    alignas(16) int16_t only[6][64] = {};
    only[1][8] = 5;
    const uint8_t left[6] = {2, 2, 2, 2, 2, 2}, above[6] = {1, 1, 1, 1, 1, 1};
    MacroBlock_ApplyACPred(only, 1, left, 4, 0, 0);
    EXPECT_EQ(only[1][8], 5 - only[0][8]);
    MacroBlock_ApplyACPred(only, 1, above, 4, 0, 0);
    MacroBlock_RemoveACPred(only, 1, above, 4, 0, 0);
    MacroBlock_RemoveACPred(only, 1, left, 4, 0, 0);
    EXPECT_EQ(only[1][8], 5);
    EXPECT_EQ(MacroBlock_DecideACPredBySum(only, 1, left, 0, 0), 0);
    EXPECT_EQ(MacroBlock_DecideACPredBySumEq(only, 1, left, 0, 0), 1);
}

class CoeffBitsTest : public blocktest::CodeTablesTest {
protected:
    blocktest::HookScope hooks{blocktest::NoTransform};
};

TEST_F(CoeffBitsTest, HandCountedBlocks)
{
    struct Case {
        std::vector<std::pair<int, int>> coefs;  // scan position, level
        int32_t flags;
        int32_t bits;
    } cases[] = {
        {{{0, 50}}, kCountIntra, 0},                      // the intra DC is not counted
        {{}, 0, 0},
        {{{0, 50}, {1, 1}}, kCountIntra, 5},              // intra last 1, run 0, level 1: 0111 s
        {{{0, -1}}, 0, 5},                                // inter last 1, run 0, level 1: 0111 s
        {{{0, 1}, {1, 1}}, 0, 3 + 5},                     // inter 10 s, then 0111 s
        {{{0, 1}, {1, 2}}, 0, 3 + 9 + 1},                 // inter last 1, run 0, level 2: 000011001 s
        {{{5, 2047}}, 0, 30},                             // fixed-length escape
        {{{5, 2048}}, 0, 30},                             // beyond the table: costs what 2047 costs
        {{{63, -2048}}, kCountIntra, 30},
        {{{1, 9}}, kCountIntra, 8 + 4 + 1},               // 9 - LMAX(last 1, run 0) = 1: escape 1, then 0111 s
        {{{22, 1}}, kCountIntra, 9 + 4 + 1},              // run 21 - RMAX(last 1, level 1) - 1 = 0: escape 2
    };
    for (const Case& c : cases) {
        int16_t blk[64] = {};
        for (auto [pos, level] : c.coefs)
            blk[zigzag_scan[pos]] = int16_t(level);
        EXPECT_EQ(BlockBits_CountCoeffBits(zigzag_scan, blk, c.flags), c.bits);
    }
}

// Blocks written with the encoder's run-level codes read back through the
// block decoder to the same coefficients, in exactly the bits the count gives.
TEST_F(CoeffBitsTest, CountEqualsTheBitsTheDecoderReads)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pct(0, 99), small(1, 3), mid(4, 40), big(41, 2047), pos(0, 63), sign(0, 1);
    const uint8_t* const scans[3] = {zigzag_scan, alt_horiz_scan, alt_vert_scan};
    for (int trial = 0; trial < 3000; trial++) {
        const bool intra = trial % 2;
        const int32_t start = intra ? 1 : 0;
        const uint8_t* scan = scans[trial % 3];
        int16_t blk[64] = {};
        const int count = 1 + pct(rng) % (trial % 5 == 0 ? 64 : 8);
        for (int k = 0; k < count; k++) {
            const int p = pct(rng);
            const int level = p < 70 ? small(rng) : p < 90 ? mid(rng) : big(rng);
            blk[scan[start + pos(rng) % (64 - start)]] = int16_t(sign(rng) ? -level : level);
        }
        if (intra)
            blk[0] = 99;

        // The events in scan order, written from the encoder's tables.
        const RLEncodeEntry* table = intra ? rl_encode_intra : rl_encode_inter;
        std::vector<uint8_t> buf(64 * 4 + 8, 0);
        BitStream w{};
        BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
        blocktest::PutCoefficients(&w, table, scan, start, blk);
        BitStream_Flush(&w);
        const uint32_t written = w.offset;

        int16_t out[64] = {};
        out[0] = blk[0];
        BitStream r = {buf.data(), 0, 0, written, 0};
        ASSERT_TRUE(G2_ReadCoefficients(&r, intra ? &rl_intra_G2 : &rl_inter_G2, scan, start, out)) << trial;
        ASSERT_EQ(std::memcmp(out, blk, sizeof blk), 0) << "trial " << trial;
        ASSERT_EQ(r.offset, written);
        ASSERT_EQ(BlockBits_CountCoeffBits(scan, blk, intra ? kCountIntra : 0), int32_t(written)) << trial;
    }
}

TEST_F(CoeffBitsTest, DecideACPredByBits)
{
    const uint8_t fromAbove[6] = {1, 1, 1, 1, 1, 1};
    MBGrid g = {};
    int16_t (*above)[64] = g.sets[1];
    int16_t (*mb)[64] = g.centre();
    for (int b = 0; b < 6; b++)
        mb[b][0] = 100;
    // DC only: nothing to count either way.
    EXPECT_EQ(MacroBlock_DecideACPred(mb, MBGrid::kWidth, fromAbove, 8, 0, 8), 0);

    // First rows that repeat the rows above them are predicted to nothing.
    const int16_t row[8] = {0, 30, -20, 12, 0, 9, -7, 5};
    for (int b : {2, 3, 4, 5})
        std::memcpy(above[b], row, sizeof row);
    for (int b = 0; b < 6; b++)
        std::memcpy(mb[b], row, sizeof row), mb[b][0] = 100;
    MBGrid before = g;
    EXPECT_EQ(MacroBlock_DecideACPred(mb, MBGrid::kWidth, fromAbove, 8, 0, 8), 1);
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0) << "the blocks changed";
    // Rows unlike the ones above cost more after prediction.
    for (int b = 0; b < 6; b++)
        for (int k = 1; k < 8; k++)
            mb[b][k] = int16_t(k == 1);
    EXPECT_EQ(MacroBlock_DecideACPred(mb, MBGrid::kWidth, fromAbove, 8, 0, 8), 0);
    EXPECT_EQ(MacroBlock_DecideACPredBySum(mb, MBGrid::kWidth, fromAbove, 0, 1), 0);
}
