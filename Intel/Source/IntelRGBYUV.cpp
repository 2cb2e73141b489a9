#include "IntelRGBYUV.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "../../core/Plane.h"
#include "../../core/VantoPixMap.h"
#include "../../pixel/RGBYUV.h"
#include "IntelHooks.h"

namespace {

inline __m128i Load32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i Load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

struct StorePlain {
    static void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

// The packed output goes to the caller's buffer and is not read back here;
// the driver's fence orders these weakly ordered stores before the picture
// is handed on.
struct StoreStream {
    static void Store16(uint8_t* p, __m128i v)
    {
#if defined(__x86_64__)
        _mm_stream_si64(reinterpret_cast<long long*>(p), _mm_cvtsi128_si64(v));
        _mm_stream_si64(reinterpret_cast<long long*>(p + 8), _mm_cvtsi128_si64(_mm_srli_si128(v, 8)));
#else
        for (int i = 0; i < 4; i++, v = _mm_srli_si128(v, 4))
            _mm_stream_si32(reinterpret_cast<int*>(p + 4 * i), _mm_cvtsi128_si32(v));
#endif
    }
};

template <bool kUyvy, class Store>
void Set4x2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
            uint8_t* out1)
{
    const __m128i uv = _mm_unpacklo_epi8(Load32(u), Load32(v));  // U0 V0 U1 V1 ...
    const __m128i l0 = Load64(y0), l1 = Load64(y1);
    if (kUyvy) {
        Store::Store16(out0, _mm_unpacklo_epi8(uv, l0));
        Store::Store16(out1, _mm_unpacklo_epi8(uv, l1));
    } else {
        Store::Store16(out0, _mm_unpacklo_epi8(l0, uv));
        Store::Store16(out1, _mm_unpacklo_epi8(l1, uv));
    }
}

// Pixel pairs [from, pairs) of one output row by the portable rule, and the
// pair that completes an odd width (tailBytes of it: 4, 2 or 0).
template <bool kUyvy>
void PackRowRest(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t from,
                 int32_t pairs, int tailBytes)
{
    constexpr int kY0 = kUyvy ? 1 : 0, kCb = kUyvy ? 0 : 1, kY1 = kUyvy ? 3 : 2, kCr = kUyvy ? 2 : 3;
    for (int32_t c = from; c < pairs + (tailBytes ? 1 : 0); c++) {
        uint8_t pair[4];
        pair[kY0] = luma[2 * c];
        pair[kY1] = luma[2 * c + 1];
        pair[kCb] = cb[c];
        pair[kCr] = cr[c];
        std::memcpy(out + 4 * c, pair, c < pairs ? 4 : size_t(tailBytes));
    }
}

inline const uint8_t* Row(const Plane* p, ptrdiff_t row)
{
    return p->origin + row * p->stride;
}

inline uint8_t* RowW(Plane* p, ptrdiff_t row)
{
    return p->origin + row * p->stride;
}

inline uint8_t* PixRow(const VantoPixMap* pix, int64_t row)
{
    return static_cast<uint8_t*>(pix->base) + ptrdiff_t(row * pix->rowBytes);
}

// The writer comes from the library's table, slot 967 (YUYV) or 966 (UYVY):
// an installer that puts a driver into the table puts its level's writer
// beside it, and the writers of the two levels differ only in how they
// store. The non-temporal ones are weakly ordered, so every driver ends with
// a fence, whichever writer ran.
template <bool kUyvy, class Writer>
void ConvertOut422(const Plane* yp, const Plane* cbp, const Plane* crp, const VantoPixMap* dst, Writer writer)
{
    const int32_t w = dst->right, h = dst->bottom;
    const int32_t blocks = w / 8, pairs = w >> 1;
    const int tailBytes = (w & 1) ? (int64_t(dst->rowBytes) >= 2 * (int64_t(w) + 1) ? 4 : 2) : 0;
    for (int32_t r = 0; 2 * r + 1 < h; r++) {
        const uint8_t* l0 = Row(yp, 2 * r);
        const uint8_t* l1 = Row(yp, 2 * r + 1);
        const uint8_t* cb = Row(cbp, r);
        const uint8_t* cr = Row(crp, r);
        uint8_t* o0 = PixRow(dst, 2 * int64_t(r));
        uint8_t* o1 = PixRow(dst, 2 * int64_t(r) + 1);
        for (int32_t b = 0; b < blocks; b++)
            writer(l0 + 8 * b, l1 + 8 * b, cb + 4 * b, cr + 4 * b, o0 + 16 * b, o1 + 16 * b);
        PackRowRest<kUyvy>(l0, cb, cr, o0, 4 * blocks, pairs, tailBytes);
        PackRowRest<kUyvy>(l1, cb, cr, o1, 4 * blocks, pairs, tailBytes);
    }
    if (h & 1)
        PackRowRest<kUyvy>(Row(yp, h - 1), Row(cbp, h >> 1), Row(crp, h >> 1), PixRow(dst, h - 1), 0, pairs,
                           tailBytes);
    _mm_sfence();
}

// A call through the slot for every 8 x 2 block costs the driver half as many
// instructions again as the writing itself, so the writers of this file,
// which the installers put into the slots, run inline; any other writer the
// table holds is called through it.
template <bool kUyvy, class Store>
struct InlineWriter {
    void operator()(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                    uint8_t* out1) const
    {
        Set4x2<kUyvy, Store>(y0, y1, u, v, out0, out1);
    }
};

template <bool kUyvy>
void ConvertOut422(const Plane* yp, const Plane* cbp, const Plane* crp, const VantoPixMap* dst)
{
    if (dst->right <= 0 || dst->bottom <= 0 || !dst->base)
        return;
    const Set4x2Fn writer = kUyvy ? gHooks.Set_4x2_UYVY_Pixels : gHooks.Set_4x2_YUYV_Pixels;
    if (writer == (kUyvy ? Set_4x2_UYVY_Pixels_MMXEXT : Set_4x2_YUYV_Pixels_MMXEXT))
        ConvertOut422<kUyvy>(yp, cbp, crp, dst, InlineWriter<kUyvy, StoreStream>());
    else if (writer == (kUyvy ? Set_4x2_UYVY_Pixels_MMX : Set_4x2_YUYV_Pixels_MMX))
        ConvertOut422<kUyvy>(yp, cbp, crp, dst, InlineWriter<kUyvy, StorePlain>());
    else
        ConvertOut422<kUyvy>(yp, cbp, crp, dst, writer);
}

struct Rect {
    const uint8_t* src;
    int32_t width, height;
};

// The driver's test: a picture the whole-picture kernels take, or null.
bool KernelTakes(const VantoPixMap* src, int bytesPerPixel, int32_t minRows, Rect* rect)
{
    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    if (!src->base || w <= 0 || (w & 15) != 0 || h < minRows || (h & 1) != 0)
        return false;
    rect->src = PixRow(src, src->top) + ptrdiff_t(src->left) * bytesPerPixel;
    rect->width = w;
    rect->height = h;
    return true;
}

// Y = ((25 B + 129 G + 66 R) >> 8) + 16 per pixel; Cb and Cr from the sums of
// each 2 x 2 block, ((112 B - 74 G - 38 R) >> 10) + 128 and
// ((-18 B - 94 G + 112 R) >> 10) + 128. Pixels are read as 32-bit words
// whose fourth byte (the next pixel's first) is weighted 0.
alignas(16) const int16_t kLumaCoeffs[8] = {25, 129, 66, 0, 25, 129, 66, 0};
alignas(16) const int16_t kCbCoeffs[8] = {112, -74, -38, 0, 112, -74, -38, 0};
alignas(16) const int16_t kCrCoeffs[8] = {-18, -94, 112, 0, -18, -94, 112, 0};

inline __m128i LoadCoeffs(const int16_t* c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(c));
}

inline __m128i PairSums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four pixels from p as 16-bit (B, G, R, x): pixels 0, 1 in lo, 2, 3 in hi.
// Sixteen bytes are read at once except in a row's last group, whose twelve
// bytes are copied so that nothing past the row is read.
inline void LoadBgr4(const uint8_t* p, bool lastOfRow, __m128i* lo, __m128i* hi)
{
    __m128i v;
    if (lastOfRow) {
        alignas(16) uint8_t tail[16] = {};
        std::memcpy(tail, p, 12);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    } else {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // Pixel i starts at byte 3 i: one 32-bit lane per pixel.
    const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    const __m128i px = _mm_unpacklo_epi64(ab, cd);
    *lo = _mm_unpacklo_epi8(px, _mm_setzero_si128());
    *hi = _mm_unpackhi_epi8(px, _mm_setzero_si128());
}

inline void StoreLuma4(uint8_t* p, __m128i lo, __m128i hi)
{
    const __m128i k = LoadCoeffs(kLumaCoeffs);
    __m128i y = PairSums(_mm_madd_epi16(lo, k), _mm_madd_epi16(hi, k));
    y = _mm_add_epi32(_mm_srai_epi32(y, 8), _mm_set1_epi32(16));
    y = _mm_packs_epi32(y, y);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(y, y));
    std::memcpy(p, &bytes, 4);
}

void BGR24Kernel(const Rect& rect, int32_t rowBytes, Plane* yp, Plane* cbp, Plane* crp)
{
    const __m128i kCb = LoadCoeffs(kCbCoeffs), kCr = LoadCoeffs(kCrCoeffs);
    for (int32_t r = 0; r < rect.height / 2; r++) {
        const uint8_t* s0 = rect.src + ptrdiff_t(2 * r) * rowBytes;
        const uint8_t* s1 = s0 + rowBytes;
        uint8_t* y0 = RowW(yp, 2 * r);
        uint8_t* y1 = RowW(yp, 2 * r + 1);
        uint8_t* cb = RowW(cbp, r);
        uint8_t* cr = RowW(crp, r);
        for (int32_t x = 0; x < rect.width; x += 4) {
            const bool last = x + 4 == rect.width;
            __m128i a0, a1, b0, b1;
            LoadBgr4(s0 + 3 * x, last, &a0, &a1);
            LoadBgr4(s1 + 3 * x, last, &b0, &b1);
            StoreLuma4(y0 + x, a0, a1);
            StoreLuma4(y1 + x, b0, b1);
            // Sums over each 2 x 2 block: rows added, then the two pixels.
            __m128i s = _mm_add_epi16(a0, b0), t = _mm_add_epi16(a1, b1);
            s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
            t = _mm_add_epi16(t, _mm_srli_si128(t, 8));
            const __m128i sums = _mm_unpacklo_epi64(s, t);
            __m128i c = PairSums(_mm_madd_epi16(sums, kCb), _mm_madd_epi16(sums, kCr));  // Cb0 Cb1 Cr0 Cr1
            c = _mm_add_epi32(_mm_srai_epi32(c, 10), _mm_set1_epi32(128));
            c = _mm_packs_epi32(c, c);
            const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(c, c));
            cb[x / 2] = uint8_t(bytes);
            cb[x / 2 + 1] = uint8_t(bytes >> 8);
            cr[x / 2] = uint8_t(bytes >> 16);
            cr[x / 2 + 1] = uint8_t(bytes >> 24);
        }
    }
}

// Eight chroma words (U0 V0 U1 V1 ...) of two registers into eight U and
// eight V bytes.
inline void SplitChroma(__m128i lo, __m128i hi, uint8_t* u, uint8_t* v)
{
    const __m128i ulo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), uhi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    const __m128i vlo = _mm_srli_epi32(lo, 16), vhi = _mm_srli_epi32(hi, 16);
    const __m128i uw = _mm_packs_epi32(ulo, uhi), vw = _mm_packs_epi32(vlo, vhi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(uw, uw));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(vw, vw));
}

// Sixteen pixels of two rows per step: luma copied, chroma (a + b) >> 1 over
// the row pair, exactly as the portable converters.
template <bool kUyvy>
void Packed422Kernel(const Rect& rect, int32_t rowBytes, Plane* yp, Plane* cbp, Plane* crp)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    auto luma = [&](__m128i v) { return kUyvy ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, lowBytes); };
    auto chroma = [&](__m128i v) { return kUyvy ? _mm_and_si128(v, lowBytes) : _mm_srli_epi16(v, 8); };
    for (int32_t r = 0; r < rect.height / 2; r++) {
        const uint8_t* s0 = rect.src + ptrdiff_t(2 * r) * rowBytes;
        const uint8_t* s1 = s0 + rowBytes;
        uint8_t* y0 = RowW(yp, 2 * r);
        uint8_t* y1 = RowW(yp, 2 * r + 1);
        uint8_t* cb = RowW(cbp, r);
        uint8_t* cr = RowW(crp, r);
        for (int32_t x = 0; x < rect.width; x += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(luma(a0), luma(a1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(luma(b0), luma(b1)));
            const __m128i c0 = _mm_srli_epi16(_mm_add_epi16(chroma(a0), chroma(b0)), 1);
            const __m128i c1 = _mm_srli_epi16(_mm_add_epi16(chroma(a1), chroma(b1)), 1);
            SplitChroma(c0, c1, cb + x / 2, cr + x / 2);
        }
    }
}

typedef void (*PictureKernel)(const Rect& rect, int32_t rowBytes, Plane* y, Plane* cb, Plane* cr);

template <int kBytesPerPixel, int32_t kMinRows, PictureKernel kKernel,
          void (*kPortable)(VantoPixMap*, Plane*, Plane*, Plane*)>
void ConvertInDriver(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    Rect rect;
    if (KernelTakes(src, kBytesPerPixel, kMinRows, &rect))
        kKernel(rect, src->rowBytes, y, cb, cr);
    else
        kPortable(src, y, cb, cr);
}

}  // namespace

void Set_4x2_UYVY_Pixels_MMX(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                             uint8_t* out0, uint8_t* out1)
{
    Set4x2<true, StorePlain>(y0, y1, u, v, out0, out1);
}

void Set_4x2_YUYV_Pixels_MMX(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                             uint8_t* out0, uint8_t* out1)
{
    Set4x2<false, StorePlain>(y0, y1, u, v, out0, out1);
}

void Set_4x2_UYVY_Pixels_MMXEXT(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                uint8_t* out0, uint8_t* out1)
{
    Set4x2<true, StoreStream>(y0, y1, u, v, out0, out1);
}

void Set_4x2_YUYV_Pixels_MMXEXT(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                uint8_t* out0, uint8_t* out1)
{
    Set4x2<false, StoreStream>(y0, y1, u, v, out0, out1);
}

void YUV420_to_YUYV_Packed_MMX(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOut422<false>(y, cb, cr, dst);
}

void YUV420_to_UYVY_Packed_MMX(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOut422<true>(y, cb, cr, dst);
}

void YUV420_to_YUYV_Packed_MMXEXT(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOut422<false>(y, cb, cr, dst);
}

void YUV420_to_UYVY_Packed_MMXEXT(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOut422<true>(y, cb, cr, dst);
}

void ConvertIn_BGR24_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInDriver<3, 4, BGR24Kernel, ConvertIn_BGR24>(src, y, cb, cr);
}

void YUYV422PackedToYUV420_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInDriver<2, 2, Packed422Kernel<false>, ConvertIn_YUYV>(src, y, cb, cr);
}

void UYVY422PackedToYUV420_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInDriver<2, 2, Packed422Kernel<true>, ConvertIn_UYVY>(src, y, cb, cr);
}

void IntelRGBYUV_Install(VantoHooks* hooks, IntelLevel level)
{
    // Each level puts its output drivers and its writers in together.
    switch (level) {
    case kLevelMMX:
        KELO_HOOK(hooks, YUV420_to_YUYV_Packed, YUV420_to_YUYV_Packed_MMX);
        KELO_HOOK(hooks, YUV420_to_UYVY_Packed, YUV420_to_UYVY_Packed_MMX);
        KELO_HOOK(hooks, ConvertIn_BGR24, ConvertIn_BGR24_MMX);
        KELO_HOOK(hooks, ConvertIn_YUYV, YUYV422PackedToYUV420_MMX);
        KELO_HOOK(hooks, ConvertIn_UYVY, UYVY422PackedToYUV420_MMX);
        KELO_HOOK(hooks, Set_4x2_UYVY_Pixels, Set_4x2_UYVY_Pixels_MMX);
        KELO_HOOK(hooks, Set_4x2_YUYV_Pixels, Set_4x2_YUYV_Pixels_MMX);
        break;
    case kLevelMMXEXT:
        KELO_HOOK(hooks, YUV420_to_YUYV_Packed, YUV420_to_YUYV_Packed_MMXEXT);
        KELO_HOOK(hooks, YUV420_to_UYVY_Packed, YUV420_to_UYVY_Packed_MMXEXT);
        KELO_HOOK(hooks, Set_4x2_UYVY_Pixels, Set_4x2_UYVY_Pixels_MMXEXT);
        KELO_HOOK(hooks, Set_4x2_YUYV_Pixels, Set_4x2_YUYV_Pixels_MMXEXT);
        break;
    case kLevelSSE2:
        break;
    }
}
