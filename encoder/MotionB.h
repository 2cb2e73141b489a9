// B-VOP motion search: direct, forward and backward candidates of each
// macroblock, found with a three-phase pattern over 16x16 predictions.
#pragma once

#include <cstdint>

#include "../core/VantoHooks.h"

struct Vop;
struct EncoderState;

// The search context of one call; the per-macroblock members are rewritten
// for each macroblock.
struct SearcherStruct {
    int32_t planeStride;
    int32_t planeRows;
    int32_t pelShift;  // 1 half pel, 2 quarter pel; also the search unit
    const uint8_t* forwardRef;
    const uint8_t* sourceLuma;
    const uint8_t* backwardRef;
    int64_t trd;
    int64_t trb;
    const McFetchFn* fetchTable;    // 32 entries: 8x8 then 16x16, by (vy & 3) * 4 + (vx & 3)
    const McFetchFn* averageTable;  // the same, averaging into the prediction
    int32_t lambda;
    int32_t mbX;
    int32_t mbY;
    int32_t minX, maxX, minY, maxY;
    Motion directForward[4];
    Motion directBackward[4];
    Motion coMotion[4];
    Motion best;
    int32_t bestCost;
    uint8_t* prediction;   // 256 bytes, 16-byte aligned, four 8x8 blocks
    uint8_t* sourceBlock;  // 256 bytes, 16-byte aligned
    const uint16_t* mvBits;  // centred cost row of the f_code in use
    // The true picture size, within which every 8x8 block of a direct
    // candidate that decoders predict block by block must stay.
    int32_t pictureWidth;
    int32_t pictureHeight;
};

// Chooses direct, forward or backward for every macroblock whose co-located
// macroblock was coded. Returns 0.
int32_t MotionB_SearchVop(Vop* vop, EncoderState* enc);

// Candidate checks: each updates best and bestCost only for a valid candidate
// strictly cheaper than bestCost.
void CheckMvDirectNo4v(SearcherStruct* s, int32_t dx, int32_t dy);
void CheckMvDirect(SearcherStruct* s, int32_t dx, int32_t dy);
void CheckMvForward(SearcherStruct* s, int32_t vx, int32_t vy);
void CheckMvBackward(SearcherStruct* s, int32_t vx, int32_t vy);
