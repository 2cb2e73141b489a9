// The stand-in's bitmaps.

#include <Bitmap.h>

#include <cmath>
#include <new>

namespace {

// Gives the bits per pixel for each colour space a bitmap can hold. The remaining YCbCr spaces and
// any unknown value get 0, which the constructor treats as "no pixels".
int32 BitsPerPixel(color_space space)
{
    switch (space) {
        case B_RGB32:
        case B_RGBA32:
            return 32;
        case B_RGB24:
            return 24;
        case B_RGB16:
        case B_RGB15:
        case B_RGBA15:
        case B_YCbCr422:
            return 16;
        case B_CMAP8:
        case B_GRAY8:
            return 8;
        case B_GRAY1:
            return 1;
        default:
            return 0;
    }
}

// Bitmaps beyond this many bytes are refused, so that sizes read from a file
// cannot ask for absurd amounts of memory.
constexpr int64 kMaxBitsLength = int64(1) << 28;

}  // namespace

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool)
    : fBounds(bounds), fSpace(space), fBits(nullptr), fBitsLength(0), fBytesPerRow(0)
{
    int32 bits = BitsPerPixel(space);
    if (bits == 0 || !bounds.IsValid() || !std::isfinite(bounds.Width()) || !std::isfinite(bounds.Height()))
        return;
    double width = std::floor(bounds.Width()) + 1, height = std::floor(bounds.Height()) + 1;
    // The 65536 cap on each side keeps the products below small enough that the byte count cannot
    // overflow before it is checked against kMaxBitsLength.
    if (width > 65536 || height > 65536)
        return;
    // Each row is padded up to whole 32-bit words. For example, bounds 0,0 to 9,4 in B_RGB24 give
    // a width of 10 and a height of 5. A row is 240 bits, (240 + 31) / 32 * 4 = 32 bytes, and the
    // whole bitmap is 160 bytes.
    int64 rowBytes = (int64(width) * bits + 31) / 32 * 4;
    int64 length = rowBytes * int64(height);
    if (length > kMaxBitsLength)
        return;
    // The value-initialising new zeroes every pixel. If it fails, fBits stays null and InitCheck
    // reports B_NO_MEMORY.
    fBits = new (std::nothrow) uint8[size_t(length)]();
    if (!fBits)
        return;
    fBytesPerRow = int32(rowBytes);
    fBitsLength = int32(length);
}

BBitmap::~BBitmap()
{
    delete[] fBits;
}
