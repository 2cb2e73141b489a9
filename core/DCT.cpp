/*
 * Reference forward and inverse 8x8 DCTs in double precision: eight row passes then eight column
 * passes over a 64-entry workspace, rounded once to int16. The in-place variants go through a
 * stack block. Dct_InstallHooks puts the integer kernels into the hook table; Dct_UseReferenceIDCT
 * swaps one for j_rev_dct.
 */
#include "DCT.h"

#include <cmath>

#include "BlockUtils.h"
#include "DctFast.h"
#include "Fdct_AAN.h"
#include "VantoHooks.h"
#include "jrevdct.h"

namespace {

// cos(pi / 4) / 2, then cos(k * pi / 16) / 2 for k = 1, 2, 3, 5, 6, 7.
constexpr double C4 = 0.3535534;
constexpr double C1 = 0.4903926;
constexpr double C2 = 0.4619398;
constexpr double C3 = 0.4157348;
constexpr double C5 = 0.2777851;
constexpr double C6 = 0.1913417;
constexpr double C7 = 0.0975452;

// One forward 8-point transform over v[0], v[stride], ... in place.
void Forward8(double* v, int stride)
{
    double x[8];
    for (int k = 0; k < 8; k++)
        x[k] = v[k * stride];
    double s0 = x[0] + x[7], s1 = x[1] + x[6], s2 = x[2] + x[5], s3 = x[3] + x[4];
    double t0 = x[0] - x[7], t1 = x[1] - x[6], t2 = x[2] - x[5], t3 = x[3] - x[4];
    // A row of eight 100s gives s0..s3 = 200, so this output is 800 × 0.3535534 ≈ 282.84 and every
    // other output of the row is 0.
    v[0] = (s0 + s1 + s2 + s3) * C4;
    v[4 * stride] = (s0 - s1 - s2 + s3) * C4;
    v[2 * stride] = (s0 - s3) * C2 + (s1 - s2) * C6;
    v[6 * stride] = (s0 - s3) * C6 - (s1 - s2) * C2;
    v[stride] = t0 * C1 + t1 * C3 + t2 * C5 + t3 * C7;
    v[3 * stride] = t0 * C3 - t1 * C7 - t2 * C1 - t3 * C5;
    v[5 * stride] = t0 * C5 - t1 * C1 + t2 * C7 + t3 * C3;
    v[7 * stride] = t0 * C7 - t1 * C5 + t2 * C3 - t3 * C1;
}

// The transpose of Forward8.
void Inverse8(double* v, int stride)
{
    double X[8];
    for (int k = 0; k < 8; k++)
        X[k] = v[k * stride];
    // Even outputs are built from X0, X2, X4, X6 and odd ones from X1, X3, X5, X7; outputs k and 7
    // - k are their sum and difference.
    double a = (X[0] + X[4]) * C4, b = (X[0] - X[4]) * C4;
    double e0 = a + X[2] * C2 + X[6] * C6;
    double e3 = a - X[2] * C2 - X[6] * C6;
    double e1 = b + X[2] * C6 - X[6] * C2;
    double e2 = b - X[2] * C6 + X[6] * C2;
    double o0 = X[1] * C1 + X[3] * C3 + X[5] * C5 + X[7] * C7;
    double o1 = X[1] * C3 - X[3] * C7 - X[5] * C1 - X[7] * C5;
    double o2 = X[1] * C5 - X[3] * C1 + X[5] * C7 + X[7] * C3;
    double o3 = X[1] * C7 - X[3] * C5 + X[5] * C3 - X[7] * C1;
    v[0] = e0 + o0;
    v[7 * stride] = e0 - o0;
    v[stride] = e1 + o1;
    v[6 * stride] = e1 - o1;
    v[2 * stride] = e2 + o2;
    v[5 * stride] = e2 - o2;
    v[3 * stride] = e3 + o3;
    v[4 * stride] = e3 - o3;
}

void Transform2D(const int16_t* src, int16_t* dst, void (*pass)(double*, int), double bias)
{
    double ws[64];
    for (int k = 0; k < 64; k++)
        ws[k] = src[k];
    // For a flat block of 100s the row pass leaves 282.84 down column 0; the column pass turns
    // that into 8 × 282.84 × C4 ≈ 800 at entry 0 and 0 elsewhere.
    for (int r = 0; r < 8; r++)
        pass(ws + 8 * r, 1);
    for (int c = 0; c < 8; c++)
        pass(ws + c, 8);
    // The forward bias 0.499999 sends an exact half down (2.5 to 2, -2.5 to -3) where the inverse
    // 0.5 sends it up (2.5 to 3, -2.5 to -2).
    for (int k = 0; k < 64; k++)
        dst[k] = int16_t(int32_t(std::floor(ws[k] + bias)));
}

}  // namespace

void FDCT_Double(const int16_t* src, int16_t* dst)
{
    Transform2D(src, dst, Forward8, 0.499999);
}

void IDCT_Double(const int16_t* src, int16_t* dst)
{
    Transform2D(src, dst, Inverse8, 0.5);
}

void FDCT_Double_inplace(int16_t* blk)
{
    // The MMX state is emptied before any floating-point work, since the x87 registers are shared
    // with MMX.
    gHooks.EmptyMmxState();
    alignas(16) int16_t tmp[64];
    FDCT_Double(blk, tmp);
    Block8Copy(tmp, blk);
}

void IDCT_Double_inplace(int16_t* blk)
{
    gHooks.EmptyMmxState();
    alignas(16) int16_t tmp[64];
    IDCT_Double(blk, tmp);
    Block8Copy(tmp, blk);
}

void Dct_InstallHooks(VantoHooks* h)
{
    h->FDCT_AAN = FDCT_AAN;
    h->IDCT_Fast = IDCT_Fast;
    h->IDCT_Fast_6block = IDCT_Fast_6block;
    h->IDCT_Older = IDCT_Fast;
}

void Dct_UseReferenceIDCT(VantoHooks* h)
{
    h->IDCT_Fast = j_rev_dct;
}
