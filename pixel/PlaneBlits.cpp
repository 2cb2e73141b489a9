/*
 * Writes reconstructed 8x8 blocks, 16x8 block pairs and whole macroblocks into picture planes,
 * saturating each sample to 0..255. Every writer is built on one row kernel, Row8. Its Add
 * parameter decides at compile time whether a residual row is added to the prediction row. Block8,
 * Pair16x8 and ChromaPair stack those rows, and ReconMacroblock lays four luma blocks and two
 * chroma blocks out of one 384-element buffer. The 64 mask-specialised macroblock writers are
 * gathered into two tables indexed by mask, which Blits_InstallHooks copies into the hook table
 * along with the block writers.
 */
#include "PlaneBlits.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "../core/ClampTables.h"

namespace {

// The offset is formed in ptrdiff_t, so row * stride is not limited to the int32 range.
inline uint8_t* RowAt(uint8_t* dst, int32_t stride, int row)
{
    return dst + ptrdiff_t(row) * stride;
}

// A residual pointer for an Add side, null for a Set side: a Set side must not
// even offset its residual, which may be null.
template <bool Add>
inline const int16_t* ResidualAt(const int16_t* residual, int offset)
{
    if constexpr (Add)
        return residual + offset;
    else
        return nullptr;
}

// One row of eight samples. The sum is formed in int32 so that no pair of
// 16-bit inputs can wrap before it saturates; byte predictions without a
// residual are already pixels and are copied as they stand.
template <bool Add, class P>
inline void Row8(uint8_t* dst, const P* pred, [[maybe_unused]] const int16_t* residual)
{
    // The prediction is widened to int32 before the residual is added, and ClampPixel saturates
    // the sum. For example, pred 250 with residual 20 stores 255, and pred 3 with residual -10
    // stores 0.
    if constexpr (Add) {
        for (int x = 0; x < 8; x++)
            dst[x] = ClampPixel(int32_t(pred[x]) + residual[x]);
    } else if constexpr (std::is_same_v<P, uint8_t>) {
        // This path serves the uncoded blocks of the byte-prediction macroblock writers, which
        // leave the prediction unchanged.
        memcpy(dst, pred, 8);
    } else {
        // A 16-bit prediction with no residual is still saturated: -5 stores 0 and 300 stores 255.
        for (int x = 0; x < 8; x++)
            dst[x] = ClampPixel(pred[x]);
    }
}

// Prediction and residual are contiguous 64-element blocks, eight elements a row. For a Set block
// the residual pointer may be null, because ResidualAt replaces it without offsetting it.
template <bool Add, class P>
inline void Block8(uint8_t* dst, int32_t stride, const P* pred, const int16_t* residual)
{
    for (int row = 0; row < 8; row++)
        Row8<Add>(RowAt(dst, stride, row), pred + 8 * row, ResidualAt<Add>(residual, 8 * row));
}

// Two blocks side by side as 16 columns by 8 rows, each row's left half
// stored before its right half.
template <bool AddLeft, bool AddRight, class P>
inline void Pair16x8(uint8_t* dst, int32_t stride, const P* left, const int16_t* leftResidual,
                     const P* right, const int16_t* rightResidual)
{
    for (int row = 0; row < 8; row++) {
        // Each row's left half is stored before its right half, which gives the store order that
        // overlapping rows depend on.
        uint8_t* line = RowAt(dst, stride, row);
        Row8<AddLeft>(line, left + 8 * row, ResidualAt<AddLeft>(leftResidual, 8 * row));
        Row8<AddRight>(line + 8, right + 8 * row, ResidualAt<AddRight>(rightResidual, 8 * row));
    }
}

// The Cb prediction is elements 0..63 and the Cr prediction is 64..127. The two residual pointers
// are passed separately, so each caller picks its own offsets.
template <bool AddCb, bool AddCr, class P>
inline void ChromaPair(uint8_t* cb, uint8_t* cr, int32_t stride, const P* pred, const int16_t* cbResidual,
                       const int16_t* crResidual)
{
    Block8<AddCb>(cb, stride, pred, cbResidual);
    Block8<AddCr>(cr, stride, pred + 64, crResidual);
}

// The one shape of all 128 macroblock writers; M is the coded-block mask.
template <unsigned M, class P>
inline void ReconMacroblock(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride, int32_t chromaStride,
                            const P* pred, const int16_t* residual)
{
    // Bits 0-3 are the luma blocks (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right), bit 4
    // is Cb and bit 5 is Cr. For example, mask 0x21 adds residuals to the top-left luma block and
    // to Cr only.
    constexpr bool c0 = (M & 0x01) != 0, c1 = (M & 0x02) != 0, c2 = (M & 0x04) != 0;
    constexpr bool c3 = (M & 0x08) != 0, c4 = (M & 0x10) != 0, c5 = (M & 0x20) != 0;
    Pair16x8<c0, c1>(y, lumaStride, pred, ResidualAt<c0>(residual, 0), pred + 64, ResidualAt<c1>(residual, 64));
    // The lower pair starts eight luma rows down and takes blocks 2 and 3 from elements 128 and
    // 192.
    Pair16x8<c2, c3>(RowAt(y, lumaStride, 8), lumaStride, pred + 128, ResidualAt<c2>(residual, 128), pred + 192,
                     ResidualAt<c3>(residual, 192));
    // Cb and Cr come from elements 256 and 320, and both chroma planes share chromaStride.
    ChromaPair<c4, c5>(u, v, chromaStride, pred + 256, ResidualAt<c4>(residual, 256),
                       ResidualAt<c5>(residual, 320));
}

}  // namespace

void Blit_PutBlock8(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    Block8<false>(dst, stride, blk, nullptr);
}

void Blit_PutBlock8B(uint8_t* dst, int32_t stride, const int16_t* blk)
{
    Block8<false>(dst, stride, blk, nullptr);
}

void Blit_AddBlock8(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b)
{
    Block8<true>(dst, stride, a, b);
}

void Blit_PutBlock16x8(uint8_t* dst, int32_t stride, const int16_t* left, const int16_t* right)
{
    Pair16x8<false, false>(dst, stride, left, nullptr, right, nullptr);
}

void Blit_Pair16x8_SetSet(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t*, const int16_t* c,
                          const int16_t*)
{
    Pair16x8<false, false>(dst, stride, a, nullptr, c, nullptr);
}

void Blit_Pair16x8_SetAdd(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t*, const int16_t* c,
                          const int16_t* d)
{
    Pair16x8<false, true>(dst, stride, a, nullptr, c, d);
}

void Blit_Pair16x8_AddSet(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b, const int16_t* c,
                          const int16_t*)
{
    Pair16x8<true, false>(dst, stride, a, b, c, nullptr);
}

void Blit_Pair16x8_AddAdd(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b, const int16_t* c,
                          const int16_t* d)
{
    Pair16x8<true, true>(dst, stride, a, b, c, d);
}

// Named entry points, one per mask and family. "1nn - 100" turns the two-digit
// name into the mask without reading 08 and 09 as octal.
#define KELO_DEFINE_RECON_MB(nn)                                                                     \
    void ReconMBShort_Cbp##nn(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,                \
                              int32_t chromaStride, const int16_t* pred, const int16_t* residual)    \
    {                                                                                                \
        ReconMacroblock<1##nn - 100>(y, u, v, lumaStride, chromaStride, pred, residual);             \
    }                                                                                                \
    void ReconMB_Cbp##nn(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride, int32_t chromaStride, \
                         const uint8_t* pred, const int16_t* residual)                               \
    {                                                                                                \
        ReconMacroblock<1##nn - 100>(y, u, v, lumaStride, chromaStride, pred, residual);             \
    }
// Pasting 1 in front of the name keeps the digits decimal. For example, nn = 08 becomes 108 - 100
// = 8, and 63 becomes 163 - 100 = 63.
KELO_CBP_MASKS(KELO_DEFINE_RECON_MB)
#undef KELO_DEFINE_RECON_MB

namespace {

#define KELO_SHORT_ENTRY(nn) &ReconMBShort_Cbp##nn,
#define KELO_BYTE_ENTRY(nn) &ReconMB_Cbp##nn,
// KELO_CBP_MASKS lists the masks in order, so entry m of each table is the writer for mask m.
const ReconMBShortFn reconMBShortByMask[64] = {KELO_CBP_MASKS(KELO_SHORT_ENTRY)};
const ReconMBFn reconMBByMask[64] = {KELO_CBP_MASKS(KELO_BYTE_ENTRY)};
#undef KELO_SHORT_ENTRY
#undef KELO_BYTE_ENTRY

}  // namespace

void ReconMB_ByCbpFlags(uint32_t mask, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                        const uint8_t* pred, const int16_t* residual)
{
    // The chroma stride is half the luma stride rounded down, e.g. 720 gives 360. Mask bits above
    // 5 are dropped before indexing, so the index stays within the 64 entries.
    reconMBByMask[mask & 0x3F](y, u, v, lumaStride, lumaStride >> 1, pred, residual);
}

void Blit_AddBlock8InPlace(uint8_t* dst, int32_t stride, const int16_t* residual)
{
    // Prediction and destination are the same plane row. Row8 reads each pred[x] before it writes
    // dst[x] at the same index, so each sample is read before it is replaced.
    for (int row = 0; row < 8; row++) {
        uint8_t* line = RowAt(dst, stride, row);
        Row8<true>(line, line, residual + 8 * row);
    }
}

void Blit_ChromaPair_AddPut(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual)
{
    // Only the first 64 residual elements (Cb) are read, and the Cr block is written as sat(pred)
    // alone.
    ChromaPair<true, false>(cb, cr, stride, pred, residual, nullptr);
}

void Blit_ChromaPair_PutAdd(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual)
{
    // The residual has the same layout as the prediction, so the Cr residual starts at element 64.
    ChromaPair<false, true>(cb, cr, stride, pred, nullptr, residual + 64);
}

void Blit_ChromaPair_AddAdd(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual)
{
    ChromaPair<true, true>(cb, cr, stride, pred, residual, residual + 64);
}

void Blits_InstallHooks(VantoHooks* hooks)
{
    // Blit_PutBlock8B is given the same Set kernel as Blit_PutBlock8.
    hooks->Blit_PutBlock8 = Blit_PutBlock8;
    hooks->Blit_PutBlock8B = Blit_PutBlock8B;
    hooks->Blit_AddBlock8 = Blit_AddBlock8;
    hooks->Blit_PutBlock16x8 = Blit_PutBlock16x8;
    // Ordered so that 2 * (left has a residual) + (right has a residual) picks the writer.
    hooks->Blit_Pair16x8[0] = Blit_Pair16x8_SetSet;
    hooks->Blit_Pair16x8[1] = Blit_Pair16x8_SetAdd;
    hooks->Blit_Pair16x8[2] = Blit_Pair16x8_AddSet;
    hooks->Blit_Pair16x8[3] = Blit_Pair16x8_AddAdd;
    // Both mask tables are copied whole, so hook slot m holds the writer for mask m.
    for (int m = 0; m < 64; m++) {
        hooks->ReconMBShort[m] = reconMBShortByMask[m];
        hooks->ReconMB[m] = reconMBByMask[m];
    }
}
