#include "IntelHooks.h"

// No kernels of this family yet: every level leaves its slots portable.
void IntelUtils_Install(VantoHooks*, IntelLevel) {}
