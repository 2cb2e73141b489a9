// Per-macroblock quantisers from the mean luminance of each macroblock.
#pragma once

#include <cstdint>

struct MBStats;
struct MBMode;
struct EncoderState;

// Rewrites the frame QP (to the QP of macroblock 0) and every macroblock's
// QP; neighbours end within 2 of each other so that each step codes as
// dquant. Every QP stays inside [lowerBound, upperBound], itself inside 1..31.
void Compress_AdaptiveQuant(uint8_t* frameQuant, int32_t lowerBound, int32_t upperBound, const MBStats* stats,
                            MBMode* modes, int32_t mbCount, int32_t width, int32_t height, EncoderState* enc);
// The bounds both callers pass: the frame QP (1 for 0) and twice it, or 31
// from QP 16 on.
void AdaptiveQuant_Bounds(int32_t frameQuant, int32_t* lowerBound, int32_t* upperBound);
