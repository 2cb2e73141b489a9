/*
 * Builds the global kernel table in three steps that must run in order. The portable step zeroes
 * the table and runs each family's installer. A processor step then overrides some slots.
 * Hooks_DeriveTables runs last: it copies slot values into the motion-compensation sub-tables,
 * points the six McSet groups at those sub-tables, and copies the reconstruction entries into the
 * mirror. Compile-time checks pin named members to fixed slot numbers, and a small ring of name
 * records keeps, per table, the kernel names the installers record.
 */
#include "VantoHooks.h"

#include <cstring>

#include "Fdct_AAN.h"

// Has static storage, so it is all null pointers until Hooks_InitGeneric or Hooks_InitForcedLevels
// fills it.
VantoHooks gHooks;

// Compares the member's byte offset with n pointer-sized slots. If a member before it is added or
// resized, the build fails here instead of silently shifting every later slot number.
#define KELO_SLOT(member, n) \
    static_assert(offsetof(VantoHooks, member) == (n) * sizeof(void*), #member " sits at slot " #n)

KELO_SLOT(mcSet, 0);
KELO_SLOT(Compress_ForwardDCTCoded, 48);
KELO_SLOT(FDCT_AAN, 49);
KELO_SLOT(IDCT_Fast, 50);
KELO_SLOT(IDCT_Fast_6block, 51);
KELO_SLOT(IDCT_Older, 52);
KELO_SLOT(Block8Clamp, 56);
KELO_SLOT(Block8Residual, 59);
KELO_SLOT(GetPlane_Block8ToShort, 60);
KELO_SLOT(GetPlane_Block8HpelToShort, 61);
KELO_SLOT(Block8ToShort, 66);
KELO_SLOT(HpelFetch_Block8_Copy, 73);
KELO_SLOT(HpelFetch_MB16_Copy, 74);
KELO_SLOT(HpelFetchAvg_Block8_Copy, 75);
KELO_SLOT(HpelFetchAvg_MB16_Copy, 76);
KELO_SLOT(HpelFetch_Block8, 77);
KELO_SLOT(HpelFetch_MB16, 83);
KELO_SLOT(HpelFetchAvg_Block8, 89);
KELO_SLOT(HpelFetchAvg_MB16, 92);
KELO_SLOT(AverageInPlace_MB16, 95);
KELO_SLOT(AverageInPlace_Block8, 96);
KELO_SLOT(Average_Field16x8_Round0, 97);
KELO_SLOT(Average_Field8x4_Round0, 98);
KELO_SLOT(Average_Field8x4, 99);
KELO_SLOT(Average_Field16x8, 103);
KELO_SLOT(Average_Field16x8_Qpel, 107);
KELO_SLOT(GetPlane_Field8x4_Round0, 122);
KELO_SLOT(GetPlane_Field8x4_Round1, 126);
KELO_SLOT(FieldFetch16x8, 129);
KELO_SLOT(QpelAverage_8x8, 136);
KELO_SLOT(QpelAverage_MB16, 142);
KELO_SLOT(QpelLowpassH_8x8, 144);
KELO_SLOT(QpelLowpassH_16x17, 152);
KELO_SLOT(QpelLowpassV_8x8, 154);
KELO_SLOT(qpel_h_lowpass16x8, 160);
KELO_SLOT(qpel_v_lowpass16x8_end, 168);
KELO_SLOT(Average2BlocksQPix16x9, 170);
KELO_SLOT(Average2BlocksQPix16x8_end, 172);
KELO_SLOT(GetPlaneQPixField16x8, 174);
KELO_SLOT(QpelBlock8, 204);
KELO_SLOT(QpelMB16, 246);
KELO_SLOT(Blit_PutBlock8, 288);
KELO_SLOT(Blit_PutBlock8B, 289);
KELO_SLOT(Blit_AddBlock8, 290);
KELO_SLOT(Blit_PutBlock16x8, 291);
KELO_SLOT(Blit_Pair16x8, 292);
KELO_SLOT(ReconMBShort, 296);
// ReconMBShort has 64 entries, so ReconMB starts at 296 + 64 = 360; the same step gives 838 + 64 =
// 902 for the mirror.
KELO_SLOT(ReconMB, 360);
KELO_SLOT(BlockMoveData, 424);
KELO_SLOT(DequantMPEG_InterTable, 425);
KELO_SLOT(DequantMPEG_InterCopy, 434);
KELO_SLOT(QuantTableIntra_Create, 435);
KELO_SLOT(QuantTableInter_Free, 440);
KELO_SLOT(DeblockPlaneH, 441);
KELO_SLOT(DeblockPlaneV, 442);
KELO_SLOT(ConvertOut_RGB555, 443);
KELO_SLOT(YUV420_to_UYVY_Packed, 452);
KELO_SLOT(ConvertIn_XRGB32Avg, 453);
KELO_SLOT(ConvertIn_PlanarCopy, 459);
KELO_SLOT(ExtendTopBottomY, 460);
KELO_SLOT(ExtendLeftRightUV, 463);
KELO_SLOT(EmptyMmxState, 464);
KELO_SLOT(BlockFill0, 465);
KELO_SLOT(Block8IsZero, 466);
KELO_SLOT(BlockDeviation16, 472);
KELO_SLOT(SquaredSearch16Large, 473);
KELO_SLOT(QuantH263_Inter, 474);
KELO_SLOT(QuantMPEG_Intra, 477);
KELO_SLOT(subHpel8_Round0, 478);
KELO_SLOT(subHpel8_Round1, 482);
KELO_SLOT(subHpelAvg8, 486);
KELO_SLOT(subField8x4_Round0, 490);
KELO_SLOT(subField8x4_Round1, 494);
KELO_SLOT(subField16x8_Round0, 498);
KELO_SLOT(subField16x8_Round1, 502);
KELO_SLOT(subQpel_Round0, 506);
KELO_SLOT(subQpel_Round1, 538);
KELO_SLOT(subQpelAlt_Round0, 570);
KELO_SLOT(subQpelAlt_Round1, 602);
KELO_SLOT(subHpelLuma_Round0, 634);
KELO_SLOT(subHpelLuma_Round1, 666);
KELO_SLOT(subHpelLumaAvg, 698);
KELO_SLOT(subFieldAvg16x8, 730);
KELO_SLOT(subFieldAvg8x4, 734);
KELO_SLOT(subHpelFieldAvg16x8, 738);
KELO_SLOT(subQpelFieldAvg16x8, 754);
KELO_SLOT(subHpelField16x8_Round0, 770);
KELO_SLOT(subHpelField16x8_Round1, 786);
KELO_SLOT(subQpelField16x8_Round0, 802);
KELO_SLOT(subQpelField16x8_Round1, 818);
KELO_SLOT(mirrorPair16x8, 834);
KELO_SLOT(mirrorReconMBShort, 838);
KELO_SLOT(mirrorReconMB, 902);
KELO_SLOT(Set_4x2_UYVY_Pixels, 966);
KELO_SLOT(Set_4x2_YUYV_Pixels, 967);

#undef KELO_SLOT

// Note that the source comes first, the reverse of memcpy. A zero or negative count copies
// nothing. Since memcpy does the copy, the two ranges must not overlap.
void BlockMoveData(const void* src, void* dst, int32_t count)
{
    if (count > 0)
        memcpy(dst, src, size_t(count));
}

void EmptyMmxState()
{
    // Nothing to leave on a processor without MMX state to clear.
}

void BlockFill0(int16_t* blk)
{
    // Clears one 8x8 block: 64 coefficients of 2 bytes, 128 bytes in all.
    memset(blk, 0, 64 * sizeof(int16_t));
}

const void* Hooks_Slot(const VantoHooks* hooks, int n)
{
    // An out-of-range n returns nullptr instead of reading past the table.
    if (n < 0 || n >= kHookSlotCount)
        return nullptr;
    const void* slot;
    // Reads the slot's bytes as a raw pointer, so a slot of any function-pointer type comes back
    // the same way. The hooks pointer must not be null.
    memcpy(&slot, reinterpret_cast<const unsigned char*>(hooks) + size_t(n) * sizeof(void*), sizeof(slot));
    return slot;
}

namespace {

// Index of quarter position (x, y) among the 21 composers of a block family.
int ComposerIndex(int x, int y, bool alt)
{
    // Row Y = 0 has no alternates and starts at index 0, so mc10 maps to 0 and mc30 to 2. Position
    // (0, 0) would give -1, so callers never pass it.
    if (y == 0)
        return x - 1;  // mc10, mc20, mc30
    // Skips the alternate entry that follows X = 1. For example, (2, 1) gives 3 + 0 + 3 = 6, which
    // is kQ21, and (3, 2) with alt gives 3 + 6 + 4 + 1 = 14, which is kQ32alt.
    static const int kOffset[4] = {0, 1, 3, 4};
    int index = 3 + (y - 1) * 6 + kOffset[x];
    if (alt && (x == 1 || x == 3))
        index += 1;
    return index;
}

// Fills a 4-entry half-pel table from its copy, V, H and HV kernels.
void Fill4(McFetchFn* table, McFetchFn copy, McFetchFn v, McFetchFn h, McFetchFn hv)
{
    table[0] = copy;
    table[1] = v;
    table[2] = h;
    table[3] = hv;
}

// A 16-entry table indexed 4Y + X answered by half-pel kernels: only the low
// bit of each component counts.
void FillHalf16(McFetchFn* table, McFetchFn copy, McFetchFn h, McFetchFn v, McFetchFn hv)
{
    // Only the parity of each component picks the kernel. For example, (2, 1) gets v and (3, 2)
    // gets h, because a quarter offset of 2 is a whole half-pel step.
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            bool xo = x & 1, yo = y & 1;
            table[4 * y + x] = xo ? (yo ? hv : h) : (yo ? v : copy);
        }
    }
}

// Fills the 32-entry layout for one rounding: the 8x8 composers in the first 16 entries and the
// 16x16 composers in the last 16.
void FillQpel32(McFetchFn* table, const VantoHooks* h, int rounding, bool alt)
{
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            if (x == 0 && y == 0)
                continue;
            table[4 * y + x] = h->QpelBlock8[rounding][ComposerIndex(x, y, alt)];
            table[16 + 4 * y + x] = h->QpelMB16[rounding][ComposerIndex(x, y, alt)];
        }
    }
    // Position (0, 0) is a plain copy for both block sizes, so both roundings share the same copy
    // kernels.
    table[0] = h->HpelFetch_Block8_Copy;
    table[16] = h->HpelFetch_MB16_Copy;
}

// QpelFieldIndex is X-major while the table is indexed 4Y + X. For example, table[1], which is (1,
// 0), takes byFieldIndex[3], which is mc10.
void FillQpelField16(McFetchFn* table, McFetchFn copy, const McFetchFn* byFieldIndex)
{
    table[0] = copy;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            if (x || y)
                table[4 * y + x] = byFieldIndex[QpelFieldIndex(x, y)];
}

}  // namespace

// The sub-tables hold copies of the slot values at the time of this call. Any slot changed later
// is not seen through mcSet until this function runs again.
void Hooks_DeriveTables(VantoHooks* h)
{
    // Sub-tables, copied from the slots as the installers left them.
    Fill4(h->subHpel8_Round0, h->HpelFetch_Block8_Copy, h->HpelFetch_Block8[0], h->HpelFetch_Block8[1],
          h->HpelFetch_Block8[2]);
    // Rounding 1 uses the second half of the 6-entry arrays (entries 3 to 5) and keeps the same
    // copy kernel.
    Fill4(h->subHpel8_Round1, h->HpelFetch_Block8_Copy, h->HpelFetch_Block8[3], h->HpelFetch_Block8[4],
          h->HpelFetch_Block8[5]);
    Fill4(h->subHpelAvg8, h->HpelFetchAvg_Block8_Copy, h->HpelFetchAvg_Block8[0], h->HpelFetchAvg_Block8[1],
          h->HpelFetchAvg_Block8[2]);
    Fill4(h->subField8x4_Round0, h->GetPlane_Field8x4_Round0[0], h->GetPlane_Field8x4_Round0[1],
          h->GetPlane_Field8x4_Round0[2], h->GetPlane_Field8x4_Round0[3]);
    // GetPlane_Field8x4_Round1 has no EvenEven entry, so the rounding-0 EvenEven fetch serves as
    // the full-pel entry.
    Fill4(h->subField8x4_Round1, h->GetPlane_Field8x4_Round0[0], h->GetPlane_Field8x4_Round1[0],
          h->GetPlane_Field8x4_Round1[1], h->GetPlane_Field8x4_Round1[2]);
    Fill4(h->subField16x8_Round0, h->FieldFetch16x8[0], h->FieldFetch16x8[1], h->FieldFetch16x8[2],
          h->FieldFetch16x8[3]);
    Fill4(h->subField16x8_Round1, h->FieldFetch16x8[0], h->FieldFetch16x8[4], h->FieldFetch16x8[5],
          h->FieldFetch16x8[6]);

    FillQpel32(h->subQpel_Round0, h, 0, false);
    FillQpel32(h->subQpel_Round1, h, 1, false);
    FillQpel32(h->subQpelAlt_Round0, h, 0, true);
    FillQpel32(h->subQpelAlt_Round1, h, 1, true);

    // FillHalf16 takes H before V, so H (entry 1) is passed ahead of V (entry 0), the reverse of
    // Fill4's order.
    FillHalf16(h->subHpelLuma_Round0, h->HpelFetch_Block8_Copy, h->HpelFetch_Block8[1], h->HpelFetch_Block8[0],
               h->HpelFetch_Block8[2]);
    // The offset of 16 writes the 16x16 half of the 32-entry table.
    FillHalf16(h->subHpelLuma_Round0 + 16, h->HpelFetch_MB16_Copy, h->HpelFetch_MB16[1], h->HpelFetch_MB16[0],
               h->HpelFetch_MB16[2]);
    FillHalf16(h->subHpelLuma_Round1, h->HpelFetch_Block8_Copy, h->HpelFetch_Block8[4], h->HpelFetch_Block8[3],
               h->HpelFetch_Block8[5]);
    FillHalf16(h->subHpelLuma_Round1 + 16, h->HpelFetch_MB16_Copy, h->HpelFetch_MB16[4], h->HpelFetch_MB16[3],
               h->HpelFetch_MB16[5]);
    FillHalf16(h->subHpelLumaAvg, h->HpelFetchAvg_Block8_Copy, h->HpelFetchAvg_Block8[1],
               h->HpelFetchAvg_Block8[0], h->HpelFetchAvg_Block8[2]);
    FillHalf16(h->subHpelLumaAvg + 16, h->HpelFetchAvg_MB16_Copy, h->HpelFetchAvg_MB16[1],
               h->HpelFetchAvg_MB16[0], h->HpelFetchAvg_MB16[2]);

    Fill4(h->subFieldAvg16x8, h->Average_Field16x8[0], h->Average_Field16x8[1], h->Average_Field16x8[2],
          h->Average_Field16x8[3]);
    Fill4(h->subFieldAvg8x4, h->Average_Field8x4[0], h->Average_Field8x4[1], h->Average_Field8x4[2],
          h->Average_Field8x4[3]);
    // Average_Field16x8 is ordered EvenEven, EvenOdd, OddEven, OddOdd. OddEven (entry 2) is
    // therefore the horizontal-odd kernel and EvenOdd (entry 1) the vertical one.
    FillHalf16(h->subHpelFieldAvg16x8, h->Average_Field16x8[0], h->Average_Field16x8[2], h->Average_Field16x8[1],
               h->Average_Field16x8[3]);
    FillQpelField16(h->subQpelFieldAvg16x8, h->Average_Field16x8[0], h->Average_Field16x8_Qpel);
    FillHalf16(h->subHpelField16x8_Round0, h->FieldFetch16x8[0], h->FieldFetch16x8[2], h->FieldFetch16x8[1],
               h->FieldFetch16x8[3]);
    FillHalf16(h->subHpelField16x8_Round1, h->FieldFetch16x8[0], h->FieldFetch16x8[5], h->FieldFetch16x8[4],
               h->FieldFetch16x8[6]);
    FillQpelField16(h->subQpelField16x8_Round0, h->FieldFetch16x8[0], h->GetPlaneQPixField16x8[0]);
    FillQpelField16(h->subQpelField16x8_Round1, h->FieldFetch16x8[0], h->GetPlaneQPixField16x8[1]);

    // McSet group pointers: group 2m + r for motion mode m and rounding r.
    for (int g = 0; g < 6; g++) {
        // For example, g = 5 gives mode 2 (alternate quarter-pel) with rounding 1.
        int mode = g / 2, r = g & 1;
        // Each entry points to a sub-table inside this same struct. A byte-for-byte copy of the
        // table therefore still points into the original, so derive again after copying.
        const McFetchFn** set = h->mcSet[g];
        set[kMcFetch8] = r ? h->subHpel8_Round1 : h->subHpel8_Round0;
        if (mode == kMcHalfPel)
            set[kMcFetchLuma] = r ? h->subHpelLuma_Round1 : h->subHpelLuma_Round0;
        else if (mode == kMcQuarterPel)
            set[kMcFetchLuma] = r ? h->subQpel_Round1 : h->subQpel_Round0;
        else
            set[kMcFetchLuma] = r ? h->subQpelAlt_Round1 : h->subQpelAlt_Round0;
        // Quarter-pel and alternate quarter-pel modes share the quarter-pel field tables; only the
        // luma entry tells them apart.
        if (mode == kMcHalfPel)
            set[kMcFetchField16x8] = r ? h->subHpelField16x8_Round1 : h->subHpelField16x8_Round0;
        else
            set[kMcFetchField16x8] = r ? h->subQpelField16x8_Round1 : h->subQpelField16x8_Round0;
        set[kMcFetchField8x4] = r ? h->subField8x4_Round1 : h->subField8x4_Round0;
        // Averaging of two predictions always rounds up, so one set serves both roundings.
        set[kMcAvg8] = h->subHpelAvg8;
        set[kMcAvgLuma] = h->subHpelLumaAvg;
        set[kMcAvgField16x8] = mode == kMcHalfPel ? h->subHpelFieldAvg16x8 : h->subQpelFieldAvg16x8;
        set[kMcAvgField8x4] = h->subFieldAvg8x4;
    }

    // The mirror of the reconstruction entries.
    memcpy(h->mirrorPair16x8, h->Blit_Pair16x8, sizeof(h->Blit_Pair16x8));
    // Together with the copy above, this duplicates slots 292 to 423 into 834 to 965 in the same
    // order: 4 + 64 + 64 = 132 entries.
    memcpy(h->mirrorReconMBShort, h->ReconMBShort, sizeof(h->ReconMBShort));
    memcpy(h->mirrorReconMB, h->ReconMB, sizeof(h->ReconMB));
}

namespace {

// The tables whose names are kept: the library's own and the few a test or a
// benchmark builds side by side. The oldest record makes room for a new table.
struct HookNameSet {
    // Compared by address only, so the record follows the table's location, not its contents.
    const VantoHooks* table;
    const char* names[kHookSlotCount];
};
// Holds eight records. The ninth distinct table to record a name reuses record 0, discarding that
// record's names.
HookNameSet gNameSets[8];
// Ring position of the next record to hand out, taken in creation order, not last-use order.
int gNextNameSet;

HookNameSet* NameSetFor(const VantoHooks* table, bool create)
{
    // A table already in the set keeps its record and names.
    for (HookNameSet& set : gNameSets)
        if (set.table == table)
            return &set;
    if (!create)
        return nullptr;
    HookNameSet* set = &gNameSets[gNextNameSet];
    gNextNameSet = (gNextNameSet + 1) % int(sizeof gNameSets / sizeof gNameSets[0]);
    // Clears the reused record so the new table inherits no names from the table that held it
    // before.
    memset(set, 0, sizeof *set);
    set->table = table;
    return set;
}

}  // namespace

// An out-of-range slot is ignored. The name pointer is stored, not copied, so it must stay valid
// for as long as it may be looked up.
void Hooks_RecordName(const VantoHooks* hooks, int slot, const char* name)
{
    if (slot < 0 || slot >= kHookSlotCount)
        return;
    NameSetFor(hooks, true)->names[slot] = name;
}

// Returns nullptr when the table has no record, when the slot is out of range, or when the slot
// was never named.
const char* Hooks_SlotName(const VantoHooks* hooks, int slot)
{
    const HookNameSet* set = NameSetFor(hooks, false);
    if (!set || slot < 0 || slot >= kHookSlotCount)
        return nullptr;
    return set->names[slot];
}

// Does not create a record, so clearing a table without one leaves the ring untouched.
void Hooks_ClearNames(const VantoHooks* hooks)
{
    if (HookNameSet* set = NameSetFor(hooks, false))
        memset(set->names, 0, sizeof set->names);
}

// Zeroing first leaves every slot no installer writes as nullptr, including the unused gaps and
// the Set_4x2 slots. The derived parts are also refilled only later, by Hooks_DeriveTables.
static void InstallPortable(VantoHooks* h)
{
    // The slots no installer writes stay empty whatever the table held.
    memset(h, 0, sizeof *h);
    init_FDCT_AAN();

    Encoder_InstallHooks(h);
    Dct_InstallHooks(h);
    BlockUtils_InstallHooks(h);
    Hpel_InstallHooks(h);
    Qpel_InstallHooks(h);
    Blits_InstallHooks(h);
    h->BlockMoveData = BlockMoveData;
    Quant_InstallHooks(h);
    Deblock_InstallHooks(h);
    ColourOut_InstallHooks(h);
    ColourIn_InstallHooks(h);
    PlaneEdge_InstallHooks(h);
    h->EmptyMmxState = EmptyMmxState;
    h->BlockFill0 = BlockFill0;
    // Drops the names the portable installers recorded. Afterwards only the processor-specific
    // overrides carry names, so an unnamed slot means a portable kernel.
    Hooks_ClearNames(h);
}

void Hooks_InitGeneric(VantoHooks* h)
{
    // Derivation must come after both installer passes, because the sub-tables and mirror copy
    // whatever the slots hold at that moment.
    InstallPortable(h);
    Hooks_InitCpuSpecific(h);
    Hooks_DeriveTables(h);
}

void Hooks_InitForcedLevels(VantoHooks* h, uint32_t cpuFlags)
{
    // Follows the same three steps as Hooks_InitGeneric; only the processor step differs, taking
    // its levels from cpuFlags instead of a probe.
    InstallPortable(h);
    Hooks_InstallLevels(h, cpuFlags);
    Hooks_DeriveTables(h);
}
