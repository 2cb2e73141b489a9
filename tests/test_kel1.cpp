// The older native format's decoder: its bit readers against the format's
// code tables and worked examples, whole pictures written by the test writer
// against the direct model, and damaged pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel1Stream.h"
#include "core/BitStream.h"
#include "core/PlaneQueue.h"
#include "core/Plane.h"
#include "core/VLC.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "decoder/Decompress.h"
#include "decoder/Decompress_G1.h"
#include "decoder/MacroBlockBits.h"

using namespace kel1;

namespace {

// A reader over `bytes`, bounded by their count.
BitStream Reader(std::vector<uint8_t>& bytes)
{
    BitStream bs{};
    bs.data = bytes.data();
    bs.len = uint32_t(bytes.size() * 8);
    return bs;
}

struct BitsReader {
    std::vector<uint8_t> bytes;
    BitStream bs;
    explicit BitsReader(const Bits& bits) : bytes(bits.Bytes()), bs(Reader(bytes)) {}
};

// The visible area of three planes of an mbw x mbh picture.
Picture PictureOf(const Plane* y, const Plane* cb, const Plane* cr, int mbw, int mbh)
{
    Picture p(mbw, mbh);
    const Plane* planes[3] = {y, cb, cr};
    for (int c = 0; c < 3; c++) {
        const int w = c ? 8 * mbw : 16 * mbw, h = c ? 8 * mbh : 16 * mbh;
        for (int row = 0; row < h; row++)
            std::memcpy(&p.Plane(c)[size_t(row * w)], planes[c]->origin + row * planes[c]->stride, size_t(w));
    }
    return p;
}

// Equal pictures, or the first differing sample.
::testing::AssertionResult Same(const Picture& got, const Picture& want)
{
    for (int c = 0; c < 3; c++) {
        const int w = c ? got.w / 2 : got.w;
        for (size_t i = 0; i < got.Plane(c).size(); i++)
            if (got.Plane(c)[i] != want.Plane(c)[i])
                return ::testing::AssertionFailure() << "plane " << c << " at (" << i % size_t(w) << ", "
                                                     << i / size_t(w) << "): " << int(got.Plane(c)[i])
                                                     << " instead of " << int(want.Plane(c)[i]);
    }
    return ::testing::AssertionSuccess();
}

// Library start-up and the older format's code tables for one test.
class G1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        ASSERT_EQ(VLC_InitTables(0, kCodecStateOlder), 0);
    }
    void TearDown() override { Codec_Shutdown(); }
};

// --- readers ----------------------------------------------------------------------------

TEST_F(G1Test, McbpcEveryCodeAndTheUndefinedStrings)
{
    struct Case {
        uint8_t vopMode;
        const char* code;
        uint8_t type, cb, cr, dquant;
    };
    std::vector<Case> cases;
    for (int dq = 0; dq < 2; dq++)
        for (int c = 0; c < 4; c++) {
            cases.push_back({VOP_I, kIntraMcbpc[dq][c], kMBTypeIntra, uint8_t(c >> 1), uint8_t(c & 1), uint8_t(dq)});
            cases.push_back({VOP_P, kInterMcbpc[dq][c], kMBTypeInter, uint8_t(c >> 1), uint8_t(c & 1), uint8_t(dq)});
            cases.push_back(
                {VOP_P, kInterMcbpc[3 + dq][c], kMBTypeIntra, uint8_t(c >> 1), uint8_t(c & 1), uint8_t(dq)});
            if (!dq)
                cases.push_back({VOP_P, kInterMcbpc[2][c], kMBTypeInter4V, uint8_t(c >> 1), uint8_t(c & 1), 0});
        }
    // Any other coded mode reads the P table.
    cases.push_back({VOP_B, "000101", kMBTypeInter, 1, 1, 0});
    cases.push_back({VOP_S, "00011", kMBTypeIntra, 0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Bits bits;
        bits.Put(c.code);
        bits.Put("1111111111");
        BitsReader r(bits);
        uint8_t cbp[6] = {7, 7, 7, 7, 7, 7}, dquant = 7;
        EXPECT_EQ(MacroBlockBits_GetMCBPC(&r.bs, c.vopMode, &dquant, cbp), c.type);
        EXPECT_EQ(r.bs.offset, std::strlen(c.code));
        EXPECT_EQ(cbp[4], c.cb);
        EXPECT_EQ(cbp[5], c.cr);
        EXPECT_EQ(dquant, c.dquant ? kDQuantPresent : 0);
        EXPECT_EQ(cbp[0], 7);
    }
    // Strings with no type take nine bits and leave the flags alone.
    for (auto [mode, code] : {std::pair<uint8_t, const char*>{VOP_I, "000000101"}, {VOP_I, "000000000"},
                              {VOP_P, "000000001"}, {VOP_P, "000000000"}}) {
        Bits bits;
        bits.Put(code);
        BitsReader r(bits);
        uint8_t cbp[6] = {7, 7, 7, 7, 7, 7}, dquant = 7;
        EXPECT_EQ(MacroBlockBits_GetMCBPC(&r.bs, mode, &dquant, cbp), kMBTypeNone) << code;
        EXPECT_EQ(r.bs.offset, 9u);
        EXPECT_EQ(dquant, 0);
        EXPECT_EQ(cbp[4], 7);
    }
}

TEST_F(G1Test, CbpyIsInvertedForEveryTypeButIntra)
{
    for (int pattern = 0; pattern < 16; pattern++)
        for (uint8_t type : {kMBTypeIntra, kMBTypeInter, kMBTypeInter4V}) {
            Bits bits;
            PutCbpy(bits, pattern);
            BitsReader r(bits);
            uint8_t cbp[6] = {};
            ASSERT_EQ(MacroBlockBits_GetCBPY(&r.bs, type, cbp), 0);
            const int want = type == kMBTypeIntra ? pattern : pattern ^ 15;
            for (int b = 0; b < 4; b++)
                EXPECT_EQ(cbp[b], (want >> b) & 1) << pattern << " type " << int(type);
            EXPECT_EQ(r.bs.offset, uint32_t(cbpy_put[pattern].length));
        }
    Bits bits;
    bits.Put("000001");
    BitsReader r(bits);
    uint8_t cbp[6] = {5, 5, 5, 5, 5, 5};
    EXPECT_EQ(MacroBlockBits_GetCBPY(&r.bs, kMBTypeIntra, cbp), -1);
    EXPECT_EQ(r.bs.offset, 0u);
    EXPECT_EQ(cbp[0], 5);
}

TEST_F(G1Test, DQuantSteps)
{
    for (auto [code, step] : {std::pair<int, int>{0, -1}, {1, -2}, {2, 1}, {3, 2}}) {
        Bits bits;
        bits.Put(uint32_t(code), 2);
        BitsReader r(bits);
        int32_t q = 10;
        MacroBlockBits_GetDQuant(&r.bs, &q);
        EXPECT_EQ(q, 10 + step);
        EXPECT_EQ(r.bs.offset, 2u);
    }
}

TEST_F(G1Test, MotionDifferencesAndTheStringWithoutACode)
{
    for (int d = -32; d <= 32; d++) {
        Bits bits;
        PutMvd(bits, d);
        const size_t used = bits.s.size();
        bits.Put("1");
        BitsReader r(bits);
        EXPECT_EQ(BitStream_GetMVDCode(&r.bs), d);
        EXPECT_EQ(r.bs.offset, used) << d;
    }
    // Eleven zero bits begin no code: reported, nothing consumed (no table
    // entry before the first one is read).
    for (const char* s : {"00000000000", "000000000001", "0000000000011"}) {
        Bits bits;
        bits.Put(s);
        BitsReader r(bits);
        EXPECT_EQ(BitStream_GetMVDCode(&r.bs), kMVDInvalid) << s;
        EXPECT_EQ(r.bs.offset, 0u);
    }
}

TEST_F(G1Test, PredictedVectors)
{
    struct Case {
        Motion left, top, topRight;
        int notFirstRow;
        int dx, dy;
        Motion want;
    };
    const Case cases[] = {
        {{3, -4}, {10, 10}, {-9, 7}, 1, 0, 0, {3, 7}},      // median per component
        {{3, -4}, {10, 10}, {-9, 7}, 0, 1, -1, {4, -5}},    // first row: the left vector
        {{0, 0}, {5, 6}, {7, 8}, 1, 0, 0, {5, 6}},          // column 0: the left sentinel counts as (0, 0)
        {{30, -30}, {30, -30}, {30, -30}, 1, 5, -5, {-29, 29}},  // wrapped into -32..31
        {{-32, 31}, {-32, 31}, {-32, 31}, 1, -32, 32, {0, -1}},
    };
    for (const Case& c : cases) {
        Bits bits;
        PutMvd(bits, c.dx);
        PutMvd(bits, c.dy);
        BitsReader r(bits);
        Motion out = {99, 99};
        ASSERT_EQ(MacroBlockBits_GetPredictedMV(&r.bs, &out, c.left.x, c.left.y, c.top.x, c.top.y, c.topRight.x,
                                                c.topRight.y, c.notFirstRow),
                  0);
        EXPECT_EQ(out.x, c.want.x);
        EXPECT_EQ(out.y, c.want.y);
    }
    Bits bits;
    bits.Put("1");
    bits.Put("00000000000");
    BitsReader r(bits);
    Motion out = {99, 99};
    EXPECT_EQ(MacroBlockBits_GetPredictedMV(&r.bs, &out, 0, 0, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(out.x, 99);
}

// Decodes the bits of one block from position 0 into a zeroed block.
int32_t DecodeBlock(const Bits& bits, bool intra, int first, int16_t* coef, const uint8_t* scan = zigzag_scan)
{
    std::memset(coef, 0, 64 * sizeof(int16_t));
    std::vector<uint8_t> bytes = bits.Bytes();
    BitStream bs = Reader(bytes);
    auto decode = intra ? VLC_DecodeIntraCoeffs_G1 : VLC_DecodeInterCoeffs_G1;
    const int32_t used = decode(&bs, coef, scan, 0, first, 12);
    EXPECT_EQ(bs.offset, 0u);  // the reader does not move
    return used;
}

TEST_F(G1Test, CoefficientEventsAndEscapeForms)
{
    struct Case {
        const char* name;
        bool intra;
        const char* bits;
        int32_t used;
        int first;
        int at[2];  // scan positions of the events
        int level[2];
    };
    const Case cases[] = {
        // Inter 1111 with sign 1 is run 0 level -2; 0111 is last, run 0, level 1.
        {"direct", false, "1111" "1" "0111" "0", 10, 0, {0, 1}, {-2, 1}},
        // Escape mode 1: code word 10 (run 0 level 1) plus LMAX 12.
        {"mode 1", false, "0000011" "1" "10" "0" "0111" "0", 16, 0, {0, 1}, {13, 1}},
        // Escape mode 2: code word 110 (run 1 level 1), run plus RMAX 26 + 1.
        {"mode 2", false, "0000011" "01" "110" "1" "0111" "0", 18, 0, {28, 29}, {-1, 1}},
        // Fixed form: not last, run 5, level -2048; then last, run 0, level 2047.
        {"fixed", false, "0000011" "00" "0" "000101" "100000000000" "0000011" "00" "1" "000000" "011111111111", 56, 0,
         {5, 6}, {-2048, 2047}},
        // Intra meaning of 10 with sign 0 (run 0 level 1) from position 1.
        {"intra", true, "10" "0" "0000011" "00" "1" "000000" "000000000001", 31, 1, {1, 2}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bits bits;
        bits.Put(c.bits);
        bits.Put("110101");
        int16_t coef[64];
        EXPECT_EQ(DecodeBlock(bits, c.intra, c.first, coef), c.used);
        int16_t want[64] = {};
        for (int e = 0; e < 2; e++)
            want[zigzag_scan[c.at[e]]] = int16_t(c.level[e]);
        for (int k = 0; k < 64; k++)
            EXPECT_EQ(coef[k], want[k]) << k;
    }
}

TEST_F(G1Test, CoefficientErrors)
{
    const struct {
        const char* name;
        const char* bits;
        int first;
    } cases[] = {
        {"no code word", "0000000000000", 0},
        {"escape of mode 1 with no inner code", "0000011" "1" "0000000000000", 0},
        {"escape of mode 2 with the escape inside", "0000011" "01" "0000011" "000000", 0},
        {"run beyond position 63", "0000011" "00" "1" "111111" "000000000001", 1},
        {"event list running past position 63", "", 60},
    };
    for (const auto& c : cases) {
        Bits bits;
        bits.Put(c.bits);
        if (!*c.bits)
            for (int i = 0; i < 5; i++)
                bits.Put("10" "0");  // inter run 0 level 1, not last
        int16_t coef[64];
        EXPECT_EQ(DecodeBlock(bits, false, c.first, coef), -1) << c.name;
    }
    // Position 63 itself is still placed.
    Bits bits;
    bits.Put("0000011" "00" "1" "111110" "000000000011");
    int16_t coef[64];
    EXPECT_EQ(DecodeBlock(bits, false, 1, coef), 28);
    EXPECT_EQ(coef[63], 3);
}

// Every event the writer can produce, in both meanings and every escape form,
// comes back from the decoders.
TEST_F(G1Test, WriterEventsRoundTrip)
{
    std::mt19937 rng(7);
    for (bool intra : {false, true})
        for (Escape form : {Escape::Auto, Escape::Mode1, Escape::Mode2, Escape::Fixed})
            for (int trial = 0; trial < 300; trial++) {
                int16_t want[64] = {};
                const int n = std::uniform_int_distribution<int>(1, 6)(rng);
                for (int e = 0; e < n; e++) {
                    const int pos = std::uniform_int_distribution<int>(1, 63)(rng);
                    const int m = std::uniform_int_distribution<int>(1, trial % 3 ? 30 : 2047)(rng);
                    want[zigzag_scan[pos]] = int16_t(rng() & 1 ? m : -m);
                }
                Bits bits;
                int last = 0;
                for (int k = 1; k < 64; k++)
                    if (want[zigzag_scan[k]])
                        last = k;
                int run = 0;
                for (int k = 1; k <= last; k++) {
                    const int level = want[zigzag_scan[k]];
                    if (!level) {
                        run++;
                        continue;
                    }
                    const CoeffCodes codes = intra ? IntraCodes() : InterCodes();
                    ASSERT_TRUE(PutEvent(bits, codes, k == last, run, level, form) != kFailed ||
                                PutEvent(bits, codes, k == last, run, level, Escape::Fixed) != kFailed);
                    run = 0;
                }
                int16_t got[64];
                ASSERT_EQ(DecodeBlock(bits, intra, 1, got), int32_t(bits.s.size()));
                for (int k = 0; k < 64; k++)
                    ASSERT_EQ(got[k], want[k]) << k;
            }
}

// --- whole pictures ------------------------------------------------------------------------

// A codec-state-1 context whose Vop is driven directly, as the decode
// interface drives it: three plane sets take turns as the current picture,
// and the forward planes made with the Vop stand for the newest reference
// before the first picture.
class G1PictureTest : public G1Test {
protected:
    void Make(int mbw, int mbh)
    {
        Release();
        next_ = 0;
        writer_ = std::make_unique<Writer>(mbw, mbh);
        mbw_ = mbw;
        mbh_ = mbh;
        ctx_ = Params_Create(kKindOlder, 0, 16 * mbw, 16 * mbh, 16 * mbw, 16 * mbh);
        ASSERT_NE(ctx_, nullptr);
        vop_ = ctx_->vop;
        for (auto& set : sets_) {
            set[0] = Plane_Create(vop_->planeStride, vop_->planeRows, kPlaneLuma);
            set[1] = Plane_Create(vop_->planeStride / 2, vop_->planeRows / 2, kPlaneChroma);
            set[2] = Plane_Create(vop_->planeStride / 2, vop_->planeRows / 2, kPlaneChroma);
            for (Plane* p : set) {
                ASSERT_NE(p, nullptr);
                Plane_Fill(p, kUnwritten);
            }
        }
        vop_->newY = vop_->initFwdY;
        vop_->newCb = vop_->initFwdCb;
        vop_->newCr = vop_->initFwdCr;
    }

    void Release()
    {
        for (auto& set : sets_)
            for (Plane*& p : set) {
                Plane_Destroy(p);
                p = nullptr;
            }
        Params_Destroy(ctx_);
        ctx_ = nullptr;
    }

    void TearDown() override
    {
        Release();
        G1Test::TearDown();
    }

    // Decodes `bytes` as a picture of the given coding type into the next
    // plane set; returns the number of macroblocks decoded.
    int32_t Decode(std::vector<uint8_t> bytes, int codingType)
    {
        Plane** set = sets_[next_];
        next_ = (next_ + 1) % 3;
        vop_->curY = set[0];
        vop_->curCb = set[1];
        vop_->curCr = set[2];
        Vop_StartFrame(vop_);
        vop_->vopMode = codingType;
        BitStream bs = Reader(bytes);
        EXPECT_EQ(Decompress_DecodeVop_G1(vop_, &bs), 0);
        Vop_ExtendPlanes(vop_->curY, vop_->curCb, vop_->curCr, vop_->paddedWidth, vop_->paddedHeight);
        return vop_->mbDecoded;
    }

    int32_t Decode(const PictureSpec& pic) { return Decode(writer_->Write(pic).Bytes(), pic.codingType); }

    // The visible area of the current planes.
    Picture Current() const { return PictureOf(vop_->curY, vop_->curCb, vop_->curCr, mbw_, mbh_); }

    // Macroblock i of two pictures is the same (want null: every sample of it
    // still holds kUnwritten).
    ::testing::AssertionResult SameMacroBlock(const Picture& got, const Picture* want, int i) const
    {
        const int mx = i % mbw_, my = i / mbw_;
        for (int c = 0; c < 3; c++) {
            const int n = c ? 8 : 16, w = c ? 8 * mbw_ : 16 * mbw_;
            for (int y = n * my; y < n * (my + 1); y++)
                for (int x = n * mx; x < n * (mx + 1); x++) {
                    const size_t at = size_t(y * w + x);
                    const int g = got.Plane(c)[at], e = want ? want->Plane(c)[at] : kUnwritten;
                    if (g != e)
                        return ::testing::AssertionFailure() << "macroblock " << i << " plane " << c << " at (" << x
                                                             << ", " << y << "): " << g << " instead of " << e;
                }
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr uint8_t kUnwritten = 77;
    int mbw_ = 0, mbh_ = 0;
    VantoParams* ctx_ = nullptr;
    Vop* vop_ = nullptr;
    Plane* sets_[3][3] = {};
    int next_ = 0;
    std::unique_ptr<Writer> writer_;
};

TEST_F(G1PictureTest, RandomSequencesMatchTheModel)
{
    const struct {
        int mbw, mbh;
        uint32_t seed;
    } sizes[] = {{1, 1, 1}, {2, 1, 2}, {1, 3, 3}, {4, 3, 4}, {11, 9, 5}};
    // Coding types in order; 0 is a not-coded P-VOP. B- and S-VOPs decode as P.
    const int kTypes[] = {VOP_I, VOP_P, VOP_P, VOP_B, 0, VOP_S, VOP_P, VOP_I, VOP_P};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(::testing::Message() << sz.mbw << "x" << sz.mbh);
        Make(sz.mbw, sz.mbh);
        std::mt19937 rng(sz.seed);
        Picture ref;
        int lastQP = 0;
        for (int i = 0; i < int(sizeof kTypes / sizeof kTypes[0]); i++) {
            SCOPED_TRACE(i);
            PictureSpec pic = RandomPicture(rng, sz.mbw, sz.mbh, kTypes[i] ? kTypes[i] : VOP_P);
            pic.coded = kTypes[i] != 0;
            ASSERT_EQ(Decode(pic), vop_->mbCount);
            const Picture want = Model(pic, ref, sz.mbw, sz.mbh);
            ASSERT_TRUE(Same(Current(), want));
            if (pic.coded)
                lastQP = pic.qp;
            EXPECT_EQ(ctx_->lastQP, lastQP);
            EXPECT_EQ(vop_->qp, lastQP);
            EXPECT_EQ(vop_->newY, vop_->curY);
            EXPECT_EQ(vop_->newQP, lastQP);
            ref = want;
        }
        // Every macroblock kind and every way of writing an event was used.
        const Writer::Usage& used = writer_->Used();
        for (int n : used.kinds)
            EXPECT_GT(n, 0);
        if (sz.mbw * sz.mbh > 4) {
            for (int n : used.forms)
                EXPECT_GT(n, 0);
            EXPECT_GT(used.acPredicted, 0);
        }
    }
}

// The model's chroma vectors are the format's: the worked examples.
TEST(G1Model, ChromaVectorExamples)
{
    const int kWant[15] = {-2, -2, -1, -2, 0, 0, 1, 0, 1, 2, 2, 2, 3, 4, 4};  // v = -7..7
    for (int v = -7; v <= 7; v++)
        EXPECT_EQ(ChromaVector(v), kWant[v + 7]) << v;
}

// A picture of one kind of macroblock, no residual.
PictureSpec Uniform(int mbw, int mbh, int codingType, MbKind kind, int qp = 6)
{
    PictureSpec pic;
    pic.codingType = codingType;
    pic.qp = qp;
    pic.mbs.resize(size_t(mbw * mbh));
    for (MbSpec& mb : pic.mbs)
        mb.kind = kind;
    return pic;
}

TEST_F(G1PictureTest, SkippedMacroBlocksRepeatTheReference)
{
    Make(3, 2);
    std::mt19937 rng(11);
    ASSERT_EQ(Decode(RandomPicture(rng, 3, 2, VOP_I)), 6);
    const Picture ref = Current();
    ASSERT_EQ(Decode(Uniform(3, 2, VOP_P, MbKind::Skip)), 6);
    EXPECT_TRUE(Same(Current(), ref));
}

// Half-pel positions, the chroma vector rule and vectors that reach into the
// border of the reference.
TEST_F(G1PictureTest, VectorsAtHalfPelsAndPictureEdges)
{
    const Motion kVectors[] = {{1, 0}, {1, 1}, {-1, 2}, {0, 1}, {-7, -5}, {6, 3}, {-32, -32}, {31, 31}, {-31, 31}};
    for (int rounding = 0; rounding < 2; rounding++)
        for (const Motion& v : kVectors) {
            SCOPED_TRACE(::testing::Message() << v.x << ", " << v.y << " rounding " << rounding);
            Make(3, 3);
            std::mt19937 rng(uint32_t(v.x * 100 + v.y));
            const PictureSpec intra = RandomPicture(rng, 3, 3, VOP_I);
            ASSERT_EQ(Decode(intra), 9);
            PictureSpec pic = Uniform(3, 3, VOP_P, MbKind::Inter);
            pic.rounding = rounding;
            for (MbSpec& mb : pic.mbs)
                mb.mv = v;
            ASSERT_EQ(Decode(pic), 9);
            EXPECT_TRUE(Same(Current(), Model(pic, Model(intra, Picture(), 3, 3), 3, 3)));
        }
}

// The running quantiser is held within 1..31 after dquant; an intra
// macroblock leaves it in its column of the quantiser row.
TEST_F(G1PictureTest, DQuantIsHeldWithinTheTableRange)
{
    const struct {
        int qp, code, want;
    } cases[] = {{2, 1, 1}, {1, 0, 1}, {31, 3, 31}, {30, 3, 31}, {10, 2, 11}};
    for (const auto& c : cases) {
        Make(1, 1);
        std::mt19937 rng(3);
        PictureSpec pic = RandomPicture(rng, 1, 1, VOP_I);
        pic.qp = c.qp;
        pic.mbs[0].dquant = c.code;
        ASSERT_EQ(Decode(pic), 1);
        EXPECT_EQ(vop_->columnFlags[0], c.want) << c.qp << " " << c.code;
        EXPECT_TRUE(Same(Current(), Model(pic, Picture(), 1, 1)));
        EXPECT_EQ(ctx_->lastQP, c.qp);  // the picture quantiser, not the running one
    }
}

// Damage in macroblock 2 of a 2x2 picture ends the VOP there: macroblocks 0
// and 1 are in the planes, 2 and 3 untouched, and the next picture still
// predicts from the last whole one.
TEST_F(G1PictureTest, DamagedMacroBlockEndsThePicture)
{
    auto bits = [](std::initializer_list<const char*> parts) {
        std::string s;
        for (const char* p : parts)
            s += p;
        return s;
    };
    Bits cbpy0, cbpy1, cbpyInter0;
    PutCbpy(cbpy0, 0);
    PutCbpy(cbpy1, 1);
    PutCbpy(cbpyInter0, 15);
    const struct {
        const char* name;
        int codingType;
        std::string raw;  // macroblock 2; empty: the picture is cut inside it
    } cases[] = {
        {"undefined MCBPC", VOP_I, "000000000"},
        {"undefined MCBPC in a P-VOP", VOP_P, "0" "000000001"},
        {"four-vector type", VOP_P, "0" "010" + cbpyInter0.s + "1" "1"},
        {"invalid CBPY", VOP_I, "1" "0" "000001"},
        {"invalid DC size", VOP_I, "1" "0" + cbpy0.s + "00000000"},
        {"invalid coefficient code", VOP_I, "1" "0" + cbpy1.s + "011" "0000000000000"},
        {"coefficient beyond position 63", VOP_I,
         "1" "0" + cbpy1.s + "011" + bits({"0000011", "00", "1", "111111", "000000000001"})},
        {"motion code without an entry", VOP_P, "0" "1" + cbpyInter0.s + "00000000000"},
        {"data ends inside it", VOP_P, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(2, 2);
        std::mt19937 rng(21);
        const PictureSpec first = RandomPicture(rng, 2, 2, VOP_I);
        ASSERT_EQ(Decode(first), 4);
        const Picture firstPicture = Current();
        Plane* const firstY = vop_->curY;

        PictureSpec pic = RandomPicture(rng, 2, 2, c.codingType);
        pic.qp = first.qp % 31 + 1;
        Bits written;
        if (c.raw.empty()) {
            pic.mbs[2].kind = MbKind::Inter;
            pic.mbs[2].mv = Motion{5, -3};
            pic.mbs[2].level[0][0] = 9;
            written = writer_->Write(pic);
            written.s.resize(writer_->MacroBlockStarts()[2] + 4);
        } else {
            pic.mbs[2].raw = c.raw;
            written = writer_->Write(pic);
        }
        EXPECT_EQ(Decode(written.Bytes(), c.codingType), 2);
        const Picture want = Model(pic, firstPicture, 2, 2);
        const Picture got = Current();
        EXPECT_TRUE(SameMacroBlock(got, &want, 0));
        EXPECT_TRUE(SameMacroBlock(got, &want, 1));
        EXPECT_TRUE(SameMacroBlock(got, nullptr, 2));
        EXPECT_TRUE(SameMacroBlock(got, nullptr, 3));
        EXPECT_EQ(vop_->newY, firstY);
        EXPECT_EQ(vop_->newQP, first.qp);
        EXPECT_EQ(ctx_->lastQP, first.qp);

        const PictureSpec next = RandomPicture(rng, 2, 2, VOP_P);
        ASSERT_EQ(Decode(next), 4);
        EXPECT_TRUE(Same(Current(), Model(next, firstPicture, 2, 2)));
    }
}

// A quantiser of 0 is no picture (AC prediction would divide by it); a
// P-VOP too wide for the half-pel coordinates of the fetch is refused.
TEST_F(G1PictureTest, PicturesThatCannotBeDecodedLeaveEverythingAlone)
{
    Make(2, 1);
    std::mt19937 rng(5);
    const PictureSpec first = RandomPicture(rng, 2, 1, VOP_I);
    ASSERT_EQ(Decode(first), 2);
    Plane* const firstY = vop_->curY;
    for (int type : {VOP_I, VOP_P}) {
        PictureSpec pic = RandomPicture(rng, 2, 1, type);
        pic.qp = 0;
        for (MbSpec& mb : pic.mbs)
            mb.dquant = 3;  // would lift the running quantiser to 2
        EXPECT_EQ(Decode(pic), 0);
        EXPECT_TRUE(SameMacroBlock(Current(), nullptr, 0));
        EXPECT_EQ(vop_->newY, firstY);
        EXPECT_EQ(ctx_->lastQP, first.qp);
    }

    Make(1024, 1);
    PictureSpec wide = Uniform(1024, 1, VOP_I, MbKind::Intra);
    ASSERT_EQ(Decode(wide), 1024);
    EXPECT_EQ(Decode(Uniform(1024, 1, VOP_P, MbKind::Skip)), 0);
    EXPECT_EQ(Decode(Uniform(1024, 1, VOP_P, MbKind::Intra)), 0);
}

// Truncated and bit-flipped copies of valid pictures decode without reading
// or writing outside a buffer (the sanitizer build checks), and the intact
// pictures that follow still decode exactly.
TEST_F(G1PictureTest, TruncatedAndFlippedPictures)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 6; round++) {
        const int mbw = 1 + round % 3, mbh = 1 + round / 3;
        Make(mbw, mbh);
        for (int type : {VOP_I, VOP_P, VOP_P, VOP_I, VOP_P}) {
            const PictureSpec pic = RandomPicture(rng, mbw, mbh, type);
            const std::vector<uint8_t> bytes = writer_->Write(pic).Bytes();
            for (int trial = 0; trial < 40; trial++) {
                std::vector<uint8_t> damaged = bytes;
                if (trial % 2) {
                    damaged.resize(size_t(rng() % bytes.size()));
                } else {
                    for (int f = 1 + int(rng() % 6); f > 0; f--)
                        damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
                }
                const int32_t n = Decode(damaged, type);
                ASSERT_GE(n, 0);
                ASSERT_LE(n, vop_->mbCount);
            }
            // Whatever the damaged copies left behind, an intact intra
            // picture decodes exactly.
            if (type == VOP_I) {
                ASSERT_EQ(Decode(bytes, type), vop_->mbCount);
                EXPECT_TRUE(Same(Current(), Model(pic, Picture(), mbw, mbh)));
            }
        }
    }
}

// Chunks through the decode interface: each picture is handed out in the call
// that decodes it, equal to the model; a damaged picture is handed out as far
// as it was decoded and the next one predicts from the last whole picture.
TEST_F(G1Test, ChunksThroughTheDecodeInterface)
{
    const int mbw = 5, mbh = 4;
    VantoParams* ctx = Params_Create(kKindOlder, 16, 16 * mbw, 16 * mbh, 16 * mbw, 16 * mbh);
    ASSERT_NE(ctx, nullptr);
    Writer writer(mbw, mbh);
    std::mt19937 rng(17);
    Picture ref;
    // 0: a not-coded P-VOP; -1: a P-VOP cut short in its third macroblock row.
    const int kTypes[] = {VOP_I, VOP_P, VOP_B, 0, VOP_S, -1, VOP_P, VOP_I, VOP_P};
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        PictureSpec pic = RandomPicture(rng, mbw, mbh, type > 0 ? type : VOP_P);
        pic.coded = type != 0;
        if (type < 0) {
            MbSpec& cut = pic.mbs[size_t(2 * mbw)];
            cut.kind = MbKind::Intra;
            cut.level[0][0] = 50;
        }
        Bits bits = writer.Write(pic);
        if (type < 0)
            bits.s.resize(writer.MacroBlockStarts()[size_t(2 * mbw)] + 3);
        std::vector<uint8_t> chunk = Chunk(bits, pic.codingType, ctx->timeIncrementBits);
        ctx->data = chunk.data();
        ctx->length = int32_t(chunk.size());
        PlaneQElem* out = nullptr;
        ASSERT_EQ(Decompress_Frame(ctx, &out, 0), kStatusOK);
        ASSERT_NE(out, nullptr);
        const Picture got = PictureOf(out->y, out->cb, out->cr, mbw, mbh);
        const Picture want = Model(pic, ref, mbw, mbh);
        if (type < 0) {
            EXPECT_EQ(ctx->vop->mbDecoded, 2 * mbw);
            const size_t rows = size_t(2 * 16 * got.w);  // the first two macroblock rows
            EXPECT_TRUE(std::equal(got.y.begin(), got.y.begin() + ptrdiff_t(rows), want.y.begin()));
        } else {
            EXPECT_EQ(ctx->vop->mbDecoded, mbw * mbh);
            EXPECT_TRUE(Same(got, want));
            ref = want;
        }
        EXPECT_EQ(out->vopMode, pic.coded ? pic.codingType : VOP_NOT_CODED);
        Decompress_ReturnFrame(out);
    }
    EXPECT_EQ(ctx->bRun, 0);  // B-VOPs of this format are not reordered
    Params_Destroy(ctx);
}

}  // namespace
