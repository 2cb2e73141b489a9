// Small value types shared by every layer of the codec library.
#pragma once

#include <cstdint>

typedef int16_t CodecStatus;
enum : CodecStatus {
    kStatusOK = 0,
    kStatusStartupFailed = 1,
    // The memory a call needed could not be had (an encoder's output for a
    // VOP far in time from the reference before it).
    kStatusNoMemory = 2,
    kStatusFrameFailed = 3,
    kStatusUnsupported = 4,
    kStatusNoFreeFrame = 5,
    kStatusPrefsInvalid = -1,
};

typedef uint8_t CodecKind;

// Decode path of a context.
enum CodecState : int32_t {
    kCodecStateOlder = 1,
    kCodecStateMPEG4 = 2,
    kCodecStateDIV3 = 3,
    kCodecStateH264 = 4,
};

// VOP coding type.
enum VOPMODE : int32_t {
    VOP_NOT_CODED = 0,
    VOP_I = 1,
    VOP_P = 2,
    VOP_B = 3,
    VOP_S = 4,
};

// Caller pixel layouts for decoder output and encoder input.
enum PixelFormatCode : int32_t {
    kPixNone = 1,
    kPixRGB24 = 2,
    kPixBGR24 = 3,
    kPixARGB = 4,
    kPixABGR = 5,
    kPixBGRA = 6,
    kPixRGB555 = 8,
    kPixRGB565 = 10,
    kPixUYVY = 14,
    kPixUYVY2 = 15,
    kPixYUYV = 16,
    kPixYUYVSigned = 17,
    kPixI420 = 18,
    kPixPlanarPointers = 19,
    kPixPlanarOffsets = 20,
    kPixYV12 = 21,
    kPixRGBA = 23,
};

// One motion vector in half- or quarter-pel units.
struct Motion {
    int16_t x;
    int16_t y;
};

// The vectors of the four 8x8 luma blocks of a macroblock, in block order.
struct Motion4 {
    Motion v[4];
};

// The vectors of blocks 2 and 3 of one macroblock (the MPEG-4 decoder's row store).
struct Motion2 {
    Motion v[2];
};

static_assert(sizeof(Motion) == 4, "Motion is two int16");
static_assert(sizeof(Motion2) == 8, "Motion2 is 8 bytes");
static_assert(sizeof(Motion4) == 16, "Motion4 is 16 bytes");

// A FourCC with its first character in the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
