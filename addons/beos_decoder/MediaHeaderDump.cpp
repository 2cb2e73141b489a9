/*
 * Prints one media_header as a single line on standard output. The type code is shown as its
 * constant's name when TypeName knows it, and as a plain number otherwise. The start time, in
 * microseconds, is shown both raw and split into minutes, seconds and hundredths. A null header
 * prints a short line instead.
 */
#include "MediaHeaderDump.h"

#include <cinttypes>
#include <cstdio>

namespace {

const char* TypeName(int32 type)
{
    // The type value indexes this table directly, so the order of the names has to follow the
    // numbering of those media type codes.
    static const char* const kNames[] = {
        "B_MEDIA_UNKNOWN_TYPE", "B_MEDIA_RAW_AUDIO", "B_MEDIA_RAW_VIDEO",     "B_MEDIA_VBL",
        "B_MEDIA_TIMECODE",     "B_MEDIA_MIDI",      "B_MEDIA_TEXT",          "B_MEDIA_HTML",
        "B_MEDIA_MULTISTREAM",  "B_MEDIA_PARAMETERS", "B_MEDIA_ENCODED_AUDIO", "B_MEDIA_ENCODED_VIDEO",
    };
    // -1 falls outside the table's range, so it is matched on its own.
    if (type == -1)
        return "B_MEDIA_NO_TYPE";
    if (type >= 0 && type < int32(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[type];
    // A null result tells PrintMediaHeader to print the number instead of a name.
    return nullptr;
}

}  // namespace

void PrintMediaHeader(const media_header* header)
{
    if (header == nullptr) {
        std::printf("media_header: none\n");
        return;
    }
    const int32 type = int32(header->type);
    char typeText[32];
    if (const char* name = TypeName(type))
        std::snprintf(typeText, sizeof(typeText), "%s", name);
    else
        std::snprintf(typeText, sizeof(typeText), "type %" PRId32, type);
    const bigtime_t t = header->start_time;
    // Negating in unsigned arithmetic gives the magnitude even for the most negative time, where
    // signed negation would overflow. For example, t = -90250000 gives 1 minute, 90 % 60 = 30
    // seconds and 9025 % 100 = 25 hundredths, printed as "-1:30.25".
    const uint64_t magnitude = t < 0 ? uint64_t(0) - uint64_t(t) : uint64_t(t);
    // The field sequence is always read through the raw_video member of the union, whatever the
    // header's type.
    std::printf("media_header: %s, size used %zu, start time %" PRId64 " (%s%" PRIu64 ":%02u.%02u), field sequence %"
                PRIu32 ", file position %" PRId64 ", original size %zu, data offset %" PRIu32 "\n",
                typeText, header->size_used, int64_t(t), t < 0 ? "-" : "", magnitude / 60000000,
                unsigned(magnitude / 1000000 % 60), unsigned(magnitude / 10000 % 100),
                header->u.raw_video.field_sequence, int64_t(header->file_pos), header->orig_size,
                header->data_offset);
}
