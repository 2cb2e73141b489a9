// The host's part of the media framework: a file's first video track read
// with the platform's demuxing library, the track's encoded format built from
// the formats a plugin registers, and the chunk source a decoder reads from.
#pragma once

#include <Decoder.h>
#include <DecoderPlugin.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HostChunk {
    std::vector<uint8_t> data;
    bool key;
};

struct HostTrack {
    media_format_family family;  // the container's: QuickTime for MP4/MOV and raw streams, AVI for AVI
    uint32_t fourCC;             // first character in the most significant byte
    int32_t width;
    int32_t height;
    int32_t rateNum;  // frames per second as a fraction; 0/0 when the file gives none
    int32_t rateDen;
    bool mpeg4Visual = false;  // the demuxer knows the track as MPEG-4 video, whatever its FourCC
    int64_t pictures = 0;  // as the container gives them; 0 when it does not
    int32_t parWidth = 0;  // the pixel aspect ratio the container or the stream's headers give; 0:0 unknown
    int32_t parHeight = 0;
    std::vector<uint8_t> headers;  // the container's decoder configuration, if any
    std::vector<HostChunk> chunks;

    float FieldRate() const { return rateDen > 0 ? float(double(rateNum) / double(rateDen)) : 0.0f; }
};

// Prints "kelo-host: " and the message on standard error; returns 1, the
// host's exit status for a failure.
int Host_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// libavformat's words for one of its (negative) statuses.
std::string Host_AvError(int status);

// Reads the first video track of path ("-" for standard input) whole. False
// with *error set when the file cannot be opened or has no video track. With
// keepChunks false only the track's description is read, and
// HostTrack_StreamChunks then hands the chunks out one at a time, unless the
// input can be read only once (HostTrack_ReadsOnce): its chunks are kept.
bool HostTrack_Open(const char* path, HostTrack* track, std::string* error, bool keepChunks = true);

// Whether path can be read only once: standard input, a pipe, a FIFO or
// another file that is not a plain one.
bool HostTrack_ReadsOnce(const char* path);

// Hands the chunks of the first video track of path to visit in file order,
// each valid only during its call, and keeps none: a long file is decoded
// without holding all of it in memory. Stops early when visit returns false;
// false with *error set when the file or its video track cannot be read.
bool HostTrack_StreamChunks(const char* path, std::string* error,
                            const std::function<bool(const uint8_t* data, size_t size)>& visit);

// The registered format for the track's FourCC, looked up among formats
// (as an add-on registers them): in the container's family first, then in the
// other. The Haiku plugin registers AVI FourCCs byte-reversed (aviReversed),
// the BeOS add-on as written. False when no row matches.
bool HostTrack_FindFormat(const HostTrack& track, const media_format* formats, size_t count,
                          media_format* encoded, bool aviReversed = true);

// The track's encoded format: the registered format with the track's size,
// field rate, pixel aspect ratio and headers as meta data. False when the add-on registers no
// format for the track's FourCC.
bool HostTrack_EncodedFormat(const HostTrack& track, const media_format* formats, size_t count,
                             media_format* encoded, bool aviReversed = true);

// The index of the last key chunk at or before chunk (0 when there is none).
size_t HostTrack_KeyChunkBefore(const HostTrack& track, size_t chunk);

// Hands out a track's chunks in order, from a position the host can move
// (as a file reader does when the player seeks), to a decoder of either kit.
class HostChunkProvider : public BPrivate::media::ChunkProvider, public BPrivate::ChunkProvider {
public:
    explicit HostChunkProvider(const std::vector<HostChunk>& chunks) : fChunks(chunks), fNext(0) {}
    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader) override;
    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader,
                          media_decode_info* info) override;
    void SetPosition(size_t next) { fNext = next; }
    size_t Position() const { return fNext; }
    // The decode info the last chunk was asked for with (BeOS decoders pass theirs on).
    const media_decode_info* LastInfo() const { return fLastInfo; }

private:
    const std::vector<HostChunk>& fChunks;
    size_t fNext;
    const media_decode_info* fLastInfo = nullptr;
};
