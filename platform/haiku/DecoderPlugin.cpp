/*
 * Links the plugin decoder base class to its chunk source: GetNextChunk forwards to the provider
 * set by SetChunkProvider and returns B_ERROR while none is attached.
 */
#include "DecoderPlugin.h"

namespace BPrivate {
namespace media {

ChunkProvider::~ChunkProvider() = default;

MediaPlugin::MediaPlugin() = default;
MediaPlugin::~MediaPlugin() = default;

DecoderPlugin::DecoderPlugin() = default;

Decoder::Decoder() : fChunkProvider(nullptr) {}
Decoder::~Decoder() = default;

void Decoder::SetChunkProvider(ChunkProvider* provider)
{
    fChunkProvider = provider;
}

status_t Decoder::GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader)
{
    if (fChunkProvider == nullptr)
        return B_ERROR;
    return fChunkProvider->GetNextChunk(chunkBuffer, chunkSize, mediaHeader);
}

}  // namespace media
}  // namespace BPrivate
