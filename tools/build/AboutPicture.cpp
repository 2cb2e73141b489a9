// Build tool: draws the encoder add-on's about picture and writes it as a
// little-endian, uncompressed TIFF of 463 x 145 pixels with four 8-bit
// samples (RGB and unassociated alpha). Usage: kelo-about-picture OUT.tiff

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The picture's size in pixels; Fill clips every rectangle to it, so drawing may start off the
// edge.
constexpr int kWidth = 463, kHeight = 145;

struct Canvas {
    // Row-major RGBA, four bytes per pixel with the top row first, zero-filled (transparent black)
    // until drawn; 463 * 145 * 4 = 268,540 bytes.
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    // Overwrites pixels without blending; a zero or negative w or h draws nothing.
    void Fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
    {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
                    // Byte offset of pixel (x, y): (1, 2) is at (2 * 463 + 1) * 4 = 3708.
                    uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
                    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
                }
    }
};

// 5 x 7 glyphs, one row per byte, bit 4 leftmost.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// A character missing from this table draws nothing but still takes its place in the line.
constexpr Glyph kGlyphs[] = {
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}}, {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}}, {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'D', {0x1e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1e}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}}, {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
};

// Text with its top left at (x, y), `scale` pixels per glyph dot.
void Text(Canvas* canvas, int x, int y, int scale, const char* text, uint8_t r, uint8_t g, uint8_t b)
{
    // Each glyph takes six dots, five plus a gap column: at scale 9 the letters start 54 pixels
    // apart.
    for (; *text; text++, x += 6 * scale) {
        for (const Glyph& glyph : kGlyphs) {
            if (glyph.c != *text)
                continue;
            // Column 0 tests 0x10 and column 4 tests 0x01.
            for (int row = 0; row < 7; row++)
                for (int column = 0; column < 5; column++)
                    if (glyph.rows[row] & (0x10 >> column))
                        canvas->Fill(x + column * scale, y + row * scale, scale, scale, r, g, b);
        }
    }
}

void Draw(Canvas* canvas)
{
    // A dark blue to teal wash, then film-strip perforations along both edges.
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            // t runs from 0 at the top left to 1 at the bottom right, rows weighing 0.6 and
            // columns 0.4; t = 1 gives (26, 128, 148).
            double t = 0.6 * y / (kHeight - 1) + 0.4 * x / (kWidth - 1);
            canvas->Fill(x, y, 1, 1, uint8_t(16 + 10 * t), uint8_t(32 + 96 * t), uint8_t(88 + 60 * t));
        }
    }
    // These 14-pixel bands overwrite the wash, so they must come after it.
    canvas->Fill(0, 0, kWidth, 14, 12, 12, 16);
    canvas->Fill(0, kHeight - 14, kWidth, 14, 12, 12, 16);
    // Holes every 20 pixels from x = 6; the test keeps the last hole whole: 23 holes, the last at
    // x = 446.
    for (int x = 6; x + 10 < kWidth; x += 20) {
        canvas->Fill(x, 3, 10, 8, 230, 230, 220);
        // Rows 134 to 141, inside the bottom band of rows 131 to 144.
        canvas->Fill(x, kHeight - 11, 10, 8, 230, 230, 220);
    }
    // The name large with a shadow, the subtitle small beneath it.
    Text(canvas, 36 + 4, 28 + 4, 9, "KELO", 6, 20, 40);
    // Drawn after the shadow so that it covers it.
    Text(canvas, 36, 28, 9, "KELO", 250, 250, 245);
    Text(canvas, 40, 104, 3, "MPEG-4 VIDEO ENCODER", 255, 200, 64);
    // A stylised play symbol on the right.
    for (int y = 0; y < 70; y++) {
        // half rises 0..34 and falls back, so the widths grow to 68 pixels from a fixed left edge
        // at 340: a triangle pointing right.
        int half = y < 35 ? y : 69 - y;
        canvas->Fill(340, 38 + y, half * 2, 1, 255, 200, 64);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kelo-about-picture OUT.tiff\n");
        return 1;
    }
    Canvas canvas;
    Draw(&canvas);
    // "w" writes and "l" asks for little-endian byte order.
    TIFF* tiff = TIFFOpen(argv[1], "wl");
    if (!tiff)
        return 1;
    // Unassociated alpha: the RGB samples are stored as drawn, not multiplied by alpha.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    // 145 rows make ten strips, the last of one row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    bool ok = true;
    // TIFFWriteScanline returns 1 on success; the loop stops at the first failure.
    for (int y = 0; y < kHeight && ok; y++)
        ok = TIFFWriteScanline(tiff, &canvas.rgba[size_t(y) * kWidth * 4], uint32_t(y), 0) == 1;
    TIFFClose(tiff);
    if (!ok) {
        fprintf(stderr, "kelo-about-picture: cannot write %s\n", argv[1]);
        // A partly written TIFF is removed rather than left behind.
        remove(argv[1]);
        return 1;
    }
    return 0;
}
