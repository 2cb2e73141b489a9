// Processor-specific prediction kernels: full- and half-pel fetch into 16-bit
// and byte blocks, in-place averages, and the quarter-pel horizontal filter and
// two-block averages. Each gives exactly the bytes of the portable kernel of its
// slot; the level suffix names the table level that installs it.
#pragma once

#include <cstdint>

struct Plane;
struct VantoHooks;

// X(suffix, position, rounding) lists live with the portable kernels.
#include "../../pixel/GetBlock_Hpel.h"

#define KELO_INTEL_SHORT_FETCH(name) void name(const uint8_t* src, int16_t* dst, int32_t stride);
#define KELO_INTEL_FETCH(name) void name(const uint8_t* src, uint8_t* dst, int32_t stride);
#define KELO_INTEL_AVG(name) void name(uint8_t* dst, const uint8_t* src);
#define KELO_INTEL_QAVG(name) void name(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride);

// --- int16 fetch and plane edges (slots 66-72, 462, 463) ----------------------------
KELO_INTEL_SHORT_FETCH(Block8ToShort_Copy_MMX)
#define KELO_INTEL_DECLARE_SHORT(suffix, pos, r) KELO_INTEL_SHORT_FETCH(Block8ToShort_##suffix##_MMX)
KELO_HPEL_INTERPOLATED(KELO_INTEL_DECLARE_SHORT)
#undef KELO_INTEL_DECLARE_SHORT
KELO_INTEL_SHORT_FETCH(Block8ToShort_V_Round0_MMXEXT)
KELO_INTEL_SHORT_FETCH(Block8ToShort_H_Round0_MMXEXT)
KELO_INTEL_SHORT_FETCH(Block8ToShort_HV_Round1_MMXEXT)
void Plane_ExtendLeftRightY_MMX(Plane* plane, int32_t left, int32_t right);
void Plane_ExtendLeftRightUV_MMX(Plane* plane, int32_t left, int32_t right);

// --- byte fetch and averages (slots 73-75, 77-88, 95, 96) --------------------------
KELO_INTEL_FETCH(HpelFetch_Block8_Copy_MMX)
KELO_INTEL_FETCH(HpelFetch_MB16_Copy_MMX)
KELO_INTEL_FETCH(HpelFetchAvg_Block8_Copy_MMX)
KELO_INTEL_FETCH(HpelFetchAvg_Block8_Copy_MMXEXT)
#define KELO_INTEL_DECLARE_HPEL(suffix, pos, r)           \
    KELO_INTEL_FETCH(HpelFetch_Block8_##suffix##_MMX)     \
    KELO_INTEL_FETCH(HpelFetch_Block8_##suffix##_MMXEXT)  \
    KELO_INTEL_FETCH(HpelFetch_MB16_##suffix##_MMX)       \
    KELO_INTEL_FETCH(HpelFetch_MB16_##suffix##_MMXEXT)
KELO_HPEL_INTERPOLATED(KELO_INTEL_DECLARE_HPEL)
#undef KELO_INTEL_DECLARE_HPEL
KELO_INTEL_AVG(AverageInPlace_MB16_MMX)
KELO_INTEL_AVG(AverageInPlace_MB16_MMXEXT)
KELO_INTEL_AVG(AverageInPlace_MB16_SSE2)
KELO_INTEL_AVG(AverageInPlace_Block8_MMX)
KELO_INTEL_AVG(AverageInPlace_Block8_MMXEXT)
KELO_INTEL_AVG(AverageInPlace_Block8_SSE2)

// --- quarter-pel building blocks (slots 136-140, 142, 144-153) --------------------
// X(name, rounding)
#define KELO_INTEL_QPEL_AVERAGES(X)                                                        \
    X(QpelAverage_8x8, 0) X(QpelAverage_8x8, 1) X(QpelAverage_8x9, 0) X(QpelAverage_8x9, 1) \
    X(QpelAverage_16x17, 0) X(QpelAverage_MB16, 0)
#define KELO_INTEL_QPEL_LOWPASS(X)                                               \
    X(QpelLowpassH_8x8, 0) X(QpelLowpassH_8x8, 1) X(QpelLowpassH_8x9, 0)          \
    X(QpelLowpassH_8x9, 1) X(QpelLowpassH_MB16Tmp, 0) X(QpelLowpassH_MB16Tmp, 1)  \
    X(QpelLowpassH_MB16, 0) X(QpelLowpassH_MB16, 1) X(QpelLowpassH_16x17, 0)      \
    X(QpelLowpassH_16x17, 1)
#define KELO_INTEL_DECLARE_QAVG(name, r) KELO_INTEL_QAVG(name##_Round##r##_MMXEXT)
#define KELO_INTEL_DECLARE_QLOW(name, r) KELO_INTEL_FETCH(name##_Round##r##_MMXEXT)
KELO_INTEL_QPEL_AVERAGES(KELO_INTEL_DECLARE_QAVG)
KELO_INTEL_QPEL_LOWPASS(KELO_INTEL_DECLARE_QLOW)
#undef KELO_INTEL_DECLARE_QAVG
#undef KELO_INTEL_DECLARE_QLOW

// --- beyond them, at the SSE2 level (slots 141, 143, 154-159, 166-169) ------------
// X(name, rounding): the vertical filters, rows 0..H of W columns.
#define KELO_INTEL_QPEL_LOWPASS_V(X)                                                       \
    X(QpelLowpassV_8x8, 0) X(QpelLowpassV_8x8, 1) X(QpelLowpassV_MB16Tmp, 0)                \
    X(QpelLowpassV_MB16Tmp, 1) X(QpelLowpassV_MB16, 0) X(QpelLowpassV_MB16, 1)              \
    X(qpel_v_lowpass16x8, 0) X(qpel_v_lowpass16x8, 1) X(qpel_v_lowpass16x8_end, 0)          \
    X(qpel_v_lowpass16x8_end, 1)
#define KELO_INTEL_DECLARE_QLOW_SSE2(name, r) KELO_INTEL_FETCH(name##_Round##r##_SSE2)
KELO_INTEL_QPEL_LOWPASS_V(KELO_INTEL_DECLARE_QLOW_SSE2)
#undef KELO_INTEL_DECLARE_QLOW_SSE2
KELO_INTEL_QAVG(QpelAverage_16x17_Round1_SSE2)
KELO_INTEL_QAVG(QpelAverage_MB16_Round1_SSE2)

#undef KELO_INTEL_SHORT_FETCH
#undef KELO_INTEL_FETCH
#undef KELO_INTEL_AVG
#undef KELO_INTEL_QAVG
