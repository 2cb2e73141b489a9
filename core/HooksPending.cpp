// Installers of kernel families that are not built yet. Each family's own
// source file takes its installer over and deletes its line here.
#include "Fdct_AAN.h"
#include "VantoHooks.h"

void init_FDCT_AAN() {}
void Dct_InstallHooks(VantoHooks*) {}
void BlockUtils_InstallHooks(VantoHooks*) {}
void Hpel_InstallHooks(VantoHooks*) {}
void Qpel_InstallHooks(VantoHooks*) {}
void Blits_InstallHooks(VantoHooks*) {}
void Quant_InstallHooks(VantoHooks*) {}
void Deblock_InstallHooks(VantoHooks*) {}
void ColourOut_InstallHooks(VantoHooks*) {}
void ColourIn_InstallHooks(VantoHooks*) {}
void PlaneEdge_InstallHooks(VantoHooks*) {}
