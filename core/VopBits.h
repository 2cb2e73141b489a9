// VOP header fields: the decoders' readers, the encoder's writers, VOP time
// stamps and B-VOP distances, and the global-motion parameters derived from
// an S-VOP's sprite trajectory.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

struct BitStream;
struct Vop;

// ---- readers ------------------------------------------------------------------

// 0 when the next 32 bits are a VOP start code, or a user_data start code, one
// byte and then a VOP start code; otherwise 4.
CodecStatus Vop_GetStartCode(BitStream* bs);
void Vop_GetCodingType(Vop* vop, BitStream* bs);     // vopMode = vop_coding_type + 1
void Vop_GetModuloTimeBase(Vop* vop, BitStream* bs);  // moduloTimeBase = count of 1-bits
// Reads vop_time_increment (n bits) and updates the time fields: vopTime,
// and trd (I/P/S) or trb and skipBVop (B).
void Vop_GetTimeIncrement(Vop* vop, BitStream* bs, uint8_t n);
void Vop_GetCoded(Vop* vop, BitStream* bs);  // a not-coded VOP gets vopMode 0
void Vop_GetRoundingType(Vop* vop, BitStream* bs);
// intra_dc_vlc_thr is read past; the decoders always use the DC size codes.
void Vop_SkipIntraDCVLCThreshold(BitStream* bs);
void Vop_GetQuant(Vop* vop, BitStream* bs);
uint8_t Vop_GetFCode(BitStream* bs);

// The rest of a VOP header after vop_time_increment and its marker. 0, or 4
// for a header the decoders cannot use (an f_code of 0, a sprite trajectory
// that cannot be read); such a header leaves the f_codes and the
// global-motion parameters as they were. spriteEnable is the VOL's
// sprite_enable (0 from the older-format decoder).
CodecStatus Vop_GetHeader(Vop* vop, BitStream* bs, int32_t spriteEnable);

// Reads the owner context's spriteWarpingPoints trajectories and derives its
// global-motion parameters for the VOL's picture size (codedWidth x
// codedHeight). 4, reading nothing and changing nothing, when the VOL asks
// for more points than the four a trajectory can have or has no size; 4 also
// for an invalid dmv_length code (the parameters then stay as they were).
CodecStatus Vop_GetSpriteTrajectory(Vop* vop, BitStream* bs);

// ---- writers ------------------------------------------------------------------

void Vop_PutStartCode(Vop* vop, BitStream* bs);
// VOPMODE 1..4 as vop_coding_type; 0 (not coded) is written as P; above 4 nothing.
void Vop_PutCodingType(Vop* vop, BitStream* bs);
// Whole seconds of vopTime since timeBase as 1-bits, then a 0.
void Vop_PutModuloTimeBase(Vop* vop, BitStream* bs);
// vopTime modulo timeResolution in n bits (1..32).
void Vop_PutTimeIncrement(Vop* vop, BitStream* bs, uint8_t n);
void Vop_PutCoded(Vop* vop, BitStream* bs);
void Vop_PutRoundingType(Vop* vop, BitStream* bs);
void Vop_PutIntraDCVLCThreshold(Vop* vop, BitStream* bs);
void Vop_PutQuant(Vop* vop, BitStream* bs);
void Vop_PutFCode(BitStream* bs, uint8_t fcode);
