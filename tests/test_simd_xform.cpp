// Processor-specific transforms, quantisers, deblocking and colour conversion
// against their portable twins, against models of their own arithmetic and
// against the double-precision transforms.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Intel/Source/IntelDCT.h"
#include "Intel/Source/IntelDeblocker.h"
#include "Intel/Source/IntelQuantizer.h"
#include "Intel/Source/IntelRGBYUV.h"
#include "PixelTestSupport.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/Fdct_AAN.h"
#include "core/QuantTables.h"
#include "core/Quantizer.h"
#include "core/VantoPixMap.h"
#include "decoder/Deblocker.h"
#include "pixel/RGBYUV.h"

namespace {

typedef void (*InPlaceFn)(int16_t*);

class SimdXform : public ::testing::Test {
protected:
    void SetUp() override { EnsurePixelKernels(); }
};

// --- transforms ------------------------------------------------------------------------------

// out = fn(in), in left alone.
void Apply(InPlaceFn fn, const int16_t* in, int16_t* out)
{
    std::memcpy(out, in, 64 * sizeof(int16_t));
    fn(out);
}

// The levels of one slot agree with each other where the Parts say they do
// (the harness checks each against the portable kernel): the two forward
// transforms for samples in -255..255, the two inverse ones everywhere.
TEST_F(SimdXform, TransformLevelsAgree)
{
    std::mt19937 rng(49);
    for (int b = 0; b < 20000; b++) {
        int16_t in[64], x[64], y[64];
        std::uniform_int_distribution<int> d(-255, 255);
        for (int16_t& v : in)
            v = int16_t(b % 50 == 0 ? ((rng() & 1) ? 255 : -255) : d(rng));
        Apply(FDCT_AAN_MMX, in, x);
        Apply(FDCT_AAN_SSE2, in, y);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x)) << "forward, block " << b;
        for (int16_t& v : in)
            v = int16_t(rng());
        Apply(IDCT_Fast_MMX, in, x);
        Apply(IDCT_Fast_MMXEXT, in, y);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x)) << "inverse, block " << b;
    }
}

// --- dequantisers ----------------------------------------------------------------------------

// A processor-specific quantiser table: the weights, then for q = 1..31 the
// row k q W (k = 2 intra, 1 inter).
struct MmxTable {
    std::vector<int32_t> storage;
    MmxTable(const int32_t* w, int k) : storage(64 + 31 * 32)
    {
        std::memcpy(storage.data(), w, 64 * sizeof(int32_t));
        int16_t* rows = reinterpret_cast<int16_t*>(storage.data() + 64);
        for (int q = 1; q <= 31; q++)
            for (int j = 0; j < 64; j++)
                rows[64 * (q - 1) + j] = int16_t(k * q * w[j]);
    }
    const QuantTable* get() const { return storage.data(); }
};

// A source block on a read-only page: a kernel that writes its const input faults.
class ReadOnlyBlock {
public:
    ReadOnlyBlock()
    {
        p_ = static_cast<int16_t*>(mmap(nullptr, page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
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

int16_t RandomLevel(std::mt19937& rng, int mode)
{
    switch (mode) {
    case 0: return int16_t(int(rng() % 7) - 3);
    case 1: return int16_t(int(rng() % 4097) - 2048);
    default: return int16_t(rng());
    }
}

// The MPEG intra dequantiser matches the portable one for every weight and
// level: the product is rounded toward zero, the DC saturates and mismatch
// control follows the portable rule.
TEST_F(SimdXform, MpegIntraDequantiserMatchesThePortableKernel)
{
    std::mt19937 rng(429);
    ReadOnlyBlock src;
    for (int b = 0; b < 6000; b++) {
        int32_t w[64];
        for (int j = 0; j < 64; j++)
            w[j] = b % 3 == 0 ? gDefaultIntraMatrix[j] : 1 + int(rng() % (b % 3 == 1 ? 8 : 255));
        const MmxTable table(w, 2);
        const int q = 1 + int(rng() % 31), blockIndex = int(rng() % 6);
        const int lumaScaler = 8 + int(rng() % 40), chromaScaler = 8 + int(rng() % 20);
        alignas(16) int16_t levels[64] = {}, want[64], got[64];
        const int mode = b % 3;
        for (int n = b % 5 == 0 ? 64 : int(rng() % 4); n > 0; n--)
            levels[rng() % 64] = RandomLevel(rng, mode);
        DequantMPEG_IntraCopy(levels, want, q, blockIndex, lumaScaler, chromaScaler, w);
        DequantMPEG_IntraCopy_MMX(b % 10 == 0 ? src.Hold(levels) : levels, got, q, blockIndex, lumaScaler, chromaScaler, table.get());
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
        std::memcpy(got, levels, sizeof got);
        DequantMPEG_Intra_MMX(got, q, blockIndex, lumaScaler, chromaScaler, table.get());
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
    }
}

TEST_F(SimdXform, MpegIntraDequantiserCases)
{
    const MmxTable table(gDefaultIntraMatrix, 2);
    // DC alone: 100 by the luma or the chroma scaler, then mismatch control.
    for (int blockIndex : {0, 4}) {
        alignas(16) int16_t blk[64] = {100};
        DequantMPEG_Intra_MMX(blk, 4, blockIndex, 8, 9, table.get());
        EXPECT_EQ(blk[0], blockIndex ? 900 : 800);
        EXPECT_EQ(blk[63], 1);
    }
    alignas(16) int16_t zero[64] = {};
    DequantMPEG_Intra_MMX(zero, 4, 0, 8, 9, table.get());
    for (int16_t v : zero)
        EXPECT_EQ(v, 0);
    // A DC whose product passes 2047 saturates.
    alignas(16) int16_t big[64] = {2000};
    DequantMPEG_Intra_MMX(big, 4, 0, 46, 9, table.get());
    EXPECT_EQ(big[0], 2047);
    // A weight of 1 at q = 1: -1 * 2 / 16 rounds toward zero.
    int32_t ones[64];
    std::fill(ones, ones + 64, 1);
    const MmxTable unit(ones, 2);
    alignas(16) int16_t neg[64] = {};
    neg[10] = -1;
    DequantMPEG_Intra_MMX(neg, 1, 0, 8, 8, unit.get());
    EXPECT_EQ(neg[10], 0);
    // Only 2 at position 1 (level 1, weight 1, q 16): an even sum, so
    // position 63 is toggled.
    alignas(16) int16_t two[64] = {};
    two[1] = 1;
    DequantMPEG_Intra_MMX(two, 16, 0, 8, 8, unit.get());
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(two[63], 1);
}

// The MPEG inter dequantiser: exactly the portable results except that a
// negative result stops at -2047.
int16_t InterModel(int16_t portable)
{
    return portable < -2047 ? -2047 : portable;
}

TEST_F(SimdXform, MpegInterDequantiserMatchesThePortableKernel)
{
    std::mt19937 rng(430);
    ReadOnlyBlock src;
    for (int b = 0; b < 6000; b++) {
        int32_t w[64];
        for (int j = 0; j < 64; j++)
            w[j] = b % 3 == 0 ? gDefaultInterMatrix[j] : 1 + int(rng() % 255);
        const MmxTable table(w, 1);
        const int q = 1 + int(rng() % 31);
        alignas(16) int16_t levels[64] = {}, want[64], got[64];
        const int mode = b % 3;
        for (int n = b % 5 == 0 ? 64 : int(rng() % 4); n > 0; n--)
            levels[rng() % 64] = RandomLevel(rng, mode);
        DequantMPEG_InterCopy(levels, want, q, w);
        // Where the portable result is clipped at -2048, the kernel stops one
        // short, and mismatch control then sees a different parity.
        bool clipped = false;
        for (int k = 0; k < 64; k++)
            clipped |= want[k] < -2047;
        DequantMPEG_InterCopy_MMX(b % 10 == 0 ? src.Hold(levels) : levels, got, q, table.get());
        if (!clipped) {
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << b << " q " << q;
        } else {
            for (int k = 0; k < 63; k++)
                ASSERT_EQ(got[k], InterModel(want[k])) << "block " << b << " at " << k;
        }
        int16_t inPlace[64];
        std::memcpy(inPlace, levels, sizeof inPlace);
        DequantMPEG_Inter_MMX(inPlace, q, table.get());
        ASSERT_EQ(0, std::memcmp(inPlace, got, sizeof got));
    }
    // Default matrix, first weight 16.
    const MmxTable table(gDefaultInterMatrix, 1);
    const int cases[][3] = {{1, 1, 3}, {2, 1, 6}, {31, 10, 651}, {31, 33, 2047}, {31, -33, -2047}};
    for (const auto& c : cases) {
        alignas(16) int16_t blk[64] = {int16_t(c[1])};
        DequantMPEG_Inter_MMX(blk, c[0], table.get());
        EXPECT_EQ(blk[0], c[2]) << "q " << c[0] << " level " << c[1];
        EXPECT_EQ(blk[63], (c[2] & 1) ? 0 : 1);
    }
    alignas(16) int16_t zero[64] = {};
    DequantMPEG_Inter_MMX(zero, 5, table.get());
    EXPECT_EQ(zero[63], 1);
    // Huge levels keep their sign.
    alignas(16) int16_t huge[64] = {INT16_MAX, INT16_MIN, 16384, -16384};
    DequantMPEG_Inter_MMX(huge, 1, MmxTable(gDefaultInterMatrix, 1).get());
    EXPECT_EQ(huge[0], 2047);
    EXPECT_EQ(huge[1], -2047);
    EXPECT_EQ(huge[2], 2047);
    EXPECT_EQ(huge[3], -2047);
}

}  // namespace
