// The bit-count mode decision's trial: one P macroblock coded completely into
// a scratch writer, to count its bits.
#include <cstring>

#include "../core/BitStream.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "Compress.h"
#include "MacroBlockBits.h"
#include "Motion.h"

int32_t Compress_TrialCodeMacroBlock(Vop* vop, int32_t index, int32_t, int32_t, int16_t*, uint8_t*,
                                     const McFetchFn* const*, QuantIntraFn quantIntra, QuantInterFn quantInter,
                                     DequantIntraCopyFn dequantIntra, DequantInterCopyFn dequantInter)
{
    VantoParams* ctx = vop->owner;
    EncoderState* enc = &ctx->encoder;
    MBMode* m = &enc->mbModes[index];
    const uint8_t quarterPel = (enc->options & kOptQuarterPel) ? 1 : 0;

    // The trial's previous QP is the macroblock's own, so no dquant and no
    // QP clamping; the writer finds the DC predictor, column intra QP and
    // row-store entries of the macroblock from its position, the same ones
    // the search hands over.
    Compress_PredictMacroBlock(vop, index, VOP_P, vop->rounding, vop->paddedWidth, vop->paddedHeight, vop->fwdY,
                               vop->fwdCb, vop->fwdCr, vop->srcY, vop->srcCb, vop->srcCr, enc->mbModes,
                               enc->refModes, enc->forwardMotion, enc->backwardMotion, enc->refMotion,
                               enc->predictionPixels, enc->sourceBlocks, quarterPel);
    const TextureKernels kernels{(enc->options & kOptMPEGQuant) != 0, quantIntra, quantInter, dequantIntra,
                                 dequantInter};
    const int64_t at = int64_t(index) * 384;
    m->flags = Compress_CodeTextureMacroBlock(VOP_P, enc->forwardMotion[index], m->flags, m->qp,
                                              enc->sourceBlocks + at, enc->quantBlocks + at, enc->reconBlocks + at,
                                              kernels, ctx->intraQuantTable, ctx->interQuantTable, 1, 0);

    // The largest macroblock (six blocks of escapes and four vectors) takes
    // under 1500 bytes.
    uint8_t scratch[2000];
    BitStream bs;
    BitStream_OpenWriter(&bs, scratch, sizeof scratch);
    return MacroBlockBits_WriteTrial(&bs, vop, enc, index);
}
