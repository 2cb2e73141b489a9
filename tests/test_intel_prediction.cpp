// The processor-specific prediction and reconstruction kernels against their
// portable twins, byte for byte: sources that end (or start) at an unmapped
// page, so a read outside the area a kernel may touch faults; destinations
// inside random guard bytes compared whole; every source alignment, odd, large
// and negative strides; and the x87 tag word checked empty after each call.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Intel/Source/IntelPlaneBlits.h"
#include "Intel/Source/IntelPrediction.h"
#include "core/ClampTables.h"
#include "core/VantoHooks.h"
#include "pixel/GetBlock_Hpel.h"
#include "pixel/GetBlock_Qpel.h"
#include "pixel/PlaneBlits.h"

#if defined(__SSE2__)

namespace {

// --- memory with unmapped pages on both sides ------------------------------------

class GuardedPages {
public:
    explicit GuardedPages(size_t bytes)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        usable_ = (bytes + page_ - 1) / page_ * page_;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + usable_, page_, PROT_NONE);
    }
    ~GuardedPages() { munmap(base_, usable_ + 2 * page_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    uint8_t* first() { return base_ + page_; }         // right after the leading guard
    uint8_t* end() { return base_ + page_ + usable_; }  // the trailing guard

private:
    size_t page_ = 0, usable_ = 0;
    uint8_t* base_ = nullptr;
};

// A cols x rows area of bytes at a signed stride, placed so that its lowest
// byte follows the leading guard page (plus shift) or its highest byte is the
// last one before the trailing guard.
struct Area {
    GuardedPages pages;
    uint8_t* origin;  // row 0, column 0

    static size_t Extent(int cols, int rows, int32_t stride)
    {
        return size_t(std::abs(ptrdiff_t(rows - 1) * stride)) + size_t(cols);
    }
    Area(int cols, int rows, int32_t stride, bool atEnd, int shift)
        : pages(Extent(cols, rows, stride) + size_t(shift))
    {
        const ptrdiff_t last = ptrdiff_t(rows - 1) * stride;
        const ptrdiff_t low = std::min<ptrdiff_t>(0, last);  // offset of the lowest row from row 0
        const size_t extent = Extent(cols, rows, stride);
        uint8_t* lowest = atEnd ? pages.end() - extent : pages.first() + shift;
        origin = lowest - low;
    }
    void Fill(std::mt19937& rng, int pattern)
    {
        std::uniform_int_distribution<int> any(0, 255), bit(0, 1);
        uint8_t* p = pages.first();
        for (; p < pages.end(); p++) {
            switch (pattern) {
            case 0: *p = uint8_t(any(rng)); break;
            case 1: *p = 0; break;
            case 2: *p = 255; break;
            default: *p = uint8_t(255 * bit(rng)); break;
            }
        }
    }
};

// x87 tag word: 0xFFFF while no MMX or x87 register is in use.
unsigned FpuTagWord()
{
#if defined(__i386__) || defined(__x86_64__)
    struct {
        uint32_t control, status, tag, rest[4];
    } env;
    asm volatile("fnstenv %0" : "=m"(env));
    asm volatile("fldenv %0" : : "m"(env));
    return env.tag & 0xFFFF;
#else
    return 0xFFFF;
#endif
}

// Destination bytes with random guards, identical for the two kernels compared.
struct Canvas {
    std::vector<uint8_t> bytes;
    ptrdiff_t origin = 0;
    Canvas(size_t span, std::mt19937& rng) : bytes(span + 64)
    {
        for (auto& b : bytes)
            b = uint8_t(rng());
        origin = 32;
    }
    uint8_t* At() { return bytes.data() + origin; }
};

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                     ptrdiff_t origin)
{
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "byte " << ptrdiff_t(i) - origin << ": got " << int(got[i])
                                                 << ", want " << int(want[i]);
    return ::testing::AssertionSuccess();
}

// --- fetch kernels ------------------------------------------------------------------

enum Kind { kToShort, kFetch, kFetchAvg, kLowpass };

struct FetchCase {
    const char* name;
    Kind kind;
    const void* simd;
    const void* portable;
    int cols, rows;  // source area read
    size_t outBytes;
};

template <class Fn>
const void* Ptr(Fn f)
{
    return reinterpret_cast<const void*>(f);
}

std::vector<FetchCase> FetchCases()
{
    std::vector<FetchCase> c;
    // The area each position reads: H and HV one column more, V and HV one row more.
    auto cols = [](int w, int pos) { return w + (pos == kHpelH || pos == kHpelHV); };
    auto rows = [](int h, int pos) { return h + (pos == kHpelV || pos == kHpelHV); };
    c.push_back({"Block8ToShort_Copy_MMX", kToShort, Ptr(Block8ToShort_Copy_MMX), Ptr(Block8ToShort_Copy), 8, 8, 128});
#define KELO_CASE_SHORT(suffix, pos, r)                                                                              \
    c.push_back({"Block8ToShort_" #suffix "_MMX", kToShort, Ptr(Block8ToShort_##suffix##_MMX),                     \
                 Ptr(Block8ToShort_##suffix), cols(8, pos), rows(8, pos), 128});                                   \
    c.push_back({"HpelFetch_Block8_" #suffix "_MMX", kFetch, Ptr(HpelFetch_Block8_##suffix##_MMX),                 \
                 Ptr(HpelFetch_Block8_##suffix), cols(8, pos), rows(8, pos), 64});                                 \
    c.push_back({"HpelFetch_Block8_" #suffix "_MMXEXT", kFetch, Ptr(HpelFetch_Block8_##suffix##_MMXEXT),           \
                 Ptr(HpelFetch_Block8_##suffix), cols(8, pos), rows(8, pos), 64});                                 \
    c.push_back({"HpelFetch_MB16_" #suffix "_MMX", kFetch, Ptr(HpelFetch_MB16_##suffix##_MMX),                     \
                 Ptr(HpelFetch_MB16_##suffix), cols(16, pos), rows(16, pos), 256});                                \
    c.push_back({"HpelFetch_MB16_" #suffix "_MMXEXT", kFetch, Ptr(HpelFetch_MB16_##suffix##_MMXEXT),               \
                 Ptr(HpelFetch_MB16_##suffix), cols(16, pos), rows(16, pos), 256});
    KELO_HPEL_INTERPOLATED(KELO_CASE_SHORT)
#undef KELO_CASE_SHORT
    c.push_back({"Block8ToShort_V_Round0_MMXEXT", kToShort, Ptr(Block8ToShort_V_Round0_MMXEXT),
                 Ptr(Block8ToShort_V_Round0), 8, 9, 128});
    c.push_back({"Block8ToShort_H_Round0_MMXEXT", kToShort, Ptr(Block8ToShort_H_Round0_MMXEXT),
                 Ptr(Block8ToShort_H_Round0), 9, 8, 128});
    c.push_back({"Block8ToShort_HV_Round1_MMXEXT", kToShort, Ptr(Block8ToShort_HV_Round1_MMXEXT),
                 Ptr(Block8ToShort_HV_Round1), 9, 9, 128});
    c.push_back({"HpelFetch_Block8_Copy_MMX", kFetch, Ptr(HpelFetch_Block8_Copy_MMX), Ptr(HpelFetch_Block8_Copy), 8,
                 8, 64});
    c.push_back({"HpelFetch_MB16_Copy_MMX", kFetch, Ptr(HpelFetch_MB16_Copy_MMX), Ptr(HpelFetch_MB16_Copy), 16, 16,
                 256});
    c.push_back({"HpelFetchAvg_Block8_Copy_MMX", kFetchAvg, Ptr(HpelFetchAvg_Block8_Copy_MMX),
                 Ptr(HpelFetchAvg_Block8_Copy), 8, 8, 64});
    c.push_back({"HpelFetchAvg_Block8_Copy_MMXEXT", kFetchAvg, Ptr(HpelFetchAvg_Block8_Copy_MMXEXT),
                 Ptr(HpelFetchAvg_Block8_Copy), 8, 8, 64});
    // Quarter-pel horizontal filters: w + 1 columns of each of their rows.
#define KELO_CASE_LOWPASS(name, r)                                                                                 \
    c.push_back({#name "_Round" #r "_MMXEXT", kLowpass, Ptr(name##_Round##r##_MMXEXT), Ptr(name##_Round##r), 0, 0, \
                 0});
    KELO_INTEL_QPEL_LOWPASS(KELO_CASE_LOWPASS)
#undef KELO_CASE_LOWPASS
    for (FetchCase& fc : c) {
        if (fc.kind != kLowpass)
            continue;
        const std::string n = fc.name;
        const bool wide = n.find("_8x") == std::string::npos;
        fc.cols = wide ? 17 : 9;
        fc.rows = n.find("x17") != std::string::npos ? 17 : n.find("8x9") != std::string::npos ? 9 : wide ? 16 : 8;
        fc.outBytes = size_t((fc.cols - 1) * fc.rows);
    }
    return c;
}

void RunFetch(const FetchCase& c, const void* fn, const uint8_t* src, uint8_t* dst, int32_t stride)
{
    switch (c.kind) {
    case kToShort:
        reinterpret_cast<ShortFetchFn>(const_cast<void*>(fn))(src, reinterpret_cast<int16_t*>(dst), stride);
        break;
    default:
        reinterpret_cast<McFetchFn>(const_cast<void*>(fn))(src, dst, stride);
        break;
    }
}

class IntelKernels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ClampTables_Init();
        // The portable quarter-pel composers and fetch-then-average kernels
        // reach their building blocks through the table.
        Hooks_InitGeneric(&gHooks);
    }
};

// Every fetch kernel gives its portable twin's bytes at every source
// alignment and stride, on random, flat and black-and-white sources, reading
// nothing outside its area (an unmapped page lies right past it).
TEST_F(IntelKernels, FetchKernelsMatchTheirPortableTwins)
{
    std::mt19937 rng(0x8105);
    const int32_t kStrides[] = {0, 37, 4096, -40};  // 0: packed at the area's own width
    for (const FetchCase& c : FetchCases()) {
        SCOPED_TRACE(c.name);
        for (int32_t stride : kStrides) {
            if (stride == 0)
                stride = c.cols;
            for (int placement = 0; placement < 17; placement++) {
                const bool atEnd = placement == 16;
                Area area(c.cols, c.rows, stride, atEnd, atEnd ? 0 : placement);
                area.Fill(rng, placement % 4);
                Canvas got(c.outBytes, rng);
                Canvas want = got;
                RunFetch(c, c.portable, area.origin, want.At(), stride);
                RunFetch(c, c.simd, area.origin, got.At(), stride);
                ASSERT_TRUE(SameBytes(got.bytes, want.bytes, got.origin))
                    << "stride " << stride << ", placement " << placement;
                ASSERT_EQ(FpuTagWord(), 0xFFFFu);
            }
        }
    }
}

// The flat and alternating sources of the kernels' own rounding examples.
TEST_F(IntelKernels, RoundingOfTheExtremes)
{
    alignas(16) uint8_t src[17 * 17];
    alignas(16) uint8_t out[256];
    // Columns alternate 255, 0: every H sample averages 255 and 0.
    for (int i = 0; i < 17 * 17; i++)
        src[i] = (i % 17) % 2 ? 0 : 255;
    HpelFetch_Block8_H_Round0_MMXEXT(src, out, 17);
    EXPECT_EQ(out[0], 128);
    HpelFetch_Block8_H_Round1_MMXEXT(src, out, 17);
    EXPECT_EQ(out[0], 127);
    // Rows 255, 0: the four-sample value of 255, 255, 0, 0.
    for (int i = 0; i < 17 * 17; i++)
        src[i] = (i / 17) % 2 ? 0 : 255;
    HpelFetch_MB16_HV_Round0_MMXEXT(src, out, 17);
    EXPECT_EQ(out[0], 128);
    HpelFetch_MB16_HV_Round1_MMXEXT(src, out, 17);
    EXPECT_EQ(out[0], 127);
    // The 8-tap filter overshoots at a 0/255 edge: the results saturate.
    for (int i = 0; i < 17; i++)
        src[i] = i < 4 ? 0 : 255;
    QpelLowpassH_MB16Tmp_Round0_MMXEXT(src, out, 17);
    uint8_t want[256];
    QpelLowpassH_MB16Tmp_Round0(src, want, 17);
    EXPECT_EQ(0, memcmp(out, want, 16));
    EXPECT_EQ(*std::max_element(out, out + 16), 255);
    EXPECT_EQ(*std::min_element(out, out + 16), 0);
}

// --- averages -------------------------------------------------------------------------

struct AvgCase {
    const char* name;
    QpelAvgFn simd, portable;
    int w, h;
    size_t outBytes;
    bool inPlace;  // dst may be the tmp buffer
};

// Two-block averages: a from a plane or a temporary at its stride, b linear
// at the block width right before an unmapped page, and dst either its own
// buffer or b itself, as the composers average in place.
TEST_F(IntelKernels, QuarterPelAveragesMatchTheirPortableTwins)
{
    const AvgCase kCases[] = {
        {"QpelAverage_8x8_Round0", QpelAverage_8x8_Round0_MMXEXT, QpelAverage_8x8_Round0, 8, 8, 64, true},
        {"QpelAverage_8x8_Round1", QpelAverage_8x8_Round1_MMXEXT, QpelAverage_8x8_Round1, 8, 8, 64, true},
        {"QpelAverage_8x9_Round0", QpelAverage_8x9_Round0_MMXEXT, QpelAverage_8x9_Round0, 8, 9, 72, true},
        {"QpelAverage_8x9_Round1", QpelAverage_8x9_Round1_MMXEXT, QpelAverage_8x9_Round1, 8, 9, 72, true},
        {"QpelAverage_16x17_Round0", QpelAverage_16x17_Round0_MMXEXT, QpelAverage_16x17_Round0, 16, 17, 272, true},
        {"QpelAverage_MB16_Round0", QpelAverage_MB16_Round0_MMXEXT, QpelAverage_MB16_Round0, 16, 16, 256, false},
    };
    std::mt19937 rng(0x8107);
    for (const AvgCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t strides[] = {c.w, 33, -24, 1024};
        for (int32_t stride : strides) {
            for (int placement = 0; placement < 17; placement++) {
                const bool atEnd = placement == 16;
                Area a(c.w, c.h, stride, atEnd, atEnd ? 0 : placement);
                a.Fill(rng, placement % 4);
                Area b(c.w * c.h, 1, 0, true, 0);
                b.Fill(rng, (placement + 1) % 4);
                for (bool inPlace : {false, true}) {
                    if (inPlace && !c.inPlace)
                        continue;
                    std::vector<uint8_t> bCopy(b.origin, b.origin + c.w * c.h);
                    Canvas got(c.outBytes, rng);
                    Canvas want = got;
                    if (inPlace) {
                        std::copy(bCopy.begin(), bCopy.end(), want.At());
                        c.portable(a.origin, want.At(), want.At(), stride);
                        std::copy(bCopy.begin(), bCopy.end(), got.At());
                        c.simd(a.origin, got.At(), got.At(), stride);
                    } else {
                        c.portable(a.origin, b.origin, want.At(), stride);
                        c.simd(a.origin, b.origin, got.At(), stride);
                    }
                    ASSERT_TRUE(SameBytes(got.bytes, want.bytes, got.origin))
                        << "stride " << stride << ", placement " << placement << (inPlace ? ", in place" : "");
                }
            }
        }
    }
}

TEST_F(IntelKernels, InPlaceAveragesMatchTheirPortableTwins)
{
    struct Case {
        const char* name;
        AvgInPlaceFn simd, portable;
        size_t bytes;
    };
    const Case kCases[] = {
        {"AverageInPlace_MB16_MMX", AverageInPlace_MB16_MMX, AverageInPlace_MB16, 256},
        {"AverageInPlace_MB16_MMXEXT", AverageInPlace_MB16_MMXEXT, AverageInPlace_MB16, 256},
        {"AverageInPlace_MB16_SSE2", AverageInPlace_MB16_SSE2, AverageInPlace_MB16, 256},
        {"AverageInPlace_Block8_MMX", AverageInPlace_Block8_MMX, AverageInPlace_Block8, 64},
        {"AverageInPlace_Block8_MMXEXT", AverageInPlace_Block8_MMXEXT, AverageInPlace_Block8, 64},
        {"AverageInPlace_Block8_SSE2", AverageInPlace_Block8_SSE2, AverageInPlace_Block8, 64},
    };
    std::mt19937 rng(0x8106);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int pattern = 0; pattern < 8; pattern++) {
            Area src(int(c.bytes), 1, 0, true, 0);
            src.Fill(rng, pattern % 4);
            Canvas got(c.bytes, rng);
            Canvas want = got;
            c.portable(want.At(), src.origin);
            c.simd(got.At(), src.origin);
            ASSERT_TRUE(SameBytes(got.bytes, want.bytes, got.origin)) << "pattern " << pattern;
        }
    }
}

// --- reconstruction writers -------------------------------------------------------------

// Random 16-bit values weighted towards what reconstruction produces, with the
// ends of the clamp table and of the 16-bit range mixed in.
int16_t WideSample(std::mt19937& rng)
{
    static const int16_t kEdges[] = {-32768, -32767, -2049, -2048, -513, -512, -1,   0,
                                     255,    256,    511,   2047,  2048,  32512, 32513, 32767};
    switch (rng() % 4) {
    case 0: return kEdges[rng() % 16];
    case 1: return int16_t(rng());
    default: return int16_t(int(rng() % 1500) - 600);
    }
}

struct Strides {
    int32_t luma, chroma;
};

// Destinations for one macroblock at the given strides, inside random guards.
struct MacroblockCanvas {
    Canvas y, u, v;
    static size_t Span(int rows, int width, int32_t stride)
    {
        return size_t(std::abs(ptrdiff_t(rows - 1) * stride)) + size_t(width);
    }
    static ptrdiff_t Top(int rows, int32_t stride) { return stride < 0 ? -ptrdiff_t(rows - 1) * stride : 0; }
    MacroblockCanvas(Strides s, std::mt19937& rng)
        : y(Span(16, 16, s.luma), rng), u(Span(8, 8, s.chroma), rng), v(Span(8, 8, s.chroma), rng)
    {
    }
    uint8_t* Y(int32_t s) { return y.At() + Top(16, s); }
    uint8_t* U(int32_t s) { return u.At() + Top(8, s); }
    uint8_t* V(int32_t s) { return v.At() + Top(8, s); }
};

// Six residual blocks where the uncoded ones hold values that would change
// every output byte if read; mask 0 gets a null residual.
template <class P>
void MaskResidual(unsigned mask, const P* pred, std::vector<int16_t>& residual)
{
    for (int b = 0; b < 6; b++)
        if (!((mask >> b) & 1))
            for (int i = 0; i < 64; i++)
                residual[64 * b + i] = int(pred[64 * b + i]) >= 128 ? -32768 : 32767;
}

template <class P, class Fn>
void CompareMacroblock(Fn simd, Fn portable, unsigned mask, Strides s, const std::vector<P>& pred,
                       const std::vector<int16_t>& residual, std::mt19937& rng)
{
    MacroblockCanvas got(s, rng);
    MacroblockCanvas want = got;
    const int16_t* res = mask ? residual.data() : nullptr;
    portable(want.Y(s.luma), want.U(s.chroma), want.V(s.chroma), s.luma, s.chroma, pred.data(), res);
    simd(got.Y(s.luma), got.U(s.chroma), got.V(s.chroma), s.luma, s.chroma, pred.data(), res);
    EXPECT_TRUE(SameBytes(got.y.bytes, want.y.bytes, got.y.origin)) << "luma";
    EXPECT_TRUE(SameBytes(got.u.bytes, want.u.bytes, got.u.origin)) << "Cb";
    EXPECT_TRUE(SameBytes(got.v.bytes, want.v.bytes, got.v.origin)) << "Cr";
    EXPECT_EQ(FpuTagWord(), 0xFFFFu);
}

const ReconMBShortFn kPortableShort[64] = {
#define KELO_ENTRY(nn) &ReconMBShort_Cbp##nn,
    KELO_CBP_MASKS(KELO_ENTRY)
#undef KELO_ENTRY
};
const ReconMBFn kPortableByte[64] = {
#define KELO_ENTRY(nn) &ReconMB_Cbp##nn,
    KELO_CBP_MASKS(KELO_ENTRY)
#undef KELO_ENTRY
};

// All 64 masks of both families in both store forms, over the whole 16-bit
// range of values and sums: packed, odd, 16-bit-overflowing, upward, opposite
// and overlapping strides (the last store in the writers' order must win).
TEST_F(IntelKernels, MacroblockWritersMatchTheirPortableTwinsForEveryMask)
{
    const Strides kStrides[] = {{16, 8}, {17, 9}, {65536, 32768}, {-48, -32}, {48, -32}, {0, 0}, {8, 4}};
    std::mt19937 rng(0x9101);
    std::vector<int16_t> shortPred(384), residual(384);
    std::vector<uint8_t> bytePred(384);
    for (Strides s : kStrides) {
        for (unsigned m = 0; m < 64; m++) {
            // Strides past 16 bits only move the rows: a few masks show it.
            if (s.luma == 65536 && m != 0 && m != 34 && m != 63)
                continue;
            SCOPED_TRACE(testing::Message() << "mask " << m << ", strides " << s.luma << "/" << s.chroma);
            for (int i = 0; i < 384; i++) {
                shortPred[i] = WideSample(rng);
                bytePred[i] = uint8_t(rng());
                residual[i] = WideSample(rng);
            }
            std::vector<int16_t> res = residual;
            MaskResidual(m, shortPred.data(), res);
            CompareMacroblock(kReconMBShort_MMX[m], kPortableShort[m], m, s, shortPred, res, rng);
            CompareMacroblock(kReconMBShort_MMXEXT[m], kPortableShort[m], m, s, shortPred, res, rng);
            res = residual;
            MaskResidual(m, bytePred.data(), res);
            CompareMacroblock(kReconMB_MMX[m], kPortableByte[m], m, s, bytePred, res, rng);
            CompareMacroblock(kReconMB_MMXEXT[m], kPortableByte[m], m, s, bytePred, res, rng);
        }
    }
}

// A coded block's residual is read from its own 128 bytes only: with that
// block right after an unmapped page, and again right before one, the
// single-block masks still run, so neither an earlier nor a later block of
// the residual is touched.
TEST_F(IntelKernels, MacroblockWritersReadOnlyTheCodedResidual)
{
    std::mt19937 rng(0x9102);
    alignas(16) int16_t shortPred[384];
    alignas(16) uint8_t bytePred[384];
    for (int i = 0; i < 384; i++) {
        shortPred[i] = int16_t(int(rng() % 512) - 128);
        bytePred[i] = uint8_t(rng());
    }
    GuardedPages page(4096);
    auto check = [](auto simd, auto portable, const auto* pred, const int16_t* shifted, const int16_t* full) {
        uint8_t got[384], want[384];
        simd(got, got + 256, got + 320, 16, 8, pred, shifted);
        portable(want, want + 256, want + 320, 16, 8, pred, full);
        EXPECT_EQ(0, memcmp(got, want, sizeof got));
    };
    for (bool atEnd : {false, true}) {
        int16_t* block = reinterpret_cast<int16_t*>(atEnd ? page.end() - 128 : page.first());
        for (int i = 0; i < 64; i++)
            block[i] = int16_t(int(rng() % 600) - 300);
        for (int b = 0; b < 6; b++) {
            SCOPED_TRACE(testing::Message() << "block " << b << (atEnd ? " before" : " after") << " the guard");
            const unsigned m = 1u << b;
            std::vector<int16_t> full(384, 0);
            std::copy(block, block + 64, full.begin() + 64 * b);
            // Only block b of this residual is mapped memory of ours.
            const int16_t* shifted = reinterpret_cast<const int16_t*>(
                reinterpret_cast<uintptr_t>(block) - uintptr_t(128 * b));
            check(kReconMBShort_MMX[m], kPortableShort[m], shortPred, shifted, full.data());
            check(kReconMBShort_MMXEXT[m], kPortableShort[m], shortPred, shifted, full.data());
            check(kReconMB_MMX[m], kPortableByte[m], bytePred, shifted, full.data());
            check(kReconMB_MMXEXT[m], kPortableByte[m], bytePred, shifted, full.data());
        }
    }
}

// Sums beyond the 16-bit range saturate instead of wrapping, so the writers
// agree with the portable ones where the unclipped older-format transform
// reaches them: 255 + 32513 is 255, not 0.
TEST_F(IntelKernels, SumsSaturateBeyondTheSixteenBitRange)
{
    struct Case {
        int16_t p, r;
        uint8_t out;
    };
    const Case kCases[] = {{255, 32512, 255}, {255, 32513, 255}, {255, 32767, 255}, {2, 32766, 255},
                           {0, 32767, 255},   {0, -32768, 0},    {255, -32768, 0},  {255, 511, 255},
                           {0, -512, 0},      {200, 300, 255},   {100, 27, 127},    {10, -20, 0},
                           {32767, 1, 255},   {-32768, -1, 0},   {300, -46, 254},   {-300, 300, 0}};
    alignas(16) int16_t p[384], r[384];
    alignas(16) uint8_t bp[384];
    uint8_t y[256], u[64], v[64];
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.p << " + " << c.r);
        std::fill(p, p + 384, c.p);
        std::fill(r, r + 384, c.r);
        kReconMBShort_MMXEXT[63](y, u, v, 16, 8, p, r);
        EXPECT_EQ(std::count(y, y + 256, c.out) + std::count(u, u + 64, c.out) + std::count(v, v + 64, c.out), 384);
        Blit_Pair16x8_AddAdd_MMX(y, 16, p, r, p, r);
        EXPECT_EQ(std::count(y, y + 128, c.out), 128);
        if (c.p >= 0 && c.p <= 255) {
            std::fill(bp, bp + 384, uint8_t(c.p));
            kReconMB_MMX[63](y, u, v, 16, 8, bp, r);
            EXPECT_EQ(std::count(y, y + 256, c.out) + std::count(u, u + 64, c.out) + std::count(v, v + 64, c.out),
                      384);
        }
    }
}

// --- block blits --------------------------------------------------------------------------

struct BlitCase {
    const char* name;
    int positions;  // 3: put8, 4: add8 or put16x8, 6: pair
    bool wide;
    const void* simd;
    const void* portable;
    bool readsB, readsD;  // pair members: does the member read positions 4 and 6
};

void RunBlit(const BlitCase& c, const void* fn, uint8_t* dst, int32_t stride, const int16_t* const* blk)
{
    switch (c.positions) {
    case 3: reinterpret_cast<BlitPutFn>(const_cast<void*>(fn))(dst, stride, blk[0]); break;
    case 4: reinterpret_cast<BlitAddFn>(const_cast<void*>(fn))(dst, stride, blk[0], blk[1]); break;
    default:
        reinterpret_cast<BlitPairFn>(const_cast<void*>(fn))(dst, stride, blk[0], blk[1], blk[2], blk[3]);
        break;
    }
}

// Every blit over the whole 16-bit range, at packed, odd, large, upward,
// 16-bit-overflowing and overlapping strides; a Set half's residual position
// holds null.
TEST_F(IntelKernels, BlitsMatchTheirPortableTwins)
{
    const BlitCase kCases[] = {
        {"Blit_PutBlock8_MMX", 3, false, Ptr(Blit_PutBlock8_MMX), Ptr(Blit_PutBlock8), false, false},
        {"Blit_AddBlock8_MMX", 4, false, Ptr(Blit_AddBlock8_MMX), Ptr(Blit_AddBlock8), true, false},
#define KELO_CASE_BLITS(level)                                                                                       \
    {"Blit_PutBlock16x8_" #level, 4, true, Ptr(Blit_PutBlock16x8_##level), Ptr(Blit_PutBlock16x8), true, false},     \
        {"Blit_Pair16x8_SetSet_" #level, 6, true, Ptr(Blit_Pair16x8_SetSet_##level), Ptr(Blit_Pair16x8_SetSet),       \
         false, false},                                                                                              \
        {"Blit_Pair16x8_SetAdd_" #level, 6, true, Ptr(Blit_Pair16x8_SetAdd_##level), Ptr(Blit_Pair16x8_SetAdd),       \
         false, true},                                                                                               \
        {"Blit_Pair16x8_AddSet_" #level, 6, true, Ptr(Blit_Pair16x8_AddSet_##level), Ptr(Blit_Pair16x8_AddSet),       \
         true, false},                                                                                               \
        {"Blit_Pair16x8_AddAdd_" #level, 6, true, Ptr(Blit_Pair16x8_AddAdd_##level), Ptr(Blit_Pair16x8_AddAdd),       \
         true, true},
        KELO_INTEL_BLIT_LEVELS(KELO_CASE_BLITS)
#undef KELO_CASE_BLITS
    };
    const int32_t kStrides[] = {8, 16, 17, 65536, -65536, -24, 0};
    std::mt19937 rng(0x9103);
    std::vector<int16_t> blocks(4 * 64);
    for (const BlitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int32_t stride : kStrides) {
            for (int trial = 0; trial < 4; trial++) {
                for (int16_t& s : blocks)
                    s = WideSample(rng);
                const int16_t* blk[4] = {blocks.data(), blocks.data() + 64, blocks.data() + 128, blocks.data() + 192};
                if (c.positions == 6) {
                    if (!c.readsB)
                        blk[1] = nullptr;
                    if (!c.readsD)
                        blk[3] = nullptr;
                }
                const int width = c.wide ? 16 : 8;
                const size_t span = size_t(std::abs(ptrdiff_t(7) * stride)) + size_t(width);
                const ptrdiff_t top = stride < 0 ? -ptrdiff_t(7) * stride : 0;
                Canvas got(span, rng);
                Canvas want = got;
                RunBlit(c, c.portable, want.At() + top, stride, blk);
                RunBlit(c, c.simd, got.At() + top, stride, blk);
                ASSERT_TRUE(SameBytes(got.bytes, want.bytes, got.origin)) << "stride " << stride;
                ASSERT_EQ(FpuTagWord(), 0xFFFFu);
            }
        }
    }
}

}  // namespace

#endif  // __SSE2__
