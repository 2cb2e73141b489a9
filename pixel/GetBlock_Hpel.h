// Full- and half-pel prediction fetch: into 16-bit blocks, into packed byte
// blocks, into every other row of a block (field prediction), and the
// fetch-then-average forms that build the bidirectional prediction of a B-VOP.
//
// Fetch kernels take (src, dst, stride): src at the top-left full-pel sample;
// horizontal and diagonal positions also read one sample to the right, vertical
// and diagonal ones one row (or field row) below. Half-pel samples are
// (a + b + 1 - r) >> 1 and (a + b + c + d + 2 - r) >> 2 with r the rounding
// control; every average of two predictions is (a + b + 1) >> 1.
// Hpel_InstallHooks (declared with the table) stores them all.
#pragma once

#include <cstdint>

#include "GetBlock_Qpel.h"

struct Plane;

// Half-pel positions in the order of the table's 4-entry sub-tables.
enum HpelPos { kHpelCopy = 0, kHpelV = 1, kHpelH = 2, kHpelHV = 3 };

// 8x8 into int16 from a plane at full-pel (x, y) measured from the buffer's
// top-left corner (border included).
void GetPlane_Block8ToShort(Plane* plane, int16_t x, int16_t y, int16_t* dst);
// The same at half-pel (x, y): only a position with both coordinates odd is
// interpolated (diagonally); any other is fetched at (x >> 1, y >> 1).
void GetPlane_Block8HpelToShort(Plane* plane, int16_t x, int16_t y, int16_t* dst, uint8_t rounding);

// X(suffix, position, rounding): the interpolating members of a family, slot order.
#define KELO_HPEL_INTERPOLATED(X)                                                 \
    X(V_Round0, kHpelV, 0) X(H_Round0, kHpelH, 0) X(HV_Round0, kHpelHV, 0)        \
    X(V_Round1, kHpelV, 1) X(H_Round1, kHpelH, 1) X(HV_Round1, kHpelHV, 1)
// X(suffix, position, rounding): the 8x4 field fetch, slot order (the first of
// Even/Odd is the horizontal, the second the vertical half-pel coordinate).
#define KELO_HPEL_FIELD8X4(X)                                                                \
    X(EvenEvenRound, kHpelCopy, 0) X(EvenOddRound0, kHpelV, 0) X(OddEvenRound0, kHpelH, 0)  \
    X(OddOddRound0, kHpelHV, 0) X(EvenOddRound1, kHpelV, 1) X(OddEvenRound1, kHpelH, 1)     \
    X(OddOddRound1, kHpelHV, 1)
// X(suffix, position): the fetch-and-average members (always rounding 0).
#define KELO_HPEL_AVERAGED(X) X(V, kHpelV) X(H, kHpelH) X(HV, kHpelHV)
// X(suffix, position): the 8x4 and 16x8 field fetch-and-average members.
#define KELO_HPEL_FIELD_AVERAGED(X) \
    X(EvenEvenRound, kHpelCopy) X(EvenOddRound0, kHpelV) X(OddEvenRound0, kHpelH) X(OddOddRound0, kHpelHV)

#define KELO_MC_SIGNATURE(name) void name(const uint8_t* src, uint8_t* dst, int32_t stride)

void Block8ToShort_Copy(const uint8_t* src, int16_t* dst, int32_t stride);
KELO_MC_SIGNATURE(HpelFetch_Block8_Copy);
KELO_MC_SIGNATURE(HpelFetch_MB16_Copy);
KELO_MC_SIGNATURE(HpelFetchAvg_Block8_Copy);
KELO_MC_SIGNATURE(HpelFetchAvg_MB16_Copy);
KELO_MC_SIGNATURE(FieldFetch16x8_Copy);

#define KELO_DECLARE_HPEL(suffix, pos, r)                                   \
    void Block8ToShort_##suffix(const uint8_t* src, int16_t* dst, int32_t stride); \
    KELO_MC_SIGNATURE(HpelFetch_Block8_##suffix);                           \
    KELO_MC_SIGNATURE(HpelFetch_MB16_##suffix);                             \
    KELO_MC_SIGNATURE(FieldFetch16x8_##suffix);
#define KELO_DECLARE_FIELD8X4(suffix, pos, r) KELO_MC_SIGNATURE(GetPlane_Field8x4_Block8##suffix);
#define KELO_DECLARE_AVERAGED(suffix, pos)      \
    KELO_MC_SIGNATURE(HpelFetchAvg_Block8_##suffix); \
    KELO_MC_SIGNATURE(HpelFetchAvg_MB16_##suffix);
#define KELO_DECLARE_FIELD_AVERAGED(suffix, pos)     \
    KELO_MC_SIGNATURE(Average_Field8x4_##suffix); \
    KELO_MC_SIGNATURE(Average_Field16x8_##suffix);
#define KELO_DECLARE_QPEL_FIELD_AVERAGED(pos, x, y) KELO_MC_SIGNATURE(Average_Field16x8_mc##pos##_Round0);
KELO_HPEL_INTERPOLATED(KELO_DECLARE_HPEL)
KELO_HPEL_FIELD8X4(KELO_DECLARE_FIELD8X4)
KELO_HPEL_AVERAGED(KELO_DECLARE_AVERAGED)
KELO_HPEL_FIELD_AVERAGED(KELO_DECLARE_FIELD_AVERAGED)
KELO_QPEL_POSITIONS(KELO_DECLARE_QPEL_FIELD_AVERAGED)
#undef KELO_DECLARE_HPEL
#undef KELO_DECLARE_FIELD8X4
#undef KELO_DECLARE_AVERAGED
#undef KELO_DECLARE_FIELD_AVERAGED
#undef KELO_DECLARE_QPEL_FIELD_AVERAGED

// (dst, src): dst = (dst + src + 1) >> 1 over a B-VOP's second prediction.
void AverageInPlace_MB16(uint8_t* dst, const uint8_t* src);      // 256 bytes
void AverageInPlace_Block8(uint8_t* dst, const uint8_t* src);    // 64 bytes
void Average_Field16x8_Round0(uint8_t* dst, const uint8_t* src); // 8 bytes in 16 rows at stride 16
void Average_Field8x4_Round0(uint8_t* dst, const uint8_t* src);  // 8 bytes in 4 rows at stride 16
