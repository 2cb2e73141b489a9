// The coefficient scan orders: entry k is the raster index (8 * row + column)
// of the k-th coefficient of a block in coding order.
#pragma once

#include <cstdint>

extern const uint8_t zigzag_scan[64];
extern const uint8_t alt_horiz_scan[64];
extern const uint8_t alt_vert_scan[64];

// The inverse scans (entry r: the scan position of raster index r) and the
// transposed scans (entry k: 8 * column + row of the k-th coefficient). The
// transposed alternate scans are each other's scan; the transposed
// alternate-vertical scan has no pointer of its own.
extern const uint8_t* const zigzag_inverse;
extern const uint8_t* const alt_horiz_inverse;
extern const uint8_t* const alt_vert_inverse;
extern const uint8_t* const zigzag_scan_transposed;
extern const uint8_t* const alt_horiz_scan_transposed;

// Blocks of 64 values between raster order and a scan order: Scan puts the
// k-th coefficient of the scan at k, Unscan puts it back at its raster index.
void ZigZag_Scan8(const int8_t* src, int8_t* dst);
void ZigZag_Unscan8(const int8_t* src, int8_t* dst);
void ZigZag_Scan16(const int16_t* src, int16_t* dst);
void ZigZag_Scan16AltHoriz(const int16_t* src, int16_t* dst);
void ZigZag_Scan16AltVert(const int16_t* src, int16_t* dst);
void ZigZag_Unscan16(const int16_t* src, int16_t* dst);
void ZigZag_Unscan16AltHoriz(const int16_t* src, int16_t* dst);
void ZigZag_Unscan16AltVert(const int16_t* src, int16_t* dst);

// Zero-run packing of an 8-bit block read in zigzag order: the count of
// values before the first zero and those values, then alternately a byte
// holding a run of zeros minus 1 and, when values follow, a byte holding a
// run of values minus 1 with those values. out needs room for
// kZigZagPackedMax bytes; the result is the number written.
constexpr int32_t kZigZagPackedMax = 97;
int32_t ZigZag_PackRunLength(const int8_t* block, uint8_t* out);
// Unpacks into zigzag order, or into raster order; the result is the number
// of bytes read (at most 129).
int32_t ZigZag_UnpackRunLength(const uint8_t* packed, int8_t* out);
int32_t ZigZag_UnpackRunLengthToRaster(const uint8_t* packed, int8_t* out);
