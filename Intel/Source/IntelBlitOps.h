// The pieces every reconstruction writer is made of: rows of 16-bit values
// (optionally plus a residual, saturating) packed to bytes, and stores of 8-byte
// halves in the writers' fixed order.
#pragma once

#include <type_traits>

#include "IntelSimdOps.h"

namespace intel {

// Rows r and r + 1 of a block of 16-bit values (plus the residual's rows when
// Add) as 16 bytes: row r in the low half.
template <bool Add>
inline __m128i PackRows(const int16_t* blk, const int16_t* residual, int r)
{
    __m128i a = Load16(blk + 8 * r), b = Load16(blk + 8 * r + 8);
    if constexpr (Add) {
        a = _mm_adds_epi16(a, Load16(residual + 8 * r));
        b = _mm_adds_epi16(b, Load16(residual + 8 * r + 8));
    }
    return _mm_packus_epi16(a, b);
}

// The same for a byte prediction: an uncoded block is copied as it stands.
template <bool Add>
inline __m128i PackRows(const uint8_t* pred, const int16_t* residual, int r)
{
    __m128i p = Load16(pred + 8 * r);
    if constexpr (Add) {
        __m128i a = _mm_adds_epi16(WidenLo(p), Load16(residual + 8 * r));
        __m128i b = _mm_adds_epi16(WidenHi(p), Load16(residual + 8 * r + 8));
        p = _mm_packus_epi16(a, b);
    }
    return p;
}

// Two rows of an 8-wide area from a register holding rows r and r + 1.
template <class S>
inline void StoreRows8(uint8_t* dst, int32_t stride, int r, __m128i rows)
{
    S::Put8(Row(dst, stride, r), rows);
    S::Put8(Row(dst, stride, r + 1), _mm_unpackhi_epi64(rows, rows));
}

// Two rows of a 16-wide area: left and right each hold rows r and r + 1 of
// their block. Every row's left half is stored before its right half.
template <class S>
inline void StoreRows16(uint8_t* dst, int32_t stride, int r, __m128i left, __m128i right)
{
    uint8_t* r0 = Row(dst, stride, r);
    uint8_t* r1 = Row(dst, stride, r + 1);
    if constexpr (std::is_same_v<S, StoreNormal>) {
        // Two halves of one row never overlap, so one store per row leaves the
        // bytes of the left-then-right order.
        Store16(r0, _mm_unpacklo_epi64(left, right));
        Store16(r1, _mm_unpackhi_epi64(left, right));
    } else {
        S::Put8(r0, left);
        S::Put8(r0 + 8, right);
        S::Put8(r1, _mm_unpackhi_epi64(left, left));
        S::Put8(r1 + 8, _mm_unpackhi_epi64(right, right));
    }
}

// An 8x8 block: sat(blk (+ residual)).
template <bool Add, class S, class P>
inline void Block8(uint8_t* dst, int32_t stride, const P* blk, const int16_t* residual)
{
    for (int r = 0; r < 8; r += 2)
        StoreRows8<S>(dst, stride, r, PackRows<Add>(blk, residual, r));
}

// A 16x8 area from two blocks side by side.
template <bool AddLeft, bool AddRight, class S, class P>
inline void Pair16x8(uint8_t* dst, int32_t stride, const P* left, const int16_t* leftResidual, const P* right,
                     const int16_t* rightResidual)
{
    for (int r = 0; r < 8; r += 2)
        StoreRows16<S>(dst, stride, r, PackRows<AddLeft>(left, leftResidual, r),
                       PackRows<AddRight>(right, rightResidual, r));
}

// A macroblock writer of mask M: luma rows 0-7 from blocks 0 and 1, rows
// 8-15 from blocks 2 and 3, then Cb and Cr. An uncoded block's residual
// pointer is never formed, let alone read.
template <unsigned M, class S, class P>
inline void Macroblock(uint8_t* y, uint8_t* u, uint8_t* v, int32_t ys, int32_t uvs, const P* pred,
                       const int16_t* residual)
{
    constexpr bool c0 = (M & 0x01) != 0, c1 = (M & 0x02) != 0, c2 = (M & 0x04) != 0;
    constexpr bool c3 = (M & 0x08) != 0, c4 = (M & 0x10) != 0, c5 = (M & 0x20) != 0;
    auto res = [residual](bool coded, int block) { return coded ? residual + 64 * block : nullptr; };
    Pair16x8<c0, c1, S>(y, ys, pred, res(c0, 0), pred + 64, res(c1, 1));
    Pair16x8<c2, c3, S>(Row(y, ys, 8), ys, pred + 128, res(c2, 2), pred + 192, res(c3, 3));
    Block8<c4, S>(u, uvs, pred + 256, res(c4, 4));
    Block8<c5, S>(v, uvs, pred + 320, res(c5, 5));
}

}  // namespace intel

// Defines the 64 members of one macroblock-writer family in both store forms,
// Family##_CbpNN_MMX and _MMXEXT, and their tables k##Family##_MMX and
// _MMXEXT in mask order. "1nn - 100" turns the two-digit name into the mask
// without reading 08 and 09 as octal.
#define KELO_INTEL_RECON_MEMBERS(Family, P, nn)                                                                \
    void Family##_Cbp##nn##_MMX(uint8_t* y, uint8_t* u, uint8_t* v, int32_t ys, int32_t uvs, const P* pred,     \
                                const int16_t* residual)                                                       \
    {                                                                                                          \
        intel::Macroblock<1##nn - 100, intel::StoreNormal>(y, u, v, ys, uvs, pred, residual);                  \
    }                                                                                                          \
    void Family##_Cbp##nn##_MMXEXT(uint8_t* y, uint8_t* u, uint8_t* v, int32_t ys, int32_t uvs, const P* pred,  \
                                   const int16_t* residual)                                                    \
    {                                                                                                          \
        intel::Macroblock<1##nn - 100, intel::StoreStream>(y, u, v, ys, uvs, pred, residual);                  \
    }
