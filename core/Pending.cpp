// Services that are not built yet. Each owner deletes its lines here when it
// lands the real definition.
#include "Fdct_AAN.h"
#include "VantoHooks.h"

void init_FDCT_AAN() {}
void Dct_InstallHooks(VantoHooks*) {}
void BlockUtils_InstallHooks(VantoHooks*) {}
void Hpel_InstallHooks(VantoHooks*) {}
void Qpel_InstallHooks(VantoHooks*) {}
void Quant_InstallHooks(VantoHooks*) {}
void ColourOut_InstallHooks(VantoHooks*) {}
void ColourIn_InstallHooks(VantoHooks*) {}

// Clamp table (built by the quantiser/clamp-table sources). Until they land, a
// static table stands in so that the pixel kernels can be exercised.
#include "ClampTables.h"
int16_t* gPixelClamp = nullptr;
static int16_t pendingPixelClamp[4096];
CodecStatus ClampTables_Init()
{
    for (int i = -2048; i < 2048; i++)
        pendingPixelClamp[i + 2048] = int16_t(i < 0 ? 0 : i > 255 ? 255 : i);
    gPixelClamp = pendingPixelClamp + 2048;
    return kStatusOK;
}
void ClampTables_Term() { gPixelClamp = nullptr; }
