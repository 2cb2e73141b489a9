/*
 * Converts between the decoder's three 4:2:0 planes and caller pixel maps. Output goes to packed
 * RGB of several byte orders and depths, to packed 4:2:2, to contiguous planar pictures or to a
 * block of plane references; input comes from RGB, packed 4:2:2 and planar sources. Colour maths
 * runs in 16.16 fixed point, with FixToInt flooring each value and ClampPixel saturating it. Each
 * pixel format is a small struct whose Put or Get a shared template calls per pixel. The planar
 * input paths reach the copy through the ConvertIn_PlanarCopy slot of gHooks, while
 * ConvertIn_SourceFits and ConvertIn_PlanarChromaEdge check bounds and fill the odd last chroma
 * column and row that the copy leaves out.
 */
#include "RGBYUV.h"

#include <algorithm>
#include <cstddef>

#include "../core/ClampTables.h"
#include "../core/Plane.h"
#include "../core/VantoHooks.h"

namespace {

// --- fixed-point arithmetic ------------------------------------------------------

// floor(v / 65536) for the 16.16 products below. The bias lifts every product
// the matrices can give (|v| < 2^25) above zero so that the shift never meets a
// negative value, and is taken off again afterwards.
constexpr int32_t kFixBias = 1024;

// For example, v = 98304 (1.5) gives (98304 + 67108864) >> 16 = 1025, minus 1024 is 1. v = -98304
// gives 1022 - 1024 = -2. The result is the floor on both sides of zero.
inline int32_t FixToInt(int32_t v)
{
    return ((v + (kFixBias << 16)) >> 16) - kFixBias;
}

struct Rgb {
    int32_t r, g, b;
};

// The chroma contributions to R, G and B of one Cb, Cr pair, shared by the two
// pixels of a pair.
struct ChromaTerms {
    int32_t r, g, b;
};

// Cb and Cr are re-centred on 128 first, so neutral chroma gives three zero terms and a grey
// pixel. The terms stay in 16.16 and are added to the luma term before flooring.
inline ChromaTerms ChromaTermsOf(int32_t cb, int32_t cr)
{
    cb -= 128;
    cr -= 128;
    return {104597 * cr, -25674 * cb - 53279 * cr, 132201 * cb};
}

// Luma is offset by 16 before scaling. With neutral chroma, y = 16 gives 0, and y = 235 gives
// 76309 * 219 = 16711671, which floors to 254. Each channel is then saturated to 0..255.
inline Rgb YuvToRgb(int32_t y, const ChromaTerms& t)
{
    int32_t l = 76309 * (y - 16);
    return {ClampPixel(FixToInt(l + t.r)), ClampPixel(FixToInt(l + t.g)), ClampPixel(FixToInt(l + t.b))};
}

// The weights sum to 56282, so white (255, 255, 255) gives 14351910, which floors to 218, plus 16
// is 234. Black gives 16.
inline uint8_t LumaOf(const Rgb& c)
{
    return ClampPixel(FixToInt(16829 * c.r + 33038 * c.g + 6415 * c.b) + 16);
}

// The three weights sum to zero, as they do in CrOf, so any grey input (r = g = b) gives exactly
// 128.
inline uint8_t CbOf(const Rgb& c)
{
    return ClampPixel(FixToInt(-9714 * c.r - 19070 * c.g + 28784 * c.b) + 128);
}

inline uint8_t CrOf(const Rgb& c)
{
    return ClampPixel(FixToInt(28784 * c.r - 24103 * c.g - 4681 * c.b) + 128);
}

// --- addressing ----------------------------------------------------------------------

inline const uint8_t* PlaneRow(const Plane* p, int32_t row)
{
    // The row offset is formed in ptrdiff_t, so row * stride is not limited to int32.
    return p->origin + ptrdiff_t(row) * p->stride;
}

inline uint8_t* PlaneRowW(Plane* p, int32_t row)
{
    return p->origin + ptrdiff_t(row) * p->stride;
}

inline uint8_t* PixRow(const VantoPixMap* pix, int64_t row)
{
    // The row is 64-bit, so its product with rowBytes is taken in at least 64 bits before it
    // becomes a pointer offset.
    return static_cast<uint8_t*>(pix->base) + ptrdiff_t(row * pix->rowBytes);
}

// Rows go one by one through the BlockMoveData hook, with the source first and the destination
// second. A row count of zero or less copies nothing.
void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int32_t width,
              int32_t rows)
{
    for (int32_t r = 0; r < rows; r++)
        gHooks.BlockMoveData(src + r * srcStride, dst + r * dstStride, width);
}

// Where the planes of a contiguous planar picture of `height` rows lie.
struct PlanarLayout {
    int64_t secondOffset;  // first chroma plane
    int64_t thirdOffset;   // second chroma plane
    int32_t chromaPitch;
};

// Example: rowBytes 16 and height 5 give chromaPitch 8, secondOffset 80 and thirdOffset 80 + 8 * 3
// = 104.
PlanarLayout PlanarLayoutOf(int32_t rowBytes, int32_t height)
{
    PlanarLayout lay;
    lay.chromaPitch = rowBytes / 2;
    lay.secondOffset = int64_t(rowBytes) * height;
    // A chroma plane has a row for the odd last luma row too.
    lay.thirdOffset = lay.secondOffset + int64_t(lay.chromaPitch) * ((int64_t(height) + 1) / 2);
    return lay;
}

// --- output: RGB with chroma repeated over each 2x2 group ---------------------------------

struct OutRGB24 {
    static constexpr int kBytes = 3;
    static void Put(uint8_t* p, const Rgb& c) { p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b); }
};
struct OutBGR24 {
    static constexpr int kBytes = 3;
    static void Put(uint8_t* p, const Rgb& c) { p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r); }
};
// R, G, B into bytes 1-3; byte 0 keeps what the caller's buffer held.
struct OutXRGBKeep {
    static constexpr int kBytes = 4;
    static void Put(uint8_t* p, const Rgb& c) { p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b); }
};
struct OutRGBA {
    static constexpr int kBytes = 4;
    // The fourth byte is stored as zero here and in OutBGRA, OutARGB and OutABGR; only OutXRGBKeep
    // leaves it untouched.
    static void Put(uint8_t* p, const Rgb& c)
    {
        p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 0;
    }
};
struct OutBGRA {
    static constexpr int kBytes = 4;
    static void Put(uint8_t* p, const Rgb& c)
    {
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 0;
    }
};
struct OutARGB {
    static constexpr int kBytes = 4;
    static void Put(uint8_t* p, const Rgb& c)
    {
        p[0] = 0, p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b);
    }
};
struct OutABGR {
    static constexpr int kBytes = 4;
    static void Put(uint8_t* p, const Rgb& c)
    {
        p[0] = 0, p[1] = uint8_t(c.b), p[2] = uint8_t(c.g), p[3] = uint8_t(c.r);
    }
};
struct OutRGB555 {
    static constexpr int kBytes = 2;
    static void Put(uint8_t* p, const Rgb& c)
    {
        // Each channel keeps its top five bits. r << 7 masked to bits 10-14 equals (r >> 3) << 10,
        // and g << 2 masked to bits 5-9 equals (g >> 3) << 5. Bit 15 stays clear, and the word is
        // stored low byte first, so pure red (255, 0, 0) gives 0x7C00, stored as bytes 0x00 then
        // 0x7C.
        uint32_t w = ((uint32_t(c.r) << 7) & 0x7C00) | ((uint32_t(c.g) << 2) & 0x03E0) | (uint32_t(c.b) >> 3);
        p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
    }
};
struct OutRGB565 {
    static constexpr int kBytes = 2;
    static void Put(uint8_t* p, const Rgb& c)
    {
        // Green keeps six bits: (g << 3) & 0x07E0 equals (g >> 2) << 5. Red takes bits 11-15 and
        // blue bits 0-4.
        uint32_t w = ((uint32_t(c.r) >> 3) << 11) | ((uint32_t(c.g) << 3) & 0x07E0) | (uint32_t(c.b) >> 3);
        p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
    }
};

template <class Out>
void ConvertOutRepeated(const Plane* yp, const Plane* cbp, const Plane* crp, const VantoPixMap* dst)
{
    // The picture is dst->right by dst->bottom, counted from row 0 and column 0 of both the planes
    // and the map. Rows y and y + 1 share chroma row y >> 1.
    const int32_t w = dst->right, h = dst->bottom;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* luma = PlaneRow(yp, y);
        const uint8_t* cb = PlaneRow(cbp, y >> 1);
        const uint8_t* cr = PlaneRow(crp, y >> 1);
        uint8_t* out = PixRow(dst, y);
        int32_t x = 0;
        // Columns x and x + 1 share chroma column x >> 1, so each Cb, Cr pair's terms are computed
        // once for two pixels.
        for (; x + 1 < w; x += 2) {
            ChromaTerms t = ChromaTermsOf(cb[x >> 1], cr[x >> 1]);
            Out::Put(out + x * Out::kBytes, YuvToRgb(luma[x], t));
            Out::Put(out + (x + 1) * Out::kBytes, YuvToRgb(luma[x + 1], t));
        }
        // An odd width ends with a single pixel on chroma column x >> 1; w = 5 ends at x = 4 with
        // column 2.
        if (x < w)
            Out::Put(out + x * Out::kBytes, YuvToRgb(luma[x], ChromaTermsOf(cb[x >> 1], cr[x >> 1])));
    }
}

// One 5-bit channel of the dithered x555 layout from its 16.16 value: the
// value limited to 0..248, plus on odd pixels its low three bits.
inline uint32_t Dithered5(int32_t fixed, bool odd)
{
    // The value is clamped to 0..248, and odd pixels add the unclamped value's low three bits
    // before the shift. For example, v = 100 gives 12 on even pixels and (100 + 4) >> 3 = 13 on
    // odd ones. v = 300 gives 31 on both, since 248 + 4 = 252 still shifts to 31.
    const int32_t v = FixToInt(fixed);
    return uint32_t(std::min(std::max(v, 0), 248) + (odd ? (v & 7) : 0)) >> 3;
}

// --- output: packed 4:2:2 -----------------------------------------------------------------

// kY0, kCb, kY1, kCr: byte positions inside a four-byte pixel pair.
template <int kY0, int kCb, int kY1, int kCr>
void ConvertOut422(const Plane* yp, const Plane* cbp, const Plane* crp, const VantoPixMap* dst)
{
    const int32_t w = dst->right, h = dst->bottom;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    const int32_t pairs = w >> 1;
    // The pair that completes an odd row carries the luma sample right of the
    // picture; it is written whole only where the caller's rows have room.
    const int tailBytes = (w & 1) ? (int64_t(dst->rowBytes) >= 2 * (int64_t(w) + 1) ? 4 : 2) : 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* luma = PlaneRow(yp, y);
        const uint8_t* cb = PlaneRow(cbp, y >> 1);
        const uint8_t* cr = PlaneRow(crp, y >> 1);
        uint8_t* out = PixRow(dst, y);
        // Chroma column c serves luma samples 2c and 2c + 1, and both rows of a pair repeat the
        // same chroma row, with no averaging.
        for (int32_t c = 0; c < pairs; c++) {
            uint8_t* q = out + 4 * c;
            q[kY0] = luma[2 * c];
            q[kY1] = luma[2 * c + 1];
            q[kCb] = cb[c];
            q[kCr] = cr[c];
        }
        if (tailBytes) {
            uint8_t pair[4];
            pair[kY0] = luma[2 * pairs];
            pair[kY1] = luma[2 * pairs + 1];
            pair[kCb] = cb[pairs];
            pair[kCr] = cr[pairs];
            std::copy(pair, pair + tailBytes, out + 4 * pairs);
        }
    }
}

// --- output: contiguous planar --------------------------------------------------------------

void ConvertOutPlanar(const Plane* yp, const Plane* first, const Plane* second, const VantoPixMap* dst)
{
    const int32_t w = dst->right, h = dst->bottom;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    uint8_t* base = static_cast<uint8_t*>(dst->base);
    // Luma goes at the map's rowBytes pitch. The two chroma planes follow at half that pitch, with
    // heights rounded up, as PlanarLayoutOf places them.
    const PlanarLayout lay = PlanarLayoutOf(dst->rowBytes, h);
    CopyRows(yp->origin, yp->stride, base, dst->rowBytes, w, h);
    // An odd last chroma column has no room when rowBytes is odd and tight.
    const int32_t cw = std::min((w + 1) / 2, lay.chromaPitch);
    const int32_t ch = (h + 1) / 2;
    // The order of first and second decides which chroma plane lands at secondOffset;
    // ConvertOut_YV12 passes Cr first.
    CopyRows(first->origin, first->stride, base + lay.secondOffset, lay.chromaPitch, cw, ch);
    CopyRows(second->origin, second->stride, base + lay.thirdOffset, lay.chromaPitch, cw, ch);
}

// Entries 0, 1 and 2 receive the Y, Cb and Cr origins and strides. With offsets set, each origin
// is stored as its distance from the block's own address, which ConvertInByRef adds back.
void ConvertOutByRef(const Plane* yp, const Plane* cbp, const Plane* crp, PlanarRef* block, bool offsets)
{
    const Plane* planes[3] = {yp, cbp, crp};
    for (int i = 0; i < 3; i++) {
        uintptr_t at = reinterpret_cast<uintptr_t>(planes[i]->origin);
        if (offsets)
            at -= reinterpret_cast<uintptr_t>(block);  // wraps to the signed distance
        block[i].pointerOrOffset = intptr_t(at);
        block[i].rowBytes = planes[i]->stride;
    }
}

// --- input: RGB ---------------------------------------------------------------------------------

struct InRGB24 {
    static constexpr int kBytes = 3;
    static Rgb Get(const uint8_t* p) { return {p[0], p[1], p[2]}; }
};
struct InBGR24 {
    static constexpr int kBytes = 3;
    static Rgb Get(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct InXRGB32 {
    static constexpr int kBytes = 4;
    static Rgb Get(const uint8_t* p) { return {p[1], p[2], p[3]}; }
};
struct InBGRX32 {
    static constexpr int kBytes = 4;
    static Rgb Get(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};

// Luma from every pixel; chroma only on source rows with an odd index, one
// sample per pixel pair, from the pair's second pixel or from the average of
// both. An odd last column or row gives no chroma.
template <class In, bool kAverage>
void ConvertInRGB(const VantoPixMap* src, Plane* yp, Plane* cbp, Plane* crp)
{
    // The source is the map's left..right by top..bottom rectangle, and the destination planes are
    // written from their own origins.
    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    if (w <= 0 || h <= 0 || !src->base)
        return;
    const int32_t pairs = w >> 1, chromaRows = h >> 1;
    for (int32_t y = 0; y < h; y++) {
        // The pixel row is found from the absolute map row top + y, and the left edge is stepped
        // in whole pixels of In::kBytes.
        const uint8_t* row = PixRow(src, int64_t(src->top) + y) + ptrdiff_t(src->left) * In::kBytes;
        uint8_t* luma = PlaneRowW(yp, y);
        for (int32_t x = 0; x < w; x++)
            luma[x] = LumaOf(In::Get(row + x * In::kBytes));
        // With an even top this is the second row of each pair; with an odd
        // top the first. Either way the chroma row is y / 2.
        if (((uint32_t(src->top) + uint32_t(y)) & 1) == 0 || (y >> 1) >= chromaRows)
            continue;
        uint8_t* cb = PlaneRowW(cbp, y >> 1);
        uint8_t* cr = PlaneRowW(crp, y >> 1);
        for (int32_t c = 0; c < pairs; c++) {
            const Rgb odd = In::Get(row + (2 * c + 1) * In::kBytes);
            if (kAverage) {
                const Rgb even = In::Get(row + 2 * c * In::kBytes);
                // The two chroma values are averaged with truncation; 100 and 103 give 101.
                cb[c] = uint8_t((CbOf(even) + CbOf(odd)) / 2);
                cr[c] = uint8_t((CrOf(even) + CrOf(odd)) / 2);
            } else {
                cb[c] = CbOf(odd);
                cr[c] = CrOf(odd);
            }
        }
    }
}

// --- input: packed 4:2:2 ---------------------------------------------------------------------

// kY, kCb, kCr: byte positions of the first luma and of the chroma inside a
// four-byte pixel pair; the second luma follows two bytes after the first.
// Luma is copied for every pixel of the rectangle, including an odd last
// column and an odd last row; chroma is averaged over each row pair and
// produced for whole pixel pairs only.
template <int kY, int kCb, int kCr, bool kSigned>
void ConvertIn422(const VantoPixMap* src, Plane* yp, Plane* cbp, Plane* crp)
{
    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    if (w <= 0 || h <= 0 || !src->base)
        return;
    // Packed 4:2:2 has two bytes per pixel, so left pixels are 2 * left bytes.
    const ptrdiff_t leftBytes = 2 * ptrdiff_t(src->left);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* row = PixRow(src, int64_t(src->top) + y) + leftBytes;
        uint8_t* luma = PlaneRowW(yp, y);
        // Luma sample x sits at byte 2x + kY, so the second luma of a pair lies two bytes after
        // the first.
        for (int32_t x = 0; x < w; x++)
            luma[x] = row[2 * x + kY];
    }
    const int32_t pairs = w >> 1;
    // Chroma row r averages source rows top + 2r and top + 2r + 1 of the rectangle, rounding down;
    // bytes 100 and 103 give 101.
    for (int32_t r = 0; r < (h >> 1); r++) {
        const uint8_t* upper = PixRow(src, int64_t(src->top) + 2 * r) + leftBytes;
        const uint8_t* lower = PixRow(src, int64_t(src->top) + 2 * r + 1) + leftBytes;
        uint8_t* cb = PlaneRowW(cbp, r);
        uint8_t* cr = PlaneRowW(crp, r);
        for (int32_t c = 0; c < pairs; c++) {
            const uint8_t* a = upper + 4 * c;
            const uint8_t* b = lower + 4 * c;
            if (kSigned) {
                // Two's-complement chroma, re-centred on 128.
                cb[c] = uint8_t((int8_t(a[kCb]) + int8_t(b[kCb]) + 256) >> 1);
                cr[c] = uint8_t((int8_t(a[kCr]) + int8_t(b[kCr]) + 256) >> 1);
            } else {
                cb[c] = uint8_t((a[kCb] + b[kCb]) >> 1);
                cr[c] = uint8_t((a[kCr] + b[kCr]) >> 1);
            }
        }
    }
}

void ConvertInByRef(const VantoPixMap* src, Plane* yp, Plane* cbp, Plane* crp, bool offsets)
{
    if (!src->base)
        return;
    // The map's base holds three PlanarRef entries, Y, Cb and Cr in that order. With offsets set,
    // each is a distance from the block's address, the reverse of ConvertOutByRef.
    const PlanarRef* block = static_cast<const PlanarRef*>(src->base);
    const uint8_t* planes[3];
    for (int i = 0; i < 3; i++) {
        uintptr_t at = uintptr_t(block[i].pointerOrOffset);
        if (offsets)
            at += reinterpret_cast<uintptr_t>(block);
        planes[i] = reinterpret_cast<const uint8_t*>(at);
    }
    // Each entry's rowBytes is narrowed to int32. The rectangle is passed as the map's left and
    // top plus its width and height, so the copy hook does the rectangle offsets for every plane.
    gHooks.ConvertIn_PlanarCopy(planes[0], planes[1], planes[2], int32_t(block[0].rowBytes),
                                int32_t(block[1].rowBytes), int32_t(block[2].rowBytes), src->left, src->top,
                                src->right - src->left, src->bottom - src->top, yp, cbp, crp);
}

}  // namespace

// --- output entry points ------------------------------------------------------------------------

void ConvertOut_RGB555(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutRGB555>(y, cb, cr, dst);
}

void ConvertOut_RGB565(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutRGB565>(y, cb, cr, dst);
}

void ConvertOut_RGB24(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutRGB24>(y, cb, cr, dst);
}

void YUV420_to_RGBA8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutRGBA>(y, cb, cr, dst);
}

void YUV420_to_BGRA8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutBGRA>(y, cb, cr, dst);
}

void YUV420_to_ARGB8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutARGB>(y, cb, cr, dst);
}

void YUV420_to_ABGR8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutABGR>(y, cb, cr, dst);
}

// Odd pixels take the mean of the chroma samples either side of them, so the
// last odd pixel of an even width reads one chroma sample into the border.
void ConvertOut_BGR24(Plane* yp, Plane* cbp, Plane* crp, VantoPixMap* dst)
{
    // The picture is dst->right by dst->bottom, from row 0 and column 0. Bytes are stored in B, G,
    // R order.
    const int32_t w = dst->right, h = dst->bottom;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* luma = PlaneRow(yp, y);
        const uint8_t* cb = PlaneRow(cbp, y >> 1);
        const uint8_t* cr = PlaneRow(crp, y >> 1);
        uint8_t* out = PixRow(dst, y);
        for (int32_t x = 0; x < w; x++) {
            int32_t u, v;
            if (x & 1) {
                // For example, Cb 100 and 103 on either side give (100 + 103 + 1) >> 1 = 102.
                u = (cb[x >> 1] + cb[(x >> 1) + 1] + 1) >> 1;
                v = (cr[x >> 1] + cr[(x >> 1) + 1] + 1) >> 1;
            } else {
                u = cb[x >> 1];
                v = cr[x >> 1];
            }
            Rgb c = YuvToRgb(luma[x], ChromaTermsOf(u, v));
            out[3 * x] = uint8_t(c.b);
            out[3 * x + 1] = uint8_t(c.g);
            out[3 * x + 2] = uint8_t(c.r);
        }
    }
}

void YUV420_to_YUYV_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    // The template arguments are byte positions. YUYV is Y0 at 0, Cb at 1, Y1 at 2, Cr at 3; UYVY
    // is Cb at 0, Y0 at 1, Cr at 2, Y1 at 3.
    ConvertOut422<0, 1, 2, 3>(y, cb, cr, dst);
}

void YUV420_to_UYVY_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOut422<1, 0, 3, 2>(y, cb, cr, dst);
}

void ConvertOut_I420(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutPlanar(y, cb, cr, dst);
}

void ConvertOut_YV12(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    // Passing Cr as the first chroma plane puts it at secondOffset and Cb at thirdOffset.
    ConvertOutPlanar(y, cr, cb, dst);
}

void ConvertOut_PlanarPointers(Plane* y, Plane* cb, Plane* cr, PlanarRef* block)
{
    ConvertOutByRef(y, cb, cr, block, false);
}

void ConvertOut_PlanarByRef(Plane* y, Plane* cb, Plane* cr, PlanarRef* block)
{
    ConvertOutByRef(y, cb, cr, block, true);
}

// --- input entry points -------------------------------------------------------------------------

void ConvertIn_XRGB32Avg(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    // This form averages both pixels of a pair for chroma. ConvertIn_BGRX32 and ConvertIn_RGB24
    // take the pair's second pixel only.
    ConvertInRGB<InXRGB32, true>(src, y, cb, cr);
}

void ConvertIn_BGRX32(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInRGB<InBGRX32, false>(src, y, cb, cr);
}

void ConvertIn_RGB24(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInRGB<InRGB24, false>(src, y, cb, cr);
}

void ConvertIn_BGR24(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    // Unlike ConvertIn_RGB24, this averages the two pixels of each pair for chroma.
    ConvertInRGB<InBGR24, true>(src, y, cb, cr);
}

void ConvertIn_YUYV(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    // Luma is at byte 0 (second at 2), Cb at 1 and Cr at 3; ConvertIn_UYVY uses luma at 1, Cb at 0
    // and Cr at 2.
    ConvertIn422<0, 1, 3, false>(src, y, cb, cr);
}

void ConvertIn_UYVY(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertIn422<1, 0, 2, false>(src, y, cb, cr);
}

void ConvertIn_YUYVSigned(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertIn422<0, 1, 3, true>(src, y, cb, cr);
}

void ConvertIn_PlanarCopy(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t strideY,
                          int32_t strideCb, int32_t strideCr, int32_t left, int32_t top, int32_t width,
                          int32_t height, Plane* y, Plane* cb, Plane* cr)
{
    if (width <= 0 || height <= 0)
        return;
    // The luma rectangle starts top rows down and left bytes across the source Y plane.
    CopyRows(srcY + ptrdiff_t(top) * strideY + left, strideY, y->origin, y->stride, width, height);
    if (height > 1) {
        // Chroma starts at half the left and top, rounded down (left 5, top 3 give column 2, row
        // 1). It covers width >> 1 by height >> 1, so an odd last column or row is left for
        // ConvertIn_PlanarChromaEdge. A single-row rectangle reads no chroma.
        const ptrdiff_t cl = left >> 1, ct = top >> 1;
        CopyRows(srcCb + ct * strideCb + cl, strideCb, cb->origin, cb->stride, width >> 1, height >> 1);
        CopyRows(srcCr + ct * strideCr + cl, strideCr, cr->origin, cr->stride, width >> 1, height >> 1);
    }
}

void ConvertIn_I420(VantoPixMap* src, Plane* y, Plane* second, Plane* third)
{
    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    if (w <= 0 || h <= 0 || !src->base)
        return;
    // The planes are as tall as the picture that holds the rectangle, so a
    // rectangle below the top reads its luma from the Y plane, not from Cb.
    const uint8_t* base = static_cast<const uint8_t*>(src->base);
    // The chroma pitch is half of rowBytes, and both chroma planes are reached through the
    // PlanarCopy hook with that one pitch.
    const PlanarLayout lay = PlanarLayoutOf(src->rowBytes, src->bottom);
    gHooks.ConvertIn_PlanarCopy(base, base + lay.secondOffset, base + lay.thirdOffset, src->rowBytes,
                                lay.chromaPitch, lay.chromaPitch, src->left, src->top, w, h, y, second, third);
}

void ConvertIn_PlanarPointers(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInByRef(src, y, cb, cr, false);
}

void YUV420_BYREF_APPLE_to_YUV420(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    ConvertInByRef(src, y, cb, cr, true);
}

void ConvertIn_PlanarChromaEdge(const VantoPixMap* src, int32_t pixelFormat, int64_t byteCount, Plane* cb,
                                Plane* cr, int32_t* columns, int32_t* rows)
{
    // The reported size starts as the halved size that ConvertIn_PlanarCopy fills. It grows only
    // if an odd column or row is filled here. Example: w = 5 and h = 3 report 2 by 1, and if both
    // edges fit they become 3 by 2.
    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    *columns = w >> 1;
    *rows = h >> 1;
    // When width and height are both even ((w | h) & 1 is zero), the copy has already covered all
    // chroma.
    if ((pixelFormat != kPixI420 && pixelFormat != kPixYV12) || !src->base || src->left < 0 || src->top < 0 ||
        w <= 0 || h <= 0 || !((w | h) & 1))
        return;
    const PlanarLayout lay = PlanarLayoutOf(src->rowBytes, src->bottom);
    const int64_t cl = src->left >> 1, ct = src->top >> 1;
    // The second chroma plane lies after the first, so its end bounds both.
    auto holds = [&](int64_t cw, int64_t ch) {
        // The columns must fit inside one chroma row, and the last byte of the second chroma
        // plane's last row must lie within byteCount.
        return cl + cw <= lay.chromaPitch && lay.thirdOffset + (ct + ch - 1) * lay.chromaPitch + cl + cw <= byteCount;
    };
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // With no whole chroma row (h = 1), the column is checked against one row.
    const bool column = (w & 1) && holds(cw, *rows > 0 ? *rows : 1);
    const int32_t width = column ? cw : *columns;
    const bool row = (h & 1) && width > 0 && holds(width, ch);
    if (!column && !row)
        return;
    const uint8_t* base = static_cast<const uint8_t*>(src->base);
    const uint8_t* planes[2] = {base + lay.secondOffset, base + lay.thirdOffset};
    Plane* into[2] = {cb, cr};
    // YV12 stores Cr first, so the source planes go into the targets swapped.
    if (pixelFormat == kPixYV12)
        std::swap(into[0], into[1]);
    const int32_t height = row ? ch : *rows;
    for (int p = 0; p < 2; p++) {
        const uint8_t* from = planes[p] + ct * lay.chromaPitch + cl;
        // Column cw - 1 is copied for each row up to height, which includes the odd last row when
        // that row is filled too.
        for (int32_t y = 0; column && y < height; y++)
            into[p]->origin[int64_t(y) * into[p]->stride + cw - 1] = from[int64_t(y) * lay.chromaPitch + cw - 1];
        // The last chroma row is copied at the widened width, so the corner sample is written by
        // both steps with the same byte.
        if (row)
            gHooks.BlockMoveData(from + int64_t(ch - 1) * lay.chromaPitch,
                                 into[p]->origin + int64_t(ch - 1) * into[p]->stride, width);
    }
    *columns = width;
    *rows = height;
}

// This reports whether the map's rectangle can be read within byteCount bytes for the given
// format. Formats not listed read nothing and pass.
bool ConvertIn_SourceFits(const VantoPixMap* src, int32_t pixelFormat, int64_t byteCount)
{
    int bytesPerPixel = 0;
    switch (pixelFormat) {
    case kPixRGB24:
    case kPixBGR24:
        bytesPerPixel = 3;
        break;
    case kPixARGB:
    case kPixBGRA:
        bytesPerPixel = 4;
        break;
    case kPixUYVY:
    case kPixYUYV:
    case kPixYUYVSigned:
        bytesPerPixel = 2;
        break;
    case kPixI420:
    case kPixYV12:
    case kPixPlanarPointers:
    case kPixPlanarOffsets:
        break;
    default:
        return true;  // nothing is read
    }
    if (!src || !src->base)
        return false;
    if (src->left < 0 || src->top < 0 || src->right <= src->left || src->bottom <= src->top)
        return false;
    // Pointer and offset forms carry their own plane addresses, so only base and the rectangle are
    // checked.
    if (pixelFormat == kPixPlanarPointers || pixelFormat == kPixPlanarOffsets)
        return true;
    const int64_t rowBytes = src->rowBytes;
    if (bytesPerPixel)
        return rowBytes >= int64_t(src->right) * bytesPerPixel && int64_t(src->bottom) * rowBytes <= byteCount;

    const int32_t w = src->right - src->left, h = src->bottom - src->top;
    // The last luma row needs only right bytes. For example, rowBytes 16, bottom 4 and right 10
    // need 3 * 16 + 10 = 58 bytes.
    if (rowBytes < src->right || (int64_t(src->bottom) - 1) * rowBytes + src->right > byteCount)
        return false;
    // A one-row rectangle reads no chroma, matching the height > 1 test in ConvertIn_PlanarCopy.
    if (h < 2)
        return true;
    const PlanarLayout lay = PlanarLayoutOf(src->rowBytes, src->bottom);
    const int64_t cl = src->left >> 1, ct = src->top >> 1, cw = w >> 1, ch = h >> 1;
    if (cl + cw > lay.chromaPitch)
        return false;
    // The second chroma plane lies after the first, so its end bounds both.
    return lay.thirdOffset + (ct + ch - 1) * lay.chromaPitch + cl + cw <= byteCount;
}

// --- kernel table -----------------------------------------------------------------------------

void ColourOut_InstallHooks(VantoHooks* h)
{
    // Each output converter is stored under the hook of the same name.
    h->ConvertOut_RGB555 = ConvertOut_RGB555;
    h->ConvertOut_RGB565 = ConvertOut_RGB565;
    h->ConvertOut_RGB24 = ConvertOut_RGB24;
    h->ConvertOut_BGR24 = ConvertOut_BGR24;
    h->YUV420_to_RGBA8888_Packed = YUV420_to_RGBA8888_Packed;
    h->YUV420_to_BGRA8888_Packed = YUV420_to_BGRA8888_Packed;
    h->YUV420_to_ARGB8888_Packed = YUV420_to_ARGB8888_Packed;
    h->YUV420_to_ABGR8888_Packed = YUV420_to_ABGR8888_Packed;
    h->YUV420_to_YUYV_Packed = YUV420_to_YUYV_Packed;
    h->YUV420_to_UYVY_Packed = YUV420_to_UYVY_Packed;
}

void ColourIn_InstallHooks(VantoHooks* h)
{
    // ConvertIn_I420 and ConvertInByRef call the planar copy through this slot, so whatever it
    // holds serves them.
    h->ConvertIn_XRGB32Avg = ConvertIn_XRGB32Avg;
    h->ConvertIn_BGRX32 = ConvertIn_BGRX32;
    h->ConvertIn_RGB24 = ConvertIn_RGB24;
    h->ConvertIn_BGR24 = ConvertIn_BGR24;
    h->ConvertIn_YUYV = ConvertIn_YUYV;
    h->ConvertIn_UYVY = ConvertIn_UYVY;
    h->ConvertIn_PlanarCopy = ConvertIn_PlanarCopy;
}

// --- offered converters no deliverable calls ----------------------------------------------------

void ConvertOut_BGR24Plain(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst)
{
    ConvertOutRepeated<OutBGR24>(y, cb, cr, dst);
}

void ConvertOut_XRGB32Matrix(VantoPixMap* dst, Plane* y, Plane* cb, Plane* cr)
{
    ConvertOutRepeated<OutXRGBKeep>(y, cb, cr, dst);
}

void ConvertOut_PlanarHeader(Plane* yp, Plane* cbp, Plane* crp, VantoPixMap* dst)
{
    // Every entry's pointerOrOffset is taken as a distance from the block's address. Y is copied
    // at w by h, and chroma at w >> 1 by h >> 1 (7 by 5 gives 3 by 2).
    const int32_t w = dst->right, h = dst->bottom;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    const PlanarRef* block = static_cast<const PlanarRef*>(dst->base);
    const Plane* planes[3] = {yp, cbp, crp};
    for (int i = 0; i < 3; i++) {
        uint8_t* to = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(block) +
                                                 uintptr_t(block[i].pointerOrOffset));
        const int32_t pw = i == 0 ? w : w >> 1, ph = i == 0 ? h : h >> 1;
        CopyRows(planes[i]->origin, planes[i]->stride, to, block[i].rowBytes, pw, ph);
    }
}

void ConvertOut_RGB555Dither(VantoPixMap* dst, Plane* yp, Plane* cbp, Plane* crp)
{
    // The size is right - left by bottom - top, but output rows are taken from map row 0.
    const int32_t w = dst->right - dst->left, h = dst->bottom - dst->top;
    if (w <= 0 || h <= 0 || !dst->base)
        return;
    // The strip's luma rows follow each other without a gap; its chroma rows
    // are 8 samples apart.
    constexpr int32_t kChromaPitch = 8;
    const uint8_t* luma = yp->origin;
    // Luma rows are w samples apart, read at y * w + x.
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* cb = cbp->origin + ptrdiff_t(y >> 1) * kChromaPitch;
        const uint8_t* cr = crp->origin + ptrdiff_t(y >> 1) * kChromaPitch;
        uint8_t* out = PixRow(dst, y);
        for (int32_t x = 0; x < w; x++) {
            const ChromaTerms t = ChromaTermsOf(cb[x >> 1], cr[x >> 1]);
            const int32_t l = 76309 * (luma[ptrdiff_t(y) * w + x] - 16);
            // Odd pixels form a checkerboard over x + y, so the extra low bits added by Dithered5
            // alternate between neighbours in both directions.
            const bool odd = ((x + y) & 1) != 0;
            // Red takes bits 10-14, green 5-9 and blue 0-4, and bit 15 stays clear. The word is
            // stored low byte first.
            const uint32_t word =
                (Dithered5(l + t.r, odd) << 10) | (Dithered5(l + t.g, odd) << 5) | Dithered5(l + t.b, odd);
            out[2 * x] = uint8_t(word);
            out[2 * x + 1] = uint8_t(word >> 8);
        }
    }
}

void ConvertIn_XRGB32(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr)
{
    // Chroma comes from each pair's second pixel, unlike ConvertIn_XRGB32Avg, which averages the
    // pair.
    ConvertInRGB<InXRGB32, false>(src, y, cb, cr);
}
