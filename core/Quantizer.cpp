/*
 * Quantises 8x8 blocks of int16 coefficients for the encoder and rebuilds them for the decoder, in
 * H.263 style (plain division by 2q) and MPEG style (weighted by a 64-entry matrix first). The
 * encoder quantisers write levels and return a summary the caller can test for an empty block. The
 * dequantisers saturate to -2048..2047, and each in-place entry point hands one buffer to its
 * copying form as both input and output. The table forms read the start-up tables of
 * QuantTables.h, which must be built before they run. Quant_InstallHooks publishes all of them,
 * with the QuantTable allocators, through the hook table.
 */
#include "Quantizer.h"

#include <algorithm>
#include <cstring>

#include "Memory.h"
#include "QuantTables.h"

// Piecewise in q and continuous at each boundary: q 1..4 give 8, q 8 gives 16, q 9 gives 17, q 24
// gives 32, q 25 gives 34 and q 31 gives 46. q 0 and anything above 31 also give 8.
int DCScalerLuma(uint8_t q)
{
    if (q >= 1 && q <= 4)
        return 8;
    if (q >= 5 && q <= 8)
        return 2 * q;
    if (q >= 9 && q <= 24)
        return q + 8;
    if (q >= 25 && q <= 31)
        return 2 * q - 16;
    return 8;
}

// Grows about half as fast as the luma rule: q 5 gives (5 + 13) >> 1 = 9, q 24 gives 18, q 25
// gives 19 and q 31 gives 25. q outside 1..31 gives 8.
int DCScalerChroma(uint8_t q)
{
    if (q >= 1 && q <= 4)
        return 8;
    if (q >= 5 && q <= 24)
        return (q + 13) >> 1;
    if (q >= 25 && q <= 31)
        return q - 6;
    return 8;
}

namespace {

// 65536 / q + 1: stands in for the division by 2q of the MPEG inter quantiser
// (with the shift by 17).
struct Reciprocals {
    // Indexed by q. Entry 0 stays 0, so a q of 0 turns every inter level into 0.
    uint32_t v[32];
};

constexpr Reciprocals MakeReciprocals()
{
    Reciprocals r{};
    // For q 3 the entry is 65536 / 3 + 1 = 21846, and (t * 21846) >> 17 approximates t / 6: t 60
    // gives 1310760 >> 17 = 10.
    for (uint32_t q = 1; q < 32; q++)
        r.v[q] = 65536 / q + 1;
    return r;
}

constexpr Reciprocals multipliers = MakeReciprocals();
static_assert(multipliers.v[1] == 65537 && multipliers.v[31] == 2115, "reciprocal table");

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline int16_t Saturate12(int32_t v)
{
    return int16_t(Clamp(v, -2048, 2047));
}

inline int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

// The coefficient weighted by the matrix entry, 16 c / W rounded half away
// from zero: the first step of the MPEG quantisers.
inline int32_t Weighted(int32_t c, int32_t w)
{
    // Division truncates toward zero, so adding half of w first rounds: c 3 with w 20 gives (48 +
    // 10) / 20 = 2, and c -5 with w 16 gives (-80 - 8) / 16 = -5. c 0 takes the second branch and
    // still gives 0.
    return c > 0 ? (16 * c + w / 2) / w : (16 * c - w / 2) / w;
}

inline int32_t DCScalerOf(int32_t q, bool luma)
{
    return luma ? DCScalerLuma(uint8_t(q)) : DCScalerChroma(uint8_t(q));
}

// Rounded intra DC level, kept within 1..254.
inline int16_t QuantIntraDC(int32_t c0, int32_t scaler)
{
    const int32_t half = scaler >> 1;
    // Example: c0 100 with scaler 8 gives 104 / 8 = 13. A negative DC rounds to a negative level,
    // which the lower clamp then raises to 1.
    const int32_t d = c0 >= 0 ? (c0 + half) / scaler : (c0 - half) / scaler;
    return int16_t(Clamp(d, 1, 254));
}

inline int16_t DequantIntraDC(int32_t c0, int32_t blockIndex, int32_t lumaDcScaler,
                              int32_t chromaDcScaler)
{
    // Blocks 0..3 take the luma scaler and every other index the chroma one. Example: level 200
    // with scaler 16 gives 3200, saturated to 2047.
    return Saturate12(c0 * (blockIndex <= 3 ? lumaDcScaler : chromaDcScaler));
}

// Per quantiser 1..31, a magnitude from which every H.263 reconstruction
// saturates: 2q * (1024 / q + 1) > 2048.
struct H263Holds {
    int16_t v[32];
};
constexpr H263Holds MakeH263Holds()
{
    H263Holds h{};
    // q 1 holds at 1025, and 2 * 1025 = 2050; q 31 holds at 34, and 62 * 34 = 2108. Both are
    // already past the saturation bound. Entry 0 is never filled and never read, because only q
    // 1..31 take the held path.
    for (int q = 1; q < 32; q++)
        h.v[q] = int16_t(1024 / q + 1);
    return h;
}
constexpr H263Holds kH263Holds = MakeH263Holds();

// H.263 reconstruction of all 64 entries. Written without a branch on the
// level: in a busy picture zero and non-zero levels alternate at random, and
// the mispredictions cost more than the arithmetic. For the quantisers a
// stream can carry (1..31) the levels are first held within +-(1024 / q + 1),
// which changes no result (those beyond saturate either way) and keeps
// 2q|c| + add within 2172, so the loop runs in 16-bit lanes, eight to a
// register.
void DequantH263(const int16_t* in, int16_t* out, int32_t q)
{
    const int32_t twoQ = 2 * q;
    // The rounding term is q for odd q and q - 1 for even q: q 4 gives 3 and q 5 gives 5. Example:
    // level 3 at q 10 rebuilds as 20 * 3 + 9 = 69.
    const int32_t add = (q - 1) | 1;
    // A private copy of the levels tells the compiler that out cannot change
    // them (in and out are one block in place).
    int16_t levels[64];
    memcpy(levels, in, sizeof levels);
    // A q outside 1..31 has no hold entry, so it takes this 32-bit loop, which saturates only at
    // the end.
    if (q < 1 || q > 31) {
        for (int k = 0; k < 64; k++) {
            const int32_t c = levels[k];
            const int32_t sign = (c > 0) - (c < 0);
            out[k] = Saturate12(twoQ * c + sign * add);
        }
        return;
    }
    const int16_t twoQ16 = int16_t(twoQ), add16 = int16_t(add);
    const int16_t high = kH263Holds.v[q], low = int16_t(-high);
    for (int k = 0; k < 64; k++) {
        const int16_t c = levels[k];
        // The sign comes from the unheld level; holding never changes it. Example: q 10 holds at
        // 103, so level 500 becomes 103 and 20 * 103 + 9 = 2069, saturated to 2047 just as 10009
        // would be.
        const int16_t held = std::min(std::max(c, low), high);
        const int16_t sign = int16_t((c > 0) - (c < 0));
        const int16_t v = int16_t(held * twoQ16 + sign * add16);
        out[k] = std::min(std::max(v, int16_t(-2048)), int16_t(2047));
    }
}

// MPEG intra reconstruction: DC by the scaler, AC = c * W * 2q / 16, then the
// mismatch control on blocks that are not all zero.
void DequantMPEGIntra(const int16_t* in, int16_t* out, int32_t q, int32_t blockIndex,
                      int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* weights)
{
    out[0] = DequantIntraDC(in[0], blockIndex, lumaDcScaler, chromaDcScaler);
    // The sum covers all 64 saturated outputs. The any flag records whether one of them is
    // nonzero, so a block that rebuilds to all zeros is left as it is. Example: c 2, W 16 and q 5
    // give 2 * 16 * 10 / 16 = 20, the division truncating toward zero.
    int32_t sum = out[0];
    bool any = out[0] != 0;
    for (int k = 1; k < 64; k++) {
        const int32_t c = in[k];
        out[k] = c == 0 ? 0 : Saturate12(c * weights[k] * 2 * q / 16);
        sum += out[k];
        any |= out[k] != 0;
    }
    // An even sum flips the lowest bit of the last entry to make the sum odd: 4 becomes 5, 0
    // becomes 1 and -4 becomes -3.
    if (any && (sum & 1) == 0)
        out[63] = int16_t(out[63] ^ 1);
}

// MPEG inter reconstruction: ((2|c| + 1) * W * q) >> 4 with the sign of c,
// then the mismatch control on every block.
void DequantMPEGInter(const int16_t* in, int16_t* out, int32_t q, const QuantTable* weights)
{
    uint32_t parity = 0;
    for (int k = 0; k < 64; k++) {
        const int32_t c = in[k];
        int32_t r = 0;
        if (c != 0) {
            // The magnitude is computed unsigned and the sign applied afterwards, so negatives may
            // reach -2048 while positives stop at 2047. Example: c -3, W 16, q 4 gives (7 * 16 *
            // 4) >> 4 = 28, stored as -28.
            const uint32_t v = ((2 * uint32_t(Abs(c)) + 1) * uint32_t(weights[k]) * uint32_t(q)) >> 4;
            if (c > 0)
                r = v > 2047 ? 2047 : int32_t(v);
            else
                r = v > 2048 ? -2048 : -int32_t(v);
        }
        out[k] = int16_t(r);
        // The low bit of the XOR of all outputs equals the parity of their sum, negatives
        // included, because two's complement keeps each value's low bit.
        parity ^= uint32_t(r);
    }
    // Intra blocks have an all-zero exception but inter blocks do not, so an all-zero block ends
    // with 1 in its last entry.
    if ((parity & 1) == 0)
        out[63] = int16_t(out[63] ^ 1);
}

QuantTable* QuantTableCreate()
{
    // The 64 entries start at zero. The table must be filled before an MPEG quantiser divides by
    // its weights.
    return static_cast<QuantTable*>(Mem_Calloc(64, sizeof(QuantTable)));
}

void QuantTableFill(const int32_t* matrix, QuantTable* table)
{
    // A byte copy of 64 entries, so the matrix must use the same element layout as QuantTable.
    std::memcpy(table, matrix, 64 * sizeof(QuantTable));
}

} // namespace

int32_t QuantH263_Intra(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                        const QuantTable*)
{
    // The table parameter is ignored. AC magnitudes are truncated with no dead zone: c -45 at q 4
    // gives 45 / 8 = 5, stored as -5. q must be at least 1 because twoQ is a divisor.
    dst[0] = QuantIntraDC(src[0], dcScaler);
    const int32_t twoQ = 2 * q;
    int32_t any = 0;
    for (int k = 1; k < 64; k++) {
        const int32_t c = src[k];
        const int32_t a = Abs(c) / twoQ;
        const int16_t level = int16_t(Clamp(c < 0 ? -a : a, -2048, 2047));
        dst[k] = level;
        // The OR of sign-extended levels is nonzero exactly when some AC level is nonzero.
        any |= level;
    }
    return any;
}

int32_t QuantH263_Inter(const int16_t* src, int16_t* dst, int32_t q, const QuantTable*)
{
    const int32_t twoQ = 2 * q;
    // Half of q comes off each magnitude before the truncating division, so small coefficients
    // drop to 0. At q 6, c 20 gives (20 - 3) / 12 = 1 and c 8 gives 5 / 12 = 0; a magnitude below
    // the dead zone gives 0 directly.
    const int32_t deadZone = q >> 1;
    int32_t sum = 0;
    for (int k = 0; k < 64; k++) {
        const int32_t c = src[k];
        const int32_t n = Abs(c) - deadZone;
        const int32_t a = n < 0 ? 0 : n / twoQ;
        const int16_t level = int16_t(Clamp(c < 0 ? -a : a, -2048, 2047));
        dst[k] = level;
        // A sum of 0 tells the caller the block has no coded levels.
        sum += Abs(level);
    }
    return sum;
}

int32_t QuantMPEG_Intra(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler,
                        const QuantTable* table)
{
    dst[0] = QuantIntraDC(src[0], dcScaler);
    const int32_t twoQ = 2 * q;
    // The rounding offset is about three quarters of q: q 8 gives 26 / 4 = 6. Example: c 100 with
    // W 16 weights to 100, plus 6 makes 106, and 106 / 16 = 6.
    const int32_t m = (3 * q + 2) / 4;
    int32_t any = 0;
    for (int k = 1; k < 64; k++) {
        const int32_t c = src[k];
        int32_t t = Clamp(Weighted(c, table[k]), -2048, 2047);
        if (t > 0)
            t += m;
        else if (t < 0)
            t -= m;
        const int16_t level = int16_t(Clamp(t / twoQ, -2048, 2047));
        dst[k] = level;
        any |= level;
    }
    return any;
}

int32_t QuantMPEG_Inter(const int16_t* src, int16_t* dst, int32_t q, const QuantTable* table)
{
    // The reciprocal table is indexed by q, so q must stay within 0..31.
    const uint32_t mul = multipliers.v[q];
    int32_t sum = 0;
    for (int k = 0; k < 64; k++) {
        const int32_t c = src[k];
        if (c == 0) {
            dst[k] = 0;
            continue;
        }
        const uint32_t w = uint32_t(table[k]);
        // The magnitude is weighted with rounding by half of w, then divided by 2q through the
        // reciprocal. Example: c -50, w 20, q 5 give t = 810 / 20 = 40 and mul 13108; 40 * 13108 =
        // 524320, and 524320 >> 17 = 4. The level is stored as -4 and added to the sum as 4. No
        // clamp follows.
        const uint32_t t = (16 * uint32_t(Abs(c)) + (w >> 1)) / w;
        // The product wraps at 32 bits by design; the level is at most 32767.
        const int32_t a = int32_t((t * mul) >> 17);
        dst[k] = int16_t(c < 0 ? -a : a);
        sum += a;
    }
    return sum;
}

void DequantH263_Intra(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                       int32_t chromaDcScaler, const QuantTable*)
{
    // blk can serve as both levels and out because DequantH263 works on a private copy of the
    // levels. The H.263 rule uses no weights.
    DequantH263_IntraCopy(blk, blk, q, blockIndex, lumaDcScaler, chromaDcScaler, nullptr);
}

void DequantH263_Inter(int16_t* blk, int32_t q, const QuantTable*)
{
    DequantH263(blk, blk, q);
}

void DequantMPEG_Intra(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                       int32_t chromaDcScaler, const QuantTable* table)
{
    DequantMPEGIntra(blk, blk, q, blockIndex, lumaDcScaler, chromaDcScaler, table);
}

void DequantMPEG_Inter(int16_t* blk, int32_t q, const QuantTable* table)
{
    DequantMPEGInter(blk, blk, q, table);
}

void DequantH263_IntraCopy(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                           int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable*)
{
    // The DC is read before the AC pass may overwrite it in place.
    const int16_t dc = DequantIntraDC(levels[0], blockIndex, lumaDcScaler, chromaDcScaler);
    // This pass also rebuilds entry 0 by the AC rule, and the next line replaces it with the DC
    // result.
    DequantH263(levels, out, q);
    out[0] = dc;
}

void DequantH263_InterCopy(const int16_t* levels, int16_t* out, int32_t q, const QuantTable*)
{
    DequantH263(levels, out, q);
}

void DequantMPEG_IntraCopy(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                           int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table)
{
    DequantMPEGIntra(levels, out, q, blockIndex, lumaDcScaler, chromaDcScaler, table);
}

void DequantMPEG_InterCopy(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table)
{
    DequantMPEGInter(levels, out, q, table);
}

void DequantMPEG_IntraTable(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex)
{
    // The DC takes gDCScalerTable's entry for q and block, with no saturation.
    out[0] = int16_t(int32_t(levels[0]) * gDCScalerTable[q][blockIndex]);
    const int16_t* row = gIntraDequantTable[q];
    for (int k = 1; k < 64; k++) {
        const int32_t c = levels[k];
        // Each row holds 2q times the intra weight, so this is c * W * 2q / 16, with no saturation
        // or mismatch control. The shift rounds negatives down where DequantMPEGIntra truncates: c
        // -1 with row 24 gives -24 >> 4 = -2 here, against -24 / 16 = -1 there.
        out[k] = c == 0 ? 0 : int16_t((c * row[k]) >> 4);
    }
}

void DequantMPEG_InterTable(const int16_t* levels, int16_t* out, int32_t q)
{
    const int16_t* row = gInterDequantTable[q];
    for (int k = 0; k < 64; k++) {
        const int32_t c = levels[k];
        // Each row holds q times the inter weight, so this is (2c plus the sign of c) times the
        // row, over 16. Example: c -2 at q 3 with weight 16 gives -5 * 48 = -240, and -240 >> 4 =
        // -15, matching DequantMPEGInter.
        out[k] = c == 0 ? 0 : int16_t(((2 * c + (c > 0 ? 1 : -1)) * row[k]) >> 4);
    }
}

QuantTable* QuantTableIntra_Create()
{
    return QuantTableCreate();
}

QuantTable* QuantTableInter_Create()
{
    return QuantTableCreate();
}

void QuantTableIntra_Fill(const int32_t* matrix, QuantTable* table)
{
    QuantTableFill(matrix, table);
}

void QuantTableInter_Fill(const int32_t* matrix, QuantTable* table)
{
    QuantTableFill(matrix, table);
}

void QuantTableIntra_Free(QuantTable* table)
{
    Mem_Free(table);
}

void QuantTableInter_Free(QuantTable* table)
{
    Mem_Free(table);
}

void Quant_InstallHooks(VantoHooks* h)
{
    // Sets twenty slots and replaces whatever they held; slots not named here are left untouched.
    h->DequantMPEG_InterTable = DequantMPEG_InterTable;
    h->DequantMPEG_IntraTable = DequantMPEG_IntraTable;
    h->DequantH263_Intra = DequantH263_Intra;
    h->DequantH263_Inter = DequantH263_Inter;
    h->DequantMPEG_Intra = DequantMPEG_Intra;
    h->DequantMPEG_Inter = DequantMPEG_Inter;
    h->DequantH263_IntraCopy = DequantH263_IntraCopy;
    h->DequantH263_InterCopy = DequantH263_InterCopy;
    h->DequantMPEG_IntraCopy = DequantMPEG_IntraCopy;
    h->DequantMPEG_InterCopy = DequantMPEG_InterCopy;
    h->QuantTableIntra_Create = QuantTableIntra_Create;
    h->QuantTableInter_Create = QuantTableInter_Create;
    h->QuantTableIntra_Fill = QuantTableIntra_Fill;
    h->QuantTableInter_Fill = QuantTableInter_Fill;
    h->QuantTableIntra_Free = QuantTableIntra_Free;
    h->QuantTableInter_Free = QuantTableInter_Free;
    h->QuantH263_Inter = QuantH263_Inter;
    h->QuantH263_Intra = QuantH263_Intra;
    h->QuantMPEG_Inter = QuantMPEG_Inter;
    h->QuantMPEG_Intra = QuantMPEG_Intra;
}

// ---- reference quantisers ------------------------------------------------------------

namespace {

constexpr int32_t kIntraFlag = 0x200;  // the intra bit of a macroblock's flag word

}  // namespace

void QuantH263_Ref(const int16_t* src, int16_t* dst, int32_t q, int32_t mbFlags, int32_t blockIndex)
{
    // The DC scaler comes from the rule functions rather than a table, luma for blocks 0..3. The
    // H.263 quantisers take no weights, hence the null table.
    if (mbFlags & kIntraFlag)
        QuantH263_Intra(src, dst, q, DCScalerOf(q, blockIndex <= 3), nullptr);
    else
        QuantH263_Inter(src, dst, q, nullptr);
}

void QuantMPEG_Ref(const int16_t* src, int16_t* dst, int32_t q, int32_t mbFlags, int32_t blockIndex)
{
    if (mbFlags & kIntraFlag) {
        QuantMPEG_Intra(src, dst, q, DCScalerOf(q, blockIndex <= 3), gDefaultIntraMatrix);
        return;
    }
    // The inter path weights by the default inter matrix and truncates by 2q, with no rounding
    // offset, dead zone or reciprocal, then saturates to -2048..2047; QuantMPEG_Inter has no such
    // clamp.
    const int32_t twoQ = 2 * q;
    for (int k = 0; k < 64; k++)
        dst[k] = Saturate12(Weighted(src[k], gDefaultInterMatrix[k]) / twoQ);
}

void QuantH263(const int16_t* src, int16_t* dst, uint8_t q, uint8_t intra, uint8_t luma)
{
    // q 0 would divide by zero below, so the block is passed through unchanged.
    if (q == 0) {
        std::memcpy(dst, src, 64 * sizeof(int16_t));
        return;
    }
    const int32_t twoQ = 2 * q;
    // Only intra equal to 1 selects the intra path, and only luma equal to 1 the luma scaler. Any
    // other value, 2 included, counts as inter or chroma.
    const int32_t deadZone = intra == 1 ? 0 : q >> 1;
    int first = 0;
    if (intra == 1) {
        dst[0] = QuantIntraDC(src[0], DCScalerOf(q, luma == 1));
        first = 1;
    }
    for (int k = first; k < 64; k++) {
        const int32_t c = src[k];
        // Below the dead zone the numerator is negative but smaller than 2q in size, so truncation
        // gives 0: at q 6, c 1 gives -2 / 12 = 0.
        const int32_t a = (Abs(c) - deadZone) / twoQ;
        dst[k] = int16_t(Clamp(int16_t(c < 0 ? -a : a), -2047, 2047));
    }
}
