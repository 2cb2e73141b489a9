// The processor-specific colour conversion: packed 4:2:2 output byte for byte
// the portable result at every size (odd widths and heights included), the
// packed 4:2:2 input exactly the portable planes, the 24-bit input against
// its own 2 x 2 formula, and every size the input kernels do not take sent
// to the portable converters.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../PixelTestSupport.h"
#include "KernelCheck.h"
#include "core/VantoPixMap.h"

namespace {

// A caller buffer whose last byte touches a guard page, random throughout.
struct GuardedPix {
    kcheck::Guarded g;
    VantoPixMap pix;
    size_t bytes;
    GuardedPix(int32_t w, int32_t h, int32_t rowBytes, kcheck::Rng& rng)
        : g(size_t(rowBytes) * size_t(h)), bytes(size_t(rowBytes) * size_t(h))
    {
        uint8_t* p = g.Tail(bytes);
        rng.Fill(p, bytes);
        pix = {p, rowBytes, w, 0, h, 0};
    }
    uint8_t* data() const { return static_cast<uint8_t*>(pix.base); }
};

// The output drivers reach their writer through the library's table: while
// a driver of a table under test runs, the library's table holds that
// table's writers (as start-up leaves it with one level's drivers and
// writers), or a writer that counts its calls before it passes them on.
class LibraryWriters {
public:
    explicit LibraryWriters(const VantoHooks& level) : saved_{gHooks.Set_4x2_UYVY_Pixels, gHooks.Set_4x2_YUYV_Pixels}
    {
        gHooks.Set_4x2_UYVY_Pixels = level.Set_4x2_UYVY_Pixels;
        gHooks.Set_4x2_YUYV_Pixels = level.Set_4x2_YUYV_Pixels;
    }
    ~LibraryWriters()
    {
        gHooks.Set_4x2_UYVY_Pixels = saved_[0];
        gHooks.Set_4x2_YUYV_Pixels = saved_[1];
    }
    // Counts the calls of the writer in slot 966 (uyvy) or 967 from now on.
    template <bool uyvy>
    void Count()
    {
        counted = uyvy ? gHooks.Set_4x2_UYVY_Pixels : gHooks.Set_4x2_YUYV_Pixels;
        calls = 0;
        (uyvy ? gHooks.Set_4x2_UYVY_Pixels : gHooks.Set_4x2_YUYV_Pixels) = Counting;
    }
    static inline Set4x2Fn counted = nullptr;
    static inline int64_t calls = 0;

private:
    static void Counting(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                         uint8_t* out1)
    {
        calls++;
        counted(y0, y1, u, v, out0, out1);
    }
    Set4x2Fn saved_[2];
};

template <bool uyvy>
void CheckPackedOutput(const kcheck::Context& c)
{
    EnsurePixelKernels();  // the portable converters clamp through the start-up tables
    LibraryWriters writers(c.simd);
    const ConvertOutFn ref = uyvy ? c.ref.YUV420_to_UYVY_Packed : c.ref.YUV420_to_YUYV_Packed;
    const ConvertOutFn simd = uyvy ? c.simd.YUV420_to_UYVY_Packed : c.simd.YUV420_to_YUYV_Packed;
    std::mt19937 planes(c.rng.Next());
    for (int32_t w = 1; w <= 35; w++) {
        for (int32_t h = 1; h <= 7; h++) {
            TestPicture pic(w, h, planes);
            for (int32_t slack : {0, 1, 6}) {
                const int32_t rowBytes = 2 * w + slack;
                GuardedPix got(w, h, rowBytes, c.rng);
                std::vector<uint8_t> want(got.data(), got.data() + got.bytes);
                VantoPixMap wantPix = got.pix;
                wantPix.base = want.data();
                ref(pic.y.plane, pic.cb.plane, pic.cr.plane, &wantPix);
                simd(pic.y.plane, pic.cb.plane, pic.cr.plane, &got.pix);
                ASSERT_EQ(0, std::memcmp(want.data(), got.data(), got.bytes))
                    << w << "x" << h << " rowBytes " << rowBytes;
            }
        }
    }
    {
        // A bottom-up destination: rows run backwards from its base.
        TestPicture small(35, 6, planes);
        std::vector<uint8_t> want(size_t(80) * 6), got(want.size());
        c.rng.Fill(want.data(), want.size());
        got = want;
        VantoPixMap a = {want.data() + 5 * 80, -80, 35, 0, 6, 0}, b = {got.data() + 5 * 80, -80, 35, 0, 6, 0};
        ref(small.y.plane, small.cb.plane, small.cr.plane, &a);
        simd(small.y.plane, small.cb.plane, small.cr.plane, &b);
        EXPECT_EQ(want, got) << "35x6 bottom-up";
    }
    // Every 8 x 2 block of a 720 x 575 picture through the slot: 287 row
    // pairs of 90 blocks; the odd last row without the writer.
    TestPicture pic(720, 575, planes);
    GuardedPix got(720, 575, 1440, c.rng);
    std::vector<uint8_t> want(got.data(), got.data() + got.bytes);
    VantoPixMap wantPix = got.pix;
    wantPix.base = want.data();
    ref(pic.y.plane, pic.cb.plane, pic.cr.plane, &wantPix);
    writers.Count<uyvy>();
    simd(pic.y.plane, pic.cb.plane, pic.cr.plane, &got.pix);
    EXPECT_EQ(LibraryWriters::calls, 287 * 90);
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), got.bytes)) << "720x575";
}

KELO_KERNEL_CHECK(451, CheckPackedOutput<false>, "YUV420_to_YUYV_Packed_MMX", "YUV420_to_YUYV_Packed_MMXEXT", nullptr);

KELO_KERNEL_CHECK(452, CheckPackedOutput<true>, "YUV420_to_UYVY_Packed_MMX", "YUV420_to_UYVY_Packed_MMXEXT", nullptr);

// The writers have no portable twin: their byte layout, with every source
// and destination against a guard page.

template <bool uyvy>
void CheckWriter(const kcheck::Context& c)
{
    const Set4x2Fn writer = uyvy ? c.simd.Set_4x2_UYVY_Pixels : c.simd.Set_4x2_YUYV_Pixels;
    kcheck::Guarded gy0(8), gy1(8), gu(4), gv(4), go0(16), go1(16);
    uint8_t *y0 = gy0.Tail(8), *y1 = gy1.Tail(8), *u = gu.Tail(4), *v = gv.Tail(4);
    uint8_t *o0 = go0.Tail(16), *o1 = go1.Tail(16);
    for (int round = 0; round < 20; round++) {
        c.rng.Fill(y0, 8);
        c.rng.Fill(y1, 8);
        c.rng.Fill(u, 4);
        c.rng.Fill(v, 4);
        writer(y0, y1, u, v, o0, o1);
        for (int k = 0; k < 4; k++) {
            const uint8_t want0[4] = {y0[2 * k], u[k], y0[2 * k + 1], v[k]};
            const uint8_t want1[4] = {y1[2 * k], u[k], y1[2 * k + 1], v[k]};
            const uint8_t want0u[4] = {u[k], y0[2 * k], v[k], y0[2 * k + 1]};
            const uint8_t want1u[4] = {u[k], y1[2 * k], v[k], y1[2 * k + 1]};
            ASSERT_EQ(0, std::memcmp(o0 + 4 * k, uyvy ? want0u : want0, 4)) << "pair " << k;
            ASSERT_EQ(0, std::memcmp(o1 + 4 * k, uyvy ? want1u : want1, 4)) << "pair " << k;
        }
    }
}

KELO_KERNEL_CHECK(966, CheckWriter<true>, "Set_4x2_UYVY_Pixels_MMX", "Set_4x2_UYVY_Pixels_MMXEXT", nullptr);

KELO_KERNEL_CHECK(967, CheckWriter<false>, "Set_4x2_YUYV_Pixels_MMX", "Set_4x2_YUYV_Pixels_MMXEXT", nullptr);

// A caller picture of random bytes whose last row ends at a guard page, with
// the rectangle off its corner.
struct GuardedSource {
    kcheck::Guarded g;
    VantoPixMap pix;
    GuardedSource(int32_t left, int32_t top, int32_t w, int32_t h, int bpp, int32_t slack, kcheck::Rng& rng)
        : g(size_t((left + w) * bpp + slack) * size_t(top + h) + 1)
    {
        const int32_t rowBytes = (left + w) * bpp + slack;
        const size_t bytes = size_t(rowBytes) * size_t(top + h) - size_t(slack);
        uint8_t* p = g.Tail(bytes);
        rng.Fill(p, bytes);
        pix = {p, rowBytes, left + w, left, top + h, top};
    }
    int Byte(int x, int y, int bpp, int k) const
    {
        return static_cast<const uint8_t*>(pix.base)[size_t(pix.top + y) * size_t(pix.rowBytes) +
                                                      size_t(pix.left + x) * size_t(bpp) + size_t(k)];
    }
};

// Planes for a w x h input, the second picture a copy of the first.
struct PlanePair {
    std::mt19937 gen;
    TestPicture a, b;
    PlanePair(int32_t w, int32_t h, uint32_t seed)
        : gen(seed), a(std::max(w, 1), std::max(h, 1), gen), b(std::max(w, 1), std::max(h, 1), gen)
    {
        std::memcpy(b.y.plane->buffer, a.y.plane->buffer, a.y.Size());
        std::memcpy(b.cb.plane->buffer, a.cb.plane->buffer, a.cb.Size());
        std::memcpy(b.cr.plane->buffer, a.cr.plane->buffer, a.cr.Size());
    }
    void ExpectSame(const char* what) const
    {
        EXPECT_EQ(a.y.Bytes(), b.y.Bytes()) << what;
        EXPECT_EQ(a.cb.Bytes(), b.cb.Bytes()) << what;
        EXPECT_EQ(a.cr.Bytes(), b.cr.Bytes()) << what;
    }
};

struct InSize {
    int32_t w, h;
};

template <bool uyvy>
void CheckPackedInput(const kcheck::Context& c)
{
    EnsurePixelKernels();  // the portable converters clamp through the start-up tables
    const ConvertInFn ref = uyvy ? c.ref.ConvertIn_UYVY : c.ref.ConvertIn_YUYV;
    const ConvertInFn simd = uyvy ? c.simd.ConvertIn_UYVY : c.simd.ConvertIn_YUYV;
    // Sizes the kernel takes, and those it sends to the portable converter:
    // a width that is not a multiple of 16, an odd height, tiny pictures.
    const InSize sizes[] = {{16, 2}, {32, 4}, {48, 6}, {64, 16}, {16, 1}, {16, 3}, {0, 4}, {20, 4}, {7, 5}, {1, 1}};
    for (const InSize& s : sizes) {
        GuardedSource src(3, 1, s.w, s.h, 2, 4, c.rng);
        PlanePair planes(s.w, s.h, c.rng.Next());
        ref(&src.pix, planes.a.y.plane, planes.a.cb.plane, planes.a.cr.plane);
        simd(&src.pix, planes.b.y.plane, planes.b.cb.plane, planes.b.cr.plane);
        planes.ExpectSame((std::to_string(s.w) + "x" + std::to_string(s.h)).c_str());
    }
    // A bottom-up picture: rows run backwards from its base.
    std::vector<uint8_t> bytes(size_t(64) * 2 * 8);
    c.rng.Fill(bytes.data(), bytes.size());
    VantoPixMap up = {bytes.data() + 7 * 128, -128, 64, 0, 8, 0};
    PlanePair planes(64, 8, c.rng.Next());
    ref(&up, planes.a.y.plane, planes.a.cb.plane, planes.a.cr.plane);
    simd(&up, planes.b.y.plane, planes.b.cb.plane, planes.b.cr.plane);
    planes.ExpectSame("64x8 bottom-up");
}

KELO_KERNEL_CHECK(457, CheckPackedInput<false>, "YUYV422PackedToYUV420_MMX", nullptr, nullptr);

KELO_KERNEL_CHECK(458, CheckPackedInput<true>, "UYVY422PackedToYUV420_MMX", nullptr, nullptr);

void CheckBgr24Input(const kcheck::Context& c)
{
    EnsurePixelKernels();  // the portable converters clamp through the start-up tables
    for (int32_t w : {16, 48}) {
        for (int32_t h : {4, 6, 10}) {
            GuardedSource src(2, 3, w, h, 3, 5, c.rng);
            PlanePair planes(w, h, c.rng.Next());
            TestPicture& pic = planes.b;
            c.simd.ConvertIn_BGR24(&src.pix, pic.y.plane, pic.cb.plane, pic.cr.plane);
            auto px = [&](int x, int y, int k) { return src.Byte(x, y, 3, k); };
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(pic.y.at(x, y), ((25 * px(x, y, 0) + 129 * px(x, y, 1) + 66 * px(x, y, 2)) >> 8) + 16)
                        << x << "," << y;
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++) {
                    int sb = 0, sg = 0, sr = 0;
                    for (int d = 0; d < 4; d++) {
                        sb += px(2 * x + (d & 1), 2 * y + (d >> 1), 0);
                        sg += px(2 * x + (d & 1), 2 * y + (d >> 1), 1);
                        sr += px(2 * x + (d & 1), 2 * y + (d >> 1), 2);
                    }
                    ASSERT_EQ(pic.cb.at(x, y), ((112 * sb - 74 * sg - 38 * sr) >> 10) + 128) << x << "," << y;
                    ASSERT_EQ(pic.cr.at(x, y), ((-18 * sb - 94 * sg + 112 * sr) >> 10) + 128) << x << "," << y;
                }
        }
    }
    for (int v : {0, 255}) {
        GuardedSource src(0, 0, 16, 4, 3, 0, c.rng);
        std::memset(src.pix.base, v, 16 * 3 * 4);
        PlanePair planes(16, 4, c.rng.Next());
        c.simd.ConvertIn_BGR24(&src.pix, planes.b.y.plane, planes.b.cb.plane, planes.b.cr.plane);
        EXPECT_EQ(planes.b.y.at(15, 3), v ? 235 : 16);
        EXPECT_EQ(planes.b.cb.at(7, 1), 128);
        EXPECT_EQ(planes.b.cr.at(0, 0), 128);
    }
    // Sizes the kernel does not take: the portable planes exactly.
    const InSize sizes[] = {{100, 4}, {16, 2}, {16, 3}, {16, 5}, {0, 8}, {32, 1}};
    for (const InSize& s : sizes) {
        GuardedSource src(1, 1, s.w, s.h, 3, 2, c.rng);
        PlanePair planes(s.w, s.h, c.rng.Next());
        c.ref.ConvertIn_BGR24(&src.pix, planes.a.y.plane, planes.a.cb.plane, planes.a.cr.plane);
        c.simd.ConvertIn_BGR24(&src.pix, planes.b.y.plane, planes.b.cb.plane, planes.b.cr.plane);
        planes.ExpectSame((std::to_string(s.w) + "x" + std::to_string(s.h)).c_str());
    }
}
KELO_KERNEL_CHECK(456, CheckBgr24Input, "ConvertIn_BGR24_MMX", nullptr, nullptr);

}  // namespace
