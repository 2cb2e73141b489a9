// Full- and half-pel prediction fetch into byte blocks (8x8, and 16x16 in
// the four-block layout) and the in-place averages of B-VOP predictions.
#include "IntelPrediction.h"

#include "IntelHooks.h"

#if defined(__SSE2__)

#include "IntelHpelOps.h"

using namespace intel;

// Copy position: Interpolate returns the first load unchanged, so only rows 0..7, columns 0..7 are
// read and the rounding argument has no effect. Each 16-byte store writes two consecutive 8-byte
// rows of the contiguous 64-byte block.
void HpelFetch_Block8_Copy_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    Fetch8<kHpelCopy, 0>(src, dst, stride);
}

// The left half of row y lands at (y / 8) * 128 + (y % 8) * 8 and its right half 64 bytes further
// on. Row 10, for example, goes to offsets 144 and 208, which is row 2 of blocks 2 and 3.
void HpelFetch_MB16_Copy_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    Fetch16<kHpelCopy, 0>(src, dst, stride);
}

// Each pair of pred rows is loaded before it is overwritten with the AvgUp of itself and the
// copied source rows, so pred is both input and output. The loop body is FetchAverage8 at the copy
// position, written out.
void HpelFetchAvg_Block8_Copy_MMX(const uint8_t* src, uint8_t* pred, int32_t stride)
{
    for (int y = 0; y < 8; y += 2)
        Store16(pred + 8 * y, AvgUp(Load16(pred + 8 * y), TwoRows8<kHpelCopy, 0>(src, stride, y)));
}

// It computes the same bytes as the MMX member, so that body is shared.
void HpelFetchAvg_Block8_Copy_MMXEXT(const uint8_t* src, uint8_t* pred, int32_t stride)
{
    HpelFetchAvg_Block8_Copy_MMX(src, pred, stride);
}

// The other fetch-and-average members (the second prediction of B-VOP
// macroblocks) in one pass each, where the portable ones fetch into a
// temporary and average it in.
void HpelFetchAvg_MB16_Copy_MMXEXT(const uint8_t* src, uint8_t* pred, int32_t stride)
{
    // Each 16-byte pred row is rebuilt from its two 8-byte halves, which sit 64 bytes apart. It is
    // averaged with the source row, then split back to the same two places.
    FetchAverage16<kHpelCopy>(src, pred, stride);
}

// Each averaged position gets an 8x8 and a 16x16 member, both fixed at rounding 0. Their slots are
// indexed pos - 1, with no rounding dimension.
#define KELO_INTEL_DEFINE_AVERAGED(suffix, pos)                                                     \
    void HpelFetchAvg_Block8_##suffix##_MMXEXT(const uint8_t* src, uint8_t* pred, int32_t stride) \
    {                                                                                               \
        FetchAverage8<pos>(src, pred, stride);                                                      \
    }                                                                                               \
    void HpelFetchAvg_MB16_##suffix##_MMXEXT(const uint8_t* src, uint8_t* pred, int32_t stride)   \
    {                                                                                               \
        FetchAverage16<pos>(src, pred, stride);                                                     \
    }
KELO_HPEL_AVERAGED(KELO_INTEL_DEFINE_AVERAGED)
#undef KELO_INTEL_DEFINE_AVERAGED

#define KELO_INTEL_DEFINE_HPEL(suffix, pos, r)                                                \
    void HpelFetch_Block8_##suffix##_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)    \
    {                                                                                         \
        Fetch8<pos, r>(src, dst, stride);                                                     \
    }                                                                                         \
    void HpelFetch_Block8_##suffix##_MMXEXT(const uint8_t* src, uint8_t* dst, int32_t stride) \
    {                                                                                         \
        Fetch8<pos, r>(src, dst, stride);                                                     \
    }                                                                                         \
    void HpelFetch_MB16_##suffix##_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)      \
    {                                                                                         \
        Fetch16<pos, r>(src, dst, stride);                                                    \
    }                                                                                         \
    void HpelFetch_MB16_##suffix##_MMXEXT(const uint8_t* src, uint8_t* dst, int32_t stride)   \
    {                                                                                         \
        Fetch16<pos, r>(src, dst, stride);                                                    \
    }
KELO_HPEL_INTERPOLATED(KELO_INTEL_DEFINE_HPEL)
#undef KELO_INTEL_DEFINE_HPEL

// No alignment is assumed of either buffer at any level: unaligned 16-byte
// accesses cost nothing extra on aligned data.
#define KELO_INTEL_DEFINE_AVG(level)                                     \
    void AverageInPlace_MB16_##level(uint8_t* dst, const uint8_t* src)   \
    {                                                                    \
        AverageInPlace<256>(dst, src);                                   \
    }                                                                    \
    void AverageInPlace_Block8_##level(uint8_t* dst, const uint8_t* src) \
    {                                                                    \
        AverageInPlace<64>(dst, src);                                    \
    }
KELO_INTEL_DEFINE_AVG(MMX)
KELO_INTEL_DEFINE_AVG(MMXEXT)
KELO_INTEL_DEFINE_AVG(SSE2)
#undef KELO_INTEL_DEFINE_AVG

#endif  // __SSE2__

void IntelPlane8_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
    // Each case installs only its own level's members. Any slot a case does not name keeps
    // whatever it held before the call.
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(h, HpelFetch_Block8_Copy, HpelFetch_Block8_Copy_MMX);
        KELO_HOOK(h, HpelFetch_MB16_Copy, HpelFetch_MB16_Copy_MMX);
        KELO_HOOK(h, HpelFetchAvg_Block8_Copy, HpelFetchAvg_Block8_Copy_MMX);
// Slot 3 * r + pos - 1 orders V, H, HV at rounding 0, then at rounding 1, with V, H and HV being
// positions 1, 2 and 3, as the Block8ToShort slots show. HV at rounding 1, for example, goes to 3
// + 3 - 1 = 5.
#define KELO_INSTALL_HPEL(suffix, pos, r)                                                \
    KELO_HOOK(h, HpelFetch_Block8[3 * r + pos - 1], HpelFetch_Block8_##suffix##_MMX); \
    KELO_HOOK(h, HpelFetch_MB16[3 * r + pos - 1], HpelFetch_MB16_##suffix##_MMX);
        KELO_HPEL_INTERPOLATED(KELO_INSTALL_HPEL)
#undef KELO_INSTALL_HPEL
        KELO_HOOK(h, AverageInPlace_MB16, AverageInPlace_MB16_MMX);
        KELO_HOOK(h, AverageInPlace_Block8, AverageInPlace_Block8_MMX);
        break;
    // No plain copy fetch is installed at this level; only the fetch-and-average copies, the
    // averaged positions and the interpolated fetches are.
    case kLevelMMXEXT:
        KELO_HOOK(h, HpelFetchAvg_Block8_Copy, HpelFetchAvg_Block8_Copy_MMXEXT);
        KELO_HOOK(h, HpelFetchAvg_MB16_Copy, HpelFetchAvg_MB16_Copy_MMXEXT);
#define KELO_INSTALL_AVERAGED(suffix, pos)                                             \
    KELO_HOOK(h, HpelFetchAvg_Block8[pos - 1], HpelFetchAvg_Block8_##suffix##_MMXEXT); \
    KELO_HOOK(h, HpelFetchAvg_MB16[pos - 1], HpelFetchAvg_MB16_##suffix##_MMXEXT);
        KELO_HPEL_AVERAGED(KELO_INSTALL_AVERAGED)
#undef KELO_INSTALL_AVERAGED
#define KELO_INSTALL_HPEL(suffix, pos, r)                                                   \
    KELO_HOOK(h, HpelFetch_Block8[3 * r + pos - 1], HpelFetch_Block8_##suffix##_MMXEXT); \
    KELO_HOOK(h, HpelFetch_MB16[3 * r + pos - 1], HpelFetch_MB16_##suffix##_MMXEXT);
        KELO_HPEL_INTERPOLATED(KELO_INSTALL_HPEL)
#undef KELO_INSTALL_HPEL
        KELO_HOOK(h, AverageInPlace_MB16, AverageInPlace_MB16_MMXEXT);
        KELO_HOOK(h, AverageInPlace_Block8, AverageInPlace_Block8_MMXEXT);
        break;
    // Only the two in-place averages have SSE2 entries.
    case kLevelSSE2:
        KELO_HOOK(h, AverageInPlace_MB16, AverageInPlace_MB16_SSE2);
        KELO_HOOK(h, AverageInPlace_Block8, AverageInPlace_Block8_SSE2);
        break;
    }
#else
    (void)h;
    (void)level;
#endif
}
