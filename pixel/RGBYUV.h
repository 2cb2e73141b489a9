// Colour conversion between the library's YUV 4:2:0 planes and the caller's
// pixel layouts: decoded pictures out to every output layout, caller pictures
// in to the encoder's planes. RGB conversion is ITU-R BT.601 studio range in
// 16.16 fixed point.
//
// The packed layouts are reached through kernel slots 443-459 (installed by
// ColourOut_InstallHooks and ColourIn_InstallHooks); the planar layouts and the
// signed-chroma input are plain functions.
//
// Contiguous planar pictures (I420 and YV12, codes 18 and 21) are laid out as
// a Y plane of `rowBytes` x height bytes followed by two chroma planes of
// (height + 1) / 2 rows, each row rowBytes / 2 bytes apart. Output fills every
// chroma sample that layout has room for, so odd widths and heights leave no
// stale bytes; input reads the same layout.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"
#include "../core/VantoPixMap.h"

struct Plane;

// --- decoded picture to the caller's layout -----------------------------------
// Arguments: the picture's Y, Cb, Cr planes and the destination descriptor,
// whose `right` is the width and `bottom` the height (left and top unread).

void ConvertOut_RGB555(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);           // code 8
void ConvertOut_RGB565(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);           // code 10
void ConvertOut_RGB24(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);            // code 2
void ConvertOut_BGR24(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);            // code 3, interpolated chroma
void YUV420_to_RGBA8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);   // code 23
void YUV420_to_BGRA8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);   // code 6
void YUV420_to_ARGB8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);   // code 4
void YUV420_to_ABGR8888_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);   // code 5
// Packed 4:2:2. An odd width ends in a whole pixel pair (its second luma taken
// from the plane's border) when rowBytes has room for 2 x (width + 1) bytes,
// otherwise in the first half of that pair only, so no row spills.
void YUV420_to_YUYV_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);       // code 16
void YUV420_to_UYVY_Packed(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);       // codes 14, 15
void ConvertOut_I420(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);             // code 18
void ConvertOut_YV12(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);             // code 21
// Codes 19 and 20 hand out the planes themselves: the block receives, for Y,
// Cb and Cr, the origin's address (19) or its distance from the block (20),
// and the row stride.
void ConvertOut_PlanarPointers(Plane* y, Plane* cb, Plane* cr, PlanarRef* block);
void ConvertOut_PlanarByRef(Plane* y, Plane* cb, Plane* cr, PlanarRef* block);

// Offered, called by no deliverable:
// BGR24 with chroma repeated over each pair (code 3's bytes, no interpolation).
void ConvertOut_BGR24Plain(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
// R, G, B into bytes 1-3 of each 4-byte pixel; byte 0 is left as it was.
void ConvertOut_XRGB32Matrix(VantoPixMap* dst, Plane* y, Plane* cb, Plane* cr);
// dst->base points at a code-20 block (offsets from the block, and strides)
// describing where the copies go: Y as width x height, Cb and Cr as
// (width >> 1) x (height >> 1).
void ConvertOut_PlanarHeader(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
// A strip of (right - left) x (bottom - top) pixels whose luma lies row after
// row without gaps from the Y origin and whose chroma rows are 8 samples
// apart, to x555 words; each channel is limited to 0..248 and, on pixels
// whose row + column is odd, gets its own low three bits added back before
// the shift to five bits.
void ConvertOut_RGB555Dither(VantoPixMap* dst, Plane* y, Plane* cb, Plane* cr);

// --- caller picture to the encoder's planes ---------------------------------------
// Arguments: the source descriptor (the rectangle [left, right) x [top, bottom)
// is converted), then the planes that receive luma and the two chroma planes.

void ConvertIn_XRGB32Avg(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);     // code 4
// Code 4's bytes with each pair's chroma from its second pixel (offered).
void ConvertIn_XRGB32(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);
void ConvertIn_BGRX32(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);        // code 6
void ConvertIn_RGB24(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);         // code 2
void ConvertIn_BGR24(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);         // code 3
void ConvertIn_YUYV(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);          // code 16
void ConvertIn_UYVY(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);          // code 14
void ConvertIn_YUYVSigned(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);    // code 17
// Code 18 with (Y, Cb, Cr); code 21 with (Y, Cr, Cb).
void ConvertIn_I420(VantoPixMap* src, Plane* y, Plane* second, Plane* third);
void ConvertIn_PlanarPointers(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);        // code 19
void YUV420_BYREF_APPLE_to_YUV420(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);    // code 20
// The row copier all planar inputs end in (slot 459).
void ConvertIn_PlanarCopy(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t strideY,
                          int32_t strideCb, int32_t strideCr, int32_t left, int32_t top, int32_t width,
                          int32_t height, Plane* y, Plane* cb, Plane* cr);

// The chroma a contiguous planar picture (codes 18 and 21) of an odd width or
// height holds beyond its whole pixel pairs: its last column and its last
// row, the chroma of the lone last luma column and row, which the planar copy
// (W >> 1 by H >> 1) leaves out. Copies them into cb and cr where the rows'
// chroma pitch and byteCount hold them, and gives the chroma columns and rows
// the planes then hold from the picture (W >> 1 and H >> 1 when there was no
// room or nothing odd).
void ConvertIn_PlanarChromaEdge(const VantoPixMap* src, int32_t pixelFormat, int64_t byteCount, Plane* cb,
                                Plane* cr, int32_t* columns, int32_t* rows);

// True when converting `src` as `pixelFormat` reads nothing beyond the first
// byteCount bytes at its base: the rectangle must be non-empty and start at or
// right of (0, 0), every row must hold the rectangle's right edge, and the
// picture's rows (for the contiguous planar codes, all three planes) must fit
// in byteCount. Codes 19 and 20 describe their planes by pointer, so only the
// rectangle is checked for them; codes without an input converter read nothing
// and pass. The encoder calls this with the byte count of the caller's picture
// before importing it.
bool ConvertIn_SourceFits(const VantoPixMap* src, int32_t pixelFormat, int64_t byteCount);
