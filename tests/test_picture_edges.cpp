// Pictures whose size is not a multiple of 16, decoded through the library's
// decode interface as the encoder that wrote them reconstructed them: every
// picture, luma and chroma, against the checksums of that writer's own
// decoder (tests/data/edges/make.sh). FFmpeg's streams are signed
// "Lavc<version>" and compared with FFmpeg's decode at the integer IDCT;
// libxvid's are signed "XviD<build>" and compared with libxvid's decoder,
// whose inverse transform gives the results of the processor-specific IDCT
// kernel (not of the portable one). Blocks of the last macroblock row and
// column reach past the picture there, where the writers' edge rules differ;
// FFmpeg's encoder keeps every vector inside at 200x150 and 33x33. One
// interlaced stream (176x144) has field vectors of direct mode that start
// further above the picture than the reference's border reaches; another
// (176x144) is interlaced at quarter-sample accuracy, where FFmpeg predicts a
// 16x8 field block as two 8x8 halves, each filtered up to its own edges; a
// third (96x64) runs across whole seconds, its VOPs timed from the
// group_of_vop header before each I-VOP.
// A libxvid stream of MPEG quantisation, whose intra blocks libxvid dequantises
// without the mismatch control, sits beside them, and two of libxvid's global
// motion, whose warped positions libxvid stops at the picture's own size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Intel/Source/IntelDCT.h"
#include "PluginTestSupport.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/VantoHooks.h"
#include "mpeg4_decode_support.h"

namespace {

struct EdgeCase {
    const char* name;  // <name>.avi for libxvid's streams, else <name>.m4v, in tests/data/edges
    bool libxvid;      // the processor-specific IDCT (libxvid's), else the reference one (FFmpeg's -idct int)
};

const EdgeCase kCases[] = {
    {"mv4_640x360", false},
    {"qpel_mv4_640x360", false},
    {"b_mv4_640x360", false},
    {"b_qpel_mv4_640x360", false},
    {"mv4_176x136", false},
    {"qpel_mv4_176x136", false},
    {"b_mv4_176x136", false},
    {"b_qpel_mv4_176x136", false},
    {"mv4_200x150", false},
    {"qpel_mv4_200x150", false},
    {"b_mv4_200x150", false},
    {"b_qpel_mv4_200x150", false},
    {"mv4_33x33", false},
    {"qpel_mv4_33x33", false},
    {"b_mv4_33x33", false},
    {"b_qpel_mv4_33x33", false},
    {"il_b_mv4_176x144", false},  // interlaced: field vectors of direct mode above the top row
    {"il_qpel_176x144", false},   // interlaced, quarter-sample: FFmpeg's 16x8 field blocks in 8x8 halves
    // Interlaced at a varying picture spacing, a video object layer header
    // before every I-VOP: each takes the frame duration of direct mode afresh.
    {"il_b_vfr_vol_per_key", false},
    // Interlaced across whole seconds: the VOPs after each group_of_vop
    // header count their seconds from its time code.
    {"il_b_gov_96x64", false},
    {"xvid_640x360", true},
    {"xvid_176x136", true},
    {"xvid_200x150", true},
    {"xvid_34x34", true},
    {"xvid17_200x150", true},  // an Xvid build that padded from the picture size
    {"xvid17_98x66", true},    // the same, its references keeping samples right of and below the picture
    {"xvid17_top_174x98", true},     // such a build reading the zeroed border above the picture
    {"xvid17_bottom_174x98", true},  // and the one below the padded height
    {"xvid_mq_176x144", true},  // MPEG quantisation: intra blocks without the mismatch control
    {"xvid_gmc_mq_174x98", true},  // global motion stopping at the picture's right and bottom edges
    {"xvid_gmc_b_366x130", true},  // the same with B-VOPs and quarter samples, at the bottom edge
};

std::string EdgePath(const std::string& file)
{
    return std::string(KELO_TEST_DATA) + "/edges/" + file;
}

// The MD5 of every picture the library hands out for the track, in order,
// over the planes at the picture size.
std::vector<std::string> DecodeTrackMd5s(const HostTrack& track)
{
    const int32_t w = track.width, h = track.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int32_t rowBytes = w + (w & 1);
    std::vector<std::string> out;
    for (const std::vector<uint8_t>& block : plugin_test::LibraryDecode(track, kPixI420, rowBytes)) {
        std::vector<uint8_t> picture;
        const uint8_t* at = block.data();
        for (int32_t r = 0; r < h; r++, at += rowBytes)
            picture.insert(picture.end(), at, at + w);
        for (int plane = 0; plane < 2; plane++)
            for (int32_t r = 0; r < ch; r++, at += rowBytes / 2)
                picture.insert(picture.end(), at, at + cw);
        out.push_back(Md5Hex(picture.data(), picture.size()));
    }
    return out;
}

class PictureEdges : public ::testing::TestWithParam<EdgeCase> {
protected:
    static void SetUpTestSuite() { Codec_Startup(); }
    static void TearDownTestSuite()
    {
        gHooks.IDCT_Fast = IDCT_Fast;
        Codec_Shutdown();
    }
};

TEST_P(PictureEdges, MatchTheWritersOwnDecoder)
{
    const EdgeCase& c = GetParam();
    if (c.libxvid)
        gHooks.IDCT_Fast = IDCT_Fast_MMX;
    else
        Dct_UseReferenceIDCT(&gHooks);
    HostTrack track;
    std::string error;
    ASSERT_TRUE(HostTrack_Open(EdgePath(std::string(c.name) + (c.libxvid ? ".avi" : ".m4v")).c_str(), &track, &error))
        << error;
    const std::vector<std::string> want = ReadFrameMd5(EdgePath(std::string(c.name) + ".md5"));
    const std::vector<std::string> got = DecodeTrackMd5s(track);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size() && k < got.size(); k++)
        EXPECT_EQ(got[k], want[k]) << "picture " << k << " of " << want.size();
}

INSTANTIATE_TEST_SUITE_P(Streams, PictureEdges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
