#include "Decompress.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "../core/BitStream.h"
#include "../core/Div4BitsHeaders.h"
#include "../core/Memory.h"
#include "../core/Plane.h"
#include "../core/PlaneQueue.h"
#include "../core/QuantTables.h"
#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/VantoPixMap.h"
#include "../core/Vop.h"
#include "../core/VopBits.h"
#include "../pixel/RGBYUV.h"
#include "Deblocker.h"
#include "Decompress_G1.h"
#include "Div3.h"
#include "Div4Bits.h"

namespace {

// Zero bytes after the data kept in the side buffer and after every copy of
// configuration bytes. Readers stop at the end of their data (the caller's
// chunks are read in place); the zeros are there for anything that peeks.
constexpr int32_t kInputPadding = 64;
// Side buffer: its size at first use, and the most it may hold (a chunk, or
// the VOPs kept from packed chunks).
constexpr int32_t kSideBufferInitial = 0x40000;
constexpr int32_t kSideBufferLimit = 0x4000000;
// Readers count bits in 32 bits.
constexpr int32_t kReaderLimit = 0x1FFFFFFF - kInputPadding;

// Internal results of the VOP step: no VOP header could be read; the VOP
// only stands in for a picture already shown.
constexpr CodecStatus kNoVop = 2;
constexpr CodecStatus kPlaceholderVop = 6;

// Run at the exit of every decode entry point: the MMX state is emptied for
// the caller's floating point, and the kernels' non-temporal stores are
// fenced, since the caller may hand the picture to another thread and a
// release store alone does not order them.
inline void EmptyMmx()
{
    if (gHooks.EmptyMmxState)
        gHooks.EmptyMmxState();
#if defined(__SSE__)
    _mm_sfence();
#endif
}

inline void ReaderOver(BitStream* bs, uint8_t* data, int32_t bytes)
{
    bs->data = data;
    bs->offset = 0;
    bs->acc = 0;
    bs->len = uint32_t(bytes) * 8;
}

bool IsVopStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6;
}

// ---- the library's VOP decoders, by codec state --------------------------------

CodecStatus DecodeData_G2(VantoParams* ctx, BitStream* bs)
{
    return CodecStatus(G2_DecodeVop(ctx->vop, bs, ctx->quantType, ctx->spriteEnable, ctx->quarterSample,
                                    ctx->resyncMarkerDisable));
}

CodecStatus DecodeData_G1(VantoParams* ctx, BitStream* bs)
{
    return Decompress_DecodeVop_G1(ctx->vop, bs);
}

CodecStatus ReadHeader_DIV3(VantoParams* ctx, BitStream* bs)
{
    return DecodePictureHeader_DIV3(ctx, bs);
}

CodecStatus DecodeData_DIV3(VantoParams* ctx, BitStream* bs)
{
    return DecodeVop_DIV3(ctx->vop, bs);
}

const VopDecoder& VopDecoderFor(int32_t codecState)
{
    return gVopDecoders[codecState >= 1 && codecState <= 4 ? codecState : 0];
}

// ---- side buffer ------------------------------------------------------------------

// Bytes kept for later calls; a value the caller left out of range counts as none.
int32_t PendingCount(const VantoParams* ctx)
{
    const int32_t n = ctx->pendingBytes;
    if (n <= 0 || !ctx->sideBuffer || n > ctx->sideBufferSize - kInputPadding)
        return 0;
    return n;
}

// Room for `bytes` bytes of data and the padding, keeping the pending bytes.
bool SideReserve(VantoParams* ctx, int64_t bytes)
{
    if (bytes < 0 || bytes > kSideBufferLimit)
        return false;
    const int64_t need = bytes + kInputPadding;
    if (ctx->sideBuffer && ctx->sideBufferSize >= need)
        return true;
    int64_t size = std::max<int64_t>(kSideBufferInitial, int64_t(ctx->sideBufferSize) * 2);
    while (size < need)
        size *= 2;
    size = std::min<int64_t>(size, int64_t(kSideBufferLimit) + kInputPadding);
    auto* fresh = static_cast<uint8_t*>(Mem_Calloc(size_t(size), 1));
    if (!fresh)
        return false;
    const int32_t keep = PendingCount(ctx);
    if (keep > 0)
        std::memcpy(fresh, ctx->sideBuffer, size_t(keep));
    Mem_Free(ctx->sideBuffer);
    ctx->sideBuffer = fresh;
    ctx->sideBufferSize = int32_t(size);
    return true;
}

void SidePad(VantoParams* ctx, int32_t bytes)
{
    std::memset(ctx->sideBuffer + bytes, 0, kInputPadding);
}

// Keeps bytes [from, from + count) of the side buffer as the pending bytes.
void SideKeep(VantoParams* ctx, int32_t from, int32_t count)
{
    std::memmove(ctx->sideBuffer, ctx->sideBuffer + from, size_t(count));
    ctx->pendingBytes = count;
    SidePad(ctx, count);
}

// A chunk that brings no picture of its own: empty, without a VOP, or a
// not-coded VOP (what packed streams put where a VOP was sent early).
bool IsPlaceholder(const VantoParams* ctx, const uint8_t* chunk, int32_t length)
{
    int32_t type = VOP_NOT_CODED;
    if (!chunk || length <= 0)
        return true;
    return Decompress_FindCodedVop(chunk, length, ctx->timeIncrementBits, &type) < 0 || type == VOP_NOT_CODED;
}

// Queues the caller's chunk behind the pending bytes, unless it is a placeholder.
bool QueueChunk(VantoParams* ctx, const uint8_t* chunk, int32_t length)
{
    if (IsPlaceholder(ctx, chunk, length))
        return true;
    const int32_t have = PendingCount(ctx);
    if (!SideReserve(ctx, int64_t(have) + length))
        return false;
    std::memcpy(ctx->sideBuffer + have, chunk, size_t(length));
    ctx->pendingBytes = have + length;
    SidePad(ctx, ctx->pendingBytes);
    return true;
}

// ---- reference pictures and spare elements ----------------------------------------------

// Planes that a later VOP may still predict from: the newest reference, and in
// an MPEG-4 context the forward one too (the past reference of B-VOPs; the
// other decoders move it out before they read it again).
bool IsLivePlane(const VantoParams* ctx, const Plane* p)
{
    const Vop* v = ctx->vop;
    if (!p || !v)
        return false;
    if (p == v->newY || p == v->newCb || p == v->newCr)
        return true;
    return ctx->codecState == kCodecStateMPEG4 && (p == v->fwdY || p == v->fwdCb || p == v->fwdCr);
}

bool PlanesLive(const VantoParams* ctx, const Plane* y, const Plane* cb, const Plane* cr)
{
    return IsLivePlane(ctx, y) || IsLivePlane(ctx, cb) || IsLivePlane(ctx, cr);
}

bool ElementPlanesLive(const VantoParams* ctx, const PlaneQElem* e)
{
    return PlanesLive(ctx, e->y, e->cb, e->cr);
}

// Per-macroblock stores that the next B-VOP reads (those of the last reference).
bool ElementStoresLive(const VantoParams* ctx, const PlaneQElem* e)
{
    const Vop* v = ctx->vop;
    return (e->mbFlags && e->mbFlags == v->refFlags) || (e->mbMotion && e->mbMotion == v->refMotion);
}

void ExchangePlanes(PlaneQElem* a, PlaneQElem* b)
{
    std::swap(a->y, b->y);
    std::swap(a->cb, b->cb);
    std::swap(a->cr, b->cr);
    std::swap(a->mbDecoded, b->mbDecoded);
}

// A free element whose planes and stores no picture needs, other than a and
// b. The search runs backwards from the cursor, so that the element taken is
// the one decoded last (its memory the warmest) and the one the cursor
// reaches last.
PlaneQElem* FindSpare(const VantoParams* ctx, const PlaneQElem* a, const PlaneQElem* b)
{
    PlaneQElem* f = ctx->cursor;
    for (uint32_t i = 0; i < ctx->ring->count; i++) {
        f = f->prev;
        if (f == a || f == b || f == ctx->heldFrame || !f->isFree || !f->notReference || !f->y || !f->cb ||
            !f->cr)
            continue;
        if (!ElementPlanesLive(ctx, f) && !ElementStoresLive(ctx, f))
            return f;
    }
    return nullptr;
}

void CopyPicture(Plane* y, Plane* cb, Plane* cr, PlaneQElem* to)
{
    Plane_CopyTo(y, to->y);
    Plane_CopyTo(cb, to->cb);
    Plane_CopyTo(cr, to->cr);
}

// ---- pipeline state -------------------------------------------------------------------

// The element whose picture waits to be handed out, or null. A held element
// that is free again was given back by a reset (the add-ons' reset marks
// every element free): its picture is from before the reset.
PlaneQElem* HeldFrame(VantoParams* ctx)
{
    PlaneQElem* h = ctx->heldFrame;
    if (h && h->isFree) {
        ctx->heldFrame = nullptr;
        return nullptr;
    }
    return h;
}

void RecordReferences(const Vop* v, PlaneQElem* out)
{
    out->refNewY = v->newY;
    out->refNewCb = v->newCb;
    out->refNewCr = v->newCr;
    out->refFwdY = v->fwdY;
    out->refFwdCb = v->fwdCb;
    out->refFwdCr = v->fwdCr;
    out->refNewQP = v->newQP;
}

// The ring element whose picture the planes are, or null.
PlaneQElem* ElementShowing(const VantoParams* ctx, const Plane* y)
{
    for (uint32_t i = 0; i < ctx->ring->count && y; i++)
        if (ctx->ring->head[i].y == y)
            return &ctx->ring->head[i];
    return nullptr;
}

// Deblocks a picture by its planes (a B picture, a dropped reference). The
// ring element that shows them is marked deblocked, so that its delivery
// does not filter it again. Planes that no element shows or one given back
// already shows (delivered before the picture stopped being a reference,
// deblocked from a copy then) are seen by nobody and left alone.
void PostProcessPlanes(VantoParams* ctx, Plane* y, Plane* cb, Plane* cr, uint8_t qp, int32_t vopMode,
                       PostProcessLevel level)
{
    PlaneQElem* shown = ElementShowing(ctx, y);
    if (!shown || shown->isFree)
        return;
    PlaneQElem temp{};
    temp.next = temp.prev = &temp;
    temp.y = y;
    temp.cb = cb;
    temp.cr = cr;
    temp.qp = qp;
    temp.notReference = 1;
    temp.owner = ctx;
    temp.vopMode = vopMode;
    Decompress_PostProcess(&temp, level);
    if (temp.isPostProcessed)
        shown->isPostProcessed = 1;
}

// Deblocks an element that has been handed out. When its planes are still a
// reference, the element takes a copy of them from a spare element and the
// copy is filtered; without a spare it stays unfiltered.
void PostProcessHandedOut(VantoParams* ctx, PlaneQElem* x, PostProcessLevel level, const PlaneQElem* avoid)
{
    if (level > 0 && ElementPlanesLive(ctx, x)) {
        PlaneQElem* f = FindSpare(ctx, x, avoid);
        if (!f)
            return;
        CopyPicture(x->y, x->cb, x->cr, f);
        f->mbDecoded = x->mbDecoded;
        ExchangePlanes(x, f);
        // The element now shows a copy that nothing predicts from (the
        // newest picture's element is still marked as the reference).
        x->notReference = 1;
    }
    Decompress_PostProcess(x, level);
}

// ---- one VOP ----------------------------------------------------------------------------

// The VOP ends at the next byte boundary: the bytes read up to there.
void CountBytesUsed(VantoParams* ctx, BitStream* bs)
{
    BitStream_SkipToNextByte(bs);
    ctx->bytesUsed = int32_t(std::min<uint32_t>(bs->offset / 8, uint32_t(INT32_MAX)));
}

CodecStatus Decompress_DecodeVopData(VantoParams* ctx, BitStream* bs)
{
    const CodecStatus status = VopDecoderFor(ctx->codecState).decodeData(ctx, bs);
    CountBytesUsed(ctx, bs);
    return status;
}

// What reading a VOP header changes in the Vop: its type and the time line.
struct VopHeaderState {
    int32_t vopMode, timeBase, currentSeconds, moduloTimeBase, refTimes;
    int64_t vopTime, trd, lastRefTime;
};

VopHeaderState SaveHeaderState(const Vop* v)
{
    return {v->vopMode, v->timeBase, v->currentSeconds, v->moduloTimeBase, v->refTimes,
            v->vopTime, v->trd,     v->lastRefTime};
}

void RestoreHeaderState(Vop* v, const VopHeaderState& t)
{
    v->vopMode = t.vopMode;
    v->timeBase = t.timeBase;
    v->currentSeconds = t.currentSeconds;
    v->moduloTimeBase = t.moduloTimeBase;
    v->refTimes = t.refTimes;
    v->vopTime = t.vopTime;
    v->trd = t.trd;
    v->lastRefTime = t.lastRefTime;
}

// Whether a time is not after the newest reference's, on the 32-bit time
// line of the VOP times.
bool NotAfter(int64_t time, int64_t newestReference)
{
    return int32_t(uint32_t(uint64_t(time)) - uint32_t(uint64_t(newestReference))) <= 0;
}

// The part of a time line that the VOP header reader keeps in a Vop.
void PutTimes(Vop* v, const StreamTimes& t)
{
    v->timeBase = t.timeBase;
    v->currentSeconds = t.currentSeconds;
    v->lastRefTime = t.lastRefTime;
    v->trd = t.trd;
    v->refTimes = t.refTimes;
    v->fieldTimeUnit = t.fieldTimeUnit;
}

void GetTimes(StreamTimes* t, const Vop& v)
{
    t->timeBase = v.timeBase;
    t->currentSeconds = v.currentSeconds;
    t->lastRefTime = v.lastRefTime;
    t->trd = v.trd;
    t->refTimes = v.refTimes;
    t->fieldTimeUnit = v.fieldTimeUnit;
}

// Whether the MPEG-4 VOP whose header was just read (the reader at vop_coded)
// is a placeholder: a not-coded VOP that a packed stream puts in the place of
// a B-VOP it sent early, in the chunk of the reference before it. Once the
// two VOPs of such a chunk arrive as chunks of their own (a raw stream), the
// placeholder follows the B-VOP it stands for; it repeats the time of the
// newest reference, or comes right after a B-VOP in a stream whose writer
// marks its B-VOPs packed. A not-coded VOP with a time of its own, after the
// newest reference, is a picture the writer skipped and is shown; so is one
// before any B-VOP since the context was made or reset, which has none to
// stand for. The B-VOPs count as read, whether or not they could be decoded
// (one after a seek whose past reference the seek never read): what is a
// placeholder is the stream's, the same from wherever its decoding started.
bool IsPlaceholderVop(const VantoParams* ctx, const BitStream* bs, const VopHeaderState& before)
{
    const Vop* v = ctx->vop;
    if (ctx->codecState != kCodecStateMPEG4 || v->vopMode == VOP_NOT_CODED || v->vopMode == VOP_B ||
        !ctx->readB || BitStream_BitsLeft(bs) < 1 || BitStream_ShowBits(bs, 1) != 0)
        return false;
    if (ctx->packedBVops && ctx->afterB)
        return true;
    return NotAfter(v->vopTime, before.lastRefTime);
}

// The reference sets a VOP decoder moves before it decodes a picture.
struct ReferenceSets {
    Plane *oldY, *oldCb, *oldCr, *fwdY, *fwdCb, *fwdCr, *newY, *newCb, *newCr;
    uint8_t oldQP, fwdQP, newQP;
    uint16_t* refFlags;
    Motion4* refMotion;
    int32_t refVopCount;
};

ReferenceSets SaveReferences(const Vop* v)
{
    return {v->oldY,   v->oldCb,  v->oldCr,  v->fwdY,  v->fwdCb,    v->fwdCr,     v->newY,      v->newCb,
            v->newCr,  v->oldQP,  v->fwdQP,  v->newQP, v->refFlags, v->refMotion, v->refVopCount};
}

void RestoreReferences(Vop* v, const ReferenceSets& r)
{
    v->oldY = r.oldY, v->oldCb = r.oldCb, v->oldCr = r.oldCr, v->oldQP = r.oldQP;
    v->fwdY = r.fwdY, v->fwdCb = r.fwdCb, v->fwdCr = r.fwdCr, v->fwdQP = r.fwdQP;
    v->newY = r.newY, v->newCb = r.newCb, v->newCr = r.newCr, v->newQP = r.newQP;
    v->refFlags = r.refFlags;
    v->refMotion = r.refMotion;
    v->refVopCount = r.refVopCount;
}

// Every row's border right of the padded width takes the sample in column
// width - 1 (width 1 .. padded width of the plane's picture).
void ExtendRightFrom(Plane* p, int32_t border, int32_t paddedWidth, int32_t width)
{
    if (width < 1 || width > paddedWidth || border + paddedWidth > p->stride)
        return;
    for (int32_t r = 0; r < p->rows; r++) {
        uint8_t* row = p->buffer + int64_t(r) * p->stride;
        std::memset(row + border + paddedWidth, row[border + width - 1], size_t(p->stride - border - paddedWidth));
    }
}

// Clears the border above and below the padded height in columns width ..
// paddedWidth - 1 (counted from the picture's first column).
void ClearBorderColumns(Plane* p, int32_t border, int32_t paddedWidth, int32_t paddedHeight, int32_t width)
{
    if (width < 0 || width >= paddedWidth || border + paddedWidth > p->stride || border + paddedHeight > p->rows)
        return;
    for (int32_t r = 0; r < p->rows; r++)
        if (r < border || r >= border + paddedHeight)
            std::memset(p->buffer + int64_t(r) * p->stride + border + width, 0, size_t(paddedWidth - width));
}

// Copies the samples of columns x .. x + w - 1 and rows y .. y + h - 1 of a
// plane's picture (w and h at most 16) to keep, or from it with `restore`.
void CopyPictureSamples(Plane* p, int32_t border, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* keep,
                        bool restore)
{
    if (x < 0 || y < 0 || w < 1 || h < 1 || w > 16 || h > 16 || border + x + w > p->stride ||
        border + y + h > p->rows)
        return;
    for (int32_t r = 0; r < h; r++) {
        uint8_t* row = p->buffer + int64_t(border + y + r) * p->stride + border + x;
        if (restore)
            std::memcpy(row, keep + 16 * r, size_t(w));
        else
            std::memcpy(keep + 16 * r, row, size_t(w));
    }
}

// 0, 3 when the picture data could not be decoded, kNoVop when there was no
// VOP, kPlaceholderVop for a placeholder (nothing decoded; bytesUsed counts
// its bytes).
CodecStatus Decompress_DecodeVop(VantoParams* ctx, BitStream* bs)
{
    const VopDecoder& d = VopDecoderFor(ctx->codecState);
    if (!d.decodeData)
        return kNoVop;
    const VopHeaderState before = SaveHeaderState(ctx->vop);
    if (d.readHeader && d.readHeader(ctx, bs) != 0)
        return kNoVop;
    if (IsPlaceholderVop(ctx, bs, before)) {
        RestoreHeaderState(ctx->vop, before);
        BitStream_SkipBits(bs, 1);  // vop_coded
        CountBytesUsed(ctx, bs);
        return kPlaceholderVop;
    }
    ctx->afterB = ctx->vop->vopMode == VOP_B;
    ctx->readB = ctx->readB || ctx->afterB;
    // A picture that cannot be decoded is no picture: the references stay
    // those before it, so that the next picture predicts from the last one
    // decoded and the pictures the failed one moved out of the references
    // are still deblocked when the next one does.
    const ReferenceSets references = SaveReferences(ctx->vop);
    if (Decompress_DecodeVopData(ctx, bs) != 0) {
        RestoreReferences(ctx->vop, references);
        return kStatusFrameFailed;
    }

    Vop* v = ctx->vop;
    int32_t width = v->paddedWidth, height = v->paddedHeight;
    const bool oldXvid = ctx->padToVolSize && ctx->sourceEncoderKind == kSourceXviD;
    if (ctx->padToVolSize) {
        // Extend from the VOL's picture size; a size the planes cannot hold
        // falls back to the padded one.
        const int32_t volWidth = oldXvid ? v->paddedWidth : ctx->codedWidth;
        if (volWidth > 0 && volWidth <= v->paddedWidth)
            width = volWidth;
        if (ctx->codedHeight > 0 && ctx->codedHeight <= v->paddedHeight)
            height = ctx->codedHeight;
    }
    // Old Xvid builds keep the samples between the picture's width and the
    // padded one, below the picture's height too (where the rest of the rows
    // repeat the picture's last row), and fill the border beyond the padded
    // width with the picture's last column. The border above the picture and
    // below the padded height they never write in those columns: libxvid's
    // decoder holds zeros there, as its pictures are made, and so do these.
    const bool keepRight = oldXvid && ctx->codedWidth > 0 && ctx->codedWidth < v->paddedWidth;
    const bool keepCorner = keepRight && height < v->paddedHeight;
    Plane* planes[3] = {v->curY, v->curCb, v->curCr};
    uint8_t corner[3][16 * 16];
    auto copyCorner = [&](int32_t k, bool restore) {
        const int32_t s = k ? 2 : 1;
        CopyPictureSamples(planes[k], 16 / s, ctx->codedWidth / s, height / s, v->paddedWidth / s - ctx->codedWidth / s,
                           v->paddedHeight / s - height / s, corner[k], restore);
    };
    for (int32_t k = 0; k < 3 && keepCorner; k++)
        copyCorner(k, false);
    Vop_ExtendPlanes(v->curY, v->curCb, v->curCr, width, height);
    for (int32_t k = 0; k < 3 && keepRight; k++) {
        if (keepCorner)
            copyCorner(k, true);
        const int32_t s = k ? 2 : 1;
        ExtendRightFrom(planes[k], 16 / s, v->paddedWidth / s, ctx->codedWidth / s);
        ClearBorderColumns(planes[k], 16 / s, v->paddedWidth / s, v->paddedHeight / s, ctx->codedWidth / s);
    }
    return kStatusOK;
}

// The bytes one call decodes: the VOPs kept from an earlier chunk (the
// caller's chunk then waits behind them), or the caller's chunk itself, read
// in place: every reader stops at the end of its data, so no copy is needed.
struct PipelineInput {
    const uint8_t* bytes;
    int32_t count;
    bool fromPending;
};

// False when the caller's chunk is too long for a reader.
bool ChooseInput(VantoParams* ctx, const uint8_t* chunk, int32_t length, PipelineInput* in)
{
    in->fromPending = PendingCount(ctx) > 0;
    if (in->fromPending) {
        in->bytes = ctx->sideBuffer;
        in->count = ctx->pendingBytes;
        return true;
    }
    ctx->pendingBytes = 0;
    in->bytes = chunk;
    in->count = length;
    return length <= kReaderLimit;
}

// Gives the element free at the cursor the planes it is decoded into: those
// of the spare element decoded last, which are still in the caches (the
// cursor would otherwise take every element's memory in turn, all of it cold
// again by then). After a long run of B-VOPs the cursor comes round to planes
// or stores that the B-VOPs still predict from: the element then must take a
// spare's, and its stores too. False when it cannot be decoded into; with
// `look` only that is told, and nothing exchanged.
bool TakePlanes(VantoParams* ctx, PlaneQElem* e, bool look = false)
{
    const bool live = ElementPlanesLive(ctx, e) || ElementStoresLive(ctx, e);
    PlaneQElem* f = FindSpare(ctx, e, nullptr);
    if (!f || look)
        return f || !live;
    ExchangePlanes(e, f);
    if (live) {
        std::swap(e->mbFlags, f->mbFlags);
        std::swap(e->mbMotion, f->mbMotion);
    }
    return true;
}

// The five status flags of an element, kept while it is decoded into.
struct ElementMarks {
    uint8_t isFree, isDecoded, notReference, isDelivered, isPostProcessed;
};

ElementMarks SaveMarks(const PlaneQElem* e)
{
    return {e->isFree, e->isDecoded, e->notReference, e->isDelivered, e->isPostProcessed};
}

void RestoreMarks(PlaneQElem* e, const ElementMarks& m)
{
    e->isFree = m.isFree;
    e->isDecoded = m.isDecoded;
    e->notReference = m.notReference;
    e->isDelivered = m.isDelivered;
    e->isPostProcessed = m.isPostProcessed;
}

// Points the reader at the input and the VOP's current picture at the
// element; before the first VOP of a context the newest reference is the
// element before it.
void StartDecode(VantoParams* ctx, PlaneQElem* e, const PipelineInput& in)
{
    e->isFree = e->isDecoded = e->notReference = e->isDelivered = e->isPostProcessed = 0;
    ctx->bytesUsed = 0;
    ReaderOver(&ctx->bitStream, const_cast<uint8_t*>(in.bytes), in.count);
    Vop* vop = ctx->vop;
    vop->curY = e->y;
    vop->curCb = e->cb;
    vop->curCr = e->cr;
    vop->curFlags = e->mbFlags;
    vop->curMotion = e->mbMotion;
    if (!vop->newY) {
        vop->newY = e->prev->y;
        vop->newCb = e->prev->cb;
        vop->newCr = e->prev->cr;
    }
}

// The picture just decoded into e, and the element before it no longer the
// newest reference.
void RecordDecoded(const Vop* vop, PlaneQElem* e)
{
    e->qp = vop->qp;
    e->isDecoded = 1;
    e->prev->notReference = 1;
    e->time = uint32_t(uint64_t(vop->vopTime));
    e->vopMode = vop->vopMode;
    e->mbDecoded = vop->mbDecoded;
}

// The count of B-VOPs in a row, and the display order after a B-VOP: it is
// shown at once, from p's place when the reference waiting to be shown sits
// there (that reference moves to e). Returns the element that shows the B
// picture, or null after any other VOP.
PlaneQElem* ReorderB(VantoParams* ctx, PlaneQElem* e, PlaneQElem* held, bool isB)
{
    if (!isB) {
        ctx->bRun = 0;
        return nullptr;
    }
    if (ctx->bRun < INT32_MAX)
        ctx->bRun++;
    ctx->bRunMax = std::max(ctx->bRunMax, ctx->bRun);
    ctx->lowDelay = 0;
    e->notReference = 1;
    PlaneQElem* p = e->prev;
    if (held && held == p) {
        ExchangePlanes(e, p);
        ctx->heldFrame = e;
        return p;
    }
    return e;
}

// Whether bytes hold a coded B-VOP whose header reads whole, marker bits and
// all: what a packed chunk carries behind its VOP, for the placeholder in the
// chunk after it, and what the places of a track's pictures are counted by.
// The rest of a chunk that holds none (damaged VOP headers, or a reference
// that no placeholder waits for) is not kept, so that a track whose chunks
// carry such VOPs keeps nothing waiting, however long.
bool HoldsPackedVop(const VantoParams* ctx, const uint8_t* bytes, int32_t count)
{
    for (int32_t at = 0; count > 4 && at < count;) {
        int32_t type = VOP_NOT_CODED;
        const int32_t found = Decompress_FindCodedVop(bytes + at, count - at, ctx->timeIncrementBits, &type);
        if (found < 0)
            return false;
        if (type == VOP_B)
            return true;
        at += found + 4;
    }
    return false;
}

// Whether the first coded VOP of a chunk whose header reads whole is an
// I-VOP: a key chunk.
bool StartsWithIntra(const VantoParams* ctx, const uint8_t* chunk, int32_t length)
{
    for (int32_t at = 0; chunk && at < length;) {
        int32_t type = VOP_NOT_CODED;
        const int32_t found = Decompress_FindCodedVop(chunk + at, length - at, ctx->timeIncrementBits, &type);
        if (found < 0)
            return false;
        if (type != VOP_NOT_CODED)
            return type == VOP_I;
        at += found + 4;
    }
    return false;
}

// The bytes up to and with the first VOP start code (all of them without one).
int32_t PastFirstVop(const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; bytes && i + 3 < count; i++)
        if (IsVopStartCode(bytes + i))
            return i + 4;
    return count;
}

// What follows the VOP of an MPEG-4 call (ctx->bytesUsed: its end): the rest
// of a packed chunk is kept, and while kept VOPs are being decoded the
// caller's chunks wait behind them. False when a chunk could not be kept.
bool KeepPackedRest(VantoParams* ctx, const PipelineInput& in, const uint8_t* chunk, int32_t length)
{
    // A VOP's data holds no start code: one that damaged data read past
    // ends where the next VOP starts.
    const int32_t first = PastFirstVop(in.bytes, in.count);
    const int32_t after = PastFirstVop(in.bytes + first, in.count - first);
    const int32_t next = after < in.count - first ? first + after - 4 : in.count;
    const int32_t used = std::min({std::max(ctx->bytesUsed, 0), in.count, next});
    const int32_t rest = in.count - used;
    if (in.fromPending) {
        ctx->bytesUsed = 0;
        if (HoldsPackedVop(ctx, ctx->sideBuffer + used, rest))
            SideKeep(ctx, used, rest);
        else
            ctx->pendingBytes = 0;
        return QueueChunk(ctx, chunk, length);
    }
    if (rest > 4) {
        ctx->lowDelay = 0;
        if (HoldsPackedVop(ctx, in.bytes + used, rest)) {
            if (!SideReserve(ctx, rest))
                return false;
            std::memcpy(ctx->sideBuffer, in.bytes + used, size_t(rest));
            ctx->pendingBytes = rest;
            SidePad(ctx, rest);
            ctx->bytesUsed = length;
        }
    }
    return true;
}

// The picture handed out by this call (null for none), and the deblocking of
// the picture that has just stopped being a reference. shownB is the element
// showing a B picture, if the VOP was one.
PlaneQElem* HandOut(VantoParams* ctx, PlaneQElem* e, PlaneQElem* held, PlaneQElem* shownB, PostProcessLevel level)
{
    Vop* vop = ctx->vop;
    PlaneQElem* p = e->prev;
    if (ctx->lowDelay) {
        ctx->heldFrame = nullptr;
        if (p != e && !p->isDelivered)
            PostProcessHandedOut(ctx, p, level, e);
        return e;
    }
    if (shownB) {
        PostProcessPlanes(ctx, vop->curY, vop->curCb, vop->curCr, vop->qp, e->vopMode, level);
        return shownB;
    }
    // The reference decoded before this one goes out now, this one waits.
    // With none waiting (the first picture of a delayed stream, the first
    // after a reset, or one shown already while the stream seemed low-delay)
    // nothing goes out for this chunk.
    ctx->heldFrame = e;
    PostProcessPlanes(ctx, vop->oldY, vop->oldCb, vop->oldCr, vop->oldQP, e->vopMode, level);
    return held;
}

// One decode: the next kept VOP if there is one (the caller's chunk then
// waits), else the caller's chunk.
CodecStatus RunPipeline(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level, const uint8_t* chunk,
                        int32_t length)
{
    ctx->placeholder = 0;
    PlaneQElem* e = ctx->cursor;
    if (!e->isFree || !e->notReference)
        return kStatusNoFreeFrame;
    PlaneQElem* held = HeldFrame(ctx);
    if (!TakePlanes(ctx, e))
        return kStatusNoFreeFrame;
    if (!chunk || length < 0)
        length = 0;
    // A key chunk starts afresh, as a seek to it starts: what still waits of
    // the chunks before it (the VOP of a packed chunk whose placeholder never
    // came, extra VOPs) is dropped.
    if (ctx->codecState == kCodecStateMPEG4 && PendingCount(ctx) > 0 && StartsWithIntra(ctx, chunk, length))
        ctx->pendingBytes = 0;
    PipelineInput in;
    if (!ChooseInput(ctx, chunk, length, &in)) {
        *out = nullptr;
        return kStatusFrameFailed;
    }

    const ElementMarks marks = SaveMarks(e);
    StartDecode(ctx, e, in);
    CodecStatus status = Decompress_DecodeVop(ctx, &ctx->bitStream);
    EmptyMmx();
    if (status == kPlaceholderVop) {
        // The picture it stands for has been handed out already: nothing is
        // decoded or handed out, and a caller's chunk that was only this
        // holds no place of its own. What follows it is kept as any packed
        // rest.
        RestoreMarks(e, marks);
        ctx->placeholder = !in.fromPending;
        *out = nullptr;
        return KeepPackedRest(ctx, in, chunk, length) ? kStatusOK : kStatusFrameFailed;
    }
    if (status == kNoVop || status == kStatusFrameFailed) {
        // Nothing was decoded, or the picture could not be: the element goes
        // back to the ring as it was, with the cursor still on it, the marks
        // and the pictures stay as they were, and no picture is handed out
        // for this chunk. So a run of failed chunks, however long, keeps no
        // element and leaves the elements the caller still holds alone. The
        // VOPs after the one that failed wait as those after one decoded do.
        RestoreMarks(e, marks);
        if (ctx->codecState == kCodecStateMPEG4) {
            ctx->bytesUsed = in.count;
            KeepPackedRest(ctx, in, chunk, length);
        } else if (in.fromPending) {
            ctx->pendingBytes = 0;
            QueueChunk(ctx, chunk, length);
        }
        ctx->bytesUsed = 0;
        *out = nullptr;
        return status == kStatusFrameFailed || VopDecoderFor(ctx->codecState).decodeData ? kStatusFrameFailed
                                                                                        : kStatusUnsupported;
    }

    Vop* vop = ctx->vop;
    RecordDecoded(vop, e);
    PlaneQElem* shownB = ReorderB(ctx, e, held, vop->vopMode == VOP_B && ctx->codecState == kCodecStateMPEG4);
    ctx->cursor = e->next;
    if (ctx->codecState == kCodecStateMPEG4) {
        if (!KeepPackedRest(ctx, in, chunk, length) && status == kStatusOK)
            status = kStatusFrameFailed;
        // A stream whose VOL announces reordered pictures is handed out
        // delayed from its first picture on.
        if (ctx->volDelayed)
            ctx->lowDelay = 0;
    } else if (in.fromPending) {
        ctx->pendingBytes = 0;
    }

    PlaneQElem* shown = HandOut(ctx, e, held, shownB, level);
    if (shown)
        RecordReferences(vop, shown);
    *out = shown;
    return status;
}

bool HasRing(const VantoParams* ctx)
{
    return ctx && ctx->vop && ctx->ring && ctx->ring->count > 0 && ctx->cursor;
}

}  // namespace

VopDecoder gVopDecoders[5] = {
    {nullptr, DecodeData_G2},
    {Decompress_ReadMpeg4Headers, DecodeData_G1},
    {Decompress_ReadMpeg4Headers, DecodeData_G2},
    {ReadHeader_DIV3, DecodeData_DIV3},
    {nullptr, nullptr},
};

// ---- configuration headers -----------------------------------------------------------

namespace {

// Parses a padded copy of the bytes with the given reader, which is left
// pointing at nothing. -1 when no copy could be made.
CodecStatus ParseCopy(VantoParams* ctx, const uint8_t* bytes, int32_t count, BitStream* reader)
{
    if (!bytes || count < 0)
        count = 0;
    if (count > kReaderLimit)
        return kStatusPrefsInvalid;
    auto* copy = static_cast<uint8_t*>(Mem_Calloc(size_t(count) + kInputPadding, 1));
    if (!copy)
        return kStatusPrefsInvalid;
    if (count > 0)
        std::memcpy(copy, bytes, size_t(count));
    ReaderOver(reader, copy, count);
    const CodecStatus status = G2_ParseStreamHeaders(ctx, reader);
    ReaderOver(reader, nullptr, 0);
    Mem_Free(copy);
    return status;
}

}  // namespace

CodecStatus Decompress_CheckHeader(VantoParams* ctx)
{
    return ctx->dataPartitioned == 1 ? kStatusUnsupported : kStatusOK;
}

CodecStatus Decompress_ParseHeader(VantoParams* ctx, const uint8_t* bytes, int32_t count)
{
    BitStream reader{};
    const CodecStatus status = ParseCopy(ctx, bytes, count, &reader);
    if (status == kStatusPrefsInvalid)
        return status;
    return Decompress_CheckHeader(ctx);
}

CodecStatus Decompress_ParseHeaderInPlace(VantoParams* ctx, const uint8_t* bytes, int32_t count)
{
    return ParseCopy(ctx, bytes, count, &ctx->bitStream);
}

// ---- the pipeline ------------------------------------------------------------------------

CodecStatus Decompress_Frame(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level)
{
    if (!HasRing(ctx) || !out)
        return kStatusNoFreeFrame;
    return RunPipeline(ctx, out, level, ctx->data, ctx->length);
}

CodecStatus Decompress_Flush(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level)
{
    if (!HasRing(ctx) || !out)
        return kStatusNoFreeFrame;
    ctx->placeholder = 0;
    if (PendingCount(ctx) > 0)
        return RunPipeline(ctx, out, level, nullptr, 0);
    PlaneQElem* held = HeldFrame(ctx);
    *out = held;
    if (held) {
        ctx->heldFrame = nullptr;
        PostProcessHandedOut(ctx, held, level, nullptr);
        RecordReferences(ctx->vop, held);
    }
    EmptyMmx();
    return kStatusOK;
}

CodecStatus Decompress_Reset(VantoParams* ctx)
{
    if (!ctx)
        return kStatusOK;
    if (ctx->ring)
        for (uint32_t i = 0; i < ctx->ring->count; i++) {
            PlaneQElem& e = ctx->ring->head[i];
            e.isFree = e.isDecoded = e.notReference = e.isDelivered = e.isPostProcessed = 1;
        }
    ctx->pendingBytes = 0;
    ctx->bRun = 0;
    ctx->bRunMax = 0;
    ctx->readB = 0;
    ctx->afterB = 0;
    ctx->lowDelay = 0;
    ctx->heldFrame = nullptr;
    ctx->placeholder = 0;
    if (ctx->vop) {
        ctx->vop->hasReference = 0;
        // The references to come are timed afresh; the frame duration found
        // is kept (a video object layer header takes it again).
        ctx->vop->refTimes = 0;
    }
    return kStatusOK;
}

CodecStatus Decompress_TakeTimes(VantoParams* ctx, const StreamTimes* times)
{
    if (!ctx || !ctx->vop || !times || !times->headers)
        return kStatusOK;
    // The record may come from outside the library (a host hands it to an
    // add-on with a chunk): the times are kept on the decoder's 32-bit time
    // line, and a duration off it is none.
    const auto onTimeLine = [](int64_t t) { return t >= 0 && t <= int64_t(UINT32_MAX); };
    // The seconds are not clamped but checked against the times they give,
    // as the header reader leaves them: whole seconds of a stream are never
    // negative, the newest reference's lie its modulo_time_base at or after
    // those of its base, and its time lies within its second, an increment
    // of the layer's width on. Seconds off by any amount would shift every
    // VOP time to come (and the field distances of interlaced direct mode
    // with them), so a record that fails is no time line of this stream and
    // is refused.
    if (times->timeBase < 0 || times->currentSeconds < times->timeBase)
        return kStatusUnsupported;
    if (times->refTimes > 0) {
        const int32_t bits = times->timeIncrementBits;
        if (times->timeResolution <= 0 || bits < 1 || bits > 32)
            return kStatusUnsupported;
        const uint32_t increment = uint32_t(uint64_t(times->lastRefTime)) -
                                   uint32_t(times->currentSeconds) * uint32_t(times->timeResolution);
        if (bits < 32 && (increment >> bits) != 0)
            return kStatusUnsupported;
    }
    Vop* v = ctx->vop;
    PutTimes(v, *times);
    v->lastRefTime = int64_t(uint32_t(uint64_t(v->lastRefTime)));
    v->trd = onTimeLine(v->trd) ? v->trd : 0;
    v->refTimes = std::clamp(v->refTimes, 0, 2);
    v->fieldTimeUnit = onTimeLine(v->fieldTimeUnit) ? v->fieldTimeUnit : 0;
    return kStatusOK;
}

CodecStatus Decompress_ReadMpeg4Headers(VantoParams* ctx, BitStream* bs)
{
    // An MPEG-4 stream whose layer headers were all damaged is not read with
    // made-up ones: its VOPs fail until a whole layer header comes. (A
    // context that has met none reads with what its caller set.)
    const auto unreadable = [ctx] {
        return ctx->codecState == kCodecStateMPEG4 && ctx->layerRefused && !ctx->layerTaken;
    };
    Vop* vop = ctx->vop;
    Vop_StartFrame(vop);
    if (BitStream_BitsLeft(bs) < 40) {
        vop->vopMode = VOP_NOT_CODED;
        return unreadable() ? kStatusFrameFailed : kStatusOK;
    }
    CodecStatus status = G2_ParseStreamHeaders(ctx, bs);
    if (status != kStatusOK)
        return status;
    if (unreadable())
        return kStatusFrameFailed;
    status = Vop_GetStartCode(bs);
    if (status != kStatusOK)
        return status;
    Vop_GetCodingType(vop, bs);
    Vop_GetModuloTimeBase(vop, bs);
    BitStream_SkipBits(bs, 1);
    Vop_GetTimeIncrement(vop, bs, ctx->timeIncrementBits);
    BitStream_SkipBits(bs, 1);
    return kStatusOK;
}

CodecStatus Decompress_PostProcess(PlaneQElem* element, PostProcessLevel level)
{
    if (!element || !element->y || !element->cb || !element->cr) {
        if (element)
            element->isPostProcessed = 0;
        EmptyMmx();
        return kStatusOK;
    }
    const VantoParams* owner = element->owner;
    if (!element->notReference || (owner && ElementPlanesLive(owner, element))) {
        EmptyMmx();
        return kStatusFrameFailed;
    }
    level = std::min(std::max(level, 0), 5);
    switch (level) {
    case 1:
        Deblock_Level1(element->qp, element->y);
        break;
    case 2:
        Deblock_Level2(element->qp, element->y, element->cb, element->cr);
        break;
    case 3:
        Deblock_Level3(element->qp, element->y, element->cb, element->cr);
        break;
    case 4:
    case 5:
        Deblock_Level4(element->qp, element->y, element->cb, element->cr);
        break;
    default:
        break;
    }
    if (level != 0)
        element->isPostProcessed = 1;
    EmptyMmx();
    return kStatusOK;
}

// ---- delivery ---------------------------------------------------------------------------------

namespace {

// Visible columns and rows of a plane: its border is the same on every side.
int32_t VisibleWidth(const Plane* p)
{
    const int64_t border = (p->origin - p->buffer) / (int64_t(p->stride) + 1);
    return int32_t(std::max<int64_t>(p->stride - 2 * border, 0));
}

int32_t VisibleRows(const Plane* p)
{
    const int64_t border = (p->origin - p->buffer) / (int64_t(p->stride) + 1);
    return int32_t(std::max<int64_t>(p->rows - 2 * border, 0));
}

}  // namespace

CodecStatus Decompress_ConvertToColorSpace(VantoParams* ctx, PlaneQElem* element)
{
    Plane *y = element->y, *cb = element->cb, *cr = element->cr;
    // A caller's picture larger than the planes is converted only as far as
    // the planes reach; the rest of the caller's buffer is left alone.
    VantoPixMap clamped = *ctx->pixMap;
    const int32_t width = std::min({VisibleWidth(y), 2 * VisibleWidth(cb), 2 * VisibleWidth(cr)});
    const int32_t height = std::min({VisibleRows(y), 2 * VisibleRows(cb), 2 * VisibleRows(cr)});
    clamped.right = std::min(std::max(clamped.right, 0), width);
    clamped.bottom = std::min(std::max(clamped.bottom, 0), height);
    VantoPixMap* pm = &clamped;
    ConvertOutFn slot = nullptr;
    switch (ctx->pixelFormat) {
    case kPixRGB24:
        slot = gHooks.ConvertOut_RGB24;
        break;
    case kPixBGR24:
        slot = gHooks.ConvertOut_BGR24;
        break;
    case kPixARGB:
        slot = gHooks.YUV420_to_ARGB8888_Packed;
        break;
    case kPixABGR:
        slot = gHooks.YUV420_to_ABGR8888_Packed;
        break;
    case kPixBGRA:
        slot = gHooks.YUV420_to_BGRA8888_Packed;
        break;
    case kPixRGB555:
        slot = gHooks.ConvertOut_RGB555;
        break;
    case kPixRGB565:
        slot = gHooks.ConvertOut_RGB565;
        break;
    case kPixUYVY:
    case kPixUYVY2:
        slot = gHooks.YUV420_to_UYVY_Packed;
        break;
    case kPixYUYV:
        slot = gHooks.YUV420_to_YUYV_Packed;
        break;
    case kPixRGBA:
        slot = gHooks.YUV420_to_RGBA8888_Packed;
        break;
    case kPixI420:
        ConvertOut_I420(y, cb, cr, pm);
        break;
    case kPixYV12:
        ConvertOut_YV12(y, cb, cr, pm);
        break;
    case kPixPlanarPointers:
        ConvertOut_PlanarPointers(y, cb, cr, static_cast<PlanarRef*>(pm->base));
        break;
    case kPixPlanarOffsets:
        ConvertOut_PlanarByRef(y, cb, cr, static_cast<PlanarRef*>(pm->base));
        break;
    default:
        break;
    }
    if (slot)
        slot(y, cb, cr, pm);
    return kStatusOK;
}

CodecStatus Decompress_WriteOutput(VantoParams* ctx, PlaneQElem* element)
{
    if (ctx && ctx->pixMap && ctx->pixMap->base && element && element->y && element->cb && element->cr)
        Decompress_ConvertToColorSpace(ctx, element);
    return kStatusOK;
}

CodecStatus Decompress_DeliverFrame(PlaneQElem* element)
{
    if (!element)
        return kStatusOK;
    element->isDelivered = 1;
    VantoParams* ctx = element->owner;
    if (element->isDecoded == 1 && ctx && ctx->pixMap && ctx->pixMap->base && element->y && element->cb &&
        element->cr)
        Decompress_ConvertToColorSpace(ctx, element);
    EmptyMmx();
    return kStatusOK;
}

CodecStatus Decompress_ReturnFrame(PlaneQElem* element)
{
    if (element) {
        element->isFree = 1;
        element->isDelivered = 1;
    }
    return kStatusOK;
}

int32_t Decompress_DamagedLine(const PlaneQElem* element)
{
    const Vop* vop = element && element->owner ? element->owner->vop : nullptr;
    if (!vop || vop->mbWidth <= 0 || element->mbDecoded >= vop->mbCount)
        return -1;
    return 16 * (std::max(element->mbDecoded, 0) / vop->mbWidth);
}

CodecStatus Decompress_FinishFrame(PlaneQElem* element, PostProcessLevel level)
{
    if (!element || !element->owner || !HasRing(element->owner) || level <= 0 || element->isFree ||
        !element->isDecoded || element->isPostProcessed)
        return kStatusOK;
    PostProcessHandedOut(element->owner, element, std::min(level, 5), nullptr);
    EmptyMmx();
    return kStatusOK;
}

// ---- offered tools ------------------------------------------------------------------------------

CodecStatus Decompress_DecodeAndDeliver(VantoParams* ctx, PostProcessLevel level)
{
    PlaneQElem* shown = nullptr;
    CodecStatus status = Decompress_Frame(ctx, &shown, level);
    if (status == kStatusNoFreeFrame || !shown)
        return status;
    const CodecStatus delivered = Decompress_DeliverFrame(shown);
    const CodecStatus returned = Decompress_ReturnFrame(shown);
    if (status == kStatusOK)
        status = delivered != kStatusOK ? delivered : returned;
    return status;
}

size_t Decompress_I420Bytes(int32_t width, int32_t height)
{
    const size_t rowBytes = size_t(width) + size_t(width & 1);
    return rowBytes * size_t(height) + 2 * (rowBytes / 2) * size_t((height + 1) / 2);
}

int32_t Decompress_UseI420Output(VantoParams* ctx, uint8_t* base, int32_t width)
{
    const int32_t rowBytes = width + (width & 1);
    ctx->pixelFormat = kPixI420;
    ctx->pixMap->rowBytes = rowBytes;
    ctx->pixMap->base = base;
    return rowBytes;
}

CodecStatus Decompress_IsKeyFrame(VantoParams* ctx, uint8_t* isKey)
{
    ctx->bytesUsed = 0;
    *isKey = ctx->vop->vopMode == VOP_I;
    return kStatusOK;
}

bool Decompress_FrameSlotFree(VantoParams* ctx)
{
    // The tests Decompress_Frame makes before it decodes.
    if (!HasRing(ctx) || !ctx->cursor->isFree || !ctx->cursor->notReference)
        return false;
    HeldFrame(ctx);
    return TakePlanes(ctx, ctx->cursor, true);
}

int32_t Decompress_FindCodedVop(const uint8_t* bytes, int32_t count, uint8_t timeIncrementBits, int32_t* type)
{
    if (!bytes || count < 4)
        return -1;
    count = std::min(count, kReaderLimit);
    for (int32_t i = 0; i + 3 < count; i++) {
        if (!IsVopStartCode(bytes + i))
            continue;
        // The reader is bounded by count, so it reads the caller's bytes in place.
        BitStream bs{const_cast<uint8_t*>(bytes), uint32_t(i + 4) * 8, 0, uint32_t(count) * 8, 0};
        Vop vop{};
        Vop_GetCodingType(&vop, &bs);
        Vop_GetModuloTimeBase(&vop, &bs);
        if (!BitStream_GetBit(&bs))
            continue;
        Vop_GetTimeIncrement(&vop, &bs, timeIncrementBits);
        if (!BitStream_GetBit(&bs))
            continue;
        Vop_GetCoded(&vop, &bs);
        if (type)
            *type = vop.vopMode;
        return i;
    }
    return -1;
}

void Decompress_StartTimes(StreamTimes* times, const uint8_t* bytes, int32_t count)
{
    if (!times)
        return;
    *times = StreamTimes{};
    Decompress_ReadTimes(times, bytes, count);
}

namespace {

// The group_of_vop headers in bytes [from, to) of a chunk of count bytes, as
// the decoder reads them in front of a VOP: the last one there gives the
// seconds. Whether one did.
bool ReadGroupSeconds(StreamTimes* times, const uint8_t* bytes, int32_t from, int32_t to, int32_t count)
{
    bool read = false;
    for (int32_t i = from; i + 3 < to; i++) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xB3)
            continue;
        BitStream bs{const_cast<uint8_t*>(bytes), uint32_t(i + 4) * 8, 0, uint32_t(count) * 8, 0};
        int32_t seconds = 0;
        if (G2_ReadGroupOfVop(&bs, &seconds)) {
            times->currentSeconds = seconds;
            read = true;
        }
    }
    return read;
}

}  // namespace

uint32_t Decompress_ReadTimes(StreamTimes* times, const uint8_t* bytes, int32_t count)
{
    if (!times || !bytes || count < 4)
        return 0;
    count = std::min(count, kReaderLimit);
    uint32_t met = 0;
    // Stream headers come before the chunk's first VOP.
    for (int32_t i = 0; i + 3 < count && !IsVopStartCode(bytes + i); i++) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0xF0) != 0x20)
            continue;
        StreamInfo info{};
        info.timeIncrementBits = times->timeIncrementBits;
        if (Decompress_ReadStreamInfo(bytes, count, &info, nullptr) > 0) {
            times->headers = 1;
            times->timeIncrementBits = info.timeIncrementBits;
            times->timeResolution = info.timeResolution;
            times->packedBVops = info.packedBVops;
            times->interlaced = info.interlaced;
            times->fieldTimeUnit = 0;
            met |= kTimesLayer;
        }
        break;
    }
    if (!times->headers)
        return met;
    for (int32_t at = 0; at < count;) {
        int32_t type = VOP_NOT_CODED;
        const int32_t found = Decompress_FindCodedVop(bytes + at, count - at, times->timeIncrementBits, &type);
        if (found < 0)
            break;
        if (ReadGroupSeconds(times, bytes, at, at + found, count) && at == 0)
            met |= kTimesGroup;
        at += found;
        BitStream bs{const_cast<uint8_t*>(bytes), uint32_t(at + 4) * 8, 0, uint32_t(count) * 8, 0};
        at += 4;
        Vop v{};
        v.timeResolution = times->timeResolution;
        PutTimes(&v, *times);
        Vop_GetCodingType(&v, &bs);
        const bool b = v.vopMode == VOP_B;
        Vop_GetModuloTimeBase(&v, &bs);
        BitStream_SkipBits(&bs, 1);
        Vop_GetTimeIncrement(&v, &bs, times->timeIncrementBits);
        // The decoder's placeholders (IsPlaceholderVop) leave the time line
        // as it was.
        const bool placeholder =
            !b && type == VOP_NOT_CODED && times->readB &&
            ((times->packedBVops && times->afterB) || NotAfter(v.vopTime, times->lastRefTime));
        if (b && times->fieldTimeUnit == 0 && times->refTimes < 2)
            met |= kTimesUnknownPast;
        times->afterB = b;
        times->readB = times->readB || b;
        if (!placeholder)
            GetTimes(times, v);
    }
    return met;
}

namespace {

// Bytes of the visual object sequence and visual object headers put in front
// of a configuration that has none.
int32_t FreshVOSBytes(int32_t profileLevel)
{
    return (G2_VOSHeaderBits(profileLevel, 1, 1, 1, 1, 0) + 7) / 8;
}

// Decompress_ReadStreamInfo with the library's tables held.
int32_t ReadStreamInfo(const uint8_t* bytes, int32_t count, StreamInfo* info, uint8_t* out)
{
    StreamInfo local{};
    StreamInfo* si = info ? info : &local;

    auto* ctx = static_cast<VantoParams*>(Mem_Calloc(1, sizeof(VantoParams)));
    if (!ctx)
        return -1;
    Vop vop{};  // the parser stores the time resolution here
    ctx->vop = &vop;
    std::memcpy(ctx->intraMatrix, gDefaultIntraMatrix, sizeof(ctx->intraMatrix));
    std::memcpy(ctx->interMatrix, gDefaultInterMatrix, sizeof(ctx->interMatrix));
    ctx->intraQuantTable = gHooks.QuantTableIntra_Create();
    ctx->interQuantTable = gHooks.QuantTableInter_Create();
    if (!ctx->intraQuantTable || !ctx->interQuantTable) {
        gHooks.QuantTableIntra_Free(ctx->intraQuantTable);
        gHooks.QuantTableInter_Free(ctx->interQuantTable);
        Mem_Free(ctx);
        return -1;
    }
    gHooks.QuantTableIntra_Fill(ctx->intraMatrix, ctx->intraQuantTable);
    gHooks.QuantTableInter_Fill(ctx->interMatrix, ctx->interQuantTable);
    ctx->profileLevel = ctx->aspectRatio = ctx->parWidth = ctx->parHeight = 1;
    ctx->codedWidth = si->codedWidth;
    ctx->codedHeight = si->codedHeight;
    ctx->timeIncrementBits = si->timeIncrementBits;

    BitStream reader{};
    const CodecStatus status = ParseCopy(ctx, bytes, count, &reader);

    gHooks.QuantTableIntra_Free(ctx->intraQuantTable);
    gHooks.QuantTableInter_Free(ctx->interQuantTable);

    int32_t result = -1;
    if (status == kStatusOK && ctx->headerOffsets[3] != 0) {
        std::memcpy(si->headerOffsets, ctx->headerOffsets, sizeof(si->headerOffsets));
        si->profileLevel = ctx->profileLevel;
        si->objectType = ctx->objectType;
        si->verid = ctx->verid;
        si->priority = ctx->priority;
        si->aspectRatio = ctx->aspectRatio;
        si->parWidth = ctx->parWidth;
        si->parHeight = ctx->parHeight;
        si->codedWidth = ctx->codedWidth;
        si->codedHeight = ctx->codedHeight;
        si->timeIncrementBits = ctx->timeIncrementBits;
        si->dataPartitioned = uint8_t(ctx->dataPartitioned);
        si->packedBVops = ctx->packedBVops;
        si->interlaced = uint8_t(ctx->interlaced != 0);
        si->timeResolution = vop.timeResolution;
        si->fixedIncrement = ctx->fixedTimeIncrement;

        const int32_t* off = si->headerOffsets;
        // The header is copied only from the caller's bytes.
        const int32_t volEnd = std::min(off[3], count);
        const int32_t volStart = std::min(std::max(off[2], 0), volEnd);
        if (off[1] != 0) {
            result = volEnd;
            if (out)
                std::memcpy(out, bytes, size_t(volEnd));
        } else {
            const int32_t head = FreshVOSBytes(si->profileLevel);
            result = head + volEnd - volStart;
            if (out) {
                // Written through a scratch buffer: the writer stores whole words.
                uint8_t scratch[64] = {};
                BitStream w{};
                BitStream_OpenWriter(&w, scratch, sizeof(scratch));
                G2_PutVOSHeader(&w, si->profileLevel, 1, 1, 1, 1, 0);
                BitStream_Flush(&w);
                std::memcpy(out, scratch, size_t(std::min<int32_t>(head, sizeof(scratch))));
                std::memcpy(out + head, bytes + volStart, size_t(volEnd - volStart));
            }
        }
    }
    Mem_Free(ctx);
    return result;
}

}  // namespace

int32_t Decompress_ReadStreamInfo(const uint8_t* bytes, int32_t count, StreamInfo* info, uint8_t* out)
{
    if (!bytes || count <= 0)
        return 0;
    // Hosts read a track's headers before they make any decoder, and the
    // parser fills loaded matrices in through the kernel table.
    if (Codec_HoldTables() != kStatusOK)
        return -1;
    const int32_t result = ReadStreamInfo(bytes, count, info, out);
    Codec_ReleaseTables();
    return result;
}

int32_t Decompress_RewriteHeader(const uint8_t* bytes, int32_t count, uint8_t* out, int32_t aspectRatio,
                                 int32_t parWidth, int32_t parHeight)
{
    StreamInfo info{};
    if (Decompress_ReadStreamInfo(bytes, count, &info, nullptr) <= 0)
        return -1;
    const int32_t* off = info.headerOffsets;
    // Without visual object sequence headers there is nothing to rewrite in place.
    if (off[1] == 0 || off[5] == off[6] || off[3] > count || off[5] < 0 || off[5] > off[6] ||
        int64_t(off[6]) > int64_t(off[3]) * 8)
        return -1;
    const int32_t fieldBits = G2_AspectRatioBits(aspectRatio, parWidth, parHeight);
    const int32_t size = off[3] + (fieldBits - (off[6] - off[5])) / 8;
    if (!out)
        return size;

    auto* in = static_cast<uint8_t*>(Mem_Calloc(size_t(count) + kInputPadding, 1));
    // The writer stores whole words, so it writes into scratch room first.
    auto* room = static_cast<uint8_t*>(Mem_Calloc(size_t(size) + 2 * kInputPadding, 1));
    if (!in || !room) {
        Mem_Free(in);
        Mem_Free(room);
        return -1;
    }
    std::memcpy(in, bytes, size_t(count));
    BitStream reader{};
    ReaderOver(&reader, in, count);
    BitStream writer{};
    BitStream_OpenWriter(&writer, room, uint32_t(size) + 2 * kInputPadding);
    BitStream_CopyBits(&reader, &writer, off[5]);
    G2_PutAspectRatio(&writer, aspectRatio, parWidth, parHeight);
    reader.offset = uint32_t(off[6]);
    BitStream_CopyBits(&reader, &writer, off[3] * 8 - off[6]);
    BitStream_Flush(&writer);
    std::memcpy(out, room, size_t(size));
    Mem_Free(in);
    Mem_Free(room);
    return size;
}

CodecStatus ReleaseAll()
{
    return kStatusOK;
}

CodecStatus Decompress_Nop()
{
    return kStatusOK;
}
