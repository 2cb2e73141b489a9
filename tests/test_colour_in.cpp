// Caller pictures to the encoder's YUV 4:2:0 planes, checked byte for byte
// against a direct model of the BT.601 16.16 formulas over random pictures and
// rectangles (odd sizes and offsets included). Whole destination buffers are
// compared, borders included, so nothing outside the written samples may
// change; sources are allocated to their exact size so that a read past them
// shows under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PixelTestSupport.h"
#include "core/CodecTypes.h"
#include "core/VantoPixMap.h"
#include "pixel/RGBYUV.h"

namespace {

int FloorDiv65536(int64_t v)
{
    return int(v >= 0 ? v / 65536 : -((-v + 65535) / 65536));
}

int Sat(int v)
{
    return std::clamp(v, 0, 255);
}

struct ModelRgb {
    int r, g, b;
};

int ModelY(ModelRgb c) { return Sat(FloorDiv65536(16829LL * c.r + 33038LL * c.g + 6415LL * c.b) + 16); }
int ModelCb(ModelRgb c) { return Sat(FloorDiv65536(-9714LL * c.r - 19070LL * c.g + 28784LL * c.b) + 128); }
int ModelCr(ModelRgb c) { return Sat(FloorDiv65536(28784LL * c.r - 24103LL * c.g - 4681LL * c.b) + 128); }

struct Rect {
    int32_t left, top, w, h;
};

const Rect kRects[] = {{0, 0, 16, 16}, {0, 0, 17, 7}, {2, 2, 9, 6}, {1, 3, 5, 5},
                       {0, 1, 4, 4},   {3, 0, 1, 1},  {0, 0, 2, 1}, {4, 1, 21, 10}};

std::string Describe(const char* name, const Rect& r)
{
    return std::string(name) + " rect " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.w) + "x" + std::to_string(r.h);
}

// A random source picture holding the rectangle with a little to spare.
struct Source {
    std::vector<uint8_t> bytes;
    VantoPixMap pix;

    Source(const Rect& r, int bytesPerPixel, std::mt19937& rng)
    {
        const int32_t cols = r.left + r.w + 3, rows = r.top + r.h + 2;
        const int32_t rowBytes = cols * bytesPerPixel + 1;
        bytes.resize(size_t(rowBytes) * rows);
        for (auto& b : bytes)
            b = uint8_t(rng());
        pix = {bytes.data(), rowBytes, r.left + r.w, r.left, r.top + r.h, r.top};
    }
    const uint8_t* at(int32_t x, int32_t y, int bytesPerPixel) const
    {
        return bytes.data() + size_t(y) * pix.rowBytes + size_t(x) * bytesPerPixel;
    }
};

// What a converter is expected to leave in the planes: their bytes as they
// were, with the model's samples written over them.
struct Expected {
    std::vector<uint8_t> y, cb, cr;
    explicit Expected(const TestPicture& p) : y(p.y.Bytes()), cb(p.cb.Bytes()), cr(p.cr.Bytes()) {}
    static uint8_t& At(std::vector<uint8_t>& v, const TestPlane& p, int x, int y)
    {
        return v[size_t(p.border + y) * p.plane->stride + p.border + x];
    }
};

void ExpectPlanes(const TestPicture& pic, const Expected& want)
{
    ASSERT_EQ(pic.y.Bytes(), want.y);
    ASSERT_EQ(pic.cb.Bytes(), want.cb);
    ASSERT_EQ(pic.cr.Bytes(), want.cr);
}

struct RgbCase {
    const char* name;
    ConvertInFn VantoHooks::*slot;
    int bytesPerPixel;
    ModelRgb (*get)(const uint8_t*);
    bool average;  // chroma of a pair: mean of both pixels, or the second alone
    ConvertInFn direct = nullptr;  // a converter no slot holds
};

const RgbCase kRgbCases[] = {
    {"RGB24", &VantoHooks::ConvertIn_RGB24, 3, [](const uint8_t* p) { return ModelRgb{p[0], p[1], p[2]}; }, false},
    {"BGR24", &VantoHooks::ConvertIn_BGR24, 3, [](const uint8_t* p) { return ModelRgb{p[2], p[1], p[0]}; }, true},
    {"XRGB32", &VantoHooks::ConvertIn_XRGB32Avg, 4, [](const uint8_t* p) { return ModelRgb{p[1], p[2], p[3]}; },
     true},
    {"BGRX32", &VantoHooks::ConvertIn_BGRX32, 4, [](const uint8_t* p) { return ModelRgb{p[2], p[1], p[0]}; },
     false},
    {"XRGB32 second pixel", nullptr, 4, [](const uint8_t* p) { return ModelRgb{p[1], p[2], p[3]}; }, false,
     ConvertIn_XRGB32},
};

}  // namespace

// Chroma comes from the source rows with an odd index (counted in the whole
// source picture), one sample per whole pixel pair; with an odd top that is
// the first row of each pair. Nothing past (W >> 1) x (H >> 1) chroma.
TEST(ColourIn, RgbLayoutsMatchModel)
{
    EnsurePixelKernels();
    std::mt19937 rng(106);
    for (const RgbCase& k : kRgbCases) {
        for (const Rect& r : kRects) {
            SCOPED_TRACE(Describe(k.name, r));
            Source src(r, k.bytesPerPixel, rng);
            TestPicture pic(r.w, r.h, rng);
            Expected want(pic);
            for (int y = 0; y < r.h; y++) {
                for (int x = 0; x < r.w; x++)
                    Expected::At(want.y, pic.y, x, y) = uint8_t(ModelY(k.get(src.at(r.left + x, r.top + y, k.bytesPerPixel))));
                if ((r.top + y) % 2 == 0 || y / 2 >= r.h / 2)
                    continue;
                for (int c = 0; c < r.w / 2; c++) {
                    ModelRgb a = k.get(src.at(r.left + 2 * c, r.top + y, k.bytesPerPixel));
                    ModelRgb b = k.get(src.at(r.left + 2 * c + 1, r.top + y, k.bytesPerPixel));
                    int cb = k.average ? (ModelCb(a) + ModelCb(b)) / 2 : ModelCb(b);
                    int cr = k.average ? (ModelCr(a) + ModelCr(b)) / 2 : ModelCr(b);
                    Expected::At(want.cb, pic.cb, c, y / 2) = uint8_t(cb);
                    Expected::At(want.cr, pic.cr, c, y / 2) = uint8_t(cr);
                }
            }
            if (k.slot)
                (PortableHooks().*k.slot)(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            else
                k.direct(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            ExpectPlanes(pic, want);
        }
    }
}

TEST(ColourIn, BgraRectangleOffsetsPickTheirPixels)
{
    // left = top = 2: source pixel (2, 2) is luma (0, 0), chroma (0, 0) comes
    // from source pixel (3, 3) alone.
    EnsurePixelKernels();
    std::mt19937 rng(2);
    Source src({2, 2, 4, 4}, 4, rng);
    uint8_t* p22 = src.bytes.data() + 2 * src.pix.rowBytes + 2 * 4;
    uint8_t* p33 = src.bytes.data() + 3 * src.pix.rowBytes + 3 * 4;
    memcpy(p22, "\xFF\xFF\xFF\x00", 4);  // white
    memcpy(p33, "\xFF\x00\x00\x00", 4);  // blue
    TestPicture pic(4, 4, rng);
    ConvertIn_BGRX32(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
    EXPECT_EQ(pic.y.at(0, 0), 234);  // 16 + (56282 x 255 >> 16)
    EXPECT_EQ(pic.cb.at(0, 0), 239);  // 128 + (28784 x 255 >> 16)
    EXPECT_EQ(pic.cr.at(0, 0), 109);
}

// Packed 4:2:2: luma copied for every pixel of the rectangle (an odd last
// column and an odd last row too); chroma the mean of each row pair, for whole
// pixel pairs only.
TEST(ColourIn, Packed422LayoutsMatchModel)
{
    EnsurePixelKernels();
    struct Case {
        const char* name;
        ConvertInFn fn;
        int y0, cb, cr;
        bool isSigned;
    };
    const Case cases[] = {{"YUYV", ConvertIn_YUYV, 0, 1, 3, false},
                          {"UYVY", ConvertIn_UYVY, 1, 0, 2, false},
                          {"YUYV signed", ConvertIn_YUYVSigned, 0, 1, 3, true}};
    std::mt19937 rng(422);
    for (const Case& k : cases) {
        for (const Rect& r : kRects) {
            SCOPED_TRACE(Describe(k.name, r));
            Source src(r, 2, rng);
            TestPicture pic(r.w, r.h, rng);
            Expected want(pic);
            auto row = [&](int y) { return src.at(0, r.top + y, 2) + 2 * r.left; };
            for (int y = 0; y < r.h; y++)
                for (int x = 0; x < r.w; x++)
                    Expected::At(want.y, pic.y, x, y) = row(y)[2 * x + k.y0];
            for (int cy = 0; cy < r.h / 2; cy++) {
                for (int c = 0; c < r.w / 2; c++) {
                    for (int part = 0; part < 2; part++) {
                        const int at = 4 * c + (part ? k.cr : k.cb);
                        int a = row(2 * cy)[at], b = row(2 * cy + 1)[at];
                        if (k.isSigned)
                            a = int8_t(a), b = int8_t(b);
                        int v = k.isSigned ? (a + b + 256) / 2 : (a + b) / 2;
                        Expected::At(part ? want.cr : want.cb, part ? pic.cr : pic.cb, c, cy) = uint8_t(v);
                    }
                }
            }
            k.fn(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            ExpectPlanes(pic, want);
        }
    }
}

TEST(ColourIn, SignedChromaIsRecentred)
{
    EnsurePixelKernels();
    std::mt19937 rng(17);
    struct {
        uint8_t chroma;
        uint8_t want;
    } const cases[] = {{0x80, 0}, {0x7F, 255}, {0x00, 128}, {0xFF, 127}};
    for (const auto& c : cases) {
        uint8_t bytes[8] = {10, c.chroma, 20, c.chroma, 30, c.chroma, 40, c.chroma};
        VantoPixMap pix = {bytes, 4, 2, 0, 2, 0};
        TestPicture pic(2, 2, rng);
        ConvertIn_YUYVSigned(&pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
        EXPECT_EQ(pic.cb.at(0, 0), c.want) << int(c.chroma);
        EXPECT_EQ(pic.cr.at(0, 0), c.want) << int(c.chroma);
        EXPECT_EQ(pic.y.at(1, 1), 40);
    }
}

// Planar inputs copy W x H luma and, when H > 1, (W >> 1) x (H >> 1) chroma
// from the rectangle of each source plane.
TEST(ColourIn, PlanarLayoutsCopyTheRectangle)
{
    EnsurePixelKernels();
    std::mt19937 rng(18);
    enum Kind { kI420, kYV12, kPointers, kOffsets };
    for (Kind kind : {kI420, kYV12, kPointers, kOffsets}) {
        for (const Rect& r : kRects) {
            SCOPED_TRACE(Describe(kind == kI420 ? "I420" : kind == kYV12 ? "YV12" : kind == kPointers ? "pointers" : "offsets", r));
            const int32_t width = r.left + r.w, height = r.top + r.h;
            const int32_t rowBytes = width + 3, pitch = rowBytes / 2;
            // Three source planes: contiguous for I420/YV12 (the layout the
            // decoder writes), three separate buffers for the block codes.
            std::vector<uint8_t> contiguous(size_t(rowBytes) * height + 2 * size_t(pitch) * ((height + 1) / 2));
            for (auto& b : contiguous)
                b = uint8_t(rng());
            const uint8_t* planeY = contiguous.data();
            const uint8_t* planeA = planeY + size_t(rowBytes) * height;
            const uint8_t* planeB = planeA + size_t(pitch) * ((height + 1) / 2);
            std::vector<uint8_t> sepY(planeY, planeA), sepA(planeA, planeB), sepB(planeB, static_cast<const uint8_t*>(contiguous.data() + contiguous.size()));
            PlanarRef block[3];
            VantoPixMap pix = {contiguous.data(), rowBytes, r.left + r.w, r.left, r.top + r.h, r.top};
            if (kind == kPointers || kind == kOffsets) {
                planeY = sepY.data(), planeA = sepA.data(), planeB = sepB.data();
                const uint8_t* planes[3] = {planeY, planeA, planeB};
                const int32_t strides[3] = {rowBytes, pitch, pitch};
                for (int i = 0; i < 3; i++) {
                    uintptr_t at = reinterpret_cast<uintptr_t>(planes[i]);
                    if (kind == kOffsets)
                        at -= reinterpret_cast<uintptr_t>(block);
                    block[i] = {intptr_t(at), strides[i]};
                }
                pix.base = block;
            }
            TestPicture pic(r.w, r.h, rng);
            Expected want(pic);
            // YV12 stores Cr first; the import hands the planes over swapped.
            TestPlane& first = kind == kYV12 ? pic.cr : pic.cb;
            TestPlane& second = kind == kYV12 ? pic.cb : pic.cr;
            auto& wantFirst = kind == kYV12 ? want.cr : want.cb;
            auto& wantSecond = kind == kYV12 ? want.cb : want.cr;
            for (int y = 0; y < r.h; y++)
                for (int x = 0; x < r.w; x++)
                    Expected::At(want.y, pic.y, x, y) = planeY[(r.top + y) * rowBytes + r.left + x];
            if (r.h > 1) {
                for (int y = 0; y < r.h / 2; y++) {
                    for (int x = 0; x < r.w / 2; x++) {
                        const int at = (r.top / 2 + y) * pitch + r.left / 2 + x;
                        Expected::At(wantFirst, first, x, y) = planeA[at];
                        Expected::At(wantSecond, second, x, y) = planeB[at];
                    }
                }
            }
            if (kind == kPointers)
                ConvertIn_PlanarPointers(&pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            else if (kind == kOffsets)
                YUV420_BYREF_APPLE_to_YUV420(&pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            else
                ConvertIn_I420(&pix, pic.y.plane, first.plane, second.plane);
            ExpectPlanes(pic, want);
        }
    }
}

// A planar picture of an odd width or height holds a last chroma column and
// row beyond its whole pixel pairs. The edge import takes them where the
// rows' chroma pitch and the byte count hold them, writes nothing else, and
// reads nothing past the bytes (the source is allocated to its exact size).
TEST(ColourIn, PlanarChromaEdgeTakesTheLastColumnAndRowWhereTheBytesHoldThem)
{
    EnsurePixelKernels();
    std::mt19937 rng(19);
    struct Case {
        const char* what;
        int32_t format, left, top, w, h, rowBytes;
        int64_t cut;  // bytes left off the end of the layout
        int32_t columns, rows;
    };
    const Case cases[] = {
        {"odd width", kPixI420, 0, 0, 5, 4, 6, 0, 3, 2},
        {"odd width in tight odd rows: no room", kPixI420, 0, 0, 5, 4, 5, 0, 2, 2},
        {"odd height", kPixI420, 0, 0, 4, 5, 4, 0, 2, 3},
        {"odd height, the last row cut short", kPixI420, 0, 0, 4, 5, 4, 1, 2, 2},
        {"both odd, YV12", kPixYV12, 0, 0, 5, 5, 6, 0, 3, 3},
        {"both odd, the last sample cut: the column alone", kPixI420, 0, 0, 5, 5, 6, 1, 3, 2},
        {"both odd, inside a larger picture", kPixI420, 2, 2, 7, 3, 10, 0, 4, 2},
        {"a single sample", kPixI420, 0, 0, 1, 1, 2, 0, 1, 1},
        {"even size", kPixI420, 0, 0, 4, 4, 4, 0, 2, 2},
        {"not a contiguous planar layout", kPixPlanarPointers, 0, 0, 5, 5, 6, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t height = c.top + c.h, pitch = c.rowBytes / 2, chromaRows = (height + 1) / 2;
        std::vector<uint8_t> bytes(size_t(c.rowBytes) * height + 2 * size_t(pitch) * chromaRows - size_t(c.cut));
        for (auto& b : bytes)
            b = uint8_t(rng());
        const VantoPixMap pix = {bytes.data(), c.rowBytes, c.left + c.w, c.left, height, c.top};
        TestPicture pic(c.w, c.h, rng);
        Expected want(pic);
        TestPlane& first = c.format == kPixYV12 ? pic.cr : pic.cb;
        TestPlane& second = c.format == kPixYV12 ? pic.cb : pic.cr;
        auto& wantFirst = c.format == kPixYV12 ? want.cr : want.cb;
        auto& wantSecond = c.format == kPixYV12 ? want.cb : want.cr;
        const uint8_t* planeA = bytes.data() + size_t(c.rowBytes) * height;
        const uint8_t* planeB = planeA + size_t(pitch) * chromaRows;
        for (int32_t y = 0; y < c.rows; y++) {
            for (int32_t x = 0; x < c.columns; x++) {
                if (x < c.w / 2 && y < c.h / 2)
                    continue;  // the planar copy's part
                const size_t at = size_t(c.top / 2 + y) * pitch + c.left / 2 + x;
                Expected::At(wantFirst, first, x, y) = planeA[at];
                Expected::At(wantSecond, second, x, y) = planeB[at];
            }
        }
        int32_t columns = -1, rows = -1;
        ConvertIn_PlanarChromaEdge(&pix, c.format, int64_t(bytes.size()), pic.cb.plane, pic.cr.plane, &columns,
                                   &rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
        ExpectPlanes(pic, want);
    }
}

// Flat colours through an RGB input layout and back out through the same
// output layout. Input truncates Y, Cb, Cr by less than 1 each, output
// truncates once more, so with the output coefficients (1.164 for Y; 1.596
// Cr to R; 0.392 Cb and 0.813 Cr to G, with sign against Y; 2.018 Cb to B)
// R may come back 0..3 low, G 2 low to 1 high, B 0..4 low.
TEST(ColourRoundTrip, FlatRgbColoursComeBackWithinTruncation)
{
    EnsurePixelKernels();
    struct Case {
        const char* name;
        ConvertInFn in;
        ConvertOutFn out;
        int bytesPerPixel;
        int r, g, b;  // byte positions
    };
    const Case cases[] = {{"RGB24", ConvertIn_RGB24, ConvertOut_RGB24, 3, 0, 1, 2},
                          {"BGR24", ConvertIn_BGR24, ConvertOut_BGR24, 3, 2, 1, 0},
                          {"ARGB", ConvertIn_XRGB32Avg, YUV420_to_ARGB8888_Packed, 4, 1, 2, 3},
                          {"BGRA", ConvertIn_BGRX32, YUV420_to_BGRA8888_Packed, 4, 2, 1, 0}};
    std::mt19937 rng(7);
    constexpr int kW = 16, kH = 4;
    TestPicture pic(kW, kH, rng);
    std::vector<int> levels;
    for (int v = 0; v < 256; v += 15)
        levels.push_back(v);
    levels.push_back(255);
    for (const Case& k : cases) {
        int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (int r : levels) {
            for (int g : levels) {
                for (int b : levels) {
                    std::vector<uint8_t> in(size_t(kW) * kH * k.bytesPerPixel), out(in.size());
                    for (size_t p = 0; p < in.size(); p += size_t(k.bytesPerPixel))
                        in[p + size_t(k.r)] = uint8_t(r), in[p + size_t(k.g)] = uint8_t(g), in[p + size_t(k.b)] = uint8_t(b);
                    VantoPixMap src = {in.data(), kW * k.bytesPerPixel, kW, 0, kH, 0};
                    // One pixel short of the width keeps BGR24's interpolation
                    // inside the converted chroma.
                    VantoPixMap dst = {out.data(), kW * k.bytesPerPixel, kW - 1, 0, kH, 0};
                    k.in(&src, pic.y.plane, pic.cb.plane, pic.cr.plane);
                    k.out(pic.y.plane, pic.cb.plane, pic.cr.plane, &dst);
                    for (int y = 0; y < kH; y++) {
                        for (int x = 0; x < kW - 1; x++) {
                            const uint8_t* p = out.data() + (y * kW + x) * k.bytesPerPixel;
                            const int d[3] = {p[k.r] - r, p[k.g] - g, p[k.b] - b};
                            for (int c = 0; c < 3; c++)
                                lo[c] = std::min(lo[c], d[c]), hi[c] = std::max(hi[c], d[c]);
                        }
                    }
                }
            }
        }
        SCOPED_TRACE(k.name);
        EXPECT_GE(lo[0], -3);
        EXPECT_LE(hi[0], 0);
        EXPECT_GE(lo[1], -2);
        EXPECT_LE(hi[1], 1);
        EXPECT_GE(lo[2], -4);
        EXPECT_LE(hi[2], 0);
    }
}

// YUV layouts carry the samples unchanged both ways.
TEST(ColourRoundTrip, YuvLayoutsAreLossless)
{
    EnsurePixelKernels();
    std::mt19937 rng(420);
    constexpr int kW = 22, kH = 10;
    TestPicture pic(kW, kH, rng), back(kW, kH, rng);
    const auto visible = [](TestPicture& p, int x, int y, int plane) -> uint8_t {
        return plane == 0 ? p.y.at(x, y) : plane == 1 ? p.cb.at(x, y) : p.cr.at(x, y);
    };
    struct Case {
        ConvertOutFn out;
        ConvertInFn in;
        int32_t rowBytes;
        size_t bytes;
    };
    const Case cases[] = {{YUV420_to_YUYV_Packed, ConvertIn_YUYV, 2 * kW, 2 * kW * kH},
                          {YUV420_to_UYVY_Packed, ConvertIn_UYVY, 2 * kW, 2 * kW * kH},
                          {ConvertOut_I420, ConvertIn_I420, kW, kW * kH * 3 / 2},
                          {ConvertOut_YV12, ConvertIn_I420, kW, kW * kH * 3 / 2}};
    for (const Case& k : cases) {
        std::vector<uint8_t> buffer(k.bytes);
        VantoPixMap pix = {buffer.data(), k.rowBytes, kW, 0, kH, 0};
        k.out(pic.y.plane, pic.cb.plane, pic.cr.plane, &pix);
        if (k.out == ConvertOut_YV12)
            k.in(&pix, back.y.plane, back.cr.plane, back.cb.plane);
        else
            k.in(&pix, back.y.plane, back.cb.plane, back.cr.plane);
        for (int plane = 0; plane < 3; plane++) {
            const int w = plane ? kW / 2 : kW, h = plane ? kH / 2 : kH;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(visible(back, x, y, plane), visible(pic, x, y, plane)) << plane << " " << x << "," << y;
        }
    }
}

TEST(ColourIn, SourceFitsChecksRowsAgainstTheByteCount)
{
    struct Case {
        const char* what;
        int32_t format, rowBytes, left, right, top, bottom;
        int64_t byteCount;
        bool fits;
    };
    const Case cases[] = {
        {"BGRA exact", kPixBGRA, 64, 0, 16, 0, 8, 64 * 8, true},
        {"BGRA one byte short", kPixBGRA, 64, 0, 16, 0, 8, 64 * 8 - 1, false},
        {"BGRA rows narrower than the rectangle", kPixBGRA, 60, 0, 16, 0, 8, 64 * 8, false},
        {"BGRA rectangle right of the rows", kPixBGRA, 64, 4, 17, 0, 8, 64 * 8, false},
        {"RGB24 rows counted to the bottom edge", kPixRGB24, 30, 0, 10, 2, 6, 30 * 6, true},
        {"RGB24 rows counted to the bottom edge, short", kPixRGB24, 30, 0, 10, 2, 6, 30 * 4, false},
        {"YUYV odd width", kPixYUYV, 42, 0, 21, 0, 3, 42 * 3, true},
        {"YUYV signed rows too narrow", kPixYUYVSigned, 40, 0, 21, 0, 3, 42 * 3, false},
        {"UYVY empty rectangle", kPixUYVY, 40, 4, 4, 0, 3, 40 * 3, false},
        {"negative left", kPixARGB, 64, -1, 15, 0, 8, 64 * 8, false},
        {"negative row bytes", kPixARGB, -64, 0, 16, 0, 8, 64 * 8, false},
        {"I420 even", kPixI420, 16, 0, 16, 0, 8, 16 * 8 * 3 / 2, true},
        {"I420 even, short", kPixI420, 16, 0, 16, 0, 8, 16 * 8 * 3 / 2 - 1, false},
        {"YV12 odd height has a chroma row for the last luma row", kPixYV12, 16, 0, 16, 0, 7, 16 * 7 + 2 * 8 * 4, true},
        {"YV12 odd height without it", kPixYV12, 16, 0, 16, 0, 7, 16 * 7 + 2 * 8 * 3 + 7, false},
        {"I420 single row reads only luma", kPixI420, 16, 0, 16, 0, 1, 16, true},
        {"pointer block", kPixPlanarPointers, 0, 0, 16, 0, 8, 0, true},
        {"offset block with empty rectangle", kPixPlanarOffsets, 0, 0, 0, 0, 8, 0, false},
        {"output-only code reads nothing", kPixRGB565, 0, 0, 16, 0, 8, 0, true},
    };
    uint8_t someBytes[1];
    for (const Case& c : cases) {
        VantoPixMap pix = {someBytes, c.rowBytes, c.right, c.left, c.bottom, c.top};
        EXPECT_EQ(ConvertIn_SourceFits(&pix, c.format, c.byteCount), c.fits) << c.what;
    }
    VantoPixMap noBase = {nullptr, 64, 16, 0, 8, 0};
    EXPECT_FALSE(ConvertIn_SourceFits(&noBase, kPixBGRA, 1 << 20));
}
