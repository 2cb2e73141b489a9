#include "../core/VantoHooks.h"
#include "Compress.h"
#include "Motion.h"

// The encoder's two kernels: the forward transform of every coded macroblock
// of a picture (slot 48) and the large square search (slot 473).
void Encoder_InstallHooks(VantoHooks* hooks)
{
    hooks->Compress_ForwardDCTCoded = Compress_ForwardDCTCoded;
    hooks->SquaredSearch16Large = SquaredSearch16Large;
}
