// Stream and VOP headers of FFmpeg- and libxvid-written streams (made by
// tests/data/headers/make.sh) against FFmpeg's own reading of them (ffprobe's
// stream values and the decoder's per-VOP header dump) and against what the
// encoding command asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/Div4BitsHeaders.h"
#include "core/VopBits.h"
#include "header_test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FFmpeg's reading of one case: "stream key=value" lines and "vop ..." lines.
struct Expected {
    std::string profile, sar, rate;
    int width = -1, height = -1, level = -1;
    std::vector<std::string> vops;
};

Expected ReadExpected(const std::string& path)
{
    Expected e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("vop ", 0) == 0) {
            e.vops.push_back(line.substr(4));
            continue;
        }
        if (line.rfind("stream ", 0) != 0)
            continue;
        const std::string kv = line.substr(7);
        const size_t eq = kv.find('=');
        const std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
        if (key == "profile")
            e.profile = value;
        else if (key == "sample_aspect_ratio")
            e.sar = value;
        else if (key == "r_frame_rate")
            e.rate = value;
        else if (key == "width")
            e.width = std::stoi(value);
        else if (key == "height")
            e.height = std::stoi(value);
        else if (key == "level")
            e.level = std::stoi(value);
    }
    return e;
}

// One line of FFmpeg's -debug pict VOP dump.
struct FFVop {
    int qp, fcodeForward, fcodeBackward, progressive, alternateScan, topFieldFirst, partitioned, resync;
    int warpingPoints, accuracy, rounding, objectType;  // rounding: 1 - vop_rounding_type
    char type;
    bool qpel;
    long long time;
};

bool ParseFFVop(const std::string& s, FFVop* v)
{
    char type, pel[8];
    int size, dc, ce0, ce1, ce2;
    long long tincr;
    const int n = sscanf(s.c_str(),
                         "qp:%d fc:%d,%d %c size:%d pro:%d alt:%d top:%d %7s part:%d resync:%d w:%d a:%d rnd:%d "
                         "vot:%d VOLC dc:%d ce:%d/%d/%d time:%lld tincr:%lld",
                         &v->qp, &v->fcodeForward, &v->fcodeBackward, &type, &size, &v->progressive,
                         &v->alternateScan, &v->topFieldFirst, pel, &v->partitioned, &v->resync,
                         &v->warpingPoints, &v->accuracy, &v->rounding, &v->objectType, &dc, &ce0, &ce1, &ce2,
                         &v->time, &tincr);
    v->type = type;
    v->qpel = std::string(pel) == "qpel";
    return n == 21;
}

// What each encoding command asked for, beyond what FFmpeg reports.
struct FixtureCase {
    const char* name;
    int quantType;
    int spriteEnable;
    int sourceKind;
    int sourceFlags;
    int padToVolSize;
    int divxVersion, divxBuild;
};

// FFmpeg's libavcodec signs its streams "Lavc<version>": it pads from the
// aligned size and stops an 8x8 block's source position at the picture size.
constexpr int kLavc = kSourceBlocksStopAtPicture | kSourceFieldQpelHalves | kSourceLavcPackets;
constexpr int kXvid = kSourceIntraWithoutMismatch | kSourceGmcStopsAtPicture;

const FixtureCase kCases[] = {
    {"simple", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"bframes_ntsc", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"seconds_b", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"qpel_mv4", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"interlaced", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"matrices", 1, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"packets", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"partitioned", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"odd_size", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    {"par_code15", 0, 0, kSourceFFmpeg, kLavc, 0, 0, 0},
    // libxvid signs B-VOP streams with a DivX signature before its own; the
    // stream stays Xvid's, without DivX workarounds, and its MPEG-quantised
    // intra blocks without the mismatch control. Xvid builds after 17 pad
    // from the aligned size.
    {"xvid_bframes", 0, 0, kSourceXviD, kXvid, 0, 0, 0},
    {"xvid_gmc_pan", 0, 2, kSourceXviD, kXvid, 0, 0, 0},
    {"xvid_gmc_rot", 0, 2, kSourceXviD, kXvid, 0, 0, 0},
    {"xvid_qpel_gmc_280", 0, 2, kSourceXviD, kXvid, 0, 0, 0},
    {"divx_signed", 0, 0, kSourceDivX, kSourceDivXAfter502, 0, 503, 1393},
};

void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The raster-order matrices the "matrices" case passed to the encoder.
int32_t AskedIntra(int k)
{
    return 8 + k / 8 + k % 8;
}
int32_t AskedInter(int k)
{
    return 16 + (k / 8 + k % 8 + 1) / 2;
}

std::vector<size_t> VopStarts(const std::vector<uint8_t>& data)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= data.size(); i++)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            starts.push_back(i);
    return starts;
}

class HeaderFixtures : public testing::TestWithParam<FixtureCase> {
protected:
    static void SetUpTestSuite() { HeaderTablesSetUp(); }
};

TEST_P(HeaderFixtures, MatchFFmpeg)
{
    const FixtureCase& c = GetParam();
    const std::string base = std::string(KELO_TEST_DATA) + "/headers/" + c.name;
    const std::vector<uint8_t> data = ReadFile(base + ".m4v");
    const Expected want = ReadExpected(base + ".txt");
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(want.vops.empty());
    const std::vector<size_t> starts = VopStarts(data);
    ASSERT_FALSE(starts.empty());

    HeaderContext h;
    VantoParams& ctx = h.ctx;
    {
        ExactReader r(std::vector<uint8_t>(data.begin(), data.begin() + long(starts.back())));
        EXPECT_EQ(G2_ParseStreamHeaders(&ctx, &r.bs), kStatusOK);
        EXPECT_EQ(ctx.headerOffsets[4], int32_t(starts[0]));
        EXPECT_EQ(r.bs.offset, starts[0] * 8);
    }

    // ffprobe's stream values.
    EXPECT_EQ(ctx.codedWidth, want.width);
    EXPECT_EQ(ctx.codedHeight, want.height);
    EXPECT_EQ(ctx.profileLevel & 0xF, want.level);
    EXPECT_EQ(ctx.profileLevel >> 4, want.profile == "Simple Profile" ? 0 : 0xF) << want.profile;
    EXPECT_EQ(std::to_string(ctx.parWidth) + ":" + std::to_string(ctx.parHeight), want.sar);
    EXPECT_EQ(want.rate.substr(0, want.rate.find('/')), std::to_string(h.vop.timeResolution));
    int bits = 0;
    while ((1 << bits) < h.vop.timeResolution)
        bits++;
    EXPECT_EQ(ctx.timeIncrementBits, std::max(bits, 1));

    // What the command asked for.
    EXPECT_EQ(ctx.quantType, c.quantType);
    EXPECT_EQ(ctx.spriteEnable, c.spriteEnable);
    EXPECT_EQ(ctx.sourceEncoderKind, c.sourceKind);
    EXPECT_EQ(ctx.sourceEncoderFlags, c.sourceFlags);
    EXPECT_EQ(ctx.padToVolSize, c.padToVolSize);
    EXPECT_EQ(ctx.divxVersion, c.divxVersion);
    EXPECT_EQ(ctx.divxBuild, c.divxBuild);
    if (std::string(c.name) == "matrices") {
        for (int k = 0; k < 64; k++) {
            ASSERT_EQ(ctx.intraMatrix[k], AskedIntra(k)) << k;
            ASSERT_EQ(ctx.interMatrix[k], AskedInter(k)) << k;
            ASSERT_EQ(ctx.intraQuantTable[k], AskedIntra(k)) << k;
            ASSERT_EQ(ctx.interQuantTable[k], AskedInter(k)) << k;
        }
    }

    // Every VOP header, in decoding order, against FFmpeg's dump; a VOP that
    // is not coded has no line there.
    size_t line = 0, coded = 0;
    int64_t refTimes[2] = {-1, -1};  // the two latest reference times
    for (size_t i = 0; i < starts.size(); i++) {
        SCOPED_TRACE(testing::Message() << "VOP " << i);
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        ExactReader r(std::vector<uint8_t>(data.begin() + long(starts[i]), data.begin() + long(end)));
        Vop& vop = h.vop;
        ASSERT_EQ(Vop_GetStartCode(&r.bs), kStatusOK);
        Vop_GetCodingType(&vop, &r.bs);
        Vop_GetModuloTimeBase(&vop, &r.bs);
        ASSERT_EQ(BitStream_GetBit(&r.bs), 1u);
        Vop_GetTimeIncrement(&vop, &r.bs, ctx.timeIncrementBits);
        ASSERT_EQ(BitStream_GetBit(&r.bs), 1u);
        const int32_t codedType = vop.vopMode;
        ASSERT_EQ(Vop_GetHeader(&vop, &r.bs, ctx.spriteEnable), kStatusOK);
        EXPECT_FALSE(BitStream_Overrun(&r.bs));
        if (vop.vopMode == VOP_NOT_CODED)
            continue;
        coded++;
        if (line == want.vops.size())
            continue;
        FFVop ff;
        ASSERT_TRUE(ParseFFVop(want.vops[line], &ff)) << want.vops[line];
        line++;

        EXPECT_EQ(" IPBS"[codedType], ff.type);
        EXPECT_EQ(vop.qp, ff.qp);
        EXPECT_EQ(vop.vopTime, ff.time);
        if (codedType != VOP_I) {
            EXPECT_EQ(vop.fcodeForward, ff.fcodeForward);
        }
        if (codedType == VOP_B) {
            EXPECT_EQ(vop.fcodeBackward, ff.fcodeBackward);
        }
        EXPECT_EQ(vop.rounding, 1 - ff.rounding);
        EXPECT_EQ(ctx.interlaced, !ff.progressive);
        if (ctx.interlaced) {
            EXPECT_EQ(vop.topFieldFirst, ff.topFieldFirst);
            EXPECT_EQ(vop.alternateVerticalScan, ff.alternateScan);
        }
        EXPECT_EQ(ctx.quarterSample, ff.qpel);
        EXPECT_EQ(ctx.dataPartitioned, ff.partitioned);
        EXPECT_EQ(ctx.resyncMarkerDisable, !ff.resync);
        EXPECT_EQ(ctx.objectType, ff.objectType);
        if (ctx.spriteEnable) {
            EXPECT_EQ(ctx.spriteWarpingPoints, ff.warpingPoints);
            EXPECT_EQ(ctx.spriteWarpingAccuracy, ff.accuracy);
        }

        // Distances around a B-VOP from the reference times FFmpeg reports.
        if (codedType == VOP_B) {
            EXPECT_EQ(vop.skipBVop, 0);
            EXPECT_EQ(vop.trd, refTimes[1] - refTimes[0]);
            EXPECT_EQ(vop.trb, refTimes[1] - ff.time);
        } else {
            refTimes[0] = refTimes[1];
            refTimes[1] = ff.time;
            if (refTimes[0] >= 0) {
                EXPECT_EQ(vop.trd, refTimes[1] - refTimes[0]);
            }
        }
    }
    // The dump goes on past the VOPs the fixture keeps.
    EXPECT_EQ(line, std::min(coded, want.vops.size()));
    EXPECT_GE(line, 3u);
}

INSTANTIATE_TEST_SUITE_P(Streams, HeaderFixtures, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// A configuration buffer cut anywhere: no read outside it (the sanitizer
// build checks), and every header field either keeps its value from before
// the parse or takes its value from the whole buffer, never one made of
// missing bytes. (A signature cut short is still read: configurations often
// end with their user data.)
TEST(HeaderFixturesCut, TruncatedConfigurationsKeepFields)
{
    HeaderTablesSetUp();
    for (const char* name : {"matrices", "xvid_qpel_gmc_280", "interlaced", "par_code15"}) {
        const std::vector<uint8_t> data = ReadFile(std::string(KELO_TEST_DATA) + "/headers/" + name + ".m4v");
        const size_t configEnd = VopStarts(data).at(0);

        auto fields = [](const HeaderContext& h) {
            const VantoParams& c = h.ctx;
            std::vector<int64_t> f = {c.profileLevel, c.objectType, c.verid, c.priority, c.aspectRatio,
                                      c.parWidth, c.parHeight, c.timeIncrementBits, c.codedWidth, c.codedHeight,
                                      c.quantType, c.spriteEnable, c.quarterSample, c.resyncMarkerDisable,
                                      c.dataPartitioned, c.interlaced, c.spriteWarpingPoints,
                                      c.spriteWarpingAccuracy, h.vop.timeResolution};
            f.insert(f.end(), c.intraMatrix, c.intraMatrix + 64);
            f.insert(f.end(), c.interMatrix, c.interMatrix + 64);
            return f;
        };
        auto poison = [](HeaderContext& h) {
            VantoParams& c = h.ctx;
            c.profileLevel = c.objectType = c.verid = c.priority = c.aspectRatio = c.parWidth = c.parHeight = -3;
            c.codedWidth = c.codedHeight = c.quantType = c.spriteEnable = c.resyncMarkerDisable = -3;
            c.dataPartitioned = c.interlaced = c.spriteWarpingPoints = c.spriteWarpingAccuracy = -3;
            c.timeIncrementBits = c.quarterSample = 0xEE;
            h.vop.timeResolution = -3;
            for (int k = 0; k < 64; k++)
                c.intraMatrix[k] = c.interMatrix[k] = -3;
        };

        HeaderContext whole;
        poison(whole);
        const std::vector<int64_t> before = fields(whole);
        ExactReader all(std::vector<uint8_t>(data.begin(), data.begin() + long(configEnd)));
        G2_ParseStreamHeaders(&whole.ctx, &all.bs);
        const std::vector<int64_t> after = fields(whole);

        for (size_t cut = 0; cut < configEnd; cut++) {
            HeaderContext h;
            poison(h);
            ExactReader r(std::vector<uint8_t>(data.begin(), data.begin() + long(cut)));
            G2_ParseStreamHeaders(&h.ctx, &r.bs);
            const std::vector<int64_t> got = fields(h);
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_TRUE(got[i] == before[i] || got[i] == after[i])
                    << name << " cut at " << cut << " field " << i << " = " << got[i];
            EXPECT_EQ(h.ctx.headerOffsets[4], 0);
        }
    }
}

}  // namespace
