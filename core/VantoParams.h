// The codec context, library start-up and shut-down, and FourCC classification.
#pragma once

#include <cstdint>

#include "BitStream.h"
#include "CodecTypes.h"
#include "Div3.h"
#include "VantoHooks.h"
#include "VantoPrefs.h"
#include "../encoder/EncoderState.h"

struct Plane;
struct Vop;
struct PlaneQ;
struct PlaneQElem;
struct VantoPixMap;

// Enable flags of Codec_KindForFourCC (the decoders pass 15).
enum FourCCEnableFlags : uint32_t {
    kEnableDIV3 = 0x1,   // DIV3..DIV6 as DivX 3
    kEnableDIVX = 0x2,   // DIVX as MPEG-4
    kEnableDX50 = 0x4,   // DX45, DX50 as MPEG-4
    kEnableXVID = 0x8,   // XVID as MPEG-4
    kEnableH264 = 0x10,  // the H.264 FourCCs, and the MS-MPEG-4 v1/v2 FourCCs when nothing else matched
};

// Codec kinds produced by Codec_KindForFourCC (see Codec_StateForKind).
enum : CodecKind {
    kKindUnknown = 0,
    kKindEncoder = 2,
    kKindOlder = 5,
    kKindMPEG4 = 6,
    kKindDIV3 = 7,
    kKindH264 = 8,
    kKindMSMPEG4v2 = 9,
    kKindMSMPEG4v1 = 10,
};

// Role of a context, taken from its kind.
enum CodecRole : int32_t { kRoleDecoder = 0, kRoleEncoder = 1 };

struct VantoParams {
    uint8_t* data;       // decoder: the chunk to decode; encoder: the output of the last frame
    int32_t length;      // bytes at data
    int32_t bytesUsed;   // decoder: bytes of the chunk consumed; encoder: bytes written
    uint8_t* sideBuffer;  // the rest of a packed chunk (codec state 2 only)
    int32_t sideBufferSize;
    int32_t pendingBytes;
    VantoPixMap* pixMap;
    Plane* resizeY;  // present only when the picture size differs from the coded size
    Plane* resizeCb;
    Plane* resizeCr;
    uint8_t* outputBuffer;  // decoder: 4 x coded width x coded height bytes; encoder: Compress_OutputCapacity
    Vop* vop;
    PlaneQ* ring;        // null without a ring
    PlaneQElem* cursor;  // the element the next decode goes into
    VantoPrefs prefs;
    int32_t pixelFormat;  // PixelFormatCode
    int64_t inputBytes;   // encoder: byte count of the caller's picture at pixMap->base
    int32_t pictureWidth;  // the caller's picture size given at creation
    int32_t pictureHeight;
    int32_t frameNumber;
    int32_t framesSinceKey;
    uint8_t lastWasKey;
    uint8_t forceKey;
    int32_t lastVopMode;  // VOPMODE
    uint8_t roundingState;
    int32_t lastRefVopMode;  // VOPMODE
    int32_t lastQP;
    int32_t bRun;
    int32_t bRunMax;  // decoder: longest run of B-VOPs seen; encoder: run allowed
    BitStream bitStream;
    VantoDIV3Decoder div3;
    EncoderState encoder;
    int32_t codecState;  // CodecState
    int32_t headerOffsets[7];
    int32_t profileLevel;
    int32_t objectType;
    int32_t verid;
    int32_t priority;
    int32_t aspectRatio;
    int32_t parWidth;
    int32_t parHeight;
    uint8_t timeIncrementBits;
    // Ticks of the Vop's time resolution per picture; a decoder's as its
    // layer header declares them (0: no fixed rate).
    int32_t fixedTimeIncrement;
    int32_t codedWidth;
    int32_t codedHeight;
    int32_t quantType;
    int32_t spriteEnable;
    uint8_t quarterSample;
    int32_t resyncMarkerDisable;
    int32_t dataPartitioned;
    int32_t padToVolSize;
    int32_t lowDelay;
    int32_t interlaced;
    int32_t spriteWarpingPoints;
    int32_t spriteWarpingAccuracy;
    int32_t spriteEffectivePoints;
    int32_t spriteOffset[4];
    int32_t spriteDelta[4];
    int32_t spriteShift[2];
    int32_t intraMatrix[64];  // raster order
    int32_t interMatrix[64];
    QuantTable* intraQuantTable;
    QuantTable* interQuantTable;
    int32_t sourceEncoderKind;  // SourceEncoderKind
    int32_t divxVersion;
    int32_t divxBuild;
    int32_t sourceEncoderFlags;  // SourceEncoderFlags
    uint8_t packedBVops;         // the writer's signature marks B-VOPs packed behind their reference
    int32_t encoderBits[3];      // texture, header and total bits of the encoder's last VOP

    // Decoder frame pipeline (decoder/Decompress.cpp); zero at creation.
    PlaneQElem* heldFrame;  // delayed mode: the element whose reference picture waits to be handed out
    uint8_t volDelayed;     // the last VOL said low_delay 0: pictures may come out of display order
    uint8_t placeholder;    // the last chunk was a not-coded VOP standing for a picture already shown
    uint8_t readB;          // a B-VOP's header has been read since creation or reset (decoded or not)
    uint8_t afterB;         // the VOP read last (not a placeholder) was a B-VOP
    // Video object layer headers met: one was taken (layerTaken), one was
    // refused as damaged (layerRefused). A stream whose every layer header
    // was refused has no time increment width to read its VOPs with.
    uint8_t layerTaken;
    uint8_t layerRefused;

    uint8_t holdsTables;  // made by Params_Create: holds the shared tables until Params_Destroy
};

// Library start-up and shut-down, reference counted. The shared tables (the
// clamp, dequantisation and code tables) live while any user holds them:
// a start-up not yet matched by a shut-down, a context made by Params_Create
// and not yet destroyed, or a header read in progress. The first user fills
// them (a start-up refills the kernel table too), the last one to let go
// frees them; the kernel table is never cleared.
CodecStatus Codec_Startup();
void Codec_Shutdown();
// Calls of Codec_Startup not yet matched by Codec_Shutdown.
int32_t Codec_StartupCount();
// A hold on the shared tables for a user that made no start-up, so that an
// entry point works as a process's first call and its tables outlive a
// start-up and shut-down made meanwhile. The first holder of an unused
// library builds the tables (and the kernel table when nothing has filled
// it yet). 0, or the status of a failing build, with nothing held.
CodecStatus Codec_HoldTables();
// Ends one hold; the last user to let go frees the tables.
void Codec_ReleaseTables();

// 0 with the kind written, or 4 with kind 0 for an unknown or disabled FourCC.
CodecStatus Codec_KindForFourCC(uint32_t fourCC, CodecKind* kind, uint32_t enableFlags);
// Codec state and role chosen by a kind.
int32_t Codec_StateForKind(CodecKind kind);
int32_t Codec_RoleForKind(CodecKind kind);

// 0 when an encoder context of this coded size can be made, 4 when the
// video object layer's 13-bit size fields cannot carry it (8192 or more);
// other kinds take any size.
CodecStatus Params_CheckCodedSize(CodecKind kind, int32_t codedWidth, int32_t codedHeight);

// A context, or null when any part could not be made. Sizes below 1, sizes
// whose buffers would not fit int32 byte counts, and encoder sizes that
// Params_CheckCodedSize refuses, are refused.
VantoParams* Params_Create(CodecKind kind, uint32_t ringSize, int32_t pictureWidth, int32_t pictureHeight,
                           int32_t codedWidth, int32_t codedHeight);
void Params_Destroy(VantoParams* ctx);
