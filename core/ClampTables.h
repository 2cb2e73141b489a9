// The shared clamp tables through which portable pixel kernels saturate.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

// Each points at entry 0 of a table valid for indices -2048..2047.
// gPixelClamp[i] is i limited to 0..255, gSignedClamp[i] i limited to
// -255..255. Built by ClampTables_Init, freed by ClampTables_Term.
extern int16_t* gPixelClamp;
extern int16_t* gSignedClamp;

// Builds whichever table is missing: 0, or 1 when memory is short (then
// neither table is left).
int ClampTables_Build();
CodecStatus ClampTables_Init();
void ClampTables_Free();
void ClampTables_Term();

// Saturates any int32 to 0..255 through the table; values outside the table's
// range are pinned to its ends first, so no caller can index outside it.
inline uint8_t ClampPixel(int32_t v)
{
    if (v < -2048)
        v = -2048;
    else if (v > 2047)
        v = 2047;
    return uint8_t(gPixelClamp[v]);
}
