// The macroblock writers for byte predictions, one member per coded-block
// mask: the writers of every inter macroblock the decoder and the encoder
// reconstruct.
#include "IntelPlaneBlits.h"

#include "IntelHooks.h"

#if defined(__SSE2__)

#include "IntelBlitOps.h"

// Each mask gets an MMX and an MMXEXT writer, built from the same member macro as the 16-bit
// family, with byte predictions in place of int16_t.
#define KELO_INTEL_DEFINE_RECON(nn) KELO_INTEL_RECON_MEMBERS(ReconMB, uint8_t, nn)
KELO_CBP_MASKS(KELO_INTEL_DEFINE_RECON)
#undef KELO_INTEL_DEFINE_RECON

#define KELO_INTEL_MMX_ENTRY(nn) &ReconMB_Cbp##nn##_MMX,
#define KELO_INTEL_MMXEXT_ENTRY(nn) &ReconMB_Cbp##nn##_MMXEXT,
const ReconMBFn kReconMB_MMX[64] = {KELO_CBP_MASKS(KELO_INTEL_MMX_ENTRY)};
// Entry m of each table is the writer for coded-block mask m.
const ReconMBFn kReconMB_MMXEXT[64] = {KELO_CBP_MASKS(KELO_INTEL_MMXEXT_ENTRY)};
#undef KELO_INTEL_MMX_ENTRY
#undef KELO_INTEL_MMXEXT_ENTRY

#endif  // __SSE2__

namespace {

#define KELO_INTEL_NAME_MMX(nn) "ReconMB_Cbp" #nn "_MMX",
#define KELO_INTEL_NAME_MMXEXT(nn) "ReconMB_Cbp" #nn "_MMXEXT",
[[maybe_unused]] const char* const kNames_MMX[64] = {KELO_CBP_MASKS(KELO_INTEL_NAME_MMX)};
[[maybe_unused]] const char* const kNames_MMXEXT[64] = {KELO_CBP_MASKS(KELO_INTEL_NAME_MMXEXT)};
#undef KELO_INTEL_NAME_MMX
#undef KELO_INTEL_NAME_MMXEXT

}  // namespace

// This mirrors the 16-bit installer: all 64 MMX writers are installed at MMX, and the MMXEXT ones
// only when kIntelStreamingReconstruction is set, which it is not.
void IntelPlaneBlits8_Install(VantoHooks* h, IntelLevel level)
{
#if defined(__SSE2__)
    if (level == kLevelMMX) {
        for (int m = 0; m < 64; m++)
            Hooks_Install(h, &h->ReconMB[m], kReconMB_MMX[m], kNames_MMX[m]);
    } else if (level == kLevelMMXEXT && kIntelStreamingReconstruction) {
        for (int m = 0; m < 64; m++)
            Hooks_Install(h, &h->ReconMB[m], kReconMB_MMXEXT[m], kNames_MMXEXT[m]);
    }
#else
    (void)h;
    (void)level;
#endif
}
