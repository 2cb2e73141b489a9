// Motion vectors of MPEG-4 macroblocks, one macroblock at a time: the
// predictor at the picture edges and at video-packet starts, the component
// read with its f_code range and wrap, four and field vectors, the B-VOP
// predictors, direct mode from the co-located vectors and the global-motion
// vector. Differences are written with the Table B-12 codes and read back
// through MotionPredict_RM.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "block_test_support.h"
#include "core/DctFast.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "decoder/Div4Bits.h"
#include "header_test_support.h"
#include "mpeg4_stream_writer.h"

// Found by argument-dependent lookup, so beside Motion in the global namespace.
static bool operator==(Motion a, Motion b)
{
    return a.x == b.x && a.y == b.y;
}
static std::ostream& operator<<(std::ostream& os, Motion m)
{
    return os << "(" << m.x << ", " << m.y << ")";
}

namespace {

class MotionVectors : public blocktest::CodeTablesTest {};

// One macroblock's surroundings: a VOP mbWidth macroblocks wide, its row
// store (entries -1 .. mbWidth, the outer two zero), the decoder's slots and
// the co-located vectors of the reference.
struct Harness {
    std::unique_ptr<VantoParams> ctx{new VantoParams()};
    Vop vop = {};
    std::vector<Motion2> rows;
    MotionSlots slots = {};
    Motion4 refMotion[16] = {};
    uint16_t refFlags[16] = {};

    explicit Harness(int32_t mbWidth) : rows(size_t(mbWidth) + 2)
    {
        vop.owner = ctx.get();
        vop.mbWidth = mbWidth;
        vop.fcodeForward = 1;
        vop.fcodeBackward = 1;
        vop.refMotion = refMotion;
        vop.refFlags = refFlags;
    }
    Motion2* RowStore() { return &rows[1]; }
    MotionPlace Place(int32_t mbNumber, int32_t packetRowEnd)
    {
        MotionPlace p = {};
        p.mbNumber = mbNumber;
        p.packetRowEnd = packetRowEnd;
        p.column = uint32_t(mbNumber % vop.mbWidth);
        p.x = 16 + 16 * int32_t(p.column);
        p.y = 16 + 16 * (mbNumber / vop.mbWidth);
        p.xEnd = 16 * vop.mbWidth + 16;
        p.rowStore = RowStore();
        return p;
    }
    // Reads the given bits as the vectors of a macroblock of this mode;
    // returns the bits used, or -1 when the macroblock cannot be decoded.
    int32_t Run(uint32_t mode, const MotionPlace& p, const std::vector<uint8_t>& bits)
    {
        ExactReader r(bits);
        if (!MotionPredict_RM(&r.bs, &vop, mode, &p, &slots))
            return -1;
        return int32_t(r.bs.offset);
    }
};

// Vector differences (x, y pairs) as Table B-12 codes with f_code f.
std::vector<uint8_t> Diffs(const std::vector<int32_t>& d, int32_t fcode = 1)
{
    TestWriter w;
    for (int32_t v : d)
        m4w::PutMotionDiff(&w.bs, v, fcode);
    return w.Bytes();
}

// The prediction of a one-vector macroblock by where it lies: the difference
// read is zero, so the vector is the prediction. The VOP is four macroblocks
// wide (one where noted); left is the left neighbour's block 1 (the decoder
// zeroes it at the start of every row and every packet), above and
// aboveRight the row store's block 2 of the macroblocks above. A
// neighbour in an earlier packet must count as zero however stale its entry.
TEST_F(MotionVectors, PredictorByPositionAndPacket)
{
    const Motion kL = {4, 3}, kT = {10, 6}, kTR = {7, -5};
    struct Case {
        const char* what;
        int32_t mbWidth;
        int32_t mbNumber;
        int32_t packetStart;  // first macroblock of the packet
        Motion left;
        Motion want;
    };
    const Case kCases[] = {
        {"inside: median of left, above, above-right", 4, 5, 0, kL, {7, 3}},
        {"first column: left is zero", 4, 4, 0, {0, 0}, {7, 0}},
        {"last column: above-right is the zero outer entry", 4, 7, 0, kL, {4, 3}},
        {"first macroblock of the VOP", 4, 0, 0, {0, 0}, {0, 0}},
        {"first row of a packet: left only", 4, 3, 2, kL, kL},
        {"packet row end at the first column: above-right alone", 4, 8, 5, {0, 0}, kTR},
        {"packet row end inside the row: above counts as zero", 4, 9, 6, kL, {4, 0}},
        {"packet row end in the last column: left only", 4, 7, 4, kL, kL},
        {"after the packet row: all three again", 4, 9, 5, kL, {7, 3}},
        {"one macroblock wide, packet start: left (zero) only", 1, 2, 2, {0, 0}, {0, 0}},
        {"one macroblock wide, below: med(0, above, 0)", 1, 3, 2, {0, 0}, {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Harness h(c.mbWidth);
        const MotionPlace p = h.Place(c.mbNumber, c.packetStart + c.mbWidth - 1);
        for (Motion2& e : h.rows)
            e = Motion2{};
        h.RowStore()[p.column].v[0] = kT;
        if (int32_t(p.column) + 1 < c.mbWidth)
            h.RowStore()[p.column + 1].v[0] = kTR;
        h.slots.cur[1] = c.left;
        ASSERT_EQ(h.Run(kMbInter, p, Diffs({0, 0})), 2);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(h.slots.cur[k], c.want) << "block " << k;
    }
}

// One component: magnitude, sign, f_code - 1 residual bits, then one wrap
// into -32 << (f - 1) .. (32 << (f - 1)) - 1. The predictor is the left
// neighbour (first row of a packet).
TEST_F(MotionVectors, ComponentRangeAndWrap)
{
    struct Case {
        int32_t pred;
        int32_t fcode;
        int32_t diff;
        int32_t want;
        int32_t bits;  // of the horizontal component
    };
    const Case kCases[] = {
        {31, 1, 1, -32, 2 + 1},
        {-32, 1, -1, 31, 2 + 1},
        {5, 1, 0, 5, 1},  // magnitude 0: no sign bit
        {0, 3, 8, 8, 3 + 1 + 2},  // magnitude 2, residual 3
        {-40, 2, -30, 58, 10 + 1 + 1},
        {63, 2, 1, -64, 2 + 1 + 1},
        {2047, 7, 1, -2048, 2 + 1 + 6},
        {0, 7, -2048, -2048, 12 + 1 + 6},
        {100, 7, 2048, -1948, 12 + 1 + 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "pred " << c.pred << " f_code " << c.fcode << " diff " << c.diff);
        Harness h(4);
        h.vop.fcodeForward = uint8_t(c.fcode);
        h.slots.cur[1] = Motion{int16_t(c.pred), 0};
        ASSERT_EQ(h.Run(kMbInter, h.Place(1, 3), Diffs({c.diff, 0}, c.fcode)), c.bits + 1);
        EXPECT_EQ(h.slots.cur[0].x, c.want);
    }
    // A code Table B-12 does not hold: the macroblock cannot be decoded.
    Harness h(4);
    EXPECT_EQ(h.Run(kMbInter, h.Place(1, 3), std::vector<uint8_t>(4, 0)), -1);
}

// Four vectors predict each block from its neighbours inside and outside
// the macroblock; field vectors share the block-0 prediction, with its
// vertical half truncated toward zero, and leave the rounded mean in blocks
// 2 and 3.
TEST_F(MotionVectors, FourAndFieldVectors)
{
    {
        SCOPED_TRACE("four vectors, inside the picture");
        Harness h(4);
        MotionPlace p = h.Place(5, 3);
        p.fourVectors = 4;
        h.slots.cur[1] = {2, 2};   // left block 1
        h.slots.cur[3] = {-6, 1};  // left block 3
        h.RowStore()[1].v[0] = {4, -4};  // above block 2
        h.RowStore()[1].v[1] = {8, 0};   // above block 3
        h.RowStore()[2].v[0] = {-2, 6};  // above-right block 2
        // b0 = med(L1, T2, TR2) + (1, 0) = (2, 2) + (1, 0) = (3, 2)
        // b1 = med(b0, T3, TR2) + (0, -1) = (3, 2) + (0, -1) = (3, 1)
        // b2 = med(L3, b0, b1) + (0, 0) = (3, 1)
        // b3 = med(b2, b0, b1) + (-5, 3) = (3, 1) + (-5, 3) = (-2, 4)
        ASSERT_GT(h.Run(kMbInter, p, Diffs({1, 0, 0, -1, 0, 0, -5, 3})), 0);
        EXPECT_EQ(h.slots.cur[0], (Motion{3, 2}));
        EXPECT_EQ(h.slots.cur[1], (Motion{3, 1}));
        EXPECT_EQ(h.slots.cur[2], (Motion{3, 1}));
        EXPECT_EQ(h.slots.cur[3], (Motion{-2, 4}));
    }
    {
        SCOPED_TRACE("field vectors (3, 2) and (4, 5)");
        Harness h(4);
        MotionPlace p = h.Place(0, 3);
        p.fieldPrediction = 1;
        ASSERT_GT(h.Run(kMbInter, p, Diffs({3, 2, 4, 5})), 0);
        EXPECT_EQ(h.slots.cur[0], (Motion{3, 4}));
        EXPECT_EQ(h.slots.cur[1], (Motion{4, 10}));
        EXPECT_EQ(h.slots.cur[2], (Motion{3, 7}));  // x: (7 >> 1) | 1, y: 14 >> 1
        EXPECT_EQ(h.slots.cur[3], (Motion{3, 7}));
    }
    {
        SCOPED_TRACE("field prediction from a vertical -3");
        Harness h(4);
        MotionPlace p = h.Place(1, 3);
        p.fieldPrediction = 1;
        h.slots.cur[1] = {0, -3};
        ASSERT_GT(h.Run(kMbInter, p, Diffs({0, 0, 0, 0})), 0);
        EXPECT_EQ(h.slots.cur[0], (Motion{0, -2}));  // -3 / 2 = -1, doubled
        EXPECT_EQ(h.slots.cur[1], (Motion{0, -2}));
    }
}

// B-VOP vectors predict from the previous vector of the same direction only;
// a frame vector sets both field predictors of its direction.
TEST_F(MotionVectors, BVopPredictors)
{
    Harness h(4);
    h.vop.fcodeBackward = 2;
    h.slots.fwdPred = {5, -3};
    h.slots.backPred = {-20, 9};
    h.slots.cur[1] = {30, 30};  // neighbours play no part
    // Interpolated: forward (f_code 1), then backward (f_code 2).
    TestWriter w;
    for (const auto& d : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 1}, {-50, 2}, {0, 2}})
        m4w::PutMotionDiff(&w.bs, d.first, d.second);
    ASSERT_EQ(h.Run(kMbInterpolated, h.Place(5, 3), w.Bytes()), 3 + 3 + (11 + 1 + 1) + 1);
    EXPECT_EQ(h.slots.cur[0], (Motion{6, -2}));
    EXPECT_EQ(h.slots.back[0], (Motion{58, 9}));  // -70 wraps into -64..63
    EXPECT_EQ(h.slots.fwdPredBottom, (Motion{6, -2}));
    EXPECT_EQ(h.slots.backPredBottom, (Motion{58, 9}));

    // A forward field macroblock next: each field from its own predictor,
    // vertical halved; the predictors take the fields' vectors.
    MotionPlace p = h.Place(6, 3);
    p.fieldPrediction = 1;
    ASSERT_GT(h.Run(kMbForward, p, Diffs({0, 0, 2, 1})), 0);
    EXPECT_EQ(h.slots.cur[0], (Motion{6, -2}));  // (6, -2 / 2 = -1) kept, doubled
    EXPECT_EQ(h.slots.cur[1], (Motion{8, 0}));   // (6 + 2, -1 + 1), doubled
    EXPECT_EQ(h.slots.fwdPred, (Motion{6, -2}));
    EXPECT_EQ(h.slots.fwdPredBottom, (Motion{8, 0}));
    EXPECT_EQ(h.slots.back[0], (Motion{58, 9}));  // backward untouched
}

// Direct mode: forward = co * TRB / TRD + delta, backward = forward - co with
// a delta, else co * (TRB - TRD) / TRD; divisions truncate toward zero. The
// delta is read with f_code 1 and no predictor.
TEST_F(MotionVectors, DirectModeFromTheColocatedVectors)
{
    struct Case {
        const char* what;
        int32_t trd;
        int32_t trb;  // distance from the past reference
        Motion co;
        Motion delta;
        Motion wantForward;
        Motion wantBackward;
    };
    const Case kCases[] = {
        {"no delta", 3, 1, {7, -7}, {0, 0}, {2, -2}, {-4, 4}},
        {"delta in x only", 3, 1, {7, -7}, {1, 0}, {3, -2}, {-4, 4}},
        {"negative products truncate toward zero", 3, 2, {-7, 5}, {0, -1}, {-4, 2}, {2, -3}},
        {"B-VOP next to the past reference", 5, 1, {-12, 13}, {0, 0}, {-2, 2}, {9, -10}},
        {"delta 32 wraps to -32", 2, 1, {10, 0}, {32, 0}, {-27, 0}, {-37, 0}},
        {"distances past 32,767 ticks", 65534, 32768, {-99, 99}, {0, 0}, {-49, 49}, {49, -49}},
        {"references 98,301 ticks apart", 98301, 65534, {301, -301}, {0, 0}, {200, -200}, {-100, 100}},
        {"references 131,072 ticks apart", 131072, 65536, {5, -6}, {1, 0}, {3, -3}, {-2, 3}},
    };
    for (const Case& c : kCases) {
        for (uint32_t mode : {kMbDirectDelta, kMbDirect}) {
            if (mode == kMbDirect && (c.delta.x || c.delta.y))
                continue;
            SCOPED_TRACE(testing::Message() << c.what << (mode == kMbDirect ? " (modb 1)" : ""));
            Harness h(4);
            h.vop.trd = c.trd;
            h.vop.trb = c.trd - c.trb;  // the decoder keeps the distance to the next reference
            h.vop.fcodeForward = 3;  // not used by the delta
            for (Motion& v : h.refMotion[5].v)
                v = c.co;
            h.slots.fwdPred = {9, 9};
            const std::vector<uint8_t> bits = mode == kMbDirect ? std::vector<uint8_t>{} : Diffs({c.delta.x, c.delta.y});
            ASSERT_GE(h.Run(mode, h.Place(5, 3), bits), 0);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(h.slots.cur[k], c.wantForward) << "block " << k;
                EXPECT_EQ(h.slots.back[k], c.wantBackward) << "block " << k;
            }
            EXPECT_EQ(h.slots.fwdPred, (Motion{9, 9}));  // predictors untouched
        }
    }
    // Four co-located vectors scale block by block.
    Harness h(4);
    h.vop.trd = 2;
    h.vop.trb = 1;
    const Motion co[4] = {{4, 0}, {0, -4}, {-6, 2}, {3, 3}};
    std::copy(co, co + 4, h.refMotion[5].v);
    ASSERT_EQ(h.Run(kMbDirect, h.Place(5, 3), {}), 0);
    const Motion wantForward[4] = {{2, 0}, {0, -2}, {-3, 1}, {1, 1}};
    const Motion wantBackward[4] = {{-2, 0}, {0, 2}, {3, -1}, {-1, -1}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(h.slots.cur[k], wantForward[k]) << "block " << k;
        EXPECT_EQ(h.slots.back[k], wantBackward[k]) << "block " << k;
    }
}

// The global-motion vector of a translation: the offset in the VOP's units,
// rounded half away from zero, held within the f_code's range 1 << (f + 4)
// (the same range in quarter samples).
TEST_F(MotionVectors, GlobalMotionVectorOfATranslation)
{
    struct Case {
        int32_t accuracy;
        uint8_t quarterSample;
        int32_t offset;
        int32_t fcode;
        int32_t want;
    };
    const Case kCases[] = {
        {3, 0, -12, 2, -2}, {3, 0, 12, 2, 2},     {3, 0, 4, 2, 1},       {3, 0, -4, 2, -1},
        {3, 0, 3, 2, 0},    {3, 0, 1100, 2, 63},  {3, 0, -1100, 2, -64}, {3, 1, 300, 2, 63},
        {3, 1, 300, 3, 75}, {3, 1, -300, 2, -64}, {1, 1, -5, 1, -5},     {0, 0, 7, 1, 7},
        {0, 0, -7, 1, -7},  // accuracy 0: nothing to round
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "accuracy " << c.accuracy << " qpel " << int(c.quarterSample)
                                        << " offset " << c.offset << " f_code " << c.fcode);
        Harness h(4);
        h.ctx->spriteEffectivePoints = 1;
        h.ctx->spriteWarpingAccuracy = c.accuracy;
        h.ctx->quarterSample = c.quarterSample;
        h.ctx->spriteOffset[0] = c.offset;
        h.ctx->spriteOffset[1] = -c.offset;
        h.vop.fcodeForward = uint8_t(c.fcode);
        ASSERT_EQ(h.Run(kMbGmc, h.Place(5, 3), {}), 0);
        EXPECT_EQ(h.slots.cur[0].x, c.want);
        for (int k = 1; k < 4; k++)
            EXPECT_EQ(h.slots.cur[k], h.slots.cur[0]);
        EXPECT_EQ(MotionPredict_GmcVector(h.ctx.get(), c.fcode, 32, 32, 0), c.want);
    }
}

// Chroma of a one-vector quarter-sample macroblock: the luma vector is
// halved by the rule of the writer that made the stream (sourceEncoderFlags:
// 0x4 DivX after 5.02, 0x2 DivX up to 5.02, else truncation), then rounded to
// a chroma half sample. The reference's chroma is a ramp of 4 per column, so
// the first predicted sample tells the column and the half step fetched.
TEST_F(MotionVectors, QuarterSampleChromaFollowsTheWritersHalving)
{
    struct Case {
        int32_t v;
        uint32_t flags;
        int32_t wantHalfSamples;  // chroma vector c in half samples
    };
    const Case kCases[] = {
        {-3, 0, -1}, {-3, 0x2, -1}, {-3, 0x4, -1},  // the three rules agree here
        {7, 0, 1},   {7, 0x2, 1},   {7, 0x4, 2},
        {-1, 0, 0},  {-1, 0x2, -1}, {-1, 0x4, 0},
        {-7, 0, -1}, {-7, 0x2, -1}, {-7, 0x4, -2},
    };
    Codec_Startup();  // the kernels' clamp tables
    blocktest::HookScope hooks(IDCT_Fast);
    const int32_t lumaStride = 48, chromaStride = 24;  // one macroblock and its borders
    std::vector<uint8_t> luma(size_t(lumaStride) * 48, 128), cb(size_t(chromaStride) * 24), cr;
    for (size_t i = 0; i < cb.size(); i++)
        cb[i] = uint8_t(4 * (i % size_t(chromaStride)));
    cr = cb;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " flags " << c.flags);
        VantoParams ctx = {};
        ctx.sourceEncoderFlags = c.flags;
        alignas(64) uint8_t pred[384] = {};
        const Motion mv = {int16_t(c.v), 0};
        MotionCompensate_4block(mv, mv, mv, mv, 16, 16, 32, 32, luma.data(), cb.data(), cr.data(), lumaStride,
                                8 * lumaStride, chromaStride, &gHooks.mcSet[2][0], pred, 0, 1, 0, 0, 0, 0, &ctx, 0);
        // Column 8 of the buffer is the macroblock's first chroma column.
        const int32_t want = 4 * 8 + 2 * c.wantHalfSamples;
        EXPECT_EQ(pred[256], want);
        EXPECT_EQ(pred[320], want);
    }
    Codec_Shutdown();
}

// A translation warp of the last macroblock column of a picture 174 wide
// (176 in macroblocks) over a reference whose every column holds its own
// index, border included, so a predicted row tells where it was read. libxvid
// (kSourceGmcStopsAtPicture) interpolates up to the picture's own width and
// takes column 174 whole past it; other writers' reach the padded width. The
// libxvid values are those its decoder shows for such a warp.
TEST_F(MotionVectors, TranslationWarpStopsAtTheWritersEdge)
{
    struct Case {
        int32_t flags;
        int32_t lumaOffset, chromaOffset;  // sixteenths of a sample
        int32_t wantLuma, wantChroma;      // the bordered column the first sample shows
    };
    const Case kCases[] = {
        {kSourceGmcStopsAtPicture, 192, 96, 188, 94},  // inside the picture: the same for both
        {0, 192, 96, 188, 94},
        {kSourceGmcStopsAtPicture, 232, 120, 190, 95},  // half a sample past column 174 (chroma 87)
        {0, 232, 120, 191, 96},                         // interpolated with the padded column
        {kSourceGmcStopsAtPicture, 320, 160, 190, 95},  // far past the picture
        {0, 320, 160, 192, 96},
    };
    Codec_Startup();
    const int32_t lumaStride = 208, chromaStride = 104;  // 11 macroblocks and the borders
    std::vector<uint8_t> luma(size_t(lumaStride) * 48), cb(size_t(chromaStride) * 24);
    for (size_t i = 0; i < luma.size(); i++)
        luma[i] = uint8_t(i % size_t(lumaStride));
    for (size_t i = 0; i < cb.size(); i++)
        cb[i] = uint8_t(i % size_t(chromaStride));
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " offset " << c.lumaOffset);
        VantoParams ctx = {};
        ctx.sourceEncoderFlags = c.flags;
        ctx.codedWidth = 174;
        ctx.codedHeight = 16;
        ctx.spriteWarpingAccuracy = 3;
        ctx.spriteEffectivePoints = 1;
        ctx.spriteOffset[0] = c.lumaOffset;
        ctx.spriteOffset[2] = c.chromaOffset;
        alignas(64) uint8_t pred[384] = {};
        const Motion none = {0, 0};
        MotionCompensate_4block(none, none, none, none, 176, 16, 192, 32, luma.data(), cb.data(), cb.data(),
                                lumaStride, 8 * lumaStride, chromaStride, &gHooks.mcSet[0][0], pred, 0, 0, 1, 0, 0,
                                0, &ctx, 0);
        for (int j = 0; j < 16; j++)
            EXPECT_EQ(pred[(j >> 3) * 64 + (j & 7)], c.wantLuma + j) << "luma sample " << j;
        for (int j = 0; j < 8; j++) {
            EXPECT_EQ(pred[256 + j], c.wantChroma + j) << "Cb sample " << j;
            EXPECT_EQ(pred[320 + j], c.wantChroma + j) << "Cr sample " << j;
        }
    }
    Codec_Shutdown();
}

// Field vectors that start above the reference's border, at a half sample,
// read the bottom field of a picture whose rows all differ: past the border
// the picture repeats its top row (as the borders hold it), so every
// predicted sample of both fields is that row, however far the vector
// reaches; none blends in picture row 1.
TEST_F(MotionVectors, FieldVectorsAboveTheBorderTakeTheTopRow)
{
    Codec_Startup();
    blocktest::HookScope hooks(IDCT_Fast);
    const int32_t lumaStride = 48, chromaStride = 24;  // one macroblock and its borders
    std::vector<uint8_t> luma(size_t(lumaStride) * 48), cb(size_t(chromaStride) * 24);
    for (int32_t r = 0; r < 48; r++)
        std::fill_n(luma.begin() + r * lumaStride, lumaStride, uint8_t(40 + 6 * std::clamp(r - 16, 0, 15)));
    for (int32_t r = 0; r < 24; r++)
        std::fill_n(cb.begin() + r * chromaStride, chromaStride, uint8_t(60 + 8 * std::clamp(r - 8, 0, 7)));
    const std::vector<uint8_t> cr = cb;
    // Field values (half samples) from just past the border to far beyond.
    for (const int32_t fieldY : {-17, -19, -25, -33, -101}) {
        SCOPED_TRACE(testing::Message() << "field vector " << fieldY);
        alignas(64) uint8_t pred[384] = {};
        const Motion mv = {0, int16_t(2 * fieldY)};
        MotionCompensate_4block(mv, mv, mv, mv, 16, 16, 32, 32, luma.data(), cb.data(), cr.data(), lumaStride,
                                8 * lumaStride, chromaStride, &gHooks.mcSet[2][0], pred, 0, 0, 0, 1, 1, 1, nullptr, 0);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(int(pred[i]), 40) << "luma byte " << i;
        for (int i = 256; i < 384; i++)
            ASSERT_EQ(int(pred[i]), 60) << "chroma byte " << i;
    }
    Codec_Shutdown();
}

}  // namespace
