// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "VantoHooks.h"

// Decode interface (until the frame pipeline lands).
#include "../decoder/Decompress.h"
#include "PlaneQueue.h"
CodecStatus Decompress_ParseHeader(VantoParams*, const uint8_t*, int32_t) { return kStatusOK; }
CodecStatus Decompress_Frame(VantoParams*, PlaneQElem**, int32_t) { return kStatusFrameFailed; }
CodecStatus Decompress_DeliverFrame(PlaneQElem* element) { element->isDelivered = 1; return kStatusOK; }
CodecStatus Decompress_ReturnFrame(PlaneQElem* element)
{
    if (element) {
        element->isFree = 1;
        element->isDelivered = 1;
    }
    return kStatusOK;
}
