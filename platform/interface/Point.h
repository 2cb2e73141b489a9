// Stand-in for the interface kit's BPoint.
#pragma once

#include <SupportDefs.h>

// A plain pair of float coordinates with component-wise arithmetic; nothing is rounded or clamped.
class KELO_PLATFORM_API BPoint {
public:
    float x, y;

    // The default point is the origin, 0, 0.
    BPoint() : x(0), y(0) {}
    BPoint(float px, float py) : x(px), y(py) {}

    void Set(float px, float py) { x = px; y = py; }
    BPoint operator+(const BPoint& o) const { return BPoint(x + o.x, y + o.y); }
    BPoint operator-(const BPoint& o) const { return BPoint(x - o.x, y - o.y); }
    BPoint& operator+=(const BPoint& o) { x += o.x; y += o.y; return *this; }
    BPoint& operator-=(const BPoint& o) { x -= o.x; y -= o.y; return *this; }
    // Exact float comparison: points that differ only by rounding error count as unequal.
    bool operator==(const BPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const BPoint& o) const { return !(*this == o); }
};

extern KELO_PLATFORM_API const BPoint B_ORIGIN;
