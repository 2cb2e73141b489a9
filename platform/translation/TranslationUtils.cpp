// Reading TIFF images into bitmaps, through libtiff over the caller's stream.

#include <Bitmap.h>
#include <File.h>
#include <TranslationUtils.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Larger images are not read, so that a damaged or hostile header cannot
// ask for more memory than a 4096 x 4096 picture needs.
constexpr uint32_t kMaxPixels = 1u << 24;
// 2^26 bytes is the largest single block libtiff may allocate; it equals 2^24 pixels at 4 bytes
// each, the size of the largest raster ReadGeneric can need.
constexpr tmsize_t kMaxAllocation = tmsize_t(1) << 26;

// The handle given to every libtiff callback. Offsets that libtiff sees are relative to start, so
// the image need not begin at the stream's first byte.
struct Stream {
    BPositionIO* io;
    off_t start;  // the image's first byte in the stream
};

tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* stream = static_cast<Stream*>(handle);
    ssize_t done = stream->io->Read(buffer, size_t(size));
    // A negative result from Read becomes -1, libtiff's read error.
    return done < 0 ? -1 : tmsize_t(done);
}

tmsize_t StreamWrite(thandle_t, void*, tmsize_t)
{
    // Every write is refused; the image is only read.
    return -1;
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<Stream*>(handle);
    off_t position = off_t(offset);
    // Only absolute seeks are shifted. For example, with start 100, a seek to 8 moves the stream
    // to 108 and reports 8.
    if (whence == SEEK_SET)
        position += stream->start;
    off_t target = stream->io->Seek(position, uint32_t(whence));
    // A position before the image's first byte is reported as a failed seek.
    return target < stream->start ? toff_t(-1) : toff_t(target - stream->start);
}

int StreamClose(thandle_t)
{
    return 0;
}

toff_t StreamSize(thandle_t handle)
{
    auto* stream = static_cast<Stream*>(handle);
    off_t size = 0;
    // An unknown size, or a stream that ends before start, is reported as size 0.
    if (stream->io->GetSize(&size) != B_OK || size < stream->start)
        return 0;
    return toff_t(size - stream->start);
}

int NoMap(thandle_t, void**, toff_t*)
{
    // Returning 0 refuses mapping, so all data comes through StreamRead.
    return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

// Damaged images are the caller's answer (no bitmap), not messages on the
// console.
int Quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Four 8-bit samples per pixel, straight from the strips: keeps
// unassociated alpha as it is stored, where the generic reader would
// premultiply it.
bool ReadRGBA8(TIFF* tiff, uint32_t width, uint32_t height, BBitmap* bitmap)
{
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)));
    // A scanline shorter than 4 bytes per pixel cannot hold this layout, so the image is rejected.
    if (row.size() < size_t(width) * 4)
        return false;
    for (uint32_t y = 0; y < height; y++) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1)
            return false;
        uint8_t* out = static_cast<uint8_t*>(bitmap->Bits()) + size_t(y) * size_t(bitmap->BytesPerRow());
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* in = &row[size_t(x) * 4];
            // Stored R, G, B, A samples are written in B, G, R, A byte order.
            out[4 * x + 0] = in[2];
            out[4 * x + 1] = in[1];
            out[4 * x + 2] = in[0];
            out[4 * x + 3] = in[3];
        }
    }
    return true;
}

// Any other layout libtiff knows, through its RGBA reader.
bool ReadGeneric(TIFF* tiff, uint32_t width, uint32_t height, BBitmap* bitmap)
{
    // GetBitmap's pixel limit keeps this raster to at most 2^24 entries.
    std::vector<uint32_t> raster(size_t(width) * height);
    // TOPLEFT puts image row 0 first, matching the bitmap's first row.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return false;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* out = static_cast<uint8_t*>(bitmap->Bits()) + size_t(y) * size_t(bitmap->BytesPerRow());
        for (uint32_t x = 0; x < width; x++) {
            uint32_t pixel = raster[size_t(y) * width + x];
            out[4 * x + 0] = uint8_t(TIFFGetB(pixel));
            out[4 * x + 1] = uint8_t(TIFFGetG(pixel));
            out[4 * x + 2] = uint8_t(TIFFGetR(pixel));
            out[4 * x + 3] = uint8_t(TIFFGetA(pixel));
        }
    }
    return true;
}

}  // namespace

BTranslatorRoster* BTranslatorRoster::Default()
{
    // A function-local static, so one roster is built on the first call and shared by all later
    // calls.
    static BTranslatorRoster roster;
    return &roster;
}

BBitmap* BTranslationUtils::GetBitmap(BPositionIO* io, BTranslatorRoster*)
{
    if (!io)
        return nullptr;
    // Recording the current position lets an image be read from the middle of a stream.
    Stream stream{io, io->Position()};
    if (stream.start < 0)
        return nullptr;
    // The options are freed on every return path, including the early ones.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    // "m": no memory mapping, the stream is read through its calls only.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("stream", "rm", &stream, StreamRead, StreamWrite,
                                                             StreamSeek, StreamClose, StreamSize, NoMap, NoUnmap,
                                                             options.get()));
    if (!tiff)
        return nullptr;
    uint32_t width = 0, height = 0;
    // Missing or zero dimensions are rejected, and so is an image over 2^24 pixels; for example,
    // 5000 x 4000 = 20,000,000 exceeds 16,777,216.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
        uint64_t(width) * height > kMaxPixels)
        return nullptr;
    // If the photometric tag is absent, photometric stays 0, which is not PHOTOMETRIC_RGB, so such
    // images go through the generic reader.
    uint16_t bitsPerSample = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);

    // The bitmap is freed on any failed read; release() hands it to the caller only on success.
    auto bitmap = std::make_unique<BBitmap>(BRect(0, 0, float(width) - 1, float(height) - 1), B_RGBA32);
    if (bitmap->InitCheck() != B_OK)
        return nullptr;
    // Only untiled, contiguous 8-bit RGB with four samples takes the direct path that keeps alpha
    // unpremultiplied.
    bool plainRGBA = bitsPerSample == 8 && samples == 4 && photometric == PHOTOMETRIC_RGB &&
                     planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff.get());
    bool read = plainRGBA ? ReadRGBA8(tiff.get(), width, height, bitmap.get())
                          : ReadGeneric(tiff.get(), width, height, bitmap.get());
    return read ? bitmap.release() : nullptr;
}

BBitmap* BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* roster)
{
    // The roster is passed through unchanged, and GetBitmap does not use it.
    BFile file(path, B_READ_ONLY);
    if (file.InitCheck() != B_OK)
        return nullptr;
    return GetBitmap(&file, roster);
}
