// P-VOP motion search: the picture driver, the block predictor and the
// predictive macroblock search with its mode decision.
#include "Motion.h"

#include "../core/Plane.h"
#include "../core/VLC.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../decoder/Div4Bits.h"

#include <cstring>

namespace {

constexpr int32_t kNoCost = 0x7FFFFF;

inline bool operator==(Motion a, Motion b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(Motion a, Motion b) { return !(a == b); }
inline bool IsZero(Motion a) { return a.x == 0 && a.y == 0; }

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
inline Motion Shifted(Motion v, int32_t shift)
{
    return Motion{int16_t(v.x * (1 << shift)), int16_t(v.y * (1 << shift))};
}

// The mean of a macroblock's four vectors, each component truncated toward zero.
inline Motion Average4(const Motion4& m)
{
    return Motion{int16_t((m.v[0].x + m.v[1].x + m.v[2].x + m.v[3].x) / 4),
                  int16_t((m.v[0].y + m.v[1].y + m.v[2].y + m.v[3].y) / 4)};
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

inline uint16_t ModeFlags(const ME_GLOBAL_STRUCT* me, int32_t i)
{
    return me->modes ? me->modes[i].flags : me->stats[i].mode;
}

// Inclusive limits on a full-pel candidate block's origin.
struct Window {
    int32_t minX, maxX, minY, maxY;
    bool Holds(int32_t bx, int32_t by, Motion v) const
    {
        return bx + v.x >= minX && bx + v.x <= maxX && by + v.y >= minY && by + v.y <= maxY;
    }
};

// An 8x8 block also stays within the true picture (Motion_BlocksFit).
Window BlockWindow(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size)
{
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
        return sad(ref + (by + v.y) * stride + bx + v.x, src, stride, limit);
    }
    int32_t Cost(Motion v, int32_t limit) const
    {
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
    const int32_t shift = quarterPel ? 2 : 1;
    for (int32_t k = 0; k < 4; k++) {
        const int32_t bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
        if (bx * (1 << shift) + v[k].x > width * (1 << shift) || by * (1 << shift) + v[k].y > height * (1 << shift))
            return false;
    }
    // Chroma in half samples of the chroma plane.
    const Motion c = MotionCompensate_ChromaOfFour(v, quarterPel ? 1 : 0);
    return x + c.x <= 2 * (width >> 1) && y + c.y <= 2 * (height >> 1);
}

uint16_t* Motion_CostRow(int32_t fcode)
{
    fcode = fcode < 1 ? 1 : (fcode > 7 ? 7 : fcode);
    return reinterpret_cast<uint16_t*>(mv_bit_cost[fcode] + 2048);
}

void Motion_SelectKernels(ME_GLOBAL_STRUCT* me, uint32_t options, uint8_t rounding)
{
    const VantoHooks& h = gHooks;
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
    me->mcSet = h.mcSet[2 * (q ? 1 : 0) + r];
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

int32_t PredictMV8(uint16_t mbIndex, const Motion4* prevVectors, const Motion4* vectors, const MBSad* costs,
                   int32_t stride, int32_t blockX, int32_t blockY, int32_t block, Motion* pred,
                   Motion* colocated, Motion* left, Motion* top, Motion* topRight, bool* leftAvailable,
                   bool* topAvailable, bool* topRightAvailable, int32_t* smallestCost, int32_t* colocatedCost)
{
    const int32_t m = mbIndex;
    const int32_t k = block - 1;
    const int32_t mbw = (stride - 32) / 16;
    const Motion zero{0, 0};

    // (macroblock offset, block index) of the three candidates per block.
    struct Source {
        int32_t mbOffset;
        int32_t index;
    };
    static const Source kLeft[4] = {{-1, 1}, {0, 0}, {-1, 3}, {0, 2}};
    const Source kTop[4] = {{-mbw, 2}, {-mbw, 3}, {0, 0}, {0, 0}};
    const Source kTopRight[4] = {{-mbw + 1, 2}, {-mbw + 1, 2}, {0, 1}, {0, 1}};

    auto take = [&](const Source& s, Motion* v, int32_t* cost) {
        *v = vectors[m + s.mbOffset].v[s.index];
        *cost = costs[m + s.mbOffset].cost[s.index];
    };

    int32_t leftCost, topCost, trCost;
    if ((k == 0 || k == 2) && blockX == 16) {
        *left = zero;
        leftCost = kNoCost;
        *leftAvailable = false;
    } else {
        take(kLeft[k], left, &leftCost);
        *leftAvailable = true;
    }

    if (k < 2 && blockY == 16) {
        *top = *left;
        *topRight = *left;
        topCost = trCost = kNoCost;
        *topAvailable = *topRightAvailable = false;
    } else {
        take(kTop[k], top, &topCost);
        *topAvailable = true;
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
uint16_t TrialDecision(ME_GLOBAL_STRUCT* me, int32_t x, int32_t i, Motion v16, const Motion* blocks, bool fourTried)
{
    Vop* vop = me->vop;
    EncoderState* enc = &vop->owner->encoder;
    const int32_t column = (x - 16) / 16;
    auto trial = [&]() {
        return Compress_TrialCodeMacroBlock(vop, i, x, 0, me->dcPredStore, me->intraQpStore, me->mcSet,
                                            me->quantIntra, me->quantInter, me->dequantIntra, me->dequantInter);
    };
    auto setVectors = [&](const Motion* v, bool four) {
        for (int32_t k = 0; k < 4; k++)
            enc->forwardMotion[i].v[k] = four ? v[k] : v[0];
    };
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
    enc->mbModes[i].flags = 0x13F;
    setVectors(&v16, false);
    int32_t best = trial();
    if (best < 2) {
        resetDc();
        return 0x13F;
    }
    vop->mvRowStore[column] = savedRow;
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
    me->intraQpStore[column] = savedQp;
    const int32_t intraBits = trial();
    enc->mbModes[i].flags = 0x13F;
    if (intraBits < best) {
        vop->mvRowStore[column] = Motion2{};
        enc->mbModes[i].flags = 0x33F;
        return 0x33F;
    }
    me->intraQpStore[column] = 0;
    resetDc();
    enc->mbModes[i].flags = choice;
    std::memcpy(sourceBlocks, dctBackup, sizeof dctBackup);
    std::memcpy(prediction, predBackup, sizeof predBackup);
    vop->mvRowStore[column] = choice == 0x53F ? Motion2{{blocks[2], blocks[3]}} : Motion2{{v16, v16}};
    setVectors(choice == 0x53F ? blocks : &v16, choice == 0x53F);
    return choice;
}

}  // namespace

int32_t MacroBlock_FindMotion_PMV(ME_GLOBAL_STRUCT* me, int32_t x, int32_t y, int32_t i, uint16_t* modeOut,
                                  int32_t qp, uint16_t* costRow, bool sameQp, bool fast,
                                  uint16_t* zeroMotionCount)
{
    const uint32_t opts = me->searchOptions;
    const bool qpel = (opts & kOptQuarterPel) != 0;
    const int32_t unit = qpel ? 4 : 2;
    const int32_t shift = qpel ? 2 : 1;
    const int32_t stride = me->refLuma->stride;
    const int32_t mbw = (stride - 32) / 16;
    const int32_t margin = 350 - 50 * qp < 0 ? 200 : 350 - 50 * qp;
    const bool isStatic = *zeroMotionCount > 5;
    const bool fourAllowed = (opts & kOptFourMV) && sameQp;
    const int32_t activity = me->stats[i].activity;
    const Motion zero{0, 0};
    uint16_t mode = *modeOut;

    uint8_t* ref = me->refLuma->buffer;
    uint8_t* src = me->srcLuma->buffer + y * stride + x;

    // 1. Predictors from the neighbours' mean vectors.
    Motion left = zero, top = zero, topRight = zero, pred;
    int32_t leftCost = kNoCost, topCost = kNoCost, trCost = kNoCost;
    bool leftAv = false, topAv = false, trAv = false;
    if (x != 16) {
        left = Average4(me->vectors[i - 1]);
        leftCost = me->costs[i - 1].cost[6];
        leftAv = true;
    }
    if (y == 16) {
        pred = left;
    } else {
        top = Average4(me->vectors[i - mbw]);
        topCost = me->costs[i - mbw].cost[6];
        topAv = true;
        if (x != me->rightEdge - 16) {
            topRight = Average4(me->vectors[i - mbw + 1]);
            trCost = me->costs[i - mbw + 1].cost[6];
            trAv = true;
        }
        pred = MedianMotion(left, top, topRight);
    }
    Motion co = Average4(me->prevVectors[i]);
    const int32_t prevCost = me->costs[i].cost[6];
    int32_t t16 = (x == 16 && y == 16) ? 512 : Min(leftCost, Min(topCost, trCost));
    t16 = Max(512, Min(1024, t16));
    const bool allEqual = left == top && top == topRight;
    co = ToFull(co, unit);
    left = ToFull(left, unit);
    top = ToFull(top, unit);
    topRight = ToFull(topRight, unit);
    const Motion pFull = ToFull(pred, unit);
    const bool once = allEqual && co == pFull;
    SquaredSearchFn kernel16 =
        ((pFull.x && pFull.y) || allEqual) ? SquaredSearch16Small : gHooks.SquaredSearch16Large;

    const Window win16 = BlockWindow(me, x, y, 16);
    const BlockCoster c16{ref, src, stride, x, y, gHooks.BlockSAD16, costRow, shift, pred, qp};

    // 2. The zero vector.
    Motion v16 = zero;
    int32_t cost16 = c16.Cost(zero, kNoCost);
    if (IsZero(co) && isStatic)
        cost16 = kNoCost;
    if (!(cost16 < prevCost || cost16 < 10 * qp || fast)) {
        // 3. Candidates.
        if (!IsZero(pFull))
            c16.Try(win16, pFull, &v16, &cost16);
        if (!((v16 == co && cost16 < prevCost) || cost16 <= 255)) {
            if (co != pFull && !IsZero(co))
                c16.Try(win16, co, &v16, &cost16);
            if (leftAv && left != co && left != pFull && !IsZero(left))
                c16.Try(win16, left, &v16, &cost16);
            if (topAv && top != left && top != co && top != pFull && !IsZero(top))
                c16.Try(win16, top, &v16, &cost16);
            if (trAv && topRight != top && topRight != left && topRight != co && topRight != pFull &&
                !IsZero(topRight))
                c16.Try(win16, topRight, &v16, &cost16);
            if (IsZero(v16))
                cost16 -= 129;
            if (!(cost16 <= t16 || (v16 == co && cost16 < prevCost))) {
                uint32_t offset = uint32_t((y + v16.y) * stride + x + v16.x);
                cost16 = kernel16(ref, src, x, y, uint32_t(stride), uint16_t(i), &v16, offset, cost16, once,
                                  win16.minX, win16.maxX, win16.minY, win16.maxY, costRow, shift, pred, qp);
            }
        }
    }
    // 4.
    if (isStatic)
        *zeroMotionCount = 0;

    // 5. Four 8x8 vectors.
    Motion blockVec[4] = {v16, v16, v16, v16};  // full pels until refinement
    Motion blockPred[4] = {};
    int32_t blockCost[4] = {kNoCost, kNoCost, kNoCost, kNoCost};
    bool fourRan = false;
    if (!fast && fourAllowed && cost16 > margin) {
        fourRan = true;
        for (int32_t k = 0; k < 4; k++) {
            int32_t bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
            Motion p8, co8, l8, t8, tr8;
            bool l8Av, t8Av, tr8Av;
            int32_t smallest, coCost;
            bool allEqual8 = PredictMV8(uint16_t(i), me->prevVectors, me->vectors, me->costs, stride, bx, by,
                                        k + 1, &p8, &co8, &l8, &t8, &tr8, &l8Av, &t8Av, &tr8Av, &smallest,
                                        &coCost) != 0;
            co8 = ToFull(co8, unit);
            l8 = ToFull(l8, unit);
            t8 = ToFull(t8, unit);
            tr8 = ToFull(tr8, unit);
            const Motion p8Full = ToFull(p8, unit);
            int32_t t8Limit = (x == 16 && y == 16) ? 128 : smallest / 4;
            t8Limit = Max(128, Min(256, t8Limit));
            const bool once8 = allEqual8 && co8 == p8Full;
            auto kernel8 = ((p8Full.x && p8Full.y) || allEqual8) ? SquaredSearch8Small : SquaredSearch8Large;

            const Window win8 = BlockWindow(me, bx, by, 8);
            const BlockCoster c8{ref, me->srcLuma->buffer + by * stride + bx, stride, bx, by, gHooks.BlockSAD8,
                                 costRow, shift, p8, qp};
            Motion best = p8Full;
            int32_t cost = win8.Holds(bx, by, p8Full) ? c8.Sad(p8Full, kNoCost) : kNoCost;
            if (!((best == co8 && cost < coCost) || cost <= 63)) {
                auto tryNew = [&](Motion v) {
                    if (v != best)
                        c8.Try(win8, v, &best, &cost);
                };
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
                if (cost > t8Limit && (best != co8 || !(coCost > cost))) {
                    uint32_t offset = uint32_t((by + best.y) * stride + bx + best.x);
                    cost = kernel8(ref, me->srcLuma->buffer + by * stride + bx, bx, by, uint32_t(stride),
                                   uint16_t(i), &best, offset, cost, once8, win8.minX, win8.maxX, win8.minY,
                                   win8.maxY, costRow, shift, p8, qp);
                }
            }
            blockVec[k] = best;
            blockCost[k] = cost;
            blockPred[k] = p8;
            // The next block's predictor reads this one.
            me->vectors[i].v[k] = Shifted(best, shift);
            me->costs[i].cost[k] = cost;
        }
    }

    // 6. Intra test.
    int32_t sum4 = blockCost[0] + blockCost[1] + blockCost[2] + blockCost[3];
    int32_t best = Min(cost16, sum4);
    int32_t ti = qp > 8 ? 512 + 20 * (5 * qp - 40) : 512;
    if (x != 16 && (ModeFlags(me, i - 1) & kMBIntra))
        ti -= 80;
    if (y != 16 && (ModeFlags(me, i - mbw) & kMBIntra))
        ti -= 80;
    Motion out16 = Shifted(v16, shift);
    Motion outBlocks[4];
    bool intra = false;
    if (ti < best && activity < best - ti) {
        mode = uint16_t((mode | 0x33F) & ~kMBFourVectors);
        if (!(opts & kOptBitCountDecision))
            intra = true;
    }
    if (!intra) {
        mode &= uint16_t(~kMBIntra);

        // 7. Sub-pel refinement; every vector leaves in stream units.
        bool fourValid = fourRan;  // the four-vector candidate still stands
        for (int32_t k = 0; k < 4; k++)
            outBlocks[k] = Shifted(blockVec[k], shift);
        if (!fast && (opts & kOptSubPel)) {
            if (cost16 > 0) {
                Motion h = Motion_RefineHalfPel(me, x, y, 16, v16, &cost16, pred, qp, costRow);
                out16 = qpel ? Motion_RefineQuarterPel(me, x, y, 16, h, &cost16, pred, qp, costRow) : h;
            }
            if (fourRan && cost16 > margin) {
                Motion h[4];
                for (int32_t k = 0; k < 4; k++)
                    h[k] = Motion_RefineHalfPel(me, x + 8 * (k & 1), y + 8 * (k >> 1), 8, blockVec[k],
                                                &blockCost[k], blockPred[k], qp, costRow);
                for (int32_t k = 0; k < 4; k++)
                    outBlocks[k] = qpel ? Motion_RefineQuarterPel(me, x + 8 * (k & 1), y + 8 * (k >> 1), 8, h[k],
                                                                  &blockCost[k], blockPred[k], qp, costRow)
                                        : h[k];
                sum4 = blockCost[0] + blockCost[1] + blockCost[2] + blockCost[3];
            } else {
                fourValid = false;
            }
        }
        if (fourValid && !Motion_BlocksFit(outBlocks, x - 16, y - 16, me->pictureRight - 16,
                                           me->pictureBottom - 16, qpel))
            fourValid = false;

        if (!(opts & kOptBitCountDecision)) {
            // 8. One vector or four.
            if (fourValid && sum4 < cost16 - margin) {
                mode |= kMBFourVectors;
                cost16 = sum4;
            } else {
                for (int32_t k = 0; k < 4; k++) {
                    outBlocks[k] = out16;
                    blockCost[k] = cost16 >> 2;
                }
            }
        } else {
            // 9. Code the macroblock each way and keep the fewest bits.
            const bool fourTried = fourAllowed && !(fourRan && !fourValid) &&
                                   Motion_BlocksFit(outBlocks, x - 16, y - 16, me->pictureRight - 16,
                                                    me->pictureBottom - 16, qpel);
            const uint16_t choice = TrialDecision(me, x, i, out16, outBlocks, fourTried);
            mode = choice;
            if (choice == 0x33F) {
                intra = true;
            } else if (choice == 0x53F) {
                cost16 = sum4;
            } else {
                for (int32_t k = 0; k < 4; k++) {
                    outBlocks[k] = out16;
                    blockCost[k] = cost16 >> 2;
                }
            }
        }
    }
    if (intra) {
        for (int32_t k = 0; k < 4; k++) {
            outBlocks[k] = zero;
            blockCost[k] = 0;
        }
        cost16 = 0;
    }

    // 10.
    *modeOut = mode;
    for (int32_t k = 0; k < 4; k++) {
        me->vectors[i].v[k] = outBlocks[k];
        me->costs[i].cost[k] = blockCost[k];
    }
    me->costs[i].cost[6] = cost16;
    return activity;
}

int32_t Motion_SearchVop(Vop* vop, Plane* refLuma, Plane* srcLuma, int32_t width, int32_t height,
                         uint8_t rounding, MBMode* modes, Motion4* prevVectors, Motion4* vectors,
                         MBSad* costs, uint32_t options)
{
    const int32_t f = vop->fcodeForward;
    uint16_t* costRow = Motion_CostRow(f);

    ME_GLOBAL_STRUCT me{};
    me.vop = vop;
    me.refLuma = refLuma;
    me.srcLuma = srcLuma;
    me.rightEdge = width + 16;
    me.bottomEdge = height + 16;
    me.pictureRight = vop->owner->codedWidth + 16;
    me.pictureBottom = vop->owner->codedHeight + 16;
    me.prevVectors = prevVectors;
    me.vectors = vectors;
    me.costs = costs;
    me.modes = modes;
    me.stats = vop->owner->encoder.currentFrame->mbStats;
    me.searchRange = Motion_SearchRange(f, (options & kOptQuarterPel) != 0);
    me.searchOptions = options;
    Motion_SelectKernels(&me, options, rounding);

    // The trial coder continues the macroblock writer's prediction state.
    const int32_t mbw = width / 16, mbh = height / 16;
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
            if (modes[i].flags & kMBCoded) {
                bool sameQp = i == 0 || modes[i - 1].qp == modes[i].qp;
                uint16_t mode = modes[i].flags;
                activitySum += MacroBlock_FindMotion_PMV(&me, 16 + 16 * col, 16 + 16 * row, i, &mode,
                                                         modes[i].qp, costRow, sameQp,
                                                         (options & kOptStopAfterCandidates) != 0,
                                                         &modes[i].zeroMotionCount);
                if (mode & kMBIntra)
                    intraCount++;
                for (const Motion& v : vectors[i].v) {
                    largest = Max(largest, Max(v.x, v.y));
                    smallest = Min(smallest, Min(v.x, v.y));
                }
                modes[i].flags = mode;
            }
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
    vop->fcodeForward = fLargest > fSmallest ? fLargest : fSmallest;
    return intraCount * 32512 + activitySum;
}

int32_t Motion_DecideVopType(IPF* picture, Vop* vop, Motion4* prevMotion, Motion4* mbMotion, MBStats* stats,
                             MBSad* prevMbCosts, uint32_t options, int32_t waitingB, Plane* prevY, Plane*, Plane*)
{
    const int32_t mbCount = vop->mbCount;
    const int32_t mbw = vop->mbWidth, mbh = vop->mbHeight;
    const int32_t n = vop->owner->framesSinceKey;
    // The first division is signed, the second on the unsigned product.
    const uint32_t threshold = uint32_t(50 / (n + 1) + 50) * uint32_t(mbCount) / 100u;

    ME_GLOBAL_STRUCT me{};
    me.vop = vop;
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
    me.searchOptions = options & ~uint32_t(kOptFourMV | kOptSubPel | kOptQuarterPel | kOptBitCountDecision);
    uint16_t* costRow = Motion_CostRow(3);
    const bool fast = (options & kOptStopAfterCandidates) != 0;

    int64_t intraCount = 0, total = 0;
    for (int32_t i = 0; i < mbCount && uint64_t(intraCount) <= threshold; i++) {
        uint16_t mode = 0x13F, zeroMotion = 0;
        stats[i].mode = 0x13F;
        MacroBlock_FindMotion_PMV(&me, 16 + 16 * (i % mbw), 16 + 16 * (i / mbw), i, &mode, 4, costRow, false, fast,
                                  &zeroMotion);
        stats[i].mode = mode;
        total += prevMbCosts[i].cost[6];
        if (mode & kMBIntra) {
            total += Max(stats[i].activity, 2000);
            intraCount++;
        }
    }
    if (uint64_t(intraCount) > threshold)
        return 1;
    return total / mbCount > 500 / (waitingB + 1) ? 2 : 3;
}
