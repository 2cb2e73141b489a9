#include "Div4BitsBlock.h"

#include "../core/BitStream.h"
#include "../core/VLC.h"
#include "../core/Vop.h"
#include "../core/ZigZag.h"
#include "Block.h"
#include "RunLevelLookup.h"

namespace {

// One symbol of the table that is a regular code (not the escape); -1 otherwise.
int32_t ReadRegularSymbol(BitStream* bs, const RLTable* rl)
{
    const int32_t c = VLC_GetSymbol(&rl->vlc, bs);
    return c >= 0 && c < rl->n ? c : -1;
}

// The lookup of a run-level table; the two of this decoder, which every
// coded block uses, are found once.
const RunLevelLookup* LookupFor(const RLTable* rl)
{
    static const RunLevelLookup* const inter = RunLevelLookup_For(&rl_inter_G2);
    static const RunLevelLookup* const intra = RunLevelLookup_For(&rl_intra_G2);
    return rl == &rl_inter_G2 ? inter : rl == &rl_intra_G2 ? intra : RunLevelLookup_For(rl);
}

}  // namespace

bool G2_ReadCoefficients(BitStream* bs, const RLTable* rl, const uint8_t* scan, int32_t start, int16_t* block)
{
    const RunLevelLookup* lookup = LookupFor(rl);
    int32_t i = start;
    for (;;) {
        if (lookup) {
            const int32_t read = RunLevelLookup_ReadRegular(lookup, bs, scan, &i, block);
            if (read != 0)
                return read > 0;
        }
        // The sign bit of a regular code is in the same window (codes are at
        // most 26 bits).
        const uint32_t window = BitStream_ShowBits(bs, 32);
        int32_t length;
        int32_t c = VLC_Decode(&rl->vlc, window, &length);
        if (c < 0 || c > rl->n) {
            BitStream_SkipBits(bs, length);
            return false;
        }
        int32_t run, level, last;
        if (c < rl->n) {
            run = rl->runs[c];
            level = rl->levels[c];
            last = c >= rl->last;
            if ((window << length) >> 31)
                level = -level;
            BitStream_SkipBits(bs, length + 1);
        } else if (BitStream_SkipBits(bs, length), !BitStream_GetBit(bs)) {
            // Escape, level offset by LMAX.
            if ((c = ReadRegularSymbol(bs, rl)) < 0)
                return false;
            run = rl->runs[c];
            last = c >= rl->last;
            level = rl->levels[c] + rl->max_level[last][run];
            if (BitStream_GetBit(bs))
                level = -level;
        } else if (!BitStream_GetBit(bs)) {
            // Escape, run offset by RMAX + 1.
            if ((c = ReadRegularSymbol(bs, rl)) < 0)
                return false;
            level = rl->levels[c];
            last = c >= rl->last;
            run = rl->runs[c] + rl->max_run[last][level] + 1;
            if (BitStream_GetBit(bs))
                level = -level;
        } else {
            // Escape, fixed length: last, run, marker, 12-bit level, marker.
            last = int32_t(BitStream_GetBit(bs));
            run = int32_t(BitStream_GetBits(bs, 6));
            BitStream_SkipBits(bs, 1);
            const int32_t v = int32_t(BitStream_GetBits(bs, 12));
            BitStream_SkipBits(bs, 1);
            level = v >= 2048 ? v - 4096 : v;
        }
        i += run;
        if (i > 63)
            return false;
        block[scan[i]] = int16_t(level);
        i++;
        if (last)
            return true;
    }
}

bool G2_DecodeBlock(BitStream* bs, Vop* vop, const G2BlockParams* mb, int32_t b, int16_t* block)
{
    const bool coded = (mb->cbp >> b) & 1;
    const uint8_t* vopScan = mb->alternateVertical ? alt_vert_scan : zigzag_scan;

    if (!mb->intra) {
        mb->dc[b] = 1024;
        if (!coded)
            return true;
        gHooks.BlockFill0(block);
        if (!G2_ReadCoefficients(bs, &rl_inter_G2, vopScan, 0, block))
            return false;
        if (mb->quantType)
            gHooks.DequantMPEG_Inter(block, mb->qp, mb->interTable);
        else
            gHooks.DequantH263_Inter(block, mb->qp, nullptr);
        gHooks.IDCT_Fast(block);
        return true;
    }

    int32_t diff = 0;
    if (!mb->dcInCoefficients) {
        diff = BitStream_GetDCDiff(bs, uint8_t(b));
        if (diff == kDCDiffInvalid)
            return false;
    }
    const int16_t* dc = mb->dc;
    uint8_t direction;
    const int32_t prediction = Block_PredictIntraDC2_G2(dc[vop->dcLeft[b]], dc[vop->dcAbove[b]],
                                                        dc[vop->dcAboveLeft[b]], &direction, b, uint8_t(mb->qp));

    gHooks.BlockFill0(block);
    if (coded) {
        const uint8_t* scan = vopScan;
        if (mb->acPred && !mb->alternateVertical)
            scan = direction == 1 ? alt_horiz_scan : alt_vert_scan;
        if (!G2_ReadCoefficients(bs, &rl_intra_G2, scan, mb->dcInCoefficients ? 0 : 1, block))
            return false;
    }
    if (mb->dcInCoefficients)
        diff = block[0];
    const int16_t level = int16_t(diff + prediction);
    block[0] = level;
    mb->dc[b] = int16_t(level * (b < 4 ? mb->lumaDcScaler : mb->chromaDcScaler));

    const uint8_t* qpColumn = vop->columnFlags + mb->column;
    if (mb->acPred)
        Block_AddACPrediction(uint8_t(b), direction, block, uint8_t(mb->qp), qpColumn[-1], qpColumn[0],
                              vop->acAbove[b] + 8 * mb->column, vop->acLeft[b]);
    Block_StoreACPredictors(vop, b, mb->column, block);
    if (mb->quantType)
        gHooks.DequantMPEG_Intra(block, mb->qp, b, mb->lumaDcScaler, mb->chromaDcScaler, mb->intraTable);
    else
        gHooks.DequantH263_Intra(block, mb->qp, b, mb->lumaDcScaler, mb->chromaDcScaler, nullptr);
    gHooks.IDCT_Fast(block);
    return true;
}

bool G2_DecodeBlocks(BitStream* bs, Vop* vop, const G2BlockParams* mb, int16_t* residual)
{
    for (int32_t b = 0; b < 6; b++)
        if (!G2_DecodeBlock(bs, vop, mb, b, residual + 64 * b))
            return false;
    return true;
}
