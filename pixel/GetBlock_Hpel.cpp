/*
 * Portable full- and half-pel motion-compensation kernels, all built from one template, HpelBlock,
 * that is instantiated per block size, output layout, position and rounding, plus in-place
 * averaging over rows of 8 bytes. The macro lists from the header expand into named wrapper
 * functions, and Hpel_InstallHooks stores those functions in a hook table. The fetch-then-average
 * kernels and GetPlane_Block8HpelToShort look up their helpers in gHooks at each call. The table
 * must therefore be filled before any of them runs, and a kernel replaced there also serves them.
 */
#include "GetBlock_Hpel.h"

#include <cstddef>

#include "../core/Plane.h"
#include "../core/VantoHooks.h"
#include "BlockLayout.h"

namespace {

// Averages of two or four samples stay within 0..255, so nothing is clamped.
template <int P, int R>
inline int HpelSample(const uint8_t* s, ptrdiff_t stride)
{
    // For V with a = 10 and b = 13, R = 0 gives 24 >> 1 = 12 and R = 1 gives 23 >> 1 = 11, so
    // rounding 1 rounds halves down.
    if constexpr (P == kHpelCopy)
        return s[0];
    else if constexpr (P == kHpelV)
        return (s[0] + s[stride] + 1 - R) >> 1;
    else if constexpr (P == kHpelH)
        return (s[0] + s[1] + 1 - R) >> 1;
    else
        return (s[0] + s[1] + s[stride] + s[stride + 1] + 2 - R) >> 2;
}

// A W x H fetch at one half-pel position. The 16-wide shapes read the right
// neighbour of column 7 from the source, exactly as two 8-wide calls would.
// Field fetches step by the field stride, so vertical neighbours come from the
// same field, and write rows 0, 2, 4, 6 of the blocks.
template <int W, int H, BlockLayout L, int P, int R, typename T>
void HpelBlock(const uint8_t* src, T* dst, int32_t stride)
{
    // For kFourBlock, sample (9, 3) lands at 64 + 24 + 1 = 89, in the top-right block. For
    // kFieldFourBlock, sample (9, 5) lands at 192 + 16 + 1 = 209, which is row 2 of the
    // bottom-right block.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            dst[LayoutOffset<L>(x, y)] = T(HpelSample<P, R>(src + ptrdiff_t(y) * stride + x, stride));
}

// Each alias fixes size, layout and sample type, and each (P, R) pair is its own function.
template <int P, int R>
constexpr ShortFetchFn kToShort = HpelBlock<8, 8, kLinear8, P, R, int16_t>;
template <int P, int R>
constexpr McFetchFn kBlock8 = HpelBlock<8, 8, kLinear8, P, R, uint8_t>;
template <int P, int R>
constexpr McFetchFn kMB16 = HpelBlock<16, 16, kFourBlock, P, R, uint8_t>;
template <int P, int R>
constexpr McFetchFn kField8x4 = HpelBlock<8, 4, kFieldFourBlock, P, R, uint8_t>;
template <int P, int R>
constexpr McFetchFn kField16x8 = HpelBlock<16, 8, kFieldFourBlock, P, R, uint8_t>;

// Rows of 8 bytes at a row stride: the in-place averages of every block shape.
template <int Rows, int Stride>
void AverageRows(uint8_t* dst, const uint8_t* src)
{
    // Only 8 bytes of each row are averaged; the row stride decides which bytes of the buffer are
    // visited.
    for (int y = 0; y < Rows; y++)
        for (int x = 0; x < 8; x++)
            dst[y * Stride + x] = uint8_t((dst[y * Stride + x] + src[y * Stride + x] + 1) >> 1);
}

// The fetch-then-average kernels: the rounding-0 fetch of their shape and
// position into a stack temporary, then the in-place average, both through the
// table so that faster installed kernels serve them too.
enum AvgShape { kShapeBlock8, kShapeMB16, kShapeField8x4, kShapeField16x8, kShapeQpelField16x8 };

template <AvgShape S, int P>
McFetchFn Round0Fetch()
{
    // The block and macroblock tables keep copy in a separate member, so P - 1 indexes their
    // rounding-0 entries, which come first. The field tables hold copy in slot 0 and are indexed
    // by P directly.
    if constexpr (S == kShapeBlock8 && P == kHpelCopy)
        return gHooks.HpelFetch_Block8_Copy;
    else if constexpr (S == kShapeBlock8)
        return gHooks.HpelFetch_Block8[P - 1];
    else if constexpr (S == kShapeMB16 && P == kHpelCopy)
        return gHooks.HpelFetch_MB16_Copy;
    else if constexpr (S == kShapeMB16)
        return gHooks.HpelFetch_MB16[P - 1];
    else if constexpr (S == kShapeField8x4)
        return gHooks.GetPlane_Field8x4_Round0[P];
    else if constexpr (S == kShapeField16x8)
        return gHooks.FieldFetch16x8[P];  // copy, then V, H, HV with rounding 0
    else
        return gHooks.GetPlaneQPixField16x8[0][P];  // P is the field position index
}

template <AvgShape S>
AvgInPlaceFn AverageFor()
{
    // Both field shapes, the half-pel and the quarter-pel one, share the 16x8 field average.
    if constexpr (S == kShapeBlock8)
        return gHooks.AverageInPlace_Block8;
    else if constexpr (S == kShapeMB16)
        return gHooks.AverageInPlace_MB16;
    else if constexpr (S == kShapeField8x4)
        return gHooks.Average_Field8x4_Round0;
    else
        return gHooks.Average_Field16x8_Round0;
}

template <AvgShape S, int P>
void FetchThenAverage(const uint8_t* src, uint8_t* dst, int32_t stride)
{
    // A field fetch fills only the even rows of the temporary; the field
    // average reads only those.
    constexpr int kBytes = (S == kShapeBlock8 || S == kShapeField8x4) ? 64 : 256;
    // 64 bytes cover the 8x4 field fetch, whose highest offset is 3 * 16 + 7 = 55. 256 bytes cover
    // the 16x8 field fetch, whose highest offset is 192 + 48 + 7 = 247.
    alignas(64) uint8_t tmp[kBytes];
    // The fetch must finish before the average reads tmp.
    Round0Fetch<S, P>()(src, tmp, stride);
    AverageFor<S>()(dst, tmp);
}

}  // namespace

void GetPlane_Block8ToShort(Plane* plane, int16_t x, int16_t y, int16_t* dst)
{
    kToShort<kHpelCopy, 0>(plane->buffer + ptrdiff_t(y) * plane->stride + x, dst, plane->stride);
}

void GetPlane_Block8HpelToShort(Plane* plane, int16_t x, int16_t y, int16_t* dst, uint8_t rounding)
{
    // floor(v / 2), also for negative coordinates.
    const int fx = (x - (x & 1)) / 2, fy = (y - (y & 1)) / 2;
    // The older format's pictures are reconstructed with this rule: a position
    // with a single odd coordinate is not interpolated at all.
    if (!(x & 1) || !(y & 1)) {
        // With x = 5 and y = 4, fx and fy are both 2, and the block is fetched unfiltered from (2,
        // 2). With x = -3, fx is -4 / 2 = -2.
        gHooks.GetPlane_Block8ToShort(plane, int16_t(fx), int16_t(fy), dst);
        return;
    }
    // With x = 5 and y = 7, the diagonal kernel starts at (2, 3) and reads 9 rows of 9 samples.
    const uint8_t* src = plane->buffer + ptrdiff_t(fy) * plane->stride + fx;
    (rounding ? kToShort<kHpelHV, 1> : kToShort<kHpelHV, 0>)(src, dst, plane->stride);
}

void Block8ToShort_Copy(const uint8_t* src, int16_t* dst, int32_t stride)
{
    kToShort<kHpelCopy, 0>(src, dst, stride);
}

// The wrappers turn template instances into ordinary named functions that the table can store.
#define KELO_DEFINE_MC(name, impl) \
    KELO_MC_SIGNATURE(name)        \
    {                              \
        impl(src, dst, stride);    \
    }
// The copy members are defined one by one because the family lists name only interpolating
// positions.
KELO_DEFINE_MC(HpelFetch_Block8_Copy, (kBlock8<kHpelCopy, 0>))
KELO_DEFINE_MC(HpelFetch_MB16_Copy, (kMB16<kHpelCopy, 0>))
KELO_DEFINE_MC(HpelFetchAvg_Block8_Copy, (FetchThenAverage<kShapeBlock8, kHpelCopy>))
KELO_DEFINE_MC(HpelFetchAvg_MB16_Copy, (FetchThenAverage<kShapeMB16, kHpelCopy>))
KELO_DEFINE_MC(FieldFetch16x8_Copy, (kField16x8<kHpelCopy, 0>))

#define KELO_DEFINE_HPEL(suffix, pos, r)                                             \
    void Block8ToShort_##suffix(const uint8_t* src, int16_t* dst, int32_t stride)     \
    {                                                                                 \
        kToShort<pos, r>(src, dst, stride);                                            \
    }                                                                                 \
    KELO_DEFINE_MC(HpelFetch_Block8_##suffix, (kBlock8<pos, r>))                       \
    KELO_DEFINE_MC(HpelFetch_MB16_##suffix, (kMB16<pos, r>))                           \
    KELO_DEFINE_MC(FieldFetch16x8_##suffix, (kField16x8<pos, r>))
#define KELO_DEFINE_FIELD8X4(suffix, pos, r) \
    KELO_DEFINE_MC(GetPlane_Field8x4_Block8##suffix, (kField8x4<pos, r>))
#define KELO_DEFINE_AVERAGED(suffix, pos)                                                \
    KELO_DEFINE_MC(HpelFetchAvg_Block8_##suffix, (FetchThenAverage<kShapeBlock8, pos>)) \
    KELO_DEFINE_MC(HpelFetchAvg_MB16_##suffix, (FetchThenAverage<kShapeMB16, pos>))
#define KELO_DEFINE_FIELD_AVERAGED(suffix, pos)                                             \
    KELO_DEFINE_MC(Average_Field8x4_##suffix, (FetchThenAverage<kShapeField8x4, pos>))    \
    KELO_DEFINE_MC(Average_Field16x8_##suffix, (FetchThenAverage<kShapeField16x8, pos>))
#define KELO_DEFINE_QPEL_FIELD_AVERAGED(pos, x, y)   \
    KELO_DEFINE_MC(Average_Field16x8_mc##pos##_Round0, \
                   (FetchThenAverage<kShapeQpelField16x8, QpelFieldIndex(x, y)>))
KELO_HPEL_INTERPOLATED(KELO_DEFINE_HPEL)
KELO_HPEL_FIELD8X4(KELO_DEFINE_FIELD8X4)
KELO_HPEL_AVERAGED(KELO_DEFINE_AVERAGED)
KELO_HPEL_FIELD_AVERAGED(KELO_DEFINE_FIELD_AVERAGED)
KELO_QPEL_POSITIONS(KELO_DEFINE_QPEL_FIELD_AVERAGED)

void AverageInPlace_MB16(uint8_t* dst, const uint8_t* src)
{
    // 32 rows of 8 at stride 8 cover the 256 contiguous bytes of the four-block layout.
    AverageRows<32, 8>(dst, src);
}

void AverageInPlace_Block8(uint8_t* dst, const uint8_t* src)
{
    AverageRows<8, 8>(dst, src);
}

// Stride 16 visits offsets 0, 16, …, 240, which are rows 0, 2, 4 and 6 of each of the four 8x8
// blocks, the rows a field fetch fills; the other field's rows are left as they are.
void Average_Field16x8_Round0(uint8_t* dst, const uint8_t* src)
{
    AverageRows<16, 16>(dst, src);
}

// Four rows at stride 16 touch rows 0, 2, 4 and 6 of the first 8x8 block only, where the 8x4 field
// fetch writes.
void Average_Field8x4_Round0(uint8_t* dst, const uint8_t* src)
{
    AverageRows<4, 16>(dst, src);
}

// Every member named here is overwritten with the portable kernel.
void Hpel_InstallHooks(VantoHooks* h)
{
    h->GetPlane_Block8ToShort = GetPlane_Block8ToShort;
    h->GetPlane_Block8HpelToShort = GetPlane_Block8HpelToShort;
    h->Block8ToShort[0] = Block8ToShort_Copy;
    h->HpelFetch_Block8_Copy = HpelFetch_Block8_Copy;
    h->HpelFetch_MB16_Copy = HpelFetch_MB16_Copy;
    h->HpelFetchAvg_Block8_Copy = HpelFetchAvg_Block8_Copy;
    h->HpelFetchAvg_MB16_Copy = HpelFetchAvg_MB16_Copy;
    h->FieldFetch16x8[0] = FieldFetch16x8_Copy;
    // The round-0 field table is indexed by position including copy. The round-1 table has no copy
    // entry, so V, H and HV sit at slots 0 to 2.
    h->GetPlane_Field8x4_Round0[0] = GetPlane_Field8x4_Block8EvenEvenRound;
    h->GetPlane_Field8x4_Round0[1] = GetPlane_Field8x4_Block8EvenOddRound0;
    h->GetPlane_Field8x4_Round0[2] = GetPlane_Field8x4_Block8OddEvenRound0;
    h->GetPlane_Field8x4_Round0[3] = GetPlane_Field8x4_Block8OddOddRound0;
    h->GetPlane_Field8x4_Round1[0] = GetPlane_Field8x4_Block8EvenOddRound1;
    h->GetPlane_Field8x4_Round1[1] = GetPlane_Field8x4_Block8OddEvenRound1;
    h->GetPlane_Field8x4_Round1[2] = GetPlane_Field8x4_Block8OddOddRound1;
    h->AverageInPlace_MB16 = AverageInPlace_MB16;
    h->AverageInPlace_Block8 = AverageInPlace_Block8;
    h->Average_Field16x8_Round0 = Average_Field16x8_Round0;
    h->Average_Field8x4_Round0 = Average_Field8x4_Round0;

    // Interpolated members: V, H, HV with rounding 0, then with rounding 1.
#define KELO_INSTALL_HPEL(suffix, pos, r)                                  \
    h->Block8ToShort[1 + 3 * r + pos - 1] = Block8ToShort_##suffix;        \
    h->HpelFetch_Block8[3 * r + pos - 1] = HpelFetch_Block8_##suffix;      \
    h->HpelFetch_MB16[3 * r + pos - 1] = HpelFetch_MB16_##suffix;          \
    h->FieldFetch16x8[1 + 3 * r + pos - 1] = FieldFetch16x8_##suffix;
// Averaged members exist only for rounding 0, at slot pos - 1.
#define KELO_INSTALL_AVERAGED(suffix, pos)                           \
    h->HpelFetchAvg_Block8[pos - 1] = HpelFetchAvg_Block8_##suffix;  \
    h->HpelFetchAvg_MB16[pos - 1] = HpelFetchAvg_MB16_##suffix;
// Field averages include copy, so pos indexes them directly.
#define KELO_INSTALL_FIELD_AVERAGED(suffix, pos)           \
    h->Average_Field8x4[pos] = Average_Field8x4_##suffix;  \
    h->Average_Field16x8[pos] = Average_Field16x8_##suffix;
// The slot is the same QpelFieldIndex that Round0Fetch passes to GetPlaneQPixField16x8[0].
#define KELO_INSTALL_QPEL_FIELD_AVERAGED(pos, x, y) \
    h->Average_Field16x8_Qpel[QpelFieldIndex(x, y)] = Average_Field16x8_mc##pos##_Round0;
    // HV_Round1 goes to slot 3 + 3 - 1 = 5 in the fetch tables and to slot 6 in Block8ToShort and
    // FieldFetch16x8, whose slot 0 holds copy.
    KELO_HPEL_INTERPOLATED(KELO_INSTALL_HPEL)
    KELO_HPEL_AVERAGED(KELO_INSTALL_AVERAGED)
    KELO_HPEL_FIELD_AVERAGED(KELO_INSTALL_FIELD_AVERAGED)
    KELO_QPEL_POSITIONS(KELO_INSTALL_QPEL_FIELD_AVERAGED)
}
