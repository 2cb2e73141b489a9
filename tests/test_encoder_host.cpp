// kelo-host encode: a y4m clip into AVI, MP4 and raw .m4v through the library
// and through the encoder add-on, read back by ffprobe; kelo-host params.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "encoder_road_support.h"

namespace {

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
    const std::string log = Capture(std::string(KELO_HOST_COMMAND) + " encode " + y4m + " -o " + out +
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

    // Usage errors: the library's options without --via library, an unknown container.
    EXPECT_NE(std::system((std::string(KELO_HOST_COMMAND) + " encode " + y4m + " -o " + out + " --quant 3 2> /dev/null")
                              .c_str()),
              0);
    EXPECT_NE(std::system((std::string(KELO_HOST_COMMAND) + " encode " + y4m + " -o " + base +
                           ".wmv --via library 2> /dev/null").c_str()),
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

// --qp-map prints the macroblock quantisers of one picture: dark, mid grey and
// bright bands of one macroblock row each, coded with adaptive quantisation.
TEST(EncoderHostQpMap, PrintsTheQuantisersOfOnePicture)
{
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string y4m = ScratchBase("host_qp_map") + ".y4m";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -filter_complex \"color=c=0x101010:s=64x16:r=25[a];"
                           "color=c=0x808080:s=64x16:r=25[b];color=c=0xf0f0f0:s=64x16:r=25[c];"
                           "[a][b][c]vstack=3,format=yuv420p\" -frames:v 3 -y " + y4m).c_str()),
              0);
    const std::string out = Capture(std::string(KELO_HOST_COMMAND) + " encode " + y4m + " -o " + y4m +
                                    ".m4v --via library --aq --quant 6 --qp-map 0 2> /dev/null");
    std::remove(y4m.c_str());
    std::remove((y4m + ".m4v").c_str());
    const size_t at = out.find("picture 0 I-VOP, QP ");
    ASSERT_NE(at, std::string::npos) << out;
    std::vector<std::vector<int>> rows;
    std::istringstream lines(out.substr(out.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream numbers(line);
        std::vector<int> row;
        for (int v; numbers >> v;)
            row.push_back(v);
        if (row.empty())
            break;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u) << out;
    for (const auto& row : rows)
        ASSERT_EQ(row.size(), 4u) << out;
    // Dark and bright rows coarser than the grey one, which keeps --quant
    // once the smoothing has stepped down to it.
    EXPECT_GT(rows[0][0], 6);
    EXPECT_EQ(rows[1][3], 6);
    EXPECT_GT(rows[2][3], 6);
    EXPECT_EQ(std::stoi(out.substr(at + 20)), rows[0][0]);
}

}  // namespace

namespace {

std::string Host(const std::string& arguments)
{
    return Capture(std::string(KELO_HOST_COMMAND) + " " + arguments + " 2>&1");
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class EncoderAddonHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveFFmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        base = ScratchBase("addon_host");
        y4m = base + ".y4m";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 20 "
                               "-pix_fmt yuv420p -y " + y4m).c_str()),
                  0);
    }
    void TearDown() override
    {
        for (const std::string& path : scratch)
            std::remove(path.c_str());
        std::remove(y4m.c_str());
    }
    std::string Scratch(const std::string& extension)
    {
        scratch.push_back(base + extension);
        return scratch.back();
    }

    std::string base, y4m;
    std::vector<std::string> scratch;
};

// Through kelo.encoder with B-VOPs and a key frame every 6 pictures:
// FFmpeg decodes every picture, in display order with one frame's time
// between them, and the key frames of the file are exactly the I-VOPs.
TEST_F(EncoderAddonHost, WritesFilesFFmpegPlaysWithKeyFramesAtTheIVops)
{
    for (const char* extension : {".avi", ".mp4"}) {
        const std::string out = Scratch(extension);
        const std::string log = Host("encode " + y4m + " -o " + out + " --api beos --param 3=1 --param 5=6");
        ASSERT_NE(log.find("20 pictures through kelo.encoder"), std::string::npos) << log;
        const std::string count = Capture("ffprobe -v error -err_detect explode -count_frames -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 " + out + " 2>&1");
        EXPECT_EQ(count, "20\n") << extension;
        // Frames in display order: key flag, time and type.
        const std::vector<std::string> frames = Lines(Capture(
            "ffprobe -v error -show_entries frame=key_frame,pict_type,best_effort_timestamp_time -of csv=p=0 " + out));
        ASSERT_EQ(frames.size(), 20u) << extension;
        // AVI keeps decoding times only (its B delay leaves the last picture
        // without one); MP4 carries the presentation times.
        const bool times = std::string(extension) == ".mp4";
        int keys = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            int key = -1;
            char time[32] = {}, type = 0;
            ASSERT_EQ(std::sscanf(frames[i].c_str(), "%d,%31[^,],%c", &key, time, &type), 3) << frames[i];
            EXPECT_EQ(key == 1, type == 'I') << extension << " frame " << i;
            if (times) {
                EXPECT_NEAR(std::atof(time), i * 0.04, 0.002) << extension << " frame " << i;
            }
            keys += key;
        }
        EXPECT_GE(keys, 3) << extension;
        // The container's key-frame marks are the add-on's flags.
        const std::string packets = Capture("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + out);
        int marked = 0;
        for (const std::string& line : Lines(packets))
            marked += line[0] == 'K';
        EXPECT_EQ(marked, keys) << extension;
        // Our own decoder add-ons play the file too (the AVI one stands for both).
        for (const char* api : {"haiku", "beos"}) {
            if (times)
                break;
            const std::string played = Host("decode " + out + " --api " + api + " -o " + Scratch("_played.y4m"));
            EXPECT_NE(played.find("20 pictures from 20 places on the track"), std::string::npos)
                << api << "\n" << played;
            EXPECT_NE(played.find(" 0 decode errors"), std::string::npos) << api;
        }
    }
}

// The add-on and the library's own driver make the same stream from the
// same settings: the library defaults, constant quality 4 (the framework's
// default quality 0.85), B-VOPs on.
TEST_F(EncoderAddonHost, MakesTheLibraryPathsBytesForTheSamePreferences)
{
    const std::string addon = Scratch("_addon.m4v"), library = Scratch("_library.m4v");
    Host("encode " + y4m + " -o " + addon + " --param 3=1");
    Host("encode " + y4m + " -o " + library + " --via library --defaults --quant 4 --bframes");
    const std::vector<uint8_t> a = ReadFileBytes(addon), b = ReadFileBytes(library);
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
}

// Raw input of each layout the add-on takes, and the arguments refused
// before the add-on is loaded (a missing add-on would say so otherwise).
TEST_F(EncoderAddonHost, EncodesRawInputAndRefusesBadArguments)
{
    for (const char* format : {"bgra", "yuyv", "i420"}) {
        const std::string raw = Scratch(std::string(".") + format), out = Scratch(std::string("_") + format + ".mkv");
        const std::string pixFmt = format == std::string("yuyv") ? "yuyv422" : format == std::string("i420") ? "yuv420p" : format;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i " + y4m + " -frames:v 5 -f rawvideo -pix_fmt " + pixFmt +
                               " -y " + raw).c_str()),
                  0);
        const std::string log = Host("encode " + raw + " --size 176x144 --pix-fmt " + format + " --fps 25 -o " + out);
        EXPECT_NE(log.find("5 pictures through kelo.encoder"), std::string::npos) << log;
        const std::string psnr = Capture("ffmpeg -nostdin -i " + out + " -i " + y4m +
                                         " -lavfi '[0:v][1:v]psnr=shortest=1' -f null - 2>&1 | grep -o 'average:[0-9.]*'");
        EXPECT_GT(std::atof(psnr.c_str() + 8), 34.0) << format << ": " << psnr;
    }
    const std::string raw = scratch[0];
    const struct {
        std::string arguments, message;
    } refused[] = {
        {"encode " + raw + " --size 176x144 --pix-fmt rgb24 -o x.avi", "unknown pixel format"},
        {"encode " + raw + " --pix-fmt bgra -o x.avi", "needs --size"},
        {"encode " + raw + " --size 176x145 --pix-fmt bgra -o x.avi", "not a whole number"},
        {"encode " + y4m + " -o x.wmv", "must end in"},
    };
    for (const auto& r : refused) {
        const std::string log = Host(r.arguments + " --addon /nonexistent/kelo.encoder");
        EXPECT_NE(log.find(r.message), std::string::npos) << r.arguments << "\n" << log;
        EXPECT_EQ(log.find("cannot load"), std::string::npos) << r.arguments;
    }
    EXPECT_NE(Host("encode " + y4m + " -o x.avi --addon /nonexistent/kelo.encoder").find("cannot load"),
              std::string::npos);
}

TEST_F(EncoderAddonHost, ParamsPrintsTheWebWithItsValues)
{
    const std::string log = Host("params --param 3=1 --param 5=48");
    std::vector<std::string> rows;
    for (const std::string& line : Lines(log))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            rows.push_back(line);
    // Only the ids the add-on reads and writes, with the values they take:
    // the web's others answer 1 whatever is set, and the panel sets them.
    ASSERT_EQ(rows.size(), 5u) << log;
    EXPECT_EQ(rows[0], "1\tkelo MPEG-4 5.0.2\tEncoder Mode\tGENERIC\t0..4 (cq 0, abr 1, pass1 2, pass2 3, cbr 4)\t1");
    EXPECT_EQ(rows[2], "3\tkelo MPEG-4 5.0.2\tB-Frames\tENABLE\t0|1\t1");
    EXPECT_EQ(rows[4], "5\tkelo MPEG-4 5.0.2\tMax Keyframe Span\tGENERIC\t0..2147483647 pictures\t48");
    EXPECT_NE(log.find("the panel sets them"), std::string::npos) << log;
    EXPECT_NE(Host("params --param 1=9").find("--param 1=9: id 1 takes 0..4"), std::string::npos);
}

// Settings chosen only on the add-on's panel: an average-bitrate encode with
// every tool of the advanced page, and a dual-pass encode whose first pass
// writes the log the second reads. FFmpeg decodes every picture, and the
// stream shows what was chosen (B-VOPs, MPEG quantisation's profile, the
// key-frame span, the rate).
TEST_F(EncoderAddonHost, EncodesWithSettingsChosenOnlyOnThePanel)
{
    const std::string out = Scratch(".avi");
    std::string log = Host("encode " + y4m + " -o " + out +
                           " --panel mode=abr,kbytes=300,bframes=1,qpel=1,aq=1,speed=4,quant=mpeg,keyint=8,minq=3,maxq=20");
    ASSERT_NE(log.find("20 pictures through kelo.encoder"), std::string::npos) << log;
    EXPECT_NE(log.find("Mode ONEPASS_BITRATE_ABR Min/Max Quality Setting 20/3 DataRate 307200"), std::string::npos);
    EXPECT_EQ(Capture("ffprobe -v error -err_detect explode -count_frames -show_entries stream=nb_read_frames,profile "
                      "-of csv=p=0 " + out + " 2>&1"),
              "Advanced Simple Profile,20\n");
    const std::vector<std::string> types =
        Lines(Capture("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + out));
    ASSERT_EQ(types.size(), 20u);
    int bs = 0, sinceKey = 0;
    for (const std::string& type : types) {
        bs += type == "B";
        sinceKey = type == "I" ? 0 : sinceKey + 1;
        EXPECT_LE(sinceKey, 8);
    }
    EXPECT_GT(bs, 0);

    const std::string passLog = Scratch(".passlog");
    const std::string first = Scratch("_pass1.avi"), second = Scratch("_pass2.avi");
    log = Host("encode " + y4m + " -o " + first + " --panel mode=pass1,log=" + passLog + ",fast=1");
    // The host hands the add-on a file beside the log, which takes the log's
    // name at the end of the pass.
    const std::string aside = passLog.substr(0, passLog.rfind('/') + 1) + "." +
                              passLog.substr(passLog.rfind('/') + 1) + ".kelo-";
    ASSERT_NE(log.find("Mode TWOPASS_FIRST filename " + aside), std::string::npos) << log;
    EXPECT_EQ(ReadFileBytes(passLog).size(), 20u * 20u);
    log = Host("encode " + y4m + " -o " + second + " --panel mode=pass2,log=" + passLog +
               ",rate=100,goal=quality,suppress=3,pct=50");
    ASSERT_NE(log.find("Mode TWOPASS_SECOND filename " + passLog + " DataRate 102400"), std::string::npos) << log;
    EXPECT_EQ(Capture("ffprobe -v error -err_detect explode -count_frames -show_entries stream=nb_read_frames "
                      "-of csv=p=0 " + second + " 2>&1"),
              "20\n");

    // A choice the panel does not have, or settings the encoder refuses, end
    // the run before anything is encoded.
    EXPECT_NE(Host("encode " + y4m + " -o " + out + " --panel mode=pass9").find("the modes are"), std::string::npos);
    log = Host("encode " + y4m + " -o " + out + " --panel mode=pass1,log=");
    EXPECT_NE(log.find("refused the settings: the panel's log file name is empty"), std::string::npos) << log;
    // The rate field is in KBytes/s and takes numbers: a key in kbit/s, or
    // text that the panel would read as 0, is refused; a correction the
    // panel makes is said on the way.
    for (const char* choice : {"kbps=300", "kbytes=abc", "keyint=8x", "suppress=12abc"}) {
        log = Host("encode " + y4m + " -o " + out + " --panel mode=abr," + choice);
        EXPECT_EQ(log.find("pictures through kelo.encoder"), std::string::npos) << choice << "\n" << log;
        EXPECT_NE(log.find(choice), std::string::npos) << log;
    }
    EXPECT_NE(Host("encode " + y4m + " -o " + out + " --panel mode=abr,kbps=300").find("give kbytes=N"),
              std::string::npos);
    log = Host("encode " + y4m + " -o " + out + " --frames 2 --panel mode=abr,kbytes=0");
    EXPECT_NE(log.find("kbytes=0: the panel says \"The rate is at least 1 KBytes/s: 1 is used\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("2 pictures through kelo.encoder"), std::string::npos) << log;
}

// kelo-host panel: the view tree with each control's value, and what the
// encoder reads, after choices that the panel corrects.
TEST_F(EncoderAddonHost, PanelPrintsTheTreeAndWhatTheEncoderReads)
{
    const std::string printed =
        Host("panel --set mode=pass2 --set rate=321 --set suppress=12 --set bframes=1 --set keyint=-4 "
             "--set par=NTSC\\ 4:3");
    std::vector<std::string> read, views;
    for (const std::string& line : Lines(printed)) {
        if (line.rfind("read\t", 0) == 0)
            read.push_back(line.substr(5));
        if (line.rfind("view\t", 0) == 0)
            views.push_back(line);
    }
    for (const char* expected : {"mode\t3", "dual_pass_rate\t328704", "suppress_last_frames\t12", "bframes\t1",
                                 "max_keyframe_span\t0", "aspect_ratio\t3", "par_width\t4", "qpel\t0"})
        EXPECT_NE(std::find(read.begin(), read.end(), expected), read.end()) << expected << "\n" << printed;
    // The advanced page was shown last; its corrected span says why.
    const auto has = [&](const std::string& part) {
        return std::any_of(views.begin(), views.end(),
                           [&](const std::string& v) { return v.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("\tcheckbox\t\t"));
    EXPECT_TRUE(has("\ttext\tKeyFrame\t"));
    EXPECT_TRUE(has("No negative spans: 0 is used"));
    EXPECT_TRUE(has("\tmenu\tPAR\t") && has("NTSC 4:3"));
    EXPECT_NE(printed.find("settings\taccepted"), std::string::npos);

    // The file dialog with a scripted answer: a chosen file becomes the log,
    // a cancel keeps the text.
    const std::string chosen = Scratch("_chosen.log");
    EXPECT_NE(Host("panel --set mode=pass2 --set dialog=" + chosen).find("read\tlog\t" + chosen + "\n"),
              std::string::npos);
    EXPECT_NE(Host("panel --set mode=pass1 --set log=/tmp/typed --set dialog=cancel").find("read\tlog\t/tmp/typed\n"),
              std::string::npos);
    const std::string refused = Host("panel --set mode=pass1 --set log=");
    EXPECT_NE(refused.find("settings\trefused\t0x80000005"), std::string::npos) << refused;
    EXPECT_NE(refused.find("refused\tthe panel's log file name is empty"), std::string::npos) << refused;
    EXPECT_NE(Host("panel --set colour=red").find("no such choice"), std::string::npos);
    EXPECT_NE(Host("panel --set qp=40").find("from 2 to 22"), std::string::npos);
}

}  // namespace
