// kelo-host encode: a y4m clip into AVI, MP4 and raw .m4v, read back by
// ffprobe (size, rate and picture count, every picture decoded without error).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "encoder_road_support.h"

namespace {

std::string Capture(const std::string& command)
{
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    pclose(p);
    return out;
}

struct HostCase {
    const char* extension;
    const char* options;
};

class EncoderHost : public ::testing::TestWithParam<HostCase> {};

// ffprobe decodes every picture to count them; a decoding error would show in
// its output, which is captured with its messages.
TEST_P(EncoderHost, EncodesAY4mFileThatFFprobeReads)
{
    const HostCase& c = GetParam();
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string base = ScratchBase(std::string("host_") + c.extension);
    const std::string y4m = base + ".y4m";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=176x144:r=30000/1001 -frames:v 8 "
                           "-pix_fmt yuv420p -y " + y4m).c_str()),
              0);
    const std::string out = base + "." + c.extension;
    const std::string log = Capture(std::string(KELO_HOST_PATH) + " encode " + y4m + " -o " + out +
                                    " --via library " + c.options + " 2>&1");
    EXPECT_NE(log.find("8 pictures"), std::string::npos) << log;
    EXPECT_NE(log.find("mean QP"), std::string::npos) << log;
    const std::string probe =
        Capture("ffprobe -v error -err_detect explode -count_frames -select_streams v:0 -show_entries "
                "stream=codec_name,width,height,avg_frame_rate,nb_read_frames -of csv=p=0 " + out + " 2>&1");
    // A raw stream carries no rate of its own.
    const std::string rate = std::string(c.extension) == "m4v" ? "0/0" : "30000/1001";
    EXPECT_EQ(probe, "mpeg4,176,144," + rate + ",8\n");
    std::remove(out.c_str());

    // Usage errors: no --via library, an unknown container.
    EXPECT_NE(std::system((std::string(KELO_HOST_PATH) + " encode " + y4m + " -o " + out + " 2> /dev/null").c_str()),
              0);
    EXPECT_NE(std::system((std::string(KELO_HOST_PATH) + " encode " + y4m + " -o " + base +
                           ".mkv --via library 2> /dev/null").c_str()),
              0);
    std::remove(y4m.c_str());
}

const HostCase kHostCases[] = {
    {"avi", "--bframes --quant 5"},
    {"mp4", "--bframes --qpel --4mv --mpeg-quant --keyint 5"},
    {"m4v", "--quant 3"},
};
INSTANTIATE_TEST_SUITE_P(Containers, EncoderHost, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& i) { return std::string(i.param.extension); });

}  // namespace
