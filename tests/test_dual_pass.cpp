// Dual-pass encoding: the first-pass log file, reading it back, the two
// planners and the second pass's quantiser control.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/Memory.h"
#include "encoder/EncoderState.h"
#include "encoder/TwoPass.h"
#include "rate_test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(uint8_t(c));
    fclose(f);
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
}

std::vector<uint8_t> Records(const std::vector<DualPassLogFrame>& frames)
{
    std::vector<uint8_t> bytes(frames.size() * kDualPassLogRecordSize);
    for (size_t i = 0; i < frames.size(); i++)
        DualPass_PackLogFrame(frames[i], &bytes[i * kDualPassLogRecordSize]);
    return bytes;
}

// A plausible record for a picture of mbCount macroblocks.
DualPassLogFrame Record(uint8_t type, uint32_t texture, int32_t mbCount, uint8_t fcode = 1)
{
    const uint32_t overhead = type == VOP_I ? uint32_t(mbCount) : uint32_t(mbCount) / 4 + 2;
    return {texture + overhead + 8, overhead + 8, overhead, texture, type, fcode};
}

class DualPass : public RateContext {
protected:
    void SetUp() override
    {
        RateContext::SetUp();
        char dir[] = "/tmp/kelo_dualpass_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory = dir;
        logPath = directory + "/pass.log";
    }
    void TearDown() override
    {
        unlink(logPath.c_str());
        rmdir(directory.c_str());
        RateContext::TearDown();
    }

    void MakePass(int32_t mode, int32_t width = 64, int32_t height = 64, const std::string& path = "")
    {
        Make(width, height, mode);
        snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s",
                 (path.empty() ? logPath : path).c_str());
        Apply();
    }

    // A second pass over a log of the given records.
    int StartSecondPass(const std::vector<DualPassLogFrame>& frames, int32_t frameBytes, int32_t goal = 0,
                        int32_t suppress = 0)
    {
        WriteFile(logPath, Records(frames));
        MakePass(TWOPASS_SECOND);
        prefs.frameBytes = frameBytes;
        prefs.dualPassQualityGoal = goal;
        prefs.dualPassSuppressLastFrames = suppress;
        Apply();
        return DualPass_Init(ctx);
    }

    // A best-quality second pass at frameBytes a picture over a log of
    // frames, the first count of them coded, each to bytesAt(its record,
    // its QP): the QP and size of each.
    void CodePass(const std::vector<DualPassLogFrame>& frames, int32_t frameBytes, size_t count,
                  const std::function<int64_t(const DualPassLogFrame&, int32_t)>& bytesAt,
                  std::vector<int32_t>* quants, std::vector<int64_t>* sizes)
    {
        if (ctx) {
            Params_Destroy(ctx);
            ctx = nullptr;
        }
        ASSERT_EQ(StartSecondPass(frames, frameBytes, 0), 0);
        for (size_t i = 0; i < count; i++) {
            const DualPassLogFrame& f = frames[i];
            ASSERT_EQ(Code(f.type, [&](int32_t q) { return bytesAt(f, q); }), 0);
            quants->push_back(lastQuant);
            sizes->push_back(bytesAt(f, lastQuant));
        }
    }

    // A second pass over stills: each I-VOP of frames starts one, coded to
    // intraBytes(its index, QP). Any other picture codes 9 bytes and what it
    // refines of its still: coded finer than the still was (a B-VOP finer
    // than the B-VOP rule makes of it), what the key frame grows by; a
    // picture the first pass skipped codes nothing where it refines
    // nothing. Returns the bytes of the pass; quants gets each picture's QP.
    int64_t CodeStills(const std::vector<DualPassLogFrame>& frames, int32_t frameBytes,
                       const std::function<int64_t(size_t, int32_t)>& intraBytes, std::vector<int32_t>* quants)
    {
        if (ctx) {
            Params_Destroy(ctx);
            ctx = nullptr;
        }
        EXPECT_EQ(StartSecondPass(frames, frameBytes), 0);
        size_t still = 0;
        int32_t finest = 31;  // the finest QP the still has been coded at
        int64_t total = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            const DualPassLogFrame& f = frames[i];
            if (f.type == VOP_I) {
                still = i;
                finest = 31;
            }
            int64_t coded = 0;
            const auto bytesAt = [&](int32_t q) {
                if (f.type == VOP_I)
                    return coded = intraBytes(i, q);
                const int32_t refined = f.type != VOP_B                           ? q
                                        : q >= std::min(finest * 3 / 2 + 1, 31) ? finest
                                                                                : std::max((q - 1) * 2 / 3, 2);
                skipNext = f.vopBytes == 0 && refined >= finest;
                return coded = 9 + std::max<int64_t>(intraBytes(still, refined) - intraBytes(still, finest), 0);
            };
            EXPECT_EQ(Code(f.type, bytesAt), 0);
            total += coded;
            quants->push_back(lastQuant);
            if (f.type != VOP_B)
                finest = std::min(finest, lastQuant);
        }
        return total;
    }

    std::string directory, logPath;
};

// The median of values[from, to).
template <typename T>
T Median(std::vector<T> values, size_t from, size_t to)
{
    std::vector<T> part(values.begin() + long(from), values.begin() + long(to));
    std::nth_element(part.begin(), part.begin() + long(part.size() / 2), part.end());
    return part[part.size() / 2];
}

TEST(DualPassLog, RecordIsTwentyLittleEndianBytes)
{
    const DualPassLogFrame frame = {0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du, 3, 6};
    uint8_t bytes[kDualPassLogRecordSize];
    memset(bytes, 0xEE, sizeof bytes);
    DualPass_PackLogFrame(frame, bytes);
    const uint8_t expected[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 3, 6, 0, 0};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
    bytes[18] = 0x55;  // the reserved bytes mean nothing to a reader
    bytes[19] = 0xAA;
    const DualPassLogFrame back = DualPass_UnpackLogFrame(bytes);
    EXPECT_EQ(back.vopBytes, frame.vopBytes);
    EXPECT_EQ(back.nonTextureBytes, frame.nonTextureBytes);
    EXPECT_EQ(back.mbOverheadBytes, frame.mbOverheadBytes);
    EXPECT_EQ(back.textureBytes, frame.textureBytes);
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.fcode, 6);
}

TEST_F(DualPass, FirstPassWritesOneRecordPerPicture)
{
    MakePass(TWOPASS_FIRST);
    struct Picture {
        int32_t type;
        int64_t bits, texture, header;
    } pictures[] = {
        {VOP_I, 80003, 60001, 9000},
        {VOP_P, 16009, 8007, 4095},
        {VOP_NOT_CODED, 0, 0, 0},  // logged as a P with no sizes
        {VOP_B, 7000, 4000, 2000},
    };
    for (size_t i = 0; i < 4; i++) {
        const Picture& p = pictures[i];
        ctx->vop->vopMode = p.type;
        ASSERT_EQ(RateControl_BeginFrame(ctx), 0);
        EXPECT_EQ(ctx->vop->qp, p.type == VOP_B ? 4 : 2);
        RateControl_SetFrameQuant(ctx);
        ctx->vop->fcodeForward = uint8_t(i + 1);
        ctx->encoder.src.frameBits = p.bits;
        ctx->encoder.src.textureBits = p.texture;
        ctx->encoder.src.headerBits = p.header;
        ASSERT_EQ(RateControl_EndFrame(ctx), 0);
        EXPECT_NE(ctx->vop->vopMode, VOP_NOT_CODED);
        ctx->frameNumber++;
        // The first record waits for the second picture.
        EXPECT_EQ(ReadFile(logPath).size(), i == 0 ? 0u : 20 * (i + 1)) << i;
    }
    const uint8_t expected[80] = {
        0x10, 0x27, 0, 0, 0xC4, 0x09, 0, 0, 0x65, 0x04, 0, 0, 0x4C, 0x1D, 0, 0, 1, 1, 0, 0,
        0xD1, 0x07, 0, 0, 0xE8, 0x03, 0, 0, 0xFF, 0x01, 0, 0, 0xE8, 0x03, 0, 0, 2, 2, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0,
        0x6B, 0x03, 0, 0, 0x77, 0x01, 0, 0, 0xFA, 0, 0, 0, 0xF4, 0x01, 0, 0, 3, 4, 0, 0,
    };
    const std::vector<uint8_t> log = ReadFile(logPath);
    ASSERT_EQ(log.size(), 80u);
    EXPECT_EQ(0, memcmp(log.data(), expected, sizeof expected));
}

TEST_F(DualPass, OnePictureFirstPassWritesItsRecordAtTheEnd)
{
    MakePass(TWOPASS_FIRST);
    EXPECT_EQ(DualPass_FlushFirstPass(ctx), 0);  // nothing coded: nothing to write
    EXPECT_TRUE(ReadFile(logPath).empty());
    Code(VOP_I, 5000, 0, 400);
    EXPECT_TRUE(ReadFile(logPath).empty());
    EXPECT_EQ(DualPass_FlushFirstPass(ctx), 0);
    const std::vector<uint8_t> one = ReadFile(logPath);
    ASSERT_EQ(one.size(), 20u);
    EXPECT_EQ(DualPass_UnpackLogFrame(one.data()).vopBytes, 5000u);
    // A picture after the flush rewrites the log as an unflushed pass would.
    EXPECT_EQ(DualPass_FlushFirstPass(ctx), 0);
    Code(VOP_P, 700, 0, 100);
    const std::vector<uint8_t> two = ReadFile(logPath);
    ASSERT_EQ(two.size(), 40u);
    EXPECT_EQ(0, memcmp(two.data(), one.data(), 20));
}

TEST_F(DualPass, FirstPassFailsPicturesWhoseRecordIsLost)
{
    // The log cannot be created: the second picture fails and is retried.
    MakePass(TWOPASS_FIRST, 64, 64, directory + "/missing/pass.log");
    EXPECT_EQ(Code(VOP_I, 5000), 0);
    EXPECT_EQ(Code(VOP_P, 500), 1);
    EXPECT_EQ(ctx->encoder.dualPass.frameIndex, 1u);
    EXPECT_EQ(DualPass_FlushFirstPass(ctx), 1);
    Params_Destroy(ctx);
    ctx = nullptr;

    // Created, but the disk is full when the records are appended.
    MakePass(TWOPASS_FIRST, 64, 64, "/dev/full");
    EXPECT_EQ(Code(VOP_I, 5000), 0);
    EXPECT_EQ(Code(VOP_P, 500), 1);
    EXPECT_EQ(ctx->encoder.dualPass.frameIndex, 1u);
}

TEST_F(DualPass, BadLogsAreRefusedAndTriedAgain)
{
    // 64x64: 16 macroblocks.
    const DualPassLogFrame good = Record(VOP_I, 3000, 16);
    DualPassLogFrame textureOverSize = good;
    textureOverSize.textureBytes = good.vopBytes + 1;
    DualPassLogFrame badType = good;
    badType.type = 7;
    DualPassLogFrame skippedOnly = {0, 0, 0, 0, VOP_P, 1};
    DualPassLogFrame noTexture = {40, 40, 10, 0, VOP_P, 1};
    std::vector<uint8_t> truncated = Records({good, good});
    truncated.pop_back();
    struct Case {
        const char* what;
        bool create;
        std::vector<uint8_t> bytes;
        int status;
    } cases[] = {
        {"missing", false, {}, kLogCannotOpen},
        {"empty", true, {}, kLogEmpty},
        {"part of a record", true, std::vector<uint8_t>(19, 1), kLogTruncated},
        {"ends inside a record", true, truncated, kLogTruncated},
        {"texture larger than the VOP", true, Records({good, textureOverSize}), kLogCorrupt},
        {"no such VOP type", true, Records({good, badType}), kLogCorrupt},
        {"every size zero", true, Records({skippedOnly, skippedOnly}), kLogNoBytes},
        {"no texture", true, Records({noTexture, noTexture}), kLogNoBytes},
        {"from a picture 16 times larger", true, Records({Record(VOP_I, 3000, 256), good}), kLogOtherPicture},
        {"from a picture 16 times smaller", true, Records({Record(VOP_I, 3000, 1), good}), kLogOtherPicture},
        {"I-VOP larger than the encoder's worst case", true, Records({Record(VOP_I, 26400, 16)}), kLogOtherPicture},
    };
    for (const Case& c : cases) {
        unlink(logPath.c_str());
        if (c.create)
            WriteFile(logPath, c.bytes);
        MakePass(TWOPASS_SECOND);
        EXPECT_EQ(DualPass_Init(ctx), c.status) << c.what;
        EXPECT_EQ(ctx->encoder.dualPass.logStatus, c.status) << c.what;
        EXPECT_EQ(ctx->encoder.dualPass.planReady, 0) << c.what;
        EXPECT_EQ(ctx->encoder.dualPass.plan, nullptr) << c.what;
        // The picture is refused, and so is the next, without touching a plan.
        EXPECT_EQ(Code(VOP_I, 100), 1) << c.what;
        EXPECT_EQ(Code(VOP_P, 100), 1) << c.what;
        // A good log found later is taken.
        WriteFile(logPath, Records({good, Record(VOP_P, 500, 16)}));
        EXPECT_EQ(Code(VOP_I, 100), 0) << c.what;
        EXPECT_EQ(ctx->encoder.dualPass.planReady, 1) << c.what;
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(DualPass, RecordsUpToTheEncodersWorstCaseAreTaken)
{
    // 64x64: 16 macroblocks, 16384 bytes at 4 a sample; the encoder can
    // write up to 16 x 1586 + 1024 bytes for such a picture.
    for (uint32_t texture : {16384u, 26300u}) {
        ASSERT_EQ(StartSecondPass({Record(VOP_I, texture, 16), Record(VOP_P, 500, 16)}, 500), 0) << texture;
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(DualPass, PlannedPicturesAndCredits)
{
    struct Case {
        int n, suppress;
        uint64_t planned, suppressUsed;
    } cases[] = {{700, 0, 400, 0}, {100, 0, 80, 0}, {30, 0, 30, 0},
                 {100, 10, 100, 10}, {100, 5000, 100, 100}};
    for (const Case& c : cases) {
        std::vector<DualPassLogFrame> frames(size_t(c.n), Record(VOP_P, 400, 16));
        frames[0] = Record(VOP_I, 3000, 16);
        ASSERT_EQ(StartSecondPass(frames, 500, 0, c.suppress), 0) << c.n;
        EXPECT_EQ(ctx->encoder.logFrameCount, uint64_t(c.n));
        EXPECT_EQ(ctx->encoder.dualPass.plannedFrames, c.planned) << c.n << " " << c.suppress;
        EXPECT_EQ(ctx->encoder.dualPass.suppressFrames, c.suppressUsed);
        EXPECT_EQ(ctx->encoder.dualPass.lookAhead, std::min(c.n, 1000));
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

TEST(DualPassPlan, FlatPlanCapsAtFirstPassSizeWithA64BitBudget)
{
    SecondPassParams plan[3] = {};
    const uint32_t sizes[3] = {3000000000u, 100, 2000000};
    for (int i = 0; i < 3; i++)
        plan[i].firstPassBytes = sizes[i];
    // 3 x (2^32 + 300) / 3: the low 32 bits alone would give 100 per picture.
    DualPass_PlanBitsFlat(plan, 3, 3 * ((1ull << 32) + 300));
    EXPECT_EQ(plan[0].targetBytes, 3000000000u);
    EXPECT_EQ(plan[1].targetBytes, 100u);
    EXPECT_EQ(plan[2].targetBytes, 2000000u);
    DualPass_PlanBitsFlat(plan, 3, 3000);
    EXPECT_EQ(plan[0].targetBytes, 1000u);
    EXPECT_EQ(plan[1].targetBytes, 100u);
}

TEST(DualPassPlan, QualityCurvePlansEveryPictureAndRaisesIntraPictures)
{
    // Entries: overhead 100, texture 900 each; pictures 0 and 3 I-VOPs.
    std::vector<SecondPassParams> plan(5);
    for (auto& e : plan) {
        e.firstPassBytes = 1000;
        e.firstPassTexture = 900;
        e.fcode = 1;
        e.vopType = VOP_P;
    }
    plan[0].vopType = VOP_I;
    plan[3].vopType = VOP_I;
    DualPassState state{};
    state.firstPassTexture = 4500;
    state.budgetBytes = 5 * 550;  // half the texture of every picture
    uint64_t budget = state.budgetBytes;
    DualPass_PlanBitsQuality(state, plan.data(), 5, 5000, &budget, 1.0);
    // The first picture is planned like the others, not at its first-pass
    // size, so the plan adds up to the budget.
    const uint32_t base = 550;
    EXPECT_EQ(plan[0].targetBytes, base + base / 5);
    EXPECT_EQ(plan[3].targetBytes, base + base / 5);
    EXPECT_EQ(budget, 5ull * base);
    // The I-VOP boost is paid for by the other pictures in proportion.
    const uint32_t paying = uint32_t(base - (double(2 * (base / 5)) / (3.0 * base)) * base);
    uint64_t sum = 0;
    for (int i : {1, 2, 4})
        EXPECT_EQ(plan[i].targetBytes, paying) << i;
    for (const auto& e : plan)
        sum += e.targetBytes;
    EXPECT_LE(sum, budget);
    EXPECT_GE(sum, budget - 5);

    // Budgets under the first-pass overhead (100 a picture): the plan adds
    // up to the budget, not to the overhead it does not cover (else the pass
    // aims above its target). At 80 % the overhead is taken to shrink to
    // 65 % of itself, the rest of the budget going to the texture; under
    // 51 % it is taken to shrink to the budget, with next to nothing of the
    // texture.
    const struct {
        uint64_t budget;
        uint32_t each;
    } under[] = {{400, 65 + 15}, {200, 40}};
    for (const auto& c : under) {
        budget = state.budgetBytes = c.budget;
        DualPass_PlanBitsScaled(state, plan.data(), 5, 5000, &budget);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(plan[i].targetBytes, c.each) << c.budget << " " << i;
        EXPECT_EQ(budget, c.budget);
    }
}

TEST(DualPassPlan, SuppressionGivesCreditsTheirFraction)
{
    std::vector<SecondPassParams> plan(10);
    for (auto& e : plan) {
        e.firstPassBytes = 1000;
        e.firstPassTexture = 800;
    }
    DualPassState state{};
    state.firstPassTexture = 8000;
    state.suppressFrames = 2;
    state.suppressFraction = 0.25;
    state.mainBytes = 8000;
    state.mainTexture = 6400;
    state.budgetBytes = 5000;
    uint64_t budget = state.budgetBytes;
    DualPass_PlanBitsQuality(state, plan.data(), 10, 10000, &budget, 1.0);
    // Credits: 0.25 of their proportional 1000 bytes = 250, under their 400
    // bytes of overhead: those 250 bytes, next to nothing of the texture.
    // Main: the remaining 4750.
    EXPECT_EQ(plan[9].targetBytes, 125u);
    const uint32_t main = uint32_t(200 + 800 * ((4750.0 - 1600.0) / 6400.0));
    EXPECT_EQ(plan[0].targetBytes, main);
    EXPECT_EQ(plan[1].targetBytes, main);
    EXPECT_EQ(budget, 8ull * main + 250);
}

TEST(DualPassQuant, SizeToQuantiserAndLearnedRatios)
{
    double ratios[32];
    memcpy(ratios, dualpass_quant_ratios, sizeof ratios);
    EXPECT_EQ(DualPass_QuantForSize(1000, 1000, ratios), 2);
    EXPECT_EQ(DualPass_QuantForSize(1000, 5000, ratios), 2);
    EXPECT_EQ(DualPass_QuantForSize(1000, 500, ratios), 4);  // 599 at 3, 467 at 4
    EXPECT_EQ(DualPass_QuantForSize(1000, 50, ratios), 23);
    EXPECT_EQ(DualPass_QuantForSize(0, 0, ratios), 2);

    std::mt19937 rng(3);
    for (int i = 0; i < 2000; i++) {
        const uint32_t first = 1 + rng() % 100000;
        DualPass_LearnQuantRatios(ratios, rng() % 200000, first, rng() % (first + 1), uint8_t(rng() % 32));
        ASSERT_LE(ratios[3], 0.9 + 1e-12);
        for (int q = 2; q < 22; q++)
            ASSERT_GT(ratios[q], ratios[q + 1]) << "after " << i << " at " << q;
        ASSERT_EQ(ratios[23], 0.0);
    }
}

TEST(DualPassQuant, DriftCorrectionPower)
{
    DualPassState st{};
    st.budgetBytes = 100000;
    st.lookAheadPlanned = 60000;
    st.plannedBytes = 10000;
    st.actualBytes = 9000;  // c = 51000 / 50000 = 1.02
    struct Case {
        int64_t errorSum;
        int power;
    } cases[] = {{0, 2}, {-999999, 2}, {1500000, 4}, {2000000, 5}, {-2000000, 5}};
    for (const Case& c : cases) {
        st.errorSum = c.errorSum;
        DualPass_UpdateDrift(&st);
        EXPECT_NEAR(st.correction, std::pow(1.02, c.power), 1e-12) << c.errorSum;
    }
    st.actualBytes = 100000;
    DualPass_UpdateDrift(&st);
    EXPECT_EQ(st.correction, 0.0);
}

TEST_F(DualPass, SecondPassQuantisersFollowPlanGoalAndCredits)
{
    // 40 pictures: 20 planned, 20 credits.
    std::vector<DualPassLogFrame> frames(40, Record(VOP_P, 2000, 16));
    frames[0] = Record(VOP_I, 6000, 16);
    frames[10] = Record(VOP_I, 6000, 16, 1);
    ASSERT_EQ(StartSecondPass(frames, 200, 0), 0);
    ASSERT_EQ(ctx->encoder.dualPass.plannedFrames, 20u);
    int32_t last = 2;
    for (int i = 0; i < 20; i++) {
        const int32_t type = frames[size_t(i)].type;
        // Every picture codes to 300 bytes whatever its QP, which no table
        // can follow: the opening's QPs go where the plan sends them until
        // its longest run is over, and a step a picture after it.
        const bool opening = ctx->encoder.dualPass.openingDone == 0;
        ASSERT_EQ(Code(type, 300), 0);
        if (i == 0) {
            // The first picture, an I-VOP, takes the QP its trial sizes
            // give: 300 bytes at every QP are within its target.
            EXPECT_EQ(lastQuant, 2);
        } else if (opening) {
            EXPECT_LT(i, 12);  // the opening's longest run
        } else if (type != VOP_I) {
            EXPECT_LE(std::abs(lastQuant - last), 1) << i;  // one step per picture
        } else {
            EXPECT_LE(lastQuant, std::clamp(last - last / 8 - 1, 2, 22)) << i;  // the I-VOP floor
        }
        last = int32_t(ctx->encoder.dualPass.lastQuant);
    }
    const DualPassState& st = ctx->encoder.dualPass;
    const uint32_t credits = std::min<uint32_t>(uint32_t(st.quantSum / st.quantCount) + 1, 22);
    for (int i = 20; i < 40; i++) {
        ASSERT_EQ(Code(VOP_P, 300), 0);
        EXPECT_EQ(lastQuant, int32_t(credits)) << i;
    }
    EXPECT_EQ(st.correction, 1.0);
    // A picture past the log's end has no record: it is refused, and so is
    // every one after it, with the log's count and the picture's index kept.
    for (int i = 40; i < 42; i++) {
        EXPECT_EQ(Code(VOP_P, 300), 1) << i;
        EXPECT_EQ(st.logStatus, kLogShorterThanInput);
        EXPECT_EQ(ctx->encoder.logFrameCount, 40u);
        EXPECT_EQ(st.frameIndex, 40u);
    }
}

TEST_F(DualPass, PastTheLogTheMacroblocksTakeTheVopsQuantiser)
{
    // The pictures held for B-VOP ordering are coded by calls after the last
    // input picture: the frame counter is past the log while the coding
    // index is not, and the picture takes the last QP in place of its
    // planned one. The macroblocks are quantised at their own QPs, which
    // must follow.
    // Pictures far below their plan: the constant-bit-rate goal plans the
    // last one at QP 2, away from the last QP.
    std::vector<DualPassLogFrame> frames(24, Record(VOP_P, 2000, 16));
    frames[0] = Record(VOP_I, 6000, 16);
    ASSERT_EQ(StartSecondPass(frames, 100, 1), 0);
    for (int i = 0; i < 23; i++)
        ASSERT_EQ(Code(frames[size_t(i)].type, 10), 0);
    ctx->encoder.dualPass.lastQuant = 9;
    ctx->frameNumber = 25;
    Vop* vop = ctx->vop;
    vop->vopMode = VOP_P;
    ASSERT_EQ(RateControl_BeginFrame(ctx), 0);
    const int32_t planned = vop->qp;
    for (int32_t k = 0; k < vop->mbCount; k++)
        ctx->encoder.mbModes[k].qp = uint8_t(planned);
    RateControl_SetFrameQuant(ctx);
    const int32_t last = int32_t(ctx->encoder.dualPass.lastQuant);
    EXPECT_NE(planned, last);
    EXPECT_EQ(vop->qp, last);
    for (int32_t k = 0; k < vop->mbCount; k++)
        EXPECT_EQ(ctx->encoder.mbModes[k].qp, vop->qp) << k;
}

TEST_F(DualPass, FrequentIntraPicturesDoNotHoldTheQuantiserDown)
{
    // Every other picture an I-VOP, at a tenth of the first-pass size: the
    // floor of each I-VOP must not become the next picture's reference.
    std::vector<DualPassLogFrame> frames(30);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = Record(i % 2 ? VOP_P : VOP_I, 3000, 16);
    ASSERT_EQ(StartSecondPass(frames, 300, 0), 0);
    ASSERT_EQ(Code(VOP_I, 300), 0);
    ctx->encoder.dualPass.lastQuant = 2;  // from QP 2 the pictures must climb
    int32_t highest = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        ASSERT_EQ(Code(frames[i].type, 300), 0);
        highest = std::max(highest, lastQuant);
    }
    EXPECT_GE(highest, 8);
}

// Inputs whose sizes fall with the QP faster or slower than the table
// expects (at a budget of a sixteenth of the first pass, noise settles at
// QP 8 where the table says 23; a still picture at 16 where it says 6): from
// its fourth picture on a second pass codes at the QP of its later pictures,
// and its opening spends no more than its share.
TEST_F(DualPass, OpeningReachesTheQuantiserOfTheRest)
{
    struct Case {
        const char* name;
        double power;        // the size at QP q is the first pass's x (2 / q)^power,
        double knee;         // and past this QP x (knee / q)^2 more
        double budgetShare;  // of a P-VOP's first-pass size
        int32_t steadyLo, steadyHi;
    } cases[] = {
        {"noise", 2.0, 99, 1.0 / 16, 7, 9},
        {"still", 0.6, 99, 0.287, 16, 19},
        {"fractal zoom", 0.6, 10, 0.12, 14, 18},
        {"noise at a high rate", 2.0, 99, 0.3, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DualPassLogFrame> frames(100, Record(VOP_P, 3000, 16));
        frames[0] = Record(VOP_I, 9000, 16);
        const int32_t frameBytes = int32_t(c.budgetShare * frames[1].vopBytes);
        std::vector<int32_t> quants;
        std::vector<int64_t> sizes;
        ASSERT_NO_FATAL_FAILURE(CodePass(frames, frameBytes, frames.size(),
                 [&](const DualPassLogFrame& f, int32_t q) {
                     const double curve = std::pow(2.0 / q, c.power) * std::pow(std::min(c.knee / q, 1.0), 2.0);
                     return int64_t(f.vopBytes * curve);
                 },
                 &quants, &sizes));
        // The QP the planned pictures (the first 80) run at: the median of
        // pictures 10 to 79.
        const size_t planned = size_t(ctx->encoder.dualPass.plannedFrames);
        ASSERT_EQ(planned, 80u);
        const int32_t steady = Median(quants, 10, 80);
        EXPECT_GE(steady, c.steadyLo);
        EXPECT_LE(steady, c.steadyHi);
        // The opening may pass the QP of the rest by two steps while it
        // comes down; after it the QP moves a step a picture.
        for (size_t i = 3; i < planned; i++)
            EXPECT_LE(std::abs(quants[i] - steady), i < 12 ? 2 : 1) << "picture " << i;
        int64_t opening = 0, total = 0;
        for (size_t i = 0; i < sizes.size(); i++) {
            opening += i < 5 ? sizes[i] : 0;
            total += sizes[i];
        }
        uint64_t openingPlan = 0;
        for (size_t i = 0; i < 5; i++)
            openingPlan += ctx->encoder.dualPass.plan[i].targetBytes;
        EXPECT_LE(double(opening), 1.5 * double(openingPlan));
        EXPECT_NEAR(double(total) / (double(frames.size()) * frameBytes), 1.0, 0.1);
    }
}

// An opening drawn through few pictures must not swing: no P-VOP of the
// first second far above the P-VOPs the pass settles on, and no run of
// pictures held coarser than the plan once the sizes are known. Sizes fall
// with the QP as (2 / q)^power, past the knee as (knee / q)^2 more.
TEST_F(DualPass, OpeningComesDownWithoutSwinging)
{
    struct Case {
        const char* name;
        double power, knee, budgetShare;
    } cases[] = {
        {"fractal zoom", 0.3, 8, 0.3},
        {"detailed pan", 0.2, 6, 0.1},
        {"noise", 2.0, 99, 0.06},
        {"still", 0.6, 99, 0.3},
        {"noise at a high rate", 2.0, 99, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DualPassLogFrame> frames(100, Record(VOP_P, 3000, 16));
        frames[0] = Record(VOP_I, 9000, 16);
        std::vector<int32_t> quants;
        std::vector<int64_t> sizes;
        ASSERT_NO_FATAL_FAILURE(CodePass(frames, int32_t(c.budgetShare * frames[1].vopBytes), frames.size(),
                 [&](const DualPassLogFrame& f, int32_t q) {
                     const double power = f.type == VOP_I ? c.power / 2 : c.power;
                     const double curve = std::pow(2.0 / q, power) * std::pow(std::min(c.knee / q, 1.0), 2.0);
                     return std::max<int64_t>(int64_t(f.vopBytes * curve), 20);
                 },
                 &quants, &sizes));
        const int64_t median = Median(sizes, 50, 80);
        const int32_t steady = Median(quants, 50, 80);
        for (size_t i = 1; i < 12; i++)
            EXPECT_LE(sizes[i], 2 * median) << "picture " << i << " at QP " << quants[i] << ", the rest at " << steady;
        // The first second comes down to the QP of the rest, not above it.
        for (size_t i = 12; i < 25; i++)
            EXPECT_LE(quants[i], steady + 1) << "picture " << i;
    }
}

// After the opening the pass keeps to its plan: a target below what the
// coarsest QP reaches (an I-VOP every third picture, which its floor keeps
// finer than the others and over its target) leaves the other pictures at
// the coarsest QP, where going finer would only spend more; a target
// between the sizes of two QPs is met by coding some pictures at the finer
// one, not by sitting a whole step coarser than the plan.
TEST_F(DualPass, SteadyQuantisersKeepToThePlan)
{
    struct Case {
        const char* name;
        double power, budgetShare;
        int32_t intraEvery;
        double lo, hi;  // the pass's size against its budget
    } cases[] = {
        // Noise at the lowest rates: the I-VOPs alone pass the budget.
        {"out of reach", 1.7, 0.012, 3, 1.0, 99.0},
        // Steps of QP 3 to 4 that halve the size, the target between them.
        {"between two steps", 2.4, 0.42, 1000, 0.97, 1.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DualPassLogFrame> frames(130);
        for (size_t i = 0; i < frames.size(); i++)
            frames[i] = Record(i % size_t(c.intraEvery) ? VOP_P : VOP_I, 3000, 16);
        const int32_t frameBytes = int32_t(c.budgetShare * frames[1].vopBytes);
        std::vector<int32_t> quants;
        std::vector<int64_t> sizes;
        ASSERT_NO_FATAL_FAILURE(CodePass(frames, frameBytes, 110,
                 [&](const DualPassLogFrame& f, int32_t q) { return int64_t(f.vopBytes * std::pow(2.0 / q, c.power)); },
                 &quants, &sizes));
        int64_t total = 0;
        std::vector<int32_t> pQuants;
        for (size_t i = 0; i < sizes.size(); i++) {
            total += sizes[i];
            if (frames[i].type == VOP_P)
                pQuants.push_back(quants[i]);
        }
        const double share = double(total) / (110.0 * frameBytes);
        EXPECT_GE(share, c.lo);
        EXPECT_LE(share, c.hi);
        if (c.intraEvery < 100) {
            // Past the opening every P-VOP sits at the coarsest QP.
            for (size_t k = 12; k < pQuants.size(); k++)
                EXPECT_EQ(pQuants[k], 23) << "P-VOP " << k;
        }
    }
}

// The plan of a still: a key frame, a small picture after it and pictures
// the first pass skipped. It adds up to the budget with the skipped
// pictures' VOPs in it (a P-VOP of 16 not-coded macroblocks, 9 bytes at 25
// pictures a second, whatever the QP) and the key frame's raise paid for,
// though the pictures that pay for raises hold less than it.
TEST_F(DualPass, AStillsPlanHoldsItsSkippedPicturesAndAddsUpToTheBudget)
{
    std::vector<DualPassLogFrame> frames(20, DualPassLogFrame{0, 0, 0, 0, VOP_P, 1});
    frames[0] = Record(VOP_I, 3000, 16);
    frames[1] = Record(VOP_P, 40, 16);
    for (int32_t frameBytes : {60, 100, 140}) {
        SCOPED_TRACE(frameBytes);
        ASSERT_EQ(StartSecondPass(frames, frameBytes), 0);
        const DualPassState& st = ctx->encoder.dualPass;
        uint64_t sum = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            sum += st.plan[i].targetBytes;
            if (i >= 2)
                EXPECT_EQ(st.plan[i].targetBytes, 9u) << i;
            else
                EXPECT_GT(st.plan[i].targetBytes, 0u) << i;
        }
        EXPECT_LE(sum, 20u * uint64_t(frameBytes));
        EXPECT_GE(sum, 20u * uint64_t(frameBytes) - 2);
        Params_Destroy(ctx);
        ctx = nullptr;
    }
}

// Two stills, each a key frame, a small picture and pictures the first
// pass skipped. A key frame's size falls with the QP at a rate of its own
// (the second one, flat, hardly at all); a picture after it coded finer
// than the stills were refines them, at what the key frame grows by. The
// pass lands near its budget, its key frames at the QPs that meet their
// targets and the pictures after them no finer than a step below.
TEST_F(DualPass, StillsLandNearTheirBudgetWithoutRefiningThemselves)
{
    std::vector<DualPassLogFrame> frames(60, DualPassLogFrame{0, 0, 0, 0, VOP_P, 1});
    for (size_t start : {0, 30}) {
        frames[start] = Record(VOP_I, start == 0 ? 9000 : 6000, 16);
        frames[start + 1] = Record(VOP_P, 40, 16);
    }
    const auto intraBytes = [&](size_t start, int32_t q) {
        return int64_t(double(frames[start].vopBytes) * std::pow(2.0 / q, start == 0 ? 0.7 : 0.25));
    };
    for (int32_t frameBytes : {120, 150, 200, 250}) {
        SCOPED_TRACE(frameBytes);
        std::vector<int32_t> quants;
        const int64_t total = CodeStills(frames, frameBytes, intraBytes, &quants);
        size_t still = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            if (frames[i].type == VOP_I)
                still = i;
            else
                EXPECT_GE(quants[i], quants[still] - 1) << i;
        }
        EXPECT_NEAR(double(total) / (60.0 * frameBytes), 1.0, 0.1) << total;
    }
}

// A cartoon on twos: each picture shown twice, the repeat a small P-VOP of
// its headers and modes, whose size hardly falls with the QP, the others
// changed pictures whose size falls as (2 / q)^0.9. The repeats must not
// draw the curve the opening runs on: with them in it the changed
// pictures came out a third of their targets, and the pass ended 11 to 16
// per cent under its budget.
TEST_F(DualPass, RepeatedPicturesDoNotMisleadTheOpening)
{
    std::vector<DualPassLogFrame> frames(100);
    frames[0] = Record(VOP_I, 7000, 16);
    for (size_t i = 1; i < frames.size(); i++)
        frames[i] = i % 2 ? Record(VOP_P, 60, 16) : Record(VOP_P, 4000, 16);
    const auto bytesAt = [](const DualPassLogFrame& f, int32_t q) {
        if (f.type == VOP_P && f.textureBytes < 100)
            return int64_t(f.vopBytes - f.textureBytes) + int64_t(f.textureBytes * std::pow(2.0 / q, 0.3));
        return int64_t(double(f.vopBytes) * std::pow(2.0 / q, f.type == VOP_I ? 0.7 : 0.9));
    };
    for (int32_t frameBytes : {350, 700}) {
        SCOPED_TRACE(frameBytes);
        std::vector<int32_t> quants;
        std::vector<int64_t> sizes;
        ASSERT_NO_FATAL_FAILURE(CodePass(frames, frameBytes, frames.size(), bytesAt, &quants, &sizes));
        int64_t total = 0;
        for (int64_t size : sizes)
            total += size;
        EXPECT_NEAR(double(total) / (100.0 * frameBytes), 1.0, 0.1) << total;
    }
}

// Four stills with B-VOPs: the first pass skips no picture, each still a
// key frame and small P- and B-VOPs after it, which refine the still where
// coded finer than it was (as the stills test above). A still's key frame
// must take the QP of its plan, not a floor under the small pictures' QP
// (with it a key frame came out at twice its target), and the B-VOPs of the
// credits no finer than the B-VOP rule makes of the still's QP (the
// credits' QP, the mean of the pass's, refined the last still in every
// B-VOP): the pass lands near its budget.
TEST_F(DualPass, StillsWithBVopsLandNearTheirBudget)
{
    std::vector<DualPassLogFrame> frames(100);
    const uint32_t stills[] = {9000, 6000, 3000, 9000};
    for (size_t i = 0; i < frames.size(); i++) {
        if (i % 25 == 0)
            frames[i] = Record(VOP_I, stills[i / 25], 16);
        else
            frames[i] = (i % 25) % 3 == 1 ? Record(VOP_P, 40, 16) : Record(VOP_B, 8, 16);
    }
    const auto intraBytes = [&](size_t start, int32_t q) {
        return int64_t(double(frames[start].vopBytes) * std::pow(2.0 / q, start == 50 ? 0.25 : 0.7));
    };
    for (int32_t frameBytes : {80, 120, 160, 200}) {
        SCOPED_TRACE(frameBytes);
        std::vector<int32_t> quants;
        const int64_t total = CodeStills(frames, frameBytes, intraBytes, &quants);
        EXPECT_NEAR(double(total) / (100.0 * frameBytes), 1.0, 0.1) << total;
    }
}

TEST_F(DualPass, CreditsWithoutPlannedQuantisersKeepTheLastOne)
{
    // Every picture a B-VOP inside the plan: no QP recorded before the credits.
    std::vector<DualPassLogFrame> frames(40, Record(VOP_B, 300, 16));
    frames[0] = Record(VOP_I, 3000, 16);
    ASSERT_EQ(StartSecondPass(frames, 500, 1), 0);
    ctx->encoder.dualPass.lastQuant = 9;
    ctx->encoder.dualPass.frameIndex = 20;
    ASSERT_EQ(Code(VOP_P, 100), 0);
    EXPECT_EQ(lastQuant, 9);
    EXPECT_EQ(ctx->encoder.dualPass.creditsQuant, 9u);
}

TEST_F(DualPass, RoundTripFirstPassLogIntoSecondPass)
{
    MakePass(TWOPASS_FIRST);
    std::mt19937 rng(11);
    std::vector<int64_t> sizes;
    for (int i = 0; i < 50; i++) {
        const int32_t type = i % 25 == 0 ? VOP_I : VOP_P;
        const int64_t bytes = type == VOP_I ? 8000 : 500 + rng() % 3000;
        ctx->vop->vopMode = type;
        ASSERT_EQ(RateControl_BeginFrame(ctx), 0);
        ctx->encoder.src.frameBits = bytes * 8;
        ctx->encoder.src.headerBits = type == VOP_I ? 16 * 8 : 16 * 3;
        ctx->encoder.src.textureBits = bytes * 8 - ctx->encoder.src.headerBits - 100;
        ASSERT_EQ(RateControl_EndFrame(ctx), 0);
        ctx->frameNumber++;
        sizes.push_back(bytes);
    }
    Params_Destroy(ctx);
    ctx = nullptr;
    MakePass(TWOPASS_SECOND);
    prefs.frameBytes = 1200;
    Apply();
    ASSERT_EQ(DualPass_Init(ctx), 0);
    const DualPassState& st = ctx->encoder.dualPass;
    ASSERT_EQ(ctx->encoder.logFrameCount, 50u);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(st.plan[i].firstPassBytes, uint32_t(sizes[size_t(i)])) << i;
    EXPECT_EQ(st.plan[25].vopType, uint32_t(VOP_I));
}

}  // namespace
