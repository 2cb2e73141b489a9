// The encoder add-on: the exports of kelo.encoder, and the VantoxEncoder
// class driven as the BeOS Media Kit drives it (SetFormat, the settings, the
// parameter web, Encode and Flush) with its chunks caught by the sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "be_test_support.h"
#include "addons/beos_encoder/VantoxEncoder.h"
#include "core/CodecTypes.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "decoder/Decompress.h"

namespace {

// One caught chunk: its bytes as written and whether the writer marked it a key frame.
struct Chunk {
    std::vector<uint8_t> data;
    bool key;
};

// Stands in for the Media Kit's chunk writer. The tests read back what the encoder wrote and can
// make every write fail.
class Sink : public BPrivate::ChunkWriter {
public:
    status_t WriteChunk(const void* data, size_t length, media_encode_info* info) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, because the encoder's buffer need not outlive the call. The key
        // flag comes from the info the encoder passes with the chunk, not from the info the test
        // handed to Encode.
        chunks.push_back(Chunk{std::vector<uint8_t>(bytes, bytes + length), (info->flags & B_MEDIA_KEY_FRAME) != 0});
        // B_OK unless a test sets failWith, which lets StopsAtTheSinksFailure see whether the
        // encoder passes a write error back.
        return failWith;
    }
    status_t AddCopyright(const char* text) override
    {
        copyright = text;
        return B_OK;
    }
    std::vector<Chunk> chunks;
    std::string copyright;
    status_t failWith = B_OK;
};

// Builds a raw video format with the given colour space, size, row stride and field rate.
media_format RawFormat(color_space space, uint32 width, uint32 height, uint32 bytesPerRow, float rate = 25.0f)
{
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    // Starting from the wildcard leaves every field this function does not set as a wildcard, so
    // SetFormat sees only what a test chose.
    format.u.raw_video = media_raw_video_format::wildcard;
    format.u.raw_video.field_rate = rate;
    format.u.raw_video.display.format = space;
    format.u.raw_video.display.line_width = width;
    format.u.raw_video.display.line_count = height;
    format.u.raw_video.display.bytes_per_row = bytesPerRow;
    return format;
}

// A moving picture of I420 frames of w x h (w even), one after another.
std::vector<uint8_t> I420Frames(int w, int h, int count)
{
    // The chroma rows round up, so an odd height still gets a last chroma row. For 32 x 34 that is
    // 1088 luma bytes and 16 x 17 = 272 bytes per chroma plane.
    const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * ((h + 1) / 2);
    std::vector<uint8_t> frames;
    for (int n = 0; n < count; n++) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                frames.push_back(uint8_t((x * 3 + y * 2 + n * 5) & 0xff));
        // Both chroma planes share one flat value, 128 + n, which changes by one each frame.
        frames.insert(frames.end(), 2 * chroma, uint8_t(128 + n));
        (void)luma;
    }
    return frames;
}

class Encoder : public testing::Test {
protected:
    // The add-on's own lines go to standard output with GoogleTest's: a test
    // that reads them captures them around the call that prints them.
    void SetUp() override
    {
        // Each test starts with the add-on registered and a fresh encoder whose chunks go to this
        // fixture's sink.
        register_encoder();
        encoder.reset(new VantoxEncoder);
        encoder->SetChunkWriter(&sink);
    }
    // The encoder is released before the sink it writes to.
    void TearDown() override { encoder.reset(); }

    // An I420 track of w x h at 25 frames/s in an AVI file.
    status_t SetI420(int w, int h)
    {
        media_file_format file{};
        file.family = B_AVI_FORMAT_FAMILY;
        // For I420 the bytes per row equal the width, one byte per luma sample. Chroma strides are
        // not given in the format.
        media_format in = RawFormat(B_YCbCr420, uint32(w), uint32(h), uint32(w)), out;
        return encoder->SetFormat(&file, &in, &out);
    }

    status_t SetQuality(float quality)
    {
        // Only the quality is set. SetEncodeParameters turns it into a quantiser, as
        // MapsTheFrameworkQualityToAQuantiser shows.
        encode_parameters parameters{};
        parameters.quality = quality;
        return encoder->SetEncodeParameters(&parameters);
    }

    // The flag parameters (ids 2 to 4) take a single byte.
    status_t SetFlag(int32 id, uint8 value) { return encoder->SetParameterValue(id, &value, 1); }

    // Encodes that many frames with B-VOPs on, then flushes; checks the chunks.
    void FlushDrains(int frames);

    int32 GetInt(int32 id)
    {
        // The -1 preset shows whether the call wrote anything; the size must come back as 4 for an
        // int parameter.
        int32 value = -1;
        size_t size = 4;
        EXPECT_EQ(encoder->GetParameterValue(id, &value, &size), B_OK);
        EXPECT_EQ(size, 4u);
        return value;
    }

    int GetFlag(int32 id)
    {
        // The 9s in the buffer and the size of 4 going in check that a flag writes exactly one
        // byte and reports a size of 1.
        uint8 value[4] = {9, 9, 9, 9};
        size_t size = 4;
        EXPECT_EQ(encoder->GetParameterValue(id, value, &size), B_OK);
        EXPECT_EQ(size, 1u);
        return value[0];
    }

    Sink sink;
    std::unique_ptr<VantoxEncoder> encoder;
};

TEST(EncoderAddonLibrary, IsKeloEncoderExportingOnlyItsTwoEntryPoints)
{
    const std::string path = KELO_ENCODER_PATH;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "kelo.encoder");
    // The library's dynamic symbol table must hold exactly these two names, with nothing else
    // exported.
    EXPECT_EQ(plugin_test::DefinedDynamicSymbols(path),
              (std::set<std::string>{"instantiate_encoder", "register_encoder"}));
}

// Fails on purpose, run only by TestReports.AFailureInTheEncoderFixtureIsReported
// (GoogleTest leaves tests named DISABLED_ out): its message must reach the
// report.
TEST_F(Encoder, DISABLED_FailsForTheReportCheck)
{
    ADD_FAILURE() << "a failure the Encoder fixture lets through";
}

TEST_F(Encoder, RegistersKel2ForQuickTimeAndAviAndNamesItself)
{
    media_codec_info info{};
    ASSERT_EQ(encoder->GetCodecInfo(&info), B_OK);
    EXPECT_STREQ(info.pretty_name, "kelo MPEG-4 5.0.2");
    EXPECT_STREQ(info.short_name, "kelo MPEG-4 5.0.2");

    // The output encoding is the registry's code of 'KEL2' in the file's
    // family; a family the add-on does not write becomes QuickTime.
    const struct {
        media_format_family family, expected;
    } cases[] = {{B_AVI_FORMAT_FAMILY, B_AVI_FORMAT_FAMILY},
                 {B_QUICKTIME_FORMAT_FAMILY, B_QUICKTIME_FORMAT_FAMILY},
                 {B_MPEG_FORMAT_FAMILY, B_QUICKTIME_FORMAT_FAMILY}};
    for (const auto& c : cases) {
        media_file_format file{};
        file.family = c.family;
        media_format in = RawFormat(B_RGB32, 320, 240, 1280), out;
        ASSERT_EQ(encoder->SetFormat(&file, &in, &out), B_OK);
        // SetFormat rewrites the file's family in place. AVI and QuickTime stay as they are, and
        // MPEG becomes QuickTime.
        EXPECT_EQ(file.family, c.expected);
        EXPECT_EQ(out.type, B_MEDIA_ENCODED_VIDEO);
        media_format_description description;
        // The family is looked up in the form SetFormat returned, so the registry must hold a
        // 'KEL2' entry under it.
        ASSERT_EQ(BMediaFormats().GetCodeFor(out, c.expected, &description), B_OK);
        EXPECT_EQ(description.u.quicktime.codec, FourCC('K', 'E', 'L', '2'));
        if (c.expected == B_QUICKTIME_FORMAT_FAMILY) {
            EXPECT_EQ(description.u.quicktime.vendor, FourCC('K', 'E', 'L', 'O'));
        }
    }
    EXPECT_EQ(encoder->AttachedToTrack(), B_OK);
    EXPECT_EQ(sink.copyright, "kelo codec");
}

TEST_F(Encoder, NegotiatesTheInputColourSpaces)
{
    const struct {
        color_space space;
        uint32 width, bytesPerRow;
        color_space negotiated;
        int32 code;
        bool warns;
    } cases[] = {
        {B_RGB32, 320, 1280, B_RGB32, kPixBGRA, false},        {B_RGBA32, 320, 1280, B_RGBA32, kPixBGRA, false},
        {B_YCbCr422, 320, 640, B_YCbCr422, kPixYUYV, false},  {B_YCbCr420, 320, 320, B_YCbCr420, kPixI420, false},
        {B_RGB15, 320, 640, B_YCbCr420, kPixI420, false},      {B_RGB32, 321, 1284, B_RGB32, kPixBGRA, true},
    };
    for (const auto& c : cases) {
        media_file_format file{};
        file.family = B_AVI_FORMAT_FAMILY;
        media_format in = RawFormat(c.space, c.width, 240, c.bytesPerRow), out;
        // The warning about widths that are not multiples of 16 goes to standard output, so only
        // the SetFormat call is captured.
        testing::internal::CaptureStdout();
        const status_t set = encoder->SetFormat(&file, &in, &out);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(set, B_OK) << c.space;
        EXPECT_EQ(in.u.raw_video.display.format, c.negotiated);
        EXPECT_EQ(encoder->Context()->pixelFormat, c.code);
        // The frame size is always the width times 240 times 4, whatever the colour space.
        // B_YCbCr420 at width 320 also gives 307200.
        EXPECT_EQ(out.u.encoded_video.frame_size, size_t(c.width) * 240 * 4);
        EXPECT_EQ(out.u.encoded_video.output.display.line_width, c.width);
        // Only the 321-pixel width prints the warning. It still encodes, with 1284 bytes per row.
        EXPECT_EQ(printed.find("NOT a multiple of 16") != std::string::npos, c.warns) << printed;
    }
}

// A field rate of 0 would divide the data rate by zero, and rows shorter
// than a line would have every frame read past its end.
TEST_F(Encoder, RefusesFormatsItCannotEncode)
{
    const struct {
        const char* what;
        media_format format;
    } cases[] = {
        {"rate 0", RawFormat(B_RGB32, 64, 48, 256, 0.0f)},
        {"rate NaN", RawFormat(B_RGB32, 64, 48, 256, std::nanf(""))},
        {"rate negative", RawFormat(B_RGB32, 64, 48, 256, -25.0f)},
        {"short rows", RawFormat(B_RGB32, 64, 48, 255)},
        {"no rows", RawFormat(B_YCbCr420, 64, 48, 0)},
        {"no width", RawFormat(B_YCbCr420, 0, 48, 64)},
    };
    for (const auto& c : cases) {
        media_file_format file{};
        media_format in = c.format, out;
        EXPECT_EQ(encoder->SetFormat(&file, &in, &out), B_BAD_VALUE) << c.what;
        // A refused format leaves no encoding context behind, so later calls see the encoder as
        // unset.
        EXPECT_EQ(encoder->Context(), nullptr) << c.what;
    }
}

TEST_F(Encoder, RefusesSizesTheStreamHeadersCannotCarry)
{
    // 13 bits of width and height: 8192 would be written as 0.
    for (const auto& size : {std::pair<uint32, uint32>{8192, 16}, {16, 8192}}) {
        media_file_format file{};
        media_format in = RawFormat(B_RGB32, size.first, size.second, size.first * 4), out;
        // Width and height over the limit fail with B_BAD_TYPE, not B_BAD_VALUE, and set up
        // nothing.
        EXPECT_EQ(encoder->SetFormat(&file, &in, &out), B_BAD_TYPE) << size.first << "x" << size.second;
        EXPECT_EQ(encoder->Context(), nullptr);
    }
    // The largest size there is: the stream's headers say it.
    media_file_format file{};
    media_format in = RawFormat(B_RGB32, 8191, 16, 8191 * 4), out;
    ASSERT_EQ(encoder->SetFormat(&file, &in, &out), B_OK);
    ASSERT_EQ(SetQuality(0.5f), B_OK);
    // RGB32 at 8191 x 16 is 8191 x 4 x 16 = 524224 bytes, every byte 100.
    std::vector<uint8_t> frame(size_t(8191) * 4 * 16, 100);
    media_encode_info info{};
    ASSERT_EQ(encoder->Encode(frame.data(), 1, &info), B_OK);
    ASSERT_EQ(sink.chunks.size(), 1u);
    StreamInfo stream{};
    // The first chunk must carry stream headers that the decoder's reader can parse, and they must
    // give back the full coded size.
    ASSERT_GT(Decompress_ReadStreamInfo(sink.chunks[0].data.data(), int32_t(sink.chunks[0].data.size()), &stream,
                                        nullptr),
              0);
    EXPECT_EQ(stream.codedWidth, 8191);
    EXPECT_EQ(stream.codedHeight, 16);
}

TEST_F(Encoder, AnswersWithAnErrorBeforeSetFormat)
{
    uint8 frame[64] = {};
    media_encode_info info{};
    EXPECT_EQ(SetQuality(0.5f), B_ERROR);
    EXPECT_EQ(encoder->Encode(frame, 1, &info), B_ERROR);
    // Flush has nothing to drain before SetFormat, so it succeeds without writing.
    EXPECT_EQ(encoder->Flush(), B_OK);
    EXPECT_TRUE(sink.chunks.empty());
}

TEST_F(Encoder, MapsTheFrameworkQualityToAQuantiser)
{
    // The cases cover both ends, 1.0 to 2 and 0.0 to 22, and the middle, 0.5 to 12. 1.04 is still
    // taken as 2. 1.5, negative values and NaN all fall to 22.
    const struct {
        float quality;
        int32 qp;
    } cases[] = {{1.0f, 2}, {0.0f, 22}, {0.85f, 4}, {1.5f, 22}, {1.04f, 2}, {0.5f, 12}, {-3.0f, 22}, {NAN, 22}};
    for (const auto& c : cases)
        EXPECT_EQ(VantoxEncoder::GetQualityAsVantox(c.quality), c.qp) << c.quality;

    ASSERT_EQ(SetI420(32, 32), B_OK);
    ASSERT_EQ(SetQuality(0.5f), B_OK);
    // Setting a framework quality switches the encoder to one-pass constant quality. The quantiser
    // it maps to reaches the context's preferences.
    EXPECT_EQ(encoder->Preferences()->encoderMode, ONEPASS_QUALITY);
    EXPECT_EQ(encoder->Context()->prefs.constantQuality, 12);
    encode_parameters parameters{};
    EXPECT_EQ(encoder->GetEncodeParameters(&parameters), B_OK);
    EXPECT_EQ(parameters.quality, 0.5f);
    // A null parameter record is refused, not read.
    EXPECT_EQ(encoder->SetEncodeParameters(nullptr), B_BAD_VALUE);
}

// With B-VOPs the chunks of the B delay are empty and no key frame; Flush
// codes the pictures still held back, so every frame reaches the file, in
// tracks of any length.
TEST_F(Encoder, FlushDrainsTheBDelayAndOnlyIVopChunksAreKeyFrames)
{
    // A new encoder for each length, so no frames held back from one run reach the next. The
    // writer must be set again on each new encoder.
    for (const int frames : {1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(frames);
        encoder.reset(new VantoxEncoder);
        encoder->SetChunkWriter(&sink);
        sink.chunks.clear();
        FlushDrains(frames);
    }
}

void Encoder::FlushDrains(int frames)
{
    const int w = 48, h = 32;
    ASSERT_EQ(SetI420(w, h), B_OK);
    // Id 3 is the B-Frames flag, and id 5 the maximum key frame span, here 5 frames.
    ASSERT_EQ(SetFlag(3, 1), B_OK);
    int32 span = 5;
    ASSERT_EQ(encoder->SetParameterValue(5, &span, 4), B_OK);
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    ASSERT_EQ(encoder->StartEncoder(), B_OK);
    const std::vector<uint8_t> input = I420Frames(w, h, frames);
    const size_t frameBytes = input.size() / frames;
    media_encode_info info{};
    // The key flag on the input is ignored; the sink's key flags come from what the encoder marks
    // on each chunk.
    info.flags = B_MEDIA_KEY_FRAME;
    for (int n = 0; n < frames; n++)
        ASSERT_EQ(encoder->Encode(input.data() + n * frameBytes, 1, &info), B_OK);
    // Every Encode call writes one chunk, even when it has to be empty.
    ASSERT_EQ(sink.chunks.size(), size_t(frames));
    if (frames > 1) {
        // With B-VOPs on, the second picture is held back, so its chunk is empty and not a key
        // frame.
        EXPECT_TRUE(sink.chunks[1].data.empty());
        EXPECT_FALSE(sink.chunks[1].key);
    }
    ASSERT_EQ(encoder->Flush(), B_OK);

    size_t vops = 0;
    for (size_t i = 0; i < sink.chunks.size(); i++) {
        const Chunk& chunk = sink.chunks[i];
        if (chunk.data.empty()) {
            EXPECT_FALSE(chunk.key) << i;
            continue;
        }
        vops++;
        // vop_coding_type 0 is an I-VOP.
        size_t at = 0;
        // The scan looks for the MPEG-4 VOP start code 00 00 01 B6. The bound keeps the byte after
        // it inside the chunk.
        while (at + 4 < chunk.data.size() && !(chunk.data[at] == 0 && chunk.data[at + 1] == 0 &&
                                               chunk.data[at + 2] == 1 && chunk.data[at + 3] == 0xB6))
            at++;
        ASSERT_LT(at + 4, chunk.data.size()) << i;
        // The top two bits of the byte after the start code are vop_coding_type, so a chunk counts
        // as a key frame exactly when it is an I-VOP.
        EXPECT_EQ(chunk.key, (chunk.data[at + 4] >> 6) == 0) << i;
    }
    // Counting only non-empty chunks, Encode and Flush together must give one VOP per input frame.
    // For 5 frames that is 5 VOPs however the B delay splits them.
    EXPECT_EQ(vops, size_t(frames));
    EXPECT_TRUE(sink.chunks[0].key);
    // A second Flush has nothing left.
    const size_t written = sink.chunks.size();
    EXPECT_EQ(encoder->Flush(), B_OK);
    EXPECT_EQ(sink.chunks.size(), written);
}

// The track's field rate times the stream: the VOL carries it as time
// resolution and fixed increment, the 1000/1001 rates exactly although a float
// holds them only approximately.
TEST_F(Encoder, WritesTheFieldRateIntoTheStream)
{
    const struct {
        float rate;
        int32_t resolution, increment;
    } cases[] = {
        {25.0f, 25, 1},          {30000.0f / 1001.0f, 30000, 1001}, {24000.0f / 1001.0f, 24000, 1001},
        {29.97f, 30000, 1001},   {60000.0f / 1001.0f, 60000, 1001}, {50.0f, 50, 1},
        {15.0f, 15, 1},          {12.5f, 25, 2},                     {0.5f, 1, 2},
        {1e6f, 25, 1},  // no 16-bit fraction comes near: the stream stays at 25
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        media_file_format file{};
        file.family = B_AVI_FORMAT_FAMILY;
        media_format in = RawFormat(B_YCbCr420, 32, 32, 32, c.rate), out;
        ASSERT_EQ(encoder->SetFormat(&file, &in, &out), B_OK);
        // 12.5 frames/s becomes 25/2 and 0.5 becomes 1/2. 29.97 is taken as 30000/1001, the same
        // as 30000.0f/1001.0f.
        EXPECT_EQ(encoder->Context()->vop->timeResolution, c.resolution);
        EXPECT_EQ(encoder->Context()->fixedTimeIncrement, c.increment);
    }
}

// Frames handed over together lie a whole 4:2:0 frame apart (luma and both
// chroma planes), not rows x row bytes apart.
TEST_F(Encoder, EncodesSeveralPlanarFramesOfOneCallAsSeparateCalls)
{
    const int w = 32, h = 34, frames = 3;
    // Each frame is 32 x 34 + 2 x 16 x 17 = 1632 bytes, while rows times row bytes would be only
    // 34 x 32 = 1088. The odd height makes the difference show.
    const std::vector<uint8_t> input = I420Frames(w, h, frames);
    std::vector<std::vector<uint8_t>> runs[2];
    for (int together = 0; together < 2; together++) {
        // The same encoder is set up again for the second run. Both runs must start from the same
        // state for their chunks to compare equal.
        ASSERT_EQ(SetI420(w, h), B_OK);
        ASSERT_EQ(SetQuality(0.85f), B_OK);
        encoder->StartEncoder();
        sink.chunks.clear();
        media_encode_info info{};
        if (together) {
            // All three frames in one call; the encoder must step 1632 bytes from one frame to the
            // next.
            ASSERT_EQ(encoder->Encode(input.data(), frames, &info), B_OK);
        } else {
            for (int n = 0; n < frames; n++)
                ASSERT_EQ(encoder->Encode(input.data() + n * input.size() / frames, 1, &info), B_OK);
        }
        for (const Chunk& chunk : sink.chunks)
            runs[together].push_back(chunk.data);
    }
    ASSERT_EQ(runs[0].size(), size_t(frames));
    // The single call must write the same bytes, chunk for chunk, as three calls of one frame
    // each.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(Encoder, StopsAtTheSinksFailure)
{
    ASSERT_EQ(SetI420(32, 32), B_OK);
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    const std::vector<uint8_t> input = I420Frames(32, 32, 2);
    media_encode_info info{};
    sink.failWith = B_MEDIA_ADDON_FAILED;
    EXPECT_EQ(encoder->Encode(input.data(), 2, &info), B_MEDIA_ADDON_FAILED);
    // The first failed write ends the call, so the second frame is never written.
    EXPECT_EQ(sink.chunks.size(), 1u);
}

TEST_F(Encoder, ReadsAndWritesParameterIdsOneToFive)
{
    // Library defaults (options 0x6403): none of the three boxes is on.
    EXPECT_EQ(GetInt(1), ONEPASS_BITRATE_ABR);
    EXPECT_EQ(GetFlag(2), 0);
    EXPECT_EQ(GetFlag(3), 0);
    EXPECT_EQ(GetFlag(4), 0);
    // Id 5 (maximum key frame span) defaults to 300. Ids 6 and 17 both read 1.
    EXPECT_EQ(GetInt(5), 300);
    EXPECT_EQ(GetInt(6), 1);
    EXPECT_EQ(GetInt(17), 1);

    ASSERT_EQ(SetFlag(3, 1), B_OK);
    EXPECT_EQ(GetFlag(3), 1);
    EXPECT_EQ(GetFlag(2), 0);
    EXPECT_EQ(GetFlag(4), 0);
    // A zero value clears the option again.
    for (int32 id : {2, 3, 4}) {
        ASSERT_EQ(SetFlag(id, 1), B_OK);
        ASSERT_EQ(SetFlag(id, 0), B_OK);
        EXPECT_EQ(GetFlag(id), 0) << id;
    }
    // After each flag is set and cleared, the options word is back at the library default.
    EXPECT_EQ(encoder->Preferences()->options, 0x6403);
    int32 mode = ONEPASS_QUALITY, span = 12;
    ASSERT_EQ(encoder->SetParameterValue(1, &mode, 4), B_OK);
    ASSERT_EQ(encoder->SetParameterValue(5, &span, 4), B_OK);
    EXPECT_EQ(GetInt(1), ONEPASS_QUALITY);
    EXPECT_EQ(GetInt(5), 12);
    // An id the encoder does not handle is accepted and has no effect on the values read back.
    EXPECT_EQ(encoder->SetParameterValue(9, &span, 4), B_OK);  // ignored

    // The caller's size is honoured both ways, and values out of range are refused.
    uint8 small[4] = {};
    size_t size = 0;
    // A size of 0 has no room even for a one-byte flag. A size of 3 has no room for a four-byte
    // int.
    EXPECT_EQ(encoder->GetParameterValue(2, small, &size), B_BAD_VALUE);
    size = 3;
    EXPECT_EQ(encoder->GetParameterValue(1, small, &size), B_BAD_VALUE);
    EXPECT_EQ(encoder->GetParameterValue(1, nullptr, &size), B_BAD_VALUE);
    // Setting the mode with one byte instead of four is refused, and so is setting a flag with no
    // bytes.
    EXPECT_EQ(encoder->SetParameterValue(1, small, 1), B_BAD_VALUE);
    EXPECT_EQ(encoder->SetParameterValue(2, small, 0), B_BAD_VALUE);
    EXPECT_EQ(encoder->SetParameterValue(5, nullptr, 4), B_BAD_VALUE);
    int32 badMode = 7, badSpan = -1;
    // Mode 7 and a span of -1 are out of range. After both refusals, the values set before are
    // still read back.
    EXPECT_EQ(encoder->SetParameterValue(1, &badMode, 4), B_BAD_VALUE);
    EXPECT_EQ(encoder->SetParameterValue(5, &badSpan, 4), B_BAD_VALUE);
    EXPECT_EQ(GetInt(1), ONEPASS_QUALITY);
    EXPECT_EQ(GetInt(5), 12);
}

TEST_F(Encoder, DescribesSeventeenParametersAndRefreshesTheirValues)
{
    // The flag is set before the web exists, so a value read through the web shows the encoder's
    // current setting.
    ASSERT_EQ(SetFlag(2, 1), B_OK);
    BParameterWeb* web = encoder->Web();
    ASSERT_NE(web, nullptr);
    ASSERT_EQ(web->CountParameters(), 17);
    ASSERT_EQ(web->CountGroups(), 1);
    BParameterGroup* top = web->GroupAt(0);
    EXPECT_STREQ(top->Name(), "kelo MPEG-4 5.0.2");
    EXPECT_EQ(top->CountParameters(), 5);
    ASSERT_EQ(top->CountGroups(), 5);
    const char* groups[] = {"Constant Quality", "Average Bitrate", "Constant Bitrate", "First Pass Dual Pass",
                            "Second Pass Dual Pass"};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(top->GroupAt(i)->Name(), groups[i]);
    const char* names[] = {"Encoder Mode", "QPel", "B-Frames", "Adaptive Quantization", "Max Keyframe Span",
                           "Constant Quality", "Max Quality", "Min Quality", "Datarate", "Max Quality",
                           "Min Quality", "Datarate", "Fast First Pass", "Dual Pass Goal", "DataRate",
                           "Suppress Last Frames", "Suppression"};
    for (int32 i = 0; i < 17; i++) {
        const BParameter* parameter = web->ParameterAt(i);
        // Parameters are numbered in web order from 1, so ParameterAt(i) has id i + 1, the id that
        // Get/SetParameterValue take.
        EXPECT_EQ(parameter->ID(), i + 1);
        EXPECT_STREQ(parameter->Name(), names[i]);
        EXPECT_EQ(parameter->MediaType(), B_MEDIA_PARAMETERS);
        // Index 1, 2, 3 and 12 are QPel, B-Frames, Adaptive Quantization and Fast First Pass, the
        // on/off boxes. Every other parameter is generic.
        const bool enable = i == 1 || i == 2 || i == 3 || i == 12;
        EXPECT_STREQ(parameter->Kind(), enable ? B_ENABLE : B_GENERIC) << i;
    }
    // Index 8 is the average bitrate's Datarate, ranging from 1 to 512 KBytes/s in steps of 16.
    auto* rate = static_cast<const BContinuousParameter*>(web->ParameterAt(8));
    ASSERT_EQ(rate->Type(), BParameter::B_CONTINUOUS_PARAMETER);
    EXPECT_STREQ(rate->Unit(), "KBytes/s");
    EXPECT_EQ(rate->MinValue(), 1.0f);
    EXPECT_EQ(rate->MaxValue(), 512.0f);
    EXPECT_EQ(rate->ValueStep(), 16.0f);

    uint8 value[8] = {};
    size_t size = sizeof value;
    // QPel (id 2) reads 1, the value SetFlag(2, 1) gave it, as a single byte.
    ASSERT_EQ(web->ParameterAt(1)->GetValue(value, &size, nullptr), B_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(value[0], 1);
    int32 mode = 0;
    size = sizeof value;
    // The mode comes back as four bytes, copied out because the buffer is a byte array.
    ASSERT_EQ(web->ParameterAt(0)->GetValue(&value, &size, nullptr), B_OK);
    std::memcpy(&mode, value, 4);
    EXPECT_EQ(mode, ONEPASS_BITRATE_ABR);
}

TEST(EncoderDataRate, ClampsTheTypedRateBeforeShifting)
{
    const struct {
        const char* text;
        uint32 bytes;
    } cases[] = {{"150", 153600}, {"-5", 1024}, {"", 1024}, {"abc", 1024}, {nullptr, 1024}, {"2097151", 2147482624u},
                 {"2097152", 2147482624u}, {"99999999999999999999999", 2147482624u}};
    // The typed KBytes/s become bytes/s, so 150 becomes 150 x 1024 = 153600. Anything that is not
    // a positive number, including null, becomes 1 KByte/s, or 1024. The clamp to 2097151 comes
    // before the multiply, so 2097152 gives 2147482624 and not the 2^31 that would overflow.
    for (const auto& c : cases)
        EXPECT_EQ(VantoxEncoder_DataRateFromText(c.text), c.bytes) << (c.text ? c.text : "null");
}

// The panel's side of the settings: a stand-in panel with the defaults a
// person sees, changed per case.
class FakePanel : public VantoxSettingsPanel {
public:
    FakePanel()
    {
        // All fields start zeroed, so the boxes start unticked and suppressLastFrames at 0, unless
        // a case sets them.
        s = VantoxPanelSettings{};
        s.encoderMode = ONEPASS_BITRATE_ABR;
        s.constantQuality = 4;
        s.abrMinQuality = 22;
        s.abrMaxQuality = 2;
        s.abrDataRate = VantoxEncoder_DataRateFromText("150");
        s.cbrMinQuality = 22;
        s.cbrMaxQuality = 2;
        s.cbrDataRate = s.abrDataRate;
        s.dualPassFileName = "pass.log";
        s.dualPassDataRate = s.abrDataRate;
        s.suppressPercentage = 20;
        s.maxKeyFrameSpan = 300;
        s.speedVsQuality = 3;
        s.aspectRatio = 1;
        s.parWidth = 1;
        s.parHeight = 1;
    }
    // The encoder calls this each time it takes the panel's settings, so changing s between
    // SetQuality calls is enough.
    void ReadSettings(VantoxPanelSettings* settings) const override { *settings = s; }
    VantoxPanelSettings s;
};

TEST_F(Encoder, TakesThePanelsSettingsAndRefusesWhatTheLibraryWouldNot)
{
    FakePanel panel;
    // The encoder keeps the panel pointer. The panel's settings are read again at each SetQuality,
    // and the framework's quality is not used.
    encoder->AttachPanel(&panel);
    ASSERT_EQ(SetI420(32, 32), B_OK);

    // Average bitrate at 150 KBytes/s and 25 frames/s: 6144 bytes a frame.
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    EXPECT_EQ(encoder->Context()->prefs.encoderMode, ONEPASS_BITRATE_ABR);
    // 150 KBytes/s is 153600 bytes/s, and that divided by 25 frames/s gives 6144.
    EXPECT_EQ(encoder->Context()->prefs.frameBytes, 6144);
    // The panel's max quality of 2 arrives as minQuality, and its min quality of 22 as maxQuality.
    EXPECT_EQ(encoder->Context()->prefs.minQuality, 2);
    EXPECT_EQ(encoder->Context()->prefs.maxQuality, 22);

    // Ticked boxes set their options, unticked ones clear them again.
    panel.s.bFrames = panel.s.quarterPixel = panel.s.adaptiveQuantization = true;
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    // The 0x54 mask covers the bits these three boxes set. The next SetQuality, with all three
    // unticked, must clear them all.
    EXPECT_EQ(encoder->Context()->prefs.options & 0x54, 0x54);
    panel.s.bFrames = panel.s.quarterPixel = panel.s.adaptiveQuantization = false;
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    EXPECT_EQ(encoder->Context()->prefs.options & 0x54, 0);
    // The first pass's box clears the library default's fast first pass.
    panel.s.encoderMode = TWOPASS_FIRST;
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    EXPECT_EQ(encoder->Context()->prefs.options & kOptFastFirstPass, 0);
    EXPECT_STREQ(encoder->Context()->prefs.dualPassFileName, "pass.log");
    // The panel's "/boot/home" (its default log's directory) is where the
    // library opens the log: the home directory.
    {
        // The panel's filename is put back inside the scope, so the refused cases below start from
        // "pass.log".
        const ScopedHome home("/tmp/kelo-home");
        panel.s.dualPassFileName = "/boot/home/kelopasslog";
        ASSERT_EQ(SetQuality(0.85f), B_OK);
        EXPECT_STREQ(encoder->Context()->prefs.dualPassFileName, "/tmp/kelo-home/kelopasslog");
        panel.s.dualPassFileName = "pass.log";
    }

    // Typed values out of range are clamped; a record the library rejects
    // is refused and the settings before it stay.
    panel.s.encoderMode = TWOPASS_SECOND;
    panel.s.suppressLastFrames = -5;
    panel.s.suppressPercentage = 250;
    ASSERT_EQ(SetQuality(0.85f), B_OK);
    // Negative last-frame counts become 0. A percentage of 250 is capped at 100, which is stored
    // as the fraction 1.0.
    EXPECT_EQ(encoder->Context()->prefs.dualPassSuppressLastFrames, 0);
    EXPECT_EQ(encoder->Context()->prefs.dualPassSuppressFraction, 1.0f);
    const VantoPrefs before = *encoder->Preferences();
    const struct {
        const char* what;
        void (*spoil)(VantoxPanelSettings*);
    } refused[] = {
        {"empty log name", [](VantoxPanelSettings* s) { s->dualPassFileName = ""; }},
        {"goal 5", [](VantoxPanelSettings* s) { s->dualPassQualityGoal = 5; }},
        {"bounds crossed", [](VantoxPanelSettings* s) { s->encoderMode = ONEPASS_BITRATE_ABR, s->abrMaxQuality = 30; }},
        {"speed 9", [](VantoxPanelSettings* s) { s->speedVsQuality = 9; }},
        {"mode 7", [](VantoxPanelSettings* s) { s->encoderMode = 7; }},
    };
    for (const auto& r : refused) {
        // Each refused case spoils a copy of the settings just accepted, so only the one change
        // decides the outcome.
        FakePanel spoilt;
        spoilt.s = panel.s;
        r.spoil(&spoilt.s);
        encoder->AttachPanel(&spoilt);
        EXPECT_EQ(SetQuality(0.85f), B_BAD_VALUE) << r.what;
        // Neither the stored preferences nor the context's copy may change when the library
        // refuses a record.
        EXPECT_EQ(std::memcmp(encoder->Preferences(), &before, sizeof before), 0) << r.what;
        EXPECT_EQ(std::memcmp(&encoder->Context()->prefs, &before, sizeof before), 0) << r.what;
        // The encoder still holds the pointer to spoilt, so it has to be detached before spoilt
        // goes out of scope at the end of the iteration.
        encoder->ForgetPanel(&spoilt);
    }
    // Without a panel the framework's quality counts again.
    encoder->ForgetPanel();
    ASSERT_EQ(SetQuality(1.0f), B_OK);
    EXPECT_EQ(encoder->Context()->prefs.encoderMode, ONEPASS_QUALITY);
    EXPECT_EQ(encoder->Context()->prefs.constantQuality, 2);
}

}  // namespace
