// The kelo_decoder plugin through the real shared library, driven as the
// media framework drives it.
#include <gtest/gtest.h>

#include <ByteOrder.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <set>

#include "PluginTestSupport.h"
#include "core/CodecTypes.h"

using namespace plugin_test;

namespace {

// Each test loads the plugin afresh in SetUp, so a format list patched or a decoder left over by
// one test cannot reach the next.
class HaikuPlugin : public testing::Test {
protected:
    void SetUp() override { LoadPlugin(plugin); }

    HostPlugin plugin;
};

// The library's defined dynamic symbols must equal this one-name set exactly, so any further
// exported symbol fails the test.
TEST(HaikuPluginLibrary, ExportsOnlyInstantiatePlugin)
{
    const std::set<std::string> names = DefinedDynamicSymbols(KELO_DECODER_PATH);
    EXPECT_EQ(names, std::set<std::string>{"instantiate_plugin"});
}

// The 91 rows are 43 QuickTime rows, then the same 43 FourCCs again for AVI, then 5 H.264 rows for
// AVI (91 - 86).
TEST_F(HaikuPlugin, RegistersNinetyOneFormats)
{
    ASSERT_EQ(plugin.FormatCount(), 91u);
    std::set<uint32_t> encodings;
    for (size_t i = 0; i < 91; i++) {
        const media_format& format = plugin.Formats()[i];
        EXPECT_EQ(format.type, B_MEDIA_ENCODED_VIDEO) << i;
        EXPECT_EQ(format.deny_flags, 0xfff2u) << i;
        EXPECT_EQ(format.require_flags, 0u) << i;
        encodings.insert(format.u.encoded_video.encoding);

        media_format_description description;
        // Row index to FourCC: i = 50 is AVI row kFourCCs[7]; i = 88 is kH264[2], looked up in the
        // AVI family because it is not below 43.
        const char* expected = i < 43 ? kFourCCs[i] : i < 86 ? kFourCCs[i - 43] : kH264[i - 86];
        if (i < 43) {
            ASSERT_EQ(BMediaFormats().GetCodeFor(format, B_QUICKTIME_FORMAT_FAMILY, &description), B_OK) << i;
            // Messages name rows from 1, so row 0 shows as "row 1".
            EXPECT_EQ(description.u.quicktime.codec, Code(expected)) << "row " << i + 1;
        } else {
            ASSERT_EQ(BMediaFormats().GetCodeFor(format, B_AVI_FORMAT_FAMILY, &description), B_OK) << i;
            // AVI codes are registered byte-reversed: their bytes in memory spell the FourCC.
            EXPECT_EQ(description.u.avi.codec, __swap_int32(Code(expected))) << "row " << i + 1;
            // This checks the same registration from the raw bytes: the four bytes of the codec
            // field must read as the FourCC's characters.
            EXPECT_EQ(std::memcmp(&description.u.avi.codec, expected, 4), 0) << "row " << i + 1;
        }
    }
    EXPECT_EQ(encodings.size(), 91u);  // every row a format of its own

    // The list is rebuilt on every call, with the same encodings.
    media_format* again = nullptr;
    size_t count = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(plugin.Plugin()->GetSupportedFormats(&again, &count), B_OK);
    // The exact text, count included, is checked, so any other line printed during registration
    // fails here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VantoxDecoder::GetSupportedFormats registering for 91 formats\n");
    EXPECT_EQ(count, 91u);
    // The rebuilt list lands in the same storage that plugin.Formats() already points at.
    EXPECT_EQ(again, plugin.Formats());
}

// A format the framework would build for a track of the FourCC in the family.
media_format FormatFor(HostPlugin& plugin, const char* fourCC, media_format_family family, float rate = 25.0f)
{
    // Passes this plugin's own registered table and row count to the shared helper of the same
    // name.
    return plugin_test::FormatFor(plugin.Formats(), plugin.FormatCount(), true, fourCC, family, rate);
}

TEST_F(HaikuPlugin, SetupAcceptsRegisteredTracksAndRefusesTheRest)
{
    struct Case {
        const char* name;
        media_format format;
        status_t expected;
        const char* lastLine;  // the end of what Setup prints
    };
    std::vector<Case> cases;
    // Only the XVID case pins its last line; no info buffer is passed (null, size 0), and this is
    // the size Setup reports.
    cases.push_back({"XVID avi", FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY), B_OK, "infobuffersize 0\n"});
    cases.push_back({"mp4v quicktime", FormatFor(plugin, "mp4v", B_QUICKTIME_FORMAT_FAMILY), B_OK, nullptr});
    cases.push_back({"DIV3 avi", FormatFor(plugin, "DIV3", B_AVI_FORMAT_FAMILY), B_OK, nullptr});
    cases.push_back({"KEL1 quicktime", FormatFor(plugin, "KEL1", B_QUICKTIME_FORMAT_FAMILY), B_OK, nullptr});
    // The H.264 rows are registered but Setup still refuses them, with the same message as an
    // encoding it never registered.
    for (const char* fourCC : kH264)
        cases.push_back({fourCC, FormatFor(plugin, fourCC, B_AVI_FORMAT_FAMILY), B_BAD_TYPE,
                         "an unknown (to me) encoding\n"});
    media_format raw = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
    // A raw-video type is refused before its encoding is looked at, although the encoding here is
    // a registered one.
    raw.type = B_MEDIA_RAW_VIDEO;
    cases.push_back({"raw video", raw, B_BAD_TYPE, "Not Media Encoded Video\n"});
    media_format none = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
    none.u.encoded_video.encoding = 0;
    cases.push_back({"no encoding", none, B_BAD_TYPE, "with no Encoding\n"});
    media_format unknown = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
    unknown.u.encoded_video.encoding = 99999;
    cases.push_back({"unregistered encoding", unknown, B_BAD_TYPE, "an unknown (to me) encoding\n"});
    // Time stamps and seeking divide by the field rate.
    cases.push_back({"field rate 0", FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY, 0.0f), B_BAD_VALUE, nullptr});
    cases.push_back({"field rate NaN", FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY, std::nanf("")), B_BAD_VALUE,
                     nullptr});
    cases.push_back(
        {"negative field rate", FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY, -25.0f), B_BAD_VALUE, nullptr});

    // Each case gets a fresh decoder, and the output of the teardown is captured apart, so only
    // what Setup printed is compared.
    for (Case& c : cases) {
        std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(0));
        testing::internal::CaptureStdout();
        const status_t status = decoder->Setup(&c.format, nullptr, 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.expected) << c.name;
        if (c.lastLine) {
            const std::string tail(c.lastLine);
            // The size test comes first: when the output is shorter than the expected tail, the
            // subtraction would wrap and compare would throw.
            EXPECT_TRUE(printed.size() >= tail.size() &&
                        printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0)
                << c.name << " printed:\n" << printed;
        }
        // Destroying the decoder may print; this capture swallows that so it reaches neither the
        // checked text nor the test log.
        testing::internal::CaptureStdout();
        decoder.reset();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(HaikuPlugin, SetupRefusesTheH264FileTrack)
{
    // A track read from a real H.264 file, given a format by TrackFormat, is refused like the
    // hand-built H.264 rows.
    const HostTrack track = LoadTrack("h264.avi");
    Session session = NewSession(plugin, track);
    media_format format = TrackFormat(plugin, track);
    testing::internal::CaptureStdout();
    EXPECT_EQ(session.decoder->Setup(&format, nullptr, 0), B_BAD_TYPE);
    session.decoder.reset();
    testing::internal::GetCapturedStdout();
}

TEST_F(HaikuPlugin, SetupRefusesDataPartitionedTracks)
{
    const HostTrack track = LoadTrack("partitioned.mp4");
    ASSERT_FALSE(track.headers.empty());  // the VOL travels as decoder configuration
    Session session = NewSession(plugin, track);
    media_format format = TrackFormat(plugin, track);
    testing::internal::CaptureStdout();
    EXPECT_EQ(session.decoder->Setup(&format, nullptr, 0), B_BAD_TYPE);
    // The refusal must come from parsing the VOL in the decoder configuration, which this message
    // shows.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid VOL passed to vantoxdecoder"), std::string::npos);
    testing::internal::CaptureStdout();
    session.decoder.reset();
    testing::internal::GetCapturedStdout();
}

TEST_F(HaikuPlugin, NegotiatesBGRAOrYUYV)
{
    struct Case {
        color_space requested;
        color_space negotiated;
        const char* printed;
    };
    // Requests for a colour space the decoder does not offer, such as RGB15 or YCbCr420, fall back
    // to RGBA32 while the call still returns B_OK.
    const Case cases[] = {
        {B_RGBA32, B_RGBA32, "Application asked for RGBA32\n"},
        {B_RGB32, B_RGB32, "Application asked for RGB32\n"},
        {B_YCbCr422, B_YCbCr422, "Application asked for Ybr422\n"},
        {B_RGB15, B_RGBA32, "Application asked for unsupported format\n"},
        {B_YCbCr420, B_RGBA32, "Application asked for unsupported format\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(0));
        // The rate, interlace, row bytes and first active line are set to unusual values so the
        // checks below prove they are passed through and not defaulted.
        media_format encoded = FormatFor(plugin, "DX50", B_AVI_FORMAT_FAMILY, 29.97f);
        encoded.u.encoded_video.output.interlace = 2;
        media_format raw;
        raw.type = B_MEDIA_RAW_VIDEO;
        raw.u.raw_video.display.format = c.requested;
        raw.u.raw_video.display.bytes_per_row = 1000;
        raw.u.raw_video.first_active = 3;
        testing::internal::CaptureStdout();
        ASSERT_EQ(decoder->Setup(&encoded, nullptr, 0), B_OK);
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        EXPECT_EQ(decoder->NegotiateOutputFormat(&raw), B_OK);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(raw.type, B_MEDIA_RAW_VIDEO);
        EXPECT_EQ(raw.deny_flags, 0xfff2u);
        EXPECT_EQ(raw.u.raw_video.display.format, c.negotiated);
        EXPECT_EQ(raw.u.raw_video.display.line_width, 176u);
        EXPECT_EQ(raw.u.raw_video.display.line_count, 144u);
        // The requested 1000 bytes per row is kept even though a 176-pixel RGBA row needs only
        // 704.
        EXPECT_EQ(raw.u.raw_video.display.bytes_per_row, 1000u);
        // The last active line is the line count minus one: 144 lines give 143.
        EXPECT_EQ(raw.u.raw_video.last_active, 143u);
        EXPECT_EQ(raw.u.raw_video.first_active, 3u);
        EXPECT_EQ(raw.u.raw_video.orientation, B_VIDEO_TOP_LEFT_RIGHT);
        EXPECT_FLOAT_EQ(raw.u.raw_video.field_rate, 29.97f);
        EXPECT_EQ(raw.u.raw_video.interlace, 2u);
        testing::internal::CaptureStdout();
        // A null format is refused after a successful negotiation, on the same decoder.
        EXPECT_EQ(decoder->NegotiateOutputFormat(nullptr), B_BAD_VALUE);
        decoder.reset();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(HaikuPlugin, CodecInfoNamesTheProductAndFourCC)
{
    // The 7 handed to NewDecoder does not show up in the codec info: id and sub_id are still
    // expected to be 0.
    std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(7));
    media_format encoded = FormatFor(plugin, "XviD", B_AVI_FORMAT_FAMILY);
    testing::internal::CaptureStdout();
    ASSERT_EQ(decoder->Setup(&encoded, nullptr, 0), B_OK);
    media_codec_info info;
    // Filling the struct with 0x55 makes any field GetCodecInfo leaves unwritten, or any name left
    // without a terminator, show up in the checks below.
    std::memset(&info, 0x55, sizeof(info));
    decoder->GetCodecInfo(&info);
    // A null info pointer must be tolerated and not crash.
    decoder->GetCodecInfo(nullptr);
    decoder.reset();
    testing::internal::GetCapturedStdout();
    // The FourCC comes from the format and keeps its case ("XviD", not "XVID").
    EXPECT_STREQ(info.pretty_name, "kelo MPEG-4 5.0.2 (XviD)");
    EXPECT_STREQ(info.short_name, "kelo MPEG-4 5.0.2");
    EXPECT_EQ(info.id, 0);
    EXPECT_EQ(info.sub_id, 0);
}

TEST_F(HaikuPlugin, SecondSetupReplacesTheFirstContext)
{
    // The sanitizer build's leak check sees a context that is not freed.
    std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(0));
    media_format first = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
    media_format second = FormatFor(plugin, "DIV3", B_AVI_FORMAT_FAMILY);
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder->Setup(&first, nullptr, 0), B_OK);
    EXPECT_EQ(decoder->Setup(&second, nullptr, 0), B_OK);
    media_codec_info info;
    decoder->GetCodecInfo(&info);
    decoder.reset();
    testing::internal::GetCapturedStdout();
    // The name carries DIV3, so the second Setup's format is the one in force.
    EXPECT_STREQ(info.pretty_name, "kelo MPEG-4 5.0.2 (DIV3)");
}

TEST_F(HaikuPlugin, SeekArithmetic)
{
    struct Case {
        uint32_t mode;
        int64_t required;
        int64_t reached;
        bigtime_t requiredTime;
        bigtime_t reachedTime;
        status_t status;
        int64_t frameOut;
        bigtime_t timeOut;
    };
    // At 25 fps a frame lasts 40000 us: required frame 100 gives 100 x 40000 = 4000000; a required
    // time of 1000000 gives frame 25; 2000000 gives frame 50.
    const Case cases[] = {
        {1, 100, 96, 0, 0, B_OK, 100, 4000000},          // four frames to skip
        {1, 10, 40, 0, 0, B_OK, 10, 400000},             // backwards: nothing to skip
        {0, 0, 0, 1000000, 0, B_OK, 25, 1000000},        // by time: 25 frames from the start
        {0, 0, 3, 2000000, 1000000, B_OK, 50, 2000000},  // 25 skipped after frame 25
        {2, 100, -5, 0, 0, B_BAD_VALUE, 0, 7},           // unknown mode: reached frame raised to 0 only
    };
    for (const Case& c : cases) {
        std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(0));
        media_format encoded = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
        testing::internal::CaptureStdout();
        ASSERT_EQ(decoder->Setup(&encoded, nullptr, 0), B_OK);
        int64_t frame = c.reached;
        // Failing cases preset the time to 7 to prove the failing call leaves it untouched.
        bigtime_t time = c.status == B_OK ? c.reachedTime : 7;
        EXPECT_EQ(decoder->Seek(c.mode, c.required, &frame, c.requiredTime, &time), c.status);
        // A null frame pointer is refused, and the checks below expect the time set by the first
        // seek to survive this call.
        EXPECT_EQ(decoder->Seek(1, 0, nullptr, 0, &time), B_BAD_VALUE);
        decoder.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(frame, c.frameOut) << c.mode << " " << c.required;
        EXPECT_EQ(time, c.timeOut) << c.mode << " " << c.required;
    }
}

TEST_F(HaikuPlugin, DecodeRefusesMissingArguments)
{
    std::unique_ptr<BPrivate::media::Decoder> decoder(plugin.Plugin()->NewDecoder(0));
    media_format encoded = FormatFor(plugin, "XVID", B_AVI_FORMAT_FAMILY);
    uint8_t buffer[16];
    int64_t count = 5;
    media_header header;
    testing::internal::CaptureStdout();
    // Decode before any Setup is refused even with valid arguments.
    EXPECT_EQ(decoder->Decode(buffer, &count, &header), B_BAD_VALUE);  // no track yet
    ASSERT_EQ(decoder->Setup(&encoded, nullptr, 0), B_OK);
    EXPECT_EQ(decoder->Decode(nullptr, &count, &header), B_BAD_VALUE);
    EXPECT_EQ(decoder->Decode(buffer, nullptr, &header), B_BAD_VALUE);
    EXPECT_EQ(decoder->Decode(buffer, &count, nullptr), B_BAD_VALUE);
    decoder.reset();
    testing::internal::GetCapturedStdout();
}

TEST_F(HaikuPlugin, TrackWithoutChunksEndsAtOnce)
{
    HostTrack track;
    track.family = B_AVI_FORMAT_FAMILY;
    track.fourCC = Code("XVID");
    track.width = 32;
    track.height = 16;
    track.rateNum = 25;
    track.rateDen = 1;
    Session session = NewSession(plugin, track);
    testing::internal::CaptureStdout();
    // 64 bytes per row is 32 pixels at 2 bytes each for YCbCr422.
    ASSERT_EQ(SetUpSession(session, TrackFormat(plugin, track), B_YCbCr422, 64), B_OK);
    // With no chunks at all, the first Decode already reports the end, with no pictures delivered
    // and "All done" printed.
    const Played played = Play(session, 64, 16);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(played.frames.empty());
    EXPECT_EQ(played.end, B_LAST_BUFFER_ERROR);
    EXPECT_NE(printed.find("All done\n"), std::string::npos);
    testing::internal::CaptureStdout();
    session.decoder.reset();
    testing::internal::GetCapturedStdout();
}

}  // namespace
