// Reconstruction writers against a direct per-sample model: every destination
// sits in a buffer of random guard bytes that is compared whole, and residual
// blocks a writer must not read hold values that would change its output (and
// are made unreadable under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
// When the sanitizer header does not supply the poisoning macros, both become no-ops that still
// evaluate their arguments, so every test below builds and runs the same way and only loses the
// detection of reads from blocks that must stay unread.
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "core/ClampTables.h"
#include "core/VantoHooks.h"
#include "pixel/PlaneBlits.h"

namespace {

// A 32-bit xorshift generator, so every run draws the same sequence for a given seed. The state is
// advanced in place, and each test starts it from its own nonzero seed.
struct Rng {
    uint32_t state;
    uint32_t Next()
    {
        // The shifts 13, 17 and 5 form the standard xorshift step; a zero state would map to zero
        // forever, so no seed here is zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Inclusive at both ends: Range(-600, 900) takes Next() modulo 1501 and adds -600. For the
    // full int16 span, hi - lo + 1 is 65536, which still fits in int.
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
};

// Clamps in plain int, so a sum of two int16 values (from -65536 to 65534) saturates without
// wrapping.
int Sat(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Mostly ordinary reconstruction values, with the ends of the clamp table and
// of the 16-bit range mixed in so that sums fall far outside -2048..2047.
int16_t WideSample(Rng& rng)
{
    // Edges of the clamp table (-2048..2047), of the int16 range, and of the 0..255 saturation
    // boundary.
    static const int16_t kEdges[] = {-32768, -32767, -2049, -2048, -1, 0, 255, 256, 2047, 2048, 32766, 32767};
    // One draw in four is an edge value, one is any int16, and the other two fall in -600..900.
    switch (rng.Next() % 4) {
    case 0:
        return kEdges[rng.Next() % (sizeof kEdges / sizeof kEdges[0])];
    case 1:
        return int16_t(rng.Range(-32768, 32767));
    default:
        return int16_t(rng.Range(-600, 900));
    }
}

// rows x width bytes at stride inside random guard bytes; the whole buffer is
// compared, so a write between rows or outside the area shows.
struct Canvas {
    std::vector<uint8_t> bytes;
    ptrdiff_t origin = 0;

    // Covers every row for a positive, negative or zero stride. Example: 8 rows of width 8 at
    // stride -24 give last = -168, lo = -168 and hi = 8, so 224 bytes in all. The origin is 192,
    // which puts row 7 at byte 24, just past the front guard.
    Canvas(int rows, int width, int32_t stride, Rng& rng)
    {
        const ptrdiff_t last = ptrdiff_t(rows - 1) * stride;
        const ptrdiff_t lo = std::min<ptrdiff_t>(0, last);
        const ptrdiff_t hi = std::max<ptrdiff_t>(0, last) + width;
        const ptrdiff_t guard = 24;
        bytes.resize(size_t(hi - lo + 2 * guard));
        origin = guard - lo;
        // Guard bytes are random, and a Canvas copy shares them, so any stray store into a guard
        // shows up as a difference.
        for (auto& b : bytes)
            b = uint8_t(rng.Next());
    }
    uint8_t* At() { return bytes.data() + origin; }
};

// Compares the whole buffer, guards included, and reports only the first mismatch. Its offset is
// measured from the area's first byte, so a negative offset means a write before the area.
void ExpectSame(const Canvas& got, const Canvas& want, const char* what)
{
    for (size_t i = 0; i < got.bytes.size(); i++) {
        if (got.bytes[i] != want.bytes[i]) {
            ADD_FAILURE() << what << ": first difference at offset " << ptrdiff_t(i) - got.origin
                          << " from the area's first byte: got " << int(got.bytes[i]) << ", want "
                          << int(want.bytes[i]);
            return;
        }
    }
}

// --- the model: sample by sample, in the writers' store order -----------------

template <class P>
void ModelRow(uint8_t* dst, const P* pred, const int16_t* residual)
{
    // A null residual means the prediction is stored alone. The sum is taken in int and then
    // saturated, never truncated to 16 bits.
    for (int x = 0; x < 8; x++)
        dst[x] = uint8_t(Sat(int(pred[x]) + (residual ? residual[x] : 0)));
}

template <class P>
void ModelBlock(uint8_t* dst, int32_t stride, const P* pred, const int16_t* residual)
{
    // Prediction and residual rows are packed eight samples apart, while destination rows are
    // stride apart. Rows are stored in order, so with stride 0 the last row is what remains.
    for (int row = 0; row < 8; row++)
        ModelRow(dst + ptrdiff_t(row) * stride, pred + 8 * row, residual ? residual + 8 * row : nullptr);
}

template <class P>
void ModelPair(uint8_t* dst, int32_t stride, const P* left, const int16_t* leftRes, const P* right,
               const int16_t* rightRes)
{
    // Each row stores the left block at columns 0..7 before the right block at columns 8..15.
    for (int row = 0; row < 8; row++) {
        uint8_t* line = dst + ptrdiff_t(row) * stride;
        ModelRow(line, left + 8 * row, leftRes ? leftRes + 8 * row : nullptr);
        ModelRow(line + 8, right + 8 * row, rightRes ? rightRes + 8 * row : nullptr);
    }
}

template <class P>
void ModelMacroblock(unsigned mask, uint8_t* y, uint8_t* u, uint8_t* v, int32_t ys, int32_t uvs, const P* pred,
                     const int16_t* residual)
{
    // Bit b of the mask gives block b a residual. Blocks 0 to 3 are luma in raster order, 4 is U
    // and 5 is V, each 64 samples long; for example, mask 0x15 adds residuals to blocks 0, 2 and
    // 4.
    const int16_t* res[6];
    for (int b = 0; b < 6; b++)
        res[b] = (mask >> b) & 1 ? residual + 64 * b : nullptr;
    ModelPair(y, ys, pred, res[0], pred + 64, res[1]);
    // The bottom pair of luma blocks starts eight rows down.
    ModelPair(y + ptrdiff_t(8) * ys, ys, pred + 128, res[2], pred + 192, res[3]);
    ModelBlock(u, uvs, pred + 256, res[4]);
    ModelBlock(v, uvs, pred + 320, res[5]);
}

// --- residual blocks that must stay unread ------------------------------------

// Values that flip each sample's output if read (sat(p + poison) != sat(p)
// wherever any 16-bit value can), and an unreadable block under ASan.
template <class P>
void Poison(int16_t* block, const P* pred)
{
    // Pushes every sum to the opposite end of the clamp. A prediction of 200 gets -32768, whose
    // sum saturates to 0, and 50 gets 32767, whose sum saturates to 255. Only -32768 is left
    // unchanged, because no int16 added to it can reach above 0.
    for (int i = 0; i < 64; i++)
        block[i] = Sat(pred[i]) >= 128 ? -32768 : 32767;
    // The block stays poisoned until Unpoison, which must run before the buffer is read, refilled
    // or freed.
    ASAN_POISON_MEMORY_REGION(block, 64 * sizeof(int16_t));
}

void Unpoison(int16_t* block)
{
    ASAN_UNPOISON_MEMORY_REGION(block, 64 * sizeof(int16_t));
}

class Blits : public ::testing::Test {
protected:
    // The clamp tables are built once for the whole suite and released after its last test.
    static void SetUpTestSuite() { ASSERT_EQ(ClampTables_Init(), kStatusOK); }
    static void TearDownTestSuite() { ClampTables_Term(); }

    // Zeroing first means any slot the installer leaves unset is null rather than leftover bytes.
    void SetUp() override
    {
        memset(&hooks, 0, sizeof hooks);
        Blits_InstallHooks(&hooks);
    }

    VantoHooks hooks;
};

// Destination strides for the Y plane and for the shared U and V planes.
struct StrideCase {
    int32_t luma, chroma;
};
// Packed, the odd case of chroma not half of luma, odd, upward, opposite signs,
// and fully overlapping rows (the last store must win).
const StrideCase kMBStrides[] = {{16, 8}, {40, 24}, {17, 9}, {-48, -32}, {48, -32}, {0, 0}};

// Runs one macroblock writer (int16 or byte prediction) and the model on equal
// canvases and compares them.
template <class P, class Fn>
void CheckMacroblock(Fn writer, unsigned mask, const StrideCase& s, const std::vector<P>& pred,
                     std::vector<int16_t>& residual, Rng& rng)
{
    // The model is computed before the unread blocks are overwritten, and it reads only blocks
    // whose mask bit is set. Poisoning changes the caller's residual, so callers refill it on
    // every trial.
    Canvas gotY(16, 16, s.luma, rng), gotU(8, 8, s.chroma, rng), gotV(8, 8, s.chroma, rng);
    Canvas wantY = gotY, wantU = gotU, wantV = gotV;
    ModelMacroblock(mask, wantY.At(), wantU.At(), wantV.At(), s.luma, s.chroma, pred.data(), residual.data());

    // Blocks with a clear mask bit get values that would change the output if read.
    for (int b = 0; b < 6; b++)
        if (!((mask >> b) & 1))
            Poison(residual.data() + 64 * b, pred.data() + 64 * b);
    // With no coded block the residual is not read at all: hand over null.
    writer(gotY.At(), gotU.At(), gotV.At(), s.luma, s.chroma, pred.data(), mask ? residual.data() : nullptr);
    // All six blocks are unpoisoned, including the ones never poisoned, so the next trial can
    // refill them.
    for (int b = 0; b < 6; b++)
        Unpoison(residual.data() + 64 * b);

    ExpectSame(gotY, wantY, "Y");
    ExpectSame(gotU, wantU, "U");
    ExpectSame(gotV, wantV, "V");
}

// Six stride cases, 64 masks and three trials each, for both prediction types. The data is redrawn
// each trial because CheckMacroblock leaves poison values in the residual.
TEST_F(Blits, EveryMacroblockWriterMatchesTheModelForEveryMask)
{
    Rng rng{0x2104u};
    std::vector<int16_t> shortPred(384), residual(384);
    std::vector<uint8_t> bytePred(384);
    for (const StrideCase& s : kMBStrides) {
        for (unsigned m = 0; m < 64; m++) {
            for (int trial = 0; trial < 3; trial++) {
                SCOPED_TRACE(testing::Message() << "mask " << m << ", strides " << s.luma << "/" << s.chroma);
                for (int i = 0; i < 384; i++) {
                    shortPred[i] = WideSample(rng);
                    bytePred[i] = uint8_t(rng.Next());
                    residual[i] = WideSample(rng);
                }
                {
                    SCOPED_TRACE("int16 prediction");
                    // Both hook tables are indexed directly by the six-bit mask.
                    CheckMacroblock(hooks.ReconMBShort[m], m, s, shortPred, residual, rng);
                }
                {
                    SCOPED_TRACE("byte prediction");
                    CheckMacroblock(hooks.ReconMB[m], m, s, bytePred, residual, rng);
                }
            }
        }
    }
}

// Pair16x8 slot 1 sets the left half and adds to the right half; slot 2 does the reverse.
TEST_F(Blits, SlotsHoldTheNamedWriters)
{
    EXPECT_EQ(hooks.ReconMBShort[0], &ReconMBShort_Cbp00);
    EXPECT_EQ(hooks.ReconMBShort[9], &ReconMBShort_Cbp09);
    EXPECT_EQ(hooks.ReconMB[21], &ReconMB_Cbp21);
    EXPECT_EQ(hooks.ReconMB[63], &ReconMB_Cbp63);
    EXPECT_EQ(hooks.Blit_Pair16x8[1], &Blit_Pair16x8_SetAdd);
    EXPECT_EQ(hooks.Blit_Pair16x8[2], &Blit_Pair16x8_AddSet);
}

// Sums and values far outside the clamp table saturate like any other; the
// sum is never cut to 16 bits first.
TEST_F(Blits, ValuesAndSumsSaturateOverTheWholeInt16Range)
{
    // {255, 32512} sums to 32767 and saturates to 255, while {255, 32513} sums to 32768. Cut to 16
    // bits, that sum would become -32768 and give 0, so this pair shows the sum is kept wide.
    // {-2049, 2300} gives 251 from inputs outside the table.
    struct Case {
        int16_t p, r;
    };
    const Case kCases[] = {{32767, 32767},  {-32768, -32768}, {255, 32512},  {255, 32513},  {0, -32768},
                           {16384, 16384},  {-32768, -1},     {2047, 1},     {-2048, -1},   {300, -46},
                           {-300, 300},     {100, -356},      {200, 55},     {100, 27},     {-5, 0},
                           {300, 0},        {-2049, 2300},    {2300, -2200}, {32767, -32768}};
    // Each array holds a full macroblock of 384 samples, enough for the macroblock writers to read
    // all six blocks.
    alignas(16) int16_t p[384], r[384];
    alignas(16) uint8_t bp[384];
    // out[0] serves as a 16x16 luma plane at stride 16; out[1] and out[2] use their first 64 bytes
    // as 8x8 chroma at stride 8.
    uint8_t out[3][16 * 16];
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.p << " + " << c.r);
        std::fill(p, p + 384, c.p);
        std::fill(r, r + 384, c.r);
        const int put = Sat(c.p), add = Sat(c.p + c.r);

        Blit_PutBlock8(out[0], 8, p);
        Blit_AddBlock8(out[1], 8, p, r);
        EXPECT_EQ(std::count(out[0], out[0] + 64, put), 64);
        EXPECT_EQ(std::count(out[1], out[1] + 64, add), 64);

        // With a null residual, every sample of Y, U and V must equal the saturated prediction.
        ReconMBShort_Cbp00(out[0], out[1], out[2], 16, 8, p, nullptr);
        EXPECT_EQ(std::count(out[0], out[0] + 256, put), 256);
        // U and V are counted together, so 128 means both 8x8 blocks are fully correct.
        EXPECT_EQ(std::count(out[1], out[1] + 64, put) + std::count(out[2], out[2] + 64, put), 128);
        ReconMBShort_Cbp63(out[0], out[1], out[2], 16, 8, p, r);
        EXPECT_EQ(std::count(out[0], out[0] + 256, add), 256);
        EXPECT_EQ(std::count(out[1], out[1] + 64, add) + std::count(out[2], out[2] + 64, add), 128);

        // Byte prediction is only tried when the value fits in a byte.
        if (c.p >= 0 && c.p <= 255) {
            std::fill(bp, bp + 384, uint8_t(c.p));
            ReconMB_Cbp63(out[0], out[1], out[2], 16, 8, bp, r);
            EXPECT_EQ(std::count(out[0], out[0] + 256, add), 256);
            EXPECT_EQ(std::count(out[1], out[1] + 64, add) + std::count(out[2], out[2] + 64, add), 128);
        }
    }
}

// The block writers as one table: which of the four block positions each
// reads, and which half adds its residual. Positions: 0 left value, 1 left
// residual, 2 right value, 3 right residual.
struct BlitCase {
    // width is 8 for a single block and 16 for a left/right pair; the two flags say which halves
    // add their residual.
    const char* name;
    int width;
    bool addLeft, addRight;
    std::function<void(const VantoHooks&, uint8_t*, int32_t, const int16_t* const*)> call;
};

const BlitCase kBlitCases[] = {
    {"Blit_PutBlock8", 8, false, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) { h.Blit_PutBlock8(d, s, b[0]); }},
    {"Blit_PutBlock8B", 8, false, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) { h.Blit_PutBlock8B(d, s, b[0]); }},
    {"Blit_AddBlock8", 8, true, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         h.Blit_AddBlock8(d, s, b[0], b[1]);
     }},
    {"Blit_PutBlock16x8", 16, false, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         // The 16x8 store takes the two value blocks, b[0] on the left and b[2] on the right, and
         // no residual.
         h.Blit_PutBlock16x8(d, s, b[0], b[2]);
     }},
    {"Blit_Pair16x8_SetSet", 16, false, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         h.Blit_Pair16x8[0](d, s, b[0], b[1], b[2], b[3]);
     }},
    {"Blit_Pair16x8_SetAdd", 16, false, true,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         h.Blit_Pair16x8[1](d, s, b[0], b[1], b[2], b[3]);
     }},
    {"Blit_Pair16x8_AddSet", 16, true, false,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         h.Blit_Pair16x8[2](d, s, b[0], b[1], b[2], b[3]);
     }},
    {"Blit_Pair16x8_AddAdd", 16, true, true,
     [](const VantoHooks& h, uint8_t* d, int32_t s, const int16_t* const* b) {
         h.Blit_Pair16x8[3](d, s, b[0], b[1], b[2], b[3]);
     }},
};

TEST_F(Blits, BlockWritersMatchTheModel)
{
    Rng rng{0x288u};
    // 65536 puts rows 64 KiB apart, -24 runs upward, and 0 makes all eight rows overlap.
    const int32_t kStrides[] = {8, 16, 17, 65536, -24, 0};
    std::vector<int16_t> blocks(4 * 64);
    for (const BlitCase& c : kBlitCases) {
        for (int32_t stride : kStrides) {
            for (int trial = 0; trial < 4; trial++) {
                SCOPED_TRACE(testing::Message() << c.name << ", stride " << stride << ", trial " << trial);
                for (auto& v : blocks)
                    v = WideSample(rng);
                int16_t* b[4] = {&blocks[0], &blocks[64], &blocks[128], &blocks[192]};
                // Block 0 is always read, block 2 only for 16-wide writers, and blocks 1 and 3
                // only when their half adds.
                const bool reads[4] = {true, c.addLeft, c.width == 16, c.addRight};

                Canvas got(8, c.width, stride, rng);
                Canvas want = got;
                if (c.width == 8)
                    ModelBlock(want.At(), stride, b[0], c.addLeft ? b[1] : nullptr);
                else
                    ModelPair(want.At(), stride, b[0], c.addLeft ? b[1] : nullptr, b[2],
                              c.addRight ? b[3] : nullptr);

                // A residual the writer must not read is null on even trials
                // and stale data from an earlier block on odd ones.
                const int16_t* args[4] = {b[0], b[1], b[2], b[3]};
                // A poisoned residual takes its preceding value block as the prediction, so
                // reading it would change every output sample.
                for (int i : {1, 3}) {
                    if (reads[i])
                        continue;
                    if (trial % 2 == 0)
                        args[i] = nullptr;
                    else
                        Poison(b[i], b[i - 1]);
                }
                // Every block is unpoisoned before comparing, because b is refilled on the next
                // trial.
                c.call(hooks, got.At(), stride, args);
                for (int16_t* block : b)
                    Unpoison(block);
                ExpectSame(got, want, c.name);
            }
        }
    }
}

// The writer receives only the luma stride. The model's chroma stride is ys / 2 truncated, so 33
// gives 16 and -48 gives -24.
TEST_F(Blits, ByCbpFlagsIsTheWriterOfTheLowSixBitsWithHalfTheLumaStride)
{
    Rng rng{0x115u};
    const int32_t kLumaStrides[] = {48, -48, 33};
    std::vector<uint8_t> pred(384);
    std::vector<int16_t> residual(384);
    for (int32_t ys : kLumaStrides) {
        const int32_t uvs = ys == 33 ? 16 : ys / 2;
        for (unsigned m = 0; m < 64; m++) {
            // Bits above the low six (0x100 of 0x115 for pattern 21, random
            // ones for the others) must be ignored.
            const uint32_t flags = m == 21 ? 0x115u : m | (rng.Next() << 6);
            SCOPED_TRACE(testing::Message() << "flags " << flags << ", luma stride " << ys);
            for (int i = 0; i < 384; i++) {
                pred[i] = uint8_t(rng.Next());
                residual[i] = WideSample(rng);
            }
            Canvas gotY(16, 16, ys, rng), gotU(8, 8, uvs, rng), gotV(8, 8, uvs, rng);
            Canvas wantY = gotY, wantU = gotU, wantV = gotV;
            ModelMacroblock(m, wantY.At(), wantU.At(), wantV.At(), ys, uvs, pred.data(), residual.data());
            // Nothing is poisoned here, so this checks output values only and not which blocks are
            // read.
            ReconMB_ByCbpFlags(flags, gotY.At(), gotU.At(), gotV.At(), ys, pred.data(), residual.data());
            ExpectSame(gotY, wantY, "Y");
            ExpectSame(gotU, wantU, "U");
            ExpectSame(gotV, wantV, "V");
        }
    }
}

// Here the prediction is the plane itself: each existing byte gets its residual added and is then
// saturated.
TEST_F(Blits, AddBlock8InPlaceAddsToThePlane)
{
    Rng rng{0x8u};
    std::vector<int16_t> residual(64);
    for (int32_t stride : {8, 17, -24}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        for (auto& v : residual)
            v = WideSample(rng);
        Canvas got(8, 8, stride, rng);
        Canvas want = got;
        for (int row = 0; row < 8; row++)
            for (int x = 0; x < 8; x++) {
                uint8_t& s = want.At()[ptrdiff_t(row) * stride + x];
                // The existing byte plus the residual ranges from -32768 to 33022 in int before
                // saturation.
                s = uint8_t(Sat(s + residual[size_t(8 * row + x)]));
            }
        Blit_AddBlock8InPlace(got.At(), stride, residual.data());
        ExpectSame(got, want, "plane");
    }
}

TEST_F(Blits, ChromaPairsAddOnlyTheirAddSides)
{
    // Cb data sits at samples 0..63 and Cr at 64..127; the flags say which side adds its residual.
    struct Case {
        const char* name;
        void (*fn)(uint8_t*, uint8_t*, int32_t, const int16_t*, const int16_t*);
        bool addCb, addCr;
    };
    const Case kCases[] = {{"AddPut", Blit_ChromaPair_AddPut, true, false},
                           {"PutAdd", Blit_ChromaPair_PutAdd, false, true},
                           {"AddAdd", Blit_ChromaPair_AddAdd, true, true}};
    Rng rng{0x45u};
    std::vector<int16_t> pred(128), residual(128);
    for (const Case& c : kCases) {
        for (int32_t stride : {8, 24, -40}) {
            SCOPED_TRACE(testing::Message() << c.name << ", stride " << stride);
            for (int i = 0; i < 128; i++) {
                pred[i] = WideSample(rng);
                residual[i] = WideSample(rng);
            }
            Canvas gotCb(8, 8, stride, rng), gotCr(8, 8, stride, rng);
            Canvas wantCb = gotCb, wantCr = gotCr;
            ModelBlock(wantCb.At(), stride, &pred[0], c.addCb ? &residual[0] : nullptr);
            ModelBlock(wantCr.At(), stride, &pred[64], c.addCr ? &residual[64] : nullptr);
            // The side that only stores gets a poisoned residual, so any read of it changes the
            // result.
            if (!c.addCb)
                Poison(&residual[0], &pred[0]);
            if (!c.addCr)
                Poison(&residual[64], &pred[64]);
            // Both planes share one stride, and the prediction and residual are passed as single
            // 128-sample arrays.
            c.fn(gotCb.At(), gotCr.At(), stride, pred.data(), residual.data());
            Unpoison(&residual[0]);
            Unpoison(&residual[64]);
            ExpectSame(gotCb, wantCb, "Cb");
            ExpectSame(gotCr, wantCr, "Cr");
        }
    }
}

}  // namespace
