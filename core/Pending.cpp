// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "VantoHooks.h"
