#include <cstring>

#include "../core/BitStream.h"
#include "../core/Div4BitsHeaders.h"
#include "../core/Memory.h"
#include "../core/Plane.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "AdaptiveQuant.h"
#include "Compress.h"
#include "Compress_G2.h"
#include "MacroBlockBits.h"
#include "Motion.h"
#include "MotionB.h"
#include "RateControl.h"

namespace {

// Options a pass of a dual-pass encode does without: adaptive quantisation in
// both passes, and in the first pass the tools whose choices it does not keep.
uint32_t MaskOptions(int32_t mode, uint32_t options)
{
    if (mode == TWOPASS_FIRST || mode == TWOPASS_SECOND)
        options &= ~uint32_t(kOptAdaptiveQuant);
    if (mode == TWOPASS_FIRST) {
        options &= ~uint32_t(kOptQuarterPel | kOptBitCountDecision);
        if (options & kOptFastFirstPass)
            options &= ~uint32_t(kOptQuarterPel | kOptBitCountDecision | kOptFourMV | kOptSubPel);
    }
    return options;
}

// The motion search of a P- or B-VOP; its result is the picture's complexity.
// A test's scripted vectors stand in for it when the seam is set.
int32_t SearchMotion(VantoParams* ctx)
{
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    if (enc->seams.scriptVectors)
        return EncoderSeam_SearchVop(ctx);
    if (vop->vopMode == VOP_B)
        return MotionB_SearchVop(vop, enc);
    return Motion_SearchVop(vop, vop->fwdY, vop->srcY, vop->paddedWidth, vop->paddedHeight, vop->rounding,
                            enc->mbModes, enc->refMotion, enc->forwardMotion, enc->mbCosts, enc->options);
}

void UpdateTimes(Vop* vop, int32_t type, int32_t frameNumber, int32_t ticksPerPicture)
{
    vop->vopTime = int64_t(frameNumber) * ticksPerPicture;
    const int32_t seconds = int32_t(vop->vopTime / vop->timeResolution);
    if (type == VOP_B) {
        // The distance from the past reference: the future one is the last
        // reference coded.
        vop->trb = vop->trd + vop->vopTime - vop->lastRefTime;
        return;
    }
    vop->timeBase = vop->currentSeconds;
    vop->currentSeconds = seconds;
    vop->trd = vop->vopTime - vop->lastRefTime;
    vop->lastRefTime = vop->vopTime;
}

}  // namespace

void Compress_MarkMacroBlocksForBVops(EncoderState* enc, const Vop* vop)
{
    const Plane* past = vop->fwdY;
    const int32_t stride = past->stride;
    for (int32_t i = 0; i < vop->mbCount; i++) {
        MBMode* m = &enc->mbModes[i];
        m->neededByB = 0;
        const int64_t offset = int64_t(i / vop->mbWidth) * 16 * stride + (i % vop->mbWidth) * 16;
        const int32_t limit = kNeededByBSadPerQP * (m->qp > 0 ? m->qp : 1);
        // readyQueue holds, after the reference being coded, the B pictures
        // that precede it in display order.
        for (const IPF* node = enc->readyQueue.first; node && !m->neededByB; node = node->newer) {
            if (node->type != VOP_B)
                continue;
            m->neededByB = node->y->stride != stride ||
                           gHooks.BlockSAD16(node->y->origin + offset, past->origin + offset, stride, limit + 1) > limit;
        }
    }
}

void SetVOPTime(Vop* vop, int32_t frameNumber)
{
    UpdateTimes(vop, vop->vopMode, frameNumber, 1);
}

void Compress_ResetMotionStats(EncoderState* enc)
{
    enc->mvSquareSum = 0;
    enc->mvComponentCount = 0;
}

void Compress_InitIntraVop(VantoParams* ctx)
{
    EncoderState* enc = &ctx->encoder;
    const size_t n = size_t(ctx->vop->mbCount);
    std::memset(enc->forwardMotion, 0, n * sizeof(Motion4));
    std::memset(enc->mbCosts, 0, n * sizeof(MBSad));
    enc->fcodeMeasure = 100000.0f;
    Compress_ResetMotionStats(enc);
    ctx->vop->rounding = 0;
    enc->src.complexity = enc->src.initialComplexity;
}

void Compress_InitMBModes(VantoParams* ctx)
{
    EncoderState* enc = &ctx->encoder;
    const Vop* vop = ctx->vop;
    const int32_t type = vop->vopMode;
    for (int32_t i = 0; i < vop->mbCount; i++) {
        MBMode* m = &enc->mbModes[i];
        m->qp = vop->qp;
        if (type == VOP_I) {
            m->flags = kMBIntra | kMBCoded | kMBCbpMask;
        } else if (type == VOP_B) {
            const uint16_t colocated = enc->refModes[i].flags;
            // Both coded and skipped co-located macroblocks start from zero
            // vectors: a skipped one is predicted from the past reference at
            // zero motion, as decoders do. The co-located AC-prediction and
            // dquant bits mean nothing in a B macroblock (its writer would
            // pick an intra scan by them), so they go with the intra bit.
            std::memset(&enc->forwardMotion[i], 0, sizeof(Motion4));
            std::memset(&enc->backwardMotion[i], 0, sizeof(Motion4));
            const uint16_t kept = uint16_t(colocated & ~(kMBIntra | kMBACPred | kMBDQuant));
            m->flags = (colocated & kMBCoded) ? uint16_t(kept | kMBDirect | kMBCbpMask) : kept;
        } else {
            m->flags = kMBCoded | kMBCbpMask;
        }
    }
}

int64_t Compress_TrialIntraVopBytes(VantoParams* ctx, int32_t quant, int32_t finer)
{
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    const int32_t n = vop->mbCount;
    const int64_t capacity = Compress_OutputCapacity(n, 0);
    const size_t blocks = size_t(n) * 384;  // int16 per macroblock
    auto* source = static_cast<int16_t*>(Mem_Calloc(blocks, sizeof(int16_t)));
    auto* modes = static_cast<MBMode*>(Mem_Calloc(size_t(n), sizeof(MBMode)));
    auto* out = capacity > 0 ? static_cast<uint8_t*>(Mem_Calloc(size_t(capacity), 1)) : nullptr;
    int64_t bytes = -1;
    if (source && modes && out) {
        // The transform works in place: the trial takes a copy of the
        // blocks, and gives back the macroblock modes, the writer's counts
        // and the VOP's QP; the levels it leaves behind are coded again.
        std::memcpy(source, enc->sourceBlocks, blocks * sizeof(int16_t));
        std::memcpy(modes, enc->mbModes, size_t(n) * sizeof(MBMode));
        const uint8_t qp = vop->qp;
        const int32_t headerBits = enc->src.headerBits, textureBits = enc->src.textureBits;
        const int32_t squareSum = enc->mvSquareSum, components = enc->mvComponentCount;
        vop->qp = uint8_t(finer > 0 ? quant - 1 : quant);
        for (int32_t k = 0; k < n; k++) {
            enc->mbModes[k].qp = uint8_t(k < finer ? quant - 1 : quant);
            enc->mbModes[k].flags = kMBIntra | kMBCoded | kMBCbpMask;
        }
        uint8_t anythingCoded = 0;
        Compress_CodeTexture(VOP_I, enc->forwardMotion, n, enc->mbModes, source, enc->quantBlocks,
                             enc->reconBlocks, enc->options, ctx->intraQuantTable, ctx->interQuantTable,
                             &anythingCoded, 1, 0);
        BitStream bs;
        BitStream_OpenWriter(&bs, out, uint32_t(capacity));
        const int32_t bits = Compress_WriteMacroBlocks(&bs, vop, enc, 0);
        if (!BitStream_Overrun(&bs))
            bytes = (int64_t(bits) + 7) / 8;
        vop->qp = qp;
        std::memcpy(enc->mbModes, modes, size_t(n) * sizeof(MBMode));
        enc->src.headerBits = headerBits;
        enc->src.textureBits = textureBits;
        enc->mvSquareSum = squareSum;
        enc->mvComponentCount = components;
    }
    Mem_Free(out);
    Mem_Free(modes);
    Mem_Free(source);
    return bytes;
}

int32_t Compress_EncodeVop(VantoParams* ctx, BitStream* bs, IPF* picture)
{
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    const uint32_t entryOptions = enc->options;
    const uint32_t start = bs->offset;

    enc->options = MaskOptions(enc->mode, entryOptions);
    const uint8_t quarterPel = (enc->options & kOptQuarterPel) ? 1 : 0;
    ctx->quarterSample = quarterPel;
    const uint8_t savedFcode = vop->fcodeForward;
    Compress_ResetMotionStats(enc);

    Compress_InitMBModes(ctx);
    UpdateTimes(vop, vop->vopMode, picture->frameNumber, ctx->fixedTimeIncrement);

    if (vop->vopMode != VOP_NOT_CODED) {
        const int32_t type = vop->vopMode;
        if ((enc->options & kOptAdaptiveQuant) && enc->mode != TWOPASS_FIRST && type != VOP_B) {
            int32_t lower, upper;
            AdaptiveQuant_Bounds(vop->qp, &lower, &upper);
            Compress_AdaptiveQuant(&vop->qp, lower, upper, picture->mbStats, enc->mbModes, vop->mbCount,
                                   vop->paddedWidth, vop->paddedHeight, enc);
        }
        if (type == VOP_I)
            Compress_InitIntraVop(ctx);
        else
            enc->src.complexity = SearchMotion(ctx);

        Compress_PredictVop(vop, type, vop->rounding, vop->paddedWidth, vop->paddedHeight, vop->fwdY, vop->fwdCb,
                            vop->fwdCr, vop->srcY, vop->srcCb, vop->srcCr, enc->mbModes, enc->refModes,
                            enc->forwardMotion, enc->backwardMotion, enc->refMotion, enc->predictionPixels,
                            enc->sourceBlocks, quarterPel);
        RateControl_SetFrameQuant(ctx);
        if (enc->seams.fixedQuant > 0)
            EncoderSeam_SetFrameQuant(ctx);

        if (type == VOP_P)
            Compress_MarkMacroBlocksForBVops(enc, vop);
        uint8_t anythingCoded = 0;
        Compress_CodeTexture(type, enc->forwardMotion, vop->mbCount, enc->mbModes, enc->sourceBlocks,
                             enc->quantBlocks, enc->reconBlocks, enc->options, ctx->intraQuantTable,
                             ctx->interQuantTable, &anythingCoded, ctx->prefs.maxKeyFrameSpan == 0 ? 1 : 0, 0);
        if (!anythingCoded && type != VOP_B)
            vop->vopMode = VOP_NOT_CODED;
        if (vop->vopMode == VOP_I && !(enc->options & kOptNoStreamHeaders))
            G2_PutStreamHeaders(bs, ctx);
    }

    const bool skipped = vop->vopMode == VOP_NOT_CODED;
    // A VOP with vop_coded 0 leaves decoders' references as they were, so
    // B-VOPs waiting for this picture as their future reference would be
    // decoded between the two references before it, against the co-located
    // macroblocks of the older one: such a picture is written as a P-VOP of
    // not-coded macroblocks whatever the option says.
    bool bWaiting = false;
    for (const IPF* node = enc->readyQueue.first; node && skipped; node = node->newer)
        bWaiting = bWaiting || node->type == VOP_B;
    const bool asNotCodedP = skipped && (!(enc->options & kOptSkipAsNotCoded) || bWaiting);
    if (asNotCodedP)
        vop->vopMode = VOP_P;
    Compress_WriteVopHeader(vop, bs, ctx);
    enc->src.textureBits = 0;
    enc->src.headerBits = 0;
    if (!skipped || asNotCodedP) {
        const int32_t bits = Compress_WriteMacroBlocks(bs, vop, enc, asNotCodedP ? 1 : 0);
        enc->src.headerBits = bits - enc->src.textureBits;
    }
    if (asNotCodedP)
        vop->vopMode = VOP_NOT_CODED;
    ctx->encoderBits[0] = enc->src.textureBits;
    ctx->encoderBits[1] = enc->src.headerBits;

    BitStream_PutStuffingForStartCode(bs);
    enc->src.frameBits = int32_t(bs->offset - start);
    ctx->encoderBits[2] = enc->src.frameBits;
    BitStream_Flush(bs);

    if (asNotCodedP) {
        // Decoders take this VOP, a copy of the reference, as their newest
        // reference, so the B-VOPs coded next (which precede it in display
        // order) see it as both past and future reference. Swapping the planes
        // back would leave the older reference in the reference planes, and
        // the B reconstruction would differ from every decoder's picture.
        Plane_CopyTo(vop->fwdY, vop->curY);
        Plane_CopyTo(vop->fwdCb, vop->curCb);
        Plane_CopyTo(vop->fwdCr, vop->curCr);
    } else if (skipped) {
        // Compress_Frame made the reference the current picture; give it back.
        // A VOP without coded data leaves decoders' references as they were.
        Compress_SwapCurrentAndReference(vop);
    } else if (vop->vopMode != VOP_B && ctx->prefs.maxKeyFrameSpan != 0) {
        Compress_ReconstructVop(enc, vop, vop->curY, vop->curCb, vop->curCr);
    }

    vop->fcodeForward = savedFcode;
    enc->options = entryOptions;
    return 0;
}
