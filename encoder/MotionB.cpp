// B-VOP motion search.
#include "MotionB.h"

#include "../core/Plane.h"
#include "../core/VLC.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "EncoderState.h"
#include "Motion.h"

namespace {

constexpr int32_t kNoCost = 0x7FFFFF;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fetches the prediction of vector (vx, vy) for the block at (ox, oy) of the
// macroblock through entry base + k of a sub-table. At the clamp limits the
// sub-sample bits are dropped so no kernel reads past the plane.
void Fetch(const SearcherStruct* s, const McFetchFn* table, int32_t base, const uint8_t* plane, int32_t vx,
           int32_t vy, int32_t ox, int32_t oy, uint8_t* dst)
{
    int32_t k = (vy & 3) * 4 + (vx & 3);
    int32_t px = Clamp((vx >> s->pelShift) + s->mbX, 0, s->planeStride);
    if (px == s->planeStride)
        k &= ~3;
    int32_t py = Clamp((vy >> s->pelShift) + s->mbY, 0, s->planeRows);
    if (py == s->planeRows)
        k &= 3;
    table[base + k](plane + (py + oy) * s->planeStride + px + ox, dst, s->planeStride);
}

// The second prediction of a direct candidate, averaged into the first. In
// quarter pel the half-pel averaging table would read the low bit of each
// quarter-pel component as a half-pel flag and cost the wrong prediction, so
// the quarter-pel fetch fills a scratch block that is then averaged in.
void FetchAverage(const SearcherStruct* s, int32_t size, const uint8_t* plane, int32_t vx, int32_t vy, int32_t ox,
                  int32_t oy, uint8_t* dst)
{
    int32_t base = size == 16 ? 16 : 0;
    if (s->pelShift == 1) {
        Fetch(s, s->averageTable, base, plane, vx, vy, ox, oy, dst);
        return;
    }
    alignas(16) uint8_t second[256];
    Fetch(s, s->fetchTable, base, plane, vx, vy, ox, oy, second);
    if (size == 16)
        gHooks.AverageInPlace_MB16(dst, second);
    else
        gHooks.AverageInPlace_Block8(dst, second);
}

inline bool InRange(const SearcherStruct* s, int32_t x, int32_t y)
{
    return x >= s->minX && x <= s->maxX && y >= s->minY && y <= s->maxY;
}

void RecordSad(SearcherStruct* s, int32_t x, int32_t y, int32_t sad)
{
    int32_t cost = sad + (s->mvBits[Clamp(x, -2048, 2048)] + s->mvBits[Clamp(y, -2048, 2048)]) * s->lambda;
    if (cost < s->bestCost) {
        s->bestCost = cost;
        s->best = Motion{int16_t(x), int16_t(y)};
    }
}

void Record(SearcherStruct* s, int32_t x, int32_t y)
{
    RecordSad(s, x, y, gHooks.BlockSAD16Packed(s->prediction, s->sourceBlock, s->bestCost));
}

void CheckSingle(SearcherStruct* s, const uint8_t* plane, int32_t vx, int32_t vy)
{
    if (int16_t(vx) != vx || int16_t(vy) != vy || !InRange(s, vx, vy))
        return;
    if (((vx | vy) & ((1 << s->pelShift) - 1)) == 0) {
        // A whole-sample prediction is the reference itself: compared in
        // place (the same sum), not copied first.
        const int32_t px = Clamp((vx >> s->pelShift) + s->mbX, 0, s->planeStride);
        const int32_t py = Clamp((vy >> s->pelShift) + s->mbY, 0, s->planeRows);
        const uint8_t* source = s->sourceLuma + s->mbY * s->planeStride + s->mbX;
        RecordSad(s, vx, vy, gHooks.BlockSAD16(plane + py * s->planeStride + px, source, s->planeStride, s->bestCost));
        return;
    }
    Fetch(s, s->fetchTable, 16, plane, vx, vy, 0, 0, s->prediction);
    Record(s, vx, vy);
}

// Direct-mode vectors of block i for delta (dx, dy).
void DirectVectors(const SearcherStruct* s, int32_t i, int32_t dx, int32_t dy, Motion* f, Motion* b)
{
    f->x = int16_t(s->directForward[i].x + dx);
    f->y = int16_t(s->directForward[i].y + dy);
    b->x = dx == 0 ? s->directBackward[i].x : int16_t(f->x - s->coMotion[i].x);
    b->y = dy == 0 ? s->directBackward[i].y : int16_t(f->y - s->coMotion[i].y);
}

// Decoders predict a direct macroblock block by block in quarter pel and
// when the co-located macroblock has four vectors, so there every block of
// both predictions must stay within the true picture (Motion_BlocksFit).
bool DirectBlocksFit(const SearcherStruct* s, const Motion* f, const Motion* b)
{
    const bool qpel = s->pelShift == 2;
    const int32_t x = s->mbX - 16, y = s->mbY - 16;
    // A direct vector in range moves a block by under 16 samples, its chroma
    // by under 8: only the last two macroblock columns and rows can reach
    // the edge.
    if (x + 25 <= s->pictureWidth && y + 25 <= s->pictureHeight)
        return true;
    return Motion_BlocksFit(f, x, y, s->pictureWidth, s->pictureHeight, qpel) &&
           Motion_BlocksFit(b, x, y, s->pictureWidth, s->pictureHeight, qpel);
}

// The three phases, in half-pel steps (multiples of the unit): wide steps
// and then two-sample steps, each repeated until it stays put, then one ring
// of half-pel neighbours.
constexpr int8_t kPhase1[8][2] = {{-4, 0}, {0, -4}, {4, 0}, {0, 4}, {-2, 2}, {-2, -2}, {2, 2}, {2, -2}};
constexpr int8_t kPhase2[4][2] = {{-2, 0}, {0, -2}, {2, 0}, {0, 2}};
constexpr int8_t kPhase3[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

template <typename Check, size_t N>
void Phase(SearcherStruct* s, Check check, const int8_t (&offsets)[N][2], bool repeat)
{
    const int32_t u = s->pelShift;
    for (;;) {
        Motion c = s->best;
        for (const auto& d : offsets)
            check(s, c.x + d[0] * u, c.y + d[1] * u);
        if (!repeat || (s->best.x == c.x && s->best.y == c.y))
            return;
    }
}

template <typename Check>
void PatternSearch(SearcherStruct* s, Check check)
{
    Phase(s, check, kPhase1, true);
    Phase(s, check, kPhase2, true);
    Phase(s, check, kPhase3, false);
}

// Runs K(0, 0) and the pattern from a fresh best.
template <typename Check>
void Search(SearcherStruct* s, Check check)
{
    s->best = Motion{0, 0};
    s->bestCost = kNoCost;
    check(s, 0, 0);
    PatternSearch(s, check);
}

}  // namespace

void CheckMvForward(SearcherStruct* s, int32_t vx, int32_t vy) { CheckSingle(s, s->forwardRef, vx, vy); }

void CheckMvBackward(SearcherStruct* s, int32_t vx, int32_t vy) { CheckSingle(s, s->backwardRef, vx, vy); }

void CheckMvDirectNo4v(SearcherStruct* s, int32_t dx, int32_t dy)
{
    if (dx < -32 || dx > 31 || dy < -32 || dy > 31)
        return;
    Motion f, b;
    DirectVectors(s, 0, dx, dy, &f, &b);
    if (!InRange(s, f.x, f.y) || !InRange(s, b.x, b.y))
        return;
    if (s->pelShift == 2) {
        const Motion f4[4] = {f, f, f, f}, b4[4] = {b, b, b, b};
        if (!DirectBlocksFit(s, f4, b4))
            return;
    }
    Fetch(s, s->fetchTable, 16, s->forwardRef, f.x, f.y, 0, 0, s->prediction);
    FetchAverage(s, 16, s->backwardRef, b.x, b.y, 0, 0, s->prediction);
    Record(s, dx, dy);
}

void CheckMvDirect(SearcherStruct* s, int32_t dx, int32_t dy)
{
    if (dx < -32 || dx > 31 || dy < -32 || dy > 31)
        return;
    Motion f[4], b[4];
    for (int32_t i = 0; i < 4; i++) {
        DirectVectors(s, i, dx, dy, &f[i], &b[i]);
        if (!InRange(s, f[i].x, f[i].y) || !InRange(s, b[i].x, b[i].y))
            return;
    }
    if (!DirectBlocksFit(s, f, b))
        return;
    for (int32_t i = 0; i < 256; i++)
        s->prediction[i] = 0;
    for (int32_t i = 0; i < 4; i++) {
        int32_t ox = 8 * (i & 1), oy = 8 * (i >> 1);
        Fetch(s, s->fetchTable, 0, s->forwardRef, f[i].x, f[i].y, ox, oy, s->prediction + 64 * i);
        FetchAverage(s, 8, s->backwardRef, b[i].x, b[i].y, ox, oy, s->prediction + 64 * i);
    }
    Record(s, dx, dy);
}

int32_t MotionB_SearchVop(Vop* vop, EncoderState* enc)
{
    alignas(16) uint8_t prediction[256];
    alignas(16) uint8_t sourceBlock[256];
    const bool qpel = (enc->options & kOptQuarterPel) != 0;

    SearcherStruct s{};
    s.planeStride = vop->paddedWidth + 32;
    s.planeRows = vop->paddedHeight + 32;
    s.pelShift = qpel ? 2 : 1;
    s.forwardRef = vop->fwdY->buffer;
    s.sourceLuma = vop->srcY->buffer;
    s.backwardRef = vop->curY->buffer;
    s.trd = vop->trd;
    s.trb = vop->trb;
    s.fetchTable = qpel ? gHooks.subQpel_Round0 : gHooks.subHpelLuma_Round0;
    s.averageTable = gHooks.subHpelLumaAvg;
    s.prediction = prediction;
    s.sourceBlock = sourceBlock;
    s.pictureWidth = vop->owner->codedWidth;
    s.pictureHeight = vop->owner->codedHeight;
    // Every picture advances the time by a tick, so TRD is never 0; a damaged
    // clock must still not divide by zero.
    const int64_t trd = s.trd ? s.trd : 1;

    const int32_t w = vop->paddedWidth, h = vop->paddedHeight;
    const int32_t sh = s.pelShift;
    int32_t i = 0;
    for (int32_t y = 16; y < h + 16; y += 16) {
        for (int32_t x = 16; x < w + 16; x += 16, i++) {
            const uint16_t coFlags = enc->refModes[i].flags;
            if (!(coFlags & kMBCoded))
                continue;
            MBMode& mode = enc->mbModes[i];
            gHooks.HpelFetch_MB16_Copy(s.sourceLuma + y * s.planeStride + x, sourceBlock, s.planeStride);
            s.lambda = mode.qp;
            s.mbX = x;
            s.mbY = y;
            for (int32_t k = 0; k < 4; k++)
                s.coMotion[k] = enc->refMotion[i].v[k];
            s.mvBits = Motion_CostRow(1);

            // Direct mode.
            s.minX = Clamp(-(x << sh), -32, 0x7FFFFFFF);
            s.maxX = Clamp((w + 16 - x) << sh, -0x7FFFFFFF, 31);
            s.minY = Clamp(-(y << sh), -32, 0x7FFFFFFF);
            s.maxY = Clamp((h + 16 - y) << sh, -0x7FFFFFFF, 31);
            const bool four = (coFlags & kMBFourVectors) != 0;
            bool directPossible = true;
            for (int32_t k = 0; k < (four ? 4 : 1); k++) {
                const Motion co = s.coMotion[k];
                s.directForward[k] = Motion{int16_t(co.x * s.trb / trd), int16_t(co.y * s.trb / trd)};
                s.directBackward[k] =
                    Motion{int16_t(co.x * (s.trb - s.trd) / trd), int16_t(co.y * (s.trb - s.trd) / trd)};
                if (!InRange(&s, s.directBackward[k].x, s.directBackward[k].y))
                    directPossible = false;
            }
            if (!four)
                for (int32_t k = 1; k < 4; k++) {
                    s.directForward[k] = s.directForward[0];
                    s.directBackward[k] = s.directBackward[0];
                }
            int32_t direct = kNoCost;
            s.best = Motion{0, 0};
            if (directPossible) {
                Search(&s, four ? CheckMvDirect : CheckMvDirectNo4v);
                direct = s.bestCost;
            }
            enc->forwardMotion[i].v[0] = s.best;

            // Forward and backward: each must beat direct, and of the two the
            // cheaper is taken (backward only when it is strictly cheaper).
            int32_t forwardCost = kNoCost;
            auto singleRange = [&](int32_t fcode) {
                const int32_t r = 1 << ((fcode < 1 ? 1 : (fcode > 7 ? 7 : fcode)) + 3);
                s.mvBits = Motion_CostRow(fcode);
                s.minX = Clamp(-(x << sh), -r, 0x7FFFFFFF);
                s.maxX = Clamp((w + 16 - x) << sh, -0x7FFFFFFF, r - 1);
                s.minY = Clamp(-(y << sh), -r, 0x7FFFFFFF);
                s.maxY = Clamp((h + 16 - y) << sh, -0x7FFFFFFF, r - 1);
            };
            singleRange(vop->fcodeForward);
            Search(&s, CheckMvForward);
            if (s.bestCost < direct) {
                forwardCost = s.bestCost;
                mode.flags = uint16_t((mode.flags & 0x1FFF) | kMBForward);
                for (Motion& v : enc->forwardMotion[i].v)
                    v = s.best;
            }
            singleRange(vop->fcodeBackward);
            Search(&s, CheckMvBackward);
            if (s.bestCost < direct && s.bestCost < forwardCost) {
                mode.flags = uint16_t((mode.flags & 0x1FFF) | kMBBackward);
                for (Motion& v : enc->backwardMotion[i].v)
                    v = s.best;
            }
        }
    }
    return 0;
}
