// Rate control: the quantiser of every coded picture under the five rate
// modes, the single-pass controller and the f_code adaptation.
#pragma once

#include <cstdint>

struct VantoParams;

// The single-pass controller; the VOP coder and the macroblock writer also
// leave their bit counts of the last VOP here. Bit quantities are 64-bit: a
// budget of a few megabits per frame times a 300-frame window does not fit 32
// bits.
struct SRC {
    int32_t windowLength;     // W: 300 (average bit rate) or 5 (constant bit rate)
    int32_t windowCountdown;  // frames left before the window may be refilled
    int32_t quantHysteresis;  // signed counter that delays QP steps
    int64_t frameBudgetBits;  // b
    int64_t targetBits;       // T
    int64_t frameBits;        // R of the last coded frame
    int64_t prevFrameBits;
    int64_t complexity;       // S, from the motion search
    int32_t quant;            // Q
    int32_t prevQuant;        // Q' of the last P (or S, or skipped) picture
    int64_t headerBits;       // H: macroblock-layer bits that are not texture
    int64_t prevHeaderBits;
    int64_t windowBudgetBits;  // Bu = W x b
    int64_t bufferFill;        // F
    int64_t textureBits;
    int64_t initialComplexity;
    double x1;
    double prevX1;
    double x2;  // always 0: the model acts in its first-order form
};

// B-VOP quantiser from a reference quantiser: 1.5 x base + 1, at most 31.
int32_t RateControl_BVopQuant(int32_t base);

SRC* Init_SRC(SRC* src, int64_t complexity, int32_t windowLength);
int32_t GetNewQP_SRC(SRC* src, uint32_t frameCount, bool constantBitrate);
bool SkipNextFrame_SRC_ABR(SRC* src, uint32_t frameCount, int64_t bits, bool intraOrB, bool mayskip);
bool SkipNextFrame_SRC_CBR(SRC* src, uint32_t frameCount, int64_t bits, bool intraOrB, bool mayskip,
                           int maxQuant);

// Adapts the forward (and after an I-VOP the backward) f_code to the vector
// statistics of the VOP written before.
void SetAutoFCode(VantoParams* ctx);

// 0, or 1 when a dual-pass file step fails: the picture is then not coded.
int RateControl_BeginFrame(VantoParams* ctx);
void RateControl_SetFrameQuant(VantoParams* ctx);
// 0, or 1 when the first-pass record of the picture could not be written.
int RateControl_EndFrame(VantoParams* ctx);
