// The encoder's settings record: a fixed 2664-byte binary layout with magic,
// version and size, so that a record of an older build can be upgraded by a
// bytewise copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct VantoParams;

// Rate modes.
enum EncoderMode : int32_t {
    ONEPASS_QUALITY = 0,
    ONEPASS_BITRATE_ABR = 1,
    TWOPASS_FIRST = 2,
    TWOPASS_SECOND = 3,
    ONEPASS_BITRATE_CBR = 4,
    kEncoderModeNone = 5,  // a context's encoder copy before any record is applied
};

enum EncoderOptionFlags : int32_t {
    kOptFourMV = 0x1,
    kOptSubPel = 0x2,
    kOptQuarterPel = 0x4,
    kOptBVops = 0x10,
    kOptAdaptiveQuant = 0x40,
    kOptMPEGQuant = 0x80,
    kOptFirstPassFullOutput = 0x100,
    kOptNoStreamHeaders = 0x200,
    kOptSkipAsNotCoded = 0x400,
    kOptBitCountDecision = 0x800,
    kOptStopAfterCandidates = 0x1000,
    kOptFastFirstPass = 0x2000,
    kOptACPred = 0x4000,
};

// 0 H.263, 1 MPEG with the default matrices, 2 MPEG with the record's matrices.
enum QuantizerType : int32_t { kQuantH263 = 0, kQuantMPEGDefault = 1, kQuantMPEGCustom = 2 };

constexpr uint32_t kPrefsMagic = 0x4B454C32u;  // 'KEL2'
constexpr uint32_t kPrefsVersion = 0x04050201u;
constexpr int32_t kPrefsSize = 2664;
constexpr int32_t kPrefsMatrixBufferSize = 128;

struct VantoPrefs {
    uint32_t magic;
    uint32_t version;
    int32_t size;
    int32_t encoderMode;  // EncoderMode
    int32_t constantQuality;
    int32_t reserved20;
    int32_t frameBytes;
    int32_t maxKeyFrameSpan;
    int32_t dualPassQualityGoal;  // DualPassGoal: 0 best quality for the bitrate, 1 constant bitrate
    int32_t options;              // EncoderOptionFlags
    char dualPassFileName[1024];
    char mvFileName[1024];
    int32_t dataRate;
    int32_t minQuality;
    int32_t maxQuality;
    int32_t dualPassSuppressLastFrames;
    float dualPassSuppressFraction;
    int32_t reserved2108[6];
    int32_t aspectRatio;  // AspectRatioCode
    int32_t parWidth;
    int32_t parHeight;
    int32_t speedVsQuality;  // SpeedPreset
    int32_t quantizerType;   // QuantizerType
    int32_t customIntraMatrix[64];
    int32_t customInterMatrix[64];
};

static_assert(sizeof(float) == 4, "float32 field");
static_assert(sizeof(VantoPrefs) == kPrefsSize, "VantoPrefs is 2664 bytes");
static_assert(offsetof(VantoPrefs, magic) == 0, "layout");
static_assert(offsetof(VantoPrefs, version) == 4, "layout");
static_assert(offsetof(VantoPrefs, size) == 8, "layout");
static_assert(offsetof(VantoPrefs, encoderMode) == 12, "layout");
static_assert(offsetof(VantoPrefs, constantQuality) == 16, "layout");
static_assert(offsetof(VantoPrefs, reserved20) == 20, "layout");
static_assert(offsetof(VantoPrefs, frameBytes) == 24, "layout");
static_assert(offsetof(VantoPrefs, maxKeyFrameSpan) == 28, "layout");
static_assert(offsetof(VantoPrefs, dualPassQualityGoal) == 32, "layout");
static_assert(offsetof(VantoPrefs, options) == 36, "layout");
static_assert(offsetof(VantoPrefs, dualPassFileName) == 40, "layout");
static_assert(offsetof(VantoPrefs, mvFileName) == 1064, "layout");
static_assert(offsetof(VantoPrefs, dataRate) == 2088, "layout");
static_assert(offsetof(VantoPrefs, minQuality) == 2092, "layout");
static_assert(offsetof(VantoPrefs, maxQuality) == 2096, "layout");
static_assert(offsetof(VantoPrefs, dualPassSuppressLastFrames) == 2100, "layout");
static_assert(offsetof(VantoPrefs, dualPassSuppressFraction) == 2104, "layout");
static_assert(offsetof(VantoPrefs, reserved2108) == 2108, "layout");
static_assert(offsetof(VantoPrefs, aspectRatio) == 2132, "layout");
static_assert(offsetof(VantoPrefs, parWidth) == 2136, "layout");
static_assert(offsetof(VantoPrefs, parHeight) == 2140, "layout");
static_assert(offsetof(VantoPrefs, speedVsQuality) == 2144, "layout");
static_assert(offsetof(VantoPrefs, quantizerType) == 2148, "layout");
static_assert(offsetof(VantoPrefs, customIntraMatrix) == 2152, "layout");
static_assert(offsetof(VantoPrefs, customInterMatrix) == 2408, "layout");

void Prefs_SetDefaults(VantoPrefs* prefs);
VantoPrefs* Prefs_New();
void Prefs_Delete(VantoPrefs* prefs);
int32_t Prefs_Size();
// 0 when every field rule holds, else -1.
int32_t Prefs_Validate(const VantoPrefs* prefs);
// Copies a valid source, upgrades an older record of this major version, or
// writes the defaults; 0 when the destination received the source's settings,
// -1 when it received the defaults. The destination always ends up valid.
int32_t Prefs_ValidateCopy(const VantoPrefs* src, VantoPrefs* dst);
int32_t Prefs_Repair(VantoPrefs* prefs);
void Prefs_DefaultCustomMatrices(VantoPrefs* prefs);

// The 128-byte matrix buffer: byte k intra weight k, byte 64 + k inter weight k.
int32_t Prefs_Export_MatrixBuffer(const VantoPrefs* prefs, int format, uint8_t* buffer);
int32_t Prefs_Import_MatrixBuffer(VantoPrefs* prefs, const uint8_t* buffer, int length);
int32_t Prefs_Export_MatrixFile(const VantoPrefs* prefs, int format, const char* path);
int32_t Prefs_Import_MatrixFile(VantoPrefs* prefs, const char* path);

// Applying a record to a codec context.
int32_t Prefs_ApplyToParams(const VantoPrefs* prefs, VantoParams* ctx);
void Prefs_AfterApply();
int32_t Prefs_ApplyDefaultsToParams(VantoParams* ctx);
int32_t Prefs_GetFromParams(VantoPrefs* dst, const VantoParams* ctx);
int32_t Prefs_Params_Safe_Set(VantoPrefs* prefs, VantoParams* ctx);
