// Processor-specific colour conversion (kernel slots 451, 452, 456-458 and
// the packed-pixel writers of slots 966, 967).
#pragma once

#include <cstdint>

struct Plane;
struct VantoPixMap;

// 8 x 2 pixel writers: 8 luma bytes from each luma row, 4 chroma bytes from
// each chroma pointer, 16 packed bytes to each output row (both rows take the
// same chroma). The extension-level writers store with non-temporal stores.
void Set_4x2_UYVY_Pixels_MMX(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                             uint8_t* out0, uint8_t* out1);
void Set_4x2_YUYV_Pixels_MMX(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                             uint8_t* out0, uint8_t* out1);
void Set_4x2_UYVY_Pixels_MMXEXT(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                uint8_t* out0, uint8_t* out1);
void Set_4x2_YUYV_Pixels_MMXEXT(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                uint8_t* out0, uint8_t* out1);

// Packed 4:2:2 output, byte for byte the portable converters' result at every
// size: row pairs in blocks of eight pixels through the writer that the
// library's table holds in slot 967 (YUYV) or 966 (UYVY), the rest of a row,
// an odd last column and an odd last row by the portable rule; a store fence
// at the end. The two levels' drivers are one driver: they differ in the
// writer the table holds.
void YUV420_to_YUYV_Packed_MMX(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
void YUV420_to_UYVY_Packed_MMX(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
void YUV420_to_YUYV_Packed_MMXEXT(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);
void YUV420_to_UYVY_Packed_MMXEXT(Plane* y, Plane* cb, Plane* cr, VantoPixMap* dst);

// Input drivers: pictures whose width is a positive multiple of 16 and whose
// height is even (at least 4 rows for 24-bit) go to a whole-picture kernel;
// every other size to the portable converter. The 24-bit kernel averages
// chroma over each 2 x 2 block with 8-bit coefficients, so its planes differ
// slightly from the portable ones; the packed 4:2:2 kernels give the portable
// planes exactly.
void ConvertIn_BGR24_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);
void YUYV422PackedToYUV420_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);
void UYVY422PackedToYUV420_MMX(VantoPixMap* src, Plane* y, Plane* cb, Plane* cr);
