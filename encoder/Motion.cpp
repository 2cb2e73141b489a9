// P-VOP motion search: the picture driver, the block predictor and the
// predictive macroblock search with its mode decision.
#include "Motion.h"

#include "../core/Plane.h"
#include "../core/VLC.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"

#include <cstring>

namespace {

// Marks an unavailable neighbour or a candidate not yet costed; Min passes it over whenever a real
// cost is smaller.
constexpr int32_t kNoCost = 0x7FFFFF;

inline bool operator==(Motion a, Motion b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(Motion a, Motion b) { return !(a == b); }
inline bool IsZero(Motion a) { return a.x == 0 && a.y == 0; }

// Example: for 3, -1 and 5, the sum is 7, lo is -1 and hi is 5, so the median is 3.
inline int32_t Median3(int32_t a, int32_t b, int32_t c)
{
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    lo = c < lo ? c : lo;
    hi = c > hi ? c : hi;
    return a + b + c - lo - hi;
}

inline Motion MedianMotion(Motion a, Motion b, Motion c)
{
    return Motion{int16_t(Median3(a.x, b.x, c.x)), int16_t(Median3(a.y, b.y, c.y))};
}

// Stream units to full pels, truncating toward zero.
inline Motion ToFull(Motion v, int32_t unit) { return Motion{int16_t(v.x / unit), int16_t(v.y / unit)}; }
// Full pels to stream units: shift 1 for half-pel, 2 for quarter-pel; (3, -2) with shift 2 becomes
// (12, -8).
inline Motion Shifted(Motion v, int32_t shift)
{
    return Motion{int16_t(v.x * (1 << shift)), int16_t(v.y * (1 << shift))};
}

// The mean of a macroblock's four vectors, each component truncated toward zero.
inline Motion Average4(const Motion4& m)
{
    // Example: x components 1, 2, 3 and -3 sum to 3, and 3 / 4 gives 0.
    return Motion{int16_t((m.v[0].x + m.v[1].x + m.v[2].x + m.v[3].x) / 4),
                  int16_t((m.v[0].y + m.v[1].y + m.v[2].y + m.v[3].y) / 4)};
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

inline uint16_t ModeFlags(const ME_GLOBAL_STRUCT* me, int32_t i)
{
    // The type decision runs with modes null and keeps its modes in the pre-pass stats; the
    // picture search reads the MBMode records.
    return me->modes ? me->modes[i].flags : me->stats[i].mode;
}

// Inclusive limits on a full-pel candidate block's origin.
struct Window {
    // In search coordinates, where the first macroblock sits at 16, 16 and the window may reach
    // into the margin down to 0.
    int32_t minX, maxX, minY, maxY;
    bool Holds(int32_t bx, int32_t by, Motion v) const
    {
        return bx + v.x >= minX && bx + v.x <= maxX && by + v.y >= minY && by + v.y <= maxY;
    }
};

// An 8x8 block also stays within the true picture (Motion_BlocksFit).
Window BlockWindow(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size)
{
    // Example: bx 16 with r 32 gives minX max(-16, 0) = 0 and maxX min(47, right).
    const int32_t r = me->searchRange;
    const int32_t right = size == 8 ? Min(me->rightEdge, me->pictureRight) : me->rightEdge;
    const int32_t bottom = size == 8 ? Min(me->bottomEdge, me->pictureBottom) : me->bottomEdge;
    return Window{Max(bx - r, 0), Min(bx + r - 1, right), Max(by - r, 0), Min(by + r - 1, bottom)};
}

// One block size's candidate costing: SAD against the source block plus QP
// times the bits of the difference from the predictor.
struct BlockCoster {
    const uint8_t* ref;
    const uint8_t* src;
    int32_t stride;
    int32_t bx, by;
    SadFn sad;
    const uint16_t* costRow;
    int32_t shift;
    Motion pred;
    int32_t qp;

    int32_t Sad(Motion v, int32_t limit) const
    {
        // limit lets the kernel give up once the sum passes the best cost so far.
        return sad(ref + (by + v.y) * stride + bx + v.x, src, stride, limit);
    }
    int32_t Cost(Motion v, int32_t limit) const
    {
        // Example: with shift 1, qp 4 and predictor (2, 0), candidate (1, 0) costs its SAD plus 4
        // times the bits of differences 0 and 0.
        return Sad(v, limit) + qp * (Motion_ComponentBits(costRow, v.x * (1 << shift) - pred.x) +
                                     Motion_ComponentBits(costRow, v.y * (1 << shift) - pred.y));
    }
    // Takes v when it lies in the window and costs strictly less than best.
    void Try(const Window& w, Motion v, Motion* best, int32_t* bestCost) const
    {
        if (!w.Holds(bx, by, v))
            return;
        int32_t c = Cost(v, *bestCost);
        if (c < *bestCost) {
            *best = v;
            *bestCost = c;
        }
    }
};

}  // namespace

// The range is 2^(fcode + 3) full pels, so fcode 1 gives 16 and fcode 3 gives 64, with fcode held
// to 1..7.
int32_t Motion_SearchRange(int32_t fcode, bool quarterPel)
{
    fcode = fcode < 1 ? 1 : (fcode > 7 ? 7 : fcode);
    int32_t range = 1 << (fcode + 3);
    // A full-pel component r - 1 plus the last sub-pel step must stay within
    // the tables: at most 2047 stream units.
    int32_t codable = (kMotionMaxComponent + 1) >> (quarterPel ? 2 : 1);
    return range < codable ? range : codable;
}

bool Motion_BlocksFit(const Motion* v, int32_t x, int32_t y, int32_t width, int32_t height, bool quarterPel)
{
    // Checks only the right and bottom edges; k & 1 and k >> 1 place the four blocks in raster
    // order, all in stream units.
    const int32_t shift = quarterPel ? 2 : 1;
    for (int32_t k = 0; k < 4; k++) {
        const int32_t bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
        if (bx * (1 << shift) + v[k].x > width * (1 << shift) || by * (1 << shift) + v[k].y > height * (1 << shift))
            return false;
    }
    // The chroma block then fits as well: its vector, the rounded sum of the
    // four over eight (in chroma half samples), comes to at most two samples
    // short of the true chroma edge.
    return true;
}

uint16_t* Motion_CostRow(int32_t fcode)
{
    fcode = fcode < 1 ? 1 : (fcode > 7 ? 7 : fcode);
    // The returned pointer sits 2048 entries into the f_code's row of mv_bit_cost, so negative
    // differences index entries before it.
    return reinterpret_cast<uint16_t*>(mv_bit_cost[fcode] + 2048);
}

void Motion_SelectKernels(ME_GLOBAL_STRUCT* me, uint32_t options, uint8_t rounding)
{
    const VantoHooks& h = gHooks;
    // r selects the rounding row of each kernel table. Quarter-pel searches fetch their half
    // positions through the quarter-pel kernels at kQ02, kQ20 and kQ22.
    int32_t r = rounding ? 1 : 0;
    bool q = (options & kOptQuarterPel) != 0;
    if (q) {
        me->hpelFetchMB_V = h.QpelMB16[r][kQ02];
        me->hpelFetchMB_H = h.QpelMB16[r][kQ20];
        me->hpelFetchMB_HV = h.QpelMB16[r][kQ22];
        me->hpelFetchBlock_V = h.QpelBlock8[r][kQ02];
        me->hpelFetchBlock_H = h.QpelBlock8[r][kQ20];
        me->hpelFetchBlock_HV = h.QpelBlock8[r][kQ22];
        const McFetchFn* sub = r ? h.subQpel_Round1 : h.subQpel_Round0;
        me->qpelFetchBlock = sub;
        // In both sub-pel tables the block fetchers come first and the macroblock fetchers 16
        // entries later.
        me->qpelFetchMB = sub + 16;
    } else {
        me->hpelFetchMB_V = h.HpelFetch_MB16[3 * r + 0];
        me->hpelFetchMB_H = h.HpelFetch_MB16[3 * r + 1];
        me->hpelFetchMB_HV = h.HpelFetch_MB16[3 * r + 2];
        me->hpelFetchBlock_V = h.HpelFetch_Block8[3 * r + 0];
        me->hpelFetchBlock_H = h.HpelFetch_Block8[3 * r + 1];
        me->hpelFetchBlock_HV = h.HpelFetch_Block8[3 * r + 2];
        const McFetchFn* sub = r ? h.subHpelLuma_Round1 : h.subHpelLuma_Round0;
        me->qpelFetchBlock = sub;
        me->qpelFetchMB = sub + 16;
    }
    me->copyBlock = h.HpelFetch_Block8_Copy;
    me->rounding = r;
    // Index 2 * quarter-pel + rounding: quarter-pel with rounding 1 takes entry 3.
    me->mcSet = h.mcSet[2 * (q ? 1 : 0) + r];
    // The MPEG quantiser kernels replace the H.263 ones when the option is set.
    if (options & kOptMPEGQuant) {
        me->quantIntra = h.QuantMPEG_Intra;
        me->quantInter = h.QuantMPEG_Inter;
        me->dequantIntra = h.DequantMPEG_IntraCopy;
        me->dequantInter = h.DequantMPEG_InterCopy;
    } else {
        me->quantIntra = h.QuantH263_Intra;
        me->quantInter = h.QuantH263_Inter;
        me->dequantIntra = h.DequantH263_IntraCopy;
        me->dequantInter = h.DequantH263_InterCopy;
    }
}

// Predicts 8x8 block `block` (1..4) of macroblock mbIndex from its left, top and top-right
// candidates and their costs, and hands back each candidate too. Returns 1 when all three agree.
int32_t PredictMV8(uint16_t mbIndex, const Motion4* prevVectors, const Motion4* vectors, const MBSad* costs,
                   int32_t stride, int32_t blockX, int32_t blockY, int32_t block, Motion* pred,
                   Motion* colocated, Motion* left, Motion* top, Motion* topRight, bool* leftAvailable,
                   bool* topAvailable, bool* topRightAvailable, int32_t* smallestCost, int32_t* colocatedCost)
{
    const int32_t m = mbIndex;
    const int32_t k = block - 1;
    // The stride includes a 16-pel margin on each side, so a 384-pel stride gives 22 macroblocks
    // per row.
    const int32_t mbw = (stride - 32) / 16;
    const Motion zero{0, 0};

    // (macroblock offset, block index) of the three candidates per block.
    struct Source {
        int32_t mbOffset;
        int32_t index;
    };
    // Each entry gives the candidate's macroblock offset and block index; blocks 2 and 3 take
    // their top and top-right from inside their own macroblock.
    static const Source kLeft[4] = {{-1, 1}, {0, 0}, {-1, 3}, {0, 2}};
    const Source kTop[4] = {{-mbw, 2}, {-mbw, 3}, {0, 0}, {0, 0}};
    const Source kTopRight[4] = {{-mbw + 1, 2}, {-mbw + 1, 2}, {0, 1}, {0, 1}};

    auto take = [&](const Source& s, Motion* v, int32_t* cost) {
        *v = vectors[m + s.mbOffset].v[s.index];
        *cost = costs[m + s.mbOffset].cost[s.index];
    };

    int32_t leftCost, topCost, trCost;
    // Blocks 0 and 2 in the first column (blockX 16) have no left neighbour: zero vector, no cost.
    if ((k == 0 || k == 2) && blockX == 16) {
        *left = zero;
        leftCost = kNoCost;
        *leftAvailable = false;
    } else {
        take(kLeft[k], left, &leftCost);
        *leftAvailable = true;
    }

    // In the first row, blocks 0 and 1 copy the left candidate into top and top-right, so the
    // median is the left vector and the result is 1.
    if (k < 2 && blockY == 16) {
        *top = *left;
        *topRight = *left;
        topCost = trCost = kNoCost;
        *topAvailable = *topRightAvailable = false;
    } else {
        take(kTop[k], top, &topCost);
        *topAvailable = true;
        // The last macroblock column starts at stride - 32, so block 0 there sits at stride - 32
        // and block 1 at stride - 24.
        bool lastColumn = (k == 0 && blockX == stride - 32) || (k == 1 && blockX == stride - 24);
        if (lastColumn) {
            *topRight = zero;
            trCost = kNoCost;
            *topRightAvailable = false;
        } else {
            take(kTopRight[k], topRight, &trCost);
            *topRightAvailable = true;
        }
    }

    *pred = MedianMotion(*left, *top, *topRight);
    *smallestCost = Min(leftCost, Min(topCost, trCost));
    *colocated = prevVectors[m].v[k];
    *colocatedCost = costs[m].cost[k];
    return (*left == *top && *top == *topRight) ? 1 : 0;
}

namespace {

// The bit-count decision among one vector, four vectors and intra: each is
// coded on trial, a later one must cost strictly fewer bits to win. Leaves the
// writer's prediction stores, the macroblock's blocks and prediction as the
// winner needs them. Returns the winning mode word.
uint16_t TrialDecision(ME_GLOBAL_STRUCT* me, int32_t x, int32_t y, int32_t i, Motion v16, const Motion* blocks,
                       bool fourTried)
{
    Vop* vop = me->vop;
    EncoderState* enc = &vop->owner->encoder;
    // x starts at 16, so this is the macroblock's column in the writer's stores.
    const int32_t column = (x - 16) / 16;
    // Each trial codes macroblock i with the flags and vectors set just before it and returns its
    // bit count.
    auto trial = [&]() {
        return Compress_TrialCodeMacroBlock(vop, i, x, y, me->dcPredStore, me->intraQpStore, me->mcSet,
                                            me->quantIntra, me->quantInter, me->dequantIntra, me->dequantInter);
    };
    auto setVectors = [&](const Motion* v, bool four) {
        for (int32_t k = 0; k < 4; k++)
            enc->forwardMotion[i].v[k] = four ? v[k] : v[0];
    };
    // An inter choice leaves the default DC of 1024, as the writer does for non-intra macroblocks.
    auto resetDc = [&]() {
        for (int32_t k = 0; k < 6; k++)
            me->dcPredStore[k] = 1024;
    };
    int16_t* sourceBlocks = enc->sourceBlocks + int64_t(i) * 384;
    uint8_t* prediction = enc->predictionPixels + int64_t(i) * 384;
    int16_t dctBackup[384];
    uint8_t predBackup[384];

    const uint8_t savedQp = me->intraQpStore[column];
    const Motion2 savedRow = vop->mvRowStore[column];
    // 0x13F means coded with all six CbpMask bits and one vector; 0x53F adds four vectors, and
    // 0x33F is intra.
    enc->mbModes[i].flags = 0x13F;
    setVectors(&v16, false);
    int32_t best = trial();
    // Under 2 bits ends the decision at one vector, without trying the other modes.
    if (best < 2) {
        resetDc();
        return 0x13F;
    }
    // Each trial advances the row store, so the entry is put back before the next trial.
    vop->mvRowStore[column] = savedRow;
    // The one-vector trial's transform input and prediction are kept so they can be restored if it
    // wins; a winning four-vector trial replaces them.
    std::memcpy(dctBackup, sourceBlocks, sizeof dctBackup);
    std::memcpy(predBackup, prediction, sizeof predBackup);
    uint16_t choice = 0x13F;

    if (fourTried) {
        enc->mbModes[i].flags = 0x53F;
        setVectors(blocks, true);
        int32_t bits = trial();
        if (bits < best) {
            std::memcpy(dctBackup, sourceBlocks, sizeof dctBackup);
            std::memcpy(predBackup, prediction, sizeof predBackup);
            choice = 0x53F;
            best = bits;
        }
    }

    vop->mvRowStore[column] = savedRow;
    enc->mbModes[i].flags = 0x33F;
    // The intra trial starts from the column's saved QP, which the inter trials may have changed.
    me->intraQpStore[column] = savedQp;
    const int32_t intraBits = trial();
    enc->mbModes[i].flags = 0x13F;
    // Intra wins only with strictly fewer bits. It keeps the intra trial's stores and a zero
    // row-store entry, since intra macroblocks carry zero vectors.
    if (intraBits < best) {
        vop->mvRowStore[column] = Motion2{};
        enc->mbModes[i].flags = 0x33F;
        return 0x33F;
    }
    // An inter winner leaves column QP 0 and the default DC, then restores its own blocks,
    // prediction, row-store entry and vectors over the intra trial's.
    me->intraQpStore[column] = 0;
    resetDc();
    enc->mbModes[i].flags = choice;
    std::memcpy(sourceBlocks, dctBackup, sizeof dctBackup);
    std::memcpy(prediction, predBackup, sizeof predBackup);
    vop->mvRowStore[column] = choice == 0x53F ? Motion2{{blocks[2], blocks[3]}} : Motion2{{v16, v16}};
    setVectors(choice == 0x53F ? blocks : &v16, choice == 0x53F);
    return choice;
}

// The values one macroblock's search shares between its steps.
struct MacroBlockSearch {
    ME_GLOBAL_STRUCT* me;
    int32_t x, y, i, qp;
    uint16_t* costRow;
    bool qpel;
    int32_t unit, shift;  // stream units of a full pel; full pels to stream units
    int32_t stride;
    int32_t margin;  // what four vectors must save over one
    uint8_t* ref;
    uint8_t* src;
    Motion pred;  // the 16x16 predictor, stream units
    Motion v16;   // full pels until refinement
    int32_t cost16;
    Motion blockVec[4];  // full pels until refinement
    Motion blockPred[4];
    int32_t blockCost[4];
    bool fourRan;
};

// The neighbours' candidates and thresholds of the 16x16 search (full pels).
struct Candidates16 {
    Motion pFull, co, left, top, topRight;
    bool leftAv, topAv, trAv, allEqual, once;
    int32_t prevCost;
    int32_t t16;
};

// The 16x16 predictor and candidates, from the neighbours' mean vectors.
[[gnu::always_inline]] inline Candidates16 MacroBlockCandidates(MacroBlockSearch* s)
{
    const ME_GLOBAL_STRUCT* me = s->me;
    const int32_t x = s->x, y = s->y, i = s->i;
    // Stride minus the two 16-pel margins, in macroblocks.
    const int32_t mbw = (s->stride - 32) / 16;
    Candidates16 c{};
    Motion left{0, 0}, top{0, 0}, topRight{0, 0};
    int32_t leftCost = kNoCost, topCost = kNoCost, trCost = kNoCost;
    // x 16 is the first column, which has no left neighbour.
    if (x != 16) {
        left = Average4(me->vectors[i - 1]);
        leftCost = me->costs[i - 1].cost[6];
        c.leftAv = true;
    }
    // In the first row the predictor is the left mean alone.
    if (y == 16) {
        s->pred = left;
    } else {
        top = Average4(me->vectors[i - mbw]);
        topCost = me->costs[i - mbw].cost[6];
        c.topAv = true;
        // In the last column the top-right candidate stays the zero vector with no cost.
        if (x != me->rightEdge - 16) {
            topRight = Average4(me->vectors[i - mbw + 1]);
            trCost = me->costs[i - mbw + 1].cost[6];
            c.trAv = true;
        }
        s->pred = MedianMotion(left, top, topRight);
    }
    c.prevCost = me->costs[i].cost[6];
    // Example: neighbour costs 300 and 900 and a missing third give 300, which the clamp raises to
    // 512.
    const int32_t t16 = (x == 16 && y == 16) ? 512 : Min(leftCost, Min(topCost, trCost));
    c.t16 = Max(512, Min(1024, t16));
    c.allEqual = left == top && top == topRight;
    // Candidates are tried in full pels; ToFull truncates stream units, so -3 half-pels become -1.
    c.co = ToFull(Average4(me->prevVectors[i]), s->unit);
    c.left = ToFull(left, s->unit);
    c.top = ToFull(top, s->unit);
    c.topRight = ToFull(topRight, s->unit);
    c.pFull = ToFull(s->pred, s->unit);
    // once holds when every neighbour and the co-located vector agree with the predictor; the
    // square search kernel receives it.
    c.once = c.allEqual && c.co == c.pFull;
    return c;
}

// The 16x16 vector: the zero vector, then the candidates and the square
// search, each stage ending the search once its cost is good enough.
[[gnu::always_inline]] inline void SearchMacroBlockVector(MacroBlockSearch* s, const Candidates16& c, bool isStatic, bool fast)
{
    ME_GLOBAL_STRUCT* me = s->me;
    const Motion zero{0, 0};
    const Window win16 = BlockWindow(me, s->x, s->y, 16);
    const BlockCoster c16{s->ref, s->src, s->stride, s->x, s->y, gHooks.BlockSAD16, s->costRow, s->shift, s->pred,
                          s->qp};
    Motion& v16 = s->v16;
    int32_t& cost16 = s->cost16;
    v16 = zero;
    // The zero vector comes first, costed with its bits against the predictor.
    cost16 = c16.Cost(zero, kNoCost);
    // A macroblock static for more than five pictures with a zero co-located vector drops the zero
    // cost, so the search goes on and any candidate in the window beats zero.
    if (IsZero(c.co) && isStatic)
        cost16 = kNoCost;
    // Stops at zero when it beats the macroblock's previous cost or 10 qp (under 40 at qp 4), or
    // in fast mode.
    if (cost16 < c.prevCost || cost16 < 10 * s->qp || fast)
        return;
    if (!IsZero(c.pFull))
        c16.Try(win16, c.pFull, &v16, &cost16);
    // Stops when the predictor reaches the co-located vector below the previous cost, or at a cost
    // of 255 or less.
    if ((v16 == c.co && cost16 < c.prevCost) || cost16 <= 255)
        return;
    // The co-located, left, top and top-right candidates follow, each skipped when it is zero or
    // repeats one tried before.
    if (c.co != c.pFull && !IsZero(c.co))
        c16.Try(win16, c.co, &v16, &cost16);
    if (c.leftAv && c.left != c.co && c.left != c.pFull && !IsZero(c.left))
        c16.Try(win16, c.left, &v16, &cost16);
    if (c.topAv && c.top != c.left && c.top != c.co && c.top != c.pFull && !IsZero(c.top))
        c16.Try(win16, c.top, &v16, &cost16);
    if (c.trAv && c.topRight != c.top && c.topRight != c.left && c.topRight != c.co && c.topRight != c.pFull &&
        !IsZero(c.topRight))
        c16.Try(win16, c.topRight, &v16, &cost16);
    // A zero result takes 129 off its cost, which makes the stop at t16 easier to reach; the
    // lowered cost is the one kept.
    if (IsZero(v16))
        cost16 -= 129;
    if (cost16 <= c.t16 || (v16 == c.co && cost16 < c.prevCost))
        return;
    // The small square search runs when the predictor has both components nonzero or all
    // neighbours agree; otherwise the large one from the hooks.
    const SquaredSearchFn kernel16 =
        ((c.pFull.x && c.pFull.y) || c.allEqual) ? SquaredSearch16Small : gHooks.SquaredSearch16Large;
    // offset locates the current best candidate in the reference plane.
    const uint32_t offset = uint32_t((s->y + v16.y) * s->stride + s->x + v16.x);
    cost16 = kernel16(s->ref, s->src, s->x, s->y, uint32_t(s->stride), uint16_t(s->i), &v16, offset, cost16, c.once,
                      win16.minX, win16.maxX, win16.minY, win16.maxY, s->costRow, s->shift, s->pred, s->qp);
}

// The vector of 8x8 block k: its predictor and candidates, then the square
// search. The block's vector and cost are stored where the next block's
// predictor reads them.
[[gnu::always_inline]] inline void SearchBlockVector(MacroBlockSearch* s, int32_t k)
{
    ME_GLOBAL_STRUCT* me = s->me;
    const int32_t unit = s->unit, stride = s->stride;
    const int32_t bx = s->x + 8 * (k & 1), by = s->y + 8 * (k >> 1);
    const Motion zero{0, 0};
    const Motion v16 = s->v16;
    Motion p8, co8, l8, t8, tr8;
    bool l8Av, t8Av, tr8Av;
    int32_t smallest, coCost;
    const bool allEqual8 = PredictMV8(uint16_t(s->i), me->prevVectors, me->vectors, me->costs, stride, bx, by, k + 1,
                                      &p8, &co8, &l8, &t8, &tr8, &l8Av, &t8Av, &tr8Av, &smallest, &coCost) != 0;
    co8 = ToFull(co8, unit);
    l8 = ToFull(l8, unit);
    t8 = ToFull(t8, unit);
    tr8 = ToFull(tr8, unit);
    const Motion p8Full = ToFull(p8, unit);
    // Example: a smallest neighbour cost of 800 gives 200, inside the 128..256 clamp.
    int32_t t8Limit = (s->x == 16 && s->y == 16) ? 128 : smallest / 4;
    t8Limit = Max(128, Min(256, t8Limit));
    const bool once8 = allEqual8 && co8 == p8Full;
    auto kernel8 = ((p8Full.x && p8Full.y) || allEqual8) ? SquaredSearch8Small : SquaredSearch8Large;

    const Window win8 = BlockWindow(me, bx, by, 8);
    uint8_t* src = me->srcLuma->buffer + by * stride + bx;
    const BlockCoster c8{s->ref, src, stride, bx, by, gHooks.BlockSAD8, s->costRow, s->shift, p8, s->qp};
    // The start is the predictor, costed by SAD alone, or kNoCost when the predictor lies outside
    // the window.
    Motion best = p8Full;
    int32_t cost = win8.Holds(bx, by, p8Full) ? c8.Sad(p8Full, kNoCost) : kNoCost;
    // Stops at once when the predictor is the co-located vector and beats its cost, or when its
    // SAD is 63 or less.
    if (!((best == co8 && cost < coCost) || cost <= 63)) {
        auto tryNew = [&](Motion v) {
            if (v != best)
                c8.Try(win8, v, &best, &cost);
        };
        // The 16x16 vector comes first, then zero, the co-located vector and the neighbours,
        // skipping repeats.
        tryNew(v16);
        if (!IsZero(v16))
            tryNew(zero);
        if (co8 != v16 && !IsZero(co8))
            tryNew(co8);
        if (l8Av && l8 != v16 && !IsZero(l8) && l8 != co8)
            tryNew(l8);
        if (t8Av && t8 != v16 && !IsZero(t8) && t8 != co8 && t8 != l8)
            tryNew(t8);
        if (tr8Av && tr8 != v16 && !IsZero(tr8) && tr8 != co8 && tr8 != l8 && tr8 != t8)
            tryNew(tr8);
        // The square search runs only above t8Limit, and not when the best is the co-located
        // vector costing less than the co-located cost.
        if (cost > t8Limit && (best != co8 || !(coCost > cost))) {
            const uint32_t offset = uint32_t((by + best.y) * stride + bx + best.x);
            cost = kernel8(s->ref, src, bx, by, uint32_t(stride), uint16_t(s->i), &best, offset, cost, once8,
                           win8.minX, win8.maxX, win8.minY, win8.maxY, s->costRow, s->shift, p8, s->qp);
        }
    }
    s->blockVec[k] = best;
    s->blockCost[k] = cost;
    s->blockPred[k] = p8;
    // Stored in stream units, where PredictMV8 reads the next blocks' left and top candidates.
    me->vectors[s->i].v[k] = Shifted(best, s->shift);
    me->costs[s->i].cost[k] = cost;
}

// Whether the best inter cost leaves intra cheaper.
[[gnu::always_inline]] inline bool IntraWins(const MacroBlockSearch& s, int32_t activity, int32_t best)
{
    const int32_t mbw = (s.stride - 32) / 16;
    // Example: qp 10 gives 512 + 20 * 10 = 712, and each intra neighbour (left or above) takes 80
    // off. Intra wins when this threshold is below the best inter cost and the activity is below
    // their difference.
    int32_t ti = s.qp > 8 ? 512 + 20 * (5 * s.qp - 40) : 512;
    if (s.x != 16 && (ModeFlags(s.me, s.i - 1) & kMBIntra))
        ti -= 80;
    if (s.y != 16 && (ModeFlags(s.me, s.i - mbw) & kMBIntra))
        ti -= 80;
    return ti < best && activity < best - ti;
}

// Sub-pel refinement: the half-pel and quarter-pel rings of the 16x16 vector
// and, while four vectors may still win, of the four block vectors. Every
// vector leaves in stream units. Returns whether the four-vector candidate
// still stands (its blocks also within the true picture).
[[gnu::always_inline]] inline bool RefineVectors(MacroBlockSearch* s, bool fast, Motion* out16, Motion* outBlocks)
{
    ME_GLOBAL_STRUCT* me = s->me;
    const int32_t x = s->x, y = s->y, qp = s->qp;
    bool fourValid = s->fourRan;
    *out16 = Shifted(s->v16, s->shift);
    for (int32_t k = 0; k < 4; k++)
        outBlocks[k] = Shifted(s->blockVec[k], s->shift);
    if (!fast && (me->searchOptions & kOptSubPel)) {
        // A zero-cost 16x16 vector is not refined.
        if (s->cost16 > 0) {
            // One row cache per vector, shared by its half-pel and quarter-pel steps.
            QpelRowCache cache;
            cache.count = 0;
            const Motion h = Motion_RefineHalfPel(me, x, y, 16, s->v16, &s->cost16, s->pred, qp, s->costRow, &cache);
            *out16 = s->qpel ? Motion_RefineQuarterPel(me, x, y, 16, h, &s->cost16, s->pred, qp, s->costRow, &cache)
                             : h;
        }
        // Block vectors are refined only when the four-vector search ran and the 16x16 cost still
        // exceeds the margin; otherwise the four-vector candidate is dropped.
        if (s->fourRan && s->cost16 > s->margin) {
            Motion h[4];
            QpelRowCache cache[4];
            for (int32_t k = 0; k < 4; k++) {
                cache[k].count = 0;
                h[k] = Motion_RefineHalfPel(me, x + 8 * (k & 1), y + 8 * (k >> 1), 8, s->blockVec[k], &s->blockCost[k],
                                            s->blockPred[k], qp, s->costRow, &cache[k]);
            }
            for (int32_t k = 0; k < 4; k++)
                outBlocks[k] = s->qpel ? Motion_RefineQuarterPel(me, x + 8 * (k & 1), y + 8 * (k >> 1), 8, h[k],
                                                                 &s->blockCost[k], s->blockPred[k], qp, s->costRow,
                                                                 &cache[k])
                                       : h[k];
        } else {
            fourValid = false;
        }
    }
    // Back to picture coordinates: x - 16, with the true picture size from pictureRight - 16 and
    // pictureBottom - 16.
    return fourValid && Motion_BlocksFit(outBlocks, x - 16, y - 16, me->pictureRight - 16, me->pictureBottom - 16,
                                         s->qpel);
}

inline int32_t Sum4(const int32_t* c) { return c[0] + c[1] + c[2] + c[3]; }

[[gnu::always_inline]] inline MacroBlockSearch StartSearch(ME_GLOBAL_STRUCT* me, int32_t x, int32_t y, int32_t i, int32_t qp, uint16_t* costRow)
{
    MacroBlockSearch s{};
    s.me = me;
    s.x = x;
    s.y = y;
    s.i = i;
    s.qp = qp;
    s.costRow = costRow;
    s.qpel = (me->searchOptions & kOptQuarterPel) != 0;
    // Stream units per full pel: 2 for half-pel, 4 for quarter-pel.
    s.unit = s.qpel ? 4 : 2;
    s.shift = s.qpel ? 2 : 1;
    s.stride = me->refLuma->stride;
    // Example: qp 2 gives 250 and qp 7 gives 0; from qp 8 on the value turns negative and 200 is
    // used instead.
    s.margin = 350 - 50 * qp < 0 ? 200 : 350 - 50 * qp;
    s.ref = me->refLuma->buffer;
    s.src = me->srcLuma->buffer + y * s.stride + x;
    return s;
}

}  // namespace

// Searches the P macroblock at (x, y), with the first macroblock at 16, 16. It leaves its mode in
// *modeOut and its vectors and costs where the neighbours' and the next picture's searches read
// them, and returns its pre-pass activity.
int32_t MacroBlock_FindMotion_PMV(ME_GLOBAL_STRUCT* me, int32_t x, int32_t y, int32_t i, uint16_t* modeOut,
                                  int32_t qp, uint16_t* costRow, bool sameQp, bool fast,
                                  uint16_t* zeroMotionCount)
{
    const uint32_t opts = me->searchOptions;
    MacroBlockSearch s = StartSearch(me, x, y, i, qp, costRow);
    // More than five pictures of zero motion make the macroblock static; the count restarts once
    // it has been used.
    const bool isStatic = *zeroMotionCount > 5;
    // Four vectors also need a QP equal to the previous macroblock's, since the writer signals no
    // dquant step for a four-vector macroblock.
    const bool fourAllowed = (opts & kOptFourMV) && sameQp;
    const int32_t activity = me->stats[i].activity;
    uint16_t mode = *modeOut;

    // The 16x16 vector.
    const Candidates16 candidates = MacroBlockCandidates(&s);
    SearchMacroBlockVector(&s, candidates, isStatic, fast);
    if (isStatic)
        *zeroMotionCount = 0;

    // Four 8x8 vectors, unless four cannot win.
    for (int32_t k = 0; k < 4; k++) {
        // The block vectors default to the 16x16 vector with no cost.
        s.blockVec[k] = s.v16;
        s.blockCost[k] = kNoCost;
    }
    // The four-vector search runs only outside fast mode and when the 16x16 cost exceeds the
    // margin.
    s.fourRan = !fast && fourAllowed && s.cost16 > s.margin;
    if (s.fourRan)
        for (int32_t k = 0; k < 4; k++)
            SearchBlockVector(&s, k);

    // Intra, when the best inter cost leaves it cheaper.
    int32_t sum4 = Sum4(s.blockCost);
    Motion out16 = Shifted(s.v16, s.shift);
    Motion outBlocks[4];
    bool intra = false;
    if (IntraWins(s, activity, Min(s.cost16, sum4))) {
        // Coded, intra and all six CbpMask bits, four vectors cleared; under the bit-count
        // decision the trials still have the last word.
        mode = uint16_t((mode | 0x33F) & ~kMBFourVectors);
        if (!(opts & kOptBitCountDecision))
            intra = true;
    }
    if (!intra) {
        mode &= uint16_t(~kMBIntra);
        // Sub-pel refinement.
        const bool fourValid = RefineVectors(&s, fast, &out16, outBlocks);
        // Refinement changed the block costs, so their sum is taken again.
        if (fourValid)
            sum4 = Sum4(s.blockCost);
        uint16_t choice;
        if (!(opts & kOptBitCountDecision)) {
            // One vector or four, by their costs.
            choice = fourValid && sum4 < s.cost16 - s.margin ? 0x53F : 0x13F;
            if (choice == 0x53F)
                mode |= kMBFourVectors;
        } else {
            // Code the macroblock each way and keep the fewest bits.
            // Without the four-vector search the trial takes the 16x16
            // vector four times, which must fit as well.
            const bool fourTried =
                fourAllowed && (s.fourRan ? fourValid
                                          : Motion_BlocksFit(outBlocks, x - 16, y - 16, me->pictureRight - 16,
                                                             me->pictureBottom - 16, s.qpel));
            choice = TrialDecision(me, x, y, i, out16, outBlocks, fourTried);
            mode = choice;
        }
        if (choice == 0x33F) {
            intra = true;
        } else if (choice == 0x53F) {
            // With four vectors the macroblock's cost becomes the sum of its blocks.
            s.cost16 = sum4;
        } else {
            // With one vector each block takes the 16x16 vector and a quarter of its cost, as the
            // neighbours' block predictors read them.
            for (int32_t k = 0; k < 4; k++) {
                outBlocks[k] = out16;
                s.blockCost[k] = s.cost16 >> 2;
            }
        }
    }
    if (intra) {
        // Intra leaves zero vectors and zero costs.
        for (int32_t k = 0; k < 4; k++) {
            outBlocks[k] = Motion{0, 0};
            s.blockCost[k] = 0;
        }
        s.cost16 = 0;
    }

    // The choice, with the vectors and costs the neighbours' searches and
    // the next picture's predict from.
    *modeOut = mode;
    for (int32_t k = 0; k < 4; k++) {
        me->vectors[i].v[k] = outBlocks[k];
        me->costs[i].cost[k] = s.blockCost[k];
    }
    // Element 6 is the whole macroblock's cost, the one the next search's neighbour candidates
    // read.
    me->costs[i].cost[6] = s.cost16;
    return activity;
}

int32_t Motion_SearchVop(Vop* vop, Plane* refLuma, Plane* srcLuma, int32_t width, int32_t height,
                         uint8_t rounding, MBMode* modes, Motion4* prevVectors, Motion4* vectors,
                         MBSad* costs, uint32_t options)
{
    const int32_t f = vop->fcodeForward;
    // The cost row of the VOP's current f_code, which the search then replaces.
    uint16_t* costRow = Motion_CostRow(f);

    ME_GLOBAL_STRUCT me{};
    me.vop = vop;
    me.refLuma = refLuma;
    me.srcLuma = srcLuma;
    // Edges in search coordinates: the padded picture plus the 16-pel offset of the first
    // macroblock.
    me.rightEdge = width + 16;
    me.bottomEdge = height + 16;
    // The coded picture size bounds the 8x8 blocks and the final four-vector fit.
    me.pictureRight = vop->owner->codedWidth + 16;
    me.pictureBottom = vop->owner->codedHeight + 16;
    me.prevVectors = prevVectors;
    me.vectors = vectors;
    me.costs = costs;
    me.modes = modes;
    // The pre-pass measurements of the picture being coded supply the activities.
    me.stats = vop->owner->encoder.currentFrame->mbStats;
    me.searchRange = Motion_SearchRange(f, (options & kOptQuarterPel) != 0);
    me.searchOptions = options;
    Motion_SelectKernels(&me, options, rounding);

    // The trial coder continues the macroblock writer's prediction state.
    const int32_t mbw = width / 16, mbh = height / 16;
    // The row store's outside entries on both sides start at zero, as the writer's do.
    vop->mvRowStore[-1] = Motion2{};
    vop->mvRowStore[mbw] = Motion2{};
    for (int32_t c = 0; c < mbw; c++)
        vop->columnFlags[c] = 0;
    me.dcPredStore = vop->dcStore;
    me.intraQpStore = vop->columnFlags;

    int32_t intraCount = 0, activitySum = 0;
    int32_t largest = -1000000, smallest = 1000000;
    for (int32_t row = 0, i = 0; row < mbh; row++) {
        for (int32_t col = 0; col < mbw; col++, i++) {
            // Only coded macroblocks are searched; the others keep their flags and vectors.
            if (modes[i].flags & kMBCoded) {
                // The first macroblock always counts as having the same QP.
                bool sameQp = i == 0 || modes[i - 1].qp == modes[i].qp;
                uint16_t mode = modes[i].flags;
                activitySum += MacroBlock_FindMotion_PMV(&me, 16 + 16 * col, 16 + 16 * row, i, &mode,
                                                         modes[i].qp, costRow, sameQp,
                                                         (options & kOptStopAfterCandidates) != 0,
                                                         &modes[i].zeroMotionCount);
                if (mode & kMBIntra)
                    intraCount++;
                // The extremes run over both components of all four vectors.
                for (const Motion& v : vectors[i].v) {
                    largest = Max(largest, Max(v.x, v.y));
                    smallest = Min(smallest, Min(v.x, v.y));
                }
                modes[i].flags = mode;
            }
            // The DC pointer moves six entries per macroblock, plus six more at each row's end.
            me.dcPredStore += 6;
        }
        me.dcPredStore += 6;
    }

    // Nothing searched leaves the extremes at their start values; the table
    // then answers for the zero vector.
    auto fcodeOf = [](int32_t v) {
        v = v < -2048 ? -2048 : (v > 2048 ? 2048 : v);
        return fcode_for_mv[v + 2048];
    };
    if (largest < smallest)
        largest = smallest = 0;
    uint8_t fLargest = fcodeOf(largest), fSmallest = fcodeOf(smallest);
    // The f_code is the larger of the two extremes' entries in fcode_for_mv, each clamped to
    // -2048..2048.
    vop->fcodeForward = fLargest > fSmallest ? fLargest : fSmallest;
    // Each intra macroblock adds 32512: three intra macroblocks and an activity sum of 1000 give
    // 98536.
    return intraCount * 32512 + activitySum;
}

int32_t Motion_DecideVopType(IPF* picture, Vop* vop, Motion4* prevMotion, Motion4* mbMotion, MBStats* stats,
                             MBSad* prevMbCosts, uint32_t options, int32_t waitingB, Plane* prevY, Plane*, Plane*)
{
    const int32_t mbCount = vop->mbCount;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;
    // Pictures since the last key frame; the more there are, the lower the intra threshold falls.
    const int32_t n = vop->owner->framesSinceKey;
    // The first division is signed, the second on the unsigned product.
    const uint32_t threshold = uint32_t(50 / (n + 1) + 50) * uint32_t(mbCount) / 100u;

    ME_GLOBAL_STRUCT me{};
    me.vop = vop;
    // Searches the picture against prevY. prevMbCosts both supplies the previous costs and
    // receives the new ones, and the vectors go to mbMotion.
    me.refLuma = prevY;
    me.srcLuma = picture->y;
    me.rightEdge = mbw * 16 + 16;
    me.bottomEdge = mbh * 16 + 16;
    me.pictureRight = vop->owner->codedWidth + 16;
    me.pictureBottom = vop->owner->codedHeight + 16;
    me.prevVectors = prevMotion;
    me.vectors = mbMotion;
    me.costs = prevMbCosts;
    me.modes = nullptr;
    me.stats = stats;
    me.searchRange = 64;
    // A whole-pel, one-vector search with no trial coding, over a 64-pel range, costed with the
    // f_code 3 row.
    me.searchOptions = options & ~uint32_t(kOptFourMV | kOptSubPel | kOptQuarterPel | kOptBitCountDecision);
    uint16_t* costRow = Motion_CostRow(3);
    const bool fast = (options & kOptStopAfterCandidates) != 0;

    int64_t intraCount = 0, total = 0;
    // The scan stops as soon as the intra count passes the threshold.
    for (int32_t i = 0; i < mbCount && uint64_t(intraCount) <= threshold; i++) {
        uint16_t mode = 0x13F, zeroMotion = 0;
        // The mode is preset because the neighbours' searches read it through ModeFlags while this
        // macroblock is searched.
        stats[i].mode = 0x13F;
        MacroBlock_FindMotion_PMV(&me, 16 + 16 * (i % mbw), 16 + 16 * (i / mbw), i, &mode, 4, costRow, false, fast,
                                  &zeroMotion);
        stats[i].mode = mode;
        total += prevMbCosts[i].cost[6];
        if (mode & kMBIntra) {
            // An intra macroblock adds its activity, at least 2000, on top of its cost.
            total += Max(stats[i].activity, 2000);
            intraCount++;
        }
    }
    if (uint64_t(intraCount) > threshold)
        return 1;
    // Otherwise 2 when the mean cost per macroblock exceeds 500 / (waitingB + 1), else 3; with two
    // B pictures waiting the bar is 166.
    return total / mbCount > 500 / (waitingB + 1) ? 2 : 3;
}
