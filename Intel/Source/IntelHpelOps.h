// Half-pel interpolation shared by the int16 and the byte fetch kernels:
// 8-wide blocks are worked two rows to a register, and every kernel reads
// exactly the source area of its portable twin (one column to the right for H
// and HV, one row below for V and HV) and nothing else.
#pragma once

#include "../../pixel/GetBlock_Hpel.h"
#include "IntelSimdOps.h"

namespace intel {

// The samples of half-pel position P from the four neighbours a, b (right),
// c (below) and d (below right); only those the position needs are loaded.
template <int P, int R>
inline __m128i Interpolate(__m128i a, __m128i b, __m128i c, __m128i d)
{
    if constexpr (P == kHpelCopy)
        return a;
    else if constexpr (P == kHpelV)
        return AvgRound<R>(a, c);
    else if constexpr (P == kHpelH)
        return AvgRound<R>(a, b);
    else
        return Avg4Round<R>(a, b, c, d);
}

// Rows y and y + 1 of an 8-wide block in one register.
template <int P, int R>
inline __m128i TwoRows8(const uint8_t* src, int32_t stride, int y)
{
    const uint8_t* r0 = Row(src, stride, y);
    const uint8_t* r1 = Row(src, stride, y + 1);
    __m128i a = Load8x2(r0, r1), b = a, c = a, d = a;
    if constexpr (P == kHpelH || P == kHpelHV)
        b = Load8x2(r0 + 1, r1 + 1);
    if constexpr (P == kHpelV || P == kHpelHV) {
        const uint8_t* r2 = Row(src, stride, y + 2);
        c = Load8x2(r1, r2);
        if constexpr (P == kHpelHV)
            d = Load8x2(r1 + 1, r2 + 1);
    }
    return Interpolate<P, R>(a, b, c, d);
}

// Row y of a 16-wide block.
template <int P, int R>
inline __m128i Row16(const uint8_t* src, int32_t stride, int y)
{
    const uint8_t* r0 = Row(src, stride, y);
    __m128i a = Load16(r0), b = a, c = a, d = a;
    if constexpr (P == kHpelH || P == kHpelHV)
        b = Load16(r0 + 1);
    if constexpr (P == kHpelV || P == kHpelHV) {
        const uint8_t* r1 = Row(src, stride, y + 1);
        c = Load16(r1);
        if constexpr (P == kHpelHV)
            d = Load16(r1 + 1);
    }
    return Interpolate<P, R>(a, b, c, d);
}

template <int P, int R>
void ToShort8(const uint8_t* src, int16_t* dst, int32_t stride)
{
    for (int y = 0; y < 8; y += 2) {
        __m128i v = TwoRows8<P, R>(src, stride, y);
        Store16(dst + 8 * y, WidenLo(v));
        Store16(dst + 8 * y + 8, WidenHi(v));
    }
}

template <int P, int R>
void Fetch8(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 8; y += 2)
        Store16(dst + 8 * y, TwoRows8<P, R>(src, stride, y));
}

// 16x16 into the four-block layout: the left half of row y goes to block
// 2 * (y / 8), the right half to the block after it.
template <int P, int R>
void Fetch16(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 16; y++) {
        __m128i v = Row16<P, R>(src, stride, y);
        uint8_t* left = dst + (y / 8) * 128 + (y % 8) * 8;
        Store8(left, v);
        Store8High(left + 64, v);
    }
}

// The fetch at rounding 0 averaged into dst, in one pass: what the fetch into
// a temporary and the in-place average give together.
template <int P>
void FetchAverage8(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 8; y += 2)
        Store16(dst + 8 * y, AvgUp(Load16(dst + 8 * y), TwoRows8<P, 0>(src, stride, y)));
}

template <int P>
void FetchAverage16(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 16; y++) {
        uint8_t* left = dst + (y / 8) * 128 + (y % 8) * 8;
        const __m128i v = AvgUp(_mm_unpacklo_epi64(Load8(left), Load8(left + 64)), Row16<P, 0>(src, stride, y));
        Store8(left, v);
        Store8High(left + 64, v);
    }
}

template <int Bytes>
void AverageInPlace(uint8_t* dst, const uint8_t* src)
{
    for (int i = 0; i < Bytes; i += 16)
        Store16(dst + i, AvgUp(Load16(dst + i), Load16(src + i)));
}

}  // namespace intel
