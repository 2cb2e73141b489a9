/*
 * Fills gCodecTable once, when the add-on is loaded, through a static object's constructor, with
 * AVI FourCCs byte-reversed.
 */
#include "CodecTable.h"

CodecTableEntry gCodecTable[kCodecTableRows];

namespace {

struct TableFiller {
    TableFiller()
    {
        const auto rows = CodecTable_Rows(true);
        for (int32 i = 0; i < kCodecTableRows; i++)
            gCodecTable[i] = rows[size_t(i)];
    }
};

const TableFiller gTableFiller;

}  // namespace
