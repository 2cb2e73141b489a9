/*
 * Registers this decoder as a Haiku media plugin and turns each kit call into a call on a
 * VantoxPlayback. The plugin builds one format per codec table row, and each vantoxCodec owns a
 * playback built with kStyle. Setup runs IdentifyTrack, AcceptTrack and CreateContext in that
 * order, and stops at the first refusal. During Decode the codec acts as the playback's Owner: it
 * feeds chunks through GetNextChunk and prints statistics.
 */
#include "vantoxcodec.h"

#include <cstdio>

using BPrivate::media::Decoder;
using BPrivate::media::MediaPlugin;

namespace {

// These deny flags go both on every registered format and into output negotiation, so the two
// always match.
constexpr uint32 kDenyFlags = 0xfff2;

const VantoxPlayback::Style kStyle = {
    1,  // the fill phase asks for the longest B-VOP run + 1
    "VantoxDecoder BlitFrame error.\n",
    "VantoxDecoder ReleaseFrame error.\n",
};

}  // namespace

// Filled by GetSupportedFormats, one entry per table row in row order. The kit keeps the pointer,
// so the array has static storage rather than living on the stack.
media_format vantocodec_formats[kCodecTableRows];

extern "C" __attribute__((visibility("default"))) MediaPlugin* instantiate_plugin()
{
    return new vantoxCodecPlugin;
}

Decoder* vantoxCodecPlugin::NewDecoder(uint)
{
    return new vantoxCodec;
}

status_t vantoxCodecPlugin::GetSupportedFormats(media_format** formats, size_t* count)
{
    if (formats == nullptr || count == nullptr)
        return B_BAD_VALUE;
    BMediaFormats registry;
    if (registry.InitCheck() != B_OK)
        return B_ERROR;
    for (int32 i = 0; i < kCodecTableRows; i++) {
        const CodecTableEntry& row = gCodecTable[i];
        media_format_description description;
        description.family = media_format_family(row.family);
        // The fourCC goes in the union member of the row's family. Rows of any other family leave
        // the codec field unset.
        if (row.family == B_QUICKTIME_FORMAT_FAMILY)
            description.u.quicktime.codec = row.fourCC;
        else if (row.family == B_AVI_FORMAT_FAMILY)
            description.u.avi.codec = row.fourCC;
        media_format format;
        format.require_flags = 0;
        format.deny_flags = kDenyFlags;
        format.type = media_type(row.mediaType);
        format.u.encoded_video = media_encoded_video_format::wildcard;
        // One failure ends the loop with B_ERROR. The entries already filled stay written but are
        // never reported.
        if (registry.MakeFormatFor(&description, 1, &format, 0, nullptr) != B_OK)
            return B_ERROR;
        vantocodec_formats[i] = format;
    }
    std::printf("VantoxDecoder::GetSupportedFormats registering for %d formats\n", int(kCodecTableRows));
    *formats = vantocodec_formats;
    *count = kCodecTableRows;
    return B_OK;
}

vantoxCodec::vantoxCodec() : fPlayback(kStyle) {}

vantoxCodec::~vantoxCodec()
{
    // Runs before the member fPlayback is destroyed, so the statistics print while its counters
    // still exist.
    DumpProcessDetails();
}

void vantoxCodec::GetCodecInfo(media_codec_info* codecInfo)
{
    if (codecInfo != nullptr)
        fPlayback.FillCodecInfo(codecInfo);
}

status_t vantoxCodec::Setup(media_format* ioEncodedFormat, const void* infoBuffer, size_t infoSize)
{
    std::printf("vantoxDecoder::Setup Called\n");
    if (ioEncodedFormat == nullptr)
        return B_BAD_VALUE;
    VantoxPlayback::PrintFormat("  output_format=%s\n", *ioEncodedFormat);
    // true means AVI codes are read byte-reversed, the way this add-on registers them.
    status_t status = fPlayback.IdentifyTrack(*ioEncodedFormat, true);
    if (status == B_OK)
        status = fPlayback.AcceptTrack(ioEncodedFormat->u.encoded_video.output);
    if (status != B_OK)
        return status;
    std::printf("infobuffersize %zu\n", infoSize);
    // The stream headers travel as the format's meta data, or else in the info buffer.
    if (ioEncodedFormat->MetaDataSize() > 0)
        return fPlayback.CreateContext(ioEncodedFormat->MetaData(), size_t(ioEncodedFormat->MetaDataSize()),
                                       "Invalid VOL passed to vantoxdecoder");
    return fPlayback.CreateContext(infoBuffer, infoSize, "Invalid VOL passed to vantoxdecoder");
}

status_t vantoxCodec::NegotiateOutputFormat(media_format* ioDecodedFormat)
{
    std::printf("VantoxDecoder::NegotiateOutputFormat Called\n");
    if (ioDecodedFormat == nullptr)
        return B_BAD_VALUE;
    // false means a refused colour space is reported without its number.
    fPlayback.NegotiateOutput(ioDecodedFormat, kDenyFlags, false);
    VantoxPlayback::PrintFormat("negotiated format=%s\n", *ioDecodedFormat);
    return B_OK;
}

status_t vantoxCodec::Decode(void* buffer, int64* frameCount, media_header* mediaHeader, media_decode_info* info)
{
    // Passing *this as the Owner lets the playback pull chunks through NextChunk.
    return fPlayback.Decode(buffer, frameCount, mediaHeader, info, *this);
}

status_t vantoxCodec::NextChunk(const void** chunk, size_t* size, media_header* mediaHeader, media_decode_info*)
{
    // The kit's GetNextChunk takes no decode info, so that argument is ignored.
    return GetNextChunk(chunk, size, mediaHeader);
}

status_t vantoxCodec::Seek(uint32 seekTo, int64 seekFrame, int64* frame, bigtime_t seekTime, bigtime_t* time)
{
    if (frame == nullptr || time == nullptr)
        return B_BAD_VALUE;
    // The durations are cleared and a negative frame becomes 0 before seekTo is checked, so an
    // invalid seekTo returns B_BAD_VALUE after these steps.
    fPlayback.ClearCallDurations();
    if (*frame <= 0)
        *frame = 0;
    if (seekTo == 0)
        fPlayback.SeekByTime(seekTime, frame, time);
    else if (seekTo == 1)
        fPlayback.SeekByFrame(seekFrame, frame, time);
    else
        return B_BAD_VALUE;
    return B_OK;
}

void vantoxCodec::DumpProcessDetails()
{
    // The current frame serves as the frame count; PrintRate prints nothing unless more than 10
    // frames were delivered.
    fPlayback.PrintRate(fPlayback.CurrentFrame());
}

void vantoxCodec::SetMinMax(bigtime_t start, bigtime_t end)
{
    fPlayback.SetMinMax(start, end);
}
