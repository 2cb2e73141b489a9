// The encoder's frame road end to end: pictures of every input layout go
// through Compress_Frame at a fixed quantiser, with zero or scripted vectors
// and a scripted I/P/B pattern standing in for the searches and the type
// statistic; FFmpeg must decode every stream without error to exactly the
// encoder's own reconstruction (integer reference IDCT on both sides), and so
// must our decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/DCT.h"
#include "core/VantoHooks.h"
#include "encoder_road_support.h"

namespace {

struct RoadConfig {
    const char* name;
    int32_t width, height;  // coded size
    int32_t pictureWidth, pictureHeight;  // the caller's picture; 0: the coded size
    int32_t options;
    const char* pattern;  // type seam: types of the pictures after the first
    int32_t quant;
    int32_t pixelFormat;
    const char* source;  // lavfi generator
    int32_t frames;
    bool scripted;  // vectors from ScriptVectors, else zero vectors
    int32_t quantizerType;
    int32_t keySpan;
    double minPsnr;  // against the source (I420 input at the coded size only); 0: printed only
    // Each call's picture at the next quantiser of 1..31 in turn (so every
    // VOP type meets every quantiser over a long enough clip).
    bool sweepQuant = false;
    bool portable = false;  // the portable kernel table in place of the probed one
};

uint32_t Hash(uint32_t a, uint32_t b)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

// Keeps a vector's block within 8 samples of the padded picture, where every
// decoder fetches the same samples.
int16_t Fit(int32_t v, int32_t position, int32_t size, int32_t padded, int32_t unit)
{
    const int32_t lo = (-8 - position) * unit, hi = (padded - size + 8 - position) * unit;
    return int16_t(std::min(std::max(v, lo), hi));
}

// Motion-search seam of the tests: P macroblocks get varied vectors (four
// vectors where allowed), a few intra ones and a few still ones; B
// macroblocks take turns at direct (with and without a delta), forward,
// backward and interpolated prediction.
void ScriptVectors(void*, const VantoParams* ctx, int32_t frame, int32_t type, MBMode* modes, Motion4* forward,
                   Motion4* backward)
{
    const Vop* v = ctx->vop;
    const uint32_t options = ctx->encoder.options;
    const int32_t unit = (options & kOptQuarterPel) ? 4 : 2;
    for (int32_t i = 0; i < v->mbCount; i++) {
        const int32_t x = 16 * (i % v->mbWidth), y = 16 * (i / v->mbWidth);
        const uint32_t h = Hash(uint32_t(i), uint32_t(frame));
        MBMode& m = modes[i];
        auto vec = [&](uint32_t salt) {
            const uint32_t r = Hash(h, salt);
            Motion mv;
            mv.x = Fit(int32_t(r % 13) - 6, x, 16, v->paddedWidth, unit);
            mv.y = Fit(int32_t((r >> 8) % 9) - 4, y, 16, v->paddedHeight, unit);
            return mv;
        };
        if (type == VOP_P) {
            if (h % 11 == 0) {
                m.flags = kMBIntra | kMBCoded | kMBCbpMask;
                continue;
            }
            if (h % 5 == 0)
                continue;  // still: zero vector
            const bool four = (options & kOptFourMV) && h % 3 == 0;
            for (int k = 0; k < 4; k++)
                forward[i].v[k] = four ? vec(uint32_t(k + 1)) : vec(1);
            if (four)
                m.flags |= kMBFourVectors;
            continue;
        }
        if (!(m.flags & kMBCoded))
            continue;  // the co-located macroblock was not coded: nothing to choose
        switch (h % 5) {
        case 0:  // direct with a delta
            forward[i].v[0].x = int16_t(int32_t(h >> 8) % 3 - 1);
            forward[i].v[0].y = int16_t(int32_t(h >> 12) % 3 - 1);
            break;
        case 1:  // direct, no delta
            break;
        default: {
            static const uint16_t kDirections[3] = {kMBForward, kMBBackward, kMBForward | kMBBackward};
            m.flags = uint16_t((m.flags & ~(kMBDirect | kMBBackward | kMBForward | kMBFourVectors)) |
                               kDirections[h % 5 - 2]);
            for (int k = 0; k < 4; k++) {
                forward[i].v[k] = vec(7);
                backward[i].v[k] = vec(9);
            }
        }
        }
    }
}

// The source in the config's layout, and the descriptor's view of it.
struct Input {
    std::vector<uint8_t> bytes;  // one picture
    int32_t rowBytes = 0;
};

const char* FFmpegPixFmt(int32_t code)
{
    switch (code) {
    case kPixRGB24:
        return "rgb24";
    case kPixBGR24:
        return "bgr24";
    case kPixARGB:
        return "argb";
    case kPixBGRA:
        return "bgra";
    case kPixUYVY:
        return "uyvy422";
    case kPixYUYV:
    case kPixYUYVSigned:
        return "yuyv422";
    default:
        return "yuv420p";
    }
}

size_t SourcePictureBytes(int32_t code, int32_t w, int32_t h)
{
    switch (code) {
    case kPixRGB24:
    case kPixBGR24:
        return size_t(w) * h * 3;
    case kPixARGB:
    case kPixBGRA:
        return size_t(w) * h * 4;
    case kPixUYVY:
    case kPixYUYV:
    case kPixYUYVSigned:
        return size_t(w) * h * 2;
    default:
        return size_t(w) * h * 3 / 2;
    }
}

// Lays out picture k of the FFmpeg output for the code: packed layouts as
// they are (signed chroma flipped), I420 and YV12 contiguous, the planar
// pointer and offset codes as a block of plane references.
Input MakeInput(const std::vector<uint8_t>& all, int32_t code, int32_t w, int32_t h, int32_t k)
{
    const size_t n = SourcePictureBytes(code, w, h);
    Input in;
    const uint8_t* src = all.data() + size_t(k) * n;
    const size_t ySize = size_t(w) * h, cSize = ySize / 4;
    switch (code) {
    case kPixYUYVSigned:
        in.bytes.assign(src, src + n);
        for (size_t i = 1; i < n; i += 2)
            in.bytes[i] ^= 0x80;
        in.rowBytes = 2 * w;
        break;
    case kPixYV12:
        in.bytes.assign(src, src + ySize);
        in.bytes.insert(in.bytes.end(), src + ySize + cSize, src + ySize + 2 * cSize);
        in.bytes.insert(in.bytes.end(), src + ySize, src + ySize + cSize);
        in.rowBytes = w;
        break;
    case kPixPlanarPointers:
    case kPixPlanarOffsets: {
        const size_t header = 3 * sizeof(PlanarRef);
        in.bytes.assign(header, 0);
        in.bytes.insert(in.bytes.end(), src, src + n);
        PlanarRef refs[3];
        const size_t at[3] = {header, header + ySize, header + ySize + cSize};
        // Code 19 lists Y, Cr, Cb; code 20 Y, Cb, Cr.
        const int order[3] = {0, code == kPixPlanarPointers ? 2 : 1, code == kPixPlanarPointers ? 1 : 2};
        for (int p = 0; p < 3; p++) {
            const size_t offset = at[order[p]];
            refs[p].pointerOrOffset = code == kPixPlanarOffsets
                                          ? intptr_t(offset)
                                          : intptr_t(reinterpret_cast<uintptr_t>(in.bytes.data() + offset));
            refs[p].rowBytes = p == 0 ? w : w / 2;
        }
        std::memcpy(in.bytes.data(), refs, header);
        in.rowBytes = w;
        break;
    }
    case kPixI420:
        in.bytes.assign(src, src + n);
        in.rowBytes = w;
        break;
    default:
        in.bytes.assign(src, src + n);
        in.rowBytes = int32_t(n / size_t(h));
    }
    return in;
}

class RoadStreams : public ReferenceIdctSuite<RoadConfig> {};

TEST_P(RoadStreams, PlayInFFmpegAsReconstructed)
{
    const RoadConfig& cfg = GetParam();
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const int32_t pw = cfg.pictureWidth ? cfg.pictureWidth : cfg.width;
    const int32_t ph = cfg.pictureHeight ? cfg.pictureHeight : cfg.height;
    const std::vector<uint8_t> source =
        LavfiFrames(cfg.source, pw, ph, cfg.frames, FFmpegPixFmt(cfg.pixelFormat), cfg.name);
    ASSERT_EQ(source.size(), SourcePictureBytes(cfg.pixelFormat, pw, ph) * size_t(cfg.frames));

    // The table is swapped while no context exists, and put back after.
    const VantoHooks probed = gHooks;
    if (cfg.portable) {
        Hooks_InitForcedLevels(&gHooks, 0);
        Dct_UseReferenceIDCT(&gHooks);
    }
    struct Restore {
        const VantoHooks& table;
        ~Restore() { gHooks = table; }
    } restore{probed};
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(cfg.width, cfg.height, RoadPrefs(cfg.options, cfg.quant, cfg.keySpan, cfg.quantizerType),
                         pw, ph));
    std::strncpy(enc.ctx->encoder.seams.typePattern, cfg.pattern, sizeof enc.ctx->encoder.seams.typePattern - 1);
    if (cfg.scripted)
        enc.ctx->encoder.seams.scriptVectors = ScriptVectors;
    for (int32_t k = 0; k < cfg.frames; k++) {
        if (cfg.sweepQuant)
            enc.ctx->encoder.seams.fixedQuant = 1 + k % 31;
        Input in = MakeInput(source, cfg.pixelFormat, pw, ph, k);
        ASSERT_EQ(enc.Encode(in.bytes.data(), in.rowBytes, int64_t(in.bytes.size()), cfg.pixelFormat), kStatusOK)
            << "picture " << k;
    }
    enc.Drain();

    // Every picture was coded once; FFmpeg shows all but the VOPs written
    // with vop_coded 0.
    ASSERT_EQ(enc.codedTypes.size(), size_t(cfg.frames));
    const size_t shown = size_t(cfg.frames - enc.notCodedVops);
    ASSERT_EQ(enc.recon.size(), shown);
    if (cfg.options & kOptSkipAsNotCoded) {
        EXPECT_GT(enc.notCodedVops, 0);
    }
    // With a key span of 0 every picture is intra and the encoder keeps no
    // reconstruction; our decoder's pictures stand in for it.
    const std::vector<uint8_t> own = OwnDecode(enc.stream, cfg.width, cfg.height);
    const std::vector<uint8_t> ours = cfg.keySpan != 0 ? enc.ReconInOrder() : own;
    const size_t frameBytes = enc.recon.begin()->second.yuv.size();

    ExpectFFmpegPlays(enc.stream, ours, frameBytes, cfg.name);

    EXPECT_EQ(own, ours) << "our decoder";

    if (cfg.pixelFormat == kPixI420 && pw == cfg.width && ph == cfg.height && shown == size_t(cfg.frames)) {
        double sum = 0;
        for (int32_t k = 0; k < cfg.frames; k++)
            sum += Psnr(source.data() + size_t(k) * frameBytes, ours.data() + size_t(k) * frameBytes, frameBytes);
        const double psnr = sum / cfg.frames;
        std::printf("[ PSNR     ] %s: QP %d, %.2f dB, %zu bytes for %d pictures\n", cfg.name, int(cfg.quant), psnr,
                    enc.stream.size(), int(cfg.frames));
        EXPECT_GT(psnr, cfg.minPsnr);
    }
}

constexpr int32_t kAC = kOptACPred;

const RoadConfig kRoads[] = {
    // name, coded size, picture size, options, pattern, QP, layout, source, frames, scripted, quantiser type, key span, PSNR
    {"intra_only", 176, 144, 0, 0, kAC, "P", 3, kPixI420, "testsrc2", 4, false, 0, 0, 0},
    {"i_and_p", 176, 144, 0, 0, kAC, "P", 4, kPixI420, "testsrc2", 8, false, 0, 300, 0},
    {"p_vectors", 176, 144, 0, 0, kAC | kOptSubPel, "P", 5, kPixI420, "testsrc2", 6, true, 0, 300, 0},
    {"four_vectors", 176, 144, 0, 0, kAC | kOptFourMV, "P", 6, kPixI420, "testsrc2", 6, true, 0, 300, 0},
    {"quarter_pel", 176, 144, 0, 0, kAC | kOptQuarterPel | kOptFourMV, "P", 4, kPixI420, "testsrc2", 6, true, 0,
     300, 0},
    {"b_frames", 176, 144, 0, 0, kAC | kOptBVops, "BBP", 4, kPixI420, "testsrc2", 9, true, 0, 300, 0},
    {"b_zero_vectors", 176, 144, 0, 0, kOptBVops, "BBP", 6, kPixI420, "testsrc2", 8, false, 0, 300, 0},
    {"b_quarter_pel_4mv", 176, 144, 0, 0, kAC | kOptBVops | kOptQuarterPel | kOptFourMV, "PBB", 5, kPixI420,
     "testsrc2", 8, true, 0, 300, 0},
    {"b_quarter_pel", 176, 144, 0, 0, kAC | kOptBVops | kOptQuarterPel, "PBB", 5, kPixI420, "testsrc2", 8, true, 0, 300, 0},
    {"mpeg_quant", 176, 144, 0, 0, kAC | kOptBVops, "BP", 4, kPixI420, "testsrc2", 6, true, 1, 300, 0},
    {"custom_matrices", 176, 144, 0, 0, kAC, "P", 2, kPixI420, "testsrc2", 4, true, 2, 300, 0},
    {"key_span_3", 176, 144, 0, 0, kAC | kOptBVops, "BBP", 4, kPixI420, "testsrc2", 10, false, 0, 3, 0},
    {"not_multiple_of_16", 200, 120, 0, 0, kAC | kOptBVops | kOptFourMV, "BP", 5, kPixI420, "testsrc2", 6, true, 0,
     300, 0},
    {"one_mb_wide", 16, 96, 0, 0, kAC | kOptBVops | kOptFourMV, "PB", 3, kPixI420, "testsrc2", 6, true, 0, 300, 0},
    // Odd sizes are coded as they are (RGB input from a generator that keeps
    // odd sizes: FFmpeg rounds 4:2:0 pictures, and testsrc2's, to even ones).
    {"odd_size", 45, 27, 0, 0, kAC | kOptBVops | kOptFourMV, "BP", 4, kPixRGB24, "mandelbrot", 6, true, 0, 300, 0},
    {"skipped_as_p", 176, 144, 0, 0, kAC, "P", 6, kPixI420, "smptebars", 5, false, 0, 300, 0},
    {"skipped_not_coded", 176, 144, 0, 0, kAC | kOptSkipAsNotCoded, "P", 6, kPixI420, "smptebars", 5, false, 0,
     300, 0},
    // A still picture with B-VOPs: the P-VOPs skip everything, both those
    // that B-VOPs wait for (written as P-VOPs of not-coded macroblocks, since
    // a VOP with vop_coded 0 would leave decoders the older references) and
    // those that none waits for (vop_coded 0).
    {"b_skipped_not_coded", 64, 48, 0, 0, kAC | kOptBVops | kOptSkipAsNotCoded, "BBP", 6, kPixI420, "color",
     9, false, 0, 300, 0},
    {"scaled_input", 176, 144, 168, 144, kAC, "P", 4, kPixI420, "testsrc2", 3, false, 0, 300, 0},
    {"psnr_qp2", 352, 288, 0, 0, kAC, "P", 2, kPixI420, "mandelbrot", 3, false, 0, 300, 45.0},
    {"psnr_qp8", 352, 288, 0, 0, kAC, "P", 8, kPixI420, "mandelbrot", 3, false, 0, 300, 0},
    {"psnr_qp20", 352, 288, 0, 0, kAC, "P", 20, kPixI420, "mandelbrot", 3, false, 0, 300, 0},
    // The motion searches on real motion (a zoom), every tool they have.
    {"search_zoom_4mv", 176, 144, 0, 0, kAC | kOptSubPel | kOptFourMV, "P", 4, kPixI420, "mandelbrot", 8, false, 0,
     300, 0},
    {"search_zoom_qpel_b", 176, 144, 0, 0, kAC | kOptSubPel | kOptQuarterPel | kOptFourMV | kOptBVops, "BBP", 5,
     kPixI420, "mandelbrot", 9, false, 0, 300, 0},
    {"search_bit_count", 176, 144, 0, 0, kAC | kOptSubPel | kOptFourMV | kOptBitCountDecision, "P", 6, kPixI420,
     "mandelbrot", 6, false, 0, 300, 0},
    {"search_testsrc_fast", 176, 144, 0, 0, kAC | kOptSubPel | kOptStopAfterCandidates | kOptBVops, "BP", 5, kPixI420,
     "testsrc2", 7, false, 0, 300, 0},
    {"layout_rgb24", 64, 48, 0, 0, kAC, "P", 4, kPixRGB24, "testsrc2", 2, false, 0, 300, 0},
    {"layout_bgr24", 64, 48, 0, 0, kAC, "P", 4, kPixBGR24, "testsrc2", 2, false, 0, 300, 0},
    {"layout_xrgb32", 64, 48, 0, 0, kAC, "P", 4, kPixARGB, "testsrc2", 2, false, 0, 300, 0},
    {"layout_bgrx32", 64, 48, 0, 0, kAC, "P", 4, kPixBGRA, "testsrc2", 2, false, 0, 300, 0},
    {"layout_uyvy", 64, 48, 0, 0, kAC, "P", 4, kPixUYVY, "testsrc2", 2, false, 0, 300, 0},
    {"layout_yuyv", 64, 48, 0, 0, kAC, "P", 4, kPixYUYV, "testsrc2", 2, false, 0, 300, 0},
    {"layout_yuyv_signed", 64, 48, 0, 0, kAC, "P", 4, kPixYUYVSigned, "testsrc2", 2, false, 0, 300, 0},
    {"layout_planar_pointers", 64, 48, 0, 0, kAC, "P", 4, kPixPlanarPointers, "testsrc2", 2, false, 0, 300, 0},
    {"layout_planar_offsets", 64, 48, 0, 0, kAC, "P", 4, kPixPlanarOffsets, "testsrc2", 2, false, 0, 300, 0},
    {"layout_yv12", 64, 48, 0, 0, kAC, "P", 4, kPixYV12, "testsrc2", 2, false, 0, 300, 0},
    // Every quantiser from 1 to 31 on natural-looking pictures with the real
    // searches, luma and chroma, with the probed and with the portable kernel
    // table: P-VOPs with four vectors and an I-VOP every sixth picture;
    // B-VOPs with quarter pel (31 is prime to the pattern's 3, so every VOP
    // type meets every quantiser); MPEG quantisation with B-VOPs. QP 1, where
    // the texture coder leaves out more blocks, once more on a larger picture.
    {"qp_sweep_p", 64, 48, 0, 0, kAC | kOptFourMV | kOptSubPel, "P", 1, kPixI420, "mandelbrot", 62, false, 0, 5, 0,
     true, false},
    {"qp_sweep_p_portable", 64, 48, 0, 0, kAC | kOptFourMV | kOptSubPel, "P", 1, kPixI420, "mandelbrot", 62, false, 0,
     5, 0, true, true},
    {"qp_sweep_b_qpel", 64, 48, 0, 0, kAC | kOptBVops | kOptQuarterPel | kOptFourMV, "BBP", 1, kPixI420,
     "mandelbrot", 93, false, 0, 300, 0, true, false},
    {"qp_sweep_b_qpel_portable", 64, 48, 0, 0, kAC | kOptBVops | kOptQuarterPel | kOptFourMV, "BBP", 1, kPixI420,
     "mandelbrot", 93, false, 0, 300, 0, true, true},
    {"qp_sweep_mpeg_b", 64, 48, 0, 0, kAC | kOptBVops, "BP", 1, kPixI420, "mandelbrot", 62, false, 1, 300, 0, true,
     false},
    {"qp_sweep_mpeg_b_portable", 64, 48, 0, 0, kAC | kOptBVops, "BP", 1, kPixI420, "mandelbrot", 62, false, 1, 300, 0,
     true, true},
    {"qp1_p", 176, 144, 0, 0, kAC | kOptFourMV | kOptSubPel, "P", 1, kPixI420, "testsrc2", 8, false, 0, 300, 0},
    {"qp1_p_portable", 176, 144, 0, 0, kAC | kOptFourMV | kOptSubPel, "P", 1, kPixI420, "testsrc2", 8, false, 0, 300,
     0, false, true},
};
INSTANTIATE_TEST_SUITE_P(Encoder, RoadStreams, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<RoadConfig>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Without a scripted type pattern the frame-type statistic decides: a clip
// that cuts between unrelated sources gets an I-VOP right at each cut and
// none inside a steady shot, B-VOPs where allowed, and FFmpeg decodes every
// picture of it.
TEST(EncoderTypes, SceneCutsBecomeIVops)
{
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const int32_t w = 176, h = 144, shot = 5;
    const char* sources[3] = {"testsrc2", "rgbtestsrc", "smptehdbars"};
    std::vector<uint8_t> clip;
    for (const char* s : sources) {
        const std::vector<uint8_t> part = LavfiFrames(s, w, h, shot, "yuv420p", std::string("cut_") + s);
        ASSERT_EQ(part.size(), size_t(w * h * 3 / 2 * shot));
        clip.insert(clip.end(), part.begin(), part.end());
    }
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    {
        RoadEncoder enc;
        ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptSubPel | kOptFourMV | kOptBVops, 5)));
        std::map<int32_t, int32_t> typeOf;  // display order
        auto note = [&]() {
            if (enc.ctx->bytesUsed > 0)
                typeOf[enc.ctx->encoder.currentFrame->frameNumber] = enc.ctx->lastVopMode;
        };
        const size_t bytes = size_t(w * h * 3 / 2);
        for (int32_t k = 0; k < 3 * shot; k++) {
            ASSERT_EQ(enc.Encode(clip.data() + k * bytes, w, int64_t(bytes), kPixI420), kStatusOK);
            note();
        }
        for (int i = 0; i < 4; i++) {
            enc.ctx->pixMap->base = nullptr;
            if (Compress_Frame(enc.ctx) != kStatusOK || enc.ctx->bytesUsed == 0)
                break;
            enc.Take();
            note();
        }
        ASSERT_EQ(typeOf.size(), size_t(3 * shot));
        int32_t bCount = 0;
        for (const auto& [frame, type] : typeOf) {
            EXPECT_EQ(type == VOP_I, frame % shot == 0) << "picture " << frame << " typed " << type;
            bCount += type == VOP_B;
        }
        EXPECT_GT(bCount, 0);

        std::string log;
        int status = 0;
        const std::vector<uint8_t> theirs = FFmpegDecode(enc.stream, "scene_cuts", "", &log, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(log.empty()) << log;
        EXPECT_EQ(theirs.size(), bytes * size_t(3 * shot));
    }
    Codec_Shutdown();
}

}  // namespace

namespace {

class BVopSkips : public ReferenceIdct<::testing::Test> {};

// A P-VOP that is the same picture as the I-VOP before it would skip every
// macroblock, and the B-VOPs between them must skip wherever their future
// reference did: a square that shows only in the two B pictures would be
// lost. The P-VOP keeps the square's macroblock coded (zero vector, nothing
// coded, its picture unchanged) so that the B-VOPs can code it; when the B
// pictures are the same still picture, the P-VOP still skips everything.
TEST_F(BVopSkips, MacroBlocksThatWaitingBVopsNeedStayCoded)
{
    const int32_t w = 48, h = 32;
    const size_t ySize = size_t(w) * h, bytes = ySize * 3 / 2;
    struct Case {
        const char* name;
        bool square;           // in pictures 1 and 2 only
        int32_t codedInLastP;  // macroblocks the P-VOP of picture 3 codes
    };
    for (const Case& c : {Case{"square", true, 1}, Case{"still", false, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> clip(bytes * 4, 128);
        for (int32_t k = 1; k <= 2 && c.square; k++)
            for (int32_t y = 20; y < 28; y++)
                for (int32_t x = 36; x < 44; x++)
                    clip[bytes * size_t(k) + size_t(y) * w + size_t(x)] = 235;
        RoadEncoder enc;
        ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptBVops, 4)));
        std::strncpy(enc.ctx->encoder.seams.typePattern, "BBP", sizeof enc.ctx->encoder.seams.typePattern - 1);
        int32_t codedInLastP = -1;
        for (int32_t k = 0; k < 4; k++) {
            ASSERT_EQ(enc.Encode(clip.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK);
            if (enc.ctx->bytesUsed > 0 && enc.ctx->encoder.currentFrame->frameNumber == 3) {
                codedInLastP = 0;
                for (int32_t i = 0; i < enc.ctx->vop->mbCount; i++)
                    codedInLastP += (enc.ctx->encoder.mbModes[i].flags & kMBCoded) != 0;
            }
        }
        enc.Drain();
        EXPECT_EQ(codedInLastP, c.codedInLastP);

        const std::vector<uint8_t> own = OwnDecode(enc.stream, w, h);
        ASSERT_EQ(own.size(), clip.size());
        for (int32_t k = 0; k < 4; k++)
            EXPECT_GT(Psnr(clip.data() + bytes * size_t(k), own.data() + bytes * size_t(k), ySize), 40.0)
                << "picture " << k;
        if (HaveFFmpeg())
            ExpectFFmpegPlays(enc.stream, own, bytes, std::string("b_skips_") + c.name);
    }
}

}  // namespace

namespace {

// Calls with and without a picture in a given order, then calls without one
// until one returns nothing: every picture comes out exactly once, the first
// VOP is an I-VOP behind the stream headers, no B-VOP comes before its future
// reference, and FFmpeg and our decoder show the encoder's reconstruction.
struct CallScript {
    const char* name;
    const char* calls;    // 'p' a picture, '-' a call without one (end of input)
    const char* pattern;  // type seam
};

class EndOfInput : public ReferenceIdctSuite<CallScript> {};

TEST_P(EndOfInput, EveryPictureComesOutInDisplayCorrectOrder)
{
    const CallScript& c = GetParam();
    const int32_t w = 64, h = 48;
    const int32_t pictures = int32_t(std::count(c.calls, c.calls + std::strlen(c.calls), 'p'));
    std::vector<uint8_t> source;
    if (HaveFFmpeg())
        source = LavfiFrames("testsrc2", w, h, pictures, "yuv420p", std::string("eoi_") + c.name);
    else
        source.assign(size_t(w * h * 3 / 2 * pictures), 128);  // our decoder alone then
    const size_t bytes = size_t(w * h * 3 / 2);
    ASSERT_EQ(source.size(), bytes * size_t(pictures));

    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(w, h, RoadPrefs(kOptACPred | kOptBVops, 5)));
    std::strncpy(enc.ctx->encoder.seams.typePattern, c.pattern, sizeof enc.ctx->encoder.seams.typePattern - 1);
    enc.ctx->encoder.seams.scriptVectors = ScriptVectors;
    int32_t k = 0;
    for (const char* call = c.calls; *call; call++) {
        if (*call == '-') {
            enc.EndOfInput();
            continue;
        }
        ASSERT_EQ(enc.Encode(source.data() + bytes * size_t(k), w, int64_t(bytes), kPixI420), kStatusOK);
        k++;
    }
    enc.Drain();
    // Nothing is held once a call returned nothing.
    EXPECT_FALSE(enc.EndOfInput());

    ASSERT_EQ(enc.recon.size(), size_t(pictures));
    ASSERT_FALSE(enc.codedTypes.empty());
    EXPECT_EQ(enc.codedTypes[0], VOP_I);
    const SplitStream split = SplitAtVops(enc.stream);
    EXPECT_FALSE(split.config.empty()) << "no stream headers before the first VOP";
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    EXPECT_EQ(OwnDecode(enc.stream, w, h), ours) << "our decoder";
    if (HaveFFmpeg())
        ExpectFFmpegPlays(enc.stream, ours, bytes, std::string("eoi_") + c.name);
}

const CallScript kCallScripts[] = {
    // Clips of one to five pictures: the reorder delay holds the second and
    // third, which the end of input must bring out.
    {"one", "p", "BBP"},
    {"two", "pp", "BBP"},
    {"two_p", "pp", "P"},
    {"three", "ppp", "BBP"},
    {"four", "pppp", "BBP"},
    {"five", "ppppp", "BBP"},
    {"five_bp", "ppppp", "BP"},
    // An end of input before the first picture still opens with an I-VOP.
    {"before_first", "-pppp", "BBP"},
    {"twice_before_first", "--ppppp", "PB"},
    // In mid-stream: inside the reorder delay, with B pictures waiting in
    // display order, with B pictures waiting behind a coded reference, and
    // repeated; the encoder goes on after each.
    {"inside_delay", "pp-ppp", "BBP"},
    {"b_waiting", "ppppp-pppp", "BBP"},
    {"behind_reference", "pppp-ppppp", "BBP"},
    {"each_picture", "p-p-p-p-p-", "BBP"},
    {"drained_mid", "pppppp---pppppp", "BBP"},
};
INSTANTIATE_TEST_SUITE_P(Encoder, EndOfInput, ::testing::ValuesIn(kCallScripts),
                         [](const ::testing::TestParamInfo<CallScript>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Content that shrinks toward the top-left quarter while it drifts up and to
// the left, so that along the right and bottom edges the searches find their
// best matches past the picture's true edge, in the samples that only fill
// out the last macroblock. Decoders that move an 8x8 block's position back to
// the true edge must still see the prediction the encoder made.
struct EdgeConfig {
    const char* name;
    int32_t width, height;
    int32_t options;
    const char* pattern;
    int32_t quant;
    int32_t frames;
};

// Value noise on a 5-sample grid over a gradient: detail for the searches at
// every position, continued smoothly past any edge.
double EdgeTexture(double u, double v, uint32_t salt)
{
    const double fu = std::floor(u / 5.0), fv = std::floor(v / 5.0);
    const double au = u / 5.0 - fu, av = v / 5.0 - fv;
    auto node = [&](double i, double j) {
        return double(Hash(uint32_t(int32_t(i) * 7919 + 104729) ^ salt, uint32_t(int32_t(j) * 31 + 7)) % 160);
    };
    const double top = node(fu, fv) * (1 - au) + node(fu + 1, fv) * au;
    const double bottom = node(fu, fv + 1) * (1 - au) + node(fu + 1, fv + 1) * au;
    return 40.0 + 0.15 * u + 0.1 * v + top * (1 - av) + bottom * av;
}

// I420 pictures with rows of w bytes: chroma planes of w / 2 columns and, for
// an odd height, a last chroma row that the encoder does not import.
std::vector<uint8_t> EdgeClip(int32_t w, int32_t h, int32_t frames)
{
    const int32_t cw = w / 2, ch = (h + 1) / 2;
    const size_t ySize = size_t(w) * h, cSize = size_t(cw) * ch;
    std::vector<uint8_t> clip(frames * (ySize + 2 * cSize));
    const double cx = 0.25 * w, cy = 0.25 * h;
    for (int32_t t = 0; t < frames; t++) {
        const double scale = std::pow(1.05, t);
        uint8_t* at = clip.data() + size_t(t) * (ySize + 2 * cSize);
        auto sample = [&](double x, double y, uint32_t salt) {
            const double u = cx + (x - cx) * scale + 1.75 * t, v = cy + (y - cy) * scale + 1.25 * t;
            return uint8_t(std::min(255.0, std::max(0.0, EdgeTexture(u, v, salt))));
        };
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                at[size_t(y) * w + x] = sample(x, y, 0);
        for (int32_t p = 1; p <= 2; p++)
            for (int32_t y = 0; y < ch; y++)
                for (int32_t x = 0; x < cw; x++)
                    at[ySize + size_t(p - 1) * cSize + size_t(y) * cw + x] =
                        sample(2 * x + 0.5, 2 * y + 0.5, uint32_t(p) * 0x51ED27u);
    }
    return clip;
}

class EdgeBlocks : public ReferenceIdctSuite<EdgeConfig> {};

TEST_P(EdgeBlocks, SearchedVectorsPlayInFFmpegAsReconstructed)
{
    const EdgeConfig& cfg = GetParam();
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<uint8_t> clip = EdgeClip(cfg.width, cfg.height, cfg.frames);
    const size_t bytes = clip.size() / size_t(cfg.frames);
    RoadEncoder enc;
    const int32_t quantizerType = (cfg.options & kOptMPEGQuant) ? kQuantMPEGDefault : kQuantH263;
    ASSERT_TRUE(enc.Open(cfg.width, cfg.height, RoadPrefs(cfg.options, cfg.quant, 300, quantizerType)));
    std::strncpy(enc.ctx->encoder.seams.typePattern, cfg.pattern, sizeof enc.ctx->encoder.seams.typePattern - 1);
    int32_t fourVectors = 0, direct = 0;
    for (int32_t k = 0; k < cfg.frames; k++) {
        ASSERT_EQ(enc.Encode(const_cast<uint8_t*>(clip.data()) + bytes * size_t(k), cfg.width, int64_t(bytes),
                             kPixI420),
                  kStatusOK)
            << "picture " << k;
        const MBMode* modes = enc.ctx->encoder.mbModes;
        for (int32_t i = 0; enc.ctx->bytesUsed > 0 && i < enc.ctx->vop->mbCount; i++) {
            if (enc.ctx->lastVopMode == VOP_P)
                fourVectors += (modes[i].flags & (kMBFourVectors | kMBCoded | kMBIntra)) ==
                               (kMBFourVectors | kMBCoded);
            else if (enc.ctx->lastVopMode == VOP_B)
                direct += (modes[i].flags >> 13) == 1;
        }
    }
    enc.Drain();
    ASSERT_EQ(enc.recon.size(), size_t(cfg.frames));
    // The clip must exercise the four-vector and direct paths it is there for.
    if (cfg.options & kOptFourMV) {
        EXPECT_GT(fourVectors, 0);
    }
    if (cfg.options & kOptBVops) {
        EXPECT_GT(direct, 0);
    }
    const std::vector<uint8_t> ours = enc.ReconInOrder();
    const size_t shown =
        size_t(cfg.width) * cfg.height + 2 * size_t((cfg.width + 1) / 2) * size_t((cfg.height + 1) / 2);
    ExpectFFmpegPlays(enc.stream, ours, shown, cfg.name);

    EXPECT_EQ(OwnDecode(enc.stream, cfg.width, cfg.height), ours) << "our decoder";
}

constexpr int32_t kSearch = kOptACPred | kOptSubPel | kOptFourMV;

const EdgeConfig kEdges[] = {
    // At a multiple of 16 no block is moved, but B macroblocks coded forward
    // or backward next to four-vector ones must still be predicted whole.
    {"qpel_b_112x80", 112, 80, kSearch | kOptQuarterPel | kOptBVops, "BP", 3, 7},
    {"qpel_b_170x130", 170, 130, kSearch | kOptQuarterPel | kOptBVops, "PBB", 4, 7},
    {"hpel_b_170x130", 170, 130, kSearch | kOptBVops, "BP", 3, 7},
    {"bit_count_170x130", 170, 130, kSearch | kOptBitCountDecision, "P", 4, 5},
    {"qpel_b_98x66", 98, 66, kSearch | kOptQuarterPel | kOptBVops, "BP", 3, 7},
    {"hpel_b_98x66", 98, 66, kSearch | kOptBVops, "PBB", 4, 7},
    {"qpel_b_720x572", 720, 572, kSearch | kOptQuarterPel | kOptBVops, "BP", 4, 5},
    {"qpel_one_mb_wide_14x90", 14, 90, kSearch | kOptQuarterPel | kOptBVops, "BP", 2, 7},
    {"hpel_one_mb_wide_16x90", 16, 90, kSearch | kOptBVops, "BP", 2, 7},
    // Odd sizes: decoders keep the last chroma column and row, which the
    // four-vector chroma vector may reach but not pass (half the width and
    // height, rounded down), while one-vector prediction reads on into the
    // macroblock-aligned picture.
    {"hpel_b_33x33", 33, 33, kSearch | kOptBVops, "BP", 3, 7},
    {"qpel_b_mpeg_33x33", 33, 33, kSearch | kOptQuarterPel | kOptBVops | kOptMPEGQuant, "PBB", 4, 7},
    {"hpel_b_mpeg_35x19", 35, 19, kSearch | kOptBVops | kOptMPEGQuant, "PBB", 3, 7},
    {"qpel_b_35x19", 35, 19, kSearch | kOptQuarterPel | kOptBVops, "BP", 3, 7},
    {"hpel_b_49x33", 49, 33, kSearch | kOptBVops, "PBB", 4, 7},
    {"qpel_b_mpeg_49x33", 49, 33, kSearch | kOptQuarterPel | kOptBVops | kOptMPEGQuant, "BP", 3, 7},
};
INSTANTIATE_TEST_SUITE_P(Encoder, EdgeBlocks, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<EdgeConfig>& i) { return std::string(i.param.name); });

}  // namespace
