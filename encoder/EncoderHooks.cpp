#include "../core/VantoHooks.h"
#include "Motion.h"

// The encoder's two kernels: the coded-row forward transform (slot 48) joins
// the table with the texture coder; the large square search is here.
void Encoder_InstallHooks(VantoHooks* hooks)
{
    hooks->SquaredSearch16Large = SquaredSearch16Large;
}
