// The decode interface the add-ons drive: track headers, one chunk at a
// time into the frame ring, delivery into the caller's layout, return.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"

struct VantoParams;
struct PlaneQElem;

CodecStatus Decompress_ParseHeader(VantoParams* ctx, const uint8_t* bytes, int32_t count);
CodecStatus Decompress_Frame(VantoParams* ctx, PlaneQElem** out, int32_t level);
CodecStatus Decompress_DeliverFrame(PlaneQElem* element);
CodecStatus Decompress_ReturnFrame(PlaneQElem* element);
