// Dual-pass encoding: the first-pass log, the second-pass plan and the
// second pass's quantiser control.
#pragma once

#include <cstdint>
#include <cstdio>

struct VantoParams;

// One picture of the first-pass log. On disk a record is 20 bytes,
// little-endian, in this order; the last two bytes carry nothing.
struct DualPassLogFrame {
    uint32_t vopBytes;         // every bit written for the picture, >> 3
    uint32_t nonTextureBytes;  // (those bits - texture bits) >> 3
    uint32_t mbOverheadBytes;  // macroblock-layer bits that are not texture, >> 3
    uint32_t textureBytes;
    uint8_t type;   // VOPMODE; a skipped picture is logged as P
    uint8_t fcode;  // forward f_code in force at the end of the picture
};

constexpr int kDualPassLogRecordSize = 20;

void DualPass_PackLogFrame(const DualPassLogFrame& frame, uint8_t bytes[kDualPassLogRecordSize]);
DualPassLogFrame DualPass_UnpackLogFrame(const uint8_t bytes[kDualPassLogRecordSize]);
// Appends one record; false when it could not be written whole.
bool twopass_write_frame_to_log(FILE* file, const DualPassLogFrame& frame);

// How an encoder writes the VOP of a picture in which nothing needed coding:
// its time base, the macroblocks of a P-VOP of not-coded macroblocks, and
// option 0x400 (a VOP with vop_coded 0 instead, where no B-VOP waits for
// the picture as its reference).
struct DualPassSkippedForm {
    int32_t timeResolution = 25;    // the stream's ticks a second
    int32_t increment = 1;          // ticks from picture to picture
    uint8_t timeIncrementBits = 5;  // of vop_time_increment
    int32_t mbCount = 0;
    bool notCoded = false;
};

// The form of the encoder of ctx as its settings and rate stand.
DualPassSkippedForm DualPass_SkippedForm(const VantoParams* ctx);
// The bytes of a skipped picture's VOP: seconds, the whole seconds from the
// reference before it (its modulo_time_base); beforeB, B-VOPs wait for it.
int64_t DualPass_SkippedVopBytes(const DualPassSkippedForm& form, int64_t seconds, bool beforeB);

// A walk over a log's records in coding order that tells the bytes of each
// skipped picture's VOP as the encoder writes it. A B-VOP's record comes
// after the reference it is shown before, so a reference's picture is its
// place plus the B-VOPs right after it, and a skipped picture with B-VOPs
// after it is the reference they wait for: a reference is settled when the
// next one (or the end) comes.
struct DualPassSkipWalk {
    int64_t place = 0;       // records fed
    int64_t reference = -1;  // place of the reference not yet settled; -1: none
    bool referenceSkipped = false;
    int64_t bAfter = 0;
    int64_t seconds = 0;   // of the reference settled last
    int64_t picture = -1;  // the place in display order of the reference settled last
};

// Feeds the next record; returns the place of the reference it settles
// (-1: none), with its VOP's bytes in *bytes when it was skipped (0 when it
// was coded: its record has them).
int64_t DualPass_SkipWalkFeed(DualPassSkipWalk* walk, const DualPassSkippedForm& form, const DualPassLogFrame& frame,
                              int64_t* bytes);
// Settles the last reference after the last record, as DualPass_SkipWalkFeed.
int64_t DualPass_SkipWalkEnd(DualPassSkipWalk* walk, const DualPassSkippedForm& form, int64_t* bytes);

// One planned picture of the second pass.
struct SecondPassParams {
    uint32_t targetBytes;
    uint32_t firstPassBytes;
    uint32_t firstPassTexture;
    uint8_t fcode;
    uint32_t vopType;
    // The bytes of its VOP where the first pass skipped the picture (its
    // record has none): the same at any QP.
    uint32_t skippedBytes;
    // Its bytes outside the macroblock layer (the VOP header, and before an
    // I-VOP the stream headers): the same at any QP.
    uint32_t headerBytes;
    // An I-VOP's: about what it comes to at the coarsest QPs
    // (DualPass_LeastBytes); 0 for other pictures.
    uint32_t leastBytes;
};

// Sizes over QP of one kind of picture at the opening of a second pass.
struct DualPassOpeningCurve {
    uint8_t quant[2];   // the last two pictures at two QPs, newest second; 0: none
    double ratio[2];    // their sizes against their first-pass sizes
    uint32_t pictures;  // pictures learnt from
    // The newest picture's QP (0: none yet) and its size against its target.
    uint8_t lastQuant;
    double overTarget;
};

struct DualPassState {
    double correction;
    uint64_t quantSum;
    uint32_t quantCount;
    uint32_t creditsQuant;
    uint64_t plannedFrames;
    int64_t errorSum;
    int32_t errorWindow[80];
    uint64_t budgetBytes;
    int32_t lookAhead;
    uint64_t lookAheadPlanned;
    uint64_t actualBytes;
    uint64_t plannedBytes;
    uint64_t firstPassTexture;
    uint64_t lastQuant;
    double quantRatios[32];
    SecondPassParams* plan;  // one entry per log record, from Mem_Calloc; freed with the context
    uint64_t suppressFrames;
    uint64_t mainTexture;
    uint64_t mainBytes;
    double suppressFraction;
    uint8_t planReady;  // 1 once the second pass has been set up
    uint32_t frameIndex;
    int32_t logStatus;  // DualPassLogStatus of the last attempt to read the log
    // QP the plan gave the current picture before the I-VOP floor lowered it.
    uint32_t plannedQuant;
    // The opening, until the table predicts this input's sizes (then QPs
    // move a step a picture): a curve for I-VOPs and one for the others,
    // the pictures learnt from, and 1 once it is over.
    DualPassOpeningCurve opening[2];
    uint32_t openingPictures;
    uint8_t openingDone;
    // The current picture's target, and 1 when the opening's limits, not
    // its curve, gave its QP.
    uint32_t pictureTarget;
    uint8_t openingHeld;
    // What the first picture spent over its plan (negative: under it), left
    // out of what the pass has saved; 0 when it was at the coarsest QP over
    // its plan or at the finest under it.
    int64_t firstPictureOver;
    // 1 when the plan holds an I-VOP among the pictures of the first
    // second after the first.
    uint8_t intraSoon;
    // The last I-VOP after the first: its size against its target; and the
    // drift correction its target was taken with.
    double intraOver;
    double correctionUsed;
    // 1 when the budget is below what the log's pictures come to at the
    // coarsest QPs (DualPass_LeastBytes).
    uint8_t outOfReach;
    // 1 when the last picture but a B-VOP was skipped (nothing needed
    // coding at its QP).
    uint8_t afterSkipped;
    // 1 when it was skipped or small against the last I-VOP.
    uint8_t afterSmall;
    // The QP the parts of the picture that did not change since were last
    // coded at (0: none yet), and the first-pass bytes of the last I-VOP.
    uint32_t stillQuant;
    uint32_t intraFirstPassBytes;
    // The coarser QP of an I-VOP coded at two (its first macroblocks a step
    // finer); 0 when it is coded at one.
    uint32_t splitQuant;
    // The last I-VOP's sizes at the QPs its trials coded it at, by QP
    // (-2: not tried, -1: the trial failed).
    int64_t intraSizes[24];
};

// Why a second pass could not be set up from its log.
enum DualPassLogStatus : int32_t {
    kLogOK = 0,
    kLogCannotOpen = 1,
    kLogEmpty = 2,          // no whole record
    kLogTruncated = 3,      // ends inside a record, or could not be read whole
    kLogCorrupt = 4,        // a record whose fields contradict each other
    kLogOtherPicture = 5,   // a record no picture of this size can have produced
    kLogNoBytes = 6,        // the sizes sum to zero: nothing to plan from
    kLogNoMemory = 7,
    kLogBadGoal = 8,
    // The input has more pictures than the log has records: the picture at
    // coding index dualPass.frameIndex has none of the logFrameCount records.
    kLogShorterThanInput = 9,
};

extern const double dualpass_quant_ratios[32];

// Sets up the second pass from the log; 0, or a DualPassLogStatus (also kept
// in logStatus). planReady is set only on success.
int DualPass_Init(VantoParams* ctx);
void DualPass_PlanBitsQuality(DualPassState state, SecondPassParams* plan, uint64_t n, uint64_t firstPassBytes,
                              uint64_t* budgetBytes, double meanFcode);
void DualPass_PlanBitsFlat(SecondPassParams* plan, uint64_t n, uint64_t budget);
// The quality-curve planner without the I-VOP and f_code adjustments.
void DualPass_PlanBitsScaled(DualPassState state, SecondPassParams* plan, uint64_t n, uint64_t firstPassBytes,
                             uint64_t* budgetBytes);

void DualPass_UpdateDrift(DualPassState* state);
int32_t DualPass_QuantForSize(uint32_t firstPassBytes, uint32_t target, const double* ratios);
void DualPass_LearnQuantRatios(double* ratios, uint32_t actualBytes, uint32_t firstPassBytes,
                               uint32_t firstPassTexture, uint8_t quant);

// About the fewest bytes a second pass codes the picture of a first-pass
// record in, for an encoder of form: at its coarsest QPs (23; an I-VOP's
// floor below it; the B-VOP rule on 23). 0 for a skipped picture, whose
// VOP's bytes the walk above gives. Summed over a log, about the rate
// below which a target is out of reach (see TwoPass.cpp for how near).
double DualPass_LeastBytes(const DualPassLogFrame& frame, const DualPassSkippedForm& form);

// The dual-pass branches of the three rate-control calls.
int DualPass_FirstPassBegin(VantoParams* ctx);
int DualPass_FirstPassEnd(VantoParams* ctx);
int DualPass_SecondPassBegin(VantoParams* ctx);
void DualPass_SecondPassSetQuant(VantoParams* ctx);
void DualPass_SecondPassEnd(VantoParams* ctx);
// Writes a first record still held back (a first pass of one picture);
// 0, or 1 when the log could not be written. Harmless to call again.
int DualPass_FlushFirstPass(VantoParams* ctx);
