/*
 * Keeps the library's shared tables alive through two reference counts, and builds and tears down
 * codec contexts. Codec_Startup and Codec_Shutdown count start-ups, while Codec_HoldTables and
 * Codec_ReleaseTables count other holders. The tables are built when the first user reaches an
 * unused library, and freed once both counts are zero. A FourCC maps to a kind through two tables,
 * and the kind picks the codec state and the role. Params_Create checks the sizes, takes a table
 * hold, then allocates the buffers, the state-specific extras and the encoder arrays. On any
 * failure it hands the partial context to Params_Destroy, which frees whatever exists and drops
 * the hold.
 */
#include "VantoParams.h"

#include <climits>
#include <cstring>

#include "ClampTables.h"
#include "Memory.h"
#include "Plane.h"
#include "PlaneQueue.h"
#include "QuantTables.h"
#include "VLC.h"
#include "VantoPixMap.h"
#include "Vop.h"
#include "../encoder/Compress.h"

namespace {

// Start-ups not yet matched by a shut-down; Codec_Shutdown ignores calls made while this is zero,
// so it never goes negative.
int32_t gCodecStartupCount = 0;
// Users of the shared tables besides the start-ups: live contexts made by
// Params_Create and header reads in progress. The tables stay while either
// count is above zero.
int32_t gTableHolders = 0;

// 0x40000 is 262144 bytes, allocated only for contexts whose codec state is kCodecStateMPEG4.
constexpr int32_t kSideBufferSize = 0x40000;

// One table row: a FourCC, the enable flag it needs, and the kind it yields.
struct FourCCRow {
    uint32_t fourCC;
    uint32_t enableFlag;  // 0: always admitted
    CodecKind kind;
};

// Each FourCC appears in exactly one row, so the search order inside this table does not change a
// result.
const FourCCRow kFourCCs[] = {
    {FourCC('K', 'E', 'L', '1'), 0, kKindOlder},
    {FourCC('k', 'e', 'l', '1'), 0, kKindOlder},

    {FourCC('K', 'E', 'L', '2'), 0, kKindMPEG4},
    {FourCC('k', 'e', 'l', '2'), 0, kKindMPEG4},
    {FourCC('B', 'L', 'Z', '0'), 0, kKindMPEG4},
    {FourCC('b', 'l', 'z', '0'), 0, kKindMPEG4},
    {FourCC('D', 'M', '4', 'V'), 0, kKindMPEG4},
    {FourCC('d', 'm', '4', 'v'), 0, kKindMPEG4},
    {FourCC('D', 'M', 'K', '2'), 0, kKindMPEG4},
    {FourCC('d', 'm', 'k', '2'), 0, kKindMPEG4},
    {FourCC('F', 'V', 'F', 'W'), 0, kKindMPEG4},
    {FourCC('f', 'v', 'f', 'w'), 0, kKindMPEG4},
    {FourCC('M', '4', 'S', '2'), 0, kKindMPEG4},
    {FourCC('m', '4', 's', '2'), 0, kKindMPEG4},
    {FourCC('M', 'P', '4', 'S'), 0, kKindMPEG4},
    {FourCC('m', 'p', '4', 's'), 0, kKindMPEG4},
    {FourCC('M', 'P', '4', 'V'), 0, kKindMPEG4},
    {FourCC('m', 'p', '4', 'v'), 0, kKindMPEG4},
    {FourCC('N', 'D', 'I', 'G'), 0, kKindMPEG4},
    {FourCC('n', 'd', 'i', 'g'), 0, kKindMPEG4},
    {FourCC('R', 'M', 'P', '4'), 0, kKindMPEG4},
    {FourCC('r', 'm', 'p', '4'), 0, kKindMPEG4},
    {FourCC('S', 'E', 'D', 'G'), 0, kKindMPEG4},
    {FourCC('s', 'e', 'd', 'g'), 0, kKindMPEG4},
    {FourCC('U', 'M', 'P', '4'), 0, kKindMPEG4},
    {FourCC('u', 'm', 'p', '4'), 0, kKindMPEG4},
    {FourCC('X', 'V', 'I', 'X'), 0, kKindMPEG4},
    {FourCC('x', 'v', 'i', 'x'), 0, kKindMPEG4},
    {4, 0, kKindMPEG4},

    {FourCC('D', 'I', 'V', 'X'), kEnableDIVX, kKindMPEG4},
    {FourCC('d', 'i', 'v', 'x'), kEnableDIVX, kKindMPEG4},
    {FourCC('D', 'X', '4', '5'), kEnableDX50, kKindMPEG4},
    {FourCC('d', 'x', '4', '5'), kEnableDX50, kKindMPEG4},
    {FourCC('D', 'X', '5', '0'), kEnableDX50, kKindMPEG4},
    {FourCC('d', 'x', '5', '0'), kEnableDX50, kKindMPEG4},
    {FourCC('X', 'V', 'I', 'D'), kEnableXVID, kKindMPEG4},
    {FourCC('X', 'v', 'i', 'D'), kEnableXVID, kKindMPEG4},
    {FourCC('x', 'v', 'i', 'd'), kEnableXVID, kKindMPEG4},

    {FourCC('K', 'E', 'L', 'D'), 0, kKindDIV3},
    {FourCC('k', 'e', 'l', 'd'), 0, kKindDIV3},
    {FourCC('3', 'V', 'I', 'D'), 0, kKindDIV3},
    {FourCC('3', 'v', 'i', 'd'), 0, kKindDIV3},
    {FourCC('A', 'P', '4', '1'), 0, kKindDIV3},
    {FourCC('a', 'p', '4', '1'), 0, kKindDIV3},
    {FourCC('C', 'O', 'L', '0'), 0, kKindDIV3},
    {FourCC('c', 'o', 'l', '0'), 0, kKindDIV3},
    {FourCC('C', 'O', 'L', '1'), 0, kKindDIV3},
    {FourCC('c', 'o', 'l', '1'), 0, kKindDIV3},
    {FourCC('M', 'P', '4', '3'), 0, kKindDIV3},
    {FourCC('m', 'p', '4', '3'), 0, kKindDIV3},
    {FourCC('M', 'P', 'G', '3'), 0, kKindDIV3},
    {FourCC('m', 'p', 'g', '3'), 0, kKindDIV3},
    {FourCC('S', 'A', 'N', '3'), 0, kKindDIV3},
    {FourCC('s', 'a', 'n', '3'), 0, kKindDIV3},
    {FourCC('n', 'A', 'V', 'I'), 0, kKindDIV3},
    {FourCC('n', 'a', 'v', 'i'), 0, kKindDIV3},
    {FourCC('D', 'I', 'V', '3'), kEnableDIV3, kKindDIV3},
    {FourCC('D', 'I', 'V', '4'), kEnableDIV3, kKindDIV3},
    {FourCC('D', 'I', 'V', '5'), kEnableDIV3, kKindDIV3},
    {FourCC('D', 'I', 'V', '6'), kEnableDIV3, kKindDIV3},
    {FourCC('d', 'i', 'v', '3'), kEnableDIV3, kKindDIV3},
    {FourCC('d', 'i', 'v', '4'), kEnableDIV3, kKindDIV3},
    {FourCC('d', 'i', 'v', '5'), kEnableDIV3, kKindDIV3},
    {FourCC('d', 'i', 'v', '6'), kEnableDIV3, kKindDIV3},

    {FourCC('H', '2', '6', '4'), kEnableH264, kKindH264},
    {FourCC('h', '2', '6', '4'), kEnableH264, kKindH264},
    {FourCC('J', 'v', 't', '2'), kEnableH264, kKindH264},
    {FourCC('a', 'v', 'c', '1'), kEnableH264, kKindH264},
    {FourCC('x', '2', '6', '4'), kEnableH264, kKindH264},
};

// Tried only when nothing above matched and kEnableH264 is set.
const FourCCRow kMSMPEG4FourCCs[] = {
    {FourCC('D', 'I', 'V', '1'), 0, kKindMSMPEG4v1},
    {FourCC('d', 'i', 'v', '1'), 0, kKindMSMPEG4v1},
    {FourCC('M', 'P', '4', '1'), 0, kKindMSMPEG4v1},
    {FourCC('m', 'p', '4', '1'), 0, kKindMSMPEG4v1},
    {FourCC('M', 'P', 'G', '4'), 0, kKindMSMPEG4v1},
    {FourCC('m', 'p', 'g', '4'), 0, kKindMSMPEG4v1},
    {FourCC('D', 'I', 'V', '2'), 0, kKindMSMPEG4v2},
    {FourCC('d', 'i', 'v', '2'), 0, kKindMSMPEG4v2},
    {FourCC('M', 'P', '4', '2'), 0, kKindMSMPEG4v2},
    {FourCC('m', 'p', '4', '2'), 0, kKindMSMPEG4v2},
};

// The first row whose FourCC matches decides. If that row's flag is not among enableFlags, the
// result is kKindUnknown and no further rows are tried.
template <size_t N>
CodecKind LookUp(const FourCCRow (&rows)[N], uint32_t fourCC, uint32_t enableFlags)
{
    for (const FourCCRow& row : rows)
        if (row.fourCC == fourCC)
            return (row.enableFlag == 0 || (enableFlags & row.enableFlag)) ? row.kind : CodecKind(kKindUnknown);
    return kKindUnknown;
}

// Unlike the direct gHooks calls, this checks the hook first, because Params_Destroy calls it even
// for a null context.
void RunEmptyMmxState()
{
    // Also reachable before the first start-up (destroying a null context).
    if (gHooks.EmptyMmxState)
        gHooks.EmptyMmxState();
}

// An array of bytesPerMB bytes per macroblock, allocated 16 bytes larger and
// viewed from its first 16-byte-aligned address.
template <typename T>
bool MakeEncoderArray(int32_t mbCount, size_t bytesPerMB, void** raw, T** view)
{
    // The unaligned pointer goes to raw so that Params_Destroy can free it, and the aligned one
    // goes to view for use.
    return Mem_CallocAligned16(size_t(mbCount), bytesPerMB, raw, view);
}

// The caller has zeroed ctx->encoder, so isEncoder set here tells Params_Destroy to free arrayRaw
// even when a later allocation fails; slots never reached stay zero.
bool SetUpEncoder(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    Vop* vop = ctx->vop;
    enc.isEncoder = 1;
    vop->timeResolution = 25;
    const int32_t n = vop->mbCount;
    void** raw = enc.arrayRaw;
    // The && chain stops at the first failed allocation and leaves the remaining arrays
    // unallocated.
    bool ok = MakeEncoderArray(n, 16, &raw[0], &enc.refMotion) && MakeEncoderArray(n, 16, &raw[1], &enc.refModes) &&
              MakeEncoderArray(n, 16, &raw[2], &enc.forwardMotion) &&
              MakeEncoderArray(n, 16, &raw[3], &enc.backwardMotion) &&
              MakeEncoderArray(n, 384, &raw[4], &enc.predictionPixels) &&
              MakeEncoderArray(n, 768, &raw[5], &enc.sourceBlocks) &&
              MakeEncoderArray(n, 768, &raw[6], &enc.quantBlocks) &&
              MakeEncoderArray(n, 768, &raw[7], &enc.reconBlocks) && MakeEncoderArray(n, 16, &raw[8], &enc.mbModes) &&
              MakeEncoderArray(n, sizeof(MBSad), &raw[9], &enc.mbCosts) &&
              MakeEncoderArray(n, sizeof(MBSad), &enc.prevMbCostsRaw, &enc.prevMbCosts);
    if (!ok)
        return false;
    // Each of the Vop's ipfCount frames starts on the free list; pushing to the front leaves the
    // last one at the head.
    for (int32_t i = 0; i < vop->ipfCount; i++)
        FrameList_PushFront(&enc.freeFrames, &vop->ipf[i]);
    enc.mode = kEncoderModeNone;
    enc.dualPass.planReady = 0;
    return true;
}

// Whether a coded size gives buffers whose byte counts fit int32 (the
// context's length field holds 4 x width x height).
bool CodedSizeFits(int32_t width, int32_t height)
{
    // INT32_MAX / 4 is 536870911 samples, so 8192 x 8192 (67108864) fits, and a 64-bit product
    // avoids overflow for any int32 pair.
    return width >= 1 && height >= 1 && int64_t(width) * height <= INT32_MAX / 4;
}

bool LibraryInUse()
{
    // In use while either a start-up or some other hold is outstanding; both the build and the
    // free paths key off this.
    return gCodecStartupCount > 0 || gTableHolders > 0;
}

// The clamp and dequantisation tables: each is built when missing.
CodecStatus BuildSharedTables()
{
    // The dequantisation tables are attempted only after the clamp tables succeed, and the first
    // failing status is returned.
    CodecStatus status = ClampTables_Init();
    if (status == kStatusOK)
        status = QuantTables_Init();
    return status;
}

// What the last user of the library leaves behind: every table but the kernel table.
void FreeSharedTables()
{
    // The VLC tables are freed here even though Params_Create builds them per role through
    // VLC_InitTables, so they live as long as the shared tables.
    VLC_FreeTables();
    ClampTables_Term();
    QuantTables_Term();
}

}  // namespace

CodecStatus Codec_Startup()
{
    // Sampled before the increment, so only the start-up that finds the library unused builds
    // anything.
    const bool first = !LibraryInUse();
    gCodecStartupCount++;
    if (!first) {
        // Later start-ups only reset the MMX state; the tables and hooks are already in place.
        gHooks.EmptyMmxState();
        return kStatusOK;
    }
    // Every first start-up refills the hooks, even if a table holder had already filled them.
    Hooks_InitGeneric(&gHooks);
    const CodecStatus status = BuildSharedTables();
    gHooks.EmptyMmxState();
    // Codec_Shutdown undoes this start-up's count, and because there are no holders it also frees
    // any tables that were partly built.
    if (status != kStatusOK)
        Codec_Shutdown();
    return status;
}

void Codec_Shutdown()
{
    // A shut-down with no start-up outstanding does nothing.
    if (gCodecStartupCount <= 0)
        return;
    // The tables go only when this was the last start-up and no context or header read still holds
    // them.
    if (--gCodecStartupCount == 0 && gTableHolders == 0)
        FreeSharedTables();
}

CodecStatus Codec_HoldTables()
{
    // When the library is already in use, the tables exist and the hold is just counted.
    if (!LibraryInUse()) {
        // Every fill of the kernel table installs slot 464, so an empty slot
        // is a table nothing has filled yet; a filled one is kept as it is.
        if (!gHooks.EmptyMmxState)
            Hooks_InitGeneric(&gHooks);
        const CodecStatus status = BuildSharedTables();
        gHooks.EmptyMmxState();
        if (status != kStatusOK) {
            // A failed build frees whatever was built and returns without counting a hold, so the
            // caller must not call Codec_ReleaseTables.
            FreeSharedTables();
            return status;
        }
    }
    gTableHolders++;
    return kStatusOK;
}

void Codec_ReleaseTables()
{
    if (gTableHolders <= 0)
        return;
    // Mirrors Codec_Shutdown: the last holder frees the tables only if no start-up remains.
    if (--gTableHolders == 0 && gCodecStartupCount == 0)
        FreeSharedTables();
}

int32_t Codec_StartupCount()
{
    return gCodecStartupCount;
}

CodecStatus Codec_KindForFourCC(uint32_t fourCC, CodecKind* kind, uint32_t enableFlags)
{
    *kind = LookUp(kFourCCs, fourCC, enableFlags);
    // Only when the main table gave unknown and kEnableH264 is set is the second table consulted.
    // Without that flag, its FourCCs yield kKindUnknown.
    if (*kind == kKindUnknown && (enableFlags & kEnableH264))
        *kind = LookUp(kMSMPEG4FourCCs, fourCC, enableFlags);
    // On the unknown path, *kind still holds kKindUnknown when kStatusUnsupported is returned.
    return *kind == kKindUnknown ? kStatusUnsupported : kStatusOK;
}

int32_t Codec_StateForKind(CodecKind kind)
{
    // Kinds 3 and 5 share a state, 7 and 8 each have their own, and every other value falls back
    // to the MPEG-4 state. That fallback includes unknown, 1, 2, 9 and 10.
    switch (kind) {
    case 3:
    case 5:
        return kCodecStateOlder;
    case 7:
        return kCodecStateDIV3;
    case 8:
        return kCodecStateH264;
    default:
        return kCodecStateMPEG4;
    }
}

int32_t Codec_RoleForKind(CodecKind kind)
{
    // Only kinds 1 and 2 give the encoder role; every other value, kKindUnknown included, is a
    // decoder.
    return (kind == 1 || kind == 2) ? kRoleEncoder : kRoleDecoder;
}

CodecStatus Params_CheckCodedSize(CodecKind kind, int32_t codedWidth, int32_t codedHeight)
{
    // The stream headers write the size in 13 bits.
    constexpr int32_t kLargestVolSize = 8191;
    // For example, an encoder at 8192 x 480 is refused, while a decoder of the same kind test at
    // that size passes.
    if (Codec_RoleForKind(kind) == kRoleEncoder && (codedWidth > kLargestVolSize || codedHeight > kLargestVolSize))
        return kStatusUnsupported;
    return kStatusOK;
}

VantoParams* Params_Create(CodecKind kind, uint32_t ringSize, int32_t pictureWidth, int32_t pictureHeight,
                           int32_t codedWidth, int32_t codedHeight)
{
    // All checks run before the hold is taken, so a refused size leaves both counts unchanged.
    if (!CodedSizeFits(codedWidth, codedHeight) || pictureWidth < 1 || pictureHeight < 1 ||
        Params_CheckCodedSize(kind, codedWidth, codedHeight) != kStatusOK)
        return nullptr;
    // A context may be a process's first use of the library, and it may
    // outlive every start-up: it holds the shared tables until it is destroyed.
    if (Codec_HoldTables() != kStatusOK)
        return nullptr;

    auto* ctx = static_cast<VantoParams*>(Mem_Calloc(1, sizeof(VantoParams)));
    if (!ctx) {
        Codec_ReleaseTables();
        return nullptr;
    }
    // Set at once, so every later failure that goes through Params_Destroy also releases the hold
    // taken above.
    ctx->holdsTables = 1;
    // Each allocation step runs only while ok is true, and the plain field settings run
    // regardless. A failure therefore leaves a consistent, zeroed context for the single exit at
    // the end.
    bool ok = true;

    // An encoder's buffer holds the worst-case VOP, which for noisy pictures
    // at the lowest quantisers is larger than 4 bytes per sample, a second or
    // less after the reference before it (Compress_Frame makes more room for
    // slower pictures).
    int64_t outputBytes = 4 * int64_t(codedWidth) * codedHeight;
    if (Codec_RoleForKind(kind) == kRoleEncoder) {
        // Whole macroblocks are counted in 64 bits; for example, 720 x 576 gives 45 x 36 = 1620.
        const int64_t mbCount = ((int64_t(codedWidth) + 15) / 16) * ((int64_t(codedHeight) + 15) / 16);
        const int64_t worst = mbCount <= INT32_MAX ? Compress_OutputCapacity(int32_t(mbCount), 1) : -1;
        // A negative capacity, or a macroblock count beyond int32, aborts creation; Params_Destroy
        // then releases the hold.
        if (worst < 0) {
            Params_Destroy(ctx);
            return nullptr;
        }
        // The buffer gets the larger of the encoder capacity and 4 bytes per coded sample.
        outputBytes = worst > outputBytes ? worst : outputBytes;
    }
    ctx->outputBuffer = static_cast<uint8_t*>(Mem_Calloc(size_t(outputBytes), 1));
    ok = ctx->outputBuffer != nullptr;
    // data starts out pointing at the output buffer; length records its size.
    ctx->data = ctx->outputBuffer;
    ctx->length = int32_t(outputBytes);
    ctx->pictureWidth = pictureWidth;
    ctx->pictureHeight = pictureHeight;

    ctx->codecState = Codec_StateForKind(kind);
    const int32_t role = Codec_RoleForKind(kind);
    // The code tables are built for this role and state; they are freed only with the shared
    // tables.
    ok = ok && VLC_InitTables(role, ctx->codecState) == 0;

    if (ok) {
        ctx->pixMap = static_cast<VantoPixMap*>(Mem_Calloc(1, sizeof(VantoPixMap)));
        ok = ctx->pixMap != nullptr;
    }
    if (ok) {
        // The pixel map's extent is the caller's picture size, not the coded size.
        ctx->pixMap->right = pictureWidth;
        ctx->pixMap->bottom = pictureHeight;
    }

    // For example, a 180 x 100 picture gives 192 + 32 = 224 by 112 + 32 = 144 luma, and 112 x 72
    // chroma planes.
    if (ok && (pictureWidth != codedWidth || pictureHeight != codedHeight)) {
        // Sized for the caller's picture: rounded up to whole macroblocks
        // plus the 16-sample luma border on both sides.
        const int64_t w = (int64_t(pictureWidth) + 15) / 16 * 16 + 32;
        const int64_t h = (int64_t(pictureHeight) + 15) / 16 * 16 + 32;
        ok = w <= INT32_MAX && h <= INT32_MAX;
        if (ok) {
            ctx->resizeY = Plane_Create(int32_t(w), int32_t(h), kPlaneLuma);
            ctx->resizeCb = Plane_Create(int32_t(w / 2), int32_t(h / 2), kPlaneChroma);
            ctx->resizeCr = Plane_Create(int32_t(w / 2), int32_t(h / 2), kPlaneChroma);
            ok = ctx->resizeY && ctx->resizeCb && ctx->resizeCr;
        }
    }

    ctx->roundingState = 1;
    ctx->forceKey = 0;
    ctx->timeIncrementBits = 1;
    ctx->fixedTimeIncrement = 1;
    ctx->lastVopMode = VOP_I;
    ctx->lastRefVopMode = VOP_I;
    ctx->bRun = 0;
    ctx->bRunMax = 0;
    ctx->profileLevel = ctx->objectType = ctx->verid = ctx->priority = 1;
    ctx->aspectRatio = ctx->parWidth = ctx->parHeight = 1;
    ctx->codedWidth = codedWidth;
    ctx->codedHeight = codedHeight;
    ctx->resyncMarkerDisable = 1;
    ctx->lowDelay = 1;

    // The default matrices are copied even on a failed path; the per-context quant tables below
    // are then built from them.
    memcpy(ctx->intraMatrix, gDefaultIntraMatrix, sizeof ctx->intraMatrix);
    memcpy(ctx->interMatrix, gDefaultInterMatrix, sizeof ctx->interMatrix);
    if (ok) {
        ctx->intraQuantTable = gHooks.QuantTableIntra_Create();
        ctx->interQuantTable = gHooks.QuantTableInter_Create();
        ok = ctx->intraQuantTable && ctx->interQuantTable;
    }
    if (ok) {
        gHooks.QuantTableIntra_Fill(ctx->intraMatrix, ctx->intraQuantTable);
        gHooks.QuantTableInter_Fill(ctx->interMatrix, ctx->interQuantTable);
    }

    ctx->pixelFormat = kPixNone;

    if (ok) {
        ctx->vop = role == kRoleEncoder ? Vop_Create(uint32_t(codedWidth), uint32_t(codedHeight), 1, 1, 2)
                                        : Vop_Create(uint32_t(codedWidth), uint32_t(codedHeight), 1, 0, 0);
        ok = ctx->vop != nullptr;
    }

    // Only MPEG-4 state contexts keep a side buffer; on failure its size is left at 0.
    if (ok && ctx->codecState == kCodecStateMPEG4) {
        ctx->sideBuffer = static_cast<uint8_t*>(Mem_Calloc(kSideBufferSize, 1));
        ok = ctx->sideBuffer != nullptr;
        ctx->sideBufferSize = ok ? kSideBufferSize : 0;
        ctx->pendingBytes = 0;
    }

    if (ok && ctx->codecState == kCodecStateDIV3) {
        // Two entries per macroblock on each axis plus two more; for example, 11 x 9 macroblocks
        // give (2·9+2) x (2·11+2) = 20 x 24 = 480 bytes.
        const size_t bytes = (2 * size_t(ctx->vop->mbHeight) + 2) * (2 * size_t(ctx->vop->mbWidth) + 2);
        ctx->div3.codedBlockMap = static_cast<uint8_t*>(Mem_Calloc(bytes, 1));
        ok = ctx->div3.codedBlockMap != nullptr;
    }

    if (ok && ctx->codecState == kCodecStateOlder && role == kRoleDecoder) {
        // The older format predicts DC in the pixel domain from mid-grey.
        auto* dc = static_cast<int16_t*>(ctx->vop->dcStoreRaw);
        // Every one of the (mbHeight + 1) x dcStride int16 DC entries starts at 128.
        const size_t entries = size_t(ctx->vop->mbHeight + 1) * size_t(ctx->vop->dcStride);
        for (size_t i = 0; i < entries; i++)
            dc[i] = 128;
    }

    Prefs_SetDefaults(&ctx->prefs);

    // Cleared on every path, before SetUpEncoder, so a decoder has isEncoder 0 and Params_Destroy
    // skips the encoder arrays.
    memset(&ctx->encoder, 0, sizeof ctx->encoder);
    if (ok && role == kRoleEncoder)
        ok = SetUpEncoder(ctx);

    // A ring is made only when ringSize is nonzero, and the cursor starts at its head; otherwise
    // both stay null.
    if (ok && ringSize != 0) {
        Vop* vop = ctx->vop;
        ctx->ring = PlaneQ_Create(ctx, ringSize, vop->planeStride, vop->planeRows, uint32_t(vop->mbCount));
        ok = ctx->ring != nullptr;
        ctx->cursor = ok ? PlaneQ_Head(ctx->ring) : nullptr;
    }

    // Params_Destroy frees every part that was made and, through holdsTables, releases the table
    // hold.
    if (!ok) {
        RunEmptyMmxState();
        Params_Destroy(ctx);
        return nullptr;
    }
    // The Vop is pointed back at its context only once creation has fully succeeded.
    ctx->vop->owner = ctx;
    gHooks.EmptyMmxState();
    return ctx;
}

// Accepts null, and in that case only resets the MMX state.
void Params_Destroy(VantoParams* ctx)
{
    if (ctx) {
        if (ctx->intraQuantTable)
            gHooks.QuantTableIntra_Free(ctx->intraQuantTable);
        if (ctx->interQuantTable)
            gHooks.QuantTableInter_Free(ctx->interQuantTable);
        Mem_Free(ctx->pixMap);
        Plane_Destroy(ctx->resizeY);
        Plane_Destroy(ctx->resizeCb);
        Plane_Destroy(ctx->resizeCr);
        Mem_Free(ctx->outputBuffer);
        Mem_Free(ctx->sideBuffer);
        Vop_Destroy(ctx->vop);
        PlaneQ_Destroy(ctx->ring);
        EncoderState& enc = ctx->encoder;
        // Encoder arrays exist only when SetUpEncoder got as far as setting isEncoder.
        if (enc.isEncoder) {
            for (void* raw : enc.arrayRaw)
                Mem_Free(raw);
            Mem_Free(enc.prevMbCostsRaw);
            Mem_Free(enc.dualPass.plan);
        }
        Mem_Free(ctx->div3.codedBlockMap);
        // Read before ctx is freed, and the hold is released only after every per-context part,
        // including the hook-made quant tables, is gone.
        const bool held = ctx->holdsTables != 0;
        Mem_Free(ctx);
        if (held)
            Codec_ReleaseTables();
    }
    RunEmptyMmxState();
}
