#include "HostTrack.h"

#include <ByteOrder.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

uint32_t SwapFourCC(uint32_t tag)
{
    return __swap_int32(tag);
}

constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// The FourCC a file names its codec by; raw streams carry none, so one is
// chosen from the codec the demuxer recognised.
uint32_t TrackFourCC(const AVCodecParameters* par)
{
    if (par->codec_tag != 0)
        return SwapFourCC(par->codec_tag);  // stored with the first character in the low byte
    switch (par->codec_id) {
    case AV_CODEC_ID_MPEG4:
        return Tag('m', 'p', '4', 'v');
    case AV_CODEC_ID_MSMPEG4V3:
        return Tag('D', 'I', 'V', '3');
    case AV_CODEC_ID_H264:
        return Tag('a', 'v', 'c', '1');
    default:
        return 0;
    }
}

// Opens path and finds its first video stream; null with *error set when
// either fails.
AVFormatContext* OpenVideo(const char* path, int* index, std::string* error)
{
    AVFormatContext* file = nullptr;
    // "-" is standard input, as libavformat's "pipe:" is.
    const bool standardInput = std::strcmp(path, "-") == 0;
    const int opened = avformat_open_input(&file, standardInput ? "pipe:0" : path, nullptr, nullptr);
    if (standardInput)
        path = "standard input";
    if (opened < 0) {
        *error = std::string("cannot open ") + path + ": " + Host_AvError(opened);
        return nullptr;
    }
    *index = -1;
    const int found = avformat_find_stream_info(file, nullptr);
    if (found < 0) {
        *error = std::string("cannot read the streams of ") + path + ": " + Host_AvError(found);
    } else {
        for (unsigned i = 0; i < file->nb_streams && *index < 0; i++)
            if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                *index = int(i);
        if (*index < 0)
            *error = std::string("no video track in ") + path;
    }
    if (*index < 0)
        avformat_close_input(&file);
    return file;
}

// Reads every packet of stream index and hands its bytes to visit until it
// returns false. False when no packet could be allocated.
bool ReadPackets(AVFormatContext* file, int index, const std::function<bool(const AVPacket*)>& visit)
{
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr)
        return false;
    bool more = true;
    while (more && av_read_frame(file, packet) >= 0) {
        if (packet->stream_index == index)
            more = visit(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return true;
}

}  // namespace

bool HostTrack_Open(const char* path, HostTrack* track, std::string* error, bool keepChunks)
{
    int index = -1;
    AVFormatContext* file = OpenVideo(path, &index, error);
    if (file == nullptr)
        return false;
    const AVStream* stream = file->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    track->family = std::strcmp(file->iformat->name, "avi") == 0 ? B_AVI_FORMAT_FAMILY : B_QUICKTIME_FORMAT_FAMILY;
    track->fourCC = TrackFourCC(par);
    track->mpeg4Visual = par->codec_id == AV_CODEC_ID_MPEG4;
    track->pictures = stream->nb_frames > 0 ? stream->nb_frames : 0;
    track->width = par->width;
    track->height = par->height;
    const AVRational shape = av_guess_sample_aspect_ratio(file, const_cast<AVStream*>(stream), nullptr);
    const bool shaped = shape.num > 0 && shape.den > 0 && shape.num <= UINT16_MAX && shape.den <= UINT16_MAX;
    track->parWidth = shaped ? shape.num : 0;
    track->parHeight = shaped ? shape.den : 0;
    // The nominal rate; the average over a file whose encoder dropped
    // pictures at its end would stamp every frame a little late.
    AVRational rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{0, 0};
    track->rateNum = rate.num;
    track->rateDen = rate.den;
    track->headers.assign(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
    track->chunks.clear();

    bool ok = true;
    if (keepChunks || HostTrack_ReadsOnce(path)) {
        ok = ReadPackets(file, index, [track](const AVPacket* packet) {
            HostChunk chunk;
            chunk.data.assign(packet->data, packet->data + packet->size);
            chunk.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            track->chunks.push_back(std::move(chunk));
            return true;
        });
        if (!ok)
            *error = "out of memory";
    }
    avformat_close_input(&file);
    return ok;
}

bool HostTrack_ReadsOnce(const char* path)
{
    if (std::strcmp(path, "-") == 0 || std::strncmp(path, "pipe:", 5) == 0)
        return true;
    struct stat info;
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

bool HostTrack_StreamChunks(const char* path, std::string* error,
                            const std::function<bool(const uint8_t* data, size_t size)>& visit)
{
    int index = -1;
    AVFormatContext* file = OpenVideo(path, &index, error);
    if (file == nullptr)
        return false;
    const bool ok = ReadPackets(file, index, [&visit](const AVPacket* packet) {
        return visit(packet->data, size_t(packet->size));
    });
    if (!ok)
        *error = std::string("cannot read ") + path + ": out of memory";
    avformat_close_input(&file);
    return ok;
}

bool HostTrack_FindFormat(const HostTrack& track, const media_format* formats, size_t count, media_format* encoded,
                          bool aviReversed)
{
    const media_format_family other =
        track.family == B_AVI_FORMAT_FAMILY ? B_QUICKTIME_FORMAT_FAMILY : B_AVI_FORMAT_FAMILY;
    for (media_format_family family : {track.family, other}) {
        for (size_t i = 0; i < count; i++) {
            media_format_description description;
            if (BMediaFormats().GetCodeFor(formats[i], family, &description) != B_OK)
                continue;
            const bool match = family == B_AVI_FORMAT_FAMILY
                                   ? description.u.avi.codec == (aviReversed ? SwapFourCC(track.fourCC) : track.fourCC)
                                   : description.u.quicktime.codec == track.fourCC;
            if (match) {
                *encoded = formats[i];
                return true;
            }
        }
    }
    return false;
}

bool HostTrack_EncodedFormat(const HostTrack& track, const media_format* formats, size_t count,
                             media_format* encoded, bool aviReversed)
{
    if (!HostTrack_FindFormat(track, formats, count, encoded, aviReversed))
        return false;
    media_raw_video_format& output = encoded->u.encoded_video.output;
    output.field_rate = track.FieldRate();
    output.display.line_width = uint32_t(track.width);
    output.display.line_count = uint32_t(track.height);
    output.interlace = 1;
    output.pixel_width_aspect = uint16(track.parWidth);
    output.pixel_height_aspect = uint16(track.parHeight);
    encoded->SetMetaData(track.headers.data(), track.headers.size());
    return true;
}

size_t HostTrack_KeyChunkBefore(const HostTrack& track, size_t chunk)
{
    if (track.chunks.empty())
        return 0;
    for (size_t i = std::min(chunk, track.chunks.size() - 1) + 1; i-- > 0;)
        if (track.chunks[i].key)
            return i;
    return 0;
}

status_t HostChunkProvider::GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader)
{
    return GetNextChunk(chunkBuffer, chunkSize, mediaHeader, nullptr);
}

status_t HostChunkProvider::GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader,
                                         media_decode_info* info)
{
    fLastInfo = info;
    if (fNext >= fChunks.size())
        return B_LAST_BUFFER_ERROR;
    const HostChunk& chunk = fChunks[fNext++];
    *chunkBuffer = chunk.data.data();
    *chunkSize = chunk.data.size();
    if (mediaHeader != nullptr)
        mediaHeader->size_used = chunk.data.size();
    return B_OK;
}

int Host_Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("kelo-host: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return 1;
}

std::string Host_AvError(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}
