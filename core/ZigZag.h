// The coefficient scan orders: entry k is the raster index (8 * row + column)
// of the k-th coefficient of a block in coding order.
#pragma once

#include <cstdint>

extern const uint8_t zigzag_scan[64];
extern const uint8_t alt_horiz_scan[64];
extern const uint8_t alt_vert_scan[64];
