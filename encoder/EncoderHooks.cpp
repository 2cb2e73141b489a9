#include "../core/VantoHooks.h"

// The encoder's two kernels (the coded-row forward transform and the large
// square search) join the table once the encoder exists; until then slots 48
// and 473 stay null and nothing calls them.
void Encoder_InstallHooks(VantoHooks*) {}
