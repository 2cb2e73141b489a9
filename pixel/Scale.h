// Area-averaging scaler: every output sample is the mean of the input area it
// covers, weighted by overlap and rounded to nearest. The encoder scales a
// caller's picture to its coded size through ScaleFrame.
#pragma once

#include <cstdint>

struct Plane;

// One plane, any ratio in either direction. Source and destination point at
// the top-left sample; strides in bytes. Sizes of 0 or less scale nothing.
void ScalePlane(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                const uint8_t* src, uint8_t* dst);

// Two planes of one geometry sharing their strides; meant for shrinking in
// both directions (ow < iw, oh < ih), though any ratio gives the area average.
void Scale2Planes_down2(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                        const uint8_t* src1, uint8_t* dst1, const uint8_t* src2, uint8_t* dst2);

// Offered, called by no deliverable. Each keeps tables of its own and says
// when it rebuilds them.
// Two planes of one geometry stored with packed rows (stride = width), any
// ratio; sizes are taken as 16-bit values, so a size of 32768 or more (read
// as 0 or below) scales nothing.
void Scale2Planes1(int32_t iw, int32_t ih, int32_t ow, int32_t oh, const uint8_t* src1, uint8_t* dst1,
                   const uint8_t* src2, uint8_t* dst2);
void Scale2Planes2(int32_t iw, int32_t ih, int32_t ow, int32_t oh, const uint8_t* src1, uint8_t* dst1,
                   const uint8_t* src2, uint8_t* dst2);
// As Scale2Planes_down2.
void Scale2Planes_down1(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                        const uint8_t* src1, uint8_t* dst1, const uint8_t* src2, uint8_t* dst2);

// Scales Y from iw x ih to ow x oh and both chroma planes from
// (iw >> 1) x (ih >> 1) to (ow >> 1) x (oh >> 1), each plane from its origin.
// The chroma planes of a picture share one stride. Returns 0, or 3 when the
// scaler's tables could not be allocated, in which case nothing is scaled.
int32_t ScaleFrame(int32_t iw, int32_t ih, int32_t ow, int32_t oh, Plane* srcY, Plane* srcCb, Plane* srcCr,
                   Plane* dstY, Plane* dstCb, Plane* dstCr);
