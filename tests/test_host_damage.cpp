// kelo-host decode on streams whose VOPs damaged data stops part-way down:
// the pictures are counted and said, through the library and both add-ons.
#include <gtest/gtest.h>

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
    const std::string n = std::to_string(frames);
    EXPECT_NE(run.err.find(n + " frames from " + n + " chunks"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" " + std::to_string(damaged) + " decode errors\n"), std::string::npos) << run.err;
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

}  // namespace

// The damaged fixture (make.sh inverts three bytes inside three of its VOPs)
// decodes all twelve pictures on every path; the three whose decoding the
// damage stopped are decode errors, and said as damaged pictures whose lower
// part is missing. The clean stream says none.
TEST_F(KeloHostProgram, PicturesThatDamageCutShortAreSaid)
{
    const std::string out = Scratch(".y4m");
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        ExpectSaid(Host("decode " + Fixture("damaged.m4v") + " " + path + " -o " + out), 12, 3);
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
