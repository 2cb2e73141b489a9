#include "VopBits.h"

#include <algorithm>
#include <climits>

#include "BitStream.h"
#include "VLC.h"
#include "VantoParams.h"
#include "Vop.h"

namespace {

constexpr uint32_t kVopStartCode = 0x1B6;
constexpr uint32_t kUserDataStartCode = 0x1B2;

// The time and global-motion arithmetic is defined on 32-bit two's-complement
// integers that wrap; these do it without signed overflow and shift counts
// taken modulo 32.
inline int32_t Add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t Sub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t Mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int32_t Shl(int32_t a, int32_t s)
{
    return int32_t(uint32_t(a) << (s & 31));
}
// Arithmetic shift right, rounding toward minus infinity.
inline int32_t Asr(int32_t a, int32_t s)
{
    s &= 31;
    return a >= 0 ? a >> s : ~(~a >> s);
}
// Signed division truncating toward zero; n > 0.
inline int32_t Div(int32_t x, int32_t n)
{
    return x / n;
}
// Division rounding half away from zero (x below 1 rounds down).
inline int32_t RDiv(int32_t x, int32_t n)
{
    return Div(x < 1 ? Sub(x, n >> 1) : Add(x, n >> 1), n);
}

// Smallest i with 2^i >= v (0 for v <= 1).
int32_t CeilLog2(int32_t v)
{
    int32_t i = 0;
    while (i < 31 && (int64_t(1) << i) < v)
        i++;
    return i;
}

// One du or dv of a sprite trajectory: dmv_length, then that many bits.
// False for an invalid dmv_length code.
bool ReadTrajectoryValue(BitStream* bs, int32_t* value)
{
    int32_t codeLength;
    const int32_t length = VLC_Decode(&sprite_trajectory_vlc, BitStream_ShowBits(bs, 32), &codeLength);
    if (length < 0)
        return false;
    BitStream_SkipBits(bs, codeLength);
    if (length == 0) {
        *value = 0;
        return true;
    }
    const int32_t v = int32_t(BitStream_GetBits(bs, length));
    *value = (v >> (length - 1)) ? v : -(v ^ ((1 << length) - 1));
    return true;
}

// Global-motion parameters from the trajectories of n points (at most 3 are
// used), into the context.
void DeriveGlobalMotion(VantoParams* ctx, int32_t n, const int32_t* du, const int32_t* dv)
{
    const int32_t s = ctx->spriteWarpingAccuracy;
    const int32_t a = 2 << s;
    const int32_t rho = 3 - s;
    const int32_t r = 16 / a;
    // The reference points are the corners of the picture the VOL describes,
    // not of the macroblock-aligned planes: with a height or width that is
    // not a multiple of 16 the padded size would bend every warp.
    const int32_t w = ctx->codedWidth, h = ctx->codedHeight;
    const int32_t x[3] = {0, w, 0}, y[3] = {0, 0, h};

    const bool divx413 = ctx->divxVersion == 500 && ctx->divxBuild == 413;
    int32_t xs[3], ys[3];  // sprite reference points
    for (int k = 0; k < 3; k++) {
        const int32_t dx = k == 0 ? du[0] : Add(du[0], du[k]);
        const int32_t dy = k == 0 ? dv[0] : Add(dv[0], dv[k]);
        if (divx413) {
            xs[k] = Add(Mul(a, x[k]), dx);
            ys[k] = Add(Mul(a, y[k]), dy);
        } else {
            xs[k] = Mul(a / 2, Add(Mul(2, x[k]), dx));
            ys[k] = Mul(a / 2, Add(Mul(2, y[k]), dy));
        }
    }

    const int32_t alpha = CeilLog2(w), beta = CeilLog2(h);
    const int32_t wp = Shl(1, alpha), hp = Shl(1, beta);
    const int32_t x00 = Add(Mul(16, Add(x[0], wp)),
                            RDiv(Add(Mul(Sub(w, wp), Sub(Mul(r, xs[0]), Mul(16, x[0]))),
                                     Mul(wp, Sub(Mul(r, xs[1]), Mul(16, x[1])))),
                                 w));
    const int32_t y00 = Add(Mul(16, y[0]), RDiv(Add(Mul(Sub(w, wp), Sub(Mul(r, ys[0]), Mul(16, y[0]))),
                                                    Mul(wp, Sub(Mul(r, ys[1]), Mul(16, y[1])))),
                                                w));
    const int32_t x10 = Add(Mul(16, x[0]), RDiv(Add(Mul(Sub(h, hp), Sub(Mul(r, xs[0]), Mul(16, x[0]))),
                                                    Mul(hp, Sub(Mul(r, xs[2]), Mul(16, x[2])))),
                                                h));
    const int32_t y10 = Add(Mul(16, Add(y[0], hp)),
                            RDiv(Add(Mul(Sub(h, hp), Sub(Mul(r, ys[0]), Mul(16, y[0]))),
                                     Mul(hp, Sub(Mul(r, ys[2]), Mul(16, y[2])))),
                                 h));

    int32_t* o = ctx->spriteOffset;
    int32_t* g = ctx->spriteDelta;
    int32_t* sh = ctx->spriteShift;
    if (n == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        g[0] = a, g[1] = 0, g[2] = 0, g[3] = a;
        sh[0] = sh[1] = 0;
    } else if (n == 1) {
        o[0] = Sub(xs[0], Mul(a, x[0]));
        o[1] = Sub(ys[0], Mul(a, y[0]));
        o[2] = Sub(Asr(xs[0], 1) | (xs[0] & 1), Mul(a, x[0] / 2));
        o[3] = Sub(Asr(ys[0], 1) | (ys[0] & 1), Mul(a, y[0] / 2));
        g[0] = a, g[1] = 0, g[2] = 0, g[3] = a;
        sh[0] = sh[1] = 0;
    } else if (n == 2) {
        const int32_t e = alpha + rho;
        const int32_t p = Sub(x00, Mul(r, xs[0]));
        const int32_t q = Sub(Mul(r, ys[0]), y00);
        const int32_t rr = Sub(y00, Mul(r, ys[0]));
        o[0] = Add(Add(Add(Shl(xs[0], e), Mul(p, -x[0])), Mul(q, -y[0])), Shl(1, e - 1));
        o[1] = Add(Add(Add(Shl(ys[0], e), Mul(rr, -x[0])), Mul(p, -y[0])), Shl(1, e - 1));
        o[2] = Add(Add(Add(Mul(p, 1 - 2 * x[0]), Mul(q, 1 - 2 * y[0])), Sub(Mul(Mul(Mul(2, wp), r), xs[0]), Mul(16, wp))),
                   Shl(1, e + 1));
        o[3] = Add(Add(Add(Mul(rr, 1 - 2 * x[0]), Mul(p, 1 - 2 * y[0])), Sub(Mul(Mul(Mul(2, wp), r), ys[0]), Mul(16, wp))),
                   Shl(1, e + 1));
        g[0] = p, g[1] = q, g[2] = rr, g[3] = p;
        sh[0] = e, sh[1] = e + 2;
    } else if (n == 3) {
        const int32_t m = alpha < beta ? alpha : beta;
        const int32_t e = alpha + beta + rho - m;
        const int32_t hm = Asr(hp, m), wm = Asr(wp, m);
        const int32_t p = Sub(x00, Mul(r, xs[0]));
        const int32_t q = Sub(x10, Mul(r, xs[0]));
        const int32_t rr = Sub(y00, Mul(r, ys[0]));
        const int32_t t = Sub(y10, Mul(r, ys[0]));
        const int32_t wh = Mul(wp, hm);
        o[0] = Add(Add(Add(Shl(xs[0], e), Mul(Mul(p, hm), -x[0])), Mul(Mul(q, wm), -y[0])), Shl(1, e - 1));
        o[1] = Add(Add(Add(Shl(ys[0], e), Mul(Mul(rr, hm), -x[0])), Mul(Mul(t, wm), -y[0])), Shl(1, e - 1));
        o[2] = Add(Add(Add(Mul(Mul(p, hm), 1 - 2 * x[0]), Mul(Mul(q, wm), 1 - 2 * y[0])),
                       Sub(Mul(Mul(Mul(2, wh), r), xs[0]), Mul(16, wh))),
                   Shl(1, e + 1));
        o[3] = Add(Add(Add(Mul(Mul(rr, hm), 1 - 2 * x[0]), Mul(Mul(t, wm), 1 - 2 * y[0])),
                       Sub(Mul(Mul(Mul(2, wh), r), ys[0]), Mul(16, wh))),
                   Shl(1, e + 1));
        g[0] = Mul(p, hm), g[1] = Mul(q, wm), g[2] = Mul(rr, hm), g[3] = Mul(t, wm);
        sh[0] = e, sh[1] = e + 2;
    }
    // n == 4: the previous parameters stay.

    if (g[0] == Shl(a, sh[0]) && g[1] == 0 && g[2] == 0 && g[3] == g[0]) {
        // A pure translation.
        o[0] = Asr(o[0], sh[0]);
        o[1] = Asr(o[1], sh[0]);
        o[2] = Asr(o[2], sh[1]);
        o[3] = Asr(o[3], sh[1]);
        g[0] = a, g[1] = 0, g[2] = 0, g[3] = a;
        sh[0] = sh[1] = 0;
        ctx->spriteEffectivePoints = 1;
    } else {
        const int32_t up0 = 16 - sh[0], up1 = 16 - sh[1];
        o[0] = Shl(o[0], up0);
        o[1] = Shl(o[1], up0);
        o[2] = Shl(o[2], up1);
        o[3] = Shl(o[3], up1);
        for (int i = 0; i < 4; i++)
            g[i] = Shl(g[i], up0);
        sh[0] = sh[1] = 16;
        ctx->spriteEffectivePoints = n;
    }
}

}  // namespace

// ---- readers ------------------------------------------------------------------

CodecStatus Vop_GetStartCode(BitStream* bs)
{
    uint32_t code = BitStream_GetBits(bs, 32);
    if (code == kVopStartCode)
        return kStatusOK;
    if (code == kUserDataStartCode)
        BitStream_SkipByte(bs);
    code = BitStream_GetBits(bs, 32);
    return code == kVopStartCode ? kStatusOK : kStatusUnsupported;
}

void Vop_GetCodingType(Vop* vop, BitStream* bs)
{
    vop->vopMode = int32_t(BitStream_GetBits(bs, 2)) + 1;
}

void Vop_GetModuloTimeBase(Vop* vop, BitStream* bs)
{
    // Bits past the end of the data read as 0, so the count always ends.
    uint32_t count = 0;
    while (BitStream_GetBit(bs))
        count++;
    vop->moduloTimeBase = count > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(count);
}

void Vop_GetTimeIncrement(Vop* vop, BitStream* bs, uint8_t n)
{
    const int32_t increment = int32_t(BitStream_GetBits(bs, n));
    if (vop->vopMode != VOP_B) {
        vop->timeBase = vop->currentSeconds;
        vop->currentSeconds = Add(vop->currentSeconds, vop->moduloTimeBase);
        const uint32_t time = uint32_t(Add(Mul(vop->currentSeconds, vop->timeResolution), increment));
        vop->vopTime = int64_t(time);
        // Distances are whole, on the 32-bit time line of the VOP times.
        vop->trd = int64_t(time - uint32_t(vop->lastRefTime));
        vop->lastRefTime = int64_t(time);
        vop->refTimes = std::min(vop->refTimes + 1, 2);
        return;
    }
    const uint32_t time =
        uint32_t(Add(Mul(Add(vop->moduloTimeBase, vop->timeBase), vop->timeResolution), increment));
    vop->vopTime = int64_t(time);
    const uint32_t d = uint32_t(vop->lastRefTime) - time;
    vop->trb = int64_t(d);
    if (vop->trd > int64_t(d)) {
        // The frame duration of interlaced direct mode, as FFmpeg takes it:
        // from the first B-VOP after the video object layer header that lies
        // strictly between its references, coded or not. A B-VOP whose past
        // reference came before the decode started (and was not handed over
        // with the time line) gives none: its distance is not known. Nor
        // does one whose references run backwards on the time line (a
        // distance past half of it has wrapped): no stream times its
        // pictures so, and such a duration would scale every field vector
        // to come.
        if (vop->fieldTimeUnit == 0 && vop->refTimes >= 2 && d > 0 && vop->trd <= INT32_MAX)
            vop->fieldTimeUnit = vop->trd - int64_t(d);
        return;
    }
    if (vop->trd == 0 && d != 0) {
        vop->trd = int64_t(d);
        vop->trb = 0;
    } else {
        vop->skipBVop = 1;
    }
}

void Vop_GetCoded(Vop* vop, BitStream* bs)
{
    if (!BitStream_GetBit(bs))
        vop->vopMode = VOP_NOT_CODED;
}

void Vop_GetRoundingType(Vop* vop, BitStream* bs)
{
    vop->rounding = uint8_t(BitStream_GetBit(bs));
}

void Vop_SkipIntraDCVLCThreshold(BitStream* bs)
{
    BitStream_SkipBits(bs, 3);
}

void Vop_GetQuant(Vop* vop, BitStream* bs)
{
    vop->qp = uint8_t(BitStream_GetBits(bs, 5));
}

uint8_t Vop_GetFCode(BitStream* bs)
{
    return uint8_t(BitStream_GetBits(bs, 3));
}

CodecStatus Vop_GetHeader(Vop* vop, BitStream* bs, int32_t spriteEnable)
{
    const VantoParams* ctx = vop->owner;
    Vop_GetCoded(vop, bs);
    if (vop->vopMode == VOP_NOT_CODED)
        return kStatusOK;
    if (vop->vopMode == VOP_P || (vop->vopMode == VOP_S && spriteEnable == 2))
        Vop_GetRoundingType(vop, bs);
    else
        vop->rounding = 0;
    // Kept: above its threshold the intra DC comes as a coefficient.
    vop->intraDcVlcThr = uint8_t(BitStream_GetBits(bs, 3));
    if (ctx->interlaced) {
        vop->topFieldFirst = uint8_t(BitStream_GetBit(bs));
        vop->alternateVerticalScan = uint8_t(BitStream_GetBit(bs));
    }
    if (vop->vopMode == VOP_S && (spriteEnable == 1 || spriteEnable == 2) && ctx->spriteWarpingPoints != 0) {
        const CodecStatus status = Vop_GetSpriteTrajectory(vop, bs);
        if (status != kStatusOK)
            return status;
    }
    Vop_GetQuant(vop, bs);
    if (vop->vopMode == VOP_I)
        return kStatusOK;
    // An f_code of 0 has no vector range; it is refused rather than stored.
    const uint8_t forward = Vop_GetFCode(bs);
    if (forward == 0)
        return kStatusUnsupported;
    if (vop->vopMode == VOP_B) {
        const uint8_t backward = Vop_GetFCode(bs);
        if (backward == 0)
            return kStatusUnsupported;
        vop->fcodeBackward = backward;
    }
    vop->fcodeForward = forward;
    return kStatusOK;
}

CodecStatus Vop_GetSpriteTrajectory(Vop* vop, BitStream* bs)
{
    VantoParams* ctx = vop->owner;
    const int32_t n = ctx->spriteWarpingPoints;
    // The trajectory holds at most four points; a VOL that asks for more is
    // not a stream this decoder can follow.
    if (n < 0 || n > 4 || ctx->codedWidth <= 0 || ctx->codedHeight <= 0)
        return kStatusUnsupported;
    const bool duMarker = !(ctx->divxVersion == 500 && ctx->divxBuild == 413);
    int32_t du[4] = {0, 0, 0, 0}, dv[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < n; k++) {
        if (!ReadTrajectoryValue(bs, &du[k]))
            return kStatusUnsupported;
        if (duMarker)
            BitStream_SkipBits(bs, 1);
        if (!ReadTrajectoryValue(bs, &dv[k]))
            return kStatusUnsupported;
        BitStream_SkipBits(bs, 1);
    }
    DeriveGlobalMotion(ctx, n, du, dv);
    return kStatusOK;
}

// ---- writers ------------------------------------------------------------------

void Vop_PutStartCode(Vop*, BitStream* bs)
{
    BitStream_PutBits(bs, kVopStartCode, 32);
}

void Vop_PutCodingType(Vop* vop, BitStream* bs)
{
    if (vop->vopMode == VOP_NOT_CODED)
        BitStream_PutBits(bs, VOP_P - 1, 2);
    else if (vop->vopMode >= VOP_I && vop->vopMode <= VOP_S)
        BitStream_PutBits(bs, uint32_t(vop->vopMode - 1), 2);
}

void Vop_PutModuloTimeBase(Vop* vop, BitStream* bs)
{
    int64_t seconds = 0;
    if (vop->timeResolution > 0)
        seconds = int64_t(uint64_t(vop->vopTime) / uint64_t(vop->timeResolution)) - vop->timeBase;
    for (; seconds >= 32; seconds -= 32)
        BitStream_PutBits(bs, 0xFFFFFFFFu, 32);
    if (seconds > 0)
        BitStream_PutBits(bs, (1u << seconds) - 1, int(seconds));
    BitStream_PutBits(bs, 0, 1);
}

void Vop_PutTimeIncrement(Vop* vop, BitStream* bs, uint8_t n)
{
    const uint64_t increment =
        vop->timeResolution > 0 ? uint64_t(vop->vopTime) % uint64_t(vop->timeResolution) : 0;
    BitStream_PutBits(bs, uint32_t(increment), n);
}

void Vop_PutCoded(Vop* vop, BitStream* bs)
{
    BitStream_PutBits(bs, vop->vopMode != VOP_NOT_CODED ? 1 : 0, 1);
}

void Vop_PutRoundingType(Vop* vop, BitStream* bs)
{
    BitStream_PutBits(bs, vop->rounding, 1);
}

void Vop_PutIntraDCVLCThreshold(Vop*, BitStream* bs)
{
    BitStream_PutBits(bs, 0, 3);
}

void Vop_PutQuant(Vop* vop, BitStream* bs)
{
    BitStream_PutBits(bs, vop->qp, 5);
}

void Vop_PutFCode(BitStream* bs, uint8_t fcode)
{
    BitStream_PutBits(bs, fcode, 3);
}
