// Rate control on the frame road: every rate mode, adaptive quantisation and
// both passes of a dual-pass encode give streams that FFmpeg decodes without
// error to exactly the encoder's reconstruction, one picture per input
// picture; the modes' sizes follow their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Memory.h"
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
    if ((cfg.options & kOptAdaptiveQuant) || std::strstr(cfg.name, "split")) {
        EXPECT_TRUE(quantVaries);
    }
    std::remove(LogPath(cfg).c_str());
    ASSERT_EQ(enc.codedTypes.size(), size_t(frames));
    const auto [lo, hi] = std::minmax_element(quants.begin(), quants.end());
    EXPECT_GE(*lo, 1);
    EXPECT_LE(*hi, 31);

    // FFmpeg shows every picture but those written with vop_coded 0.
    ASSERT_EQ(enc.recon.size(), size_t(frames - enc.notCodedVops));
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    ExpectFFmpegPlays(enc.stream, ours, enc.recon.begin()->second.yuv.size(), cfg.name);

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
    // The same with skipped pictures written as VOPs with vop_coded 0, as the
    // encoder add-on writes them.
    {"abr_bframes_still_not_coded", ONEPASS_BITRATE_ABR, kOptACPred | kOptSubPel | kOptBVops | kOptSkipAsNotCoded,
     800, "smptebars"},
    {"pass2", TWOPASS_SECOND, kOptACPred | kOptSubPel, 500, "testsrc2"},
    {"pass2_bframes_qpel", TWOPASS_SECOND, kOptACPred | kOptSubPel | kOptBVops | kOptQuarterPel, 500,
     "mandelbrot"},
    // The constant-bit-rate goal with every picture planned: the QP jumps
    // freely, and the pictures drained at the end (the frame counter past
    // the log) take the last QP in place of the planned one.
    {"pass2_bframes_flat", TWOPASS_SECOND, kOptACPred | kOptSubPel | kOptBVops, 300, "mandelbrot", 24, 1},
    // A still at a target between two of its key frame's QPs: the key frame
    // codes its first macroblocks a step finer than the rest.
    {"pass2_still_split", TWOPASS_SECOND, kOptACPred | kOptSubPel, 35, "colorspectrum"},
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

// A first pass over flat 32x32 pictures, logging to a fresh file.
class FirstPassRoad : public ReferenceIdct<::testing::Test> {
protected:
    void Open(const std::string& name)
    {
        VantoPrefs prefs = RoadPrefs(kOptACPred, 4);
        prefs.encoderMode = TWOPASS_FIRST;
        log = ScratchBase(name) + ".log";
        std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", log.c_str());
        std::remove(log.c_str());
        ASSERT_TRUE(enc.Open(32, 32, prefs));
    }
    void TearDown() override { std::remove(log.c_str()); }
    CodecStatus EncodeFlat() { return enc.Encode(picture.data(), 32, int64_t(picture.size()), kPixI420); }

    std::vector<uint8_t> picture = std::vector<uint8_t>(32 * 32 * 3 / 2, 90);
    std::string log;
    RoadEncoder enc;
};

TEST_F(FirstPassRoad, OnePictureIsLoggedWhenDrained)
{
    Open("one_picture");
    ASSERT_EQ(EncodeFlat(), kStatusOK);
    EXPECT_TRUE(ReadFileBytes(log).empty());
    enc.Drain();
    const std::vector<uint8_t> bytes = ReadFileBytes(log);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(DualPass_UnpackLogFrame(bytes.data()).type, VOP_I);
    EXPECT_EQ(DualPass_UnpackLogFrame(bytes.data()).vopBytes, uint32_t(enc.stream.size()));
}

// An end of input before the first picture: the first VOP is still the
// whole I-VOP with its headers (the one a first pass hands out whole), the
// later ones the single byte of a first pass.
TEST_F(FirstPassRoad, AfterAnEndOfInputTheIVopComesOutWhole)
{
    Open("first_after_end");
    EXPECT_FALSE(enc.EndOfInput());
    std::vector<int32_t> sizes;
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(EncodeFlat(), kStatusOK);
        sizes.push_back(enc.ctx->bytesUsed);
    }
    EXPECT_EQ(enc.codedTypes.front(), VOP_I);
    EXPECT_FALSE(SplitAtVops(enc.stream).config.empty());
    EXPECT_GT(sizes[0], 1);
    EXPECT_EQ(sizes[1], 1);
    EXPECT_EQ(sizes[2], 1);
}

}  // namespace

namespace {

struct FrameRate {
    const char* name;
    int32_t num, den;
    const char* probed;  // the rate as ffprobe writes it
};

const FrameRate kFrameRates[] = {
    {"film", 24000, 1001, "24000/1001"},
    {"ntsc", 30000, 1001, "30000/1001"},
    {"fifty", 50, 1, "50/1"},
    {"fifteen", 15, 1, "15/1"},
};

class FrameRateRoad : public ReferenceIdctSuite<FrameRate> {};

// The VOL carries the input's rate and the VOPs count time in it: FFmpeg
// reports the rate from the raw stream alone and decodes every picture, B-VOPs
// (whose direct mode scales vectors by the VOP times) included, to the
// encoder's reconstruction.
TEST_P(FrameRateRoad, RawStreamCarriesTheRateAndPlaysAsReconstructed)
{
    const FrameRate& r = GetParam();
    const int32_t w = 64, h = 48, frames = 9;
    const std::vector<uint8_t> source =
        HaveFFmpeg() ? LavfiFrames("mandelbrot", w, h, frames, "yuv420p", std::string("rate_") + r.name)
                     : std::vector<uint8_t>(size_t(w * h * 3 / 2 * frames), 100);
    const size_t bytes = size_t(w * h * 3 / 2);
    ASSERT_EQ(source.size(), bytes * frames);
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptSubPel | kOptBVops, 5)));
    ASSERT_EQ(Compress_SetFrameRate(enc.ctx, r.num, r.den), kStatusOK);
    for (int32_t k = 0; k < frames; k++)
        ASSERT_EQ(enc.Encode(const_cast<uint8_t*>(source.data()) + bytes * size_t(k), w, int64_t(bytes), kPixI420),
                  kStatusOK);
    enc.Drain();
    // The stream's times began at this rate: it can no longer change.
    EXPECT_EQ(Compress_SetFrameRate(enc.ctx, 25, 1), kStatusFrameFailed);
    ASSERT_EQ(enc.recon.size(), size_t(frames));
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    EXPECT_EQ(OwnDecode(enc.stream, w, h), ours) << "our decoder";
    if (!HaveFFmpeg())
        return;
    ExpectFFmpegPlays(enc.stream, ours, bytes, std::string("rate_") + r.name);
    const std::string path = ScratchBase(std::string("rate_") + r.name) + ".m4v";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(enc.stream.data(), 1, enc.stream.size(), f);
    std::fclose(f);
    EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " +
                            path + " 2>&1"),
              std::string(r.probed) + "\n");
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Encoder, FrameRateRoad, ::testing::ValuesIn(kFrameRates),
                         [](const ::testing::TestParamInfo<FrameRate>& i) { return std::string(i.param.name); });

// What FFmpeg takes from a file kelo-host wrote: the input's rate from the
// library into AVI, MP4 and a raw stream, and from the encoder add-on (which
// has it as a float field rate) into AVI; every picture decodes without a
// message about time stamps.
TEST(EncoderHostFrameRates, EveryContainerReportsTheInputsRate)
{
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const int32_t frames = 9;
    for (const FrameRate& r : kFrameRates) {
        const std::string base = ScratchBase(std::string("host_rate_") + r.name);
        const std::string y4m = base + ".y4m";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i mandelbrot=s=64x48:r=" + std::to_string(r.num) +
                               "/" + std::to_string(r.den) + " -frames:v " + std::to_string(frames) +
                               " -pix_fmt yuv420p -y " + y4m)
                                  .c_str()),
                  0);
        const struct {
            const char* extension;
            const char* via;
        } outputs[] = {
            {"avi", "--via library --bframes"},
            {"mp4", "--via library --bframes"},
            {"m4v", "--via library --bframes"},
            {"avi", "--param 3=1"},
        };
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(r.name) + " " + o.extension + " " + o.via);
            const std::string out = base + "." + o.extension;
            ASSERT_EQ(std::system((std::string(KELO_HOST_COMMAND) + " encode " + y4m + " -o " + out + " " + o.via +
                                   " > /dev/null 2>&1")
                                      .c_str()),
                      0);
            // Warnings (a time stamp out of order among them) would show before the line.
            EXPECT_EQ(Capture("ffprobe -v warning -count_frames -select_streams v:0 -show_entries "
                                    "stream=r_frame_rate,nb_read_frames -of csv=p=0 " + out + " 2>&1"),
                      std::string(r.probed) + "," + std::to_string(frames) + "\n");
            std::remove(out.c_str());
        }
        std::remove(y4m.c_str());
    }
}

// Rates whose terms do not fit the VOL's 16 bits take the nearest fraction
// that does; rates no such fraction comes near are refused and leave 25.
TEST(FrameRateRoadLimits, FitsTheRateIntoSixteenBitTerms)
{
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    const struct {
        int64_t num, den;
        CodecStatus status;
        int32_t resolution, increment;
    } cases[] = {
        {60000, 2002, kStatusOK, 30000, 1001}, {120000, 1001, kStatusOK, 40999, 342},
        {1, 3, kStatusOK, 1, 3},               {65535, 1, kStatusOK, 65535, 1},
        {65536, 1, kStatusUnsupported, 25, 1}, {1, 65536, kStatusUnsupported, 25, 1},
        {0, 1, kStatusUnsupported, 25, 1},     {30, -1, kStatusUnsupported, 25, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        VantoParams* ctx = Params_Create(kKindEncoder, 0, 32, 32, 32, 32);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(Compress_SetFrameRate(ctx, c.num, c.den), c.status);
        EXPECT_EQ(ctx->vop->timeResolution, c.resolution);
        EXPECT_EQ(ctx->fixedTimeIncrement, c.increment);
        Params_Destroy(ctx);
    }
    VantoParams* decoder = Params_Create(kKindMPEG4, 4, 32, 32, 32, 32);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Compress_SetFrameRate(decoder, 25, 1), kStatusFrameFailed);
    Params_Destroy(decoder);
    Codec_Shutdown();
}

}  // namespace

namespace {

// 16x16 pictures of a gradient moving two samples right and one down a
// picture, so that every VOP has something to code.
std::vector<uint8_t> MovingGradient(int32_t frames)
{
    const int32_t w = 16, h = 16;
    std::vector<uint8_t> out;
    for (int32_t k = 0; k < frames; k++) {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                out.push_back(uint8_t(40 + ((x + 2 * k) * 11 + (y + k) * 7) % 160));
        for (int32_t i = 0; i < w * h / 2; i++)
            out.push_back(uint8_t(110 + (i + 3 * k) % 30));
    }
    return out;
}

struct SlowRate {
    const char* name;
    int64_t num, den;
    int32_t options;
    bool twoPass;  // a first pass, then the second pass's stream
};

const SlowRate kSlowRates[] = {
    {"one_in_30000s", 1, 30000, kOptACPred | kOptSubPel, false},
    {"one_in_30000s_bframes", 1, 30000, kOptACPred | kOptSubPel | kOptBVops, false},
    {"one_in_65535s_bframes", 1, 65535, kOptACPred | kOptSubPel | kOptBVops, false},
    {"one_in_30000s_two_pass", 1, 30000, kOptACPred | kOptSubPel | kOptBVops, true},
};

class SlowFrameRateRoad : public ReferenceIdctSuite<SlowRate> {};

// FFmpeg's program times its output in units of the rate it probes, which
// for these streams can put two pictures at one time: a finer unit.
const char kSlowOutput[] = "-enc_time_base 1:25";

// At one picture in hours every VOP writes a modulo_time_base bit for each
// second since the reference before it, thousands of bytes against the few
// of a 16x16 picture: every picture is still coded, in one pass and in two,
// and plays in FFmpeg and our decoder as reconstructed.
TEST_P(SlowFrameRateRoad, EveryPictureIsCoded)
{
    const SlowRate& r = GetParam();
    const int32_t w = 16, h = 16, frames = 7;
    const size_t bytes = size_t(w * h * 3 / 2);
    std::vector<uint8_t> source = MovingGradient(frames);
    VantoPrefs prefs = RoadPrefs(r.options, 4);
    const std::string log = ScratchBase(std::string("slow_") + r.name) + ".log";
    std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", log.c_str());
    auto encode = [&](RoadEncoder& enc, int32_t mode) {
        prefs.encoderMode = mode;
        // Every VOP's modulo_time_base bits come to 3750 bytes at one
        // picture in 30000 s: the second pass's target is above them (under
        // them it codes at its coarsest).
        prefs.frameBytes = r.twoPass ? 4400 : 400;
        ASSERT_TRUE(enc.Open(w, h, prefs));
        ASSERT_EQ(Compress_SetFrameRate(enc.ctx, r.num, r.den), kStatusOK);
        for (int32_t k = 0; k < frames; k++)
            ASSERT_EQ(enc.Encode(source.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK)
                << "picture " << k;
        enc.Drain();
        ASSERT_EQ(enc.recon.size(), size_t(frames));
    };
    if (r.twoPass) {
        std::remove(log.c_str());
        RoadEncoder first;
        encode(first, TWOPASS_FIRST);
    }
    RoadEncoder enc;
    encode(enc, r.twoPass ? TWOPASS_SECOND : ONEPASS_QUALITY);
    std::remove(log.c_str());
    if (r.twoPass) {
        EXPECT_EQ(enc.ctx->encoder.dualPass.logStatus, kLogOK);
    }
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    EXPECT_EQ(OwnDecode(enc.stream, w, h), ours) << "our decoder";
    EXPECT_GT(Psnr(ours.data(), source.data(), ours.size()), 30.0);
    if (HaveFFmpeg())
        ExpectFFmpegPlays(enc.stream, ours, bytes, std::string("slow_") + r.name, kSlowOutput);
}

INSTANTIATE_TEST_SUITE_P(Encoder, SlowFrameRateRoad, ::testing::ValuesIn(kSlowRates),
                         [](const ::testing::TestParamInfo<SlowRate>& i) { return std::string(i.param.name); });

// A picture the encoder cannot make room for is refused with a status that
// says so, and leaves the frame counter where it was: offered again, it is
// coded in its place in the stream's time line.
TEST_F(SlowFrameRateRoad, ARefusedPictureKeepsItsFrameNumber)
{
    const int32_t w = 16, h = 16, frames = 3;
    const size_t bytes = size_t(w * h * 3 / 2);
    std::vector<uint8_t> source = MovingGradient(frames);
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptSubPel, 4)));
    ASSERT_EQ(Compress_SetFrameRate(enc.ctx, 1, 30000), kStatusOK);
    ASSERT_EQ(enc.Encode(source.data(), w, int64_t(bytes), kPixI420), kStatusOK);
    Mem_FailAfter(1);
    const CodecStatus refused = enc.Encode(source.data() + bytes, w, int64_t(bytes), kPixI420);
    Mem_FailAfter(0);
    EXPECT_EQ(refused, kStatusNoMemory);
    EXPECT_EQ(enc.ctx->frameNumber, 1);
    EXPECT_EQ(enc.ctx->bytesUsed, 0);
    for (int32_t k = 1; k < frames; k++)
        ASSERT_EQ(enc.Encode(source.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK) << k;
    enc.Drain();
    ASSERT_EQ(enc.recon.size(), size_t(frames));
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    EXPECT_EQ(OwnDecode(enc.stream, w, h), ours) << "our decoder";
    if (HaveFFmpeg())
        ExpectFFmpegPlays(enc.stream, ours, bytes, "slow_refused", kSlowOutput);
}

}  // namespace

namespace {

// w x h pictures of a smooth texture panning three samples right and one
// down a picture, with chroma that follows it.
std::vector<uint8_t> PanningTexture(int32_t w, int32_t h, int32_t frames)
{
    auto at = [](int32_t x, int32_t y) {
        const double v = 128 + 50 * std::sin(x * 0.27) * std::cos(y * 0.33) + 25 * std::sin((x + 2 * y) * 0.17);
        return uint8_t(std::lround(v));
    };
    std::vector<uint8_t> out;
    for (int32_t k = 0; k < frames; k++) {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                out.push_back(at(x + 3 * k, y + k));
        for (int32_t plane = 0; plane < 2; plane++)
            for (int32_t y = 0; y < h / 2; y++)
                for (int32_t x = 0; x < w / 2; x++)
                    out.push_back(uint8_t(96 + plane * 40 + at(2 * x + 3 * k, 2 * y + k) / 4));
    }
    return out;
}

struct BDistance {
    const char* name;
    int32_t resolution, increment;  // ticks a second, ticks a picture
    int32_t bVops;  // of the pattern's four, those whose references lie within 65,535 ticks
};

const BDistance kBDistances[] = {
    {"trb_32764", 65535, 16382, 4},  // references 49,146 ticks apart
    {"trb_32768", 65535, 16384, 4},  // 49,152
    {"trd_65535", 65534, 21845, 4},  // two B-VOPs between references 65,535 ticks apart
    {"trd_65538", 65533, 21846, 2},  // one B-VOP between, 43,692
    {"trd_65534", 65535, 32767, 2},  // 65,534, the B-VOP 32,767 from each
    {"trd_65536", 65535, 32768, 0},  // every picture a reference
};

class BVopRateRoad : public ReferenceIdctSuite<BDistance> {};

// B-VOPs at rates whose time distances pass 32,767 ticks, and whose
// references would lie 65,536 ticks apart or more: decoders keep the
// distances in 16 bits (FFmpeg drops a B-VOP whose distances wrap), so the
// encoder types B only between references within 65,535 ticks, and direct
// mode scales the co-located vectors by the whole distances. FFmpeg and our
// decoder play every picture as the encoder reconstructed it, and the B-VOPs
// look like the source.
TEST_P(BVopRateRoad, PlaysAsReconstructed)
{
    const BDistance& c = GetParam();
    const int32_t w = 64, h = 64, frames = 7;
    const size_t bytes = size_t(w * h * 3 / 2);
    std::vector<uint8_t> source = PanningTexture(w, h, frames);
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptSubPel | kOptBVops, 4)));
    std::strncpy(enc.ctx->encoder.seams.typePattern, "BBP", sizeof enc.ctx->encoder.seams.typePattern - 1);
    ASSERT_EQ(Compress_SetFrameRate(enc.ctx, c.resolution, c.increment), kStatusOK);
    ASSERT_EQ(enc.ctx->vop->timeResolution, c.resolution);
    ASSERT_EQ(enc.ctx->fixedTimeIncrement, c.increment);
    int32_t scaledDirect = 0;  // direct macroblocks whose co-located vector is not zero
    auto count = [&]() {
        const EncoderState& e = enc.ctx->encoder;
        if (enc.ctx->bytesUsed <= 0 || enc.ctx->lastVopMode != VOP_B)
            return;
        for (int32_t i = 0; i < enc.ctx->vop->mbCount; i++)
            if ((e.mbModes[i].flags & kMBDirect) && (e.refMotion[i].v[0].x != 0 || e.refMotion[i].v[0].y != 0))
                scaledDirect++;
    };
    for (int32_t k = 0; k < frames; k++) {
        ASSERT_EQ(enc.Encode(source.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK) << k;
        count();
    }
    for (int32_t i = 0; i < 4 && enc.EndOfInput(); i++)
        count();
    ASSERT_EQ(enc.recon.size(), size_t(frames));
    EXPECT_EQ(std::count(enc.codedTypes.begin(), enc.codedTypes.end(), VOP_B), c.bVops);
    if (c.bVops > 0) {
        EXPECT_GT(scaledDirect, 0) << "no direct macroblock scaled a vector";
    }
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    for (int32_t k = 0; k < frames; k++)
        EXPECT_GT(Psnr(ours.data() + bytes * size_t(k), source.data() + bytes * size_t(k), bytes), 34.0)
            << "picture " << k;
    EXPECT_EQ(OwnDecode(enc.stream, w, h), ours) << "our decoder";
    if (HaveFFmpeg())
        ExpectFFmpegPlays(enc.stream, ours, bytes, std::string("bdistance_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Encoder, BVopRateRoad, ::testing::ValuesIn(kBDistances),
                         [](const ::testing::TestParamInfo<BDistance>& i) { return std::string(i.param.name); });

}  // namespace
