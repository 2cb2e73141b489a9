// Test support for the block-layer tests: streams written from bit strings
// with our writer, a double-precision reference inverse DCT, and a scope that
// installs test kernels into the kernel table and restores it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BitStream.h"
#include "core/VLC.h"
#include "core/VantoHooks.h"

namespace blocktest {

// Bytes holding the bits of `text` ('0' and '1'; any other character is
// skipped, so fields can be spaced), padded with zero bits to a whole byte.
inline std::vector<uint8_t> Bytes(const std::string& text)
{
    std::vector<uint8_t> buf(text.size() / 8 + 8, 0);
    BitStream w{};
    BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
    for (char c : text)
        if (c == '0' || c == '1')
            BitStream_PutBits(&w, c == '1', 1);
    BitStream_Flush(&w);
    buf.resize((w.offset + 7) / 8);
    return buf;
}

// A reader over exactly the bytes of `bytes` (no slack after them).
inline BitStream Reader(std::vector<uint8_t>& bytes)
{
    return BitStream{bytes.data(), 0, 0, uint32_t(bytes.size() * 8), 0};
}

// The 8x8 inverse DCT computed from its definition, rounded to nearest.
inline void ReferenceIDCT(int16_t* blk)
{
    double out[64];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    const double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
                    s += cu * cv * blk[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[8 * y + x] = s / 4;
        }
    for (int i = 0; i < 64; i++)
        blk[i] = int16_t(std::lround(out[i]));
}

// Writes the nonzero coefficients of blk from scan position `start` as
// run-level events with the encoder's codes (G2_InitEncodingTables); nothing
// when there are none.
inline void PutCoefficients(BitStream* w, const RLEncodeEntry* table, const uint8_t* scan, int start,
                            const int16_t* blk)
{
    int last = -1;
    for (int i = start; i < 64; i++)
        if (blk[scan[i]])
            last = i;
    for (int i = start, run = 0; i <= last; i++) {
        if (!blk[scan[i]]) {
            run++;
            continue;
        }
        const RLEncodeEntry& e = table[RLEncode_Index(i == last, run, blk[scan[i]])];
        BitStream_PutBits(w, e.code, e.length);
        run = 0;
    }
}

inline void NoTransform(int16_t*) {}

// Builds the MPEG-4 decoding and encoding code tables for a suite.
class CodeTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(G2_InitDecodingTables(), 0);
        ASSERT_EQ(G2_InitEncodingTables(), 0);
    }
    static void TearDownTestSuite()
    {
        G2_FreeEncodingTables();
        G2_FreeDecodingTables();
    }
};

// Fills the kernel table and, for its lifetime, puts the given inverse DCT in
// slot 50.
class HookScope {
public:
    explicit HookScope(BlockFn idct)
    {
        Hooks_InitGeneric(&gHooks);
        saved_ = gHooks;
        gHooks.IDCT_Fast = idct;
    }
    ~HookScope() { gHooks = saved_; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    VantoHooks saved_;
};

}  // namespace blocktest
