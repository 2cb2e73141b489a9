// Block utilities: the empty-MMX-state entry, the block clear, the block
// difference and the prediction residual.
#include "IntelUtils.h"

#include <emmintrin.h>
#include <mmintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "IntelHooks.h"
#include "IntelSimdOps.h"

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

// --- members no installer uses ---

namespace {

template <bool kPrefetch>
void MoveData(const void* src, void* dst, int32_t count)
{
    if (count <= 0)
        return;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    size_t n = size_t(count);
    // Four steps ahead, and only while the source goes on that far.
    constexpr size_t kAhead = 256;
    for (; n >= 64; n -= 64, s += 64, d += 64) {
        if (kPrefetch && n >= kAhead + 64)
            _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_NTA);
        const __m128i a = intel::Load16(s), b = intel::Load16(s + 16);
        const __m128i c = intel::Load16(s + 32), e = intel::Load16(s + 48);
        intel::Store16(d, a);
        intel::Store16(d + 16, b);
        intel::Store16(d + 32, c);
        intel::Store16(d + 48, e);
    }
    for (; n >= 16; n -= 16, s += 16, d += 16)
        intel::Store16(d, intel::Load16(s));
    if (n)
        std::memcpy(d, s, n);
}

inline __m128i Row(const int16_t* blk, int r)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));
}

// The OR of rows first to last.
inline __m128i OrRows(const int16_t* blk, int first)
{
    __m128i acc = Row(blk, first);
    for (int r = first + 1; r < 8; r++)
        acc = _mm_or_si128(acc, Row(blk, r));
    return acc;
}

}  // namespace

void BlockMoveData_MMX(const void* src, void* dst, int32_t count)
{
    MoveData<false>(src, dst, count);
}

void BlockMoveData_MMXEXT(const void* src, void* dst, int32_t count)
{
    MoveData<true>(src, dst, count);
}

INTEL_TARGET_SSE4_1 void Block8Residual_SSE4(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride)
{
    for (int r = 0; r < 8; r++) {
        const __m128i s = _mm_cvtepu8_epi16(intel::Load8(intel::Row(src, stride, r)));
        const __m128i p = _mm_cvtepu8_epi16(intel::Load8(pred + 8 * r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), _mm_sub_epi16(s, p));
    }
}

// Without a byte mask: the halves folded onto the low 32 bits.
bool Block8IsZero_MMX(const int16_t* blk)
{
    __m128i v = OrRows(blk, 0);
    v = _mm_or_si128(v, _mm_srli_si128(v, 8));
    v = _mm_or_si128(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v) == 0;
}

bool Block8IsZero_MMXEXT(const int16_t* blk)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(OrRows(blk, 0), _mm_setzero_si128())) == 0xFFFF;
}

INTEL_TARGET_SSE4_1 bool Block8IsZero_SSE4(const int16_t* blk)
{
    const __m128i v = OrRows(blk, 0);
    return _mm_testz_si128(v, v) != 0;
}

// The DC lane of the first row blended out.
INTEL_TARGET_SSE4_1 bool Block8IsACZero_SSE4(const int16_t* blk)
{
    const __m128i v = _mm_or_si128(OrRows(blk, 1), _mm_blend_epi16(Row(blk, 0), _mm_setzero_si128(), 1));
    return _mm_testz_si128(v, v) != 0;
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
