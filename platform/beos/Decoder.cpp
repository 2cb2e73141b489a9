/*
 * Gives the add-on decoder base class its defaults: Perform always returns B_ERROR, and
 * GetNextChunk forwards to the chunk provider the framework attached, returning B_ERROR until one
 * is set.
 */
#include "Decoder.h"

namespace BPrivate {

ChunkProvider::~ChunkProvider() = default;

Decoder::Decoder() : fChunkProvider(nullptr) {}
Decoder::~Decoder() = default;

status_t Decoder::Perform(perform_code, void*)
{
    return B_ERROR;
}

void Decoder::SetChunkProvider(ChunkProvider* provider)
{
    fChunkProvider = provider;
}

status_t Decoder::GetNextChunk(const void** chunkData, size_t* chunkLength, media_header* mediaHeader,
                               media_decode_info* info)
{
    if (fChunkProvider == nullptr)
        return B_ERROR;
    return fChunkProvider->GetNextChunk(chunkData, chunkLength, mediaHeader, info);
}

}  // namespace BPrivate
