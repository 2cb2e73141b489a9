#include "Compress.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "../core/BitStream.h"
#include "../core/Memory.h"
#include "../core/Plane.h"
#include "../core/VantoParams.h"
#include "../core/VantoPixMap.h"
#include "../core/Vop.h"
#include "../pixel/RGBYUV.h"
#include "../pixel/Scale.h"
#include "Motion.h"
#include "RateControl.h"
#include "TwoPass.h"

namespace {

// Worst case of one macroblock, in bytes: 64 events of up to 32 bits in each
// of six blocks, the DC differentials (size code, 12 bits and a marker) and a
// header with four vectors or two B vectors of the longest codes.
constexpr int64_t kWorstMacroBlockBytes = (6 * (64 * 32 + 24) + 256 + 7) / 8;
// Visual object sequence, visual object, video object layer with both
// matrices, the signature, the VOP header but for its modulo_time_base,
// stuffing, and the word the bit writer's flush stores past the last byte.
constexpr int64_t kWorstHeaderBytes = 1024;

// The descriptor's rectangle is the size given at creation, inside the
// caller's bytes, in a layout the encoder reads.
CodecStatus CheckPicture(const VantoParams* ctx)
{
    const VantoPixMap* pm = ctx->pixMap;
    if (!Compress_KnownPixelFormat(ctx->pixelFormat))
        return kStatusUnsupported;
    const int64_t width = int64_t(pm->right) - pm->left;
    const int64_t height = int64_t(pm->bottom) - pm->top;
    if (width != ctx->pictureWidth || height != ctx->pictureHeight)
        return kStatusFrameFailed;
    if (!ConvertIn_SourceFits(pm, ctx->pixelFormat, ctx->inputBytes))
        return kStatusFrameFailed;
    return kStatusOK;
}

template <typename T>
void Swap(T& a, T& b)
{
    T t = a;
    a = b;
    b = t;
}

// The exchanges that keep planes and arrays in their roles (see
// Compress_Frame); undone in reverse when rate control refuses the picture.
struct Swaps {
    bool planes = false;
    bool motion = false;
    bool colocated = false;
};

Swaps ApplySwaps(VantoParams* ctx, int32_t type)
{
    EncoderState* enc = &ctx->encoder;
    Swaps done;
    if (type != VOP_B) {
        Compress_SwapCurrentAndReference(ctx->vop);
        done.planes = true;
        if (type != VOP_NOT_CODED) {
            Swap(enc->refMotion, enc->forwardMotion);
            done.motion = true;
        }
    } else if (ctx->lastVopMode != VOP_B) {
        Swap(enc->refMotion, enc->forwardMotion);
        Swap(enc->refModes, enc->mbModes);
        done.colocated = true;
    }
    return done;
}

void UndoSwaps(VantoParams* ctx, const Swaps& done)
{
    EncoderState* enc = &ctx->encoder;
    if (done.colocated) {
        Swap(enc->refMotion, enc->forwardMotion);
        Swap(enc->refModes, enc->mbModes);
    }
    if (done.motion)
        Swap(enc->refMotion, enc->forwardMotion);
    if (done.planes)
        Compress_SwapCurrentAndReference(ctx->vop);
}

void PointSourceAt(Vop* vop, const IPF* node)
{
    vop->srcY = node->y;
    vop->srcCb = node->u;
    vop->srcCr = node->v;
}

// Enlarges the output buffer, when it must, for any VOP this call can write.
// Its modulo_time_base has a bit for every second from the last reference's
// up to its own time, which is no later than this call's picture (a B-VOP
// counts from the reference before, but not past its future reference, whose
// VOP had the room already). False when the memory cannot be had.
bool MakeOutputRoom(VantoParams* ctx)
{
    const Vop* vop = ctx->vop;
    const int64_t seconds = int64_t(ctx->frameNumber) * ctx->fixedTimeIncrement / vop->timeResolution;
    const int64_t run = seconds > vop->currentSeconds ? seconds - vop->currentSeconds : 0;
    const int64_t bytes = Compress_OutputCapacity(vop->mbCount, run);
    if (bytes < 0)
        return false;
    if (bytes <= ctx->length)
        return true;
    auto* buffer = static_cast<uint8_t*>(Mem_Calloc(size_t(bytes), 1));
    if (!buffer)
        return false;
    Mem_Free(ctx->outputBuffer);
    ctx->outputBuffer = buffer;
    ctx->data = buffer;
    ctx->length = int32_t(bytes);
    return true;
}

}  // namespace

void Compress_SwapCurrentAndReference(Vop* vop)
{
    Swap(vop->curY, vop->fwdY);
    Swap(vop->curCb, vop->fwdCb);
    Swap(vop->curCr, vop->fwdCr);
}

CodecStatus Compress_SetFrameRate(VantoParams* ctx, int64_t rateNum, int64_t rateDen)
{
    if (!ctx || !ctx->encoder.isEncoder || !ctx->vop || ctx->encoder.vopsOut > 0)
        return kStatusFrameFailed;
    if (rateNum <= 0 || rateDen <= 0)
        return kStatusUnsupported;
    // The nearest fraction whose terms fit the VOL's 16-bit resolution (the
    // last continued-fraction convergent that does); exact for the usual
    // rates, which reduce to terms that fit.
    constexpr int64_t kMaxTerm = 0xFFFF;
    int64_t num = rateNum, den = rateDen;
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (den != 0) {
        const int64_t a = num / den;
        if (a > kMaxTerm || a * p1 + p0 > kMaxTerm || a * q1 + q0 > kMaxTerm)
            break;
        const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const int64_t rest = num - a * den;
        num = den;
        den = rest;
    }
    if (p1 < 1 || q1 < 1)
        return kStatusUnsupported;
    ctx->vop->timeResolution = int32_t(p1);
    ctx->fixedTimeIncrement = int32_t(q1);
    return kStatusOK;
}

int64_t Compress_OutputCapacity(int32_t mbCount, int64_t runSeconds)
{
    constexpr int64_t kLimit = kBitStreamWriterMaxBytes;
    if (mbCount < 1 || runSeconds < 0 || runSeconds / 8 > kLimit)
        return -1;
    const int64_t bytes = int64_t(mbCount) * kWorstMacroBlockBytes + kWorstHeaderBytes + (runSeconds + 7) / 8;
    return bytes > kLimit ? -1 : bytes;
}

bool Compress_KnownPixelFormat(int32_t code)
{
    switch (code) {
    case kPixRGB24:
    case kPixBGR24:
    case kPixARGB:
    case kPixBGRA:
    case kPixUYVY:
    case kPixYUYV:
    case kPixYUYVSigned:
    case kPixI420:
    case kPixPlanarPointers:
    case kPixPlanarOffsets:
    case kPixYV12:
        return true;
    default:
        return false;
    }
}

int32_t Compress_ImportPixMap(VantoPixMap* pm, int32_t code, Plane* y, Plane* u, Plane* v)
{
    switch (code) {
    case kPixRGB24:
        gHooks.ConvertIn_RGB24(pm, y, u, v);
        break;
    case kPixBGR24:
        gHooks.ConvertIn_BGR24(pm, y, u, v);
        break;
    case kPixARGB:
        gHooks.ConvertIn_XRGB32Avg(pm, y, u, v);
        break;
    case kPixBGRA:
        gHooks.ConvertIn_BGRX32(pm, y, u, v);
        break;
    case kPixUYVY:
        gHooks.ConvertIn_UYVY(pm, y, u, v);
        break;
    case kPixYUYV:
        gHooks.ConvertIn_YUYV(pm, y, u, v);
        break;
    case kPixYUYVSigned:
        ConvertIn_YUYVSigned(pm, y, u, v);
        break;
    case kPixI420:
        ConvertIn_I420(pm, y, u, v);
        break;
    case kPixPlanarPointers:
        // The pointer block lists its chroma planes the other way round.
        ConvertIn_PlanarPointers(pm, y, v, u);
        break;
    case kPixPlanarOffsets:
        YUV420_BYREF_APPLE_to_YUV420(pm, y, u, v);
        break;
    case kPixYV12:
        ConvertIn_I420(pm, y, v, u);
        break;
    default:
        break;
    }
    return 0;
}

void Compress_LoadInputFrame(VantoParams* ctx)
{
    Vop* vop = ctx->vop;
    VantoPixMap* pm = ctx->pixMap;
    const int32_t width = pm->right - pm->left;
    const int32_t height = pm->bottom - pm->top;
    if ((width == ctx->codedWidth && height == ctx->codedHeight) || !ctx->resizeY) {
        Compress_ImportPixMap(pm, ctx->pixelFormat, vop->srcY, vop->srcCb, vop->srcCr);
        return;
    }
    Compress_ImportPixMap(pm, ctx->pixelFormat, ctx->resizeY, ctx->resizeCb, ctx->resizeCr);
    ScaleFrame(width, height, ctx->codedWidth, ctx->codedHeight, ctx->resizeY, ctx->resizeCb, ctx->resizeCr,
               vop->srcY, vop->srcCb, vop->srcCr);
}

void Compress_ExtendInputPlanes(VantoParams* ctx)
{
    Vop* vop = ctx->vop;
    Vop_ExtendPlanes(vop->srcY, vop->srcCb, vop->srcCr, ctx->codedWidth, ctx->codedHeight);
    // A planar picture of an odd width or height also carries the chroma of
    // its last luma column and row: it replaces the repeated one, and the
    // chroma borders are extended again from it.
    const VantoPixMap* pm = ctx->pixMap;
    if (pm->right - pm->left != ctx->codedWidth || pm->bottom - pm->top != ctx->codedHeight)
        return;
    int32_t columns = 0, rows = 0;
    ConvertIn_PlanarChromaEdge(pm, ctx->pixelFormat, ctx->inputBytes, vop->srcCb, vop->srcCr, &columns, &rows);
    if (columns == ctx->codedWidth / 2 && rows == ctx->codedHeight / 2)
        return;
    for (Plane* p : {vop->srcCb, vop->srcCr}) {
        Plane_ExtendLeftRight(p, 8, columns + 7);
        Plane_ExtendTopBottom(p, 8, rows + 7);
    }
}

void Compress_MeasureInputFrame(IPF* node, int32_t mbCount, int32_t width, int32_t /*height*/)
{
    const int32_t mbWidth = (width + 15) / 16;
    const Plane* y = node->y;
    int32_t total = 0;
    for (int32_t i = 0; i < mbCount; i++) {
        const int32_t row = i / mbWidth, column = i % mbWidth;
        int32_t mean = 0;
        const int32_t activity =
            gHooks.BlockDeviation16(y->origin + int64_t(16) * row * y->stride + 16 * column, y->stride, &mean);
        node->mbStats[i].mean = mean;
        node->mbStats[i].activity = activity;
        total += activity;
    }
    node->totalActivity = total;
}

namespace {

// The input picture with the given frame number among the picture last
// coded and the queues, each searched from its newest end; null if none.
IPF* FindPicture(EncoderState* enc, int32_t frameNumber)
{
    if (enc->currentFrame && enc->currentFrame->frameNumber == frameNumber)
        return enc->currentFrame;
    for (IPFList* list : {&enc->bQueue, &enc->readyQueue, &enc->freeFrames})
        for (IPF* n = list->last; n; n = n->older)
            if (n->frameNumber == frameNumber)
                return n;
    return nullptr;
}

// Whether the picture may be a B picture: the next picture, its future
// reference at the latest (a call without a picture, or an I-VOP, makes the
// waiting B pictures P), lies within kCompressLongestBDistance of the past reference.
bool BReferencesFit(const VantoParams* ctx, const IPF* node)
{
    const int64_t pictures = int64_t(node->frameNumber) + 1 - ctx->encoder.refFrameNumber;
    return pictures * ctx->fixedTimeIncrement <= kCompressLongestBDistance;
}

// The frame-type statistic against the preceding picture (or, when it is
// gone, the last reconstruction and its vectors).
int32_t DecideVopType(VantoParams* ctx, IPF* node)
{
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    int32_t waitingB = 0;
    for (IPF* n = enc->bQueue.last; n && n->type == VOP_B; n = n->older)
        waitingB++;
    IPF* previous = FindPicture(enc, node->frameNumber - 1);
    if (previous)
        return Motion_DecideVopType(node, vop, previous->mbMotion, node->mbMotion, node->mbStats, enc->prevMbCosts,
                                    enc->options, waitingB, previous->y, previous->u, previous->v);
    return Motion_DecideVopType(node, vop, enc->refMotion, node->mbMotion, node->mbStats, enc->prevMbCosts,
                                enc->options, waitingB, vop->curY, vop->curCb, vop->curCr);
}

}  // namespace

IPF* VopModeDecision(VantoParams* ctx, IPF* node)
{
    EncoderState* enc = &ctx->encoder;
    if (node) {
        int32_t type;
        // The first picture, not the first call: a call without a picture
        // may come first, and a stream must open with an I-VOP.
        if (enc->picturesIn == 0 || ctx->framesSinceKey >= ctx->prefs.maxKeyFrameSpan || ctx->forceKey)
            type = VOP_I;
        else if (ctx->vop->vopMode == VOP_NOT_CODED)
            type = VOP_NOT_CODED;
        else {
            type = enc->seams.typePattern[0] ? EncoderSeam_DecideVopType(ctx, node) : DecideVopType(ctx, node);
            if (type == VOP_B && (enc->bRun >= ctx->bRunMax || !BReferencesFit(ctx, node)))
                type = VOP_P;
        }
        node->type = type;
        if (type != VOP_B)
            enc->refFrameNumber = node->frameNumber;
        enc->picturesIn++;
        ctx->framesSinceKey = type == VOP_I ? 0 : ctx->framesSinceKey + 1;

        if (type == VOP_B) {
            enc->bRun++;
            FrameList_PushFront(&enc->bQueue, node);
        } else {
            if (type == VOP_I || type == VOP_NOT_CODED) {
                // A picture that cannot serve as the future reference of the
                // waiting B pictures: they are coded as P before it.
                for (IPF* n = enc->bQueue.last; n && n->type == VOP_B; n = n->older)
                    n->type = VOP_P;
                std::memset(node->mbMotion, 0, sizeof(Motion4) * size_t(ctx->vop->mbCount));
                std::memset(enc->prevMbCosts, 0, sizeof(MBSad) * size_t(ctx->vop->mbCount));
            }
            enc->bRun = 0;
            if (enc->bQueue.last && enc->bQueue.last->type == VOP_B) {
                IPF* keep = enc->bQueue.last;
                while (keep && keep->type == VOP_B)
                    keep = keep->older;
                // Detach everything newer than `keep` (all of the queue when
                // no picture in it is a reference).
                IPF* detached = keep ? keep->newer : enc->bQueue.first;
                if (keep) {
                    keep->newer = nullptr;
                    enc->bQueue.last = keep;
                } else {
                    enc->bQueue.first = enc->bQueue.last = nullptr;
                }
                FrameList_PushFront(&enc->readyQueue, node);
                while (detached) {
                    IPF* next = detached->newer;
                    FrameList_PushFront(&enc->readyQueue, detached);
                    detached = next;
                }
            } else {
                FrameList_PushFront(&enc->bQueue, node);
            }
        }
    }

    else {
        // No picture follows the waiting B pictures, so none will be their
        // future reference: they are coded as P, in display order.
        for (IPF* n = enc->bQueue.last; n && n->type == VOP_B; n = n->older)
            n->type = VOP_P;
        enc->bRun = 0;
        if (enc->bQueue.last)
            enc->refFrameNumber = enc->bQueue.last->frameNumber;
    }

    // Reorder delay: the second and third pictures wait, so that B pictures
    // find their future reference. A call without a picture never waits: it
    // hands out what is held until nothing is.
    if (node && enc->picturesIn > 1 && enc->picturesIn <= 1 + ctx->bRunMax)
        return nullptr;
    if (enc->readyQueue.first &&
        (!enc->bQueue.first || enc->bQueue.first->frameNumber >= enc->readyQueue.first->frameNumber))
        return FrameList_PopBack(&enc->readyQueue);
    // A B picture waits in bQueue until its future reference comes (which
    // moves both to readyQueue) or the input ends (which retypes it as P).
    // After an end of input in mid-stream the queues are empty, so nothing
    // else holds a B picture back.
    if (enc->bQueue.first && enc->bQueue.first->type != VOP_B)
        return FrameList_PopBack(&enc->bQueue);
    return nullptr;
}

IPF* Compress_Prepass(VantoParams* ctx)
{
    if (!ctx || !ctx->encoder.isEncoder)
        return nullptr;
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    IPF* node = nullptr;
    if (ctx->pixMap->base) {
        if (CheckPicture(ctx) != kStatusOK)
            return nullptr;
        node = FrameList_PopBack(&enc->freeFrames);
        if (!node)
            return nullptr;
        node->frameNumber = ctx->frameNumber;
        PointSourceAt(vop, node);
        Compress_LoadInputFrame(ctx);
        Compress_ExtendInputPlanes(ctx);
        Compress_MeasureInputFrame(node, vop->mbCount, ctx->codedWidth, ctx->codedHeight);
    }
    return VopModeDecision(ctx, node);
}

CodecStatus Compress_Frame(VantoParams* ctx)
{
    if (!ctx || !ctx->encoder.isEncoder || !ctx->vop || !ctx->pixMap || !ctx->outputBuffer)
        return kStatusFrameFailed;
    EncoderState* enc = &ctx->encoder;
    Vop* vop = ctx->vop;
    ctx->bytesUsed = 0;
    ctx->data = ctx->outputBuffer;

    const bool given = ctx->pixMap->base != nullptr;
    if (given) {
        const CodecStatus status = CheckPicture(ctx);
        if (status != kStatusOK)
            return status;
        if (!enc->freeFrames.first)
            return kStatusNoFreeFrame;
    }
    if (!MakeOutputRoom(ctx))
        return kStatusNoMemory;

    BitStream bs;
    BitStream_OpenWriter(&bs, ctx->outputBuffer, uint32_t(ctx->length));

    IPF* picture = Compress_Prepass(ctx);
    if (!picture) {
        // Nothing held any more: a first pass of a single picture still owes
        // the log its record.
        const int32_t flushed = given ? 0 : DualPass_FlushFirstPass(ctx);
        ctx->frameNumber++;
        gHooks.EmptyMmxState();
        return flushed == 0 ? kStatusOK : kStatusFrameFailed;
    }

    PointSourceAt(vop, picture);
    const int32_t type = picture->type;
    vop->vopMode = type;
    enc->currentFrame = picture;

    if (type == VOP_I)
        vop->rounding = 1;
    else if (type == VOP_P)
        vop->rounding = ctx->lastRefVopMode == VOP_I ? 0 : uint8_t(ctx->roundingState ^ 1);
    else
        vop->rounding = 0;

    const Swaps swaps = ApplySwaps(ctx, type);

    if (EncoderSeam_BeginFrame(ctx) != 0 || RateControl_BeginFrame(ctx) != 0) {
        // The picture is dropped, but its node and the roles of planes and
        // arrays are given back, so later pictures still find a free node and
        // predict from the right reference; a refused first picture leaves
        // the I-VOP to the next one.
        UndoSwaps(ctx, swaps);
        FrameList_PushFront(&enc->freeFrames, picture);
        if (given)
            enc->picturesIn--;
        gHooks.EmptyMmxState();
        return kStatusFrameFailed;
    }
    Compress_EncodeVop(ctx, &bs, picture);

    CodecStatus result = kStatusOK;
    if (BitStream_Overrun(&bs)) {
        // Cannot happen with the worst-case buffer; a writer that stopped at
        // the end left a cut VOP, which is not handed out.
        result = kStatusFrameFailed;
    } else {
        ctx->bytesUsed = int32_t(bs.offset / 8);
    }
    const int32_t coded = vop->vopMode;
    ctx->lastWasKey = coded == VOP_I ? 1 : 0;
    ctx->lastVopMode = coded;
    if (coded == VOP_I || coded == VOP_P) {
        ctx->lastRefVopMode = coded;
        ctx->roundingState = vop->rounding;
    }
    ctx->lastQP = vop->qp;

    // A first-pass record that did not reach the log fails the picture: the
    // second pass matches records to pictures by their order.
    if (RateControl_EndFrame(ctx) != 0)
        result = kStatusFrameFailed;

    if (coded == VOP_I || coded == VOP_P)
        Vop_ExtendPlanes(vop->curY, vop->curCb, vop->curCr, vop->paddedWidth, vop->paddedHeight);

    if (enc->mode == TWOPASS_FIRST && !(enc->options & kOptFirstPassFullOutput) && enc->vopsOut > 0 &&
        result == kStatusOK)
        ctx->bytesUsed = 1;
    enc->vopsOut++;
    FrameList_PushFront(&enc->freeFrames, picture);
    ctx->frameNumber++;
    gHooks.EmptyMmxState();
    return result;
}
