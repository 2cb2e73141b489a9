// P-VOP motion search: vectors recovered from pictures shifted by known
// amounts, four block motions in one macroblock, f_code from the vectors, and
// vectors that stay inside the window every picture size and f_code allow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../core/BlockCompare.h"
#include "../core/Plane.h"
#include "../core/VLC.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../core/BitStream.h"
#include "../encoder/Compress.h"
#include "../encoder/MacroBlockBits.h"
#include "../encoder/Motion.h"
#include "motion_test_support.h"

namespace {

using motiontest::Paint;
using motiontest::Texture;
using motiontest::TestPlane;

// One encoder context with its arrays, and the two pictures searched.
class MotionSearch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Codec_Startup(), kStatusOK); }
    void TearDown() override
    {
        if (ctx_)
            Params_Destroy(ctx_);
        Codec_Shutdown();
    }

    void Open(int32_t width, int32_t height)
    {
        width_ = width;
        height_ = height;
        ctx_ = Params_Create(2, 0, width, height, width, height);
        ASSERT_NE(ctx_, nullptr);
        ref_.reset(new TestPlane(width, height));
        src_.reset(new TestPlane(width, height));
        EncoderState& enc = ctx_->encoder;
        enc.currentFrame = &ctx_->vop->ipf[0];
        mbCount_ = (width / 16) * (height / 16);
        memset(enc.refMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        memset(enc.forwardMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        memset(enc.mbCosts, 0, sizeof(MBSad) * size_t(mbCount_));
    }

    // Marks every macroblock coded at qp and measures its activity as the
    // input analysis does.
    void Prepare(int32_t qp)
    {
        EncoderState& enc = ctx_->encoder;
        MBStats* stats = enc.currentFrame->mbStats;
        for (int32_t i = 0; i < mbCount_; i++) {
            enc.mbModes[i] = MBMode{};
            enc.mbModes[i].flags = 0x13F;
            enc.mbModes[i].qp = uint8_t(qp);
            int32_t x = 16 + 16 * (i % (width_ / 16)), y = 16 + 16 * (i / (width_ / 16));
            int32_t mean;
            stats[i].activity = BlockDeviation16(src_->plane.buffer + y * src_->plane.stride + x,
                                                 src_->plane.stride, &mean);
            stats[i].mean = mean;
        }
    }

    int32_t Search(uint32_t options, int32_t fcode, uint8_t rounding = 0)
    {
        EncoderState& enc = ctx_->encoder;
        ctx_->vop->fcodeForward = uint8_t(fcode);
        return Motion_SearchVop(ctx_->vop, &ref_->plane, &src_->plane, width_, height_, rounding, enc.mbModes,
                                enc.refMotion, enc.forwardMotion, enc.mbCosts, options);
    }

    const Motion4& Vectors(int32_t i) const { return ctx_->encoder.forwardMotion[i]; }
    uint16_t Flags(int32_t i) const { return ctx_->encoder.mbModes[i].flags; }

    VantoParams* ctx_ = nullptr;
    std::unique_ptr<TestPlane> ref_, src_;
    int32_t width_ = 0, height_ = 0, mbCount_ = 0;
};

constexpr uint32_t kHalfPel = kOptSubPel;
constexpr uint32_t kQuarterPel = kOptSubPel | kOptQuarterPel;

// A steady pan: picture n shows the texture moved by n x (dx, dy). The
// search runs picture after picture as the frame road drives it (the vectors
// and costs of one picture become the next one's co-located data), and by the
// third picture every macroblock whose match lies inside the picture holds
// the pan's vector.
TEST_F(MotionSearch, RecoversWholeHalfAndQuarterPelPans)
{
    struct Case {
        double dx, dy;
        uint32_t options;
        int32_t unit;
    };
    const Case cases[] = {
        {3, -2, kHalfPel, 2},          {-2, 1, kHalfPel, 2},
        {2.5, -1.5, kHalfPel, 2},      {-0.5, 2, kHalfPel, 2},
        {1.25, -2.75, kQuarterPel, 4}, {-2.5, 0.25, kQuarterPel, 4},
        {1, 1, kQuarterPel, 4},        {-0.75, 0.5, kQuarterPel | kOptFourMV, 4},
        {1.5, 2, kHalfPel | kOptFourMV, 2},
    };
    Open(176, 144);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pan " << c.dx << ", " << c.dy << " options " << c.options);
        EncoderState& enc = ctx_->encoder;
        memset(enc.forwardMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        memset(enc.mbCosts, 0, sizeof(MBSad) * size_t(mbCount_));
        for (int32_t n = 1; n <= 3; n++) {
            Paint(*ref_, width_, height_,
                  [&](int32_t x, int32_t y) { return Texture(x + (n - 1) * c.dx, y + (n - 1) * c.dy); });
            Paint(*src_, width_, height_, [&](int32_t x, int32_t y) { return Texture(x + n * c.dx, y + n * c.dy); });
            Prepare(4);
            std::swap(enc.refMotion, enc.forwardMotion);
            Search(c.options, 1);
        }
        const Motion want{int16_t(std::lround(c.dx * c.unit)), int16_t(std::lround(c.dy * c.unit))};
        for (int32_t i = 0; i < mbCount_; i++) {
            int32_t col = i % (width_ / 16), row = i / (width_ / 16);
            // Macroblocks whose match leaves the picture meet the border's
            // repeated edge instead.
            if (col == 0 || row == 0 || col == width_ / 16 - 1 || row == height_ / 16 - 1)
                continue;
            EXPECT_EQ(Flags(i) & kMBIntra, 0) << "macroblock " << i;
            for (const Motion& v : Vectors(i).v) {
                EXPECT_EQ(v.x, want.x) << "macroblock " << i;
                EXPECT_EQ(v.y, want.y) << "macroblock " << i;
            }
        }
        // f_code 1 holds -32..31 stream units; these pans all fit.
        EXPECT_EQ(ctx_->vop->fcodeForward, 1);
    }
}

TEST_F(MotionSearch, FindsFourDifferentBlockMotionsInOneMacroblock)
{
    Open(64, 64);
    // Per 8x8 block, within one sample of the still neighbours: with every
    // neighbour and co-located vector zero the block search takes one ring.
    const double shifts[4][2] = {{1, 0}, {-1, 1}, {0.5, -1}, {-1, -0.5}};
    Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
    // Macroblock 5 (column 1, row 1) covers picture samples 16..31; each of its
    // blocks shows the texture moved its own way, everything else stands still.
    Paint(*src_, width_, height_, [&](int32_t x, int32_t y) {
        if (x >= 16 && x < 32 && y >= 16 && y < 32) {
            int32_t k = ((x - 16) >= 8) + 2 * ((y - 16) >= 8);
            return Texture(x + shifts[k][0], y + shifts[k][1]);
        }
        return Texture(x, y);
    });
    Prepare(2);
    Search(kHalfPel | kOptFourMV, 1);
    EXPECT_EQ(Flags(5) & (kMBIntra | kMBFourVectors), kMBFourVectors);
    for (int32_t k = 0; k < 4; k++) {
        EXPECT_EQ(Vectors(5).v[k].x, std::lround(2 * shifts[k][0])) << "block " << k;
        EXPECT_EQ(Vectors(5).v[k].y, std::lround(2 * shifts[k][1])) << "block " << k;
    }
    // Without the four-vector option the same macroblock keeps one vector.
    Prepare(2);
    memset(ctx_->encoder.forwardMotion, 0, sizeof(Motion4) * size_t(mbCount_));
    Search(kHalfPel, 1);
    EXPECT_EQ(Flags(5) & kMBFourVectors, 0);
    for (int32_t k = 1; k < 4; k++) {
        EXPECT_EQ(Vectors(5).v[k].x, Vectors(5).v[0].x);
        EXPECT_EQ(Vectors(5).v[k].y, Vectors(5).v[0].y);
    }
}

// The f_code follows the largest vector component, in either direction.
TEST_F(MotionSearch, FCodeFollowsTheLargestVector)
{
    struct Case {
        double dx, dy;
        uint32_t options;
        int32_t fcode;
    };
    const Case cases[] = {
        {0, 0, kHalfPel, 1},        // all vectors zero: fcode_for_mv of 0
        {15.5, 0, kHalfPel, 1},     // 31 half pels
        {-16, 0, kHalfPel, 1},      // -32 half pels
        {0, 16, kHalfPel, 2},       // +32 half pels needs f_code 2
        {0, -9, kQuarterPel, 2},    // -36 quarter pels
        {20, 0, kQuarterPel, 3},    // 80 quarter pels
    };
    Open(320, 96);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.dx << ", " << c.dy);
        Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
        Paint(*src_, width_, height_, [&](int32_t x, int32_t y) { return Texture(x + c.dx, y + c.dy); });
        Prepare(4);
        memset(ctx_->encoder.forwardMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        memset(ctx_->encoder.mbCosts, 0, sizeof(MBSad) * size_t(mbCount_));
        // Start with the vectors of a previous picture that moved the same way,
        // so the co-located candidate leads the search to the large shift.
        int32_t unit = (c.options & kOptQuarterPel) ? 4 : 2;
        for (int32_t i = 0; i < mbCount_; i++)
            for (Motion& v : ctx_->encoder.refMotion[i].v)
                v = Motion{int16_t(c.dx * unit), int16_t(c.dy * unit)};
        Search(c.options, 3);
        EXPECT_EQ(ctx_->vop->fcodeForward, c.fcode);
        for (int32_t i = 0; i < mbCount_; i++)
            for (int32_t k = 0; k < 4; k++)
                ctx_->encoder.refMotion[i].v[k] = Motion{};
    }
}

// Every vector keeps its block within one macroblock of the picture (the
// border) and within what the VOP's f_code can code, at every picture size,
// f_code and pel mode. The pictures are unrelated noise with a previous
// picture whose vectors point far out, so the search is pushed to its window.
TEST_F(MotionSearch, VectorsStayInsideTheWindowAtEverySize)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{16, 16}, {16, 48}, {48, 16}, {176, 144}, {1280, 720}, {1920, 64}};
    std::mt19937 rng(7);
    for (const Size& s : sizes) {
        Open(s.w, s.h);
        std::uniform_int_distribution<int> any(0, 255);
        Paint(*ref_, width_, height_, [&](int32_t, int32_t) { return any(rng); });
        Paint(*src_, width_, height_, [&](int32_t, int32_t) { return any(rng); });
        for (uint32_t options : {kHalfPel | kOptFourMV, kQuarterPel | kOptFourMV}) {
            for (int32_t fcode : {1, 7}) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " options " << options << " f_code " << fcode);
                const int32_t unit = (options & kOptQuarterPel) ? 4 : 2;
                Prepare(2);
                for (int32_t i = 0; i < mbCount_; i++) {
                    // Far-out previous vectors: co-located candidates at the ends of
                    // the table, alternating in sign.
                    int16_t far = int16_t((i & 1) ? 2047 : -2048);
                    for (Motion& v : ctx_->encoder.refMotion[i].v)
                        v = Motion{far, int16_t(-far)};
                    ctx_->encoder.mbCosts[i] = MBSad{{0x7FFFFF, 0x7FFFFF, 0x7FFFFF, 0x7FFFFF, 0, 0, 0x7FFFFF}};
                }
                Search(options, fcode);
                const int32_t range = 32 << (fcode - 1);  // what f_code codes, in stream units
                const int32_t mbw = width_ / 16;
                int32_t largest = 0;
                for (int32_t i = 0; i < mbCount_ && !HasFailure(); i++) {
                    for (int32_t k = 0; k < 4; k++) {
                        const Motion v = Vectors(i).v[k];
                        largest = std::max({largest, std::abs(int32_t(v.x)), std::abs(int32_t(v.y))});
                        // The block origin in unit-scaled plane coordinates.
                        int32_t bx = (16 + 16 * (i % mbw) + 8 * (k & 1)) * unit + v.x;
                        int32_t by = (16 + 16 * (i / mbw) + 8 * (k >> 1)) * unit + v.y;
                        EXPECT_GE(bx, 0) << "macroblock " << i << " block " << k;
                        EXPECT_GE(by, 0) << "macroblock " << i << " block " << k;
                        EXPECT_LE(bx, (width_ + 16) * unit) << "macroblock " << i << " block " << k;
                        EXPECT_LE(by, (height_ + 16) * unit) << "macroblock " << i << " block " << k;
                        // Quarter pel goes up to twice the f_code's half-pel reach,
                        // never past the largest codable component.
                        int32_t reach = std::min(range * unit / 2, 2048);
                        EXPECT_GE(v.x, -reach);
                        EXPECT_LT(v.x, reach);
                        EXPECT_GE(v.y, -reach);
                        EXPECT_LT(v.y, reach);
                    }
                }
                EXPECT_GE(ctx_->vop->fcodeForward, 1);
                EXPECT_LE(ctx_->vop->fcodeForward, 7);
                EXPECT_LE(largest, (16 << ctx_->vop->fcodeForward));
            }
        }
        Params_Destroy(ctx_);
        ctx_ = nullptr;
    }
}

}  // namespace

namespace {

// Quarter pel at f_code 7: the f_code's full-pel range (1024) reaches 4096
// quarter pels, twice what any f_code codes. Here the match lies at 513
// samples (2052 quarter pels), two samples beyond the last codable vector, and
// the previous picture's vectors lead the search right up to it: the search
// must stop at the codable end.
TEST_F(MotionSearch, QuarterPelAtFCode7StaysCodable)
{
    Open(1280, 32);
    const int32_t shift = 513;
    Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
    Paint(*src_, width_, height_, [&](int32_t x, int32_t y) { return Texture(x + shift, y); });
    Prepare(2);
    for (int32_t i = 0; i < mbCount_; i++)
        for (Motion& v : ctx_->encoder.refMotion[i].v)
            v = Motion{2044, 0};
    Search(kQuarterPel | kOptFourMV, 7);
    int32_t reached = 0;
    for (int32_t i = 0; i < mbCount_; i++) {
        for (const Motion& v : Vectors(i).v) {
            EXPECT_GE(v.x, -2048) << "macroblock " << i;
            EXPECT_LE(v.x, 2047) << "macroblock " << i;
            reached = std::max(reached, int32_t(v.x));
        }
    }
    // The search did go to the end of the range, where the match is nearest.
    EXPECT_GE(reached, 2044);
    EXPECT_EQ(ctx_->vop->fcodeForward, 7);
}

}  // namespace

namespace {

// The square kernels on a texture whose match lies at a known offset.
class SquareKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        Paint(ref_, 64, 64, [](int32_t x, int32_t y) { return Texture(x, y); });
        Paint(src_, 64, 64, [](int32_t x, int32_t y) { return Texture(x + 2, y - 1); });
    }
    void TearDown() override { Codec_Shutdown(); }

    // Runs a kernel for the 16x16 block at (32, 32) from the zero vector.
    int32_t Run(SquaredSearchFn kernel, bool once, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY,
                Motion* best)
    {
        const int32_t stride = ref_.plane.stride;
        *best = Motion{0, 0};
        int32_t start = BlockSAD16(ref_.plane.buffer + 32 * stride + 32, src_.plane.buffer + 32 * stride + 32,
                                   stride, 0x7FFFFF);
        return kernel(ref_.plane.buffer, src_.plane.buffer + 32 * stride + 32, 32, 32, uint32_t(stride), 0, best,
                      uint32_t(32 * stride + 32), start, once, minX, maxX, minY, maxY, Motion_CostRow(1), 1,
                      Motion{0, 0}, 0);
    }

    TestPlane ref_{64, 64}, src_{64, 64};
};

int32_t gSadCalls = 0;
SadFn gCountedSad = nullptr;
int32_t CountingSad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best)
{
    gSadCalls++;
    return gCountedSad(a, b, stride, best);
}

TEST_F(SquareKernel, WalksToTheMatchInsideItsWindowOnly)
{
    Motion best;
    // Free window: both forms reach the match at (+2, -1) with a zero SAD.
    EXPECT_EQ(Run(SquaredSearch16Large, false, 0, 80, 0, 80, &best), 0);
    EXPECT_EQ(best.x, 2);
    EXPECT_EQ(best.y, -1);
    EXPECT_EQ(Run(SquaredSearch16Small, false, 0, 80, 0, 80, &best), 0);
    EXPECT_EQ(best.x, 2);
    // A window of one position: nothing is measured, the starting cost stays.
    int32_t start = BlockSAD16(ref_.plane.buffer + 32 * ref_.plane.stride + 32,
                               src_.plane.buffer + 32 * src_.plane.stride + 32, ref_.plane.stride, 0x7FFFFF);
    EXPECT_EQ(Run(SquaredSearch16Large, false, 32, 32, 32, 32, &best), start);
    EXPECT_EQ(best.x, 0);
    EXPECT_EQ(best.y, 0);
    // A window that ends one sample right of the start stops there.
    Run(SquaredSearch16Large, false, 0, 33, 0, 80, &best);
    EXPECT_EQ(best.x, 1);
}

TEST_F(SquareKernel, OnceMeasuresOneRingOfEachDistance)
{
    gCountedSad = gHooks.BlockSAD16;
    gHooks.BlockSAD16 = CountingSad;
    Motion best;
    gSadCalls = 0;
    Run(SquaredSearch16Large, true, 0, 80, 0, 80, &best);
    EXPECT_EQ(gSadCalls, 16 + 8);
    gSadCalls = 0;
    Run(SquaredSearch16Small, true, 0, 80, 0, 80, &best);
    EXPECT_EQ(gSadCalls, 8);
    gHooks.BlockSAD16 = gCountedSad;
}

// Macroblocks without the coded flag keep their vectors and costs and take no
// part in the f_code; the fast option tries the zero vector alone.
TEST_F(MotionSearch, SkipsUncodedMacroblocksAndHonoursTheFastOption)
{
    Open(64, 48);
    Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
    Paint(*src_, width_, height_, [](int32_t x, int32_t y) { return Texture(x + 1, y); });
    Prepare(4);
    EncoderState& enc = ctx_->encoder;
    for (int32_t i : {2, 7}) {
        enc.mbModes[i].flags = 0x3F;
        for (Motion& v : enc.forwardMotion[i].v)
            v = Motion{300, -300};
        enc.mbCosts[i].cost[6] = 12345;
    }
    Search(kHalfPel | kOptFourMV, 5);
    EXPECT_EQ(ctx_->vop->fcodeForward, 1);
    for (int32_t i : {2, 7}) {
        EXPECT_EQ(Vectors(i).v[3].x, 300);
        EXPECT_EQ(enc.mbCosts[i].cost[6], 12345);
        EXPECT_EQ(Flags(i), 0x3F);
    }

    Prepare(4);
    Search(kHalfPel | kOptFourMV | kOptStopAfterCandidates, 1);
    for (int32_t i = 0; i < mbCount_; i++) {
        EXPECT_EQ(Flags(i) & kMBFourVectors, 0);
        for (const Motion& v : Vectors(i).v) {
            EXPECT_EQ(v.x, 0);
            EXPECT_EQ(v.y, 0);
        }
    }
}

// Block predictors: in the first row the three candidates are equal (top and
// top-right copy left); in a picture one macroblock wide no left or top-right
// candidate exists.
TEST(PredictMV8, FirstRowAndSingleColumn)
{
    Motion4 prev[6] = {}, cur[6] = {};
    MBSad costs[6] = {};
    for (int32_t i = 0; i < 6; i++)
        for (int32_t k = 0; k < 4; k++) {
            cur[i].v[k] = Motion{int16_t(10 * i + k), int16_t(-k)};
            costs[i].cost[k] = 100 * i + k;
        }
    Motion p, co, l, t, tr;
    bool lav, tav, trav;
    int32_t smallest, coCost;
    // Three macroblocks in one row (stride 3 x 16 + 32), block 1 of macroblock 1.
    EXPECT_EQ(PredictMV8(1, prev, cur, costs, 80, 32, 16, 1, &p, &co, &l, &t, &tr, &lav, &tav, &trav, &smallest,
                         &coCost),
              1);
    EXPECT_EQ(l.x, 1);  // block index 1 of the left macroblock
    EXPECT_EQ(p.x, 1);
    EXPECT_TRUE(lav);
    EXPECT_FALSE(tav);
    EXPECT_FALSE(trav);
    EXPECT_EQ(smallest, 1);
    EXPECT_EQ(coCost, 100);

    // One macroblock wide (stride 48): macroblock 2, block 2 (top-right corner).
    PredictMV8(2, prev, cur, costs, 48, 24, 48, 2, &p, &co, &l, &t, &tr, &lav, &tav, &trav, &smallest, &coCost);
    EXPECT_TRUE(lav);   // block 0 of its own macroblock
    EXPECT_EQ(l.x, 20);
    EXPECT_EQ(t.x, 13);  // block 3 of the macroblock above
    EXPECT_FALSE(trav);
    EXPECT_EQ(tr.x, 0);
    // Block 1 at the left edge has no left candidate.
    PredictMV8(2, prev, cur, costs, 48, 16, 48, 1, &p, &co, &l, &t, &tr, &lav, &tav, &trav, &smallest, &coCost);
    EXPECT_FALSE(lav);
    EXPECT_FALSE(trav);
    EXPECT_EQ(t.x, 12);
    EXPECT_EQ(smallest, 102);
}

}  // namespace

namespace {

// The frame-type pre-pass: a repeated picture is a B candidate, a picture
// moved by a few samples with no B waiting is P, and unrelated content is I
// once a picture has been typed since the last I-VOP (and never right after
// one).
TEST_F(MotionSearch, DecideVopTypeFromThePrePass)
{
    Open(96, 64);
    Vop* vop = ctx_->vop;
    IPF* previous = &vop->ipf[0];
    IPF* picture = &vop->ipf[1];
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(0, 255);
    struct Case {
        const char* what;
        std::function<double(int32_t, int32_t)> content;
        int32_t framesSinceKey, waitingB, type;
    };
    const Case cases[] = {
        {"repeat", [](int32_t x, int32_t y) { return Texture(x, y); }, 1, 0, 3},
        {"noise right after an I-VOP", [&](int32_t, int32_t) { return any(rng); }, 0, 0, 2},
        {"noise", [&](int32_t, int32_t) { return any(rng); }, 1, 0, 1},
        {"moved with fine noise", [&](int32_t x, int32_t y) { return Texture(x + 3, y - 2) + any(rng) % 24; }, 3, 0,
         2},
        // A cost per macroblock between 166 and 500: B while none waits, P
        // behind two waiting B pictures.
        {"moved with faint noise", [&](int32_t x, int32_t y) { return Texture(x + 1, y) + any(rng) % 4; }, 3, 0, 3},
        {"the same with two B waiting", [&](int32_t x, int32_t y) { return Texture(x + 1, y) + any(rng) % 4; }, 3, 2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Paint(previous->y, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
        Paint(picture->y, width_, height_, c.content);
        for (int32_t i = 0; i < mbCount_; i++) {
            int32_t x = 16 + 16 * (i % (width_ / 16)), y = 16 + 16 * (i / (width_ / 16));
            int32_t mean;
            picture->mbStats[i].activity =
                BlockDeviation16(picture->y->buffer + y * picture->y->stride + x, picture->y->stride, &mean);
        }
        memset(previous->mbMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        memset(ctx_->encoder.prevMbCosts, 0, sizeof(MBSad) * size_t(mbCount_));
        ctx_->framesSinceKey = c.framesSinceKey;
        EXPECT_EQ(Motion_DecideVopType(picture, vop, previous->mbMotion, picture->mbMotion, picture->mbStats,
                                       ctx_->encoder.prevMbCosts, kHalfPel | kOptFourMV, c.waitingB, previous->y,
                                       previous->u, previous->v),
                  c.type);
    }
}

}  // namespace

namespace {

// The bit-count decision: with the search's choices in place, coding every
// macroblock on trial in raster order counts exactly the bits the macroblock
// layer writer then writes for the VOP; the search's trials leave the VOP's
// statistics alone; a still picture makes every first trial a 1-bit
// not-coded macroblock.
TEST_F(MotionSearch, TrialBitsEqualTheWrittenMacroblockLayer)
{
    struct Case {
        const char* what;
        std::function<double(int32_t, int32_t)> content;
        uint32_t options;
        std::function<double(int32_t, int32_t)> reference;
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-40, 40);
    // Every 8x8 block moved its own way by up to one sample.
    auto blockwise = [](int32_t x, int32_t y) {
        const int32_t h = (x / 8) * 7 + (y / 8) * 13;
        return Texture(x + (h % 3) - 1, y + ((h / 3) % 3) - 1);
    };
    const Case cases[] = {
        {"still", [](int32_t x, int32_t y) { return Texture(x, y); }, kHalfPel | kOptFourMV, nullptr},
        {"blockwise motion", blockwise, kHalfPel | kOptFourMV, nullptr},
        {"unrelated reference", [](int32_t x, int32_t y) { return Texture(x, y); }, kHalfPel | kOptACPred,
         [&](int32_t, int32_t) { return 128 + 3 * noise(rng); }},
        {"pan", [](int32_t x, int32_t y) { return Texture(x + 1.5, y - 0.5); }, kHalfPel | kOptFourMV, nullptr},
        {"pan, quarter pel", [](int32_t x, int32_t y) { return Texture(x - 0.75, y + 1.25); },
         kQuarterPel | kOptFourMV | kOptACPred, nullptr},
        {"noise", [&](int32_t x, int32_t y) { return Texture(x, y) + noise(rng); }, kHalfPel | kOptACPred,
         nullptr},
    };
    Open(96, 64);
    Vop* vop = ctx_->vop;
    EncoderState& enc = ctx_->encoder;
    vop->fwdY = &ref_->plane;
    vop->srcY = &src_->plane;
    vop->srcCb = vop->ipf[0].u;
    vop->srcCr = vop->ipf[0].v;
    vop->vopMode = VOP_P;
    vop->qp = 5;
    vop->rounding = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reference)
            Paint(*ref_, width_, height_, c.reference);
        else
            Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
        Paint(*src_, width_, height_, c.content);
        Prepare(5);
        enc.options = c.options | kOptBitCountDecision;
        enc.mvSquareSum = 123;
        enc.mvComponentCount = 45;
        enc.src.headerBits = 6;
        enc.src.textureBits = 7;
        memset(enc.forwardMotion, 0, sizeof(Motion4) * size_t(mbCount_));
        Search(enc.options, 2);
        EXPECT_EQ(enc.mvSquareSum, 123);
        EXPECT_EQ(enc.mvComponentCount, 45);
        EXPECT_EQ(enc.src.headerBits, 6);
        EXPECT_EQ(enc.src.textureBits, 7);
        int32_t intra = 0, four = 0;
        for (int32_t i = 0; i < mbCount_; i++) {
            intra += (Flags(i) & kMBIntra) != 0;
            four += (Flags(i) & kMBFourVectors) != 0;
        }
        if (std::string(c.what) == "blockwise motion") {
            EXPECT_GT(four, 0);
        }
        if (std::string(c.what) == "unrelated reference") {
            EXPECT_GT(intra, 0);
        }

        // The trials of the chosen modes, in raster order over fresh stores.
        memset(vop->mvRowStore - 1, 0, sizeof(Motion2) * size_t(vop->mbWidth + 2));
        memset(vop->columnFlags, 0, size_t(vop->mbWidth));
        ME_GLOBAL_STRUCT me{};
        Motion_SelectKernels(&me, enc.options, 0);
        int32_t trialBits = 0;
        for (int32_t i = 0; i < mbCount_; i++) {
            int32_t bits = Compress_TrialCodeMacroBlock(vop, i, 0, 0, nullptr, nullptr, me.mcSet, me.quantIntra,
                                                        me.quantInter, me.dequantIntra, me.dequantInter);
            if (std::string(c.what) == "still") {
                EXPECT_EQ(bits, 1) << "macroblock " << i;
            }
            trialBits += bits;
        }

        // The VOP coder's prediction, texture and macroblock layer.
        uint8_t anything = 0;
        Compress_PredictVop(vop, VOP_P, 0, width_, height_, vop->fwdY, vop->fwdCb, vop->fwdCr, vop->srcY, vop->srcCb,
                            vop->srcCr, enc.mbModes, enc.refModes, enc.forwardMotion, enc.backwardMotion,
                            enc.refMotion, enc.predictionPixels, enc.sourceBlocks, (enc.options & kOptQuarterPel) ? 1 : 0);
        Compress_CodeTexture(VOP_P, enc.forwardMotion, mbCount_, enc.mbModes, enc.sourceBlocks, enc.quantBlocks,
                             enc.reconBlocks, enc.options, ctx_->intraQuantTable, ctx_->interQuantTable, &anything, 1,
                             0);
        std::vector<uint8_t> out(64 * 1024);
        BitStream bs;
        BitStream_OpenWriter(&bs, out.data(), uint32_t(out.size()));
        EXPECT_EQ(Compress_WriteMacroBlocks(&bs, vop, &enc, 0), trialBits);
    }
}

}  // namespace

namespace {

// A macroblock still for more than five pictures with a still co-located
// macroblock cannot keep the zero vector through the early ends: with only
// the zero vector to try (fast option) it is decided intra, and its count
// starts again.
TEST_F(MotionSearch, LongStillMacroblockIsRefreshed)
{
    Open(32, 16);
    Paint(*ref_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
    Paint(*src_, width_, height_, [](int32_t x, int32_t y) { return Texture(x, y); });
    Prepare(4);
    ctx_->encoder.mbModes[0].zeroMotionCount = 6;
    ctx_->encoder.mbModes[1].zeroMotionCount = 5;
    Search(kHalfPel | kOptStopAfterCandidates, 1);
    EXPECT_EQ(Flags(0) & kMBIntra, kMBIntra);
    EXPECT_EQ(ctx_->encoder.mbModes[0].zeroMotionCount, 0);
    EXPECT_EQ(Flags(1) & kMBIntra, 0);
    EXPECT_EQ(ctx_->encoder.mbModes[1].zeroMotionCount, 5);
}

}  // namespace
