// MPEG-4 VOP decoding against FFmpeg: every fixture stream is decoded with
// the integer reference IDCT in the transform slot and each picture's MD5 is
// compared with FFmpeg's framemd5 of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/VantoHooks.h"
#include "mpeg4_decode_support.h"

namespace {

struct FixtureCase {
    const char* name;
    int32_t width;
    int32_t height;
};

const FixtureCase kCases[] = {
    {"i_only", 176, 144},       {"ip", 176, 144},           {"ip_fast", 176, 144},
    {"mpeg_quant", 176, 144},   {"mv4", 176, 144},          {"qpel", 176, 144},
    {"bframes", 176, 144},      {"qpel_mv4_b", 176, 144},   {"dquant", 176, 144},
    {"interlaced", 352, 288},   {"interlaced_b", 352, 288}, {"packets", 176, 144},
    {"packets_b", 176, 144},    {"odd_size", 170, 130},     {"long_b", 176, 144},
    {"xvid_b", 176, 144},       {"xvid_gmc", 176, 144},     {"xvid_gmc_qpel", 352, 280},
    {"xvid_odd", 176, 136},     {"bench_asp", 352, 288},    {"noise_asp", 64, 64},
    {"noise_b", 64, 64},        {"interlaced_b_packets", 176, 144},
    {"mv4_b_packets", 176, 144},
};

std::string DataPath(const std::string& name, const char* ext)
{
    return std::string(KELO_TEST_DATA) + "/mpeg4/" + name + ext;
}

// Decodes a fixture and returns the MD5 of every picture handed out.
std::vector<std::string> DecodeMd5s(const FixtureCase& c)
{
    const SplitStream s = SplitAtVops(ReadFileBytes(DataPath(c.name, ".m4v")));
    Mpeg4Driver d;
    std::vector<std::string> out;
    if (!d.Open(s.config, c.width, c.height))
        return out;
    // KELO_MPEG4_DUMP names a file that receives the pictures (for study
    // against a reference decode when a fixture does not match).
    const char* dump = std::getenv("KELO_MPEG4_DUMP");
    std::ofstream file;
    if (dump)
        file.open(dump, std::ios::binary);
    auto sink = [&](const Picture& p) {
        out.push_back(Md5Hex(p.yuv.data(), p.yuv.size()));
        if (dump)
            file.write(reinterpret_cast<const char*>(p.yuv.data()), std::streamsize(p.yuv.size()));
    };
    for (const auto& vop : s.vops)
        d.Decode(vop, sink);
    d.Flush(sink);
    return out;
}

using Mpeg4Decode = ReferenceIdctSuite<FixtureCase>;

TEST_P(Mpeg4Decode, MatchesFFmpegFrameForFrame)
{
    const FixtureCase& c = GetParam();
    const std::vector<std::string> want = ReadFrameMd5(DataPath(c.name, ".md5"));
    const std::vector<std::string> got = DecodeMd5s(c);
    ASSERT_FALSE(want.empty());
    size_t matched = 0;
    while (matched < want.size() && matched < got.size() && want[matched] == got[matched])
        matched++;
    EXPECT_EQ(matched, want.size()) << "first differing picture " << matched << " of " << want.size()
                                    << " (decoded " << got.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mpeg4Decode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The data-partitioned fixture's VOL is recognised, so the track is refused.
TEST(Mpeg4DecodeStreams, DataPartitionedLayerIsRecognised)
{
    Codec_Startup();
    const SplitStream s = SplitAtVops(ReadFileBytes(DataPath("partitioned", ".m4v")));
    Mpeg4Driver d;
    EXPECT_FALSE(d.Open(s.config, 176, 144));
    ASSERT_NE(d.ctx, nullptr);
    EXPECT_EQ(d.ctx->dataPartitioned, 1);
    Codec_Shutdown();
}

// A resync marker is a run of zeros closed by a one: 16 zeros in an I-VOP,
// 15 + vop_fcode_forward in a P- or S-VOP, and in a B-VOP 15 + the larger of
// the two f_codes but no fewer than 17. Other VOP types carry none. (The
// packet fixtures above decode through the same lengths.)
TEST(Mpeg4DecodeStreams, ResyncMarkerLengthFollowsTheVopTypeAndFCodes)
{
    for (int32_t mode : {int32_t(VOP_NOT_CODED), int32_t(VOP_I), int32_t(VOP_P), int32_t(VOP_B), int32_t(VOP_S), 5}) {
        for (int32_t f = 1; f <= 7; f++) {
            for (int32_t b = 1; b <= 7; b++) {
                int32_t zeros = -1;
                if (mode == VOP_I)
                    zeros = 16;
                else if (mode == VOP_P || mode == VOP_S)
                    zeros = 15 + f;
                else if (mode == VOP_B)
                    zeros = std::max(15 + std::max(f, b), 17);
                EXPECT_EQ(G2_ResyncMarkerBits(mode, f, b), zeros < 0 ? -1 : zeros + 1)
                    << "mode " << mode << " f_code " << f << "/" << b;
            }
        }
    }
}

// Damaged copies of every fixture: each VOP cut short at several lengths, and
// bits flipped throughout. Decoding must stay inside every buffer (the
// sanitizer build checks) and every picture must still come out.
TEST(Mpeg4DecodeStreams, DamagedStreamsDecodeSafely)
{
    Codec_Startup();
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const FixtureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const SplitStream s = SplitAtVops(ReadFileBytes(DataPath(c.name, ".m4v")));
        for (int variant = 0; variant < 3; variant++) {
            Mpeg4Driver d;
            ASSERT_TRUE(d.Open(s.config, c.width, c.height));
            size_t pictures = 0;
            auto sink = [&](const Picture&) { pictures++; };
            for (const auto& original : s.vops) {
                std::vector<uint8_t> vop(original);
                if (variant == 0) {
                    vop.resize(8 + next() % vop.size());
                    vop.resize(std::min(vop.size(), original.size()));
                } else {
                    // Flip one bit in roughly every 64 bytes past the start code.
                    for (size_t i = 5; i < vop.size(); i += 1 + next() % 128)
                        vop[i] ^= uint8_t(1u << (next() & 7));
                }
                d.Decode(vop, sink);
            }
            d.Flush(sink);
            EXPECT_GT(pictures, 0u);
        }
    }
    Codec_Shutdown();
}

}  // namespace

namespace {

std::vector<Picture> DecodePictures(const FixtureCase& c)
{
    const SplitStream s = SplitAtVops(ReadFileBytes(DataPath(c.name, ".m4v")));
    Mpeg4Driver d;
    std::vector<Picture> out;
    if (!d.Open(s.config, c.width, c.height))
        return out;
    auto sink = [&](const Picture& p) { out.push_back(p); };
    for (const auto& vop : s.vops)
        d.Decode(vop, sink);
    d.Flush(sink);
    return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// With the portable fast IDCT, and with the processor-specific one the probe
// installs, every plane of every picture stays close to the reference-IDCT
// decode (the transforms differ only in rounding).
void ExpectCloseToReferenceIdct(BlockFn idct)
{
    for (const FixtureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        gHooks.IDCT_Fast = idct;
        const std::vector<Picture> fast = DecodePictures(c);
        Dct_UseReferenceIDCT(&gHooks);
        const std::vector<Picture> exact = DecodePictures(c);
        gHooks.IDCT_Fast = IDCT_Fast;
        ASSERT_EQ(fast.size(), exact.size());
        const size_t luma = size_t(c.width) * size_t(c.height);
        const size_t chroma = size_t((c.width + 1) / 2) * size_t((c.height + 1) / 2);
        for (size_t k = 0; k < fast.size(); k++) {
            const uint8_t* f = fast[k].yuv.data();
            const uint8_t* e = exact[k].yuv.data();
            EXPECT_GT(Psnr(f, e, luma), 50.0) << "picture " << k << " Y";
            EXPECT_GT(Psnr(f + luma, e + luma, chroma), 50.0) << "picture " << k << " Cb";
            EXPECT_GT(Psnr(f + luma + chroma, e + luma + chroma, chroma), 50.0) << "picture " << k << " Cr";
        }
    }
}

TEST(Mpeg4DecodeStreams, FastIdctStaysAbove50dB)
{
    Codec_Startup();
    ExpectCloseToReferenceIdct(IDCT_Fast);
    Codec_Shutdown();
}

TEST(Mpeg4DecodeStreams, ProbedIdctStaysAbove50dB)
{
    Codec_Startup();
    VantoHooks probed;
    Hooks_InitGeneric(&probed);
    ExpectCloseToReferenceIdct(probed.IDCT_Fast);
    Codec_Shutdown();
}

}  // namespace

namespace {

// Interlaced B-VOPs give the same pictures whether the decode starts at the
// stream's first VOP or at any later I-VOP (each follows a GOV header, where
// a seek or a cut stream starts): field direct mode must not take its frame
// duration from the B-VOPs shown before the key frame, whose earlier
// reference a decode started there never had. Those B-VOPs themselves are
// left out; every picture from the key frame on is compared, by VOP time
// from the key frame (the cut's clock starts at its first VOP's second).
TEST(Mpeg4DecodeStreams, InterlacedBVopsDecodeAlikeFromEveryKeyFrame)
{
    struct Stream {
        const char* path;  // in the test data
        int32_t width;
        int32_t height;
    };
    const Stream kStreams[] = {
        {"edges/il_b_mv4_176x144.m4v", 176, 144},
        {"edges/il_qpel_176x144.m4v", 176, 144},
        {"mpeg4/interlaced_b.m4v", 352, 288},
    };
    Codec_Startup();
    for (const Stream& stream : kStreams) {
        SCOPED_TRACE(stream.path);
        const SplitStream s = SplitAtVops(ReadFileBytes(std::string(KELO_TEST_DATA) + "/" + stream.path));
        auto decodeFrom = [&](size_t first) {
            std::vector<Picture> out;
            Mpeg4Driver d;
            EXPECT_TRUE(d.Open(s.config, stream.width, stream.height));
            auto sink = [&](const Picture& p) { out.push_back(p); };
            for (size_t k = first; k < s.vops.size(); k++)
                d.Decode(s.vops[k], sink);
            d.Flush(sink);
            return out;
        };
        const std::vector<Picture> whole = decodeFrom(0);
        std::vector<int64_t> keyTimes;  // of the whole decode's I-VOPs, in stream order
        for (const Picture& p : whole)
            if (p.vopMode == VOP_I)
                keyTimes.push_back(p.time);
        size_t keyFrames = 0;
        for (size_t first = 1; first < s.vops.size(); first++) {
            if (s.vops[first].size() < 5 || (s.vops[first][4] >> 6) != VOP_I - 1)
                continue;
            keyFrames++;
            ASSERT_LT(keyFrames, keyTimes.size());
            const int64_t wholeKey = keyTimes[keyFrames];
            const std::vector<Picture> cut = decodeFrom(first);
            const auto key = std::find_if(cut.begin(), cut.end(), [](const Picture& p) { return p.vopMode == VOP_I; });
            ASSERT_NE(key, cut.end());
            size_t compared = 0;
            for (const Picture& p : cut) {
                if (p.time < key->time)
                    continue;
                const int64_t time = p.time - key->time + wholeKey;
                const auto same =
                    std::find_if(whole.begin(), whole.end(), [&](const Picture& w) { return w.time == time; });
                ASSERT_NE(same, whole.end()) << "time " << time;
                EXPECT_TRUE(same->yuv == p.yuv) << "from VOP " << first << ": the picture at time " << time;
                compared++;
            }
            EXPECT_EQ(compared, size_t(std::count_if(whole.begin(), whole.end(),
                                                     [&](const Picture& w) { return w.time >= wholeKey; })))
                << "from VOP " << first;
        }
        EXPECT_GT(keyFrames, 0u);
    }
    Codec_Shutdown();
}

}  // namespace
