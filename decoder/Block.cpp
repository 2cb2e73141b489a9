#include "Block.h"

#include "../core/BitStream.h"
#include "../core/Quantizer.h"
#include "../core/VLCTables.h"
#include "../core/Vop.h"

namespace {

int32_t AbsDiff(int32_t a, int32_t b)
{
    return a > b ? a - b : b - a;
}

// Reads dct_dc_size of block b and that many bits into *v; the size, or -1
// (nothing consumed) for a code outside the lookups.
int32_t ReadDCSizeAndBits(BitStream* bs, uint8_t block, int32_t* v)
{
    const DCSizeEntry& e = block < 4 ? dc_lum_size_lookup[BitStream_ShowBits(bs, 8)]
                                     : dc_chrom_size_lookup[BitStream_ShowBits(bs, 9)];
    if (e.size > 9)
        return -1;
    BitStream_SkipBits(bs, e.length);
    *v = int32_t(BitStream_GetBits(bs, e.size));
    return e.size;
}

// Adds f(neighbour value) to coefficients 1..7 of the first row or column.
template <typename F>
void AddLine(int16_t coef[64], bool fromLeft, const int16_t* rowAbove, const int16_t* colLeft, F f)
{
    const int32_t step = fromLeft ? 8 : 1;
    const int16_t* src = fromLeft ? colLeft : rowAbove;
    for (int32_t k = 1; k < 8; k++)
        coef[k * step] = int16_t(coef[k * step] + f(src[k]));
}

}  // namespace

int32_t BitStream_GetDCDiff(BitStream* bs, uint8_t block)
{
    int32_t v;
    const int32_t size = ReadDCSizeAndBits(bs, block, &v);
    if (size <= 0)
        return size < 0 ? kDCDiffInvalid : 0;
    // A differential of more than 8 bits is followed by a marker bit of 1;
    // without it the stream is damaged, and any value given in its place
    // would rebuild the rest of the picture from a wrong DC unnoticed, so it
    // is reported as an invalid code and the caller ends the picture.
    if (size > 8 && !BitStream_GetBit(bs))
        return kDCDiffInvalid;
    return (v >> (size - 1)) ? v : v - ((1 << size) - 1);
}

int32_t BitStream_GetDCDiff_G1(BitStream* bs, uint8_t block)
{
    int32_t v;
    const int32_t size = ReadDCSizeAndBits(bs, block, &v);
    if (size <= 0)
        return size < 0 ? kDCDiffInvalid : 0;
    const int32_t t = 1 << (size - 1);
    return int16_t((v & t) ? v : -(v ^ t));
}

int32_t Block_PredictIntraDC(int16_t left, int16_t above, int16_t aboveLeft, uint8_t* direction)
{
    if (AbsDiff(left, aboveLeft) < AbsDiff(aboveLeft, above)) {
        *direction = 1;
        return above;
    }
    *direction = 2;
    return left;
}

int32_t Block_PredictIntraDC2_G2(int16_t left, int16_t above, int16_t aboveLeft, uint8_t* direction,
                                 int32_t block, uint8_t QP)
{
    const int32_t source = Block_PredictIntraDC(left, above, aboveLeft, direction);
    const int32_t s = block < 4 ? DCScalerLuma(QP) : DCScalerChroma(QP);
    return int16_t((source + (s >> 1)) / s);
}

int32_t Block_ScaledACPrediction(int32_t n, int32_t qpN, int32_t QP)
{
    if (qpN == QP)
        return n;
    if (qpN == 0)
        return 0;
    // A quantiser of 0 reaches here only from damaged data; it predicts nothing.
    if (QP == 0)
        return 0;
    const int32_t p = n * qpN;
    return p > 0 ? (p + (QP >> 1)) / QP : (p - (QP >> 1)) / QP;
}

void Block_AddACPrediction(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t QP, uint8_t QPleft,
                           uint8_t QPabove, const int16_t* rowAbove, const int16_t* colLeft)
{
    const bool fromLeft = direction == 2;
    const bool inside = Block_NeighbourInside(block, direction);
    const int32_t qpN = inside ? QP : fromLeft ? QPleft : QPabove;
    if (!inside && qpN == 0)
        return;
    AddLine(coef, fromLeft, rowAbove, colLeft, [&](int32_t n) { return Block_ScaledACPrediction(n, qpN, QP); });
}

void Block_AddACPrediction_G1(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t QP, uint8_t QPleft,
                              uint8_t QPabove, const int16_t* rowAbove, const int16_t* colLeft)
{
    const bool fromLeft = direction == 2;
    const int32_t qpN = Block_NeighbourInside(block, direction) ? QP : fromLeft ? QPleft : QPabove;
    // The older format's header accepts a quantiser of 0; it predicts nothing.
    if (qpN == 0 || QP == 0)
        return;
    AddLine(coef, fromLeft, rowAbove, colLeft, [&](int32_t n) { return (n * qpN + (QP >> 1)) / QP; });
}

void Block_AddACPredictionUnscaled(uint8_t block, uint8_t direction, int16_t coef[64], uint8_t,
                                   uint8_t leftAvailable, uint8_t aboveAvailable, const int16_t* rowAbove,
                                   const int16_t* colLeft)
{
    const bool fromLeft = direction == 2;
    if (!Block_NeighbourInside(block, direction) && !(fromLeft ? leftAvailable : aboveAvailable))
        return;
    AddLine(coef, fromLeft, rowAbove, colLeft, [](int32_t n) { return n; });
}

void Block_StoreACPredictors(Vop* vop, int32_t block, int32_t column, const int16_t coef[64])
{
    int16_t* row = vop->acRows[block] + 8 * column;
    int16_t* col = vop->acLeftAreaOf[block];
    for (int32_t k = 1; k < 8; k++) {
        row[k] = coef[k];
        col[k] = coef[8 * k];
    }
}
