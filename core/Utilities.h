// Small arithmetic helpers shared by the codec.
#pragma once

#include <cstdint>

// floor(log2(x)) for x >= 1; 0 for x = 0.
int32_t Log2(uint32_t x);
