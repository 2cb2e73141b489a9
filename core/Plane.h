// One plane of 8-bit samples with a border, and its edge extension.
#pragma once

#include <cstdint>

struct VantoHooks;

struct Plane {
    int32_t stride;   // bytes per row, borders included
    int32_t rows;     // rows, borders included
    uint8_t* buffer;  // row 0, column 0 of the border
    uint8_t* origin;  // first visible sample
    void* raw;        // the allocation behind buffer
};

// Plane kinds: 0 luma (border 16), 1 chroma (border 8), 2 (border 32).
enum PlaneKind : int32_t { kPlaneLuma = 0, kPlaneChroma = 1, kPlaneWide = 2 };

// Border width of a plane kind, or -1 for an unknown kind.
int32_t Plane_Border(int32_t kind);

// A plane of stride x rows bytes. Null on a failed allocation, an unknown kind,
// a stride or row count below 1, or a size whose byte count does not fit int32.
Plane* Plane_Create(int32_t stride, int32_t rows, int32_t kind);
void Plane_Destroy(Plane* plane);

// Copies the whole source buffer (stride x rows bytes, borders included) to
// the destination's buffer through slot 424. Copies nothing when the
// destination's buffer is smaller than the source's.
void Plane_CopyTo(const Plane* src, Plane* dst);

// Edge extension. top/bottom are the first and last visible row counted from
// buffer, left/right the first and last visible column; a border whose
// source row or column lies outside the buffer is left alone.
void Plane_ExtendTopBottom(Plane* plane, int32_t top, int32_t bottom);
void Plane_ExtendLeftRight(Plane* plane, int32_t left, int32_t right);
void Plane_ExtendTop(Plane* plane, int32_t row);
void Plane_ExtendBottom(Plane* plane, int32_t row);
void Plane_ExtendLeft(Plane* plane, int32_t column);
void Plane_ExtendRight(Plane* plane, int32_t column);
// All four borders of a plane with a 16-sample border; lastColumn and lastRow
// are counted from origin.
void Plane_ExtendEdges(Plane* plane, int32_t lastColumn, int32_t lastRow);

// 2x2 average of the whole source buffer into dst's buffer, rows packed
// without gaps; dst then describes the halved size. Does nothing when dst's
// buffer is too small for the result.
void Plane_Downsample2x2(const Plane* src, Plane* dst);
void Plane_Invert(Plane* plane);
void Plane_Fill(Plane* plane, uint8_t value);
void Plane_Nop();
