// MPEG-4 block layer: run-level codes with the three escape modes, the scan
// choice, intra DC and AC prediction through the Vop's stores, the
// dequantisation and inverse-transform path, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/QuantTables.h"
#include "core/Quantizer.h"
#include "core/VLC.h"
#include "core/Vop.h"
#include "core/ZigZag.h"
#include "decoder/Block.h"
#include "decoder/Div4BitsBlock.h"

using blocktest::Bytes;
using blocktest::Reader;

namespace {

class G2BlockTest : public blocktest::CodeTablesTest {
protected:
    void SetUp() override
    {
        vop = Vop_Create(48, 48, 0, 0, 0);  // 3 x 3 macroblocks
        ASSERT_NE(vop, nullptr);
    }
    void TearDown() override { Vop_Destroy(vop); }

    int16_t* DCEntry(int row, int column) { return vop->dcStore + row * vop->dcStride + 6 * column; }

    G2BlockParams Params(int row, int column, int qp, bool intra, uint8_t cbp)
    {
        G2BlockParams p = {};
        p.dc = DCEntry(row, column);
        p.column = column;
        p.qp = qp;
        p.lumaDcScaler = DCScalerLuma(uint8_t(qp));
        p.chromaDcScaler = DCScalerChroma(uint8_t(qp));
        p.intra = intra;
        p.cbp = cbp;
        return p;
    }

    Vop* vop = nullptr;
};

typedef std::vector<std::pair<int, int>> Placed;  // scan position, level

struct CodeCase {
    const char* what;
    bool intra;
    int start;
    std::string bits;
    bool ok;
    Placed placed;
    uint32_t used;
};

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

Placed Levels(int from, int to, int level)
{
    Placed p;
    for (int i = from; i <= to; i++)
        p.push_back({i, level});
    return p;
}

}  // namespace

// Hand-made bit strings in the standard's syntax: Table B-16/B-17 codes, the
// escape 0000011 and its three modes (intra LMAX(last 0, run 0) = 27,
// LMAX(last 1, run 0) = 8, RMAX(last 0, level 1) = 14; inter RMAX(last 1,
// level 1) = 40).
TEST_F(G2BlockTest, RunLevelCodesAndEscapes)
{
    const std::vector<CodeCase> cases = {
        {"regular codes", true, 1, "10 1  0111 0", true, {{1, -1}, {2, 1}}, 8},
        {"regular run", true, 1, "1110 0  0111 0", true, {{2, 1}, {3, 1}}, 10},
        {"escape 1, last", true, 1, "0000011 0 0111 0", true, {{1, 9}}, 13},
        {"escape 1", true, 1, "0000011 0 10 1  0111 0", true, {{1, -28}, {2, 1}}, 16},
        {"escape 2", true, 1, "0000011 10 10 0  0111 1", true, {{16, 1}, {17, -1}}, 17},
        {"escape 2, inter", false, 0, "0000011 10 0111 1", true, {{41, -1}}, 14},
        {"escape 3 to 63", true, 2, "0000011 11 1 111101 1 111111111111 1", true, {{63, -1}}, 30},
        {"escape 3 past 63", true, 2, "0000011 11 1 111110 1 000000000001 1", false, {}, 30},
        {"escape 3 extremes",
         false,
         0,
         "0000011 11 0 000000 1 100000000000 1  0000011 11 1 000000 1 011111111111 1",
         true,
         {{0, -2048}, {1, 2047}},
         60},
        {"escape 3 markers unchecked", false, 0, "0000011 11 1 000001 0 000000000011 0", true, {{1, 3}}, 30},
        {"invalid code", true, 1, "000000000000 1111", false, {}, 0},
        {"escape in escape 1", true, 1, "0000011 0 0000011 1111", false, {}, 15},
        {"escape in escape 2", false, 0, "0000011 10 0000011 1111", false, {}, 16},
        {"no last code before the end", false, 0, "10 0", false, {}, 3},
        {"63 coefficients", false, 0, Repeat("10 0", 63) + "0111 0", true, Levels(0, 63, 1), 63 * 3 + 5},
        {"a 65th position", false, 0, Repeat("10 0", 64) + "0111 0", false, {}, 64 * 3 + 5},
    };
    for (const CodeCase& c : cases) {
        std::vector<uint8_t> bytes = Bytes(c.bits);
        BitStream bs = Reader(bytes);
        int16_t got[64] = {};
        const bool ok = G2_ReadCoefficients(&bs, c.intra ? &rl_intra_G2 : &rl_inter_G2, zigzag_scan, c.start, got);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(bs.offset, c.used) << c.what;
        if (!c.ok)
            continue;
        int16_t want[64] = {};
        for (auto [pos, level] : c.placed)
            want[zigzag_scan[pos]] = int16_t(level);
        EXPECT_EQ(std::memcmp(got, want, sizeof want), 0) << c.what;
    }
}

// Which scan an intra or inter block is read with: one coefficient at scan
// position 2 lands on raster 8 (zigzag), 2 (alternate horizontal) or 16
// (alternate vertical).
TEST_F(G2BlockTest, ScanChoice)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    struct Case {
        bool intra, acPred, alternateVertical, fromAbove;
        int raster;
    } cases[] = {
        {true, false, false, false, 8},  {true, true, false, true, 2},  {true, true, false, false, 16},
        {true, true, true, true, 16},    {true, false, true, true, 16}, {false, false, false, false, 8},
        {false, false, true, false, 16},
    };
    for (const Case& c : cases) {
        // Block 0 of macroblock (1, 1): above 800 against left and above-left
        // 1024 predicts from above, all 1024 from the left.
        G2BlockParams p = Params(1, 1, 4, c.intra, 0x01);
        p.acPred = c.acPred;
        p.alternateVertical = c.alternateVertical;
        p.dc[vop->dcLeft[0]] = 1024;
        p.dc[vop->dcAboveLeft[0]] = 1024;
        p.dc[vop->dcAbove[0]] = c.fromAbove ? 800 : 1024;
        // Intra: DC size 0, then last 1, run 1, level 1; inter: last 1, run 2, level 1.
        std::vector<uint8_t> bytes = Bytes(c.intra ? "011 0000011 11 1 000001 1 000000000001 1"
                                                   : "0000011 11 1 000010 1 000000000001 1");
        BitStream bs = Reader(bytes);
        int16_t blk[64];
        ASSERT_TRUE(G2_DecodeBlock(&bs, vop, &p, 0, blk));
        for (int i = 1; i < 64; i++)
            EXPECT_EQ(blk[i] != 0, i == c.raster) << "raster " << i << ", case " << c.raster;
    }
}

// Intra DC: the prediction from the DC store, the level in block[0] before
// dequantisation (here: DC x scaler after it), the store entry DC x scaler.
TEST_F(G2BlockTest, IntraDCFromTheStore)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    struct Case {
        int16_t left, aboveLeft, above;
        const char* bits;
        int dc;
    } cases[] = {
        {1024, 1024, 800, "011", 100},     // |0| < |224|: from above, (800 + 4) / 8
        {1024, 1024, 1024, "011", 128},    // from the left
        {1024, 1024, 1024, "10 01", 126},  // differential -2
        {400, 1024, 1024, "11 1", 51},     // |624| vs 0: from the left, (400 + 4) / 8 + 1
    };
    for (const Case& c : cases) {
        G2BlockParams p = Params(1, 1, 4, true, 0);
        p.dc[vop->dcLeft[0]] = c.left;
        p.dc[vop->dcAboveLeft[0]] = c.aboveLeft;
        p.dc[vop->dcAbove[0]] = c.above;
        std::vector<uint8_t> bytes = Bytes(c.bits);
        BitStream bs = Reader(bytes);
        int16_t blk[64];
        ASSERT_TRUE(G2_DecodeBlock(&bs, vop, &p, 0, blk));
        EXPECT_EQ(blk[0], c.dc * 8) << c.bits;
        EXPECT_EQ(p.dc[0], c.dc * 8);
        EXPECT_EQ(bs.offset, std::string(c.bits).size() - std::count(c.bits, c.bits + strlen(c.bits), ' '));
    }
}

// An intra macroblock without coefficients still yields six DC-only blocks,
// AC-predicted from the left macroblock's stored columns and stored again.
TEST_F(G2BlockTest, IntraMacroBlockWithoutCoefficients)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    for (int k = 0; k < 6; k++)
        for (int j = 1; j < 8; j++)
            vop->acLeftArea[k][j] = int16_t(10 * k + j);
    vop->columnFlags[0] = 4;  // the left macroblock was intra at QP 4
    vop->columnFlags[1] = 0;  // the one above was not
    G2BlockParams p = Params(1, 1, 4, true, 0);
    p.acPred = 1;
    std::vector<uint8_t> bytes = Bytes("011 011 011 011 11 11");
    BitStream bs = Reader(bytes);
    alignas(16) int16_t residual[6][64];
    ASSERT_TRUE(G2_DecodeBlocks(&bs, vop, &p, residual[0]));
    EXPECT_EQ(bs.offset, 16u);
    // All DC neighbours are 1024: every block predicts from the left. Blocks
    // 0, 2, 4, 5 take the left macroblock's blocks 1, 3, 4, 5 (same quantiser),
    // blocks 1 and 3 their own blocks 0 and 2.
    const int source[6] = {1, 1, 3, 3, 4, 5};
    for (int b = 0; b < 6; b++) {
        EXPECT_EQ(p.dc[b], 1024) << b;
        for (int j = 1; j < 8; j++) {
            EXPECT_EQ(vop->acLeftAreaOf[b][j], 10 * source[b] + j) << "block " << b;
            EXPECT_EQ(vop->acRows[b][8 + j], 0) << "block " << b;
            EXPECT_NE(residual[b][8 * j], 0) << "block " << b;  // dequantised
        }
    }
}

// In the first column the left neighbour gives no AC prediction (its
// quantiser byte is 0 for ever), but blocks 1 and 3 still use blocks 0 and 2.
TEST_F(G2BlockTest, FirstColumnPredictsOnlyInsideTheMacroBlock)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    for (int k = 0; k < 6; k++)
        for (int j = 1; j < 8; j++)
            vop->acLeftArea[k][j] = 999;
    G2BlockParams p = Params(1, 0, 4, true, 0x05);  // blocks 0 and 2 coded
    p.acPred = 1;
    // Blocks 0 and 2: DC size 0, then last 1, run 0, level 1 at alternate-vertical
    // position 1 (raster 8); the rest DC only.
    std::vector<uint8_t> bytes = Bytes("011 0111 0  011  011 0111 1  011  11 11");
    BitStream bs = Reader(bytes);
    alignas(16) int16_t residual[6][64];
    ASSERT_TRUE(G2_DecodeBlocks(&bs, vop, &p, residual[0]));
    const int want[6] = {1, 1, -1, -1, 0, 0};
    for (int b = 0; b < 6; b++)
        for (int j = 1; j < 8; j++)
            EXPECT_EQ(vop->acLeftAreaOf[b][j], j == 1 ? want[b] : 0) << "block " << b << " entry " << j;
}

// Inter blocks: every DC store entry becomes 1024; a block without
// coefficients is not touched; a coded one is dequantised and transformed.
TEST_F(G2BlockTest, InterBlocks)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    G2BlockParams p = Params(1, 1, 5, false, 0x01);
    for (int b = 0; b < 6; b++)
        p.dc[b] = 7;
    alignas(16) int16_t residual[6][64];
    for (auto& blk : residual)
        for (int16_t& c : blk)
            c = 0x2222;
    std::vector<uint8_t> bytes = Bytes("0111 1");  // last 1, run 0, level -1
    BitStream bs = Reader(bytes);
    ASSERT_TRUE(G2_DecodeBlocks(&bs, vop, &p, residual[0]));
    for (int b = 0; b < 6; b++)
        EXPECT_EQ(p.dc[b], 1024);
    EXPECT_EQ(residual[0][0], -(2 * 1 + 1) * 5);  // H.263: -((2|L| + 1) QP), QP odd
    for (int i = 1; i < 64; i++)
        EXPECT_EQ(residual[0][i], 0);
    for (int b = 1; b < 6; b++)
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(residual[b][i], 0x2222) << "block " << b;
}

// The residual equals the levels passed through the dequantiser slot the
// macroblock asks for (with its quantiser, scalers and table) and the inverse
// DCT slot.
TEST_F(G2BlockTest, DequantisationAndInverseTransform)
{
    blocktest::HookScope hooks(blocktest::ReferenceIDCT);
    // Tables come from the same table as the dequantisers that read them.
    QuantTable* intraTable = gHooks.QuantTableIntra_Create();
    QuantTable* interTable = gHooks.QuantTableInter_Create();
    ASSERT_TRUE(intraTable && interTable);
    gHooks.QuantTableIntra_Fill(gDefaultIntraMatrix, intraTable);
    gHooks.QuantTableInter_Fill(gDefaultInterMatrix, interTable);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> level(-30, 30), sparse(0, 4);
    for (int quantType = 0; quantType < 2; quantType++) {
        for (bool intra : {true, false}) {
            const int qp = 10;  // scalers 18 (luma) and 11 (chroma)
            G2BlockParams p = Params(0, 0, qp, intra, 0x3F);
            p.quantType = uint8_t(quantType);
            p.intraTable = intraTable;
            p.interTable = interTable;
            alignas(16) int16_t levels[6][64] = {};
            std::vector<uint8_t> buf(6 * 64 * 4, 0);
            BitStream w{};
            BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
            for (int b = 0; b < 6; b++) {
                for (int i = 0; i < 64; i++)
                    levels[b][i] = int16_t(sparse(rng) ? 0 : level(rng));
                levels[b][63] = 1;  // every block has a last code
                if (intra) {
                    // DC differential +2 after the predictions: block 0 from the
                    // border, (1024 + 9) / 18 = 57; block 1 from block 0 on its left,
                    // (59 x 18 + 9) / 18; block 2 from block 0 above it; block 3 from
                    // block 2 on its left; chroma (1024 + 5) / 11 = 93.
                    const int dc[6] = {59, 61, 61, 63, 95, 95};
                    BitStream_PutBits(&w, b < 4 ? 0x2 : 0x1, 2);
                    BitStream_PutBits(&w, 0x2, 2);
                    levels[b][0] = int16_t(dc[b]);
                }
                blocktest::PutCoefficients(&w, intra ? rl_encode_intra : rl_encode_inter, zigzag_scan, intra,
                                           levels[b]);
            }
            BitStream_Flush(&w);
            BitStream bs = {buf.data(), 0, 0, w.offset, 0};
            alignas(16) int16_t residual[6][64];
            ASSERT_TRUE(G2_DecodeBlocks(&bs, vop, &p, residual[0]));
            EXPECT_EQ(bs.offset, w.offset);
            for (int b = 0; b < 6; b++) {
                alignas(16) int16_t want[64];
                std::memcpy(want, levels[b], sizeof want);
                if (intra && quantType)
                    DequantMPEG_Intra(want, qp, b, 18, 11, intraTable);
                else if (intra)
                    DequantH263_Intra(want, qp, b, 18, 11, nullptr);
                else if (quantType)
                    DequantMPEG_Inter(want, qp, interTable);
                else
                    DequantH263_Inter(want, qp, nullptr);
                blocktest::ReferenceIDCT(want);
                EXPECT_EQ(std::memcmp(residual[b], want, sizeof want), 0)
                    << "quant_type " << quantType << (intra ? " intra" : " inter") << " block " << b;
            }
        }
    }
    gHooks.QuantTableIntra_Free(intraTable);
    gHooks.QuantTableInter_Free(interTable);
}

// With intra_dc_vlc_thr in force the DC arrives as the first run-level
// coefficient, and the prediction is added to it.
TEST_F(G2BlockTest, IntraDCAsFirstCoefficient)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    G2BlockParams p = Params(0, 0, 4, true, 0x01);
    p.dcInCoefficients = 1;
    std::vector<uint8_t> bytes = Bytes("0000011 0 0111 1");  // last 1, run 0, level -(1 + 8)
    BitStream bs = Reader(bytes);
    alignas(16) int16_t residual[6][64];
    ASSERT_TRUE(G2_DecodeBlocks(&bs, vop, &p, residual[0]));
    EXPECT_EQ(bs.offset, 13u);
    EXPECT_EQ(p.dc[0], (128 - 9) * 8);
    // Block 1 has no coefficients: its DC is the prediction from block 0 alone.
    EXPECT_EQ(p.dc[1], (((128 - 9) * 8 + 4) / 8) * 8);
    for (int b = 0; b < 6; b++)
        for (int i = 1; i < 64; i++)
            ASSERT_EQ(residual[b][i], 0);
}

// Damaged codes end the macroblock with false at the block they hit.
TEST_F(G2BlockTest, DamagedCodesStopTheMacroBlock)
{
    blocktest::HookScope hooks(blocktest::NoTransform);
    struct Case {
        const char* what;
        bool intra;
        uint8_t cbp;
        const char* bits;
        uint32_t used;
        int lastStored;  // the last block whose DC store entry was written
    } cases[] = {
        {"invalid luma DC size", true, 0, "00000000 1111", 0, -1},
        {"invalid chroma DC size", true, 0, "011 011 011 011 000000000 1", 12, 3},
        {"chroma DC of 9 bits without its marker", true, 0, "011 011 011 011 000000001 100000000 0", 31, 3},
        {"invalid coefficient", true, 0x08, "011 011 011 011 000000000000 1", 12, 2},
        {"coefficient past 63", false, 0x06, "0111 0  10 0  0000011 11 1 111111 1 000000000001 1 11", 38, 2},
        {"data ends", true, 0, "011 011", 6, 1},
    };
    for (const Case& c : cases) {
        G2BlockParams p = Params(1, 1, 4, c.intra, c.cbp);
        for (int b = 0; b < 6; b++)
            p.dc[b] = 5;
        std::vector<uint8_t> bytes = Bytes(c.bits);
        BitStream bs = Reader(bytes);
        alignas(16) int16_t residual[6][64];
        EXPECT_FALSE(G2_DecodeBlocks(&bs, vop, &p, residual[0])) << c.what;
        EXPECT_EQ(bs.offset, c.used) << c.what;
        for (int b = 0; b < 6; b++)
            EXPECT_EQ(p.dc[b] != 5, b <= c.lastStored) << c.what << ", block " << b;
    }
}

// Random bytes as block data: every call ends, and nothing outside the
// residual buffer, the stores or the data is touched (checked by the
// sanitizer build; the buffers are exactly as large as they need to be).
TEST_F(G2BlockTest, RandomDataStaysInBounds)
{
    blocktest::HookScope hooks(blocktest::ReferenceIDCT);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40), pos(0, 2), qp(1, 31);
    for (int trial = 0; trial < 5000; trial++) {
        std::vector<uint8_t> data(size_t(len(rng)));
        for (uint8_t& b : data)
            b = uint8_t(trial % 3 ? byte(rng) : byte(rng) & byte(rng) & 0x0F);  // many zero bits too
        const int flags = byte(rng);
        G2BlockParams p = Params(pos(rng), pos(rng), qp(rng), flags & 1, uint8_t(byte(rng) & 0x3F));
        p.acPred = (flags >> 1) & 1;
        p.alternateVertical = (flags >> 2) & 1;
        p.dcInCoefficients = (flags >> 3) & 1;
        vop->columnFlags[p.column] = uint8_t(qp(rng));
        std::vector<int16_t> residual(6 * 64);
        BitStream bs = {data.data(), 0, 0, uint32_t(data.size() * 8), 0};
        G2_DecodeBlocks(&bs, vop, &p, residual.data());
        ASSERT_LE(bs.offset, bs.len + 6 * 64 * 30) << trial;
    }
}
