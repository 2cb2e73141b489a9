#include "Memory.h"

#include <atomic>
#include <cstdlib>

namespace {
// Contexts on different threads allocate at once (an encoder's second pass
// makes its plan mid-stream), so both counters are atomic.
std::atomic<int32_t> gFailCountdown{0};
std::atomic<intptr_t> gLiveBlocks{0};
}  // namespace

void* Mem_Calloc(size_t count, size_t size)
{
    if (gFailCountdown.load(std::memory_order_relaxed) > 0 &&
        gFailCountdown.fetch_sub(1, std::memory_order_relaxed) == 1)
        return nullptr;
    // calloc refuses a count x size that overflows.
    void* block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block)
        gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Mem_Free(void* block)
{
    if (!block)
        return;
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

void Mem_FailAfter(int32_t n)
{
    gFailCountdown.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

int64_t Mem_LiveCount()
{
    return int64_t(gLiveBlocks.load(std::memory_order_relaxed));
}
