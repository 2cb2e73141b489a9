// Stand-in for the media kit's records: media types, colour spaces, the
// track format with its meta data, the per-buffer header, decode and codec
// information. Only the fields the add-ons and the host use.
#pragma once

#include <cstring>

#include "SupportDefs.h"

#include <GraphicsDefs.h>  // color_space

enum media_type : int32 {
    B_MEDIA_NO_TYPE = -1,
    B_MEDIA_UNKNOWN_TYPE = 0,
    B_MEDIA_RAW_VIDEO = 2,
    B_MEDIA_ENCODED_AUDIO = 10,
    B_MEDIA_PARAMETERS = 9,
    B_MEDIA_ENCODED_VIDEO = 11,
};

enum media_format_family : int32 {
    B_ANY_FORMAT_FAMILY = 0,
    B_QUICKTIME_FORMAT_FAMILY = 2,
    B_AVI_FORMAT_FAMILY = 3,
    B_MPEG_FORMAT_FAMILY = 5,
};

enum : uint32 { B_VIDEO_TOP_LEFT_RIGHT = 1 };

struct media_video_display_info {
    color_space format;
    uint32 line_width;
    uint32 line_count;
    uint32 bytes_per_row;
    uint32 pixel_offset;
    uint32 line_offset;
    uint32 flags;
};

struct KELO_PLATFORM_API media_raw_video_format {
    float field_rate;
    uint32 interlace;
    uint32 first_active;
    uint32 last_active;
    uint32 orientation;
    uint16 pixel_width_aspect;
    uint16 pixel_height_aspect;
    media_video_display_info display;

    static const media_raw_video_format wildcard;
};

struct KELO_PLATFORM_API media_encoded_video_format {
    typedef uint32 video_encoding;  // registry code handed out by BMediaFormats

    media_raw_video_format output;
    float avg_bit_rate;
    float max_bit_rate;
    video_encoding encoding;
    size_t frame_size;
    int16 forward_history;
    int16 backward_history;

    static const media_encoded_video_format wildcard;
};

// No add-on here handles encoded audio; registering a format of that type
// only copies this wildcard into it.
struct KELO_PLATFORM_API media_encoded_audio_format {
    typedef uint32 audio_encoding;

    audio_encoding encoding;
    char _reserved[60];

    static const media_encoded_audio_format wildcard;
};
static_assert(sizeof(media_encoded_audio_format) == 64, "the encoded-audio part of a format is 64 bytes");

// The format of one track or buffer stream. Meta data (a track's stream
// headers) belongs to the format and is copied with it.
struct KELO_PLATFORM_API media_format {
    media_type type;
    uint32 require_flags;
    uint32 deny_flags;
    union {
        media_raw_video_format raw_video;
        media_encoded_video_format encoded_video;
        media_encoded_audio_format encoded_audio;
        char _reserved[96];
    } u;

    media_format();
    media_format(const media_format& other);
    media_format& operator=(const media_format& other);
    ~media_format();

    const void* MetaData() const;
    int32 MetaDataSize() const;
    // Replaces the meta data with a copy of size bytes (null or 0 clears it).
    status_t SetMetaData(const void* data, size_t size);

private:
    void* meta_data;
    int32 meta_data_size;
};
static_assert(sizeof(media_format::u) == 96, "the type-specific part of a format is 96 bytes");

struct media_header {
    media_type type;
    bigtime_t start_time;
    size_t size_used;
    int64 file_pos;
    size_t orig_size;
    uint32 data_offset;
    // What a reader hands a decoder with a chunk, of a type the two agree on
    // (0: nothing).
    type_code user_data_type;
    uint8 user_data[64];
    union {
        struct {
            float field_gamma;
            uint32 field_sequence;
            uint16 field_number;
            uint16 pulldown_number;
            uint16 first_active_line;
            uint16 line_count;
        } raw_video;
        char _reserved[64];
    } u;
};

struct media_decode_info {
    bigtime_t time_to_decode;  // 0: no deadline
    int32 _reserved[16];
};

struct media_codec_info {
    char pretty_name[96];
    char short_name[32];
    int32 id;
    int32 sub_id;
};

// A one-line description of a format, written into buf (always terminated
// when size is above 0). Returns false when buf is null or size is 0.
KELO_PLATFORM_API bool string_for_format(const media_format& format, char* buf, size_t size);
