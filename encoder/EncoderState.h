// The encoder's records that live inside a codec context: the per-macroblock
// mode and cost records, the input-picture nodes and their queues, and the
// encoder's block of the context.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"
#include "RateControl.h"
#include "TwoPass.h"

struct Plane;
struct VantoParams;

// Per-macroblock mode record. The flag word uses the layout of the decoders'
// per-macroblock flag words: bits 0-5 CbpMask, 0x100 coded, 0x200 intra,
// 0x400 four vectors, 0x800 AC prediction, 0x1000 dquant, 0x2000 direct,
// 0x4000 backward, 0x8000 forward (bits 13-15 the B prediction mode).
struct MBMode {
    uint16_t flags;
    uint8_t qp;
    int8_t dquant;
    int32_t scratch;  // adaptive quantisation's working value
    uint16_t codedInterCount;
    uint16_t zeroMotionCount;
    // P-VOPs only: 1 when a B-VOP waiting for this picture differs here from
    // the past reference, so the macroblock must not be skipped.
    uint8_t neededByB;
    uint8_t reserved[3];  // pads the record to the 16 bytes per macroblock its arrays are sized by
};
static_assert(sizeof(MBMode) == 16, "MBMode is 16 bytes per macroblock");

enum MBModeFlags : uint16_t {
    kMBCbpMask = 0x3F,
    kMBCoded = 0x100,
    kMBIntra = 0x200,
    kMBFourVectors = 0x400,
    kMBACPred = 0x800,
    kMBDQuant = 0x1000,
    kMBDirect = 0x2000,
    kMBBackward = 0x4000,
    kMBForward = 0x8000,
};

// Motion-search costs of one macroblock: elements 0-3 the four 8x8 blocks,
// element 6 the whole macroblock.
struct MBSad {
    int32_t cost[7];
};
static_assert(sizeof(MBSad) == 28, "MBSad is seven int32");

// Pre-pass measurements of one input macroblock.
struct MBStats {
    uint16_t mode;
    int32_t mean;
    int32_t activity;
    int32_t reserved;  // the store holds 16 bytes per macroblock
};
static_assert(sizeof(MBStats) == 16, "MBStats is 16 bytes per macroblock");

// Test seams, each pinning one decision of the road for a test: rate
// control's quantiser (a fixed one), refusals and the sizes of its trial
// I-VOPs, the motion searches (the vectors a script writes) and the
// frame-type statistic (a scripted I/P/B pattern). Zero-filled, as every context starts, none of them acts.
struct EncoderSeams {
    // Rate-control seam: the QP of every VOP and macroblock, over rate
    // control's; 0 leaves rate control's.
    int32_t fixedQuant;
    // Rate-control seam: this many pictures are refused, as rate control
    // refuses one when a dual-pass file step fails.
    int32_t refuseFrames;
    // Type-decision seam: the types of the pictures after the first, by frame
    // number (pattern[(n - 1) % length]), 'P' or 'B'; empty leaves the types
    // to the frame-type statistic. The B run allowed by the preferences still
    // turns a third B into a P.
    char typePattern[16];
    // Motion-search seam: when set, called after the macroblock modes are set
    // up for a P- or B-VOP in place of the searches; it may set each
    // macroblock's direction and four-vector flags and write forwardMotion
    // and backwardMotion (stream units) over zero vectors.
    void (*scriptVectors)(void* user, const VantoParams* ctx, int32_t frameNumber, int32_t vopType,
                          MBMode* modes, Motion4* forward, Motion4* backward);
    void* scriptUser;
    // Rate-control seam: when set, the bytes of the I-VOP being coded at a
    // QP, in place of the second pass's trial coding of its texture.
    int64_t (*intraBytes)(void* user, const VantoParams* ctx, int32_t quant);
    void* intraUser;
};

// One input picture of the encoder.
struct IPF {
    Plane* y;
    Plane* u;
    Plane* v;
    int32_t type;  // VOPMODE as decided
    int32_t frameNumber;
    int32_t totalActivity;
    void* mbMotionRaw;
    Motion4* mbMotion;  // 16-byte aligned view into mbMotionRaw
    void* mbStatsRaw;
    MBStats* mbStats;   // 16-byte aligned view into mbStatsRaw
    IPF* older;         // toward the oldest end of its queue
    IPF* newer;         // toward the newest end of its queue
};

// A doubly linked FIFO of input pictures through older/newer.
struct IPFList {
    IPF* first;  // oldest end
    IPF* last;   // newest end
};

// Appends the node at the newest end of the list; a null node is ignored.
void FrameList_PushFront(IPFList* list, IPF* node);
// Takes the node at the oldest end, or null when the list is empty.
IPF* FrameList_PopBack(IPFList* list);

// The encoder's block of a codec context, zero-filled at every context's
// creation. The per-macroblock arrays exist only when isEncoder is 1: each is
// allocated 16 bytes larger than its contents and used from its first
// 16-byte-aligned address.
struct EncoderState {
    uint8_t isEncoder;
    int32_t mode;         // EncoderMode; 5 until preferences are applied
    uint32_t options;     // EncoderOptionFlags
    int32_t dualPassGoal;
    uint32_t logCreated;    // low byte 1 once the first-pass log exists
    uint64_t logFrameCount;  // records in the first-pass log, in the second pass
    double meanMbQuant;
    // Motion-vector-difference statistics of the last VOP written: the sum of
    // the squared differences and the number of components.
    int32_t mvSquareSum;
    int32_t mvComponentCount;
    float fcodeMeasure;

    Motion4* refMotion;
    MBMode* refModes;
    Motion4* forwardMotion;
    Motion4* backwardMotion;
    uint8_t* predictionPixels;  // 384 bytes per macroblock
    int16_t* sourceBlocks;      // 384 int16 per macroblock
    int16_t* quantBlocks;
    int16_t* reconBlocks;
    MBMode* mbModes;
    MBSad* mbCosts;
    void* arrayRaw[10];  // the allocations behind the ten arrays above, in order

    SRC src;
    DualPassState dualPass;
    DualPassLogFrame pendingLogFrame;  // the first picture's record, written with the second

    IPFList freeFrames;  // input nodes free for the next picture, oldest first

    // The frame road's state: the type decision's queues and the picture
    // being coded.
    int32_t bRun;            // pictures typed B since the last picture of another type
    int32_t refFrameNumber;  // frame number of the newest picture typed as a reference
    IPFList bQueue;          // pictures waiting, display order
    IPFList readyQueue;      // pictures in coding order: a reference, then the B pictures before it
    IPF* currentFrame;       // the picture being coded, after the call the one last coded
    // Pictures taken in (a refused one given back): the first is an I-VOP and
    // the reorder delay holds the next ones, counted in pictures rather than
    // in calls, since calls without a picture also advance the frame counter.
    int32_t picturesIn;
    // VOPs coded: only the first one of a first pass is handed out whole.
    int32_t vopsOut;

    MBSad* prevMbCosts;
    void* prevMbCostsRaw;

    // Mode the rate controller last ran in plus 1 (0: never ran): switching
    // modes between pictures must set the single-pass controller up afresh.
    int32_t rateMode;

    EncoderSeams seams;
};
