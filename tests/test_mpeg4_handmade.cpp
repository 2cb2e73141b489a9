// MPEG-4 decoding of hand-made streams for what no available encoder writes:
// global motion with one, two or three warping points at every warping
// accuracy, checked sample by sample against the warp written directly from
// ISO/IEC 14496-2; intra DC coded as a coefficient (intra_dc_vlc_thr); and
// direct-mode macroblocks of an FFmpeg-signed stream that reach past the
// picture, which FFmpeg's encoder writes too rarely to catch, checked against
// FFmpeg's decode.
//
// KELO_HANDMADE_DIR names a directory that receives each stream (.m4v) and
// our decode of it (.yuv, display order, VOL size), for comparison with
// another decoder. FFmpeg's portable code (`ffmpeg -cpuflags 0 -idct int
// -flags +bitexact`) decodes every global-motion stream here to the same
// pictures except the two cases marked below; its SIMD warp kernel is exact
// only at accuracy 3, so without -cpuflags 0 it differs at accuracies 0-2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/VantoHooks.h"
#include "decoder/Decompress.h"
#include "mpeg4_decode_support.h"
#include "mpeg4_stream_writer.h"

namespace {

class HandMadeStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Codec_Startup();
        ASSERT_EQ(G2_InitEncodingTables(), 0);
        Dct_UseReferenceIDCT(&gHooks);
    }
    static void TearDownTestSuite()
    {
        gHooks.IDCT_Fast = IDCT_Fast;
        G2_FreeEncodingTables();
        Codec_Shutdown();
    }
};

void Save(const std::string& name, const std::vector<uint8_t>& config, const std::vector<std::vector<uint8_t>>& vops,
          const std::vector<Picture>& pictures)
{
    const char* dir = std::getenv("KELO_HANDMADE_DIR");
    if (!dir)
        return;
    std::ofstream m4v(std::string(dir) + "/" + name + ".m4v", std::ios::binary);
    m4v.write(reinterpret_cast<const char*>(config.data()), std::streamsize(config.size()));
    for (const auto& v : vops)
        m4v.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
    std::ofstream yuv(std::string(dir) + "/" + name + ".yuv", std::ios::binary);
    for (const Picture& p : pictures)
        yuv.write(reinterpret_cast<const char*>(p.yuv.data()), std::streamsize(p.yuv.size()));
}

// Random intra content: DC differentials up to dcRange and a few AC levels
// in the low frequencies of every block. The DC differentials stay small
// enough that no DC leaves the range of 8-bit pictures (0..2047), where
// decoders differ in how they keep it for prediction.
m4w::IntraMb RandomIntraMb(std::mt19937* rng, int dcRange = 15)
{
    m4w::IntraMb mb;
    std::uniform_int_distribution<int> dc(-dcRange, dcRange), pos(1, 24), level(-5, 5);
    for (int b = 0; b < 6; b++) {
        mb.dcDiff[b] = int16_t(dc(*rng));
        for (int k = 0; k < 6; k++)
            mb.ac[b][zigzag_scan[pos(*rng)]] = int16_t(level(*rng));
    }
    return mb;
}

// Our pictures of a VOL and its VOP chunks, in display order.
std::vector<Picture> DecodeAll(const std::vector<uint8_t>& config, int32_t width, int32_t height,
                               const std::vector<std::vector<uint8_t>>& vops)
{
    std::vector<Picture> pictures;
    Mpeg4Driver d;
    EXPECT_TRUE(d.Open(config, width, height));
    auto sink = [&](const Picture& p) { pictures.push_back(p); };
    for (const std::vector<uint8_t>& vop : vops)
        d.Decode(vop, sink);
    d.Flush(sink);
    return pictures;
}

// ---- the warp of ISO/IEC 14496-2, written directly --------------------------------

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Division rounding half away from zero.
int64_t RoundDiv(int64_t a, int64_t b)
{
    return a > 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

struct Warp {
    int32_t points;
    int64_t s;   // 2^(accuracy + 1): positions are in 1/s samples
    int64_t r;   // 16 / s
    int64_t Wp;  // W', H': the powers of two at or above the VOL size
    int64_t Hp;
    int64_t i0, j0;        // sprite position of the top-left corner
    int64_t i1pp, j1pp;    // virtual points i1'', j1'' (at W', 0) and i2'', j2'' (at 0, H')
    int64_t i2pp, j2pp;
};

// Sprite reference points of the corners (0, 0), (W, 0), (0, H) moved by the
// trajectory (du in half samples), and the virtual points.
Warp MakeWarp(int32_t points, int32_t accuracy, int64_t W, int64_t H, const std::vector<std::pair<int, int>>& d)
{
    Warp w = {};
    w.points = points;
    w.s = int64_t(2) << accuracy;
    w.r = 16 / w.s;
    w.Wp = 1;
    while (w.Wp < W)
        w.Wp *= 2;
    w.Hp = 1;
    while (w.Hp < H)
        w.Hp *= 2;
    auto du = [&](size_t k) { return k < d.size() ? int64_t(d[k].first) : 0; };
    auto dv = [&](size_t k) { return k < d.size() ? int64_t(d[k].second) : 0; };
    const int64_t half = w.s / 2;
    w.i0 = half * du(0);
    w.j0 = half * dv(0);
    const int64_t i1 = half * (2 * W + du(0) + du(1)), j1 = half * (dv(0) + dv(1));
    const int64_t i2 = half * (du(0) + du(2)), j2 = half * (2 * H + dv(0) + dv(2));
    auto rdiv = [](int64_t x, int64_t n) { return (x < 1 ? x - n / 2 : x + n / 2) / n; };
    const int64_t r = w.r;
    w.i1pp = 16 * w.Wp + rdiv((W - w.Wp) * r * w.i0 + w.Wp * (r * i1 - 16 * W), W);
    w.j1pp = rdiv((W - w.Wp) * r * w.j0 + w.Wp * r * j1, W);
    w.i2pp = rdiv((H - w.Hp) * r * w.i0 + w.Hp * r * i2, H);
    w.j2pp = 16 * w.Hp + rdiv((H - w.Hp) * r * w.j0 + w.Hp * (r * j2 - 16 * H), H);
    return w;
}

// Position in 1/s samples of luma sample (x, y) in the reference.
void LumaPosition(const Warp& w, int64_t x, int64_t y, int64_t* u, int64_t* v)
{
    const int64_t r = w.r;
    if (w.points == 1) {
        *u = w.i0 + w.s * x;
        *v = w.j0 + w.s * y;
    } else if (w.points == 2) {
        const int64_t d = w.Wp * r;
        *u = FloorDiv(w.i0 * d + (w.i1pp - r * w.i0) * x + (r * w.j0 - w.j1pp) * y + d / 2, d);
        *v = FloorDiv(w.j0 * d + (w.j1pp - r * w.j0) * x + (w.i1pp - r * w.i0) * y + d / 2, d);
    } else {
        const int64_t d = w.Wp * w.Hp * r;
        *u = FloorDiv(w.i0 * d + (w.i1pp - r * w.i0) * w.Hp * x + (w.i2pp - r * w.i0) * w.Wp * y + d / 2, d);
        *v = FloorDiv(w.j0 * d + (w.j1pp - r * w.j0) * w.Hp * x + (w.j2pp - r * w.j0) * w.Wp * y + d / 2, d);
    }
}

// Position in 1/s chroma samples of chroma sample (x, y).
void ChromaPosition(const Warp& w, int64_t x, int64_t y, int64_t* u, int64_t* v)
{
    const int64_t r = w.r;
    if (w.points == 1) {
        *u = (FloorDiv(w.i0, 2) | (w.i0 & 1)) + w.s * x;
        *v = (FloorDiv(w.j0, 2) | (w.j0 & 1)) + w.s * y;
    } else if (w.points == 2) {
        const int64_t d = 4 * w.Wp * r;
        *u = FloorDiv((w.i1pp - r * w.i0) * (4 * x + 1) + (r * w.j0 - w.j1pp) * (4 * y + 1) + 2 * w.Wp * r * w.i0 -
                          16 * w.Wp + d / 2,
                      d);
        *v = FloorDiv((w.j1pp - r * w.j0) * (4 * x + 1) + (w.i1pp - r * w.i0) * (4 * y + 1) + 2 * w.Wp * r * w.j0 -
                          16 * w.Wp + d / 2,
                      d);
    } else {
        const int64_t d = 4 * w.Wp * w.Hp * r;
        const int64_t wh = w.Wp * w.Hp;
        *u = FloorDiv((w.i1pp - r * w.i0) * w.Hp * (4 * x + 1) + (w.i2pp - r * w.i0) * w.Wp * (4 * y + 1) +
                          2 * wh * r * w.i0 - 16 * wh + d / 2,
                      d);
        *v = FloorDiv((w.j1pp - r * w.j0) * w.Hp * (4 * x + 1) + (w.j2pp - r * w.j0) * w.Wp * (4 * y + 1) +
                          2 * wh * r * w.j0 - 16 * wh + d / 2,
                      d);
    }
}

// A reference plane of the decoded (macroblock-aligned) area; positions
// outside it take the nearest sample inside.
struct RefPlane {
    std::vector<uint8_t> samples;
    int64_t width, height;
    int32_t At(int64_t row, int64_t column) const
    {
        return samples[size_t(std::clamp<int64_t>(row, 0, height - 1) * width +
                              std::clamp<int64_t>(column, 0, width - 1))];
    }
};

RefPlane Snapshot(const Plane* p, int64_t width, int64_t height)
{
    RefPlane out{{}, width, height};
    for (int64_t y = 0; y < height; y++)
        out.samples.insert(out.samples.end(), p->origin + y * p->stride, p->origin + y * p->stride + width);
    return out;
}

// Bilinear interpolation at position (u, v) in 1/s samples.
int32_t Interpolate(const RefPlane& p, int64_t s, int64_t u, int64_t v, int32_t rounding)
{
    const int64_t q = FloorDiv(u, s), t = FloorDiv(v, s);
    const int64_t rx = u - q * s, ry = v - t * s;
    const int64_t sum = (s - rx) * (s - ry) * p.At(t, q) + rx * (s - ry) * p.At(t, q + 1) +
                        (s - rx) * ry * p.At(t + 1, q) + rx * ry * p.At(t + 1, q + 1);
    return int32_t((sum + s * s / 2 - rounding) / (s * s));
}

// The vector of a global-motion macroblock at luma (x, y): the mean
// displacement of its 256 samples in half (or quarter) samples, rounded half
// away from zero, within the f_code's range.
Motion GmcVector(const Warp& w, int64_t x, int64_t y, int32_t accuracy, int32_t quarterSample, int32_t fcode)
{
    int64_t su = 0, sv = 0;
    for (int64_t j = 0; j < 16; j++)
        for (int64_t i = 0; i < 16; i++) {
            int64_t u, v;
            LumaPosition(w, x + i, y + j, &u, &v);
            su += u - w.s * (x + i);
            sv += v - w.s * (y + j);
        }
    const int64_t unit = int64_t(1) << (accuracy + 8 - quarterSample);
    const int64_t range = int64_t(16) << fcode;
    auto clampRange = [&](int64_t c) { return int16_t(std::clamp(c, -range, range - 1)); };
    return Motion{clampRange(RoundDiv(su, unit)), clampRange(RoundDiv(sv, unit))};
}

// ---- global motion ----------------------------------------------------------------

struct WarpCase {
    const char* name;
    int32_t points;
    int32_t accuracy;
    std::vector<std::pair<int, int>> trajectory;
    uint8_t quarterSample;
    uint8_t fcode;
};

// Macroblock kinds of the S-VOP, 5 x 3 macroblocks: not coded (global
// motion), coded global motion, and one inter macroblock whose vector is its
// prediction from three global-motion neighbours.
const char kSpriteLayout[] = "GgGgg"
                             "gigGg"
                             "ggggG";

TEST_F(HandMadeStreams, GlobalMotionMatchesTheWarp)
{
    // 72 x 40: neither side a multiple of 16, so the warp's frame (the VOL
    // size) and the decoded planes (80 x 48) differ.
    const int32_t width = 72, height = 40, mbWidth = 5, mbHeight = 3;
    const WarpCase kCases[] = {
        // FFmpeg differs here: its translation vector at accuracy 0 takes one
        // off every value at or below zero (its rounding shift by 0 subtracts
        // 1 there), so the vector of the inter macroblock is (3, -6) there
        // where the offset gives (3, -5) and a shift by 0 rounds nothing.
        {"translation_acc0_odd", 1, 0, {{3, -5}}, 0, 1},
        {"translation_acc1_qpel", 1, 1, {{-7, 6}}, 1, 1},
        {"translation_acc2", 1, 2, {{13, -9}}, 0, 2},
        // FFmpeg differs here: for one warping point it holds the block
        // origin inside the VOL size (72 x 40) instead of the decoded
        // macroblock area (80 x 48) that its own affine warp and every other
        // prediction use, so the right-hand macroblocks, which point beyond
        // the picture, start 5 samples further left. At 80 x 48 it agrees.
        {"translation_acc3_clamped_vector", 1, 3, {{90, -70}}, 0, 1},
        {"two_points_acc0", 2, 0, {{2, -1}, {5, 3}}, 0, 1},
        {"two_points_acc1_qpel", 2, 1, {{-3, 4}, {-6, 2}}, 1, 1},
        {"two_points_acc2", 2, 2, {{1, 1}, {9, -7}}, 0, 2},
        {"two_points_acc3", 2, 3, {{-4, -2}, {3, 8}}, 0, 1},
        {"three_points_acc0", 3, 0, {{1, -2}, {4, 3}, {-5, 2}}, 0, 1},
        {"three_points_acc1", 3, 1, {{-2, 3}, {7, -1}, {2, 6}}, 0, 1},
        {"three_points_acc2_qpel", 3, 2, {{5, 0}, {-3, -4}, {6, -3}}, 1, 2},
        {"three_points_acc3", 3, 3, {{0, 2}, {-8, 5}, {4, 9}}, 0, 3},
        {"three_points_collapse_to_translation", 3, 2, {{6, -4}, {0, 0}, {0, 0}}, 0, 1},
        {"three_points_far_outside", 3, 3, {{-900, 700}, {300, -200}, {-100, 600}}, 1, 1},
        // The largest displacements a trajectory can code (FFmpeg refuses
        // them as overflowing): the warp points far outside the picture.
        {"three_points_largest", 3, 0, {{16383, -16383}, {-16383, 16383}, {16383, 16383}}, 1, 7},
        {"two_points_largest", 2, 0, {{-16383, 16383}, {16383, 16383}}, 0, 1},
    };
    std::mt19937 rng(7);
    for (const WarpCase& c : kCases) {
        for (uint8_t rounding = 0; rounding < 2; rounding++) {
            SCOPED_TRACE(testing::Message() << c.name << " rounding " << int(rounding));
            m4w::VolSpec vol{width, height};
            vol.spriteEnable = 2;
            vol.warpingPoints = c.points;
            vol.warpingAccuracy = c.accuracy;
            vol.quarterSample = c.quarterSample;
            const std::vector<uint8_t> config = m4w::Config(vol);

            TestWriter iw(8192);
            m4w::PutVopHeader(&iw.bs, {VOP_I, 0, 4});
            for (int k = 0; k < mbWidth * mbHeight; k++)
                m4w::PutIntraMb(&iw.bs, RandomIntraMb(&rng), false);
            const std::vector<uint8_t> iVop = m4w::EndVop(&iw);

            m4w::VopSpec sSpec{VOP_S, 1, 4};
            sSpec.rounding = rounding;
            sSpec.fcodeForward = c.fcode;
            sSpec.trajectory = c.trajectory;
            TestWriter sw(1024);
            m4w::PutVopHeader(&sw.bs, sSpec);
            for (const char* k = kSpriteLayout; *k; k++) {
                if (*k == 'g')
                    m4w::PutSkipped(&sw.bs);
                else if (*k == 'G')
                    m4w::PutGmcMb(&sw.bs);
                else
                    m4w::PutInterMb(&sw.bs, 0, 0, c.fcode, true);
            }
            const std::vector<uint8_t> sVop = m4w::EndVop(&sw);

            Mpeg4Driver d;
            ASSERT_TRUE(d.Open(config, width, height));
            ASSERT_EQ(d.ctx->spriteWarpingPoints, c.points);
            std::vector<Picture> pictures;
            auto sink = [&](const Picture& p) { pictures.push_back(p); };
            d.Decode(iVop, sink);
            const Vop* vop = d.ctx->vop;
            const RefPlane refY = Snapshot(vop->newY, 16 * mbWidth, 16 * mbHeight);
            const RefPlane refCb = Snapshot(vop->newCb, 8 * mbWidth, 8 * mbHeight);
            const RefPlane refCr = Snapshot(vop->newCr, 8 * mbWidth, 8 * mbHeight);
            d.Decode(sVop, sink);
            ASSERT_EQ(vop->vopMode, VOP_S);
            const RefPlane outY = Snapshot(vop->newY, 16 * mbWidth, 16 * mbHeight);
            const RefPlane outCb = Snapshot(vop->newCb, 8 * mbWidth, 8 * mbHeight);
            const RefPlane outCr = Snapshot(vop->newCr, 8 * mbWidth, 8 * mbHeight);
            const Motion4* vectors = vop->refMotion;
            d.Flush(sink);
            Save(std::string("gmc_") + c.name + (rounding ? "_r1" : "_r0"), config, {iVop, sVop}, pictures);

            const Warp w = MakeWarp(c.points, c.accuracy, width, height, c.trajectory);
            int mismatches = 0;
            for (int mb = 0; mb < mbWidth * mbHeight; mb++) {
                const int64_t x = 16 * (mb % mbWidth), y = 16 * (mb / mbWidth);
                if (kSpriteLayout[mb] == 'i') {
                    // Its vector is the median of the left, above and above-right
                    // global-motion vectors (the difference read is zero).
                    const Motion l = GmcVector(w, x - 16, y, c.accuracy, c.quarterSample, c.fcode);
                    const Motion t = GmcVector(w, x, y - 16, c.accuracy, c.quarterSample, c.fcode);
                    const Motion tr = GmcVector(w, x + 16, y - 16, c.accuracy, c.quarterSample, c.fcode);
                    auto med = [](int a, int b, int e) { return std::max(std::min(a, b), std::min(std::max(a, b), e)); };
                    EXPECT_EQ(vectors[mb].v[0].x, med(l.x, t.x, tr.x));
                    EXPECT_EQ(vectors[mb].v[0].y, med(l.y, t.y, tr.y));
                    continue;
                }
                const Motion want = GmcVector(w, x, y, c.accuracy, c.quarterSample, c.fcode);
                for (int k = 0; k < 4; k++) {
                    EXPECT_EQ(vectors[mb].v[k].x, want.x) << "macroblock " << mb;
                    EXPECT_EQ(vectors[mb].v[k].y, want.y) << "macroblock " << mb;
                }
                for (int64_t j = 0; j < 16; j++)
                    for (int64_t i = 0; i < 16; i++) {
                        int64_t u, v;
                        LumaPosition(w, x + i, y + j, &u, &v);
                        mismatches += outY.At(y + j, x + i) != Interpolate(refY, w.s, u, v, rounding);
                    }
                for (int64_t j = 0; j < 8; j++)
                    for (int64_t i = 0; i < 8; i++) {
                        int64_t u, v;
                        ChromaPosition(w, x / 2 + i, y / 2 + j, &u, &v);
                        mismatches += outCb.At(y / 2 + j, x / 2 + i) != Interpolate(refCb, w.s, u, v, rounding);
                        mismatches += outCr.At(y / 2 + j, x / 2 + i) != Interpolate(refCr, w.s, u, v, rounding);
                    }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}


// ---- intra DC as a coefficient --------------------------------------------------

struct DcThresholdCase {
    int32_t thr;      // intra_dc_vlc_thr
    int32_t qp;       // vop_quant
    int32_t dquant[6];  // per macroblock: dquant code 0..3, or -1 for none
};

// Below its quantiser threshold an intra macroblock sends the DC with the DC
// size codes, from it on as the first run-level coefficient; the quantiser
// that decides is the running one before the macroblock's own dquant, also
// for the first macroblock of the VOP (FFmpeg decodes these streams alike).
// The same content written with intra_dc_vlc_thr 0 (always the size codes)
// must decode to the same picture.
TEST_F(HandMadeStreams, IntraDcAsCoefficientFollowsTheThreshold)
{
    const int32_t width = 48, height = 32;  // 3 x 2 macroblocks
    const int32_t kThreshold[8] = {99, 13, 15, 17, 19, 21, 23, 0};
    const int32_t kStep[4] = {-1, -2, 1, 2};
    const DcThresholdCase kCases[] = {
        {7, 4, {-1, -1, -1, -1, -1, -1}},  // always as a coefficient
        {7, 31, {0, -1, 3, -1, 1, -1}},
        // Threshold 13 from QP 12: the first macroblock goes to 14 but is
        // judged at 12; the third is judged at 14 though it drops to 12.
        {1, 12, {3, -1, 1, -1, 2, -1}},
        {6, 24, {0, 0, 3, -1, 1, 2}},  // threshold 23
        {3, 17, {-1, 1, 3, 0, -1, 2}},  // threshold 17
        {2, 5, {3, 3, 3, 3, 3, 3}},  // threshold 15, reached by the fifth macroblock
    };
    std::mt19937 rng(11);
    const std::vector<uint8_t> config = m4w::Config({width, height});
    for (const DcThresholdCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "intra_dc_vlc_thr " << c.thr << " qp " << c.qp);
        std::vector<m4w::IntraMb> mbs;
        for (int k = 0; k < 6; k++) {
            mbs.push_back(RandomIntraMb(&rng, 2));
            mbs.back().dquant = c.dquant[k];
        }
        std::vector<Picture> decoded[2];
        int32_t asCoefficient = 0;
        for (int pass = 0; pass < 2; pass++) {
            const int32_t thr = pass ? c.thr : 0;
            m4w::VopSpec spec{VOP_I, 0, c.qp};
            spec.intraDcVlcThr = uint8_t(thr);
            TestWriter w(4096);
            m4w::PutVopHeader(&w.bs, spec);
            int32_t qp = c.qp;
            for (const m4w::IntraMb& mb : mbs) {
                const bool dcIn = qp >= kThreshold[thr];
                asCoefficient += pass && dcIn;
                m4w::PutIntraMb(&w.bs, mb, dcIn);
                if (mb.dquant >= 0)
                    qp = std::clamp(qp + kStep[mb.dquant], 1, 31);
            }
            const std::vector<uint8_t> vop = m4w::EndVop(&w);
            decoded[pass] = DecodeAll(config, width, height, {vop});
            Save("dc_thr" + std::to_string(c.thr) + "_qp" + std::to_string(c.qp) + (pass ? "" : "_ref"), config,
                 {vop}, decoded[pass]);
        }
        EXPECT_GT(asCoefficient, 0);
        ASSERT_EQ(decoded[0].size(), 1u);
        ASSERT_EQ(decoded[1].size(), 1u);
        EXPECT_TRUE(decoded[0][0].yuv == decoded[1][0].yuv);
    }
}


// Decodes an interlaced B-VOP of the context's Vop (its times set by the
// caller) whose every macroblock copies its references, into the ring's
// first element.
void DecodeCopyingBVop(VantoParams* ctx)
{
    Vop* vop = ctx->vop;
    PlaneQElem* e = PlaneQ_Head(ctx->ring);
    std::vector<uint16_t> notCoded(size_t(vop->mbCount), 0);
    vop->curY = e->y;
    vop->curCb = e->cb;
    vop->curCr = e->cr;
    vop->curFlags = e->mbFlags;
    vop->curMotion = e->mbMotion;
    vop->newY = vop->fwdY;
    vop->newCb = vop->fwdCb;
    vop->newCr = vop->fwdCr;
    vop->refFlags = notCoded.data();  // every macroblock of the B-VOP a copy
    vop->refVopCount = 2;
    vop->vopMode = VOP_B;

    TestWriter w;
    BitStream_PutBits(&w.bs, 1, 1);  // vop_coded
    BitStream_PutBits(&w.bs, 0, 3);  // intra_dc_vlc_thr
    BitStream_PutBits(&w.bs, 0, 2);  // top_field_first, alternate_vertical_scan
    BitStream_PutBits(&w.bs, 5, 5);  // vop_quant
    BitStream_PutBits(&w.bs, 1, 3);  // vop_fcode_forward
    BitStream_PutBits(&w.bs, 1, 3);  // vop_fcode_backward
    ExactReader r(w.Bytes());
    G2_DecodeVop(vop, &r.bs, 0, 0, 0, 1);
    vop->refFlags = nullptr;
}

// Interlaced direct mode measures field distances in frames of the stream's
// time: a reference at tick 2^31 + 1 (about 20 hours at 30000 ticks a
// second) and a B-VOP one tick before it lie one and two fields apart like
// any others, though their times do not fit 31 bits.
TEST_F(HandMadeStreams, InterlacedFieldDistancesPastTwoToThe31Ticks)
{
    VantoParams* ctx = Params_Create(kKindMPEG4, 4, 16, 16, 16, 16);
    ASSERT_NE(ctx, nullptr);
    ctx->interlaced = 1;
    Vop* vop = ctx->vop;
    vop->lastRefTime = (int64_t(1) << 31) + 1;
    vop->vopTime = int64_t(1) << 31;
    vop->trd = 2;
    vop->trb = 1;  // distance to the next reference
    DecodeCopyingBVop(ctx);
    EXPECT_EQ(vop->ppFieldTime, 4);
    EXPECT_EQ(vop->pbFieldTime, 2);
    Params_Destroy(ctx);
}


// A time line handed to the decoder (an add-on takes it from a chunk's media
// header) holds only what the decoder's own reading can: times on its 32-bit
// time line and a frame duration there, else none; the B-VOP after it is
// timed without fault.
TEST_F(HandMadeStreams, AHandedTimeLineStaysOnTheDecodersTimeLine)
{
    VantoParams* ctx = Params_Create(kKindMPEG4, 4, 16, 16, 16, 16);
    ASSERT_NE(ctx, nullptr);
    ctx->interlaced = 1;
    Vop* vop = ctx->vop;
    StreamTimes times{};
    times.timeResolution = 25;
    times.timeIncrementBits = 5;
    times.lastRefTime = (int64_t(1) << 40) + 7;
    times.trd = INT64_MIN;
    times.refTimes = 9;
    times.fieldTimeUnit = INT64_MIN;
    EXPECT_EQ(Decompress_TakeTimes(ctx, &times), kStatusOK);
    EXPECT_EQ(vop->lastRefTime, 0);  // without headers nothing is taken
    times.headers = 1;
    EXPECT_EQ(Decompress_TakeTimes(ctx, &times), kStatusOK);
    EXPECT_EQ(vop->lastRefTime, 7);
    EXPECT_EQ(vop->trd, 0);
    EXPECT_EQ(vop->refTimes, 2);
    EXPECT_EQ(vop->fieldTimeUnit, 0);
    times.fieldTimeUnit = int64_t(1) << 32;
    times.trd = 3;
    Decompress_TakeTimes(ctx, &times);
    EXPECT_EQ(vop->fieldTimeUnit, 0);
    EXPECT_EQ(vop->trd, 3);

    vop->vopTime = 6;
    vop->trb = 1;
    DecodeCopyingBVop(ctx);
    // References at ticks 4 and 7, the B-VOP at 6, timed by its own
    // distance of two ticks a frame: the references two frames apart.
    EXPECT_EQ(vop->ppFieldTime, 4);
    EXPECT_EQ(vop->pbFieldTime, 2);
    Params_Destroy(ctx);
}

// The seconds of a handed time line must give its times, as the header
// reader leaves them: never negative, the newest reference's at or after
// its base, and its time (once a reference has been read) within its
// second, an increment of the layer's width on. A time line that fails is
// refused whole: the decoder's own stays as it was.
TEST_F(HandMadeStreams, AHandedTimeLineWhoseSecondsDoNotGiveItsTimesIsRefused)
{
    struct Case {
        const char* name;
        int32_t timeBase, currentSeconds;
        int64_t lastRefTime;
        int32_t refTimes, timeResolution;
        CodecStatus status;
    };
    // 25 ticks a second, increments of 5 bits; the newest reference at 3 s + 7 ticks.
    const Case kCases[] = {
        {"honest", 2, 3, 82, 2, 25, kStatusOK},
        {"an increment past the resolution but within its width", 2, 3, 3 * 25 + 30, 2, 25, kStatusOK},
        {"no reference read, the seconds of a group_of_vop header", 0, 5, 0, 0, 25, kStatusOK},
        {"both seconds 2 less", 0, 1, 82, 2, 25, kStatusUnsupported},
        {"both seconds 2 less, below 0", -2, -1, 1 * 25 + 7, 2, 25, kStatusUnsupported},
        {"the newest second 1 more", 2, 4, 82, 1, 25, kStatusUnsupported},
        {"the base after the newest", 4, 3, 82, 2, 25, kStatusUnsupported},
        {"no resolution", 2, 3, 82, 2, 0, kStatusUnsupported},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VantoParams* ctx = Params_Create(kKindMPEG4, 4, 16, 16, 16, 16);
        ASSERT_NE(ctx, nullptr);
        Vop* vop = ctx->vop;
        vop->timeBase = 10;
        vop->currentSeconds = 11;
        vop->lastRefTime = 11 * 25 + 3;
        StreamTimes times{};
        times.headers = 1;
        times.timeIncrementBits = 5;
        times.timeResolution = c.timeResolution;
        times.timeBase = c.timeBase;
        times.currentSeconds = c.currentSeconds;
        times.lastRefTime = c.lastRefTime;
        times.refTimes = c.refTimes;
        EXPECT_EQ(Decompress_TakeTimes(ctx, &times), c.status);
        const bool taken = c.status == kStatusOK;
        EXPECT_EQ(vop->timeBase, taken ? c.timeBase : 10);
        EXPECT_EQ(vop->currentSeconds, taken ? c.currentSeconds : 11);
        EXPECT_EQ(vop->lastRefTime, taken ? c.lastRefTime : 11 * 25 + 3);
        Params_Destroy(ctx);
    }
}


// MCBPC stuffing (000000001 after not_coded = 0) in a P-VOP is dropped and
// the macroblock is read again from its not_coded bit, which may then say
// "not coded". The pictures equal those of the same VOPs without stuffing.
TEST_F(HandMadeStreams, McbpcStuffingIsSkippedBeforeAnyMacroblock)
{
    const int32_t width = 48, height = 32;  // 3 x 2 macroblocks
    const std::vector<uint8_t> config = m4w::Config({width, height});
    std::mt19937 rng(3);
    TestWriter iw(4096);
    m4w::PutVopHeader(&iw.bs, m4w::VopSpec{VOP_I, 0, 4});
    for (int k = 0; k < 6; k++)
        m4w::PutIntraMb(&iw.bs, RandomIntraMb(&rng), false);
    const std::vector<uint8_t> intra = m4w::EndVop(&iw);

    // Per macroblock: vector difference, or skipped; stuffing codes before it.
    struct Mb {
        bool skipped;
        int32_t dx, dy;
        int stuffing;
    };
    const Mb kMbs[6] = {{false, 3, -2, 1}, {true, 0, 0, 1}, {false, -1, 4, 2},
                        {true, 0, 0, 0},   {false, 0, 1, 3}, {false, 2, 2, 0}};
    std::vector<Picture> decoded[2];
    for (int withStuffing = 0; withStuffing < 2; withStuffing++) {
        TestWriter w(4096);
        m4w::PutVopHeader(&w.bs, m4w::VopSpec{VOP_P, 1, 4});
        for (const Mb& mb : kMbs) {
            for (int s = 0; withStuffing && s < mb.stuffing; s++) {
                BitStream_PutBits(&w.bs, 0, 1);  // not_coded
                m4w::PutCode(&w.bs, {inter_MCBPC_code[20], inter_MCBPC_bits[20]});
            }
            if (mb.skipped)
                m4w::PutSkipped(&w.bs);
            else
                m4w::PutInterMb(&w.bs, mb.dx, mb.dy, 1, false);
        }
        decoded[withStuffing] = DecodeAll(config, width, height, {intra, m4w::EndVop(&w)});
    }
    ASSERT_EQ(decoded[0].size(), 2u);
    ASSERT_EQ(decoded[1].size(), 2u);
    EXPECT_TRUE(decoded[0][1].yuv == decoded[1][1].yuv);
    EXPECT_FALSE(decoded[0][0].yuv == decoded[0][1].yuv);  // the vectors moved something
}

// A direct-mode macroblock of a stream signed by FFmpeg's libavcodec whose
// co-located macroblock had four vectors, or any at quarter-sample accuracy,
// is predicted as four 8x8 blocks, each (and the chroma block) stopping at
// the picture's own size, as FFmpeg's encoder reconstructs it. A 16x24
// picture: its second macroblock row lies half outside. The P-VOP moves
// that macroblock 12 samples down; the B-VOP three quarters of the way
// there takes it in direct mode, so its upper blocks reach 9 samples down,
// one row past the picture. The checksums are FFmpeg's decode of these
// streams (ffmpeg -idct int -flags +bitexact, display order I, B, P).
TEST_F(HandMadeStreams, LavcDirectModeBlocksStopAtThePictureSize)
{
    struct Case {
        const char* name;
        uint8_t quarterSample;
        const char* md5[3];
    };
    const Case kCases[] = {
        {"lavc_direct_four_vectors",
         0,
         {"3653b3e03ef06bf2f15a3698ef1dcbb0", "b6e82f7f845a7049c84c30e727ef87e0", "8fbaf6c778ce21116f4100b76bb9239d"}},
        {"lavc_direct_quarter_sample",
         1,
         {"3653b3e03ef06bf2f15a3698ef1dcbb0", "789a6f3954f9074d7cfeb46b0057db04", "e96e777616bc9c203ee274e4c8bbd9a5"}},
    };
    const int32_t width = 16, height = 24;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m4w::VolSpec vol{width, height};
        vol.quarterSample = c.quarterSample;
        std::vector<uint8_t> config = m4w::Config(vol);
        TestWriter signature(64);
        BitStream_PutBits(&signature.bs, 0x1B2, 32);
        for (const char* t = "Lavc59.37.100"; *t; t++)
            BitStream_PutBits(&signature.bs, uint8_t(*t), 8);
        const std::vector<uint8_t> userData = m4w::EndVop(&signature);
        config.insert(config.end(), userData.begin(), userData.end());

        std::vector<std::vector<uint8_t>> vops;
        std::mt19937 rng(5);
        TestWriter i(4096);
        m4w::PutVopHeader(&i.bs, m4w::VopSpec{VOP_I, 0, 4});
        for (int mb = 0; mb < 2; mb++)
            m4w::PutIntraMb(&i.bs, RandomIntraMb(&rng, 40), false);
        vops.push_back(m4w::EndVop(&i));

        TestWriter p(256);
        m4w::VopSpec pSpec{VOP_P, 4, 4};
        pSpec.fcodeForward = 2;
        m4w::PutVopHeader(&p.bs, pSpec);
        m4w::PutSkipped(&p.bs);
        if (c.quarterSample) {
            m4w::PutInterMb(&p.bs, 0, 48, 2, false);  // 12 samples in quarter samples
        } else {
            // Four vectors of 12 samples down; the differences from the
            // block predictors are 24, 24, 0, 0 half samples.
            BitStream_PutBits(&p.bs, 0, 1);
            m4w::PutCode(&p.bs, {inter_MCBPC_code[16], inter_MCBPC_bits[16]});
            m4w::PutCbpy(&p.bs, 0, false);
            for (int32_t dy : {24, 24, 0, 0}) {
                m4w::PutMotionDiff(&p.bs, 0, 2);
                m4w::PutMotionDiff(&p.bs, dy, 2);
            }
        }
        vops.push_back(m4w::EndVop(&p));

        TestWriter b(64);
        m4w::PutVopHeader(&b.bs, m4w::VopSpec{VOP_B, 3, 4});
        // The first macroblock is skipped with its co-located one; the
        // second is direct without delta or coefficients (modb 1).
        BitStream_PutBits(&b.bs, 1, 1);
        vops.push_back(m4w::EndVop(&b));

        const std::vector<Picture> pictures = DecodeAll(config, width, height, vops);
        Save(c.name, config, vops, pictures);
        ASSERT_EQ(pictures.size(), 3u);
        for (size_t k = 0; k < 3; k++)
            EXPECT_EQ(Md5Hex(pictures[k].yuv.data(), pictures[k].yuv.size()), c.md5[k]) << "picture " << k;
    }
}

}  // namespace
