// A decoder add-on of either media kit, loaded and driven the way its
// framework drives it: the Haiku plugin (instantiate_plugin,
// GetSupportedFormats, Setup, NegotiateOutputFormat, Seek) or the BeOS R5
// add-on (register_decoder, instantiate_decoder, Sniff, Format, Reset).
#pragma once

#include <Decoder.h>
#include <DecoderPlugin.h>

#include <memory>
#include <string>

#include "HostPlugin.h"
#include "HostTrack.h"

enum class HostApi { kHaiku, kBeOS };

// One track's decoder, through the calls its kit makes.
class HostDecoder {
public:
    virtual ~HostDecoder() = default;
    // Setup or Sniff, with no info buffer.
    virtual status_t SetUp(media_format* encoded) = 0;
    // NegotiateOutputFormat or Format.
    virtual status_t Negotiate(media_format* raw) = 0;
    virtual status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader, media_decode_info* info) = 0;
    // Seek or Reset, by frame or by time, after the host has moved the chunk
    // source: reached and reachedTime are where it is, then where the decoder is.
    virtual status_t SeekToFrame(int64 frame, int64* reached, bigtime_t* reachedTime) = 0;
    virtual status_t SeekToTime(bigtime_t time, int64* reached, bigtime_t* reachedTime) = 0;
};

class HostAddon {
public:
    HostAddon() = default;
    ~HostAddon();
    HostAddon(const HostAddon&) = delete;
    HostAddon& operator=(const HostAddon&) = delete;

    // False with *error set when the file cannot be loaded, lacks an entry
    // point, or registers no formats.
    bool Load(HostApi api, const std::string& path, std::string* error);

    const media_format* Formats() const;
    size_t FormatCount() const;
    // The Haiku plugin registers AVI FourCCs byte-reversed, the BeOS add-on as written.
    bool AviCodesReversed() const { return fApi == HostApi::kHaiku; }
    void* Handle() const;

    // A new decoder reading from chunks.
    std::unique_ptr<HostDecoder> NewDecoder(HostChunkProvider* chunks) const;
    // The kits' own objects, for what only one kit has (null for the other kit).
    BPrivate::media::DecoderPlugin* HaikuPlugin() const;
    BPrivate::Decoder* InstantiateBeOS() const;

private:
    HostApi fApi = HostApi::kHaiku;
    HostPlugin fPlugin;
    void* fHandle = nullptr;
    instantiate_decoder_func fInstantiate = nullptr;
    const media_format* fFormats = nullptr;
    int32 fFormatCount = 0;
};

// The add-on's file name: "kelo_decoder" or "kelo.decoder".
const char* HostAddon_FileName(HostApi api);
