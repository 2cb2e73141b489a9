// Quarter-pel filter kernels and composers against a per-pixel model: the
// 8-tap filter (-1, 3, -6, 20, 20, -6, 3, -1) over a run mirrored at the block
// edges, (sum + 16 - r) >> 5 saturated, averages (a + b + 1 - r) >> 1, every
// stage rounded and saturated before the next uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/ClampTables.h"
#include "core/VantoHooks.h"
#include "mc_test_support.h"
#include "pixel/GetBlock_Hpel.h"
#include "pixel/GetBlock_Qpel.h"

using namespace mctest;

namespace {

// A sample image of the model: value at (x, y).
using Img = std::function<int(int, int)>;

// Output i of a run of n outputs over samples s(0..n), mirrored beyond both ends.
int Lowpass(const std::function<int(int)>& s, int n, int i, int r)
{
    static const int kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};
    auto mirrored = [&](int k) { return s(k < 0 ? -1 - k : k > n ? 2 * n + 1 - k : k); };
    int sum = 0;
    for (int t = 0; t < 8; t++)
        sum += kTaps[t] * mirrored(i - 3 + t);
    return std::clamp(int(std::floor((sum + 16 - r) / 32.0)), 0, 255);
}

int HPass(const Img& s, int w, int x, int y, int r)
{
    return Lowpass([&](int k) { return s(k, y); }, w, x, r);
}

int VPass(const Img& s, int h, int x, int y, int r)
{
    return Lowpass([&](int k) { return s(x, k); }, h, y, r);
}

int Avg(int a, int b, int r)
{
    return (a + b + 1 - r) >> 1;
}

// Materialises an image over w x h so later stages read rounded values.
Img Keep(const Img& f, int w, int h)
{
    auto v = std::make_shared<std::vector<int>>(size_t(w * h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            (*v)[size_t(y * w + x)] = f(x, y);
    return [v, w, h](int x, int y) {
        EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
        return (*v)[size_t(y * w + x)];
    };
}

// The prediction of a W x H block at quarter position (X, Y), normal or alternate form.
Img Composer(const Img& S, int W, int H, int X, int Y, int r, bool alt)
{
    auto right = [&](int x, int y) { return S(x + 1, y); };
    if (alt) {
        Img P = Keep([&](int x, int y) { return HPass(S, W, x, y, r); }, W, H + 1);
        Img Q = Keep([&](int x, int y) { return VPass(X == 3 ? Img(right) : S, H, x, y, r); }, W, H);
        Img R = Keep([&](int x, int y) { return VPass(P, H, x, y, r); }, W, H);
        const int dx = X == 3, dy = Y == 3;
        return Keep([&](int x, int y) {
            if (Y == 2)
                return Avg(Q(x, y), R(x, y), r);
            return (S(x + dx, y + dy) + P(x, y + dy) + Q(x, y) + R(x, y) + 2 - r) >> 2;
        }, W, H);
    }
    if (X == 0) {
        return Keep([&](int x, int y) {
            int v = VPass(S, H, x, y, r);
            return Y == 2 ? v : Avg(S(x, y + (Y == 3)), v, r);
        }, W, H);
    }
    // Horizontal stage, one row more than the block when a vertical stage follows.
    Img T = Keep([&](int x, int y) {
        int v = HPass(S, W, x, y, r);
        return X == 2 ? v : Avg(S(x + (X == 3), y), v, r);
    }, W, H + (Y != 0));
    if (Y == 0)
        return T;
    return Keep([&](int x, int y) {
        int v = VPass(T, H, x, y, r);
        return Y == 2 ? v : Avg(T(x, y + (Y == 3)), v, r);
    }, W, H);
}

class QpelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ClampTables_Init();
        // The portable table: these tests check the portable kernels by name.
        testing::internal::CaptureStdout();
        Hooks_InitForcedLevels(&gHooks, 0);
        testing::internal::GetCapturedStdout();
    }
    std::mt19937 rng{777};
};

template <typename Fn>
Fn SlotAs(int n)
{
    Fn f;
    const void* p = Hooks_Slot(&gHooks, n);
    memcpy(&f, &p, sizeof f);
    return f;
}

Img AreaImg(const PoisonedArea& a)
{
    return [&a](int x, int y) { return a.at(x, y); };
}

struct Family {
    const char* name;
    int w, h;
    Layout layout;
    bool field;
};
const Family kBlock8{"8x8", 8, 8, kLin8, false};
const Family kMB16{"16x16", 16, 16, kFour, false};
const Family kField16x8{"16x8 field", 16, 8, kField, true};

// Runs a fetch-shaped kernel on a poisoned source of cols x rows and compares
// every byte of a guarded destination with the model.
void CheckFetch(McFetchFn fn, const Family& f, int cols, int rows, std::mt19937& rng,
                const std::function<Img(const Img&)>& model, bool averaged = false)
{
    for (int trial = 0; trial < 4; trial++) {
        const int rowStep = f.field ? 2 * 24 : 24 + 8 * trial;
        PoisonedArea src(cols, rows, rowStep, rng, trial == 3);
        Img want = model(AreaImg(src));
        Guarded<uint8_t> out(Span(f.layout, f.w, f.h), rng);
        for (int y = 0; y < f.h; y++) {
            for (int x = 0; x < f.w; x++) {
                uint8_t& e = out.Expected(Offset(f.layout, x, y));
                e = uint8_t(averaged ? (e + want(x, y) + 1) >> 1 : want(x, y));
            }
        }
        fn(src.src(), out.dst(), src.stride());
        ASSERT_TRUE(out.Matches()) << "trial " << trial;
    }
}

}  // namespace

TEST_F(QpelTest, FilterRunsGiveTheExpectedSamples)
{
    struct Case { uint8_t in[9]; int r; uint8_t want[8]; };
    const Case cases[] = {
        {{0, 0, 0, 255, 255, 0, 0, 0, 0}, 0, {16, 0, 112, 255, 112, 0, 16, 0}},
        {{255, 255, 255, 0, 0, 255, 255, 255, 255}, 0, {239, 255, 143, 0, 143, 255, 239, 255}},
        {{255, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {112, 0, 16, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 255}, 0, {0, 0, 0, 0, 0, 16, 0, 112}},
        {{4, 0, 0, 1, 0, 0, 0, 0, 0}, 0, {2, 0, 1, 1, 0, 0, 0, 0}},
        {{4, 0, 0, 1, 0, 0, 0, 0, 0}, 1, {2, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The run as a row for the horizontal kernel and as a column for the vertical one.
        uint8_t row[8 * 9], col[8 * 9], got[64];
        for (int k = 0; k < 8; k++)
            memcpy(row + 9 * k, c.in, 9);
        for (int j = 0; j < 9; j++)
            memset(col + 8 * j, c.in[j], 8);
        gHooks.QpelLowpassH_8x8[c.r](row, got, 9);
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(got[8 * 5 + x], c.want[x]) << "horizontal output " << x;
        gHooks.QpelLowpassV_8x8[c.r](col, got, 8);
        for (int y = 0; y < 8; y++)
            EXPECT_EQ(got[8 * y + 3], c.want[y]) << "vertical output " << y;
    }
    const uint8_t a[3] = {0, 255, 254}, b[3] = {1, 255, 255}, want[2][3] = {{1, 255, 255}, {0, 255, 254}};
    for (int r = 0; r < 2; r++) {
        for (int i = 0; i < 3; i++) {
            uint8_t av[64], bv[64], out[64];
            memset(av, a[i], 64);
            memset(bv, b[i], 64);
            gHooks.QpelAverage_8x8[r](av, bv, out, 8);
            EXPECT_EQ(out[27], want[r][i]) << "average of " << int(a[i]) << " and " << int(b[i]) << " r " << r;
        }
    }
}

TEST_F(QpelTest, LowpassKernelsMatchModel)
{
    struct Case { int slot; int w, h; Layout layout; bool vertical; };
    const Case cases[] = {
        {144, 8, 8, kLin8, false},  {146, 8, 9, kLin8, false},   {148, 16, 16, kLin16, false},
        {150, 16, 16, kFour, false}, {152, 16, 17, kLin16, false}, {160, 16, 8, kLin16, false},
        {162, 16, 9, kLin16, false}, {164, 16, 8, kField, false},  {154, 8, 8, kLin8, true},
        {156, 16, 16, kLin16, true}, {158, 16, 16, kFour, true},   {166, 16, 8, kLin16, true},
        {168, 16, 8, kField, true},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(::testing::Message() << "slot " << c.slot + r);
            const Family f{"", c.w, c.h, c.layout, false};
            CheckFetch(SlotAs<McFetchFn>(c.slot + r), f, c.w + !c.vertical, c.h + c.vertical, rng,
                       [&](const Img& s) {
                           return Keep([&](int x, int y) {
                               return c.vertical ? VPass(s, c.h, x, y, r) : HPass(s, c.w, x, y, r);
                           }, c.w, c.h);
                       });
        }
    }
}

TEST_F(QpelTest, AverageKernelsMatchModelAlsoInPlace)
{
    struct Case { int slot; int w, h; Layout layout; };
    const Case cases[] = {
        {136, 8, 8, kLin8}, {138, 8, 9, kLin8}, {140, 16, 17, kLin16},
        {142, 16, 16, kFour}, {170, 16, 9, kLin16}, {172, 16, 8, kField},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(::testing::Message() << "slot " << c.slot + r);
            QpelAvgFn fn = SlotAs<QpelAvgFn>(c.slot + r);
            PoisonedArea a(c.w, c.h, 40, rng);
            PoisonedArea b(c.w, c.h, c.w, rng);  // b at the shape's own stride, nothing after it
            Guarded<uint8_t> out(Span(c.layout, c.w, c.h), rng);
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++)
                    out.Expected(Offset(c.layout, x, y)) = uint8_t(Avg(a.at(x, y), b.at(x, y), r));
            fn(a.src(), b.src(), out.dst(), a.stride());
            EXPECT_TRUE(out.Matches());
            if (c.layout == kLin8 || c.layout == kLin16) {
                // In place over b, as the composers use the extended averages.
                std::vector<uint8_t> inPlace(b.src(), b.src() + c.w * c.h);
                fn(a.src(), inPlace.data(), inPlace.data(), a.stride());
                EXPECT_EQ(memcmp(inPlace.data(), out.dst(), inPlace.size()), 0);
            }
        }
    }
}

// Every composer of the three families, both roundings, at its slot.
TEST_F(QpelTest, ComposersMatchModel)
{
    // The 21 members of an 8x8 or 16x16 run in slot order; alt marks the alternate form.
    struct Member { int x, y; bool alt; };
    const Member kRun[21] = {
        {1, 0, false}, {2, 0, false}, {3, 0, false}, {0, 1, false}, {1, 1, false}, {1, 1, true}, {2, 1, false},
        {3, 1, false}, {3, 1, true},  {0, 2, false}, {1, 2, false}, {1, 2, true},  {2, 2, false}, {3, 2, false},
        {3, 2, true},  {0, 3, false}, {1, 3, false}, {1, 3, true},  {2, 3, false}, {3, 3, false}, {3, 3, true},
    };
    struct Run { const Family* f; int first; int r; };
    std::vector<std::pair<int, Member>> slots;
    std::vector<const Family*> families;
    std::vector<int> roundings;
    const Run runs[] = {{&kBlock8, 204, 0}, {&kBlock8, 225, 1}, {&kMB16, 246, 0}, {&kMB16, 267, 1}};
    for (const Run& run : runs) {
        for (int i = 0; i < 21; i++) {
            slots.push_back({run.first + i, kRun[i]});
            families.push_back(run.f);
            roundings.push_back(run.r);
        }
    }
    // The field family in name order: mc01, mc02, mc03, mc10, ..., mc33.
    for (int r = 0; r < 2; r++) {
        for (int i = 0; i < 15; i++) {
            slots.push_back({174 + 15 * r + i, Member{(i + 1) / 4, (i + 1) % 4, false}});
            families.push_back(&kField16x8);
            roundings.push_back(r);
        }
    }
    for (size_t k = 0; k < slots.size(); k++) {
        const Member m = slots[k].second;
        const Family& f = *families[k];
        const int r = roundings[k];
        SCOPED_TRACE(::testing::Message() << "slot " << slots[k].first << " " << f.name << " mc" << m.x << m.y
                                          << (m.alt ? "alt" : "") << " r " << r);
        // The area a composer may read: one column more for a horizontal part, one row more for a vertical one.
        CheckFetch(SlotAs<McFetchFn>(slots[k].first), f, f.w + (m.x != 0 || m.alt), f.h + (m.y != 0), rng,
                   [&](const Img& s) { return Composer(s, f.w, f.h, m.x, m.y, r, m.alt); });
    }
}

// The B-VOP field averages at quarter positions: the rounding-0 field composer's
// prediction averaged into what the destination held.
TEST_F(QpelTest, QuarterPelFieldAveragesMatchModel)
{
    for (int i = 0; i < 15; i++) {
        const int x = (i + 1) / 4, y = (i + 1) % 4;
        SCOPED_TRACE(::testing::Message() << "slot " << 107 + i);
        CheckFetch(SlotAs<McFetchFn>(107 + i), kField16x8, 16 + (x != 0), 8 + (y != 0), rng,
                   [&](const Img& s) { return Composer(s, 16, 8, x, y, 0, false); }, true);
    }
}

// The entries the decoders and the encoder reach by position, looked up by name.
TEST_F(QpelTest, McSetEntriesByName)
{
    EXPECT_EQ(gHooks.mcSet[3][kMcFetchLuma][16 + 4 * 2 + 1], &QpelMB16_mc12_Round1);
    EXPECT_EQ(gHooks.mcSet[5][kMcFetchLuma][16 + 4 * 2 + 1], &QpelMB16_mc12alt_Round1);
    EXPECT_EQ(gHooks.mcSet[2][kMcFetchField16x8][1], &GetPlaneQPixField16x8_mc10_Round0);
    EXPECT_EQ(gHooks.mcSet[2][kMcAvgField16x8][1], &Average_Field16x8_mc10_Round0);
    EXPECT_EQ(gHooks.mcSet[1][kMcFetchLuma][16 + 4 * 1 + 1], &HpelFetch_MB16_HV_Round1);
    EXPECT_EQ(gHooks.mcSet[0][kMcAvgLuma][1], &HpelFetchAvg_Block8_H);
    EXPECT_EQ(gHooks.mcSet[1][kMcFetchField8x4][1], &GetPlane_Field8x4_Block8EvenOddRound1);
    EXPECT_EQ(gHooks.mcSet[4][kMcFetchLuma][0], &HpelFetch_Block8_Copy);
    // The half-sample fetchers the encoder's search takes straight from their slots.
    struct Named { int slot; McFetchFn fn; };
    const Named named[] = {
        {205, QpelBlock8_mc20_Round0}, {213, QpelBlock8_mc02_Round0}, {216, QpelBlock8_mc22_Round0},
        {226, QpelBlock8_mc20_Round1}, {234, QpelBlock8_mc02_Round1}, {237, QpelBlock8_mc22_Round1},
        {247, QpelMB16_mc20_Round0},   {255, QpelMB16_mc02_Round0},   {258, QpelMB16_mc22_Round0},
        {268, QpelMB16_mc20_Round1},   {276, QpelMB16_mc02_Round1},   {279, QpelMB16_mc22_Round1},
    };
    for (const Named& n : named)
        EXPECT_EQ(SlotAs<McFetchFn>(n.slot), n.fn) << "slot " << n.slot;
    for (int n = 60; n <= 287; n++) {
        if (n < 62 || n > 65) {
            EXPECT_NE(Hooks_Slot(&gHooks, n), nullptr) << "slot " << n;
        }
    }
}
