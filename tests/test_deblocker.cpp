// Deblocking post-filter: worked segment examples, boundary behaviour, and the
// whole-plane filters against a direct per-sample model written from the
// filter's definition (every edge recomputed from scratch, literal tap sums).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/Plane.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "decoder/Deblocker.h"

namespace {

// A plane laid out as the library lays out its pictures: visible width x
// height with `border` samples on every side.
struct TestPlane {
    std::vector<uint8_t> mem;
    Plane plane{};
    int width, height, border;

    TestPlane(int w, int h, int b) : width(w), height(h), border(b)
    {
        plane.stride = w + 2 * b;
        plane.rows = h + 2 * b;
        mem.assign(size_t(plane.stride) * size_t(plane.rows), 0);
        Point();
    }
    TestPlane(const TestPlane& o) : mem(o.mem), plane(o.plane), width(o.width), height(o.height), border(o.border)
    {
        Point();
    }
    TestPlane& operator=(const TestPlane&) = delete;
    void Point()
    {
        plane.buffer = mem.data();
        plane.origin = plane.buffer + border * plane.stride + border;
        plane.raw = nullptr;
    }
    // Visible coordinates; x and y may reach into the border.
    uint8_t& at(int x, int y) { return plane.origin[y * plane.stride + x]; }
};

// ---- the model ---------------------------------------------------------------

// How often the model's smoothing and default modes changed a segment, so a
// comparison can show it exercised both.
long gModelSmoothed = 0, gModelCorrected = 0;

// Filters the ten samples s[0..9] in place; roundedTest picks the plane
// filters' first default-mode test over the single-edge form's |a0| >= 8 QP.
// mode 1 or 2 forces smoothing or default mode instead of the flatness count.
void ModelSegment(int* s, int qp, bool roundedTest, int mode = 0)
{
    int flat = 0;
    for (int i = 0; i < 9; i++)
        flat += std::abs(s[i] - s[i + 1]) <= 2;
    if (mode == 0 ? flat >= 6 : mode == 1) {
        int lo = 255, hi = 0;
        for (int i = 1; i <= 8; i++) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
        if (std::abs(s[1] - s[8]) >= 2 * qp || hi - lo >= 2 * qp)
            return;
        int p0 = std::abs(s[1] - s[0]) < qp ? s[0] : s[1];
        int p9 = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
        auto p = [&](int m) { return m <= 0 ? p0 : m >= 9 ? p9 : s[m]; };
        static const int kTaps[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
        int out[9];
        for (int n = 1; n <= 8; n++) {
            int sum = 8;
            for (int t = -4; t <= 4; t++)
                sum += kTaps[t + 4] * p(n + t);
            out[n] = sum / 16;
        }
        for (int n = 1; n <= 8; n++) {
            gModelSmoothed += s[n] != out[n];
            s[n] = out[n];
        }
        return;
    }
    int a0 = 2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6];
    if (roundedTest ? (std::abs(a0) + 4) / 8 >= qp : std::abs(a0) >= 8 * qp)
        return;
    int a1 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
    int a2 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
    int l = std::abs(a0) - std::min(std::abs(a1), std::abs(a2));
    if (l <= 0 || s[4] == s[5])
        return;
    int r = (5 * l + 32) / 64;
    if (a0 > 0)
        r = -r;
    int h = (s[4] - s[5]) / 2;  // half the step, truncated toward zero
    int d = std::max(std::min(r, std::max(h, 0)), std::min(h, 0));
    s[4] -= d;
    s[5] += d;
    gModelCorrected += d != 0;
}

// Whole-plane filters: every edge of a row from the row as it was before the
// row was filtered; columns in place, edge row by edge row.
void ModelPlaneH(TestPlane& t, int qp)
{
    for (int y = 0; y < t.height; y++) {
        std::vector<int> before(size_t(t.width + 2 * t.border));
        for (int x = -t.border; x < t.width + t.border; x++)
            before[size_t(x + t.border)] = t.at(x, y);
        for (int e = 8; e <= t.width; e += 8) {
            int s[10];
            for (int i = 0; i < 10; i++)
                s[i] = before[size_t(e - 5 + i + t.border)];
            ModelSegment(s, qp, true);
            for (int i = 1; i <= 8; i++)
                t.at(e - 5 + i, y) = uint8_t(s[i]);
        }
    }
}

void ModelPlaneV(TestPlane& t, int qp)
{
    for (int e = 8; e <= t.height; e += 8) {
        for (int x = 0; x < t.width; x++) {
            int s[10];
            for (int i = 0; i < 10; i++)
                s[i] = t.at(x, e - 5 + i);
            ModelSegment(s, qp, true);
            for (int i = 1; i <= 8; i++)
                t.at(x, e - 5 + i) = uint8_t(s[i]);
        }
    }
}

// ---- content -----------------------------------------------------------------

// Flat 8x8 blocks with steps of up to `step` between them and +-`noise` on each
// sample: small steps exercise the smoothing mode, larger ones the default mode.
// The grid is offset by `phase` so that block interiors also meet edges.
void FillBlocky(TestPlane& t, std::mt19937& rng, int step, int noise, int phase)
{
    const int b = t.border;
    std::vector<int> blockBase;
    int cols = (t.width + 2 * b) / 8 + 2, rows = (t.height + 2 * b) / 8 + 2;
    for (int i = 0; i < cols * rows; i++)
        blockBase.push_back(60 + int(rng() % unsigned(step + 1)) + int(rng() % 120));
    for (int y = -b; y < t.height + b; y++) {
        for (int x = -b; x < t.width + b; x++) {
            int bx = (x + b + phase) / 8, by = (y + b + phase) / 8;
            int base = blockBase[size_t(by * cols + bx)];
            int n = noise ? int(rng() % unsigned(2 * noise + 1)) - noise : 0;
            t.at(x, y) = uint8_t(std::min(255, std::max(0, base + n)));
        }
    }
}

// ---- tests -------------------------------------------------------------------

struct SegmentCase {
    const char* name;
    int qp;
    int in[10];
    int plane[10];   // expected after the plane filters
    int column[10];  // expected after the single-edge form
};

// The worked examples of the filter, plus one segment that only the
// single-edge form's unrounded test lets through (|a0| = 61, QP 8).
const SegmentCase kSegments[] = {
    {"flat", 4, {77, 77, 77, 77, 77, 77, 77, 77, 77, 77},
     {77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, {77, 77, 77, 77, 77, 77, 77, 77, 77, 77}},
    {"small step smoothed", 4, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104},
     {100, 100, 101, 101, 102, 103, 103, 104, 104, 104}, {100, 100, 101, 101, 102, 103, 103, 104, 104, 104}},
    {"large step kept", 4, {100, 100, 100, 100, 100, 140, 140, 140, 140, 140},
     {100, 100, 100, 100, 100, 140, 140, 140, 140, 140}, {100, 100, 100, 100, 100, 140, 140, 140, 140, 140}},
    {"default mode", 10, {10, 14, 18, 22, 26, 50, 54, 58, 62, 66},
     {10, 14, 18, 22, 30, 46, 54, 58, 62, 66}, {10, 14, 18, 22, 30, 46, 54, 58, 62, 66}},
    {"default mode qp 0", 0, {10, 14, 18, 22, 26, 50, 54, 58, 62, 66},
     {10, 14, 18, 22, 26, 50, 54, 58, 62, 66}, {10, 14, 18, 22, 26, 50, 54, 58, 62, 66}},
    {"smooth qp 0", 0, {100, 100, 100, 100, 100, 101, 101, 101, 101, 101},
     {100, 100, 100, 100, 100, 101, 101, 101, 101, 101}, {100, 100, 100, 100, 100, 101, 101, 101, 101, 101}},
    {"equal centre", 60, {230, 200, 215, 200, 100, 100, 0, 15, 0, 30},
     {230, 200, 215, 200, 100, 100, 0, 15, 0, 30}, {230, 200, 215, 200, 100, 100, 0, 15, 0, 30}},
    {"rounded test only", 8, {10, 14, 18, 22, 26, 51, 54, 58, 62, 66},
     {10, 14, 18, 22, 26, 51, 54, 58, 62, 66}, {10, 14, 18, 22, 31, 46, 54, 58, 62, 66}},
};

TEST(Deblocker, WorkedSegmentsInEveryForm)
{
    for (const SegmentCase& c : kSegments) {
        SCOPED_TRACE(c.name);
        // Across a vertical edge: the segment at visible columns 3..12 of every row.
        TestPlane h(16, 8, 8);
        for (int y = 0; y < 8; y++)
            for (int i = 0; i < 10; i++)
                h.at(3 + i, y) = uint8_t(c.in[i]);
        DeblockPlaneH(uint8_t(c.qp), &h.plane, 8);
        // Across a horizontal edge: rows 3..12 of every column.
        TestPlane v(8, 16, 8);
        for (int x = 0; x < 8; x++)
            for (int i = 0; i < 10; i++)
                v.at(x, 3 + i) = uint8_t(c.in[i]);
        // The single-edge form on the same buffer, edge between buffer rows 15 and 16.
        TestPlane e(v);
        DeblockPlaneV(uint8_t(c.qp), &v.plane, 8);
        DeblockHorizontalEdge8(c.qp, 8, 8, &e.plane);

        // s9 belongs to the next edge too, so only s0..s8 are this edge's.
        for (int i = 0; i < 9; i++) {
            for (int line = 0; line < 8; line++) {
                ASSERT_EQ(h.at(3 + i, line), c.plane[i]) << "row " << line << " s" << i;
                ASSERT_EQ(v.at(line, 3 + i), c.plane[i]) << "column " << line << " s" << i;
                ASSERT_EQ(e.at(line, 3 + i), c.column[i]) << "column " << line << " s" << i;
            }
        }
    }
}

// The right-most edge of every row and the bottom-most edge of every column
// are filtered against the border; the left and top boundaries are not.
TEST(Deblocker, PictureBoundaryIsFilteredAgainstTheBorder)
{
    const int kExpect[8] = {100, 101, 101, 102, 103, 103, 104, 104};  // s1..s8
    for (int border : {8, 16}) {
        for (int size : {8, 16, 40}) {
            SCOPED_TRACE(testing::Message() << "border " << border << " size " << size);
            TestPlane h(size, size, border), v(size, size, border);
            for (TestPlane* t : {&h, &v})
                for (int y = -border; y < size + border; y++)
                    for (int x = -border; x < size + border; x++)
                        t->at(x, y) = (x < 0 || y < 0 || x >= size || y >= size) ? 104 : 100;
            DeblockPlaneH(4, &h.plane, uint8_t(border));
            DeblockPlaneV(4, &v.plane, uint8_t(border));
            for (int y = -border; y < size + border; y++) {
                for (int x = -border; x < size + border; x++) {
                    int was = (x < 0 || y < 0 || x >= size || y >= size) ? 104 : 100;
                    bool visibleRow = y >= 0 && y < size, visibleCol = x >= 0 && x < size;
                    int wantH = visibleRow && x >= size - 4 && x < size + 4 ? kExpect[x - size + 4] : was;
                    int wantV = visibleCol && y >= size - 4 && y < size + 4 ? kExpect[y - size + 4] : was;
                    ASSERT_EQ(h.at(x, y), wantH) << "H x " << x << " y " << y;
                    ASSERT_EQ(v.at(x, y), wantV) << "V x " << x << " y " << y;
                }
            }
        }
    }
}

// Both whole-plane filters against the model, sample for sample over the whole
// buffer (borders included), across plane widths down to the narrow chroma
// planes of small pictures, both border widths, every kind of content and a
// spread of quantisers. Also checks that both modes actually changed samples.
TEST(Deblocker, PlaneFiltersMatchModel)
{
    std::mt19937 rng(1234);
    gModelSmoothed = gModelCorrected = 0;
    struct Content {
        int step, noise;
    };
    const Content kContents[] = {{6, 0}, {6, 1}, {24, 1}, {80, 2}, {255, 40}};
    for (int border : {8, 16}) {
        for (int width : {8, 16, 24, 40, 88}) {
            for (int height : {8, 16, 24, 72}) {
                for (const Content& content : kContents) {
                    for (int qp : {0, 1, 2, 4, 7, 12, 20, 31, 255}) {
                        for (int dir = 0; dir < 2; dir++) {
                            TestPlane got(width, height, border);
                            FillBlocky(got, rng, content.step, content.noise, int(rng() % 8));
                            TestPlane want(got);
                            if (dir == 0) {
                                DeblockPlaneH(uint8_t(qp), &got.plane, uint8_t(border));
                                ModelPlaneH(want, qp);
                            } else {
                                DeblockPlaneV(uint8_t(qp), &got.plane, uint8_t(border));
                                ModelPlaneV(want, qp);
                            }
                            ASSERT_EQ(got.mem, want.mem)
                                << (dir ? "V" : "H") << " border " << border << " " << width << "x" << height
                                << " step " << content.step << " noise " << content.noise << " qp " << qp;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(gModelSmoothed, 10000);
    EXPECT_GT(gModelCorrected, 1000);
}

}  // namespace

namespace {

// The single-edge form and its three column entry points against the model,
// on segments from the same blocky content the plane filters see.
TEST(Deblocker, SingleEdgeFormMatchesModel)
{
    std::mt19937 rng(99);
    for (int qp : {1, 3, 6, 10, 31}) {
        for (int trial = 0; trial < 40; trial++) {
            TestPlane got(32, 32, 16);
            FillBlocky(got, rng, trial % 2 ? 8 : 60, trial % 3, int(rng() % 8));
            TestPlane want(got);
            const int x = int(rng() % 40), y = int(rng() % 40);  // buffer coordinates
            DeblockHorizontalEdge8(qp, x, y, &got.plane);
            for (int c = x; c < x + 8; c++) {
                uint8_t* col = want.plane.buffer + (y + 3) * want.plane.stride + c;
                int s[10];
                for (int i = 0; i < 10; i++)
                    s[i] = col[i * want.plane.stride];
                ModelSegment(s, qp, false);
                for (int i = 0; i < 10; i++)
                    col[i * want.plane.stride] = uint8_t(s[i]);
            }
            ASSERT_EQ(got.mem, want.mem) << "qp " << qp << " x " << x << " y " << y;
        }
    }

    // The mode functions called on their own apply their mode whatever the
    // flatness count says.
    for (int trial = 0; trial < 2000; trial++) {
        const int qp = 1 + int(rng() % 31);
        uint8_t smooth[10], deflt[10];
        int ms[10], md[10];
        int base = int(rng() % 170), spread = 1 + int(rng() % 40);
        for (int i = 0; i < 10; i++) {
            ms[i] = md[i] = base + int(rng() % unsigned(spread)) + (i >= 5 ? spread : 0);
            smooth[i] = deflt[i] = uint8_t(ms[i]);
        }
        DeblockColumnSmooth(smooth, uint8_t(qp), 1);
        DeblockColumnDefault(deflt, uint8_t(qp), 1);
        ModelSegment(ms, qp, false, 1);
        ModelSegment(md, qp, false, 2);
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(smooth[i], ms[i]) << "trial " << trial << " s" << i;
            ASSERT_EQ(deflt[i], md[i]) << "trial " << trial << " s" << i;
        }
    }
}

// Level sequences go through kernel slots 441/442, with the QP, each plane
// and its border, all horizontal passes before any vertical one.
struct DeblockCall {
    char dir;
    uint8_t qp;
    Plane* plane;
    uint8_t border;
    bool operator==(const DeblockCall& o) const
    {
        return dir == o.dir && qp == o.qp && plane == o.plane && border == o.border;
    }
};
std::vector<DeblockCall> gCalls;

void RecordH(uint8_t qp, Plane* p, uint8_t border)
{
    gCalls.push_back({'H', qp, p, border});
}
void RecordV(uint8_t qp, Plane* p, uint8_t border)
{
    gCalls.push_back({'V', qp, p, border});
}

TEST(Deblocker, LevelSequencesCallTheSlotsInOrder)
{
    const DeblockFn savedH = gHooks.DeblockPlaneH, savedV = gHooks.DeblockPlaneV;
    gHooks.DeblockPlaneH = RecordH;
    gHooks.DeblockPlaneV = RecordV;
    Plane y{}, cb{}, cr{};
    const std::vector<DeblockCall> hAll = {{'H', 9, &y, 16}, {'H', 9, &cb, 8}, {'H', 9, &cr, 8}};

    gCalls.clear();
    Deblock_Level1(9, &y);
    EXPECT_EQ(gCalls, (std::vector<DeblockCall>{{'H', 9, &y, 16}}));

    gCalls.clear();
    Deblock_Level2(9, &y, &cb, &cr);
    EXPECT_EQ(gCalls, hAll);

    gCalls.clear();
    Deblock_Level3(9, &y, &cb, &cr);
    std::vector<DeblockCall> want = hAll;
    want.push_back({'V', 9, &y, 16});
    EXPECT_EQ(gCalls, want);

    gCalls.clear();
    Deblock_Level4(9, &y, &cb, &cr);
    want.push_back({'V', 9, &cb, 8});
    want.push_back({'V', 9, &cr, 8});
    EXPECT_EQ(gCalls, want);

    gHooks.DeblockPlaneH = savedH;
    gHooks.DeblockPlaneV = savedV;

    VantoHooks installed{};
    Deblock_InstallHooks(&installed);
    EXPECT_EQ(installed.DeblockPlaneH, &DeblockPlaneH);
    EXPECT_EQ(installed.DeblockPlaneV, &DeblockPlaneV);
}

}  // namespace

TEST(Deblocker, DuplicatePlaneHandsItsCopiesToTheCaller)
{
    // The copies are the caller's to free; one it does not ask for is freed
    // at once (the sanitizer build reports a leak otherwise).
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    Plane* source = Plane_Create(48, 40, kPlaneLuma);
    ASSERT_NE(source, nullptr);
    for (int32_t i = 0; i < 48 * 40; i++)
        source->buffer[i] = uint8_t(i * 7);
    Plane* first = nullptr;
    Plane* second = nullptr;
    Deblock_DuplicatePlane(nullptr, source, &first, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->buffer, second->buffer);
    for (const Plane* copy : {first, second}) {
        EXPECT_EQ(copy->stride, 48);
        EXPECT_EQ(copy->rows, 40);
        EXPECT_EQ(copy->origin - copy->buffer, 16 * 48 + 16);
        EXPECT_TRUE(std::equal(source->buffer, source->buffer + 48 * 40, copy->buffer));
    }
    Plane_Destroy(first);
    Plane_Destroy(second);
    Deblock_DuplicatePlane(nullptr, source);
    Deblock_DuplicatePlane(nullptr, source, &first);
    EXPECT_NE(first, nullptr);
    Plane_Destroy(first);
    Deblock_DuplicatePlane(nullptr, nullptr, &first, &second);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    Plane_Destroy(source);
    Codec_Shutdown();
}
