// Intra DC and AC prediction of single 8x8 blocks, shared by the three
// decoders and the encoder.
//
// Blocks are numbered 0..3 luma (top-left, top-right, bottom-left,
// bottom-right), 4 Cb, 5 Cr. Direction 1 predicts from the block above (the
// first row), direction 2 from the block to the left (the first column).
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;

// Returned by the DC differential readers for a size code outside the lookups,
// the reader left at the code, and by the MPEG-4 reader for a differential
// whose marker bit is missing, the reader left after that bit.
constexpr int32_t kDCDiffInvalid = 0xDEAD;

// The intra DC differential of the MPEG-4 stream (dct_dc_size, the
// differential, and for sizes above 8 the marker bit).
int32_t BitStream_GetDCDiff(BitStream* bs, uint8_t block);
// The same for the older native format: no marker bit, and the negative
// differentials are counted from -2^(size-1) down.
int32_t BitStream_GetDCDiff_G1(BitStream* bs, uint8_t block);

// Chooses the direction from the neighbours' DC store values and returns the
// chosen neighbour's value as it is.
int32_t Block_PredictIntraDC(int16_t left, int16_t above, int16_t aboveLeft, uint8_t* direction);
// The same choice; returns the DC prediction in quantised units, the chosen
// value divided by the block's DC scaler at QP with rounding.
int32_t Block_PredictIntraDC2_G2(int16_t left, int16_t above, int16_t aboveLeft, uint8_t* direction,
                                 int32_t block, uint8_t QP);

// Adds the AC prediction (the first row for direction 1, the first column for
// direction 2) into coef. rowAbove holds the above block's coefficients 1..7
// at entries 1..7, colLeft the left block's coefficients 8, 16, .., 56 at
// entries 1..7. A neighbour in another macroblock whose quantiser (QPleft or
// QPabove) is 0 gives no prediction; otherwise its values are rescaled from
// that quantiser to QP, halves rounded away from zero.
void Block_AddACPrediction(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t QP, uint8_t QPleft,
                           uint8_t QPabove, const int16_t* rowAbove, const int16_t* colLeft);
// The older format's form: every neighbour value n becomes (n x Q' + QP/2) / QP,
// Q' being QP inside the macroblock and QPleft or QPabove outside it.
void Block_AddACPrediction_G1(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t QP, uint8_t QPleft,
                              uint8_t QPabove, const int16_t* rowAbove, const int16_t* colLeft);
// The DivX 3 form: neighbour values added as they are; a neighbour in another
// macroblock only when its availability flag is set. QP is not read.
void Block_AddACPredictionUnscaled(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t QP,
                                   uint8_t leftAvailable, uint8_t aboveAvailable, const int16_t* rowAbove,
                                   const int16_t* colLeft);

// Stores a finished block's first row and first column as the AC predictors
// of block b in macroblock column `column` of the Vop's stores.
void Block_StoreACPredictors(Vop* vop, int32_t block, int32_t column, const int16_t coef[64]);

// True when block b's neighbour in the direction lies in its own macroblock
// (the left one of blocks 1 and 3, the one above of blocks 2 and 3); any
// direction other than 2 counts as 1.
inline bool Block_NeighbourInside(int32_t block, uint8_t direction)
{
    return direction == 2 ? (block == 1 || block == 3) : (block == 2 || block == 3);
}

// Encoder and decoder share the neighbour rule: a neighbour coefficient n with
// quantiser qpN as seen from a block at quantiser QP. Same-macroblock
// neighbours pass qpN = QP.
int32_t Block_ScaledACPrediction(int32_t n, int32_t qpN, int32_t QP);
