// The MPEG-4 VOP decoder: VOP set-up, the macroblock loop of I-, P-, B- and
// S-VOPs, video packets, and the end-of-VOP reference update.
#include "Div4Bits.h"

#include <algorithm>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/Div4BitsHeaders.h"
#include "../core/Plane.h"
#include "../core/Quantizer.h"
#include "../core/Utilities.h"
#include "../core/VLC.h"
#include "../core/VLCTables.h"
#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../core/VopBits.h"
#include "Div4BitsBlock.h"

namespace {

// intra_dc_vlc_thr: intra DC size codes are used while the quantiser is
// below this value (99: always, 0: never).
const int32_t kIntraDcThreshold[8] = {99, 13, 15, 17, 19, 21, 23, 0};

// Symbols of inter_MCBPC_vlc.
constexpr int32_t kMcbpcIntraBit = 4;
constexpr int32_t kMcbpcDQuantBit = 8;
constexpr int32_t kMcbpcFourVectorBit = 16;
constexpr int32_t kMcbpcStuffing = 20;

int32_t DecodeVlc(const VLC* vlc, BitStream* bs)
{
    int32_t length = 0;
    const int32_t sym = VLC_Decode(vlc, BitStream_ShowBits(bs, 32), &length);
    if (sym < 0 || length <= 0)
        return -1;
    BitStream_SkipBits(bs, length);
    return sym;
}

int64_t RoundedDiv(int64_t a, int64_t b)
{
    return (a > 0 ? a + (b >> 1) : a - (b >> 1)) / b;
}

// Field distances of interlaced direct mode, in fields, from the frame
// distances. The frame duration is the one the header reader took after the
// last video object layer header (Vop_GetTimeIncrement); a B-VOP decoded
// before one is known (its past reference came before the decode started)
// goes by its own distance from its past reference.
void SetFieldTimes(Vop* vop)
{
    const int64_t trd = vop->trd;
    const int64_t pb = vop->trd - vop->trb;
    const int64_t t = vop->fieldTimeUnit ? vop->fieldTimeUnit : pb ? pb : 1;
    const int64_t last = vop->lastRefTime;
    // Times run to 2^32 ticks, so the distances are taken in 64 bits; pp
    // stays within 2 x (trd + 1) and a kept pb below it.
    const int64_t base = RoundedDiv(last - trd, t);
    int64_t pp = (RoundedDiv(last, t) - base) * 2;
    int64_t pbField = (RoundedDiv(vop->vopTime, t) - base) * 2;
    if (pp <= pbField || pbField <= 1) {
        pbField = 2;
        pp = 4;
    }
    vop->ppFieldTime = int32_t(std::min<int64_t>(pp, INT32_MAX));
    vop->pbFieldTime = int32_t(std::min<int64_t>(pbField, INT32_MAX));
}

// Everything the macroblock loop keeps across macroblocks.
struct VopState {
    Vop* vop;
    VantoParams* ctx;
    BitStream* bs;
    int32_t type;  // VOPMODE as decoded
    int32_t spriteEnable;
    uint8_t quarterSample;
    bool interlaced;
    bool lavcPackets;  // video packets as FFmpeg's libavcodec writes them
    int32_t quantType;
    int32_t qp;
    int32_t lumaScaler;
    int32_t chromaScaler;
    const McFetchFn* const* first;    // McSet group, pointers 0-3
    const McFetchFn* const* average;  // pointers 4-7
    MotionSlots slots;
    uint8_t fieldSelect[4];  // forward top, bottom, backward top, bottom
    int32_t packetRowEnd;
    int32_t xEnd;
    int32_t yEnd;
    alignas(64) int16_t residual[6 * 64];
    alignas(64) uint8_t pred[384];
    alignas(64) uint8_t pred2[384];
};

void SetQuant(VopState* st, int32_t qp)
{
    st->qp = std::clamp(qp, 1, 31);
    st->lumaScaler = DCScalerLuma(uint8_t(st->qp));
    st->chromaScaler = DCScalerChroma(uint8_t(st->qp));
}

int16_t* DcEntry(const Vop* vop, int32_t row, int32_t column)
{
    return vop->dcStore + row * vop->dcStride + 6 * column;
}

// One macroblock's decoded header.
struct MbHeader {
    uint32_t mode;
    uint32_t flags;  // CbpMask, four vectors, dquant
    bool coded;
    bool acPred;
    bool dctType;
    bool fieldPrediction;
    uint8_t dcInCoefficients;
};

// Reads the header of a macroblock of an I-, P- or S-VOP. False for damaged
// data.
bool ReadHeaderIPS(VopState* st, int32_t mbNumber, MbHeader* h)
{
    BitStream* bs = st->bs;
    Vop* vop = st->vop;
    int32_t sym;
    for (;;) {
        if (st->type != VOP_I && BitStream_GetBit(bs)) {
            h->coded = false;
            return true;
        }
        vop->curFlags[mbNumber] = kMbFlagCoded;
        if (st->type == VOP_I) {
            sym = DecodeVlc(&intra_MCBPC_vlc, bs);
            if (sym < 0 || sym > 7)
                return false;
            h->mode = kMbIntra;
            if (sym & 4)
                h->flags |= kMbFlagDQuant;
            break;
        }
        sym = DecodeVlc(&inter_MCBPC_vlc, bs);
        if (sym == kMcbpcStuffing)
            continue;
        if (sym < 0 || sym > 19)
            return false;
        if (sym & kMcbpcDQuantBit)
            h->flags |= kMbFlagDQuant;
        if (sym & kMcbpcIntraBit) {
            h->mode = kMbIntra;
        } else {
            h->mode = kMbInter;
            if (st->type == VOP_S && st->spriteEnable == 2 && !(sym & kMcbpcFourVectorBit) && BitStream_GetBit(bs))
                h->mode = kMbGmc;
        }
        if (sym & kMcbpcFourVectorBit) {
            h->flags |= kMbFlagFourVectors;
            vop->curFlags[mbNumber] |= kMbFlagFourVectors;
        }
        break;
    }
    h->coded = true;
    if (sym & 2)
        h->flags |= 1 << 4;
    if (sym & 1)
        h->flags |= 1 << 5;
    if (h->mode == kMbIntra)
        h->acPred = BitStream_GetBit(bs) != 0;
    const VLCEntry& e = cbpy_lookup[BitStream_ShowBits(bs, 6)];
    if (e.value == kLookupInvalid)
        return false;
    BitStream_SkipBits(bs, e.length);
    const int32_t cbpy = h->mode == kMbIntra ? e.value : ~e.value;
    h->flags |= uint16_t(cbpy & 15);
    // The intra DC code choice follows the quantiser before this
    // macroblock's change.
    h->dcInCoefficients = st->qp >= kIntraDcThreshold[vop->intraDcVlcThr & 7];
    if (h->flags & kMbFlagDQuant) {
        static const int32_t kDQuant[4] = {-1, -2, 1, 2};
        SetQuant(st, st->qp + kDQuant[BitStream_GetBits(bs, 2)]);
    }
    if (st->interlaced) {
        if (h->mode == kMbIntra || (h->flags & 63))
            h->dctType = BitStream_GetBit(bs) != 0;
        if (h->mode == kMbInter && !(h->flags & kMbFlagFourVectors)) {
            h->fieldPrediction = BitStream_GetBit(bs) != 0;
            if (h->fieldPrediction) {
                st->fieldSelect[0] = uint8_t(BitStream_GetBit(bs));
                st->fieldSelect[1] = uint8_t(BitStream_GetBit(bs));
                vop->curFlags[mbNumber] |= kMbFlagField | (st->fieldSelect[0] ? kMbFlagTopSelect : 0) |
                                           (st->fieldSelect[1] ? kMbFlagBottomSelect : 0);
            }
        }
    }
    return true;
}

// Reads the header of a coded B-VOP macroblock. False for damaged data.
bool ReadHeaderB(VopState* st, MbHeader* h)
{
    BitStream* bs = st->bs;
    h->coded = true;
    if (BitStream_GetBit(bs)) {
        h->mode = kMbDirect;
        return true;
    }
    const bool noCbp = BitStream_GetBit(bs) != 0;
    const int32_t t = DecodeVlc(&mb_type_b_vlc, bs);
    if (t < 0 || t > 3)
        return false;
    h->mode = kMbDirectDelta + uint32_t(t);
    if (!noCbp) {
        const uint32_t bits = BitStream_GetBits(bs, 6);
        for (int b = 0; b < 6; b++)
            if (bits & (32u >> b))
                h->flags |= uint16_t(1 << b);
    }
    if (t != 0 && (h->flags & 63) && BitStream_GetBit(bs))
        SetQuant(st, st->qp + (BitStream_GetBit(bs) ? 2 : -2));
    if (st->interlaced) {
        if (h->flags & 63)
            h->dctType = BitStream_GetBit(bs) != 0;
        if (t != 0) {
            h->fieldPrediction = BitStream_GetBit(bs) != 0;
            if (h->fieldPrediction) {
                if (t != 2) {
                    st->fieldSelect[0] = uint8_t(BitStream_GetBit(bs));
                    st->fieldSelect[1] = uint8_t(BitStream_GetBit(bs));
                } else {
                    st->fieldSelect[0] = st->fieldSelect[1] = 0;
                }
                if (t != 3) {
                    st->fieldSelect[2] = uint8_t(BitStream_GetBit(bs));
                    st->fieldSelect[3] = uint8_t(BitStream_GetBit(bs));
                } else {
                    st->fieldSelect[2] = st->fieldSelect[3] = 0;
                }
            }
        }
    }
    return true;
}

// A second prediction averaged into the first. Quarter-sample luma has no
// fetch-and-average kernel of its own, so it is fetched and then averaged.
void PredictBackward(VopState* st, const Motion* v, int32_t x, int32_t y, uint8_t mcFlags, bool field,
                     int32_t topSelect, int32_t bottomSelect, bool only)
{
    const Vop* vop = st->vop;
    const bool viaBuffer = !only && st->quarterSample;
    uint8_t* dst = viaBuffer ? st->pred2 : st->pred;
    MotionCompensate_4block(v[0], v[1], v[2], v[3], x, y, st->xEnd, st->yEnd, vop->newY->buffer,
                            vop->newCb->buffer, vop->newCr->buffer, vop->newY->stride, 8 * vop->newY->stride,
                            vop->newCb->stride, only || viaBuffer ? st->first : st->average, dst,
                            mcFlags, st->quarterSample, 0, field, topSelect, bottomSelect, st->ctx, 0);
    if (viaBuffer) {
        gHooks.AverageInPlace_MB16(st->pred, st->pred2);
        gHooks.AverageInPlace_Block8(st->pred + 256, st->pred2 + 256);
        gHooks.AverageInPlace_Block8(st->pred + 320, st->pred2 + 320);
    }
}

// Decodes one macroblock. False when the VOP's macroblock loop must end.
bool DecodeMacroBlock(VopState* st, int32_t row, int32_t column, int32_t mbNumber)
{
    Vop* vop = st->vop;
    BitStream* bs = st->bs;
    MotionSlots& s = st->slots;
    const int32_t x = 16 + 16 * column, y = 16 + 16 * row;
    MbHeader h = {};

    if (st->type == VOP_B) {
        if (column == 0)
            s.fwdPred = s.fwdPredBottom = s.backPred = s.backPredBottom = Motion{0, 0};
        h.coded = (vop->refFlags[mbNumber] & kMbFlagCoded) != 0;
        if (h.coded && !ReadHeaderB(st, &h))
            return false;
    } else if (!ReadHeaderIPS(st, mbNumber, &h)) {
        return false;
    }

    DirectFields direct = {};
    bool field = false;
    int16_t* dc = DcEntry(vop, row, column);
    if (!h.coded) {
        if (st->type == VOP_S && st->spriteEnable == 2) {
            h.mode = kMbGmc;
            const Motion v = {int16_t(MotionPredict_GmcVector(st->ctx, vop->fcodeForward, x, y, 0)),
                              int16_t(MotionPredict_GmcVector(st->ctx, vop->fcodeForward, x, y, 1))};
            std::fill(s.cur, s.cur + 4, v);
            vop->curFlags[mbNumber] = kMbFlagCoded;
        } else {
            h.mode = kMbInter;
            std::fill(s.cur, s.cur + 4, Motion{0, 0});
            std::fill(s.back, s.back + 4, Motion{0, 0});
            vop->curFlags[mbNumber] = 0;
        }
        std::fill(dc, dc + 6, int16_t(1024));
    } else {
        const bool directMode = h.mode == kMbDirect || h.mode == kMbDirectDelta;
        MotionPlace place = {};
        place.fourVectors = (h.flags & kMbFlagFourVectors) ? 4 : 0;
        place.fieldPrediction = st->interlaced && (directMode ? (vop->refFlags[mbNumber] & kMbFlagField) != 0
                                                              : h.fieldPrediction);
        place.mbNumber = mbNumber;
        place.packetRowEnd = st->packetRowEnd;
        place.y = y;
        place.x = x;
        place.xEnd = st->xEnd;
        place.column = uint32_t(column);
        place.rowStore = vop->mvRowStore;
        place.quarterSample = st->quarterSample;
        if (!MotionPredict_RM(bs, vop, h.mode, &place, &s, &direct))
            return false;
        field = directMode ? direct.field != 0 : place.fieldPrediction != 0;

        G2BlockParams p = {};
        p.dc = dc;
        p.column = column;
        p.qp = st->qp;
        p.lumaDcScaler = st->lumaScaler;
        p.chromaDcScaler = st->chromaScaler;
        p.intraTable = st->ctx->intraQuantTable;
        p.interTable = st->ctx->interQuantTable;
        p.intraMatrix = st->ctx->intraMatrix;
        p.quantType = st->quantType ? 1 : 0;
        p.intraWithoutMismatch = (st->ctx->sourceEncoderFlags & kSourceIntraWithoutMismatch) ? 1 : 0;
        p.intra = h.mode == kMbIntra;
        p.cbp = uint8_t(h.flags & 63);
        p.acPred = h.acPred;
        p.alternateVertical = st->interlaced && vop->alternateVerticalScan;
        p.dcInCoefficients = h.dcInCoefficients;
        if (!G2_DecodeBlocks(bs, vop, &p, st->residual))
            return false;
    }
    if (BitStream_Overrun(bs))
        return false;

    // Stores.
    std::copy(s.cur, s.cur + 4, vop->curMotion[mbNumber].v);
    // libavcodec predicts block 2 of a packet's first four-vector macroblock
    // by clearing the last vector of its left neighbour in place, and its
    // B-VOPs scale that cleared vector in direct mode.
    if (st->lavcPackets && st->type != VOP_B && (h.flags & kMbFlagFourVectors) && column > 0 &&
        mbNumber == st->packetRowEnd - (vop->mbWidth - 1) && (vop->curFlags[mbNumber - 1] & kMbFlagFourVectors))
        vop->curMotion[mbNumber - 1].v[3] = Motion{0, 0};
    vop->columnFlags[column] = h.mode == kMbIntra ? uint8_t(st->qp) : 0;

    uint8_t* dstY = vop->curY->buffer + int64_t(y) * vop->curY->stride + x;
    const int32_t cstride = vop->curCb->stride;
    const int64_t cOffset = int64_t(8 + 8 * row) * cstride + 8 + 8 * column;
    uint8_t* dstCb = vop->curCb->buffer + cOffset;
    uint8_t* dstCr = vop->curCr->buffer + cOffset;
    int16_t (*luma)[64] = reinterpret_cast<int16_t (*)[64]>(st->residual);
    const bool fieldDct = st->interlaced && h.dctType;

    if (h.mode == kMbIntra) {
        if (fieldDct)
            MacroBlock_FieldToFrameRows(luma);
        gHooks.ReconMBShort[0](dstY, dstCb, dstCr, vop->curY->stride, cstride, st->residual, nullptr);
    } else {
        uint32_t cbp = h.flags & 63;
        if (fieldDct) {
            for (int b = 0; b < 4; b++)
                if (!(cbp & (1u << b))) {
                    gHooks.BlockFill0(luma[b]);
                    cbp |= 1u << b;
                }
            MacroBlock_FieldToFrameRows(luma);
        }
        const bool directMode = h.mode == kMbDirect || h.mode == kMbDirectDelta;
        // Four 8x8 blocks: a four-vector macroblock, or a direct-mode one
        // whose co-located macroblock had four vectors.
        const bool fourBlocks = (h.flags & kMbFlagFourVectors) ||
                                (directMode && (vop->refFlags[mbNumber] & kMbFlagFourVectors));
        const uint8_t mcFlags = uint8_t((fourBlocks ? 4 : 0) | (directMode ? 1 : 0));
        if (h.mode != kMbBackward) {
            const int32_t top = direct.field ? direct.fwdSelect[0] : st->fieldSelect[0];
            const int32_t bottom = direct.field ? direct.fwdSelect[1] : st->fieldSelect[1];
            MotionCompensate_4block(s.cur[0], s.cur[1], s.cur[2], s.cur[3], x, y, st->xEnd, st->yEnd,
                                    vop->fwdY->buffer, vop->fwdCb->buffer, vop->fwdCr->buffer, vop->fwdY->stride,
                                    8 * vop->fwdY->stride, vop->fwdCb->stride, st->first, st->pred, mcFlags,
                                    st->quarterSample, h.mode == kMbGmc, field, top, bottom, st->ctx,
                                    vop->rounding);
            if (field && st->type != VOP_B)
                s.cur[0] = s.cur[1] = s.cur[2];
        }
        if (h.mode == kMbBackward || h.mode == kMbInterpolated || directMode) {
            const int32_t top = direct.field ? 0 : st->fieldSelect[2];
            const int32_t bottom = direct.field ? 1 : st->fieldSelect[3];
            PredictBackward(st, s.back, x, y, directMode ? mcFlags : 0, field, top, bottom, h.mode == kMbBackward);
        }
        gHooks.mirrorReconMB[cbp](dstY, dstCb, dstCr, vop->curY->stride, cstride, st->pred, st->residual);
    }
    vop->mvRowStore[column].v[0] = s.cur[2];
    vop->mvRowStore[column].v[1] = s.cur[3];
    return true;
}

// Looks for a resync marker and video packet header after the macroblock
// just decoded; on one that starts the next macroblock, resets the packet
// state. The reader stays where it was otherwise.
void CheckResync(VopState* st, int32_t nextMb, int32_t markerBits, int32_t mbNumberBits)
{
    BitStream* bs = st->bs;
    Vop* vop = st->vop;
    // After the last macroblock no packet can start (its predictor reset
    // would run past the stores).
    if (nextMb >= vop->mbWidth * vop->mbHeight)
        return;
    const uint32_t p = bs->offset;
    const uint32_t byte = (p + 8) / 8;
    if (uint64_t(byte) + 2 > bs->len / 8 || bs->data[byte] != 0 || bs->data[byte + 1] != 0)
        return;
    BitStream_SkipToNextByte(bs);
    if (uint64_t(bs->offset) + uint64_t(markerBits + mbNumberBits + 6) > bs->len ||
        BitStream_ShowBits(bs, markerBits) != 1) {
        bs->offset = p;
        return;
    }
    int32_t q = 0;
    if (G2_GetVideoPacketHeader(bs, markerBits, mbNumberBits, st->ctx->timeIncrementBits, &q) != nextMb) {
        bs->offset = p;
        return;
    }
    const int32_t mbw = vop->mbWidth;
    const int32_t row = nextMb / mbw, column = nextMb % mbw;
    // Intra predictors of the previous packet no longer count: the DC
    // entries from the row above the next macroblock (border included) up to
    // the macroblock just decoded, and the AC stores.
    int16_t* from = DcEntry(vop, row - 1, -1);
    int16_t* to = DcEntry(vop, row, column);
    std::fill(from, to, int16_t(1024));
    SetQuant(st, q);
    std::memset(vop->columnFlags, st->qp, size_t(mbw));
    std::memset(vop->acLeftArea, 0, sizeof(vop->acLeftArea));
    std::memset(vop->acRowStore, 0, size_t(mbw) * 6 * 8 * sizeof(int16_t));
    std::fill(st->slots.cur, st->slots.cur + 4, Motion{0, 0});
    st->slots.fwdPred = st->slots.backPred = Motion{0, 0};
    // libavcodec keeps the predictors of bottom-field vectors across a
    // packet's start (the row's start resets them).
    if (!st->lavcPackets)
        st->slots.fwdPredBottom = st->slots.backPredBottom = Motion{0, 0};
    st->packetRowEnd = nextMb + mbw - 1;
}

void EndVop(Vop* vop, int32_t type)
{
    VantoParams* ctx = vop->owner;
    ctx->lastQP = vop->qp;
    if (type != VOP_B) {
        Vop_KeepCurrentAsNewest(vop);
        ctx->lastRefVopMode = type;
        vop->refVopCount = std::min(vop->refVopCount + 1, 2);
        vop->hasReference = 1;
    }
    ctx->lastVopMode = type;
}

// The macroblocks from `from` on, which damaged data kept the VOP from
// reaching, show the co-located area of the picture the VOP predicts from
// (for an I-VOP the last reference decoded; mid-grey when there is none) and
// count as not coded for a B-VOP that reads them. Left as they were, they
// would show whatever the ring element decoded into held, which depends on
// the caller's queue, and pass it on to the pictures that predict from them.
void FillUndecoded(Vop* vop, int32_t from, bool grey)
{
    const Plane* const src[3] = {vop->fwdY, vop->fwdCb, vop->fwdCr};
    Plane* const dst[3] = {vop->curY, vop->curCb, vop->curCr};
    grey = grey || !src[0] || !src[1] || !src[2];
    const int32_t mbw = vop->mbWidth;
    for (int32_t mb = std::max(from, 0); mb < vop->mbCount; mb++) {
        const int32_t row = mb / mbw, column = mb % mbw;
        for (int k = 0; k < 3; k++) {
            const int32_t size = k ? 8 : 16;  // also the border
            const int64_t at = int64_t(size + size * row) * dst[k]->stride + size + size * column;
            for (int32_t r = 0; r < size; r++) {
                uint8_t* to = dst[k]->buffer + at + int64_t(r) * dst[k]->stride;
                if (grey)
                    std::memset(to, 128, size_t(size));
                else
                    std::memcpy(to, src[k]->buffer + int64_t(size + size * row + r) * src[k]->stride + size +
                                        size * column,
                                size_t(size));
            }
        }
        vop->curFlags[mb] = 0;
        vop->curMotion[mb] = Motion4{};
    }
}

}  // namespace

int32_t G2_DecodeVop(Vop* vop, BitStream* bs, int32_t quantType, int32_t spriteEnable, uint8_t quarterSample,
                     int32_t resyncMarkerDisable)
{
    VantoParams* ctx = vop->owner;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;
    vop->mvRowStore[-1] = vop->mvRowStore[mbw] = Motion2{};
    std::memset(vop->columnFlags, 0, size_t(mbw));

    const CodecStatus header = Vop_GetHeader(vop, bs, spriteEnable);
    int32_t type = vop->vopMode;
    // A header that cannot be used, or a quantiser of 0, leaves nothing to
    // decode: the VOP repeats its reference, as a not-coded one does.
    if (header != 0 || (type != VOP_NOT_CODED && vop->qp == 0)) {
        vop->vopMode = type = VOP_NOT_CODED;
        vop->qp = uint8_t(ctx->lastQP);
    }

    const int32_t m = quarterSample ? ((ctx->sourceEncoderFlags & 0x1) ? 2 : 1) : 0;
    const int32_t g = 2 * m + (vop->rounding & 1);

    // A B-VOP needs two references decoded before it (a B-VOP after an I- or
    // S-VOP is decoded like one after a P-VOP); without them it repeats the
    // newest reference.
    if (type == VOP_B && vop->refVopCount < 2)
        vop->skipBVop = 1;
    if (vop->skipBVop) {
        vop->skipBVop = 0;
        vop->vopMode = type = VOP_NOT_CODED;
    }
    if (type != VOP_B) {
        Vop_ShiftReferences(vop);
    } else if (vop->trd == 0) {
        vop->vopMode = VOP_NOT_CODED;
    }

    if (vop->vopMode == VOP_NOT_CODED) {
        Plane_CopyTo(vop->fwdY, vop->curY);
        Plane_CopyTo(vop->fwdCb, vop->curCb);
        Plane_CopyTo(vop->fwdCr, vop->curCr);
        vop->qp = uint8_t(ctx->lastQP);
        std::memset(vop->curFlags, 0, size_t(vop->mbCount) * sizeof(uint16_t));
        std::memset(vop->curMotion, 0, size_t(vop->mbCount) * sizeof(Motion4));
        EndVop(vop, type);
        return 0;
    }
    if (type == VOP_B && ctx->interlaced)
        SetFieldTimes(vop);

    VopState state = {};
    VopState* st = &state;
    st->vop = vop;
    st->ctx = ctx;
    st->bs = bs;
    st->type = type;
    st->spriteEnable = spriteEnable;
    st->quarterSample = quarterSample ? 1 : 0;
    st->interlaced = ctx->interlaced != 0;
    st->lavcPackets = (ctx->sourceEncoderFlags & kSourceLavcPackets) != 0;
    st->quantType = quantType;
    st->first = &gHooks.mcSet[g][0];
    st->average = &gHooks.mcSet[g][4];
    st->xEnd = 16 * mbw + 16;
    st->yEnd = 16 * mbh + 16;
    st->packetRowEnd = mbw - 1;
    SetQuant(st, vop->qp);

    const int32_t mbNumberBits = Log2(uint32_t(mbw * mbh - 1)) + 1;
    const int32_t markerBits = G2_ResyncMarkerBits(type, vop->fcodeForward, vop->fcodeBackward);

    int32_t mbNumber = 0;
    for (int32_t row = 0; row < mbh; row++) {
        st->slots.cur[1] = st->slots.cur[3] = st->slots.back[1] = st->slots.back[3] = Motion{0, 0};
        for (int32_t column = 0; column < mbw; column++, mbNumber++) {
            if (BitStream_Overrun(bs) || !DecodeMacroBlock(st, row, column, mbNumber)) {
                vop->mbDecoded = mbNumber;
                FillUndecoded(vop, mbNumber, type == VOP_I && !vop->hasReference);
                EndVop(vop, type);
                return 0;
            }
            if (!resyncMarkerDisable && markerBits > 0)
                CheckResync(st, mbNumber + 1, markerBits, mbNumberBits);
        }
    }
    EndVop(vop, type);
    return 0;
}

int32_t G2_GetVideoPacketHeader(BitStream* bs, int32_t markerBits, int32_t mbNumberBits, uint8_t timeIncrementBits,
                                int32_t* quantOut)
{
    if (BitStream_GetBits(bs, markerBits) != 1)
        return -1;
    const int32_t mb = int32_t(BitStream_GetBits(bs, mbNumberBits));
    const int32_t q = int32_t(BitStream_GetBits(bs, 5));
    if (q == 0)
        return -1;
    *quantOut = q;
    if (BitStream_GetBit(bs)) {
        // Header extension: the VOP's time and coding values again.
        while (BitStream_GetBit(bs) && !BitStream_Overrun(bs)) {
        }
        BitStream_SkipBits(bs, 1);
        BitStream_SkipBits(bs, timeIncrementBits);
        BitStream_SkipBits(bs, 1);
        const uint32_t codingType = BitStream_GetBits(bs, 2);
        BitStream_SkipBits(bs, 3);
        if (codingType != 0)
            BitStream_SkipBits(bs, 3);
        if (codingType == 2)
            BitStream_SkipBits(bs, 3);
    }
    return mb;
}

int32_t G2_ResyncMarkerBits(int32_t mode, int32_t fcodeForward, int32_t fcodeBackward)
{
    switch (mode) {
    case VOP_I:
        return 17;
    case VOP_P:
    case VOP_S:
        return 16 + fcodeForward;
    case VOP_B:
        return std::max(16 + std::max(fcodeForward, fcodeBackward), 18);
    default:
        return -1;
    }
}

void MacroBlock_FieldToFrameRows(int16_t luma[4][64])
{
    int16_t tmp[4][64];
    std::memcpy(tmp, luma, sizeof(tmp));
    // Macroblock row r of the left (right) half: field row r / 2 of the top
    // field (blocks 0/1) when r is even, of the bottom field (blocks 2/3) when odd.
    for (int half = 0; half < 2; half++)
        for (int r = 0; r < 16; r++) {
            const int16_t* src = tmp[(r & 1) * 2 + half] + 8 * (r >> 1);
            std::memcpy(luma[(r >> 3) * 2 + half] + 8 * (r & 7), src, 8 * sizeof(int16_t));
        }
}

void MacroBlock_FrameToFieldRows(int16_t luma[4][64])
{
    int16_t tmp[4][64];
    std::memcpy(tmp, luma, sizeof(tmp));
    for (int half = 0; half < 2; half++)
        for (int r = 0; r < 16; r++) {
            const int16_t* src = tmp[(r >> 3) * 2 + half] + 8 * (r & 7);
            std::memcpy(luma[(r & 1) * 2 + half] + 8 * (r >> 1), src, 8 * sizeof(int16_t));
        }
}
