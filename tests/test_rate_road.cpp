// Rate control on the frame road: every rate mode, adaptive quantisation and
// both passes of a dual-pass encode give streams that FFmpeg decodes without
// error to exactly the encoder's reconstruction, one picture per input
// picture; the modes' sizes follow their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "encoder/EncoderState.h"
#include "encoder/TwoPass.h"
#include "encoder_road_support.h"

namespace {

struct RateRoadConfig {
    const char* name;
    int32_t mode;  // pass 2 runs a first pass first
    int32_t options;
    int32_t frameBytes;
    const char* source;
    int32_t frames = 40;
    int32_t goal = 0;  // of the second pass
};

constexpr int32_t kWidth = 128, kHeight = 96;

class RateRoad : public ReferenceIdctSuite<RateRoadConfig> {
protected:
    // Encodes the source; the per-picture QPs and the total come back.
    void Encode(const RateRoadConfig& cfg, int32_t mode, const std::vector<uint8_t>& source, RoadEncoder* enc,
                std::vector<int32_t>* quants, bool* quantVaries = nullptr)
    {
        VantoPrefs prefs = RoadPrefs(cfg.options, 4);
        prefs.encoderMode = mode;
        prefs.frameBytes = cfg.frameBytes;
        prefs.dualPassQualityGoal = cfg.goal;
        std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", LogPath(cfg).c_str());
        ASSERT_TRUE(enc->Open(kWidth, kHeight, prefs));
        const size_t pictureBytes = size_t(kWidth * kHeight * 3 / 2);
        for (int32_t k = 0; k < cfg.frames; k++) {
            std::vector<uint8_t> picture(source.begin() + long(k * pictureBytes),
                                         source.begin() + long((k + 1) * pictureBytes));
            ASSERT_EQ(enc->Encode(picture.data(), kWidth, int64_t(pictureBytes), kPixI420), kStatusOK) << k;
            if (enc->ctx->bytesUsed > 0)
                quants->push_back(enc->ctx->vop->qp);
            for (int32_t m = 0; quantVaries && m < enc->ctx->vop->mbCount; m++)
                *quantVaries |= enc->ctx->encoder.mbModes[m].qp != enc->ctx->vop->qp;
        }
        enc->Drain();
    }
    static std::string LogPath(const RateRoadConfig& cfg) { return ScratchBase(cfg.name) + ".log"; }
};

TEST_P(RateRoad, PlaysInFFmpegAsReconstructed)
{
    const RateRoadConfig& cfg = GetParam();
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const int32_t frames = cfg.frames;
    const std::vector<uint8_t> source = LavfiFrames(cfg.source, kWidth, kHeight, frames, "yuv420p", cfg.name);
    ASSERT_EQ(source.size(), size_t(kWidth * kHeight * 3 / 2 * frames));

    std::vector<int32_t> quants;
    if (cfg.mode == TWOPASS_SECOND) {
        RoadEncoder first;
        Encode(cfg, TWOPASS_FIRST, source, &first, &quants);
        ASSERT_EQ(ReadFileBytes(LogPath(cfg)).size(), size_t(20 * frames));
        quants.clear();
    }
    RoadEncoder enc;
    bool quantVaries = false;
    Encode(cfg, cfg.mode, source, &enc, &quants, &quantVaries);
    // The adaptive streams must carry macroblock QP changes, or the decode
    // below would not check their dquant codes.
    if (cfg.options & kOptAdaptiveQuant) {
        EXPECT_TRUE(quantVaries);
    }
    std::remove(LogPath(cfg).c_str());
    ASSERT_EQ(enc.codedTypes.size(), size_t(frames));
    const auto [lo, hi] = std::minmax_element(quants.begin(), quants.end());
    EXPECT_GE(*lo, 1);
    EXPECT_LE(*hi, 31);

    ASSERT_EQ(enc.recon.size(), size_t(frames));
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    ExpectFFmpegPlays(enc.stream, ours, ours.size() / size_t(frames), cfg.name);

    // The constant-bit-rate window is five pictures, short enough to hold
    // even this short clip to its budget; the other modes' accuracy is a
    // measurement (bench/rate_compare.py).
    if (cfg.mode == ONEPASS_BITRATE_CBR) {
        const double size = double(enc.stream.size());
        EXPECT_NEAR(size / (double(cfg.frameBytes) * frames), 1.0, 0.15) << "bytes " << size;
        if (std::strstr(cfg.name, "skips")) {
            EXPECT_GT(std::count(enc.codedTypes.begin(), enc.codedTypes.end(), VOP_NOT_CODED), 0);
        }
    }
}

const RateRoadConfig kRateRoadConfigs[] = {
    {"abr", ONEPASS_BITRATE_ABR, kOptACPred | kOptSubPel, 800, "testsrc2"},
    {"cbr_skips", ONEPASS_BITRATE_CBR, kOptACPred | kOptSubPel, 150, "mandelbrot"},
    {"cbr_aq_bframes", ONEPASS_BITRATE_CBR, kOptACPred | kOptSubPel | kOptAdaptiveQuant | kOptBVops, 600,
     "testsrc2"},
    {"abr_aq", ONEPASS_BITRATE_ABR, kOptACPred | kOptAdaptiveQuant, 800, "smptebars"},
    {"cq_aq_bframes", ONEPASS_QUALITY, kOptACPred | kOptSubPel | kOptAdaptiveQuant | kOptBVops, 0, "testsrc2"},
    // A still picture: most P-VOPs are skipped, and the B-VOPs coded after one
    // show the previous reference.
    {"abr_bframes_still", ONEPASS_BITRATE_ABR, kOptACPred | kOptSubPel | kOptBVops, 800, "smptebars"},
    {"pass2", TWOPASS_SECOND, kOptACPred | kOptSubPel, 500, "testsrc2"},
    {"pass2_bframes_qpel", TWOPASS_SECOND, kOptACPred | kOptSubPel | kOptBVops | kOptQuarterPel, 500,
     "mandelbrot"},
    // The constant-bit-rate goal with every picture planned: the QP jumps
    // freely, and the pictures drained at the end (the frame counter past
    // the log) take the last QP in place of the planned one.
    {"pass2_bframes_flat", TWOPASS_SECOND, kOptACPred | kOptSubPel | kOptBVops, 300, "mandelbrot", 24, 1},
};

INSTANTIATE_TEST_SUITE_P(Encoder, RateRoad, ::testing::ValuesIn(kRateRoadConfigs),
                         [](const ::testing::TestParamInfo<RateRoadConfig>& info) { return info.param.name; });

class AdaptiveQuantRoad : public ReferenceIdctSuite<int> {};

TEST_F(AdaptiveQuantRoad, DarkAndBrightMacroblocksGetCoarserQuantisers)
{
    // Three bands, dark, mid grey and bright, a macroblock row each (64x48).
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> picture(size_t(w * h * 3 / 2), 128);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            picture[size_t(y * w + x)] = uint8_t((y < 16 ? 10 : y < 32 ? 128 : 250) + ((x * 7 + y * 3) & 3));
    VantoPrefs prefs = RoadPrefs(kOptACPred | kOptAdaptiveQuant, 6);
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, prefs));
    ASSERT_EQ(enc.Encode(picture.data(), w, int64_t(picture.size()), kPixI420), kStatusOK);
    const MBMode* modes = enc.ctx->encoder.mbModes;
    // q + (70 - m) / 10 for the dark row, q for the grey one, q + (m - 200) / 11
    // for the bright one; each step smoothed to at most 2 along raster order.
    for (int32_t k = 0; k < 12; k++) {
        const int32_t row = k / 4;
        const int32_t lo = row == 1 ? 6 : 8, hi = row == 0 ? 12 : row == 1 ? 10 : 10;
        EXPECT_GE(modes[k].qp, lo) << k;
        EXPECT_LE(modes[k].qp, hi) << k;
    }
    EXPECT_GT(modes[0].qp, modes[5].qp);
    EXPECT_GT(modes[11].qp, modes[5].qp);
    EXPECT_EQ(enc.ctx->vop->qp, modes[0].qp);
}

// Noise at the first pass's QP 2 with small custom weights writes VOPs of
// more than 4 bytes a sample: the second pass takes the log its first pass
// wrote, and an input longer than the log ends with a status that names the
// log's record count.
TEST_F(AdaptiveQuantRoad, SecondPassTakesItsFirstPassLogAndRefusesALongerInput)
{
    const int32_t w = 32, h = 32, frames = 3;
    const size_t bytes = size_t(w * h * 3 / 2);
    std::vector<uint8_t> clip(bytes * (frames + 1));
    uint32_t seed = 7;
    for (uint8_t& b : clip)
        b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const std::string log = ScratchBase("noise_pass") + ".log";
    VantoPrefs prefs = RoadPrefs(kOptACPred, 2, 300, kQuantMPEGCustom);
    std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", log.c_str());
    prefs.options |= kOptFirstPassFullOutput;
    prefs.encoderMode = TWOPASS_FIRST;
    {
        RoadEncoder first;
        ASSERT_TRUE(first.Open(w, h, prefs));
        for (int32_t k = 0; k < frames; k++)
            ASSERT_EQ(first.Encode(clip.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK) << k;
        first.Drain();
    }
    const std::vector<uint8_t> records = ReadFileBytes(log);
    ASSERT_EQ(records.size(), size_t(20 * frames));
    EXPECT_GT(DualPass_UnpackLogFrame(records.data()).vopBytes, uint32_t(4 * w * h));

    prefs.encoderMode = TWOPASS_SECOND;
    prefs.frameBytes = 4000;
    RoadEncoder second;
    ASSERT_TRUE(second.Open(w, h, prefs));
    for (int32_t k = 0; k < frames; k++)
        ASSERT_EQ(second.Encode(clip.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK) << k;
    EXPECT_EQ(second.ctx->encoder.dualPass.logStatus, kLogOK);
    EXPECT_EQ(second.Encode(clip.data() + bytes * frames, w, int64_t(bytes), kPixI420), kStatusFrameFailed);
    EXPECT_EQ(second.ctx->encoder.dualPass.logStatus, kLogShorterThanInput);
    EXPECT_EQ(second.ctx->encoder.logFrameCount, uint64_t(frames));
    EXPECT_EQ(second.ctx->encoder.dualPass.frameIndex, uint32_t(frames));
    std::remove(log.c_str());
}

TEST_F(AdaptiveQuantRoad, FirstPassOfOnePictureLogsItWhenDrained)
{
    const int32_t w = 32, h = 32;
    std::vector<uint8_t> picture(size_t(w * h * 3 / 2), 90);
    VantoPrefs prefs = RoadPrefs(kOptACPred, 4);
    prefs.encoderMode = TWOPASS_FIRST;
    const std::string log = ScratchBase("one_picture") + ".log";
    std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", log.c_str());
    std::remove(log.c_str());
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, prefs));
    ASSERT_EQ(enc.Encode(picture.data(), w, int64_t(picture.size()), kPixI420), kStatusOK);
    EXPECT_TRUE(ReadFileBytes(log).empty());
    enc.Drain();
    const std::vector<uint8_t> bytes = ReadFileBytes(log);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(DualPass_UnpackLogFrame(bytes.data()).type, VOP_I);
    EXPECT_EQ(DualPass_UnpackLogFrame(bytes.data()).vopBytes, uint32_t(enc.stream.size()));
    std::remove(log.c_str());
}

}  // namespace
