// MPEG-4 Visual configuration headers: visual_object_sequence, visual_object,
// video_object_layer and the user-data signature, read into a codec context
// and written by the encoder; and the MPEG-4 Systems ES descriptor around them.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

struct BitStream;
struct VantoParams;

// Which encoder wrote a stream (`sourceEncoderKind`); the parser only ever
// raises it from 0.
enum SourceEncoderKind : int32_t {
    kSourceUnknown = 0,
    kSourceKelo = 1,
    kSourceDivX = 2,
    kSourceXviD = 4,
    kSourceFFmpeg = 8,
};

// `sourceEncoderFlags`, only ever OR-ed.
enum SourceEncoderFlags : int32_t {
    kSourceAltQpel = 0x1,      // alternate quarter-pel kernel set (never set by the parser)
    kSourceDivXUpTo502 = 0x2,  // DivX of version 502 or lower
    kSourceDivXAfter502 = 0x4,
    // An 8x8 block's source position stops at the picture's own size, not
    // the macroblock-aligned one (FFmpeg's libavcodec).
    kSourceBlocksStopAtPicture = 0x8,
    // MPEG-quantised intra blocks are dequantised without the parity toggle
    // of the last coefficient (libxvid).
    kSourceIntraWithoutMismatch = 0x10,
    // A quarter-sample 16x8 field block is predicted as two 8x8 halves, each
    // filtered up to its own edges (FFmpeg's libavcodec).
    kSourceFieldQpelHalves = 0x20,
    // Global motion reads the reference no further than the picture's own
    // size, not the macroblock-aligned one (libxvid).
    kSourceGmcStopsAtPicture = 0x40,
    // Video packets as FFmpeg's libavcodec writes them: the B-VOP predictors
    // of bottom-field vectors carry over a packet's start, and a P-VOP
    // packet's four-vector first macroblock clears its left neighbour's last
    // vector for the direct mode of later B-VOPs. Other writers' packets
    // reset every predictor and keep the vector.
    kSourceLavcPackets = 0x80,
};

// Writes visual_object_sequence, visual_object, video_object and the VOL for
// the context's coded size and the encoder's options, then the signature as
// user data. Returns the bits written.
int32_t G2_PutStreamHeaders(BitStream* bs, VantoParams* ctx);

// Writes the block visual_object_sequence .. video_object start code and a
// VOL of the given tools; stores the vop_time_increment width through
// timeIncrementBits. Advanced Simple level 1 when quarter pel, MPEG
// quantisation or B-VOPs are on, else Simple level 1. With MPEG quantisation,
// a matrix (64 weights, raster order) that differs from the default is sent
// in the VOL; null stands for the default. The picture rate is resolution /
// increment (ticks per second, ticks per picture; resolution 1..65535); it is
// written as a fixed rate when the increment is below the resolution, as the
// fixed increment must be.
void G2_PutVOLHeader(BitStream* bs, uint32_t width, uint32_t height, uint8_t mpegQuant,
                     uint8_t* timeIncrementBits, uint8_t quarterPel, uint8_t bVops, int32_t aspectRatio,
                     int32_t parWidth, int32_t parHeight, const int32_t* intraMatrix = nullptr,
                     const int32_t* interMatrix = nullptr, uint32_t resolution = 25, uint32_t increment = 1);

void G2_PutVOSHeader(BitStream* bs, int32_t profileLevel, int32_t identifierFlag, int32_t verid,
                     int32_t priority, int32_t objectType, int32_t videoSignal);
// Bits G2_PutVOSHeader writes for these values (with a video-signal flag of 0).
int32_t G2_VOSHeaderBits(int32_t profileLevel, int32_t identifierFlag, int32_t verid, int32_t priority,
                         int32_t objectType, int32_t videoSignal);

// aspect_ratio_info, with par_width and par_height for code 15. Presets 6..9
// are sent as their PAR, and a PAR that has a code of its own as that code.
void G2_PutAspectRatio(BitStream* bs, int32_t aspectRatio, int32_t parWidth, int32_t parHeight);
int32_t G2_AspectRatioBits(int32_t aspectRatio, int32_t parWidth, int32_t parHeight);

// An ES descriptor (ISO/IEC 14496-1) with decoder configuration and SL
// configuration around `count` decoder-specific bytes, preceded by the
// version and flags of its MP4 box: count + 38 bytes.
void G2_PutESDescriptor(BitStream* bs, const uint8_t* bytes, int32_t count, uint8_t version, uint32_t flags,
                        uint16_t esId, uint8_t objectTypeIndication, uint8_t streamType, uint32_t bufferSizeDB,
                        uint32_t maxBitrate, uint32_t avgBitrate);

// Reads the configuration headers from the reader's buffer (offset 0, len =
// bytes x 8) into the context, up to the first VOP start code, where the
// reader is left. The reader is bounded: a buffer that ends inside a header
// stops the parse there and the fields read before stay. A video object
// layer header that does not read whole up to its picture size (the buffer
// ends, a marker bit is cleared, its time resolution is 0) or whose shape is
// not rectangular is damaged and not taken at all: the one taken before
// stays. Always 0.
CodecStatus G2_ParseStreamHeaders(VantoParams* ctx, BitStream* bs);

// The time code of a group_of_vop header (the reader after its start code):
// its hours, minutes and seconds as seconds, which the VOPs after it count
// their modulo_time_base from. False, reading nothing, for a header cut
// short or all zeros.
bool G2_ReadGroupOfVop(BitStream* bs, int32_t* seconds);
