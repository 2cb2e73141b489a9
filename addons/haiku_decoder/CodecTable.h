// The 91 encoded-video formats the decoder add-ons register: 43 QuickTime
// rows, the same 43 FourCCs as AVI rows, and five AVI rows of H.264, which
// are registered but refused when a track is set up. The Haiku plugin keeps
// its AVI FourCCs byte-reversed, the BeOS add-on as written.
#pragma once

#include <MediaDefs.h>

#include <array>

#include "core/CodecTypes.h"

struct CodecTableEntry {
    int32 index;
    int32 mediaType;
    int32 family;
    uint32 fourCC;  // first character most significant; AVI rows of the Haiku table byte-reversed
};

constexpr int32 kCodecTableRows = 91;
constexpr int32 kCodecTableFourCCs = 43;

// The FourCCs of rows 1-43 (again in rows 44-86), then of rows 87-91.
constexpr uint32 kCodecTableCodes[kCodecTableFourCCs + 5] = {
    FourCC('K', 'E', 'L', '1'),
    // MPEG-4 Visual
    FourCC('K', 'E', 'L', '2'), FourCC('B', 'L', 'Z', '0'), FourCC('M', 'P', '4', 'V'), FourCC('m', 'p', '4', 'v'),
    FourCC('R', 'M', 'P', '4'), FourCC('d', 'm', '4', 'v'), FourCC('U', 'M', 'P', '4'), FourCC('M', 'P', '4', 'S'),
    FourCC('m', 'p', '4', 's'), FourCC('M', '4', 'S', '2'), FourCC('m', '4', 's', '2'), FourCC('X', 'V', 'I', 'X'),
    FourCC('D', 'I', 'V', 'X'), FourCC('d', 'i', 'v', 'x'), FourCC('D', 'X', '4', '5'), FourCC('d', 'x', '4', '5'),
    FourCC('D', 'X', '5', '0'), FourCC('d', 'x', '5', '0'), FourCC('X', 'V', 'I', 'D'), FourCC('x', 'v', 'i', 'd'),
    FourCC('X', 'v', 'i', 'D'),
    // DivX 3 family
    FourCC('K', 'E', 'L', 'D'), FourCC('M', 'P', 'G', '3'), FourCC('m', 'p', 'g', '3'), FourCC('M', 'P', '4', '3'),
    FourCC('m', 'p', '4', '3'), FourCC('A', 'P', '4', '1'), FourCC('a', 'p', '4', '1'), FourCC('n', 'A', 'V', 'I'),
    FourCC('n', 'a', 'v', 'i'), FourCC('C', 'O', 'L', '0'), FourCC('c', 'o', 'l', '0'), FourCC('C', 'O', 'L', '1'),
    FourCC('c', 'o', 'l', '1'), FourCC('D', 'I', 'V', '3'), FourCC('d', 'i', 'v', '3'), FourCC('D', 'I', 'V', '4'),
    FourCC('d', 'i', 'v', '4'), FourCC('D', 'I', 'V', '5'), FourCC('d', 'i', 'v', '5'), FourCC('D', 'I', 'V', '6'),
    FourCC('d', 'i', 'v', '6'),
    // H.264
    FourCC('a', 'v', 'c', '1'), FourCC('J', 'v', 't', '2'), FourCC('h', '2', '6', '4'), FourCC('H', '2', '6', '4'),
    FourCC('x', '2', '6', '4'),
};

// The rows in order; with reverseAvi the AVI rows hold their FourCC
// byte-reversed, so that the number's bytes in memory spell it.
constexpr std::array<CodecTableEntry, kCodecTableRows> CodecTable_Rows(bool reverseAvi)
{
    std::array<CodecTableEntry, kCodecTableRows> rows{};
    for (int32 i = 0; i < kCodecTableRows; i++) {
        const bool quickTime = i < kCodecTableFourCCs;
        uint32 code = kCodecTableCodes[quickTime ? i : i - kCodecTableFourCCs];
        if (!quickTime && reverseAvi)
            code = (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
        rows[size_t(i)] = CodecTableEntry{i + 1, B_MEDIA_ENCODED_VIDEO,
                                          quickTime ? B_QUICKTIME_FORMAT_FAMILY : B_AVI_FORMAT_FAMILY, code};
    }
    return rows;
}

// The Haiku plugin's table, filled when the add-on is loaded.
extern CodecTableEntry gCodecTable[kCodecTableRows];
