// Motion vectors of MPEG-4 macroblocks: differences read against median
// predictions, global-motion vectors, and the vectors of B-VOP modes.
#include <algorithm>
#include <climits>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/VLC.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "Div4Bits.h"

namespace {

// One motion code (Table B-12): its magnitude, or -1 for a code the table
// does not hold (the reader is left at it).
int32_t ReadMotionCode(BitStream* bs)
{
    int32_t length = 0;
    const int32_t m = VLC_Decode(&mvtab_vlc, BitStream_ShowBits(bs, 32), &length);
    if (m < 0 || length <= 0)
        return -1;
    BitStream_SkipBits(bs, length);
    return m;
}

// One vector component from its predictor; false on an invalid code.
bool ReadComponent(BitStream* bs, int32_t pred, int32_t fcode, int32_t* out)
{
    const int32_t m = ReadMotionCode(bs);
    if (m < 0)
        return false;
    if (m == 0) {
        *out = pred;
        return true;
    }
    const int32_t r = fcode - 1;  // fcode is 1..7 here (0 ends the VOP earlier)
    const bool negative = BitStream_GetBit(bs) != 0;
    const int32_t residual = r > 0 ? int32_t(BitStream_GetBits(bs, r)) : 0;
    int32_t d = (((m - 1) << r) | residual) + 1;
    if (negative)
        d = -d;
    const int32_t h = 32 << r;
    int32_t v = pred + d;
    if (v < -h)
        v += 2 * h;
    else if (v >= h)
        v -= 2 * h;
    *out = v;
    return true;
}

int16_t ToInt16(int64_t v)
{
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

int32_t Median(int32_t a, int32_t b, int32_t c)
{
    return a + b + c - std::min({a, b, c}) - std::max({a, b, c});
}

Motion Median(Motion a, Motion b, Motion c)
{
    return Motion{int16_t(Median(a.x, b.x, c.x)), int16_t(Median(a.y, b.y, c.y))};
}

const Motion kZero = {0, 0};

// Which neighbours of the current video packet a macroblock can use.
enum Region { kAll = 1, kAboveRightOnly = 2, kLeftOnly = 3 };

Region RegionOf(const MotionPlace* p)
{
    const bool lastColumn = p->x >= p->xEnd - 16;
    if (p->mbNumber > p->packetRowEnd)
        return kAll;
    if (p->mbNumber == p->packetRowEnd && !lastColumn)
        return kAboveRightOnly;
    return kLeftOnly;
}

// Prediction of block k of an inter macroblock; b holds the blocks already
// decoded, left1/left3 the left neighbour's blocks 1 and 3.
Motion PredictBlock(int k, Region region, const MotionPlace* p, Motion left1, Motion left3, const Motion* b)
{
    const Motion2* rs = p->rowStore;
    const Motion above2 = rs[p->column].v[0];
    const Motion above3 = rs[p->column].v[1];
    const Motion aboveRight2 = rs[p->column + 1].v[0];
    const bool firstColumn = p->x == 16;
    switch (k) {
    case 0:
        if (region == kAll)
            return Median(left1, above2, aboveRight2);
        if (region == kAboveRightOnly)
            return firstColumn ? aboveRight2 : Median(left1, kZero, aboveRight2);
        return left1;
    case 1:
        if (region == kAll)
            return Median(b[0], above3, aboveRight2);
        if (region == kAboveRightOnly)
            return Median(b[0], kZero, aboveRight2);
        return b[0];
    case 2:
        if (region == kAboveRightOnly && firstColumn)
            return Median(kZero, b[0], b[1]);
        return Median(left3, b[0], b[1]);
    default:
        return Median(b[2], b[0], b[1]);
    }
}

// Stores a vector with one 32-bit write. The macroblock code reads vectors
// back whole soon after; a read that spans two 16-bit writes cannot take its
// value from them and waits until every earlier store has reached the cache,
// picture writes that miss it included.
void StoreVector(Motion* v, int32_t x, int32_t y)
{
    const Motion m = {int16_t(x), int16_t(y)};
    uint32_t word;
    std::memcpy(&word, &m, sizeof word);
    std::memcpy(v, &word, sizeof word);
}

// A frame vector read against pred into *v; false on an invalid code.
bool ReadVector(BitStream* bs, Motion pred, int32_t fcode, Motion* v)
{
    int32_t x, y;
    if (!ReadComponent(bs, pred.x, fcode, &x))
        return false;
    if (!ReadComponent(bs, pred.y, fcode, &y))
        return false;
    StoreVector(v, x, y);
    return true;
}

// A field vector: the vertical predictor is halved (toward zero) and the
// vertical value read is kept in frame units (doubled).
bool ReadFieldVector(BitStream* bs, Motion pred, int32_t fcode, Motion* v)
{
    int32_t x, y;
    if (!ReadComponent(bs, pred.x, fcode, &x))
        return false;
    if (!ReadComponent(bs, pred.y / 2, fcode, &y))
        return false;
    *v = Motion{int16_t(x), int16_t(2 * y)};
    return true;
}

// (s >> 1) | (s & 1): the mean, or the odd neighbour of a half value.
int16_t FieldMean(int32_t a, int32_t b)
{
    const int32_t s = a + b;
    return int16_t((s >> 1) | (s & 1));
}

bool PredictInter(BitStream* bs, Vop* vop, const MotionPlace* p, MotionSlots* s)
{
    const int32_t fcode = vop->fcodeForward;
    const Region region = RegionOf(p);
    const Motion left1 = s->cur[1];
    const Motion left3 = s->cur[3];
    Motion b[4] = {};
    if (p->fieldPrediction) {
        const Motion pred = PredictBlock(0, region, p, left1, left3, b);
        if (!ReadFieldVector(bs, pred, fcode, &b[0]) || !ReadFieldVector(bs, pred, fcode, &b[1]))
            return false;
        const Motion mean = {FieldMean(b[0].x, b[1].x), FieldMean(b[0].y, b[1].y)};
        s->cur[0] = b[0];
        s->cur[1] = b[1];
        s->cur[2] = s->cur[3] = mean;
        return true;
    }
    const int count = p->fourVectors ? 4 : 1;
    for (int k = 0; k < count; k++) {
        if (!ReadVector(bs, PredictBlock(k, region, p, left1, left3, b), fcode, &b[k]))
            return false;
    }
    for (int k = count; k < 4; k++)
        b[k] = b[0];
    std::copy(b, b + 4, s->cur);
    return true;
}

// Forward and backward vectors of the coded B modes.
bool PredictB(BitStream* bs, Vop* vop, uint32_t mode, const MotionPlace* p, MotionSlots* s)
{
    const bool forward = mode == kMbInterpolated || mode == kMbForward;
    const bool backward = mode == kMbInterpolated || mode == kMbBackward;
    if (!p->fieldPrediction) {
        if (forward) {
            if (!ReadVector(bs, s->fwdPred, vop->fcodeForward, &s->cur[0]))
                return false;
            s->fwdPred = s->fwdPredBottom = s->cur[0];
        }
        if (backward) {
            if (!ReadVector(bs, s->backPred, vop->fcodeBackward, &s->back[0]))
                return false;
            s->backPred = s->backPredBottom = s->back[0];
        }
        return true;
    }
    if (forward) {
        if (!ReadFieldVector(bs, s->fwdPred, vop->fcodeForward, &s->cur[0]) ||
            !ReadFieldVector(bs, s->fwdPredBottom, vop->fcodeForward, &s->cur[1]))
            return false;
        s->fwdPred = s->cur[0];
        s->fwdPredBottom = s->cur[1];
    }
    if (backward) {
        if (!ReadFieldVector(bs, s->backPred, vop->fcodeBackward, &s->back[0]) ||
            !ReadFieldVector(bs, s->backPredBottom, vop->fcodeBackward, &s->back[1]))
            return false;
        s->backPred = s->back[0];
        s->backPredBottom = s->back[1];
    }
    return true;
}

// The direct-mode delta: f_code 1, predictor 0.
bool ReadDelta(BitStream* bs, int32_t* out)
{
    return ReadComponent(bs, 0, 1, out);
}

// Forward and backward vector of one component scaled from the co-located
// vector co by trb / trd; delta is the component of the delta vector.
void DirectComponent(int32_t co, int32_t delta, int64_t trb, int64_t trd, int16_t* fwd, int16_t* bwd)
{
    const int64_t f = int64_t(co) * trb / trd + delta;
    *fwd = ToInt16(f);
    *bwd = ToInt16(delta ? f - co : int64_t(co) * (trb - trd) / trd);
}

bool PredictDirect(BitStream* bs, Vop* vop, uint32_t mode, const MotionPlace* p, MotionSlots* s,
                   DirectFields* direct)
{
    int32_t dx = 0, dy = 0;
    if (mode == kMbDirectDelta && (!ReadDelta(bs, &dx) || !ReadDelta(bs, &dy)))
        return false;
    const int64_t trd = vop->trd;
    const int64_t trb = vop->trd - vop->trb;
    const Motion4& co = vop->refMotion[p->mbNumber];
    const uint16_t coFlags = vop->refFlags[p->mbNumber];
    if (direct)
        direct->field = 0;
    if (p->fieldPrediction && (coFlags & kMbFlagField) && direct) {
        // Interlaced direct mode: each field scales the co-located field
        // vector by the distances between the fields involved.
        direct->field = 1;
        const int32_t ppField = vop->ppFieldTime;
        const int32_t pbField = vop->pbFieldTime;
        for (int i = 0; i < 2; i++) {
            const int32_t select = (coFlags & (i ? kMbFlagBottomSelect : kMbFlagTopSelect)) ? 1 : 0;
            direct->fwdSelect[i] = uint8_t(select);
            const int32_t adjust = vop->topFieldFirst ? i - select : select - i;
            // The field distances may be as large as INT32_MAX: summed in 64 bits.
            const int32_t tpp = uint16_t(int64_t(ppField) + adjust);
            const int32_t tpb = uint16_t(int64_t(pbField) + adjust);
            const Motion c = {co.v[i].x, int16_t(co.v[i].y / 2)};
            int16_t fx, fy, bx, by;
            if (tpp == 0) {
                fx = ToInt16(dx);
                fy = ToInt16(dy);
                bx = by = 0;
            } else {
                DirectComponent(c.x, dx, tpb, tpp, &fx, &bx);
                DirectComponent(c.y, dy, tpb, tpp, &fy, &by);
            }
            s->cur[i] = Motion{fx, ToInt16(2 * int32_t(fy))};
            s->back[i] = Motion{bx, ToInt16(2 * int32_t(by))};
        }
        s->cur[2] = s->cur[3] = s->cur[0];
        s->back[2] = s->back[3] = s->back[0];
        return true;
    }
    for (int k = 0; k < 4; k++) {
        DirectComponent(co.v[k].x, dx, trb, trd, &s->cur[k].x, &s->back[k].x);
        DirectComponent(co.v[k].y, dy, trb, trd, &s->cur[k].y, &s->back[k].y);
    }
    return true;
}

int32_t RoundShift(int64_t v, int32_t n)
{
    // Halves away from zero; n is 0..31.
    if (n == 0)
        return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    const int64_t half = int64_t(1) << (n - 1);
    const int64_t r = v > 0 ? (v + half) >> n : (v + half - 1) >> n;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t MotionPredict_GmcVector(const VantoParams* ctx, int32_t fcode, int32_t x, int32_t y, int component)
{
    const int32_t qs = ctx->quarterSample ? 1 : 0;
    const int32_t acc = std::clamp(ctx->spriteWarpingAccuracy, 0, 3);
    // The vector range of the f_code in the stream's own units.
    const int32_t range = 1 << (std::clamp(fcode, 1, 7) + 4);
    int32_t v;
    if (ctx->spriteEffectivePoints == 1) {
        const int32_t f = ctx->spriteOffset[component];
        if (uint32_t(ctx->divxVersion) > 499 && uint32_t(ctx->divxBuild) > 412 && acc >= qs)
            v = f / (1 << (acc - qs));
        else
            v = RoundShift(int64_t(f) * (1 << qs), acc);
    } else {
        // Sum of the per-sample displacements over the macroblock, at picture
        // coordinates (the warp is defined on the picture, not the buffer).
        const int32_t shift = std::clamp(ctx->spriteShift[0], 0, 31);
        const int64_t one = int64_t(1) << std::min(shift + acc + 1, 62);
        int64_t o, gx, gy;
        if (component == 0) {
            o = ctx->spriteOffset[0];
            gx = int64_t(ctx->spriteDelta[0]) - one;
            gy = ctx->spriteDelta[1];
        } else {
            o = ctx->spriteOffset[1];
            gx = ctx->spriteDelta[2];
            gy = int64_t(ctx->spriteDelta[3]) - one;
        }
        const int64_t px = int64_t(x) - 16, py = int64_t(y) - 16;
        int64_t sum = 0;
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
                sum += (o + gx * (px + i) + gy * (py + j)) >> shift;
        v = RoundShift(sum, acc + 8 - qs);
    }
    if (v < -range)
        v = -range;
    else if (v >= range)
        v = range - 1;
    return v;
}

bool MotionPredict_RM(BitStream* bs, Vop* vop, uint32_t mode, const MotionPlace* place, MotionSlots* slots,
                        DirectFields* direct)
{
    switch (mode) {
    case kMbIntra:
        std::fill(slots->cur, slots->cur + 4, kZero);
        return true;
    case kMbInter:
        return PredictInter(bs, vop, place, slots);
    case kMbGmc: {
        const Motion v = {int16_t(MotionPredict_GmcVector(vop->owner, vop->fcodeForward, place->x, place->y, 0)),
                          int16_t(MotionPredict_GmcVector(vop->owner, vop->fcodeForward, place->x, place->y, 1))};
        std::fill(slots->cur, slots->cur + 4, v);
        return true;
    }
    case kMbInterpolated:
    case kMbBackward:
    case kMbForward:
        return PredictB(bs, vop, mode, place, slots);
    case kMbDirectDelta:
    case kMbDirect:
        return PredictDirect(bs, vop, mode, place, slots, direct);
    default:
        return true;
    }
}
