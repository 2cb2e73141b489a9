/*
 * Checks the codec's quantisers, dequantisers, DC scalers and their tables against a model that
 * works each coefficient out on its own in 64-bit integers. AllLevelBlocks gives, for each
 * quantiser, blocks that between them hold every int16 level. Each kernel's output block, and its
 * return value where it has one, is compared with the model. Further tests cover table building,
 * teardown and allocation failure, the reference quantisers, hand-worked values and the portable
 * hook table. The fixture builds the clamp and quantiser tables before every test, so a test that
 * tears them down must rebuild them before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/ClampTables.h"
#include "core/Memory.h"
#include "core/QuantTables.h"
#include "core/Quantizer.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"

namespace {

// --- direct model of the arithmetic, in 64-bit integers -----------------------

int64_t Sign(int64_t c)
{
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Clamps v into lo..hi. Every saturation in the models goes through here, so a change here moves
// every expected level.
int64_t Lim(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Luma DC scaler by quantiser. The pieces meet: q 8 gives 16 and q 9 gives 17, q 24 gives 32 and q
// 25 gives 34, and q 31 gives 46. Any q outside 1..31, 0 included, gives 8, which the DCScalers
// cases for 0, 32 and 255 rely on.
int ModelLuma(int q)
{
    if (q >= 1 && q <= 4) return 8;
    if (q >= 5 && q <= 8) return 2 * q;
    if (q >= 9 && q <= 24) return q + 8;
    if (q >= 25 && q <= 31) return 2 * q - 16;
    return 8;
}

// Chroma DC scaler. The division truncates, so q 5 and q 6 both give 9, q 24 gives 18, q 25 gives
// 19 and q 31 gives 25.
int ModelChroma(int q)
{
    if (q >= 1 && q <= 4) return 8;
    if (q >= 5 && q <= 24) return (q + 13) / 2;
    if (q >= 25 && q <= 31) return q - 6;
    return 8;
}

// C++ division truncates toward zero, as the formulas ask.
int64_t DcLevel(int64_t c0, int64_t s)
{
    // Rounds half away from zero by moving s/2 toward the sign before the truncating division.
    // With c0 2047 and s 8, (2047 + 4) / 8 = 256 and the limit keeps 254. Zero, and any negative
    // value such as -20 (which gives -3), comes out as 1.
    const int64_t d = c0 >= 0 ? (c0 + s / 2) / s : (c0 - s / 2) / s;
    return Lim(d, 1, 254);
}

struct Block {
    int16_t v[64];
};

// The DC goes through DcLevel. Each AC level is |c| / (2q), truncated, with the sign put back: q 3
// and c -13 give -2. any is the OR of the AC levels only, so it is nonzero exactly when some AC
// level is nonzero.
Block ModelQuantH263Intra(const Block& in, int q, int s, int32_t* any)
{
    Block out;
    out.v[0] = int16_t(DcLevel(in.v[0], s));
    *any = 0;
    for (int k = 1; k < 64; k++) {
        const int64_t c = in.v[k];
        // The limit only bites at small q: at q 1 a coefficient of -32768 gives -16384, held at
        // -2048.
        out.v[k] = int16_t(Lim(Sign(c) * (std::llabs(c) / (2 * q)), -2048, 2047));
        *any |= out.v[k];
    }
    return out;
}

// Dead zone: q/2 is taken off |c| before the division, and the result is floored at zero. At q 4,
// |c| 9 gives 7 / 8 = 0, |c| 10 and 17 give 1, and 18 gives 2. sum adds the absolute levels of all
// 64 positions, DC included.
Block ModelQuantH263Inter(const Block& in, int q, int32_t* sum)
{
    Block out;
    *sum = 0;
    for (int k = 0; k < 64; k++) {
        const int64_t c = in.v[k];
        int64_t num = std::llabs(c) - q / 2;
        if (num < 0)
            num = 0;
        out.v[k] = int16_t(Lim(Sign(c) * (num / (2 * q)), -2048, 2047));
        *sum += std::abs(out.v[k]);
    }
    return out;
}

// Each AC is weighted first: 16c / w, rounded half away from zero and limited to the 12-bit range.
// Then sign(t) * (3q + 2) / 4 is added and the result divided by 2q with truncation. With w 16, q
// 2 and c 10: t = 168 / 16 = 10, plus 2 gives 12, and 12 / 4 = 3. A t of 0 stays 0 because its
// sign is 0.
Block ModelQuantMPEGIntra(const Block& in, int q, int s, const int32_t* w, int32_t* any)
{
    Block out;
    out.v[0] = int16_t(DcLevel(in.v[0], s));
    *any = 0;
    for (int k = 1; k < 64; k++) {
        const int64_t c = in.v[k];
        // w[k] is never zero here: the default matrices and RandomMatrix give every weight 1..255.
        int64_t t = c > 0 ? (16 * c + w[k] / 2) / w[k] : (16 * c - w[k] / 2) / w[k];
        t = Lim(t, -2048, 2047);
        const int64_t m = (3 * q + 2) / 4;
        t += Sign(t) * m;
        out.v[k] = int16_t(Lim(t / (2 * q), -2048, 2047));
        *any |= out.v[k];
    }
    return out;
}

// Divides by 2q through a reciprocal, mul = 65536 / q + 1, taking bits 17..31 of t * mul. At q 3,
// mul is 21846: t 6 gives 131076 >> 17 = 1, and t 5 gives 109230 >> 17 = 0. No 12-bit limit is
// applied, and sum adds magnitudes.
Block ModelQuantMPEGInter(const Block& in, int q, const int32_t* w, int32_t* sum)
{
    Block out;
    *sum = 0;
    const uint64_t mul = 65536 / q + 1;
    for (int k = 0; k < 64; k++) {
        const int64_t c = in.v[k];
        const uint64_t t = (16 * uint64_t(std::llabs(c)) + uint64_t(w[k]) / 2) / uint64_t(w[k]);
        // Only the low 32 bits of the product are kept. At q 1 (mul 65537) with a large t the
        // product passes 2^32, so the expected level wraps with it.
        const int64_t a = int64_t(((t * mul) & 0xFFFFFFFFu) >> 17);
        out.v[k] = int16_t(Sign(c) * a);
        *sum += int32_t(a);
    }
    return out;
}

// The MPEG-4 dequantisers saturate every result to -2048..2047 before the
// mismatch control, as ISO/IEC 14496-2 inverse quantisation does.
int64_t Sat(int64_t v)
{
    return Lim(v, -2048, 2047);
}

// The odd offset (q - 1) | 1 is q for odd q and q - 1 for even q. q 2 and level 1 give 4 + 1 = 5,
// q 3 gives 6 + 3 = 9, and q 31 with level -2047 gives -126945, saturated to -2048.
int64_t ModelH263Value(int64_t c, int q)
{
    return c == 0 ? 0 : Sat(2 * q * c + Sign(c) * ((q - 1) | 1));
}

// DC first gets the AC formula like every other position. Only for intra is it then replaced by
// the level times the luma scaler (block index 0..3) or the chroma scaler, saturated.
Block ModelDequantH263(const Block& in, int q, bool intra, int blockIndex, int luma, int chroma)
{
    Block out;
    for (int k = 0; k < 64; k++)
        out.v[k] = int16_t(ModelH263Value(in.v[k], q));
    if (intra)
        out.v[0] = int16_t(Sat(int64_t(in.v[0]) * (blockIndex <= 3 ? luma : chroma)));
    return out;
}

// Mismatch control: an even sum flips the parity of the last coefficient.
void ToggleLast(Block* b)
{
    // Odd values step down and even values step up: 0 goes to 1, 1 to 0, -1 to -2, 2047 to 2046
    // and -2048 to -2047. The result therefore stays inside the saturated range.
    b->v[63] = int16_t((b->v[63] & 1) ? b->v[63] - 1 : b->v[63] + 1);
}

// AC values are c * w * 2q / 16, truncated toward zero, then saturated. The parity check runs on
// the saturated values with DC included, and only when some value is nonzero. An all-zero intra
// block therefore stays zero, while a lone AC value of 2 makes the sum even and toggles position
// 63.
Block ModelDequantMPEGIntra(const Block& in, int q, int blockIndex, int luma, int chroma,
                            const int32_t* w)
{
    Block out;
    out.v[0] = int16_t(Sat(int64_t(in.v[0]) * (blockIndex <= 3 ? luma : chroma)));
    for (int k = 1; k < 64; k++) {
        const int64_t c = in.v[k];
        out.v[k] = int16_t(c == 0 ? 0 : Sat(c * w[k] * 2 * q / 16));
    }
    int64_t sum = 0, absSum = 0;
    for (int16_t v : out.v) {
        sum += v;
        absSum += std::abs(v);
    }
    if (absSum != 0 && sum % 2 == 0)
        ToggleLast(&out);
    return out;
}

// Value (2|c| + 1) * w * q / 16 with the sign restored afterwards: c 1, w 16 and q 3 give 9. No
// all-zero test comes first, so an empty block has sum 0 and ends with 1 at position 63.
Block ModelDequantMPEGInter(const Block& in, int q, const int32_t* w)
{
    Block out;
    int64_t sum = 0;
    for (int k = 0; k < 64; k++) {
        const int64_t c = in.v[k];
        const int64_t v = c == 0 ? 0 : Sign(c) * (((2 * std::llabs(c) + 1) * w[k] * q) / 16);
        out.v[k] = int16_t(Sat(v));
        sum += out.v[k];
    }
    if (sum % 2 == 0)
        ToggleLast(&out);
    return out;
}

// The older format's table dequantisers keep the low 16 bits of the product.
int16_t Low16(int64_t v)
{
    // Keeps the low 16 bits as two's complement: 4096 * 8 = 32768 becomes -32768, with no
    // saturation.
    return int16_t(uint16_t(uint64_t(v) & 0xFFFF));
}

// Arithmetic shift by 4 of a possibly negative value: floor division by 16.
int64_t FloorDiv16(int64_t v)
{
    // Rounds toward minus infinity, as a right shift by 4 does: -1 and -16 give -1, -17 gives -2,
    // and 17 gives 1.
    return v >= 0 ? v / 16 : -((-v + 15) / 16);
}

// Uses the default intra matrix only, and picks the scaler from q through the model functions:
// blocks 0..3 take luma, 4..7 chroma. DC and AC products wrap to 16 bits with no saturation and no
// parity control. At q 0 the DC scaler is 8 and every AC value is 0.
Block ModelIntraTable(const Block& in, int q, int blockIndex)
{
    Block out;
    const int scaler = blockIndex <= 3 ? ModelLuma(q) : ModelChroma(q);
    out.v[0] = Low16(int64_t(in.v[0]) * scaler);
    for (int k = 1; k < 64; k++) {
        const int64_t c = in.v[k];
        out.v[k] = c == 0 ? 0 : Low16(FloorDiv16(c * 2 * q * gDefaultIntraMatrix[k]));
    }
    return out;
}

// (2c + sign(c)) * q * w, floor-divided by 16: c 1, q 1 and w 16 give 48 / 16 = 3, and c -1 gives
// -3.
Block ModelInterTable(const Block& in, int q)
{
    Block out;
    for (int k = 0; k < 64; k++) {
        const int64_t c = in.v[k];
        out.v[k] = c == 0 ? 0 : Low16(FloorDiv16((2 * c + Sign(c)) * q * gDefaultInterMatrix[k]));
    }
    return out;
}

// --- sweeps -------------------------------------------------------------------

// Blocks that together put every int16 value at some position: block j holds
// base + k at position k, the positions permuted by a per-block rotation so
// that each value also meets other weights across quantisers.
std::vector<Block> AllLevelBlocks(int q)
{
    // The 1024 bases step by 64, so the blocks hold each of -32768..32767 exactly once. The
    // rotation (k + q + block number) & 63 moves a level to another position, and so another
    // weight, for each quantiser. The & of a negative sum still gives 0..63 in two's complement.
    std::vector<Block> blocks;
    for (int32_t base = -32768; base < 32768; base += 64) {
        Block b;
        for (int k = 0; k < 64; k++)
            b.v[(k + q + base / 64) & 63] = int16_t(base + k);
        blocks.push_back(b);
    }
    // Sparse blocks exercise the all-zero and single-level mismatch cases.
    Block zero{};
    blocks.push_back(zero);
    // Adds the empty block and eight single-level blocks at positions 0, 9, ..., 63 with levels
    // -30, -21, ..., 33, making 1033 blocks per q.
    for (int k = 0; k < 64; k += 9) {
        Block one{};
        one.v[k] = int16_t(k - 30);
        blocks.push_back(one);
    }
    return blocks;
}

std::vector<int32_t> RandomMatrix(uint32_t seed)
{
    // The fixed seed makes the matrix repeat from run to run. Weights fall in 1..255, so no
    // division by zero, and position 0 is set to 8.
    std::mt19937 rng(seed);
    std::vector<int32_t> m(64);
    for (int32_t& w : m)
        w = 1 + int32_t(rng() % 255);
    m[0] = 8;
    return m;
}

// An ASSERT here returns only from this helper, so each call reports its first differing position
// and the caller carries on.
void ExpectBlocksEqual(const Block& got, const Block& want, const char* what, int q)
{
    for (int k = 0; k < 64; k++)
        ASSERT_EQ(got.v[k], want.v[k]) << what << " q " << q << " position " << k;
}

// SetUp runs both Inits before every test, so each test starts with the tables present, even after
// ClampTablesBoundsAndLifecycle tears them down.
class Quant : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ClampTables_Init(), kStatusOK);
        ASSERT_EQ(QuantTables_Init(), kStatusOK);
    }
};

} // namespace

TEST_F(Quant, DCScalers)
{
    struct Case {
        int q, luma, chroma;
    };
    // The uint8_t cast wraps 256 + 5 to 5, so that case expects q 5's scalers, 10 and 9.
    const Case cases[] = {{0, 8, 8},   {1, 8, 8},    {4, 8, 8},   {5, 10, 9},  {8, 16, 10},
                          {9, 17, 11}, {24, 32, 18}, {25, 34, 19}, {31, 46, 25}, {32, 8, 8},
                          {255, 8, 8}, {256 + 5, 10, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(DCScalerLuma(uint8_t(c.q)), c.luma) << c.q;
        EXPECT_EQ(DCScalerChroma(uint8_t(c.q)), c.chroma) << c.q;
    }
    for (int q = 0; q < 256; q++) {
        EXPECT_EQ(DCScalerLuma(uint8_t(q)), ModelLuma(q)) << q;
        EXPECT_EQ(DCScalerChroma(uint8_t(q)), ModelChroma(q)) << q;
    }
    // Rows of the combined table run over q 0..31 and its eight columns over block indices: 0..3
    // luma, 4..7 chroma.
    for (int q = 0; q < 32; q++)
        for (int b = 0; b < 8; b++)
            EXPECT_EQ(gDCScalerTable[q][b], b < 4 ? ModelLuma(q) : ModelChroma(q)) << q << "," << b;
}

TEST_F(Quant, DefaultMatricesAndDequantTables)
{
    EXPECT_EQ(gDefaultIntraMatrix[0], 8);
    EXPECT_EQ(gDefaultIntraMatrix[7], 27);
    EXPECT_EQ(gDefaultIntraMatrix[63], 45);
    EXPECT_EQ(gDefaultInterMatrix[0], 16);
    EXPECT_EQ(gDefaultInterMatrix[63], 33);
    // Weights grow away from DC along rows and columns in both matrices.
    for (const int32_t* m : {gDefaultIntraMatrix, gDefaultInterMatrix})
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                if (c < 7) {
                    EXPECT_LE(m[8 * r + c], m[8 * r + c + 1]);
                }
                if (r < 7) {
                    EXPECT_LE(m[8 * r + c], m[8 * r + c + 8]);
                }
            }
    // Sums of the published tables, a check on the transcription.
    int64_t intraSum = 0, interSum = 0;
    for (int k = 0; k < 64; k++) {
        intraSum += gDefaultIntraMatrix[k];
        interSum += gDefaultInterMatrix[k];
    }
    EXPECT_EQ(intraSum, 1723);
    EXPECT_EQ(interSum, 1499);

    ASSERT_NE(gIntraDequantTable, nullptr);
    ASSERT_NE(gInterDequantTable, nullptr);
    // Both dequant tables must start on a 16-byte boundary. Their entries are 2q * w for intra and
    // q * w for inter, with the q 0 row all zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gIntraDequantTable) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gInterDequantTable) % 16, 0u);
    for (int q = 0; q < 32; q++)
        for (int k = 0; k < 64; k++) {
            ASSERT_EQ(gIntraDequantTable[q][k], 2 * q * gDefaultIntraMatrix[k]);
            ASSERT_EQ(gInterDequantTable[q][k], q * gDefaultInterMatrix[k]);
        }
}

TEST_F(Quant, ClampTablesBoundsAndLifecycle)
{
    // The clamp tables are indexed from -2048 to 2047, so each pointer addresses the middle of its
    // storage. Pixel clamping goes to 0..255, signed clamping to -255..255.
    for (int i = -2048; i <= 2047; i++) {
        ASSERT_EQ(gPixelClamp[i], i < 0 ? 0 : i > 255 ? 255 : i) << i;
        ASSERT_EQ(gSignedClamp[i], i < -255 ? -255 : i > 255 ? 255 : i) << i;
    }
    // The accessor saturates outside the table's span without indexing it.
    const struct {
        int32_t in;
        uint8_t out;
    } pins[] = {{INT32_MIN, 0}, {-2049, 0}, {-1, 0}, {0, 0}, {254, 254},
                {255, 255},     {2048, 255}, {INT32_MAX, 255}};
    for (const auto& p : pins)
        EXPECT_EQ(ClampPixel(p.in), p.out) << p.in;

    // Building again keeps the tables; a full term clears the pointers and a
    // later start-up builds them anew.
    int16_t* pixel = gPixelClamp;
    int16_t (*intra)[64] = gIntraDequantTable;
    EXPECT_EQ(ClampTables_Build(), 0);
    EXPECT_EQ(QuantTables_Build(), 0);
    EXPECT_EQ(gPixelClamp, pixel);
    EXPECT_EQ(gIntraDequantTable, intra);
    ClampTables_Term();
    QuantTables_Term();
    EXPECT_EQ(gPixelClamp, nullptr);
    EXPECT_EQ(gSignedClamp, nullptr);
    EXPECT_EQ(gIntraDequantTable, nullptr);
    EXPECT_EQ(gInterDequantTable, nullptr);

    // A failed allocation at either table of a pair leaves neither behind.
    const int64_t live = Mem_LiveCount();
    for (int n = 1; n <= 2; n++) {
        Mem_FailAfter(n);
        EXPECT_EQ(ClampTables_Init(), kStatusStartupFailed) << n;
        Mem_FailAfter(0);
        EXPECT_EQ(gPixelClamp, nullptr);
        EXPECT_EQ(gSignedClamp, nullptr);
        Mem_FailAfter(n);
        EXPECT_EQ(QuantTables_Init(), kStatusStartupFailed) << n;
        Mem_FailAfter(0);
        EXPECT_EQ(gIntraDequantTable, nullptr);
        EXPECT_EQ(gInterDequantTable, nullptr);
        EXPECT_EQ(Mem_LiveCount(), live);
    }
    // Create reports a failed allocation by returning null.
    Mem_FailAfter(1);
    EXPECT_EQ(QuantTableIntra_Create(), nullptr);
    Mem_FailAfter(0);

    // Rebuilds the tables so that tests run after this one find them again. 31 * 33 is the last
    // inter entry at q 31.
    ASSERT_EQ(ClampTables_Init(), kStatusOK);
    ASSERT_EQ(QuantTables_Init(), kStatusOK);
    EXPECT_EQ(gPixelClamp[300], 255);
    EXPECT_EQ(gInterDequantTable[31][63], 31 * 33);
}

TEST_F(Quant, QuantisersMatchModelOverAllLevelsAndQuantisers)
{
    const std::vector<int32_t> random = RandomMatrix(99);
    for (const int32_t* w : {gDefaultIntraMatrix, gDefaultInterMatrix, random.data()}) {
        for (int q = 1; q <= 31; q++) {
            // Odd q takes the luma scaler and even q the chroma one, so the DC path sees both
            // formulas. The H.263 quantisers take no weights and simply repeat once for each
            // matrix.
            const int s = (q & 1) ? ModelLuma(q) : ModelChroma(q);
            for (const Block& in : AllLevelBlocks(q)) {
                Block got, want;
                int32_t r, m;
                r = QuantH263_Intra(in.v, got.v, q, s, nullptr);
                want = ModelQuantH263Intra(in, q, s, &m);
                ExpectBlocksEqual(got, want, "QuantH263_Intra", q);
                ASSERT_EQ(r, m);
                r = QuantH263_Inter(in.v, got.v, q, nullptr);
                want = ModelQuantH263Inter(in, q, &m);
                ExpectBlocksEqual(got, want, "QuantH263_Inter", q);
                ASSERT_EQ(r, m);
                r = QuantMPEG_Intra(in.v, got.v, q, s, w);
                want = ModelQuantMPEGIntra(in, q, s, w, &m);
                ExpectBlocksEqual(got, want, "QuantMPEG_Intra", q);
                ASSERT_EQ(r, m);
                r = QuantMPEG_Inter(in.v, got.v, q, w);
                want = ModelQuantMPEGInter(in, q, w, &m);
                ExpectBlocksEqual(got, want, "QuantMPEG_Inter", q);
                ASSERT_EQ(r, m);
            }
        }
    }
}

TEST_F(Quant, ReferenceQuantisersAgreeWithTheInstalledOnes)
{
    // The reference forms pick intra by the macroblock flag 0x200 and the DC
    // scaler by q and block; they must give the portable kernels' levels
    // (the MPEG inter form excepted, which divides plainly where the kernel
    // multiplies by a reciprocal, and QuantH263, which stops at -2047). The
    // processor-specific quantisers differ as their own checks state.
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    for (int q = 1; q <= 31; q++) {
        for (const Block& in : AllLevelBlocks(q)) {
            for (int blockIndex : {3, 4}) {
                const int s = blockIndex <= 3 ? ModelLuma(q) : ModelChroma(q);
                Block got, want;
                int32_t m;
                // Block index 3 is the last luma index and 4 the first chroma one, so the two
                // scalers are both reached. 0x200 selects intra here and its absence inter.
                QuantH263_Ref(in.v, got.v, q, 0x200 | 0x100, blockIndex);
                QuantH263_Intra(in.v, want.v, q, s, nullptr);
                ExpectBlocksEqual(got, want, "QuantH263_Ref intra", q);
                QuantMPEG_Ref(in.v, got.v, q, 0x200, blockIndex);
                want = ModelQuantMPEGIntra(in, q, s, gDefaultIntraMatrix, &m);
                ExpectBlocksEqual(got, want, "QuantMPEG_Ref intra", q);
                // The fourth argument is 1 for intra and 0 for inter; the fifth is true for luma
                // blocks.
                QuantH263(in.v, got.v, uint8_t(q), 1, blockIndex <= 3);
                want = ModelQuantH263Intra(in, q, s, &m);
                // QuantH263 floors levels at -2047, so the model's -2048 is raised to match.
                for (int16_t& v : want.v)
                    v = std::max<int16_t>(v, -2047);
                ExpectBlocksEqual(got, want, "QuantH263 intra", q);
            }
            Block got, want;
            int32_t m;
            QuantH263_Ref(in.v, got.v, q, 0x100 | 0x400, 0);
            QuantH263_Inter(in.v, want.v, q, nullptr);
            ExpectBlocksEqual(got, want, "QuantH263_Ref inter", q);
            QuantH263(in.v, got.v, uint8_t(q), 0, 1);
            want = ModelQuantH263Inter(in, q, &m);
            for (int16_t& v : want.v)
                v = std::max<int16_t>(v, -2047);
            ExpectBlocksEqual(got, want, "QuantH263 inter", q);
            QuantMPEG_Ref(in.v, got.v, q, 0, 0);
            // Expected levels for the reference MPEG inter form: weighted and rounded as in the
            // intra model, then divided by 2q with no added offset and no limit before the
            // division.
            for (int k = 0; k < 64; k++) {
                const int64_t c = in.v[k], w = gDefaultInterMatrix[k];
                const int64_t t = c > 0 ? (16 * c + w / 2) / w : (16 * c - w / 2) / w;
                want.v[k] = int16_t(Lim(t / (2 * q), -2048, 2047));
            }
            ExpectBlocksEqual(got, want, "QuantMPEG_Ref inter", q);
        }
    }
    // At q 1 a coefficient of -4096 is level -2048 for the kernel, -2047 here.
    Block in{}, out{};
    in.v[5] = -4096;
    QuantH263(in.v, out.v, 1, 1, 1);
    EXPECT_EQ(out.v[5], -2047);
    // q 0 copies the block as it is.
    for (int k = 0; k < 64; k++)
        in.v[k] = int16_t(1000 * k - 30000);
    QuantH263(in.v, out.v, 0, 1, 1);
    EXPECT_EQ(std::memcmp(in.v, out.v, sizeof(in.v)), 0);
    Codec_Shutdown();
}

TEST_F(Quant, DequantisersMatchModelOverAllLevelsAndQuantisers)
{
    const std::vector<int32_t> random = RandomMatrix(7);
    for (const int32_t* w : {gDefaultIntraMatrix, gDefaultInterMatrix, random.data()}) {
        for (int q = 1; q <= 31; q++) {
            const int luma = ModelLuma(q), chroma = ModelChroma(q);
            for (const Block& in : AllLevelBlocks(q)) {
                // The low byte of position 5, taken mod 6, gives a block index 0..5 that changes
                // from block to block, so both DC scalers are reached.
                const int blockIndex = (in.v[5] & 0xFF) % 6;
                // The in-place form and the copying form give the same values.
                auto check = [&](const char* name, const Block& want, auto inPlace, auto copy) {
                    Block b = in, out;
                    inPlace(b.v);
                    ExpectBlocksEqual(b, want, name, q);
                    copy(in.v, out.v);
                    ExpectBlocksEqual(out, want, name, q);
                };
                check("DequantH263_Intra", ModelDequantH263(in, q, true, blockIndex, luma, chroma),
                      [&](int16_t* b) { DequantH263_Intra(b, q, blockIndex, luma, chroma, nullptr); },
                      [&](const int16_t* i, int16_t* o) {
                          DequantH263_IntraCopy(i, o, q, blockIndex, luma, chroma, nullptr);
                      });
                check("DequantH263_Inter", ModelDequantH263(in, q, false, 0, 0, 0),
                      [&](int16_t* b) { DequantH263_Inter(b, q, nullptr); },
                      [&](const int16_t* i, int16_t* o) { DequantH263_InterCopy(i, o, q, nullptr); });
                check("DequantMPEG_Intra", ModelDequantMPEGIntra(in, q, blockIndex, luma, chroma, w),
                      [&](int16_t* b) { DequantMPEG_Intra(b, q, blockIndex, luma, chroma, w); },
                      [&](const int16_t* i, int16_t* o) {
                          DequantMPEG_IntraCopy(i, o, q, blockIndex, luma, chroma, w);
                      });
                check("DequantMPEG_Inter", ModelDequantMPEGInter(in, q, w),
                      [&](int16_t* b) { DequantMPEG_Inter(b, q, w); },
                      [&](const int16_t* i, int16_t* o) { DequantMPEG_InterCopy(i, o, q, w); });
            }
        }
    }
}

TEST_F(Quant, TableDequantisersMatchModel)
{
    // Starts at q 0, which these table forms accept, and covers block indices 0..7.
    for (int q = 0; q <= 31; q++) {
        for (const Block& in : AllLevelBlocks(q)) {
            Block got;
            for (int b = 0; b < 8; b++) {
                DequantMPEG_IntraTable(in.v, got.v, q, b);
                ExpectBlocksEqual(got, ModelIntraTable(in, q, b), "DequantMPEG_IntraTable", q);
            }
            DequantMPEG_InterTable(in.v, got.v, q);
            ExpectBlocksEqual(got, ModelInterTable(in, q), "DequantMPEG_InterTable", q);
        }
    }
}

// Hand-worked values, independent of the model above.
TEST_F(Quant, WorkedExamples)
{
    Block b{}, out{};

    // H.263 reconstruction: 2q|c| + q (odd q) or 2q|c| + q - 1 (even q).
    const struct {
        int q, level, value;
    } h263[] = {{1, 1, 3}, {1, -1, -3}, {2, 1, 5}, {3, 1, 9}, {31, 2047, 2047}, {31, -2047, -2048}};
    for (const auto& c : h263) {
        b = Block{};
        b.v[10] = int16_t(c.level);
        DequantH263_Inter(b.v, c.q, nullptr);
        EXPECT_EQ(b.v[10], c.value) << "q " << c.q << " level " << c.level;
    }

    // Intra DC: 300 * 8 saturates to 2047.
    b = Block{};
    b.v[0] = 300;
    // Block index 0 takes the luma scaler 8 rather than the chroma 9, so 300 * 8 = 2400 saturates
    // to 2047.
    DequantH263_Intra(b.v, 4, 0, 8, 9, nullptr);
    EXPECT_EQ(b.v[0], 2047);

    // Inter H.263 quantiser at q = 4: zero below 10, one for 10..17.
    for (int c = -20; c <= 20; c++) {
        b = Block{};
        b.v[3] = int16_t(c);
        QuantH263_Inter(b.v, out.v, 4, nullptr);
        const int a = std::abs(c);
        // For |c| above 17 the value is compared with itself, so only the 0 and ±1 bands are
        // checked.
        EXPECT_EQ(out.v[3], a < 10 ? 0 : a <= 17 ? (c < 0 ? -1 : 1) : out.v[3]) << c;
    }

    // Intra DC quantisation: 0 becomes 1; 2047 / 8 rounds to 256, kept at 254.
    b = Block{};
    // Returns 0 because no AC level is nonzero.
    EXPECT_EQ(QuantH263_Intra(b.v, out.v, 5, 8, nullptr), 0);
    EXPECT_EQ(out.v[0], 1);
    b.v[0] = 2047;
    // Scaler 8: (2047 + 4) / 8 = 256, limited to 254.
    QuantMPEG_Intra(b.v, out.v, 5, 8, gDefaultIntraMatrix);
    EXPECT_EQ(out.v[0], 254);

    // MPEG mismatch control: all-zero inter block ends with 1, intra stays 0.
    b = Block{};
    // The sum 0 is even, so position 63 goes from 0 to 1. The intra form skips its parity step
    // because every value is zero.
    DequantMPEG_Inter(b.v, 3, gDefaultInterMatrix);
    for (int k = 0; k < 63; k++)
        EXPECT_EQ(b.v[k], 0);
    EXPECT_EQ(b.v[63], 1);
    b = Block{};
    DequantMPEG_Intra(b.v, 3, 0, 8, 8, gDefaultIntraMatrix);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(b.v[k], 0);

    // One AC level 1 at weight 16, q = 1: value 2, even sum, last toggled.
    std::vector<int32_t> w(64, 16);
    b = Block{};
    b.v[9] = 1;
    // At q 1 and weight 16, 1 * 16 * 2 / 16 = 2, so the sum is even and position 63 goes from 0 to
    // 1.
    DequantMPEG_Intra(b.v, 1, 0, 8, 8, w.data());
    EXPECT_EQ(b.v[9], 2);
    EXPECT_EQ(b.v[63], 1);
    b = Block{};
    // A level 1 at position 63 dequantises to 2, the sum is even, and the toggle makes it 3.
    b.v[63] = 1;
    DequantMPEG_Intra(b.v, 1, 0, 8, 8, w.data());
    EXPECT_EQ(b.v[63], 3);
}

TEST_F(Quant, QuantTablesAndInstalledSlots)
{
    VantoHooks h;
    // Zeroing first means a slot the portable level leaves unset would read as null rather than as
    // stale bytes.
    std::memset(&h, 0, sizeof h);
    Hooks_InitForcedLevels(&h, 0);  // the portable table
    EXPECT_EQ(h.QuantH263_Inter, &QuantH263_Inter);
    EXPECT_EQ(h.QuantH263_Intra, &QuantH263_Intra);
    EXPECT_EQ(h.QuantMPEG_Inter, &QuantMPEG_Inter);
    EXPECT_EQ(h.QuantMPEG_Intra, &QuantMPEG_Intra);
    EXPECT_EQ(h.DequantMPEG_InterTable, &DequantMPEG_InterTable);
    EXPECT_EQ(h.DequantMPEG_IntraTable, &DequantMPEG_IntraTable);
    EXPECT_EQ(h.DequantH263_Intra, &DequantH263_Intra);
    EXPECT_EQ(h.DequantH263_Inter, &DequantH263_Inter);
    EXPECT_EQ(h.DequantMPEG_Intra, &DequantMPEG_Intra);
    EXPECT_EQ(h.DequantMPEG_Inter, &DequantMPEG_Inter);
    EXPECT_EQ(h.DequantH263_IntraCopy, &DequantH263_IntraCopy);
    EXPECT_EQ(h.DequantH263_InterCopy, &DequantH263_InterCopy);
    EXPECT_EQ(h.DequantMPEG_IntraCopy, &DequantMPEG_IntraCopy);
    EXPECT_EQ(h.DequantMPEG_InterCopy, &DequantMPEG_InterCopy);

    // Freshly created tables must hold 64 zeros. Fill copies the matrix in, and Free is also
    // expected to accept null.
    QuantTable* tables[2] = {h.QuantTableIntra_Create(), h.QuantTableInter_Create()};
    const int32_t* matrices[2] = {gDefaultIntraMatrix, gDefaultInterMatrix};
    for (int i = 0; i < 2; i++) {
        ASSERT_NE(tables[i], nullptr);
        for (int k = 0; k < 64; k++)
            EXPECT_EQ(tables[i][k], 0);
    }
    h.QuantTableIntra_Fill(matrices[0], tables[0]);
    h.QuantTableInter_Fill(matrices[1], tables[1]);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(std::memcmp(tables[i], matrices[i], 64 * sizeof(int32_t)), 0);
    h.QuantTableIntra_Free(tables[0]);
    h.QuantTableInter_Free(tables[1]);
    h.QuantTableIntra_Free(nullptr);
    h.QuantTableInter_Free(nullptr);
}
