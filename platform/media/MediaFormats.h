// Stand-in for the media kit's format registry. Every description made into
// a format gets one encoding code, the same for equal descriptions anywhere
// in the process, so that add-ons and the host meet on the same numbers.
#pragma once

#include "MediaDefs.h"

struct media_format_description {
    media_format_family family;
    uint32 _pad;
    union {
        struct {
            uint32 codec;
            uint32 vendor;
        } quicktime;
        struct {
            uint32 codec;
        } avi;
        struct {
            uint32 id;
        } mpeg;
        char _reserved[56];
    } u;

    media_format_description() { std::memset(this, 0, sizeof(*this)); }
};
static_assert(sizeof(media_format_description) == 64, "a description is 64 bytes");

class KELO_PLATFORM_API BMediaFormats {
public:
    BMediaFormats();
    ~BMediaFormats();

    status_t InitCheck();
    // Gives format the encoding registered for the descriptions (registering
    // them when new). count must be at least 1.
    status_t MakeFormatFor(const media_format_description* descriptions, int32 count, media_format* format,
                           uint32 flags = 0, void* _reserved = nullptr);
    // The description of format's encoding in family; B_BAD_VALUE when none.
    status_t GetCodeFor(const media_format& format, media_format_family family,
                        media_format_description* description);
};
