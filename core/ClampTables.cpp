#include "ClampTables.h"

#include "Memory.h"

int16_t* gPixelClamp = nullptr;
int16_t* gSignedClamp = nullptr;

// The allocations behind the tables; entry 0 lies 4096 bytes into each.
static void* gPixelClampStorage = nullptr;
static void* gSignedClampStorage = nullptr;

enum { kClampEntries = 4096, kClampBytes = kClampEntries * 2 };

// Allocates a table and fills entry i (-2048..2047) with i limited to lo..hi;
// returns entry 0, or null when memory is short.
static int16_t* BuildClamp(void** storage, int lo, int hi)
{
    *storage = Mem_Calloc(kClampBytes, 1);
    if (!*storage)
        return nullptr;
    int16_t* zero = static_cast<int16_t*>(*storage) + kClampEntries / 2;
    for (int i = -2048; i <= 2047; i++)
        zero[i] = int16_t(i < lo ? lo : i > hi ? hi : i);
    return zero;
}

int ClampTables_Build()
{
    if (!gSignedClampStorage) {
        gSignedClamp = BuildClamp(&gSignedClampStorage, -255, 255);
        if (!gSignedClamp) {
            ClampTables_Free();
            return 1;
        }
    }
    if (!gPixelClampStorage) {
        gPixelClamp = BuildClamp(&gPixelClampStorage, 0, 255);
        if (!gPixelClamp) {
            ClampTables_Free();
            return 1;
        }
    }
    return 0;
}

CodecStatus ClampTables_Init()
{
    return CodecStatus(ClampTables_Build());
}

void ClampTables_Free()
{
    Mem_Free(gSignedClampStorage);
    Mem_Free(gPixelClampStorage);
    gSignedClampStorage = nullptr;
    gPixelClampStorage = nullptr;
    gSignedClamp = nullptr;
    gPixelClamp = nullptr;
}

void ClampTables_Term()
{
    ClampTables_Free();
}
