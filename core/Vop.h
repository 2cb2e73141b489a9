// The picture state of a codec context: current and reference planes, the
// per-macroblock predictor stores and the VOP header values.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

struct Plane;
struct IPF;
struct VantoParams;

struct Vop {
    VantoParams* owner;

    Plane* curY;  // the picture being decoded or coded
    Plane* curCb;
    Plane* curCr;
    Plane* fwdY;  // forward reference
    Plane* fwdCb;
    Plane* fwdCr;
    uint8_t fwdQP;
    Plane* newY;  // newest reference
    Plane* newCb;
    Plane* newCr;
    uint8_t newQP;
    Plane* oldY;  // the reference that dropped out at the last reference VOP
    Plane* oldCb;
    Plane* oldCr;
    uint8_t oldQP;
    Plane* srcY;  // encoder: the input picture being coded
    Plane* srcCb;
    Plane* srcCr;
    Plane* initFwdY;  // the forward planes as made at creation
    Plane* initFwdCb;
    Plane* initFwdCr;

    IPF* ipf;  // encoder: the input-picture nodes
    int32_t ipfCount;

    Plane* ownCurY;
    Plane* ownCurCb;
    Plane* ownCurCr;
    Plane* ownNewY;
    Plane* ownNewCb;
    Plane* ownNewCr;
    Plane* ownFwdY;
    Plane* ownFwdCb;
    Plane* ownFwdCr;

    int16_t* acRowStore;   // six rows of 8 int16 per macroblock column
    Motion2* mvRowStore;   // entries -1 .. mbWidth
    int16_t* dcStore;      // entry of macroblock (0, 0)
    int32_t dcStride;      // entries per macroblock row: 6 x (mbWidth + 1)
    uint8_t* columnFlags;  // entries -1 .. mbWidth - 1

    int32_t paddedWidth;
    int32_t paddedHeight;
    int32_t mbWidth;
    int32_t mbHeight;
    int32_t planeStride;  // luma stride and rows of every picture plane
    int32_t planeRows;
    int32_t mbCount;

    uint8_t qp;
    int32_t vopMode;  // VOPMODE
    uint8_t rounding;
    uint8_t fcodeForward;
    uint8_t fcodeBackward;
    uint8_t topFieldFirst;
    uint8_t alternateVerticalScan;

    void* acRowStoreRaw;
    void* mvRowStoreRaw;
    void* dcStoreRaw;
    void* columnFlagsRaw;
    uint8_t ownsCur;
    uint8_t ownsEncoderSets;

    // Macroblocks of the current VOP (mbCount, or where the older-format
    // decoder stopped on damaged data). Kept at full width so that pictures
    // above 32767 macroblocks do not wrap.
    int32_t mbDecoded;

    int32_t dcLeft[6];  // DC store offsets from a macroblock's first entry
    int32_t dcAbove[6];
    int32_t dcAboveLeft[6];
    int16_t* acAbove[6];  // the AC row above block b
    int16_t* acRows[6];
    int16_t acLeftArea[6][8];
    int16_t* acLeft[6];  // the area left of block b
    int16_t* acLeftAreaOf[6];

    uint16_t* refFlags;  // per-macroblock stores of the last reference picture
    Motion4* refMotion;
    uint16_t* curFlags;  // per-macroblock stores of the current picture
    Motion4* curMotion;

    int32_t timeBase;
    int32_t currentSeconds;
    int32_t moduloTimeBase;
    int32_t timeResolution;
    int64_t vopTime;
    // Time distances around a B-VOP, in ticks, in full (a stream's references
    // may lie more than 65,535 ticks apart): trd between the two references;
    // trb from the B-VOP to the future one as the decoder reads it, from the
    // past one as the encoder keeps it.
    int64_t trd;
    int64_t trb;
    int64_t lastRefTime;
    uint8_t skipBVop;

    // MPEG-4 decoder state kept across VOPs.
    uint8_t intraDcVlcThr;  // intra_dc_vlc_thr of the VOP header
    int32_t refVopCount;    // reference VOPs decoded, saturating at 2
    // A reference picture has been decoded since the context was made or
    // reset: until then the reference planes hold no picture of the stream.
    uint8_t hasReference;
    // Times of reference VOPs read since the context was made or reset,
    // saturating at 2 (or handed over with a time line,
    // Decompress_TakeTimes): at 2 a B-VOP's past reference has a time of the
    // stream.
    int32_t refTimes;
    // Ticks of one frame for interlaced direct mode: the distance of the
    // first B-VOP after the last video object layer header from its past
    // reference; 0 until one has been read.
    int64_t fieldTimeUnit;
    int32_t ppFieldTime;    // field distances of interlaced direct mode
    int32_t pbFieldTime;
};

// A Vop for a picture of width x height samples. makeCurrent makes planes for
// the current picture; encoder makes extraSets + 2 input-picture nodes and the
// newest-reference planes. Null on a failed allocation or a size whose planes
// would not fit int32 byte counts.
Vop* Vop_Create(uint32_t width, uint32_t height, uint8_t makeCurrent, uint8_t encoder, int32_t extraSets);
void Vop_Destroy(Vop* vop);
void Vop_StartFrame(Vop* vop);
// Before a reference picture is decoded: the dropped set takes the forward
// one and the forward set the newest (planes and quantisers).
void Vop_ShiftReferences(Vop* vop);
// After it: the newest set takes the current planes and quantiser, and the
// reference per-macroblock stores the current ones.
void Vop_KeepCurrentAsNewest(Vop* vop);
// Replicates the edges of a width x height picture into the borders of its
// three planes through slots 460-463.
void Vop_ExtendPlanes(Plane* y, Plane* cb, Plane* cr, int32_t width, int32_t height);
