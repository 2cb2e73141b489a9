// The MMX level's quantiser-matrix tables: the weights every table starts
// with, then k * q * W[j] for each quantiser.
#include <cstring>

#include "Intel/Source/IntelQuantizerWrapper.h"
#include "KernelCheck.h"
#include "core/Memory.h"
#include "core/QuantTables.h"

namespace {

// The table must begin with the 64 int32 weights byte for byte, and row q (1 to 31) must hold
// int16(k * q * W[j]); for example, intra weight 255 at q = 31 with k = 2 gives 15810.
void ExpectTable(const QuantTable* table, const int32_t* weights, int32_t k)
{
    EXPECT_EQ(memcmp(table, weights, 64 * sizeof(int32_t)), 0);
    for (int32_t q = 1; q <= 31; q++)
        for (int j = 0; j < 64; j++)
            ASSERT_EQ(MmxQuantTable_Row(table, q)[j], int16_t(k * q * weights[j])) << "q " << q << " j " << j;
}

// Steps run in a fixed order: create both tables, check the zero fill, fill and verify, refill,
// compare against a portable table, free, then force allocation failures.
void CheckQuantTables(const kcheck::Context& c)
{
    const VantoHooks& h = c.simd;
    QuantTable* intra = h.QuantTableIntra_Create();
    QuantTable* inter = h.QuantTableInter_Create();
    // Every step below dereferences both tables, so a failed create stops the check here.
    ASSERT_TRUE(intra && inter);
    // Zero-filled over the whole table (a short allocation shows under ASan).
    const auto* bytes = reinterpret_cast<const uint8_t*>(intra);
    // Only the intra table's bytes are checked for the zero fill.
    for (size_t i = 0; i < sizeof(MmxQuantTable); i++)
        ASSERT_EQ(bytes[i], 0) << i;

    h.QuantTableIntra_Fill(gDefaultIntraMatrix, intra);
    h.QuantTableInter_Fill(gDefaultInterMatrix, inter);
    // The intra rows use k = 2 and the inter rows use k = 1.
    ExpectTable(intra, gDefaultIntraMatrix, 2);
    ExpectTable(inter, gDefaultInterMatrix, 1);
    // These are spot checks of the leading entries: 16 = 2 * 1 * 8 for intra at q = 1, and 192 = 1
    // * 12 * 16 for inter at q = 12.
    const int16_t intraQ1[] = {16, 34, 36, 38, 42, 46, 50, 54}, intraQ31[] = {496, 1054, 1116, 1178};
    const int16_t interQ12[] = {192, 204, 216, 228}, interQ31[] = {496, 527, 558, 589};
    EXPECT_EQ(memcmp(MmxQuantTable_Row(intra, 1), intraQ1, sizeof intraQ1), 0);
    EXPECT_EQ(memcmp(MmxQuantTable_Row(intra, 31), intraQ31, sizeof intraQ31), 0);
    EXPECT_EQ(memcmp(MmxQuantTable_Row(inter, 12), interQ12, sizeof interQ12), 0);
    EXPECT_EQ(memcmp(MmxQuantTable_Row(inter, 31), interQ31, sizeof interQ31), 0);

    // A refill replaces the weights and every row; the largest weight still fits.
    int32_t weights[64];
    for (int j = 0; j < 64; j++)
        weights[j] = c.rng.Range(1, 255);
    // 2 * 31 * 255 = 15810 stays below 32767, so the int16 cast in ExpectTable cannot hide a wrap.
    weights[5] = 255;
    h.QuantTableIntra_Fill(weights, intra);
    ExpectTable(intra, weights, 2);
    EXPECT_EQ(MmxQuantTable_Row(intra, 31)[5], 15810);

    // The portable MPEG quantisers read only the weights, so they give the
    // same levels with either kind of table.
    QuantTable* portable = c.ref.QuantTableIntra_Create();
    c.ref.QuantTableIntra_Fill(weights, portable);
    int16_t src[64], a[64], b[64];
    for (int i = 0; i < 50; i++) {
        for (int16_t& v : src)
            v = int16_t(c.rng.Range(-2048, 2047));
        int32_t q = c.rng.Range(1, 31);
        // The portable quantiser must return the same value and levels whether it is given a
        // portable table or an MMX-filled one.
        EXPECT_EQ(c.ref.QuantMPEG_Intra(src, a, q, 8, portable), c.ref.QuantMPEG_Intra(src, b, q, 8, intra));
        EXPECT_EQ(memcmp(a, b, sizeof a), 0);
        EXPECT_EQ(c.ref.QuantMPEG_Inter(src, a, q, portable), c.ref.QuantMPEG_Inter(src, b, q, intra));
        EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    }
    c.ref.QuantTableIntra_Free(portable);

    h.QuantTableIntra_Free(intra);
    h.QuantTableInter_Free(inter);
    // Freeing a null table must return without faulting.
    h.QuantTableIntra_Free(nullptr);
    h.QuantTableInter_Free(nullptr);

    // Each create runs after Mem_FailAfter(1) and must return nullptr; the count is set back to 0
    // afterwards.
    Mem_FailAfter(1);
    EXPECT_EQ(h.QuantTableIntra_Create(), nullptr);
    Mem_FailAfter(1);
    EXPECT_EQ(h.QuantTableInter_Create(), nullptr);
    Mem_FailAfter(0);
}

}  // namespace

// The same check is registered once for each of the six table hooks it exercises.
KELO_KERNEL_CHECK(435, CheckQuantTables, "QuantTableIntra_Create_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(436, CheckQuantTables, "QuantTableInter_Create_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(437, CheckQuantTables, "QuantTableIntra_Fill_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(438, CheckQuantTables, "QuantTableInter_Fill_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(439, CheckQuantTables, "QuantTableIntra_Free_MMX", nullptr, nullptr);
KELO_KERNEL_CHECK(440, CheckQuantTables, "QuantTableInter_Free_MMX", nullptr, nullptr);
