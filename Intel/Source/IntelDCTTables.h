// Constants shared by the processor-specific forward and inverse transforms.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace inteldct {

// Column constants: tan(pi/16), tan(2pi/16) and tan(3pi/16) - 1 in 0.16, and
// cos(pi/4) in 0.15.
inline constexpr int16_t kTg1 = 13036;
inline constexpr int16_t kTg2 = 27146;
inline constexpr int16_t kTg3 = -21746;
inline constexpr int16_t kOcos = 23170;

// Row coefficient families (c4, c2, c6, c1, c3, c5, c7), each the cosines
// scaled by 16384 and by the family's own factor sqrt(2) cos(k pi / 16).
struct Family {
    int16_t c4, c2, c6, c1, c3, c5, c7;
};
inline constexpr Family kF1 = {16384, 21407, 8867, 22725, 19266, 12873, 4520};
inline constexpr Family kF2 = {22725, 29692, 12299, 31521, 26722, 17855, 6270};
inline constexpr Family kF3 = {21407, 27969, 11585, 29692, 25172, 16819, 5906};
inline constexpr Family kF4 = {19266, 25172, 10426, 26722, 22654, 15137, 5315};
inline constexpr const Family* kRowFamily[8] = {&kF1, &kF2, &kF3, &kF4, &kF1, &kF4, &kF3, &kF2};

// Per-row multiply-add operands: for each of the eight rows, four registers
// of eight words that arrange(family) lays out for its transform.
struct RowLayout {
    int16_t v[4][8];
};
struct RowTables {
    RowLayout row[8];
};

template <class Arrange>
constexpr RowTables MakeRowTables(Arrange arrange)
{
    RowTables t{};
    for (int r = 0; r < 8; r++)
        t.row[r] = arrange(*kRowFamily[r]);
    return t;
}

inline __m128i RowCoeffs(const RowTables& t, int row, int i)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t.row[row].v[i]));
}

// Register helpers of both transforms.

// The two 32-bit pair sums of each 64-bit half of a and of b, added:
// (a0 + a1, a2 + a3, b0 + b1, b2 + b3).
inline __m128i PairSums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

inline __m128i Mulh(__m128i a, int16_t c)
{
    return _mm_mulhi_epi16(a, _mm_set1_epi16(c));
}

}  // namespace inteldct
