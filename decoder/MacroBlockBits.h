// Bit-level readers of the macroblock layer: the macroblock type and
// coded-block flags, dquant, motion vectors, and the coefficient events of
// the older native format.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"

struct BitStream;

// Macroblock types of the older format's MCBPC codes.
enum : uint8_t { kMBTypeNone = 0, kMBTypeIntra = 1, kMBTypeInter = 3, kMBTypeInter4V = 5 };

// Value of the dquant flag for the types that carry a dquant.
constexpr uint8_t kDQuantPresent = 9;

// Returned by BitStream_GetMVDCode for a bit string that begins no motion code
// (eleven 0 bits); nothing is consumed.
constexpr int32_t kMVDInvalid = 0xDEAD;

// Reads MCBPC from the I-VOP table when vopMode is 1, else from the P-VOP
// table. Writes the chroma coded flags into cbp[4] (Cb) and cbp[5] (Cr) and
// *dquantFlag (kDQuantPresent or 0; 0 before anything is read) and returns
// the type. The bit strings with no defined type (I: 000000xxx, P:
// 00000000x) consume 9 bits and return kMBTypeNone, leaving cbp unchanged.
uint8_t MacroBlockBits_GetMCBPC(BitStream* bs, uint8_t vopMode, uint8_t* dquantFlag, uint8_t* cbp);

// Reads CBPY into cbp[0..3] (one flag per luma block), inverted for every
// type but intra. -1 for an invalid code, with nothing consumed and cbp
// unchanged; else 0.
int32_t MacroBlockBits_GetCBPY(BitStream* bs, uint8_t type, uint8_t* cbp);

// Reads the 2-bit dquant and adds -1, -2, +1 or +2 (codes 0..3) to
// *quantiser; the caller bounds the result.
void MacroBlockBits_GetDQuant(BitStream* bs, int32_t* quantiser);

// One motion-vector difference of the MPEG-4 motion code with f_code 1:
// -32..32, or kMVDInvalid.
int32_t BitStream_GetMVDCode(BitStream* bs);

// Predicts a vector as the median of the left, top and top-right candidates
// (on the first row, notFirstRow 0, all three are the left one), reads the
// horizontal then the vertical difference and writes prediction + difference
// per component, wrapped into -32..31 half pels. 0, or -1 for a difference
// with no code (out is then not written).
int32_t MacroBlockBits_GetPredictedMV(BitStream* bs, Motion* out, int32_t leftX, int32_t leftY, int32_t topX,
                                      int32_t topY, int32_t topRightX, int32_t topRightY, int32_t notFirstRow);

// The coefficient events of one block of the older format, read from
// bitPosition without moving the reader: each event's run and level are
// placed at scan[p] of coefficients (p from firstPosition) until an event
// with last set. The intra decoder uses the intra meanings of the code words,
// the inter decoder the inter ones; the fixed-length escape carries a
// levelBits-bit two's complement level. Returns the bits the block took, or
// -1 for an invalid code or escape, or a coefficient placed beyond scan
// position 63. Reads past the reader's data see zero bits.
int32_t VLC_DecodeIntraCoeffs_G1(const BitStream* bs, int16_t* coefficients, const uint8_t* scan,
                                 uint32_t bitPosition, int32_t firstPosition, int32_t levelBits);
int32_t VLC_DecodeInterCoeffs_G1(const BitStream* bs, int16_t* coefficients, const uint8_t* scan,
                                 uint32_t bitPosition, int32_t firstPosition, int32_t levelBits);
