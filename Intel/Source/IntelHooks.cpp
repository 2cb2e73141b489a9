#include "../../core/VantoHooks.h"

// No processor-specific kernels are built yet, so the probe installs nothing
// and every slot keeps its portable kernel.
void Hooks_InitCpuSpecific(VantoHooks*) {}
