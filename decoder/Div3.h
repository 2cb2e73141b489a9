// DivX 3 (MS-MPEG-4 version 3) picture decoding: one picture per chunk, read
// into the current planes of the context's Vop. The code tables live in
// core/Div3Tables.h, the picture-layer state (VantoDIV3Decoder) in the context.
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;
struct VantoParams;
struct VantoDIV3Decoder;

// What DecodeDC_DIV3 returns for a code that is not in its table (no
// differential reaches it: they lie within -255..255).
constexpr int16_t kDIV3InvalidDC = INT16_MIN;

// The picture header: type, quantiser, DC scales and the table choices. 0, or
// -1 for a picture that cannot be decoded (a slice code of 22 or less, or a
// quantiser of 0, which leaves the Vop's quantiser as it was).
int16_t DecodePictureHeader_DIV3(VantoParams* ctx, BitStream* bs);

// Every macroblock of the picture, then, for an I picture, the trailer. 0, or
// -1 at the first macroblock that cannot be decoded: an invalid macroblock,
// motion or DC code, or a macroblock that read past the end of the chunk;
// its number goes into vop->mbDecoded.
int16_t DecodeVop_DIV3(Vop* vop, BitStream* bs);

// The DC differential of block 0..5 (luminance tables for 0-3), or
// kDIV3InvalidDC for an invalid code.
int16_t DecodeDC_DIV3(Vop* vop, BitStream* bs, uint8_t block);

// In: the predicted vector; out: the decoded one, -64..63 half pels. 0, or -1
// for an invalid code (the vector is then left as it was).
int32_t DecodeMotion_DIV3(Vop* vop, BitStream* bs, int16_t* x, int16_t* y);

// Component-wise median of the three candidates; with notFirstRow 0 the top
// and top-right candidates are replaced by the left one.
void MacroBlock_PredictMVMedian(int16_t out[2], int32_t leftX, int32_t leftY, int32_t topX, int32_t topY,
                                int32_t topRightX, int32_t topRightY, int32_t notFirstRow);

// The trailer of an I picture: frame rate (5 bits), bit rate (11) and the
// flip-flop rounding flag (1), read when at least 17 bits remain; otherwise
// the flag and the bit rate become 0. Returns 0.
int32_t DecodeExtHeader_DIV3(BitStream* bs, VantoDIV3Decoder* state);
