// The 91 encoded-video formats the decoder registers: 43 QuickTime rows,
// the same 43 FourCCs as AVI rows, and five AVI rows of H.264, which are
// registered but refused when a track is set up.
#pragma once

#include <MediaDefs.h>

struct CodecTableEntry {
    int32 index;
    int32 mediaType;
    int32 family;
    uint32 fourCC;  // QuickTime rows: first character most significant; AVI rows: byte-reversed
};

constexpr int32 kCodecTableRows = 91;
constexpr int32 kCodecTableFourCCs = 43;

extern CodecTableEntry gCodecTable[kCodecTableRows];
