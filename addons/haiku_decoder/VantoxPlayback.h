// The decode road both decoder add-ons share (the Haiku plugin's decoder and
// the BeOS add-on's): accepting a track and making its codec context, output
// negotiation, decoding through the post-processing queue with time stamps
// from each picture's place on the track and an adaptive deblocking level, repositioning, the
// playback reset and the playback statistics. Each add-on's decoder class
// owns one and calls it from its media kit's operations, adding what its kit
// does differently.
#pragma once

#include <MediaFormats.h>

#include "PostProcessQueue.h"
#include "core/CodecTypes.h"
#include "core/Version.h"

struct VantoParams;
struct PlaneQElem;

class VantoxPlayback {
public:
    // The product and version the add-ons name themselves by.
    static constexpr char kProductName[] = KELO_PRODUCT_NAME;

    // Where the two add-ons' decode calls differ.
    struct Style {
        uint32 fillDepthExtra;       // the fill phase asks for a B-frame depth of the longest B-VOP run plus this
        const char* deliveryFailed;  // printed when a delivery fails
        const char* returnFailed;    // printed when an element cannot be given back
    };

    // What the decode road asks of the decoder that owns it.
    class Owner {
    public:
        // The track's next chunk through the kit's GetNextChunk; info is the
        // decode info of the Decode call.
        virtual status_t NextChunk(const void** chunk, size_t* size, media_header* mediaHeader,
                                   media_decode_info* info) = 0;
        // The decoder's statistics, printed when a stream has ended.
        virtual void DumpProcessDetails() = 0;

    protected:
        ~Owner() = default;
    };

    // Prints "Initialising VantoxDecoder" and starts the library.
    explicit VantoxPlayback(const Style& style);
    // Frees the context and shuts the library down, printing as it goes; the
    // owner prints its statistics first.
    ~VantoxPlayback();
    VantoxPlayback(const VantoxPlayback&) = delete;
    VantoxPlayback& operator=(const VantoxPlayback&) = delete;

    // Prints the format's description with line (a printf format taking one %s).
    static void PrintFormat(const char* line, const media_format& format);

    // Set-up, in the order the decoders take the steps. Each refusal prints
    // why and returns the status to give the framework.
    // The track must be encoded video of an encoding the registry knows in the
    // QuickTime or the AVI family; AVI codes are read byte-reversed when the
    // add-on registered them so.
    status_t IdentifyTrack(const media_format& encoded, bool aviCodesReversed);
    // Takes the picture size, field rate and interlace; refuses FourCCs the
    // library does not decode and field rates that give no time stamps.
    status_t AcceptTrack(const media_raw_video_format& output);
    // Makes the codec context (replacing one from an earlier set-up) and
    // parses the stream headers when there are any; a data-partitioned video
    // object layer prints invalidVol and refuses the track.
    status_t CreateContext(const void* headers, size_t size, const char* invalidVol);

    // Output negotiation between the decoder's own first and last lines: the
    // raw format of the track in the caller's colour space when it is one of
    // B_RGB32, B_RGBA32 and B_YCbCr422, else B_RGBA32. With printSpace the
    // line about an unsupported request names the colour space's number.
    void NegotiateOutput(media_format* raw, uint32 denyFlags, bool printSpace);

    // One frame into buffer, as the media kits' Decode. The header's
    // u.raw_video.line_count tells how many lines, from the top, hold the
    // decoded picture: its height, or fewer when damaged data stopped the
    // picture's VOP part-way down and the lines below are missing.
    status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader, media_decode_info* info,
                    Owner& owner);

    // Repositioning: sets the frames the next Decode skips and the current
    // frame, writes both back, prints, and resets playback.
    void SeekByFrame(int64 requiredFrame, int64* inOutFrame, bigtime_t* inOutTime);
    void SeekByTime(bigtime_t requiredTime, int64* inOutFrame, bigtime_t* inOutTime);

    void FillCodecInfo(media_codec_info* codecInfo) const;

    // The three lines of playback statistics, showing frames as the frame
    // count, when more than 10 frames were delivered.
    void PrintRate(int64 frames);
    // Updates the shortest and longest call duration with end - start.
    void SetMinMax(bigtime_t start, bigtime_t end);
    void ClearCallDurations();

    int64 CurrentFrame() const { return fCurrentFrame; }
    bigtime_t ShortestCall() const { return fShortestCall; }
    bigtime_t LongestCall() const { return fLongestCall; }

private:
    enum Step { kQueued, kNothing, kEnded, kFailed };
    // Decodes the next chunk, deblocking nothing, and queues the element the library
    // hands out with a B-frame depth of the longest B-VOP run + depthExtra:
    // kQueued, kNothing when nothing was handed out, kEnded (in run-down
    // mode) when the chunk source ran dry (status in fLastChunkStatus), or
    // kFailed, printed, with *failure set to the status to return.
    Step DecodeIntoQueue(Owner& owner, media_header* mediaHeader, media_decode_info* info, uint32 depthExtra,
                         status_t* failure);
    // Once the chunk source is exhausted: deliver what the queue holds and
    // what the library still holds back.
    void RunDown();
    // The oldest queued element and its place on the time line, or null when
    // the queue and the library are empty.
    PlaneQElem* NextRunDownFrame(int64* position);
    // Makes the ring, the queue and the context's playback state as after set-up.
    void ResetPlayback();
    void FinishSeek(int64* inOutFrame, bigtime_t* inOutTime);
    // Gives element back when it holds the damaged chunk's picture.
    bool DropIfDamaged(PlaneQElem* element);
    // The place on the track's time line of the picture handed out by the
    // library call that took the chunk at callPosition (and decoded a
    // picture, or not); notes the place of the last picture decoded.
    int64 ShownPosition(int64 callPosition, bool decoded);
    bigtime_t FrameTime(int64 frame) const;

    const Style fStyle;
    float fFieldRate;
    uint32 fWidth;
    uint32 fHeight;
    uint32 fInterlace;
    int64 fCurrentFrame;
    bigtime_t fStartTime;
    bigtime_t fEndTime;
    bigtime_t fCallStart;
    bigtime_t fShortestCall;
    bigtime_t fLongestCall;
    const void* fChunk;
    size_t fChunkSize;
    CodecKind fCodecKind;
    int32 fPixelFormat;
    uint32 fFourCC;
    int64 fFramesToSkip;
    int64 fSkipUntil;       // after a seek: the first place on the time line to show
    int64 fPosition;        // the place on the track's time line of the next chunk
    int64 fFlushPositions;  // flush calls since the end of the chunks
    int64 fLastDecoded;     // the place of the chunk of the last picture decoded
    PostProcessQueue fQueue;
    status_t fLastChunkStatus;
    VantoParams* fContext;
    bool fFlushing;  // the library may still hold pictures of the ended stream
    // The element of a damaged chunk that the library has not handed out yet.
    PlaneQElem* fDamaged;
    // A seek has just been made: the next chunk, the key chunk it starts
    // at, may bring the time line of the chunks before it.
    bool fTimesDue;
};
