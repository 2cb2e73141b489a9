// Motion-compensated prediction of one MPEG-4 macroblock: one or four frame
// vectors, two field vectors, or global motion, into a six-block buffer.
//
// Every source position is clamped into the bordered reference plane before a
// kernel sees it, and a sub-sample fraction is dropped where the position
// sits at either limit, so no vector, however damaged, makes a kernel read
// outside the plane. The borders replicate the picture edges, so a clamped
// position gives the same prediction as the unclamped one would on an
// infinitely extended picture. A position clamped up to 0 drops its
// fraction too: a field block with its interpolation row spans one field row
// more than the border above holds (9 of 8 luma, 5 of 4 chroma), so from
// row 0 the fraction would blend in the field's first picture row, which for
// the bottom field is picture row 1 where the extended picture repeats row 0.
#include <algorithm>
#include <cstdint>

#include "../core/Div4BitsHeaders.h"
#include "../core/VantoParams.h"
#include "Div4Bits.h"

namespace {

const uint8_t h263_chroma_roundtab[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
const int32_t rtab[8] = {0, 0, 1, 1, 0, 0, 0, 1};

// Clamps *pos to 0..limit; *frac becomes 0 when *pos was below 0 or ends at the limit.
template <typename T>
void ClampPosition(int64_t* pos, T* frac, int64_t limit)
{
    if (*pos < 0) {
        *pos = 0;
        *frac = 0;
    }
    if (*pos >= limit) {
        *pos = limit;
        *frac = 0;
    }
}

bool SameVector(Motion a, Motion b)
{
    return a.x == b.x && a.y == b.y;
}

// Four-vector chroma: the rounded sum of the four block components.
int32_t ChromaFromSum(int32_t sum)
{
    const int32_t a = sum < 0 ? -sum : sum;
    const int32_t c = h263_chroma_roundtab[a & 15] + 2 * (a >> 4);
    return sum < 0 ? -c : c;
}

// One quarter-sample component halved to half samples by the writer's rule.
int32_t HalveQuarter(int32_t v, int32_t writerFlags)
{
    if (writerFlags & 0x4)
        return (v >> 1) + rtab[v & 7];
    if (writerFlags & 0x2)
        return (v >> 1) | (v & 1);
    return v / 2;
}

// A chroma 8x8 (or 8x4 field) fetch at chroma half-sample vector (cx, cy)
// from chroma position (cx0, cy0) of the current block.
void FetchChroma(int64_t xc, int64_t yc, int32_t half, int64_t xLimit, int64_t yLimit, const uint8_t* refCb,
                 const uint8_t* refCr, int32_t rowStride, int32_t rowOffset, const McFetchFn* table, uint8_t* cb,
                 uint8_t* cr)
{
    int32_t hx = half & 2, hy = half & 1;
    ClampPosition(&xc, &hx, xLimit);
    ClampPosition(&yc, &hy, yLimit);
    const int64_t offset = xc + int64_t(rowStride) * yc + rowOffset;
    table[hx | hy](refCb + offset, cb, rowStride);
    table[hx | hy](refCr + offset, cr, rowStride);
}

int32_t GmcSample(const uint8_t* p, int32_t stride, int32_t fx, int32_t fy, int32_t rounding)
{
    int32_t acc = p[0] * (16 - fx) * (16 - fy);
    if (fx)
        acc += p[1] * fx * (16 - fy);
    if (fy) {
        acc += p[stride] * (16 - fx) * fy;
        if (fx)
            acc += p[stride + 1] * fx * fy;
    }
    return (acc + 128 - rounding) >> 8;
}

// How far a warped position reaches along one axis: from `first` (a column
// or row counted from the plane's first sample, border included) up to
// `last` (counted from the picture's first sample, in sixteenths of a
// sample) it takes the samples it points at; before `first` the whole
// sample there, past `last` the whole sample at `stop` (counted as `first`).
struct GmcReach {
    int64_t first;
    int64_t last;
    int64_t stop;
};

// The reach of a writer that extends its references from the
// macroblock-aligned size: any position in the plane short of the limit (a
// bordered column or row) interpolates.
GmcReach PaddedReach(int64_t limit, int32_t border)
{
    return GmcReach{0, 16 * (limit - border) - 1, limit};
}

// libxvid's reach: up to the picture's own size (in sixteenths of a sample)
// and no further, however far the macroblock-aligned planes go; the sample
// at that size is the one past the picture's last, for a size that is not a
// multiple of 16 a decoded one. Its affine warp takes the picture's first
// sample for any position before it, its translation reads on into the
// border.
GmcReach PictureReach(int64_t size16, int32_t border, bool affine)
{
    return GmcReach{affine ? border : 0, size16, border + (size16 >> 4)};
}

// Translation GMC of an n x n area whose top-left sample is at bordered
// position (x, y), moved by the offsets (whole sample offset >> (a + 1),
// the rest in sixteenths), into n/8 x n/8 blocks of 64 bytes.
void GmcTranslate(const uint8_t* ref, int32_t stride, int32_t border, int64_t x, int64_t y, int32_t offX,
                  int32_t offY, int32_t a, GmcReach reachX, GmcReach reachY, int32_t n, uint8_t* dst,
                  int32_t rounding)
{
    auto place = [&](int64_t pos, int32_t off, GmcReach reach, int64_t* whole, int32_t* frac) {
        const int64_t at16 = 16 * (pos - border) + int64_t(off) * (1 << (3 - a));
        *whole = (at16 >> 4) + border;
        *frac = int32_t(at16 & 15);
        if (*whole < reach.first) {
            *whole = reach.first;
            *frac = 0;
        } else if (at16 > reach.last) {
            *whole = reach.stop;
            *frac = 0;
        }
    };
    int64_t X, Y;
    int32_t fx, fy;
    place(x, offX, reachX, &X, &fx);
    place(y, offY, reachY, &Y, &fy);
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            const uint8_t* p = ref + (Y + i) * stride + X + j;
            dst[((i >> 3) * (n >> 3) + (j >> 3)) * 64 + (i & 7) * 8 + (j & 7)] =
                uint8_t(GmcSample(p, stride, fx, fy, rounding));
        }
}

// Affine GMC of an n x n area whose top-left sample is at picture position
// (px, py); border is the plane's border width.
void GmcAffine(const uint8_t* ref, int32_t stride, int64_t px, int64_t py, int32_t border, int64_t offX,
               int64_t offY, const int32_t* g, int32_t a, GmcReach reachX, GmcReach reachY, int32_t n, uint8_t* dst,
               int32_t rounding)
{
    const int32_t a1 = a + 1;
    const int64_t o = int64_t(1) << a1;
    const int64_t f = (int64_t(1) << (2 * a + 1)) - rounding;
    const int32_t l = 2 * a + 2;
    // The reach in the warp's own units, 1 / 2^(a + 1) of a sample.
    const int64_t lastU = reachX.last >> (3 - a), lastV = reachY.last >> (3 - a);
    auto at = [&](int64_t t, int64_t q) -> int64_t { return ref[t * stride + q]; };
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            const int64_t u = (offX + g[0] * (px + j) + g[1] * (py + i)) >> 16;
            const int64_t v = (offY + g[2] * (px + j) + g[3] * (py + i)) >> 16;
            const int64_t q = (u >> a1) + border, t = (v >> a1) + border;
            const int64_t rx = u & (o - 1), ry = v & (o - 1);
            const bool qIn = q >= reachX.first && u <= lastU, tIn = t >= reachY.first && v <= lastV;
            const int64_t qc = std::clamp<int64_t>(q, reachX.first, reachX.stop);
            const int64_t tc = std::clamp<int64_t>(t, reachY.first, reachY.stop);
            int64_t s;
            if (qIn && tIn)
                s = (f + (at(t, q) * (o - rx) + at(t, q + 1) * rx) * (o - ry) +
                     (at(t + 1, q) * (o - rx) + at(t + 1, q + 1) * rx) * ry) >> l;
            else if (qIn)
                s = (f + o * (at(tc, q) * (o - rx) + at(tc, q + 1) * rx)) >> l;
            else if (tIn)
                s = (f + o * (at(t, qc) * (o - ry) + at(t + 1, qc) * ry)) >> l;
            else
                s = at(tc, qc);
            dst[((i >> 3) * (n >> 3) + (j >> 3)) * 64 + (i & 7) * 8 + (j & 7)] = uint8_t(s);
        }
}

void Gmc(int32_t x, int32_t y, int32_t xEnd, int32_t yEnd, const uint8_t* refY, const uint8_t* refCb,
         const uint8_t* refCr, int32_t lumaStride, int32_t chromaStride, uint8_t* pred, const VantoParams* ctx,
         int32_t rounding)
{
    const int32_t a = std::clamp(ctx->spriteWarpingAccuracy, 0, 3);
    const int32_t* off = ctx->spriteOffset;
    const bool affine = ctx->spriteEffectivePoints > 1;
    // Per axis, the reach of luma then chroma. The macroblock-aligned
    // limits are the last bordered column and row that may start an
    // interpolation (affine) or a block (translation).
    GmcReach reach[2][2];
    for (int axis = 0; axis < 2; axis++) {
        const int64_t end = axis ? yEnd : xEnd;
        const int64_t padded = end - 16;
        if (ctx->sourceEncoderFlags & kSourceGmcStopsAtPicture) {
            // A VOL size the planes cannot hold falls back to the padded one.
            const int64_t coded = axis ? ctx->codedHeight : ctx->codedWidth;
            const int64_t size = coded > 0 && coded <= padded ? coded : padded;
            reach[axis][0] = PictureReach(16 * size, 16, affine);
            reach[axis][1] = PictureReach(8 * size, 8, affine);
        } else {
            const int64_t limit = affine ? end - 1 : end;
            reach[axis][0] = PaddedReach(limit, 16);
            reach[axis][1] = PaddedReach(affine ? (end >> 1) - 1 : end >> 1, 8);
        }
    }
    if (!affine) {
        GmcTranslate(refY, lumaStride, 16, x, y, off[0], off[1], a, reach[0][0], reach[1][0], 16, pred, rounding);
        for (int k = 0; k < 2; k++)
            GmcTranslate(k ? refCr : refCb, chromaStride, 8, x >> 1, y >> 1, off[2], off[3], a, reach[0][1],
                         reach[1][1], 8, pred + 256 + 64 * k, rounding);
        return;
    }
    // The warp maps picture positions; the planes are addressed with their
    // borders (16 luma, 8 chroma samples).
    const int32_t* g = ctx->spriteDelta;
    GmcAffine(refY, lumaStride, x - 16, y - 16, 16, off[0], off[1], g, a, reach[0][0], reach[1][0], 16, pred,
              rounding);
    for (int k = 0; k < 2; k++)
        GmcAffine(k ? refCr : refCb, chromaStride, (x >> 1) - 8, (y >> 1) - 8, 8, off[2], off[3], g, a, reach[0][1],
                  reach[1][1], 8, pred + 256 + 64 * k, rounding);
}

// A quarter-sample 16x8 field block fetched as two 8x8 blocks, each filtered
// up to its own edges, into field f of the field layout (rows 0-3 of a half
// in its top block, rows 4-7 in its bottom one, every other row).
void FieldQpelHalves(const McFetchFn* table, int32_t index, const uint8_t* src, int32_t fieldStride, uint8_t* pred,
                     int32_t f)
{
    for (int32_t h = 0; h < 2; h++) {
        uint8_t block[64];
        table[index](src + 8 * h, block, fieldStride);
        for (int32_t r = 0; r < 8; r++)
            std::copy_n(block + 8 * r, 8, pred + ((r >> 2) * 2 + h) * 64 + (r & 3) * 16 + 8 * f);
    }
}

void FieldPrediction(const Motion* mv, const int32_t* select, int32_t x, int32_t y, int32_t xEnd, int32_t yEnd,
                     const uint8_t* refY, const uint8_t* refCb, const uint8_t* refCr, int32_t lumaStride,
                     int32_t chromaStride, const McFetchFn* const* fetch, uint8_t* pred, uint8_t quarterSample,
                     int32_t writerFlags)
{
    const int32_t s = quarterSample + 1;
    const bool halves = quarterSample && (writerFlags & kSourceFieldQpelHalves);
    for (int f = 0; f < 2; f++) {
        const int32_t vx = mv[f].x, vy = mv[f].y / 2;  // vertical in field units
        const int32_t sel = select[f] & 1;
        int64_t X = x + (vx >> s), Y = (y >> 1) + (vy >> s);
        int32_t fx = vx & 3, fy = vy & 3;
        ClampPosition(&X, &fx, xEnd);
        ClampPosition(&Y, &fy, yEnd >> 1);
        const uint8_t* src = refY + X + int64_t(lumaStride) * (sel + 2 * Y);
        if (halves)
            FieldQpelHalves(fetch[1], 4 * fy + fx, src, 2 * lumaStride, pred, f);
        else
            fetch[2][4 * fy + fx](src, pred + 8 * f, 2 * lumaStride);

        int64_t xc, yc;
        int32_t half;
        if (quarterSample) {
            // Halved to a half-sample luma vector first, then rounded to chroma.
            const int32_t hx = vx / 2, hy = vy >> 1;
            const int32_t cx = (hx >> 1) | (hx & 1), cy = (hy >> 1) | (hy & 1);
            xc = (x >> 1) + (cx >> 1);
            yc = (y >> 2) + (cy >> 1);
            half = 2 * (cx & 1) + (cy & 1);
        } else {
            xc = (x >> 1) + (vx >> 2);
            yc = (y >> 2) + (vy >> 2);
            half = 2 * ((vx & 3) != 0) + ((vy & 3) != 0);
        }
        FetchChroma(xc, yc, half, xEnd >> 1, yEnd >> 2, refCb, refCr, 2 * chromaStride, sel * chromaStride,
                    fetch[3], pred + 256 + 8 * f, pred + 320 + 8 * f);
    }
}

}  // namespace

Motion MotionCompensate_ChromaOfFour(const Motion* mv, uint8_t quarterSample)
{
    int32_t sx = 0, sy = 0;
    for (int k = 0; k < 4; k++) {
        sx += quarterSample ? mv[k].x / 2 : mv[k].x;
        sy += quarterSample ? mv[k].y / 2 : mv[k].y;
    }
    return Motion{int16_t(ChromaFromSum(sx)), int16_t(ChromaFromSum(sy))};
}

void MotionCompensate_4block(Motion mv0, Motion mv1, Motion mv2, Motion mv3, int32_t x, int32_t y, int32_t xEnd,
                             int32_t yEnd, const uint8_t* refY, const uint8_t* refCb, const uint8_t* refCr,
                             int32_t lumaStride, int32_t /*lumaStride8*/, int32_t chromaStride,
                             const McFetchFn* const* fetch, uint8_t* pred, uint8_t mcFlags, uint8_t quarterSample,
                             uint8_t gmc, uint8_t fieldPrediction, int32_t topFieldSelect, int32_t bottomFieldSelect,
                             const VantoParams* ctx, int32_t rounding)
{
    if (gmc) {
        Gmc(x, y, xEnd, yEnd, refY, refCb, refCr, lumaStride, chromaStride, pred, ctx, rounding);
        return;
    }
    const Motion mv[4] = {mv0, mv1, mv2, mv3};
    if (fieldPrediction) {
        const int32_t select[2] = {topFieldSelect, bottomFieldSelect};
        FieldPrediction(mv, select, x, y, xEnd, yEnd, refY, refCb, refCr, lumaStride, chromaStride, fetch, pred,
                        quarterSample, ctx ? ctx->sourceEncoderFlags : 0);
        return;
    }

    const int32_t s = quarterSample + 1;
    // Where an 8x8 block may start: the macroblock-aligned limits, or, for
    // a writer whose encoder stops an 8x8 block at the picture's own size
    // (a four-vector macroblock, or a direct-mode one at quarter-sample
    // accuracy), that size; the chroma block of such a macroblock likewise.
    int64_t blockXEnd = xEnd, blockYEnd = yEnd, chromaXEnd = xEnd >> 1, chromaYEnd = yEnd >> 1;
    const bool eightByEight = (mcFlags & 4) || ((mcFlags & 1) && quarterSample);
    if (eightByEight && ctx && (ctx->sourceEncoderFlags & kSourceBlocksStopAtPicture)) {
        blockXEnd = std::clamp<int64_t>(int64_t(ctx->codedWidth) + 16, 0, xEnd);
        blockYEnd = std::clamp<int64_t>(int64_t(ctx->codedHeight) + 16, 0, yEnd);
        chromaXEnd = std::clamp<int64_t>((int64_t(ctx->codedWidth) >> 1) + 8, 0, xEnd >> 1);
        chromaYEnd = std::clamp<int64_t>((int64_t(ctx->codedHeight) >> 1) + 8, 0, yEnd >> 1);
    }
    // Four equal half-sample vectors (a direct-mode macroblock whose
    // co-located one had a single vector) fetch as one 16x16 block, the same
    // bytes in one call, where no block's position is clamped. Quarter-sample
    // blocks filter their own edges, so there the four stay apart.
    bool whole = !mcFlags;
    if (mcFlags && !quarterSample && SameVector(mv0, mv1) && SameVector(mv0, mv2) && SameVector(mv0, mv3)) {
        const int64_t X = x + (mv0.x >> 1), Y = y + (mv0.y >> 1);
        whole = X >= 0 && X + 8 < blockXEnd && Y >= 0 && Y + 8 < blockYEnd;
    }
    const int32_t blocks = whole ? 1 : 4;
    for (int k = 0; k < blocks; k++) {
        const int32_t ox = (k & 1) * 8, oy = (k >> 1) * 8;
        int64_t X = x + ox + (mv[k].x >> s), Y = y + oy + (mv[k].y >> s);
        int32_t fx = mv[k].x & 3, fy = mv[k].y & 3;
        ClampPosition(&X, &fx, blockXEnd);
        ClampPosition(&Y, &fy, blockYEnd);
        const int32_t index = 4 * fy + fx + (whole ? 16 : 0);
        fetch[1][index](refY + X + int64_t(lumaStride) * Y, pred + 64 * k, lumaStride);
    }

    int64_t xc, yc;
    int32_t half;
    if (mcFlags || quarterSample) {
        int32_t cx, cy;
        if (mcFlags) {
            const Motion c = MotionCompensate_ChromaOfFour(mv, quarterSample);
            cx = c.x;
            cy = c.y;
        } else {
            const int32_t flags = ctx ? ctx->sourceEncoderFlags : 0;
            const int32_t hx = HalveQuarter(mv0.x, flags), hy = HalveQuarter(mv0.y, flags);
            cx = (hx >> 1) | (hx & 1);
            cy = (hy >> 1) | (hy & 1);
        }
        xc = (x >> 1) + (cx >> 1);
        yc = (y >> 1) + (cy >> 1);
        half = 2 * (cx & 1) + (cy & 1);
    } else {
        xc = (x >> 1) + (mv0.x >> 2);
        yc = (y >> 1) + (mv0.y >> 2);
        half = 2 * ((mv0.x & 3) != 0) + ((mv0.y & 3) != 0);
    }
    FetchChroma(xc, yc, half, chromaXEnd, chromaYEnd, refCb, refCr, chromaStride, 0, fetch[0], pred + 256,
                pred + 320);
}
