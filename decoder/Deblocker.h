// Deblocking post-filter: smooths decoded pictures across the 8x8 block edges
// once they no longer serve as references. Works in place, keeps no state.
#pragma once

#include <cstdint>

struct Plane;

// Whole-plane filters (kernel slots 441 and 442). border is the width of the
// plane's border on every side (16 luma, 8 chroma); the visible area is
// (stride - 2 border) x (rows - 2 border). The last edge of each row (column)
// reads five samples into the right (bottom) border and may change four.
void DeblockPlaneH(uint8_t qp, Plane* plane, uint8_t border);  // across vertical edges, along rows
void DeblockPlaneV(uint8_t qp, Plane* plane, uint8_t border);  // across horizontal edges, down columns

// Post-processing level sequences; each calls the filters through the kernel
// table, all planes across vertical edges before any across horizontal ones.
void Deblock_Level1(uint8_t qp, Plane* y);
void Deblock_Level2(uint8_t qp, Plane* y, Plane* cb, Plane* cr);
void Deblock_Level3(uint8_t qp, Plane* y, Plane* cb, Plane* cr);
void Deblock_Level4(uint8_t qp, Plane* y, Plane* cb, Plane* cr);  // levels 4 and 5

// Single-edge form. Filters the horizontal edge between buffer rows y + 7 and
// y + 8 over the eight buffer columns x .. x + 7 (border included in x and y).
void DeblockHorizontalEdge8(int32_t qp, int32_t x, int32_t y, Plane* plane);
// One segment of ten samples, samples[0], samples[stride], ..., samples[9 stride],
// with the edge between the fifth and the sixth.
void DeblockColumn2(uint8_t* samples, uint8_t qp, int32_t stride);
void DeblockColumnSmooth(uint8_t* samples, uint8_t qp, int32_t stride);
void DeblockColumnDefault(uint8_t* samples, uint8_t qp, int32_t stride);

// Two copies of a plane (luma kind, border 16, its stride and rows), for
// comparing a plane before and after filtering. The copies go to the caller
// through copy1 and copy2 (freed with Plane_Destroy); a copy the caller does
// not ask for is freed at once. Both are null when either could not be made.
// The first argument is not used.
void Deblock_DuplicatePlane(void* unused, const Plane* plane, Plane** copy1 = nullptr, Plane** copy2 = nullptr);
