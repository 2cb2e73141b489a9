// Quarter-sample motion compensation: the 8-tap half-sample filter and the
// rounding average in every block shape the composers need, and the composers
// that build a prediction at each quarter position from them.
//
// Every kernel exists for rounding control 0 and 1 (suffix _Round0, _Round1).
// The composers reach the filter kernels only through gHooks, so a faster
// kernel installed in a slot serves the portable composers as well.
// Qpel_InstallHooks (declared with the table) stores them all.
#pragma once

#include <cstdint>

// --- filter building blocks ------------------------------------------------------
// Each name is also the VantoHooks member that holds the pair [rounding].

// X(name, width, rows, output layout): the averages (a at aStride, b at the
// shape's own stride, dst in its layout; b and dst may be one linear buffer).
#define KELO_QPEL_AVERAGES(X)                              \
    X(QpelAverage_8x8, 8, 8, kLinear8)                     \
    X(QpelAverage_8x9, 8, 9, kLinear8)                     \
    X(QpelAverage_16x17, 16, 17, kLinear16)                \
    X(QpelAverage_MB16, 16, 16, kFourBlock)                \
    X(Average2BlocksQPix16x9, 16, 9, kLinear16)            \
    X(Average2BlocksQPix16x8_end, 16, 8, kFieldFourBlock)

// X(name, width, rows, output layout): horizontal passes, W+1 samples a row.
#define KELO_QPEL_LOWPASS_H(X)                             \
    X(QpelLowpassH_8x8, 8, 8, kLinear8)                    \
    X(QpelLowpassH_8x9, 8, 9, kLinear8)                    \
    X(QpelLowpassH_MB16Tmp, 16, 16, kLinear16)             \
    X(QpelLowpassH_MB16, 16, 16, kFourBlock)               \
    X(QpelLowpassH_16x17, 16, 17, kLinear16)               \
    X(qpel_h_lowpass16x8, 16, 8, kLinear16)                \
    X(qpel_h_lowpass16x9, 16, 9, kLinear16)                \
    X(qpel_h_lowpass16x8_end, 16, 8, kFieldFourBlock)

// X(name, width, rows, output layout): vertical passes, H+1 rows a column.
#define KELO_QPEL_LOWPASS_V(X)                             \
    X(QpelLowpassV_8x8, 8, 8, kLinear8)                    \
    X(QpelLowpassV_MB16Tmp, 16, 16, kLinear16)             \
    X(QpelLowpassV_MB16, 16, 16, kFourBlock)               \
    X(qpel_v_lowpass16x8, 16, 8, kLinear16)                \
    X(qpel_v_lowpass16x8_end, 16, 8, kFieldFourBlock)

#define KELO_DECLARE_QPEL_AVERAGE(name, w, h, layout)                                          \
    void name##_Round0(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride);   \
    void name##_Round1(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride);
#define KELO_DECLARE_QPEL_LOWPASS(name, w, h, layout)                       \
    void name##_Round0(const uint8_t* src, uint8_t* dst, int32_t srcStride); \
    void name##_Round1(const uint8_t* src, uint8_t* dst, int32_t srcStride);
KELO_QPEL_AVERAGES(KELO_DECLARE_QPEL_AVERAGE)
KELO_QPEL_LOWPASS_H(KELO_DECLARE_QPEL_LOWPASS)
KELO_QPEL_LOWPASS_V(KELO_DECLARE_QPEL_LOWPASS)

// --- composers ---------------------------------------------------------------------
// (src at the vector's integer position, dst in the family's layout, srcStride
// the plane stride, or the field stride for the field family.)

// X(position, x, y): the fifteen fractional positions mcXY, in field-table order.
#define KELO_QPEL_POSITIONS(X)                                                            \
    X(01, 0, 1) X(02, 0, 2) X(03, 0, 3) X(10, 1, 0) X(11, 1, 1) X(12, 1, 2) X(13, 1, 3)  \
    X(20, 2, 0) X(21, 2, 1) X(22, 2, 2) X(23, 2, 3) X(30, 3, 0) X(31, 3, 1) X(32, 3, 2)  \
    X(33, 3, 3)
// X(position, x, y): the alternate four-way-average forms of the 8x8 and 16x16 families.
#define KELO_QPEL_ALT_POSITIONS(X) \
    X(11alt, 1, 1) X(31alt, 3, 1) X(12alt, 1, 2) X(32alt, 3, 2) X(13alt, 1, 3) X(33alt, 3, 3)

#define KELO_DECLARE_QPEL_BLOCK_COMPOSERS(pos, x, y)                                   \
    void QpelBlock8_mc##pos##_Round0(const uint8_t* src, uint8_t* dst, int32_t srcStride); \
    void QpelBlock8_mc##pos##_Round1(const uint8_t* src, uint8_t* dst, int32_t srcStride); \
    void QpelMB16_mc##pos##_Round0(const uint8_t* src, uint8_t* dst, int32_t srcStride);   \
    void QpelMB16_mc##pos##_Round1(const uint8_t* src, uint8_t* dst, int32_t srcStride);
#define KELO_DECLARE_QPEL_FIELD_COMPOSERS(pos, x, y)                                                  \
    void GetPlaneQPixField16x8_mc##pos##_Round0(const uint8_t* src, uint8_t* dst, int32_t fieldStride); \
    void GetPlaneQPixField16x8_mc##pos##_Round1(const uint8_t* src, uint8_t* dst, int32_t fieldStride);
KELO_QPEL_POSITIONS(KELO_DECLARE_QPEL_BLOCK_COMPOSERS)
KELO_QPEL_ALT_POSITIONS(KELO_DECLARE_QPEL_BLOCK_COMPOSERS)
KELO_QPEL_POSITIONS(KELO_DECLARE_QPEL_FIELD_COMPOSERS)

#undef KELO_DECLARE_QPEL_AVERAGE
#undef KELO_DECLARE_QPEL_LOWPASS
#undef KELO_DECLARE_QPEL_BLOCK_COMPOSERS
#undef KELO_DECLARE_QPEL_FIELD_COMPOSERS
