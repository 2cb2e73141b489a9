// Block utilities: the empty-MMX-state entry, the block clear, the block
// difference and the prediction residual.
#include <emmintrin.h>
#include <mmintrin.h>

#include <cstddef>

#include "IntelHooks.h"

// The kernels here never touch the MMX registers, but code built elsewhere
// (another compiler's MMX intrinsics, assembler) may: library code that
// computes in floating point calls this slot first.
void EmptyMmxState_MMX()
{
    _mm_empty();
}

// The clears are unrolled: as a loop the compiler makes them a string store,
// whose start-up costs more than the 128 bytes themselves.
void BlockFill0_MMX(int16_t* blk)
{
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(blk + 4 * i), zero);
}

// Unaligned stores: a block off a 16-byte boundary costs a little instead of faulting.
void BlockFill0_SSE2(int16_t* blk)
{
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * i), zero);
}

// Saturates where the portable kernel wraps; they differ only when a - b
// leaves the int16 range.
void Block8Subtract_MMX(const int16_t* a, const int16_t* b, int16_t* out)
{
    for (int i = 0; i < 8; i++) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_subs_epi16(x, y));
    }
}

namespace {

// Two rows per step; each source row is read as exactly 8 bytes.
inline void ResidualRows(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* s0 = src + ptrdiff_t(stride) * r;
        const uint8_t* s1 = s0 + ptrdiff_t(stride);
        __m128i x0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0)), zero);
        __m128i x1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1)), zero);
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 8 * r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), _mm_sub_epi16(x0, _mm_unpacklo_epi8(p, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r + 8), _mm_sub_epi16(x1, _mm_unpackhi_epi8(p, zero)));
    }
}

}  // namespace

void Block8Residual_MMX(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride)
{
    ResidualRows(src, pred, out, stride);
}

// Ordinary stores throughout: the forward transform reads the rows straight
// back, and non-temporal stores would send them to memory first.
void Block8Residual_MMXEXT(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride)
{
    ResidualRows(src, pred, out, stride);
}

void IntelUtils_Install(VantoHooks* h, IntelLevel level)
{
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(h, EmptyMmxState, EmptyMmxState_MMX);
        KELO_HOOK(h, BlockFill0, BlockFill0_MMX);
        KELO_HOOK(h, Block8Subtract, Block8Subtract_MMX);
        KELO_HOOK(h, Block8Residual, Block8Residual_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(h, Block8Residual, Block8Residual_MMXEXT);
        break;
    case kLevelSSE2:
        KELO_HOOK(h, BlockFill0, BlockFill0_SSE2);
        break;
    }
}
