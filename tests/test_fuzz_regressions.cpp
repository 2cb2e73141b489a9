// Replays every input that fuzzing once found to crash, hang, leak or trip a
// sanitizer through the harness that found it; under the sanitizer build a
// fault that came back fails here. Inputs live in
// tests/data/fuzz-regressions/<target>/, named after what they showed.
// fuzz/run.sh replays them too, through the clang-built targets: gcc folds a
// signed sum that is truncated at once (uint16_t(a + b)) into unsigned
// arithmetic before its sanitizer sees it, so such an overflow fails only
// there.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness/FuzzTargets.h"

namespace {

typedef int (*FuzzEntry)(const uint8_t* data, size_t size);

std::vector<std::string> Inputs(const std::string& target)
{
    std::vector<std::string> files;
    const std::string dir = std::string(KELO_TEST_DATA) + "/fuzz-regressions/" + target;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return files;
}

void Replay(const std::string& target, FuzzEntry entry)
{
    for (const std::string& path : Inputs(target)) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        ASSERT_TRUE(f.good());
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace

TEST(FuzzRegressions, TrackSetup) { Replay("setup", FuzzSetup_OneInput); }
TEST(FuzzRegressions, Mpeg4Chunks) { Replay("mpeg4", FuzzMpeg4_OneInput); }
TEST(FuzzRegressions, Div3Chunks) { Replay("div3", FuzzDiv3_OneInput); }
TEST(FuzzRegressions, Kel1Chunks) { Replay("kel1", FuzzKel1_OneInput); }
TEST(FuzzRegressions, HaikuPlugin) { Replay("haiku", FuzzHaiku_OneInput); }
