// The encoder's VOP header and the stream headers handed to callers, bare or
// inside an MPEG-4 Systems ES descriptor.
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;
struct VantoParams;

// Writes the VOP header of the Vop's type, time, rounding control, QP and
// f_codes; a skipped picture (type 0) as a P-VOP with vop_coded 0. Returns
// the bits written.
int32_t Compress_WriteVopHeader(Vop* vop, BitStream* bs, VantoParams* ctx);

// The stream headers (visual object sequence, visual object, video object
// layer and signature) into buffer: the bytes written, or -1 when they do not
// fit in capacity bytes.
int32_t Write_VOSH(VantoParams* ctx, uint8_t* buffer, int32_t capacity);
// The same headers inside an ES descriptor: the bytes written, or -1 when
// they do not fit.
int32_t Write_ESDescriptor(VantoParams* ctx, uint8_t* buffer, int32_t capacity);
