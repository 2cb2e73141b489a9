#include "GetBlock_Qpel.h"

#include <cstddef>

#include "../core/ClampTables.h"
#include "../core/VantoHooks.h"
#include "BlockLayout.h"

namespace {

// floor(v / 32) for the filter sums (which stay above -4096) without shifting
// a negative value.
inline int FloorDiv32(int v)
{
    return ((v + 4096) >> 5) - 128;
}

// The 8-tap half-sample filter over one run of N outputs, read from the N+1
// samples s[0], s[step], ..., s[N * step]. Beyond both ends the run is mirrored
// with the end sample repeated, so the filter never looks outside the block
// being predicted plus one sample; store(i, value) places output i.
template <int N, int R, typename Store>
inline void LowpassRun(const uint8_t* s, ptrdiff_t step, Store store)
{
    int e[N + 7];  // e[k] is sample k - 3 of the extended run
    for (int i = 0; i <= N; i++)
        e[i + 3] = s[i * step];
    e[2] = e[3];
    e[1] = e[4];
    e[0] = e[5];
    e[N + 4] = e[N + 3];
    e[N + 5] = e[N + 2];
    e[N + 6] = e[N + 1];
    for (int i = 0; i < N; i++) {
        const int* t = e + i;
        int sum = 20 * (t[3] + t[4]) - 6 * (t[2] + t[5]) + 3 * (t[1] + t[6]) - (t[0] + t[7]);
        store(i, ClampPixel(FloorDiv32(sum + 16 - R)));
    }
}

template <int W, int H, BlockLayout L, int R>
void LowpassH(const uint8_t* src, uint8_t* dst, int32_t srcStride)
{
    for (int y = 0; y < H; y++)
        LowpassRun<W, R>(src + ptrdiff_t(y) * srcStride, 1,
                         [&](int x, uint8_t v) { dst[LayoutOffset<L>(x, y)] = v; });
}

// The vertical pass works a whole output row at a time over rows mirrored as
// LowpassRun mirrors a run (the same samples and sums, so the same bytes):
// the loop over the row's columns then runs in vector registers.
template <int W, int H, BlockLayout L, int R>
void LowpassV(const uint8_t* src, uint8_t* dst, int32_t srcStride)
{
    const uint8_t* e[H + 7];  // e[k] is row k - 3 of the extended run
    for (int i = 0; i <= H; i++)
        e[i + 3] = src + ptrdiff_t(i) * srcStride;
    e[2] = e[3];
    e[1] = e[4];
    e[0] = e[5];
    e[H + 4] = e[H + 3];
    e[H + 5] = e[H + 2];
    e[H + 6] = e[H + 1];
    for (int y = 0; y < H; y++) {
        const uint8_t* const* t = e + y;
        uint8_t out[W];
        for (int x = 0; x < W; x++) {
            const int sum = 20 * (t[3][x] + t[4][x]) - 6 * (t[2][x] + t[5][x]) + 3 * (t[1][x] + t[6][x]) -
                            (t[0][x] + t[7][x]);
            // The filtered value lies within -112..367, inside the clamp
            // table's span, so clamping it directly gives the table's byte.
            const int v = FloorDiv32(sum + 16 - R);
            out[x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        for (int x = 0; x < W; x++)
            dst[LayoutOffset<L>(x, y)] = out[x];
    }
}

// b and dst may be the same linear buffer: each output byte is written only
// after its own two inputs are read.
template <int W, int H, BlockLayout L, int R>
void Average(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride)
{
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            dst[LayoutOffset<L>(x, y)] = uint8_t((a[ptrdiff_t(y) * aStride + x] + b[y * W + x] + 1 - R) >> 1);
}

// The kernels that play each role in a composer family, read from the table.
struct Block8Family {
    static constexpr int W = 8, H = 8;
    static constexpr BlockLayout kLayout = kLinear8;
    static McFetchFn HTmp(int r) { return gHooks.QpelLowpassH_8x8[r]; }
    static McFetchFn HDst(int r) { return gHooks.QpelLowpassH_8x8[r]; }
    static McFetchFn HExt(int r) { return gHooks.QpelLowpassH_8x9[r]; }
    static QpelAvgFn AvgExt(int r) { return gHooks.QpelAverage_8x9[r]; }
    static McFetchFn VTmp(int r) { return gHooks.QpelLowpassV_8x8[r]; }
    static McFetchFn VDst(int r) { return gHooks.QpelLowpassV_8x8[r]; }
    static QpelAvgFn AvgDst(int r) { return gHooks.QpelAverage_8x8[r]; }
};

struct MB16Family {
    static constexpr int W = 16, H = 16;
    static constexpr BlockLayout kLayout = kFourBlock;
    static McFetchFn HTmp(int r) { return gHooks.QpelLowpassH_MB16Tmp[r]; }
    static McFetchFn HDst(int r) { return gHooks.QpelLowpassH_MB16[r]; }
    static McFetchFn HExt(int r) { return gHooks.QpelLowpassH_16x17[r]; }
    static QpelAvgFn AvgExt(int r) { return gHooks.QpelAverage_16x17[r]; }
    static McFetchFn VTmp(int r) { return gHooks.QpelLowpassV_MB16Tmp[r]; }
    static McFetchFn VDst(int r) { return gHooks.QpelLowpassV_MB16[r]; }
    static QpelAvgFn AvgDst(int r) { return gHooks.QpelAverage_MB16[r]; }
};

// Every row step of the field family is a field stride, so its filtering and
// averaging stay within one field.
struct Field16x8Family {
    static constexpr int W = 16, H = 8;
    [[maybe_unused]] static constexpr BlockLayout kLayout = kFieldFourBlock;  // field blocks have no alt form
    static McFetchFn HTmp(int r) { return gHooks.qpel_h_lowpass16x8[r]; }
    static McFetchFn HDst(int r) { return gHooks.qpel_h_lowpass16x8_end[r]; }
    static McFetchFn HExt(int r) { return gHooks.qpel_h_lowpass16x9[r]; }
    static QpelAvgFn AvgExt(int r) { return gHooks.Average2BlocksQPix16x9[r]; }
    static McFetchFn VTmp(int r) { return gHooks.qpel_v_lowpass16x8[r]; }
    static McFetchFn VDst(int r) { return gHooks.qpel_v_lowpass16x8_end[r]; }
    static QpelAvgFn AvgDst(int r) { return gHooks.Average2BlocksQPix16x8_end[r]; }
};

// Position mcXY as nested rounded averages: the horizontal stage (filtered,
// then for X = 1 or 3 averaged with the nearer full sample) is rounded and
// saturated before the vertical stage filters it. Temporaries run at the
// block's width as their stride.
template <class F, int X, int Y, int R>
void Compose(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    constexpr int W = F::W, H = F::H;
    const ptrdiff_t row = stride;
    if constexpr (Y == 0 && X == 2) {
        F::HDst(R)(src, dst, stride);
    } else if constexpr (Y == 0) {
        alignas(16) uint8_t tmp[W * H];
        F::HTmp(R)(src, tmp, stride);
        F::AvgDst(R)(X == 1 ? src : src + 1, tmp, dst, stride);
    } else if constexpr (X == 0 && Y == 2) {
        F::VDst(R)(src, dst, stride);
    } else if constexpr (X == 0) {
        alignas(16) uint8_t tmp[W * H];
        F::VTmp(R)(src, tmp, stride);
        F::AvgDst(R)(Y == 1 ? src : src + row, tmp, dst, stride);
    } else {
        alignas(16) uint8_t t[W * (H + 1)];
        F::HExt(R)(src, t, stride);
        if constexpr (X != 2)
            F::AvgExt(R)(X == 1 ? src : src + 1, t, t, stride);
        if constexpr (Y == 2) {
            F::VDst(R)(t, dst, W);
        } else {
            alignas(16) uint8_t u[W * H];
            F::VTmp(R)(t, u, W);
            F::AvgDst(R)(Y == 1 ? t : t + W, u, dst, W);
        }
    }
}

// The alternate form of a mixed position (X = 1 or 3): the rounded mean of the
// four surrounding full- and half-sample values, taken in one step.
template <class F, int X, int Y, int R>
void ComposeAlt(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    constexpr int W = F::W, H = F::H;
    alignas(16) uint8_t p[W * (H + 1)];
    alignas(16) uint8_t q[W * H];
    alignas(16) uint8_t rr[W * H];
    F::HExt(R)(src, p, stride);
    F::VTmp(R)(X == 1 ? src : src + 1, q, stride);
    F::VTmp(R)(p, rr, W);
    if constexpr (Y == 2) {
        F::AvgDst(R)(q, rr, dst, W);
    } else {
        constexpr int dx = X == 3, dy = Y == 3;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                int s = src[ptrdiff_t(y + dy) * stride + x + dx];
                int sum = s + p[(y + dy) * W + x] + q[y * W + x] + rr[y * W + x];
                dst[LayoutOffset<F::kLayout>(x, y)] = uint8_t((sum + 2 - R) >> 2);
            }
        }
    }
}

}  // namespace

#define KELO_DEFINE_QPEL_AVERAGE(name, w, h, layout)                                        \
    void name##_Round0(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride) \
    {                                                                                       \
        Average<w, h, layout, 0>(a, b, dst, aStride);                                       \
    }                                                                                       \
    void name##_Round1(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t aStride) \
    {                                                                                       \
        Average<w, h, layout, 1>(a, b, dst, aStride);                                       \
    }
#define KELO_DEFINE_QPEL_LOWPASS(dir, name, w, h, layout)                    \
    void name##_Round0(const uint8_t* src, uint8_t* dst, int32_t srcStride) \
    {                                                                        \
        Lowpass##dir<w, h, layout, 0>(src, dst, srcStride);                  \
    }                                                                        \
    void name##_Round1(const uint8_t* src, uint8_t* dst, int32_t srcStride) \
    {                                                                        \
        Lowpass##dir<w, h, layout, 1>(src, dst, srcStride);                  \
    }
#define KELO_DEFINE_QPEL_LOWPASS_H(name, w, h, layout) KELO_DEFINE_QPEL_LOWPASS(H, name, w, h, layout)
#define KELO_DEFINE_QPEL_LOWPASS_V(name, w, h, layout) KELO_DEFINE_QPEL_LOWPASS(V, name, w, h, layout)
KELO_QPEL_AVERAGES(KELO_DEFINE_QPEL_AVERAGE)
KELO_QPEL_LOWPASS_H(KELO_DEFINE_QPEL_LOWPASS_H)
KELO_QPEL_LOWPASS_V(KELO_DEFINE_QPEL_LOWPASS_V)

#define KELO_DEFINE_COMPOSER(name, form, family, x, y, r)            \
    void name(const uint8_t* src, uint8_t* dst, int32_t stride)      \
    {                                                                \
        form<family, x, y, r>(src, dst, stride);                     \
    }
#define KELO_DEFINE_BLOCK_COMPOSERS(form, pos, x, y)                                    \
    KELO_DEFINE_COMPOSER(QpelBlock8_mc##pos##_Round0, form, Block8Family, x, y, 0)     \
    KELO_DEFINE_COMPOSER(QpelBlock8_mc##pos##_Round1, form, Block8Family, x, y, 1)     \
    KELO_DEFINE_COMPOSER(QpelMB16_mc##pos##_Round0, form, MB16Family, x, y, 0)         \
    KELO_DEFINE_COMPOSER(QpelMB16_mc##pos##_Round1, form, MB16Family, x, y, 1)
#define KELO_DEFINE_NORMAL_COMPOSERS(pos, x, y)                                                      \
    KELO_DEFINE_BLOCK_COMPOSERS(Compose, pos, x, y)                                                  \
    KELO_DEFINE_COMPOSER(GetPlaneQPixField16x8_mc##pos##_Round0, Compose, Field16x8Family, x, y, 0) \
    KELO_DEFINE_COMPOSER(GetPlaneQPixField16x8_mc##pos##_Round1, Compose, Field16x8Family, x, y, 1)
#define KELO_DEFINE_ALT_COMPOSERS(pos, x, y) KELO_DEFINE_BLOCK_COMPOSERS(ComposeAlt, pos, x, y)
KELO_QPEL_POSITIONS(KELO_DEFINE_NORMAL_COMPOSERS)
KELO_QPEL_ALT_POSITIONS(KELO_DEFINE_ALT_COMPOSERS)

void Qpel_InstallHooks(VantoHooks* h)
{
#define KELO_INSTALL_PAIR(name, w, h_, layout) \
    h->name[0] = name##_Round0;                \
    h->name[1] = name##_Round1;
    KELO_QPEL_AVERAGES(KELO_INSTALL_PAIR)
    KELO_QPEL_LOWPASS_H(KELO_INSTALL_PAIR)
    KELO_QPEL_LOWPASS_V(KELO_INSTALL_PAIR)

#define KELO_INSTALL_BLOCK_COMPOSERS(pos, x, y)            \
    h->QpelBlock8[0][kQ##pos] = QpelBlock8_mc##pos##_Round0; \
    h->QpelBlock8[1][kQ##pos] = QpelBlock8_mc##pos##_Round1; \
    h->QpelMB16[0][kQ##pos] = QpelMB16_mc##pos##_Round0;     \
    h->QpelMB16[1][kQ##pos] = QpelMB16_mc##pos##_Round1;
#define KELO_INSTALL_FIELD_COMPOSERS(pos, x, y)                                             \
    h->GetPlaneQPixField16x8[0][QpelFieldIndex(x, y)] = GetPlaneQPixField16x8_mc##pos##_Round0; \
    h->GetPlaneQPixField16x8[1][QpelFieldIndex(x, y)] = GetPlaneQPixField16x8_mc##pos##_Round1;
    KELO_QPEL_POSITIONS(KELO_INSTALL_BLOCK_COMPOSERS)
    KELO_QPEL_ALT_POSITIONS(KELO_INSTALL_BLOCK_COMPOSERS)
    KELO_QPEL_POSITIONS(KELO_INSTALL_FIELD_COMPOSERS)
}
