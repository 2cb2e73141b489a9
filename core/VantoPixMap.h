// The caller's picture descriptor.
#pragma once

#include <cstdint>

struct VantoPixMap {
    // The caller's picture. For the planar codes 19 and 20 it points at a block
    // of three (pointer-or-offset, bytes-per-row) pairs for Y, Cb, Cr; those
    // words are pointer-sized (intptr_t) so that they can hold a pointer on a
    // 64-bit build.
    void* base;
    int32_t rowBytes;
    int32_t right;
    int32_t left;
    int32_t bottom;
    int32_t top;
};

// One entry of the pointer block of codes 19 and 20.
struct PlanarRef {
    intptr_t pointerOrOffset;
    intptr_t rowBytes;
};
