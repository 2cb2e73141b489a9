#include "jrevdct.h"

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Odd part: tmp j (j = 0..3, paired with outputs 3/4, 2/5, 1/6, 0/7) as a sum
// over the odd inputs d1, d3, d5, d7. These are the sums of the rounded
// butterfly constants the general path multiplies out to.
constexpr int32_t kOddGeneral[4][4] = {
    {2260, -6436, 9633, -11363},
    {6437, -11362, 2261, 9633},
    {9633, -2259, -11362, -6436},
    {11363, 9633, 6437, 2260},
};

// The short paths for one or two nonzero odd inputs multiply by constants
// rounded from their combined values, which moves some sums by one or two.
// Indexed by the set of nonzero odd inputs (bit 0 d1, bit 1 d3, bit 2 d5,
// bit 3 d7); each entry lists (tmp, input, adjustment).
struct OddAdjust {
    uint8_t mask;
    int8_t tmp, input, delta;
};
constexpr OddAdjust kOddAdjust[] = {
    {0x1, 1, 0, -1},
    {0x2, 1, 1, -1}, {0x2, 2, 1, -1},
    {0x3, 0, 0, 1}, {0x3, 1, 0, -1}, {0x3, 1, 1, -1}, {0x3, 2, 1, -1},
    {0x4, 1, 2, -1}, {0x4, 2, 2, -1}, {0x4, 3, 2, -1},
    {0x5, 1, 0, -1}, {0x5, 1, 2, -1}, {0x5, 3, 0, -1}, {0x5, 3, 2, -1},
    {0x6, 1, 1, -1}, {0x6, 1, 2, -1}, {0x6, 2, 1, -2}, {0x6, 2, 2, -1},
    {0x9, 3, 0, -1},
    {0xA, 0, 3, 1}, {0xA, 2, 1, -1},
    {0xC, 0, 3, 1},
};

struct OddTable {
    int32_t c[16][4][4];
};

constexpr OddTable MakeOddTable()
{
    OddTable t{};
    for (int m = 0; m < 16; m++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
                t.c[m][j][k] = kOddGeneral[j][k];
    for (const OddAdjust& a : kOddAdjust)
        t.c[a.mask][a.tmp][a.input] += a.delta;
    return t;
}

constexpr OddTable kOdd = MakeOddTable();

// Even part rotation: sqrt(2) * c(6) pairs, 0.541196100 and 1.306562965 (the
// short path with d2 zero) or 0.541196100 - 1.847759065 multiplied out.
constexpr uint32_t FIX_0_541196100 = 4433;
constexpr uint32_t FIX_1_306562965 = 10703;
constexpr uint32_t kD6GeneralTmp2 = 0u - 10704u;  // 4433 - 15137
constexpr uint32_t kD6ShortTmp2 = 0u - 10703u;

// One 8-point pass over v[0], v[stride], ...; sums wrap in uint32_t as the
// fixed-point design assumes; shift is the descale of the pass.
inline void Pass(int16_t* v, int stride, int shift)
{
    int32_t d[8];
    for (int k = 0; k < 8; k++)
        d[k] = v[k * stride];

    uint32_t d2 = uint32_t(d[2]), d6 = uint32_t(d[6]);
    uint32_t tmp2 = FIX_0_541196100 * d2 + (d[2] ? kD6GeneralTmp2 : kD6ShortTmp2) * d6;
    uint32_t tmp3 = FIX_1_306562965 * d2 + FIX_0_541196100 * d6;
    uint32_t tmp0 = (uint32_t(d[0]) + uint32_t(d[4])) << kConstBits;
    uint32_t tmp1 = (uint32_t(d[0]) - uint32_t(d[4])) << kConstBits;
    uint32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3;
    uint32_t t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;

    const int32_t odd[4] = {d[1], d[3], d[5], d[7]};
    int mask = (odd[0] != 0) | (odd[1] != 0) << 1 | (odd[2] != 0) << 2 | (odd[3] != 0) << 3;
    uint32_t o[4];
    for (int j = 0; j < 4; j++) {
        const int32_t* c = kOdd.c[mask][j];
        o[j] = uint32_t(c[0]) * uint32_t(odd[0]) + uint32_t(c[1]) * uint32_t(odd[1]) +
               uint32_t(c[2]) * uint32_t(odd[2]) + uint32_t(c[3]) * uint32_t(odd[3]);
    }

    uint32_t round = 1u << (shift - 1);
    auto out = [&](uint32_t x) { return int16_t(int32_t(x + round) >> shift); };
    v[0] = out(t10 + o[3]);
    v[7 * stride] = out(t10 - o[3]);
    v[stride] = out(t11 + o[2]);
    v[6 * stride] = out(t11 - o[2]);
    v[2 * stride] = out(t12 + o[1]);
    v[5 * stride] = out(t12 - o[1]);
    v[3 * stride] = out(t13 + o[0]);
    v[4 * stride] = out(t13 - o[0]);
}

}  // namespace

void j_rev_dct(int16_t* blk)
{
    for (int r = 0; r < 8; r++) {
        int16_t* row = blk + 8 * r;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            // Only the DC term: every output is it at the first pass's scale.
            int16_t dc = int16_t(row[0] * (1 << kPass1Bits));
            for (int i = 0; i < 8; i++)
                row[i] = dc;
            continue;
        }
        Pass(row, 1, kConstBits - kPass1Bits);
    }
    // Columns also take out the pass-one scale and the factor of 8 of the
    // two-dimensional transform.
    for (int c = 0; c < 8; c++)
        Pass(blk + c, 8, kConstBits + kPass1Bits + 3);
}
