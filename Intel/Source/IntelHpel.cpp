// Full- and half-pel prediction fetch into 16-bit and byte blocks, and the
// in-place averages of B-VOP predictions, on 128-bit registers.
//
// 8-wide blocks are worked two rows to a register. Every kernel reads exactly
// the source area of its portable twin (one column to the right for H and HV,
// one row below for V and HV) and nothing else.
#include "IntelPrediction.h"

#if defined(__SSE2__)

#include "../../core/Plane.h"
#include "IntelSimdOps.h"

using namespace intel;

namespace {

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

template <int Bytes>
void AverageInPlace(uint8_t* dst, const uint8_t* src)
{
    for (int i = 0; i < Bytes; i += 16)
        Store16(dst + i, AvgUp(Load16(dst + i), Load16(src + i)));
}

}  // namespace

void Block8ToShort_Copy_MMX(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelCopy, 0>(src, dst, stride);
}

// The MMX and MMX-extension members of a slot compute the same bytes; one body
// serves both names.
#define KELO_INTEL_DEFINE_SHORT(suffix, pos, r)                                            \
    void Block8ToShort_##suffix##_MMX(const uint8_t* src, int16_t* dst, int32_t stride)    \
    {                                                                                      \
        ToShort8<pos, r>(src, dst, stride);                                                \
    }
KELO_HPEL_INTERPOLATED(KELO_INTEL_DEFINE_SHORT)
#undef KELO_INTEL_DEFINE_SHORT

void Block8ToShort_V_Round0_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelV, 0>(src, dst, stride);
}

void Block8ToShort_H_Round0_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelH, 0>(src, dst, stride);
}

void Block8ToShort_HV_Round1_MMXEXT(const uint8_t* src, int16_t* dst, int32_t stride)
{
    ToShort8<kHpelHV, 1>(src, dst, stride);
}

// The edge extension is bound by memory traffic, not arithmetic: the portable
// routine serves both entries.
void Plane_ExtendLeftRightY_MMX(Plane* plane, int32_t left, int32_t right)
{
    Plane_ExtendLeftRight(plane, left, right);
}

void Plane_ExtendLeftRightUV_MMX(Plane* plane, int32_t left, int32_t right)
{
    Plane_ExtendLeftRight(plane, left, right);
}

void HpelFetch_Block8_Copy_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    Fetch8<kHpelCopy, 0>(src, dst, stride);
}

void HpelFetch_MB16_Copy_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    Fetch16<kHpelCopy, 0>(src, dst, stride);
}

void HpelFetchAvg_Block8_Copy_MMX(const uint8_t* src, uint8_t* pred, int32_t stride)
{
    for (int y = 0; y < 8; y += 2)
        Store16(pred + 8 * y, AvgUp(Load16(pred + 8 * y), TwoRows8<kHpelCopy, 0>(src, stride, y)));
}

void HpelFetchAvg_Block8_Copy_MMXEXT(const uint8_t* src, uint8_t* pred, int32_t stride)
{
    HpelFetchAvg_Block8_Copy_MMX(src, pred, stride);
}

#define KELO_INTEL_DEFINE_HPEL(suffix, pos, r)                                                \
    void HpelFetch_Block8_##suffix##_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)    \
    {                                                                                         \
        Fetch8<pos, r>(src, dst, stride);                                                     \
    }                                                                                         \
    void HpelFetch_Block8_##suffix##_MMXEXT(const uint8_t* src, uint8_t* dst, int32_t stride) \
    {                                                                                         \
        Fetch8<pos, r>(src, dst, stride);                                                     \
    }                                                                                         \
    void HpelFetch_MB16_##suffix##_MMX(const uint8_t* src, uint8_t* dst, int32_t stride)      \
    {                                                                                         \
        Fetch16<pos, r>(src, dst, stride);                                                    \
    }                                                                                         \
    void HpelFetch_MB16_##suffix##_MMXEXT(const uint8_t* src, uint8_t* dst, int32_t stride)   \
    {                                                                                         \
        Fetch16<pos, r>(src, dst, stride);                                                    \
    }
KELO_HPEL_INTERPOLATED(KELO_INTEL_DEFINE_HPEL)
#undef KELO_INTEL_DEFINE_HPEL

// No alignment is assumed of either buffer at any level: unaligned 16-byte
// accesses cost nothing extra on aligned data.
#define KELO_INTEL_DEFINE_AVG(level)                                     \
    void AverageInPlace_MB16_##level(uint8_t* dst, const uint8_t* src)   \
    {                                                                    \
        AverageInPlace<256>(dst, src);                                   \
    }                                                                    \
    void AverageInPlace_Block8_##level(uint8_t* dst, const uint8_t* src) \
    {                                                                    \
        AverageInPlace<64>(dst, src);                                    \
    }
KELO_INTEL_DEFINE_AVG(MMX)
KELO_INTEL_DEFINE_AVG(MMXEXT)
KELO_INTEL_DEFINE_AVG(SSE2)
#undef KELO_INTEL_DEFINE_AVG

#endif  // __SSE2__
