// Full- and half-pel prediction fetch of an 8x8 block into 16-bit samples,
// and the plane edge-extension entries.
#include "IntelPrediction.h"

#include "IntelHooks.h"

#if defined(__SSE2__)

#include "../../core/Plane.h"
#include "IntelHpelOps.h"

using namespace intel;

void Block8ToShort_Copy_MMX(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelCopy, 0>(src, dst, stride);
}

// The MMX and MMX-extension members of a slot compute the same bytes; one body
// serves both names.
#define KELO_INTEL_DEFINE_SHORT(suffix, pos, r)                                            \
    void Block8ToShort_##suffix##_MMX(const uint8_t* src, int16_t* dst, int32_t stride)    \
    {                                                                                      \
        ToShort8<pos, r>(src, dst, stride);                                                \
    }
KELO_HPEL_INTERPOLATED(KELO_INTEL_DEFINE_SHORT)
#undef KELO_INTEL_DEFINE_SHORT

void Block8ToShort_V_Round0_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelV, 0>(src, dst, stride);
}

void Block8ToShort_H_Round0_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelH, 0>(src, dst, stride);
}

void Block8ToShort_HV_Round1_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelHV, 1>(src, dst, stride);
}

// The edge extension is bound by memory traffic, not arithmetic: the portable
// routine serves both entries.
void Plane_ExtendLeftRightY_MMX(Plane* plane, int32_t left, int32_t right)
{
    Plane_ExtendLeftRight(plane, left, right);
}

void Plane_ExtendLeftRightUV_MMX(Plane* plane, int32_t left, int32_t right)
{
    Plane_ExtendLeftRight(plane, left, right);
}

#endif  // __SSE2__

void IntelPlane_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
    if (level == kLevelMMX) {
        KELO_HOOK(h, Block8ToShort[0], Block8ToShort_Copy_MMX);
        // V, H, HV with rounding 0, then with rounding 1.
#define KELO_INSTALL_SHORT(suffix, pos, r) KELO_HOOK(h, Block8ToShort[1 + 3 * r + pos - 1], Block8ToShort_##suffix##_MMX);
        KELO_HPEL_INTERPOLATED(KELO_INSTALL_SHORT)
#undef KELO_INSTALL_SHORT
        KELO_HOOK(h, ExtendLeftRightY, Plane_ExtendLeftRightY_MMX);
        KELO_HOOK(h, ExtendLeftRightUV, Plane_ExtendLeftRightUV_MMX);
    } else if (level == kLevelMMXEXT) {
        KELO_HOOK(h, Block8ToShort[1], Block8ToShort_V_Round0_MMXEXT);
        KELO_HOOK(h, Block8ToShort[2], Block8ToShort_H_Round0_MMXEXT);
        KELO_HOOK(h, Block8ToShort[6], Block8ToShort_HV_Round1_MMXEXT);
    }
#else
    (void)h;
    (void)level;
#endif
}
