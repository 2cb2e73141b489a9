// Stand-in for the interface kit's BBitmap: pixels in memory, in one colour
// space, rows padded to whole 32-bit words.
#pragma once

#include <GraphicsDefs.h>
#include <Rect.h>

class KELO_PLATFORM_API BBitmap {
public:
    // `bounds` from 0, 0: a bitmap of Width() + 1 by Height() + 1 pixels.
    // Colour spaces without a known pixel size, empty or huge bounds leave
    // it without pixels (InitCheck fails).
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false, bool needsContiguous = false);
    virtual ~BBitmap();
    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;

    status_t InitCheck() const { return fBits ? B_OK : B_NO_MEMORY; }
    bool IsValid() const { return fBits != nullptr; }
    BRect Bounds() const { return fBounds; }
    void* Bits() const { return fBits; }
    int32 BitsLength() const { return fBitsLength; }
    int32 BytesPerRow() const { return fBytesPerRow; }
    color_space ColorSpace() const { return fSpace; }

private:
    BRect fBounds;
    color_space fSpace;
    uint8* fBits;
    int32 fBitsLength;
    int32 fBytesPerRow;
};
