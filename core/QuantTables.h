// Constant quantisation data and the dequantisation tables of the older
// stream format.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

// The default MPEG-4 weighting matrices, raster order.
extern const int32_t gDefaultIntraMatrix[64];
extern const int32_t gDefaultInterMatrix[64];

// [q][b]: DCScalerLuma(q) for blocks 0..3, DCScalerChroma(q) for 4..7.
extern const uint8_t gDCScalerTable[32][8];

// Built at start-up: [q][k] = 2 * q * intra weight k, and q * inter weight k,
// for q = 0..31. Each table is 16-byte aligned.
extern int16_t (*gIntraDequantTable)[64];
extern int16_t (*gInterDequantTable)[64];

// Builds whichever table is missing: 0, or 1 when memory is short (then
// neither table is left).
int QuantTables_Build();
CodecStatus QuantTables_Init();
void QuantTables_Free();
void QuantTables_Term();
