// P-VOP motion search: the per-picture search context, the predictive
// macroblock search with its mode decision, the square-pattern kernels and the
// sub-pel refinement.
//
// Coordinates are luma plane coordinates: the picture's first sample sits at
// (16, 16) of a plane whose stride is width + 32. Vectors in the per-macroblock
// arrays are in stream units (half pels, quarter pels with option 0x4).
#pragma once

#include <cstdint>

#include "../core/VantoHooks.h"
#include "../core/VantoPrefs.h"
#include "EncoderState.h"

struct Vop;
struct Plane;

// The search context of one picture. It owns nothing.
struct ME_GLOBAL_STRUCT {
    Vop* vop;
    Plane* refLuma;
    Plane* srcLuma;
    int32_t rightEdge;   // width + 16
    int32_t bottomEdge;  // height + 16
    // The true picture's right and bottom edge (16 + the coded width or
    // height), which an 8x8 block's origin may reach but not pass: decoders
    // move a block beyond it back onto it (see Motion_BlocksFit).
    int32_t pictureRight;
    int32_t pictureBottom;
    Motion4* prevVectors;
    Motion4* vectors;
    MBSad* costs;
    // Neighbour intra flags come from modes; the frame-type pre-pass has no
    // mode records and leaves modes null, and the mode word of stats serves.
    MBMode* modes;
    MBStats* stats;
    int32_t searchRange;  // full pels
    uint32_t searchOptions;
    int16_t* dcPredStore;
    uint8_t* intraQpStore;
    const McFetchFn* qpelFetchMB;     // [(dy & 3) * 4 + (dx & 3)]
    const McFetchFn* qpelFetchBlock;
    const McFetchFn* const* mcSet;  // the McSet group of the VOP (8 sub-table pointers)
    McFetchFn hpelFetchMB_V;
    McFetchFn hpelFetchMB_H;
    McFetchFn hpelFetchMB_HV;
    McFetchFn copyBlock;
    McFetchFn hpelFetchBlock_V;
    McFetchFn hpelFetchBlock_H;
    McFetchFn hpelFetchBlock_HV;
    QuantIntraFn quantIntra;
    QuantInterFn quantInter;
    DequantIntraCopyFn dequantIntra;
    DequantInterCopyFn dequantInter;
    int32_t rounding;  // the VOP's rounding control, which the kernels above follow
};

// Largest vector component any f_code codes, in stream units; the cost and
// f_code tables span -2048..2048.
constexpr int32_t kMotionMaxComponent = 2047;

// Full-pel search range of an f_code, narrowed so that every vector the search
// can return, sub-pel steps included, stays codable (quarter pel at f_code 7
// would otherwise reach 4096 quarter pels).
int32_t Motion_SearchRange(int32_t fcode, bool quarterPel);

// Whether four 8x8 block vectors (stream units) of the macroblock at picture
// position (x, y), and so the chroma vector made from them, keep every block's
// origin at or before the true right and bottom edge of a width x height
// picture, and on the edge only at a whole-sample position. Decoders that
// predict such a macroblock block by block clamp each block's position to
// the true size and drop the fraction there, where we read on into the
// aligned picture; within these bounds both read the same samples.
bool Motion_BlocksFit(const Motion* v, int32_t x, int32_t y, int32_t width, int32_t height, bool quarterPel);

// Bits of one vector-difference component on a cost row (the row's entry 0);
// differences beyond the table are costed as its ends.
inline int32_t Motion_ComponentBits(const uint16_t* costRow, int32_t d)
{
    d = d < -2048 ? -2048 : (d > 2048 ? 2048 : d);
    return costRow[d];
}

// Row f of the vector bit-cost table from its centre; f outside 1..7 is
// brought to the nearest end.
uint16_t* Motion_CostRow(int32_t fcode);

// Fills the kernel members of a search context for a picture's pel mode,
// rounding control and quantiser type.
void Motion_SelectKernels(ME_GLOBAL_STRUCT* me, uint32_t options, uint8_t rounding);

// Searches every macroblock of modes that carries the coded flag; sets the
// Vop's forward f_code from the vectors found. Returns intra macroblocks x
// 32512 plus the activity sum of the searched macroblocks.
int32_t Motion_SearchVop(Vop* vop, Plane* refLuma, Plane* srcLuma, int32_t width, int32_t height,
                         uint8_t rounding, MBMode* modes, Motion4* prevVectors, Motion4* vectors,
                         MBSad* costs, uint32_t options);

// Predictor, neighbour candidates and threshold inputs of one 8x8 block
// (block 1..4). Returns 1 when left, top and top-right are the same vector.
int32_t PredictMV8(uint16_t mbIndex, const Motion4* prevVectors, const Motion4* vectors, const MBSad* costs,
                   int32_t stride, int32_t blockX, int32_t blockY, int32_t block, Motion* pred,
                   Motion* colocated, Motion* left, Motion* top, Motion* topRight, bool* leftAvailable,
                   bool* topAvailable, bool* topRightAvailable, int32_t* smallestCost, int32_t* colocatedCost);

// Codes P macroblock index completely (prediction, texture, header, vectors
// and coefficients) with its current mode word and forward vectors into a
// scratch writer and returns the bits. Leaves the macroblock's flags, blocks
// and prediction, its DC predictor entries, the column's intra QP entry and
// the column's row-store entry as the writer leaves them; the statistics and
// bit counts of the VOP are untouched. The position (x, y), the DC predictor
// and intra QP entries and the McSet group are kept in the call for the
// search's side, but the trial takes each from the one place that fixes it:
// the position and the store entries from the index (as the macroblock
// writer, which the trial runs, finds them), the McSet group from the Vop's
// pel mode and rounding control (as the VOP coder predicts). A second copy
// passed in could only disagree with what the VOP is then coded with.
int32_t Compress_TrialCodeMacroBlock(Vop* vop, int32_t index, int32_t x, int32_t y, int16_t* dcPredStore,
                                     uint8_t* intraQpStore, const McFetchFn* const* mcSet, QuantIntraFn quantIntra,
                                     QuantInterFn quantInter, DequantIntraCopyFn dequantIntra,
                                     DequantInterCopyFn dequantInter);

// Decides one macroblock: its vector(s) or intra. Returns the macroblock's
// activity.
int32_t MacroBlock_FindMotion_PMV(ME_GLOBAL_STRUCT* me, int32_t x, int32_t y, int32_t mbIndex, uint16_t* mode,
                                  int32_t qp, uint16_t* costRow, bool sameQp, bool fast,
                                  uint16_t* zeroMotionCount);

// The rings of the square-pattern searches, offsets from a pass's centre in
// the order they are tried: distance 1, then the border of the 5x5 square.
struct SquareOffset {
    int8_t dx;
    int8_t dy;
};
inline constexpr SquareOffset kSquareRing1[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
inline constexpr SquareOffset kSquareRing2[16] = {{-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2},
                                                  {2, -2},  {2, -1},  {2, 0},   {2, 1},   {2, 2},  {1, 2},
                                                  {0, 2},   {-1, 2},  {-2, 2},  {-2, 1}};

// Square-pattern searches (distance-1 rings; the large forms first walk
// distance-2 rings) from *best, whose cost is bestCost, over block origins
// inside minX..maxX, minY..maxY. One body serves the four kernels;
// SquaredSearch16Large also fills slot 473.
template <int Size, bool Large>
int32_t SquaredSearch(uint8_t* ref, uint8_t* src, int32_t blockX, int32_t blockY, uint32_t stride,
                      uint16_t mbIndex, Motion* best, uint32_t refOffset, int32_t bestCost, bool once,
                      int32_t minX, int32_t maxX, int32_t minY, int32_t maxY, uint16_t* costRow, int32_t shift,
                      Motion pred, int32_t lambda);
constexpr SquaredSearchFn SquaredSearch16Small = &SquaredSearch<16, false>;
constexpr SquaredSearchFn SquaredSearch16Large = &SquaredSearch<16, true>;
constexpr SquaredSearchFn SquaredSearch8Small = &SquaredSearch<8, false>;
constexpr SquaredSearchFn SquaredSearch8Large = &SquaredSearch<8, true>;

// Sub-pel refinement of one block (size 16 or 8) at origin (bx, by).
// The half-pel ring starts from a full-pel vector and returns half pels; the
// quarter-pel ring starts from half pels and returns quarter pels. pred is the
// block's predictor in stream units; cost is the starting cost and is updated.
//
// With quarter pel every candidate of both rings lies within one sample of
// the block's whole-sample position, so their horizontal filter passes come
// from at most four positions: a cache handed to both rings of a block keeps
// them (null: each ring keeps its own). The predictions, and so the choices,
// are the same either way.
struct QpelRowCache {
    int32_t count;
    const uint8_t* source[4];
    alignas(16) uint8_t rows[4][16 * 17];
};
Motion Motion_RefineHalfPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion v,
                            int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow,
                            QpelRowCache* cache = nullptr);
Motion Motion_RefineQuarterPel(const ME_GLOBAL_STRUCT* me, int32_t bx, int32_t by, int32_t size, Motion h,
                               int32_t* cost, Motion pred, int32_t qp, const uint16_t* costRow,
                               QpelRowCache* cache = nullptr);

// Types a newly imported picture I (1), P (2) or B (3) from a reduced search
// against the preceding picture (fixed QP 4, one vector, full pels). Leaves its
// vectors, modes and costs with the picture for the next one's pre-pass.
int32_t Motion_DecideVopType(IPF* picture, Vop* vop, Motion4* prevMotion, Motion4* mbMotion, MBStats* stats,
                             MBSad* prevMbCosts, uint32_t options, int32_t waitingB, Plane* prevY, Plane* prevU,
                             Plane* prevV);
