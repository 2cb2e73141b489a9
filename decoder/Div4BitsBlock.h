// Block layer of the MPEG-4 VOP decoder: for each of the six blocks of a
// macroblock, the intra DC, the run-level coefficients, AC prediction, the
// intra predictor stores, dequantisation and the inverse DCT into the
// macroblock's residual buffer.
#pragma once

#include <cstdint>

#include "../core/VantoHooks.h"

struct BitStream;
struct RLTable;
struct Vop;

// What the block layer needs to know of the macroblock being decoded.
struct G2BlockParams {
    int16_t* dc;                    // the macroblock's first DC store entry
    int32_t column;                 // 0 .. mbWidth - 1
    int32_t qp;                     // running quantiser, 1..31
    int32_t lumaDcScaler;           // DCScalerLuma(qp)
    int32_t chromaDcScaler;         // DCScalerChroma(qp)
    const QuantTable* intraTable;   // the context's quantiser tables, read
    const QuantTable* interTable;   // only with MPEG quantisation
    const int32_t* intraMatrix;     // the context's intra weights (raster order)
    uint8_t quantType;              // 0 H.263, 1 MPEG quantisation
    uint8_t intraWithoutMismatch;   // 1: MPEG-quantised intra blocks without the
                                    // mismatch control (libxvid's streams)
    uint8_t intra;                  // mode 1; every other mode decodes as inter
    uint8_t cbp;                    // CbpMask
    uint8_t acPred;                 // ac_pred_flag
    uint8_t alternateVertical;      // interlaced layer with alternate_vertical_scan
    uint8_t dcInCoefficients;       // intra_dc_vlc_thr at this QP: the intra DC
                                    // comes as the first run-level coefficient
};

// Decodes block b (0..5) of the macroblock into block (64 int16). Intra
// blocks and inter blocks whose CbpMask bit is set end up as the inverse-DCT
// output; an inter block without coefficients is left as it was. Updates the
// block's DC store entry and, for intra blocks, its AC stores. false for
// damaged data (an invalid DC size, an invalid or out-of-table code, a
// coefficient past position 63): the caller ends the VOP's macroblock loop.
bool G2_DecodeBlock(BitStream* bs, Vop* vop, const G2BlockParams* mb, int32_t b, int16_t* block);

// The six blocks in order into the residual buffer (6 x 64 int16, 16-byte
// aligned); false at the first damaged block.
bool G2_DecodeBlocks(BitStream* bs, Vop* vop, const G2BlockParams* mb, int16_t* residual);

// Reads run-level coefficients from scan position `start` until a code with
// last = 1, writing each level to block[scan[position]]; false for damaged data.
bool G2_ReadCoefficients(BitStream* bs, const RLTable* rl, const uint8_t* scan, int32_t start, int16_t* block);
