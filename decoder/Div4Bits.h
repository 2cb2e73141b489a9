// MPEG-4 Visual VOP decoding: the macroblock loop of I-, P-, B- and S-VOPs,
// motion-vector prediction and decoding, and motion-compensated prediction.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"
#include "../core/VantoHooks.h"

struct BitStream;
struct Vop;
struct VantoParams;

// Macroblock modes of the MPEG-4 decoder.
enum MBMODE : uint32_t {
    kMbIntra = 1,
    kMbInter = 3,
    kMbGmc = 6,
    kMbDirectDelta = 7,   // B: direct with a delta vector
    kMbInterpolated = 8,  // B: forward and backward
    kMbBackward = 9,
    kMbForward = 10,
    kMbDirect = 11,       // B: direct without delta (modb = 1)
    kMbUndecodable = 255,
};

// Bits of the per-macroblock flag words of a decoded picture (curFlags,
// refFlags). The two field-select bits are the decoder's own: they keep the
// forward reference fields of a field-predicted macroblock for the direct
// mode of the B-VOPs that follow.
enum : uint16_t {
    kMbFlagCoded = 0x0100,
    kMbFlagFourVectors = 0x0400,
    kMbFlagDQuant = 0x1000,
    kMbFlagField = 0x2000,
    kMbFlagTopSelect = 0x4000,
    kMbFlagBottomSelect = 0x8000,
};

// The vector slots the VOP decoder keeps across the macroblocks of a VOP.
struct MotionSlots {
    Motion cur[4];   // forward vectors of blocks 0..3 (field: top, bottom, average, average)
    Motion back[4];  // backward vectors (B-VOPs)
    Motion fwdPred;  // B-VOP predictors
    Motion fwdPredBottom;
    Motion backPred;
    Motion backPredBottom;
};

// What MotionPredict_RM needs of the macroblock besides the slots.
struct MotionPlace {
    int32_t fourVectors;      // nonzero: four vectors (mode 3 without field prediction)
    int32_t fieldPrediction;  // nonzero: interlaced layer and field_prediction set
    int32_t mbNumber;
    int32_t packetRowEnd;  // first macroblock of the packet + mbWidth - 1
    int32_t y;             // luma position of the macroblock, border included
    int32_t x;
    int32_t xEnd;  // 16 * mbWidth + 16
    uint32_t column;
    const Motion2* rowStore;  // the row store's entry of column 0
    uint8_t quarterSample;
};

// Field-select bits that interlaced direct mode derives (forward per field).
struct DirectFields {
    uint8_t field;          // the co-located macroblock was field-predicted
    uint8_t fwdSelect[2];   // forward reference field of the top and the bottom field
};

// Reads (or, for GMC and direct modes, derives) the vectors of one coded
// macroblock into the slots. Direct mode fills `direct` when it is not null.
// False when a motion code is not in the table: the macroblock cannot be
// decoded.
bool MotionPredict_RM(BitStream* bs, Vop* vop, uint32_t mode, const MotionPlace* place, MotionSlots* slots,
                      DirectFields* direct = nullptr);

// The global-motion vector of the macroblock whose top-left luma sample is at
// bordered position (x, y), one component (0 horizontal, 1 vertical).
int32_t MotionPredict_GmcVector(const VantoParams* ctx, int32_t fcode, int32_t x, int32_t y, int component);

// The chroma vector (chroma half samples) of a macroblock predicted as four
// 8x8 luma blocks: the rounded sum of the block vectors, quarter-sample ones
// halved first.
Motion MotionCompensate_ChromaOfFour(const Motion* mv, uint8_t quarterSample);

// Forms the prediction of one macroblock into pred (six 8x8 byte blocks).
// fetch is the first four or the last four pointers of a McSet group.
void MotionCompensate_4block(Motion mv0, Motion mv1, Motion mv2, Motion mv3, int32_t x, int32_t y,
                             int32_t xEnd, int32_t yEnd, const uint8_t* refY, const uint8_t* refCb,
                             const uint8_t* refCr, int32_t lumaStride, int32_t lumaStride8,
                             int32_t chromaStride, const McFetchFn* const* fetch, uint8_t* pred,
                             uint8_t mcFlags, uint8_t quarterSample, uint8_t gmc, uint8_t fieldPrediction,
                             int32_t topFieldSelect, int32_t bottomFieldSelect, const VantoParams* ctx,
                             int32_t rounding);

// Decodes the macroblock data of one VOP whose header has been read up to
// and including the time fields. Always 0. Damaged data (an invalid code, a
// coefficient beyond scan position 63, a read past the end of the data)
// stops the VOP at the failing macroblock, whose number goes into
// vop->mbDecoded; the macroblocks from there on show the co-located area of
// the picture the VOP predicts from (its forward reference; for an I-VOP the
// last reference decoded, or mid-grey when there is none) and count as not
// coded, and the picture still becomes the newest reference.
int32_t G2_DecodeVop(Vop* vop, BitStream* bs, int32_t quantType, int32_t spriteEnable, uint8_t quarterSample,
                     int32_t resyncMarkerDisable);

// Reads a video packet header after a resync marker of markerBits bits:
// the packet's first macroblock number, or -1.
int32_t G2_GetVideoPacketHeader(BitStream* bs, int32_t markerBits, int32_t mbNumberBits,
                                uint8_t timeIncrementBits, int32_t* quantOut);
// Length of the resync marker of a VOP of this coding type, -1 for others.
int32_t G2_ResyncMarkerBits(int32_t mode, int32_t fcodeForward, int32_t fcodeBackward);

// Field DCT: the four luma blocks hold the top field in blocks 0 and 1 and
// the bottom field in blocks 2 and 3; these move the rows to frame order and
// back.
void MacroBlock_FieldToFrameRows(int16_t luma[4][64]);
void MacroBlock_FrameToFieldRows(int16_t luma[4][64]);
