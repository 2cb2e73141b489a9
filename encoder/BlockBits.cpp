#include "BlockBits.h"

#include "../core/BitStream.h"
#include "../core/VLC.h"
#include "../core/VLCTables.h"

namespace {

// The tables hold levels -2047..2047; anything further out (a level a
// prediction pushed past the quantiser's range, or the quantiser's -2048)
// is coded as the nearest level the tables hold, the fixed-length escape.
int32_t TableLevel(int32_t level)
{
    return level > 2047 ? 2047 : level < -2047 ? -2047 : level;
}

// Hands each (last, run, level) event of the block's nonzero levels in scan
// order to emit, as its table entry. The nonzero levels are first gathered
// as bits in scan order, so that the walk jumps from one to the next instead
// of branching on every zero (which the branch predictor cannot follow).
template <typename Emit>
void ForEachEvent(const uint8_t scan[64], const int16_t block[64], int32_t flags, Emit&& emit)
{
    const RLEncodeEntry* table = (flags & kCountIntra) ? rl_encode_intra : rl_encode_inter;
    const int32_t first = (flags & kCountIntra) ? 1 : 0;
    uint64_t nonzero = 0;
    for (int32_t i = 0; i < 64; i++)
        nonzero |= uint64_t(block[scan[i]] != 0) << i;
    nonzero &= ~uint64_t(0) << first;
    if (!nonzero)
        return;
    int32_t at = __builtin_ctzll(nonzero);
    int32_t run = at - first;
    for (nonzero &= nonzero - 1; nonzero; nonzero &= nonzero - 1) {
        const int32_t next = __builtin_ctzll(nonzero);
        emit(table[RLEncode_Index(0, run, TableLevel(block[scan[at]]))]);
        run = next - at - 1;
        at = next;
    }
    emit(table[RLEncode_Index(1, run, TableLevel(block[scan[at]]))]);
}

}  // namespace

int32_t BlockBits_CountCoeffBits(const uint8_t scan[64], const int16_t block[64], int32_t flags)
{
    int32_t bits = 0;
    ForEachEvent(scan, block, flags, [&](const RLEncodeEntry& e) { bits += e.length; });
    return bits;
}

void BlockBits_PutCoeffs(BitStream* bs, const uint8_t scan[64], const int16_t block[64], int32_t flags)
{
    ForEachEvent(scan, block, flags, [&](const RLEncodeEntry& e) { BitStream_PutBits(bs, e.code, e.length); });
}

void BlockBits_PutDCDiff(BitStream* bs, int32_t block, int32_t diff)
{
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    int32_t size = 0;
    while (size < 12 && (magnitude >> size) != 0)
        size++;
    const uint8_t* code = block < 4 ? dc_lum_size_tab[size] : dc_chrom_size_tab[size];
    BitStream_PutBits(bs, code[0], code[1]);
    if (size == 0)
        return;
    // Negative differentials go as the ones' complement of their magnitude.
    BitStream_PutBits(bs, diff > 0 ? magnitude : ~magnitude, size);
    if (size > 8)
        BitStream_PutBits(bs, 1, 1);
}
