// Stand-in for the platform's byte-order helpers.
#pragma once

#include "SupportDefs.h"

inline uint32 __swap_int32(uint32 value)
{
    return __builtin_bswap32(value);
}
