#include "IntelQuantizer.h"

#include <emmintrin.h>
#include <smmintrin.h>

#include "../../core/QuantTables.h"
#include "IntelHooks.h"
#include "IntelQuantizerWrapper.h"
#include "IntelSimdOps.h"

namespace {

inline __m128i Load(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// |c| as an unsigned 16-bit value: -32768 gives 32768.
inline __m128i AbsU16(__m128i c, __m128i sign)
{
    return _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
}

// |c| saturated to 32767.
inline __m128i AbsSat(__m128i c)
{
    return _mm_max_epi16(c, _mm_subs_epi16(_mm_setzero_si128(), c));
}

inline __m128i ApplySign(__m128i magnitude, __m128i sign)
{
    return _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
}

// floor(65536 / (2q)) + 1: multiplying by it and keeping the upper 16 bits
// divides by 2q, exactly for small values and one too large from
// |c| = 1130 (inter) or 1115 (intra) at q = 31. Row 0 is unused.
struct Reciprocals {
    uint16_t v[32];
};

constexpr Reciprocals MakeReciprocals()
{
    Reciprocals r{};
    for (int q = 1; q < 32; q++)
        r.v[q] = uint16_t(65536 / (2 * q) + 1);
    return r;
}

constexpr Reciprocals kRecip2q = MakeReciprocals();
static_assert(kRecip2q.v[1] == 32769 && kRecip2q.v[4] == 8193 && kRecip2q.v[31] == 1058, "reciprocals");

// Quantisers take q in 1..31 by contract; clamping keeps a stray value
// inside the constant rows.
inline int32_t QuantIndex(int32_t q)
{
    return q < 1 ? 1 : q > 31 ? 31 : q;
}

// Levels of 8 coefficients: the unsigned upper half of (|c| - deadZone) times
// the reciprocal. For q = 1 that equals the shift by one for every |c|.
inline __m128i QuantLevels(__m128i c, __m128i deadZone, __m128i recip)
{
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i t = _mm_subs_epu16(AbsU16(c, sign), deadZone);
    return _mm_mulhi_epu16(t, recip);
}

int32_t QuantInter(const int16_t* src, int16_t* dst, int32_t q)
{
    q = QuantIndex(q);
    const __m128i deadZone = _mm_set1_epi16(int16_t(q >> 1));
    const __m128i recip = _mm_set1_epi16(int16_t(kRecip2q.v[q]));
    const __m128i ones = _mm_set1_epi16(1);
    // Magnitudes (at most 16384) are summed in 32-bit lanes, so the sum
    // cannot wrap whatever the block holds.
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(src + k);
        const __m128i l = QuantLevels(c, deadZone, recip);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(l, ones));
        Store(dst + k, ApplySign(l, _mm_srai_epi16(c, 15)));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

int32_t QuantIntra(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler)
{
    q = QuantIndex(q);
    const __m128i recip = _mm_set1_epi16(int16_t(kRecip2q.v[q]));
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(src + k);
        const __m128i l = QuantLevels(c, zero, recip);
        any = _mm_or_si128(any, k == 0 ? _mm_slli_si128(_mm_srli_si128(l, 2), 2) : l);
        Store(dst + k, ApplySign(l, _mm_srai_epi16(c, 15)));
    }
    const int32_t c0 = src[0];
    const int32_t half = dcScaler >> 1;
    if (dcScaler != 0)
        dst[0] = int16_t((c0 + (c0 > 0 ? half : -half)) / dcScaler);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF ? 1 : 0;
}

// H.263 reconstruction of 8 levels. |c| is capped at 1024 first: every
// larger magnitude saturates anyway (2q * 1024 > 2047), and the capped
// product fits 16 unsigned bits, so nothing wraps.
inline __m128i DequantH263(__m128i c, __m128i twoQ, __m128i odd)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i a = _mm_min_epi16(AbsSat(c), _mm_set1_epi16(1024));
    // m = 2q|c| + odd, less 1 for negative levels; min(m, 2047) by an
    // unsigned saturating subtract; a negative level takes the complement,
    // so its magnitude stops at 2048.
    __m128i m = _mm_add_epi16(_mm_mullo_epi16(a, twoQ), odd);
    m = _mm_add_epi16(m, sign);
    m = _mm_sub_epi16(m, _mm_subs_epu16(m, _mm_set1_epi16(2047)));
    m = _mm_xor_si128(m, sign);
    return _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), m);
}

void DequantH263Block(const int16_t* in, int16_t* out, int32_t q)
{
    const __m128i twoQ = _mm_set1_epi16(int16_t(2 * q));
    const __m128i odd = _mm_set1_epi16(int16_t((q - 1) | 1));
    for (int k = 0; k < 64; k += 8)
        Store(out + k, DequantH263(Load(in + k), twoQ, odd));
}

inline int32_t Saturate12(int32_t v)
{
    return v < -2048 ? -2048 : v > 2047 ? 2047 : v;
}

// Toggles the lowest bit of position 63 when the XOR of the lowest bits of
// all 64 results (the parity of their sum) is even.
inline void MismatchControl(int16_t* out, __m128i lowBits)
{
    lowBits = _mm_xor_si128(lowBits, _mm_srli_si128(lowBits, 8));
    lowBits = _mm_xor_si128(lowBits, _mm_srli_si128(lowBits, 4));
    lowBits = _mm_xor_si128(lowBits, _mm_srli_si128(lowBits, 2));
    if ((_mm_cvtsi128_si32(lowBits) & 1) == 0)
        out[63] = int16_t(out[63] ^ 1);
}

// MPEG intra reconstruction: c * f / 16 truncated toward zero from the exact
// 32-bit product, within -2048..2047; the DC by its scaler within the same
// range; mismatch control on every block that is not all zero.
void DequantMPEGIntraBlock(const int16_t* in, int16_t* out, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                           int32_t chromaDcScaler, const QuantTable* table)
{
    const int16_t* f = MmxQuantTable_Row(table, QuantIndex(q));
    const __m128i lo = _mm_set1_epi16(-2048), hi = _mm_set1_epi16(2047);
    const __m128i fifteen = _mm_set1_epi32(15);
    const int32_t scaler = int16_t(blockIndex) >= 4 ? chromaDcScaler : lumaDcScaler;
    const int16_t dc = int16_t(Saturate12(int32_t(in[0]) * scaler));
    __m128i lowBits = _mm_setzero_si128(), nonZero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(in + k), w = Load(f + k);
        const __m128i pl = _mm_mullo_epi16(c, w), ph = _mm_mulhi_epi16(c, w);
        __m128i p0 = _mm_unpacklo_epi16(pl, ph), p1 = _mm_unpackhi_epi16(pl, ph);
        p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_and_si128(_mm_srai_epi32(p0, 31), fifteen)), 4);
        p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_and_si128(_mm_srai_epi32(p1, 31), fifteen)), 4);
        __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(p0, p1), hi), lo);
        if (k == 0)
            v = _mm_insert_epi16(v, dc, 0);
        lowBits = _mm_xor_si128(lowBits, v);
        nonZero = _mm_or_si128(nonZero, v);
        Store(out + k, v);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(nonZero, _mm_setzero_si128())) != 0xFFFF)
        MismatchControl(out, lowBits);
}

// MPEG inter reconstruction: (2|c| + 1) f, saturated to 16 bits, over 16;
// the doubling saturates too, so no level changes sign. Mismatch control on
// every block.
void DequantMPEGInterBlock(const int16_t* in, int16_t* out, int32_t q, const QuantTable* table)
{
    const int16_t* f = MmxQuantTable_Row(table, QuantIndex(q));
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i lowBits = zero;
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(in + k), w = Load(f + k);
        const __m128i a = AbsSat(c);
        const __m128i t = _mm_adds_epi16(_mm_adds_epi16(a, a), one);
        const __m128i pl = _mm_mullo_epi16(t, w), ph = _mm_mulhi_epi16(t, w);
        const __m128i p = _mm_packs_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpackhi_epi16(pl, ph));
        __m128i v = _mm_srai_epi16(p, 4);
        v = ApplySign(v, _mm_srai_epi16(c, 15));
        v = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), v);
        lowBits = _mm_xor_si128(lowBits, v);
        Store(out + k, v);
    }
    MismatchControl(out, lowBits);
}

}  // namespace

int32_t QuantH263_Inter_MMX(const int16_t* src, int16_t* dst, int32_t q, const QuantTable*)
{
    return QuantInter(src, dst, q);
}

int32_t QuantH263_Inter_SSE2(const int16_t* src, int16_t* dst, int32_t q, const QuantTable*)
{
    return QuantInter(src, dst, q);
}

int32_t QuantH263_Intra_MMX(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler, const QuantTable*)
{
    return QuantIntra(src, dst, q, dcScaler);
}

int32_t QuantH263_Intra_MMXEXT(const int16_t* src, int16_t* dst, int32_t q, int32_t dcScaler, const QuantTable*)
{
    return QuantIntra(src, dst, q, dcScaler);
}

void DequantH263_Inter_MMX(int16_t* blk, int32_t q, const QuantTable*)
{
    DequantH263Block(blk, blk, q);
}

void DequantH263_Inter_SSE2(int16_t* blk, int32_t q, const QuantTable*)
{
    DequantH263Block(blk, blk, q);
}

void DequantH263_InterCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, const QuantTable*)
{
    DequantH263Block(levels, out, q);
}

void DequantH263_InterCopy_SSE2(const int16_t* levels, int16_t* out, int32_t q, const QuantTable*)
{
    DequantH263Block(levels, out, q);
}

void DequantMPEG_Intra_MMX(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                           int32_t chromaDcScaler, const QuantTable* table)
{
    DequantMPEGIntraBlock(blk, blk, q, blockIndex, lumaDcScaler, chromaDcScaler, table);
}

void DequantMPEG_IntraCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex,
                               int32_t lumaDcScaler, int32_t chromaDcScaler, const QuantTable* table)
{
    DequantMPEGIntraBlock(levels, out, q, blockIndex, lumaDcScaler, chromaDcScaler, table);
}

void DequantMPEG_Inter_MMX(int16_t* blk, int32_t q, const QuantTable* table)
{
    DequantMPEGInterBlock(blk, blk, q, table);
}

void DequantMPEG_InterCopy_MMX(const int16_t* levels, int16_t* out, int32_t q, const QuantTable* table)
{
    DequantMPEGInterBlock(levels, out, q, table);
}

// --- members no installer uses ---

// The intra DC by the scaler of its block, within -2048..2047 like every
// other coefficient; the AC as the inter form.
void DequantH263_Intra_MMX(int16_t* blk, int32_t q, int32_t blockIndex, int32_t lumaDcScaler,
                           int32_t chromaDcScaler, const QuantTable*)
{
    const int16_t dc = int16_t(Saturate12(int32_t(blk[0]) * (blockIndex <= 3 ? lumaDcScaler : chromaDcScaler)));
    DequantH263Block(blk, blk, q);
    blk[0] = dc;
}

// The same values with the SSE4.1 (and SSSE3) instructions that fit them: the
// magnitude capped at 1024 by an unsigned minimum (so that -32768 caps too),
// the product limited to 2047, or 2048 for a negative level, by another, and
// the sign put back, zero for a zero level, in one step; the DC blended in.
INTEL_TARGET_SSE4_1 void DequantH263_IntraCopy_SSE4(const int16_t* levels, int16_t* out, int32_t q,
                                                    int32_t blockIndex, int32_t lumaDcScaler,
                                                    int32_t chromaDcScaler, const QuantTable*)
{
    const int32_t dc = Saturate12(int32_t(levels[0]) * (blockIndex <= 3 ? lumaDcScaler : chromaDcScaler));
    const __m128i twoQ = _mm_set1_epi16(int16_t(2 * q)), odd = _mm_set1_epi16(int16_t((q - 1) | 1));
    const __m128i cap = _mm_set1_epi16(1024), limit = _mm_set1_epi16(2047);
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(levels + k);
        const __m128i a = _mm_min_epu16(_mm_abs_epi16(c), cap);
        __m128i m = _mm_add_epi16(_mm_mullo_epi16(a, twoQ), odd);  // at most 63519, unsigned
        m = _mm_min_epu16(m, _mm_sub_epi16(limit, _mm_srai_epi16(c, 15)));
        __m128i v = _mm_sign_epi16(m, c);
        if (k == 0)
            v = _mm_blend_epi16(v, _mm_cvtsi32_si128(dc), 1);
        Store(out + k, v);
    }
}

// The older format's table dequantisers give their portable twins' values
// bit for bit: the product shifted right by 4 (rounding down), its low 16
// bits kept, no limit and no mismatch control, as that format's decoder
// expects. Bits 4 to 19 of a product are the low 16 bits of the shifted value.
void DequantMPEG_IntraTable_MMX(const int16_t* levels, int16_t* out, int32_t q, int32_t blockIndex)
{
    const int16_t dc = int16_t(int32_t(levels[0]) * gDCScalerTable[q][blockIndex]);
    const int16_t* row = gIntraDequantTable[q];
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(levels + k), w = Load(row + k);
        __m128i v = _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(c, w), 4), _mm_slli_epi16(_mm_mulhi_epi16(c, w), 12));
        if (k == 0)
            v = _mm_insert_epi16(v, dc, 0);
        Store(out + k, v);
    }
}

namespace {

// Bits 4 to 19 of four 32-bit products, sign-extended.
inline __m128i ShiftedLow16(__m128i p)
{
    return _mm_srai_epi32(_mm_slli_epi32(p, 12), 16);
}

}  // namespace

// (2c + sign(c)) w = 2 c w + sign(c) w, formed in 32 bits: 2c + sign(c) itself
// needs 17.
void DequantMPEG_InterTable_MMX(const int16_t* levels, int16_t* out, int32_t q)
{
    const int16_t* row = gInterDequantTable[q];
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) {
        const __m128i c = Load(levels + k), w = Load(row + k);
        const __m128i lo = _mm_mullo_epi16(c, w), hi = _mm_mulhi_epi16(c, w);
        const __m128i sign = _mm_srai_epi16(c, 15);
        const __m128i sw = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), ApplySign(w, sign));
        const __m128i swHigh = _mm_srai_epi16(sw, 15);
        const __m128i p0 = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(lo, hi), 1), _mm_unpacklo_epi16(sw, swHigh));
        const __m128i p1 = _mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(lo, hi), 1), _mm_unpackhi_epi16(sw, swHigh));
        Store(out + k, _mm_packs_epi32(ShiftedLow16(p0), ShiftedLow16(p1)));
    }
}

void IntelQuantizer_Install(VantoHooks* hooks, IntelLevel level)
{
    switch (level) {
    case kLevelMMX:
        // The MPEG dequantisers read the rows of the tables that the same
        // level's table functions (slots 435-440) make.
        KELO_HOOK(hooks, DequantMPEG_Intra, DequantMPEG_Intra_MMX);
        KELO_HOOK(hooks, DequantMPEG_Inter, DequantMPEG_Inter_MMX);
        KELO_HOOK(hooks, DequantMPEG_IntraCopy, DequantMPEG_IntraCopy_MMX);
        KELO_HOOK(hooks, DequantMPEG_InterCopy, DequantMPEG_InterCopy_MMX);
        KELO_HOOK(hooks, DequantH263_Inter, DequantH263_Inter_MMX);
        KELO_HOOK(hooks, DequantH263_InterCopy, DequantH263_InterCopy_MMX);
        KELO_HOOK(hooks, QuantH263_Inter, QuantH263_Inter_MMX);
        KELO_HOOK(hooks, QuantH263_Intra, QuantH263_Intra_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(hooks, QuantH263_Intra, QuantH263_Intra_MMXEXT);
        break;
    case kLevelSSE2:
        KELO_HOOK(hooks, DequantH263_Inter, DequantH263_Inter_SSE2);
        KELO_HOOK(hooks, DequantH263_InterCopy, DequantH263_InterCopy_SSE2);
        KELO_HOOK(hooks, QuantH263_Inter, QuantH263_Inter_SSE2);
        break;
    }
}
