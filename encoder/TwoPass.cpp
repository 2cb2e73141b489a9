#include "TwoPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../core/Memory.h"
#include "../core/VantoHooks.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "Compress.h"
#include "EncoderState.h"
#include "RateControl.h"

const double dualpass_quant_ratios[32] = {
    0.0,     4.0,     1.0,     0.59899, 0.46782, 0.37823, 0.30336, 0.26446, 0.22738, 0.19971, 0.17969,
    0.16794, 0.15556, 0.14716, 0.13881, 0.13298, 0.12856, 0.12452, 0.1182,  0.11473, 0.11085, 0.10847,
    0.10683, 0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0,
};

// The plan's QPs run from 2 to 22; QP 23 means "coarser than the table knows".
static constexpr int32_t kPlanMaxQuant = 22;
static_assert(sizeof(DualPassState::intraSizes) / sizeof(int64_t) == kPlanMaxQuant + 2, "a size for QPs 0 to 23");
static constexpr int32_t kDriftWindow = 80;
// The opening of a second pass ends at a picture that comes out this close
// to the size its curve expected of it, or after this many pictures whatever
// their sizes.
static constexpr double kCalibratedError = 0.2;
static constexpr uint32_t kOpeningPictures = 12;
// Moving to a finer QP, the opening allows for sizes that grow as fast as
// (QP ratio)^kOpeningSteepest (faster than noise), aiming the picture at no
// more than kOpeningOvershoot times its target on that reckoning; and where
// the first second holds I-VOPs after the first, it goes a step a picture:
// held to their floor, such I-VOPs spend more than planned and the drift
// correction then lowers the other pictures' targets, which the opening
// learns only from those I-VOPs.
static constexpr double kOpeningSteepest = 3.0;
static constexpr double kOpeningOvershoot = 1.5;
// A P-VOP under this fraction of the last I-VOP's first-pass size holds to
// its reference's QP (QuantForReference).
static constexpr uint64_t kSmallAgainstIntra = 8;
// The first second, over which I-VOPs are looked for.
static constexpr uint64_t kIntraSoonPictures = 25;

// ---------------------------------------------------------------------------
// The log record

static void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void DualPass_PackLogFrame(const DualPassLogFrame& frame, uint8_t bytes[kDualPassLogRecordSize])
{
    PutLE32(bytes + 0, frame.vopBytes);
    PutLE32(bytes + 4, frame.nonTextureBytes);
    PutLE32(bytes + 8, frame.mbOverheadBytes);
    PutLE32(bytes + 12, frame.textureBytes);
    bytes[16] = frame.type;
    bytes[17] = frame.fcode;
    // Carry nothing; written as zeros so that two runs give the same file.
    bytes[18] = 0;
    bytes[19] = 0;
}

DualPassLogFrame DualPass_UnpackLogFrame(const uint8_t bytes[kDualPassLogRecordSize])
{
    DualPassLogFrame frame;
    frame.vopBytes = GetLE32(bytes + 0);
    frame.nonTextureBytes = GetLE32(bytes + 4);
    frame.mbOverheadBytes = GetLE32(bytes + 8);
    frame.textureBytes = GetLE32(bytes + 12);
    frame.type = bytes[16];
    frame.fcode = bytes[17];
    return frame;
}

bool twopass_write_frame_to_log(FILE* file, const DualPassLogFrame& frame)
{
    uint8_t bytes[kDualPassLogRecordSize];
    DualPass_PackLogFrame(frame, bytes);
    return fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
}

// ---------------------------------------------------------------------------
// Skipped pictures' VOPs

DualPassSkippedForm DualPass_SkippedForm(const VantoParams* ctx)
{
    DualPassSkippedForm form;
    form.notCoded = (ctx->encoder.options & kOptSkipAsNotCoded) != 0;
    form.timeResolution = std::max(ctx->vop->timeResolution, 1);
    form.increment = std::max(ctx->fixedTimeIncrement, 1);
    // Enough bits for timeResolution - 1, at least one.
    form.timeIncrementBits = 1;
    while (form.timeIncrementBits < 16 && (int32_t(1) << form.timeIncrementBits) < form.timeResolution)
        form.timeIncrementBits++;
    form.mbCount = ctx->vop->mbCount;
    return form;
}

// The start code, vop_coding_type, modulo_time_base, a marker,
// vop_time_increment, a marker and vop_coded; as a P-VOP then
// vop_rounding_type, intra_dc_vlc_thr, vop_quant, vop_fcode_forward and each
// macroblock's not_coded bit. Stuffing ends it at a byte, one bit at least.
int64_t DualPass_SkippedVopBytes(const DualPassSkippedForm& form, int64_t seconds, bool beforeB)
{
    int64_t bits = 32 + 2 + (std::max<int64_t>(seconds, 0) + 1) + 1 + form.timeIncrementBits + 1 + 1;
    if (!form.notCoded || beforeB)
        bits += 1 + 3 + 5 + 3 + form.mbCount;
    return bits / 8 + 1;
}

static int64_t SettleReference(DualPassSkipWalk* walk, const DualPassSkippedForm& form, int64_t* bytes)
{
    *bytes = 0;
    const int64_t settled = walk->reference;
    if (settled < 0)
        return -1;
    const int64_t picture = settled + walk->bAfter;
    walk->picture = picture;
    const int64_t at = picture * form.increment / std::max(form.timeResolution, 1);
    if (walk->referenceSkipped)
        *bytes = DualPass_SkippedVopBytes(form, at - walk->seconds, walk->bAfter > 0);
    walk->seconds = at;
    walk->reference = -1;
    return settled;
}

int64_t DualPass_SkipWalkFeed(DualPassSkipWalk* walk, const DualPassSkippedForm& form, const DualPassLogFrame& frame,
                              int64_t* bytes)
{
    *bytes = 0;
    const int64_t place = walk->place++;
    if (frame.type == VOP_B) {
        walk->bAfter++;
        return -1;
    }
    const int64_t settled = SettleReference(walk, form, bytes);
    walk->reference = place;
    walk->referenceSkipped = frame.vopBytes == 0;
    walk->bAfter = 0;
    return settled;
}

int64_t DualPass_SkipWalkEnd(DualPassSkipWalk* walk, const DualPassSkippedForm& form, int64_t* bytes)
{
    return SettleReference(walk, form, bytes);
}

// ---------------------------------------------------------------------------
// First pass

static DualPassLogFrame RecordOfPicture(const VantoParams* ctx)
{
    const SRC& src = ctx->encoder.src;
    const Vop* vop = ctx->vop;
    DualPassLogFrame frame{};
    frame.type = VOP_P;
    frame.fcode = vop->fcodeForward;
    if (vop->vopMode != VOP_NOT_CODED) {
        const uint64_t bits = uint64_t(std::max<int64_t>(src.frameBits, 0));
        const uint64_t texture = std::min(uint64_t(std::max<int64_t>(src.textureBits, 0)), bits);
        frame.vopBytes = uint32_t(bits >> 3);
        frame.nonTextureBytes = uint32_t((bits - texture) >> 3);
        frame.mbOverheadBytes = uint32_t(uint64_t(std::max<int64_t>(src.headerBits, 0)) >> 3);
        frame.textureBytes = uint32_t(texture >> 3);
        frame.type = uint8_t(vop->vopMode);
    }
    return frame;
}

static bool CreateLog(const VantoParams* ctx)
{
    FILE* file = fopen(ctx->prefs.dualPassFileName, "wb");
    if (!file)
        return false;
    return fclose(file) == 0;
}

// Appends the held-back first record (when asked) and then frame; a full
// disk shows at fclose as often as at fwrite.
static bool AppendToLog(const VantoParams* ctx, bool withPending, const DualPassLogFrame* frame)
{
    FILE* file = fopen(ctx->prefs.dualPassFileName, "ab");
    if (!file)
        return false;
    bool ok = !withPending || twopass_write_frame_to_log(file, ctx->encoder.pendingLogFrame);
    ok = ok && (!frame || twopass_write_frame_to_log(file, *frame));
    return (fclose(file) == 0) && ok;
}

int DualPass_FirstPassBegin(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    if (enc.dualPass.frameIndex == 1) {
        if (!CreateLog(ctx))
            return 1;
        enc.logCreated = 1;
    }
    ctx->vop->qp = ctx->vop->vopMode == VOP_B ? 4 : 2;
    return 0;
}

int DualPass_FirstPassEnd(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    const DualPassLogFrame frame = RecordOfPicture(ctx);
    if (ctx->vop->vopMode == VOP_NOT_CODED)
        ctx->vop->vopMode = VOP_P;
    uint32_t& index = enc.dualPass.frameIndex;
    if (index == 0) {
        enc.pendingLogFrame = frame;
    } else {
        if ((enc.logCreated & 0xFF) == 0)
            return 0;
        // A record that does not reach the log would shift every later one
        // against its picture in the second pass: the picture fails.
        if (!AppendToLog(ctx, index == 1, &frame))
            return 1;
    }
    index += 1;
    return 0;
}

int DualPass_FlushFirstPass(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    if (enc.mode != TWOPASS_FIRST || enc.dualPass.frameIndex != 1)
        return 0;
    // Written as the second picture would write it, so that a second picture
    // coming after all truncates and rewrites the log the same way.
    if (!CreateLog(ctx) || !AppendToLog(ctx, true, nullptr))
        return 1;
    enc.logCreated = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading the log and planning

static uint64_t TruncU64(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(v);
}

static uint32_t TruncU32(double v)
{
    return uint32_t(std::min<uint64_t>(TruncU64(v), std::numeric_limits<uint32_t>::max()));
}

// Checks one record against itself and against the picture the second pass
// codes. The size tests use what every VOP of that picture must carry: an
// I-VOP macroblock writes 4 to 15 bits of modes and coded-block pattern, a
// coded P-VOP macroblock at least its not_coded bit, and no VOP exceeds the
// encoder's worst case for the picture (noise at the lowest quantisers goes
// past 4 bytes per sample).
static int32_t CheckRecord(const DualPassLogFrame& r, int64_t mbCount, uint64_t worstBytes)
{
    if (r.type < VOP_I || r.type > VOP_B || r.fcode > 7)
        return kLogCorrupt;
    if (r.textureBytes > r.vopBytes || r.nonTextureBytes > r.vopBytes ||
        uint64_t(r.nonTextureBytes) + r.textureBytes > uint64_t(r.vopBytes) + 1 ||
        r.mbOverheadBytes > uint64_t(r.nonTextureBytes) + 1)
        return kLogCorrupt;
    if (mbCount <= 0)
        return kLogOK;
    if (r.vopBytes > worstBytes)
        return kLogOtherPicture;
    const uint64_t overheadBits = uint64_t(r.mbOverheadBytes) * 8;
    if (r.type == VOP_I && (overheadBits + 8 < uint64_t(mbCount) * 4 || overheadBits > uint64_t(mbCount) * 15))
        return kLogOtherPicture;
    if (r.type == VOP_P && r.vopBytes != 0 && overheadBits + 8 < uint64_t(mbCount))
        return kLogOtherPicture;
    return kLogOK;
}

// The last 300 (or 20) pictures of a long log are taken for end credits.
static uint64_t PlannedFrameCount(uint64_t n, uint64_t k)
{
    if (k != 0)
        return n;
    if (n > 600)
        return n - 300;
    if (n > 30)
        return n - 20;
    return n;
}

// A picture's size in the plan: its first-pass overhead (bytes outside the
// texture) x overheadShare and its texture x ratio.
struct PlanShares {
    double overhead, texture;
};

static uint32_t PlannedSize(const SecondPassParams& e, PlanShares shares)
{
    const uint32_t overhead = e.firstPassBytes - e.firstPassTexture;
    return TruncU32(shares.overhead * double(overhead) + shares.texture * double(e.firstPassTexture));
}

// The shares that bring bytes of the given overhead and texture to the
// budget: the texture's alone while the budget covers the overhead; past
// that the overhead's too, with next to nothing of the texture (planned at
// its whole overhead, the pictures would pass the budget by what it does not
// cover, and the pass aim that far above its target).
static PlanShares BudgetShares(uint64_t budget, uint64_t overhead, uint64_t texture)
{
    if (budget >= overhead + texture)
        return {1.0, 1.0};
    if (budget > overhead && texture != 0)
        return {1.0, double(budget - overhead) / double(texture)};
    return {overhead != 0 ? double(budget) / double(overhead) : 1.0, 5e-6};
}

static bool SuppressCredits(const DualPassState& state, uint64_t n)
{
    return state.suppressFrames != 0 && state.suppressFrames < n;
}

// Fills every entry from the shares; returns the sum. The first picture is
// planned like the others: at its first-pass size (QP 2) it alone could take
// a fifth of a low budget.
static uint64_t PlanScaled(const DualPassState& state, SecondPassParams* plan, uint64_t n, uint64_t l)
{
    uint64_t sum = 0;
    const uint64_t B = state.budgetBytes;
    const uint64_t a = state.firstPassTexture;
    if (SuppressCredits(state, n)) {
        const uint64_t k = state.suppressFrames;
        const uint64_t f = state.mainBytes;
        const uint64_t e = state.mainTexture;
        const uint64_t Bn = TruncU64(double(f) * (double(B) / double(l)));
        const uint64_t Bc = B - std::min(Bn, B);
        const uint64_t u = TruncU64(double(Bc) * state.suppressFraction);
        const uint64_t Bm = B - std::min(u, B);
        const PlanShares main = BudgetShares(Bm, f - e, e);
        const PlanShares credits = BudgetShares(u, (l - f) - (a - e), a - e);
        for (uint64_t i = 0; i < n; i++) {
            plan[i].targetBytes = PlannedSize(plan[i], i < n - k ? main : credits);
            sum += plan[i].targetBytes;
        }
        return sum;
    }
    // A budget that does not cover the first-pass overhead D: the overhead
    // is taken to shrink to the largest of 81, 65, 57 or 51 % of itself that
    // leaves room, the rest going to the texture, and below 51 % to the
    // budget, with next to nothing of the texture.
    const uint64_t D = l - a;
    PlanShares shares;
    if (D < B || double(B) <= 0.51 * double(D)) {
        shares = BudgetShares(B, D, a);
    } else {
        uint64_t x = TruncU64(0.51 * double(D));
        for (double share : {0.81, 0.65, 0.57})
            if (share * double(D) < double(B)) {
                x = TruncU64(share * double(D));
                break;
            }
        shares = {double(x) / double(D), double(B - x) / double(a)};
    }
    for (uint64_t i = 0; i < n; i++) {
        plan[i].targetBytes = PlannedSize(plan[i], shares);
        sum += plan[i].targetBytes;
    }
    return sum;
}

void DualPass_PlanBitsScaled(DualPassState state, SecondPassParams* plan, uint64_t n, uint64_t firstPassBytes,
                             uint64_t* budgetBytes)
{
    if (n == 0)
        return;
    *budgetBytes = PlanScaled(state, plan, n, firstPassBytes);
}

void DualPass_PlanBitsQuality(DualPassState state, SecondPassParams* plan, uint64_t n, uint64_t firstPassBytes,
                              uint64_t* budgetBytes, double meanFcode)
{
    if (n == 0)
        return;
    *budgetBytes = PlanScaled(state, plan, n, firstPassBytes);
    if (SuppressCredits(state, n))
        return;
    // I-VOPs are referenced longest and get a fifth more; pictures whose
    // motion needed a wider range get more in proportion, paid for by the
    // calmer ones.
    uint64_t extra = 0;
    for (uint64_t i = 0; i < n; i++)
        if (plan[i].vopType == VOP_I) {
            const uint32_t add = plan[i].targetBytes / 5;
            plan[i].targetBytes += add;
            extra += add;
        }
    double total = 0.0;
    for (uint64_t i = 0; i < n; i++) {
        if (plan[i].vopType == VOP_I)
            continue;
        const uint32_t t = plan[i].targetBytes;
        const double fcode = double(int8_t(plan[i].fcode));
        if (fcode > meanFcode) {
            plan[i].targetBytes = TruncU32(double(t) + (fcode - meanFcode) * double(t) / 15.0);
            extra += plan[i].targetBytes - t;
        } else {
            total += double(t);
        }
    }
    if (2.0 * double(extra) <= total) {
        for (uint64_t i = 0; i < n; i++)
            if (plan[i].vopType != VOP_I && double(int8_t(plan[i].fcode)) <= meanFcode) {
                const double t = double(plan[i].targetBytes);
                plan[i].targetBytes = TruncU32(t - (double(extra) / total) * t);
            }
        return;
    }
    // The calmer pictures hold less than twice the raises (still content:
    // the I-VOPs are nearly all of it): taken from them, the raises would
    // leave them next to nothing, or be paid for only in part and the plan
    // pass the budget. Every picture gives up the same share instead, and
    // none is planned above its first-pass size (QP 2, the finest a second
    // pass codes at): what those would pass it by goes to the others. The
    // scale s that brings the sum of min(s x target, first-pass size) to
    // the budget, halving between bounds.
    const auto sumAt = [&](double scale) {
        double sum = 0.0;
        for (uint64_t i = 0; i < n; i++)
            sum += std::min(double(plan[i].targetBytes) * scale, double(plan[i].firstPassBytes));
        return sum;
    };
    double raised = 0.0;
    for (uint64_t i = 0; i < n; i++)
        raised += double(plan[i].targetBytes);
    const double budget = double(*budgetBytes);
    double lo = 0.0, hi = budget / raised;
    while (sumAt(hi) < budget && hi < 1e6)
        hi *= 2.0;
    for (int32_t k = 0; k < 60; k++) {
        const double mid = 0.5 * (lo + hi);
        (sumAt(mid) < budget ? lo : hi) = mid;
    }
    // A hair above the bound, so that a size the scale meets exactly is not
    // truncated a byte under it.
    const double scale = hi * (1.0 + 1e-9);
    for (uint64_t i = 0; i < n; i++)
        plan[i].targetBytes =
            TruncU32(std::min(double(plan[i].targetBytes) * scale, double(plan[i].firstPassBytes)));
}

void DualPass_PlanBitsFlat(SecondPassParams* plan, uint64_t n, uint64_t budget)
{
    // Over the pictures the first pass coded: a skipped one's VOP is paid
    // for apart.
    uint64_t coded = 0;
    for (uint64_t i = 0; i < n; i++)
        coded += plan[i].skippedBytes == 0 ? 1 : 0;
    if (coded == 0)
        return;
    const uint64_t average = budget / coded;
    for (uint64_t i = 0; i < n; i++)
        plan[i].targetBytes = uint32_t(std::min<uint64_t>(plan[i].firstPassBytes, average));
}

// The longest modulo_time_base of the first pass's VOPs at the context's rate:
// the seconds between references bRunMax + 1 pictures apart, rounded up.
static int64_t ReferenceRun(const VantoParams* ctx)
{
    const int64_t ticks = int64_t(std::max(ctx->bRunMax, 0) + 1) * ctx->fixedTimeIncrement;
    const int64_t resolution = std::max(ctx->vop->timeResolution, 1);
    return (ticks + resolution - 1) / resolution;
}

// Reads every record into the plan, checking each; sums l, a and the f_codes.
static int32_t ReadLog(FILE* file, uint64_t n, const VantoParams* ctx, DualPassState* state, uint64_t* l,
                       uint64_t* fcodeSum, double* least)
{
    const Vop* vop = ctx->vop;
    const int64_t mbCount = vop ? vop->mbCount : 0;
    const int64_t worst = vop ? Compress_OutputCapacity(vop->mbCount, ReferenceRun(ctx)) : -1;
    const uint64_t worstBytes = worst > 0 ? uint64_t(worst) : 0;
    const uint64_t k = state->suppressFrames;
    const DualPassSkippedForm form = vop ? DualPass_SkippedForm(ctx) : DualPassSkippedForm{};
    DualPassSkipWalk walk;
    int64_t skipped = 0;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t bytes[kDualPassLogRecordSize];
        if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
            return kLogTruncated;
        const DualPassLogFrame r = DualPass_UnpackLogFrame(bytes);
        const int32_t status = CheckRecord(r, mbCount, worstBytes);
        if (status != kLogOK)
            return status;
        SecondPassParams& e = state->plan[i];
        e.firstPassBytes = r.vopBytes;
        e.firstPassTexture = r.textureBytes;
        e.fcode = r.fcode;
        e.vopType = r.type;
        e.headerBytes = r.nonTextureBytes - std::min(r.mbOverheadBytes, r.nonTextureBytes);
        const int64_t settled = DualPass_SkipWalkFeed(&walk, form, r, &skipped);
        if (settled >= 0)
            state->plan[settled].skippedBytes = uint32_t(skipped);
        *l += r.vopBytes;
        const double leastBytes = DualPass_LeastBytes(r, form);
        if (r.type == VOP_I)
            e.leastBytes = TruncU32(leastBytes);
        *least += leastBytes;
        state->firstPassTexture += r.textureBytes;
        *fcodeSum += r.fcode;
        if (k != 0 && i < n - k) {
            state->mainBytes += r.vopBytes;
            state->mainTexture += r.textureBytes;
        }
    }
    const int64_t settled = DualPass_SkipWalkEnd(&walk, form, &skipped);
    if (settled >= 0)
        state->plan[settled].skippedBytes = uint32_t(skipped);
    return kLogOK;
}

static int32_t InitFromLog(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    DualPassState& st = enc.dualPass;
    SecondPassParams* const oldPlan = st.plan;
    st = DualPassState{};
    st.plan = oldPlan;
    st.correction = 1.0;
    st.lookAhead = 1000;
    st.lastQuant = 2;
    memcpy(st.quantRatios, dualpass_quant_ratios, sizeof st.quantRatios);
    st.suppressFrames = uint64_t(int64_t(ctx->prefs.dualPassSuppressLastFrames));
    st.suppressFraction = ctx->prefs.dualPassSuppressFraction;

    FILE* file = fopen(ctx->prefs.dualPassFileName, "rb");
    if (!file)
        return kLogCannotOpen;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return kLogCannotOpen;
    }
    if (size % kDualPassLogRecordSize != 0) {
        fclose(file);
        return kLogTruncated;
    }
    const uint64_t n = uint64_t(size) / kDualPassLogRecordSize;
    if (n == 0) {
        fclose(file);
        return kLogEmpty;
    }
    enc.logFrameCount = n;
    st.budgetBytes = n * uint64_t(int64_t(std::max(ctx->prefs.frameBytes, 0)));
    // A count past the log would make the credits start before entry 0.
    st.suppressFrames = std::min(st.suppressFrames, n);

    Mem_Free(st.plan);
    st.plan = static_cast<SecondPassParams*>(Mem_Calloc(n, sizeof(SecondPassParams)));
    if (!st.plan) {
        fclose(file);
        return kLogNoMemory;
    }
    st.plannedFrames = PlannedFrameCount(n, st.suppressFrames);

    uint64_t l = 0, fcodeSum = 0;
    double least = 0.0;
    const int32_t status = ReadLog(file, n, ctx, &st, &l, &fcodeSum, &least);
    fclose(file);
    if (status != kLogOK)
        return status;
    if (l == 0 || st.firstPassTexture == 0)
        return kLogNoBytes;
    const double meanFcode = double(fcodeSum) / double(n);
    // The pictures the first pass skipped keep their VOPs, whatever the QP:
    // the pictures it coded share the rest of the budget.
    uint64_t skipped = 0;
    for (uint64_t i = 0; i < n; i++)
        skipped += st.plan[i].skippedBytes;
    least += double(skipped);
    st.outOfReach = double(st.budgetBytes) < least ? 1 : 0;
    st.budgetBytes -= std::min(skipped, st.budgetBytes);

    if (enc.dualPassGoal == 0)
        DualPass_PlanBitsQuality(st, st.plan, n, l, &st.budgetBytes, meanFcode);
    else if (enc.dualPassGoal == 1)
        DualPass_PlanBitsFlat(st.plan, n, st.budgetBytes);
    else
        return kLogBadGoal;
    for (uint64_t i = 0; i < n; i++)
        st.plan[i].targetBytes += st.plan[i].skippedBytes;
    st.budgetBytes += skipped;

    for (uint64_t i = 1; i < std::min<uint64_t>(n, kIntraSoonPictures); i++)
        st.intraSoon |= st.plan[i].vopType == VOP_I ? 1 : 0;

    if (n < uint64_t(st.lookAhead)) {
        st.lookAhead = int32_t(n);
    } else {
        for (int32_t i = 0; i < st.lookAhead; i++)
            st.lookAheadPlanned += st.plan[i].targetBytes;
    }
    return kLogOK;
}

int DualPass_Init(VantoParams* ctx)
{
    gHooks.EmptyMmxState();
    DualPassState& st = ctx->encoder.dualPass;
    const int32_t status = InitFromLog(ctx);
    st.logStatus = status;
    if (status != kLogOK) {
        // No plan to work from: the next picture tries the log again.
        Mem_Free(st.plan);
        st.plan = nullptr;
        st.planReady = 0;
        ctx->encoder.logFrameCount = 0;
        return status;
    }
    st.planReady = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Second-pass quantiser control

void DualPass_UpdateDrift(DualPassState* st)
{
    double c;
    if (st->budgetBytes <= st->actualBytes) {
        c = 0.0;
    } else if (st->budgetBytes <= st->plannedBytes) {
        c = 1.0;
    } else {
        const uint64_t horizon = st->lookAheadPlanned != 0 ? st->lookAheadPlanned : st->budgetBytes;
        const uint64_t denominator = horizon - st->plannedBytes;
        c = denominator == 0 ? 1.0 : double(horizon - st->actualBytes) / double(denominator);
    }
    c = std::max(c, 0.0);
    const int64_t magnitude = st->errorSum < 0 ? -st->errorSum : st->errorSum;
    const bool near5 = c >= 0.95 && c <= 1.05;
    const bool near9 = c >= 0.91 && c <= 1.09;
    int power;
    if (magnitude <= 999999)
        power = 2;
    else if (magnitude <= 1599999)
        power = near5 ? 4 : 3;
    else
        power = near5 ? 5 : near9 ? 4 : 3;
    st->correction = std::pow(c, power);
}

int32_t DualPass_QuantForSize(uint32_t firstPassBytes, uint32_t target, const double* ratios)
{
    if (target >= firstPassBytes)
        return 2;
    uint32_t prev = firstPassBytes;
    for (int32_t q = 3; q <= kPlanMaxQuant; q++) {
        const uint32_t size = TruncU32(double(firstPassBytes) * ratios[q]);
        // Unsigned: true once size falls below the target or rises above prev.
        if (uint32_t(prev - target) < uint32_t(size - target))
            return q;
        prev = size;
    }
    return kPlanMaxQuant + 1;
}

void DualPass_LearnQuantRatios(double* ratios, uint32_t actualBytes, uint32_t firstPassBytes,
                               uint32_t firstPassTexture, uint8_t quant)
{
    // QP 23 and above have no ratio to learn from.
    if (quant == 2 || quant < 1 || quant > kPlanMaxQuant || firstPassTexture == 0 || firstPassBytes == 0)
        return;
    const double rq = ratios[quant];
    double e = (0.9 * rq + 0.1 * double(actualBytes) / double(firstPassBytes)) / rq;
    e = std::clamp(e, 0.9, 1.05);
    if (e * ratios[3] > 0.9)
        e = 0.9 / ratios[3];
    for (int32_t q = 3; q <= kPlanMaxQuant; q++) {
        const double candidate = ratios[q] * e;
        if (candidate < ratios[q - 1] && ratios[q + 1] * e < candidate)
            ratios[q] = candidate;
    }
}

// ---------------------------------------------------------------------------
// The opening of the second pass. The table starts as one input's sizes over
// QP; learning a tenth of the way a picture, as later, it would need dozens
// of pictures to follow an input whose sizes fall faster or slower with the
// QP (noise: at QP 23 for a second, then a step a picture down to 7). Until
// it predicts this input, the table is drawn from the pictures coded so far
// and each picture takes the QP it gives, not one a step from the last.

// The initial table, with QP 23 (the plan's "coarser than the table knows")
// where its trend past QP 22 puts it.
static double InitialRatio(int32_t q)
{
    if (q <= kPlanMaxQuant)
        return dualpass_quant_ratios[q];
    return dualpass_quant_ratios[kPlanMaxQuant] * dualpass_quant_ratios[kPlanMaxQuant] /
           dualpass_quant_ratios[kPlanMaxQuant - 1];
}

// I-VOPs and the others keep curves of their own: noise at QP 9 keeps 30 %
// of its first-pass size in an I-VOP and 12 % in a P-VOP, so a first I-VOP
// would send the P-VOPs after it far off.
static int32_t OpeningKind(int32_t type)
{
    return type == VOP_I ? 0 : 1;
}

// The curve through QP 2 at the first pass's size and the curve's pictures,
// straight between them in log size over log QP, with the initial table's
// shape past the last (all of it with no picture yet). Noise loses its size
// far faster with the QP than the initial table, a fractal zoom much faster
// at high QPs only: no scale of the table fits such inputs, and one fitted
// at the QP it was measured at sends the next picture as far past the QP the
// plan needs on the other side.
static double OpeningRatio(const DualPassOpeningCurve& c, int32_t quant)
{
    struct Point {
        double q, r;
    } points[3] = {{2.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}};
    int32_t count = 1;
    for (int32_t k = 0; k < 2; k++)
        if (c.quant[k] != 0)
            points[count++] = {double(c.quant[k]), c.ratio[k]};
    if (count == 3 && points[1].q > points[2].q)
        std::swap(points[1], points[2]);
    const Point& last = points[count - 1];
    if (quant >= last.q)
        return last.r * InitialRatio(quant) / InitialRatio(int32_t(last.q));
    int32_t k = 1;
    while (points[k].q < quant)
        k++;
    const Point& a = points[k - 1];
    const Point& b = points[k];
    const double t = std::log(quant / a.q) / std::log(b.q / a.q);
    return std::exp(std::log(a.r) + t * (std::log(b.r) - std::log(a.r)));
}

static void OpeningTable(DualPassState* st, int32_t kind)
{
    for (int32_t q = 3; q <= kPlanMaxQuant; q++)
        st->quantRatios[q] = OpeningRatio(st->opening[kind], q);
}

// The first P-VOP has no curve of its own: it takes the I-VOPs' one. Their
// sizes fall more slowly with the QP than a P-VOP's, whose residual is the
// part of the picture that coarse steps remove first, so it opens coarse
// rather than large.
static int32_t OpeningCurveFor(const DualPassState& st, int32_t kind)
{
    return st.opening[kind].pictures == 0 && st.opening[0].pictures != 0 ? 0 : kind;
}

// The QPs the opening's next picture of a kind may take, from how the last
// one came out against its target: after one over its target, no finer QP,
// at least the rise the steepest sizes would need and no more than sizes
// falling in proportion to the QP would; after one under it, no coarser
// QP, and no finer than a step, or than a QP where sizes growing at the
// steepest expected rate would pass kOpeningOvershoot times the target. So
// a curve drawn through few pictures can neither send a picture far over
// its target nor swing the QP to and fro.
static int32_t OpeningLimit(const DualPassOpeningCurve& c, int32_t quant, bool overspent, bool stepwise,
                            uint8_t* held)
{
    *held = 0;
    if (c.lastQuant == 0)
        return quant;
    const double last = c.lastQuant;
    int32_t lo, hi;
    if (c.overTarget >= 1.0) {
        // Within kCalibratedError of the target the curve may keep the QP.
        lo = c.overTarget <= 1.0 + kCalibratedError
                 ? c.lastQuant
                 : int32_t(std::ceil(last * std::pow(c.overTarget, 1.0 / kOpeningSteepest)));
        hi = int32_t(std::ceil(std::min(last * c.overTarget, double(kPlanMaxQuant + 1))));
    } else {
        const double fall = std::pow(c.overTarget / kOpeningOvershoot, 1.0 / kOpeningSteepest);
        lo = int32_t(std::ceil(last * fall));
        // At fine QPs one step changes sizes by more than the steepest
        // rate allows for; a picture clearly under its target may still
        // take it.
        if (c.overTarget < 1.0 / (1.0 + kCalibratedError))
            lo = std::min(lo, c.lastQuant - 1);
        if (stepwise)
            lo = std::max(lo, c.lastQuant - 1);
        hi = c.lastQuant;
    }
    // While the pictures coded so far have spent more than their plan (an
    // I-VOP over its target, say), none goes finer.
    if (overspent)
        lo = std::max(lo, int32_t(c.lastQuant));
    lo = std::clamp(lo, 2, kPlanMaxQuant + 1);
    hi = std::clamp(hi, lo, kPlanMaxQuant + 1);
    const int32_t limited = std::clamp(quant, lo, hi);
    *held = limited != quant;
    return limited;
}

// Adds a coded picture to its kind's curve; true when its size was within
// kCalibratedError of what the curve expected of it.
static bool OpeningLearn(DualPassState* st, int32_t kind, uint32_t actualBytes, uint32_t firstPassBytes,
                         uint32_t firstPassTexture, int32_t quant)
{
    // QP 2 is the first pass's own size: nothing to learn.
    if (quant <= 2 || quant > kPlanMaxQuant + 1 || firstPassTexture == 0 || firstPassBytes == 0)
        return false;
    DualPassOpeningCurve& c = st->opening[kind];
    const double expected = double(firstPassBytes) * OpeningRatio(c, quant);
    // Low enough that the line from QP 2 to it passes QP 3 at no more than
    // 90 % of QP 2; and not nothing for a picture that coded to next to
    // nothing.
    const double limit = std::pow(0.9, std::log(quant / 2.0) / std::log(1.5));
    const double seen = std::clamp(double(actualBytes) / double(firstPassBytes), 1e-4, limit);
    // The last two pictures at two QPs; an older one that a larger QP made
    // larger (the content changed) is dropped.
    if (c.quant[1] != quant) {
        c.quant[0] = c.quant[1];
        c.ratio[0] = c.ratio[1];
    }
    c.quant[1] = uint8_t(quant);
    c.ratio[1] = seen;
    if (c.quant[0] != 0 && (c.quant[0] < c.quant[1]) != (c.ratio[0] > c.ratio[1]))
        c.quant[0] = 0;
    c.pictures += 1;
    return std::fabs(double(actualBytes) / expected - 1.0) <= kCalibratedError;
}

// The least bytes of a picture, from coding stills, clean and noisy
// moving clips at the coarsest QPs against their first passes. An I-VOP
// keeps its headers and about kIntraFloorPerMb bytes a macroblock (the DC
// and the modes, all of a flat picture), and the texture past
// kIntraPlainPerMb a macroblock falls as QP^-kIntraFall. A P-VOP keeps its
// headers and the macroblock layer past the texture (modes and vectors),
// and kInterTextureShare of its texture, and is never less than a VOP of
// not-coded macroblocks; a B-VOP keeps kBiOverheadShare of its
// macroblock layer and kBiTextureShare of its texture. Each kind lands
// within a factor of about 1.6 of what a second pass reaches, by the
// content (noise loses its texture fastest, patterns of sharp edges
// slowest): a caller that can code some of the input at those QPs scales
// them (the host does).
static constexpr double kIntraFloorPerMb = 2.7;
static constexpr double kIntraPlainPerMb = 9.5;
static constexpr double kIntraFall = 0.65;
static constexpr double kInterTextureShare = 0.025;
static constexpr double kBiOverheadShare = 0.6;
static constexpr double kBiTextureShare = 0.005;

double DualPass_LeastBytes(const DualPassLogFrame& frame, const DualPassSkippedForm& form)
{
    if (frame.vopBytes == 0)
        return 0.0;  // a skipped picture: its VOP is counted apart
    const double texture = std::min(frame.textureBytes, frame.vopBytes);
    const double nonTexture = std::min(frame.nonTextureBytes, frame.vopBytes);
    const double layer = std::min<double>(frame.mbOverheadBytes, nonTexture);
    const double headers = nonTexture - layer;
    const double mbs = std::max(form.mbCount, 0);
    if (frame.type == VOP_I) {
        // At the I-VOP floor under a P-VOP at the coarsest QP.
        const int32_t coarsest = kPlanMaxQuant + 1;
        const double quant = coarsest - coarsest / 8 - 1;
        return headers + kIntraFloorPerMb * mbs +
               std::max(texture - kIntraPlainPerMb * mbs, 0.0) * std::pow(2.0 / quant, kIntraFall);
    }
    if (frame.type == VOP_B)
        return headers + kBiOverheadShare * layer + kBiTextureShare * texture;
    return std::max(headers + layer + kInterTextureShare * texture,
                    double(DualPass_SkippedVopBytes(form, 0, true)));
}

// The bytes the pictures after the first have saved against their plan
// (negative: spent over it). The first picture is coded before anything is
// known of the input; what it spends off its plan at a QP the table chose
// is left to the drift correction over the whole pass, not made up by the
// pictures after it (but where it could go no further: firstPictureOver).
//
// With intraAhead, less what the I-VOPs of the next second are expected to
// spend over their plan: held to their floor below the other pictures' QP,
// I-VOPs overspend every time, and what the pictures between them save is
// theirs. Expected at the rate the last I-VOP after the first did, or
// before one has been coded, at the size the I-VOPs' curve gives at the
// floor under the last QP.
static int64_t SavedSinceFirst(const DualPassState& st, uint64_t n, bool intraAhead)
{
    int64_t saved = int64_t(st.plannedBytes - st.actualBytes) + st.firstPictureOver;
    if (!intraAhead || !st.intraSoon)
        return saved;
    const int32_t last = int32_t(std::clamp<uint64_t>(st.lastQuant, 2, kPlanMaxQuant + 1));
    const int32_t floor = std::clamp(last - last / 8 - 1, 2, kPlanMaxQuant);
    const uint64_t end = std::min<uint64_t>(n, uint64_t(st.frameIndex) + kIntraSoonPictures);
    double ahead = 0.0;
    for (uint64_t j = uint64_t(st.frameIndex) + 1; j < end; j++) {
        const SecondPassParams& e = st.plan[j];
        if (e.vopType != VOP_I)
            continue;
        const double target = double(e.targetBytes) * st.correction;
        double expected = target;
        if (st.intraOver > 0.0)
            expected = st.intraOver * target;
        else if (st.opening[0].pictures != 0)
            expected = double(e.firstPassBytes) * OpeningRatio(st.opening[0], floor);
        ahead += std::max(expected - target, 0.0);
    }
    return saved - int64_t(ahead);
}

// A target between the sizes of two QPs takes the finer one whenever the
// bytes the pass has saved so far pay for what it costs over the target;
// else a pass whose QP steps are coarse against its targets (noise near QP
// 3, where QP 3 doubles the size of QP 4), or whose B-VOPs come out under
// their plan, sits a whole step coarser than it could.
static int32_t FinerWhenSaved(const DualPassState& st, int64_t saved, uint32_t firstPassBytes, uint32_t target,
                              int32_t quant)
{
    if (saved > 0 && quant > 2 && quant <= kPlanMaxQuant + 1) {
        const double finer = double(firstPassBytes) * st.quantRatios[quant - 1];
        if (finer - double(target) <= double(saved))
            return quant - 1;
    }
    return quant;
}

// After the opening (best-quality goal): a step a picture; and where the
// budget is below what the log's pictures come to at the coarsest QPs,
// none to a finer QP while the pass has spent more than its plan so far:
// the I-VOPs, held to their floor, overspend there whatever the others do,
// which going finer would only add to.
static int32_t SteadyQuant(bool outOfReach, int64_t saved, int32_t quant, int32_t last)
{
    return std::clamp(quant, outOfReach && saved < 0 ? last : last - 1, last + 1);
}

static int32_t QuantForType(int32_t type, int32_t quant)
{
    return type == VOP_B ? RateControl_BVopQuant(quant) : quant;
}

static int32_t LastQuant(const DualPassState& st)
{
    return int32_t(std::clamp<uint64_t>(st.lastQuant, 1, 31));
}

// What refining a picture coded at QP q + 1 to QP q (2 <= q <= 22) costs:
// about what the last I-VOP grows by from q + 1 to q, from its trial sizes
// (with the initial table's fall past the QPs tried, which is steeper than
// an I-VOP's: more, rather than less); with no trial size, more than any
// saving.
static double RefineCost(const DualPassState& st, int32_t q)
{
    int32_t nearest = -1;
    for (int32_t k = 2; k <= kPlanMaxQuant + 1; k++)
        if (st.intraSizes[k] > 0 && (nearest < 0 || std::abs(k - q) < std::abs(nearest - q)))
            nearest = k;
    if (nearest < 0)
        return std::numeric_limits<double>::max();
    if (st.intraSizes[q] > 0 && st.intraSizes[q + 1] > 0)
        return double(st.intraSizes[q] - st.intraSizes[q + 1]);
    const double size = double(st.intraSizes[nearest]) / InitialRatio(nearest);
    return size * (InitialRatio(q) - InitialRatio(q + 1));
}

// Whether the first pass coded a picture small against an I-VOP (their
// first-pass bytes): most of its picture had not changed since.
static bool SmallAgainst(uint32_t firstPassBytes, uint32_t intraFirstPassBytes)
{
    return uint64_t(firstPassBytes) * kSmallAgainstIntra < intraFirstPassBytes;
}

// The same against the last I-VOP.
static bool SmallAgainstIntra(const DualPassState& st, uint32_t firstPassBytes)
{
    return SmallAgainst(firstPassBytes, st.intraFirstPassBytes);
}

// The rest of the still the I-VOP at plan entry i starts: the targets of the
// pictures after it that the first pass coded small against it, up to the
// next I-VOP or the first that is not small (a skipped picture's VOP takes
// its target whatever the key frame's QP, and leaves nothing); *last: those
// pictures run to the end of the plan.
static double RestOfStill(const DualPassState& st, uint64_t i, uint64_t n, bool* last)
{
    double rest = 0.0;
    *last = true;
    for (uint64_t j = i + 1; j < std::min(st.plannedFrames, n); j++) {
        const SecondPassParams& e = st.plan[j];
        if (e.vopType == VOP_I || !SmallAgainst(e.firstPassBytes, st.plan[i].firstPassBytes)) {
            *last = false;
            break;
        }
        if (e.firstPassBytes != 0)
            rest += double(e.targetBytes) * st.correction;
    }
    return rest;
}

// What the I-VOPs of the look-ahead after the picture being coded are
// expected to spend over their plan where their planned bytes lie under what
// they come to at the coarsest QPs: on a slide show whose budget is near its
// least, a later slide's key frame takes that much however coarse it is
// coded, and it must come out of what the pictures before it save.
static int64_t IntraShortfallAhead(const DualPassState& st, uint64_t n)
{
    const uint64_t end = std::min<uint64_t>(std::min<uint64_t>(st.plannedFrames, n),
                                            uint64_t(st.frameIndex) + uint64_t(std::max(st.lookAhead, 0)));
    int64_t ahead = 0;
    for (uint64_t j = uint64_t(st.frameIndex) + 1; j < end; j++) {
        const SecondPassParams& e = st.plan[j];
        if (e.vopType == VOP_I && e.leastBytes > e.targetBytes)
            ahead += int64_t(e.leastBytes - e.targetBytes);
    }
    return ahead;
}

// A P-VOP codes what changed since its reference, which the first pass
// coded at the same QP; coded finer than the parts that did not change were
// coded at, it refines them too, a cost its first-pass size does not show
// (nor the sizes of the pictures learnt from): in a still, a picture
// repeated or a still background, that is most of the picture. The first
// pass found nothing to code in a picture it skipped, which keeps the QP of
// the picture before (a step coarser while the pass has spent more than its
// plan: what a still's pictures are still refining then stops at once, at
// no cost to the picture); one it coded small goes no finer than the unchanged
// parts were last coded (stillQuant), or a step finer where the bytes the
// pass has saved pay for refining them (a still would else keep its key
// frame's QP with the budget unspent). Where they pay twice over, it takes
// that step even where its plan is coarser: a P-VOP refining a still spends
// more than the key frame grows by for the step (on a held picture 142 and
// 182 bytes where it grows by 99 and 118), and what a still saves late
// (pictures the first pass coded large that come out small at its QP)
// finds no other picture to spend it. What it saves counts less what the
// key frames ahead will take over their plan at any QP
// (IntraShortfallAhead): refining this still with it leaves a later
// slide's key frame to pass the budget. B-VOPs follow the B-VOP rule
// on the QP their phase gives (quant: the last one, or the credits'), a
// small one no finer than the rule makes of the still's QP: the credits'
// QP, the mean of the pass's, can lie far finer than a still coded coarse,
// and B-VOPs coded there refine it over and over.
static int32_t QuantForReference(const DualPassState& st, uint64_t n, int32_t type, uint32_t firstPassBytes,
                                 int32_t quant, int32_t last, int64_t saved)
{
    if (type == VOP_B) {
        if (st.stillQuant != 0 && firstPassBytes != 0 && SmallAgainstIntra(st, firstPassBytes))
            return std::max(RateControl_BVopQuant(quant), RateControl_BVopQuant(int32_t(st.stillQuant)));
        return RateControl_BVopQuant(quant);
    }
    if (type == VOP_I)
        return quant;
    if (firstPassBytes == 0)
        return saved < 0 ? std::min(last + 1, kPlanMaxQuant + 1) : last;
    if (st.stillQuant == 0 || !SmallAgainstIntra(st, firstPassBytes))
        return quant;
    const int32_t still = int32_t(st.stillQuant);
    if (saved > 0)
        saved -= std::min(saved, IntraShortfallAhead(st, n));
    const double cost =
        still > 2 && still <= kPlanMaxQuant + 1 ? RefineCost(st, still - 1) : std::numeric_limits<double>::max();
    if (double(saved) >= 2.0 * cost)
        return still - 1;
    return std::max(quant, double(saved) >= cost ? still - 1 : still);
}

int DualPass_SecondPassBegin(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    DualPassState& st = enc.dualPass;
    Vop* vop = ctx->vop;
    if (!st.planReady && DualPass_Init(ctx) != 0)
        return 1;
    const uint64_t i = st.frameIndex;
    const uint64_t n = enc.logFrameCount;
    const int32_t L = LastQuant(st);
    const int32_t type = vop->vopMode;
    if (i >= n) {
        // The plan covers the pictures of the first pass only: an input
        // longer than the log is not the input that pass saw.
        st.logStatus = kLogShorterThanInput;
        return 1;
    }
    int32_t q;
    if (i < st.plannedFrames) {
        const uint32_t target = TruncU32(double(st.plan[i].targetBytes) * st.correction);
        st.pictureTarget = target;
        st.correctionUsed = st.correction;
        if (type == VOP_B || st.plan[i].firstPassBytes == 0) {
            q = L;  // QuantForReference
        } else {
            const int32_t kind = OpeningKind(type);
            if (st.openingDone == 0)
                OpeningTable(&st, OpeningCurveFor(st, kind));
            q = DualPass_QuantForSize(st.plan[i].firstPassBytes, target, st.quantRatios);
            const int64_t saved = SavedSinceFirst(st, n, false);
            if (enc.dualPassGoal == 0)
                q = FinerWhenSaved(st, saved, st.plan[i].firstPassBytes, target, q);
            if (st.openingDone == 0)
                q = OpeningLimit(st.opening[kind], q, SavedSinceFirst(st, n, true) < 0, st.intraSoon != 0,
                                 &st.openingHeld);
            else if (enc.dualPassGoal == 0)
                q = SteadyQuant(st.outOfReach != 0, saved, q, L);
        }
    } else {
        if (st.creditsQuant == 0) {
            // With no QP recorded in the plan (nothing planned) the credits
            // keep the last QP.
            st.creditsQuant = st.quantCount == 0
                                  ? uint32_t(L)
                                  : std::min<uint32_t>(uint32_t(double(st.quantSum / st.quantCount) + 1.5),
                                                       kPlanMaxQuant);
        }
        q = int32_t(st.creditsQuant);
    }
    q = QuantForReference(st, n, type, st.plan[i].firstPassBytes, q, L, SavedSinceFirst(st, n, false));
    q = std::clamp(q, 1, 31);
    vop->qp = uint8_t(q);
    enc.meanMbQuant = q;
    st.plannedQuant = uint32_t(q);
    return 0;
}

// An I-VOP is most of the bytes of a still, and each still's I-VOP loses
// its size with the QP at a rate of its own (a picture of flat bars keeps
// half its size at QP 23, a detailed one a sixth), which no picture before
// it tells: its QP is found by coding its texture at trial QPs, from the
// plan's: the finest whose size is within the target, from QP 2 to the
// plan's coarsest, rather than the nearest: a still's key frame over its
// target takes from the stills after it, whose key frames may have nothing
// left to give, and what one under its target leaves goes to them.
// stillRest, lastStill: RestOfStill's. *finer: how many of its first
// macroblocks take a step finer than the QP returned (0: none).
static int32_t IntraQuantForTarget(VantoParams* ctx, uint32_t target, uint32_t headerBytes, int32_t planned,
                                   int64_t saved, double stillRest, bool lastStill, int32_t* finer)
{
    *finer = 0;
    int64_t* const sizes = ctx->encoder.dualPass.intraSizes;
    std::fill(sizes, sizes + kPlanMaxQuant + 2, int64_t(-2));
    const EncoderSeams& seams = ctx->encoder.seams;
    const auto size = [&](int32_t q) {
        if (sizes[q] == -2) {
            if (seams.intraBytes) {
                sizes[q] = std::max<int64_t>(seams.intraBytes(seams.intraUser, ctx, q), -1);
            } else {
                const int64_t bytes = Compress_TrialIntraVopBytes(ctx, q);
                sizes[q] = bytes < 0 ? -1 : bytes + headerBytes;
            }
        }
        return sizes[q];
    };
    const int32_t coarsest = kPlanMaxQuant + 1;
    int32_t q = std::clamp(planned, 2, coarsest);
    if (size(q) < 0)
        return planned;
    // The finest QP within the target (fine) and a coarser one above it
    // (over), brought a step apart: sizes fall as the QP rises.
    int32_t fine, over;
    if (size(q) > int64_t(target)) {
        over = q;
        fine = coarsest + 1;
        for (int32_t step = 1; over < coarsest;) {
            const int32_t next = std::min(over + step, coarsest);
            if (size(next) < 0)
                return q;
            if (size(next) <= int64_t(target)) {
                fine = next;
                break;
            }
            over = next;
            step *= 2;
        }
    } else {
        fine = q;
        over = 1;
        for (int32_t step = 1; fine > 2;) {
            const int32_t next = std::max(fine - step, 2);
            if (size(next) < 0)
                return q;
            if (size(next) > int64_t(target)) {
                over = next;
                break;
            }
            fine = next;
            step *= 2;
        }
    }
    // Between the two, halving.
    while (fine <= coarsest && over >= 2 && fine - over > 1) {
        const int32_t mid = (fine + over) / 2;
        if (size(mid) < 0)
            return q;
        if (size(mid) <= int64_t(target))
            fine = mid;
        else
            over = mid;
    }
    if (fine > coarsest)
        return coarsest;
    // The finer QP where what it passes the target by is within a
    // twentieth of the still's budget (its own target and the rest of the
    // still) and what the pass has saved: at the finest QPs one step changes
    // an I-VOP's size by a quarter, and the bytes a still's key frame leaves
    // may find no picture to take them: the pictures after it are coded no
    // finer than it, and come out under their targets more often than over
    // (a still screen with a moving cursor, its key frame 5 % over its target
    // at the finer QP, came out 11 % under its budget at the coarser).
    const double tolerance = 0.05 * (double(target) + stillRest) + double(std::max<int64_t>(saved, 0));
    if (over >= 2 && double(size(over) - int64_t(target)) <= tolerance)
        return over;
    // The last still's key frame: what it leaves under its target no
    // picture after it will spend, and what it passes it by none will make
    // up, and its two nearest QPs may both land the pass far from its budget
    // (a held picture, its key frame nine tenths of the stream: 11 % under at
    // the coarser, 11 % over at the finer). Its first macroblocks take the
    // finer QP, as many as bring it to its target.
    if (lastStill && over >= 2 && fine == over + 1 && size(fine) < int64_t(target)) {
        const int32_t n = ctx->vop->mbCount;
        const double left = double(int64_t(target) - size(fine));
        int32_t count = std::clamp(int32_t(left / double(size(over) - size(fine)) * n), 0, n - 1);
        for (int32_t tries = 0; tries < 2 && count > 0; tries++) {
            int64_t bytes;
            if (seams.intraBytes) {
                bytes = size(fine) + (size(over) - size(fine)) * count / n;
            } else {
                bytes = Compress_TrialIntraVopBytes(ctx, fine, count);
                if (bytes < 0)
                    break;
                bytes += headerBytes;
            }
            if (double(bytes - int64_t(target)) <= tolerance) {
                *finer = count;
                return fine;
            }
            if (bytes <= size(fine))
                break;
            count = int32_t(double(count) * left / double(bytes - size(fine)));
        }
    }
    return fine;
}

void DualPass_SecondPassSetQuant(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    DualPassState& st = enc.dualPass;
    Vop* vop = ctx->vop;
    const int32_t L = LastQuant(st);
    st.splitQuant = 0;
    // The macroblocks are quantised at their own QPs, which the VOP's QP
    // must lead to: both change together.
    auto setQuant = [&](int32_t q) {
        st.splitQuant = 0;
        vop->qp = uint8_t(q);
        enc.meanMbQuant = q;
        for (int32_t k = 0; k < vop->mbCount; k++)
            enc.mbModes[k].qp = uint8_t(q);
    };
    if (uint64_t(std::max(ctx->frameNumber, 0)) > enc.logFrameCount) {
        setQuant(QuantForType(vop->vopMode, L));
        return;
    }
    if (vop->vopMode != VOP_I)
        return;
    if (st.frameIndex < st.plannedFrames && st.frameIndex < enc.logFrameCount) {
        const uint64_t i = st.frameIndex;
        bool lastStill = false;
        const double stillRest = RestOfStill(st, i, enc.logFrameCount, &lastStill);
        int32_t finer = 0;
        const int32_t q = IntraQuantForTarget(ctx, st.pictureTarget, st.plan[i].headerBytes, vop->qp,
                                              SavedSinceFirst(st, enc.logFrameCount, false), stillRest, lastStill,
                                              &finer);
        st.plannedQuant = uint32_t(q);
        setQuant(q);
        if (finer > 0) {
            vop->qp = uint8_t(q - 1);
            for (int32_t k = 0; k < finer; k++)
                enc.mbModes[k].qp = uint8_t(q - 1);
            enc.meanMbQuant = double(q) - double(finer) / double(vop->mbCount);
            st.splitQuant = uint32_t(q);
        }
    }
    // After skipped pictures, or pictures small against the last I-VOP (a
    // still, where B-VOPs leave the first pass nothing to skip), no coded
    // picture sets the quality an I-VOP would have to keep up with: it
    // takes the QP of its plan (the next still's key frame, held to the
    // floor, came out at twice its target).
    if (enc.dualPassGoal != 0 || st.frameIndex == 0 || st.afterSkipped || st.afterSmall)
        return;
    int32_t floor = ctx->lastVopMode == VOP_I ? L : L - L / 8 - 1;
    floor = std::clamp(floor, 2, kPlanMaxQuant);
    if (vop->qp > floor)
        setQuant(floor);
}

void DualPass_SecondPassEnd(VantoParams* ctx)
{
    EncoderState& enc = ctx->encoder;
    DualPassState& st = enc.dualPass;
    Vop* vop = ctx->vop;
    const uint64_t i = st.frameIndex;
    const uint64_t n = enc.logFrameCount;
    const bool skipped = vop->vopMode == VOP_NOT_CODED;
    // A skipped picture's VOP counts as much as a coded one.
    st.actualBytes += uint64_t(std::max<int64_t>(enc.src.frameBits, 0)) >> 3;
    if (i < n)
        st.plannedBytes += st.plan[i].targetBytes;
    // A first picture over its plan at the coarsest QP says that pictures
    // like it cannot meet their targets: the others must make up for it. So
    // does one under its plan at the finest, which could take no more: what
    // it leaves is theirs.
    const bool finestUnder = vop->qp <= 2 && st.actualBytes < st.plannedBytes;
    if (i == 0 && vop->qp <= kPlanMaxQuant && !finestUnder)
        st.firstPictureOver = int64_t(st.actualBytes - st.plannedBytes);
    if (i > 0 && i < st.plannedFrames && i < n && vop->vopMode == VOP_I)
        st.intraOver = double(std::max<int64_t>(enc.src.frameBits, 0) >> 3) /
                       std::max(double(st.plan[i].targetBytes) * st.correctionUsed, 1.0);
    if (i < st.plannedFrames && i < n) {
        const uint64_t j = i + uint64_t(st.lookAhead);
        if (j < n)
            st.lookAheadPlanned += st.plan[j].targetBytes;
        else
            st.lookAheadPlanned = st.budgetBytes;
        DualPass_UpdateDrift(&st);
        const int32_t type = vop->vopMode;
        if (type == VOP_I || type == VOP_P || type == VOP_S) {
            const int32_t q = int32_t(std::clamp(enc.meanMbQuant, 0.0, 255.0));
            const uint64_t actual = uint64_t(std::max<int64_t>(enc.src.frameBits, 0)) >> 3;
            const uint32_t bytes = uint32_t(std::min<uint64_t>(actual, UINT32_MAX));
            const SecondPassParams& e = st.plan[i];
            // A P-VOP small against the last I-VOP is mostly its headers
            // and modes, whose size hardly falls with the QP.
            const bool small = type != VOP_I && SmallAgainstIntra(st, e.firstPassBytes);
            if (e.firstPassBytes == 0) {
                // Skipped in the first pass: its size tells nothing of the
                // fall of sizes with the QP.
            } else if (small && st.openingDone == 0) {
                // Counted, not learnt from: after a curve drawn through
                // them (a cartoon on twos, each picture repeated) the
                // pictures that change came out a third of their targets.
                if (++st.openingPictures >= kOpeningPictures) {
                    st.openingDone = 1;
                    OpeningTable(&st, st.opening[1].pictures != 0 ? 1 : 0);
                }
            } else if (st.openingDone == 0) {
                const int32_t kind = OpeningKind(type);
                const bool close = OpeningLearn(&st, kind, bytes, e.firstPassBytes, e.firstPassTexture, q);
                DualPassOpeningCurve& c = st.opening[kind];
                c.lastQuant = uint8_t(std::clamp(q, 0, 255));
                c.overTarget = double(bytes) / double(std::max<uint32_t>(st.pictureTarget, 1));
                st.openingPictures += 1;
                // One picture alone says nothing of how fast sizes fall with
                // the QP; a picture held back by the opening's limits is
                // still on its way to the plan's QP, which a step a picture
                // would reach only slowly; and the table the plan runs on
                // after the opening is the other pictures' curve, not the
                // I-VOPs'.
                if ((close && c.pictures >= 2 && st.openingHeld == 0 && kind == 1) ||
                    st.openingPictures >= kOpeningPictures) {
                    st.openingDone = 1;
                    OpeningTable(&st, st.opening[1].pictures != 0 ? 1 : 0);
                }
            } else if (!small) {
                // Nor after the opening: a still's small pictures taught
                // the table that sizes hardly fall with the QP, and the
                // few pictures that change much (a moving cursor passing
                // detail) came out at three tenths to three fifths of
                // their targets, their bytes saved too late to be spent.
                DualPass_LearnQuantRatios(st.quantRatios, bytes, e.firstPassBytes, e.firstPassTexture, uint8_t(q));
            }
            st.quantCount += 1;
            st.quantSum += uint64_t(q);
        }
        if (type == VOP_NOT_CODED)
            vop->vopMode = VOP_P;
        int32_t& slot = st.errorWindow[i % kDriftWindow];
        const int32_t error = int32_t(uint32_t(st.plannedBytes - st.actualBytes));
        st.errorSum += int64_t(error) - slot;
        slot = error;
    } else {
        st.correction = 1.0;
        if (vop->vopMode == VOP_NOT_CODED)
            vop->vopMode = VOP_P;
    }
    // An I-VOP's floor lowers its own QP only: were the lowered QP the next
    // picture's reference, pictures coded between frequent I-VOPs could
    // never rise more than the floor takes away, and the pass would stay
    // near QP 2 at any budget.
    if (vop->vopMode != VOP_B) {
        st.afterSkipped = skipped ? 1 : 0;
        st.afterSmall = vop->vopMode != VOP_I && i < n && (skipped || SmallAgainstIntra(st, st.plan[i].firstPassBytes));
    }
    // The QP the unchanged parts of the picture were last coded at: an
    // I-VOP or a P-VOP that changed much codes them all, a small one refines
    // them where it is finer.
    if (vop->vopMode == VOP_I && i < n)
        st.intraFirstPassBytes = st.plan[i].firstPassBytes;
    if (!skipped && vop->vopMode != VOP_B) {
        const bool small = vop->vopMode != VOP_I && i < n && SmallAgainstIntra(st, st.plan[i].firstPassBytes);
        const uint32_t coded = vop->vopMode == VOP_I && st.splitQuant != 0 ? st.splitQuant : vop->qp;
        st.stillQuant = small && st.stillQuant != 0 ? std::min<uint32_t>(st.stillQuant, coded) : coded;
    }
    if (vop->vopMode == VOP_I)
        st.lastQuant = std::max<uint32_t>(vop->qp, st.plannedQuant);
    else if (vop->vopMode != VOP_B)
        st.lastQuant = vop->qp;
    st.frameIndex += 1;
}
