// Planes, edge extension, the Vop's stores and the frame ring, checked
// against direct models of the geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/Memory.h"
#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/VantoHooks.h"
#include "core/Vop.h"
#include "encoder/EncoderState.h"
#include "FailureInjection.h"

namespace {

class PlaneTest : public ::testing::Test {
protected:
    // SetUpTestSuite runs once, before the fixture's first test, so gHooks is set up before any
    // plane code is called.
    static void SetUpTestSuite() { Hooks_InitGeneric(&gHooks); }
};

// Returns the low four address bits; 0 means the pointer is 16-byte aligned.
uintptr_t Mod16(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) & 15;
}

// Copies the whole allocation from buffer rather than origin, borders included, so comparisons
// also catch stray writes outside the visible area.
std::vector<uint8_t> Snapshot(const Plane* p)
{
    return std::vector<uint8_t>(p->buffer, p->buffer + size_t(p->stride) * size_t(p->rows));
}

// Randomises every byte, borders included, so any sample the code fails to write keeps a value the
// model will not match.
void FillRandom(Plane* p, std::mt19937& rng)
{
    for (int32_t i = 0; i < p->stride * p->rows; i++)
        p->buffer[i] = uint8_t(rng());
}

// Every sample takes the value of the nearest sample of the rectangle
// [left, right] x [top, bottom] of the original buffer.
std::vector<uint8_t> ClampModel(const std::vector<uint8_t>& before, int32_t stride, int32_t rows, int32_t left,
                                int32_t right, int32_t top, int32_t bottom)
{
    // The rectangle must lie inside the buffer with left ≤ right and top ≤ bottom, as std::clamp
    // requires. For (16, 47, 16, 31), sample (0, 0) takes the value at row 16, column 16.
    std::vector<uint8_t> out(before.size());
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < stride; c++)
            out[size_t(r) * stride + c] =
                before[size_t(std::clamp(r, top, bottom)) * stride + std::clamp(c, left, right)];
    return out;
}

TEST_F(PlaneTest, CreateGeometryByKind)
{
    struct Case {
        int32_t stride, rows, kind, border;
        uintptr_t bufferMod16;
        uint8_t fill;
    };
    // The origin offset is border × stride + border. For the first case that is 8 × 48 + 8 = 392,
    // which is 8 mod 16, so a buffer at 8 mod 16 puts the origin on a 16-byte boundary. 16 × 208 +
    // 16 = 3344 and 32 × 128 + 32 = 4128 are multiples of 16, so those buffers are aligned
    // themselves.
    const Case cases[] = {
        {48, 48, 1, 8, 8, 127},  // origin = buffer + 392
        {208, 176, 0, 16, 0, 0},
        {104, 88, 1, 8, 8, 127},
        {128, 96, 2, 32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Plane* p = Plane_Create(c.stride, c.rows, c.kind);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->stride, c.stride);
        EXPECT_EQ(p->rows, c.rows);
        EXPECT_EQ(Mod16(p->buffer), c.bufferMod16);
        EXPECT_EQ(Mod16(p->origin), 0u);
        EXPECT_EQ(p->origin - p->buffer, c.border * c.stride + c.border);
        std::vector<uint8_t> bytes = Snapshot(p);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == c.fill; }));
        Plane_Destroy(p);
    }
}

TEST_F(PlaneTest, CreateRefusesBadArguments)
{
    // Refused are kinds outside 0..2, sizes of zero or less, and sizes too large. 65536 × 65536 is
    // 2³² bytes, and even one row of INT32_MAX samples is refused.
    const int32_t bad[][3] = {
        {48, 48, 3}, {48, 48, -1}, {0, 48, 0}, {48, 0, 1}, {-16, 48, 0}, {65536, 65536, 0}, {INT32_MAX, 1, 1},
    };
    for (const auto& b : bad)
        EXPECT_EQ(Plane_Create(b[0], b[1], b[2]), nullptr) << b[0] << "x" << b[1] << " kind " << b[2];
    // Destroying null must do nothing.
    Plane_Destroy(nullptr);
}

TEST_F(PlaneTest, ExtensionMatchesClampModel)
{
    std::mt19937 rng(7);
    Plane* p = Plane_Create(64, 48, kPlaneLuma);
    ASSERT_NE(p, nullptr);
    // (left, right, top, bottom): borders of several widths, a right column
    // equal to the last one and a bottom row equal to the last one (nothing
    // to copy there), and rectangles touching the buffer's edges.
    const int32_t rects[][4] = {
        {16, 47, 16, 31}, {1, 62, 3, 40}, {0, 63, 0, 47}, {8, 20, 12, 12}, {30, 30, 0, 46},
    };
    // Rows are extended first and columns second, across the new border rows as well, so the
    // corners take the corner sample, as in the model. (0, 63, 0, 47) covers the whole buffer and
    // must leave it unchanged.
    for (const auto& r : rects) {
        SCOPED_TRACE(testing::Message() << r[0] << "," << r[1] << "," << r[2] << "," << r[3]);
        FillRandom(p, rng);
        std::vector<uint8_t> before = Snapshot(p);
        Plane_ExtendTopBottom(p, r[2], r[3]);
        Plane_ExtendLeftRight(p, r[0], r[1]);
        EXPECT_EQ(Snapshot(p), ClampModel(before, 64, 48, r[0], r[1], r[2], r[3]));
    }
    Plane_Destroy(p);
}

TEST_F(PlaneTest, ExtensionLeavesBordersWhoseSourceIsOutsideTheBuffer)
{
    std::mt19937 rng(11);
    Plane* p = Plane_Create(32, 24, kPlaneChroma);
    ASSERT_NE(p, nullptr);
    const std::function<void()> calls[] = {
        [&] { Plane_ExtendTopBottom(p, 0, 23); },          // bottom = rows - 1: nothing below
        [&] { Plane_ExtendTopBottom(p, 24, 24); },         // both rows outside
        [&] { Plane_ExtendTopBottom(p, -1, -1); },         // negative rows
        [&] { Plane_ExtendTopBottom(p, INT32_MIN, INT32_MAX); },
        [&] { Plane_ExtendLeftRight(p, 0, 32); },          // right = stride
        [&] { Plane_ExtendLeftRight(p, 32, -1); },
        [&] { Plane_ExtendLeftRight(p, INT32_MAX, INT32_MIN); },
    };
    // Each call names a row or column outside the buffer, or has nothing beyond its rectangle, and
    // must leave every byte as it was. The INT32 extremes must be refused rather than wrapped.
    for (const auto& call : calls) {
        FillRandom(p, rng);
        std::vector<uint8_t> before = Snapshot(p);
        call();
        EXPECT_EQ(Snapshot(p), before);
    }
    Plane_Destroy(p);
}

TEST_F(PlaneTest, ExtendEdgesMatchesClampModel)
{
    std::mt19937 rng(3);
    Plane* p = Plane_Create(80, 64, kPlaneLuma);
    ASSERT_NE(p, nullptr);
    FillRandom(p, rng);
    std::vector<uint8_t> before = Snapshot(p);
    // The arguments are the last visible column and row, counted from the origin. With the border
    // of 16, 40 and 25 become buffer column 56 and row 41. Every sample right of or below those,
    // or in the left and top borders, is copied from the nearest sample inside.
    Plane_ExtendEdges(p, 40, 25);
    EXPECT_EQ(Snapshot(p), ClampModel(before, 80, 64, 16, 56, 16, 41));
    // Last column and row beyond the buffer (even beyond int32 once the
    // border is added): only the left and top borders are filled.
    FillRandom(p, rng);
    before = Snapshot(p);
    Plane_ExtendEdges(p, INT32_MAX, INT32_MAX);
    EXPECT_EQ(Snapshot(p), ClampModel(before, 80, 64, 16, 79, 16, 63));
    Plane_Destroy(p);
}

TEST_F(PlaneTest, VopExtendPlanesFillsEveryBorderFromTheNearestVisibleSample)
{
    std::mt19937 rng(5);
    Vop* vop = Vop_Create(176, 144, 1, 0, 0);
    ASSERT_NE(vop, nullptr);
    // The padded size, and a smaller VOL size whose padding is overwritten too.
    const int32_t sizes[][2] = {{176, 144}, {170, 139}};
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Plane* planes[3] = {vop->curY, vop->curCb, vop->curCr};
        std::vector<uint8_t> before[3];
        for (int i = 0; i < 3; i++) {
            FillRandom(planes[i], rng);
            before[i] = Snapshot(planes[i]);
        }
        // The planes are 208 × 176 and 104 × 88, with borders 16 and 8. For 170 × 139 the visible
        // luma ends at column 185 and row 154. Chroma is half size rounded down (85 × 69), so it
        // ends at column 92 and row 76. Everything past those edges is taken from the edge.
        Vop_ExtendPlanes(vop->curY, vop->curCb, vop->curCr, w, h);
        EXPECT_EQ(Snapshot(vop->curY), ClampModel(before[0], 208, 176, 16, w + 15, 16, h + 15));
        for (int i = 1; i < 3; i++)
            EXPECT_EQ(Snapshot(planes[i]), ClampModel(before[i], 104, 88, 8, w / 2 + 7, 8, h / 2 + 7));
    }
    Vop_Destroy(vop);
}

TEST_F(PlaneTest, CopyToCopiesTheWholeBufferOnlyIntoRoomEnough)
{
    std::mt19937 rng(9);
    Plane* src = Plane_Create(48, 40, kPlaneChroma);
    Plane* big = Plane_Create(48, 48, kPlaneLuma);
    Plane* small = Plane_Create(48, 39, kPlaneLuma);
    FillRandom(src, rng);
    // Only src's 48 × 40 = 1920 bytes are copied, to the start of big, so big's byte 1920 keeps
    // its creation value. small holds 48 × 39 = 1872 bytes, too few, so nothing is written there.
    Plane_CopyTo(src, big);
    EXPECT_EQ(0, memcmp(src->buffer, big->buffer, 48 * 40));
    EXPECT_EQ(big->buffer[48 * 40], 0);
    Plane_CopyTo(src, small);
    std::vector<uint8_t> smallBytes = Snapshot(small);
    EXPECT_TRUE(std::all_of(smallBytes.begin(), smallBytes.end(), [](uint8_t b) { return b == 0; }));
    Plane_Destroy(src);
    Plane_Destroy(big);
    Plane_Destroy(small);
}

TEST_F(PlaneTest, Downsample2x2AveragesPairsAndDropsOddEdges)
{
    std::mt19937 rng(13);
    const int32_t sizes[][2] = {{48, 40}, {33, 17}};
    for (const auto& s : sizes) {
        Plane* src = Plane_Create(s[0], s[1], kPlaneLuma);
        Plane* dst = Plane_Create(s[0], s[1], kPlaneLuma);
        FillRandom(src, rng);
        // dst is reshaped to half the size rounded down. Each sample is the truncated mean of a 2
        // × 2 block read from src's buffer start. For 33 × 17 the result is 16 × 8, and source
        // column 32 and row 16 go unused.
        Plane_Downsample2x2(src, dst);
        const int32_t w = s[0] / 2, h = s[1] / 2;
        EXPECT_EQ(dst->stride, w);
        EXPECT_EQ(dst->rows, h);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint8_t* a = src->buffer + 2 * y * s[0] + 2 * x;
                ASSERT_EQ(dst->buffer[y * w + x], (a[0] + a[1] + a[s[0]] + a[s[0] + 1]) >> 2) << x << "," << y;
            }
        // A destination too small for the result is left alone.
        Plane* tiny = Plane_Create(4, 4, kPlaneLuma);
        // 4 × 4 holds fewer bytes than the 24 × 20 or 16 × 8 result, so its stride is not
        // rewritten.
        Plane_Downsample2x2(src, tiny);
        EXPECT_EQ(tiny->stride, 4);
        Plane_Destroy(tiny);
        Plane_Destroy(src);
        Plane_Destroy(dst);
    }
}

// Index, from the start of the DC store's allocation, of block b of the
// macroblock at (mbx, mby); mbx = -1 and mby = -1 are the border.
int32_t DcIndex(int32_t stride, int32_t mbx, int32_t mby, int b)
{
    // Each macroblock row of the store is stride entries, six per macroblock, after one border row
    // and one border macroblock. With stride 72, block 0 of macroblock (0, 0) is at 72 + 6 = 78,
    // the dcStore offset checked below.
    return (mby + 1) * stride + (mbx + 1) * 6 + b;
}

// The block to the left, above and above-left of block b of macroblock
// (mbx, mby), worked out on the 8x8 block grid.
int32_t DcNeighbour(int32_t stride, int32_t mbx, int32_t mby, int b, int dx, int dy)
{
    // Blocks 4 and 5 take their neighbour from the same block of the adjacent macroblock. Blocks
    // 0..3 form a 2 × 2 grid, with b & 1 the column and b >> 1 the row, so the step is taken on
    // the 8 × 8 grid and mapped back. The ternaries map any negative position to −1, since −1 / 2
    // would round to 0. Example: block 2 of macroblock (0, 0) stepping left gives gx = −1, hence
    // macroblock −1 and block (1 << 1) | (−1 & 1) = 3.
    if (b >= 4)
        return DcIndex(stride, mbx + dx, mby + dy, b);
    int gx = 2 * mbx + (b & 1) + dx, gy = 2 * mby + (b >> 1) + dy;
    int nmbx = gx < 0 ? -1 : gx / 2, nmby = gy < 0 ? -1 : gy / 2;
    return DcIndex(stride, nmbx, nmby, ((gy & 1) << 1) | (gx & 1));
}

TEST_F(PlaneTest, VopGeometryAndStores)
{
    Vop* vop = Vop_Create(176, 144, 0, 0, 0);
    ASSERT_NE(vop, nullptr);
    EXPECT_EQ(vop->mbWidth, 11);
    EXPECT_EQ(vop->mbHeight, 9);
    EXPECT_EQ(vop->mbCount, 99);
    // 176 × 144 is 11 × 9 macroblocks of 16. The planes add 16 on each side: 176 + 32 = 208 and
    // 144 + 32 = 176. The DC row holds (11 + 1) × 6 = 72 entries.
    EXPECT_EQ(vop->planeStride, 208);
    EXPECT_EQ(vop->planeRows, 176);
    EXPECT_EQ(vop->dcStride, 72);
    EXPECT_EQ(vop->curY, nullptr);
    EXPECT_EQ(vop->newY, nullptr);
    EXPECT_EQ(vop->ipf, nullptr);
    EXPECT_EQ(vop->fwdY, vop->ownFwdY);
    EXPECT_EQ(vop->initFwdCr, vop->ownFwdCr);
    EXPECT_EQ(vop->fwdCb->stride, 104);
    EXPECT_EQ(vop->fwdCb->rows, 88);
    EXPECT_EQ(vop->qp, 1);
    EXPECT_EQ(vop->vopMode, VOP_I);
    EXPECT_EQ(vop->fcodeForward, 1);

    const auto* dc = static_cast<const int16_t*>(vop->dcStoreRaw);
    EXPECT_EQ(vop->dcStore - dc, 72 + 6);
    // The 720 entries are the 10 rows of 72, the border row included, all preset to 1024.
    EXPECT_TRUE(std::all_of(dc, dc + 720, [](int16_t v) { return v == 1024; }));
    const int32_t s = vop->dcStride;
    for (int32_t mby : {0, 4, 8})
        for (int32_t mbx : {0, 5, 10})
            for (int b = 0; b < 6; b++) {
                int32_t at = DcIndex(s, mbx, mby, b) - (vop->dcStore - dc);
                SCOPED_TRACE(testing::Message() << mbx << "," << mby << " block " << b);
                int32_t mb = DcIndex(s, mbx, mby, 0);
                // dcLeft, dcAbove and dcAboveLeft are offsets from a macroblock's block 0 entry
                // and are the same for every macroblock. That is why they are checked against the
                // model at corner, edge and middle positions.
                EXPECT_EQ(mb + vop->dcLeft[b], DcNeighbour(s, mbx, mby, b, -1, 0));
                EXPECT_EQ(mb + vop->dcAbove[b], DcNeighbour(s, mbx, mby, b, 0, -1));
                EXPECT_EQ(mb + vop->dcAboveLeft[b], DcNeighbour(s, mbx, mby, b, -1, -1));
                EXPECT_GE(at, 0);
            }

    // Both row stores start one element into their allocation, leaving index −1 for the left
    // border. Consecutive AC rows are 8 × 11 = 88 elements apart.
    EXPECT_EQ(vop->mvRowStore - static_cast<Motion2*>(vop->mvRowStoreRaw), 1);
    EXPECT_EQ(vop->columnFlags - static_cast<uint8_t*>(vop->columnFlagsRaw), 1);
    EXPECT_EQ(vop->acRows[5] - vop->acRows[0], 5 * 8 * 11);
    Vop_StartFrame(vop);
    EXPECT_EQ(vop->mbDecoded, 99);
    Vop_Destroy(vop);

    // A width of 180 is rounded up to 12 macroblocks, 12 × 16 = 192 samples.
    Vop* wide = Vop_Create(180, 144, 0, 0, 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->paddedWidth, 192);
    EXPECT_EQ(wide->mbWidth, 12);
    Vop_Destroy(wide);
    Vop_Destroy(nullptr);
}

TEST_F(PlaneTest, EncoderVopOwnsInputNodesAndNewestReference)
{
    Vop* vop = Vop_Create(64, 48, 1, 1, 2);
    ASSERT_NE(vop, nullptr);
    // The source planes are those of input node 0. A 64 × 48 frame gives 96-sample strides (64 +
    // 32) and chroma planes of 24 + 16 = 40 rows.
    ASSERT_EQ(vop->ipfCount, 4);
    EXPECT_EQ(vop->srcY, vop->ipf[0].y);
    EXPECT_EQ(vop->srcCr, vop->ipf[0].v);
    EXPECT_EQ(vop->newY, vop->ownNewY);
    EXPECT_NE(vop->newY, nullptr);
    for (int i = 0; i < 4; i++) {
        const IPF& n = vop->ipf[i];
        EXPECT_EQ(n.y->stride, 96);
        EXPECT_EQ(n.u->rows, 40);
        EXPECT_EQ(Mod16(n.mbMotion), 0u);
        EXPECT_EQ(Mod16(n.mbStats), 0u);
        // The aligned statistics array ends within 16 × mbCount + 16 bytes of the start of its raw
        // allocation.
        EXPECT_LE(reinterpret_cast<uint8_t*>(n.mbStats + vop->mbCount),
                  static_cast<uint8_t*>(n.mbStatsRaw) + 16 * vop->mbCount + 16);
    }
    Vop_Destroy(vop);
}

TEST_F(PlaneTest, VopRefusesSizesItsPlanesCannotHold)
{
    EXPECT_EQ(Vop_Create(0, 144, 1, 0, 0), nullptr);
    EXPECT_EQ(Vop_Create(176, 0, 1, 0, 0), nullptr);
    EXPECT_EQ(Vop_Create(UINT32_MAX, UINT32_MAX, 1, 0, 0), nullptr);
    EXPECT_EQ(Vop_Create(65536, 65536, 1, 0, 0), nullptr);
    EXPECT_EQ(Vop_Create(176, 144, 1, 1, -2), nullptr);
}

TEST_F(PlaneTest, RingLinksElementsInArrayOrder)
{
    int owner = 0;
    auto* ctx = reinterpret_cast<VantoParams*>(&owner);
    PlaneQ* ring = PlaneQ_Create(ctx, 16, 208, 176, 99);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(PlaneQ_Count(ring), 16u);
    PlaneQElem* head = PlaneQ_Head(ring);
    // The elements are one array reached from the head. They are linked both ways in array order,
    // with the last wrapping back to the first.
    EXPECT_EQ(head->prev, &head[15]);
    for (uint32_t i = 0; i < 16; i++) {
        const PlaneQElem& e = head[i];
        EXPECT_EQ(e.next, &head[(i + 1) % 16]);
        EXPECT_EQ(e.next->prev, &e);
        // On a fresh element the five state flags sum to 5, and the last motion entry (entry 98 of
        // 99 macroblocks) is zeroed.
        EXPECT_EQ(e.isFree + e.isDecoded + e.notReference + e.isDelivered + e.isPostProcessed, 5);
        EXPECT_EQ(e.qp, 0);
        EXPECT_EQ(e.owner, ctx);
        EXPECT_EQ(e.y, e.ownY);
        EXPECT_EQ(e.y->stride, 208);
        EXPECT_EQ(e.cr->rows, 88);
        EXPECT_EQ(Mod16(e.cb->origin), 0u);
        EXPECT_EQ(e.mbMotion[98].v[3].y, 0);
    }
    // A ring is given elements once.
    EXPECT_EQ(PlaneQ_Add(ctx, ring, 4, 208, 176, 99), nullptr);
    EXPECT_EQ(PlaneQ_Count(ring), 16u);
    PlaneQ_Destroy(ring);
    PlaneQ_Destroy(nullptr);
    EXPECT_EQ(PlaneQ_Create(ctx, 0, 208, 176, 99), nullptr);
}

TEST_F(PlaneTest, EveryFailedAllocationIsCleanedUp)
{
    // Each lambda destroys what it built, null included, and returns whether creation succeeded.
    // So every failed allocation path ends in Vop_Destroy or PlaneQ_Destroy.
    EXPECT_GT(ExpectCleanFailures([] {
        Vop* v = Vop_Create(64, 48, 1, 1, 2);
        Vop_Destroy(v);
        return v != nullptr;
    }), 20);
    EXPECT_GT(ExpectCleanFailures([] {
        Vop* v = Vop_Create(64, 48, 0, 0, 0);
        Vop_Destroy(v);
        return v != nullptr;
    }), 5);
    EXPECT_GT(ExpectCleanFailures([] {
        PlaneQ* q = PlaneQ_Create(nullptr, 3, 96, 80, 12);
        PlaneQ_Destroy(q);
        return q != nullptr;
    }), 10);
}

}  // namespace
