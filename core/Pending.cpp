// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "VantoHooks.h"

// Decode interface (until the frame pipeline lands).
#include "../decoder/Decompress.h"
#include "PlaneQueue.h"
#include "VantoParams.h"
CodecStatus Decompress_ParseHeader(VantoParams*, const uint8_t*, int32_t) { return kStatusOK; }
CodecStatus Decompress_Frame(VantoParams*, PlaneQElem**, PostProcessLevel) { return kStatusFrameFailed; }
CodecStatus Decompress_Flush(VantoParams*, PlaneQElem** out, PostProcessLevel)
{
    *out = nullptr;
    return kStatusOK;
}
CodecStatus Decompress_Reset(VantoParams* ctx)
{
    PlaneQElem* elements = PlaneQ_Head(ctx->ring);
    for (uint32_t i = 0; i < PlaneQ_Count(ctx->ring); i++)
        elements[i].isFree = elements[i].isDecoded = elements[i].notReference = elements[i].isDelivered =
            elements[i].isPostProcessed = 1;
    ctx->pendingBytes = 0;
    ctx->bRun = ctx->bRunMax = 0;
    ctx->lowDelay = 0;
    return kStatusOK;
}
CodecStatus Decompress_DeliverFrame(PlaneQElem* element)
{
    element->isDelivered = 1;
    return kStatusOK;
}
CodecStatus Decompress_ReturnFrame(PlaneQElem* element)
{
    if (element) {
        element->isFree = 1;
        element->isDelivered = 1;
    }
    return kStatusOK;
}
