// The preferences record: its byte layout, validation, upgrade, matrix
// import/export and how it is applied to a context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/QuantTables.h"
#include "core/VantoParams.h"
#include "core/VantoPrefs.h"

namespace {

VantoPrefs Defaults()
{
    VantoPrefs p;
    memset(&p, 0xAB, sizeof p);  // SetDefaults must write every byte
    Prefs_SetDefaults(&p);
    return p;
}

// Reads four bytes as little-endian whatever the host byte order: bytes 01 02 05 04 give
// 0x04050201.
int32_t Int32At(const uint8_t* bytes, size_t offset)
{
    return int32_t(uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
                   uint32_t(bytes[offset + 3]) << 24);
}

TEST(Prefs, DefaultRecordHasTheFixedByteLayout)
{
    const VantoPrefs p = Defaults();
    // The record is 2664 bytes. Name buffers of 1024 bytes sit at 40 and 1064, int fields start at
    // 2088, a float sits at 2104 and 24 zero bytes at 2108. Two 64-weight int matrices at 2152 and
    // 2408 end the record at 2408 + 64 × 4 = 2664.
    uint8_t bytes[2664];
    static_assert(sizeof bytes == sizeof p, "record size");
    memcpy(bytes, &p, sizeof bytes);

    EXPECT_EQ(0, memcmp(bytes, "2LEK", 4));
    // (offset, value) of every int32 default, little-endian.
    const std::pair<size_t, int32_t> ints[] = {
        {4, 0x04050201}, {8, 2664}, {12, 1},    {16, 3},    {20, 4},    {24, 6144}, {28, 300},
        {32, 0},         {36, 0x6403}, {2088, 150}, {2092, 2}, {2096, 22}, {2100, 0}, {2132, 1},
        {2136, 1},       {2140, 1},    {2144, 3},   {2148, 0}, {2152, 8},  {2152 + 63 * 4, 45}, {2408, 16},
    };
    for (const auto& [offset, value] : ints)
        EXPECT_EQ(Int32At(bytes, offset), value) << "offset " << offset;
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 40), "kelo2pass.log");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1064), "kelo2pass.mv");
    float fraction;
    memcpy(&fraction, bytes + 2104, 4);
    EXPECT_EQ(fraction, 0.2f);
    for (size_t i = 2108; i < 2132; i++)
        EXPECT_EQ(bytes[i], 0) << i;
    // The rest of the first name, after its 13 characters and terminator, must be zero, so equal
    // records also compare equal byte for byte.
    for (size_t i = 40 + 14; i < 1064; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(Int32At(bytes, 2152 + 4 * k), gDefaultIntraMatrix[k]);
        EXPECT_EQ(Int32At(bytes, 2408 + 4 * k), gDefaultInterMatrix[k]);
    }

    // A record read back from its bytes is the same record.
    VantoPrefs back;
    memcpy(&back, bytes, sizeof back);
    EXPECT_EQ(0, memcmp(&back, &p, sizeof p));
    EXPECT_EQ(Prefs_Validate(&back), 0);
    EXPECT_EQ(Prefs_Size(), 2664);
}

TEST(Prefs, ValidationRules)
{
    struct Case {
        const char* what;
        std::function<void(VantoPrefs&)> change;
        bool valid;
    };
    // Each case sits on one side of a bound. Mode −1 and 5 are refused, 4 is kept. Constant
    // quality 31 is kept, 0 and 32 refused. Min quality may equal max (22 by default) but not
    // exceed it. The fraction may be 1.0 but not just beyond 0 or 1, nor NaN. Speed −1 is kept, −2
    // and 5 refused. Weights of 0 or 256 are refused, and inter[0] 255 is kept. 1023 letters leave
    // the default's zero as the name's last byte; 1024 leave it unterminated.
    const Case cases[] = {
        {"defaults", [](VantoPrefs&) {}, true},
        {"magic", [](VantoPrefs& p) { p.magic = 0x4B454C31; }, false},
        {"version", [](VantoPrefs& p) { p.version = 0x04050200; }, false},
        {"size", [](VantoPrefs& p) { p.size = 2660; }, false},
        {"mode -1", [](VantoPrefs& p) { p.encoderMode = -1; }, false},
        {"mode 4", [](VantoPrefs& p) { p.encoderMode = 4; }, true},
        {"mode 5", [](VantoPrefs& p) { p.encoderMode = 5; }, false},
        {"quality 0", [](VantoPrefs& p) { p.constantQuality = 0; }, false},
        {"quality 31", [](VantoPrefs& p) { p.constantQuality = 31; }, true},
        {"quality 32", [](VantoPrefs& p) { p.constantQuality = 32; }, false},
        {"min above max", [](VantoPrefs& p) { p.minQuality = 23; }, false},
        {"min equal max", [](VantoPrefs& p) { p.minQuality = 22; }, true},
        {"max 32", [](VantoPrefs& p) { p.maxQuality = 32; }, false},
        {"min 0", [](VantoPrefs& p) { p.minQuality = 0; }, false},
        {"key span 0", [](VantoPrefs& p) { p.maxKeyFrameSpan = 0; }, true},
        {"key span -1", [](VantoPrefs& p) { p.maxKeyFrameSpan = -1; }, false},
        {"goal 2", [](VantoPrefs& p) { p.dualPassQualityGoal = 2; }, false},
        {"empty name", [](VantoPrefs& p) { p.dualPassFileName[0] = 0; }, false},
        {"1023-char name", [](VantoPrefs& p) { memset(p.dualPassFileName, 'a', 1023); }, true},
        {"unterminated name", [](VantoPrefs& p) { memset(p.dualPassFileName, 'a', 1024); }, false},
        {"suppress -1", [](VantoPrefs& p) { p.dualPassSuppressLastFrames = -1; }, false},
        {"fraction 1.0", [](VantoPrefs& p) { p.dualPassSuppressFraction = 1.0f; }, true},
        {"fraction above 1", [](VantoPrefs& p) { p.dualPassSuppressFraction = 1.0001f; }, false},
        {"fraction below 0", [](VantoPrefs& p) { p.dualPassSuppressFraction = -0.0001f; }, false},
        {"fraction NaN", [](VantoPrefs& p) { p.dualPassSuppressFraction = std::nanf(""); }, false},
        {"aspect 0", [](VantoPrefs& p) { p.aspectRatio = 0; }, false},
        {"aspect 15", [](VantoPrefs& p) { p.aspectRatio = 15; }, true},
        {"par 257", [](VantoPrefs& p) { p.parWidth = 257; }, false},
        {"par 0", [](VantoPrefs& p) { p.parHeight = 0; }, false},
        {"speed -1", [](VantoPrefs& p) { p.speedVsQuality = -1; }, true},
        {"speed -2", [](VantoPrefs& p) { p.speedVsQuality = -2; }, false},
        {"speed 5", [](VantoPrefs& p) { p.speedVsQuality = 5; }, false},
        {"quantizer 3", [](VantoPrefs& p) { p.quantizerType = 3; }, false},
        {"intra[0] 16", [](VantoPrefs& p) { p.customIntraMatrix[0] = 16; }, false},
        {"intra weight 0", [](VantoPrefs& p) { p.customIntraMatrix[9] = 0; }, false},
        {"intra weight 256", [](VantoPrefs& p) { p.customIntraMatrix[63] = 256; }, false},
        {"inter[0] 255", [](VantoPrefs& p) { p.customInterMatrix[0] = 255; }, true},
        {"inter weight 0", [](VantoPrefs& p) { p.customInterMatrix[0] = 0; }, false},
        {"unchecked fields", [](VantoPrefs& p) { p.frameBytes = -5; p.dataRate = -1; p.options = -1;
                                                 p.reserved2108[0] = 7; p.mvFileName[0] = 0; }, true},
    };
    for (const Case& c : cases) {
        VantoPrefs p = Defaults();
        c.change(p);
        EXPECT_EQ(Prefs_Validate(&p), c.valid ? 0 : -1) << c.what;
    }
}

TEST(Prefs, ValidateCopyUpgradesOlderRecordsAndReplacesBadOnes)
{
    const VantoPrefs defaults = Defaults();

    // An older record: its first 2000 bytes carry over, the rest are defaults.
    VantoPrefs old = Defaults();
    // Bytes 12..1999 of the older record carry over, while version and size become current. The
    // inter weight changed below lies at 2408 + 5 × 4 = 2428, past 2000, so it takes its default.
    old.version = 0x04000000;
    old.size = 2000;
    old.constantQuality = 17;
    strcpy(old.dualPassFileName, "older.log");
    old.aspectRatio = 9;  // beyond its size: replaced
    old.speedVsQuality = 0;
    old.customInterMatrix[5] = 99;
    VantoPrefs out;
    EXPECT_EQ(Prefs_ValidateCopy(&old, &out), 0);
    EXPECT_EQ(out.version, kPrefsVersion);
    EXPECT_EQ(out.size, 2664);
    EXPECT_EQ(out.constantQuality, 17);
    EXPECT_STREQ(out.dualPassFileName, "older.log");
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(&out) + 12, reinterpret_cast<const uint8_t*>(&old) + 12,
                        2000 - 12));
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(&out) + 2000,
                        reinterpret_cast<const uint8_t*>(&defaults) + 2000, 664));

    struct Bad {
        const char* what;
        std::function<void(VantoPrefs&)> change;
    };
    // Each record is refused: a version below 0x04000000, a wrong magic, an invalid current
    // record, or an older one whose carried-over bytes are invalid. The first two carry an
    // otherwise valid change.
    const Bad bads[] = {
        {"version too old", [](VantoPrefs& p) { p.version = 0x03FFFFFF; p.constantQuality = 9; }},
        {"wrong magic", [](VantoPrefs& p) { p.magic = 0; p.constantQuality = 9; }},
        {"current but invalid", [](VantoPrefs& p) { p.minQuality = 30; p.constantQuality = 9; }},
        {"older, kept field invalid", [](VantoPrefs& p) { p.version = 0x04000000; p.size = 2000; p.constantQuality = 0; }},
    };
    for (const Bad& b : bads) {
        VantoPrefs src = Defaults();
        b.change(src);
        // Prefilling with 0x11 shows that every refusal writes a full default record to out.
        memset(&out, 0x11, sizeof out);
        EXPECT_EQ(Prefs_ValidateCopy(&src, &out), -1) << b.what;
        EXPECT_EQ(0, memcmp(&out, &defaults, sizeof out)) << b.what;
    }

    // Sizes outside 0..2664 are clamped; the copy may be made in place.
    VantoPrefs huge = Defaults();
    huge.version = 0x04010000;
    huge.size = 1 << 30;
    huge.constantQuality = 12;
    // A size of 1 << 30 is treated as 2664, so every byte is kept; source and destination may be
    // the same record.
    EXPECT_EQ(Prefs_ValidateCopy(&huge, &huge), 0);
    EXPECT_EQ(huge.constantQuality, 12);
    EXPECT_EQ(huge.size, 2664);
    VantoPrefs negative = Defaults();
    negative.version = 0x04010000;
    negative.size = -8;
    negative.constantQuality = 12;
    // A size of −8 counts as 0, so nothing carries over and constant quality takes the default 3
    // rather than 12.
    EXPECT_EQ(Prefs_ValidateCopy(&negative, &out), 0);
    EXPECT_EQ(out.constantQuality, 3);

    VantoPrefs broken = Defaults();
    broken.customIntraMatrix[0] = 16;
    // Repair resets an invalid record to the defaults and returns −1.
    EXPECT_EQ(Prefs_Repair(&broken), -1);
    EXPECT_EQ(0, memcmp(&broken, &defaults, sizeof broken));
}

TEST(Prefs, NewAndDelete)
{
    // A new record holds the defaults; deleting null does nothing.
    VantoPrefs* p = Prefs_New();
    ASSERT_NE(p, nullptr);
    const VantoPrefs defaults = Defaults();
    EXPECT_EQ(0, memcmp(p, &defaults, sizeof defaults));
    Prefs_Delete(p);
    Prefs_Delete(nullptr);
}

TEST(Prefs, MatrixBufferImportAndExport)
{
    VantoPrefs p = Defaults();
    // The buffer is 128 bytes: 64 intra weights, then 64 inter weights, one byte each. A null
    // buffer just returns the size, and format 1 is refused.
    EXPECT_EQ(Prefs_Export_MatrixBuffer(&p, 0, nullptr), 128);
    EXPECT_EQ(Prefs_Export_MatrixBuffer(&p, 1, nullptr), -1);
    uint8_t buffer[128];
    EXPECT_EQ(Prefs_Export_MatrixBuffer(&p, 0, buffer), 128);
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(buffer[k], gDefaultIntraMatrix[k]);
        EXPECT_EQ(buffer[64 + k], gDefaultInterMatrix[k]);
    }

    uint8_t heavy[128];
    memset(heavy, 200, sizeof heavy);
    heavy[0] = 8;
    heavy[64] = 1;
    VantoPrefs q = Defaults();
    q.constantQuality = 7;
    // Import replaces only the two matrices, leaving fields such as constant quality, and
    // exporting again gives the same bytes.
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, heavy, 128), 0);
    EXPECT_EQ(q.customIntraMatrix[0], 8);
    EXPECT_EQ(q.customIntraMatrix[63], 200);
    EXPECT_EQ(q.customInterMatrix[0], 1);
    EXPECT_EQ(q.customInterMatrix[1], 200);
    EXPECT_EQ(q.constantQuality, 7);
    uint8_t again[128];
    EXPECT_EQ(Prefs_Export_MatrixBuffer(&q, 0, again), 128);
    EXPECT_EQ(0, memcmp(again, heavy, 128));

    // Refusals leave the record unchanged.
    const VantoPrefs before = q;
    uint8_t zeroWeight[128];
    memcpy(zeroWeight, heavy, 128);
    zeroWeight[100] = 0;
    uint8_t dc16[128];
    memcpy(dc16, heavy, 128);
    dc16[0] = 16;
    // A short buffer, intra[0] 16, a zero weight and a null buffer are each refused.
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, heavy, 127), -1);
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, dc16, 128), -1);
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, zeroWeight, 128), -1);
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, nullptr, 128), -1);
    EXPECT_EQ(0, memcmp(&q, &before, sizeof q));

    VantoPrefs invalid = Defaults();
    invalid.maxQuality = 0;
    // Export refuses a record that fails validation.
    EXPECT_EQ(Prefs_Export_MatrixBuffer(&invalid, 0, buffer), -1);
}

TEST(Prefs, MatrixFileRoundTrip)
{
    const std::string dir = testing::TempDir();
    const std::string path = dir + "kelo_matrix_test.bin";
    const std::string shortPath = dir + "kelo_matrix_short.bin";
    VantoPrefs p = Defaults();
    // intra[0] keeps its default; the other weights, 11..73 and 192..255, all lie within 1..255.
    for (int k = 1; k < 64; k++)
        p.customIntraMatrix[k] = 10 + k;
    for (int k = 0; k < 64; k++)
        p.customInterMatrix[k] = 255 - k;
    ASSERT_EQ(Prefs_Export_MatrixFile(&p, 0, path.c_str()), 0);

    VantoPrefs q = Defaults();
    ASSERT_EQ(Prefs_Import_MatrixFile(&q, path.c_str()), 0);
    EXPECT_EQ(0, memcmp(q.customIntraMatrix, p.customIntraMatrix, sizeof q.customIntraMatrix));
    EXPECT_EQ(0, memcmp(q.customInterMatrix, p.customInterMatrix, sizeof q.customInterMatrix));

    FILE* f = fopen(shortPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("\x08\x10", 1, 2, f);
    fclose(f);
    // A two-byte file is refused, as are a missing file, format 1 and a path in a directory that
    // does not exist.
    EXPECT_EQ(Prefs_Import_MatrixFile(&q, shortPath.c_str()), -1);
    EXPECT_EQ(Prefs_Import_MatrixFile(&q, (dir + "kelo_no_such_file").c_str()), -1);
    EXPECT_EQ(Prefs_Export_MatrixFile(&p, 1, path.c_str()), -1);
    EXPECT_EQ(Prefs_Export_MatrixFile(&p, 0, (dir + "no_such_dir/m.bin").c_str()), -1);
    remove(path.c_str());
    remove(shortPath.c_str());
}

class ApplyTest : public ::testing::Test {
protected:
    // The codec is started before the context is created and shut down only after it is destroyed;
    // each test gets a fresh context.
    void SetUp() override
    {
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        ctx = Params_Create(2, 0, 64, 48, 64, 48);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        Params_Destroy(ctx);
        Codec_Shutdown();
    }
    VantoParams* ctx = nullptr;
};

TEST_F(ApplyTest, SpeedPresetRewritesOptions)
{
    // Each speed preset replaces the options word in both the stored preferences and the encoder's
    // copy. −1 and 3 give the same value, which is also the default options word.
    const std::pair<int32_t, int32_t> cases[] = {
        {-1, 0x6403}, {0, 0x3400}, {1, 0x6400}, {2, 0x6402}, {3, 0x6403}, {4, 0x6C03},
    };
    for (const auto& [speed, options] : cases) {
        VantoPrefs p = Defaults();
        p.speedVsQuality = speed;
        EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
        EXPECT_EQ(ctx->prefs.options, options) << "speed " << speed;
        EXPECT_EQ(ctx->encoder.options, uint32_t(options)) << "speed " << speed;
    }
}

TEST_F(ApplyTest, QuantizerTypeChoosesMatricesAndTables)
{
    VantoPrefs p = Defaults();
    p.options |= kOptMPEGQuant;
    // The H.263 quantizer clears kOptMPEGQuant even when the record sets it.
    p.quantizerType = kQuantH263;
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
    EXPECT_EQ(ctx->prefs.options & kOptMPEGQuant, 0);

    for (int k = 1; k < 64; k++)
        p.customIntraMatrix[k] = 100 + k;
    for (int k = 0; k < 64; k++)
        p.customInterMatrix[k] = 50 + k;
    // The custom MPEG quantizer sets the flag and copies both custom matrices into the context,
    // each quant table beginning with those weights.
    p.quantizerType = kQuantMPEGCustom;
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
    EXPECT_NE(ctx->prefs.options & kOptMPEGQuant, 0);
    EXPECT_EQ(0, memcmp(ctx->intraMatrix, p.customIntraMatrix, sizeof ctx->intraMatrix));
    EXPECT_EQ(0, memcmp(ctx->interMatrix, p.customInterMatrix, sizeof ctx->interMatrix));
    // A table starts with the 64 weights of its matrix.
    EXPECT_EQ(0, memcmp(ctx->intraQuantTable, p.customIntraMatrix, sizeof ctx->intraMatrix));
    EXPECT_EQ(0, memcmp(ctx->interQuantTable, p.customInterMatrix, sizeof ctx->interMatrix));

    // The default MPEG quantizer uses the built-in matrices, ignoring the custom ones still in p.
    p.quantizerType = kQuantMPEGDefault;
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
    EXPECT_EQ(0, memcmp(ctx->intraMatrix, gDefaultIntraMatrix, sizeof ctx->intraMatrix));
    EXPECT_EQ(0, memcmp(ctx->interQuantTable, gDefaultInterMatrix, sizeof ctx->interMatrix));
}

TEST_F(ApplyTest, BRunAndEncoderCopies)
{
    VantoPrefs p = Defaults();
    // With B-VOPs on, the B run limit becomes 2, and 0 once they are off. The mode and the quality
    // goal reach the encoder's copy.
    p.options |= kOptBVops;
    p.encoderMode = TWOPASS_SECOND;
    p.dualPassQualityGoal = 1;
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
    EXPECT_EQ(ctx->bRunMax, 2);
    EXPECT_EQ(ctx->encoder.mode, TWOPASS_SECOND);
    EXPECT_EQ(ctx->encoder.dualPassGoal, 1);
    EXPECT_EQ(0, memcmp(ctx->prefs.dualPassFileName, p.dualPassFileName, sizeof p.dualPassFileName));
    p.options &= ~kOptBVops;
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), 0);
    EXPECT_EQ(ctx->bRunMax, 0);

    // An invalid record leaves the defaults, options rewritten by speed 3.
    p.minQuality = 30;
    // The refused record leaves the context on defaults, such as min quality 2 and ABR mode, and
    // applying the defaults directly succeeds.
    EXPECT_EQ(Prefs_ApplyToParams(&p, ctx), -1);
    EXPECT_EQ(ctx->prefs.options, 0x6403);
    EXPECT_EQ(ctx->prefs.minQuality, 2);
    EXPECT_EQ(ctx->encoder.mode, ONEPASS_BITRATE_ABR);
    EXPECT_EQ(Prefs_ApplyDefaultsToParams(ctx), 0);

    VantoPrefs out;
    // Reading back copies the stored preferences byte for byte.
    EXPECT_EQ(Prefs_GetFromParams(&out, ctx), 0);
    EXPECT_EQ(0, memcmp(&out, &ctx->prefs, sizeof out));
    Prefs_AfterApply();
}

TEST_F(ApplyTest, SafeSetChangesOnlyRunTimeSettings)
{
    VantoPrefs running = Defaults();
    running.encoderMode = ONEPASS_QUALITY;
    running.options |= kOptBVops | kOptQuarterPel;
    running.quantizerType = kQuantMPEGDefault;
    ASSERT_EQ(Prefs_ApplyToParams(&running, ctx), 0);

    VantoPrefs change = Defaults();
    change.encoderMode = TWOPASS_FIRST;   // not run-time: kept
    change.quantizerType = kQuantH263;    // kept
    change.constantQuality = 9;
    change.maxQuality = 30;
    change.speedVsQuality = -1;
    change.options = 0x0040;  // adaptive quantisation on; four-vector and sub-pel off
    // Mode and quantizer type stay as they were while running, while the quality limits and the
    // options word come from change. The kept B-VOP, quarter-pel and MPEG-quant bits are ORed in,
    // the last following the kept MPEG quantizer, so bRunMax stays 2.
    EXPECT_EQ(Prefs_Params_Safe_Set(&change, ctx), 0);
    EXPECT_EQ(ctx->prefs.encoderMode, ONEPASS_QUALITY);
    EXPECT_EQ(ctx->prefs.quantizerType, kQuantMPEGDefault);
    EXPECT_EQ(ctx->prefs.constantQuality, 9);
    EXPECT_EQ(ctx->prefs.maxQuality, 30);
    EXPECT_EQ(ctx->prefs.options, kOptBVops | kOptQuarterPel | kOptMPEGQuant | 0x0040);
    EXPECT_EQ(ctx->bRunMax, 2);
    // The caller's record now holds the merged settings.
    EXPECT_EQ(change.encoderMode, ONEPASS_QUALITY);
    EXPECT_EQ(change.options, ctx->prefs.options);
}

}  // namespace
