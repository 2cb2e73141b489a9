#include "Deblocker.h"

#include <cstddef>

#include "../core/Plane.h"
#include "../core/VantoHooks.h"

namespace {

inline int Abs(int v)
{
    return v < 0 ? -v : v;
}

// Pairs of neighbouring samples that differ by at most 2; six or more select
// the smoothing mode.
int FlatPairs(const int* v)
{
    int count = 0;
    for (int i = 0; i < 9; i++)
        count += Abs(v[i] - v[i + 1]) <= 2;
    return count;
}

// Smoothing mode for flat areas. v holds the unfiltered s0..s9; the new s1..s8
// go to out[step], ..., out[8 step].
void SmoothSegment(const int* v, int qp, uint8_t* out, ptrdiff_t step)
{
    int lo = v[1], hi = v[1];
    for (int i = 2; i <= 8; i++) {
        if (v[i] < lo)
            lo = v[i];
        if (v[i] > hi)
            hi = v[i];
    }
    if (Abs(v[1] - v[8]) >= 2 * qp || hi - lo >= 2 * qp)
        return;

    // p[m + 4] = p(m) for m = -4..13: the segment's ends stand in for samples
    // beyond them, each replaced by its inner neighbour across a large step.
    int p[18];
    const int p0 = Abs(v[1] - v[0]) < qp ? v[0] : v[1];
    const int p9 = Abs(v[8] - v[9]) < qp ? v[9] : v[8];
    for (int i = 0; i <= 4; i++)
        p[i] = p0;
    for (int m = 1; m <= 8; m++)
        p[m + 4] = v[m];
    for (int i = 13; i < 18; i++)
        p[i] = p9;

    // Taps 1 1 2 2 4 2 2 1 1 = a 9-wide box + a 5-wide box + twice the centre;
    // both boxes slide along the segment.
    int box9 = 0, box5 = 0;
    for (int i = 1; i <= 9; i++)
        box9 += p[i];
    for (int i = 3; i <= 7; i++)
        box5 += p[i];
    for (int n = 1; n <= 8; n++) {
        out[n * step] = uint8_t((box9 + box5 + 2 * p[n + 4] + 8) >> 4);
        box9 += p[n + 9] - p[n];
        box5 += p[n + 7] - p[n + 2];
    }
}

// Default mode: corrects s4 and s5 only. roundedTest selects the plane
// filters' rounded first test ((|a0| + 4) >> 3 >= QP) or the single-edge
// form's |a0| >= 8 QP.
void DefaultSegment(const int* v, int qp, bool roundedTest, uint8_t* out, ptrdiff_t step)
{
    const int a0 = 2 * v[3] - 5 * v[4] + 5 * v[5] - 2 * v[6];
    const int absA0 = Abs(a0);
    if (roundedTest ? ((absA0 + 4) >> 3) >= qp : absA0 >= 8 * qp)
        return;
    const int a1 = Abs(2 * v[1] - 5 * v[2] + 5 * v[3] - 2 * v[4]);
    const int a2 = Abs(2 * v[5] - 5 * v[6] + 5 * v[7] - 2 * v[8]);
    const int l = absA0 - (a1 < a2 ? a1 : a2);
    if (l <= 0 || v[4] == v[5])
        return;
    int r = (5 * l + 32) >> 6;
    if (a0 > 0)
        r = -r;
    // Never move the two samples past the middle of their step.
    int d;
    if (v[4] > v[5]) {
        const int h = (v[4] - v[5]) >> 1;
        d = r < 0 ? 0 : (r > h ? h : r);
    } else {
        const int h = -((v[5] - v[4]) >> 1);
        d = r > 0 ? 0 : (r < h ? h : r);
    }
    if (d != 0) {
        out[4 * step] = uint8_t(v[4] - d);
        out[5 * step] = uint8_t(v[5] + d);
    }
}

void FilterSegment(const int* v, int qp, bool roundedTest, uint8_t* out, ptrdiff_t step)
{
    if (FlatPairs(v) > 5)
        SmoothSegment(v, qp, out, step);
    else
        DefaultSegment(v, qp, roundedTest, out, step);
}

void LoadColumn(const uint8_t* s, ptrdiff_t stride, int* v)
{
    for (int i = 0; i < 10; i++)
        v[i] = s[i * stride];
}

}  // namespace

void DeblockPlaneH(uint8_t qp, Plane* plane, uint8_t border)
{
    const ptrdiff_t stride = plane->stride;
    const ptrdiff_t b = border;
    const ptrdiff_t width = stride - 2 * b;
    const ptrdiff_t height = ptrdiff_t(plane->rows) - 2 * b;
    const ptrdiff_t edges = width / 8;  // 8k + 8 <= width
    if (edges <= 0)
        return;
    for (ptrdiff_t r = 0; r < height; r++) {
        uint8_t* row = plane->buffer + (b + r) * stride + b;
        // Every edge sees the row as it was before the row was filtered:
        // s8 and s9 of one edge carry over, unfiltered, as s0 and s1 of the next.
        int v[10];
        v[0] = row[3];
        v[1] = row[4];
        for (ptrdiff_t k = 0; k < edges; k++) {
            uint8_t* s = row + 8 * k + 3;
            for (int i = 2; i < 10; i++)
                v[i] = s[i];
            FilterSegment(v, qp, true, s, 1);
            v[0] = v[8];
            v[1] = v[9];
        }
    }
}

void DeblockPlaneV(uint8_t qp, Plane* plane, uint8_t border)
{
    const ptrdiff_t stride = plane->stride;
    const ptrdiff_t b = border;
    const ptrdiff_t width = stride - 2 * b;
    const ptrdiff_t height = ptrdiff_t(plane->rows) - 2 * b;
    for (ptrdiff_t k = 0; 8 * k + 8 <= height; k++) {
        // Each segment is read when it is filtered, so an edge's s0 is what the
        // edge above left there.
        uint8_t* s = plane->buffer + (b + 8 * k + 3) * stride + b;
        for (ptrdiff_t x = 0; x < width; x++, s++) {
            int v[10];
            LoadColumn(s, stride, v);
            FilterSegment(v, qp, true, s, stride);
        }
    }
}

void Deblock_Level1(uint8_t qp, Plane* y)
{
    gHooks.DeblockPlaneH(qp, y, 16);
}

void Deblock_Level2(uint8_t qp, Plane* y, Plane* cb, Plane* cr)
{
    gHooks.DeblockPlaneH(qp, y, 16);
    gHooks.DeblockPlaneH(qp, cb, 8);
    gHooks.DeblockPlaneH(qp, cr, 8);
}

void Deblock_Level3(uint8_t qp, Plane* y, Plane* cb, Plane* cr)
{
    Deblock_Level2(qp, y, cb, cr);
    gHooks.DeblockPlaneV(qp, y, 16);
}

void Deblock_Level4(uint8_t qp, Plane* y, Plane* cb, Plane* cr)
{
    Deblock_Level3(qp, y, cb, cr);
    gHooks.DeblockPlaneV(qp, cb, 8);
    gHooks.DeblockPlaneV(qp, cr, 8);
}

void DeblockHorizontalEdge8(int32_t qp, int32_t x, int32_t y, Plane* plane)
{
    const ptrdiff_t stride = plane->stride;
    uint8_t* s = plane->buffer + (ptrdiff_t(y) + 3) * stride + x;
    for (int i = 0; i < 8; i++)
        DeblockColumn2(s + i, uint8_t(qp), int32_t(stride));
}

void DeblockColumn2(uint8_t* samples, uint8_t qp, int32_t stride)
{
    int v[10];
    LoadColumn(samples, stride, v);
    FilterSegment(v, qp, false, samples, stride);
}

void DeblockColumnSmooth(uint8_t* samples, uint8_t qp, int32_t stride)
{
    int v[10];
    LoadColumn(samples, stride, v);
    SmoothSegment(v, qp, samples, stride);
}

void DeblockColumnDefault(uint8_t* samples, uint8_t qp, int32_t stride)
{
    int v[10];
    LoadColumn(samples, stride, v);
    DefaultSegment(v, qp, false, samples, stride);
}

void Deblock_InstallHooks(VantoHooks* hooks)
{
    hooks->DeblockPlaneH = DeblockPlaneH;
    hooks->DeblockPlaneV = DeblockPlaneV;
}

void Deblock_DuplicatePlane(void*, const Plane* plane, Plane** copy1, Plane** copy2)
{
    Plane* copies[2] = {nullptr, nullptr};
    if (plane) {
        copies[0] = Plane_Create(plane->stride, plane->rows, kPlaneLuma);
        copies[1] = Plane_Create(plane->stride, plane->rows, kPlaneLuma);
        if (copies[0] && copies[1]) {
            Plane_CopyTo(plane, copies[0]);
            Plane_CopyTo(plane, copies[1]);
        } else {
            Plane_Destroy(copies[0]);
            Plane_Destroy(copies[1]);
            copies[0] = copies[1] = nullptr;
        }
    }
    Plane** outs[2] = {copy1, copy2};
    for (int i = 0; i < 2; i++) {
        if (outs[i])
            *outs[i] = copies[i];
        else
            Plane_Destroy(copies[i]);
    }
}
