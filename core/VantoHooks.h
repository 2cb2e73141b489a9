// The kernel table: every block-level kernel is reached through one of its
// 968 pointer-sized slots, so a call site pays one indirect call whichever
// processor tier filled the slot.
//
// The slot numbers are fixed (callers and the processor-specific installers
// address slots by position); the members below are declared in slot order and
// each named member is pinned to its slot by a compile-time check, so code can
// name kernels instead of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CodecTypes.h"

struct Plane;
struct VantoPixMap;
struct MBMode;

// A quantiser table starts with the 64 int32 weights of its matrix, raster
// order; processor-specific builders append pre-multiplied rows after them.
typedef int32_t QuantTable;

// --- kernel signatures, one per family ---------------------------------------

// Motion-compensated fetch (and fetch-and-average) into a packed byte block.
typedef void (*McFetchFn)(const uint8_t* src, uint8_t* dst, int32_t stride);
// Quarter-pel building-block averages: a at aStride, b at the shape's stride.
typedef void (*QpelAvgFn)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride);
// In-place averages of a prediction with a second one (B-VOPs).
typedef void (*AvgInPlaceFn)(uint8_t* dst, const uint8_t* src);
// 8x8 fetch into 16-bit samples.
typedef void (*ShortFetchFn)(const uint8_t* src, int16_t* dst, int32_t stride);
typedef void (*PlaneToShortFn)(Plane* plane, int16_t x, int16_t y, int16_t* dst);
typedef void (*PlaneHpelToShortFn)(Plane* plane, int16_t x, int16_t y, int16_t* dst, uint8_t rounding);

// Reconstruction writers.
typedef void (*BlitPutFn)(uint8_t* dst, int32_t stride, const int16_t* blk);
typedef void (*BlitAddFn)(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b);
typedef void (*BlitPairFn)(uint8_t* dst, int32_t stride, const int16_t* a, const int16_t* b,
                           const int16_t* c, const int16_t* d);
typedef void (*ReconMBShortFn)(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                               int32_t chromaStride, const int16_t* pred, const int16_t* residual);
typedef void (*ReconMBFn)(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                          int32_t chromaStride, const uint8_t* pred, const int16_t* residual);

// Transforms and block utilities.
typedef void (*BlockFn)(int16_t* blk);
typedef void (*ForwardDCTCodedFn)(int32_t mbCount, MBMode* modes, int16_t* coeffs);
typedef void (*BlockClampFn)(int16_t* blk, int16_t lo, int16_t hi);
typedef void (*BlockBinaryFn)(const int16_t* a, const int16_t* b, int16_t* out);
typedef void (*BlockResidualFn)(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride);
typedef bool (*BlockTestFn)(const int16_t* blk);
typedef int32_t (*SadPackedFn)(const uint8_t* a, const uint8_t* b, int32_t best);
typedef int32_t (*SadFn)(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best);
typedef int32_t (*DeviationFn)(const uint8_t* pix, int32_t stride, int32_t* meanOut);
typedef void (*MoveDataFn)(const void* src, void* dst, int32_t count);
typedef void (*VoidFn)();

// Quantisers and dequantisers (the H.263 forms ignore the table argument).
typedef int32_t (*QuantInterFn)(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table);
typedef int32_t (*QuantIntraFn)(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                                const QuantTable* table);
typedef void (*DequantIntraFn)(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                               int32_t chromaDcScaler, const QuantTable* table);
typedef void (*DequantInterFn)(int16_t* blk, int32_t q, const QuantTable* table);
typedef void (*DequantIntraCopyFn)(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                                   int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table);
typedef void (*DequantInterCopyFn)(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table);
typedef void (*DequantInterTableFn)(const int16_t* levels, int16_t* out, int32_t q);
typedef void (*DequantIntraTableFn)(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex);
typedef QuantTable* (*QuantTableCreateFn)();
typedef void (*QuantTableFillFn)(const int32_t* matrix, QuantTable* table);
typedef void (*QuantTableFreeFn)(QuantTable* table);

// Planes.
typedef void (*DeblockFn)(uint8_t qp, Plane* plane, uint8_t border);
typedef void (*ExtendTopBottomFn)(Plane* plane, int32_t top, int32_t bottom);
typedef void (*ExtendLeftRightFn)(Plane* plane, int32_t left, int32_t right);

// Colour conversion.
typedef void (*ConvertOutFn)(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
typedef void (*ConvertInFn)(VantoPixMap* src, Plane* first, Plane* second, Plane* third);
typedef void (*PlanarCopyFn)(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr,
                             int32_t strideY, int32_t strideCb, int32_t strideCr, int32_t left,
                             int32_t top, int32_t width, int32_t height, Plane* y, Plane* cb, Plane* cr);
// 8 x 2 pixel writers of the packed 4:2:2 outputs: 8 luma bytes from each
// luma row and 4 chroma bytes from each chroma pointer into 16 packed bytes
// of each output row. Only the processor-specific installers fill these
// slots, and only their output drivers (which they install with them) call them.
typedef void (*Set4x2Fn)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                         uint8_t* out1);

// Encoder motion search.
typedef int32_t (*SquaredSearchFn)(uint8_t* ref, uint8_t* src, int32_t blockX, int32_t blockY,
                                   uint32_t stride, uint16_t mbIndex, Motion* best, uint32_t refOffset,
                                   int32_t bestCost, bool once, int32_t minX, int32_t maxX, int32_t minY,
                                   int32_t maxY, uint16_t* costRow, int32_t shift, Motion pred,
                                   int32_t lambda);

// --- family indices -----------------------------------------------------------

// The fifteen quarter positions other than full pel in the order the field
// families list them: mc01, mc02, mc03, mc10, mc11, ... mc33.
constexpr int QpelFieldIndex(int x, int y) { return x * 4 + y - 1; }

// The 21 composers of a block family, in slot order: mc10, mc20, mc30, then for
// each row Y = 1..3 the positions X = 0..3, with the alternate kernels of the
// mixed positions X = 1 and X = 3 right after their primary.
enum QpelComposer {
    kQ10, kQ20, kQ30,
    kQ01, kQ11, kQ11alt, kQ21, kQ31, kQ31alt,
    kQ02, kQ12, kQ12alt, kQ22, kQ32, kQ32alt,
    kQ03, kQ13, kQ13alt, kQ23, kQ33, kQ33alt,
    kQpelComposerCount
};

// The six McSet groups: group = 2 * motion mode + rounding control.
enum McMode { kMcHalfPel = 0, kMcQuarterPel = 1, kMcAltQuarterPel = 2 };
// The eight pointers of a group.
enum McSetEntry {
    kMcFetch8 = 0,          // 8x8 fetch, 4 entries
    kMcFetchLuma = 1,       // 32 entries: 16 for an 8x8 block, then 16 for a 16x16 macroblock
    kMcFetchField16x8 = 2,  // 16 entries
    kMcFetchField8x4 = 3,   // 4 entries
    kMcAvg8 = 4,
    kMcAvgLuma = 5,
    kMcAvgField16x8 = 6,
    kMcAvgField8x4 = 7,
};

// --- the table ------------------------------------------------------------------

struct VantoHooks {
    const McFetchFn* mcSet[6][8];                          // 0-47, pointers into this table

    ForwardDCTCodedFn Compress_ForwardDCTCoded;            // 48
    BlockFn FDCT_AAN;                                      // 49
    BlockFn IDCT_Fast;                                     // 50
    BlockFn IDCT_Fast_6block;                              // 51
    BlockFn IDCT_Older;                                    // 52: always the portable IDCT
    void* unused53[3];                                     // 53-55
    BlockClampFn Block8Clamp;                              // 56
    BlockBinaryFn Block8Add;                               // 57
    BlockBinaryFn Block8Subtract;                          // 58
    BlockResidualFn Block8Residual;                        // 59
    PlaneToShortFn GetPlane_Block8ToShort;                 // 60
    PlaneHpelToShortFn GetPlane_Block8HpelToShort;         // 61
    void* unused62[4];                                     // 62-65

    // 66-72: copy, then V, H, HV with rounding 0, then V, H, HV with rounding 1
    ShortFetchFn Block8ToShort[7];

    McFetchFn HpelFetch_Block8_Copy;                       // 73
    McFetchFn HpelFetch_MB16_Copy;                         // 74
    McFetchFn HpelFetchAvg_Block8_Copy;                    // 75
    McFetchFn HpelFetchAvg_MB16_Copy;                      // 76
    // 77-82: V, H, HV rounding 0, then V, H, HV rounding 1
    McFetchFn HpelFetch_Block8[6];
    // 83-88: the same for the 16x16 macroblock
    McFetchFn HpelFetch_MB16[6];
    // 89-91 and 92-94: V, H, HV fetch-and-average (always rounding 0)
    McFetchFn HpelFetchAvg_Block8[3];
    McFetchFn HpelFetchAvg_MB16[3];

    AvgInPlaceFn AverageInPlace_MB16;                      // 95
    AvgInPlaceFn AverageInPlace_Block8;                    // 96
    AvgInPlaceFn Average_Field16x8_Round0;                 // 97
    AvgInPlaceFn Average_Field8x4_Round0;                  // 98
    // 99-102 and 103-106: field fetch-and-average at EvenEven, EvenOdd, OddEven, OddOdd
    McFetchFn Average_Field8x4[4];
    McFetchFn Average_Field16x8[4];
    // 107-121: quarter-pel 16x8 field fetch-and-average, indexed by QpelFieldIndex
    McFetchFn Average_Field16x8_Qpel[15];
    // 122-125: 8x4 field fetch EvenEven, EvenOdd, OddEven, OddOdd with rounding 0
    McFetchFn GetPlane_Field8x4_Round0[4];
    // 126-128: EvenOdd, OddEven, OddOdd with rounding 1
    McFetchFn GetPlane_Field8x4_Round1[3];
    // 129-135: 16x8 field fetch copy, then V, H, HV rounding 0, then V, H, HV rounding 1
    McFetchFn FieldFetch16x8[7];

    // 136-173: quarter-pel filter building blocks, each [rounding]
    QpelAvgFn QpelAverage_8x8[2];                          // 136
    QpelAvgFn QpelAverage_8x9[2];                          // 138
    QpelAvgFn QpelAverage_16x17[2];                        // 140
    QpelAvgFn QpelAverage_MB16[2];                         // 142
    McFetchFn QpelLowpassH_8x8[2];                         // 144
    McFetchFn QpelLowpassH_8x9[2];                         // 146
    McFetchFn QpelLowpassH_MB16Tmp[2];                     // 148
    McFetchFn QpelLowpassH_MB16[2];                        // 150
    McFetchFn QpelLowpassH_16x17[2];                       // 152
    McFetchFn QpelLowpassV_8x8[2];                         // 154
    McFetchFn QpelLowpassV_MB16Tmp[2];                     // 156
    McFetchFn QpelLowpassV_MB16[2];                        // 158
    McFetchFn qpel_h_lowpass16x8[2];                       // 160
    McFetchFn qpel_h_lowpass16x9[2];                       // 162
    McFetchFn qpel_h_lowpass16x8_end[2];                   // 164
    McFetchFn qpel_v_lowpass16x8[2];                       // 166
    McFetchFn qpel_v_lowpass16x8_end[2];                   // 168
    QpelAvgFn Average2BlocksQPix16x9[2];                   // 170
    QpelAvgFn Average2BlocksQPix16x8_end[2];               // 172

    // 174-203: quarter-pel 16x8 field composers [rounding][QpelFieldIndex]
    McFetchFn GetPlaneQPixField16x8[2][15];
    // 204-245 and 246-287: quarter-pel composers [rounding][QpelComposer]
    McFetchFn QpelBlock8[2][kQpelComposerCount];
    McFetchFn QpelMB16[2][kQpelComposerCount];

    BlitPutFn Blit_PutBlock8;                              // 288
    BlitPutFn Blit_PutBlock8B;                             // 289
    BlitAddFn Blit_AddBlock8;                              // 290
    BlitAddFn Blit_PutBlock16x8;                           // 291
    // 292-295: SetSet, SetAdd, AddSet, AddAdd
    BlitPairFn Blit_Pair16x8[4];
    ReconMBShortFn ReconMBShort[64];                       // 296 + CbpMask
    ReconMBFn ReconMB[64];                                 // 360 + CbpMask

    MoveDataFn BlockMoveData;                              // 424
    DequantInterTableFn DequantMPEG_InterTable;            // 425
    DequantIntraTableFn DequantMPEG_IntraTable;            // 426
    DequantIntraFn DequantH263_Intra;                      // 427
    DequantInterFn DequantH263_Inter;                      // 428
    DequantIntraFn DequantMPEG_Intra;                      // 429
    DequantInterFn DequantMPEG_Inter;                      // 430
    DequantIntraCopyFn DequantH263_IntraCopy;              // 431
    DequantInterCopyFn DequantH263_InterCopy;              // 432
    DequantIntraCopyFn DequantMPEG_IntraCopy;              // 433
    DequantInterCopyFn DequantMPEG_InterCopy;              // 434
    QuantTableCreateFn QuantTableIntra_Create;             // 435
    QuantTableCreateFn QuantTableInter_Create;             // 436
    QuantTableFillFn QuantTableIntra_Fill;                 // 437
    QuantTableFillFn QuantTableInter_Fill;                 // 438
    QuantTableFreeFn QuantTableIntra_Free;                 // 439
    QuantTableFreeFn QuantTableInter_Free;                 // 440
    DeblockFn DeblockPlaneH;                               // 441
    DeblockFn DeblockPlaneV;                               // 442

    ConvertOutFn ConvertOut_RGB555;                        // 443 (code 8)
    ConvertOutFn ConvertOut_RGB565;                        // 444 (10)
    ConvertOutFn ConvertOut_RGB24;                         // 445 (2)
    ConvertOutFn ConvertOut_BGR24;                         // 446 (3)
    ConvertOutFn YUV420_to_RGBA8888_Packed;                // 447 (23)
    ConvertOutFn YUV420_to_BGRA8888_Packed;                // 448 (6)
    ConvertOutFn YUV420_to_ARGB8888_Packed;                // 449 (4)
    ConvertOutFn YUV420_to_ABGR8888_Packed;                // 450 (5)
    ConvertOutFn YUV420_to_YUYV_Packed;                    // 451 (16)
    ConvertOutFn YUV420_to_UYVY_Packed;                    // 452 (14, 15)
    ConvertInFn ConvertIn_XRGB32Avg;                       // 453 (4)
    ConvertInFn ConvertIn_BGRX32;                          // 454 (6)
    ConvertInFn ConvertIn_RGB24;                           // 455 (2)
    ConvertInFn ConvertIn_BGR24;                           // 456 (3)
    ConvertInFn ConvertIn_YUYV;                            // 457 (16)
    ConvertInFn ConvertIn_UYVY;                            // 458 (14)
    PlanarCopyFn ConvertIn_PlanarCopy;                     // 459

    ExtendTopBottomFn ExtendTopBottomY;                    // 460
    ExtendTopBottomFn ExtendTopBottomUV;                   // 461
    ExtendLeftRightFn ExtendLeftRightY;                    // 462
    ExtendLeftRightFn ExtendLeftRightUV;                   // 463
    VoidFn EmptyMmxState;                                  // 464
    BlockFn BlockFill0;                                    // 465
    BlockTestFn Block8IsZero;                              // 466
    BlockTestFn Block8IsACZero;                            // 467
    SadPackedFn BlockSAD8Packed;                           // 468
    SadPackedFn BlockSAD16Packed;                          // 469
    SadFn BlockSAD16;                                      // 470
    SadFn BlockSAD8;                                       // 471
    DeviationFn BlockDeviation16;                          // 472
    SquaredSearchFn SquaredSearch16Large;                  // 473
    QuantInterFn QuantH263_Inter;                          // 474
    QuantIntraFn QuantH263_Intra;                          // 475
    QuantInterFn QuantMPEG_Inter;                          // 476
    QuantIntraFn QuantMPEG_Intra;                          // 477

    // 478-833: motion-compensation sub-tables, copies of the slots above.
    // 4-entry tables are indexed 2 * (horizontal half bit) + (vertical half bit):
    // full, V, H, HV. 16-entry tables are indexed 4 * Y + X in quarter units; a
    // 32-entry table is the 8x8 table followed by the 16x16 table.
    McFetchFn subHpel8_Round0[4];                          // 478
    McFetchFn subHpel8_Round1[4];                          // 482
    McFetchFn subHpelAvg8[4];                              // 486
    McFetchFn subField8x4_Round0[4];                       // 490
    McFetchFn subField8x4_Round1[4];                       // 494
    McFetchFn subField16x8_Round0[4];                      // 498 (filled, not read)
    McFetchFn subField16x8_Round1[4];                      // 502 (filled, not read)
    McFetchFn subQpel_Round0[32];                          // 506
    McFetchFn subQpel_Round1[32];                          // 538
    McFetchFn subQpelAlt_Round0[32];                       // 570
    McFetchFn subQpelAlt_Round1[32];                       // 602
    McFetchFn subHpelLuma_Round0[32];                      // 634
    McFetchFn subHpelLuma_Round1[32];                      // 666
    McFetchFn subHpelLumaAvg[32];                          // 698
    McFetchFn subFieldAvg16x8[4];                          // 730 (filled, not read)
    McFetchFn subFieldAvg8x4[4];                           // 734
    McFetchFn subHpelFieldAvg16x8[16];                     // 738
    McFetchFn subQpelFieldAvg16x8[16];                     // 754
    McFetchFn subHpelField16x8_Round0[16];                 // 770
    McFetchFn subHpelField16x8_Round1[16];                 // 786
    McFetchFn subQpelField16x8_Round0[16];                 // 802
    McFetchFn subQpelField16x8_Round1[16];                 // 818

    // 834-965: mirror of 292-423
    BlitPairFn mirrorPair16x8[4];                          // 834
    ReconMBShortFn mirrorReconMBShort[64];                 // 838
    ReconMBFn mirrorReconMB[64];                           // 902 + CbpMask: inter reconstruction

    Set4x2Fn Set_4x2_UYVY_Pixels;                          // 966
    Set4x2Fn Set_4x2_YUYV_Pixels;                          // 967
};

constexpr int kHookSlotCount = 968;
static_assert(sizeof(VantoHooks) == kHookSlotCount * sizeof(void*), "968 pointer-sized slots");

extern VantoHooks gHooks;

// Fills the table: portable kernels, processor-specific overrides, derived parts.
void Hooks_InitGeneric(VantoHooks* hooks);
// The same fill with the processor-specific levels of a given feature word
// (kCpu* bits) in place of the probe's: 0 gives the all-portable table.
void Hooks_InitForcedLevels(VantoHooks* hooks, uint32_t cpuFlags);
// Probes the processor and runs the installer of each level found.
void Hooks_InitCpuSpecific(VantoHooks* hooks);
// Runs the installer of each level set in cpuFlags, lowest first, so each slot
// ends with the highest level's kernel.
void Hooks_InstallLevels(VantoHooks* hooks, uint32_t cpuFlags);

// Names of the processor-specific kernels in a table, recorded by the
// installers, so tests and benchmarks know a kernel by name rather than by
// address (identical-code folding may merge two kernels' addresses). A slot
// without a name holds its portable kernel. Names are static strings; a few
// tables at a time keep their names.
void Hooks_RecordName(const VantoHooks* hooks, int slot, const char* name);
const char* Hooks_SlotName(const VantoHooks* hooks, int slot);
void Hooks_ClearNames(const VantoHooks* hooks);

// Writes one slot of an installer and records the kernel's name.
template <typename Fn>
void Hooks_Install(VantoHooks* hooks, Fn* member, Fn kernel, const char* name)
{
    *member = kernel;
    auto offset = reinterpret_cast<const unsigned char*>(member) - reinterpret_cast<const unsigned char*>(hooks);
    Hooks_RecordName(hooks, int(offset / ptrdiff_t(sizeof(void*))), name);
}
#define KELO_HOOK(hooks, member, kernel) Hooks_Install((hooks), &(hooks)->member, (kernel), #kernel)
// Steps after the installers: sub-tables, McSet group pointers, the mirror.
void Hooks_DeriveTables(VantoHooks* hooks);

// Slot n of a table as a raw pointer, for code and tests that address slots by number.
const void* Hooks_Slot(const VantoHooks* hooks, int n);
// Slot n as the kernel type Fn of its family.
template <typename Fn>
Fn Hooks_SlotAs(const VantoHooks* hooks, int n)
{
    Fn f;
    const void* p = Hooks_Slot(hooks, n);
    memcpy(&f, &p, sizeof f);
    return f;
}

// The three kernels that belong to the table itself.
void BlockMoveData(const void* src, void* dst, int32_t count);
void EmptyMmxState();
void BlockFill0(int16_t* blk);

// Portable kernel installers, one per kernel family, run by Hooks_InitGeneric
// before the processor-specific installers.
void Dct_InstallHooks(VantoHooks* hooks);         // 49-52
void BlockUtils_InstallHooks(VantoHooks* hooks);  // 56-59, 466-472
void Hpel_InstallHooks(VantoHooks* hooks);        // 60-61, 66-135
void Qpel_InstallHooks(VantoHooks* hooks);        // 136-287
void Blits_InstallHooks(VantoHooks* hooks);       // 288-423
void Quant_InstallHooks(VantoHooks* hooks);       // 425-440, 474-477
void Deblock_InstallHooks(VantoHooks* hooks);     // 441-442
void ColourOut_InstallHooks(VantoHooks* hooks);   // 443-452
void ColourIn_InstallHooks(VantoHooks* hooks);    // 453-459
void PlaneEdge_InstallHooks(VantoHooks* hooks);   // 460-463
void Encoder_InstallHooks(VantoHooks* hooks);     // 48, 473
