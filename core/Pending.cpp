// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "Fdct_AAN.h"
#include "VantoHooks.h"

void init_FDCT_AAN() {}
void Dct_InstallHooks(VantoHooks*) {}
void BlockUtils_InstallHooks(VantoHooks*) {}
