#include "../core/VantoHooks.h"
#include "Compress.h"

// The encoder's kernels: the forward transform of every coded macroblock of a
// picture (slot 48). The large square search (slot 473) joins with the
// motion search.
void Encoder_InstallHooks(VantoHooks* hooks)
{
    hooks->Compress_ForwardDCTCoded = Compress_ForwardDCTCoded;
}
