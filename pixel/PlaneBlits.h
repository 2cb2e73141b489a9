// Reconstruction writers: 8x8 blocks, 16x8 pairs of blocks and whole
// macroblocks (16x16 luma plus one 8x8 block in each chroma plane) written into
// picture planes, every sample saturated to 0..255.
//
// A macroblock writer exists once per coded-block mask so that the choice of
// which blocks carry a residual is made by the caller's table index, never per
// block inside the writer. Block b of a macroblock buffer starts at element 64b;
// bit b of the mask set means block b adds its residual, and the residual of a
// block whose bit is clear is never read (with mask 0 the residual may be null).
//
// Stores go in a fixed order (luma rows 0..15, each row's left half before its
// right half, then Cb rows 0..7, then Cr rows 0..7; block writers row by row,
// left before right), so that with overlapping rows (a stride smaller than the
// row) every writer of a slot leaves the same bytes.
#pragma once

#include <cstdint>

#include "../core/VantoHooks.h"

// The 64 coded-block masks as two-digit names, in mask order; X(nn) is
// expanded once per mask (entry points, their tables and processor-specific
// twins share this one list).
#define KELO_CBP_MASKS(X)                                                                               \
    X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(10) X(11) X(12) X(13) X(14) X(15)     \
    X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)     \
    X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47)     \
    X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63)

// --- block writers (slots 288-295) -------------------------------------------------

// 8x8: sat(blk).
void Blit_PutBlock8(uint8_t* dst, int32_t stride, const int16_t* blk);
// The same kernel under a second slot (289) that no caller reads.
void Blit_PutBlock8B(uint8_t* dst, int32_t stride, const int16_t* blk);
// 8x8: sat(a + b).
void Blit_AddBlock8(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b);
// 16x8: columns 0-7 sat(left), columns 8-15 sat(right).
void Blit_PutBlock16x8(uint8_t* dst, int32_t stride, const int16_t* left, const int16_t* right);
// 16x8 pairs: the left half from a (plus residual b when Add), the right half
// from c (plus residual d when Add); a Set half never reads its residual.
void Blit_Pair16x8_SetSet(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,
                          const int16_t* c, const int16_t* d);
void Blit_Pair16x8_SetAdd(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,
                          const int16_t* c, const int16_t* d);
void Blit_Pair16x8_AddSet(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,
                          const int16_t* c, const int16_t* d);
void Blit_Pair16x8_AddAdd(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,
                          const int16_t* c, const int16_t* d);

// --- macroblock writers (slots 296 + m and 360 + m) ---------------------------------

// ReconMBShort_CbpNN: 16-bit prediction; coded blocks sat(pred + residual),
// the others sat(pred). ReconMB_CbpNN: byte prediction; coded blocks
// sat(pred + residual), the others the prediction byte unchanged.
#define KELO_DECLARE_RECON_MB(nn)                                                                     \
    void ReconMBShort_Cbp##nn(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,                 \
                              int32_t chromaStride, const int16_t* pred, const int16_t* residual);    \
    void ReconMB_Cbp##nn(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride, int32_t chromaStride, \
                         const uint8_t* pred, const int16_t* residual);
KELO_CBP_MASKS(KELO_DECLARE_RECON_MB)
#undef KELO_DECLARE_RECON_MB

// --- offered operations -----------------------------------------------------------

// The byte-prediction writer of pattern mask & 63 (higher bits ignored), with
// the chroma stride taken as the luma stride shifted right by one.
void ReconMB_ByCbpFlags(uint32_t mask, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                        const uint8_t* pred, const int16_t* residual);
// 8x8 in place: each plane sample becomes sat(sample + residual).
void Blit_AddBlock8InPlace(uint8_t* dst, int32_t stride, const int16_t* residual);
// Cb and Cr 8x8 blocks from a 16-bit prediction (Cb block then Cr block) and a
// residual of the same layout; Add sides sat(pred + res), Put sides sat(pred)
// without reading their residual.
void Blit_ChromaPair_AddPut(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual);
void Blit_ChromaPair_PutAdd(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual);
void Blit_ChromaPair_AddAdd(uint8_t* cb, uint8_t* cr, int32_t stride, const int16_t* pred,
                            const int16_t* residual);
