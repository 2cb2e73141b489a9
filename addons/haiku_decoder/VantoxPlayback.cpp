#include "VantoxPlayback.h"

#include <ByteOrder.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "decoder/Decompress.h"

namespace {

constexpr uint32 kEnableFlags = kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID;
constexpr uint32 kRingSize = 16;

// Truncates toward zero, saturating values that do not fit an int64.
int64 TruncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return int64(value);
}

int64 SaturatingSub(int64 a, int64 b)
{
    int64 result;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return result;
}

int64 SaturatingAdd(int64 a, int64 b)
{
    int64 result;
    if (__builtin_add_overflow(a, b, &result))
        return b < 0 ? INT64_MIN : INT64_MAX;
    return result;
}

int64 SaturatingMul(int64 a, int64 b)
{
    int64 result;
    if (__builtin_mul_overflow(a, b, &result))
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return result;
}

void PrintFourCC(const char* format, uint32 fourCC)
{
    std::printf(format, char(fourCC >> 24), char(fourCC >> 16), char(fourCC >> 8), char(fourCC));
}

}  // namespace

VantoxPlayback::VantoxPlayback(const Style& style)
    : fStyle(style), fFieldRate(0), fWidth(0), fHeight(0), fInterlace(0), fCurrentFrame(0), fStartTime(0),
      fEndTime(0), fCallStart(0), fShortestCall(0), fLongestCall(0), fChunk(nullptr), fChunkSize(0), fCodecKind(0),
      fPixelFormat(kPixBGRA), fFourCC(0), fFramesToSkip(0), fSkipUntil(0), fPosition(0), fFlushPositions(0), fLastDecoded(-1),
      fLastChunkStatus(B_OK), fContext(nullptr), fFlushing(false), fDamaged(nullptr),
      fTimesDue(false)
{
    std::printf("Initialising VantoxDecoder\n");
    Codec_Startup();
}

VantoxPlayback::~VantoxPlayback()
{
    if (fContext != nullptr) {
        // The queue's elements belong to the ring that goes with the context.
        Params_Destroy(fContext);
        fContext = nullptr;
    }
    std::printf("Terminating VantoxDecoder\n");
    Codec_Shutdown();
    std::printf("Done Terminating VantoxDecoder\n");
}

void VantoxPlayback::PrintFormat(const char* line, const media_format& format)
{
    char description[1024];
    string_for_format(format, description, sizeof(description));
    std::printf(line, description);
}

void VantoxPlayback::FillCodecInfo(media_codec_info* codecInfo) const
{
    std::snprintf(codecInfo->pretty_name, sizeof(codecInfo->pretty_name), "%s (%c%c%c%c)", kProductName,
                  int(int8(fFourCC >> 24)), int(int8(fFourCC >> 16)), int(int8(fFourCC >> 8)), int(int8(fFourCC)));
    static_assert(sizeof(kProductName) == 18, "the short name is copied with its terminator");
    std::memcpy(codecInfo->short_name, kProductName, sizeof(kProductName));
    codecInfo->id = 0;
    codecInfo->sub_id = 0;
}

status_t VantoxPlayback::IdentifyTrack(const media_format& encoded, bool aviCodesReversed)
{
    if (encoded.type != B_MEDIA_ENCODED_VIDEO) {
        std::printf("Not Media Encoded Video\n");
        return B_BAD_TYPE;
    }
    std::printf("IsA Media Encoded Video ");
    if (encoded.u.encoded_video.encoding == 0) {
        std::printf("with no Encoding\n");
        return B_BAD_TYPE;
    }
    std::printf("that is Encoded with ");

    media_format_description code;
    if (BMediaFormats().GetCodeFor(encoded, B_QUICKTIME_FORMAT_FAMILY, &code) == B_OK) {
        fFourCC = code.u.quicktime.codec;
    } else if (BMediaFormats().GetCodeFor(encoded, B_AVI_FORMAT_FAMILY, &code) == B_OK) {
        fFourCC = aviCodesReversed ? __swap_int32(code.u.avi.codec) : code.u.avi.codec;
    } else {
        std::printf("an unknown (to me) encoding\n");
        return B_BAD_TYPE;
    }
    PrintFourCC("a codec id of \"%c%c%c%c\"\n", fFourCC);
    return B_OK;
}

status_t VantoxPlayback::AcceptTrack(const media_raw_video_format& output)
{
    fFieldRate = output.field_rate;
    fWidth = output.display.line_width;
    fHeight = output.display.line_count;
    fInterlace = output.interlace;
    // Time stamps and seeking divide by the field rate.
    if (!(fFieldRate > 0) || !std::isfinite(fFieldRate)) {
        std::printf("VantoxDecoder: field rate %g is not usable\n", double(fFieldRate));
        return B_BAD_VALUE;
    }
    if (Codec_KindForFourCC(fFourCC, &fCodecKind, kEnableFlags) == kStatusUnsupported) {
        std::printf("an unknown (to me) encoding\n");
        return B_BAD_TYPE;
    }
    return B_OK;
}

status_t VantoxPlayback::CreateContext(const void* headers, size_t size, const char* invalidVol)
{
    // A second set-up replaces the first context; queued elements go back to
    // its ring before the ring goes.
    if (fContext != nullptr) {
        fQueue.Reset();
        Params_Destroy(fContext);
        fContext = nullptr;
    }
    fFramesToSkip = 0;
    fFlushing = false;
    fFlushPositions = 0;
    fLastDecoded = SaturatingSub(fPosition, 1);
    fDamaged = nullptr;
    fTimesDue = false;
    if (fWidth > uint32(INT32_MAX) || fHeight > uint32(INT32_MAX))
        return B_BAD_VALUE;
    fContext = Params_Create(fCodecKind, kRingSize, int32(fWidth), int32(fHeight), int32(fWidth), int32(fHeight));
    if (fContext == nullptr) {
        std::printf("VantoxDecoder: no codec context for a %" PRIu32 "x%" PRIu32 " picture\n", fWidth, fHeight);
        return B_BAD_VALUE;
    }
    if (headers != nullptr && size > 0 && size <= size_t(INT32_MAX) &&
        Decompress_ParseHeader(fContext, static_cast<const uint8*>(headers), int32(size)) == kStatusUnsupported) {
        std::printf("%s", invalidVol);
        return B_BAD_TYPE;
    }
    return B_OK;
}

void VantoxPlayback::NegotiateOutput(media_format* raw, uint32 denyFlags, bool printSpace)
{
    raw->deny_flags = denyFlags;
    raw->require_flags = 0;
    raw->type = B_MEDIA_RAW_VIDEO;
    media_raw_video_format& video = raw->u.raw_video;
    video.orientation = B_VIDEO_TOP_LEFT_RIGHT;
    video.last_active = fHeight - 1;
    video.display.line_width = fWidth;
    video.display.line_count = fHeight;
    video.field_rate = fFieldRate;
    video.interlace = fInterlace;

    switch (video.display.format) {
    case B_RGBA32:
        std::printf("Application asked for RGBA32\n");
        fPixelFormat = kPixBGRA;
        break;
    case B_YCbCr422:
        std::printf("Application asked for Ybr422\n");
        fPixelFormat = kPixYUYV;
        break;
    case B_RGB32:
        std::printf("Application asked for RGB32\n");
        fPixelFormat = kPixBGRA;
        break;
    default:
        if (printSpace)
            std::printf("Application asked for unsupported format %" PRId32 "\n", int32(video.display.format));
        else
            std::printf("Application asked for unsupported format\n");
        video.display.format = B_RGBA32;
        fPixelFormat = kPixBGRA;
        break;
    }
    if (fContext != nullptr) {
        fContext->pixelFormat = fPixelFormat;
        fContext->pixMap->rowBytes = int32(video.display.bytes_per_row);
    }
}

VantoxPlayback::Step VantoxPlayback::DecodeIntoQueue(Owner& owner, media_header* mediaHeader,
                                                     media_decode_info* info, uint32 depthExtra, status_t* failure)
{
    fLastChunkStatus = owner.NextChunk(&fChunk, &fChunkSize, mediaHeader, info);
    if (fLastChunkStatus != B_OK) {
        std::printf("VantoxDecoder: GetNextChunk failed, %s\n", std::strerror(fLastChunkStatus));
        RunDown();
        return kEnded;
    }
    // A reader that seeks may hand over, with the key chunk it starts at,
    // the time line of the chunks before it; one with any other chunk is
    // not the decoder's to take. A time line the library refuses is no time
    // line of the track: the chunk fails, not taken in, as one the library
    // cannot read does.
    const bool timesDue = fTimesDue;
    fTimesDue = false;
    CodecStatus timesStatus = kStatusOK;
    if (mediaHeader->user_data_type == kStreamTimesUserData) {
        if (timesDue) {
            StreamTimes times{};
            static_assert(sizeof(times) <= sizeof(mediaHeader->user_data), "a time line fits the user data");
            std::memcpy(&times, mediaHeader->user_data, sizeof(times));
            timesStatus = Decompress_TakeTimes(fContext, &times);
            if (timesStatus != kStatusOK)
                std::printf("VantoxDecoder: the time line handed with the chunk was refused\n");
        }
        mediaHeader->user_data_type = 0;
    }
    // A reader that gives each chunk the time of its position in the track
    // (one that goes to a chunk by its container's index) moves the place on
    // to it: the chunks before that showed no picture of their own leave
    // their places empty, as a seek to this chunk counts them.
    if (mediaHeader->start_time > 0) {
        const int64 given =
            TruncateToInt64(std::nearbyint(double(mediaHeader->start_time) * double(fFieldRate) / 1000000.0));
        if (given > fPosition)
            fPosition = given;
    }
    // Every chunk taken from the track holds its place on the time line,
    // whether or not a picture comes of it; only a placeholder does not.
    const int64 position = fPosition;
    fPosition = SaturatingAdd(fPosition, 1);
    CodecStatus status = timesStatus != kStatusOK ? timesStatus : CodecStatus(kStatusFrameFailed);
    PlaneQElem* element = nullptr;
    const PlaneQElem* const cursor = fContext->cursor;
    if (timesStatus == kStatusOK && fChunkSize <= size_t(INT32_MAX)) {
        fContext->data = const_cast<uint8*>(static_cast<const uint8*>(fChunk));
        fContext->length = int32(fChunkSize);
        // Nothing is deblocked while decoding: each picture is deblocked
        // when it is shown, at the level it is shown at (see Decode).
        status = Decompress_Frame(fContext, &element, 0);
    }
    // A placeholder stands for a picture handed out already (in a raw stream
    // of a packed track): the next chunk takes its place.
    if (status == kStatusOK && fContext->placeholder)
        fPosition = position;
    const int64 shown = ShownPosition(position, fContext->cursor != cursor);
    if (status != kStatusOK) {
        std::printf("VantoxDecoder decompression error. %d\n", int(status));
        // A failed chunk shows no picture of its own. The library hands out
        // nothing for a picture it could not decode; when it hands one out
        // with a failure (the rest of a packed chunk could not be kept), out
        // of low-delay mode that is the picture before the chunk's, shown as
        // any other, and the chunk's own comes out of a later call and is
        // dropped then.
        PlaneQElem* damaged = status == kStatusFrameFailed && element != nullptr ? fContext->cursor->prev : nullptr;
        if (element != nullptr && element != damaged) {
            fDamaged = damaged;
            if (!fQueue.AddNewFrameToQueue(element, uint32(fContext->bRunMax) + depthExtra, shown)) {
                std::printf("VantoxDecoder Queue depth exceeded.\n");
                Decompress_ReturnFrame(element);
            }
        } else {
            // Given back, or every damaged chunk would keep one element lent out.
            Decompress_ReturnFrame(element);
        }
        *failure = B_MEDIA_ADDON_FAILED;
        return kFailed;
    }
    // A chunk may leave nothing to show yet.
    if (element == nullptr)
        return kNothing;
    if (DropIfDamaged(element))
        return kNothing;
    // The depth follows the longest B-VOP run including this chunk's.
    if (!fQueue.AddNewFrameToQueue(element, uint32(fContext->bRunMax) + depthExtra, shown)) {
        std::printf("VantoxDecoder Queue depth exceeded.\n");
        *failure = B_MEDIA_ADDON_FAILED;
        return kFailed;
    }
    return kQueued;
}

void VantoxPlayback::RunDown()
{
    fQueue.SetRunDownMode(true);
    fFlushing = true;
}

PlaneQElem* VantoxPlayback::NextRunDownFrame(int64* position)
{
    PlaneQElem* oldest = fQueue.RemoveOldestFrameFromQueue(position);
    // The pictures the library still holds are newer than anything queued:
    // one joins the back of the queue for each one that leaves the front
    // (a damaged chunk's picture does not count).
    for (bool dropped = true; fFlushing && dropped;) {
        dropped = false;
        PlaneQElem* held = nullptr;
        const PlaneQElem* const cursor = fContext->cursor;
        const CodecStatus status = Decompress_Flush(fContext, &held, 0);
        // A flush call stands for a chunk after the track's last one: those
        // places are not the track's, so the next set-off does not count them.
        const int64 shown = ShownPosition(SaturatingAdd(fPosition, fFlushPositions), fContext->cursor != cursor);
        fFlushPositions = SaturatingAdd(fFlushPositions, 1);
        if (status != kStatusOK || held == nullptr) {
            Decompress_ReturnFrame(held);
            fFlushing = false;
        } else if (DropIfDamaged(held)) {
            dropped = true;
        } else if (!fQueue.AddNewFrameToQueue(held, uint32(fContext->bRunMax) + fStyle.fillDepthExtra,
                                              shown)) {
            std::printf("VantoxDecoder Queue depth exceeded.\n");
            Decompress_ReturnFrame(held);
            fFlushing = false;
        }
        if (oldest == nullptr)
            oldest = fQueue.RemoveOldestFrameFromQueue(position);
    }
    return oldest;
}

status_t VantoxPlayback::Decode(void* buffer, int64* frameCount, media_header* mediaHeader,
                                media_decode_info* info, Owner& owner)
{
    if (buffer == nullptr || frameCount == nullptr || mediaHeader == nullptr)
        return B_BAD_VALUE;
    if (fContext == nullptr)
        return B_BAD_VALUE;

    mediaHeader->type = media_type(0);
    mediaHeader->start_time = 0;
    mediaHeader->size_used = 0;
    mediaHeader->file_pos = 0;
    mediaHeader->orig_size = 0;
    mediaHeader->data_offset = 0;
    mediaHeader->user_data_type = 0;
    mediaHeader->u.raw_video.field_gamma = 1.0f;
    mediaHeader->u.raw_video.field_sequence = 0;
    mediaHeader->u.raw_video.field_number = 0;
    mediaHeader->u.raw_video.pulldown_number = 0;
    mediaHeader->u.raw_video.first_active_line = 1;
    mediaHeader->u.raw_video.line_count = 0;

    status_t failure = B_OK;
    // After a seek, the pictures before the frame sought are decoded and
    // dropped; a damaged chunk among them ends the call but not the skipping.
    while (fFramesToSkip > 0) {
        int64 position = 0;
        if (fQueue.OldestPosition(&position)) {
            if (position >= fSkipUntil) {
                fFramesToSkip = 0;
                break;
            }
            fFramesToSkip = SaturatingSub(fSkipUntil, SaturatingAdd(position, 1));
            if (Decompress_ReturnFrame(fQueue.RemoveOldestFrameFromQueue()) != kStatusOK) {
                std::printf("%s", fStyle.returnFailed);
                return B_MEDIA_ADDON_FAILED;
            }
            continue;
        }
        const Step step = DecodeIntoQueue(owner, mediaHeader, info, 2, &failure);
        if (step == kEnded)
            fFramesToSkip = 0;
        if (step == kFailed)
            return failure;
    }

    fCallStart = system_time();
    if (fCurrentFrame == 0)
        fStartTime = fCallStart;

    while (!fQueue.IsQueueFull()) {
        const Step step = DecodeIntoQueue(owner, mediaHeader, info, fStyle.fillDepthExtra, &failure);
        if (step == kFailed)
            return failure;
        // The end of the chunks puts the queue into run-down mode, which is full.
    }

    int64 position = 0;
    PlaneQElem* element = NextRunDownFrame(&position);
    // A track that ends before the frame sought shows none of its last pictures.
    while (element != nullptr && position < fSkipUntil) {
        Decompress_ReturnFrame(element);
        element = NextRunDownFrame(&position);
    }
    if (element == nullptr) {
        std::printf("All done\n");
        ResetPlayback();
        owner.DumpProcessDetails();
        mediaHeader->start_time = 0;
        mediaHeader->size_used = 0;
        *frameCount = 0;
        return fLastChunkStatus;
    }

    // Every picture is deblocked here, at the level it is shown at, as a
    // decode held at that level deblocks it: the level rises between a
    // picture's decoding and its showing, and a reference is decoded two
    // references before the library stops predicting from it. A picture
    // that is still a reference is deblocked in a copy (Decompress_FinishFrame).
    Decompress_FinishFrame(element, int32(fQueue.GetMaxPPQueueDepth()) - 1);
    fContext->pixMap->base = buffer;
    fContext->pixelFormat = fPixelFormat;
    const int32 damagedLine = Decompress_DamagedLine(element);
    CodecStatus delivered = Decompress_DeliverFrame(element);
    // The element goes back to the ring whether or not it could be delivered.
    CodecStatus returned = Decompress_ReturnFrame(element);
    if (delivered != kStatusOK) {
        std::printf("%s", fStyle.deliveryFailed);
        return B_MEDIA_ADDON_FAILED;
    }
    if (returned != kStatusOK) {
        std::printf("%s", fStyle.returnFailed);
        return B_MEDIA_ADDON_FAILED;
    }

    mediaHeader->type = B_MEDIA_RAW_VIDEO;
    mediaHeader->start_time = FrameTime(position);
    mediaHeader->size_used = size_t(fContext->bytesUsed > 0 ? fContext->bytesUsed : 0);
    mediaHeader->u.raw_video.field_sequence = uint32(uint64(position));
    // The lines that hold the decoded picture: all of them, or, where damaged
    // data stopped its VOP part-way, those above the macroblock row it
    // stopped in (the lower part is missing).
    const uint32 whole = damagedLine < 0 ? fHeight : std::min(uint32(damagedLine), fHeight);
    mediaHeader->u.raw_video.line_count = uint16(std::min(whole, uint32(UINT16_MAX)));

    if (info != nullptr && info->time_to_decode > 0 && system_time() - fCallStart < info->time_to_decode) {
        const uint32 depth = fQueue.GetMaxPPQueueDepth();
        fQueue.SetMaxPPQueueDepth(depth + 1);
        // The queue prints its depths only when it grows, which a longer
        // B-frame depth can put off for a few levels: every new level is
        // said, so that the level each picture is shown at can be followed.
        if (fQueue.GetMaxPPQueueDepth() > depth)
            std::printf("VantoxDecoder post-processing level %d\n", int(depth));
    }

    fCurrentFrame = SaturatingAdd(position, 1);
    *frameCount = 1;
    SetMinMax(fCallStart, system_time());
    return B_OK;
}

bool VantoxPlayback::DropIfDamaged(PlaneQElem* element)
{
    if (element != fDamaged)
        return false;
    fDamaged = nullptr;
    Decompress_ReturnFrame(element);
    return true;
}

int64 VantoxPlayback::ShownPosition(int64 callPosition, bool decoded)
{
    // In low-delay mode the picture handed out is the call's own. Out of it,
    // in a stream with B-VOPs (seen, or announced by its video object layer),
    // it is a B picture (whose place is the one before the reference decoded
    // after it) or the reference that waited for the B pictures before it:
    // either way the place before the call's. Without B-VOPs it is the
    // reference decoded last before the call, which keeps its own place
    // however many damaged chunks came after it.
    int64 shown = callPosition;
    if (!fContext->lowDelay)
        shown = fContext->bRunMax > 0 || fContext->volDelayed ? SaturatingSub(callPosition, 1) : fLastDecoded;
    if (decoded)
        fLastDecoded = callPosition;
    return shown;
}

bigtime_t VantoxPlayback::FrameTime(int64 frame) const
{
    return TruncateToInt64(double(frame) * 1000000.0 / double(fFieldRate));
}

void VantoxPlayback::ResetPlayback()
{
    fQueue.Reset();
    fFlushing = false;
    fFlushPositions = 0;
    fLastDecoded = SaturatingSub(fPosition, 1);
    fDamaged = nullptr;
    if (fContext != nullptr)
        Decompress_Reset(fContext);
}

void VantoxPlayback::ClearCallDurations()
{
    fShortestCall = 0;
    fLongestCall = 0;
}

void VantoxPlayback::SeekByTime(bigtime_t requiredTime, int64* inOutFrame, bigtime_t* inOutTime)
{
    std::printf("VantoxDecoder::Seek by time ");
    std::printf("from Current Frame %" PRId64 " inout time %" PRId64 " TO Required Time %" PRId64 " ", fCurrentFrame,
                *inOutTime, requiredTime);
    const double frameDuration = 1000000.0 / double(fFieldRate);
    fFramesToSkip = TruncateToInt64(double(SaturatingSub(requiredTime, *inOutTime)) / frameDuration);
    fCurrentFrame = SaturatingAdd(fFramesToSkip, TruncateToInt64(double(*inOutTime) / frameDuration));
    FinishSeek(inOutFrame, inOutTime);
}

void VantoxPlayback::SeekByFrame(int64 requiredFrame, int64* inOutFrame, bigtime_t* inOutTime)
{
    std::printf("VantoxDecoder::Seek by Frame ");
    std::printf("from Current Frame %" PRId64 " inout frame %" PRId64 " TO Required Frame %" PRId64 " ",
                fCurrentFrame, *inOutFrame, requiredFrame);
    fFramesToSkip = SaturatingSub(requiredFrame, *inOutFrame);
    fCurrentFrame = requiredFrame;
    FinishSeek(inOutFrame, inOutTime);
}

void VantoxPlayback::FinishSeek(int64* inOutFrame, bigtime_t* inOutTime)
{
    // The chunks that follow start where the reader stands; the pictures
    // before the frame sought are skipped by their places.
    fPosition = SaturatingSub(fCurrentFrame, fFramesToSkip);
    fSkipUntil = fCurrentFrame;
    *inOutFrame = fCurrentFrame;
    *inOutTime = TruncateToInt64(double(SaturatingMul(fCurrentFrame, 1000000)) / double(fFieldRate));
    std::printf("New Current frame is %" PRId64 " after skipping %" PRId64 " frames to time %" PRId64 "\n",
                fCurrentFrame, fFramesToSkip, *inOutTime);
    fStartTime = system_time();
    ResetPlayback();
    fTimesDue = true;
}

void VantoxPlayback::PrintRate(int64 frames)
{
    if (fCurrentFrame <= 10)
        return;
    fEndTime = system_time();
    std::printf("Processed %" PRId64 " Frames\n", frames);
    const bigtime_t elapsed = fEndTime - fStartTime;
    const double rate = double(frames) / double(elapsed) * 1000000.0;
    std::printf("VantoxDecoder took %" PRId64 " usec to draw %" PRId64 " frame(s) giving %f FPS\n", elapsed, frames,
                rate);
    double percent = rate / double(fFieldRate) * 100.0;
    if (!(percent < 100.0))
        percent = 100.0;
    std::printf("Which is %f%% of required rate\n", percent);
}

void VantoxPlayback::SetMinMax(bigtime_t start, bigtime_t end)
{
    const bigtime_t duration = end - start;
    if (duration < fShortestCall || fShortestCall == 0)
        fShortestCall = duration;
    if (duration > fLongestCall)
        fLongestCall = duration;
}
