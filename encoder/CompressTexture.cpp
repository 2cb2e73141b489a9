/*
 * Builds each macroblock's residual, quantises it and rebuilds the picture from it.
 * Compress_PredictVop visits macroblocks in raster order. Intra ones have their source pixels
 * copied into six 8x8 short blocks; inter ones are motion-compensated into predictionPixels from
 * the past planes, the current planes or both, and the difference is stored. Compress_CodeTexture
 * then transforms, quantises and optionally dequantises every macroblock, limits each QP step and
 * rewrites the flags. Compress_ReconstructVop adds the reconstructed blocks back onto the
 * predictions, so all three must agree on the same 384-entry-per-macroblock layout.
 */
#include <cstring>

#include "../core/Plane.h"
#include "../core/Quantizer.h"
#include "../core/VantoPrefs.h"
#include "../core/Vop.h"
#include "../decoder/Div4Bits.h"
#include "Compress.h"

namespace {

// Six 8x8 blocks per macroblock: four luma blocks, then Cb, then Cr. It is the per-macroblock
// stride of predictionPixels, sourceBlocks, quantBlocks and reconBlocks, and block k starts at
// 64*k.
constexpr int32_t kMBBytes = 384;

// Direction of a macroblock's prediction: flags >> 13.
enum : int32_t { kDirForward = 0, kDirDirect = 1, kDirBackward = 2, kDirForwardOnly = 4, kDirBoth = 6 };

// Where block k of the macroblock at (column, row) lies in its plane.
const uint8_t* BlockSource(const Plane* y, const Plane* u, const Plane* v, int32_t column, int32_t row, int k)
{
    // Bit 1 of k moves eight rows down and bit 0 moves eight columns right. For example, k=3 at
    // column 2, row 1 starts at row 24, x 40.
    if (k < 4) {
        const int64_t offset = int64_t(16 * row + 8 * (k >> 1)) * y->stride + 16 * column + 8 * (k & 1);
        return y->origin + offset;
    }
    // k 4 is Cb and any other k is Cr. Chroma is half resolution, so each macroblock covers one
    // 8x8 block at (8*column, 8*row).
    const Plane* c = k == 4 ? u : v;
    return c->origin + int64_t(8 * row) * c->stride + 8 * column;
}

int32_t BlockStride(const Plane* y, const Plane* u, int k)
{
    // Both chroma blocks take u's stride, so Cb and Cr are read as if their planes share one
    // stride.
    return k < 4 ? y->stride : u->stride;
}

// One component of direct mode's vectors, divisions truncating toward zero.
void DirectComponent(int32_t colocated, int32_t delta, int64_t trb, int64_t trd, int16_t* forward,
                     int16_t* backward)
{
    // Both divisions truncate, and a zero trd leaves only the delta. For example, trb 1, trd 3,
    // colocated 7, delta 0 gives f = 7/3 = 2.
    const int64_t f = trd ? trb * colocated / trd + delta : delta;
    // With zero delta the backward vector is scaled separately: in the example above (1-3)*7/3 =
    // -4. With delta 1, f becomes 3 and b = 3-7 = -4.
    const int64_t b = delta == 0 ? (trd ? (trb - trd) * colocated / trd : 0) : f - colocated;
    *forward = int16_t(f);
    *backward = int16_t(b);
}

void DeriveDirect(const Vop* vop, uint16_t colocatedFlags, const Motion4& colocated, Motion4* forward,
                  Motion4* backward)
{
    // The delta is read once from the first forward vector before the loop overwrites it, so all
    // four blocks share it.
    const Motion delta = forward->v[0];
    // A one-vector co-located macroblock yields one derived pair, which the second loop copies
    // into the other three slots.
    const int blocks = (colocatedFlags & kMBFourVectors) ? 4 : 1;
    for (int k = 0; k < blocks; k++) {
        DirectComponent(colocated.v[k].x, delta.x, vop->trb, vop->trd, &forward->v[k].x, &backward->v[k].x);
        DirectComponent(colocated.v[k].y, delta.y, vop->trb, vop->trd, &forward->v[k].y, &backward->v[k].y);
    }
    for (int k = blocks; k < 4; k++) {
        forward->v[k] = forward->v[0];
        backward->v[k] = backward->v[0];
    }
}

void Predict(const Motion4& mv, int32_t x, int32_t y, int32_t xEnd, int32_t yEnd, const Plane* refY,
             const Plane* refU, const Plane* refV, const McFetchFn* const* fetch, uint8_t* pred, uint8_t fourMV,
             uint8_t quarterPel, int32_t rounding)
{
    // Fills all 384 bytes of pred, luma then chroma. fourMV decides whether the four vectors are
    // applied block by block.
    MotionCompensate_4block(mv.v[0], mv.v[1], mv.v[2], mv.v[3], x, y, xEnd, yEnd, refY->buffer, refU->buffer,
                            refV->buffer, refY->stride, 8 * refY->stride, refU->stride, fetch, pred, fourMV,
                            quarterPel, 0, 0, 0, 0, nullptr, rounding);
}

}  // namespace

void Compress_PredictMacroBlock(Vop* vop, int32_t i, int32_t type, int32_t rounding, int32_t width, int32_t height,
                                Plane* refY, Plane* refU, Plane* refV, Plane* srcY, Plane* srcU, Plane* srcV,
                                MBMode* modes, const MBMode* refModes, Motion4* forward, Motion4* backward,
                                const Motion4* refMotion, uint8_t* predictionPixels, int16_t* sourceBlocks,
                                uint8_t quarterPel)
{
    const int32_t mbWidth = vop->mbWidth;
    // Picks one kernel row per quarterPel and rounding pair; for example, quarterPel 1 with
    // rounding 1 gives row 3. Entries from 4 on fetch and average into what pred already holds.
    const int32_t group = 2 * quarterPel + rounding;
    const McFetchFn* const* plain = &gHooks.mcSet[group][0];
    const McFetchFn* const* average = &gHooks.mcSet[group][4];
    // Holds the second quarter-sample prediction until it is averaged in.
    alignas(16) uint8_t second[kMBBytes];

    const int32_t column = i % mbWidth, row = i / mbWidth;
    MBMode* m = &modes[i];
    uint8_t* pred = predictionPixels + int64_t(i) * kMBBytes;
    int16_t* blocks = sourceBlocks + int64_t(i) * kMBBytes;
    // Intra macroblocks carry raw pixels as shorts with no prediction, and pred is left untouched.
    if (type == VOP_I || (m->flags & kMBIntra)) {
        for (int k = 0; k < 6; k++)
            gHooks.Block8ToShort[0](BlockSource(srcY, srcU, srcV, column, row, k), blocks + 64 * k,
                                    BlockStride(srcY, srcU, k));
        return;
    }
    // Only B macroblocks store a direction, in flags bits 13 and up; P macroblocks always predict
    // forward.
    const int32_t direction = type == VOP_B ? m->flags >> 13 : kDirForward;
    // Direct mode keeps its delta in forwardMotion for the writer; the
    // derived vectors serve the prediction only.
    Motion4 fwd = forward[i], bwd = backward[i];
    if (direction == kDirDirect)
        DeriveDirect(vop, refModes[i].flags, refMotion[i], &fwd, &bwd);

    // Positions and the limits width+16 and height+16 are shifted by 16 together.
    const int32_t x = 16 * column + 16, y = 16 * row + 16;
    // Direct mode predicts block by block even from a one-vector
    // co-located macroblock, as decoders do: with quarter-sample vectors
    // the chroma vector is then derived from the four block vectors. The
    // other B modes predict the whole macroblock whatever the co-located
    // macroblock's four-vector flag, which a B macroblock's flags carry.
    const bool fourVectors = type == VOP_B ? direction == kDirDirect : (m->flags & kMBFourVectors) != 0;
    const uint8_t fourMV = fourVectors ? 1 : 0;
    // Forward prediction serves every direction except backward-only, so for direct and
    // bidirectional modes pred already holds it when the backward one is added.
    const bool useForward = direction != kDirBackward;
    if (useForward)
        Predict(fwd, x, y, width + 16, height + 16, refY, refU, refV, plain, pred, fourMV, quarterPel, rounding);
    if (direction == kDirDirect || direction == kDirBackward || direction == kDirBoth) {
        // The future reference is the current plane triple while B-VOPs
        // are coded. Quarter-sample luma has no fetch-and-average kernel,
        // so a second prediction is fetched whole and averaged in.
        if (!useForward) {
            // Backward-only predicts straight into pred, with rounding 0.
            Predict(bwd, x, y, width + 16, height + 16, vop->curY, vop->curCb, vop->curCr, plain, pred, fourMV,
                    quarterPel, 0);
        } else if (quarterPel) {
            Predict(bwd, x, y, width + 16, height + 16, vop->curY, vop->curCb, vop->curCr, plain, second, fourMV,
                    quarterPel, 0);
            // Averages 256 luma bytes, then the 64-byte Cb and Cr blocks at offsets 256 and 320.
            gHooks.AverageInPlace_MB16(pred, second);
            gHooks.AverageInPlace_Block8(pred + 256, second + 256);
            gHooks.AverageInPlace_Block8(pred + 320, second + 320);
        } else {
            // The average kernels blend the backward fetch into the forward prediction already in
            // pred.
            Predict(bwd, x, y, width + 16, height + 16, vop->curY, vop->curCb, vop->curCr, average, pred, fourMV,
                    quarterPel, 0);
        }
    }
    // Residual = source - prediction. Reconstruction later adds the decoded residual back onto the
    // same pred bytes.
    for (int k = 0; k < 6; k++)
        gHooks.Block8Residual(BlockSource(srcY, srcU, srcV, column, row, k), pred + 64 * k, blocks + 64 * k,
                              BlockStride(srcY, srcU, k));
}

void Compress_PredictVop(Vop* vop, int32_t type, int32_t rounding, int32_t width, int32_t height, Plane* refY,
                         Plane* refU, Plane* refV, Plane* srcY, Plane* srcU, Plane* srcV, MBMode* modes,
                         const MBMode* refModes, Motion4* forward, Motion4* backward, const Motion4* refMotion,
                         uint8_t* predictionPixels, int16_t* sourceBlocks, uint8_t quarterPel)
{
    // Every macroblock is predicted, skipped or not, and each writes only its own 384-entry
    // slices.
    for (int32_t i = 0; i < vop->mbCount; i++)
        Compress_PredictMacroBlock(vop, i, type, rounding, width, height, refY, refU, refV, srcY, srcU, srcV, modes,
                                   refModes, forward, backward, refMotion, predictionPixels, sourceBlocks,
                                   quarterPel);
}

// Transforms in place the blocks of macroblocks flagged coded or intra; others keep pixel-domain
// data. A later call with alreadyTransformed set must not transform them again.
void Compress_ForwardDCTCoded(int32_t mbCount, MBMode* modes, int16_t* blocks)
{
    for (int32_t i = 0; i < mbCount; i++) {
        if (!(modes[i].flags & (kMBCoded | kMBIntra)))
            continue;
        for (int k = 0; k < 6; k++)
            gHooks.FDCT_AAN(blocks + int64_t(i) * kMBBytes + 64 * k);
    }
}

// Returns the macroblock's new flags. Bits 0 to 5 mark which blocks carry levels, and every
// block's levels are either written or zeroed.
uint16_t Compress_CodeTextureMacroBlock(int32_t type, const Motion4& forward, uint16_t flags, int32_t qp,
                                        int16_t* src, int16_t* levels, int16_t* recon, const TextureKernels& k,
                                        const QuantTable* intraTable, const QuantTable* interTable,
                                        uint8_t skipReconstruction, uint8_t alreadyTransformed)
{
    if (flags & kMBIntra) {
        // Luma blocks 0 to 3 take the luma DC scaler, and chroma blocks 4 and 5 the chroma one.
        const int32_t lumaScaler = DCScalerLuma(uint8_t(qp)), chromaScaler = DCScalerChroma(uint8_t(qp));
        for (int b = 0; b < 6; b++) {
            int16_t* blk = src + 64 * b;
            if (!alreadyTransformed)
                gHooks.FDCT_AAN(blk);
            const int32_t ac = k.quantIntra(blk, levels + 64 * b, qp, b < 4 ? lumaScaler : chromaScaler, intraTable);
            // Small custom weights can push a level past what the escape
            // code holds.
            if (k.mpeg)
                gHooks.Block8Clamp(levels + 64 * b, -2047, 2047);
            // A block's bit follows whether quantIntra returned nonzero.
            flags = ac ? uint16_t(flags | (1u << b)) : uint16_t(flags & ~(1u << b));
            if (!skipReconstruction) {
                k.dequantIntra(levels + 64 * b, recon + 64 * b, qp, b, lumaScaler, chromaScaler, intraTable);
                gHooks.IDCT_Fast(recon + 64 * b);
            }
        }
        // An intra macroblock is always coded, even with no block bits set.
        flags |= kMBCoded;
    } else if (flags & kMBCoded) {
        // At qp 1 a block whose quantised sum is 1 is still dropped when its first level is zero;
        // at other QPs only a zero sum is dropped.
        const int32_t threshold = qp == 1 ? 2 : 1;
        for (int b = 0; b < 6; b++) {
            int16_t* out = levels + 64 * b;
            // A block left out keeps no levels: the writer codes the blocks
            // that have levels, and the reconstruction adds only the coded
            // blocks' residuals.
            if (!(flags & (1u << b))) {
                gHooks.BlockFill0(out);
                continue;
            }
            int16_t* blk = src + 64 * b;
            if (!alreadyTransformed)
                gHooks.FDCT_AAN(blk);
            const int32_t sum = k.quantInter(blk, out, qp, interTable);
            if (k.mpeg)
                gHooks.Block8Clamp(out, -2047, 2047);
            // This drops a block before reconstruction, so its recon slice is never written.
            if (sum < threshold && out[0] == 0) {
                flags = uint16_t(flags & ~(1u << b));
                gHooks.BlockFill0(out);
                continue;
            }
            // Skipping reconstruction keeps the block's bit set from the input flags.
            if (skipReconstruction)
                continue;
            k.dequantInter(out, recon + 64 * b, qp, interTable);
            gHooks.IDCT_Fast(recon + 64 * b);
            // A weak block that reconstructs to all zeros adds nothing to the picture, so its
            // levels and bit are dropped too.
            if (sum < threshold && gHooks.Block8IsZero(recon + 64 * b)) {
                flags = uint16_t(flags & ~(1u << b));
                gHooks.BlockFill0(out);
            } else {
                flags = uint16_t(flags | (1u << b));
            }
        }
    } else {
        // An uncoded macroblock loses every block bit, intra and the four-vector flag, and its
        // levels are zeroed.
        flags = uint16_t(flags & ~(kMBCbpMask | kMBIntra | kMBFourVectors));
        for (int b = 0; b < 6; b++)
            gHooks.BlockFill0(levels + 64 * b);
    }

    // For P and B pictures, coded is recomputed from block bits, intra or any nonzero forward
    // vector. For example, no blocks and four zero vectors clear both kMBCoded and kMBFourVectors.
    if (type != VOP_I) {
        const bool moved0 = forward.v[0].x != 0 || forward.v[0].y != 0;
        bool coded = (flags & (kMBCbpMask | kMBIntra)) != 0 || moved0;
        if (!coded && (flags & kMBFourVectors)) {
            for (int b = 1; b < 4 && !coded; b++)
                coded = forward.v[b].x != 0 || forward.v[b].y != 0;
            if (!coded)
                flags = uint16_t(flags & ~kMBFourVectors);
        }
        flags = coded ? uint16_t(flags | kMBCoded) : uint16_t(flags & ~kMBCoded);
    }
    return flags;
}

TextureKernels Compress_TextureKernels(uint32_t options)
{
    // kOptMPEGQuant picks all four MPEG kernels; otherwise all four are the H.263 ones.
    const bool mpeg = (options & kOptMPEGQuant) != 0;
    TextureKernels k;
    k.mpeg = mpeg;
    k.quantIntra = mpeg ? gHooks.QuantMPEG_Intra : gHooks.QuantH263_Intra;
    k.quantInter = mpeg ? gHooks.QuantMPEG_Inter : gHooks.QuantH263_Inter;
    k.dequantIntra = mpeg ? gHooks.DequantMPEG_IntraCopy : gHooks.DequantH263_IntraCopy;
    k.dequantInter = mpeg ? gHooks.DequantMPEG_InterCopy : gHooks.DequantH263_InterCopy;
    return k;
}

int32_t Compress_CodeTexture(int32_t type, const Motion4* forward, int32_t mbCount, MBMode* modes,
                             int16_t* sourceBlocks, int16_t* quantBlocks, int16_t* reconBlocks, uint32_t options,
                             const QuantTable* intraTable, const QuantTable* interTable, uint8_t* anythingCoded,
                             uint8_t skipReconstruction, uint8_t alreadyTransformed)
{
    const TextureKernels kernels = Compress_TextureKernels(options);
    // Starting at the first macroblock's own QP makes its step zero.
    int32_t previousQP = mbCount > 0 ? modes[0].qp : 1;
    *anythingCoded = 0;
    for (int32_t i = 0; i < mbCount; i++) {
        MBMode* m = &modes[i];
        int32_t qp = m->qp;
        // QP moves at most 2 from the last coded one. For example, with previous 10, a request of
        // 15 becomes 12 and 5 becomes 8; four-vector macroblocks keep 10. The result is then held
        // to 1..31.
        if (m->flags & kMBFourVectors)
            qp = previousQP;  // dquant cannot be coded with four vectors
        else if (qp > previousQP + 2)
            qp = previousQP + 2;
        else if (qp < previousQP - 2)
            qp = previousQP - 2;
        qp = qp < 1 ? 1 : qp > 31 ? 31 : qp;

        uint16_t flags = Compress_CodeTextureMacroBlock(
            type, forward[i], m->flags, qp, sourceBlocks + int64_t(i) * kMBBytes, quantBlocks + int64_t(i) * kMBBytes,
            reconBlocks + int64_t(i) * kMBBytes, kernels, intraTable, interTable, skipReconstruction,
            alreadyTransformed);
        m->flags = flags;
        // A skipped macroblock skips the co-located ones of the B-VOPs that
        // wait for this picture, which then show the past reference there
        // unchanged; where one of them differs from it, the macroblock stays
        // coded, at zero motion with no block: its picture is the same.
        if (type == VOP_P && !(flags & kMBCoded) && m->neededByB)
            m->flags = flags = uint16_t(flags | kMBCoded);
        // The stored QP is the limited one, which is what the writer codes.
        m->qp = uint8_t(qp);
        // Only coded macroblocks advance previousQP, so the next limit is relative to the last
        // coded macroblock.
        if (flags & kMBCoded) {
            previousQP = qp;
            *anythingCoded = 1;
        }
        if (flags & kMBIntra) {
            // Intra macroblocks reset both counters; coded inter ones count up.
            m->codedInterCount = 0;
            m->zeroMotionCount = 0;
        } else if (flags & kMBCoded) {
            m->codedInterCount++;
            const Motion4& v = forward[i];
            if (!(v.v[1].x | v.v[1].y | v.v[2].x | v.v[2].y | v.v[3].x | v.v[3].y))
                m->zeroMotionCount++;
        }
    }
    return mbCount;
}

void Compress_ReconstructVop(const EncoderState* enc, const Vop* vop, Plane* y, Plane* u, Plane* v)
{
    const int32_t mbWidth = vop->mbWidth;
    for (int32_t i = 0; i < vop->mbCount; i++) {
        const int32_t column = i % mbWidth, row = i / mbWidth;
        const uint16_t flags = enc->mbModes[i].flags;
        // Destination corners follow the same layout as BlockSource: 16x16 luma and 8x8 chroma per
        // macroblock.
        uint8_t* dy = y->origin + int64_t(16 * row) * y->stride + 16 * column;
        uint8_t* du = u->origin + int64_t(8 * row) * u->stride + 8 * column;
        uint8_t* dv = v->origin + int64_t(8 * row) * v->stride + 8 * column;
        const int16_t* recon = enc->reconBlocks + int64_t(i) * kMBBytes;
        // Intra reconstruction writes the recon blocks directly. Inter reconstruction picks the
        // routine by the block bits, adding recon only for coded blocks onto that macroblock's
        // prediction.
        if (flags & kMBIntra)
            gHooks.ReconMBShort[0](dy, du, dv, y->stride, u->stride, recon, nullptr);
        else
            gHooks.mirrorReconMB[flags & kMBCbpMask](dy, du, dv, y->stride, u->stride,
                                                      enc->predictionPixels + int64_t(i) * kMBBytes, recon);
    }
}
