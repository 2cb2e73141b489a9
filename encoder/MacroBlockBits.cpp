/*
 * Writes the macroblock layer of one VOP. Compress_WriteMacroBlocks walks the macroblocks in
 * raster order with an MbWriter that carries the running QP and its DC scalers, the left
 * neighbour's vectors and the B-VOP predictors. Each macroblock goes to WriteIPMacroBlock or
 * WriteBMacroBlock, which settle its flags and QP step and then write its header, vectors and
 * levels. Along the way they update the Vop's DC store, row vector store and column QP flags,
 * which the next macroblocks predict from. MacroBlockBits_WriteTrial codes one I/P macroblock the
 * same way and then puts back the statistics that the trial changed.
 */
#include "MacroBlockBits.h"

#include <algorithm>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/Quantizer.h"
#include "../core/VLCTables.h"
#include "../core/VantoHooks.h"
#include "../core/Vop.h"
#include "../core/ZigZag.h"
#include "../decoder/Block.h"
#include "../decoder/MacroBlock.h"
#include "BlockBits.h"
#include "EncoderState.h"

namespace {

// Bit of EncoderState::options that lets intra macroblocks try AC prediction.
constexpr uint32_t kOptionACPrediction = 0x4000;

// B macroblock type by flags >> 13 (direct, backward, forward bits): 0
// direct, 1 interpolated, 2 backward, 3 forward; -1 for combinations that
// name no type.
constexpr int8_t kBModeByFlags[8] = {-1, 0, 2, -1, 3, -1, 1, -1};
// Type numbers as written: the B type code is type + 1 bits ending in a 1, so direct takes 1 bit,
// interpolated 01, backward 001 and forward 0001.
constexpr int32_t kBDirect = 0;
constexpr int32_t kBInterpolated = 1;
constexpr int32_t kBBackward = 2;
constexpr int32_t kBForward = 3;

// The values the writer carries from macroblock to macroblock.
struct MbWriter {
    BitStream* bs;
    Vop* vop;
    EncoderState* enc;
    // prevQP is the QP the decoder holds after the last macroblock written; the two scalers always
    // follow it through SetPrevQP.
    int32_t prevQP;
    int32_t lumaScaler;
    int32_t chromaScaler;
    Motion left[4];  // the vectors of the macroblock to the left
    Motion fwdPred;  // B-VOP predictors
    Motion backPred;
};

// Every change of the running QP goes through here, so intra DC values are stored at the scaler of
// the QP actually signalled.
void SetPrevQP(MbWriter* w, int32_t qp)
{
    w->prevQP = qp;
    w->lumaScaler = DCScalerLuma(uint8_t(qp));
    w->chromaScaler = DCScalerChroma(uint8_t(qp));
}

// The QP step from prevQP to the macroblock's QP that the syntax can carry:
// within -limit..limit, and only even steps with evenOnly (dbquant). A record that asks for more is coded at the QP the decoder will use,
// and its QP is set to that one, so that reconstruction follows the decoder.
int32_t SignalledStep(MBMode* mode, int32_t prevQP, int32_t limit, bool evenOnly = false)
{
    // Example: qp 9 after prevQP 5 with limit 2 gives step 2, and the record's QP becomes 7. With
    // evenOnly, a step of 1 becomes 0 and the QP stays 5. A limit of 0 always gives step 0.
    int32_t step = std::clamp<int32_t>(std::clamp<int32_t>(mode->qp, 1, 31) - prevQP, -limit, limit);
    if (evenOnly && (step & 1))
        step = 0;
    mode->qp = uint8_t(prevQP + step);
    return step;
}

int32_t Median(int32_t a, int32_t b, int32_t c)
{
    // Sum minus smallest minus largest: for 4, -2 and 7 this is 9 - (-2) - 7 = 4.
    return a + b + c - std::min({a, b, c}) - std::max({a, b, c});
}

Motion Median(Motion a, Motion b, Motion c)
{
    return Motion{int16_t(Median(a.x, b.x, c.x)), int16_t(Median(a.y, b.y, c.y))};
}

// Predictor of block k of a P macroblock from the left neighbour's vectors,
// the row store and the blocks of this macroblock already written.
Motion PredictVector(const MbWriter* w, int32_t k, int32_t row, int32_t column, const Motion* b)
{
    // The row store holds, for each column, blocks 2 and 3 of the macroblock above, so rs[column +
    // 1] is the above-right neighbour; entries -1 and mbWidth are zeroed when the layer starts.
    const Motion2* rs = w->vop->mvRowStore;
    switch (k) {
    case 0:
        // In the first row only the left candidate exists, so it is the predictor outright.
        if (row == 0)
            return w->left[1];
        return Median(w->left[1], rs[column].v[0], rs[column + 1].v[0]);
    case 1:
        if (row == 0)
            return b[0];
        return Median(b[0], rs[column].v[1], rs[column + 1].v[0]);
    case 2:
        return Median(w->left[3], b[0], b[1]);
    default:
        return Median(b[2], b[1], b[0]);
    }
}

// A vector difference, x then y; returns the bits written.
int32_t PutVector(MbWriter* w, int32_t fcode, Motion v, Motion pred)
{
    // Each component adds its wrapped difference squared to mvSquareSum; the component count rises
    // by two per vector, whatever the difference.
    const uint32_t start = w->bs->offset;
    G2_PutMVComponent(w->bs, fcode, v.x - pred.x, &w->enc->mvSquareSum);
    G2_PutMVComponent(w->bs, fcode, v.y - pred.y, &w->enc->mvSquareSum);
    w->enc->mvComponentCount += 2;
    return int32_t(w->bs->offset - start);
}

// Limits the levels to the range the run-level codes hold and returns the
// CbpMask of the blocks with a level to code (AC levels only, for intra).
uint32_t PrepareLevels(int16_t (*blocks)[64], bool intra)
{
    // One pass of whole blocks, which the compiler vectorises: an intra
    // block's DC (coded apart) is set aside meanwhile.
    uint32_t cbp = 0;
    for (int32_t b = 0; b < 6; b++) {
        int16_t* blk = blocks[b];
        const int16_t dc = blk[0];
        if (intra)
            blk[0] = 0;
        int32_t any = 0;
        for (int32_t i = 0; i < 64; i++) {
            // Example: 3000 becomes 2047 and -2500 becomes -2047.
            const int16_t v = int16_t(std::clamp<int32_t>(blk[i], -2047, 2047));
            blk[i] = v;
            any |= v;
        }
        if (intra)
            blk[0] = dc;
        // An intra block with only a DC level keeps its CbpMask bit clear; PutTexture writes its
        // DC whatever the mask says.
        if (any)
            cbp |= 1u << b;
    }
    return cbp;
}

bool LevelsInRange(int16_t (*blocks)[64])
{
    // Checks the AC positions only (from 1): AC prediction changes the first row or column and can
    // push a level beyond the codable range.
    for (int32_t b = 0; b < 6; b++)
        for (int32_t i = 1; i < 64; i++)
            if (blocks[b][i] < -2047 || blocks[b][i] > 2047)
                return false;
    return true;
}

// Writes the coded blocks' levels; returns the bits written.
int32_t PutTexture(MbWriter* w, int16_t (*blocks)[64], uint32_t flags, const int32_t* dcDiff,
                   const uint8_t* directions)
{
    // Intra macroblocks write every block's DC differential, coded or not, before that block's AC
    // levels; a block whose CbpMask bit is clear writes nothing more. With AC prediction,
    // direction 2 selects the alternate vertical scan and any other direction the alternate
    // horizontal scan.
    BitStream* bs = w->bs;
    const uint32_t start = bs->offset;
    const bool intra = (flags & kMBIntra) != 0;
    for (int32_t b = 0; b < 6; b++) {
        if (intra)
            BlockBits_PutDCDiff(bs, b, dcDiff[b]);
        if (!(flags & (1u << b)))
            continue;
        const uint8_t* scan = zigzag_scan;
        if (flags & kMBACPred)
            scan = directions[b] == 2 ? alt_vert_scan : alt_horiz_scan;
        BlockBits_PutCoeffs(bs, scan, blocks[b], int32_t(flags));
    }
    return int32_t(bs->offset - start);
}

// Codes macroblock n from its mbModes record, its quantBlocks levels and forwardMotion[n]. In an
// I-VOP every macroblock is intra; in a P-VOP only those whose record carries kMBIntra.
void WriteIPMacroBlock(MbWriter* w, int32_t row, int32_t column)
{
    BitStream* bs = w->bs;
    Vop* vop = w->vop;
    EncoderState* enc = w->enc;
    const int32_t n = row * vop->mbWidth + column;
    MBMode* mode = &enc->mbModes[n];
    // Six blocks of 64 levels each, 384 int16 per macroblock.
    int16_t (*blocks)[64] = reinterpret_cast<int16_t (*)[64]>(enc->quantBlocks + 384 * n);
    // This macroblock's six DC entries; dcLeft, dcAbove and dcAboveLeft index the neighbours'
    // entries relative to it.
    int16_t* dc = vop->dcStore + row * vop->dcStride + 6 * column;
    const bool pVop = vop->vopMode != VOP_I;
    const bool intra = !pVop || (mode->flags & kMBIntra);
    Motion* vectors = enc->forwardMotion[n].v;

    if (pVop) {
        const bool coded = (mode->flags & kMBCoded) != 0;
        MacroBlockBits_PutFlag(bs, !coded);
        if (!coded) {
            // A skipped macroblock resets what its neighbours predict from: DC to 1024, zero
            // vectors, and column QP 0 as for any non-intra macroblock.
            std::fill(dc, dc + 6, int16_t(1024));
            std::fill(w->left, w->left + 4, Motion{0, 0});
            vop->mvRowStore[column] = Motion2{};
            vop->columnFlags[column] = 0;
            return;
        }
    }

    // CbpMask, AC prediction and dquant are rebuilt below from the levels and the QP step, so the
    // record's values are dropped.
    uint32_t flags = mode->flags & ~uint32_t(kMBCbpMask | kMBACPred | kMBDQuant);
    if (intra)
        flags = (flags & ~uint32_t(kMBFourVectors)) | kMBIntra | kMBCoded;
    // dquant carries steps of -2..2, and four-vector macroblocks have none.
    const int32_t step = SignalledStep(mode, w->prevQP, (flags & kMBFourVectors) ? 0 : 2);
    // The signalled step is written back so the record matches the stream.
    mode->dquant = int8_t(step);
    if (step != 0) {
        flags |= kMBDQuant;
        // A nonzero step makes the new QP the running one before DC scaling and prediction use it.
        SetPrevQP(w, mode->qp);
    }
    const int32_t qp = w->prevQP;

    flags |= PrepareLevels(blocks, intra);
    int32_t dcDiff[6] = {};
    uint8_t directions[6] = {};
    if (intra) {
        for (int32_t b = 0; b < 6; b++) {
            const int32_t prediction = Block_PredictIntraDC2_G2(dc[vop->dcLeft[b]], dc[vop->dcAbove[b]],
                                                                dc[vop->dcAboveLeft[b]], &directions[b], b,
                                                                uint8_t(qp));
            // The differential is the quantised DC minus its prediction. The store keeps the DC
            // multiplied back by the luma or chroma scaler; for example, level 8 at scaler 8
            // stores 64.
            dcDiff[b] = blocks[b][0] - prediction;
            dc[b] = int16_t(blocks[b][0] * (b < 4 ? w->lumaScaler : w->chromaScaler));
        }
        // columnFlags holds the QP of the last macroblock written in each column when it was
        // intra, and 0 otherwise; column - 1 is the left neighbour just written, and column is
        // still the one above.
        const int32_t qpLeft = vop->columnFlags[column - 1];
        const int32_t qpAbove = vop->columnFlags[column];
        if ((enc->options & kOptionACPrediction) &&
            MacroBlock_DecideACPred(blocks, vop->mbWidth, directions, qp, qpLeft, qpAbove)) {
            MacroBlock_ApplyACPred(blocks, vop->mbWidth, directions, qp, qpLeft, qpAbove);
            // A predicted level the codes cannot hold keeps the macroblock
            // unpredicted.
            if (LevelsInRange(blocks)) {
                // With prediction on, the CbpMask is rebuilt from the predicted AC levels, since
                // prediction can empty a block or fill one.
                flags = (flags & ~uint32_t(kMBCbpMask)) | kMBACPred;
                for (int32_t b = 0; b < 6; b++)
                    if (!gHooks.Block8IsACZero(blocks[b]))
                        flags |= 1u << b;
            } else {
                MacroBlock_RemoveACPred(blocks, vop->mbWidth, directions, qp, qpLeft, qpAbove);
            }
        }
        // Intra macroblocks leave zero vectors for the predictors of later macroblocks.
        std::fill(vectors, vectors + 4, Motion{0, 0});
    } else {
        // A non-intra macroblock puts the default 1024 in its DC entries for intra neighbours to
        // predict from.
        std::fill(dc, dc + 6, int16_t(1024));
    }
    mode->flags = uint16_t(flags);

    // Header order: mcbpc, ac_pred_flag (intra only), cbpy, dquant, then vectors and texture.
    MacroBlockBits_PutMCBPC(bs, vop->vopMode, flags);
    if (intra)
        MacroBlockBits_PutFlag(bs, flags & kMBACPred);
    MacroBlockBits_PutCBPY(bs, flags);
    if (flags & kMBDQuant)
        MacroBlockBits_PutDQuant(bs, mode->dquant);

    if (!intra) {
        const int32_t count = (flags & kMBFourVectors) ? 4 : 1;
        // Each vector is predicted from the vectors already written; with one vector only block
        // 0's predictor is used.
        for (int32_t k = 0; k < count; k++)
            enc->src.headerBits += PutVector(w, vop->fcodeForward, vectors[k],
                                             PredictVector(w, k, row, column, vectors));
        if (count == 1)
            std::fill(vectors + 1, vectors + 4, vectors[0]);
    }

    enc->src.textureBits += PutTexture(w, blocks, flags, dcDiff, directions);
    if (flags & kMBACPred)
        MacroBlock_RemoveACPred(blocks, vop->mbWidth, directions, qp, vop->columnFlags[column - 1],
                                vop->columnFlags[column]);

    // Leaves the prediction state for the macroblocks to the right and in the next row.
    vop->columnFlags[column] = intra ? uint8_t(qp) : 0;
    vop->mvRowStore[column].v[0] = vectors[2];
    vop->mvRowStore[column].v[1] = vectors[3];
    std::copy(vectors, vectors + 4, w->left);
}

// Codes one B-VOP macroblock. Its QP step rides on dbquant, and its vectors are predicted from the
// previous macroblock's vectors in the same row.
void WriteBMacroBlock(MbWriter* w, int32_t row, int32_t column)
{
    BitStream* bs = w->bs;
    Vop* vop = w->vop;
    EncoderState* enc = w->enc;
    const int32_t n = row * vop->mbWidth + column;
    // Both predictors restart from zero at each row.
    if (column == 0)
        w->fwdPred = w->backPred = Motion{0, 0};
    // Where the co-located macroblock of the reference was not coded, nothing at all is written.
    if (!(enc->refModes[n].flags & kMBCoded))
        return;

    MBMode* mode = &enc->mbModes[n];
    int16_t (*blocks)[64] = reinterpret_cast<int16_t (*)[64]>(enc->quantBlocks + 384 * n);
    const uint32_t cbp = PrepareLevels(blocks, false);
    uint32_t flags = (mode->flags & ~uint32_t(kMBCbpMask | kMBDQuant | kMBIntra)) | cbp;
    int32_t type = kBModeByFlags[(flags >> 13) & 7];
    if (type < 0) {
        // A record naming no type is written, and marked, as direct.
        type = kBDirect;
        flags = (flags & ~uint32_t(kMBDirect | kMBBackward | kMBForward)) | kMBDirect;
    }
    // In a B-VOP, forwardMotion[n].v[0] holds the direct-mode delta for a direct macroblock and
    // the forward vector otherwise.
    const Motion delta = enc->forwardMotion[n].v[0];
    // cbpb puts block 0 in the highest of six bits: blocks 0 and 1 coded (mask 3) give 32 + 16 =
    // 48.
    uint32_t cbpb = 0;
    for (int32_t b = 0; b < 6; b++)
        if (cbp & (1u << b))
            cbpb |= 32u >> b;
    // dbquant carries steps of -2 and +2, and only here.
    const bool dbquant = cbpb && type != kBDirect;
    // Without dbquant the limit is 0, so the step is 0 and the record takes the running QP.
    const int32_t step = SignalledStep(mode, w->prevQP, dbquant ? 2 : 0, true);
    mode->dquant = int8_t(step);
    if (step != 0)
        flags |= kMBDQuant;
    mode->flags = uint16_t(flags);

    const uint32_t start = bs->offset;
    // A direct macroblock with no coded block and a zero delta is a single modb bit of 1.
    if (type == kBDirect && cbp == 0 && delta.x == 0 && delta.y == 0) {
        BitStream_PutBits(bs, 1, 1);
        enc->src.headerBits += 1;
        return;
    }
    // modb 00 announces that cbpb follows, 01 that it is absent.
    BitStream_PutBits(bs, cbp ? 0 : 1, 2);
    BitStream_PutBits(bs, 1, type + 1);
    if (cbpb)
        BitStream_PutBits(bs, cbpb, 6);
    if (dbquant) {
        if (step == 0) {
            BitStream_PutBits(bs, 0, 1);
        } else {
            // Step -2 writes (-2 >> 2) + 3 = 2 (10), and step +2 writes 0 + 3 = 3 (11); no change
            // is a single 0.
            BitStream_PutBits(bs, uint32_t((step >> 2) + 3), 2);
            SetPrevQP(w, mode->qp);
        }
    }

    if (type == kBDirect)
        PutVector(w, 1, delta, Motion{0, 0});
    if (type == kBForward || type == kBInterpolated) {
        PutVector(w, vop->fcodeForward, enc->forwardMotion[n].v[0], w->fwdPred);
        w->fwdPred = enc->forwardMotion[n].v[0];
    }
    if (type == kBBackward || type == kBInterpolated) {
        PutVector(w, vop->fcodeBackward, enc->backwardMotion[n].v[0], w->backPred);
        w->backPred = enc->backwardMotion[n].v[0];
    }
    // headerBits counts everything from modb to the last vector.
    enc->src.headerBits += int32_t(bs->offset - start);
    enc->src.textureBits += PutTexture(w, blocks, flags, nullptr, nullptr);
}

}  // namespace

void MacroBlockBits_PutMCBPC(BitStream* bs, int32_t vopType, uint32_t flags)
{
    // cbpc is the chroma pair of CbpMask, bits 4-5. Example: a four-vector inter macroblock with
    // only block 5 coded gives cbpc 2 and P-table index 0 + 0 + 4 + 2 = 6.
    const uint32_t cbpc = (flags >> 4) & 3;
    const uint32_t dquant = (flags & kMBDQuant) ? 1 : 0;
    const VLCEntry& e = vopType == VOP_I ? intra_MCBPC_put[dquant * 4 + cbpc]
                                         : inter_MCBPC_put[((flags & kMBIntra) ? 16 : 0) + dquant * 8 +
                                                           ((flags & kMBFourVectors) ? 4 : 0) + cbpc];
    BitStream_PutBits(bs, uint32_t(e.value), e.length);
}

void MacroBlockBits_PutCBPY(BitStream* bs, uint32_t flags)
{
    // Non-intra cbpy is looked up complemented: luma blocks 0 and 2 coded (mask 5) use entry 10.
    const uint32_t luma = (flags & kMBIntra) ? flags & 15 : ~flags & 15;
    BitStream_PutBits(bs, uint32_t(cbpy_put[luma].value), cbpy_put[luma].length);
}

void MacroBlockBits_PutDQuant(BitStream* bs, int32_t dquant)
{
    switch (dquant) {
    case -1:
        BitStream_PutBits(bs, 0, 2);
        break;
    case -2:
        BitStream_PutBits(bs, 1, 2);
        break;
    case 1:
        BitStream_PutBits(bs, 2, 2);
        break;
    case 2:
        BitStream_PutBits(bs, 3, 2);
        break;
    default:
        break;
    }
}

void MacroBlockBits_PutFlag(BitStream* bs, int32_t flag)
{
    BitStream_PutBits(bs, flag ? 1 : 0, 1);
}

void G2_PutMVComponent(BitStream* bs, int32_t fcode, int32_t difference, int32_t* accumulator)
{
    if (difference == 0) {
        BitStream_PutBits(bs, 1, 1);
        return;
    }
    // The 3-bit f_code field holds 1..7.
    const int32_t r = std::clamp(fcode, 1, 7) - 1;
    const int32_t s = 1 << r;
    // Into -32s .. 32s - 1, the range the decoder wraps vectors into; a
    // difference more than one range away (a vector outside the f_code's
    // range) wraps as many times as it takes.
    int32_t d = (difference + 32 * s) % (64 * s);
    d = (d < 0 ? d + 64 * s : d) - 32 * s;
    if (accumulator)
        *accumulator += d * d;
    // A difference a whole range away wraps to zero and is coded as zero.
    if (d == 0) {
        BitStream_PutBits(bs, 1, 1);
        return;
    }
    // For d -58 with r 1: magnitude 57, motion_code (57 >> 1) + 1 = 29, sign bit 1, then residual
    // 57 & 1 = 1 in one bit.
    const int32_t magnitude = (d < 0 ? -d : d) - 1;
    const int32_t m = (magnitude >> r) + 1;
    BitStream_PutBits(bs, mvtab[m][0], mvtab[m][1]);
    BitStream_PutBits(bs, d < 0 ? 1 : 0, 1);
    if (r > 0)
        BitStream_PutBits(bs, uint32_t(magnitude & (s - 1)), r);
}

int32_t Compress_WriteMacroBlocks(BitStream* bs, Vop* vop, EncoderState* enc, int32_t allNotCoded)
{
    const uint32_t start = bs->offset;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;
    enc->src.headerBits = 0;
    enc->src.textureBits = 0;
    // Each macroblock gets a not_coded bit of 1, and the loop stops early once the writer
    // overruns.
    if (allNotCoded) {
        for (int32_t i = 0; i < mbw * mbh && !BitStream_Overrun(bs); i++)
            BitStream_PutBits(bs, 1, 1);
        return int32_t(bs->offset - start);
    }

    // Clears the row store with its extra entry on each side (columns -1 and mbWidth), which serve
    // as the zero neighbours outside the picture.
    std::memset(vop->mvRowStore - 1, 0, size_t(mbw + 2) * sizeof(Motion2));
    std::memset(vop->columnFlags, 0, size_t(mbw));
    MbWriter w = {};
    w.bs = bs;
    w.vop = vop;
    w.enc = enc;
    // The decoder starts from the VOP's quantiser, so the first macroblock's
    // own QP is signalled against it.
    SetPrevQP(&w, vop->qp);
    // Both loops end after the macroblock during which the writer overruns.
    for (int32_t row = 0; row < mbh && !BitStream_Overrun(bs); row++) {
        // The left neighbour restarts as zero vectors at each row.
        std::fill(w.left, w.left + 4, Motion{0, 0});
        for (int32_t column = 0; column < mbw && !BitStream_Overrun(bs); column++) {
            if (vop->vopMode == VOP_B)
                WriteBMacroBlock(&w, row, column);
            else
                WriteIPMacroBlock(&w, row, column);
        }
    }
    return int32_t(bs->offset - start);
}

// Trial coding of macroblock index with a fresh writer. The running QP is the macroblock's own, so
// a QP within 1..31 needs no step. The row store, column flags and DC store are read and updated
// just as in the real layer.
int32_t MacroBlockBits_WriteTrial(BitStream* bs, Vop* vop, EncoderState* enc, int32_t index)
{
    const int32_t column = index % vop->mbWidth, row = index / vop->mbWidth;
    MbWriter w = {};
    w.bs = bs;
    w.vop = vop;
    w.enc = enc;
    SetPrevQP(&w, enc->mbModes[index].qp);
    // In column 0 the left vectors stay zero from the initialiser.
    if (column > 0)
        std::copy(enc->forwardMotion[index - 1].v, enc->forwardMotion[index - 1].v + 4, w.left);
    // A trial keeps its statistics to itself.
    const int32_t squareSum = enc->mvSquareSum, components = enc->mvComponentCount;
    const int32_t headerBits = enc->src.headerBits, textureBits = enc->src.textureBits;
    const uint32_t start = bs->offset;
    WriteIPMacroBlock(&w, row, column);
    enc->mvSquareSum = squareSum;
    enc->mvComponentCount = components;
    enc->src.headerBits = headerBits;
    enc->src.textureBits = textureBits;
    return int32_t(bs->offset - start);
}
