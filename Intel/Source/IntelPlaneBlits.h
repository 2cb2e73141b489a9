// Processor-specific reconstruction writers: block blits, and the macroblock
// writers for 16-bit and byte predictions, one entry point per coded-block
// mask. _MMX members store normally, _MMXEXT members with non-temporal stores;
// both write the same bytes.
//
// Every output byte is the prediction (plus the residual, for a coded block)
// saturated to 0..255. The sum saturates at 16 bits instead of wrapping, so
// each writer equals its portable twin for every 16-bit input, not only for
// sums within -2048..2047: a block whose unclipped inverse transform runs far
// out of range still gives the picture that any processor gives.
#pragma once

#include <cstdint>

#include "../../pixel/PlaneBlits.h"

#define KELO_INTEL_BLIT_LEVELS(X) X(MMX) X(MMXEXT)

// Whether the MMX-extension level installs the non-temporal writers over the
// ordinary ones. It does not: every picture the writers build is read back
// soon (as the next picture's reference, by the deblocking filter and by the
// colour conversion), and stores that go around the caches, 8 bytes to a row
// of a macroblock, defeat write combining as well. Measured on a 720x576
// libxvid stream (250 pictures): 3.0 s of user time with them, 2.2 s without.
// The non-temporal members are built and checked all the same.
constexpr bool kIntelStreamingReconstruction = false;

void Blit_PutBlock8_MMX(uint8_t* dst, int32_t stride, const int16_t* blk);
void Blit_AddBlock8_MMX(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b);

#define KELO_INTEL_DECLARE_BLITS(level)                                                                  \
    void Blit_PutBlock16x8_##level(uint8_t* dst, int32_t stride, const int16_t* left, const int16_t* right); \
    void Blit_Pair16x8_SetSet_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,     \
                                      const int16_t* c, const int16_t* d);                                \
    void Blit_Pair16x8_SetAdd_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,     \
                                      const int16_t* c, const int16_t* d);                                \
    void Blit_Pair16x8_AddSet_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,     \
                                      const int16_t* c, const int16_t* d);                                \
    void Blit_Pair16x8_AddAdd_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,     \
                                      const int16_t* c, const int16_t* d);
KELO_INTEL_BLIT_LEVELS(KELO_INTEL_DECLARE_BLITS)
#undef KELO_INTEL_DECLARE_BLITS

// The 64 members of each family and level, in mask order, for the installers.
extern const ReconMBShortFn kReconMBShort_MMX[64];
extern const ReconMBShortFn kReconMBShort_MMXEXT[64];
extern const ReconMBFn kReconMB_MMX[64];
extern const ReconMBFn kReconMB_MMXEXT[64];

#define KELO_INTEL_DECLARE_RECON(nn)                                                                     \
    void ReconMBShort_Cbp##nn##_MMX(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,                \
                                    int32_t chromaStride, const int16_t* pred, const int16_t* residual);   \
    void ReconMBShort_Cbp##nn##_MMXEXT(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,             \
                                       int32_t chromaStride, const int16_t* pred, const int16_t* residual);\
    void ReconMB_Cbp##nn##_MMX(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride, int32_t chromaStride, \
                               const uint8_t* pred, const int16_t* residual);                              \
    void ReconMB_Cbp##nn##_MMXEXT(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,                  \
                                  int32_t chromaStride, const uint8_t* pred, const int16_t* residual);
KELO_CBP_MASKS(KELO_INTEL_DECLARE_RECON)
#undef KELO_INTEL_DECLARE_RECON
