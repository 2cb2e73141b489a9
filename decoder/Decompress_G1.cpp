#include "Decompress_G1.h"

#include <cstring>

#include "../core/BitStream.h"
#include "../core/Plane.h"
#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../core/VopBits.h"
#include "../core/ZigZag.h"
#include "Block.h"
#include "MacroBlockBits.h"

namespace {

constexpr int32_t kLevelBits = 12;   // fixed-length escape levels
constexpr int16_t kNoIntraDC = 128;  // DC store value of a block without intra DC
// Slot 61 takes half-pel coordinates as int16: luma reaches 32 * mbWidth + 15,
// so wider or taller pictures cannot be motion-compensated.
constexpr int32_t kMaxInterMBs = 1023;

constexpr uint8_t kPredictFromAbove = 1;

struct G1Buffers {
    alignas(64) int16_t coef[64];
    alignas(64) int16_t residual[6][64];
    alignas(64) int16_t pred[6][64];
};

struct G1State {
    Vop* vop;
    BitStream* bs;
    G1Buffers* buf;
    BlitPairFn pairs[4];
    Motion* mvRow;  // entry 0; entries -1 and mbWidth are zero sentinels
    int32_t quant;  // running quantiser
    int32_t mbx;
    int32_t mby;
    int16_t* dc;    // the DC store entries of the current macroblock
};

// Decodes a coded block's events into buf->coef and advances the reader.
bool ReadCoefficients(G1State& s, bool intraTable, const uint8_t* scan, int32_t first)
{
    auto decode = intraTable ? VLC_DecodeIntraCoeffs_G1 : VLC_DecodeInterCoeffs_G1;
    const int32_t used = decode(s.bs, s.buf->coef, scan, s.bs->offset, first, kLevelBits);
    if (used <= 0)
        return false;
    BitStream_SkipBits(s.bs, used);
    return true;
}

bool DecodeIntraBlocks(G1State& s, const uint8_t* coded, bool acPred)
{
    Vop* vop = s.vop;
    G1Buffers* buf = s.buf;
    const uint8_t qLeft = vop->columnFlags[s.mbx - 1];
    const uint8_t qAbove = vop->columnFlags[s.mbx];
    for (int b = 0; b < 6; b++) {
        const int32_t diff = BitStream_GetDCDiff_G1(s.bs, uint8_t(b));
        if (diff == kDCDiffInvalid)
            return false;
        uint8_t direction;
        const int32_t prediction = Block_PredictIntraDC(s.dc[vop->dcLeft[b]], s.dc[vop->dcAbove[b]],
                                                        s.dc[vop->dcAboveLeft[b]], &direction);
        const int16_t dc = int16_t(prediction + diff);
        s.dc[b] = dc;

        gHooks.BlockFill0(buf->coef);
        buf->coef[0] = dc;
        if (coded[b]) {
            const uint8_t* scan = !acPred ? zigzag_scan
                                  : direction == kPredictFromAbove ? alt_horiz_scan
                                                                   : alt_vert_scan;
            if (!ReadCoefficients(s, b < 4, scan, 1))
                return false;
        }
        if (acPred)
            Block_AddACPrediction_G1(uint8_t(b), direction, buf->coef, uint8_t(s.quant), qLeft, qAbove,
                                     vop->acAbove[b] + 8 * s.mbx, vop->acLeft[b]);
        gHooks.DequantMPEG_IntraTable(buf->coef, buf->residual[b], s.quant, b);
        Block_StoreACPredictors(vop, b, s.mbx, buf->coef);
        gHooks.IDCT_Older(buf->residual[b]);
    }
    return true;
}

bool DecodeInterBlocks(G1State& s, const uint8_t* coded)
{
    for (int b = 0; b < 6; b++) {
        if (!coded[b])
            continue;
        gHooks.BlockFill0(s.buf->coef);
        if (!ReadCoefficients(s, false, zigzag_scan, 0))
            return false;
        gHooks.DequantMPEG_InterTable(s.buf->coef, s.buf->residual[b], s.quant);
        gHooks.IDCT_Older(s.buf->residual[b]);
    }
    return true;
}

// Chroma vector component: v / 2 (toward zero), plus 1 unless v is a
// multiple of 4.
int32_t ChromaComponent(int32_t v)
{
    return v / 2 + (v % 4 != 0 ? 1 : 0);
}

// Half-pel prediction of the six blocks from the forward reference.
void Predict(const G1State& s, Motion mv)
{
    const Vop* vop = s.vop;
    const uint8_t r = vop->rounding;
    const int32_t x = 2 * (16 + 16 * s.mbx) + mv.x;
    const int32_t y = 2 * (16 + 16 * s.mby) + mv.y;
    for (int b = 0; b < 4; b++)
        gHooks.GetPlane_Block8HpelToShort(vop->fwdY, int16_t(x + 16 * (b & 1)), int16_t(y + 8 * (b & 2)),
                                          s.buf->pred[b], r);
    const int32_t cx = 16 + 16 * s.mbx + ChromaComponent(mv.x);
    const int32_t cy = 16 + 16 * s.mby + ChromaComponent(mv.y);
    gHooks.GetPlane_Block8HpelToShort(vop->fwdCb, int16_t(cx), int16_t(cy), s.buf->pred[4], r);
    gHooks.GetPlane_Block8HpelToShort(vop->fwdCr, int16_t(cx), int16_t(cy), s.buf->pred[5], r);
}

enum class MBKind { Skipped, Inter, Intra };

// Six blocks saturated into the planes as they are (intra residuals, or the
// prediction of a skipped macroblock).
void PutBlocks(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t ys, int32_t cs, const int16_t (*b)[64])
{
    gHooks.Blit_PutBlock16x8(y, ys, b[0], b[1]);
    gHooks.Blit_PutBlock16x8(y + 8 * ys, ys, b[2], b[3]);
    gHooks.Blit_PutBlock8(cb, cs, b[4]);
    gHooks.Blit_PutBlock8(cr, cs, b[5]);
}

void WriteMacroBlock(const G1State& s, MBKind kind, const uint8_t* coded)
{
    const Vop* vop = s.vop;
    const int32_t ys = vop->curY->stride, cs = vop->curCb->stride;
    uint8_t* y = vop->curY->origin + ptrdiff_t(16 * s.mby) * ys + 16 * s.mbx;
    uint8_t* cb = vop->curCb->origin + ptrdiff_t(8 * s.mby) * cs + 8 * s.mbx;
    uint8_t* cr = vop->curCr->origin + ptrdiff_t(8 * s.mby) * cs + 8 * s.mbx;
    const auto& p = s.buf->pred;
    const auto& r = s.buf->residual;
    if (kind == MBKind::Intra) {
        PutBlocks(y, cb, cr, ys, cs, r);
        return;
    }
    if (kind == MBKind::Skipped) {
        PutBlocks(y, cb, cr, ys, cs, p);
        return;
    }
    s.pairs[2 * coded[0] + coded[1]](y, ys, p[0], r[0], p[1], r[1]);
    s.pairs[2 * coded[2] + coded[3]](y + 8 * ys, ys, p[2], r[2], p[3], r[3]);
    if (coded[4])
        gHooks.Blit_AddBlock8(cb, cs, p[4], r[4]);
    else
        gHooks.Blit_PutBlock8(cb, cs, p[4]);
    if (coded[5])
        gHooks.Blit_AddBlock8(cr, cs, p[5], r[5]);
    else
        gHooks.Blit_PutBlock8(cr, cs, p[5]);
}

// One macroblock: false when its data is damaged (nothing of it is written
// into the planes then).
bool DecodeMacroBlock(G1State& s, bool pVop)
{
    Vop* vop = s.vop;
    BitStream* bs = s.bs;
    uint8_t coded[6] = {0, 0, 0, 0, 0, 0};
    MBKind kind = MBKind::Skipped;
    Motion mv = {0, 0};
    uint8_t acPred = 0;

    if (!pVop || BitStream_GetBit(bs) == 0) {
        uint8_t dquant;
        const uint8_t type = MacroBlockBits_GetMCBPC(bs, uint8_t(pVop ? VOP_P : VOP_I), &dquant, coded);
        // Undefined strings and four-vector types (which carry no vectors in
        // this format) have no reconstruction.
        if (type != kMBTypeIntra && type != kMBTypeInter)
            return false;
        kind = type == kMBTypeIntra ? MBKind::Intra : MBKind::Inter;
        if (kind == MBKind::Intra)
            acPred = uint8_t(BitStream_GetBit(bs));
        if (MacroBlockBits_GetCBPY(bs, type, coded) != 0)
            return false;
        if (dquant) {
            MacroBlockBits_GetDQuant(bs, &s.quant);
            s.quant = s.quant < 1 ? 1 : (s.quant > 31 ? 31 : s.quant);
        }
        if (kind == MBKind::Inter) {
            const Motion l = s.mvRow[s.mbx - 1], t = s.mvRow[s.mbx], tr = s.mvRow[s.mbx + 1];
            if (MacroBlockBits_GetPredictedMV(bs, &mv, l.x, l.y, t.x, t.y, tr.x, tr.y, s.mby != 0) != 0)
                return false;
        }
    }

    if (kind == MBKind::Intra) {
        if (!DecodeIntraBlocks(s, coded, acPred != 0))
            return false;
    } else {
        if (kind == MBKind::Inter && !DecodeInterBlocks(s, coded))
            return false;
        Predict(s, mv);
    }
    // Bits taken from beyond the end of the data are not the picture's.
    if (BitStream_Overrun(bs))
        return false;

    WriteMacroBlock(s, kind, coded);
    s.mvRow[s.mbx] = mv;
    vop->columnFlags[s.mbx] = kind == MBKind::Intra ? uint8_t(s.quant) : 0;
    if (kind != MBKind::Intra)
        for (int b = 0; b < 6; b++)
            s.dc[b] = kNoIntraDC;
    return true;
}

}  // namespace

int16_t Decompress_DecodeVop_G1(Vop* vop, BitStream* bs)
{
    VantoParams* ctx = vop->owner;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;

    G1Buffers buffers;
    G1State s;
    s.vop = vop;
    s.bs = bs;
    s.buf = &buffers;
    // The row store is read as one Motion per column, from entry -1.
    s.mvRow = reinterpret_cast<Motion*>(vop->mvRowStore);
    s.mvRow[-1] = Motion{0, 0};
    s.mvRow[mbw] = Motion{0, 0};
    std::memset(vop->columnFlags, 0, size_t(mbw));
    for (int i = 0; i < 4; i++)
        s.pairs[i] = gHooks.Blit_Pair16x8[i];

    // The f_codes are not used here, so a header refused only for them still
    // decodes.
    Vop_GetHeader(vop, bs, 0);

    Vop_ShiftReferences(vop);

    if (vop->vopMode == VOP_NOT_CODED) {
        Plane_CopyTo(vop->fwdY, vop->curY);
        Plane_CopyTo(vop->fwdCb, vop->curCb);
        Plane_CopyTo(vop->fwdCr, vop->curCr);
        vop->qp = uint8_t(ctx->lastQP);
    } else {
        const bool pVop = vop->vopMode != VOP_I;
        // A zero quantiser is no valid picture quantiser (AC prediction
        // divides by it): the picture is damaged from its first macroblock.
        // Half-pel coordinates must fit slot 61's int16 arguments.
        if (vop->qp == 0 || (pVop && (mbw > kMaxInterMBs || mbh > kMaxInterMBs))) {
            vop->mbDecoded = 0;
            return 0;
        }
        s.quant = vop->qp;
        for (s.mby = 0; s.mby < mbh; s.mby++) {
            s.dc = vop->dcStore + ptrdiff_t(s.mby) * vop->dcStride;
            for (s.mbx = 0; s.mbx < mbw; s.mbx++, s.dc += 6) {
                if (!DecodeMacroBlock(s, pVop)) {
                    vop->mbDecoded = s.mbx + s.mby * mbw;
                    return 0;
                }
            }
        }
    }

    ctx->lastQP = vop->qp;
    Vop_KeepCurrentAsNewest(vop);
    return 0;
}
