// Macroblock-wide intra AC prediction for the encoder: subtract the predicted
// first rows and columns from a macroblock's six blocks, add them back, and
// decide whether predicting pays.
//
// The blocks live in an array of macroblock coefficient sets (6 x 64 int16
// each, raster order of the macroblocks): coefs is the current macroblock's
// set, coefs - 6 the left neighbour's and coefs - 6 x mbWidth the one above.
// QPleft and QPabove are the neighbours' quantisers, 0 when a neighbour is not
// intra or not available; such a neighbour is never read. directions[b] is 2
// for prediction from the left, anything else from above.
#pragma once

#include <cstdint>

// Subtracts the predictions, blocks 5 down to 0, so every block is predicted
// from its neighbours' coefficients as they were passed.
void MacroBlock_ApplyACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                            int32_t QPleft, int32_t QPabove);
// Adds them back, blocks 0 up to 5: the exact inverse of MacroBlock_ApplyACPred.
void MacroBlock_RemoveACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                             int32_t QPleft, int32_t QPabove);
// 1 when the predicted blocks take strictly fewer coefficient bits than the
// blocks as they are; the blocks are returned unchanged.
uint8_t MacroBlock_DecideACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                                int32_t QPleft, int32_t QPabove);

// Decisions by coefficient magnitudes, without rescaling: 1 when the sum of
// |c - n| over the predicted entries is below (BySumEq: not above) the sum of
// |c|. A neighbour in another macroblock counts only when available.
uint8_t MacroBlock_DecideACPredBySum(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6],
                                     int32_t leftAvailable, int32_t aboveAvailable);
uint8_t MacroBlock_DecideACPredBySumEq(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6],
                                       int32_t leftAvailable, int32_t aboveAvailable);
