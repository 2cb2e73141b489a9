/*
 * Supplies the add-on encoder base class's defaults: the lifecycle hooks return B_OK, the
 * parameter, encode-setting and perform calls return B_ERROR or null, and WriteChunk and
 * AddCopyright forward to the chunk writer the framework sets.
 */
#include "Encoder.h"

namespace BPrivate {

ChunkWriter::~ChunkWriter() = default;

Encoder::Encoder() : fChunkWriter(nullptr) {}
Encoder::~Encoder() = default;

status_t Encoder::AttachedToTrack()
{
    return B_OK;
}

status_t Encoder::StartEncoder()
{
    return B_OK;
}

status_t Encoder::Flush()
{
    return B_OK;
}

BParameterWeb* Encoder::Web()
{
    return nullptr;
}

status_t Encoder::GetParameterValue(int32, void*, size_t*)
{
    return B_ERROR;
}

status_t Encoder::SetParameterValue(int32, const void*, size_t)
{
    return B_ERROR;
}

BView* Encoder::GetParameterView()
{
    return nullptr;
}

status_t Encoder::GetEncodeParameters(encode_parameters*) const
{
    return B_ERROR;
}

status_t Encoder::SetEncodeParameters(encode_parameters*)
{
    return B_ERROR;
}

status_t Encoder::Perform(perform_code, void*)
{
    return B_ERROR;
}

void Encoder::SetChunkWriter(ChunkWriter* writer)
{
    fChunkWriter = writer;
}

status_t Encoder::WriteChunk(const void* chunkData, size_t chunkLength, media_encode_info* info)
{
    // Both forwarding calls fail this way until SetChunkWriter runs; the writer is not owned and
    // is never deleted here.
    if (fChunkWriter == nullptr)
        return B_ERROR;
    return fChunkWriter->WriteChunk(chunkData, chunkLength, info);
}

status_t Encoder::AddCopyright(const char* text)
{
    if (fChunkWriter == nullptr)
        return B_ERROR;
    return fChunkWriter->AddCopyright(text);
}

}  // namespace BPrivate
