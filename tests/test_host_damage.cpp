// kelo-host decode on damaged streams, through the library and both add-ons:
// pictures whose VOPs damaged data stops part-way down are counted and said,
// and a long run of chunks that fail loses no picture around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_program_support.h"

namespace {

std::string Fixture(const char* name)
{
    return std::string(KELO_TEST_DATA) + "/damaged/" + name;
}

// Where each VOP of a raw stream starts.
std::vector<size_t> VopStarts(const std::string& data)
{
    std::vector<size_t> starts;
    for (size_t at = data.find(std::string("\0\0\1\xB6", 4)); at != std::string::npos;
         at = data.find(std::string("\0\0\1\xB6", 4), at + 4))
        starts.push_back(at);
    return starts;
}

const char* const kPaths[] = {"--via library", "--api haiku", "--api beos"};

// A decode of `frames` pictures that succeeded, `damaged` of them stopped by
// damaged data, as the summary says it.
void ExpectSaid(const HostRun& run, int frames, int damaged)
{
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(Counted(frames, "picture", "pictures") + " from " +
                           Counted(frames, "place on the track", "places on the track")),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" " + Counted(damaged, "decode error", "decode errors") + "\n"), std::string::npos)
        << run.err;
    if (damaged == 0)
        EXPECT_EQ(run.err.find(" damaged: "), std::string::npos) << run.err;
    else if (damaged == 1)
        EXPECT_NE(run.err.find("kelo-host: 1 picture is damaged: damaged data stopped its decoding part-way down, "
                               "and its lower part is missing\n"),
                  std::string::npos)
            << run.err;
    else
        EXPECT_NE(run.err.find("kelo-host: " + std::to_string(damaged) + " pictures are damaged: damaged data "
                               "stopped their decoding part-way down, and their lower part is missing\n"),
                  std::string::npos)
            << run.err;
}

// The pictures of a y4m, each as 4:2:0 planes: the add-ons' 4:2:2 chroma
// repeats every row of the decoded 4:2:0 picture's, so every second row of it
// is that picture's.
std::vector<std::string> Pictures420(const std::string& y4m, int w, int h)
{
    const bool is422 = y4m.substr(0, y4m.find('\n')).find(" C422") != std::string::npos;
    const size_t luma = size_t(w) * size_t(h), row = size_t(w / 2), rows = size_t(h / 2);
    std::vector<std::string> pictures;
    for (size_t at = y4m.find("FRAME\n"); at != std::string::npos; at = y4m.find("FRAME\n", at + 6)) {
        const std::string frame = y4m.substr(at + 6, luma + 2 * row * rows * (is422 ? 2 : 1));
        std::string picture = frame.substr(0, luma);
        for (size_t plane = 0; plane < 2; plane++)
            for (size_t r = 0; r < rows; r++)
                picture += frame.substr(luma + (plane * rows + r) * row * (is422 ? 2 : 1), row);
        pictures.push_back(picture);
    }
    return pictures;
}

}  // namespace

// The damaged fixture (make.sh inverts three bytes inside three of its VOPs)
// decodes all twelve pictures on every path; the three whose decoding the
// damage stopped are decode errors, and said as damaged pictures whose lower
// part is missing. The clean stream says none. Every path shows the same
// pictures: what the damage kept a VOP from reaching shows the picture it
// predicts from, not what the ring element the path's queue left for it held
// before (where the BeOS add-on's pictures used to part from the others').
TEST_F(KeloHostProgram, PicturesThatDamageCutShortAreSaid)
{
    const std::string out = Scratch(".y4m");
    std::vector<std::string> library;
    for (const char* path : {"--via library", "--api haiku --pp 0", "--api beos --pp 0"}) {
        SCOPED_TRACE(path);
        ExpectSaid(Host("decode " + Fixture("damaged.m4v") + " " + path + " -o " + out), 12, 3);
        const std::vector<std::string> pictures = Pictures420(Slurp(out), 176, 144);
        ASSERT_EQ(pictures.size(), 12u);
        if (library.empty())
            library = pictures;
        for (size_t i = 0; i < pictures.size(); i++)
            EXPECT_TRUE(pictures[i] == library[i]) << "picture " << i;
        ExpectSaid(Host("decode " + Fixture("clean.m4v") + " " + path + " -o " + out), 12, 0);
    }
}

// A raw stream that ends in the middle of a VOP: the picture decoded from
// the part that is there is one damaged picture. (A file reader that drops
// a chunk cut short, as FFmpeg's Matroska reader does, leaves no part of it
// to decode.)
TEST_F(KeloHostProgram, ARawStreamCutShortInAVopGivesOneDamagedPicture)
{
    const std::string clean = Slurp(Fixture("clean.m4v"));
    const std::vector<size_t> vops = VopStarts(clean);
    ASSERT_EQ(vops.size(), 12u);
    const std::string m4v = Scratch("_cut.m4v"), out = Scratch(".y4m");
    // The ninth VOP (a P-VOP) is cut in the middle of its data.
    WriteText(m4v, clean.substr(0, (vops[8] + vops[9]) / 2));
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        ExpectSaid(Host("decode " + m4v + " " + path + " -o " + out), 9, 1);
    }
}

// A DivX 3 AVI whose chunks 26 to 44 hold only their picture header
// (make.sh): each of the 19 fails in its picture data. A failed chunk keeps
// no picture of the decoder's ring, so the run, longer than the ring, loses
// no picture around it: every path shows the same pictures, those of the
// chunks before the run and after it (from picture 1 on after a seek, which
// puts the add-ons' library into handing pictures out a call late), with 19
// decode errors and every stamp at its place. Through the library with the
// integer IDCT they are FFmpeg's where FFmpeg shows the same chunks: before
// the run and from the key picture 48 on.
TEST_F(KeloHostProgram, ARunOfFailedDivX3ChunksLosesNoPictureOnAnyPath)
{
    const std::string avi = Fixture("div3_ring.avi"), out = Scratch(".y4m");
    std::vector<std::string> library;
    for (const char* path : {"--via library", "--api haiku --pp 0", "--api beos --pp 0", "--api haiku --pp 0 --seek 1",
                             "--api beos --pp 0 --seek 1"}) {
        SCOPED_TRACE(path);
        const HostRun run = Host("decode " + avi + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        const size_t skip = std::string(path).find("--seek 1") == std::string::npos ? 0 : 1;
        const std::string n = std::to_string(41 - skip);
        EXPECT_NE(run.err.find(n + " pictures from " + std::to_string(60 - skip) + " places on the track"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("; 19 decode errors\n"), std::string::npos) << run.err;
        const std::vector<std::string> pictures = Pictures420(Slurp(out), 176, 144);
        if (library.empty()) {
            library = pictures;
            ASSERT_EQ(library.size(), 41u);
            continue;
        }
        EXPECT_NE(run.err.find(n + " time stamps checked, 0 wrong"), std::string::npos) << run.err;
        ASSERT_EQ(pictures.size(), 41 - skip);
        EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), library.begin() + long(skip)));
    }
    const std::vector<std::string> ffmpeg = ReadFrameMd5(Fixture("div3_ring.md5"));
    ASSERT_EQ(ffmpeg.size(), 60u);
    ASSERT_EQ(Host("decode " + avi + " --via library --idct reference -o " + out).status, 0);
    const std::vector<std::string> pictures = Pictures420(Slurp(out), 176, 144);
    ASSERT_EQ(pictures.size(), 41u);
    for (size_t i = 0; i < pictures.size(); i++) {
        const size_t place = i < 26 ? i : i + 19;
        if (place < 26 || place >= 48) {
            EXPECT_EQ(Md5Hex(reinterpret_cast<const uint8_t*>(pictures[i].data()), pictures[i].size()),
                      ffmpeg[place])
                << "picture " << i << " at place " << place;
        }
    }
}
