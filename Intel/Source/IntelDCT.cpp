/*
 * Puts this file's transforms into the hook table by level: the extension level replaces only the
 * inverse transform, SSE2 only the forward one.
 */
#include "IntelDCT.h"

#include "IntelHooks.h"

void IntelDCT_Install(VantoHooks* hooks, IntelLevel level)
{
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(hooks, FDCT_AAN, FDCT_AAN_MMX);
        KELO_HOOK(hooks, IDCT_Fast, IDCT_Fast_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(hooks, IDCT_Fast, IDCT_Fast_MMXEXT);
        break;
    case kLevelSSE2:
        KELO_HOOK(hooks, FDCT_AAN, FDCT_AAN_SSE2);
        break;
    }
}
