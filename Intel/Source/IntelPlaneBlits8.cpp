// The macroblock writers for byte predictions, one member per coded-block
// mask: the writers of every inter macroblock the decoder and the encoder
// reconstruct.
#include "IntelPlaneBlits.h"

#if defined(__SSE2__)

#include "IntelBlitOps.h"

#define KELO_INTEL_DEFINE_RECON(nn) KELO_INTEL_RECON_MEMBERS(ReconMB, uint8_t, nn)
KELO_CBP_MASKS(KELO_INTEL_DEFINE_RECON)
#undef KELO_INTEL_DEFINE_RECON

#define KELO_INTEL_MMX_ENTRY(nn) &ReconMB_Cbp##nn##_MMX,
#define KELO_INTEL_MMXEXT_ENTRY(nn) &ReconMB_Cbp##nn##_MMXEXT,
const ReconMBFn kReconMB_MMX[64] = {KELO_CBP_MASKS(KELO_INTEL_MMX_ENTRY)};
const ReconMBFn kReconMB_MMXEXT[64] = {KELO_CBP_MASKS(KELO_INTEL_MMXEXT_ENTRY)};
#undef KELO_INTEL_MMX_ENTRY
#undef KELO_INTEL_MMXEXT_ENTRY

#endif  // __SSE2__
