/*
 * Holds two 8 x 8 weight matrices and a 32 x 8 table as constants, and builds from the matrices
 * two 32-row int16 dequantisation tables in 16-byte-aligned heap blocks. QuantTables_Build fills
 * whichever table is missing, and on any failure it frees both, so afterwards the tables are
 * either both built or both null. QuantTables_Free resets the storage and table pointers together
 * so a later Build can start over. Init and Term wrap Build and Free.
 */
#include "QuantTables.h"

#include "Memory.h"

// Row-major; BuildDequant reads each matrix as matrix[k] for k = 0..63, and the inter matrix below
// follows the same layout.
const int32_t gDefaultIntraMatrix[64] = {
     8, 17, 18, 19, 21, 23, 25, 27,
    17, 18, 19, 21, 23, 25, 27, 28,
    20, 21, 22, 23, 24, 26, 28, 30,
    21, 22, 23, 24, 26, 28, 30, 32,
    22, 23, 24, 26, 28, 30, 32, 35,
    23, 24, 26, 28, 30, 32, 35, 38,
    25, 26, 28, 30, 32, 35, 38, 41,
    27, 28, 30, 32, 35, 38, 41, 45,
};

const int32_t gDefaultInterMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,
    17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28,
    21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31,
    23, 24, 25, 27, 28, 30, 31, 33,
};

const uint8_t gDCScalerTable[32][8] = {
    { 8,  8,  8,  8,  8,  8,  8,  8}, // 0
    { 8,  8,  8,  8,  8,  8,  8,  8}, // 1
    { 8,  8,  8,  8,  8,  8,  8,  8}, // 2
    { 8,  8,  8,  8,  8,  8,  8,  8}, // 3
    { 8,  8,  8,  8,  8,  8,  8,  8}, // 4
    {10, 10, 10, 10,  9,  9,  9,  9}, // 5
    {12, 12, 12, 12,  9,  9,  9,  9}, // 6
    {14, 14, 14, 14, 10, 10, 10, 10}, // 7
    {16, 16, 16, 16, 10, 10, 10, 10}, // 8
    {17, 17, 17, 17, 11, 11, 11, 11}, // 9
    {18, 18, 18, 18, 11, 11, 11, 11}, // 10
    {19, 19, 19, 19, 12, 12, 12, 12}, // 11
    {20, 20, 20, 20, 12, 12, 12, 12}, // 12
    {21, 21, 21, 21, 13, 13, 13, 13}, // 13
    {22, 22, 22, 22, 13, 13, 13, 13}, // 14
    {23, 23, 23, 23, 14, 14, 14, 14}, // 15
    {24, 24, 24, 24, 14, 14, 14, 14}, // 16
    {25, 25, 25, 25, 15, 15, 15, 15}, // 17
    {26, 26, 26, 26, 15, 15, 15, 15}, // 18
    {27, 27, 27, 27, 16, 16, 16, 16}, // 19
    {28, 28, 28, 28, 16, 16, 16, 16}, // 20
    {29, 29, 29, 29, 17, 17, 17, 17}, // 21
    {30, 30, 30, 30, 17, 17, 17, 17}, // 22
    {31, 31, 31, 31, 18, 18, 18, 18}, // 23
    {32, 32, 32, 32, 18, 18, 18, 18}, // 24
    {34, 34, 34, 34, 19, 19, 19, 19}, // 25
    {36, 36, 36, 36, 20, 20, 20, 20}, // 26
    {38, 38, 38, 38, 21, 21, 21, 21}, // 27
    {40, 40, 40, 40, 22, 22, 22, 22}, // 28
    {42, 42, 42, 42, 23, 23, 23, 23}, // 29
    {44, 44, 44, 44, 24, 24, 24, 24}, // 30
    {46, 46, 46, 46, 25, 25, 25, 25}, // 31
};

// Each points into its aligned storage block, with row q holding the 64 entries for q; both are
// null until QuantTables_Build succeeds and again after QuantTables_Free.
int16_t (*gIntraDequantTable)[64] = nullptr;
int16_t (*gInterDequantTable)[64] = nullptr;

// The allocations behind the tables, kept for freeing.
static void* gIntraDequantStorage = nullptr;
static void* gInterDequantStorage = nullptr;

// 32 rows of 64 int16 make 4096 bytes, and 16 more leave room to round the start up to a multiple
// of 16.
enum { kDequantTableBytes = 32 * 64 * 2, kDequantStorageBytes = kDequantTableBytes + 16 };

// Allocates a zeroed block, aligns the table in it to 16 bytes and fills row q
// with q * scale * weight; returns the table, or null when memory is short.
static int16_t (*BuildDequant(void** storage, const int32_t* matrix, int scale))[64]
{
    *storage = Mem_Calloc(kDequantStorageBytes, 1);
    if (!*storage)
        return nullptr;
    int16_t (*table)[64] = reinterpret_cast<int16_t (*)[64]>(Mem_Align16(*storage));
    // Row 0 is all zeros. The largest entries are 31 * 45 * 2 = 2790 for intra and 31 * 33 = 1023
    // for inter, well inside int16.
    for (int q = 0; q < 32; q++)
        for (int k = 0; k < 64; k++)
            table[q][k] = int16_t(q * matrix[k] * scale);
    return table;
}

int QuantTables_Build()
{
    // A table whose storage already exists is kept, so repeated calls never build it twice.
    if (!gIntraDequantStorage) {
        gIntraDequantTable = BuildDequant(&gIntraDequantStorage, gDefaultIntraMatrix, 2);
        if (!gIntraDequantTable) {
            // Freeing both on failure leaves no table half set, and callers see both pointers
            // null.
            QuantTables_Free();
            return 1;
        }
    }
    if (!gInterDequantStorage) {
        gInterDequantTable = BuildDequant(&gInterDequantStorage, gDefaultInterMatrix, 1);
        if (!gInterDequantTable) {
            QuantTables_Free();
            return 1;
        }
    }
    // 0 on success, 1 when memory was short.
    return 0;
}

CodecStatus QuantTables_Init()
{
    // Build's 0 or 1 is passed on unchanged as a CodecStatus value.
    return CodecStatus(QuantTables_Build());
}

void QuantTables_Free()
{
    Mem_Free(gIntraDequantStorage);
    Mem_Free(gInterDequantStorage);
    // Resetting the storage pointers is what lets QuantTables_Build allocate again.
    gIntraDequantStorage = nullptr;
    gInterDequantStorage = nullptr;
    gIntraDequantTable = nullptr;
    gInterDequantTable = nullptr;
}

void QuantTables_Term()
{
    QuantTables_Free();
}
