// Single-pass rate control: the constant-quantiser, average and constant
// bit-rate controllers, the skip rule and the f_code adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "encoder/AdaptiveQuant.h"
#include "encoder/EncoderState.h"
#include "rate_test_support.h"

namespace {

using RateControl = RateContext;

// Each case builds a fresh context and presets the backward f_code to 9, so the expectations show
// when SetAutoFCode leaves it alone: the cases with vector statistics keep 9, while the cases
// without vectors set both f_codes from the width alone.
TEST_F(RateControl, AutoFCodeFollowsVectorsAndStaysCodable)
{
    struct Case {
        int32_t width;
        // The sum of squared vector components and the count of those components, as gathered over
        // the VOP before.
        int32_t squareSum, components;  // statistics of the VOP before
        uint8_t fcode;
        // The value stored in fcodeMeasure before the call; for the same short vectors it decides
        // whether f_code 3 drops to 2 (1.f) or stays at 3 (50.f).
        float measure;
        uint8_t forward, backward;  // expected
    } cases[] = {
        {176, 0, 0, 5, 0.f, 1, 1},           // no vectors: from the picture size
        {352, 0, 0, 5, 0.f, 2, 2},
        {1280, 0, 0, 1, 0.f, 7, 7},          // 1280 / 160 = 8 has no code
        {1920, 1000000, 1, 7, 0.f, 7, 9},    // long vectors at f_code 7: no 8
        {1120, 1000000, 1, 7, 0.f, 7, 9},
        {352, 1000000, 1, 2, 0.f, 3, 9},     // raised while below 352/160 + 1
        {352, 1000000, 1, 3, 0.f, 3, 9},
        {352, 1, 1, 3, 1.f, 2, 9},           // short vectors twice: lowered
        {352, 1, 1, 3, 50.f, 3, 9},          // the measure before was long
        {352, 1, 1, 1, 1.f, 1, 9},           // never below 1
    };
    for (const Case& c : cases) {
        Make(c.width, 64, ONEPASS_QUALITY);
        Vop* vop = ctx->vop;
        vop->fcodeForward = c.fcode;
        // 9 is a marker value that no width here produces, so a backward f_code still equal to 9
        // shows it was not touched.
        vop->fcodeBackward = 9;
        ctx->encoder.mvSquareSum = c.squareSum;
        ctx->encoder.mvComponentCount = c.components;
        ctx->encoder.fcodeMeasure = c.measure;
        SetAutoFCode(ctx);
        EXPECT_EQ(vop->fcodeForward, c.forward) << c.width << " f " << int(c.fcode);
        EXPECT_EQ(vop->fcodeBackward, c.backward) << c.width << " f " << int(c.fcode);
        // Both statistics are expected back at zero after the call, so the next VOP accumulates
        // its vectors from an empty start.
        EXPECT_EQ(ctx->encoder.mvSquareSum, 0);
        EXPECT_EQ(ctx->encoder.mvComponentCount, 0);
        // Each case gets its own context; the pointer is cleared once the context is destroyed so
        // that it does not outlive it.
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(RateControl, ConstantQuantiserAndNoModeYet)
{
    Make(64, 64, ONEPASS_QUALITY);
    prefs.constantQuality = 20;
    Apply();
    // In the constant-quality mode the I-VOP takes constantQuality as it stands, and the call
    // returns 0.
    EXPECT_EQ(Code(VOP_I, 1000), 0);
    EXPECT_EQ(lastQuant, 20);
    EXPECT_EQ(Code(VOP_B, 1000), 0);
    // A B-VOP takes Q x 3 / 2 + 1 from the constant quality, which here lands on 31.
    EXPECT_EQ(lastQuant, 31);  // 20 x 3 / 2 + 1 = 31
    EXPECT_EQ(ctx->vop->vopMode, VOP_P);

    // With no rate mode, the three calls are expected to leave qp, f_code and the VOP type as
    // preset. 77 lies outside 1..31, so the test would also catch any clamping.
    ctx->encoder.mode = kEncoderModeNone;
    ctx->vop->qp = 77;
    ctx->vop->fcodeForward = 5;
    ctx->vop->vopMode = VOP_I;
    EXPECT_EQ(RateControl_BeginFrame(ctx), 0);
    RateControl_SetFrameQuant(ctx);
    EXPECT_EQ(RateControl_EndFrame(ctx), 0);
    EXPECT_EQ(ctx->vop->qp, 77);
    EXPECT_EQ(ctx->vop->fcodeForward, 5);
    EXPECT_EQ(ctx->vop->vopMode, VOP_I);
}

// The first I-VOP's QP and the window length depend only on the mode: ABR gives QP 4 with a
// 300-picture window, CBR gives QP 6 with a 5-picture window.
TEST_F(RateControl, FirstIntraQuantiserOfEachBitrateMode)
{
    Make(64, 64, ONEPASS_BITRATE_ABR);
    Code(VOP_I, 2000);
    EXPECT_EQ(lastQuant, 4);
    EXPECT_EQ(ctx->encoder.src.windowLength, 300);
    Params_Destroy(ctx);
    Make(64, 64, ONEPASS_BITRATE_CBR);
    Code(VOP_I, 2000);
    EXPECT_EQ(lastQuant, 6);
    EXPECT_EQ(ctx->encoder.src.windowLength, 5);
}

TEST_F(RateControl, BitrateBVopsAreCoarserThanTheirReferences)
{
    // A B-VOP has no complexity of its own; in both modes it takes
    // Q' + Q'/2 + 1, never the model's step below Q'.
    for (int32_t mode : {ONEPASS_BITRATE_ABR, ONEPASS_BITRATE_CBR}) {
        Make(64, 64, mode);
        Code(VOP_I, 2000);
        // The B-VOP gets a complexity of 0; its QP must still come from the reference's QP: 5 + 5
        // / 2 + 1 = 8.
        Code(VOP_B, 500, 0);
        EXPECT_EQ(lastQuant, 8) << mode;  // Q' = 5
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(RateControl, ConstantBitrateWindowKeepsItsSavings)
{
    // Pictures under budget leave savings that a new 5-picture window keeps,
    // so a later overspend of the same size does not skip.
    const int64_t b = MakeWithBudget(ONEPASS_BITRATE_CBR, 2500);
    SRC& src = ctx->encoder.src;
    Code(VOP_I, 2500);
    for (int i = 1; i < 10; i++)
        Code(VOP_P, 1500, 40000);
    // The fill is measured against half the window budget, so a positive difference is bits saved
    // under budget.
    const int64_t saved = src.windowBudgetBits / 2 - src.bufferFill;
    EXPECT_GT(saved, 2 * b);
    Code(VOP_P, 2500 + 2 * 2500, 40000);
    EXPECT_NE(ctx->vop->vopMode, VOP_NOT_CODED);
}

TEST_F(RateControl, NoTextureRoomGivesTheCoarsestQuantiser)
{
    // A budget of zero bytes leaves T - H negative once the picture carries
    // any macroblock overhead.
    Make(64, 64, ONEPASS_BITRATE_CBR);
    prefs.frameBytes = 0;
    prefs.maxQuality = 25;
    Apply();
    Code(VOP_I, 100, 0, 400);
    // Starting from the minimum QP keeps the per-picture step limit from holding the QP below the
    // maximum.
    ctx->encoder.src.prevQuant = prefs.minQuality;  // no step limit from the minimum
    Code(VOP_P, 100, 5000, 800);
    EXPECT_EQ(lastQuant, 25);
    // Forcing the header bits up to the target leaves no texture room, which must give the
    // coarsest allowed QP.
    ctx->encoder.src.headerBits = std::max(ctx->encoder.src.targetBits, ctx->encoder.src.prevHeaderBits);  // T - H = 0
    ctx->encoder.src.prevQuant = prefs.minQuality;
    ctx->vop->vopMode = VOP_P;
    ctx->encoder.src.complexity = 5000;
    // SetFrameQuant is called without BeginFrame, because BeginFrame recomputes the target and
    // would undo the values set by hand above.
    RateControl_SetFrameQuant(ctx);
    EXPECT_EQ(ctx->vop->qp, 25);
}

TEST_F(RateControl, SwitchingModesSetsTheControllerUp)
{
    Make(64, 64, ONEPASS_QUALITY);
    for (int i = 0; i < 4; i++)
        Code(i == 0 ? VOP_I : VOP_P, 500, 3000);
    // The constant-quality mode sets up no window, so its length is 0 until a bit-rate mode is
    // applied.
    EXPECT_EQ(ctx->encoder.src.windowLength, 0);
    prefs.encoderMode = ONEPASS_BITRATE_ABR;
    Apply();
    Code(VOP_P, 500, 3000);
    EXPECT_EQ(ctx->encoder.src.windowLength, 300);
    // The per-picture budget in bits is the byte budget times eight; here it is 6144 bytes.
    EXPECT_EQ(ctx->encoder.src.frameBudgetBits, 6144 * 8);
    prefs.encoderMode = ONEPASS_BITRATE_CBR;
    Apply();
    Code(VOP_P, 500, 3000);
    EXPECT_EQ(ctx->encoder.src.windowLength, 5);
    // Staying in a mode keeps the controller's history.
    const int32_t countdown = ctx->encoder.src.windowCountdown;
    Code(VOP_P, 500, 3000);
    // A countdown one lower than before shows that staying in CBR kept the window rather than
    // rebuilding it.
    EXPECT_EQ(ctx->encoder.src.windowCountdown, countdown - 1);
}

TEST_F(RateControl, ConstantBitrateSkipsAfterOverflowAndRaisesQuantiser)
{
    Make(64, 64, ONEPASS_BITRATE_CBR);
    prefs.frameBytes = 1000;
    Apply();
    Code(VOP_I, 1000);
    // 20000 bytes against a 1000-byte budget is four times the whole 5-picture window, so the next
    // picture is marked skipped and the quantiser is raised by one.
    Code(VOP_P, 20000, 3000);  // far over the 5-frame window
    EXPECT_EQ(ctx->vop->vopMode, VOP_NOT_CODED);
    EXPECT_EQ(ctx->encoder.src.quant, lastQuant + 1);
    // The skipped picture gets no QP; its own update counts as a P-picture.
    ctx->vop->qp = 99;
    ctx->vop->vopMode = VOP_NOT_CODED;
    EXPECT_EQ(RateControl_BeginFrame(ctx), 0);
    EXPECT_EQ(ctx->vop->qp, 99);
    // A skipped picture uses zero bytes; EndFrame is still expected to carry src.quant into
    // prevQuant, as it does for a P-picture.
    ctx->bytesUsed = 0;
    ctx->encoder.src.quant = 9;
    RateControl_EndFrame(ctx);
    EXPECT_EQ(ctx->encoder.src.prevQuant, 9);
}

TEST_F(RateControl, AverageBitrateHysteresisDependsOnBFrames)
{
    // A model one step above Q' waits for the counter to pass Q' (Q'/2 with
    // B-VOPs); a model further away steps at once, one step per picture.
    struct Case {
        int bframes;
        double x1;
        int pictures;
    };
    for (const Case& c : {Case{0, 11.5, 11}, Case{1, 11.5, 6}, Case{0, 1000.0, 1}, Case{1, 1000.0, 1}}) {
        Make(64, 64, ONEPASS_BITRATE_ABR, c.bframes ? kOptBVops : 0);
        Code(VOP_I, 6144);
        SRC& src = ctx->encoder.src;
        // Q', the model quantiser and the hysteresis counter all start at 10, 10 and 0, so the
        // counting begins from a known state.
        src.prevQuant = 10;
        src.quant = 10;
        src.quantHysteresis = 0;
        int pictures = 0;
        do {
            ctx->vop->vopMode = VOP_P;
            RateControl_BeginFrame(ctx);
            // Model QP = x1 x S / (T - H) with T - H = S.
            src.targetBits = 100000;
            src.headerBits = 0;
            src.complexity = 100000;
            src.x1 = c.x1;
            RateControl_SetFrameQuant(ctx);
            pictures++;
        } while (ctx->vop->qp == 10 && pictures < 50);
        EXPECT_EQ(ctx->vop->qp, 11) << c.x1;
        EXPECT_EQ(pictures, c.pictures) << c.bframes << " " << c.x1;
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(RateControl, AverageBitrateFillStartsNeutralAndKeepsItsDebt)
{
    const int64_t b = MakeWithBudget(ONEPASS_BITRATE_ABR, 2500);
    SRC& src = ctx->encoder.src;
    // A first picture at its budget leaves the fill at half the window, so
    // the next target is the budget itself, not a multiple of it.
    Code(VOP_I, 2500);
    EXPECT_EQ(src.windowBudgetBits, 300 * b);
    // The first picture spent exactly its budget, so the fill sits at the neutral point of half
    // the window: 150 budgets.
    EXPECT_EQ(src.bufferFill, 150 * b);
    ctx->vop->vopMode = VOP_P;
    RateControl_BeginFrame(ctx);
    EXPECT_EQ(src.targetBits, b);

    // Overspending past 80 % of the window is owed, not forgotten, and the
    // target falls below the budget until it is paid back.
    for (int i = 1; i < 120; i++)
        Code(VOP_P, 5000, 40000);
    // Each 5000-byte P-VOP is one 2500-byte budget (b bits) over, so 119 of them leave a debt of
    // 119 b.
    EXPECT_EQ(src.bufferFill - 150 * b, 119 * b);
    ctx->vop->vopMode = VOP_P;
    RateControl_BeginFrame(ctx);
    EXPECT_LT(src.targetBits, b);

    // A refilled window carries the debt over.
    Params_Destroy(ctx);
    MakeWithBudget(ONEPASS_BITRATE_ABR, 2500);
    SRC& again = ctx->encoder.src;
    Code(VOP_I, 2500);
    for (int i = 1; i < 300; i++)
        Code(VOP_P, 3000, 40000);
    const int64_t owed = again.bufferFill - again.windowBudgetBits / 2;
    // Each 3000-byte picture is 500 bytes over, which is b / 5, giving 299 x b / 5 after 299
    // pictures.
    EXPECT_EQ(owed, 299 * (b / 5));
    ASSERT_LE(again.windowCountdown, 0);
    ctx->vop->vopMode = VOP_P;
    RateControl_BeginFrame(ctx);
    // Once the countdown is spent, BeginFrame restarts it at 300 but keeps the fill's distance
    // from half the window, so the debt carries into the new window.
    EXPECT_EQ(again.windowCountdown, 300);
    EXPECT_EQ(again.bufferFill - again.windowBudgetBits / 2, owed);
}

// A picture's size from its QP: texture inversely proportional, plus a
// fixed overhead, with a scene whose difficulty changes.
struct ToyCoder {
    double difficulty = 1.0;
    int64_t Bytes(int32_t type, int32_t qp) const
    {
        // Texture bytes are inversely proportional to QP. For example, a P-VOP at QP 8 with
        // difficulty 1 gives 18000 / 8 = 2250 bytes, plus the 150-byte overhead: 2400 bytes.
        const double texture = (type == VOP_I ? 60000.0 : 18000.0) * difficulty / qp;
        return int64_t(texture) + 150;
    }
};

TEST_F(RateControl, BitrateModesMeetTheirBudget)
{
    for (int32_t mode : {ONEPASS_BITRATE_ABR, ONEPASS_BITRATE_CBR}) {
        Make(352, 288, mode);
        prefs.frameBytes = 2500;
        prefs.minQuality = 1;
        prefs.maxQuality = 31;
        Apply();
        ToyCoder coder;
        int64_t total = 0;
        int skipped = 0;
        const int frames = 900;
        for (int i = 0; i < frames; i++) {
            // The difficulty switches every 150 pictures: 1.0 for pictures 0 to 149, 2.5 for 150
            // to 299, and so on.
            coder.difficulty = (i / 150) % 2 ? 2.5 : 1.0;
            int32_t type = i % 300 == 0 ? VOP_I : VOP_P;
            // When the controller has marked the coming picture as skipped, it goes through as
            // VOP_NOT_CODED, costs no bytes and is counted.
            if (ctx->vop->vopMode == VOP_NOT_CODED) {
                type = VOP_NOT_CODED;
                skipped++;
            }
            ctx->vop->vopMode = type;
            RateControl_BeginFrame(ctx);
            // I-VOPs take the controller's own initialComplexity; P-VOPs take a complexity that
            // scales with the scene's difficulty.
            ctx->encoder.src.complexity =
                type == VOP_I ? ctx->encoder.src.initialComplexity : int64_t(40000 * coder.difficulty);
            RateControl_SetFrameQuant(ctx);
            const int32_t qp = ctx->vop->qp;
            ASSERT_GE(qp, prefs.minQuality);
            ASSERT_LE(qp, prefs.maxQuality);
            const int64_t bytes = type == VOP_NOT_CODED ? 0 : coder.Bytes(type, qp);
            // The header bits are the toy coder's fixed 150-byte overhead.
            ctx->encoder.src.headerBits = 150 * 8;
            ctx->bytesUsed = int32_t(bytes);
            RateControl_EndFrame(ctx);
            ctx->frameNumber++;
            total += bytes;
        }
        const double error = std::fabs(double(total) / (frames * 2500.0) - 1.0);
        // ABR must come within 3 % of the budget with no skips; CBR within 5 %, and it must have
        // skipped at least once.
        if (mode == ONEPASS_BITRATE_ABR) {
            EXPECT_LT(error, 0.03) << total;
            EXPECT_EQ(skipped, 0);
        } else {
            EXPECT_LT(error, 0.05) << total;
            EXPECT_GT(skipped, 0);
        }
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(RateControl, QuantisersStayInsideTheirBoundsWhateverTheSizes)
{
    std::mt19937 rng(17);
    for (int32_t mode : {ONEPASS_BITRATE_ABR, ONEPASS_BITRATE_CBR}) {
        Make(64, 48, mode, kOptBVops);
        prefs.minQuality = 1 + int32_t(rng() % 5);
        // The maximum is drawn from the minimum up to 31, so the two bounds always form a valid
        // range.
        prefs.maxQuality = prefs.minQuality + int32_t(rng() % (32 - prefs.minQuality));
        prefs.frameBytes = int32_t(rng() % 3);  // budgets of 0..2 bytes reach T - H <= 0
        Apply();
        for (int i = 0; i < 400; i++) {
            // At pictures 50, 147, 244 and 341 the budget jumps to a random size of up to 100000
            // bytes.
            if (i % 97 == 50) {
                prefs.frameBytes = int32_t(rng() % 100000);
                Apply();
            }
            int32_t type = ctx->vop->vopMode == VOP_NOT_CODED ? VOP_NOT_CODED : int32_t(1 + rng() % 3);
            Code(type, int64_t(rng() % 50000), int64_t(rng() % 200000), int64_t(rng() % 20000));
            // Skipped pictures set no QP, so only coded pictures are checked against the bounds.
            if (type != VOP_NOT_CODED) {
                ASSERT_GE(lastQuant, prefs.minQuality) << i;
                ASSERT_LE(lastQuant, prefs.maxQuality) << i;
            }
        }
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

// Adaptive quantisation over a row of macroblock means.
struct AqResult {
    std::vector<int> qp;
    int frameQuant;
};

// Runs adaptive quantisation on one row of macroblocks with the given mean luminances and frame QP
// q, within the bounds for q, and returns each macroblock's QP together with the frame QP as the
// call left it.
AqResult RunAq(const std::vector<int>& means, int q, int32_t mode = ONEPASS_BITRATE_ABR)
{
    std::vector<MBStats> stats(means.size());
    std::vector<MBMode> modes(means.size());
    for (size_t k = 0; k < means.size(); k++)
        stats[k].mean = means[k];
    EncoderState enc{};
    enc.mode = mode;
    uint8_t frameQuant = uint8_t(q);
    int32_t lower, upper;
    AdaptiveQuant_Bounds(q, &lower, &upper);
    Compress_AdaptiveQuant(&frameQuant, lower, upper, stats.data(), modes.data(), int32_t(means.size()), 16, 16,
                           &enc);
    AqResult r{{}, frameQuant};
    for (const MBMode& m : modes)
        r.qp.push_back(m.qp);
    return r;
}

TEST(AdaptiveQuant, MapsFromMeanLuminance)
{
    struct Case {
        const char* what;
        std::vector<int> means;
        int q;
        std::vector<int> expected;
    } cases[] = {
        {"mid grey: the frame QP", std::vector<int>(30, 128), 6, std::vector<int>(30, 6)},
        {"uniformly dark: q + 5, at most 2q", std::vector<int>(30, 20), 4, std::vector<int>(30, 8)},
        {"uniformly dark, room for q + 5", std::vector<int>(30, 20), 10, std::vector<int>(30, 15)},
        {"bright with 20 mid macroblocks: uniform", [] {
             std::vector<int> m(40, 199);
             for (int k = 0; k < 20; k++)
                 m[k] = 255;
             return m;
         }(), 7, std::vector<int>(40, 7)},
        {"black beside grey: the larger lowered", {0, 128}, 10, {12, 10}},
        {"one macroblock: clamped to 31", {255}, 31, {31}},
        {"one black macroblock at 16", {0}, 16, {23}},
    };
    for (const Case& c : cases) {
        const AqResult r = RunAq(c.means, c.q);
        EXPECT_EQ(r.qp, c.expected) << c.what;
        // The frame QP is expected to follow the first macroblock's QP.
        EXPECT_EQ(r.frameQuant, c.expected[0]) << c.what;
    }
    int32_t lower, upper;
    AdaptiveQuant_Bounds(20, &lower, &upper);
    // For q = 20 the upper bound 2q = 40 is clamped to 31. For q = 10 it is 20, and for q = 0 the
    // lower bound is raised to 1.
    EXPECT_EQ(lower, 20);
    EXPECT_EQ(upper, 31);
    AdaptiveQuant_Bounds(10, &lower, &upper);
    EXPECT_EQ(upper, 20);
    AdaptiveQuant_Bounds(0, &lower, &upper);
    EXPECT_EQ(lower, 1);
}

TEST(AdaptiveQuant, EveryStepCodesAsDquantWithinTheBounds)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; trial++) {
        std::vector<int> means(1 + rng() % 120);
        for (int& m : means)
            m = rng() % 3 == 0 ? int(rng() % 256) : (rng() % 2 ? 5 : 250);
        const int q = 1 + int(rng() % 31);
        for (int32_t mode : {ONEPASS_BITRATE_ABR, TWOPASS_SECOND}) {
            const AqResult r = RunAq(means, q, mode);
            int32_t lower, upper;
            AdaptiveQuant_Bounds(q, &lower, &upper);
            for (size_t k = 0; k < r.qp.size(); k++) {
                // In the second pass only the 1..31 range applies, not the bounds from q.
                ASSERT_GE(r.qp[k], mode == TWOPASS_SECOND ? 1 : lower);
                ASSERT_LE(r.qp[k], 31);
                if (mode != TWOPASS_SECOND) {
                    ASSERT_LE(r.qp[k], upper);
                }
                if (k > 0) {
                    // Neighbours in raster order may differ by at most 2, the range a dquant code
                    // can carry.
                    ASSERT_LE(std::abs(r.qp[k] - r.qp[k - 1]), 2) << "trial " << trial << " mb " << k;
                }
            }
        }
    }
}

TEST_F(RateControl, NewFrameQuantiserRerunsAdaptiveQuantisation)
{
    Make(64, 16, ONEPASS_BITRATE_ABR, kOptAdaptiveQuant);
    IPF picture{};
    std::vector<MBStats> stats(4);
    const int means[4] = {128, 128, 0, 0};
    for (int k = 0; k < 4; k++)
        stats[k].mean = means[k];
    picture.mbStats = stats.data();
    ctx->encoder.currentFrame = &picture;
    Code(VOP_I, 3000);
    ASSERT_EQ(lastQuant, 4);
    // The black macroblocks would want 4 + 7 = 11, capped at 2q = 8, and the step limit of 2 from
    // the grey 4 gives 6 and then 8.
    const uint8_t expected[4] = {4, 4, 6, 8};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(ctx->encoder.mbModes[k].qp, expected[k]) << k;
    // With adaptive quantisation switched off, every macroblock is expected to take the single
    // value 8, so nothing of the first picture's map remains.
    ctx->encoder.options = 0;
    ctx->encoder.src.prevQuant = 10;
    Code(VOP_I, 3000);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(ctx->encoder.mbModes[k].qp, 8) << k;
    // currentFrame points at a local, so it is cleared before that local goes out of scope.
    ctx->encoder.currentFrame = nullptr;
}

}  // namespace
