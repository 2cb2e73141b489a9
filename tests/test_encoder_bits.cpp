// The encoder's bit writers: single syntax elements against the code tables
// and the decoder's readers, and whole streams written from hand-made
// macroblock records that our decoder must read back record for record and
// FFmpeg must decode without error to the pictures our decoder gives.
//
// With KELO_KEEP_STREAMS set, the written streams (.m4v) stay in the test
// temporary directory for a look with other tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/QuantTables.h"
#include "core/Quantizer.h"
#include "core/Div4BitsHeaders.h"
#include "core/VLC.h"
#include "core/VLCTables.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "core/VopBits.h"
#include "core/ZigZag.h"
#include "decoder/Block.h"
#include "decoder/Div4BitsBlock.h"
#include "encoder/BlockBits.h"
#include "encoder/Compress_G2.h"
#include "encoder/EncoderState.h"
#include "encoder/MacroBlockBits.h"
#include "encoder_road_support.h"
#include "header_test_support.h"

namespace {

// The bits a writer call puts, as a string of '0' and '1'.
template <typename F>
std::string BitsOf(F&& write)
{
    std::vector<uint8_t> buf(64, 0);
    BitStream w{};
    BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
    write(&w);
    BitStream_Flush(&w);
    std::string s;
    for (uint32_t i = 0; i < w.offset; i++)
        s += (buf[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0';
    return s;
}

std::string Code(uint32_t code, int length)
{
    std::string s;
    for (int i = length - 1; i >= 0; i--)
        s += (code >> i) & 1 ? '1' : '0';
    return s;
}

class EncoderBits : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Codec_Startup();
        // An encoder context builds the encoder's code tables.
        sContext = Params_Create(kKindEncoder, 0, 32, 32, 32, 32);
    }
    static void TearDownTestSuite()
    {
        Params_Destroy(sContext);
        Codec_Shutdown();
    }
    static VantoParams* sContext;
};
VantoParams* EncoderBits::sContext = nullptr;

TEST_F(EncoderBits, DCDifferentials)
{
    struct Case {
        int block;
        int diff;
        std::string bits;
    };
    const Case cases[] = {
        {0, 0, "011"},
        {4, 0, "11"},
        {0, -3, "10" "00"},
        {0, 3, "10" "11"},
        {5, -1, "10" "0"},
        {3, 255, "0000001" "11111111"},
        {0, 256, "00000001" "100000000" "1"},
        {4, -256, "000000001" "011111111" "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BitsOf([&](BitStream* w) { BlockBits_PutDCDiff(w, c.block, c.diff); }), c.bits)
            << "block " << c.block << " diff " << c.diff;

    // Every differential the DC levels allow reads back through the decoder.
    for (int block : {0, 5})
        for (int diff = -511; diff <= 511; diff++) {
            std::vector<uint8_t> buf(16, 0);
            BitStream w{};
            BitStream_OpenWriter(&w, buf.data(), 16);
            BlockBits_PutDCDiff(&w, block, diff);
            BitStream_Flush(&w);
            BitStream r = blocktest::Reader(buf);
            ASSERT_EQ(BitStream_GetDCDiff(&r, uint8_t(block)), diff);
            ASSERT_EQ(r.offset, w.offset);
        }
}

TEST_F(EncoderBits, MotionVectorComponents)
{
    struct Case {
        int fcode;
        int diff;
        std::string bits;
        int square;
    };
    const Case cases[] = {
        {1, 0, "1", 0},
        {1, 1, "010", 1},
        {1, -1, "011", 1},
        // 70 wraps to -58: motion_code -29, residual 1.
        {2, 70, Code(mvtab[29][0], mvtab[29][1]) + "1" "1", 58 * 58},
        {1, 64, "1", 0},  // a whole range away is no difference
        // An f_code past the 3-bit field is written as 7.
        {9, 100, Code(mvtab[2][0], mvtab[2][1]) + "0" + "100011", 100 * 100},
    };
    for (const Case& c : cases) {
        int32_t square = 0;
        EXPECT_EQ(BitsOf([&](BitStream* w) { G2_PutMVComponent(w, c.fcode, c.diff, &square); }), c.bits)
            << "f_code " << c.fcode << " diff " << c.diff;
        EXPECT_EQ(square, c.square);
    }

    // The bits of every difference, wrapped or not, match the cost table.
    for (int f = 1; f <= 7; f++)
        for (int d = -2048; d <= 2048; d += (f > 3 ? 7 : 1)) {
            const int range = 32 << (f - 1);
            if (d < -range || d >= range)
                continue;
            const std::string bits = BitsOf([&](BitStream* w) { G2_PutMVComponent(w, f, d, nullptr); });
            ASSERT_EQ(int(bits.size()), mv_bit_cost[f][d + 2048]) << "f " << f << " d " << d;
        }
}

TEST_F(EncoderBits, MacroBlockHeaderElements)
{
    // mcbpc against the decoder's tables: every type, dquant and chroma pattern.
    for (uint32_t cbpc = 0; cbpc < 4; cbpc++)
        for (uint32_t dq = 0; dq < 2; dq++) {
            const uint32_t flags = (cbpc << 4) | (dq ? kMBDQuant : 0) | kMBIntra;
            std::vector<uint8_t> buf = blocktest::Bytes(
                BitsOf([&](BitStream* w) { MacroBlockBits_PutMCBPC(w, VOP_I, flags); }) + "00000000");
            BitStream r = blocktest::Reader(buf);
            const int32_t sym = VLC_GetSymbol(&intra_MCBPC_vlc, &r);
            EXPECT_EQ(sym, int32_t(dq * 4 + ((cbpc & 1) << 1 | cbpc >> 1))) << cbpc << " " << dq;
        }
    struct PCase {
        uint32_t flags;
        int32_t group;  // the decoder's symbol group: 0 inter, 4 intra, 8 inter+q, 12 intra+q, 16 four vectors
    };
    const PCase pcases[] = {{0, 0}, {kMBIntra, 4}, {kMBDQuant, 8}, {kMBIntra | kMBDQuant, 12}, {kMBFourVectors, 16}};
    for (const PCase& c : pcases)
        for (uint32_t cbpc = 0; cbpc < 4; cbpc++) {
            const uint32_t flags = c.flags | (cbpc << 4);
            std::vector<uint8_t> buf = blocktest::Bytes(
                BitsOf([&](BitStream* w) { MacroBlockBits_PutMCBPC(w, VOP_P, flags); }) + "00000000");
            BitStream r = blocktest::Reader(buf);
            EXPECT_EQ(VLC_GetSymbol(&inter_MCBPC_vlc, &r), c.group + int32_t((cbpc & 1) << 1 | cbpc >> 1))
                << std::hex << flags;
        }
    // An intra macroblock of a P-VOP two steps above the previous QP.
    EXPECT_EQ(BitsOf([&](BitStream* w) {
                  MacroBlockBits_PutMCBPC(w, VOP_P, kMBIntra | kMBDQuant);
                  MacroBlockBits_PutDQuant(w, 2);
              }),
              "000100" "11");

    // cbpy in CbpMask order, complemented for inter macroblocks.
    for (uint32_t luma = 0; luma < 16; luma++)
        for (bool intra : {true, false}) {
            const uint32_t flags = luma | (intra ? kMBIntra : 0);
            std::vector<uint8_t> buf =
                blocktest::Bytes(BitsOf([&](BitStream* w) { MacroBlockBits_PutCBPY(w, flags); }) + "000000");
            BitStream r = blocktest::Reader(buf);
            const VLCEntry& e = cbpy_lookup[BitStream_ShowBits(&r, 6)];
            EXPECT_EQ(uint32_t(intra ? e.value : ~e.value) & 15, luma) << intra;
        }

    const std::pair<int, std::string> dq[] = {{-1, "00"}, {-2, "01"}, {1, "10"}, {2, "11"}, {0, ""}, {3, ""}};
    for (const auto& [d, bits] : dq)
        EXPECT_EQ(BitsOf([&](BitStream* w) { MacroBlockBits_PutDQuant(w, d); }), bits) << d;
}

TEST_F(EncoderBits, CoefficientsWriteWhatTheyCount)
{
    // The single inter level 1 at raster 0 is the event (last 1, run 0, 1);
    // an intra block's only AC level at scan position 5 is (last 1, run 4).
    int16_t inter[64] = {};
    inter[0] = 1;
    const RLEncodeEntry& e1 = rl_encode_inter[RLEncode_Index(1, 0, 1)];
    EXPECT_EQ(BitsOf([&](BitStream* w) { BlockBits_PutCoeffs(w, zigzag_scan, inter, 0); }), Code(e1.code, e1.length));
    int16_t intra[64] = {};
    intra[0] = 100;  // the DC level is not the coefficient writer's
    intra[zigzag_scan[5]] = -3;
    const RLEncodeEntry& e2 = rl_encode_intra[RLEncode_Index(1, 4, -3)];
    EXPECT_EQ(BitsOf([&](BitStream* w) { BlockBits_PutCoeffs(w, zigzag_scan, intra, kMBIntra); }),
              Code(e2.code, e2.length));

    // Random blocks in every scan, with levels out to the ends of the coded
    // range and past it: the counter equals the writer, and the decoder reads
    // back the levels, those past the range as -2047 or 2047.
    std::mt19937 rng(7);
    const uint8_t* scans[3] = {zigzag_scan, alt_horiz_scan, alt_vert_scan};
    const int16_t extremes[] = {2047, -2047, -2048, 2048, 4000, -32768, 32767};
    for (int trial = 0; trial < 600; trial++) {
        const bool isIntra = trial & 1;
        const uint8_t* scan = scans[trial % 3];
        int16_t blk[64] = {};
        const int count = 1 + int(rng() % (trial % 5 == 0 ? 64 : 8));
        for (int k = 0; k < count; k++) {
            int16_t v = int16_t(int(rng() % 41) - 20);
            if (rng() % 16 == 0)
                v = extremes[rng() % 7];
            else if (rng() % 8 == 0)
                v = int16_t(int(rng() % 600) - 300);
            blk[rng() % 64] = v;
        }
        if (isIntra)
            blk[0] = 0;
        const int start = isIntra ? 1 : 0;
        bool any = false;
        for (int i = start; i < 64; i++)
            any |= blk[scan[i]] != 0;
        if (!any)
            blk[scan[63]] = 1;

        std::vector<uint8_t> buf(64 * 4 + 8, 0);
        BitStream w{};
        BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
        BlockBits_PutCoeffs(&w, scan, blk, isIntra ? kMBIntra : 0);
        BitStream_Flush(&w);
        ASSERT_EQ(BlockBits_CountCoeffBits(scan, blk, isIntra ? kCountIntra : 0), int32_t(w.offset)) << trial;

        int16_t out[64] = {};
        BitStream r = blocktest::Reader(buf);
        ASSERT_TRUE(G2_ReadCoefficients(&r, isIntra ? &rl_intra_G2 : &rl_inter_G2, scan, start, out)) << trial;
        ASSERT_EQ(r.offset, w.offset) << trial;
        for (int i = start; i < 64; i++)
            ASSERT_EQ(out[scan[i]], std::clamp<int>(blk[scan[i]], -2047, 2047)) << trial << " at " << i;
    }
}

TEST_F(EncoderBits, VopHeaders)
{
    Vop* vop = sContext->vop;
    sContext->timeIncrementBits = 5;
    vop->timeResolution = 25;
    vop->timeBase = 0;
    vop->vopTime = 27;  // one whole second, increment 2
    vop->qp = 9;
    vop->rounding = 1;
    vop->fcodeForward = 3;
    vop->fcodeBackward = 9;  // past the 3-bit field: written as 7
    const std::string start = Code(0x1B6, 32);
    const std::string time = "10" "1" "00010" "1";
    struct Case {
        int32_t type;
        std::string rest;
    };
    const Case cases[] = {
        {VOP_I, "00" + time + "1" "000" "01001"},
        {VOP_P, "01" + time + "1" "1" "000" "01001" "011"},
        {VOP_B, "10" + time + "1" "000" "01001" "011" "111"},
        {VOP_NOT_CODED, "01" + time + "0"},
    };
    for (const Case& c : cases) {
        vop->vopMode = c.type;
        int32_t bits = 0;
        EXPECT_EQ(BitsOf([&](BitStream* w) { bits = Compress_WriteVopHeader(vop, w, sContext); }), start + c.rest)
            << c.type;
        EXPECT_EQ(bits, int32_t(start.size() + c.rest.size()));
    }
}

TEST_F(EncoderBits, StreamHeaderWrappers)
{
    // Write_VOSH gives the bytes that precede an I-VOP.
    const std::string headers = BitsOf([&](BitStream* w) { G2_PutStreamHeaders(w, sContext); });
    ASSERT_EQ(headers.size() % 8, 0u);
    const std::vector<uint8_t> expect = blocktest::Bytes(headers);
    std::vector<uint8_t> buf(256, 0xEE);
    const int32_t n = Write_VOSH(sContext, buf.data(), int32_t(buf.size()));
    ASSERT_EQ(n, int32_t(expect.size()));
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin()));

    // The ES descriptor carries them whole, 38 bytes of descriptor around them.
    std::vector<uint8_t> es(256, 0xEE);
    const int32_t m = Write_ESDescriptor(sContext, es.data(), int32_t(es.size()));
    ASSERT_EQ(m, n + 38);
    EXPECT_NE(std::search(es.begin(), es.begin() + m, expect.begin(), expect.end()), es.begin() + m);

    // Too little room: a status, and nothing written past the capacity.
    for (int32_t room : {4, n - 4}) {
        std::vector<uint8_t> small(size_t(room) + 64, 0xEE);
        EXPECT_EQ(Write_VOSH(sContext, small.data(), room), -1) << room;
        EXPECT_TRUE(std::all_of(small.begin() + room, small.end(), [](uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(Write_ESDescriptor(sContext, small.data(), room + 30), -1) << room;
        EXPECT_TRUE(std::all_of(small.begin() + room + 30, small.end(), [](uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_EQ(Write_VOSH(nullptr, buf.data(), 256), -1);
}

TEST_F(EncoderBits, QuantiserMatricesInTheStreamHeaders)
{
    // MPEG quantisation with matrices of its own: the VOL loads them, and a
    // decoder that parses the headers quantises with them.
    VantoParams* enc = Params_Create(kKindEncoder, 0, 64, 48, 64, 48);
    enc->encoder.options = 0x80;
    for (int32_t i = 0; i < 64; i++) {
        enc->intraMatrix[i] = i == 0 ? 8 : 9 + (i * 37) % 200;
        enc->interMatrix[i] = 16 + (i * 11) % 90;
    }
    for (int pass = 0; pass < 2; pass++) {
        std::vector<uint8_t> headers(256, 0);
        const int32_t n = Write_VOSH(enc, headers.data(), int32_t(headers.size()));
        ASSERT_GT(n, 0);
        VantoParams* dec = Params_Create(kKindMPEG4, 16, 64, 48, 64, 48);
        BitStream r = {headers.data(), 0, 0, uint32_t(n) * 8, 0};
        G2_ParseStreamHeaders(dec, &r);
        EXPECT_EQ(dec->quantType, 1);
        EXPECT_EQ(std::memcmp(dec->intraMatrix, enc->intraMatrix, sizeof dec->intraMatrix), 0) << pass;
        EXPECT_EQ(std::memcmp(dec->interMatrix, enc->interMatrix, sizeof dec->interMatrix), 0) << pass;
        Params_Destroy(dec);
        // Then the defaults, which the VOL leaves to the decoder.
        std::memcpy(enc->intraMatrix, gDefaultIntraMatrix, sizeof enc->intraMatrix);
        std::memcpy(enc->interMatrix, gDefaultInterMatrix, sizeof enc->interMatrix);
    }
    Params_Destroy(enc);
}

// ---- whole streams from hand-made records -----------------------------------

constexpr uint32_t kOptQpel = 0x4;
constexpr uint32_t kOptBVops = 0x10;
constexpr uint32_t kOptMpegQuant = 0x80;
constexpr uint32_t kOptACPred = 0x4000;

struct StreamConfig {
    const char* name;
    int32_t width;
    int32_t height;
    uint32_t options;
    // VOPs in coding order: I, P, B, S (a skipped picture written as a P-VOP
    // of not-coded macroblocks), N (vop_coded 0).
    const char* order;
    int32_t qp;
    int32_t fcode;
    bool wildQP = false;  // macroblock QPs at random, steps the syntax cannot carry included
    bool customMatrices = false;  // MPEG quantisation with matrices of the stream's own
};

void PrintTo(const StreamConfig& c, std::ostream* os)
{
    *os << c.name;
}

// A block the decoder dequantised: its quantiser and levels.
struct SeenBlock {
    int32_t q;
    bool intra;
    int16_t levels[64];
};

std::vector<SeenBlock> gSeen;
DequantIntraFn gIntraH263, gIntraMpeg;
DequantInterFn gInterH263, gInterMpeg;

void Seen(const int16_t* blk, int32_t q, bool intra)
{
    SeenBlock b;
    b.q = q;
    b.intra = intra;
    std::memcpy(b.levels, blk, sizeof b.levels);
    gSeen.push_back(b);
}

void SeeIntraH263(int16_t* blk, int32_t q, int32_t b, int32_t l, int32_t c, const QuantTable* t)
{
    Seen(blk, q, true);
    gIntraH263(blk, q, b, l, c, t);
}
void SeeIntraMpeg(int16_t* blk, int32_t q, int32_t b, int32_t l, int32_t c, const QuantTable* t)
{
    Seen(blk, q, true);
    gIntraMpeg(blk, q, b, l, c, t);
}
void SeeInterH263(int16_t* blk, int32_t q, const QuantTable* t)
{
    Seen(blk, q, false);
    gInterH263(blk, q, t);
}
void SeeInterMpeg(int16_t* blk, int32_t q, const QuantTable* t)
{
    Seen(blk, q, false);
    gInterMpeg(blk, q, t);
}

// Records every block the decoder dequantises while it lives.
struct DequantSpy {
    DequantSpy()
    {
        gSeen.clear();
        gIntraH263 = gHooks.DequantH263_Intra;
        gIntraMpeg = gHooks.DequantMPEG_Intra;
        gInterH263 = gHooks.DequantH263_Inter;
        gInterMpeg = gHooks.DequantMPEG_Inter;
        gHooks.DequantH263_Intra = SeeIntraH263;
        gHooks.DequantMPEG_Intra = SeeIntraMpeg;
        gHooks.DequantH263_Inter = SeeInterH263;
        gHooks.DequantMPEG_Inter = SeeInterMpeg;
    }
    ~DequantSpy()
    {
        gHooks.DequantH263_Intra = gIntraH263;
        gHooks.DequantMPEG_Intra = gIntraMpeg;
        gHooks.DequantH263_Inter = gInterH263;
        gHooks.DequantMPEG_Inter = gInterMpeg;
    }
};

// Writes random macroblock records for the VOPs of a configuration.
class RecordMaker {
public:
    RecordMaker(VantoParams* ctx, const StreamConfig& cfg, uint32_t seed) : ctx_(ctx), cfg_(cfg), rng_(seed) {}

    int32_t Rand(int32_t lo, int32_t hi) { return lo + int32_t(rng_() % uint32_t(hi - lo + 1)); }
    bool Chance(int32_t percent) { return Rand(0, 99) < percent; }

    // A vector for the macroblock at (column, row) that keeps its prediction
    // inside the picture's borders and inside the f_code's range.
    Motion Vector(int32_t column, int32_t row, int32_t fcode)
    {
        const int32_t unit = (cfg_.options & kOptQpel) ? 4 : 2;
        const int32_t range = 32 << (fcode - 1);
        const Vop* vop = ctx_->vop;
        // Past the right and bottom edges of a picture whose size is not a
        // multiple of 16 the decoders differ (ours extends the planes from
        // the padded size), so vectors stay short of those edges there.
        auto pick = [&](int32_t pos, int32_t size) {
            const int32_t lo = std::max(-range, (-pos - 8) * unit);
            const int32_t hi = std::min(range - 1, (size - 16 - pos + (size % 16 ? -4 : 8)) * unit);
            // Small vectors most of the time, far ones now and then.
            if (Chance(60))
                return int16_t(std::clamp(Rand(-3 * unit, 3 * unit), lo, hi));
            return int16_t(Rand(lo, hi));
        };
        (void)vop;
        return Motion{pick(16 * column, cfg_.width), pick(16 * row, cfg_.height)};
    }

    // Levels a quantiser could give for a block of 8-bit samples: their
    // dequantised magnitudes add up to no more than a real block's
    // coefficients do, so both decoders' inverse transforms stay in range.
    void Levels(int16_t* blk, bool intra, int32_t qp)
    {
        std::memset(blk, 0, 64 * sizeof(int16_t));
        if (cfg_.wildQP)
            qp = 31;  // the QP coded may be any
        const int32_t unit = (cfg_.options & kOptMpegQuant) ? qp * 84 / 8 + 1 : 2 * qp + 1;
        int32_t budget = 2000 / unit;
        const int32_t count = Chance(15) ? Rand(0, 64) : Rand(0, 6);
        for (int32_t k = 0; k < count && budget > 0; k++) {
            const int32_t magnitude = Chance(85) ? Rand(1, std::min(budget, 4)) : Rand(1, budget);
            budget -= magnitude;
            blk[Rand(intra ? 1 : 0, 63)] = int16_t(Chance(50) ? magnitude : -magnitude);
        }
    }

    // An intra DC level whose coefficient (level x scaler) stays within the
    // range of 8-bit pictures, as a quantiser gives it.
    int16_t DCLevel(int32_t block, int32_t qp)
    {
        const int32_t scaler = block < 4 ? DCScalerLuma(uint8_t(cfg_.wildQP ? 31 : qp))
                                         : DCScalerChroma(uint8_t(cfg_.wildQP ? 31 : qp));
        return int16_t(Rand(1, 2040 / scaler));
    }

    // Quantiser of the next coded macroblock: steps of dquantStep now and then.
    int32_t NextQP(int32_t running, bool allowChange, bool bVop)
    {
        // Any QP at all: the writer codes the step the syntax can carry.
        if (cfg_.wildQP)
            return Rand(1, 31);
        if (!allowChange || !Chance(25))
            return running;
        const int32_t step = bVop ? (Chance(50) ? 2 : -2) : (Chance(50) ? Rand(1, 2) : -Rand(1, 2));
        const int32_t next = running + step;
        return next < 1 || next > 31 ? running - step : next;
    }

    void Fill(int32_t type, int32_t vopQP)
    {
        EncoderState& enc = ctx_->encoder;
        const Vop* vop = ctx_->vop;
        int32_t running = vopQP;
        for (int32_t row = 0; row < vop->mbHeight; row++)
            for (int32_t column = 0; column < vop->mbWidth; column++) {
                const int32_t n = row * vop->mbWidth + column;
                MBMode& m = enc.mbModes[n];
                m = MBMode{};
                int16_t(*blocks)[64] = reinterpret_cast<int16_t(*)[64]>(enc.quantBlocks + 384 * n);
                Motion4& fwd = enc.forwardMotion[n];
                Motion4& back = enc.backwardMotion[n];
                fwd = back = Motion4{};
                uint32_t flags = kMBCoded;
                bool intra = type == VOP_I;
                bool fourVectors = false;
                if (type == VOP_P) {
                    const int32_t kind = Rand(0, 9);
                    if (kind < 2) {
                        m.qp = uint8_t(running);
                        m.flags = 0;  // not coded
                        for (auto& b : fwd.v)
                            b = Motion{0, 0};
                        continue;
                    }
                    intra = kind >= 8;
                    fourVectors = !intra && kind >= 6;
                } else if (type == VOP_B) {
                    if (!(enc.refModes[n].flags & kMBCoded)) {
                        m.qp = uint8_t(running);  // not written: nothing changes
                        continue;
                    }
                    static const uint32_t kModes[4] = {kMBDirect, kMBForward | kMBBackward, kMBBackward, kMBForward};
                    flags |= kModes[bModes_++ % 4];
                }
                // Four-vector and direct macroblocks keep the running QP:
                // their syntax has no dquant.
                const bool noTexture = Chance(25);  // inter macroblocks without coded blocks
                const int32_t previous = running;
                running = NextQP(running, !fourVectors && !(flags & kMBDirect), type == VOP_B);
                if (intra)
                    flags |= kMBIntra;
                if (fourVectors)
                    flags |= kMBFourVectors;
                for (int32_t b = 0; b < 6; b++) {
                    Levels(blocks[b], intra, running);
                    if (intra)
                        blocks[b][0] = DCLevel(b, running);
                    // Intra levels like the left neighbour's make AC
                    // prediction pay now and then.
                    if (intra && column > 0 && (enc.mbModes[n - 1].flags & kMBIntra) &&
                        enc.mbModes[n - 1].qp == running && Chance(50))
                        for (int32_t i = 1; i < 8; i++)
                            blocks[b][8 * i] = int16_t(std::clamp<int32_t>(blocks[b - 6][8 * i], -4, 4));
                    if (!intra && (noTexture || Chance(30)))
                        std::memset(blocks[b], 0, 64 * sizeof(int16_t));
                    const bool any = intra ? !gHooks.Block8IsACZero(blocks[b]) : !gHooks.Block8IsZero(blocks[b]);
                    if (any)
                        flags |= 1u << b;
                }
                // B macroblocks without coded blocks keep the running QP.
                if (!(flags & kMBCbpMask) && type == VOP_B)
                    running = previous;
                m.qp = uint8_t(running);
                if (type == VOP_P && !intra) {
                    for (int32_t k = 0; k < (fourVectors ? 4 : 1); k++)
                        fwd.v[k] = Vector(column, row, vop->fcodeForward);
                    if (!fourVectors)
                        fwd.v[1] = fwd.v[2] = fwd.v[3] = fwd.v[0];
                }
                if (type == VOP_B) {
                    if (flags & kMBDirect)
                        fwd.v[0] = Chance(50) ? Motion{0, 0} : Motion{int16_t(Rand(-2, 2)), int16_t(Rand(-2, 2))};
                    if (flags & kMBForward)
                        fwd.v[0] = Vector(column, row, vop->fcodeForward);
                    if (flags & kMBBackward)
                        back.v[0] = Vector(column, row, vop->fcodeBackward);
                }
                m.flags = uint16_t(flags);
            }
    }

private:
    VantoParams* ctx_;
    StreamConfig cfg_;
    std::mt19937 rng_;
    uint32_t bModes_ = 0;
};

// What the decoder must see of one written VOP, from the records as written.
struct Expected {
    std::vector<SeenBlock> blocks;
    std::vector<uint16_t> flags;  // the coded bit per macroblock (I and P)
    std::vector<Motion> vectors;  // four per macroblock: forward vectors where they are read
    std::vector<uint8_t> checkVector;
};

Expected ExpectedOf(const VantoParams* ctx, int32_t type)
{
    const EncoderState& enc = ctx->encoder;
    const Vop* vop = ctx->vop;
    Expected e;
    for (int32_t n = 0; n < vop->mbCount; n++) {
        const MBMode& m = enc.mbModes[n];
        const int16_t* levels = enc.quantBlocks + 384 * n;
        const bool coded = type == VOP_B ? (enc.refModes[n].flags & kMBCoded) != 0 : (m.flags & kMBCoded) != 0;
        e.flags.push_back(coded ? uint16_t(kMBCoded) : 0);
        for (int k = 0; k < 4; k++)
            e.vectors.push_back(enc.forwardMotion[n].v[k]);
        const bool vectorRead = coded && !(m.flags & kMBIntra) &&
                                (type == VOP_P || (m.flags & (kMBDirect | kMBForward)) == kMBForward);
        e.checkVector.push_back(vectorRead ? 1 : 0);
        if (!coded)
            continue;
        const bool intra = (m.flags & kMBIntra) != 0;
        for (int32_t b = 0; b < 6; b++) {
            if (!intra && !(m.flags & (1u << b)))
                continue;
            SeenBlock s;
            s.q = m.qp;
            s.intra = intra;
            std::memcpy(s.levels, levels + 64 * b, sizeof s.levels);
            e.blocks.push_back(s);
        }
    }
    return e;
}

// The Vop's VOP from the encoder's records, with its stuffing, into *out
// (sized for the worst case unless capacity is given); false on an overrun.
bool WriteVop(VantoParams* ctx, bool allNotCoded, std::vector<uint8_t>* out, uint32_t capacity = 0)
{
    Vop* vop = ctx->vop;
    out->assign(capacity ? capacity : size_t(vop->mbCount) * (kMaxMacroBlockBits / 8) + 64, 0);
    BitStream bs{};
    BitStream_OpenWriter(&bs, out->data(), uint32_t(out->size()));
    Compress_WriteVopHeader(vop, &bs, ctx);
    if (vop->vopMode != VOP_NOT_CODED)
        Compress_WriteMacroBlocks(&bs, vop, &ctx->encoder, allNotCoded);
    BitStream_PutStuffingForStartCode(&bs);
    BitStream_Flush(&bs);
    if (BitStream_Overrun(&bs))
        return false;
    out->resize(bs.offset / 8);
    return true;
}

class WrittenStreams : public ReferenceIdctSuite<StreamConfig> {};

TEST_P(WrittenStreams, DecodersReadTheRecordsBack)
{
    const StreamConfig& cfg = GetParam();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, cfg.width, cfg.height, cfg.width, cfg.height);
    ASSERT_NE(ctx, nullptr);
    ctx->encoder.options = cfg.options;
    Vop* vop = ctx->vop;
    EncoderState& enc = ctx->encoder;
    RecordMaker maker(ctx, cfg, 1234);
    if (cfg.customMatrices)
        for (int32_t i = 0; i < 64; i++) {
            ctx->intraMatrix[i] = i == 0 ? 8 : maker.Rand(8, 60);
            ctx->interMatrix[i] = maker.Rand(8, 60);
        }

    TestWriter head(1024);
    G2_PutStreamHeaders(&head.bs, ctx);
    const std::vector<uint8_t> config = head.Bytes();

    // Display times: each reference follows the B-VOPs coded after it.
    const std::string order = cfg.order;
    std::vector<int32_t> times(order.size());
    int32_t lastRef = -1;
    for (size_t i = 0; i < order.size(); i++) {
        if (order[i] == 'B')
            continue;
        size_t bs = 0;
        while (i + 1 + bs < order.size() && order[i + 1 + bs] == 'B')
            bs++;
        times[i] = lastRef + 1 + int32_t(bs);
        for (size_t k = 0; k < bs; k++)
            times[i + 1 + k] = lastRef + 1 + int32_t(k);
        lastRef = times[i];
    }

    Mpeg4Driver driver;
    ASSERT_TRUE(driver.Open(config, cfg.width, cfg.height));
    std::vector<Picture> ours;
    auto sink = [&](const Picture& p) { ours.push_back(p); };
    std::vector<uint8_t> stream(config);
    std::vector<MBMode> futureModes(size_t(vop->mbCount));
    int32_t pCount = 0, acPredicted = 0, dquants = 0;
    uint32_t modesSeen = 0, modbSeen = 0;

    for (size_t i = 0; i < order.size(); i++) {
        const char c = order[i];
        const int32_t type = c == 'I' ? VOP_I : c == 'B' ? VOP_B : c == 'N' ? VOP_NOT_CODED : VOP_P;
        const int32_t qp = 1 + (cfg.qp - 1 + 11 * int32_t(i)) % 31;
        vop->vopMode = type;
        vop->qp = uint8_t(qp);
        vop->fcodeForward = uint8_t(cfg.fcode);
        vop->fcodeBackward = uint8_t(cfg.fcode);
        vop->rounding = type == VOP_P ? uint8_t(pCount++ & 1) : 0;
        vop->vopTime = times[i];
        vop->timeBase = 0;
        if (type == VOP_B)
            std::copy(futureModes.begin(), futureModes.end(), enc.refModes);
        if (type != VOP_NOT_CODED && c != 'S')
            maker.Fill(type, qp);

        std::vector<uint8_t> buf;
        ASSERT_TRUE(WriteVop(ctx, c == 'S', &buf));
        stream.insert(stream.end(), buf.begin(), buf.end());

        if (c == 'S')
            for (int32_t n = 0; n < vop->mbCount; n++)
                enc.mbModes[n].flags = 0;
        Expected expect;
        if (type != VOP_NOT_CODED)
            expect = ExpectedOf(ctx, type);
        for (int32_t n = 0; n < vop->mbCount && type != VOP_NOT_CODED; n++) {
            acPredicted += (enc.mbModes[n].flags & kMBACPred) != 0;
            dquants += (enc.mbModes[n].flags & kMBDQuant) != 0;
            if (type == VOP_B && (enc.refModes[n].flags & kMBCoded)) {
                const MBMode& m = enc.mbModes[n];
                modesSeen |= 1u << ((m.flags >> 13) & 7);
                const Motion d = enc.forwardMotion[n].v[0];
                const bool skip = (m.flags & kMBDirect) && !(m.flags & kMBCbpMask) && d.x == 0 && d.y == 0;
                modbSeen |= skip ? 1u : (m.flags & kMBCbpMask) ? 4u : 2u;  // modb 1, 01, 00
            }
        }
        if (type == VOP_I || type == VOP_P)
            std::copy(enc.mbModes, enc.mbModes + vop->mbCount, futureModes.begin());

        {
            DequantSpy spy;
            driver.Decode(buf, sink);
        }
        if (type == VOP_NOT_CODED)
            continue;
        ASSERT_EQ(gSeen.size(), expect.blocks.size()) << "VOP " << i;
        if (std::getenv("DBG_VOP") && int(i) == atoi(std::getenv("DBG_VOP"))) {
            const int k = atoi(std::getenv("DBG_BLOCK"));
            fprintf(stderr, "q %d:", gSeen[k].q);
            for (int j = 0; j < 64; j++) fprintf(stderr, " %d", gSeen[k].levels[j]);
            fprintf(stderr, "\n");
        }
        for (size_t k = 0; k < gSeen.size(); k++) {
            ASSERT_EQ(gSeen[k].q, expect.blocks[k].q) << "VOP " << i << " block " << k;
            ASSERT_EQ(gSeen[k].intra, expect.blocks[k].intra) << "VOP " << i << " block " << k;
            ASSERT_EQ(std::memcmp(gSeen[k].levels, expect.blocks[k].levels, sizeof gSeen[k].levels), 0)
                << "VOP " << i << " block " << k;
        }
        for (int32_t n = 0; n < vop->mbCount; n++) {
            const Vop* dv = driver.ctx->vop;
            if (type != VOP_B) {
                ASSERT_EQ(dv->curFlags[n] & kMbFlagCoded, expect.flags[size_t(n)])
                    << "VOP " << i << " macroblock " << n;
            }
            if (!expect.checkVector[size_t(n)])
                continue;
            for (int k = 0; k < (type == VOP_B ? 1 : 4); k++) {
                const Motion got = dv->curMotion[n].v[k];
                const Motion want = expect.vectors[size_t(4 * n + k)];
                ASSERT_TRUE(got.x == want.x && got.y == want.y)
                    << "VOP " << i << " macroblock " << n << " vector " << k << ": " << got.x << "," << got.y
                    << " for " << want.x << "," << want.y;
            }
        }
    }
    driver.Flush(sink);
    if (cfg.options & kOptACPred) {
        EXPECT_GT(acPredicted, 0) << "no macroblock was AC-predicted";
    }
    EXPECT_GT(dquants, 0);
    if (cfg.options & kOptBVops) {
        EXPECT_EQ(modesSeen, 0x56u) << "direct, interpolated, backward and forward all written";
        EXPECT_EQ(modbSeen, 7u) << "every modb form written";
    }
    Params_Destroy(ctx);

    const size_t pictures = order.size() - size_t(std::count(order.begin(), order.end(), 'N'));
    ASSERT_EQ(ours.size(), pictures);
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string log;
    int status = 0;
    // A not-coded VOP gives FFmpeg no picture; passthrough keeps it from
    // filling the gap with a copy.
    const std::vector<uint8_t> theirs = FFmpegDecode(stream, std::string("bits_") + cfg.name,
                                                     "-threads 1 -flags +bitexact -idct int", &log, &status,
                                                     "-fps_mode passthrough");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.empty()) << log;
    const size_t frameBytes = ours[0].yuv.size();
    ASSERT_EQ(theirs.size(), pictures * frameBytes);
    for (size_t k = 0; k < pictures; k++) {
        const uint8_t* t = theirs.data() + k * frameBytes;
        size_t differ = 0, first = 0;
        for (size_t j = 0; j < frameBytes; j++)
            if (ours[k].yuv[j] != t[j] && differ++ == 0)
                first = j;
        EXPECT_EQ(differ, 0u) << "picture " << k << ", first at byte " << first << " (" << int(ours[k].yuv[first])
                              << " for " << int(t[first]) << ")";
    }
}

const StreamConfig kStreams[] = {
    {"intra_h263", 176, 144, 0, "III", 2, 1},
    {"intra_acpred_mpeg", 176, 144, kOptACPred | kOptMpegQuant, "IIII", 1, 1},
    {"p_fcode1", 176, 144, kOptACPred, "IPPPP", 5, 1},
    {"p_fcode3", 352, 288, 0, "IPPP", 12, 3},
    {"p_fcode7", 352, 288, kOptACPred, "IPP", 20, 7},
    {"b_frames", 176, 144, kOptBVops | kOptACPred, "IPBBPBB", 4, 2},
    {"qpel_b", 176, 144, kOptBVops | kOptQpel, "IPBPB", 6, 2},
    {"mpeg_quant_b", 160, 112, kOptBVops | kOptMpegQuant, "IPBBPB", 3, 1},
    {"odd_size_skips", 72, 40, 0, "IPSPNP", 8, 2},
    {"one_mb_wide", 16, 64, kOptBVops, "IPBPB", 7, 1},
    {"qp_steps_past_the_syntax", 176, 144, kOptBVops | kOptACPred, "IPBBP", 10, 2, true},
    {"custom_matrices", 176, 144, kOptBVops | kOptMpegQuant | kOptACPred, "IPBP", 3, 2, false, true},
};
INSTANTIATE_TEST_SUITE_P(Writers, WrittenStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamConfig>& i) { return std::string(i.param.name); });

// An encoder context with its stream headers and one of our decoders that
// reads them, for VOPs written from records set by hand.
struct RecordRoundTrip {
    VantoParams* ctx;
    Mpeg4Driver driver;

    RecordRoundTrip(int32_t width, int32_t height, uint32_t options)
        : ctx(Params_Create(kKindEncoder, 0, width, height, width, height))
    {
        ctx->encoder.options = options;
        TestWriter head(1024);
        G2_PutStreamHeaders(&head.bs, ctx);
        driver.Open(head.Bytes(), width, height);
    }
    ~RecordRoundTrip() { Params_Destroy(ctx); }

    int16_t (*Blocks(int32_t n))[64] { return reinterpret_cast<int16_t (*)[64]>(ctx->encoder.quantBlocks + 384 * n); }

    // Writes the VOP and decodes it; the blocks the decoder dequantised are in gSeen.
    std::vector<uint8_t> WriteAndRead(int32_t type, int32_t qp)
    {
        ctx->vop->vopMode = type;
        ctx->vop->qp = uint8_t(qp);
        ctx->vop->vopTime = 0;
        std::vector<uint8_t> vop;
        EXPECT_TRUE(WriteVop(ctx, false, &vop));
        DequantSpy spy;
        driver.Decode(vop, [](const Picture&) {});
        return vop;
    }
};

class EncoderRecords : public ReferenceIdct<::testing::Test> {};

TEST_F(EncoderRecords, ACPredictionThatWouldLeaveTheCodedRangeIsNotUsed)
{
    // Two intra macroblocks whose first columns would predict each other to
    // zero but for one level in each block, which the prediction would carry
    // from 2047 to 4094.
    RecordRoundTrip rt(32, 16, kOptACPred);
    EncoderState& enc = rt.ctx->encoder;
    for (int32_t n = 0; n < 2; n++) {
        enc.mbModes[n] = MBMode{};
        enc.mbModes[n].flags = kMBIntra | kMBCoded;
        enc.mbModes[n].qp = 1;
        for (int32_t b = 0; b < 6; b++) {
            std::fill(rt.Blocks(n)[b], rt.Blocks(n)[b] + 64, int16_t(0));
            rt.Blocks(n)[b][0] = 100;
            for (int32_t i = 1; i < 8; i++)
                rt.Blocks(n)[b][8 * i] = int16_t(30 + i);
        }
    }
    for (int32_t b = 0; b < 6; b++) {
        rt.Blocks(0)[b][8] = -2047;
        rt.Blocks(1)[b][8] = 2047;
    }
    std::vector<int16_t> before(rt.Blocks(0)[0], rt.Blocks(0)[0] + 2 * 384);
    rt.WriteAndRead(VOP_I, 1);
    EXPECT_FALSE(enc.mbModes[1].flags & kMBACPred);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rt.Blocks(0)[0])) << "the records are left as they were";
    ASSERT_EQ(gSeen.size(), 12u);
    for (size_t k = 0; k < 12; k++)
        EXPECT_EQ(std::memcmp(gSeen[k].levels, before.data() + 64 * k, 128), 0) << "block " << k;

    // Without the extreme level the same macroblock is predicted.
    for (int32_t b = 0; b < 6; b++)
        rt.Blocks(1)[b][8] = -2047;
    before.assign(rt.Blocks(0)[0], rt.Blocks(0)[0] + 2 * 384);
    rt.WriteAndRead(VOP_I, 1);
    EXPECT_TRUE(enc.mbModes[1].flags & kMBACPred);
    ASSERT_EQ(gSeen.size(), 12u);
    for (size_t k = 0; k < 12; k++)
        EXPECT_EQ(std::memcmp(gSeen[k].levels, before.data() + 64 * k, 128), 0) << "block " << k;
}

TEST_F(EncoderRecords, OverrunFailsTheVopInsideItsBuffer)
{
    // Noise-like intra macroblocks at QP 1: every level a fixed-length escape.
    RecordRoundTrip rt(64, 64, 0);
    EncoderState& enc = rt.ctx->encoder;
    std::mt19937 rng(3);
    for (int32_t n = 0; n < 16; n++) {
        enc.mbModes[n] = MBMode{};
        enc.mbModes[n].flags = kMBIntra | kMBCoded;
        enc.mbModes[n].qp = uint8_t(n == 5 ? 3 : 1);
        for (int32_t b = 0; b < 6; b++)
            for (int32_t i = 0; i < 64; i++)
                rt.Blocks(n)[b][i] = int16_t(i == 0 ? 200 : (i & 1 ? 1 : -1) * int32_t(200 + rng() % 1800));
    }
    rt.ctx->vop->vopMode = VOP_I;
    rt.ctx->vop->qp = 1;

    // Each macroblock stays within the bound the buffers are sized by.
    std::vector<uint8_t> whole;
    ASSERT_TRUE(WriteVop(rt.ctx, false, &whole));
    EXPECT_GT(whole.size() * 8, 16u * 6 * 63 * 30);
    EXPECT_LE(whole.size() * 8, 16u * kMaxMacroBlockBits);

    for (uint32_t capacity : {8u, 100u, 4096u, uint32_t(whole.size()) - 4}) {
        std::vector<uint8_t> buf(capacity + 64, 0xEE);
        BitStream bs{};
        BitStream_OpenWriter(&bs, buf.data(), capacity);
        Compress_WriteVopHeader(rt.ctx->vop, &bs, rt.ctx);
        const int32_t bits = Compress_WriteMacroBlocks(&bs, rt.ctx->vop, &enc, 0);
        BitStream_Flush(&bs);
        EXPECT_TRUE(BitStream_Overrun(&bs)) << capacity;
        EXPECT_LT(uint32_t(bits), whole.size() * 8) << capacity;
        EXPECT_TRUE(std::all_of(buf.begin() + capacity, buf.end(), [](uint8_t b) { return b == 0xEE; }))
            << "written past " << capacity << " bytes";
    }
}

// Sets macroblock n's record: flags, QP, one forward and one backward
// vector, and a single level 1 in block 0 when block 0 is coded.
void SetRecord(VantoParams* ctx, int32_t n, uint32_t flags, Motion fwd, Motion back = Motion{0, 0})
{
    EncoderState& enc = ctx->encoder;
    enc.mbModes[n] = MBMode{};
    enc.mbModes[n].flags = uint16_t(flags);
    enc.mbModes[n].qp = ctx->vop->qp;
    std::fill(enc.quantBlocks + 384 * n, enc.quantBlocks + 384 * (n + 1), int16_t(0));
    if (flags & kMBIntra)
        for (int32_t b = 0; b < 6; b++)
            enc.quantBlocks[384 * n + 64 * b] = 128;
    if (flags & 1)
        enc.quantBlocks[384 * n + 9] = 1;
    std::fill(enc.forwardMotion[n].v, enc.forwardMotion[n].v + 4, fwd);
    std::fill(enc.backwardMotion[n].v, enc.backwardMotion[n].v + 4, back);
}

TEST_F(EncoderRecords, BitCountsAndVectorStatistics)
{
    // One row of a P-VOP: inter, not coded, inter, intra.
    RecordRoundTrip rt(64, 16, 0);
    VantoParams* ctx = rt.ctx;
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    vop->vopMode = VOP_P;
    vop->qp = 4;
    vop->fcodeForward = 2;
    SetRecord(ctx, 0, kMBCoded | 1, Motion{5, -3});
    SetRecord(ctx, 1, 0, Motion{0, 0});
    SetRecord(ctx, 2, kMBCoded | 1, Motion{70, 2});  // against a zero predictor: 70 wraps to -58
    SetRecord(ctx, 3, kMBCoded | kMBIntra, Motion{0, 0});
    enc.src.headerBits = enc.src.textureBits = 12345;  // whatever the last VOP left
    enc.mvSquareSum = enc.mvComponentCount = 0;
    std::vector<uint8_t> buf(4096);
    BitStream bs{};
    BitStream_OpenWriter(&bs, buf.data(), uint32_t(buf.size()));
    Compress_WriteMacroBlocks(&bs, vop, &enc, 0);
    const int16_t* cost = mv_bit_cost[2] + 2048;
    EXPECT_EQ(enc.src.headerBits, cost[5] + cost[-3] + cost[-58] + cost[2]);
    EXPECT_EQ(enc.mvComponentCount, 4);
    EXPECT_EQ(enc.mvSquareSum, 25 + 9 + 58 * 58 + 4);
    // Two blocks of one level, and four luma and two chroma DC differentials of 0.
    const int32_t level = BlockBits_CountCoeffBits(zigzag_scan, enc.quantBlocks, 0);
    EXPECT_EQ(enc.src.textureBits, 2 * level + 4 * 3 + 2 * 2);
    EXPECT_EQ(enc.forwardMotion[2].v[3].x, 70) << "one vector fills the four";

    // A B-VOP row of every type: every bit is header or texture.
    vop->vopMode = VOP_B;
    vop->fcodeBackward = 1;
    for (int32_t n = 0; n < 4; n++)
        enc.refModes[n].flags = kMBCoded;
    SetRecord(ctx, 0, kMBCoded | kMBDirect, Motion{0, 0});
    SetRecord(ctx, 1, kMBCoded | kMBForward | 1, Motion{3, 3});
    SetRecord(ctx, 2, kMBCoded | kMBBackward, Motion{0, 0}, Motion{-2, 1});
    SetRecord(ctx, 3, kMBCoded | kMBForward | kMBBackward | 1, Motion{4, 4}, Motion{-2, 2});
    enc.mvSquareSum = enc.mvComponentCount = 0;
    BitStream_OpenWriter(&bs, buf.data(), uint32_t(buf.size()));
    const int32_t bits = Compress_WriteMacroBlocks(&bs, vop, &enc, 0);
    EXPECT_EQ(bits, enc.src.headerBits + enc.src.textureBits);
    EXPECT_EQ(enc.src.textureBits, 2 * level);
    EXPECT_EQ(enc.mvComponentCount, 8);
    EXPECT_EQ(enc.mvSquareSum, 9 + 9 + 4 + 1 + 1 + 1 + 0 + 1);

    // A P-VOP of not-coded macroblocks is one bit each and nothing else.
    vop->vopMode = VOP_P;
    BitStream_OpenWriter(&bs, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(Compress_WriteMacroBlocks(&bs, vop, &enc, 1), 4);
    BitStream_Flush(&bs);
    EXPECT_EQ(buf[0] >> 4, 0xF);
}

TEST_F(EncoderRecords, BVectorPredictorsAcrossSkipsAndRows)
{
    // 3 x 2 macroblocks, all backward without coded blocks; the middle one of
    // the first row has a not-coded co-located macroblock.
    RecordRoundTrip rt(48, 32, kOptBVops);
    VantoParams* ctx = rt.ctx;
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    vop->vopMode = VOP_B;
    vop->qp = 5;
    vop->fcodeForward = vop->fcodeBackward = 1;
    const Motion back[6] = {{4, 2}, {9, 9}, {6, 2}, {1, 1}, {1, 1}, {-3, 0}};
    for (int32_t n = 0; n < 6; n++) {
        enc.refModes[n].flags = n == 1 ? 0 : kMBCoded;
        SetRecord(ctx, n, kMBCoded | kMBBackward, Motion{0, 0}, back[n]);
    }
    std::string expect;
    auto backward = [&](int dx, int dy) {
        expect += "01" "001" + BitsOf([&](BitStream* w) {
            G2_PutMVComponent(w, 1, dx, nullptr);
            G2_PutMVComponent(w, 1, dy, nullptr);
        });
    };
    backward(4, 2);
    backward(2, 0);   // from the first macroblock's vector, past the skipped one
    backward(1, 1);   // the second row starts from zero
    backward(0, 0);
    backward(-4, -1);
    EXPECT_EQ(BitsOf([&](BitStream* w) { Compress_WriteMacroBlocks(w, vop, &enc, 0); }), expect);

    // A direct macroblock without coded blocks is one bit with a zero delta,
    // and modb 01, mb_type 1 and the delta otherwise.
    SetRecord(ctx, 0, kMBCoded | kMBDirect, Motion{0, 0});
    SetRecord(ctx, 2, kMBCoded | kMBDirect, Motion{1, -1});
    for (int32_t n = 3; n < 6; n++)
        enc.refModes[n].flags = 0;
    EXPECT_EQ(BitsOf([&](BitStream* w) { Compress_WriteMacroBlocks(w, vop, &enc, 0); }), "1" "01" "1" "010" "011");
}

}  // namespace
