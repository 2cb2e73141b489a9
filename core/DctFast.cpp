#include "DctFast.h"

namespace {

// 2048 * sqrt(2) * cos(k * pi / 16), rounded.
constexpr uint32_t W1 = 2841;
constexpr uint32_t W2 = 2676;
constexpr uint32_t W3 = 2408;
constexpr uint32_t W5 = 1609;
constexpr uint32_t W6 = 1108;
constexpr uint32_t W7 = 565;
// 256 / sqrt(2), rounded: the two rotations of the third stage.
constexpr uint32_t R2 = 181;

// The transform is defined on 32-bit two's complement arithmetic that wraps
// (only blocks of extreme coefficients get there), so sums and products run in
// uint32_t and are read back as signed only to shift.
inline int32_t Sar(uint32_t v, int n)
{
    return int32_t(v) >> n;
}

inline uint32_t U(int32_t v)
{
    return uint32_t(v);
}

// One 8-point pass of the Chen-Wang butterfly over in[0], in[stride], ...
// into out[] at the same positions (out may be in). The row pass leaves its
// results at eight times their size; the column pass drops 3 bits after each
// of its first two stages and the rest at the end.
template <bool Column>
inline void Pass(const int16_t* in, int16_t* out, int stride)
{
    constexpr uint32_t kEvenScale = Column ? 256u : 2048u;
    constexpr uint32_t kDcRound = Column ? 8192u : 128u;
    constexpr uint32_t kStageRound = Column ? 4u : 0u;
    constexpr int kStageShift = Column ? 3 : 0;
    constexpr int kOutShift = Column ? 14 : 8;

    uint32_t x0 = U(in[0]) * kEvenScale + kDcRound;
    uint32_t x1 = U(in[4 * stride]) * kEvenScale;
    uint32_t x2 = U(in[6 * stride]), x3 = U(in[2 * stride]), x4 = U(in[stride]);
    uint32_t x5 = U(in[7 * stride]), x6 = U(in[5 * stride]), x7 = U(in[3 * stride]);
    uint32_t x8;

    x8 = W7 * (x4 + x5) + kStageRound;
    x4 = U(Sar(x8 + (W1 - W7) * x4, kStageShift));
    x5 = U(Sar(x8 - (W1 + W7) * x5, kStageShift));
    x8 = W3 * (x6 + x7) + kStageRound;
    x6 = U(Sar(x8 - (W3 - W5) * x6, kStageShift));
    x7 = U(Sar(x8 - (W3 + W5) * x7, kStageShift));

    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2) + kStageRound;
    x2 = U(Sar(x1 - (W2 + W6) * x2, kStageShift));
    x3 = U(Sar(x1 + (W2 - W6) * x3, kStageShift));
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;

    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = U(Sar(R2 * (x4 + x5) + 128u, 8));
    x4 = U(Sar(R2 * (x4 - x5) + 128u, 8));

    out[0] = int16_t(Sar(x7 + x1, kOutShift));
    out[stride] = int16_t(Sar(x3 + x2, kOutShift));
    out[2 * stride] = int16_t(Sar(x0 + x4, kOutShift));
    out[3 * stride] = int16_t(Sar(x8 + x6, kOutShift));
    out[4 * stride] = int16_t(Sar(x8 - x6, kOutShift));
    out[5 * stride] = int16_t(Sar(x0 - x4, kOutShift));
    out[6 * stride] = int16_t(Sar(x3 - x2, kOutShift));
    out[7 * stride] = int16_t(Sar(x7 - x1, kOutShift));
}

// Rows and columns whose AC terms are all zero take a short path with the
// values the full path would give.
inline void RowPass(const int16_t* s, int16_t* d)
{
    if ((s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7]) == 0) {
        int16_t v = int16_t(s[0] * 8);
        for (int i = 0; i < 8; i++)
            d[i] = v;
        return;
    }
    Pass<false>(s, d, 1);
}

inline void ColumnPass(int16_t* c)
{
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
        int16_t v = int16_t((c[0] + 32) >> 6);
        for (int i = 0; i < 8; i++)
            c[8 * i] = v;
        return;
    }
    Pass<true>(c, c, 8);
}

}  // namespace

void IDCT_FastRow(const int16_t* src, int16_t* dst)
{
    RowPass(src, dst);
}

void IDCT_FastColumn(int16_t* col)
{
    ColumnPass(col);
}

void IDCT_Fast(int16_t* blk)
{
    for (int r = 0; r < 8; r++)
        RowPass(blk + 8 * r, blk + 8 * r);
    for (int c = 0; c < 8; c++)
        ColumnPass(blk + c);
}

void IDCT_Fast_6block(int16_t* blocks)
{
    for (int b = 0; b < 6; b++)
        IDCT_Fast(blocks + 64 * b);
}
