#include "MacroBlock.h"

#include "../core/VantoHooks.h"
#include "../core/ZigZag.h"
#include "../encoder/BlockBits.h"
#include "Block.h"

namespace {

// The block each block predicts from: in the left set (or its own set for
// blocks 1 and 3), and in the set above (or its own for blocks 2 and 3).
const int32_t kLeftNeighbour[6] = {1, 0, 3, 2, 4, 5};
const int32_t kAboveNeighbour[6] = {2, 3, 0, 1, 4, 5};

// The neighbour block of block b in the direction and its quantiser; null
// when the neighbour lies outside the macroblock and its quantiser is 0.
const int16_t* Neighbour(int16_t (*coefs)[64], int32_t mbWidth, int32_t b, uint8_t direction, int32_t QP,
                         int32_t QPleft, int32_t QPabove, int32_t* qpN)
{
    const bool fromLeft = direction == 2;
    const int32_t k = fromLeft ? kLeftNeighbour[b] : kAboveNeighbour[b];
    if (Block_NeighbourInside(b, direction)) {
        *qpN = QP;
        return coefs[k];
    }
    *qpN = fromLeft ? QPleft : QPabove;
    if (*qpN == 0)
        return nullptr;
    return fromLeft ? coefs[k - 6] : coefs[k - 6 * mbWidth];
}

// Adds sign x the prediction of block b to its first row or column.
void PredictBlock(int16_t (*coefs)[64], int32_t mbWidth, int32_t b, uint8_t direction, int32_t QP, int32_t QPleft,
                  int32_t QPabove, int32_t sign)
{
    int32_t qpN;
    const int16_t* n = Neighbour(coefs, mbWidth, b, direction, QP, QPleft, QPabove, &qpN);
    if (!n)
        return;
    const int32_t step = direction == 2 ? 8 : 1;
    int16_t* c = coefs[b];
    for (int32_t k = step; k < 8 * step; k += step)
        c[k] = int16_t(c[k] + sign * Block_ScaledACPrediction(n[k], qpN, QP));
}

// Coefficient bits of the blocks with AC coefficients; each scanned by its
// prediction direction when directions is given, in zigzag order otherwise.
int32_t CountACBits(int16_t (*coefs)[64], const uint8_t* directions)
{
    int32_t bits = 0;
    for (int32_t b = 0; b < 6; b++) {
        if (gHooks.Block8IsACZero(coefs[b]))
            continue;
        const uint8_t* scan = !directions ? zigzag_scan : directions[b] == 2 ? alt_vert_scan : alt_horiz_scan;
        bits += BlockBits_CountCoeffBits(scan, coefs[b], kCountIntra);
    }
    return bits;
}

// Sums |c| and |c - n| over the entries a prediction would change.
void SumMagnitudes(int16_t (*coefs)[64], int32_t mbWidth, const uint8_t* directions, int32_t leftAvailable,
                   int32_t aboveAvailable, int32_t* plain, int32_t* predicted)
{
    *plain = 0;
    *predicted = 0;
    for (int32_t b = 0; b < 6; b++) {
        int32_t unused;
        const int16_t* n = Neighbour(coefs, mbWidth, b, directions[b], 1, leftAvailable, aboveAvailable, &unused);
        const int32_t step = directions[b] == 2 ? 8 : 1;
        for (int32_t k = step; k < 8 * step; k += step) {
            const int32_t c = coefs[b][k];
            const int32_t d = c - (n ? n[k] : 0);
            *plain += c < 0 ? -c : c;
            *predicted += d < 0 ? -d : d;
        }
    }
}

}  // namespace

void MacroBlock_ApplyACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                            int32_t QPleft, int32_t QPabove)
{
    for (int32_t b = 5; b >= 0; b--)
        PredictBlock(coefs, mbWidth, b, directions[b], QP, QPleft, QPabove, -1);
}

void MacroBlock_RemoveACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                             int32_t QPleft, int32_t QPabove)
{
    for (int32_t b = 0; b < 6; b++)
        PredictBlock(coefs, mbWidth, b, directions[b], QP, QPleft, QPabove, 1);
}

uint8_t MacroBlock_DecideACPred(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6], int32_t QP,
                                int32_t QPleft, int32_t QPabove)
{
    const int32_t plain = CountACBits(coefs, nullptr);
    MacroBlock_ApplyACPred(coefs, mbWidth, directions, QP, QPleft, QPabove);
    const int32_t predicted = CountACBits(coefs, directions);
    MacroBlock_RemoveACPred(coefs, mbWidth, directions, QP, QPleft, QPabove);
    return predicted < plain;
}

uint8_t MacroBlock_DecideACPredBySum(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6],
                                     int32_t leftAvailable, int32_t aboveAvailable)
{
    int32_t plain, predicted;
    SumMagnitudes(coefs, mbWidth, directions, leftAvailable, aboveAvailable, &plain, &predicted);
    return predicted < plain;
}

uint8_t MacroBlock_DecideACPredBySumEq(int16_t coefs[6][64], int32_t mbWidth, const uint8_t directions[6],
                                       int32_t leftAvailable, int32_t aboveAvailable)
{
    int32_t plain, predicted;
    SumMagnitudes(coefs, mbWidth, directions, leftAvailable, aboveAvailable, &plain, &predicted);
    return predicted <= plain;
}
