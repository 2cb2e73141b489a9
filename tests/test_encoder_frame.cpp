// The frame road's bookkeeping: coding order and B reordering, the calls that
// emit nothing, key-frame flags and rounding control, refused pictures and
// refused input, the worst-case output buffer, and the texture coder's
// per-block and per-macroblock decisions. Streams are checked against our
// own decoder here; test_encoder_road plays them in FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/Memory.h"
#include "encoder_road_support.h"

namespace {

class EncoderFrame : public ReferenceIdct<::testing::Test> {};

// A moving gradient with a little noise, I420 at w x h.
std::vector<uint8_t> MovingPicture(int32_t w, int32_t h, int32_t k, uint32_t seed = 1)
{
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    std::mt19937 rng(seed + uint32_t(k));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p[size_t(y) * w + x] = uint8_t((x * 3 + y * 2 + 5 * k) & 0xFF) ^ uint8_t(rng() & 3);
    for (size_t i = size_t(w) * h; i < p.size(); i++)
        p[i] = uint8_t(128 + (i % 7) * 3 + k);
    return p;
}

struct Call {
    int32_t bytes;
    int32_t frame;  // frame number of the coded picture, -1 when nothing was coded
    int32_t type;
};

// Feeds `pictures` pictures and drains; returns what each call produced.
std::vector<Call> FeedAndDrain(RoadEncoder* enc, int32_t w, int32_t h, int32_t pictures)
{
    std::vector<Call> calls;
    auto note = [&]() {
        const bool coded = enc->ctx->bytesUsed > 0;
        calls.push_back({enc->ctx->bytesUsed, coded ? enc->ctx->encoder.currentFrame->frameNumber : -1,
                         coded ? enc->ctx->lastVopMode : -1});
    };
    for (int32_t k = 0; k < pictures; k++) {
        std::vector<uint8_t> p = MovingPicture(w, h, k);
        EXPECT_EQ(enc->Encode(p.data(), w, int64_t(p.size()), kPixI420), kStatusOK);
        note();
    }
    for (int i = 0; i < 4; i++) {
        enc->ctx->pixMap->base = nullptr;
        EXPECT_EQ(Compress_Frame(enc->ctx), kStatusOK);
        if (enc->ctx->bytesUsed > 0)
            enc->Take();
        note();
    }
    return calls;
}

TEST_F(EncoderFrame, BPicturesComeOutAfterTheirFutureReference)
{
    struct Case {
        const char* pattern;
        int32_t pictures;
        std::vector<int32_t> frames;  // coded picture per call, -1 for none
        std::vector<int32_t> types;   // types of the coded pictures, in coding order
    };
    const Case kCases[] = {
        // I B B P B B P: 0, -, -, 3, 1, 2, 6, then 4 and 5 on the drain.
        {"BBP", 7, {0, -1, -1, 3, 1, 2, 6, 4, 5, -1, -1}, {1, 2, 3, 3, 2, 3, 3}},
        // A third B in a row is a P when two are allowed.
        {"BBB", 5, {0, -1, -1, 3, 1, 2, 4, -1, -1}, {1, 2, 3, 3, 2}},
        // B pictures left without a future reference at the end are coded
        // as P pictures, in display order.
        {"BBP", 3, {0, -1, -1, 1, 2, -1, -1}, {1, 2, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern + std::string(" x") + std::to_string(c.pictures));
        RoadEncoder enc;
        ASSERT_TRUE(enc.Open(64, 48, RoadPrefs(kOptBVops | kOptACPred, 5)));
        std::strcpy(enc.ctx->encoder.seams.typePattern, c.pattern);
        const std::vector<Call> calls = FeedAndDrain(&enc, 64, 48, c.pictures);
        std::vector<int32_t> frames;
        for (const Call& call : calls)
            frames.push_back(call.frame);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(enc.codedTypes, c.types);
        EXPECT_EQ(OwnDecode(enc.stream, 64, 48), enc.ReconInOrder());
    }
}

TEST_F(EncoderFrame, KeyFlagAndRoundingFollowTheCodedPictures)
{
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(64, 48, RoadPrefs(kOptBVops, 5, 6)));
    std::strcpy(enc.ctx->encoder.seams.typePattern, "BBP");
    std::vector<int32_t> rounding;
    for (int32_t k = 0; k < 12; k++) {
        const uint8_t keyBefore = enc.ctx->lastWasKey;
        std::vector<uint8_t> p = MovingPicture(64, 48, k);
        ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
        if (enc.ctx->bytesUsed == 0) {
            EXPECT_EQ(enc.ctx->lastWasKey, keyBefore) << "a call that codes nothing leaves the flag";
            continue;
        }
        EXPECT_EQ(enc.ctx->lastWasKey, enc.ctx->lastVopMode == VOP_I ? 1 : 0) << "call " << k;
        if (enc.ctx->lastVopMode == VOP_P)
            rounding.push_back(enc.ctx->vop->rounding);
        if (enc.ctx->lastVopMode == VOP_I)
            rounding.push_back(-1);
    }
    // I, then P pictures alternating 0, 1, ... from 0 after every I; the B
    // pictures between them change nothing.
    int32_t expect = 0;
    for (int32_t r : rounding) {
        if (r < 0) {
            expect = 0;
            continue;
        }
        EXPECT_EQ(r, expect);
        expect ^= 1;
    }
    EXPECT_GE(rounding.size(), 5u);
}

TEST_F(EncoderFrame, RefusedPicturesGiveTheirNodeAndReferenceBack)
{
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(64, 48, RoadPrefs(kOptACPred, 4)));
    for (int32_t k = 0; k < 2; k++) {
        std::vector<uint8_t> p = MovingPicture(64, 48, k);
        ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
    }
    // More refusals than there are input nodes: each one returns its node.
    enc.ctx->encoder.seams.refuseFrames = 6;
    const int32_t frameNumber = enc.ctx->frameNumber;
    for (int32_t k = 0; k < 6; k++) {
        std::vector<uint8_t> p = MovingPicture(64, 48, 2);
        EXPECT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusFrameFailed);
        EXPECT_EQ(enc.ctx->bytesUsed, 0);
    }
    EXPECT_EQ(enc.ctx->frameNumber, frameNumber);
    int nodes = 0;
    for (IPF* n = enc.ctx->encoder.freeFrames.first; n; n = n->newer)
        nodes++;
    EXPECT_EQ(nodes, 4);
    // The pictures after the refusals predict from the last coded one.
    for (int32_t k = 2; k < 5; k++) {
        std::vector<uint8_t> p = MovingPicture(64, 48, k);
        ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
        EXPECT_EQ(enc.ctx->lastVopMode, VOP_P);
    }
    EXPECT_EQ(OwnDecode(enc.stream, 64, 48), enc.ReconInOrder());
}

TEST_F(EncoderFrame, BadInputIsRefusedAndChangesNothing)
{
    EXPECT_EQ(Compress_Frame(nullptr), kStatusFrameFailed);
    VantoParams* decoder = Params_Create(kKindMPEG4, 4, 64, 48, 64, 48);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Compress_Frame(decoder), kStatusFrameFailed);
    Params_Destroy(decoder);

    // Sizes whose buffers overflow int32 byte counts make no context.
    EXPECT_EQ(Params_Create(kKindEncoder, 0, 40000, 40000, 40000, 40000), nullptr);
    EXPECT_EQ(Params_Create(kKindEncoder, 0, 16, 16, INT32_MAX, 1), nullptr);

    struct Case {
        const char* what;
        int32_t format;
        int32_t rowBytes;
        int64_t bytes;
        int32_t right, bottom, left;
        CodecStatus status;
    };
    const int64_t full = 64 * 48 * 3 / 2;
    const Case kCases[] = {
        {"unknown layout", 99, 64, full, 64, 48, 0, kStatusUnsupported},
        {"decoder-only layout", kPixRGB555, 128, 128 * 48, 64, 48, 0, kStatusUnsupported},
        {"one byte short", kPixI420, 64, full - 1, 64, 48, 0, kStatusFrameFailed},
        {"rows too short", kPixBGRA, 64 * 4 - 1, 64 * 4 * 48, 64, 48, 0, kStatusFrameFailed},
        {"wider picture", kPixI420, 80, 80 * 48 * 2, 80, 48, 0, kStatusFrameFailed},
        {"shorter picture", kPixI420, 64, full, 64, 40, 0, kStatusFrameFailed},
        {"rectangle left of the picture", kPixI420, 64, full, 63, 48, -1, kStatusFrameFailed},
    };
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(64, 48, RoadPrefs(kOptACPred, 4)));
    std::vector<uint8_t> p = MovingPicture(64, 48, 0);
    p.resize(size_t(80 * 48 * 2), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        enc.ctx->pixMap->right = c.right;
        enc.ctx->pixMap->bottom = c.bottom;
        enc.ctx->pixMap->left = c.left;
        EXPECT_EQ(enc.Encode(p.data(), c.rowBytes, c.bytes, c.format), c.status);
        EXPECT_EQ(enc.ctx->bytesUsed, 0);
        EXPECT_EQ(enc.ctx->frameNumber, 0);
    }
    enc.ctx->pixMap->right = 64;
    enc.ctx->pixMap->bottom = 48;
    enc.ctx->pixMap->left = 0;
    for (int32_t k = 0; k < 5; k++) {
        std::vector<uint8_t> q = MovingPicture(64, 48, k);
        ASSERT_EQ(enc.Encode(q.data(), 64, int64_t(q.size()), kPixI420), kStatusOK) << "picture " << k;
    }
    EXPECT_EQ(OwnDecode(enc.stream, 64, 48), enc.ReconInOrder());
}

TEST_F(EncoderFrame, NoiseAtTheLowestQuantiserFitsTheBuffer)
{
    // With tiny custom weights most levels of noise are clamped escapes and
    // the VOP takes more than the 4 bytes per sample the buffer once held.
    for (int32_t quantizerType : {0, 2}) {
        SCOPED_TRACE(quantizerType);
        RoadEncoder enc;
        ASSERT_TRUE(enc.Open(64, 64, RoadPrefs(0, 1, 300, quantizerType)));
        std::mt19937 rng(7);
        std::vector<uint8_t> p(64 * 64 * 3 / 2);
        for (uint8_t& b : p)
            b = uint8_t(rng());
        ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
        if (quantizerType == kQuantMPEGCustom) {
            EXPECT_GT(enc.ctx->bytesUsed, 4 * 64 * 64);
        }
        EXPECT_LE(enc.ctx->bytesUsed, enc.ctx->length);
        EXPECT_EQ(OwnDecode(enc.stream, 64, 64), enc.ReconInOrder());
    }
}

TEST_F(EncoderFrame, ABufferShorterThanTheVopIsEnlargedFirst)
{
    // A buffer smaller than the worst-case VOP: without the memory for a
    // larger one the picture fails with a status and nothing is written past
    // the end; with it, the picture is coded whole.
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(64, 48, RoadPrefs(0, 2)));
    const int32_t capacity = 1000;
    std::memset(enc.ctx->outputBuffer, 0xA5, size_t(enc.ctx->length));
    enc.ctx->length = capacity;
    std::vector<uint8_t> p = MovingPicture(64, 48, 0);
    Mem_FailAfter(1);
    EXPECT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusNoMemory);
    Mem_FailAfter(0);
    EXPECT_EQ(enc.ctx->bytesUsed, 0);
    EXPECT_EQ(enc.ctx->frameNumber, 0);
    for (int32_t i = capacity; i < capacity + 64; i++)
        ASSERT_EQ(enc.ctx->outputBuffer[i], 0xA5) << "byte " << i;
    ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
    EXPECT_GT(enc.ctx->bytesUsed, capacity);
    EXPECT_EQ(enc.ctx->length, Compress_OutputCapacity(12, 0));
    EXPECT_EQ(OwnDecode(enc.stream, 64, 48), enc.ReconInOrder());
}

TEST_F(EncoderFrame, OptionsComeBackAfterEveryVop)
{
    // First pass with a fast first pass: quarter pel, four vectors and
    // sub-pel are off for the VOP (the VOL says quarter_sample 0) and back on
    // afterwards; every VOP after the first is reported as one byte.
    RoadEncoder enc;
    VantoPrefs prefs = RoadPrefs(kOptQuarterPel | kOptFourMV | kOptSubPel | kOptFastFirstPass | kOptAdaptiveQuant, 4);
    prefs.encoderMode = TWOPASS_FIRST;
    // The pass writes its log; keep it out of the working directory.
    const std::string log = ScratchBase("first_pass_options") + ".log";
    std::snprintf(prefs.dualPassFileName, sizeof prefs.dualPassFileName, "%s", log.c_str());
    ASSERT_TRUE(enc.Open(64, 48, prefs));
    const uint32_t options = enc.ctx->encoder.options;
    std::vector<int32_t> bytes;
    for (int32_t k = 0; k < 3; k++) {
        std::vector<uint8_t> p = MovingPicture(64, 48, k);
        ASSERT_EQ(enc.Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
        bytes.push_back(enc.ctx->bytesUsed);
        EXPECT_EQ(enc.ctx->encoder.options, options);
        EXPECT_EQ(enc.ctx->quarterSample, 0);
    }
    EXPECT_GT(bytes[0], 100);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(ReadFileBytes(log).size(), 60u);
    std::remove(log.c_str());
}

// Compress_CodeTexture on hand-made levels: blocks already transformed, one
// macroblock, the quantiser's rounding known (H.263 inter: |c| / 2q after
// subtracting q / 2).
TEST_F(EncoderFrame, TextureCoderDecidesWhatIsCoded)
{
    struct Case {
        const char* what;
        int32_t qp;
        int32_t position;  // raster position of the only nonzero coefficient in block 0
        int16_t value;
        bool fourVectors;
        Motion block2;
        bool coded, block0;
    };
    const Case kCases[] = {
        {"single AC 1 at QP 1", 1, 9, 3, false, {0, 0}, false, false},
        {"single AC 1 at QP 2", 2, 9, 5, false, {0, 0}, true, true},
        // A DC level is kept below the threshold, but this one (3 after
        // dequantisation) reconstructs to an all-zero block.
        {"DC level 1 at QP 1", 1, 0, 3, false, {0, 0}, false, false},
        {"DC level 1 at QP 2", 2, 0, 5, false, {0, 0}, true, true},
        {"empty, still", 4, 9, 0, false, {0, 0}, false, false},
        {"empty, four vectors, block 2 moved", 4, 9, 0, true, {2, -2}, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        alignas(16) int16_t src[384] = {}, levels[384] = {}, recon[384] = {};
        src[c.position] = c.value;
        MBMode mode = {};
        mode.flags = uint16_t(kMBCoded | kMBCbpMask | (c.fourVectors ? kMBFourVectors : 0));
        mode.qp = uint8_t(c.qp);
        Motion4 forward = {};
        forward.v[2] = c.block2;
        uint8_t any = 0;
        Compress_CodeTexture(VOP_P, &forward, 1, &mode, src, levels, recon, 0, nullptr, nullptr, &any, 0, 1);
        EXPECT_EQ((mode.flags & kMBCoded) != 0, c.coded);
        EXPECT_EQ((mode.flags & 1) != 0, c.block0);
        EXPECT_EQ((mode.flags & 0x3E), 0);
        EXPECT_EQ((mode.flags & kMBFourVectors) != 0, c.fourVectors && c.coded);
        EXPECT_EQ(any, c.coded ? 1 : 0);
    }

    // The QP moves at most 2 from the last coded macroblock's; not-coded
    // macroblocks do not move it.
    alignas(16) int16_t src[3 * 384] = {}, levels[3 * 384] = {}, recon[3 * 384] = {};
    src[0] = 400;
    src[2 * 384] = 400;
    MBMode modes[3] = {};
    const uint8_t qps[3] = {4, 20, 9};
    for (int i = 0; i < 3; i++) {
        modes[i].flags = kMBCoded | kMBCbpMask;
        modes[i].qp = qps[i];
    }
    Motion4 forward[3] = {};
    uint8_t any = 0;
    Compress_CodeTexture(VOP_P, forward, 3, modes, src, levels, recon, 0, nullptr, nullptr, &any, 0, 1);
    EXPECT_EQ(modes[0].qp, 4);
    EXPECT_EQ(modes[1].flags & kMBCoded, 0);
    EXPECT_EQ(modes[2].qp, 6);
}

TEST_F(EncoderFrame, EveryMacroblockIsMeasured)
{
    // 40x40 pads to 3x3 macroblocks: the last column and row are partly
    // edge-extended samples, and are measured like the others.
    RoadEncoder enc;
    ASSERT_TRUE(enc.Open(40, 40, RoadPrefs(0, 4)));
    std::vector<uint8_t> p(40 * 40 * 3 / 2, 128);
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++)
            p[size_t(y) * 40 + x] = uint8_t((x / 16) * 60 + (y / 16) * 20 + ((x + y) & 1) * (1 + x / 16));
    ASSERT_EQ(enc.Encode(p.data(), 40, int64_t(p.size()), kPixI420), kStatusOK);
    const IPF* node = enc.ctx->encoder.currentFrame;
    const Plane* y = node->y;
    int32_t total = 0;
    for (int32_t i = 0; i < 9; i++) {
        const uint8_t* mb = y->origin + (i / 3) * 16 * y->stride + (i % 3) * 16;
        int32_t sum = 0;
        for (int32_t r = 0; r < 16; r++)
            for (int32_t c = 0; c < 16; c++)
                sum += mb[r * y->stride + c];
        const int32_t mean = sum / 256;
        int32_t activity = 0;
        for (int32_t r = 0; r < 16; r++)
            for (int32_t c = 0; c < 16; c++)
                activity += std::abs(mb[r * y->stride + c] - mean);
        EXPECT_EQ(node->mbStats[i].mean, mean) << "macroblock " << i;
        EXPECT_EQ(node->mbStats[i].activity, activity) << "macroblock " << i;
        total += activity;
    }
    EXPECT_GT(node->mbStats[8].activity, 0);
    EXPECT_EQ(node->totalActivity, total);
}

TEST_F(EncoderFrame, CodedMacroblocksAreTransformedBySlot48)
{
    ASSERT_EQ(gHooks.Compress_ForwardDCTCoded, &Compress_ForwardDCTCoded);
    alignas(16) int16_t blocks[3 * 384];
    for (int i = 0; i < 3 * 384; i++)
        blocks[i] = int16_t((i * 37) % 101 - 50);
    alignas(16) int16_t expect[3 * 384];
    std::memcpy(expect, blocks, sizeof blocks);
    for (int k = 0; k < 6; k++) {
        gHooks.FDCT_AAN(expect + 64 * k);
        gHooks.FDCT_AAN(expect + 2 * 384 + 64 * k);
    }
    MBMode modes[3] = {};
    modes[0].flags = kMBCoded | kMBCbpMask;
    modes[1].flags = kMBCbpMask;  // not coded: left as it is
    modes[2].flags = kMBIntra | kMBCbpMask;
    gHooks.Compress_ForwardDCTCoded(3, modes, blocks);
    EXPECT_EQ(std::memcmp(blocks, expect, sizeof blocks), 0);
}

// Encoders share nothing they write once their contexts exist: two coding
// at once on two threads write the streams each writes alone (a race would
// show here, and at once under a thread sanitizer).
TEST_F(EncoderFrame, EncodersOnTwoThreadsWriteWhatEachWritesAlone)
{
    VantoPrefs prefs[2] = {
        RoadPrefs(kOptFourMV | kOptSubPel | kOptQuarterPel | kOptBVops | kOptBitCountDecision | kOptAdaptiveQuant, 4,
                  300, 1),
        RoadPrefs(kOptSubPel | kOptBVops | kOptACPred, 6),
    };
    prefs[1].encoderMode = ONEPASS_BITRATE_ABR;
    prefs[1].dataRate = 200000;
    prefs[1].frameBytes = 1000;
    auto encode = [](RoadEncoder* enc, uint32_t seed) {
        for (int32_t k = 0; k < 10; k++) {
            std::vector<uint8_t> p = MovingPicture(64, 48, k, seed);
            EXPECT_EQ(enc->Encode(p.data(), 64, int64_t(p.size()), kPixI420), kStatusOK);
        }
        enc->Drain();
    };
    std::vector<uint8_t> alone[2];
    for (int i = 0; i < 2; i++) {
        RoadEncoder enc;
        ASSERT_TRUE(enc.Open(64, 48, prefs[i]));
        encode(&enc, uint32_t(i + 1));
        alone[i] = enc.stream;
    }
    // Contexts are made on one thread; only the coding runs at once.
    RoadEncoder together[2];
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(together[i].Open(64, 48, prefs[i]));
    std::thread second(encode, &together[1], 2u);
    encode(&together[0], 1u);
    second.join();
    for (int i = 0; i < 2; i++) {
        EXPECT_FALSE(alone[i].empty());
        EXPECT_EQ(together[i].stream, alone[i]) << "encoder " << i;
    }
}

}  // namespace
