/*
 * Decodes the six blocks of one macroblock. Run-level coefficients come through a lookup that
 * handles regular codes itself, with the table and the three escape modes as the fallback. Intra
 * blocks then add DC and AC prediction and refresh the predictor stores before dequantisation;
 * inter blocks are only dequantised. Both end in the inverse-DCT hook, and G2_DecodeBlocks stops
 * at the first block that fails.
 */
#include "Div4BitsBlock.h"

#include <algorithm>

#include "../core/BitStream.h"
#include "../core/VLC.h"
#include "../core/Vop.h"
#include "../core/ZigZag.h"
#include "Block.h"
#include "RunLevelLookup.h"

namespace {

// The lookup of a run-level table; the two of this decoder, which every
// coded block uses, are found once.
const RunLevelLookup* LookupFor(const RLTable* rl)
{
    // Function-local statics, so each of the two lookups is built once, on the first call; any
    // other table is looked up on every call.
    static const RunLevelLookup* const inter = RunLevelLookup_For(&rl_inter_G2);
    static const RunLevelLookup* const intra = RunLevelLookup_For(&rl_intra_G2);
    return rl == &rl_inter_G2 ? inter : rl == &rl_intra_G2 ? intra : RunLevelLookup_For(rl);
}

// The three escape modes, after the escape code: false for damaged data.
bool ReadEscaped(BitStream* bs, const RLTable* rl, const RunLevelLookup* lookup, int32_t* run, int32_t* level,
                 int32_t* last)
{
    if (!BitStream_GetBit(bs)) {
        // Level offset by LMAX.
        if (!RunLevelLookup_ReadTableCode(lookup, rl, bs, run, level, last))
            return false;
        // The offset moves the level away from zero and keeps its sign: a level of -3 with a
        // max_level of 12 becomes -15.
        const int32_t more = rl->max_level[*last][*run];
        *level += *level < 0 ? -more : more;
    } else if (!BitStream_GetBit(bs)) {
        // Run offset by RMAX + 1.
        if (!RunLevelLookup_ReadTableCode(lookup, rl, bs, run, level, last))
            return false;
        *run += rl->max_run[*last][*level < 0 ? -*level : *level] + 1;
    } else {
        // Fixed length: last, run, marker, 12-bit level, marker.
        *last = int32_t(BitStream_GetBit(bs));
        *run = int32_t(BitStream_GetBits(bs, 6));
        // The marker bits are skipped without their values being checked.
        BitStream_SkipBits(bs, 1);
        const int32_t v = int32_t(BitStream_GetBits(bs, 12));
        BitStream_SkipBits(bs, 1);
        *level = v >= 2048 ? v - 4096 : v;
    }
    return true;
}

}  // namespace

bool G2_ReadCoefficients(BitStream* bs, const RLTable* rl, const uint8_t* scan, int32_t start, int16_t* block)
{
    const RunLevelLookup* lookup = LookupFor(rl);
    int32_t i = start;
    for (;;) {
        // Starting at kRunLevelTable makes a null lookup go straight to table decoding. Otherwise
        // the lookup writes regular codes itself and advances i, and it reports a table or escape
        // code back for the steps below.
        int32_t read = kRunLevelTable;
        if (lookup) {
            read = RunLevelLookup_ReadRegular(lookup, bs, scan, &i, block);
            if (read == kRunLevelLast || read == kRunLevelDamaged)
                return read == kRunLevelLast;
        }
        int32_t run, level, last;
        if (read == kRunLevelTable && (read = RunLevelLookup_ReadFromTable(rl, bs, &run, &level, &last)) < 0)
            return false;
        if (read == kRunLevelEscape && !ReadEscaped(bs, rl, lookup, &run, &level, &last))
            return false;
        i += run;
        // With i at 60 and a run of 5, the position is 65, past the scan: the data is damaged.
        if (i > 63)
            return false;
        block[scan[i]] = int16_t(level);
        i++;
        if (last)
            return true;
    }
}

namespace {

// A coded inter block: coefficients, dequantisation, transform.
bool DecodeInterBlock(BitStream* bs, const G2BlockParams* mb, int16_t* block)
{
    gHooks.BlockFill0(block);
    // Inter blocks start at scan position 0, so their DC is an ordinary coefficient.
    if (!G2_ReadCoefficients(bs, &rl_inter_G2, mb->alternateVertical ? alt_vert_scan : zigzag_scan, 0, block))
        return false;
    if (mb->quantType)
        gHooks.DequantMPEG_Inter(block, mb->qp, mb->interTable);
    else
        gHooks.DequantH263_Inter(block, mb->qp, nullptr);
    gHooks.IDCT_Fast(block);
    return true;
}

// An intra block: DC, coefficients, AC prediction, the predictor stores,
// dequantisation, transform.
bool DecodeIntraBlock(BitStream* bs, Vop* vop, const G2BlockParams* mb, int32_t b, int16_t* block)
{
    int32_t diff = 0;
    // With the DC among the coefficients, no DC difference is read; diff is taken from block[0]
    // once the coefficients are in.
    if (!mb->dcInCoefficients) {
        diff = BitStream_GetDCDiff(bs, uint8_t(b));
        if (diff == kDCDiffInvalid)
            return false;
    }
    const int16_t* dc = mb->dc;
    uint8_t direction;
    // The DC prediction reads the neighbours' stored DCs before this block's own store is
    // replaced. The direction it returns also chooses the AC-prediction scan.
    const int32_t prediction = Block_PredictIntraDC2_G2(dc[vop->dcLeft[b]], dc[vop->dcAbove[b]],
                                                        dc[vop->dcAboveLeft[b]], &direction, b, uint8_t(mb->qp));

    gHooks.BlockFill0(block);
    if ((mb->cbp >> b) & 1) {
        const uint8_t* scan = mb->alternateVertical ? alt_vert_scan : zigzag_scan;
        if (mb->acPred && !mb->alternateVertical)
            scan = direction == 1 ? alt_horiz_scan : alt_vert_scan;
        if (!G2_ReadCoefficients(bs, &rl_intra_G2, scan, mb->dcInCoefficients ? 0 : 1, block))
            return false;
    }
    if (mb->dcInCoefficients)
        diff = block[0];
    const int16_t level = int16_t(diff + prediction);
    block[0] = level;
    // The store keeps the reconstructed DC times its scaler: a level of 100 with a luma scaler of
    // 8 stores 800.
    mb->dc[b] = int16_t(level * (b < 4 ? mb->lumaDcScaler : mb->chromaDcScaler));

    const uint8_t* qpColumn = vop->columnFlags + mb->column;
    if (mb->acPred)
        Block_AddACPrediction(uint8_t(b), direction, block, uint8_t(mb->qp), qpColumn[-1], qpColumn[0],
                              vop->acAbove[b] + 8 * mb->column, vop->acLeft[b]);
    // The AC stores are refreshed after AC prediction and before dequantisation, so later blocks
    // predict from quantised, predicted values.
    Block_StoreACPredictors(vop, b, mb->column, block);
    if (mb->quantType) {
        // block[63] is saved before the hook can change it. Example: a saved 2, weight 16 and qp 4
        // give 2*16*2*4/16 = 16.
        const int32_t last = block[63];
        gHooks.DequantMPEG_Intra(block, mb->qp, b, mb->lumaDcScaler, mb->chromaDcScaler, mb->intraTable);
        // libxvid leaves the last coefficient as dequantised, whatever the
        // parity of the block's sum.
        if (mb->intraWithoutMismatch && mb->intraMatrix)
            block[63] = int16_t(std::clamp(last * mb->intraMatrix[63] * 2 * mb->qp / 16, -2048, 2047));
    } else
        gHooks.DequantH263_Intra(block, mb->qp, b, mb->lumaDcScaler, mb->chromaDcScaler, nullptr);
    gHooks.IDCT_Fast(block);
    return true;
}

}  // namespace

bool G2_DecodeBlock(BitStream* bs, Vop* vop, const G2BlockParams* mb, int32_t b, int16_t* block)
{
    if (mb->intra)
        return DecodeIntraBlock(bs, vop, mb, b, block);
    // A block that is not intra sets its DC store to 1024, which is what later intra neighbours
    // then predict from.
    mb->dc[b] = 1024;
    // An uncoded inter block is neither cleared nor transformed.
    return !((mb->cbp >> b) & 1) || DecodeInterBlock(bs, mb, block);
}

bool G2_DecodeBlocks(BitStream* bs, Vop* vop, const G2BlockParams* mb, int16_t* residual)
{
    if (mb->intra) {
        for (int32_t b = 0; b < 6; b++)
            if (!DecodeIntraBlock(bs, vop, mb, b, residual + 64 * b))
                return false;
        return true;
    }
    for (int32_t b = 0; b < 6; b++) {
        mb->dc[b] = 1024;
        if (((mb->cbp >> b) & 1) && !DecodeInterBlock(bs, mb, residual + 64 * b))
            return false;
    }
    return true;
}
