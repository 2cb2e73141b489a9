// The decode interface the add-ons drive: track headers, one chunk at a
// time into the frame ring, delivery into the caller's layout, return; at the
// end of a stream Decompress_Flush until no element comes out; after a seek,
// Decompress_Reset.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"

struct VantoParams;
struct PlaneQElem;

typedef int32_t PostProcessLevel;

CodecStatus Decompress_ParseHeader(VantoParams* ctx, const uint8_t* bytes, int32_t count);
CodecStatus Decompress_Frame(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level);
CodecStatus Decompress_Flush(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level);
CodecStatus Decompress_Reset(VantoParams* ctx);
CodecStatus Decompress_DeliverFrame(PlaneQElem* element);
CodecStatus Decompress_ReturnFrame(PlaneQElem* element);
