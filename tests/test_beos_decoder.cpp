// The kelo.decoder add-on through the real shared library, driven as the
// BeOS R5 Media Kit drives it: registration, Sniff, Format, codec info,
// Reset, and where it differs from the Haiku plugin.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include "PluginTestSupport.h"
#include "addons/beos_decoder/MediaHeaderDump.h"
#include "core/CodecTypes.h"

using namespace plugin_test;

namespace {

// Each test starts with the add-on loaded through the BeOS host interface.
class BeOSDecoder : public testing::Test {
protected:
    void SetUp() override { LoadAddon(addon, HostApi::kBeOS); }

    // A decoder straight from instantiate_decoder, its printing swallowed.
    std::unique_ptr<BPrivate::Decoder> NewDecoder()
    {
        // Output is captured and thrown away, so construction messages do not mix with the output
        // a test compares.
        testing::internal::CaptureStdout();
        std::unique_ptr<BPrivate::Decoder> decoder(addon.InstantiateBeOS());
        testing::internal::GetCapturedStdout();
        return decoder;
    }

    // Deletes a decoder, swallowing what it prints.
    static void Delete(std::unique_ptr<BPrivate::Decoder>& decoder)
    {
        testing::internal::CaptureStdout();
        decoder.reset();
        testing::internal::GetCapturedStdout();
    }

    // Looks up the row the add-on registered for this FourCC in the given family and sets the
    // given field rate.
    media_format FormatFor(const char* fourCC, media_format_family family, float rate = 25.0f)
    {
        return plugin_test::FormatFor(addon.Formats(), addon.FormatCount(), false, fourCC, family, rate);
    }

    HostAddon addon;
};

TEST(BeOSDecoderLibrary, IsKeloDecoderExportingOnlyItsTwoEntryPoints)
{
    const std::string path = KELO_BEOS_DECODER_PATH;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "kelo.decoder");
    // Only the two entry points are defined dynamic symbols; everything else stays out of the
    // export table.
    EXPECT_EQ(DefinedDynamicSymbols(path), (std::set<std::string>{"instantiate_decoder", "register_decoder"}));
}

TEST_F(BeOSDecoder, RegistersNinetyOneFormatsWithAviCodesAsWritten)
{
    ASSERT_EQ(addon.FormatCount(), 91u);
    std::set<uint32_t> encodings;
    // Rows 0 to 42 are the FourCC list for QuickTime, rows 43 to 85 the same list for AVI, and
    // rows 86 to 90 the H.264 codes: 43 + 43 + 5 = 91.
    for (size_t i = 0; i < 91; i++) {
        const media_format& format = addon.Formats()[i];
        EXPECT_EQ(format.type, B_MEDIA_ENCODED_VIDEO) << i;
        EXPECT_EQ(format.deny_flags, 0xfff0u) << i;
        EXPECT_EQ(format.require_flags, 0u) << i;
        encodings.insert(format.u.encoded_video.encoding);
        const char* expected = i < 43 ? kFourCCs[i] : i < 86 ? kFourCCs[i - 43] : kH264[i - 86];
        media_format_description description;
        const media_format_family family = i < 43 ? B_QUICKTIME_FORMAT_FAMILY : B_AVI_FORMAT_FAMILY;
        // Each encoding must map back, through the media kit's registry, to the FourCC of its row,
        // looked up in the family of that row.
        ASSERT_EQ(BMediaFormats().GetCodeFor(format, family, &description), B_OK) << i;
        EXPECT_EQ(description.u.quicktime.codec, Code(expected)) << "row " << i + 1;
    }
    // All 91 encodings are distinct, so no two rows, even in different families, share one.
    EXPECT_EQ(encodings.size(), 91u);

    // The registry is the media kit's: the QuickTime rows are the Haiku
    // plugin's rows, the AVI rows (registered unreversed) are not.
    HostAddon haiku;
    // The Haiku plugin is loaded next to it, so both add-ons register in the same registry.
    LoadAddon(haiku, HostApi::kHaiku);
    for (size_t i = 0; i < 43; i++)
        EXPECT_EQ(addon.Formats()[i].u.encoded_video.encoding, haiku.Formats()[i].u.encoded_video.encoding) << i;
    EXPECT_NE(addon.Formats()[43].u.encoded_video.encoding, haiku.Formats()[43].u.encoded_video.encoding);

    // Every call hands out a list of its own, with the same contents; the
    // earlier one stays valid.
    auto registerDecoder = reinterpret_cast<register_decoder_func>(dlsym(addon.Handle(), "register_decoder"));
    ASSERT_NE(registerDecoder, nullptr);
    const media_format* again = nullptr;
    int32 count = 0;
    testing::internal::CaptureStdout();
    registerDecoder(&again, &count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelo decoder registered (kelo MPEG-4 5.0.2)\n");
    ASSERT_EQ(count, 91);
    EXPECT_NE(again, addon.Formats());
    for (size_t i = 0; i < 91; i++) {
        EXPECT_EQ(again[i].type, addon.Formats()[i].type);
        EXPECT_EQ(again[i].deny_flags, addon.Formats()[i].deny_flags);
        EXPECT_EQ(again[i].u.encoded_video.encoding, addon.Formats()[i].u.encoded_video.encoding) << i;
    }
}

TEST_F(BeOSDecoder, SniffAcceptsRegisteredTracksAndRefusesTheRest)
{
    struct Case {
        const char* name;
        media_format format;
        status_t expected;
        const char* lastLine;  // the end of what Sniff prints
    };
    std::vector<Case> cases;
    // An AVI code read back as registered: the FourCC is the track's.
    cases.push_back({"XviD avi", FormatFor("XviD", B_AVI_FORMAT_FAMILY), B_OK, "a codec id of \"XviD\"\n"});
    cases.push_back({"mp4v quicktime", FormatFor("mp4v", B_QUICKTIME_FORMAT_FAMILY), B_OK, "\"mp4v\"\n"});
    cases.push_back({"DIV3 avi", FormatFor("DIV3", B_AVI_FORMAT_FAMILY), B_OK, "\"DIV3\"\n"});
    cases.push_back({"KEL1 avi", FormatFor("KEL1", B_AVI_FORMAT_FAMILY), B_OK, "\"KEL1\"\n"});
    for (const char* fourCC : kH264)
        cases.push_back({fourCC, FormatFor(fourCC, B_AVI_FORMAT_FAMILY), B_BAD_TYPE, "an unknown (to me) encoding\n"});
    media_format raw = FormatFor("XVID", B_AVI_FORMAT_FAMILY);
    // Changing the type to raw video is refused as not encoded video.
    raw.type = B_MEDIA_RAW_VIDEO;
    cases.push_back({"raw video", raw, B_BAD_TYPE, "Not Media Encoded Video\n"});
    media_format none = FormatFor("XVID", B_AVI_FORMAT_FAMILY);
    // An encoding of 0 and an encoding missing from the list are refused with different messages.
    none.u.encoded_video.encoding = 0;
    cases.push_back({"no encoding", none, B_BAD_TYPE, "with no Encoding\n"});
    media_format unknown = FormatFor("XVID", B_AVI_FORMAT_FAMILY);
    unknown.u.encoded_video.encoding = 99999;
    cases.push_back({"unregistered encoding", unknown, B_BAD_TYPE, "an unknown (to me) encoding\n"});
    // Time stamps and repositioning divide by the field rate.
    for (float rate : {0.0f, -25.0f, std::nanf("")})
        cases.push_back({"unusable field rate", FormatFor("XVID", B_AVI_FORMAT_FAMILY, rate), B_BAD_VALUE, nullptr});

    for (Case& c : cases) {
        std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
        testing::internal::CaptureStdout();
        const status_t status = decoder->Sniff(&c.format, nullptr, 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.expected) << c.name;
        // Every call begins its output with the same header and never mentions the info buffer
        // size.
        EXPECT_EQ(printed.rfind("VantoxDecoder::Sniffer Called\nformat to examine=", 0), 0u) << printed;
        EXPECT_EQ(printed.find("infobuffersize"), std::string::npos) << printed;
        if (c.lastLine) {
            const std::string tail(c.lastLine);
            // The size is checked first so the compare cannot start before the beginning of the
            // output.
            EXPECT_TRUE(printed.size() >= tail.size() &&
                        printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0)
                << c.name << " printed:\n" << printed;
        }
        Delete(decoder);
    }
    std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
    testing::internal::CaptureStdout();
    // A null format is refused.
    EXPECT_EQ(decoder->Sniff(nullptr, nullptr, 0), B_BAD_VALUE);
    testing::internal::GetCapturedStdout();
    Delete(decoder);
}

TEST_F(BeOSDecoder, ParsesOnlyTheMetaDataNeverTheInfoBuffer)
{
    // A data-partitioned VOL refuses the track when it comes as meta data;
    // in the info buffer it is not looked at (the Haiku plugin parses it there).
    const HostTrack track = LoadTrack("partitioned.mp4");
    ASSERT_FALSE(track.headers.empty());
    media_format withMeta = FormatFor("mp4v", B_QUICKTIME_FORMAT_FAMILY);
    withMeta.SetMetaData(track.headers.data(), track.headers.size());
    media_format withoutMeta = FormatFor("mp4v", B_QUICKTIME_FORMAT_FAMILY);

    std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder->Sniff(&withMeta, nullptr, 0), B_BAD_TYPE);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The last 12 characters are "VOL Invalid" and its newline.
    EXPECT_EQ(printed.substr(printed.size() - 12), "VOL Invalid\n") << printed;
    Delete(decoder);

    decoder = NewDecoder();
    testing::internal::CaptureStdout();
    // The same headers passed only as the info buffer are ignored, so the track is accepted.
    EXPECT_EQ(decoder->Sniff(&withoutMeta, track.headers.data(), track.headers.size()), B_OK);
    testing::internal::GetCapturedStdout();
    Delete(decoder);

    HostAddon haiku;
    LoadAddon(haiku, HostApi::kHaiku);
    testing::internal::CaptureStdout();
    std::unique_ptr<BPrivate::media::Decoder> plugin(haiku.HaikuPlugin()->NewDecoder(0));
    // The Haiku plugin's Setup does parse the info buffer and refuses the same bytes.
    EXPECT_EQ(plugin->Setup(&withoutMeta, track.headers.data(), track.headers.size()), B_BAD_TYPE);
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST_F(BeOSDecoder, FormatNegotiatesBGRAOrYUYV)
{
    struct Case {
        color_space requested;
        color_space negotiated;
        const char* printed;
    };
    // RGBA32, RGB32 and YCbCr422 are kept as asked; any other colour space falls back to RGBA32,
    // and its number is printed.
    const Case cases[] = {
        {B_RGBA32, B_RGBA32, "Application asked for RGBA32\n"},
        {B_RGB32, B_RGB32, "Application asked for RGB32\n"},
        {B_YCbCr422, B_YCbCr422, "Application asked for Ybr422\n"},
        {B_RGB15, B_RGBA32, "Application asked for unsupported format 16\n"},
        {B_YCbCr420, B_RGBA32, "Application asked for unsupported format 16388\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
        media_format encoded = FormatFor("DX50", B_AVI_FORMAT_FAMILY, 29.97f);
        // Interlace 2 on the encoded track must reach the raw output.
        encoded.u.encoded_video.output.interlace = 2;
        media_format raw;
        raw.type = B_MEDIA_RAW_VIDEO;
        raw.u.raw_video.display.format = c.requested;
        // bytes_per_row is left as the application gave it, 1000.
        raw.u.raw_video.display.bytes_per_row = 1000;
        testing::internal::CaptureStdout();
        ASSERT_EQ(decoder->Sniff(&encoded, nullptr, 0), B_OK);
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        EXPECT_EQ(decoder->Format(&raw), B_OK);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind(std::string("VantoxDecoder::Format Called\n") + c.printed + "negotiated output_format=", 0),
                  0u) << printed;
        EXPECT_EQ(raw.type, B_MEDIA_RAW_VIDEO);
        EXPECT_EQ(raw.deny_flags, 0xfff0u);
        EXPECT_EQ(raw.u.raw_video.display.format, c.negotiated);
        EXPECT_EQ(raw.u.raw_video.display.line_width, 176u);
        EXPECT_EQ(raw.u.raw_video.display.line_count, 144u);
        EXPECT_EQ(raw.u.raw_video.display.bytes_per_row, 1000u);
        // last_active is the last line: 144 - 1 = 143.
        EXPECT_EQ(raw.u.raw_video.last_active, 143u);
        // The field rate comes from the sniffed track.
        EXPECT_FLOAT_EQ(raw.u.raw_video.field_rate, 29.97f);
        EXPECT_EQ(raw.u.raw_video.interlace, 2u);
        testing::internal::CaptureStdout();
        // A null format is refused, even after a successful negotiation.
        EXPECT_EQ(decoder->Format(nullptr), B_BAD_VALUE);
        testing::internal::GetCapturedStdout();
        Delete(decoder);
    }
}

TEST_F(BeOSDecoder, CodecInfoNamesTheProductAndFourCC)
{
    std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
    media_format encoded = FormatFor("XviD", B_AVI_FORMAT_FAMILY);
    testing::internal::CaptureStdout();
    ASSERT_EQ(decoder->Sniff(&encoded, nullptr, 0), B_OK);
    testing::internal::GetCapturedStdout();
    media_codec_info info;
    // Filled with 0x55, so any field the call leaves unset would fail the checks below.
    std::memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(decoder->GetCodecInfo(&info), B_OK);
    EXPECT_EQ(decoder->GetCodecInfo(nullptr), B_BAD_VALUE);
    // info holds its own character arrays, so it stays readable after the decoder is deleted.
    Delete(decoder);
    // The pretty name is the short name followed by the track's FourCC in parentheses.
    EXPECT_STREQ(info.pretty_name, "kelo MPEG-4 5.0.2 (XviD)");
    EXPECT_STREQ(info.short_name, "kelo MPEG-4 5.0.2");
    EXPECT_EQ(info.id, 0);
    EXPECT_EQ(info.sub_id, 0);
}

TEST_F(BeOSDecoder, ResetArithmetic)
{
    struct Case {
        int32_t mode;
        int64_t required;
        int64_t reached;
        bigtime_t requiredTime;
        bigtime_t reachedTime;
        status_t status;
        int64_t frameOut;
        bigtime_t timeOut;
        const char* skipped;  // the end of the printed line
    };
    // Mode 1 seeks by frame: the required frame is kept and the time is frame / 25 fps, so 100
    // gives 4000000 us, and the printed skip is required minus reached, 100 - 96 = 4 or 10 - 40 =
    // -30. Mode 2 seeks by time: 2000000 us is frame 50, the reached time 1000000 is frame 25, so
    // 25 frames are skipped and the reached frame 3 is ignored. Refused modes leave frame and time
    // as they were.
    const Case cases[] = {
        {1, 100, 96, 0, 0, B_OK, 100, 4000000, "after skipping 4 frames to time 4000000\n"},
        {1, 10, 40, 0, 0, B_OK, 10, 400000, "after skipping -30 frames to time 400000\n"},
        // A reached frame below 0 is taken as it is.
        {1, 10, -5, 0, 0, B_OK, 10, 400000, "after skipping 15 frames to time 400000\n"},
        {2, 0, 0, 1000000, 0, B_OK, 25, 1000000, "after skipping 25 frames to time 1000000\n"},
        {2, 0, 3, 2000000, 1000000, B_OK, 50, 2000000, "after skipping 25 frames to time 2000000\n"},
        // Mode 0, which the Haiku plugin takes as by time, and any other mode are refused.
        {0, 100, -5, 1000000, 7, B_BAD_VALUE, -5, 7, nullptr},
        {3, 100, 96, 1000000, 7, B_BAD_VALUE, 96, 7, nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
        media_format encoded = FormatFor("XVID", B_AVI_FORMAT_FAMILY);
        testing::internal::CaptureStdout();
        ASSERT_EQ(decoder->Sniff(&encoded, nullptr, 0), B_OK);
        testing::internal::GetCapturedStdout();
        int64_t frame = c.reached;
        bigtime_t time = c.reachedTime;
        testing::internal::CaptureStdout();
        EXPECT_EQ(decoder->Reset(c.mode, c.required, &frame, c.requiredTime, &time), c.status);
        // Null frame or time pointers are refused; these calls come after the checked one, and the
        // expected values show they change neither frame nor time.
        EXPECT_EQ(decoder->Reset(1, 0, nullptr, 0, &time), B_BAD_VALUE);
        EXPECT_EQ(decoder->Reset(1, 0, &frame, 0, nullptr), B_BAD_VALUE);
        const std::string printed = testing::internal::GetCapturedStdout();
        Delete(decoder);
        EXPECT_EQ(frame, c.frameOut) << c.mode << " " << c.required;
        EXPECT_EQ(time, c.timeOut) << c.mode << " " << c.required;
        if (c.skipped)
            EXPECT_NE(printed.find(c.skipped), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
    }
}

TEST_F(BeOSDecoder, DecodeRefusesMissingArguments)
{
    std::unique_ptr<BPrivate::Decoder> decoder = NewDecoder();
    media_format encoded = FormatFor("XVID", B_AVI_FORMAT_FAMILY);
    uint8_t buffer[16];
    int64_t count = 5;
    media_header header;
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder->Decode(buffer, &count, &header), B_BAD_VALUE);  // no track yet
    ASSERT_EQ(decoder->Sniff(&encoded, nullptr, 0), B_OK);
    EXPECT_EQ(decoder->Decode(nullptr, &count, &header), B_BAD_VALUE);
    EXPECT_EQ(decoder->Decode(buffer, nullptr, &header), B_BAD_VALUE);
    EXPECT_EQ(decoder->Decode(buffer, &count, nullptr), B_BAD_VALUE);
    // No chunk source: the stream ends at once.
    EXPECT_EQ(decoder->Decode(buffer, &count, &header), B_ERROR);
    // The count is set to 0 when the stream ends.
    EXPECT_EQ(count, 0);
    testing::internal::GetCapturedStdout();
    Delete(decoder);
}

}  // namespace

TEST(BeOSDecoderDiagnostics, PrintsAMediaHeaderOnOneLine)
{
    media_header header = {};
    header.type = B_MEDIA_RAW_VIDEO;
    header.start_time = 3723450000;  // 62 minutes, 3.45 seconds
    header.size_used = 1234;
    header.file_pos = 99;
    header.orig_size = 4321;
    header.data_offset = 7;
    header.u.raw_video.field_sequence = 93;
    testing::internal::CaptureStdout();
    PrintMediaHeader(&header);
    // A type the printer has no name for is printed as its number.
    header.type = media_type(42);
    // A negative time keeps its sign before the minutes: -1500000 us prints as -0:01.50.
    header.start_time = -1500000;
    PrintMediaHeader(&header);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "media_header: B_MEDIA_RAW_VIDEO, size used 1234, start time 3723450000 (62:03.45), field sequence 93, "
              "file position 99, original size 4321, data offset 7\n"
              "media_header: type 42, size used 1234, start time -1500000 (-0:01.50), field sequence 93, "
              "file position 99, original size 4321, data offset 7\n");
}
