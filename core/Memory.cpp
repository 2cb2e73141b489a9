#include "Memory.h"

#include <cstdlib>

namespace {
int32_t gFailCountdown = 0;
int64_t gLiveBlocks = 0;
}  // namespace

void* Mem_Calloc(size_t count, size_t size)
{
    if (gFailCountdown > 0 && --gFailCountdown == 0)
        return nullptr;
    // calloc refuses a count x size that overflows.
    void* block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block)
        gLiveBlocks++;
    return block;
}

void Mem_Free(void* block)
{
    if (!block)
        return;
    gLiveBlocks--;
    free(block);
}

void Mem_FailAfter(int32_t n)
{
    gFailCountdown = n < 0 ? 0 : n;
}

int64_t Mem_LiveCount()
{
    return gLiveBlocks;
}
