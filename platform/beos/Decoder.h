// Stand-in for the BeOS R5 Media Kit's decoder add-on interface: the decoder
// base class the framework drives, the chunk source it attaches to each
// decoder, and the add-on's two entry points. The records and the format
// registry are the media kit's shared ones.
#pragma once

#include <MediaFormats.h>

namespace BPrivate {

// What the framework reads a track's chunks from. The decode info is the one
// the decoder passed to GetNextChunk (null when it had none).
class KELO_PLATFORM_API ChunkProvider {
public:
    virtual ~ChunkProvider();
    virtual status_t GetNextChunk(const void** chunkData, size_t* chunkLength, media_header* mediaHeader,
                                  media_decode_info* info) = 0;
};

typedef int32 perform_code;

class KELO_PLATFORM_API Decoder {
public:
    Decoder();
    virtual ~Decoder();

    virtual status_t GetCodecInfo(media_codec_info* codecInfo) const = 0;
    virtual status_t Sniff(const media_format* format, const void* infoBuffer, size_t infoSize) = 0;
    virtual status_t Format(media_format* inOutFormat) = 0;
    virtual status_t Decode(void* out, int64* frameCount, media_header* mediaHeader,
                            media_decode_info* info = nullptr) = 0;
    // mode 1 repositions by frame, 2 by time.
    virtual status_t Reset(int32 mode, int64 requiredFrame, int64* inOutFrame, bigtime_t requiredTime,
                           bigtime_t* inOutTime) = 0;
    virtual status_t Perform(perform_code code, void* data);

    // The framework's side: where GetNextChunk reads from.
    void SetChunkProvider(ChunkProvider* provider);

protected:
    // The track's next chunk; B_ERROR when no source is attached.
    status_t GetNextChunk(const void** chunkData, size_t* chunkLength, media_header* mediaHeader,
                          media_decode_info* info);

private:
    ChunkProvider* fChunkProvider;
};

}  // namespace BPrivate

// The add-on's entry points: the formats it decodes, and a new decoder.
extern "C" {
typedef void (*register_decoder_func)(const media_format** formats, int32* count);
typedef BPrivate::Decoder* (*instantiate_decoder_func)();
}
