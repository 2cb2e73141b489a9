// Sums of absolute differences and the 16x16 deviation. Unlike the portable
// kernels these ignore the early-exit limit and always return the full sum:
// a caller that rejects a result above its limit decides the same either way,
// since a partial sum above the limit means a full sum above it.
#include <emmintrin.h>

#include <cstddef>

#include "IntelHooks.h"

namespace {

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Total of the four 32-bit lanes.
inline int32_t SumLanes32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// psadbw leaves one partial sum in each 64-bit half.
inline int32_t SumHalves(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

// The MMX level's road: |a - b| as the OR of the two saturating differences,
// widened and accumulated in 16-bit lanes (at most 16 rows x 2 x 255 each).
template <int Width, int Rows>
int32_t SadWiden(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int r = 0; r < Rows; r++) {
        __m128i x = Width == 16 ? Load16(a) : Load8(a);
        __m128i y = Width == 16 ? Load16(b) : Load8(b);
        __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        acc = _mm_adds_epu16(acc, _mm_unpacklo_epi8(d, zero));
        if (Width == 16)
            acc = _mm_adds_epu16(acc, _mm_unpackhi_epi8(d, zero));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return SumLanes32(_mm_madd_epi16(acc, _mm_set1_epi16(1)));
}

// The MMX-extension road: psadbw on 8 bytes at a time.
template <int Width, int Rows>
int32_t SadBw8(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < Rows; r++) {
        for (int c = 0; c < Width; c += 8)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(Load8(a + c), Load8(b + c)));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return _mm_cvtsi128_si32(acc);
}

// The SSE2 road: psadbw on 16 bytes (two 8-byte rows for an 8-wide packed block).
int32_t SadBw16(const uint8_t* a, const uint8_t* b, int32_t aStride, int32_t bStride, int rows)
{
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < rows; r++) {
        acc = _mm_add_epi32(acc, _mm_sad_epu8(Load16(a), Load16(b)));
        a += ptrdiff_t(aStride);
        b += ptrdiff_t(bStride);
    }
    return SumHalves(acc);
}

}  // namespace

int32_t BlockSAD16_MMX(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadWiden<16, 16>(a, b, stride, stride);
}

int32_t BlockSAD8_MMX(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadWiden<8, 8>(a, b, stride, stride);
}

int32_t BlockSAD16Packed_MMX(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadWiden<16, 16>(a, b, 16, 16);
}

int32_t BlockSAD8Packed_MMX(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadWiden<8, 8>(a, b, 8, 8);
}

int32_t BlockSAD16_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw8<16, 16>(a, b, stride, stride);
}

int32_t BlockSAD8_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw8<8, 8>(a, b, stride, stride);
}

int32_t BlockSAD16Packed_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw8<16, 16>(a, b, 16, 16);
}

int32_t BlockSAD8Packed_MMXEXT(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw8<8, 8>(a, b, 8, 8);
}

int32_t BlockSAD16_SSE2(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t)
{
    return SadBw16(a, b, stride, stride, 16);
}

// The packed forms read with unaligned loads, so blocks off a 16-byte
// boundary cost a little instead of faulting.
int32_t BlockSAD16Packed_SSE2(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw16(a, b, 16, 16, 16);
}

int32_t BlockSAD8Packed_SSE2(const uint8_t* a, const uint8_t* b, int32_t)
{
    return SadBw16(a, b, 16, 16, 4);
}

int32_t BlockDeviation16_MMX(const uint8_t* pix, int32_t stride, int32_t* meanOut)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    const uint8_t* row = pix;
    for (int r = 0; r < 16; r++, row += ptrdiff_t(stride))
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load16(row), zero));
    int32_t mean = SumHalves(sum) >> 8;
    *meanOut = mean;
    // The mean lies in 0..255, so psadbw against it is |sample - mean|.
    const __m128i m = _mm_set1_epi8(char(mean));
    __m128i dev = zero;
    row = pix;
    for (int r = 0; r < 16; r++, row += ptrdiff_t(stride))
        dev = _mm_add_epi32(dev, _mm_sad_epu8(Load16(row), m));
    return SumHalves(dev);
}

void IntelBlockCompare_Install(VantoHooks* h, IntelLevel level)
{
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_MMX);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_MMX);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_MMX);
        KELO_HOOK(h, BlockSAD8, BlockSAD8_MMX);
        KELO_HOOK(h, BlockDeviation16, BlockDeviation16_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_MMXEXT);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_MMXEXT);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_MMXEXT);
        KELO_HOOK(h, BlockSAD8, BlockSAD8_MMXEXT);
        break;
    case kLevelSSE2:
        KELO_HOOK(h, BlockSAD8Packed, BlockSAD8Packed_SSE2);
        KELO_HOOK(h, BlockSAD16Packed, BlockSAD16Packed_SSE2);
        KELO_HOOK(h, BlockSAD16, BlockSAD16_SSE2);
        break;
    }
}
