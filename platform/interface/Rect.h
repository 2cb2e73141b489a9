// Stand-in for the interface kit's BRect: edges inclusive, so a rectangle
// from 0 to 9 is 9 wide and covers 10 pixels.
#pragma once

#include <Point.h>

// Four public float edges; Width and Height subtract them directly, so a rectangle whose right
// equals its left has width 0 yet, edges being inclusive, still covers one pixel column.
class KELO_PLATFORM_API BRect {
public:
    float left, top, right, bottom;

    // An invalid rectangle, as the platform's default one.
    BRect() : left(0), top(0), right(-1), bottom(-1) {}
    // Edges are taken as given and not reordered; a left greater than right makes a rectangle
    // IsValid rejects.
    BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) { left = l; top = t; right = r; bottom = b; }
    // For the default rectangle this is -1 - 0 = -1, a negative width.
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    int32 IntegerWidth() const;
    int32 IntegerHeight() const;
    // Equal edges still pass: 5, 5, 5, 5 is valid with width and height 0.
    bool IsValid() const { return left <= right && top <= bottom; }
    BPoint LeftTop() const { return BPoint(left, top); }
    BPoint RightBottom() const { return BPoint(right, bottom); }
    BPoint LeftBottom() const { return BPoint(left, bottom); }
    BPoint RightTop() const { return BPoint(right, top); }

    // The non-const forms change this rectangle itself; the const Copy forms below return a
    // changed copy and leave this one as it is.
    BRect& OffsetBy(float dx, float dy);
    BRect& OffsetTo(float x, float y);
    BRect& OffsetBy(BPoint delta) { return OffsetBy(delta.x, delta.y); }
    BRect& OffsetTo(BPoint where) { return OffsetTo(where.x, where.y); }
    BRect& InsetBy(float dx, float dy);
    BRect OffsetByCopy(float dx, float dy) const;
    BRect OffsetToCopy(float x, float y) const;
    BRect InsetByCopy(float dx, float dy) const;

    bool Contains(BPoint point) const;
    bool Contains(BRect rect) const;
    bool Intersects(BRect rect) const;
    BRect operator&(BRect other) const;  // intersection
    BRect operator|(BRect other) const;  // union
    bool operator==(BRect other) const;
    bool operator!=(BRect other) const { return !(*this == other); }

    void PrintToStream() const;
};
