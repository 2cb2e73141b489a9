/*
 * Implements the Media Kit decoder add-on on top of VantoxPlayback. register_decoder builds one
 * format description and one wildcard media_format per codec table row. instantiate_decoder makes
 * a decoder object. Each decoder forwards codec info, sniffing, output negotiation, decoding and
 * seeking to its playback object. The decoder is also the playback's Owner: Decode passes *this,
 * and the playback pulls encoded chunks back through NextChunk. Sniff is where the track is
 * identified and accepted and its context is created; Format and Decode then act on that state
 * through fPlayback.
 */
#include "VantoxDecoder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../haiku_decoder/CodecTable.h"

namespace {

// The same mask is used in two places: as every registered format's deny_flags, and in output
// negotiation in Format.
constexpr uint32 kDenyFlags = 0xfff0;
// The Reset modes; Reset answers any other mode with B_BAD_VALUE.
constexpr int32 kResetByFrame = 1;
constexpr int32 kResetByTime = 2;

const VantoxPlayback::Style kStyle = {
    2,  // the fill phase asks for the longest B-VOP run + 2, as the skip phase does
    "VantoxDecoder: the frame could not be delivered.\n",
    "VantoxDecoder: the frame could not be given back.\n",
};

// The registered rows, AVI FourCCs as written: first character most significant.
constexpr std::array<CodecTableEntry, kCodecTableRows> kCodecTable = CodecTable_Rows(false);
static_assert(kCodecTable[43].fourCC == FourCC('K', 'E', 'L', '1'), "AVI rows are not byte-reversed");

// One description per table row, indexed like kCodecTable. Every register_decoder call rewrites
// all of them.
media_format_description gDescriptions[kCodecTableRows];

// Every format list register_decoder hands out stays valid while the add-on
// is loaded (the framework may keep one), and goes when it is unloaded.
std::vector<std::unique_ptr<media_format[]>> gFormatLists;

}  // namespace

extern "C" __attribute__((visibility("default"))) void register_decoder(const media_format** formats, int32* count)
{
    std::printf("kelo decoder registered (%s)\n", VantoxPlayback::kProductName);
    for (int32 i = 0; i < kCodecTableRows; i++) {
        const CodecTableEntry& row = kCodecTable[size_t(i)];
        // Each description is reset first, so a row outside the three families below carries only
        // its family.
        gDescriptions[i] = media_format_description();
        gDescriptions[i].family = media_format_family(row.family);
        // The QuickTime, AVI and MPEG codes share one place.
        if (row.family == B_QUICKTIME_FORMAT_FAMILY || row.family == B_AVI_FORMAT_FAMILY ||
            row.family == B_MPEG_FORMAT_FAMILY)
            gDescriptions[i].u.quicktime.codec = row.fourCC;
    }

    // With nothrow, a failed allocation leaves list null. The caller then gets a null list and a
    // count of 0.
    media_format* list = new (std::nothrow) media_format[kCodecTableRows];
    if (list != nullptr) {
        // The list is handed to gFormatLists at once, so it lives until unload. Every call adds
        // one more list and keeps the earlier ones.
        gFormatLists.emplace_back(list);
        for (int32 i = 0; i < kCodecTableRows; i++) {
            const CodecTableEntry& row = kCodecTable[size_t(i)];
            media_format& format = list[i];
            format.type = media_type(row.mediaType);
            // Audio rows get the encoded-audio wildcard; every other media type gets the
            // encoded-video wildcard.
            if (format.type == B_MEDIA_ENCODED_AUDIO)
                format.u.encoded_audio = media_encoded_audio_format::wildcard;
            else
                format.u.encoded_video = media_encoded_video_format::wildcard;
            format.require_flags = 0;
            format.deny_flags = kDenyFlags;
            const status_t status = BMediaFormats().MakeFormatFor(&gDescriptions[i], 1, &format, 0, nullptr);
            // A failure is only printed; the row stays in the list that is handed out.
            if (status != B_OK)
                std::printf("kelo.decoder: MakeFormatFor failed, %s\n", std::strerror(status));
        }
    }
    // Either out-parameter may be null and is then left alone.
    if (formats != nullptr)
        *formats = list;
    if (count != nullptr)
        *count = list != nullptr ? kCodecTableRows : 0;
}

extern "C" __attribute__((visibility("default"))) BPrivate::Decoder* instantiate_decoder()
{
    std::printf("VantoxDecoder instantiated\n");
    return new VantoxDecoder;
}

// fInputRowBytes stays 0 until Sniff reads it from the input format.
VantoxDecoder::VantoxDecoder() : fPlayback(kStyle), fInputRowBytes(0) {}

VantoxDecoder::~VantoxDecoder()
{
    // Destroying a decoder prints its frame rate and timing summary.
    DumpProcessDetails();
}

status_t VantoxDecoder::GetCodecInfo(media_codec_info* codecInfo) const
{
    if (codecInfo == nullptr)
        return B_BAD_VALUE;
    fPlayback.FillCodecInfo(codecInfo);
    return B_OK;
}

status_t VantoxDecoder::Sniff(const media_format* format, const void*, size_t)
{
    std::printf("VantoxDecoder::Sniffer Called\n");
    if (format == nullptr)
        return B_BAD_VALUE;
    VantoxPlayback::PrintFormat("format to examine=%s\n", *format);
    // AVI codes were registered as written.
    status_t status = fPlayback.IdentifyTrack(*format, false);
    if (status != B_OK)
        return status;
    // This is stored before AcceptTrack, so the value is kept even when the track is then refused.
    fInputRowBytes = format->u.encoded_video.output.display.bytes_per_row;
    status = fPlayback.AcceptTrack(format->u.encoded_video.output);
    if (status != B_OK)
        return status;
    // Only the format's meta data carries stream headers here; the info
    // buffer is not looked at.
    return fPlayback.CreateContext(format->MetaDataSize() > 0 ? format->MetaData() : nullptr,
                                   size_t(format->MetaDataSize() > 0 ? format->MetaDataSize() : 0), "VOL Invalid\n");
}

status_t VantoxDecoder::Format(media_format* inOutFormat)
{
    std::printf("VantoxDecoder::Format Called\n");
    if (inOutFormat == nullptr)
        return B_BAD_VALUE;
    // A non-null format is always answered with B_OK; the outcome is read from what
    // NegotiateOutput writes into it.
    fPlayback.NegotiateOutput(inOutFormat, kDenyFlags, true);
    VantoxPlayback::PrintFormat("negotiated output_format=%s\n", *inOutFormat);
    return B_OK;
}

status_t VantoxDecoder::Decode(void* out, int64* frameCount, media_header* mediaHeader, media_decode_info* info)
{
    // Passing *this as the Owner lets the playback fetch input through NextChunk while it decodes.
    return fPlayback.Decode(out, frameCount, mediaHeader, info, *this);
}

status_t VantoxDecoder::NextChunk(const void** chunk, size_t* size, media_header* mediaHeader,
                                  media_decode_info* info)
{
    return GetNextChunk(chunk, size, mediaHeader, info);
}

status_t VantoxDecoder::Reset(int32 mode, int64 requiredFrame, int64* inOutFrame, bigtime_t requiredTime,
                              bigtime_t* inOutTime)
{
    // Both out-parameters are required whatever the mode.
    if (inOutFrame == nullptr || inOutTime == nullptr)
        return B_BAD_VALUE;
    // The timing figures restart with every reset, even one whose mode is then rejected.
    fPlayback.ClearCallDurations();
    if (mode == kResetByFrame)
        fPlayback.SeekByFrame(requiredFrame, inOutFrame, inOutTime);
    else if (mode == kResetByTime)
        fPlayback.SeekByTime(requiredTime, inOutFrame, inOutTime);
    else
        return B_BAD_VALUE;
    return B_OK;
}

void VantoxDecoder::DumpProcessDetails()
{
    // The report counts one frame fewer than were delivered; the current
    // frame itself stays, or later frames would be stamped a frame early.
    const int64 current = fPlayback.CurrentFrame();
    // The rate is printed only after more than 10 frames. For example, at frame 25 the rate is
    // printed for 24 frames.
    if (current > 10)
        fPlayback.PrintRate(current - 1);
    const bigtime_t shortest = fPlayback.ShortestCall();
    const bigtime_t longest = fPlayback.LongestCall();
    // "Avg" is the midpoint of the shortest and longest calls, not the mean of all calls. For
    // example, 4000 and 10000 give 7000.
    std::printf("Min decode time %" PRId64 ", Max decode time %" PRId64 " Avg %" PRId64 "\n", shortest, longest,
                (shortest + longest) / 2);
}
