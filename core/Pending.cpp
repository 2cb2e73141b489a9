// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "Fdct_AAN.h"
#include "VantoHooks.h"

void init_FDCT_AAN() {}
void Dct_InstallHooks(VantoHooks*) {}
void BlockUtils_InstallHooks(VantoHooks*) {}

// Code tables (built by the variable-length-code sources).
int32_t VLC_InitTables(int32_t, int32_t) { return 0; }
void VLC_FreeTables() {}
