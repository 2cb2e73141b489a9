// Zero-filled allocation for the codec's records and buffers, with a
// countdown that makes a chosen allocation fail so that every creation path
// can be shown to clean up after itself.
#pragma once

#include <cstddef>
#include <cstdint>

// count x size zero-filled bytes, or null when the product overflows or memory
// is short.
void* Mem_Calloc(size_t count, size_t size);
// Frees a block from Mem_Calloc; null is ignored.
void Mem_Free(void* block);

// Test support: the n-th Mem_Calloc from now (1 = the next one) fails; 0 turns
// the countdown off.
void Mem_FailAfter(int32_t n);
// Blocks from Mem_Calloc not yet freed.
int64_t Mem_LiveCount();

// The first address at or after p that is a multiple of 16, plus offset.
inline uint8_t* Mem_Align16(void* p, uintptr_t offset = 0)
{
    return reinterpret_cast<uint8_t*>(((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15)) + offset);
}

// count x size zero-filled bytes with 16 spare, for a view that starts at a
// multiple of 16: the allocation goes to *raw (what Mem_Free takes), the view
// to *view, typed so that the pointer is stored as what it is. False, with
// both null, when memory is short.
template <typename T>
bool Mem_CallocAligned16(size_t count, size_t size, void** raw, T** view)
{
    *raw = Mem_Calloc(count * size + 16, 1);
    *view = *raw ? reinterpret_cast<T*>(Mem_Align16(*raw)) : nullptr;
    return *raw != nullptr;
}
