#include "Div3.h"

#include <algorithm>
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

namespace {

// What one picture's macroblocks share.
struct Div3Picture {
    Vop* vop;
    BitStream* bs;
    VantoDIV3Decoder* d3;
    bool intra;  // an I picture
    int32_t qp;
    ShortFetchFn fetch[4];  // by (horizontal half << 1) | vertical half
    // The run-level tables of the picture and their lookups: intra luma,
    // intra chroma, inter.
    const RLTable* rl[3];
    const RunLevelLookup* lookup[3];
    alignas(64) int16_t residual[6][64];
    alignas(64) int16_t prediction[6][64];
};

// One macroblock's header.
struct Div3MacroBlock {
    int32_t mbx, mby;
    bool intra;
    int32_t pattern;  // block b coded when bit 5 - b is set
    uint8_t acPred;
    int16_t mx, my;   // the vector of an inter macroblock
    int16_t* dc;      // its six DC store entries
};

bool Coded(const Div3MacroBlock& m, int b)
{
    return (m.pattern >> (5 - b)) & 1;
}

// Set-up of a picture: the vector and quantiser rows, the fetch kernels of
// the rounding control and the tables; then the references rotate.
void StartPicture(Div3Picture* pic, Vop* vop, BitStream* bs)
{
    VantoDIV3Decoder* d3 = &vop->owner->div3;
    pic->vop = vop;
    pic->bs = bs;
    pic->d3 = d3;
    pic->intra = vop->vopMode == VOP_I;
    pic->qp = vop->qp;
    Motion2* mvRow = vop->mvRowStore;  // entries -1 .. mbw; only the first vector of each is used
    mvRow[-1].v[0] = Motion{0, 0};
    mvRow[vop->mbWidth].v[0] = Motion{0, 0};
    std::memset(vop->columnFlags, 0, size_t(vop->mbWidth));
    pic->fetch[0] = gHooks.Block8ToShort[0];
    for (int i = 1; i < 4; i++)
        pic->fetch[i] = gHooks.Block8ToShort[i + 3 * (vop->rounding ? 1 : 0)];
    pic->rl[0] = &rl_table[d3->acLumaTableIndex];
    pic->rl[1] = &rl_table[3 + d3->acChromaTableIndex];
    pic->rl[2] = &rl_table[3 + d3->acLumaTableIndex];
    for (int t = 0; t < 3; t++)
        pic->lookup[t] = RunLevelLookup_For(pic->rl[t]);
    Vop_ShiftReferences(vop);
}

// At the start of a macroblock row: a slice predicts nothing from the slice
// above.
void StartRow(Div3Picture* pic, int32_t mby)
{
    Vop* vop = pic->vop;
    VantoDIV3Decoder* d3 = pic->d3;
    if (d3->sliceHeight != 0 && mby % d3->sliceHeight == 0) {
        int16_t* dc = vop->dcStore + (mby - 1) * vop->dcStride;
        for (int32_t i = 0; i < vop->dcStride; i++)
            dc[i] = 1024;
        std::memset(vop->acRowStore, 0, size_t(vop->mbWidth) * 6 * 8 * sizeof(int16_t));
        d3->firstSliceRow = 1;
    } else {
        d3->firstSliceRow = 0;
    }
}

// The coded blocks of an I-picture macroblock: its code, with each luma
// block's bit corrected by the prediction from the coded-block map. False for
// an invalid code.
bool ReadIntraPattern(Div3Picture* pic, Div3MacroBlock* m)
{
    const int32_t code = VLC_GetSymbol(&mb_intra_vlc, pic->bs);
    if (code < 0)
        return false;
    const int32_t mapStride = 2 * pic->vop->mbWidth + 2;
    m->intra = true;
    m->pattern = code & 3;
    for (int b = 0; b < 4; b++) {
        uint8_t* e = pic->d3->codedBlockMap + (2 * m->mby + 1 + (b >> 1)) * mapStride + 2 * m->mbx + 1 + (b & 1);
        const uint8_t predicted = e[-mapStride - 1] == e[-mapStride] ? e[-1] : e[-mapStride];
        *e = uint8_t(((code >> (5 - b)) & 1) ^ predicted);
        m->pattern |= int32_t(*e) << (5 - b);
    }
    return true;
}

// The vector of an inter macroblock: the left neighbour's on the first row of
// a slice, else the median of the left, top and top-right ones, plus the
// coded difference. False for an invalid code.
bool ReadMotion(Div3Picture* pic, Div3MacroBlock* m)
{
    const Motion2* mvRow = pic->vop->mvRowStore;
    const Motion left = mvRow[m->mbx - 1].v[0];
    if (pic->d3->firstSliceRow) {
        m->mx = left.x;
        m->my = left.y;
    } else {
        const Motion top = mvRow[m->mbx].v[0], topRight = mvRow[m->mbx + 1].v[0];
        int16_t p[2];
        MacroBlock_PredictMVMedian(p, left.x, left.y, top.x, top.y, topRight.x, topRight.y, m->mby != 0);
        m->mx = p[0];
        m->my = p[1];
    }
    return DecodeMotion_DIV3(pic->vop, pic->bs, &m->mx, &m->my) == 0;
}

// Block b of a macroblock into the residual buffer: an intra block's DC,
// coefficients, AC prediction, predictor stores, dequantisation and
// transform; a coded inter block's coefficients, dequantisation and
// transform. An uncoded inter block is left as it is (nothing reads it).
// False for an invalid DC code.
bool DecodeBlock(Div3Picture* pic, const Div3MacroBlock& m, int b)
{
    Vop* vop = pic->vop;
    VantoDIV3Decoder* d3 = pic->d3;
    int16_t* blk = pic->residual[b];
    const bool coded = Coded(m, b);
    if (!m.intra) {
        m.dc[b] = 1024;
        if (!coded)
            return true;
    }
    gHooks.BlockFill0(blk);
    uint8_t direction = kFromTop;
    if (m.intra) {
        const int32_t scale = b < 4 ? d3->lumaDcScale : d3->chromaDcScale;
        if (!DecodeIntraDC(vop, pic->bs, m.dc, b, scale, blk, &direction))
            return false;
    }
    if (coded) {
        const int t = !m.intra ? 2 : b >= 4 ? 1 : 0;
        const uint8_t* scan = zigzag_scan;
        if (m.intra && m.acPred)
            scan = direction == kFromTop ? alt_horiz_scan : alt_vert_scan;
        DecodeCoefficients(pic->bs, blk, pic->rl[t], pic->lookup[t], scan, m.intra ? 1 : 0, m.intra ? 0 : 1);
    }
    if (m.intra) {
        if (m.acPred)
            Block_AddACPredictionUnscaled(uint8_t(b), direction, blk, uint8_t(pic->qp), vop->columnFlags[m.mbx - 1],
                                          vop->columnFlags[m.mbx], vop->acAbove[b] + 8 * m.mbx, vop->acLeft[b]);
        Block_StoreACPredictors(vop, b, m.mbx, blk);
        gHooks.DequantH263_Intra(blk, pic->qp, b, d3->lumaDcScale, d3->chromaDcScale, nullptr);
    } else {
        gHooks.DequantH263_Inter(blk, pic->qp, nullptr);
    }
    gHooks.IDCT_Fast(blk);
    return true;
}

// Writes the macroblock: intra blocks from the residual; inter blocks
// predicted from the forward reference, with the residual added to the
// coded ones.
void WriteMacroBlock(Div3Picture* pic, const Div3MacroBlock& m)
{
    const Vop* vop = pic->vop;
    const int32_t lumaStride = vop->curY->stride, chromaStride = vop->curCb->stride;
    uint8_t* luma = vop->curY->origin + 16 * m.mby * lumaStride + 16 * m.mbx;
    uint8_t* const dst[6] = {luma,
                             luma + 8,
                             luma + 8 * lumaStride,
                             luma + 8 * lumaStride + 8,
                             vop->curCb->origin + 8 * m.mby * chromaStride + 8 * m.mbx,
                             vop->curCr->origin + 8 * m.mby * chromaStride + 8 * m.mbx};
    const int32_t stride[6] = {lumaStride, lumaStride, lumaStride, lumaStride, chromaStride, chromaStride};
    if (m.intra) {
        for (int b = 0; b < 6; b++)
            gHooks.Blit_PutBlock8(dst[b], stride[b], pic->residual[b]);
        return;
    }
    Predict(vop, pic->fetch, m.mbx, m.mby, m.mx, m.my, pic->prediction);
    for (int b = 0; b < 6; b++) {
        if (Coded(m, b))
            gHooks.Blit_AddBlock8(dst[b], stride[b], pic->prediction[b], pic->residual[b]);
        else
            gHooks.Blit_PutBlock8(dst[b], stride[b], pic->prediction[b]);
    }
}

// One macroblock. False when the picture cannot be decoded.
bool DecodeMacroBlock(Div3Picture* pic, Div3MacroBlock* m)
{
    Vop* vop = pic->vop;
    BitStream* bs = pic->bs;
    m->acPred = 0;
    m->mx = m->my = 0;
    if (pic->intra) {
        if (!ReadIntraPattern(pic, m))
            return false;
    } else if (pic->d3->useSkipCode && BitStream_GetBit(bs)) {
        // Skipped: inter with a zero vector and no coded blocks.
        m->intra = false;
        m->pattern = 0;
        vop->mvRowStore[m->mbx].v[0] = Motion{0, 0};
        std::fill(m->dc, m->dc + 6, int16_t(1024));
        vop->columnFlags[m->mbx] = 0;
        WriteMacroBlock(pic, *m);
        return true;
    } else {
        const int32_t code = VLC_GetSymbol(&mb_non_intra_vlc, bs);
        if (code < 0)
            return false;
        m->intra = (code & 0x40) == 0;
        m->pattern = code & 0x3F;
    }
    if (m->intra)
        m->acPred = uint8_t(BitStream_GetBit(bs));
    else if (!ReadMotion(pic, m))
        return false;
    vop->mvRowStore[m->mbx].v[0] = Motion{m->mx, m->my};

    for (int b = 0; b < 6; b++)
        if (!DecodeBlock(pic, *m, b))
            return false;
    vop->columnFlags[m->mbx] = m->intra ? uint8_t(pic->qp) : 0;
    WriteMacroBlock(pic, *m);
    return true;
}

}  // namespace

int16_t DecodeVop_DIV3(Vop* vop, BitStream* bs)
{
    Div3Picture pic;
    StartPicture(&pic, vop, bs);
    for (int32_t mby = 0; mby < vop->mbHeight; mby++) {
        StartRow(&pic, mby);
        Div3MacroBlock m;
        m.mby = mby;
        for (m.mbx = 0; m.mbx < vop->mbWidth; m.mbx++) {
            m.dc = vop->dcStore + mby * vop->dcStride + 6 * m.mbx;
            // What follows the end of the chunk reads as zeros; a macroblock
            // made of them is not decoded data.
            if (!DecodeMacroBlock(&pic, &m) || BitStream_Overrun(bs)) {
                vop->mbDecoded = m.mbx + mby * vop->mbWidth;
                return -1;
            }
        }
    }

    vop->owner->lastQP = vop->qp;
    Vop_KeepCurrentAsNewest(vop);
    if (pic.intra)
        DecodeExtHeader_DIV3(bs, pic.d3);
    return 0;
}
