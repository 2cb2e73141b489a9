// DivX 3 picture-layer state kept in the codec context.
#pragma once

#include <cstdint>

// All fields 0 when a context is created. The coded-block map is allocated
// and freed with the context (codec state 3 only).
struct VantoDIV3Decoder {
    int32_t mvTableIndex;        // 0 or 1
    int32_t acLumaTableIndex;    // luminance and inter blocks, 0..2
    int32_t acChromaTableIndex;  // chrominance blocks of intra macroblocks, 0..2
    int32_t dcTableIndex;        // 0 or 1
    int32_t useSkipCode;         // P pictures: every macroblock starts with a skip bit
    int32_t sliceHeight;         // macroblock rows per slice; 0 no slices
    int32_t firstSliceRow;       // set at the start of every macroblock row that starts a slice
    int32_t lumaDcScale;
    int32_t chromaDcScale;
    // (2 x MB columns + 2) x (2 x MB rows + 2) bytes, one per luminance block
    // with an extra row above and an extra column at the left. Pointer-sized.
    uint8_t* codedBlockMap;
    int32_t frameRate;  // from the trailer of I pictures; kept, not used
    int32_t bitRate;
    int32_t flipFlopRounding;
};
