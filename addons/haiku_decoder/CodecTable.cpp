#include "CodecTable.h"

#include <ByteOrder.h>

#include "core/CodecTypes.h"

namespace {

const uint32 kFourCCs[kCodecTableFourCCs] = {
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
};

const uint32 kH264FourCCs[kCodecTableRows - 2 * kCodecTableFourCCs] = {
    FourCC('a', 'v', 'c', '1'), FourCC('J', 'v', 't', '2'), FourCC('h', '2', '6', '4'), FourCC('H', '2', '6', '4'),
    FourCC('x', '2', '6', '4'),
};

CodecTableEntry Row(int32 index, int32 family, uint32 fourCC)
{
    // AVI codes are registered so that the number's bytes in memory spell the FourCC.
    if (family == B_AVI_FORMAT_FAMILY)
        fourCC = __swap_int32(fourCC);
    return CodecTableEntry{index, B_MEDIA_ENCODED_VIDEO, family, fourCC};
}

struct TableFiller {
    TableFiller()
    {
        int32 row = 0;
        for (uint32 fourCC : kFourCCs) {
            gCodecTable[row] = Row(row + 1, B_QUICKTIME_FORMAT_FAMILY, fourCC);
            row++;
        }
        for (uint32 fourCC : kFourCCs) {
            gCodecTable[row] = Row(row + 1, B_AVI_FORMAT_FAMILY, fourCC);
            row++;
        }
        for (uint32 fourCC : kH264FourCCs) {
            gCodecTable[row] = Row(row + 1, B_AVI_FORMAT_FAMILY, fourCC);
            row++;
        }
    }
};

}  // namespace

CodecTableEntry gCodecTable[kCodecTableRows];

namespace {
const TableFiller gTableFiller;
}
