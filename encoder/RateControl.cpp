#include "RateControl.h"

#include <algorithm>
#include <cmath>

#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "AdaptiveQuant.h"
#include "EncoderState.h"
#include "TwoPass.h"

// Every start value of the controller: the macroblock count x 32512 is the
// complexity an I-VOP is assumed to have.
static constexpr int64_t kComplexityPerMb = 32512;

int32_t RateControl_BVopQuant(int32_t base)
{
    return std::min((3 * base) / 2 + 1, 31);
}

SRC* Init_SRC(SRC* src, int64_t complexity, int32_t windowLength)
{
    *src = SRC{};
    src->windowLength = windowLength;
    src->windowCountdown = windowLength;
    src->targetBits = 10000;
    src->complexity = complexity;
    src->initialComplexity = complexity;
    src->quant = 5;
    src->prevQuant = 5;
    src->x1 = 1.0;
    src->prevX1 = 1.0;
    src->x2 = 0.0;
    return src;
}

static int64_t Trunc64(double v)
{
    // Targets are bounded by the window budget; the clamp only keeps a
    // degenerate budget from turning into an undefined conversion.
    const double limit = 9.0e18;
    return int64_t(std::clamp(v, -limit, limit));
}

// A new budget window of W x b bits. The fill's neutral point is half the
// window: the target scales by (2 Bu - F) / (Bu + F), which is 1 there. A
// window carries what the pictures so far spent over or under their budget,
// or a file would come out at its target only when each window happened to
// balance: the 5-picture window forgot its savings while an overspend still
// skipped pictures, and the very first average-bitrate window, starting from
// an empty fill, aimed at twice the rate.
static void StartWindow(SRC* src)
{
    const int64_t debt = src->bufferFill - src->windowBudgetBits / 2;
    src->windowBudgetBits = int64_t(src->windowLength) * src->frameBudgetBits;
    src->bufferFill = src->windowBudgetBits / 2 + debt;
}

int32_t GetNewQP_SRC(SRC* src, uint32_t frameCount, bool /*constantBitrate*/)
{
    gHooks.EmptyMmxState();
    const int64_t b = src->frameBudgetBits;
    const int64_t W = src->windowLength;
    const int64_t Bu = src->windowBudgetBits;
    const int64_t F = src->bufferFill;
    if (W <= 0)
        return src->quant;
    if (frameCount % uint32_t(W) != 0) {
        int64_t T = Trunc64(std::max(double(b), 0.95 * double(b) + 0.05 * double(src->prevFrameBits)));
        if (Bu + F != 0)
            T = Trunc64(double(T) * double(2 * Bu - F) / double(Bu + F));
        // Past 90 % of the window the target is capped; the cap never
        // raises it, or a fill running over (costly I-VOPs) would give the
        // next pictures a full budget each and the debt would only grow.
        if (0.9 * double(Bu) < double(T + F))
            T = std::min(T, Trunc64(std::max(double(b), 0.9 * double(Bu) - double(F))));
        else if (double(T + F - b) < 0.1 * double(Bu))
            T = Trunc64(0.1 * double(Bu) - double(F) + double(b));
        src->targetBits = T;
    } else if (src->windowCountdown <= 0) {
        StartWindow(src);
        src->windowCountdown = int32_t(W);
    }
    return src->quant;
}

static bool SkipNextFrame_SRC(SRC* src, uint32_t frameCount, int64_t bits, bool intraOrB, bool cbr, int maxQuant)
{
    gHooks.EmptyMmxState();
    const int64_t b = src->frameBudgetBits;
    const int64_t W = src->windowLength;
    const int64_t R = bits;
    src->frameBits = R;
    if (W > 0 && frameCount % uint32_t(W) == 0) {
        if (!cbr && src->windowBudgetBits == 0)
            StartWindow(src);
        else
            src->windowBudgetBits = W * b;
    }
    src->bufferFill += R - b;
    if (cbr)
        src->bufferFill = std::max(src->bufferFill, -3 * b * W);
    src->prevFrameBits = R;
    src->prevHeaderBits = src->headerBits;
    if (!intraOrB)
        src->prevQuant = src->quant;
    src->windowCountdown -= 1;
    if (!intraOrB && src->complexity != 0) {
        const double sample = double((R - src->headerBits) * src->quant) / double(src->complexity);
        const double x1 = 0.5 * src->prevX1 + 0.5 * sample;
        src->prevX1 = src->x1;
        src->x1 = x1;
    }
    const int64_t Bu = src->windowBudgetBits;
    if (double(src->bufferFill) > 0.8 * double(Bu)) {
        src->windowCountdown -= 1;
        if (cbr) {
            if (src->windowCountdown <= 0)
                src->windowCountdown = int32_t(W);
            src->quant = std::min(src->quant + 1, maxQuant);
            return true;
        }
        // Average bit rate never skips, so an overspent window stays owed:
        // forgetting it here would let a long encode overshoot each window.
        if (src->windowCountdown <= 0)
            src->windowCountdown = int32_t(W);
        return false;
    }
    if (cbr && src->bufferFill < -((b >> 1) * W))
        src->bufferFill += b;
    return false;
}

bool SkipNextFrame_SRC_ABR(SRC* src, uint32_t frameCount, int64_t bits, bool intraOrB, bool /*mayskip*/)
{
    // The average-bitrate controller never skips.
    SkipNextFrame_SRC(src, frameCount, bits, intraOrB, false, 31);
    return false;
}

bool SkipNextFrame_SRC_CBR(SRC* src, uint32_t frameCount, int64_t bits, bool intraOrB, bool mayskip, int maxQuant)
{
    return SkipNextFrame_SRC(src, frameCount, bits, intraOrB, true, maxQuant) && mayskip;
}

// f_codes above 7 have no vop_fcode code.
static constexpr int32_t kMaxFCode = 7;

void SetAutoFCode(VantoParams* ctx)
{
    gHooks.EmptyMmxState();
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    const int32_t span = std::max(vop->paddedWidth, vop->paddedHeight) / 160;
    if (enc.mvSquareSum != 0 && enc.mvComponentCount != 0) {
        const float v = float(std::sqrt(double(uint32_t(enc.mvSquareSum)) / double(uint32_t(enc.mvComponentCount))));
        const int32_t f = vop->fcodeForward;
        const int32_t r = 1 << std::min(f + 3, 30);
        if (r / 3 < v && f < std::min(span + 1, kMaxFCode))
            vop->fcodeForward = uint8_t(f + 1);
        else if (v < r / 6 && enc.fcodeMeasure < r / 6 && f > 1)
            vop->fcodeForward = uint8_t(f - 1);
        enc.fcodeMeasure = v;
    } else {
        enc.fcodeMeasure = 100000.0f;
        vop->fcodeForward = uint8_t(std::clamp(span, 1, kMaxFCode));
        vop->fcodeBackward = vop->fcodeForward;
    }
    enc.mvSquareSum = 0;
    enc.mvComponentCount = 0;
}

static bool SinglePassMode(int32_t mode)
{
    return mode == ONEPASS_BITRATE_ABR || mode == ONEPASS_BITRATE_CBR;
}

// The bounds of the preferences, kept inside the 5-bit QP range.
static void QuantBounds(const VantoParams* ctx, int32_t* lower, int32_t* upper)
{
    *lower = std::clamp(ctx->prefs.minQuality, 1, 31);
    *upper = std::clamp(ctx->prefs.maxQuality, *lower, 31);
}

int RateControl_BeginFrame(VantoParams* ctx)
{
    gHooks.EmptyMmxState();
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    const int32_t mode = enc.mode;
    const uint32_t frameCount = uint32_t(ctx->frameNumber);
    // A controller set up for another mode (or never) would divide by its
    // window length or carry the other mode's window.
    const bool modeChanged = enc.rateMode != mode + 1;
    enc.rateMode = mode + 1;
    switch (mode) {
    case ONEPASS_QUALITY: {
        const int32_t q = std::clamp(ctx->prefs.constantQuality, 1, 31);
        vop->qp = uint8_t(vop->vopMode == VOP_B ? RateControl_BVopQuant(q) : q);
        SetAutoFCode(ctx);
        return 0;
    }
    case ONEPASS_BITRATE_ABR:
    case ONEPASS_BITRATE_CBR: {
        if (frameCount == 0 || modeChanged)
            Init_SRC(&enc.src, int64_t(vop->mbCount) * kComplexityPerMb, mode == ONEPASS_BITRATE_CBR ? 5 : 300);
        if (vop->vopMode == VOP_NOT_CODED)
            return 0;
        if (vop->vopMode == VOP_B) {
            vop->qp = uint8_t(RateControl_BVopQuant(std::clamp(enc.src.quant, 1, 31)));
            return 0;
        }
        enc.src.frameBudgetBits = int64_t(ctx->prefs.frameBytes) * 8;
        vop->qp = uint8_t(std::clamp(GetNewQP_SRC(&enc.src, frameCount, mode == ONEPASS_BITRATE_CBR), 1, 31));
        SetAutoFCode(ctx);
        return 0;
    }
    case TWOPASS_FIRST:
        if (DualPass_FirstPassBegin(ctx) != 0)
            return 1;
        SetAutoFCode(ctx);
        return 0;
    case TWOPASS_SECOND:
        if (DualPass_SecondPassBegin(ctx) != 0)
            return 1;
        SetAutoFCode(ctx);
        return 0;
    default:
        return 0;
    }
}

// The model QP of a P-picture (constant bit rate: of every picture but an
// I-VOP), limited to one step from the last with hysteresis.
static int32_t ModelQuant(VantoParams* ctx, SRC& src, int32_t maxQuant)
{
    const int32_t prevQ = src.prevQuant;
    src.targetBits = std::max(src.targetBits, src.frameBudgetBits / 3 + src.prevHeaderBits);
    const int64_t room = src.targetBits - src.headerBits;
    int32_t Q;
    if (room <= 0) {
        // Nothing left for texture: the coarsest QP the preferences allow.
        Q = maxQuant;
    } else {
        const double model = src.x1 * double(src.complexity) / double(room);
        Q = int32_t(std::clamp(model, -1000.0, 1000.0));
    }
    src.quant = Q;

    if (ctx->encoder.mode == ONEPASS_BITRATE_ABR) {
        const int32_t run = ctx->bRunMax;
        const int32_t limit = run != 0 ? prevQ / run : prevQ;
        // The counter keeps a model that hovers one step away from dithering
        // the QP; a model further away steps at once, or the QP would need
        // Q' pictures per step to follow a change of scene and a short clip
        // would end before the size came back to its target.
        if (Q > prevQ) {
            src.quantHysteresis += 1;
            Q = src.quantHysteresis > limit || Q > prevQ + 1 ? prevQ + 1 : prevQ;
        } else if (Q < prevQ) {
            src.quantHysteresis -= 1;
            Q = src.quantHysteresis < -limit || Q < prevQ - 1 ? prevQ - 1 : prevQ;
        }
        if (Q != prevQ)
            src.quantHysteresis = 0;
    } else if (prevQ != ctx->prefs.minQuality) {
        if (Q > prevQ) {
            src.quantHysteresis += 4;
            Q = src.quantHysteresis > 1 ? prevQ + 1 : prevQ;
        } else if (Q < prevQ) {
            src.quantHysteresis -= 2;
            Q = src.quantHysteresis < -1 ? prevQ - 1 : prevQ;
        }
        if (Q != prevQ)
            src.quantHysteresis = 0;
    }
    return Q;
}

void RateControl_SetFrameQuant(VantoParams* ctx)
{
    gHooks.EmptyMmxState();
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    if (enc.mode == TWOPASS_SECOND) {
        DualPass_SecondPassSetQuant(ctx);
        return;
    }
    if (!SinglePassMode(enc.mode))
        return;
    SRC& src = enc.src;
    int32_t lower, upper;
    QuantBounds(ctx, &lower, &upper);
    const int32_t prevQ = src.prevQuant;
    const int32_t type = vop->vopMode;
    int32_t Q;
    if (enc.mode == ONEPASS_BITRATE_ABR && type == VOP_I)
        Q = prevQ - prevQ / 8 - 1;
    // A B-VOP has no complexity of its own (0), so the constant-bitrate
    // model would put it one step finer than its references, though nothing
    // predicts from it: B-VOPs then came out larger than the P-VOPs around
    // them and ran the 5-picture window over, skipping pictures. Both
    // single-pass modes code it coarser, as every other mode does.
    else if (type == VOP_B)
        Q = prevQ + prevQ / 2 + 1;
    else if (enc.mode == ONEPASS_BITRATE_CBR && type == VOP_I)
        Q = prevQ + prevQ / 8 + 1;
    else
        Q = ModelQuant(ctx, src, upper);
    Q = std::clamp(Q, lower, upper);
    src.quant = Q;

    if (vop->qp == Q)
        return;
    vop->qp = uint8_t(Q);
    const IPF* picture = enc.currentFrame;
    if ((enc.options & kOptAdaptiveQuant) && type != VOP_B && picture && picture->mbStats) {
        int32_t aqLower, aqUpper;
        AdaptiveQuant_Bounds(Q, &aqLower, &aqUpper);
        Compress_AdaptiveQuant(&vop->qp, aqLower, aqUpper, picture->mbStats, enc.mbModes, vop->mbCount,
                               vop->paddedWidth, vop->paddedHeight, &enc);
    } else {
        for (int32_t k = 0; k < vop->mbCount; k++)
            enc.mbModes[k].qp = uint8_t(Q);
    }
}

int RateControl_EndFrame(VantoParams* ctx)
{
    gHooks.EmptyMmxState();
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    switch (enc.mode) {
    case ONEPASS_QUALITY:
        vop->vopMode = VOP_P;
        return 0;
    case ONEPASS_BITRATE_ABR:
    case ONEPASS_BITRATE_CBR: {
        if (vop->vopMode == VOP_NOT_CODED)
            vop->vopMode = VOP_P;
        const bool intraOrB = vop->vopMode == VOP_I || vop->vopMode == VOP_B;
        const int64_t bits = int64_t(std::max(ctx->bytesUsed, 0)) * 8;
        const uint32_t frameCount = uint32_t(ctx->frameNumber);
        bool skip;
        if (enc.mode == ONEPASS_BITRATE_ABR) {
            skip = SkipNextFrame_SRC_ABR(&enc.src, frameCount, bits, intraOrB, false);
        } else {
            int32_t lower, upper;
            QuantBounds(ctx, &lower, &upper);
            skip = SkipNextFrame_SRC_CBR(&enc.src, frameCount, bits, intraOrB, true, upper);
        }
        if (skip)
            vop->vopMode = VOP_NOT_CODED;
        return 0;
    }
    case TWOPASS_FIRST:
        return DualPass_FirstPassEnd(ctx);
    case TWOPASS_SECOND:
        DualPass_SecondPassEnd(ctx);
        return 0;
    default:
        return 0;
    }
}
