// Bit counts of the encoder's block writer.
#pragma once

#include <cstdint>

// Flag of BlockBits_CountCoeffBits: intra code table, DC not counted.
constexpr int32_t kCountIntra = 0x200;

// Bits the run-level codes of the block's nonzero coefficients take in the
// given scan order (escapes included): with kCountIntra from scan position 1
// through the intra table, otherwise from position 0 through the inter table.
// Needs the encoder's run-level tables (G2_InitEncodingTables).
int32_t BlockBits_CountCoeffBits(const uint8_t scan[64], const int16_t block[64], int32_t flags);
