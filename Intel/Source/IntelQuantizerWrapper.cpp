#include "IntelHooks.h"

// No kernels of this family yet: every level leaves its slots portable.
void IntelQuantizerWrapper_Install(VantoHooks*, IntelLevel) {}
