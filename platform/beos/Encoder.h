// Stand-in for the BeOS R5 Media Kit's encoder add-on interface: the file
// format and encode records, the encoder base class the framework drives,
// the chunk sink it attaches to each encoder, and the add-on's two entry
// points. The parameter web lives in ParameterWeb.h.
#pragma once

#include <MediaFormats.h>

class BParameterWeb;
class BView;

// The file format a track is written in; only the family steers an encoder.
struct media_file_format {
    uint32 capabilities;
    media_format_family family;
    int32 version;
    char mime_type[64];
    char pretty_name[64];
    char short_name[32];
    char file_extension[8];
};

enum : uint32 { B_MEDIA_KEY_FRAME = 0x1 };

// Per-chunk information between the framework and an encoder.
struct media_encode_info {
    uint32 flags;  // B_MEDIA_KEY_FRAME for a chunk a player may start at
    int32 used_data_size;
    bigtime_t start_time;
    bigtime_t time_to_encode;
    int32 _reserved[22];
};

// The framework's generic encoder settings.
struct encode_parameters {
    float quality;  // 0 (smallest) to 1 (best)
    float avg_field_size;
    float max_field_size;
    int32 _reserved[27];
};

namespace BPrivate {

typedef int32 perform_code;

// Where the framework takes an encoder's chunks and its copyright line.
class KELO_PLATFORM_API ChunkWriter {
public:
    virtual ~ChunkWriter();
    virtual status_t WriteChunk(const void* chunkData, size_t chunkLength, media_encode_info* info) = 0;
    virtual status_t AddCopyright(const char* text) = 0;
};

class KELO_PLATFORM_API Encoder {
public:
    Encoder();
    virtual ~Encoder();

    virtual status_t GetCodecInfo(media_codec_info* codecInfo) const = 0;
    virtual status_t SetFormat(media_file_format* fileFormat, media_format* inFormat, media_format* outFormat) = 0;
    virtual status_t AttachedToTrack();
    virtual status_t StartEncoder();
    virtual status_t Encode(const void* buffer, int64 frameCount, media_encode_info* info) = 0;
    virtual status_t Flush();
    virtual BParameterWeb* Web();
    virtual status_t GetParameterValue(int32 id, void* value, size_t* size);
    virtual status_t SetParameterValue(int32 id, const void* value, size_t size);
    virtual BView* GetParameterView();
    virtual status_t GetEncodeParameters(encode_parameters* parameters) const;
    virtual status_t SetEncodeParameters(encode_parameters* parameters);
    virtual status_t Perform(perform_code code, void* data);

    // The framework's side: where WriteChunk and AddCopyright go.
    void SetChunkWriter(ChunkWriter* writer);

protected:
    // B_ERROR when no sink is attached.
    status_t WriteChunk(const void* chunkData, size_t chunkLength, media_encode_info* info);
    status_t AddCopyright(const char* text);

private:
    ChunkWriter* fChunkWriter;
};

}  // namespace BPrivate

// The add-on's entry points: register its formats, and a new encoder.
extern "C" {
typedef void (*register_encoder_func)();
typedef BPrivate::Encoder* (*instantiate_encoder_func)();
}
