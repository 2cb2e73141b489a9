// The block layer against FFmpeg: all-intra streams that FFmpeg wrote are
// decoded with a macroblock loop kept to the I-VOP syntax, the block layer
// and the integer IDCT FFmpeg uses with -idct int, and every picture must
// have the checksum of FFmpeg's own decode (tests/data/mpeg4intra/make.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/Div4BitsHeaders.h"
#include "core/Quantizer.h"
#include "core/VLC.h"
#include "core/VLCTables.h"
#include "core/VantoParams.h"
#include "core/VopBits.h"
#include "core/Vop.h"
#include "core/jrevdct.h"
#include "decoder/Div4BitsBlock.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The checksums of ffmpeg's framecrc lines, one per frame.
std::vector<uint32_t> ReadChecksums(const std::string& path)
{
    std::ifstream f(path);
    std::vector<uint32_t> out;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        out.push_back(uint32_t(std::stoul(line.substr(line.rfind("0x")), nullptr, 16)));
    }
    return out;
}

// Adler-32 as framecrc computes it: started from 0, not from 1.
uint32_t FrameCrc(const std::vector<uint8_t>& bytes)
{
    uint32_t a = 0, b = 0;
    for (uint8_t v : bytes) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

uint8_t Clamp(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Picture {
    int width, height;
    std::vector<uint8_t> yuv;  // yuv420p, planes one after the other

    uint8_t* Y(int x, int y) { return &yuv[size_t(y * width + x)]; }
    uint8_t* C(int plane, int x, int y)
    {
        return &yuv[size_t(width * height + plane * (width / 2) * (height / 2) + y * (width / 2) + x)];
    }
};

// Writes one decoded intra macroblock; with field DCT the luma blocks hold
// the top field in blocks 0 and 1 and the bottom field in blocks 2 and 3.
void PutMacroBlock(Picture* pic, int row, int col, const int16_t (*res)[64], bool fieldDct)
{
    for (int b = 0; b < 4; b++)
        for (int r = 0; r < 8; r++) {
            const int mbRow = fieldDct ? 2 * r + (b >> 1) : 8 * (b >> 1) + r;
            for (int x = 0; x < 8; x++)
                *pic->Y(16 * col + 8 * (b & 1) + x, 16 * row + mbRow) = Clamp(res[b][8 * r + x]);
        }
    for (int p = 0; p < 2; p++)
        for (int r = 0; r < 8; r++)
            for (int x = 0; x < 8; x++)
                *pic->C(p, 8 * col + x, 8 * row + r) = Clamp(res[4 + p][8 * r + x]);
}

// The I-VOP macroblock layer, the block layer doing the rest. Stops the test
// at anything it does not expect of these streams.
void DecodeIntraVop(VantoParams* ctx, BitStream* bs, Picture* pic)
{
    Vop* vop = ctx->vop;
    ASSERT_EQ(Vop_GetStartCode(bs), kStatusOK);
    Vop_GetCodingType(vop, bs);
    ASSERT_EQ(vop->vopMode, VOP_I);
    Vop_GetModuloTimeBase(vop, bs);
    BitStream_SkipBits(bs, 1);
    Vop_GetTimeIncrement(vop, bs, ctx->timeIncrementBits);
    BitStream_SkipBits(bs, 1);
    ASSERT_EQ(Vop_GetHeader(vop, bs, ctx->spriteEnable), kStatusOK);

    for (int c = 0; c < vop->mbWidth; c++)
        vop->columnFlags[c] = 0;
    int qp = vop->qp;
    const int mbHeight = pic->height / 16, mbWidth = pic->width / 16;
    for (int row = 0; row < mbHeight; row++)
        for (int col = 0; col < mbWidth; col++) {
            const int32_t mcbpc = VLC_GetSymbol(&intra_MCBPC_vlc, bs);
            ASSERT_GE(mcbpc, 0) << "macroblock " << row << ", " << col;
            const uint8_t acPred = uint8_t(BitStream_GetBit(bs));
            const VLCEntry& cbpy = cbpy_lookup[BitStream_ShowBits(bs, 6)];
            ASSERT_NE(cbpy.value, kLookupInvalid);
            BitStream_SkipBits(bs, cbpy.length);
            if (mcbpc & 4) {
                static const int kDQuant[4] = {-1, -2, 1, 2};
                qp += kDQuant[BitStream_GetBits(bs, 2)];
                qp = qp < 1 ? 1 : qp > 31 ? 31 : qp;
            }
            const bool fieldDct = ctx->interlaced && BitStream_GetBit(bs);

            G2BlockParams p = {};
            p.dc = vop->dcStore + row * vop->dcStride + 6 * col;
            p.column = col;
            p.qp = qp;
            p.lumaDcScaler = DCScalerLuma(uint8_t(qp));
            p.chromaDcScaler = DCScalerChroma(uint8_t(qp));
            p.intraTable = ctx->intraQuantTable;
            p.interTable = ctx->interQuantTable;
            p.quantType = uint8_t(ctx->quantType);
            p.intra = 1;
            p.cbp = uint8_t(cbpy.value | ((mcbpc & 2) << 3) | ((mcbpc & 1) << 5));
            p.acPred = acPred;
            p.alternateVertical = ctx->interlaced && vop->alternateVerticalScan;
            alignas(16) int16_t residual[6][64];
            ASSERT_TRUE(G2_DecodeBlocks(bs, vop, &p, residual[0])) << "macroblock " << row << ", " << col;
            vop->columnFlags[col] = uint8_t(qp);
            PutMacroBlock(pic, row, col, residual, fieldDct);
        }
    ASSERT_FALSE(BitStream_Overrun(bs));
}

class IntraFixtureTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(IntraFixtureTest, PicturesEqualFFmpegsDecode)
{
    const std::string base = std::string(KELO_TEST_DATA) + "/mpeg4intra/" + GetParam();
    std::vector<uint8_t> stream = ReadFile(base + ".m4v");
    const std::vector<uint32_t> want = ReadChecksums(base + ".crc");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(want.empty());

    ASSERT_EQ(Codec_Startup(), kStatusOK);
    {
        blocktest::HookScope hooks(j_rev_dct);
        VantoParams* ctx = Params_Create(6, 16, 96, 64, 96, 64);
        ASSERT_NE(ctx, nullptr);
        BitStream bs = {stream.data(), 0, 0, uint32_t(stream.size() * 8), 0};
        G2_ParseStreamHeaders(ctx, &bs);
        for (size_t frame = 0; frame < want.size(); frame++) {
            Picture pic = {96, 64, std::vector<uint8_t>(96 * 64 * 3 / 2)};
            DecodeIntraVop(ctx, &bs, &pic);
            if (HasFatalFailure())
                break;
            EXPECT_EQ(FrameCrc(pic.yuv), want[frame]) << GetParam() << " frame " << frame;
            // The VOP's data ends with its stuffing right before a start code;
            // stream headers may come before the next VOP.
            BitStream_SkipToNextByte(&bs);
            size_t at = bs.offset / 8;
            ASSERT_TRUE(at == stream.size() || (at + 3 <= stream.size() && stream[at] == 0 &&
                                                stream[at + 1] == 0 && stream[at + 2] == 1))
                << GetParam() << " frame " << frame << " ends at byte " << at;
            while (at + 4 <= stream.size() && !(stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 &&
                                                stream[at + 3] == 0xB6))
                at++;
            bs.offset = uint32_t(at * 8);
        }
        Params_Destroy(ctx);
    }
    Codec_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(FFmpeg, IntraFixtureTest,
                         ::testing::Values("fine_aic", "coarse", "mpeg_matrix", "field_dct", "masked"));
