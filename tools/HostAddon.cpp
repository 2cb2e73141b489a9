/*
 * Puts both media kits' decoder add-ons behind one interface: HostAddon::Load records which kit is
 * in use, and every accessor then chooses between the Haiku plugin (held by a HostPlugin) and a
 * BeOS library opened with dlopen. NewDecoder wraps the kit's decoder object in HaikuDecoder or
 * BeOSDecoder. Each wrapper maps SetUp, Negotiate and the seeks onto that kit's calls. Load must
 * succeed before formats or decoders are asked for.
 */
#include "HostAddon.h"

#include <dlfcn.h>

namespace {

class HaikuDecoder : public HostDecoder {
public:
    // The wrapper owns the decoder through unique_ptr but not the chunk provider; the provider is
    // set before any other call so the decoder can read chunks from its first use.
    HaikuDecoder(BPrivate::media::Decoder* decoder, HostChunkProvider* chunks) : fDecoder(decoder)
    {
        fDecoder->SetChunkProvider(chunks);
    }
    status_t SetUp(media_format* encoded) override { return fDecoder->Setup(encoded, nullptr, 0); }
    status_t Negotiate(media_format* raw) override { return fDecoder->NegotiateOutputFormat(raw); }
    status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader, media_decode_info* info) override
    {
        return fDecoder->Decode(buffer, frameCount, mediaHeader, info);
    }
    status_t SeekToFrame(int64 frame, int64* reached, bigtime_t* reachedTime) override
    {
        // The first argument selects the seek mode: 1 seeks by frame with time 0, and 0 seeks by
        // time with frame 0.
        return fDecoder->Seek(1, frame, reached, 0, reachedTime);
    }
    status_t SeekToTime(bigtime_t time, int64* reached, bigtime_t* reachedTime) override
    {
        return fDecoder->Seek(0, 0, reached, time, reachedTime);
    }

private:
    std::unique_ptr<BPrivate::media::Decoder> fDecoder;
};

class BeOSDecoder : public HostDecoder {
public:
    BeOSDecoder(BPrivate::Decoder* decoder, HostChunkProvider* chunks) : fDecoder(decoder)
    {
        fDecoder->SetChunkProvider(chunks);
    }
    status_t SetUp(media_format* encoded) override { return fDecoder->Sniff(encoded, nullptr, 0); }
    status_t Negotiate(media_format* raw) override { return fDecoder->Format(raw); }
    status_t Decode(void* buffer, int64* frameCount, media_header* mediaHeader, media_decode_info* info) override
    {
        return fDecoder->Decode(buffer, frameCount, mediaHeader, info);
    }
    status_t SeekToFrame(int64 frame, int64* reached, bigtime_t* reachedTime) override
    {
        // Reset uses 1 for a frame seek and 2 for a time seek, unlike the Haiku numbering.
        return fDecoder->Reset(1, frame, reached, 0, reachedTime);
    }
    status_t SeekToTime(bigtime_t time, int64* reached, bigtime_t* reachedTime) override
    {
        return fDecoder->Reset(2, 0, reached, time, reachedTime);
    }

private:
    std::unique_ptr<BPrivate::Decoder> fDecoder;
};

}  // namespace

HostAddon::~HostAddon()
{
    // Only the BeOS path opens fHandle; a Haiku plugin's library is left to fPlugin.
    if (fHandle != nullptr)
        dlclose(fHandle);
}

bool HostAddon::Load(HostApi api, const std::string& path, std::string* error)
{
    // Set first, so the accessors dispatch to the chosen kit even when loading fails.
    fApi = api;
    if (api == HostApi::kHaiku)
        return fPlugin.Load(path, error);

    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than during decoding.
    fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr) {
        *error = std::string("cannot load the add-on: ") + dlerror();
        return false;
    }
    auto registerDecoder = reinterpret_cast<register_decoder_func>(dlsym(fHandle, "register_decoder"));
    fInstantiate = reinterpret_cast<instantiate_decoder_func>(dlsym(fHandle, "instantiate_decoder"));
    // On this failure fHandle stays open; the destructor closes it.
    if (registerDecoder == nullptr || fInstantiate == nullptr) {
        *error = path + " has no register_decoder or instantiate_decoder";
        return false;
    }
    // The add-on fills in both values; the format pointer is kept as returned.
    registerDecoder(&fFormats, &fFormatCount);
    if (fFormats == nullptr || fFormatCount <= 0) {
        *error = path + " registers no formats";
        return false;
    }
    return true;
}

const media_format* HostAddon::Formats() const
{
    return fApi == HostApi::kHaiku ? fPlugin.Formats() : fFormats;
}

size_t HostAddon::FormatCount() const
{
    // Load rejects counts of zero or less, so the conversion sees a positive value.
    return fApi == HostApi::kHaiku ? fPlugin.FormatCount() : size_t(fFormatCount);
}

void* HostAddon::Handle() const
{
    return fApi == HostApi::kHaiku ? fPlugin.Handle() : fHandle;
}

std::unique_ptr<HostDecoder> HostAddon::NewDecoder(HostChunkProvider* chunks) const
{
    if (fApi == HostApi::kHaiku)
        return std::make_unique<HaikuDecoder>(fPlugin.Plugin()->NewDecoder(0), chunks);
    // Every call instantiates a fresh decoder, which the wrapper then owns.
    return std::make_unique<BeOSDecoder>(fInstantiate(), chunks);
}

BPrivate::media::DecoderPlugin* HostAddon::HaikuPlugin() const
{
    return fApi == HostApi::kHaiku ? fPlugin.Plugin() : nullptr;
}

BPrivate::Decoder* HostAddon::InstantiateBeOS() const
{
    // Null for a Haiku add-on, or when Load stopped before it found instantiate_decoder.
    return fApi == HostApi::kBeOS && fInstantiate != nullptr ? fInstantiate() : nullptr;
}

const char* HostAddon_FileName(HostApi api)
{
    return api == HostApi::kHaiku ? "kelo_decoder" : "kelo.decoder";
}
