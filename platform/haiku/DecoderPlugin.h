// Stand-in for the Haiku media kit's plugin interface: the plugin base
// classes, the decoder base class and the chunk source the framework
// attaches to each decoder.
#pragma once

#include <MediaFormats.h>

namespace BPrivate {
namespace media {

// What the framework reads a track's chunks from.
class KELO_PLATFORM_API ChunkProvider {
public:
    virtual ~ChunkProvider();
    virtual status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader) = 0;
};

class KELO_PLATFORM_API MediaPlugin {
public:
    MediaPlugin();
    virtual ~MediaPlugin();
};

class Decoder;

class KELO_PLATFORM_API DecoderPlugin : public virtual MediaPlugin {
public:
    DecoderPlugin();
    virtual Decoder* NewDecoder(uint index) = 0;
    virtual status_t GetSupportedFormats(media_format** formats, size_t* count) = 0;
};

class KELO_PLATFORM_API Decoder {
public:
    Decoder();
    virtual ~Decoder();

    virtual void GetCodecInfo(media_codec_info* codecInfo) = 0;
    virtual status_t Setup(media_format* ioEncodedFormat, const void* infoBuffer, size_t infoSize) = 0;
    virtual status_t NegotiateOutputFormat(media_format* ioDecodedFormat) = 0;
    virtual status_t Seek(uint32 seekTo, int64 seekFrame, int64* frame, bigtime_t seekTime, bigtime_t* time) = 0;
    virtual status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader,
                            media_decode_info* info = nullptr) = 0;

    // The framework's side: where GetNextChunk reads from.
    void SetChunkProvider(ChunkProvider* provider);

protected:
    // The track's next chunk; B_ERROR when no source is attached.
    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader);

private:
    ChunkProvider* fChunkProvider;
};

}  // namespace media
}  // namespace BPrivate

// The one entry point of a plugin.
extern "C" {
typedef BPrivate::media::MediaPlugin* (*instantiate_plugin_func)();
}
