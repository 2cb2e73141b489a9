// Decoded YUV 4:2:0 to the caller's layouts, checked byte for byte against a
// direct model of the BT.601 16.16 formulas over random pictures, with the
// whole destination buffer (guard bytes before, between and after the rows)
// compared so that stray and missing writes both show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PixelTestSupport.h"
#include "core/CodecTypes.h"
#include "core/VantoPixMap.h"
#include "pixel/RGBYUV.h"

namespace {

// Channel values are kept as plain ints, already saturated to 0..255 by Sat, so the Put helpers
// can narrow them without wrapping.
struct ModelRgb {
    int r, g, b;
};

// C++ division truncates toward zero, so negatives round up in magnitude by hand to get a true
// floor, as a 16-bit arithmetic right shift would: -1 gives -((1 + 65535) / 65536) = -1, where -1
// / 65536 would give 0.
int FloorDiv65536(int64_t v)
{
    return int(v >= 0 ? v / 65536 : -((-v + 65535) / 65536));
}

int Sat(int v)
{
    return std::clamp(v, 0, 255);
}

// BT.601 in 16.16 fixed point, luma offset by 16 and chroma centred on 128, each channel floored
// and then saturated. Black y=16, cb=cr=128 gives l=0 and 0,0,0; y=235 gives 76309 * 219 =
// 16711671, just under 255 * 65536, so 254.
ModelRgb ModelYuvToRgb(int y, int cb, int cr)
{
    const int64_t l = 76309LL * (y - 16);
    return {Sat(FloorDiv65536(l + 104597LL * (cr - 128))),
            Sat(FloorDiv65536(l - 25674LL * (cb - 128) - 53279LL * (cr - 128))),
            Sat(FloorDiv65536(l + 132201LL * (cb - 128)))};
}

// Each Put writes one model pixel in a caller layout; the four-byte layouts expect their spare
// byte to be 0.
void PutRGB24(uint8_t* p, ModelRgb c) { p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b); }
void PutRGBA(uint8_t* p, ModelRgb c) { p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 0; }
void PutBGRA(uint8_t* p, ModelRgb c) { p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 0; }
void PutARGB(uint8_t* p, ModelRgb c) { p[0] = 0, p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b); }
void PutABGR(uint8_t* p, ModelRgb c) { p[0] = 0, p[1] = uint8_t(c.b), p[2] = uint8_t(c.g), p[3] = uint8_t(c.r); }
// Five bits a channel with red in bits 10..14 and bit 15 clear, stored low byte first: pure red
// 255 gives 31 << 10 = 0x7C00, bytes 0x00 then 0x7C.
void PutRGB555(uint8_t* p, ModelRgb c)
{
    unsigned w = unsigned((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
    p[0] = uint8_t(w & 0xFF), p[1] = uint8_t(w >> 8);
}
// Green keeps six bits here, so white gives 0xFFFF, bytes 0xFF 0xFF.
void PutRGB565(uint8_t* p, ModelRgb c)
{
    unsigned w = unsigned((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
    p[0] = uint8_t(w & 0xFF), p[1] = uint8_t(w >> 8);
}

// Random bytes on each side of the picture; a write past either end changes them and fails the
// whole-buffer compare.
constexpr int kGuard = 64;

// A destination picture inside a larger random buffer.
struct Dest {
    // Front guard, picture (rows of rowBytes, slack included) and back guard, all random.
    std::vector<uint8_t> bytes;
    VantoPixMap pix;

    // Every byte starts random, so bytes a converter must leave alone (guards, row slack) keep
    // values the expectation copies, and a missing write shows as a leftover random byte.
    Dest(int32_t width, int32_t height, int32_t rowBytes, size_t pictureBytes, std::mt19937& rng)
    {
        bytes.resize(pictureBytes + 2 * kGuard);
        for (auto& b : bytes)
            b = uint8_t(rng());
        // The picture starts just past the front guard, with left and top 0.
        pix = {bytes.data() + kGuard, rowBytes, width, 0, height, 0};
    }
    // Offsets count from the picture start, not from the front guard.
    uint8_t* at(size_t offset) { return bytes.data() + kGuard + offset; }
};

// extraStride pads the source planes' rows, not the destination's.
struct Size {
    int32_t w, h, extraStride;
};

// Odd widths and heights (21x7, 1x1, 17x9, 5x2) make the last column or row fall on a chroma
// sample shared with nothing.
const Size kSizes[] = {{16, 16, 0}, {21, 7, 0}, {1, 1, 0}, {2, 3, 0}, {17, 9, 48}, {34, 18, 0}, {5, 2, 16}};

std::string Describe(const char* name, const Size& s, int32_t rowBytes)
{
    return std::string(name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " rowBytes " +
           std::to_string(rowBytes);
}

// slot names the converter inside gHooks; bytesPerPixel sets both the row length and each pixel's
// offset.
struct RgbCase {
    const char* name;
    ConvertOutFn VantoHooks::*slot;
    int bytesPerPixel;
    void (*put)(uint8_t*, ModelRgb);
};

const RgbCase kRgbCases[] = {
    {"RGB24", &VantoHooks::ConvertOut_RGB24, 3, PutRGB24},
    {"RGBA", &VantoHooks::YUV420_to_RGBA8888_Packed, 4, PutRGBA},
    {"BGRA", &VantoHooks::YUV420_to_BGRA8888_Packed, 4, PutBGRA},
    {"ARGB", &VantoHooks::YUV420_to_ARGB8888_Packed, 4, PutARGB},
    {"ABGR", &VantoHooks::YUV420_to_ABGR8888_Packed, 4, PutABGR},
    {"RGB555", &VantoHooks::ConvertOut_RGB555, 2, PutRGB555},
    {"RGB565", &VantoHooks::ConvertOut_RGB565, 2, PutRGB565},
};

}  // namespace

TEST(ColourOut, RepeatedChromaRgbLayoutsMatchModel)
{
    EnsurePixelKernels();
    // A fixed seed makes every picture and guard repeatable, so a failure reproduces.
    std::mt19937 rng(105);
    for (const RgbCase& k : kRgbCases) {
        for (const Size& s : kSizes) {
            // Seven spare bytes a row make a converter that steps by width instead of rowBytes
            // write into the slack and fail.
            for (int32_t slack : {0, 7}) {
                const int32_t rowBytes = s.w * k.bytesPerPixel + slack;
                SCOPED_TRACE(Describe(k.name, s, rowBytes));
                TestPicture pic(s.w, s.h, rng, s.extraStride);
                Dest dst(s.w, s.h, rowBytes, size_t(rowBytes) * s.h, rng);
                // The expectation starts as a copy of the destination so guards and slack must
                // come out unchanged.
                std::vector<uint8_t> want = dst.bytes;
                // Each chroma sample covers a 2x2 block; for odd W the last column x = W-1 uses
                // chroma column (W-1)/2.
                for (int y = 0; y < s.h; y++)
                    for (int x = 0; x < s.w; x++)
                        k.put(want.data() + kGuard + y * rowBytes + x * k.bytesPerPixel,
                              ModelYuvToRgb(pic.y.at(x, y), pic.cb.at(x / 2, y / 2), pic.cr.at(x / 2, y / 2)));
                (gHooks.*k.slot)(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
                // ASSERT stops at the first failing layout and size, so the trace names the case
                // that broke.
                ASSERT_EQ(dst.bytes, want);
            }
        }
    }
}

// BGR24 interpolates the chroma of odd pixels horizontally; the last odd pixel
// of an even width reads the chroma sample just right of the picture.
TEST(ColourOut, Bgr24InterpolatesOddPixelsChroma)
{
    EnsurePixelKernels();
    std::mt19937 rng(3);
    for (const Size& s : kSizes) {
        // One spare byte a row, which must keep its random value.
        const int32_t rowBytes = s.w * 3 + 1;
        SCOPED_TRACE(Describe("BGR24", s, rowBytes));
        TestPicture pic(s.w, s.h, rng, s.extraStride);
        Dest dst(s.w, s.h, rowBytes, size_t(rowBytes) * s.h, rng);
        std::vector<uint8_t> want = dst.bytes;
        for (int y = 0; y < s.h; y++) {
            for (int x = 0; x < s.w; x++) {
                int cb = pic.cb.at(x / 2, y / 2), cr = pic.cr.at(x / 2, y / 2);
                // Odd pixels average their chroma with the next sample, rounding halves up: 10 and
                // 13 give (10 + 13 + 1) / 2 = 12. For even W the last odd x reads chroma column
                // W/2, one past the plane's W/2 columns, and the model reads it from the same
                // plane the converter does.
                if (x % 2 == 1) {
                    cb = (pic.cb.at(x / 2, y / 2) + pic.cb.at(x / 2 + 1, y / 2) + 1) / 2;
                    cr = (pic.cr.at(x / 2, y / 2) + pic.cr.at(x / 2 + 1, y / 2) + 1) / 2;
                }
                ModelRgb c = ModelYuvToRgb(pic.y.at(x, y), cb, cr);
                // Stored blue first, then green, then red.
                uint8_t* p = want.data() + kGuard + y * rowBytes + 3 * x;
                p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
            }
        }
        gHooks.ConvertOut_BGR24(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
        ASSERT_EQ(dst.bytes, want);
    }
}

// Packed 4:2:2 writes (W + 1) / 2 pixel pairs a row when the row has room for
// them; a row of exactly 2 x W bytes with odd W ends in half a pair instead of
// spilling into the next row or past the picture.
TEST(ColourOut, Packed422LayoutsCopySamples)
{
    EnsurePixelKernels();
    struct Case {
        const char* name;
        ConvertOutFn VantoHooks::*slot;
        // Byte positions of each sample inside a four-byte pair: YUYV is Y0 Cb Y1 Cr, UYVY is Cb
        // Y0 Cr Y1.
        int y0, cb, y1, cr;
    };
    const Case cases[] = {{"YUYV", &VantoHooks::YUV420_to_YUYV_Packed, 0, 1, 2, 3},
                          {"UYVY", &VantoHooks::YUV420_to_UYVY_Packed, 1, 0, 3, 2}};
    std::mt19937 rng(16);
    for (const Case& k : cases) {
        for (const Size& s : kSizes) {
            // Exactly 2W, room for one more pixel (2W + 2), and an uneven 2W + 9.
            for (int32_t rowBytes : {2 * s.w, 2 * s.w + 2, 2 * s.w + 9}) {
                SCOPED_TRACE(Describe(k.name, s, rowBytes));
                TestPicture pic(s.w, s.h, rng, s.extraStride);
                Dest dst(s.w, s.h, rowBytes, size_t(rowBytes) * s.h, rng);
                std::vector<uint8_t> want = dst.bytes;
                // For odd W the last pair needs 2W + 2 bytes: W=21 needs 44, so with rowBytes 42
                // only its first two bytes may be written. For even W every pair passes the 2c + 1
                // < W test and this flag has no effect.
                const bool wholeTail = rowBytes >= 2 * (s.w + 1);
                for (int y = 0; y < s.h; y++) {
                    for (int c = 0; c < (s.w + 1) / 2; c++) {
                        uint8_t pair[4];
                        pair[k.y0] = pic.y.at(2 * c, y);
                        // For odd W the last pair's second luma comes from column W, past the
                        // picture, in the source plane.
                        pair[k.y1] = pic.y.at(2 * c + 1, y);
                        pair[k.cb] = pic.cb.at(c, y / 2);
                        pair[k.cr] = pic.cr.at(c, y / 2);
                        const int n = (2 * c + 1 < s.w || wholeTail) ? 4 : 2;
                        // Pairs sit four bytes apart from each row's start; the model copies only
                        // n bytes.
                        memcpy(want.data() + kGuard + y * rowBytes + 4 * c, pair, size_t(n));
                    }
                }
                (gHooks.*k.slot)(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
                ASSERT_EQ(dst.bytes, want);
            }
        }
    }
}

// I420 and YV12: a Y plane of rowBytes x H, then two chroma planes of
// (H + 1) / 2 rows, rowBytes / 2 apart, each row holding (W + 1) / 2 samples
// where the pitch has room for them.
TEST(ColourOut, PlanarCopiesFillEveryPlaneSample)
{
    EnsurePixelKernels();
    std::mt19937 rng(18);
    for (bool yv12 : {false, true}) {
        for (const Size& s : kSizes) {
            for (int32_t rowBytes : {s.w, s.w + 1, s.w + 4}) {
                SCOPED_TRACE(Describe(yv12 ? "YV12" : "I420", s, rowBytes));
                TestPicture pic(s.w, s.h, rng, s.extraStride);
                // Chroma rows are rowBytes / 2 apart and at most that many samples wide: 21x7 with
                // rowBytes 25 gives pitch 12, 4 rows, 11 samples; 1x1 with rowBytes 1 gives pitch
                // 0 and no chroma bytes at all.
                const int32_t pitch = rowBytes / 2, ch = (s.h + 1) / 2;
                const int32_t cw = std::min((s.w + 1) / 2, pitch);
                const size_t secondAt = size_t(rowBytes) * s.h, thirdAt = secondAt + size_t(pitch) * ch;
                // Y plane followed by two chroma planes of pitch x ch bytes, guards around the
                // lot.
                Dest dst(s.w, s.h, rowBytes, thirdAt + size_t(pitch) * ch, rng);
                std::vector<uint8_t> want = dst.bytes;
                uint8_t* w = want.data() + kGuard;
                for (int y = 0; y < s.h; y++)
                    for (int x = 0; x < s.w; x++)
                        w[y * rowBytes + x] = pic.y.at(x, y);
                // YV12 puts Cr first, I420 Cb first.
                TestPlane& first = yv12 ? pic.cr : pic.cb;
                TestPlane& second = yv12 ? pic.cb : pic.cr;
                for (int y = 0; y < ch; y++) {
                    for (int x = 0; x < cw; x++) {
                        w[secondAt + y * pitch + x] = first.at(x, y);
                        w[thirdAt + y * pitch + x] = second.at(x, y);
                    }
                }
                if (yv12)
                    ConvertOut_YV12(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
                else
                    ConvertOut_I420(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
                ASSERT_EQ(dst.bytes, want);
            }
        }
    }
}

TEST(ColourOut, PlanarIsTightForOddSizes)
{
    // 21 x 7 with rowBytes 25: chroma rows 12 apart, Cb at 25 x 7, Cr four
    // chroma rows later, nothing in a tightly packed even-width picture left
    // unwritten.
    EnsurePixelKernels();
    std::mt19937 rng(25);
    TestPicture pic(21, 7, rng);
    // 25 x 7 = 175 bytes of luma, then two chroma planes of 12 x 4 = 48 bytes.
    Dest odd(21, 7, 25, 25 * 7 + 2 * 12 * 4, rng);
    ConvertOut_I420(pic.y.plane, pic.cb.plane, pic.cr.plane, &odd.pix);
    EXPECT_EQ(*odd.at(25 * 7), pic.cb.at(0, 0));
    // Cb row 3, column 10 sits at 175 + 12 * 3 + 10 = 221.
    EXPECT_EQ(*odd.at(25 * 7 + 12 * 3 + 10), pic.cb.at(10, 3));
    EXPECT_EQ(*odd.at(25 * 7 + 12 * 4), pic.cr.at(0, 0));

    TestPicture even(22, 7, rng);
    for (TestPlane* p : {&even.y, &even.cb, &even.cr})
        std::replace(p->plane->buffer, p->plane->buffer + p->Size(), uint8_t(0xEE), uint8_t(0));
    // 22 x 7 luma plus two chroma planes of 11 x 4; pitch 11 equals the 11 samples a row, so every
    // byte is one a converter must write.
    std::vector<uint8_t> buffer(22 * 7 + 2 * 11 * 4, 0xEE);
    // Base, rowBytes, right, left, bottom, top: a 22x7 picture packed with no slack.
    VantoPixMap pix = {buffer.data(), 22, 22, 0, 7, 0};
    ConvertOut_I420(even.y.plane, even.cb.plane, even.cr.plane, &pix);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 0);
}

TEST(ColourOut, ByReferenceHandsOutPlaneOrigins)
{
    std::mt19937 rng(19);
    TestPicture pic(32, 16, rng);
    PlanarRef block[3];
    // The pointer form stores each plane's origin address itself in pointerOrOffset.
    ConvertOut_PlanarPointers(pic.y.plane, pic.cb.plane, pic.cr.plane, block);
    const Plane* planes[3] = {pic.y.plane, pic.cb.plane, pic.cr.plane};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(reinterpret_cast<uint8_t*>(block[i].pointerOrOffset), planes[i]->origin);
        EXPECT_EQ(block[i].rowBytes, planes[i]->stride);
    }

    // Offsets are relative to the block and negative for planes below it.
    PlanarRef* heapBlock = new PlanarRef[3];
    // The same check on a stack and a heap block: the offsets change with the block's address, but
    // block plus offset must land on each origin either way.
    for (PlanarRef* b : {block, heapBlock}) {
        ConvertOut_PlanarByRef(pic.y.plane, pic.cb.plane, pic.cr.plane, b);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(b) + b[i].pointerOrOffset, planes[i]->origin);
            EXPECT_EQ(b[i].rowBytes, planes[i]->stride);
        }
    }
    delete[] heapBlock;
}

TEST(ColourOut, OfferedRgbConvertersMatchModel)
{
    // BGR24 with repeated chroma, and XRGB that leaves each pixel's first
    // byte as the caller's buffer had it.
    EnsurePixelKernels();
    std::mt19937 rng(205);
    for (const Size& s : kSizes) {
        for (int32_t slack : {0, 5}) {
            for (bool xrgb : {false, true}) {
                // XRGB uses four bytes a pixel, BGR24 three.
                const int bytes = xrgb ? 4 : 3;
                const int32_t rowBytes = s.w * bytes + slack;
                SCOPED_TRACE(Describe(xrgb ? "XRGB32Matrix" : "BGR24Plain", s, rowBytes));
                TestPicture pic(s.w, s.h, rng, s.extraStride);
                Dest dst(s.w, s.h, rowBytes, size_t(rowBytes) * s.h, rng);
                std::vector<uint8_t> want = dst.bytes;
                for (int y = 0; y < s.h; y++)
                    for (int x = 0; x < s.w; x++) {
                        const ModelRgb c =
                            ModelYuvToRgb(pic.y.at(x, y), pic.cb.at(x / 2, y / 2), pic.cr.at(x / 2, y / 2));
                        uint8_t* p = want.data() + kGuard + y * rowBytes + x * bytes;
                        // p[0] is not set, so it keeps the random byte the destination already
                        // had.
                        if (xrgb)
                            p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b);
                        else
                            p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
                    }
                // XRGB32Matrix takes the destination first, unlike BGR24Plain.
                if (xrgb)
                    ConvertOut_XRGB32Matrix(&dst.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
                else
                    ConvertOut_BGR24Plain(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst.pix);
                ASSERT_EQ(dst.bytes, want);
            }
        }
    }
}

TEST(ColourOut, DitheredRgb555StripMatchesModel)
{
    // Luma of the strip row after row without gaps, chroma rows 8 apart;
    // each channel limited to 0..248 and, on odd pixels, its low three bits
    // added back before the shift to five bits.
    std::mt19937 rng(305);
    // Strips in picture coordinates; the second one starts at 3,2 and has 6 spare bytes a row:
    // 8x5, rowBytes 22.
    const struct {
        int32_t left, right, top, bottom, slack;
    } strips[] = {{0, 8, 0, 6, 0}, {3, 11, 2, 7, 6}, {0, 5, 0, 3, 0}, {0, 8, 0, 16, 2}};
    // Floors, clamps to 0..248 and, on odd pixels, adds the value's low three bits before dropping
    // them. For 100: even gives 100 >> 3 = 12, odd gives (100 + 4) >> 3 = 13. For 250: 248 + 2 =
    // 250 gives 31, so the sum never passes 255 and fits five bits.
    auto channel = [](int64_t fixed, bool odd) {
        const int v = FloorDiv65536(fixed);
        return unsigned(std::clamp(v, 0, 248) + (odd ? (v & 7) : 0)) >> 3;
    };
    for (const auto& s : strips) {
        const int32_t w = s.right - s.left, h = s.bottom - s.top, rowBytes = 2 * w + s.slack;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Luma is read from the origin as if the strip's rows were packed w apart, and chroma 8
        // apart, regardless of the plane strides or the strip's left and top.
        TestPicture pic(16, 16, rng);
        Dest dst(0, 0, rowBytes, size_t(rowBytes) * h, rng);
        // The strip's own coordinates, with the base at the picture start, so w x h pixels land
        // from the first byte on.
        dst.pix = {dst.at(0), rowBytes, s.right, s.left, s.bottom, s.top};
        std::vector<uint8_t> want = dst.bytes;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int lum = pic.y.plane->origin[y * w + x];
                const int cb = pic.cb.plane->origin[(y / 2) * 8 + x / 2] - 128;
                const int cr = pic.cr.plane->origin[(y / 2) * 8 + x / 2] - 128;
                const int64_t l = 76309LL * (lum - 16);
                // A checkerboard counted from the strip's own corner.
                const bool odd = (x + y) % 2 == 1;
                const unsigned word = channel(l + 104597LL * cr, odd) << 10 |
                                      channel(l - 25674LL * cb - 53279LL * cr, odd) << 5 |
                                      channel(l + 132201LL * cb, odd);
                want[kGuard + size_t(y) * rowBytes + 2 * x] = uint8_t(word);
                want[kGuard + size_t(y) * rowBytes + 2 * x + 1] = uint8_t(word >> 8);
            }
        // The destination comes first for this converter.
        ConvertOut_RGB555Dither(&dst.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
        ASSERT_EQ(dst.bytes, want);
    }
}

TEST(ColourOut, PlanarHeaderCopiesToWhereItsBlockPoints)
{
    // The block lies between the planes it describes: the Y offset is
    // negative, the chroma offsets positive; odd sizes copy whole chroma
    // samples only.
    EnsurePixelKernels();
    std::mt19937 rng(405);
    for (const Size& s : kSizes) {
        SCOPED_TRACE(Describe("PlanarHeader", s, 0));
        TestPicture pic(s.w, s.h, rng, s.extraStride);
        // Both strides exceed the plane widths, so bytes past each row must keep their random
        // values.
        const int32_t yStride = s.w + 3, cStride = s.w / 2 + 5;
        // Chroma counts only whole samples: W/2 x H/2, so 21x7 gives 10x3.
        const size_t ySize = size_t(yStride) * s.h, cSize = size_t(cStride) * (s.h / 2);
        std::vector<uint8_t> buffer(ySize + sizeof(PlanarRef) * 4 + 2 * cSize + 4 * kGuard);
        for (auto& b : buffer)
            b = uint8_t(rng());
        uint8_t* yAt = buffer.data() + kGuard;
        // The block goes a guard past the Y plane, rounded up to PlanarRef's alignment; the
        // buffer's fourth PlanarRef gives room for that rounding.
        const size_t blockAt = (size_t(yAt - buffer.data()) + ySize + kGuard + alignof(PlanarRef) - 1) /
                               alignof(PlanarRef) * alignof(PlanarRef);
        auto* block = reinterpret_cast<PlanarRef*>(buffer.data() + blockAt);
        // Cb starts a guard after the three entries, and Cr directly after Cb.
        uint8_t* cbAt = reinterpret_cast<uint8_t*>(block + 3) + kGuard;
        uint8_t* crAt = cbAt + cSize;
        const uint8_t* at[3] = {yAt, cbAt, crAt};
        const int32_t strides[3] = {yStride, cStride, cStride};
        for (int i = 0; i < 3; i++)
            block[i] = {intptr_t(at[i] - reinterpret_cast<uint8_t*>(block)), strides[i]};
        std::vector<uint8_t> want = buffer;
        TestPlane* planes[3] = {&pic.y, &pic.cb, &pic.cr};
        for (int i = 0; i < 3; i++) {
            const int32_t pw = i == 0 ? s.w : s.w / 2, ph = i == 0 ? s.h : s.h / 2;
            const size_t start = size_t(at[i] - buffer.data());
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++)
                    want[start + size_t(y) * strides[i] + x] = planes[i]->at(x, y);
        }
        // The pixmap's base is the block itself; the copy must find every plane through the
        // offsets.
        VantoPixMap pix = {block, 0, s.w, 0, s.h, 0};
        ConvertOut_PlanarHeader(pic.y.plane, pic.cb.plane, pic.cr.plane, &pix);
        // The whole buffer, guards and the block included, must match: only the plane samples may
        // change.
        ASSERT_EQ(buffer, want);
    }
}
