#include "fdct.h"

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Products of the 13-bit constants with sample sums can pass 2^31 for extreme
// 16-bit inputs; they wrap in uint32_t as the fixed-point design assumes.
constexpr uint32_t FIX_0_298631336 = 2446;
constexpr uint32_t FIX_0_390180644 = 3196;
constexpr uint32_t FIX_0_541196100 = 4433;
constexpr uint32_t FIX_0_765366865 = 6270;
constexpr uint32_t FIX_0_899976223 = 7373;
constexpr uint32_t FIX_1_175875602 = 9633;
constexpr uint32_t FIX_1_501321110 = 12299;
constexpr uint32_t FIX_1_847759065 = 15137;
constexpr uint32_t FIX_1_961570560 = 16069;
constexpr uint32_t FIX_2_053119869 = 16819;
constexpr uint32_t FIX_2_562915447 = 20995;
constexpr uint32_t FIX_3_072711026 = 25172;

inline int32_t Descale(uint32_t v, int n)
{
    return int32_t(v + (1u << (n - 1))) >> n;
}

// One 8-point pass over in[0], in[stride], ... writing out[] at the same
// positions. Outputs 0 and 4 are scaled by evenScale (a multiplier when
// evenShift is 0), the others descaled by oddShift.
template <typename In>
inline void Pass(const In* in, int32_t* out, int stride, int evenShift, uint32_t evenScale, int oddShift)
{
    uint32_t d[8];
    for (int k = 0; k < 8; k++)
        d[k] = uint32_t(int32_t(in[k * stride]));

    uint32_t tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    uint32_t tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    uint32_t tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    uint32_t tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];

    uint32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    uint32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    if (evenShift == 0) {
        out[0] = int32_t((tmp10 + tmp11) * evenScale);
        out[4 * stride] = int32_t((tmp10 - tmp11) * evenScale);
    } else {
        out[0] = Descale(tmp10 + tmp11, evenShift);
        out[4 * stride] = Descale(tmp10 - tmp11, evenShift);
    }
    uint32_t z1 = (tmp12 + tmp13) * FIX_0_541196100;
    out[2 * stride] = Descale(z1 + tmp13 * FIX_0_765366865, oddShift);
    out[6 * stride] = Descale(z1 - tmp12 * FIX_1_847759065, oddShift);

    z1 = tmp4 + tmp7;
    uint32_t z2 = tmp5 + tmp6;
    uint32_t z3 = tmp4 + tmp6;
    uint32_t z4 = tmp5 + tmp7;
    uint32_t z5 = (z3 + z4) * FIX_1_175875602;

    tmp4 *= FIX_0_298631336;
    tmp5 *= FIX_2_053119869;
    tmp6 *= FIX_3_072711026;
    tmp7 *= FIX_1_501321110;
    z1 *= 0u - FIX_0_899976223;
    z2 *= 0u - FIX_2_562915447;
    z3 *= 0u - FIX_1_961570560;
    z4 *= 0u - FIX_0_390180644;
    z3 += z5;
    z4 += z5;

    out[7 * stride] = Descale(tmp4 + z1 + z3, oddShift);
    out[5 * stride] = Descale(tmp5 + z2 + z4, oddShift);
    out[3 * stride] = Descale(tmp6 + z2 + z3, oddShift);
    out[stride] = Descale(tmp7 + z1 + z4, oddShift);
}

}  // namespace

void fdct_int32(int16_t* blk)
{
    int32_t ws[64];
    for (int r = 0; r < 8; r++)
        Pass(blk + 8 * r, ws + 8 * r, 1, 0, 1u << kPass1Bits, kConstBits - kPass1Bits);
    for (int c = 0; c < 8; c++)
        Pass(ws + c, ws + c, 8, kPass1Bits, 0, kConstBits + kPass1Bits);
    // The passes leave an extra factor of 8; take it out with rounding.
    for (int k = 0; k < 64; k++)
        blk[k] = int16_t(Descale(uint32_t(ws[k]), 3));
}
