// B-VOP motion search: direct mode for content between its references,
// forward or backward where only one reference holds it (the cheaper of the
// two when both beat direct), macroblocks whose co-located macroblock was
// skipped, and quarter-pel direct candidates costed with quarter-pel
// predictions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "../core/Plane.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../encoder/Motion.h"
#include "../encoder/MotionB.h"
#include "motion_test_support.h"

namespace {

using motiontest::Texture;

// A plane painted from a texture function.
struct LumaPlane : motiontest::TestPlane {
    LumaPlane(int32_t w, int32_t h) : TestPlane(w, h) {}
    void Paint(int32_t w, int32_t h, const std::function<double(double, double)>& f)
    {
        motiontest::Paint(&plane, w, h, f);
    }
};

class MotionBSearch : public ::testing::Test {
protected:
    static constexpr int32_t kW = 96, kH = 64;
    void SetUp() override
    {
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        ctx_ = Params_Create(2, 0, kW, kH, kW, kH);
        ASSERT_NE(ctx_, nullptr);
        vop_ = ctx_->vop;
        saved_[0] = vop_->fwdY;
        saved_[1] = vop_->curY;
        saved_[2] = vop_->srcY;
        vop_->fwdY = &past_.plane;
        vop_->curY = &future_.plane;
        vop_->srcY = &source_.plane;
        vop_->trd = 2;
        vop_->trb = 1;
        vop_->fcodeForward = vop_->fcodeBackward = 2;
        mbCount_ = (kW / 16) * (kH / 16);
    }
    void TearDown() override
    {
        vop_->fwdY = saved_[0];
        vop_->curY = saved_[1];
        vop_->srcY = saved_[2];
        Params_Destroy(ctx_);
        Codec_Shutdown();
    }
    // The VOP coder's preparation: co-located coded macroblocks become direct
    // with all blocks coded, their vectors zero.
    void Prepare(uint32_t options, Motion co, uint16_t coFlags = 0x13F)
    {
        EncoderState& enc = ctx_->encoder;
        enc.options = options;
        for (int32_t i = 0; i < mbCount_; i++) {
            enc.refModes[i] = MBMode{};
            enc.refModes[i].flags = coFlags;
            for (Motion& v : enc.refMotion[i].v)
                v = co;
            enc.mbModes[i] = MBMode{};
            enc.mbModes[i].flags = 0x2000 | 0x13F;
            enc.mbModes[i].qp = 4;
            enc.forwardMotion[i] = Motion4{};
            enc.backwardMotion[i] = Motion4{};
        }
    }
    bool Inner(int32_t i) const
    {
        int32_t c = i % (kW / 16), r = i / (kW / 16);
        return c > 0 && r > 0 && c < kW / 16 - 1 && r < kH / 16 - 1;
    }
    uint16_t ModeOf(int32_t i) const { return ctx_->encoder.mbModes[i].flags & 0xE000; }

    VantoParams* ctx_ = nullptr;
    Vop* vop_ = nullptr;
    Plane* saved_[3] = {};
    LumaPlane past_{kW, kH}, future_{kW, kH}, source_{kW, kH};
    int32_t mbCount_ = 0;
};

// A pan by 2 samples per tick: the B picture halfway sits exactly between its
// references, which the future reference's vectors (4 half pels) predict.
TEST_F(MotionBSearch, DirectForContentBetweenItsReferences)
{
    past_.Paint(kW, kH, Texture);
    source_.Paint(kW, kH, [](double x, double y) { return Texture(x + 2, y); });
    future_.Paint(kW, kH, [](double x, double y) { return Texture(x + 4, y); });
    Prepare(kOptSubPel, Motion{8, 0});
    EXPECT_EQ(MotionB_SearchVop(vop_, &ctx_->encoder), 0);
    for (int32_t i = 0; i < mbCount_; i++) {
        if (!Inner(i))
            continue;
        EXPECT_EQ(ModeOf(i), kMBDirect) << "macroblock " << i;
        EXPECT_EQ(ctx_->encoder.forwardMotion[i].v[0].x, 0) << "macroblock " << i;
        EXPECT_EQ(ctx_->encoder.forwardMotion[i].v[0].y, 0) << "macroblock " << i;
    }
}

// Direct impossible (the derived backward vector lies beyond the direct
// range): the B picture repeats the past reference exactly and the future one
// holds it with fine noise, so forward and backward both beat direct and
// forward is the cheaper.
TEST_F(MotionBSearch, CheaperOfForwardAndBackwardWins)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-6, 6);
    past_.Paint(kW, kH, [](double x, double y) { return Texture(x + 1, y); });
    source_.Paint(kW, kH, [](double x, double y) { return Texture(x, y); });
    future_.Paint(kW, kH, [&](double x, double y) { return Texture(x, y) + noise(rng); });
    Prepare(kOptSubPel, Motion{200, 0});
    MotionB_SearchVop(vop_, &ctx_->encoder);
    for (int32_t i = 0; i < mbCount_; i++) {
        if (!Inner(i))
            continue;
        EXPECT_EQ(ModeOf(i), kMBForward) << "macroblock " << i;
        EXPECT_EQ(ctx_->encoder.forwardMotion[i].v[0].x, -2) << "macroblock " << i;
        EXPECT_EQ(ctx_->encoder.forwardMotion[i].v[0].y, 0) << "macroblock " << i;
    }
    // With the roles exchanged backward wins, in quarter pel too.
    std::swap(past_.plane, future_.plane);
    Prepare(kOptSubPel | kOptQuarterPel, Motion{400, 0});
    MotionB_SearchVop(vop_, &ctx_->encoder);
    for (int32_t i = 0; i < mbCount_; i++) {
        if (!Inner(i))
            continue;
        EXPECT_EQ(ModeOf(i), kMBBackward) << "macroblock " << i;
        EXPECT_EQ(ctx_->encoder.backwardMotion[i].v[0].x, -4) << "macroblock " << i;
    }
}

TEST_F(MotionBSearch, SkippedColocatedMacroblocksAreNotSearched)
{
    past_.Paint(kW, kH, Texture);
    source_.Paint(kW, kH, [](double x, double y) { return Texture(x + 3, y); });
    future_.Paint(kW, kH, Texture);
    Prepare(kOptSubPel, Motion{0, 0}, 0x3F);
    for (int32_t i = 0; i < mbCount_; i++)
        ctx_->encoder.forwardMotion[i].v[0] = Motion{7, 7};
    MotionB_SearchVop(vop_, &ctx_->encoder);
    for (int32_t i = 0; i < mbCount_; i++) {
        EXPECT_EQ(ctx_->encoder.mbModes[i].flags, 0x213F);
        EXPECT_EQ(ctx_->encoder.forwardMotion[i].v[0].x, 7);
    }
}

// A quarter-pel direct candidate whose backward vector has odd quarter-pel
// components: the source block is the exact average of the two quarter-pel
// predictions, so the candidate costs its vector bits alone.
TEST_F(MotionBSearch, QuarterPelDirectCandidateIsCostedWithQuarterPelPredictions)
{
    past_.Paint(kW, kH, Texture);
    future_.Paint(kW, kH, [](double x, double y) { return Texture(x + 1.5, y - 0.5); });
    alignas(16) uint8_t forward[256], backward[256], source[256], prediction[256];
    const int32_t stride = kW + 32, x = 32, y = 32;
    const Motion f{3, -1}, b{-3, 1};  // quarter pels
    gHooks.subQpel_Round0[16 + (f.y & 3) * 4 + (f.x & 3)](past_.plane.buffer + (y + (f.y >> 2)) * stride + x + (f.x >> 2),
                                                           forward, stride);
    gHooks.subQpel_Round0[16 + (b.y & 3) * 4 + (b.x & 3)](
        future_.plane.buffer + (y + (b.y >> 2)) * stride + x + (b.x >> 2), backward, stride);
    for (int32_t i = 0; i < 256; i++)
        source[i] = uint8_t((forward[i] + backward[i] + 1) >> 1);

    SearcherStruct s{};
    s.planeStride = stride;
    s.planeRows = kH + 32;
    s.pelShift = 2;
    s.forwardRef = past_.plane.buffer;
    s.backwardRef = future_.plane.buffer;
    s.fetchTable = gHooks.subQpel_Round0;
    s.averageTable = gHooks.subHpelLumaAvg;
    s.lambda = 4;
    s.mbX = x;
    s.mbY = y;
    s.minX = s.minY = -32;
    s.maxX = s.maxY = 31;
    // Co-located (6, -2) with TRB 1 of TRD 2: direct bases (3, -1) and (-3, 1).
    s.coMotion[0] = Motion{6, -2};
    s.directForward[0] = f;
    s.directBackward[0] = b;
    s.prediction = prediction;
    s.sourceBlock = source;
    s.mvBits = Motion_CostRow(1);
    s.pictureWidth = kW;
    s.pictureHeight = kH;
    s.bestCost = 0x7FFFFF;
    CheckMvDirectNo4v(&s, 0, 0);
    EXPECT_EQ(s.bestCost, 2 * 4);  // two one-bit zero components at lambda 4
}

}  // namespace
