// The stand-in media kit shared by the add-ons and the host: system time,
// media_format's meta data, the format registry and format descriptions.
#include <MediaFormats.h>

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// The platform's strerror names the kits' own status codes, as its C
// library does, so that an add-on printing strerror(status) says what the
// status is; every other number is the C library's.
extern "C" KELO_PLATFORM_API char* strerror(int code)
{
    // Only these kit codes get fixed text; every other number goes to strerror_r.
    switch (code) {
    case B_ERROR:
        return const_cast<char*>("General system error");
    case B_NO_MEMORY:
        return const_cast<char*>("Out of memory");
    case B_BAD_TYPE:
        return const_cast<char*>("Bad type");
    case B_BAD_VALUE:
        return const_cast<char*>("Invalid argument");
    case B_LAST_BUFFER_ERROR:
        return const_cast<char*>("End of stream (B_LAST_BUFFER_ERROR)");
    case B_MEDIA_ADDON_FAILED:
        return const_cast<char*>("Media add-on failed");
    default: {
        // Per thread, so the text one thread gets stays valid until that thread asks again; the
        // char-returning strerror_r used here may return this buffer or a static string.
        static thread_local char text[128];
        return strerror_r(code, text, sizeof text);
    }
    }
}

bigtime_t system_time()
{
    timespec now;
    // The monotonic clock keeps the value from going backwards; 2 s and 500000 ns give 2000000 +
    // 500 = 2000500.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return bigtime_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Value-initialised, so every field of each wildcard is zero.
const media_raw_video_format media_raw_video_format::wildcard = {};
const media_encoded_video_format media_encoded_video_format::wildcard = {};
const media_encoded_audio_format media_encoded_audio_format::wildcard = {};

media_format::media_format() : type(B_MEDIA_NO_TYPE), require_flags(0), deny_flags(0), meta_data(nullptr),
                               meta_data_size(0)
{
    // Zeroes the whole union, including bytes no member covers.
    std::memset(&u, 0, sizeof(u));
}

// Delegating first leaves meta_data null, so the assignment's SetMetaData frees nothing
// uninitialised.
media_format::media_format(const media_format& other) : media_format()
{
    *this = other;
}

media_format& media_format::operator=(const media_format& other)
{
    // Also keeps memcpy from copying the union onto itself.
    if (this == &other)
        return *this;
    type = other.type;
    require_flags = other.require_flags;
    deny_flags = other.deny_flags;
    std::memcpy(&u, &other.u, sizeof(u));
    // Gives this format its own copy of the meta data; a failed copy leaves the old meta data in
    // place while the other fields are already replaced.
    SetMetaData(other.meta_data, size_t(other.meta_data_size));
    return *this;
}

media_format::~media_format()
{
    std::free(meta_data);
}

const void* media_format::MetaData() const
{
    return meta_data;
}

int32 media_format::MetaDataSize() const
{
    return meta_data_size;
}

status_t media_format::SetMetaData(const void* data, size_t size)
{
    if (data == nullptr || size == 0) {
        std::free(meta_data);
        meta_data = nullptr;
        meta_data_size = 0;
        return B_OK;
    }
    // The size is kept in an int32, so larger blocks are refused.
    if (size > size_t(INT32_MAX))
        return B_BAD_VALUE;
    void* copy = std::malloc(size);
    if (copy == nullptr)
        return B_NO_MEMORY;
    std::memcpy(copy, data, size);
    // The old block is freed only after the copy succeeded, so B_NO_MEMORY leaves the format as it
    // was.
    std::free(meta_data);
    meta_data = copy;
    meta_data_size = int32(size);
    return B_OK;
}

namespace {

struct Registration {
    media_format_description description;
    media_encoded_video_format::video_encoding encoding;
};

// Process-wide, like the platform's registry server.
std::vector<Registration>& Registry()
{
    // A function-local static is built on first call, so a call made during another library's
    // static initialisation still finds it constructed.
    static std::vector<Registration> registry;
    return registry;
}

// Codes start above 0 so that 0 can mean no encoding found in MakeFormatFor.
constexpr uint32 kFirstEncoding = 0x100;

bool SameDescription(const media_format_description& a, const media_format_description& b)
{
    // Compares all 64 bytes, padding and unused union bytes included; the description's
    // constructor zeroes them, so descriptions filled field by field compare equal.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

BMediaFormats::BMediaFormats() = default;
BMediaFormats::~BMediaFormats() = default;

status_t BMediaFormats::InitCheck()
{
    return B_OK;
}

status_t BMediaFormats::MakeFormatFor(const media_format_description* descriptions, int32 count,
                                      media_format* format, uint32, void*)
{
    if (descriptions == nullptr || count < 1 || format == nullptr)
        return B_BAD_VALUE;
    auto& registry = Registry();
    // An encoding already given to any of the descriptions serves them all.
    media_encoded_video_format::video_encoding encoding = 0;
    // When several descriptions are already registered under different codes, the first in the
    // array wins and the others keep their own.
    for (int32 i = 0; i < count && encoding == 0; i++)
        for (const Registration& r : registry)
            if (SameDescription(r.description, descriptions[i])) {
                encoding = r.encoding;
                break;
            }
    if (encoding == 0)
        encoding = kFirstEncoding + uint32(registry.size());
    for (int32 i = 0; i < count; i++) {
        bool known = false;
        for (const Registration& r : registry)
            known = known || SameDescription(r.description, descriptions[i]);
        if (!known)
            registry.push_back({descriptions[i], encoding});
    }
    // Only the encoding is set; the format's type and other fields stay as the caller left them.
    format->u.encoded_video.encoding = encoding;
    return B_OK;
}

status_t BMediaFormats::GetCodeFor(const media_format& format, media_format_family family,
                                   media_format_description* description)
{
    if (description == nullptr || format.type != B_MEDIA_ENCODED_VIDEO)
        return B_BAD_VALUE;
    // The first registration, in order of registration, with this code and family answers.
    for (const Registration& r : Registry())
        if (r.encoding == format.u.encoded_video.encoding && r.description.family == family) {
            *description = r.description;
            return B_OK;
        }
    return B_BAD_VALUE;
}

bool string_for_format(const media_format& format, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return false;
    switch (format.type) {
    case B_MEDIA_RAW_VIDEO: {
        const media_raw_video_format& v = format.u.raw_video;
        // snprintf cuts text that does not fit and still terminates it, e.g. a 640x480 25 fps
        // format starts "raw video: 640x480, 25 fps".
        std::snprintf(buf, size, "raw video: %" PRIu32 "x%" PRIu32 ", %g fps, colour space 0x%04" PRIx32
                      ", %" PRIu32 " bytes per row", v.display.line_width, v.display.line_count,
                      double(v.field_rate), uint32(v.display.format), v.display.bytes_per_row);
        break;
    }
    case B_MEDIA_ENCODED_VIDEO: {
        const media_encoded_video_format& v = format.u.encoded_video;
        std::snprintf(buf, size, "encoded video: encoding %" PRIu32 ", %" PRIu32 "x%" PRIu32 ", %g fps, %" PRId32
                      " bytes of meta data", v.encoding, v.output.display.line_width,
                      v.output.display.line_count, double(v.output.field_rate), format.MetaDataSize());
        break;
    }
    default:
        std::snprintf(buf, size, "media type %" PRId32, int32(format.type));
        break;
    }
    return true;
}
