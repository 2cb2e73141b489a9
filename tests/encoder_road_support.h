// Drives the encoder's frame road for the tests: pictures in through
// Compress_Frame, the VOPs out as one elementary stream, and the encoder's
// own reconstruction of every picture in display order (B pictures rebuilt
// from the coder's arrays, as the encoder keeps no B reconstruction), so that
// decoders can be compared with it. Sources come from FFmpeg's lavfi
// generators in the caller's layout.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/Plane.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"
#include "decoder/Decompress.h"
#include "encoder/Compress.h"
#include "mpeg4_decode_support.h"

// Whether an ffmpeg program is on the PATH. Looked up by the shell rather
// than run: each test is a process of its own, and starting FFmpeg (some two
// hundred shared objects) costs more than most tests; one that is there but
// fails says so in the test that runs it.
inline bool HaveFFmpeg()
{
    static const bool found = std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
    return found;
}

inline std::string ScratchBase(const std::string& name)
{
    return ::testing::TempDir() + "kelo_road_" + name + "_" + std::to_string(getpid());
}

// Raw pictures of an FFmpeg lavfi source in an FFmpeg pixel format, or empty
// when FFmpeg fails.
inline std::vector<uint8_t> LavfiFrames(const std::string& source, int32_t width, int32_t height, int32_t frames,
                                        const std::string& pixFmt, const std::string& name)
{
    const std::string path = ScratchBase(name) + ".raw";
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i '" + source + "=s=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":r=25' -frames:v " + std::to_string(frames) +
                                " -f rawvideo -pix_fmt " + pixFmt + " -y " + path;
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Standard output of a shell command (with its standard error when the
// command redirects it there).
inline std::string Capture(const std::string& command)
{
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    pclose(p);
    return out;
}

// FFmpeg's decode of a raw stream as packed I420 pictures; the error log is
// returned through *log. flags go before the input, outputFlags after it.
inline std::vector<uint8_t> FFmpegDecode(const std::vector<uint8_t>& stream, const std::string& name,
                                         const std::string& flags, std::string* log, int* status,
                                         const std::string& outputFlags = "")
{
    const std::string base = ScratchBase(name);
    std::FILE* f = std::fopen((base + ".m4v").c_str(), "wb");
    if (!f)
        return {};
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    const std::string command = "ffmpeg -nostdin -v error -err_detect explode " + flags + " -i " + base +
                                ".m4v " + outputFlags + " -f rawvideo -pix_fmt yuv420p -y " + base + ".yuv 2> " + base +
                                ".log";
    *status = std::system(command.c_str());
    const std::vector<uint8_t> text = ReadFileBytes(base + ".log");
    log->assign(text.begin(), text.end());
    std::vector<uint8_t> out = ReadFileBytes(base + ".yuv");
    if (!std::getenv("KELO_KEEP_STREAMS"))
        std::remove((base + ".m4v").c_str());
    std::remove((base + ".yuv").c_str());
    std::remove((base + ".log").c_str());
    return out;
}

// FFmpeg must decode the stream without an error into exactly the pictures
// given (packed I420, display order), pictureBytes each. The pictures it
// decodes, not a constant rate: a gap in the VOP times (an end of input in
// mid-stream) or a VOP with vop_coded 0 would otherwise repeat a picture.
// outputFlags add to the output's options.
inline void ExpectFFmpegPlays(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& ours,
                              size_t pictureBytes, const std::string& name, const std::string& outputFlags = "")
{
    std::string log;
    int status = 0;
    const std::vector<uint8_t> theirs = FFmpegDecode(stream, name, "-flags +bitexact -idct int", &log, &status,
                                                     "-vsync passthrough " + outputFlags);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.empty()) << log;
    ASSERT_EQ(theirs.size(), ours.size()) << "FFmpeg gave " << theirs.size() / pictureBytes << " pictures";
    for (size_t k = 0; k < ours.size() / pictureBytes; k++)
        EXPECT_TRUE(std::equal(ours.begin() + long(k * pictureBytes), ours.begin() + long((k + 1) * pictureBytes),
                               theirs.begin() + long(k * pictureBytes)))
            << "picture " << k << " differs from the encoder's reconstruction";
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// One encoder context with its preferences applied, fed picture by picture.
struct RoadEncoder {
    VantoParams* ctx = nullptr;
    std::vector<uint8_t> stream;
    std::map<int32_t, Picture> recon;  // by frame number; VOPs with vop_coded 0 leave none
    std::vector<int32_t> codedTypes;   // VOP types in coding order (0: skipped)
    int32_t notCodedVops = 0;          // VOPs written with vop_coded 0, which decoders do not show
    Plane* bPlanes[3] = {nullptr, nullptr, nullptr};

    ~RoadEncoder()
    {
        for (Plane* p : bPlanes)
            Plane_Destroy(p);
        Params_Destroy(ctx);
    }

    bool Open(int32_t width, int32_t height, const VantoPrefs& prefs, int32_t pictureWidth = 0,
              int32_t pictureHeight = 0)
    {
        ctx = Params_Create(kKindEncoder, 0, pictureWidth ? pictureWidth : width,
                            pictureHeight ? pictureHeight : height, width, height);
        if (!ctx || Prefs_ApplyToParams(&prefs, ctx) != 0)
            return false;
        const Vop* v = ctx->vop;
        bPlanes[0] = Plane_Create(v->planeStride, v->planeRows, kPlaneLuma);
        bPlanes[1] = Plane_Create(v->planeStride / 2, v->planeRows / 2, kPlaneChroma);
        bPlanes[2] = Plane_Create(v->planeStride / 2, v->planeRows / 2, kPlaneChroma);
        return bPlanes[0] && bPlanes[1] && bPlanes[2];
    }

    // After a call that coded a VOP: keep its bytes and its reconstruction.
    void Take()
    {
        if (ctx->bytesUsed <= 0)
            return;
        stream.insert(stream.end(), ctx->data, ctx->data + ctx->bytesUsed);
        Vop* v = ctx->vop;
        const int32_t type = ctx->lastVopMode;
        codedTypes.push_back(type);
        const int32_t n = ctx->encoder.currentFrame->frameNumber;
        EXPECT_EQ(recon.count(n), 0u) << "picture " << n << " coded twice";
        // A skipped picture is written either as a P-VOP of not-coded
        // macroblocks or with vop_coded 0; the stream tells which.
        int32_t written = VOP_NOT_CODED;
        if (type == VOP_NOT_CODED)
            Decompress_FindCodedVop(ctx->data, ctx->bytesUsed, ctx->timeIncrementBits, &written);
        if (type == VOP_B) {
            Compress_ReconstructVop(&ctx->encoder, v, bPlanes[0], bPlanes[1], bPlanes[2]);
            recon[n] = Mpeg4Driver::Grab(ctx, bPlanes[0], bPlanes[1], bPlanes[2], type);
        } else if (type != VOP_NOT_CODED || written != VOP_NOT_CODED) {
            recon[n] = Mpeg4Driver::Grab(ctx, v->curY, v->curCb, v->curCr, type);
        } else {
            notCodedVops++;
        }
    }

    CodecStatus Encode(void* base, int32_t rowBytes, int64_t bytes, int32_t pixelFormat)
    {
        ctx->pixMap->base = base;
        ctx->pixMap->rowBytes = rowBytes;
        ctx->inputBytes = bytes;
        ctx->pixelFormat = pixelFormat;
        const CodecStatus status = Compress_Frame(ctx);
        if (status == kStatusOK)
            Take();
        return status;
    }

    // One call without a picture (the end of the input); its VOP, if any, is
    // taken. Returns whether one came out.
    bool EndOfInput()
    {
        ctx->pixMap->base = nullptr;
        EXPECT_EQ(Compress_Frame(ctx), kStatusOK);
        Take();
        return ctx->bytesUsed > 0;
    }

    // Calls without a picture until one returns nothing, which it may only
    // do when nothing is held.
    void Drain()
    {
        for (int i = 0; i < 8 && EndOfInput(); i++) {
        }
    }

    std::vector<uint8_t> ReconInOrder() const
    {
        std::vector<uint8_t> out;
        for (const auto& kv : recon)
            out.insert(out.end(), kv.second.yuv.begin(), kv.second.yuv.end());
        return out;
    }
};

// Our own decoder's pictures of a stream, packed in display order.
inline std::vector<uint8_t> OwnDecode(const std::vector<uint8_t>& stream, int32_t width, int32_t height)
{
    const SplitStream split = SplitAtVops(stream);
    Mpeg4Driver driver;
    std::vector<uint8_t> out;
    if (!driver.Open(split.config, width, height))
        return out;
    auto sink = [&](const Picture& p) { out.insert(out.end(), p.yuv.begin(), p.yuv.end()); };
    for (const std::vector<uint8_t>& vop : split.vops)
        driver.Decode(vop, sink);
    driver.Flush(sink);
    return out;
}

inline VantoPrefs RoadPrefs(int32_t options, int32_t quant, int32_t keySpan = 300, int32_t quantizerType = 0)
{
    VantoPrefs p;
    Prefs_SetDefaults(&p);
    p.encoderMode = ONEPASS_QUALITY;
    p.constantQuality = quant;
    p.maxKeyFrameSpan = keySpan;
    p.speedVsQuality = -1;  // the options as given
    p.options = options;
    p.quantizerType = quantizerType;
    if (quantizerType == kQuantMPEGCustom) {
        // Weights this small push levels past the range the escape code holds.
        p.customIntraMatrix[0] = 8;
        for (int i = 1; i < 64; i++)
            p.customIntraMatrix[i] = 1 + i % 3;
        for (int i = 0; i < 64; i++)
            p.customInterMatrix[i] = 1 + (i * 7) % 5;
    }
    return p;
}
