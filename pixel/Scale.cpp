#include "Scale.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "../core/CodecTypes.h"
#include "../core/Memory.h"
#include "../core/Plane.h"

namespace {

// Which input samples one output column (or row) covers. Positions are in
// units of 1/out of an input sample: output i covers [in * i, in * (i + 1)),
// input x covers [out * x, out * (x + 1)). The weights of a span add up to in.
struct Span {
    int64_t first;    // first input sample covered
    int64_t further;  // input samples covered after the first
    int64_t firstWeight;
    int64_t lastWeight;  // weight of the last sample when further > 0
};

Span SpanOf(int32_t in, int32_t out, int32_t i)
{
    const int64_t start = int64_t(in) * i, end = int64_t(in) * (i + 1);
    Span s;
    s.first = start / out;
    const int64_t last = (end + out - 1) / out - 1;
    s.further = last - s.first;
    s.firstWeight = std::min((s.first + 1) * out, end) - start;
    s.lastWeight = s.further > 0 ? end - last * out : 0;
    return s;
}

// Per-output-column tables, cached for one (input width, output width) pair
// and grown to the widest output asked for.
struct ScaleColumnTables {
    int32_t last_iwidth;
    int32_t last_owidth;
    int32_t capacity;
    uint32_t* table2_x;                    // first covered input column
    uint32_t* table5_x;                    // input columns covered after the first
    uint32_t* left_width_fraction_table;   // weight of the first column
    uint32_t* right_width_fraction_table;  // weight of the last column
};

ScaleColumnTables gScalePlaneTables;
ScaleColumnTables gScaleDown2Tables;
ScaleColumnTables gScale1Tables;
ScaleColumnTables gScale2Tables;
ScaleColumnTables gScaleDown1Tables;

bool PrepareColumns(ScaleColumnTables* t, int32_t iw, int32_t ow, const char* rebuildMessage)
{
    if (iw == t->last_iwidth && ow == t->last_owidth)
        return true;
    if (ow > t->capacity) {
        uint32_t* grown = static_cast<uint32_t*>(Mem_Calloc(size_t(ow) * 4, sizeof(uint32_t)));
        if (!grown)
            return false;  // the old tables stay valid for their widths
        Mem_Free(t->table2_x);
        t->table2_x = grown;
        t->table5_x = t->table2_x + ow;
        t->left_width_fraction_table = t->table5_x + ow;
        t->right_width_fraction_table = t->left_width_fraction_table + ow;
        t->capacity = ow;
        t->last_iwidth = t->last_owidth = 0;
    }
    if (rebuildMessage)
        printf("%s", rebuildMessage);
    for (int32_t i = 0; i < ow; i++) {
        const Span s = SpanOf(iw, ow, i);
        t->table2_x[i] = uint32_t(s.first);
        t->table5_x[i] = uint32_t(s.further);
        t->left_width_fraction_table[i] = uint32_t(s.firstWeight);
        t->right_width_fraction_table[i] = uint32_t(s.lastWeight);
    }
    t->last_iwidth = iw;
    t->last_owidth = ow;
    return true;
}

// Scales `count` planes of one geometry with tables already prepared for (iw, ow).
void ScaleWithTables(const ScaleColumnTables* t, int32_t iw, int32_t ih, int32_t inStride, int32_t ow,
                     int32_t oh, int32_t outStride, const uint8_t* const* src, uint8_t* const* dst, int count)
{
    const uint64_t area = uint64_t(iw) * uint64_t(ih);
    for (int32_t j = 0; j < oh; j++) {
        const Span rows = SpanOf(ih, oh, j);
        for (int32_t i = 0; i < ow; i++) {
            const uint32_t x0 = t->table2_x[i], further = t->table5_x[i];
            const uint64_t leftWeight = t->left_width_fraction_table[i];
            const uint64_t rightWeight = t->right_width_fraction_table[i];
            for (int p = 0; p < count; p++) {
                uint64_t sum = 0;
                for (int64_t k = 0; k <= rows.further; k++) {
                    const uint64_t rowWeight =
                        k == 0 ? rows.firstWeight : (k == rows.further ? rows.lastWeight : uint64_t(oh));
                    const uint8_t* s = src[p] + ptrdiff_t(rows.first + k) * inStride + x0;
                    uint64_t across = leftWeight * s[0];
                    for (uint32_t m = 1; m < further; m++)
                        across += uint64_t(ow) * s[m];
                    if (further > 0)
                        across += rightWeight * s[further];
                    sum += rowWeight * across;
                }
                dst[p][ptrdiff_t(j) * outStride + i] = uint8_t((sum + area / 2) / area);
            }
        }
    }
}

bool SizesValid(int32_t iw, int32_t ih, int32_t ow, int32_t oh)
{
    return iw > 0 && ih > 0 && ow > 0 && oh > 0;
}

// Two planes of one geometry through the given scaler's own tables.
void ScaleTwo(ScaleColumnTables* t, const char* rebuildMessage, int32_t iw, int32_t ih, int32_t inStride,
              int32_t ow, int32_t oh, int32_t outStride, const uint8_t* src1, uint8_t* dst1, const uint8_t* src2,
              uint8_t* dst2)
{
    if (!SizesValid(iw, ih, ow, oh) || !PrepareColumns(t, iw, ow, rebuildMessage))
        return;
    const uint8_t* src[2] = {src1, src2};
    uint8_t* dst[2] = {dst1, dst2};
    ScaleWithTables(t, iw, ih, inStride, ow, oh, outStride, src, dst, 2);
}

}  // namespace

void ScalePlane(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                const uint8_t* src, uint8_t* dst)
{
    if (!SizesValid(iw, ih, ow, oh) || !PrepareColumns(&gScalePlaneTables, iw, ow, nullptr))
        return;
    ScaleWithTables(&gScalePlaneTables, iw, ih, inStride, ow, oh, outStride, &src, &dst, 1);
}

void Scale2Planes_down2(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                        const uint8_t* src1, uint8_t* dst1, const uint8_t* src2, uint8_t* dst2)
{
    ScaleTwo(&gScaleDown2Tables, "initialising down2 Scaler!\n", iw, ih, inStride, ow, oh, outStride, src1, dst1,
             src2, dst2);
}

void Scale2Planes_down1(int32_t iw, int32_t ih, int32_t inStride, int32_t ow, int32_t oh, int32_t outStride,
                        const uint8_t* src1, uint8_t* dst1, const uint8_t* src2, uint8_t* dst2)
{
    ScaleTwo(&gScaleDown1Tables, "initialising down1 Scaler!\n", iw, ih, inStride, ow, oh, outStride, src1, dst1,
             src2, dst2);
}

void Scale2Planes1(int32_t iw, int32_t ih, int32_t ow, int32_t oh, const uint8_t* src1, uint8_t* dst1,
                   const uint8_t* src2, uint8_t* dst2)
{
    const int16_t w = int16_t(iw), h = int16_t(ih), outW = int16_t(ow), outH = int16_t(oh);
    ScaleTwo(&gScale1Tables, "initialising Scaler 1\n", w, h, w, outW, outH, outW, src1, dst1, src2, dst2);
}

void Scale2Planes2(int32_t iw, int32_t ih, int32_t ow, int32_t oh, const uint8_t* src1, uint8_t* dst1,
                   const uint8_t* src2, uint8_t* dst2)
{
    const int16_t w = int16_t(iw), h = int16_t(ih), outW = int16_t(ow), outH = int16_t(oh);
    ScaleTwo(&gScale2Tables, "initialising Scaler 2\n", w, h, w, outW, outH, outW, src1, dst1, src2, dst2);
}

int32_t ScaleFrame(int32_t iw, int32_t ih, int32_t ow, int32_t oh, Plane* srcY, Plane* srcCb, Plane* srcCr,
                   Plane* dstY, Plane* dstCb, Plane* dstCr)
{
    if (!SizesValid(iw, ih, ow, oh))
        return kStatusOK;
    const int32_t ciw = iw >> 1, cih = ih >> 1, cow = ow >> 1, coh = oh >> 1;
    const bool chroma = SizesValid(ciw, cih, cow, coh);
    const bool chromaShrinks = chroma && cow < ciw && coh < cih;

    // Both tables exist before any sample is written, so a failed allocation
    // leaves the destination untouched. The chroma of a picture that does not
    // shrink reuses the luma tables, whose capacity already covers it.
    if (chromaShrinks && !PrepareColumns(&gScaleDown2Tables, ciw, cow, "initialising down2 Scaler!\n"))
        return kStatusFrameFailed;
    if (!PrepareColumns(&gScalePlaneTables, iw, ow, nullptr))
        return kStatusFrameFailed;

    ScalePlane(iw, ih, srcY->stride, ow, oh, dstY->stride, srcY->origin, dstY->origin);
    if (chromaShrinks) {
        Scale2Planes_down2(ciw, cih, srcCb->stride, cow, coh, dstCb->stride, srcCb->origin, dstCb->origin,
                           srcCr->origin, dstCr->origin);
    } else if (chroma) {
        ScalePlane(ciw, cih, srcCb->stride, cow, coh, dstCb->stride, srcCb->origin, dstCb->origin);
        ScalePlane(ciw, cih, srcCb->stride, cow, coh, dstCb->stride, srcCr->origin, dstCr->origin);
    }
    return kStatusOK;
}
