#include "Fdct_AAN.h"

#include <cmath>

#include "VantoHooks.h"

namespace {

// Entry 0 is 1, entry k is cos(k * pi / 16) * sqrt(2).
const double aansf[8] = {1.0, 1.3870398453221475, 1.3065629648763766, 1.1758756024193586,
                         1.0, 0.7856949583871021, 0.541196100146197,  0.275899379282943};

// The butterflies leave coefficient (i, j) scaled by aansf(i) * aansf(j) * 8;
// this undoes it. Written once at start-up, read-only afterwards.
double aanscales[64];

// One 8-point scaled AAN pass over v[0], v[stride], ... v[7 * stride].
inline void AanPass(double* v, int stride)
{
    double d0 = v[0], d1 = v[stride], d2 = v[2 * stride], d3 = v[3 * stride];
    double d4 = v[4 * stride], d5 = v[5 * stride], d6 = v[6 * stride], d7 = v[7 * stride];

    double t0 = d0 + d7, t7 = d0 - d7;
    double t1 = d1 + d6, t6 = d1 - d6;
    double t2 = d2 + d5, t5 = d2 - d5;
    double t3 = d3 + d4, t4 = d3 - d4;

    double t10 = t0 + t3, t13 = t0 - t3;
    double t11 = t1 + t2, t12 = t1 - t2;
    v[0] = t10 + t11;
    v[4 * stride] = t10 - t11;
    double z1 = (t12 + t13) * 0.7071067811865476;
    v[2 * stride] = t13 + z1;
    v[6 * stride] = t13 - z1;

    double s10 = t4 + t5;
    double s11 = t5 + t6;
    double s12 = t6 + t7;
    double z5 = (s10 - s12) * 0.3826834323650898;
    double z2 = 0.541196100146197 * s10 + z5;
    double z4 = 1.3065629648763766 * s12 + z5;
    double z3 = s11 * 0.7071067811865476;
    double z11 = t7 + z3, z13 = t7 - z3;
    v[5 * stride] = z13 + z2;
    v[3 * stride] = z13 - z2;
    v[stride] = z11 + z4;
    v[7 * stride] = z11 - z4;
}

}  // namespace

void init_FDCT_AAN()
{
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            aanscales[8 * i + j] = double(1.0L / ((long double)aansf[i] * aansf[j] * 8.0L));
}

void FDCT_AAN(int16_t* blk)
{
    // A SIMD kernel may have run just before; floating point needs the MMX state cleared.
    gHooks.EmptyMmxState();

    double ws[64];
    for (int r = 0; r < 8; r++) {
        const int16_t* in = blk + 8 * r;
        // Sums of 16-bit samples are exact in double, as if formed in integers.
        double* row = ws + 8 * r;
        for (int k = 0; k < 8; k++)
            row[k] = in[k];
        AanPass(row, 1);
    }
    for (int c = 0; c < 8; c++)
        AanPass(ws + c, 8);
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(int32_t(std::floor(ws[k] * aanscales[k] + 0.5)));
}
