// The BeOS R5 Media Kit decoder add-on: its two entry points (the formats it
// decodes, and a new decoder) and one decoder object per video track, on the
// decode road it shares with the Haiku plugin.
#pragma once

#include <Decoder.h>

#include "../haiku_decoder/VantoxPlayback.h"

class VantoxDecoder : public BPrivate::Decoder, private VantoxPlayback::Owner {
public:
    VantoxDecoder();
    ~VantoxDecoder() override;

    status_t GetCodecInfo(media_codec_info* codecInfo) const override;
    status_t Sniff(const media_format* format, const void* infoBuffer, size_t infoSize) override;
    status_t Format(media_format* inOutFormat) override;
    status_t Decode(void* out, int64* frameCount, media_header* mediaHeader,
                    media_decode_info* info = nullptr) override;
    status_t Reset(int32 mode, int64 requiredFrame, int64* inOutFrame, bigtime_t requiredTime,
                   bigtime_t* inOutTime) override;

    void DumpProcessDetails() override;

private:
    status_t NextChunk(const void** chunk, size_t* size, media_header* mediaHeader,
                       media_decode_info* info) override;

    VantoxPlayback fPlayback;
    uint32 fInputRowBytes;  // of the encoded format; kept, not used
};
