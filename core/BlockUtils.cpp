/*
 * Plain loops over 8x8 blocks held as 64 values in row order: int16 arithmetic without saturation,
 * zero tests, a pixel residual, fills, scaling and clamps. BlockUtils_InstallHooks writes a subset
 * of these, with the SAD and deviation kernels of BlockCompare, into a hook table, where callers
 * reach them through its pointers.
 */
#include "BlockUtils.h"

#include <cstring>

#include "BlockCompare.h"
#include "VantoHooks.h"

void Block8Clamp(int16_t* blk, int16_t lo, int16_t hi)
{
    // hi is tested first, so with lo > hi every value ends at hi or lo.
    for (int k = 0; k < 64; k++) {
        if (blk[k] > hi)
            blk[k] = hi;
        else if (blk[k] < lo)
            blk[k] = lo;
    }
}

void Block8Add(const int16_t* a, const int16_t* b, int16_t* out)
{
    for (int k = 0; k < 64; k++)
        out[k] = int16_t(a[k] + b[k]);
}

void Block8Subtract(const int16_t* a, const int16_t* b, int16_t* out)
{
    for (int k = 0; k < 64; k++)
        out[k] = int16_t(a[k] - b[k]);
}

// The difference is computed in int before narrowing, so src 200 against pred 210 stores -10.
void Block8Residual(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride)
{
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            out[8 * i + j] = int16_t(src[i * stride + j] - pred[8 * i + j]);
}

bool Block8IsZero(const int16_t* blk)
{
    // OR-ing every value leaves a nonzero result as soon as any value has a bit set, so one test
    // at the end replaces 64 branches.
    int32_t any = 0;
    for (int k = 0; k < 64; k++)
        any |= blk[k];
    return any == 0;
}

bool Block8IsACZero(const int16_t* blk)
{
    int32_t any = 0;
    for (int k = 1; k < 64; k++)
        any |= blk[k];
    return any == 0;
}

void Block8Copy(const int16_t* src, int16_t* dst)
{
    memcpy(dst, src, 64 * sizeof(int16_t));
}

void Block8FillShort(int16_t* blk, int16_t v)
{
    for (int k = 0; k < 64; k++)
        blk[k] = v;
}

void Block8FillX(uint8_t* blk, uint8_t v)
{
    memset(blk, v, 64);
}

void Block8AddConst(int16_t* blk, int16_t c)
{
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(blk[k] + c);
}

void Block8DivConst(int16_t* blk, int16_t d)
{
    if (d == 0)
        return;
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(blk[k] / d);
}

void Block8Invert255(int16_t* blk)
{
    // Values outside 0..255 stay outside after inverting: 300 becomes -45.
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(255 - blk[k]);
}

namespace {

inline int16_t Saturate(int16_t v, int16_t lo, int16_t hi)
{
    // Both callers pass lo below hi, so the order of the two tests changes no result.
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

// Both saturate arithmetically: the same values the clamp tables hold over
// -2048..2047, and defined for every other 16-bit value too.
void Block8ClampSigned(int16_t* blk)
{
    for (int k = 0; k < 64; k++)
        blk[k] = Saturate(blk[k], -255, 255);
}

void Block8ClampPixel(int16_t* blk)
{
    for (int k = 0; k < 64; k++)
        blk[k] = Saturate(blk[k], 0, 255);
}

int32_t Block8Sum(const int16_t* blk)
{
    int32_t sum = 0;
    for (int k = 0; k < 64; k++)
        sum += blk[k];
    return sum;
}

// Eleven slots are filled; Block8Copy, the fills, the constant operations, the fixed-range clamps
// and Block8Sum are not installed here.
void BlockUtils_InstallHooks(VantoHooks* h)
{
    h->Block8Clamp = Block8Clamp;
    h->Block8Add = Block8Add;
    h->Block8Subtract = Block8Subtract;
    h->Block8Residual = Block8Residual;
    h->Block8IsZero = Block8IsZero;
    h->Block8IsACZero = Block8IsACZero;
    h->BlockSAD8Packed = BlockSAD8Packed;
    h->BlockSAD16Packed = BlockSAD16Packed;
    h->BlockSAD16 = BlockSAD16;
    h->BlockSAD8 = BlockSAD8;
    h->BlockDeviation16 = BlockDeviation16;
}
