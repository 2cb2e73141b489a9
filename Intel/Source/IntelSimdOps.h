// Small building blocks shared by the processor-specific kernels: unaligned
// 8- and 16-byte loads and stores, byte averages of both roundings, and the
// two store policies (ordinary and non-temporal) of the writers.
//
// Every kernel works on 128-bit registers even where its level is named after
// the 64-bit MMX instructions: the results are the same, and no kernel leaves
// the x87/MMX state in use.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Kernels that use SSE4.1 carry this attribute, so that only they are built
// for it and the rest of the build keeps its flags; they run only where the
// processor reports SSE4.1.
#define INTEL_TARGET_SSE4_1 __attribute__((target("sse4.1")))

namespace intel {

inline __m128i Load8(const void* p)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}

inline __m128i Load16(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Two 8-byte rows as the low and high halves of one register.
inline __m128i Load8x2(const void* lo, const void* hi)
{
    return _mm_unpacklo_epi64(Load8(lo), Load8(hi));
}

inline void Store8(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}

inline void Store8High(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), _mm_unpackhi_epi64(v, v));
}

inline void Store16(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline const uint8_t* Row(const uint8_t* p, int32_t stride, int row)
{
    return p + ptrdiff_t(row) * stride;
}

inline uint8_t* Row(uint8_t* p, int32_t stride, int row)
{
    return p + ptrdiff_t(row) * stride;
}

// (a + b + 1) >> 1 per byte.
inline __m128i AvgUp(__m128i a, __m128i b)
{
    return _mm_avg_epu8(a, b);
}

// (a + b + 1 - R) >> 1 per byte: the rounding-down form takes back the half
// that the rounding-up average added where a + b is odd.
template <int R>
inline __m128i AvgRound(__m128i a, __m128i b)
{
    __m128i up = _mm_avg_epu8(a, b);
    if constexpr (R == 0)
        return up;
    else
        return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + b + c + d + 2 - R) >> 2 per byte, without widening: with h1 = avg(a, b)
// and h2 = avg(c, d), avg(h1, h2) overshoots by at most one, and the odd bits
// of the pairwise sums tell exactly when.
template <int R>
inline __m128i Avg4Round(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i h1 = _mm_avg_epu8(a, b), h2 = _mm_avg_epu8(c, d);
    __m128i e1 = _mm_xor_si128(a, b), e2 = _mm_xor_si128(c, d);
    __m128i hx = _mm_xor_si128(h1, h2);
    __m128i fix;
    if constexpr (R == 0)
        fix = _mm_and_si128(_mm_or_si128(e1, e2), hx);
    else
        fix = _mm_or_si128(_mm_and_si128(e1, e2), hx);
    return _mm_sub_epi8(_mm_avg_epu8(h1, h2), _mm_and_si128(fix, one));
}

inline __m128i WidenLo(__m128i v)
{
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

inline __m128i WidenHi(__m128i v)
{
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

// Store policies of the writers: 8 bytes from the low half of a register.
struct StoreNormal {
    static void Put8(uint8_t* p, __m128i v) { Store8(p, v); }
};

// Non-temporal: written around the caches. The stores are weakly ordered, so
// the decode entry points fence them before a picture leaves the library.
struct StoreStream {
    static void Put8(uint8_t* p, __m128i v)
    {
#if defined(__x86_64__)
        _mm_stream_si64(reinterpret_cast<long long*>(p), _mm_cvtsi128_si64(v));
#else
        _mm_stream_si32(reinterpret_cast<int*>(p), _mm_cvtsi128_si32(v));
        _mm_stream_si32(reinterpret_cast<int*>(p + 4), _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
#endif
    }
};

}  // namespace intel
