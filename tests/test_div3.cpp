// DivX 3 picture decoding: FFmpeg-written streams against FFmpeg's own decode,
// hand-built pictures for the choices FFmpeg never writes, the rules of the
// picture layer, and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "div3_test_support.h"
#include "div3_writer.h"

using namespace div3test;

namespace {

class Div3Fixtures : public ::testing::TestWithParam<const char*> {
protected:
    LibraryScope library{true};
};

TEST_P(Div3Fixtures, EveryPictureMatchesFFmpeg)
{
    const std::string name = GetParam();
    const auto chunks = SplitChunks(ReadFile(DataPath(name + ".chunks")));
    const Md5Listing ref = ReadMd5Listing(DataPath(name + ".md5"));
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.size(), ref.frames.size());
    Session s(ref.width, ref.height);
    ASSERT_NE(s.ctx(), nullptr);
    for (size_t i = 0; i < chunks.size(); i++) {
        ASSERT_EQ(s.Decode(chunks[i]), kDecoded) << "picture " << i;
        EXPECT_EQ(s.LastMd5(), ref.frames[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FFmpeg, Div3Fixtures,
                         ::testing::Values("q2", "q5", "q9", "q31", "vbr", "fast", "odd", "mp43"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// --- hand-built pictures -----------------------------------------------------------

struct HandBuilt {
    const char* name;
    int width, height;
    uint32_t seed;
    std::vector<PictureOptions> pictures;
};

PictureOptions I(int q, int sliceCode, int acLuma, int acChroma, int dcTable, bool flipFlop)
{
    PictureOptions o;
    o.intra = true;
    o.q = q;
    o.sliceCode = sliceCode;
    o.acLuma = acLuma;
    o.acChroma = acChroma;
    o.dcTable = dcTable;
    o.flipFlop = flipFlop;
    return o;
}

PictureOptions P(int q, int ac, int dcTable, int mvTable, bool skipCodes, bool extremeVectors = false)
{
    PictureOptions o;
    o.q = q;
    o.acLuma = ac;
    o.dcTable = dcTable;
    o.mvTable = mvTable;
    o.skipCodes = skipCodes;
    o.extremeVectors = extremeVectors;
    return o;
}

// Table choices and flags that FFmpeg's encoder never writes: DC table 0,
// motion table 0, AC table 0, no skip codes, several slices, flip-flop
// rounding off, and vectors far outside the picture.
std::vector<HandBuilt> HandBuiltCases()
{
    return {
        {"tables", 176, 160, 1,
         {I(5, 23, 0, 0, 0, false), P(5, 0, 0, 0, false), P(6, 1, 0, 0, true), P(4, 2, 1, 0, false),
          I(7, 23, 1, 2, 0, false), P(7, 0, 1, 1, false), I(3, 23, 2, 0, 1, false), P(3, 2, 0, 0, true)}},
        {"slices", 176, 160, 2,
         {I(6, 25, 1, 0, 0, true), P(6, 0, 0, 0, true), P(6, 1, 1, 1, false), P(8, 2, 0, 1, true),
          I(4, 27, 0, 1, 1, true), P(4, 0, 0, 0, false)}},
        {"edges", 170, 150, 3,
         {I(5, 23, 2, 2, 1, true), P(5, 1, 0, 0, false, true), P(5, 1, 1, 1, true, true),
          P(6, 0, 0, 1, false, true)}},
    };
}

std::vector<std::vector<uint8_t>> Write(const HandBuilt& c)
{
    Div3Writer w(c.width, c.height, c.seed);
    std::vector<std::vector<uint8_t>> chunks;
    for (const PictureOptions& o : c.pictures)
        chunks.push_back(w.Picture(o));
    return chunks;
}

class Div3HandBuilt : public ::testing::TestWithParam<HandBuilt> {
protected:
    LibraryScope library{true};
};

// The streams are written here and compared with the copies that FFmpeg
// decoded for the checksums (tests/data/div3/make.sh); with
// KELO_DIV3_HANDBUILT_OUT set to a directory the test writes them there
// instead, for make.sh.
TEST_P(Div3HandBuilt, EveryPictureMatchesFFmpeg)
{
    const HandBuilt& c = GetParam();
    Session s(c.width, c.height);  // builds the code tables the writer reads too
    const auto chunks = Write(c);
    if (const char* out = std::getenv("KELO_DIV3_HANDBUILT_OUT")) {
        const std::string base = std::string(out) + "/" + c.name;
        const auto bytes = JoinChunks(chunks);
        std::ofstream(base + ".chunks", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
        std::ofstream(base + ".size") << c.width << "x" << c.height << "\n";
        GTEST_SKIP() << "written to " << base;
    }
    ASSERT_EQ(JoinChunks(chunks), ReadFile(DataPath(std::string(c.name) + ".chunks")))
        << "the writer no longer writes the stream FFmpeg decoded; run make.sh";
    const Md5Listing ref = ReadMd5Listing(DataPath(std::string(c.name) + ".md5"));
    ASSERT_EQ(ref.frames.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); i++) {
        ASSERT_EQ(s.Decode(chunks[i]), kDecoded) << "picture " << i;
        EXPECT_EQ(s.LastMd5(), ref.frames[i]) << "picture " << i;
        // Flip-flop rounding: 1 in I pictures, then alternating when the last
        // I picture's trailer set it, else 0.
        if (!c.pictures[i].intra) {
            size_t k = i;
            while (!c.pictures[k].intra)
                k--;
            const int expected = c.pictures[k].flipFlop ? int((i - k) % 2 == 0) : 0;
            EXPECT_EQ(s.vop()->rounding, expected) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Written, Div3HandBuilt, ::testing::ValuesIn(HandBuiltCases()),
                         [](const ::testing::TestParamInfo<HandBuilt>& i) { return std::string(i.param.name); });

}  // namespace
