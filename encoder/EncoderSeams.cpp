// Test seams of the frame road: with EncoderState::seams zero-filled (as
// every context starts) the road runs rate control, the motion searches and
// the frame-type statistic, and these calls change nothing. A test sets a
// seam to pin one decision those parts would take: a fixed quantiser over
// rate control's, pictures refused as rate control refuses one when a
// dual-pass file step fails, a scripted I/P/B pattern in place of the
// frame-type statistic, scripted vectors in place of the searches.
#include <climits>
#include <cstring>

#include "../core/Plane.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "Compress.h"

namespace {

// Smallest f_code whose range [-32 s, 32 s - 1] (s = 2^(f - 1)) holds v.
int32_t FcodeFor(int32_t v)
{
    int32_t f = 1;
    while (f < 7 && (v < -32 * (1 << (f - 1)) || v > 32 * (1 << (f - 1)) - 1))
        f++;
    return f;
}

int32_t WidestFcode(const Motion4* vectors, int32_t count)
{
    int32_t f = 1;
    for (int32_t i = 0; i < count; i++)
        for (const Motion& m : vectors[i].v) {
            const int32_t a = FcodeFor(m.x), b = FcodeFor(m.y);
            f = a > f ? a : f;
            f = b > f ? b : f;
        }
    return f;
}

}  // namespace

int32_t EncoderSeam_BeginFrame(VantoParams* ctx)
{
    EncoderSeams& seams = ctx->encoder.seams;
    if (seams.refuseFrames > 0) {
        seams.refuseFrames--;
        return 1;
    }
    return 0;
}

void EncoderSeam_SetFrameQuant(VantoParams* ctx)
{
    Vop* vop = ctx->vop;
    int32_t qp = ctx->encoder.seams.fixedQuant > 0 ? ctx->encoder.seams.fixedQuant : ctx->prefs.constantQuality;
    qp = qp < 1 ? 1 : qp > 31 ? 31 : qp;
    vop->qp = uint8_t(qp);
    MBMode* modes = ctx->encoder.mbModes;
    for (int32_t i = 0; i < vop->mbCount; i++)
        modes[i].qp = uint8_t(qp);
    ctx->encoder.meanMbQuant = qp;
}

int32_t EncoderSeam_DecideVopType(VantoParams* ctx, IPF* node)
{
    const char* pattern = ctx->encoder.seams.typePattern;
    const size_t length = strnlen(pattern, sizeof ctx->encoder.seams.typePattern);
    if (length == 0 || node->frameNumber < 1)
        return VOP_P;
    return pattern[size_t(node->frameNumber - 1) % length] == 'B' ? VOP_B : VOP_P;
}

int32_t EncoderSeam_SearchVop(VantoParams* ctx)
{
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    const size_t n = size_t(vop->mbCount);
    const int32_t type = vop->vopMode;
    if (type == VOP_P)
        std::memset(enc->forwardMotion, 0, n * sizeof(Motion4));
    if (enc->seams.scriptVectors)
        enc->seams.scriptVectors(enc->seams.scriptUser, ctx, enc->currentFrame ? enc->currentFrame->frameNumber : 0,
                                 type, enc->mbModes, enc->forwardMotion, enc->backwardMotion);
    // Direct-mode deltas are written with f_code 1 whatever the VOP's f_codes.
    vop->fcodeForward = uint8_t(WidestFcode(enc->forwardMotion, int32_t(n)));
    vop->fcodeBackward = uint8_t(type == VOP_B ? WidestFcode(enc->backwardMotion, int32_t(n)) : 1);
    if (type != VOP_P)
        return 0;
    // What the P search reports to rate control is the sum of its macroblock
    // costs; the seam's stand-in is the difference at zero motion.
    int32_t complexity = 0;
    const int32_t stride = vop->srcY->stride;
    for (int32_t my = 0; my < vop->mbHeight; my++)
        for (int32_t mx = 0; mx < vop->mbWidth; mx++) {
            const int32_t offset = my * 16 * stride + mx * 16;
            const int32_t sad = gHooks.BlockSAD16(vop->srcY->origin + offset, vop->fwdY->origin + offset, stride,
                                                  INT32_MAX);
            complexity = sad > INT32_MAX - complexity ? INT32_MAX : complexity + sad;
        }
    return complexity;
}
