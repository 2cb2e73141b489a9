// The processor-specific quantisers against a model of their own arithmetic
// over every int16 input at every q, plus their stated bounds against the
// portable kernels; the dequantisers against the portable kernels (the H.263
// ones over every level, the MPEG ones over random weights and levels).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Intel/Source/IntelCpuFeatures.h"
#include "Intel/Source/IntelQuantizer.h"
#include "Intel/Source/IntelQuantizerWrapper.h"
#include "KernelCheck.h"
#include "core/QuantTables.h"

namespace {

// |c| less the dead zone (not below 0), times floor(65536 / 2q) + 1, upper
// 16 bits, with the sign of c.
int ModelLevel(int c, int q, bool inter)
{
    const int t = std::max(0, std::abs(c) - (inter ? q >> 1 : 0));
    const int l = int((int64_t(t) * (65536 / (2 * q) + 1)) >> 16);
    return c < 0 ? -l : l;
}

// Both blocks against guard pages: 64 coefficients in, 64 levels out.
struct GuardedPair {
    kcheck::Guarded gin{128}, gout{128};
    int16_t* in = reinterpret_cast<int16_t*>(gin.Tail(128));
    int16_t* out = reinterpret_cast<int16_t*>(gout.Tail(128));
};

void CheckQuantInter(const kcheck::Context& c)
{
    GuardedPair b;
    int16_t ref[64];
    for (int q = 1; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            int32_t sum = 0;
            for (int k = 0; k < 64; k++) {
                b.in[k] = int16_t(base + k);
                sum += std::abs(ModelLevel(b.in[k], q, true));
            }
            // The exact sum of the magnitudes: a 16-bit lane sum could wrap
            // and make the encoder drop a coded block.
            ASSERT_EQ(c.simd.QuantH263_Inter(b.in, b.out, q, nullptr), sum) << "q " << q << " base " << base;
            c.ref.QuantH263_Inter(b.in, ref, q, nullptr);
            for (int k = 0; k < 64; k++) {
                const int v = b.in[k];
                ASSERT_EQ(b.out[k], ModelLevel(v, q, true)) << "q " << q << " c " << v;
                // One larger at most than the portable division, and only
                // from |c| = 1130; the portable kernel limits levels to 2047.
                if (std::abs(v) < 1130) {
                    ASSERT_EQ(b.out[k], ref[k]) << "q " << q << " c " << v;
                } else if (std::abs(b.out[k]) <= 2047) {
                    ASSERT_LE(std::abs(b.out[k] - ref[k]), 1) << "q " << q << " c " << v;
                }
            }
        }
    }
    struct Case {
        int q, c, level;
    };
    const Case cases[] = {{31, 76, 0}, {31, 77, 1}, {31, 1129, 17}, {31, 1130, 18}, {31, -1130, -18},
                          {1, 1, 0},   {1, 2, 1},   {1, -3, -1}};
    for (const Case& k : cases) {
        std::fill(b.in, b.in + 64, int16_t(0));
        b.in[0] = int16_t(k.c);
        EXPECT_EQ(c.simd.QuantH263_Inter(b.in, b.out, k.q, nullptr), std::abs(k.level));
        EXPECT_EQ(b.out[0], k.level) << "q " << k.q << " c " << k.c;
    }
    std::fill(b.in, b.in + 64, int16_t(8000));
    EXPECT_EQ(c.simd.QuantH263_Inter(b.in, b.out, 1, nullptr), 256000);
}
KELO_KERNEL_CHECK(474, CheckQuantInter, "QuantH263_Inter_MMX", nullptr, "QuantH263_Inter_SSE2");

void CheckQuantIntra(const kcheck::Context& c)
{
    GuardedPair b;
    int16_t ref[64];
    for (int q = 1; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            for (int k = 0; k < 64; k++)
                b.in[k] = int16_t(base + k);
            const int32_t any = c.simd.QuantH263_Intra(b.in, b.out, q, 8, nullptr);
            c.ref.QuantH263_Intra(b.in, ref, q, 8, nullptr);
            bool anyAc = false;
            for (int k = 1; k < 64; k++) {
                const int v = b.in[k];
                ASSERT_EQ(b.out[k], ModelLevel(v, q, false)) << "q " << q << " c " << v;
                if (std::abs(v) < 1115) {
                    ASSERT_EQ(b.out[k], ref[k]) << "q " << q << " c " << v;
                }
                anyAc |= b.out[k] != 0;
            }
            ASSERT_EQ(any, anyAc ? 1 : 0);
        }
    }
    const int acCases[][2] = {{61, 0}, {62, 1}, {1114, 17}, {-1115, -18}};
    for (const auto& k : acCases) {
        std::fill(b.in, b.in + 64, int16_t(0));
        b.in[7] = int16_t(k[0]);
        EXPECT_EQ(c.simd.QuantH263_Intra(b.in, b.out, 31, 8, nullptr), k[1] != 0);
        EXPECT_EQ(b.out[7], k[1]) << "c " << k[0];
    }
    // DC with scaler 8: the rounded quotient, without the portable 1..254 limit.
    const int dcCases[][2] = {{2040, 255}, {2036, 255}, {2035, 254}, {4, 1}, {3, 0}, {-3, 0}};
    for (const auto& d : dcCases) {
        std::fill(b.in, b.in + 64, int16_t(0));
        b.in[0] = int16_t(d[0]);
        EXPECT_EQ(c.simd.QuantH263_Intra(b.in, b.out, 5, 8, nullptr), 0) << "a DC alone codes no AC";
        EXPECT_EQ(b.out[0], d[1]) << "dc " << d[0];
    }
}
KELO_KERNEL_CHECK(475, CheckQuantIntra, "QuantH263_Intra_MMX", "QuantH263_Intra_MMXEXT", nullptr);

// A source block on a read-only page: a kernel that writes its const input faults.
class ReadOnlyBlock {
public:
    ReadOnlyBlock() { p_ = static_cast<int16_t*>(mmap(nullptr, page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)); }
    ~ReadOnlyBlock() { munmap(p_, page_); }
    const int16_t* Hold(const int16_t* v)
    {
        mprotect(p_, page_, PROT_READ | PROT_WRITE);
        std::memcpy(p_, v, 128);
        mprotect(p_, page_, PROT_READ);
        return p_;
    }

private:
    size_t page_ = size_t(sysconf(_SC_PAGESIZE));
    int16_t* p_;
};

// Every int16 level at every q, in place and copying (now and then from a
// read-only source): the portable copying kernel's results, so no product
// wraps. The intra forms take a random DC, block and DC scalers.
template <bool copy, bool intra>
void SweepDequantH263(const kcheck::Context& c, GuardedPair& b)
{
    ReadOnlyBlock src;
    int16_t levels[64], want[64];
    for (int q = 1; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            for (int k = 0; k < 64; k++)
                levels[k] = int16_t(base + k);
            int blockIndex = 0, luma = 8, chroma = 8;
            if (intra) {
                levels[0] = int16_t(c.rng.Next());
                blockIndex = c.rng.Range(0, 5), luma = c.rng.Range(8, 46), chroma = c.rng.Range(8, 25);
                c.ref.DequantH263_IntraCopy(levels, want, q, blockIndex, luma, chroma, nullptr);
            } else {
                c.ref.DequantH263_InterCopy(levels, want, q, nullptr);
            }
            const int16_t* in = copy && base % 4096 == 0 ? src.Hold(levels) : levels;
            std::memcpy(b.out, levels, sizeof levels);
            if (copy && intra)
                c.simd.DequantH263_IntraCopy(in, b.out, q, blockIndex, luma, chroma, nullptr);
            else if (copy)
                c.simd.DequantH263_InterCopy(in, b.out, q, nullptr);
            else if (intra)
                c.simd.DequantH263_Intra(b.out, q, blockIndex, luma, chroma, nullptr);
            else
                c.simd.DequantH263_Inter(b.out, q, nullptr);
            ASSERT_EQ(0, std::memcmp(want, b.out, sizeof want)) << "q " << q << " base " << base;
        }
    }
}

template <bool copy>
void CheckDequantH263(const kcheck::Context& c)
{
    GuardedPair b;
    SweepDequantH263<copy, false>(c, b);
    const int cases[][3] = {{31, 1, 93},     {31, -1, -93},   {31, 16, 1023},  {31, 33, 2047},  {31, -33, -2048},
                            {31, 528, 2047}, {31, 529, 2047}, {1, 1023, 2047}, {1, 1024, 2047}, {1, -1024, -2048}};
    for (const auto& k : cases) {
        std::fill(b.out, b.out + 64, int16_t(0));
        b.out[0] = int16_t(k[1]);
        c.simd.DequantH263_Inter(b.out, k[0], nullptr);
        EXPECT_EQ(b.out[0], k[2]) << "q " << k[0] << " level " << k[1];
    }
}

KELO_KERNEL_CHECK(428, CheckDequantH263<false>, "DequantH263_Inter_MMX", nullptr, "DequantH263_Inter_SSE2");

KELO_KERNEL_CHECK(432, CheckDequantH263<true>, "DequantH263_InterCopy_MMX", nullptr, "DequantH263_InterCopy_SSE2");

// Quantiser tables made and filled by the table under test's own slots; the
// portable dequantisers read only the weights.
struct TablePair {
    const VantoHooks& h;
    QuantTable* intra;
    QuantTable* inter;
    explicit TablePair(const VantoHooks& hooks)
        : h(hooks), intra(hooks.QuantTableIntra_Create()), inter(hooks.QuantTableInter_Create())
    {
    }
    ~TablePair()
    {
        h.QuantTableIntra_Free(intra);
        h.QuantTableInter_Free(inter);
    }
    void Fill(const int32_t* w)
    {
        h.QuantTableIntra_Fill(w, intra);
        h.QuantTableInter_Fill(w, inter);
    }
};

int16_t RandomLevel(kcheck::Rng& rng, int mode)
{
    switch (mode) {
    case 0: return int16_t(rng.Range(-3, 3));
    case 1: return int16_t(rng.Range(-2048, 2048));
    default: return int16_t(rng.Next());
    }
}

// Random weights (the default matrices, small weights, any weight) and
// sparse or dense blocks of small, in-range and arbitrary levels.
void RandomCase(kcheck::Rng& rng, int b, const int32_t* defaults, int32_t* w, int16_t* levels)
{
    for (int j = 0; j < 64; j++)
        w[j] = b % 3 == 0 ? defaults[j] : rng.Range(1, b % 3 == 1 ? 8 : 255);
    std::fill(levels, levels + 64, int16_t(0));
    for (int n = b % 5 == 0 ? 64 : rng.Range(0, 3); n > 0; n--)
        levels[rng.Range(0, 63)] = RandomLevel(rng, b % 3);
}

// The MMX MPEG intra dequantiser made wrong by one at position k and at 62.
template <int k>
void OffByOne(int16_t* blk, int32_t q, int32_t blockIndex, int32_t luma, int32_t chroma, const QuantTable* table)
{
    DequantMPEG_Intra_MMX(blk, q, blockIndex, luma, chroma, table);
    blk[k]++;
    blk[62]++;
}
template <int k>
void OffByOneCopy(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex, int32_t luma, int32_t chroma,
                  const QuantTable* table)
{
    DequantMPEG_IntraCopy_MMX(levels, out, q, blockIndex, luma, chroma, table);
    out[k]++;
    out[62]++;
}

// MPEG intra: exactly the portable results for every weight and level (the
// product rounded toward zero, the DC saturated, mismatch control on every
// block that is not all zero), in place and copying from a read-only source.
template <bool copy>
void CheckDequantMpegIntra(const kcheck::Context& c)
{
    GuardedPair b;
    ReadOnlyBlock src;
    TablePair tables(c.simd);
    for (int i = 0; i < 4000; i++) {
        int32_t w[64];
        int16_t levels[64], want[64];
        RandomCase(c.rng, i, gDefaultIntraMatrix, w, levels);
        tables.Fill(w);
        const int q = c.rng.Range(1, 31), blockIndex = c.rng.Range(0, 5);
        const int luma = c.rng.Range(8, 47), chroma = c.rng.Range(8, 27);
        c.ref.DequantMPEG_IntraCopy(levels, want, q, blockIndex, luma, chroma, w);
        if (copy) {
            c.simd.DequantMPEG_IntraCopy(i % 10 == 0 ? src.Hold(levels) : levels, b.out, q, blockIndex, luma, chroma,
                                         tables.intra);
        } else {
            std::memcpy(b.out, levels, sizeof levels);
            c.simd.DequantMPEG_Intra(b.out, q, blockIndex, luma, chroma, tables.intra);
        }
        ASSERT_EQ(0, std::memcmp(want, b.out, sizeof want)) << "block " << i << " q " << q;
        // The check routine of the same kernel finds no difference either.
        const DequantCheckDifference d =
            copy ? DequantMPEG_IntraCopy_MMX_Check(levels, q, blockIndex, luma, chroma, w)
                 : DequantMPEG_Intra_MMX_Check(levels, q, blockIndex, luma, chroma, w);
        ASSERT_EQ(d.position, -1) << "block " << i << ": " << d.simd << " against " << d.portable;
    }

    // A kernel that differs is named at its first difference, with both
    // values: one result off by one at position k, and another at 62 after it.
    int16_t levels[64] = {};
    levels[0] = 40;
    levels[3] = -7;
    levels[20] = 5;
    int16_t want[64];
    c.ref.DequantMPEG_IntraCopy(levels, want, 6, 4, 10, 12, gDefaultIntraMatrix);
    const struct {
        DequantIntraFn inPlace;
        DequantIntraCopyFn copying;
        int32_t at;
    } broken[] = {{OffByOne<0>, OffByOneCopy<0>, 0}, {OffByOne<20>, OffByOneCopy<20>, 20},
                  {OffByOne<61>, OffByOneCopy<61>, 61}};
    for (const auto& k : broken) {
        const DequantCheckDifference d =
            copy ? DequantMPEG_IntraCopy_MMX_Check(levels, 6, 4, 10, 12, gDefaultIntraMatrix, k.copying)
                 : DequantMPEG_Intra_MMX_Check(levels, 6, 4, 10, 12, gDefaultIntraMatrix, k.inPlace);
        EXPECT_EQ(d.position, k.at);
        EXPECT_EQ(d.portable, want[k.at]) << "at " << k.at;
        EXPECT_EQ(d.simd, want[k.at] + 1) << "at " << k.at;
    }

    const DequantIntraFn dequant = c.simd.DequantMPEG_Intra;
    tables.Fill(gDefaultIntraMatrix);
    // DC alone: 100 by the luma or the chroma scaler, then mismatch control.
    for (int blockIndex : {0, 4}) {
        std::fill(b.out, b.out + 64, int16_t(0));
        b.out[0] = 100;
        dequant(b.out, 4, blockIndex, 8, 9, tables.intra);
        EXPECT_EQ(b.out[0], blockIndex ? 900 : 800);
        EXPECT_EQ(b.out[63], 1);
    }
    // A DC whose product passes 2047 saturates; an all-zero block stays zero.
    std::fill(b.out, b.out + 64, int16_t(0));
    b.out[0] = 2000;
    dequant(b.out, 4, 0, 46, 9, tables.intra);
    EXPECT_EQ(b.out[0], 2047);
    std::fill(b.out, b.out + 64, int16_t(0));
    dequant(b.out, 4, 0, 8, 9, tables.intra);
    EXPECT_EQ(std::count(b.out, b.out + 64, 0), 64);
    // Weight 1: -1 at q = 1 gives -2 / 16, rounded toward zero; a lone 2 at
    // position 1 (q = 16) is an even sum, so position 63 toggles.
    int32_t ones[64];
    std::fill(ones, ones + 64, 1);
    tables.Fill(ones);
    std::fill(b.out, b.out + 64, int16_t(0));
    b.out[10] = -1;
    dequant(b.out, 1, 0, 8, 8, tables.intra);
    EXPECT_EQ(b.out[10], 0);
    std::fill(b.out, b.out + 64, int16_t(0));
    b.out[1] = 1;
    dequant(b.out, 16, 0, 8, 8, tables.intra);
    EXPECT_EQ(b.out[1], 2);
    EXPECT_EQ(b.out[63], 1);
}

KELO_KERNEL_CHECK(429, CheckDequantMpegIntra<false>, "DequantMPEG_Intra_MMX", nullptr, nullptr);

KELO_KERNEL_CHECK(433, CheckDequantMpegIntra<true>, "DequantMPEG_IntraCopy_MMX", nullptr, nullptr);

// MPEG inter: the portable results, except that a negative result stops at
// -2047 where the portable one reaches -2048 (and mismatch control then sees
// another parity).
template <bool copy>
void CheckDequantMpegInter(const kcheck::Context& c)
{
    GuardedPair b;
    ReadOnlyBlock src;
    TablePair tables(c.simd);
    int reported = 0;
    for (int i = 0; i < 4000; i++) {
        int32_t w[64];
        int16_t levels[64], want[64];
        RandomCase(c.rng, i, gDefaultInterMatrix, w, levels);
        tables.Fill(w);
        const int q = c.rng.Range(1, 31);
        c.ref.DequantMPEG_InterCopy(levels, want, q, w);
        if (copy) {
            c.simd.DequantMPEG_InterCopy(i % 10 == 0 ? src.Hold(levels) : levels, b.out, q, tables.inter);
        } else {
            std::memcpy(b.out, levels, sizeof levels);
            c.simd.DequantMPEG_Inter(b.out, q, tables.inter);
        }
        const bool clipped = std::count_if(want, want + 64, [](int16_t v) { return v < -2047; }) != 0;
        // The check routine reports the first position where the kernel and
        // its twin differ: where the portable kernel takes a result down to
        // -2048 (unless mismatch control evens them out at position 63).
        const DequantCheckDifference d =
            copy ? DequantMPEG_InterCopy_MMX_Check(levels, q, w) : DequantMPEG_Inter_MMX_Check(levels, q, w);
        const int16_t* differs = std::mismatch(b.out, b.out + 64, want).first;
        ASSERT_EQ(d.position, differs == b.out + 64 ? -1 : int32_t(differs - b.out)) << "block " << i;
        if (d.position >= 0) {
            EXPECT_EQ(d.simd, b.out[d.position]);
            EXPECT_EQ(d.portable, want[d.position]);
            reported++;
        }
        if (!clipped) {
            ASSERT_EQ(0, std::memcmp(want, b.out, sizeof want)) << "block " << i << " q " << q;
            continue;
        }
        for (int k = 0; k < 63; k++)
            ASSERT_EQ(b.out[k], std::max<int16_t>(want[k], -2047)) << "block " << i << " at " << k;
    }

    EXPECT_GT(reported, 100);

    const DequantInterFn dequant = c.simd.DequantMPEG_Inter;
    tables.Fill(gDefaultInterMatrix);  // first weight 16
    const int cases[][3] = {{1, 1, 3}, {2, 1, 6}, {31, 10, 651}, {31, 33, 2047}, {31, -33, -2047}};
    for (const auto& k : cases) {
        std::fill(b.out, b.out + 64, int16_t(0));
        b.out[0] = int16_t(k[1]);
        dequant(b.out, k[0], tables.inter);
        EXPECT_EQ(b.out[0], k[2]) << "q " << k[0] << " level " << k[1];
        EXPECT_EQ(b.out[63], (k[2] & 1) ? 0 : 1);
    }
    std::fill(b.out, b.out + 64, int16_t(0));
    dequant(b.out, 5, tables.inter);
    EXPECT_EQ(b.out[63], 1);
    // Huge levels keep their sign.
    const int16_t huge[4] = {INT16_MAX, INT16_MIN, 16384, -16384};
    std::fill(b.out, b.out + 64, int16_t(0));
    std::copy(huge, huge + 4, b.out);
    dequant(b.out, 1, tables.inter);
    EXPECT_EQ(b.out[0], 2047);
    EXPECT_EQ(b.out[1], -2047);
    EXPECT_EQ(b.out[2], 2047);
    EXPECT_EQ(b.out[3], -2047);
}

KELO_KERNEL_CHECK(430, CheckDequantMpegInter<false>, "DequantMPEG_Inter_MMX", nullptr, nullptr);

KELO_KERNEL_CHECK(434, CheckDequantMpegInter<true>, "DequantMPEG_InterCopy_MMX", nullptr, nullptr);

// H.263 intra: the DC by the scaler of its block, within -2048..2047 like the rest.
template <bool copy>
void CheckDequantH263Intra(const kcheck::Context& c)
{
    GuardedPair b;
    SweepDequantH263<copy, true>(c, b);
    int16_t levels[64];
    // DC 300 by 8 saturates at 2047, -300 at -2048; block 4 takes the chroma scaler.
    const int cases[][3] = {{300, 0, 2047}, {-300, 0, -2048}, {100, 3, 800}, {100, 4, 900}, {0, 5, 0}};
    for (const auto& k : cases) {
        std::fill(levels, levels + 64, int16_t(0));
        levels[0] = int16_t(k[0]);
        if (copy) {
            c.simd.DequantH263_IntraCopy(levels, b.out, 31, k[1], 8, 9, nullptr);
        } else {
            std::memcpy(b.out, levels, sizeof levels);
            c.simd.DequantH263_Intra(b.out, 31, k[1], 8, 9, nullptr);
        }
        EXPECT_EQ(b.out[0], k[2]) << "dc " << k[0] << " block " << k[1];
        EXPECT_EQ(std::count(b.out + 1, b.out + 64, 0), 63);
    }
}

KELO_EXTRA_KERNEL_CHECK(427, DequantH263_Intra_MMX, kCpuSSE2, CheckDequantH263Intra<false>);
KELO_EXTRA_KERNEL_CHECK(431, DequantH263_IntraCopy_SSE4, kCpuSSE2 | kCpuSSE4_1, CheckDequantH263Intra<true>);

// The older format's table dequantisers: their portable twins' values bit for
// bit (low 16 bits of the shifted product, no limit), for every int16 level
// at every q and block, into another block and in place.
template <bool intra>
void CheckDequantTable(const kcheck::Context& c)
{
    ASSERT_EQ(QuantTables_Init(), kStatusOK);
    GuardedPair b;
    int16_t levels[64], want[64];
    for (int q = 0; q <= 31; q++) {
        for (int base = -32768; base < 32768; base += 64) {
            for (int k = 0; k < 64; k++)
                levels[k] = int16_t(base + k);
            const int blockIndex = (base / 64 + q) & 7;
            const bool inPlace = (base / 64) % 3 == 0;
            int16_t* out = inPlace ? b.in : b.out;
            std::memcpy(b.in, levels, sizeof levels);
            if (intra) {
                c.ref.DequantMPEG_IntraTable(levels, want, q, blockIndex);
                c.simd.DequantMPEG_IntraTable(b.in, out, q, blockIndex);
            } else {
                c.ref.DequantMPEG_InterTable(levels, want, q);
                c.simd.DequantMPEG_InterTable(b.in, out, q);
            }
            ASSERT_EQ(0, std::memcmp(want, out, sizeof want)) << "q " << q << " base " << base;
        }
    }
}

KELO_EXTRA_KERNEL_CHECK(426, DequantMPEG_IntraTable_MMX, kCpuSSE2, CheckDequantTable<true>);
KELO_EXTRA_KERNEL_CHECK(425, DequantMPEG_InterTable_MMX, kCpuSSE2, CheckDequantTable<false>);

}  // namespace
