// Full- and half-pel fetch, field fetch and B-VOP averages, each slot against
// a per-pixel model of the arithmetic on random sources read through a
// poisoned area and written into guarded destinations.
#include <gtest/gtest.h>

#include "core/ClampTables.h"
#include "core/Plane.h"
#include "core/VantoHooks.h"
#include "mc_test_support.h"
#include "pixel/GetBlock_Hpel.h"

using namespace mctest;

namespace {

// The four half-pel positions; H and HV read one column past the block and V and HV one row past
// it, which is how the test sizes each source below.
enum Pos { kCopy, kV, kH, kHV };

// The sample at half-pel position pos from (x, y), rounding control r.
int HalfPel(const PoisonedArea& s, Pos pos, int r, int x, int y)
{
    // The rounding control is subtracted from the rounding constant. For samples 0, 0, 1, 1 at
    // kHV, r 0 gives (2 + 2) >> 2 = 1 and r 1 gives (2 + 1) >> 2 = 0.
    switch (pos) {
    case kCopy: return s.at(x, y);
    case kV: return (s.at(x, y) + s.at(x, y + 1) + 1 - r) >> 1;
    case kH: return (s.at(x, y) + s.at(x + 1, y) + 1 - r) >> 1;
    case kHV: return (s.at(x, y) + s.at(x + 1, y) + s.at(x, y + 1) + s.at(x + 1, y + 1) + 2 - r) >> 2;
    }
    // Not reached for any of the four enumerators.
    return -1;
}

class HpelTest : public ::testing::Test {
protected:
    // Runs once before any test in the suite, so gHooks is filled before FetchSlot or any named
    // member is read.
    static void SetUpTestSuite()
    {
        ClampTables_Init();
        Hooks_InitGeneric(&gHooks);
    }
    // The fixed seed makes each run draw the same sources, and gtest builds a fresh fixture per
    // test, so each test starts from this seed.
    std::mt19937 rng{20240505};
};

// Hooks_Slot yields a data pointer; memcpy moves its bits into a function pointer instead of
// casting between object and function pointer types.
McFetchFn FetchSlot(int n)
{
    McFetchFn f;
    const void* p = Hooks_Slot(&gHooks, n);
    memcpy(&f, &p, sizeof f);
    return f;
}

struct ByteCase {
    int slot;
    int w, h;
    Layout layout;
    // Destination block width and height in pixels.
    bool field;     // source rows are one field: a field stride apart, the other field's rows poisoned
    bool averaged;  // fetched with rounding 0 and averaged into what dst held
    Pos pos;
    // Rounding control passed to HalfPel; averaged cases always use 0.
    int r;
};

// Slots written out from the table of the kernels, not from the code's names.
std::vector<ByteCase> ByteCases()
{
    std::vector<ByteCase> c;
    const Pos vhhv[3] = {kV, kH, kHV};
    c.push_back({73, 8, 8, kLin8, false, false, kCopy, 0});
    c.push_back({74, 16, 16, kFour, false, false, kCopy, 0});
    c.push_back({75, 8, 8, kLin8, false, true, kCopy, 0});
    c.push_back({76, 16, 16, kFour, false, true, kCopy, 0});
    for (int i = 0; i < 3; i++) {
        for (int r = 0; r < 2; r++) {
            // Slot number = base + 3 * rounding + position index; for example, 8x8 kH at rounding
            // 1 is 77 + 3 + 1 = 81.
            c.push_back({77 + 3 * r + i, 8, 8, kLin8, false, false, vhhv[i], r});
            c.push_back({83 + 3 * r + i, 16, 16, kFour, false, false, vhhv[i], r});
            c.push_back({130 + 3 * r + i, 16, 8, kField, true, false, vhhv[i], r});
        }
        c.push_back({126 + i, 8, 4, kField, true, false, vhhv[i], 1});
        c.push_back({89 + i, 8, 8, kLin8, false, true, vhhv[i], 0});
        c.push_back({92 + i, 16, 16, kFour, false, true, vhhv[i], 0});
    }
    const Pos all[4] = {kCopy, kV, kH, kHV};
    for (int i = 0; i < 4; i++) {
        c.push_back({99 + i, 8, 4, kField, true, true, all[i], 0});
        c.push_back({103 + i, 16, 8, kField, true, true, all[i], 0});
        c.push_back({122 + i, 8, 4, kField, true, false, all[i], 0});
    }
    // The field 16x8 full-pel copy sits apart from the interpolated field slots 130 to 135.
    c.push_back({129, 16, 8, kField, true, false, kCopy, 0});
    return c;
}

}  // namespace

TEST_F(HpelTest, ByteFetchesMatchModel)
{
    for (const ByteCase& c : ByteCases()) {
        SCOPED_TRACE(::testing::Message() << "slot " << c.slot);
        // For example, an 8x8 kHV case reads a 9x9 source and a kV case reads 8x9.
        const int cols = c.w + (c.pos == kH || c.pos == kHV);
        const int rows = c.h + (c.pos == kV || c.pos == kHV);
        for (int trial = 0; trial < 4; trial++) {
            // Field sources step two plane rows; the plane stride is an odd multiple of 8 so that
            // rows of the other field sit in between.
            const int rowStep = c.field ? 2 * 40 : 24 + 8 * trial;
            PoisonedArea src(cols, rows, rowStep, rng, trial == 3);
            Guarded<uint8_t> out(Span(c.layout, c.w, c.h), rng);
            for (int y = 0; y < c.h; y++) {
                for (int x = 0; x < c.w; x++) {
                    // Expected starts out holding the destination's starting bytes, which is what
                    // the averaged cases blend into: with 10 there and a sample of 13, (10 + 13 +
                    // 1) >> 1 = 12.
                    uint8_t& e = out.Expected(Offset(c.layout, x, y));
                    int v = HalfPel(src, c.pos, c.r, x, y);
                    e = uint8_t(c.averaged ? (e + v + 1) >> 1 : v);
                }
            }
            // The kernel receives the plane stride, which for field cases is twice the row step
            // that separates the poisoned rows.
            FetchSlot(c.slot)(src.src(), out.dst(), src.stride());
            ASSERT_TRUE(out.Matches()) << "trial " << trial;
        }
    }
}

TEST_F(HpelTest, ShortFetchesMatchModel)
{
    const Pos pos[7] = {kCopy, kV, kH, kHV, kV, kH, kHV};
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(::testing::Message() << "slot " << 66 + i);
        // Indices 1 to 3 are V, H and HV at rounding 0, and 4 to 6 are the same positions at
        // rounding 1.
        const int r = i >= 4;
        // Because the enum order is kCopy, kV, kH, kHV, the test pos >= kH adds a column for both
        // kH and kHV.
        PoisonedArea src(8 + (pos[i] >= kH), 8 + (pos[i] == kV || pos[i] == kHV), 32, rng);
        Guarded<int16_t> out(64, rng);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                out.Expected(size_t(8 * y + x)) = int16_t(HalfPel(src, pos[i], r, x, y));
        gHooks.Block8ToShort[i](src.src(), out.dst(), src.stride());
        EXPECT_TRUE(out.Matches());
    }
}

TEST_F(HpelTest, InPlaceAveragesIgnoreRoundingAndTouchOnlyTheirRows)
{
    struct Case { AvgInPlaceFn fn; int rows, stride; };
    const Case cases[] = {
        {gHooks.AverageInPlace_MB16, 32, 8}, {gHooks.AverageInPlace_Block8, 8, 8},
        {gHooks.Average_Field16x8_Round0, 16, 16}, {gHooks.Average_Field8x4_Round0, 4, 16},
    };
    for (const Case& c : cases) {
        PoisonedArea src(8, c.rows, c.stride, rng);
        // The span ends at column 8 of the last row. With stride 16, bytes 8 to 15 of each row get
        // no expected value and so must keep their random guard contents.
        Guarded<uint8_t> out(size_t((c.rows - 1) * c.stride + 8), rng);
        for (int y = 0; y < c.rows; y++) {
            for (int x = 0; x < 8; x++) {
                uint8_t& e = out.Expected(size_t(y * c.stride + x));
                e = uint8_t((e + src.at(x, y) + 1) >> 1);
            }
        }
        // The destination comes first; expected values use (e + s + 1) >> 1 with no rounding
        // control, so both operands round up.
        c.fn(out.dst(), src.src());
        EXPECT_TRUE(out.Matches()) << c.rows << " rows";
    }
}

TEST_F(HpelTest, RoundingExamples)
{
    struct Case { uint8_t a, b, c, d; McFetchFn fn; int want; };
    // Diagonal over four samples, and a two-sample position over 0 and 1, with either rounding.
    const Case cases[] = {
        {255, 255, 255, 255, gHooks.HpelFetch_Block8[2], 255}, {255, 255, 255, 255, gHooks.HpelFetch_Block8[5], 255},
        {0, 0, 1, 1, gHooks.HpelFetch_Block8[2], 1},         {0, 0, 1, 1, gHooks.HpelFetch_Block8[5], 0},
        {0, 1, 0, 1, gHooks.HpelFetch_Block8[1], 1},         {0, 1, 0, 1, gHooks.HpelFetch_Block8[4], 0},
    };
    for (const Case& c : cases) {
        // Ten columns per row at stride 10 hold the 9x9 area that a diagonal 8x8 fetch reads.
        uint8_t src[10 * 9];
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 10; x++)
                src[y * 10 + x] = (y & 1) ? ((x & 1) ? c.d : c.c) : ((x & 1) ? c.b : c.a);
        uint8_t dst[64];
        c.fn(src, dst, 10);
        EXPECT_EQ(dst[0], c.want) << int(c.a) << "," << int(c.b) << "," << int(c.c) << "," << int(c.d);
    }
    uint8_t a[64], b[64];
    memset(a, 0, 64);
    memset(b, 1, 64);
    // 0 and 1 average to 1, and 254 and 255 to 255, so the result rounds up without passing 255.
    gHooks.AverageInPlace_Block8(a, b);
    EXPECT_EQ(a[0], 1);
    memset(a, 254, 64);
    memset(b, 255, 64);
    gHooks.AverageInPlace_Block8(a, b);
    EXPECT_EQ(a[63], 255);
}

// Slot 61 interpolates only where both half-pel coordinates are odd; anything
// else is the full-pel fetch of slot 60 at the coordinates halved downwards.
TEST_F(HpelTest, PlaneFetchAtHalfPelCoordinates)
{
    // The buffer starts eight rows and eight columns into mem, so the block at the most negative
    // halved coordinate, (-2, -2), still lies inside mem.
    const int kStride = 48, kRows = 40, kBefore = 8 * kStride + 8;
    std::vector<uint8_t> mem(size_t(kRows * kStride));
    std::uniform_int_distribution<int> any(0, 255);
    for (uint8_t& v : mem)
        v = uint8_t(any(rng));
    Plane plane{};
    plane.stride = kStride;
    plane.rows = kRows;
    plane.buffer = mem.data() + kBefore;  // room for negative coordinates
    plane.origin = plane.buffer;
    auto sample = [&](int x, int y) { return int(plane.buffer[y * kStride + x]); };

    for (int y = -3; y <= 9; y++) {
        for (int x = -3; x <= 9; x++) {
            for (int r = 0; r < 2; r++) {
                int16_t got[64];
                gHooks.GetPlane_Block8HpelToShort(&plane, int16_t(x), int16_t(y), got, uint8_t(r));
                // floor is needed for negative input: x = -3 halves to -2, where integer division
                // would give -1.
                const int fx = int(std::floor(x / 2.0)), fy = int(std::floor(y / 2.0));
                // In two's complement, -3 & 1 is 1, so odd negative coordinates also count as half
                // positions.
                const bool diag = (x & 1) && (y & 1);
                for (int i = 0; i < 8; i++) {
                    for (int j = 0; j < 8; j++) {
                        int want = sample(fx + j, fy + i);
                        if (diag)
                            want = (want + sample(fx + j + 1, fy + i) + sample(fx + j, fy + i + 1) +
                                    sample(fx + j + 1, fy + i + 1) + 2 - r) >> 2;
                        ASSERT_EQ(got[8 * i + j], want) << "(" << x << ", " << y << ") r " << r << " at " << i << "," << j;
                    }
                }
                if (!diag) {
                    int16_t full[64];
                    gHooks.GetPlane_Block8ToShort(&plane, int16_t(fx), int16_t(fy), full);
                    // Every non-diagonal half-pel fetch must equal, byte for byte, the full-pel
                    // fetch at the halved coordinates.
                    ASSERT_EQ(memcmp(full, got, sizeof full), 0);
                }
            }
        }
    }
}
