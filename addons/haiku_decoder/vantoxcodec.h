// The Haiku media-kit decoder plugin: the plugin object the framework gets
// from instantiate_plugin, and one decoder object per video track.
#pragma once

#include <DecoderPlugin.h>

#include "CodecTable.h"
#include "VantoxPlayback.h"

// One media_format per codec table row, kCodecTableRows entries in all; it is only declared here,
// so exactly one source file must define it.
extern media_format vantocodec_formats[kCodecTableRows];

class vantoxCodecPlugin : public BPrivate::media::DecoderPlugin {
public:
    // Each call builds a separate decoder, one per video track.
    BPrivate::media::Decoder* NewDecoder(uint index) override;
    status_t GetSupportedFormats(media_format** formats, size_t* count) override;
};

// Owner is a private base, so code outside the class cannot convert a vantoxCodec to a
// VantoxPlayback::Owner.
class vantoxCodec : public BPrivate::media::Decoder, private VantoxPlayback::Owner {
public:
    vantoxCodec();
    ~vantoxCodec() override;

    void GetCodecInfo(media_codec_info* codecInfo) override;
    status_t Setup(media_format* ioEncodedFormat, const void* infoBuffer, size_t infoSize) override;
    status_t NegotiateOutputFormat(media_format* ioDecodedFormat) override;
    status_t Seek(uint32 seekTo, int64 seekFrame, int64* frame, bigtime_t seekTime, bigtime_t* time) override;
    status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader,
                    media_decode_info* info = nullptr) override;

    void DumpProcessDetails() override;
    // Not part of the Decoder interface; both bounds are bigtime_t values, in microseconds.
    void SetMinMax(bigtime_t start, bigtime_t end);

private:
    // Private and marked override, so only the class itself and calls through a base's virtual
    // reach it.
    status_t NextChunk(const void** chunk, size_t* size, media_header* mediaHeader,
                       media_decode_info* info) override;

    // Each decoder owns its own playback state, so no state is shared between tracks.
    VantoxPlayback fPlayback;
};
