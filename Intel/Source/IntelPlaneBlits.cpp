// Block blits (ordinary and non-temporal stores) and the macroblock writers
// for 16-bit predictions, one member per coded-block mask.
#include "IntelPlaneBlits.h"

#include "IntelHooks.h"

#if defined(__SSE2__)

#include "IntelBlitOps.h"

using namespace intel;

// A put: the false argument selects the form without a residual, so the second block pointer is
// null. Each output byte is the 16-bit sample saturated to 0..255.
void Blit_PutBlock8_MMX(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    Block8<false, StoreNormal>(dst, stride, blk, nullptr);
}

// An add: each output byte is a plus b, with the sum saturated at 16 bits and then to 0..255, so
// out-of-range inputs clip rather than wrap.
void Blit_AddBlock8_MMX(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b)
{
    Block8<true, StoreNormal>(dst, stride, a, b);
}

// A Set half never reads its residual position, which may hold anything.
#define KELO_INTEL_DEFINE_BLITS(level, S)                                                                       \
    void Blit_PutBlock16x8_##level(uint8_t* dst, int32_t stride, const int16_t* left, const int16_t* right)     \
    {                                                                                                           \
        Pair16x8<false, false, S>(dst, stride, left, nullptr, right, nullptr);                                  \
    }                                                                                                           \
    void Blit_Pair16x8_SetSet_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t*,            \
                                      const int16_t* c, const int16_t*)                                         \
    {                                                                                                           \
        Pair16x8<false, false, S>(dst, stride, a, nullptr, c, nullptr);                                         \
    }                                                                                                           \
    void Blit_Pair16x8_SetAdd_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t*,            \
                                      const int16_t* c, const int16_t* d)                                       \
    {                                                                                                           \
        Pair16x8<false, true, S>(dst, stride, a, nullptr, c, d);                                                \
    }                                                                                                           \
    void Blit_Pair16x8_AddSet_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,          \
                                      const int16_t* c, const int16_t*)                                         \
    {                                                                                                           \
        Pair16x8<true, false, S>(dst, stride, a, b, c, nullptr);                                                \
    }                                                                                                           \
    void Blit_Pair16x8_AddAdd_##level(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,          \
                                      const int16_t* c, const int16_t* d)                                       \
    {                                                                                                           \
        Pair16x8<true, true, S>(dst, stride, a, b, c, d);                                                       \
    }
// MMX members store normally and MMXEXT members use non-temporal stores. The two template flags
// pick Set or Add for the left and the right 8x8 half independently.
KELO_INTEL_DEFINE_BLITS(MMX, StoreNormal)
KELO_INTEL_DEFINE_BLITS(MMXEXT, StoreStream)
#undef KELO_INTEL_DEFINE_BLITS

#define KELO_INTEL_DEFINE_RECON_SHORT(nn) KELO_INTEL_RECON_MEMBERS(ReconMBShort, int16_t, nn)
KELO_CBP_MASKS(KELO_INTEL_DEFINE_RECON_SHORT)
#undef KELO_INTEL_DEFINE_RECON_SHORT

#define KELO_INTEL_MMX_ENTRY(nn) &ReconMBShort_Cbp##nn##_MMX,
#define KELO_INTEL_MMXEXT_ENTRY(nn) &ReconMBShort_Cbp##nn##_MMXEXT,
const ReconMBShortFn kReconMBShort_MMX[64] = {KELO_CBP_MASKS(KELO_INTEL_MMX_ENTRY)};
// Both tables list one member per coded-block mask in mask order, so entry m is the writer for
// mask m.
const ReconMBShortFn kReconMBShort_MMXEXT[64] = {KELO_CBP_MASKS(KELO_INTEL_MMXEXT_ENTRY)};
#undef KELO_INTEL_MMX_ENTRY
#undef KELO_INTEL_MMXEXT_ENTRY

#endif  // __SSE2__

namespace {

// The name tables stand outside the SSE2 guard and are marked maybe_unused because, without SSE2,
// the installer never reads them. Entry m names the member in entry m of the matching function
// table.
#define KELO_INTEL_NAME_MMX(nn) "ReconMBShort_Cbp" #nn "_MMX",
#define KELO_INTEL_NAME_MMXEXT(nn) "ReconMBShort_Cbp" #nn "_MMXEXT",
[[maybe_unused]] const char* const kNames_MMX[64] = {KELO_CBP_MASKS(KELO_INTEL_NAME_MMX)};
[[maybe_unused]] const char* const kNames_MMXEXT[64] = {KELO_CBP_MASKS(KELO_INTEL_NAME_MMXEXT)};
#undef KELO_INTEL_NAME_MMX
#undef KELO_INTEL_NAME_MMXEXT

}  // namespace

// At MMX every writer here is installed. The MMXEXT branch runs only when
// kIntelStreamingReconstruction is true, and since it is false, an MMXEXT call leaves these hooks
// untouched.
void IntelPlaneBlits_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
    if (level == kLevelMMX) {
        KELO_HOOK(h, Blit_PutBlock8, Blit_PutBlock8_MMX);
        KELO_HOOK(h, Blit_AddBlock8, Blit_AddBlock8_MMX);
        KELO_HOOK(h, Blit_PutBlock16x8, Blit_PutBlock16x8_MMX);
        // The pair slot is 2 * (left adds) + (right adds). AddSet, a left half with residual and a
        // prediction-only right half, is slot 2.
        KELO_HOOK(h, Blit_Pair16x8[0], Blit_Pair16x8_SetSet_MMX);
        KELO_HOOK(h, Blit_Pair16x8[1], Blit_Pair16x8_SetAdd_MMX);
        KELO_HOOK(h, Blit_Pair16x8[2], Blit_Pair16x8_AddSet_MMX);
        KELO_HOOK(h, Blit_Pair16x8[3], Blit_Pair16x8_AddAdd_MMX);
        // Each of the 64 mask slots gets its member together with its name.
        for (int m = 0; m < 64; m++)
            Hooks_Install(h, &h->ReconMBShort[m], kReconMBShort_MMX[m], kNames_MMX[m]);
    } else if (level == kLevelMMXEXT && kIntelStreamingReconstruction) {
        // Only the 16x8 writers and the mask members have streaming forms; the single-block put
        // and add keep whatever they held.
        KELO_HOOK(h, Blit_PutBlock16x8, Blit_PutBlock16x8_MMXEXT);
        KELO_HOOK(h, Blit_Pair16x8[0], Blit_Pair16x8_SetSet_MMXEXT);
        KELO_HOOK(h, Blit_Pair16x8[1], Blit_Pair16x8_SetAdd_MMXEXT);
        KELO_HOOK(h, Blit_Pair16x8[2], Blit_Pair16x8_AddSet_MMXEXT);
        KELO_HOOK(h, Blit_Pair16x8[3], Blit_Pair16x8_AddAdd_MMXEXT);
        for (int m = 0; m < 64; m++)
            Hooks_Install(h, &h->ReconMBShort[m], kReconMBShort_MMXEXT[m], kNames_MMXEXT[m]);
    }
#else
    (void)h;
    (void)level;
#endif
}
