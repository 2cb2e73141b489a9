// One plane of 8-bit samples with a border, and its edge extension.
#pragma once

#include <cstdint>

struct Plane {
    int32_t stride;   // bytes per row, borders included
    int32_t rows;     // rows, borders included
    uint8_t* buffer;  // row 0, column 0 of the border
    uint8_t* origin;  // first visible sample
    void* raw;        // the allocation behind buffer
};

// Plane kinds: 0 luma (border 16), 1 chroma (border 8), 2 (border 32).
Plane* Plane_Create(int32_t stride, int32_t rows, int32_t kind);
void Plane_Destroy(Plane* plane);
