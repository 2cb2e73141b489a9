#include "Div3.h"

#include <cstdlib>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/Div3Tables.h"
#include "../core/Plane.h"
#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../core/VopBits.h"
#include "../core/ZigZag.h"
#include "Block.h"
#include "RunLevelLookup.h"

namespace {

// DC prediction direction (as the intra prediction helpers number it).
constexpr uint8_t kFromTop = 1;
constexpr uint8_t kFromLeft = 2;

// 0, 10 or 11 for table indices 0, 1, 2.
int32_t Decode012(BitStream* bs)
{
    if (!BitStream_GetBit(bs))
        return 0;
    return 1 + int32_t(BitStream_GetBit(bs));
}

// Coefficients of one coded block, placed by scan into blk (which holds the
// DC already for intra blocks). Damage ends only the block.
void DecodeCoefficients(BitStream* bs, int16_t* blk, const RLTable* rl, const RunLevelLookup* lookup,
                        const uint8_t* scan, int32_t position, int32_t runExtra)
{
    for (;;) {
        int32_t read = kRunLevelTable;
        if (lookup) {
            read = RunLevelLookup_ReadRegular(lookup, bs, scan, &position, blk);
            if (read == kRunLevelLast || read == kRunLevelDamaged)
                return;
        }
        int32_t run, level, last;
        if (read == kRunLevelTable && (read = RunLevelLookup_ReadFromTable(rl, bs, &run, &level, &last)) < 0)
            return;
        if (read == kRunLevelEscape) {
            // 1: a longer level, 01: a longer run, 00: fixed-length
            if (BitStream_GetBit(bs)) {
                if (!RunLevelLookup_ReadTableCode(lookup, rl, bs, &run, &level, &last))
                    return;
                const int32_t more = rl->max_level[last][run];
                level += level < 0 ? -more : more;
            } else if (BitStream_GetBit(bs)) {
                if (!RunLevelLookup_ReadTableCode(lookup, rl, bs, &run, &level, &last))
                    return;
                run += rl->max_run[last][level < 0 ? -level : level] + runExtra;
            } else {
                last = int32_t(BitStream_GetBit(bs));
                run = int32_t(BitStream_GetBits(bs, 6));
                level = int8_t(uint8_t(BitStream_GetBits(bs, 8)));
            }
        }
        position += run;
        if (position > 63)
            return;
        blk[scan[position]] = int16_t(level);
        position++;
        if (last)
            return;
    }
}

// A reference position on one axis: the half-pel vector component split into
// a whole-sample offset from base and a half flag, held within 0..limit (the
// block then lies inside the plane buffer, whose border repeats the edge, so
// the held position fetches what the vector pointed at); at limit the extra
// sample an interpolation would read lies past the buffer, and there every
// sample of the border is the same, so the half flag is dropped.
void HoldPosition(int32_t base, int32_t whole, int32_t half, int32_t limit, int32_t* pos, int32_t* halfOut)
{
    int32_t p = base + whole;
    if (p < 0)
        p = 0;
    if (p >= limit) {
        p = limit;
        half = 0;
    }
    *pos = p;
    *halfOut = half;
}

// The six prediction blocks of a macroblock with vector (mx, my) from the
// forward reference.
void Predict(const Vop* vop, const ShortFetchFn fetch[4], int32_t mbx, int32_t mby, int32_t mx, int32_t my,
             int16_t (*pred)[64])
{
    int32_t x, y, hx, hy;
    HoldPosition(16 + 16 * mbx, mx >> 1, mx & 1, 16 * vop->mbWidth + 16, &x, &hx);
    HoldPosition(16 + 16 * mby, my >> 1, my & 1, 16 * vop->mbHeight + 16, &y, &hy);
    const Plane* py = vop->fwdY;
    const uint8_t* src = py->buffer + y * py->stride + x;
    const ShortFetchFn f = fetch[(hx << 1) | hy];
    f(src, pred[0], py->stride);
    f(src + 8, pred[1], py->stride);
    f(src + 8 * py->stride, pred[2], py->stride);
    f(src + 8 * py->stride + 8, pred[3], py->stride);

    HoldPosition(8 + 8 * mbx, mx >> 2, (mx & 3) != 0, 8 * vop->mbWidth + 8, &x, &hx);
    HoldPosition(8 + 8 * mby, my >> 2, (my & 3) != 0, 8 * vop->mbHeight + 8, &y, &hy);
    const ShortFetchFn fc = fetch[(hx << 1) | hy];
    fc(vop->fwdCb->buffer + y * vop->fwdCb->stride + x, pred[4], vop->fwdCb->stride);
    fc(vop->fwdCr->buffer + y * vop->fwdCr->stride + x, pred[5], vop->fwdCr->stride);
}

// The intra DC of block b: prediction from the DC store (sample domain) plus
// the differential. False for an invalid DC code.
bool DecodeIntraDC(Vop* vop, BitStream* bs, int16_t* dcMB, int b, int32_t scale, int16_t* blk, uint8_t* direction)
{
    const int32_t half = scale >> 1;
    const int32_t left = (dcMB[vop->dcLeft[b]] + half) / scale;
    const int32_t top = (dcMB[vop->dcAbove[b]] + half) / scale;
    const int32_t topLeft = (dcMB[vop->dcAboveLeft[b]] + half) / scale;
    int32_t dc;
    if (std::abs(left - topLeft) <= std::abs(top - topLeft)) {
        dc = top;
        *direction = kFromTop;
    } else {
        dc = left;
        *direction = kFromLeft;
    }
    const int16_t diff = DecodeDC_DIV3(vop, bs, uint8_t(b));
    if (diff == kDIV3InvalidDC)
        return false;
    dc += diff;
    // Stored as int16 like every predictor entry; only damaged streams wrap.
    dcMB[b] = int16_t(uint16_t(uint32_t(dc) * uint32_t(scale)));
    blk[0] = int16_t(uint16_t(uint32_t(dc)));
    return true;
}

}  // namespace

int16_t DecodePictureHeader_DIV3(VantoParams* ctx, BitStream* bs)
{
    Vop* vop = ctx->vop;
    VantoDIV3Decoder* d3 = &ctx->div3;
    Vop_StartFrame(vop);
    Vop_GetCodingType(vop, bs);
    const int32_t q = int32_t(BitStream_GetBits(bs, 5));
    // Every quantiser of the format is 1..31; 0 would scale every level by 0.
    if (q == 0)
        return -1;
    vop->qp = uint8_t(q);
    if (q <= 4) {
        d3->lumaDcScale = 8;
        d3->chromaDcScale = 8;
    } else if (q <= 8) {
        d3->lumaDcScale = 2 * q;
        d3->chromaDcScale = (q + 13) >> 1;
    } else {
        d3->lumaDcScale = q + 8;
        d3->chromaDcScale = (q + 13) >> 1;
    }

    if (vop->vopMode == VOP_I) {
        const int32_t sliceCode = int32_t(BitStream_GetBits(bs, 5));
        if (sliceCode <= 22)
            return -1;
        d3->sliceHeight = vop->mbHeight / (sliceCode - 22);
        d3->acChromaTableIndex = Decode012(bs);
        d3->acLumaTableIndex = Decode012(bs);
        d3->dcTableIndex = int32_t(BitStream_GetBit(bs));
        vop->rounding = 1;
    } else {
        d3->useSkipCode = int32_t(BitStream_GetBit(bs));
        d3->acLumaTableIndex = Decode012(bs);
        d3->acChromaTableIndex = d3->acLumaTableIndex;
        d3->dcTableIndex = int32_t(BitStream_GetBit(bs));
        d3->mvTableIndex = int32_t(BitStream_GetBit(bs));
        vop->rounding = d3->flipFlopRounding ? uint8_t(vop->rounding ^ 1) : 0;
    }
    return 0;
}

int16_t DecodeDC_DIV3(Vop* vop, BitStream* bs, uint8_t block)
{
    const int32_t table = vop->owner->div3.dcTableIndex;
    const VLC* vlc = block < 4 ? &dc_lum_vlc[table] : &chroma_dc_vlc[table];
    int32_t level = VLC_GetSymbol(vlc, bs);
    if (level < 0)
        return kDIV3InvalidDC;
    if (level == kDIV3DCEscape)
        level = int32_t(BitStream_GetBits(bs, 8));
    else if (level == 0)
        return 0;
    return int16_t(BitStream_GetBit(bs) ? -level : level);
}

int32_t DecodeMotion_DIV3(Vop* vop, BitStream* bs, int16_t* x, int16_t* y)
{
    const MVTable* t = &mv_tables[vop->owner->div3.mvTableIndex];
    const int32_t code = VLC_GetSymbol(&t->vlc, bs);
    if (code < 0)
        return -1;
    int32_t mx, my;
    if (code == t->n) {
        mx = int32_t(BitStream_GetBits(bs, 6));
        my = int32_t(BitStream_GetBits(bs, 6));
    } else {
        mx = t->mvx[code];
        my = t->mvy[code];
    }
    mx += *x - 32;
    my += *y - 32;
    if (mx <= -64)
        mx += 64;
    else if (mx >= 64)
        mx -= 64;
    if (my <= -64)
        my += 64;
    else if (my >= 64)
        my -= 64;
    *x = int16_t(mx);
    *y = int16_t(my);
    return 0;
}

void MacroBlock_PredictMVMedian(int16_t out[2], int32_t leftX, int32_t leftY, int32_t topX, int32_t topY,
                                int32_t topRightX, int32_t topRightY, int32_t notFirstRow)
{
    if (!notFirstRow) {
        topX = topRightX = leftX;
        topY = topRightY = leftY;
    }
    auto median = [](int32_t a, int32_t b, int32_t c) {
        int32_t hi = a > b ? a : b, lo = a < b ? a : b;
        hi = hi > c ? hi : c;
        lo = lo < c ? lo : c;
        return a + b + c - hi - lo;
    };
    out[0] = int16_t(median(leftX, topX, topRightX));
    out[1] = int16_t(median(leftY, topY, topRightY));
}

int32_t DecodeExtHeader_DIV3(BitStream* bs, VantoDIV3Decoder* state)
{
    if (BitStream_BitsLeft(bs) >= 17) {
        state->frameRate = int32_t(BitStream_GetBits(bs, 5));
        state->bitRate = int32_t(BitStream_GetBits(bs, 11));
        state->flipFlopRounding = int32_t(BitStream_GetBit(bs));
    } else {
        state->flipFlopRounding = 0;
        state->bitRate = 0;
    }
    return 0;
}

int16_t DecodeVop_DIV3(Vop* vop, BitStream* bs)
{
    VantoParams* ctx = vop->owner;
    VantoDIV3Decoder* d3 = &ctx->div3;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;
    const bool intraPicture = vop->vopMode == VOP_I;
    const int32_t qp = vop->qp;

    alignas(64) int16_t residual[6][64];
    alignas(64) int16_t prediction[6][64];
    Motion2* mvRow = vop->mvRowStore;  // entries -1 .. mbw; only the first vector of each is used
    mvRow[-1].v[0] = Motion{0, 0};
    mvRow[mbw].v[0] = Motion{0, 0};
    std::memset(vop->columnFlags, 0, size_t(mbw));
    ShortFetchFn fetch[4];
    fetch[0] = gHooks.Block8ToShort[0];
    for (int i = 1; i < 4; i++)
        fetch[i] = gHooks.Block8ToShort[i + 3 * (vop->rounding ? 1 : 0)];

    Vop_ShiftReferences(vop);

    const int32_t mapStride = 2 * mbw + 2;
    const int32_t lumaStride = vop->curY->stride;
    const int32_t chromaStride = vop->curCb->stride;
    // The three run-level tables of the picture and their lookups.
    const RLTable* const rlIntraLuma = &rl_table[d3->acLumaTableIndex];
    const RLTable* const rlIntraChroma = &rl_table[3 + d3->acChromaTableIndex];
    const RLTable* const rlInter = &rl_table[3 + d3->acLumaTableIndex];
    const RunLevelLookup* const lookupIntraLuma = RunLevelLookup_For(rlIntraLuma);
    const RunLevelLookup* const lookupIntraChroma = RunLevelLookup_For(rlIntraChroma);
    const RunLevelLookup* const lookupInter = RunLevelLookup_For(rlInter);

    for (int32_t mby = 0; mby < mbh; mby++) {
        if (d3->sliceHeight != 0 && mby % d3->sliceHeight == 0) {
            // A slice predicts nothing from the slice above.
            int16_t* dc = vop->dcStore + (mby - 1) * vop->dcStride;
            for (int32_t i = 0; i < vop->dcStride; i++)
                dc[i] = 1024;
            std::memset(vop->acRowStore, 0, size_t(mbw) * 6 * 8 * sizeof(int16_t));
            d3->firstSliceRow = 1;
        } else {
            d3->firstSliceRow = 0;
        }
        int16_t* dcMB = vop->dcStore + mby * vop->dcStride;

        for (int32_t mbx = 0; mbx < mbw; mbx++, dcMB += 6) {
            uint8_t* lumaDst = vop->curY->origin + 16 * mby * lumaStride + 16 * mbx;
            uint8_t* cbDst = vop->curCb->origin + 8 * mby * chromaStride + 8 * mbx;
            uint8_t* crDst = vop->curCr->origin + 8 * mby * chromaStride + 8 * mbx;
            uint8_t* const dst[6] = {lumaDst, lumaDst + 8, lumaDst + 8 * lumaStride, lumaDst + 8 * lumaStride + 8,
                                     cbDst, crDst};
            const int32_t dstStride[6] = {lumaStride, lumaStride, lumaStride, lumaStride, chromaStride, chromaStride};

            bool intra;
            int32_t pattern;  // block b coded when bit 5 - b is set
            if (intraPicture) {
                const int32_t code = VLC_GetSymbol(&mb_intra_vlc, bs);
                if (code < 0)
                    return -1;
                intra = true;
                pattern = code & 3;
                for (int b = 0; b < 4; b++) {
                    uint8_t* m = d3->codedBlockMap + (2 * mby + 1 + (b >> 1)) * mapStride + 2 * mbx + 1 + (b & 1);
                    const uint8_t predicted = m[-mapStride - 1] == m[-mapStride] ? m[-1] : m[-mapStride];
                    *m = uint8_t(((code >> (5 - b)) & 1) ^ predicted);
                    pattern |= int32_t(*m) << (5 - b);
                }
            } else {
                if (d3->useSkipCode && BitStream_GetBit(bs)) {
                    mvRow[mbx].v[0] = Motion{0, 0};
                    for (int b = 0; b < 6; b++)
                        dcMB[b] = 1024;
                    vop->columnFlags[mbx] = 0;
                    Predict(vop, fetch, mbx, mby, 0, 0, prediction);
                    for (int b = 0; b < 6; b++)
                        gHooks.Blit_PutBlock8(dst[b], dstStride[b], prediction[b]);
                    if (BitStream_Overrun(bs))
                        return -1;
                    continue;
                }
                const int32_t code = VLC_GetSymbol(&mb_non_intra_vlc, bs);
                if (code < 0)
                    return -1;
                intra = (code & 0x40) == 0;
                pattern = code & 0x3F;
            }

            uint8_t acPred = 0;
            int16_t mx = 0, my = 0;
            if (intra) {
                acPred = uint8_t(BitStream_GetBit(bs));
            } else {
                const Motion left = mvRow[mbx - 1].v[0];
                if (d3->firstSliceRow) {
                    mx = left.x;
                    my = left.y;
                } else {
                    const Motion top = mvRow[mbx].v[0], topRight = mvRow[mbx + 1].v[0];
                    int16_t p[2];
                    MacroBlock_PredictMVMedian(p, left.x, left.y, top.x, top.y, topRight.x, topRight.y, mby != 0);
                    mx = p[0];
                    my = p[1];
                }
                if (DecodeMotion_DIV3(vop, bs, &mx, &my) != 0)
                    return -1;
            }
            mvRow[mbx].v[0] = Motion{mx, my};

            for (int b = 0; b < 6; b++) {
                int16_t* blk = residual[b];
                const bool coded = (pattern >> (5 - b)) & 1;
                gHooks.BlockFill0(blk);
                uint8_t direction = kFromTop;
                if (intra) {
                    const int32_t scale = b < 4 ? d3->lumaDcScale : d3->chromaDcScale;
                    if (!DecodeIntraDC(vop, bs, dcMB, b, scale, blk, &direction))
                        return -1;
                } else {
                    dcMB[b] = 1024;
                }
                if (coded) {
                    const bool chroma = intra && b >= 4;
                    const RLTable* rl = !intra ? rlInter : chroma ? rlIntraChroma : rlIntraLuma;
                    const RunLevelLookup* lookup = !intra ? lookupInter : chroma ? lookupIntraChroma : lookupIntraLuma;
                    const uint8_t* scan = zigzag_scan;
                    if (intra && acPred)
                        scan = direction == kFromTop ? alt_horiz_scan : alt_vert_scan;
                    DecodeCoefficients(bs, blk, rl, lookup, scan, intra ? 1 : 0, intra ? 0 : 1);
                }
                if (intra) {
                    if (acPred)
                        Block_AddACPredictionUnscaled(uint8_t(b), direction, blk, uint8_t(qp),
                                                      vop->columnFlags[mbx - 1], vop->columnFlags[mbx],
                                                      vop->acAbove[b] + 8 * mbx, vop->acLeft[b]);
                    Block_StoreACPredictors(vop, b, mbx, blk);
                    gHooks.DequantH263_Intra(blk, qp, b, d3->lumaDcScale, d3->chromaDcScale, nullptr);
                    gHooks.IDCT_Fast(blk);
                } else if (coded) {
                    gHooks.DequantH263_Inter(blk, qp, nullptr);
                    gHooks.IDCT_Fast(blk);
                }
            }
            vop->columnFlags[mbx] = intra ? uint8_t(qp) : 0;

            if (intra) {
                for (int b = 0; b < 6; b++)
                    gHooks.Blit_PutBlock8(dst[b], dstStride[b], residual[b]);
            } else {
                Predict(vop, fetch, mbx, mby, mx, my, prediction);
                for (int b = 0; b < 6; b++) {
                    if ((pattern >> (5 - b)) & 1)
                        gHooks.Blit_AddBlock8(dst[b], dstStride[b], prediction[b], residual[b]);
                    else
                        gHooks.Blit_PutBlock8(dst[b], dstStride[b], prediction[b]);
                }
            }
            // What follows the end of the chunk reads as zeros; a macroblock
            // made of them is not decoded data.
            if (BitStream_Overrun(bs))
                return -1;
        }
    }

    ctx->lastQP = vop->qp;
    Vop_KeepCurrentAsNewest(vop);

    if (intraPicture)
        DecodeExtHeader_DIV3(bs, d3);
    return 0;
}
