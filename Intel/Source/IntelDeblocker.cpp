#include "IntelHooks.h"

// No kernels of this family yet: every level leaves its slots portable.
void IntelDeblocker_Install(VantoHooks*, IntelLevel) {}
