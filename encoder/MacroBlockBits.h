// The encoder's macroblock layer: the macroblock headers of I-, P- and
// B-VOPs, motion-vector differences with their predictors, intra DC and AC
// prediction, and the coefficients of the coded blocks (BlockBits).
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;
struct EncoderState;

// Most bits one macroblock can take: six blocks of 64 fixed-length escapes
// (30 bits) plus an intra DC differential each, and a header with four
// vectors. A VOP of n macroblocks fits in n x this plus its headers.
constexpr int32_t kMaxMacroBlockBits = 6 * (64 * 30 + 25) + 256;

// Writes the macroblock layer of the Vop's VOP (type, QP and f_codes of the
// Vop) from the encoder's macroblock records: modes in mbModes, levels in
// quantBlocks, vectors in forwardMotion and backwardMotion, and for B-VOPs
// the co-located modes in refModes. With allNotCoded set, a P-VOP of
// not-coded macroblocks (one bit each). Returns the bits written.
//
// Writes back each macroblock's flags (AC prediction, dquant, CbpMask as
// coded) and its dquant; levels are limited to -2047..2047 in place. A QP
// step the syntax cannot carry (beyond +-2, any in a four-vector or direct
// macroblock, an odd one or one without coded blocks in a B-VOP) is not
// made: the macroblock is coded at the QP the decoder keeps, and its
// record's QP is set to it.
//
// Adds to mvSquareSum and mvComponentCount; sets src.headerBits to the bits
// of the vectors (P-VOPs) or of everything from modb to the last vector
// (B-VOPs), and src.textureBits to those of the DC differentials and
// coefficients. A writer that runs out of room ends the layer after that
// macroblock (BitStream_Overrun). Needs the encoder's code tables
// (G2_InitEncodingTables).
int32_t Compress_WriteMacroBlocks(BitStream* bs, Vop* vop, EncoderState* enc, int32_t allNotCoded);

// mcbpc of a macroblock with these MBMode flags: the I-VOP table for type 1,
// the P-VOP table otherwise.
void MacroBlockBits_PutMCBPC(BitStream* bs, int32_t vopType, uint32_t flags);
// cbpy of the four luma CbpMask bits, complemented for non-intra macroblocks.
void MacroBlockBits_PutCBPY(BitStream* bs, uint32_t flags);
// dquant -1, -2, +1, +2 as 00, 01, 10, 11; any other value writes nothing.
void MacroBlockBits_PutDQuant(BitStream* bs, int32_t dquant);
// One bit, 1 when flag is nonzero.
void MacroBlockBits_PutFlag(BitStream* bs, int32_t flag);
// One motion-vector-difference component with f_code fcode (limited to
// 1..7): the difference wrapped into the f_code's range, its motion_code and
// sign, then the residual. Adds the square of the wrapped difference to
// *accumulator (which may be null).
void G2_PutMVComponent(BitStream* bs, int32_t fcode, int32_t difference, int32_t* accumulator);
