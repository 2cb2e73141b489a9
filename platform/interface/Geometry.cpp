// The stand-in interface kit's geometry, colours and fonts.
#include <Font.h>
#include <InterfaceDefs.h>
#include <Rect.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

const BPoint B_ORIGIN(0, 0);
const rgb_color B_TRANSPARENT_COLOR = {77, 77, 77, 0};

// The edge difference is rounded up, so 0 to 9.5 gives 10. Bounds 0 to 9, which cover ten pixels,
// give 9.
int32 BRect::IntegerWidth() const
{
    return int32(std::ceil(right - left));
}

int32 BRect::IntegerHeight() const
{
    return int32(std::ceil(bottom - top));
}

BRect& BRect::OffsetBy(float dx, float dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    return *this;
}

// The top-left corner moves to x, y and the size is kept.
BRect& BRect::OffsetTo(float x, float y)
{
    return OffsetBy(x - left, y - top);
}

// Positive amounts shrink the rectangle and negative ones grow it. Insetting by more than half the
// size leaves left > right or top > bottom.
BRect& BRect::InsetBy(float dx, float dy)
{
    left += dx;
    right -= dx;
    top += dy;
    bottom -= dy;
    return *this;
}

BRect BRect::OffsetByCopy(float dx, float dy) const
{
    BRect copy(*this);
    return copy.OffsetBy(dx, dy);
}

BRect BRect::OffsetToCopy(float x, float y) const
{
    BRect copy(*this);
    return copy.OffsetTo(x, y);
}

BRect BRect::InsetByCopy(float dx, float dy) const
{
    BRect copy(*this);
    return copy.InsetBy(dx, dy);
}

// Edges are inclusive, so a point on the right or bottom edge is inside.
bool BRect::Contains(BPoint p) const
{
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

bool BRect::Contains(BRect r) const
{
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
}

// If either rectangle is invalid, they do not intersect. Rectangles that only touch along an edge
// count as intersecting.
bool BRect::Intersects(BRect r) const
{
    return IsValid() && r.IsValid() && r.left <= right && r.right >= left && r.top <= bottom && r.bottom >= top;
}

// Disjoint rectangles give a rectangle with left > right or top > bottom, which callers can test
// with IsValid.
BRect BRect::operator&(BRect r) const
{
    return BRect(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom));
}

// The result is the bounding box of both, so it also covers any gap between them.
BRect BRect::operator|(BRect r) const
{
    return BRect(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right), std::max(bottom, r.bottom));
}

bool BRect::operator==(BRect r) const
{
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
}

void BRect::PrintToStream() const
{
    std::printf("BRect(l:%.1f, t:%.1f, r:%.1f, b:%.1f)\n", left, top, right, bottom);
}

// Selectors not listed come back black.
rgb_color ui_color(color_which which)
{
    switch (which) {
    case B_PANEL_BACKGROUND_COLOR:
    case B_CONTROL_BACKGROUND_COLOR:
        return make_color(216, 216, 216);
    case B_MENU_BACKGROUND_COLOR:
        return make_color(216, 216, 216);
    case B_WINDOW_TAB_COLOR:
        return make_color(255, 203, 0);
    case B_KEYBOARD_NAVIGATION_COLOR:
        return make_color(0, 0, 229);
    case B_DESKTOP_COLOR:
        return make_color(51, 102, 152);
    case B_MENU_SELECTION_BACKGROUND_COLOR:
        return make_color(115, 120, 184);
    case B_MENU_SELECTED_ITEM_TEXT_COLOR:
        return make_color(255, 255, 255);
    case B_DOCUMENT_BACKGROUND_COLOR:
        return make_color(255, 255, 255);
    case B_CONTROL_BORDER_COLOR:
        return make_color(152, 152, 152);
    case B_CONTROL_HIGHLIGHT_COLOR:
        return make_color(102, 152, 203);
    default:
        return make_color(0, 0, 0);
    }
}

// ---- BFont

namespace {

// Advance of an average character in twentieths of the size; bold runs wider.
constexpr int64 kPlainAdvance = 10;
constexpr int64 kBoldAdvance = 11;

// count x size x numerator / denominator, rounded up to a whole pixel, in
// integers (the size in 64ths of a pixel), so that the x87 and SSE builds
// give the same metrics.
float Scaled(int64 count, float size, int64 numerator, int64 denominator)
{
    const int64 size64 = std::llround(double(size) * 64);
    const int64 scale = denominator * 64;
    return float((count * size64 * numerator + scale - 1) / scale);
}

// The plain font is the default: Sans, Regular, size 10.
const BFont gPlain;
// SetFace runs last, so the font keeps that face together with the style name SetFace derives from
// it.
BFont MakeFont(const char* style, float size, uint16 face)
{
    BFont font;
    font.SetFamilyAndStyle("Sans", style);
    font.SetSize(size);
    font.SetFace(face);
    return font;
}
const BFont gBold = MakeFont("Bold", 10, B_BOLD_FACE);
const BFont gFixed = MakeFont("Mono", 10, B_REGULAR_FACE);

}  // namespace

const BFont* be_plain_font = &gPlain;
const BFont* be_bold_font = &gBold;
const BFont* be_fixed_font = &gFixed;

BFont::BFont() : fFamily("Sans"), fStyle("Regular"), fSize(10), fFace(B_REGULAR_FACE) {}

// A null font leaves the default plain font.
BFont::BFont(const BFont* font) : BFont()
{
    if (font != nullptr)
        *this = *font;
}

// For example, 0.5 becomes 1 and 20000 becomes 10000.
void BFont::SetSize(float size)
{
    // Sizes outside what the platform accepts are held to its limits.
    fSize = std::min(std::max(size, 1.0f), 10000.0f);
}

// When both the bold and italic bits are set, bold wins the style name.
void BFont::SetFace(uint16 face)
{
    fFace = face;
    fStyle = (face & B_BOLD_FACE) ? "Bold" : (face & B_ITALIC_FACE) ? "Italic" : "Regular";
}

// The face comes from substrings of the style, so "Bold Italic" gives only B_BOLD_FACE. A null
// family or style leaves that part unchanged.
void BFont::SetFamilyAndStyle(const char* family, const char* style)
{
    if (family != nullptr)
        fFamily = family;
    if (style != nullptr) {
        fStyle = style;
        fFace = std::strstr(style, "Bold") ? B_BOLD_FACE : std::strstr(style, "Italic") ? B_ITALIC_FACE
                                                                                       : B_REGULAR_FACE;
    }
}

void BFont::GetFamilyAndStyle(std::string* family, std::string* style) const
{
    if (family != nullptr)
        *family = fFamily;
    if (style != nullptr)
        *style = fStyle;
}

float BFont::StringWidth(const char* string) const
{
    return string != nullptr ? StringWidth(string, int32(std::strlen(string))) : 0;
}

// Counting stops at length or the first NUL. Bytes of the form 10xxxxxx continue a UTF-8 character
// and are not counted, so a two-byte "é" counts once. Bold "abc" at size 10 is 17 pixels.
float BFont::StringWidth(const char* string, int32 length) const
{
    if (string == nullptr || length <= 0)
        return 0;
    int32 characters = 0;
    for (int32 i = 0; i < length && string[i] != '\0'; i++)
        if ((uint8(string[i]) & 0xc0) != 0x80)
            characters++;
    return Scaled(characters, fSize, IsBold() ? kBoldAdvance : kPlainAdvance, 20);
}

// At size 10 this gives 8, 3 and 1. A null pointer writes nothing.
void BFont::GetHeight(font_height* height) const
{
    if (height == nullptr)
        return;
    height->ascent = Scaled(1, fSize, 4, 5);
    height->descent = Scaled(1, fSize, 1, 4);
    height->leading = Scaled(1, fSize, 1, 10);
}

// The size is compared exactly as a float, so 10 and 10.001 are different fonts.
bool BFont::operator==(const BFont& other) const
{
    return fFamily == other.fFamily && fStyle == other.fStyle && fSize == other.fSize && fFace == other.fFace;
}
