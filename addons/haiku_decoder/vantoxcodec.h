// The Haiku media-kit decoder plugin: the plugin object the framework gets
// from instantiate_plugin, and one decoder object per video track.
#pragma once

#include <DecoderPlugin.h>

#include "CodecTable.h"
#include "PostProcessQueue.h"
#include "core/CodecTypes.h"

struct VantoParams;
struct PlaneQElem;

extern media_format vantocodec_formats[kCodecTableRows];

class vantoxCodecPlugin : public BPrivate::media::DecoderPlugin {
public:
    BPrivate::media::Decoder* NewDecoder(uint index) override;
    status_t GetSupportedFormats(media_format** formats, size_t* count) override;
};

class vantoxCodec : public BPrivate::media::Decoder {
public:
    vantoxCodec();
    ~vantoxCodec() override;

    void GetCodecInfo(media_codec_info* codecInfo) override;
    status_t Setup(media_format* ioEncodedFormat, const void* infoBuffer, size_t infoSize) override;
    status_t NegotiateOutputFormat(media_format* ioDecodedFormat) override;
    status_t Seek(uint32 seekTo, int64 seekFrame, int64* frame, bigtime_t seekTime, bigtime_t* time) override;
    status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader,
                    media_decode_info* info = nullptr) override;

    void DumpProcessDetails();
    void SetMinMax(bigtime_t start, bigtime_t end);

private:
    // Decodes the next chunk into the ring; false after printing why when the
    // chunk source ran dry (status in fLastChunkStatus) or decoding failed
    // (*failure set to the status to return).
    bool DecodeNextChunk(media_header* mediaHeader, int32 level, PlaneQElem** element, status_t* failure);
    // Once the chunk source is exhausted: deliver what the queue holds and
    // what the library still holds back.
    void RunDown();
    // The oldest queued element, or null when the queue and the library are empty.
    PlaneQElem* NextRunDownFrame();
    // Makes the ring, the queue and the context's playback state as after set-up.
    void ResetPlayback();
    bigtime_t FrameTime(int64 frame) const;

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
    PostProcessQueue fQueue;
    status_t fLastChunkStatus;
    VantoParams* fContext;
    bool fFlushing;  // the library may still hold pictures of the ended stream
};
