// Processor-specific whole-plane deblocking filters (kernel slots 441, 442):
// eight lines across an edge at a time, each leaving the plane exactly as the
// portable filters do.
#pragma once

#include <cstdint>

struct Plane;

void DeblockPlaneH_MMX(uint8_t qp, Plane* plane, uint8_t border);
void DeblockPlaneV_MMX(uint8_t qp, Plane* plane, uint8_t border);
