// Bit counts of the encoder's block writer.
#pragma once

#include <cstdint>

struct BitStream;

// Flag of BlockBits_CountCoeffBits: intra code table, DC not counted.
constexpr int32_t kCountIntra = 0x200;

// Bits the run-level codes of the block's nonzero coefficients take in the
// given scan order (escapes included): with kCountIntra from scan position 1
// through the intra table, otherwise from position 0 through the inter table.
// Needs the encoder's run-level tables (G2_InitEncodingTables).
int32_t BlockBits_CountCoeffBits(const uint8_t scan[64], const int16_t block[64], int32_t flags);

// An intra DC differential of block 0-5: its dct_dc_size code (luminance
// table for blocks 0-3), the differential in that many bits, and a marker bit
// after sizes above 8.
void BlockBits_PutDCDiff(BitStream* bs, int32_t block, int32_t diff);

// The run-level codes of the block's nonzero levels in the scan order, by
// the rules of BlockBits_CountCoeffBits, which counts exactly these bits.
// Levels beyond -2047..2047 are written as the nearest of the two. Writes
// nothing for a block without a nonzero level in the scanned range.
void BlockBits_PutCoeffs(BitStream* bs, const uint8_t scan[64], const int16_t block[64], int32_t flags);
