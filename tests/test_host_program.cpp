// kelo-host as a person uses it from a shell: its help, its messages and exit
// statuses, pipes to and from FFmpeg, Ctrl-C in the middle of an encode, the
// memory a long encode takes, and the y4m input it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host_program_support.h"

namespace {

TEST_F(KeloHostProgram, HelpAndVersionAnswerOnStandardOutput)
{
    for (const char* asked : {"--help", "-h", "encode --help"}) {
        const HostRun run = Host(asked);
        EXPECT_EQ(run.status, 0) << asked;
        EXPECT_EQ(run.err, "") << asked;
        for (const char* part : {"kbit/s", "KBytes/s", "0..1", "QP 1..31", "need --via library", "AVI, MP4, MKV"})
            EXPECT_NE(run.out.find(part), std::string::npos) << asked << ": " << part;
    }
    // One version number: the host's is the one the add-ons name themselves by.
    const HostRun version = Host("--version");
    EXPECT_EQ(version.status, 0);
    ASSERT_EQ(version.out.rfind("kelo-host ", 0), 0u) << version.out;
    const std::string number = version.out.substr(10, version.out.find(' ', 10) - 10);
    const HostRun params = Host("params");
    EXPECT_NE((params.out + params.err).find("\tkelo MPEG-4 " + number + "\t"), std::string::npos)
        << number << "\n" << params.out;
}

// Each argument the host cannot use names itself and why, with status 2;
// settings the library cannot use are said in words before anything runs.
TEST_F(KeloHostProgram, WrongArgumentsNameThemselves)
{
    const std::string y4m = Scratch(".y4m");
    std::FILE* f = std::fopen(y4m.c_str(), "wb");
    const std::string clip = NoiseY4M(32, 32, 2);
    std::fwrite(clip.data(), 1, clip.size(), f);
    std::fclose(f);
    const std::string out = " -o " + Scratch(".avi");
    const struct {
        std::string arguments, message;
        int status;
    } cases[] = {
        {"decode x.avi -o x.y4m --pp 9", "--pp 9: the level runs 0..5", 2},
        {"decode x.avi -o x.y4m --frobnicate", "--frobnicate: no such option of decode", 2},
        {"decode x.avi", "decode needs -o OUTPUT.y4m", 2},
        {"decode x.avi -o x.y4m --seek", "--seek needs a value", 2},
        // Raw RGB comes with --layout rgb32 only, into a name of its own.
        {"decode x.avi -o x.rgb", "-o x.rgb: the name is for raw RGB pictures, which only --layout rgb32 writes", 2},
        {"decode x.avi --api beos -o x.BGRA", "-o x.BGRA: the name is for raw RGB pictures", 2},
        {"decode x.avi --via library -o x.rgb", "-o x.rgb: the name is for raw RGB pictures, which only --layout "
                                                "rgb32 writes (through an add-on; --via library writes 4:2:0 y4m", 2},
        {"encode " + y4m + out + " --quality 1.5", "--quality 1.5: the quality runs 0..1", 2},
        {"encode " + y4m + out + " --quality nan", "--quality nan: the quality runs 0..1", 2},
        {"encode " + y4m + out + " --via library --quant 0", "--quant 0: the QP runs 1..31", 2},
        {"encode " + y4m + out + " --via library --frames 0", "--frames 0: a number of pictures, 1 or more", 2},
        {"encode " + y4m + out + " --quant 4", "--quant needs --via library", 2},
        {"encode " + y4m + out + " --via library --quality 0.5", "--quality is the add-on's", 2},
        {"encode " + y4m + out + " --via library --log ''", "--log needs a file name", 2},
        {"encode " + y4m + out + " --via library --mode abr", "--mode abr needs --kbps R, the target in kbit/s", 2},
        {"encode " + y4m + out + " --via library --min-quant 20 --max-quant 10",
         "--min-quant 20 is above --max-quant 10", 2},
        {"encode " + y4m + out + " --via library --mode pass2 --kbps 100 --log " + std::string(1100, 'x'),
         "the name is longer than", 2},
        {"encode " + y4m + " -o x.wmv", "-o x.wmv: the output must end in .avi, .mp4, .mkv or .m4v", 2},
        {"encode " + y4m + " -o x.wmv --via library",
         "-o x.wmv: the output of --via library must end in .avi, .mp4, .mkv or .m4v", 2},
        {"encode " + y4m + out + " --panel qp=40", "--panel qp=40: the constant quality's QP runs from 2 to 22", 2},
        {"encode " + y4m + out + " --panel mode=abr,kbps=300", "kbps=300: the panel's rate is in KBytes/s", 2},
        {"encode " + y4m + out + " --panel mode=cq,minq=3", "minq=3: no Maximum Quality slider is shown", 2},
        // The panel's QP bounds as --min-quant and --max-quant, in either order.
        {"encode " + y4m + out + " --panel mode=abr,minq=30,maxq=2", "minq=30 is above maxq=2", 2},
        {"encode " + y4m + out + " --panel mode=cbr,maxq=5,minq=10", "minq=10 is above maxq=5", 2},
        {"panel --set mode=abr --set minq=30 --set maxq=2", "minq=30 is above maxq=2", 2},
        {"encode " + y4m + out + " --panel par=9:7", "par=9:7: no menu item \"9:7\" is shown", 2},
        {"panel --set qp=40", "--set qp=40: the constant quality's QP runs from 2 to 22", 2},
        {"panel --set par=9:7", "par=9:7: no menu item \"9:7\" is shown", 2},
        // The panel's span and rate hold the bounds of --param 5 and --kbps.
        {"panel --set keyint=2147483648", "keyint=2147483648: the key-frame span is at most 2147483647", 2},
        {"encode " + y4m + out + " --panel mode=abr,kbytes=244141", "kbytes=244141: the rate is at most 244140", 2},
        {"panel --set mode=pass2 --set kbytes=2097152", "kbytes=2097152: the rate is at most 244140", 2},
        {"encode " + y4m + out + " --size 32x32 --pix-fmt nv12", "--pix-fmt nv12: unknown pixel format", 2},
        {"encode " + y4m + out + " --size 8192x16 --pix-fmt i420", "--size 8192x16: WxH, each 1..8191", 2},
        {"encode " + y4m + out + " --param 9=3", "--param 9=3: the add-on reads and writes ids 1 to 5 only", 2},
        {"encode " + y4m + out + " --param 3=2", "--param 3=2: id 3 takes 0|1", 2},
        {"encode " + y4m + out + " --param 1=1", "--param 1=1: an encode takes its mode from the panel", 2},
        {"encode " + y4m + out + " --panel mode=abr --param 3=1", "with --panel the panel's settings replace", 2},
        {"encode " + y4m + out + " --panel mode=abr --quality 0.5", "--quality: with --panel the encoder takes", 2},
        {"params --param 9=3", "--param 9=3: the add-on reads and writes ids 1 to 5 only", 2},
        {"params --param 5=-1", "--param 5=-1: id 5 takes 0..2147483647 pictures", 2},
        {"encode " + y4m + out + " --via library --mode pass2 --kbps 100 --log " + base + ".nolog",
         "the second pass needs the first pass's log", 1},
        {"encode " + y4m + out + " --via library --mode pass1 --log /nonexistent/dir/x.log",
         "cannot write the first-pass log /nonexistent/dir/x.log", 1},
        {"encode " + y4m + " -o /nonexistent/dir/x.avi --via library", "cannot write /nonexistent/dir/x.avi", 1},
        {"encode " + y4m + " -o /nonexistent/dir/x.avi", "cannot write /nonexistent/dir/x.avi", 1},
    };
    for (const auto& c : cases) {
        std::remove(out.substr(4).c_str());
        const HostRun run = Host(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find("usage"), std::string::npos) << c.arguments;
        // An argument the host cannot use stops it before any work.
        struct stat info {};
        if (c.status == 2) {
            EXPECT_NE(stat(out.substr(4).c_str(), &info), 0) << c.arguments;
        }
    }
}

// Every y4m fault gets its own message naming the picture, and a failing
// status, except a short last picture after whole ones: a warning, and only
// the whole pictures are coded.
TEST_F(KeloHostProgram, Y4MInputFaultsAreSaidWithThePicture)
{
    const int w = 32, h = 16;
    // Noise, so that no picture is skipped and each gives FFmpeg a picture.
    const std::string picture = NoiseY4M(w, h, 1).substr(Y4MHeader(w, h).size() + 6);
    const std::string two = Y4MHeader(w, h) + "FRAME\n" + picture + "FRAME\n" + picture;
    const struct {
        const char* name;
        std::string input, message;
        int status;
        int pictures;  // in the file afterwards; -1: no file
    } cases[] = {
        {"ten bits", "YUV4MPEG2 W32 H16 F25:1 C420p10\n" + std::string("FRAME\n") + picture + picture,
         "C420p10: only 8-bit 4:2:0 pictures are read", 1, -1},
        {"no newline", "YUV4MPEG2 W32 H16 F25:1 C420jpeg", "the y4m header has no end of line", 1, -1},
        {"long header", "YUV4MPEG2 W32 H16 X" + std::string(5000, 'x') + "\n", "longer than 4096 bytes", 1, -1},
        {"wrapping width", "YUV4MPEG2 W4294967328 H16 F25:1\nFRAME\n" + picture,
         "W4294967328: the picture width runs from 1 to 8191", 1, -1},
        {"too wide", "YUV4MPEG2 W8192 H16 F25:1\nFRAME\n" + picture, "W8192: the picture width runs from 1 to 8191",
         1, -1},
        {"wrapping rate", "YUV4MPEG2 W32 H16 F99999999999:1\n", "F99999999999:1: the rate is", 1, -1},
        {"no pictures", Y4MHeader(w, h), "no picture was coded", 1, -1},
        {"bad marker", two + "FRAMX\n" + picture, "picture 2 of standard input: expected a FRAME marker", 1, 2},
        {"frames larger than the header says", two + "abc", "picture 2 of standard input: expected a FRAME marker",
         1, 2},
        {"short last picture", two + "FRAME\n" + picture.substr(0, 100),
         "warning: picture 2 of standard input is short: 100 of 768 bytes; it is not coded", 0, 2},
        {"nothing whole", Y4MHeader(w, h) + "FRAME\n" + picture.substr(0, 10), "no picture was coded", 1, -1},
    };
    // A rate of one picture in 68 years: the add-on's start times, picture x
    // 1000000 x 2147483647 / 1, do not wrap (the sanitizer build would stop).
    const std::string slow = Scratch(".m4v");
    const std::string clip = NoiseY4M(w, h, 6);
    const HostRun stamped =
        Host("encode - -o " + slow, "YUV4MPEG2 W32 H16 F1:2147483647" + clip.substr(clip.find('\n')));
    EXPECT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_NE(stamped.err.find("6 pictures through kelo.encoder"), std::string::npos) << stamped.err;

    // Both encode paths read through the same reader: the add-on's takes
    // the cases that end differently (a failure after coded pictures, a
    // warning, nothing coded), so that the test stays cheap under an emulator.
    for (const auto& c : cases) {
        const bool both = c.pictures == 2 || std::strcmp(c.name, "no pictures") == 0;
        for (const char* via : {" --via library", ""}) {
            if (!*via && !both)
                continue;
            SCOPED_TRACE(std::string(c.name) + via);
            const std::string out = Scratch(".avi");
            std::remove(out.c_str());
            const HostRun run = Host("encode - -o " + out + via, c.input);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            struct stat info {};
            if (c.pictures < 0)
                EXPECT_NE(stat(out.c_str(), &info), 0);
            else
                EXPECT_EQ(Packets(out), size_t(c.pictures));
        }
    }
}

// The packets go to the file as they come: ten times the pictures take no
// more memory (noise, so every VOP is as large as it gets: 300 of them come
// to some 8 MB).
TEST_F(KeloHostProgram, MemoryStaysFlatWithTheStreamLength)
{
    const std::string shortClip = NoiseY4M(176, 144, 30), longClip = NoiseY4M(176, 144, 300);
    for (const char* via : {" --via library --quant 1", " --quality 1"}) {
        SCOPED_TRACE(via);
        const std::string out = Scratch(".avi");
        const HostRun few = Host("encode - -o " + out + via, shortClip);
        ASSERT_EQ(few.status, 0) << few.err;
        const HostRun many = Host("encode - -o " + out + via, longClip);
        ASSERT_EQ(many.status, 0) << many.err;
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        ASSERT_GT(info.st_size, 6 << 20) << "the long stream should be large enough to show";
        EXPECT_LT(many.peakKiB - few.peakKiB, 2 * 1024) << few.peakKiB << " KiB for 30 pictures, " << many.peakKiB
                                                        << " KiB for 300";
    }
}

// Ctrl-C (or SIGTERM) while an endless input arrives through a FIFO: the host
// stops reading, codes what it holds, finishes the container and says how
// many pictures it holds; FFmpeg plays the file.
TEST_F(KeloHostProgram, InterruptedEncodeLeavesAFileFFmpegPlays)
{
    const std::string fifo = Scratch("_fifo.y4m");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* via;
        int signal;
        const char* extension;
    } cases[] = {{" --via library --bframes", SIGINT, ".avi"}, {" --param 3=1", SIGTERM, ".mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        const std::string out = Scratch(c.extension), err = Scratch(".err");
        std::remove(out.c_str());
        const std::string feed = "ffmpeg -nostdin -v quiet -re -f lavfi -i testsrc2=s=64x48:r=25 -pix_fmt yuv420p "
                                 "-f yuv4mpegpipe -y " + fifo + " & exec " + KELO_HOST_COMMAND + " encode " + fifo +
                                 " -o " + out + c.via + " > /dev/null 2> " + err;
        const pid_t pid = fork();
        if (pid == 0) {
            // The feeder and the host in a group of their own, so that the
            // feeder goes with the test.
            setpgid(0, 0);
            signal(SIGPIPE, SIG_DFL);
            execl("/bin/sh", "sh", "-c", feed.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        // The host is ready for the signal once it has opened its file (on a
        // loaded machine that can take a while); then a few seconds.
        struct stat info {};
        for (int wait = 0; wait < 600 && stat(out.c_str(), &info) != 0; wait++)
            usleep(100000);
        sleep(2);
        kill(pid, c.signal);
        int raw = 0;
        waitpid(pid, &raw, 0);
        // A feeder still waiting for a reader (the host did not open the
        // FIFO) is let go.
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        kill(-pid, SIGKILL);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal);
        const std::string said = Slurp(err);
        const size_t at = said.find("interrupted: " + out + " holds ");
        ASSERT_NE(at, std::string::npos) << said;
        const long held = std::atol(said.c_str() + at + std::strlen("interrupted: ") + out.size() + 7);
        EXPECT_GT(held, 0);
        EXPECT_EQ(Packets(out), size_t(held)) << said;
        const std::vector<std::string> played = FrameMd5(out, "-err_detect explode");
        EXPECT_GT(played.size(), size_t(held) * 9 / 10) << said;
        for (const std::string& line : played)
            ASSERT_EQ(line.size(), 34u) << "FFmpeg: " << line;  // " " + 32 hex digits + newline
    }
}

// Pictures to standard output feed FFmpeg, with the add-ons' and the
// library's lines kept out of them; an FFmpeg AVI (FourCC FMP4) plays
// through the library, bit for bit as FFmpeg decodes it, and the add-ons'
// refusal names the ways out. --frames and --seek give exactly the pictures
// asked for on a B-VOP stream, and a seek past its end is refused.
TEST_F(KeloHostProgram, PipesFMP4SeekAndFrames)
{
    const std::string avi = Scratch(".avi");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=96x64:r=25 -frames:v 12 -c:v mpeg4 "
                           "-bf 2 -q:v 4 -y " + avi).c_str()),
              0);
    ASSERT_NE(Slurp(avi).find("FMP4"), std::string::npos);
    const std::vector<std::string> want = FrameMd5(avi, "-idct int -flags +bitexact");
    ASSERT_EQ(want.size(), 12u);

    for (const char* via : {"--via library --idct reference", "--api haiku", "--api beos"}) {
        SCOPED_TRACE(via);
        const std::string pictures = Scratch(".y4m");
        if (std::string(via).find("library") == std::string::npos) {
            const HostRun refused = Host("decode " + avi + " " + via + " -o " + pictures);
            EXPECT_NE(refused.status, 0);
            EXPECT_NE(refused.err.find("'FMP4'"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("--via library"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("ffmpeg -i IN -c copy -tag:v DX50 OUT.avi"), std::string::npos) << refused.err;
            continue;
        }
        EXPECT_EQ(Md5Lines(std::string(KELO_HOST_COMMAND) + " decode " + avi + " " + via +
                           " -o - 2>/dev/null | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f framemd5 - 2>&1"),
                  want);

        // Standard input ("-", or libavformat's "pipe:") is read once, and
        // every picture of it decoded.
        for (const char* in : {"-", "pipe:"}) {
            const HostRun piped = Host(std::string("decode ") + in + " " + via + " -o " + pictures, Slurp(avi));
            EXPECT_EQ(piped.status, 0) << in << "\n" << piped.err;
            EXPECT_EQ(FrameMd5(pictures), want) << in;
        }

        const HostRun four = Host("decode " + avi + " " + via + " --frames 4 -o " + pictures);
        EXPECT_EQ(four.status, 0) << four.err;
        EXPECT_EQ(FrameMd5(pictures), std::vector<std::string>(want.begin(), want.begin() + 4));
        const HostRun sought = Host("decode " + avi + " " + via + " --seek 5 --frames 3 -o " + pictures);
        EXPECT_EQ(sought.status, 0) << sought.err;
        EXPECT_EQ(FrameMd5(pictures), std::vector<std::string>(want.begin() + 5, want.begin() + 8));
    }
    // The add-on path's --frames on the same B-VOP stream, retagged.
    const std::string xvid = Scratch("_xvid.avi"), out = Scratch("_xvid.y4m");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i " + avi + " -c copy -tag:v XVID -y " + xvid).c_str()), 0);
    const HostRun played = Host("decode " + xvid + " --frames 5 -o " + out);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(FrameMd5(out).size(), 5u);
    const HostRun piped = Host("decode - -o " + out, Slurp(xvid));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(FrameMd5(out).size(), 12u);
    // Through the add-on to standard output: its own lines go to standard
    // error, and FFmpeg reads every picture of the pipe.
    EXPECT_EQ(Md5Lines(std::string(KELO_HOST_COMMAND) + " decode " + xvid +
                       " -o - 2>/dev/null | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f framemd5 - 2>&1")
                  .size(),
              12u);
    // The end of the track is the media kit's end-of-stream code, and the
    // add-on's line names it.
    const HostRun whole = Host("decode " + xvid + " -o " + out);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.err.find("GetNextChunk failed, End of stream (B_LAST_BUFFER_ERROR)"), std::string::npos)
        << whole.err;
    EXPECT_EQ(whole.err.find("Unknown error"), std::string::npos) << whole.err;
    // A seek past the end is refused on every path, before any file is
    // written through an add-on.
    for (const char* via : {"--api haiku", "--api beos", "--via library"}) {
        std::remove(out.c_str());
        const HostRun past = Host("decode " + xvid + " " + via + " --seek 12 -o " + out);
        EXPECT_EQ(past.status, 2) << via << "\n" << past.err;
        EXPECT_NE(past.err.find("--seek 12: the track holds 12 places (0 to 11)"), std::string::npos)
            << via << past.err;
    }
}

// A small MPEG-4 track with B-VOPs in AVI, tagged XVID so that the add-ons
// take it: count pictures of 96x64. False when FFmpeg fails.
bool MakeXvidAvi(const std::string& path, int count)
{
    return std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=96x64:r=25 -frames:v " +
                        std::to_string(count) + " -c:v mpeg4 -bf 1 -q:v 4 -vtag XVID -y " + path)
                           .c_str()) == 0;
}

// The file next to kelo-host (the add-ons are built there).
std::string NextToHost(const std::string& name)
{
    const std::string command = KELO_HOST_COMMAND;
    const std::string host = command.substr(command.rfind(' ') == std::string::npos ? 0 : command.rfind(' ') + 1);
    return host.substr(0, host.rfind('/') + 1) + name;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Standard output carries the command's product and nothing else: the
// format list, the parameter list, the panel's lines, the pictures of
// "-o -". The add-ons' and the library's own lines go to standard error on
// every command.
TEST_F(KeloHostProgram, StandardOutputCarriesOnlyTheProduct)
{
    const std::string avi = Scratch(".avi"), y4m = Scratch(".y4m"), out = Scratch("_out.y4m"),
                      encoded = Scratch("_out.avi");
    ASSERT_TRUE(MakeXvidAvi(avi, 6));
    WriteFile(y4m, NoiseY4M(32, 32, 3));

    const HostRun formats = Host("formats");
    EXPECT_EQ(formats.status, 0) << formats.err;
    EXPECT_NE(formats.out.find("  avi        DIVX"), std::string::npos) << formats.out;
    EXPECT_EQ(formats.err.find("DIVX"), std::string::npos) << formats.err;
    EXPECT_NE(formats.err.find("registering for 91 formats"), std::string::npos) << formats.err;

    // Commands that write a file say everything on standard error.
    for (const std::string& arguments :
         {"decode " + avi + " -o " + out, "decode " + avi + " --api beos -o " + out,
          "decode " + avi + " --via library -o " + out, "encode " + y4m + " -o " + encoded,
          "encode " + y4m + " --via library -o " + encoded}) {
        const HostRun run = Host(arguments);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find("Initialising INTEL"), std::string::npos) << arguments << "\n" << run.err;
    }
    // The lists on standard output, the add-on's lines beside them on
    // standard error.
    const struct {
        const char* arguments;
        const char* product;
    } lists[] = {{"params", "id\tgroup\tname\tkind\trange\tvalue\n"}, {"panel", "read\tmode\t"}};
    for (const auto& list : lists) {
        const HostRun run = Host(list.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(list.product), std::string::npos) << list.arguments << "\n" << run.out;
        EXPECT_EQ(run.out.find("registered"), std::string::npos) << list.arguments;
        EXPECT_NE(run.err.find("kelo encoder (kelo MPEG-4 "), std::string::npos) << run.err;
    }
    // Pictures to standard output: the y4m stream alone, header and frames.
    const size_t frames422 = 6 * (6 + 96 * 64 * 2), frames420 = 6 * (6 + 96 * 64 * 3 / 2);
    for (const auto& [via, bytes] : {std::pair<const char*, size_t>{"", frames422}, {" --via library", frames420}}) {
        const HostRun run = Host("decode " + avi + via + " -o -");
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out.rfind("YUV4MPEG2 W96 H64 ", 0), 0u) << via << run.out.substr(0, 200);
        EXPECT_EQ(run.out.size() - run.out.find('\n') - 1, bytes) << via;
        EXPECT_NE(run.err.find("Initialising INTEL"), std::string::npos) << via;
    }
}

// An output that is the same file as an input (by device and inode: another
// name of it too) is refused before anything is opened for writing, on every
// command and path, naming both; the input stays as it was. So is a decode
// into a container's name, with the way to one.
TEST_F(KeloHostProgram, AnOutputThatIsAnInputIsRefused)
{
    const std::string avi = Scratch(".avi"), y4m = Scratch(".y4m"), aliasOfAvi = Scratch("_alias.y4m"),
                      aliasOfY4M = Scratch("_alias.avi"), bgraBase = Scratch("_clip"),
                      bgraNamed = Scratch("_clip_96x64.bgra"), log = Scratch("_log.avi"),
                      decoder = Scratch("_decoder"), encoder = Scratch("_encoder");
    ASSERT_TRUE(MakeXvidAvi(avi, 4));
    WriteFile(y4m, NoiseY4M(32, 32, 2));
    WriteFile(log, "a first-pass log");
    // Other names of the same files.
    for (const auto& [file, alias] : {std::pair{avi, aliasOfAvi}, std::pair{y4m, aliasOfY4M}}) {
        std::remove(alias.c_str());
        ASSERT_EQ(link(file.c_str(), alias.c_str()), 0) << alias;
    }
    // An AVI under the name a BGRA decode of it writes.
    WriteFile(bgraNamed, Slurp(avi));
    WriteFile(decoder, Slurp(NextToHost("kelo_decoder")));
    WriteFile(encoder, Slurp(NextToHost("kelo.encoder")));
    const struct {
        std::string arguments, input;
    } cases[] = {
        {"decode " + avi + " -o " + avi, avi},
        {"decode " + avi + " --api beos -o " + avi, avi},
        {"decode " + avi + " --via library -o " + avi, avi},
        {"decode " + avi + " --via library -o " + aliasOfAvi, avi},
        {"decode " + bgraNamed + " --layout rgb32 -o " + bgraBase, bgraNamed},
        {"decode " + avi + " --addon " + decoder + " -o " + decoder, decoder},
        {"encode " + y4m + " -o " + aliasOfY4M, y4m},
        {"encode " + y4m + " --via library -o " + aliasOfY4M, y4m},
        {"encode " + y4m + " --via library --mode pass1 --log " + y4m + " -o " + Scratch("_pass1.avi"), y4m},
        {"encode " + y4m + " --via library --mode pass2 --kbps 100 --log " + log + " -o " + log, log},
        {"encode " + y4m + " --panel mode=pass2,kbytes=10,log=" + log + " -o " + log, log},
        {"encode " + y4m + " --panel mode=pass2,kbytes=10,dialog=" + log + " -o " + log, log},
        {"encode " + y4m + " --panel mode=pass1,log=" + y4m + " -o " + Scratch("_pass1.avi"), y4m},
        {"panel --addon " + encoder + " --png " + encoder, encoder},
        // The add-ons next to the host, on the paths that load none of
        // them or another one.
        {"decode " + avi + " --via library -o " + NextToHost("kelo_decoder"), NextToHost("kelo_decoder")},
        {"decode " + avi + " --api beos -o " + NextToHost("kelo_decoder"), NextToHost("kelo_decoder")},
        {"encode " + y4m + " --via library --mode pass1 --log " + NextToHost("kelo.encoder"),
         NextToHost("kelo.encoder")},
    };
    std::map<std::string, std::string> original;
    for (const auto& c : cases)
        original[c.input] = Slurp(c.input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Each case from the file as it was (in place: its other names stay).
        const std::string& before = original[c.input];
        ASSERT_FALSE(before.empty());
        // An add-on other programs may have loaded is written only where
        // it changed.
        if (Slurp(c.input) != before)
            WriteFile(c.input, before);
        const HostRun run = Host(c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("is the same file as"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.input), std::string::npos) << run.err;
        EXPECT_TRUE(Slurp(c.input) == before) << "the input changed";
        if (Slurp(c.input) != before)
            WriteFile(c.input, before);
    }

    for (const char* name : {"_out.MP4", "_out.mkv"}) {
        const std::string container = Scratch(name);
        std::remove(container.c_str());
        const HostRun run = Host("decode " + avi + " -o " + container);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("decode writes y4m pictures (raw BGRA with --layout rgb32), not a container"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("-o - | ffmpeg -i - -pix_fmt yuv420p " + container), std::string::npos) << run.err;
        struct stat info {};
        EXPECT_NE(stat(container.c_str(), &info), 0) << container;
    }
}

// decode says why a file cannot be opened or written, in libavformat's or
// the system's words.
TEST_F(KeloHostProgram, DecodeSaysWhyAFileCannotBeOpenedOrWritten)
{
    const std::string avi = Scratch(".avi"), missing = Scratch("_missing.avi");
    ASSERT_TRUE(MakeXvidAvi(avi, 2));
    // Through the add-on and the library: the same file code serves both,
    // a failed open and a failed write are taken once each way.
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"decode " + missing + " -o " + Scratch(".y4m"), "cannot open " + missing + ": No such file or directory"},
        {"decode " + avi + " -o /nonexistent/dir/x.y4m",
         "cannot write /nonexistent/dir/x.y4m: No such file or directory"},
        {"decode " + avi + " --via library -o /dev/full", "cannot write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
    }
}

// A second Ctrl-C (or SIGTERM) ends the host at once: it says that the file
// it was writing is left unfinished, and names it.
TEST_F(KeloHostProgram, ASecondSignalNamesTheUnfinishedFile)
{
    const std::string clip = NoiseY4M(32, 32, 2);
    for (const char* via : {"", " --via library"}) {
        SCOPED_TRACE(via);
        const std::string out = Scratch(".avi"), err = Scratch(".err");
        std::remove(out.c_str());
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const std::string command =
            std::string("exec ") + KELO_HOST_COMMAND + " encode - -o " + out + via + " > /dev/null 2> " + err;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        // Two pictures, then the input waits: the host has opened its file
        // and blocks on reading when both signals come.
        ASSERT_EQ(write(in[1], clip.data(), clip.size()), ssize_t(clip.size()));
        struct stat info {};
        for (int wait = 0; wait < 600 && stat(out.c_str(), &info) != 0; wait++)
            usleep(100000);
        usleep(300000);
        SignalTwice(pid, SIGINT, SIGTERM);
        int raw = 0;
        waitpid(pid, &raw, 0);
        close(in[1]);
        ASSERT_TRUE(WIFSIGNALED(raw)) << "exit status " << WEXITSTATUS(raw);
        const std::string said = Slurp(err);
        EXPECT_NE(said.find("kelo-host: stopped at once by a second signal: " + out + " is left unfinished"),
                  std::string::npos)
            << said;
    }
}

// A y4m input is known by its first bytes wherever it comes from (a name
// in capitals, /dev/stdin, a FIFO); raw frames stay what --size and
// --pix-fmt say, from a pipe too; the library path sends raw frames to the
// add-on path, and a y4m input refuses --size on both paths.
TEST_F(KeloHostProgram, Y4MIsKnownByItsSignature)
{
    const std::string clip = NoiseY4M(32, 32, 3);
    const std::string upper = Scratch(".Y4M"), raw = Scratch(".yuv"), fifo = Scratch("_fifo");
    WriteText(upper, clip);
    std::string frames;
    for (size_t at = clip.find("FRAME\n"); at != std::string::npos; at = clip.find("FRAME\n", at + 6))
        frames += clip.substr(at + 6, 32 * 32 * 3 / 2);
    WriteText(raw, frames);
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = " -o " + Scratch(".avi");
    const struct {
        std::string arguments, input, message;
        int status;
    } cases[] = {
        {"encode " + upper + out, "", "3 pictures through kelo.encoder", 0},
        {"encode /dev/stdin" + out, clip, "3 pictures through kelo.encoder", 0},
        {"encode " + fifo + out, "", "3 pictures through kelo.encoder", 0},
        {"encode - --size 32x32 --pix-fmt i420" + out, frames, "3 pictures through kelo.encoder", 0},
        {"encode " + raw + " --via library" + out, "",
         raw + " is not a YUV4MPEG2 file (it does not start with \"YUV4MPEG2 \"); --via library reads y4m only: "
               "raw frames go through the add-on path",
         1},
        {"encode " + raw + out, "", "so it is read as raw frames: raw input needs --size WxH", 2},
        {"encode /dev/stdin --size 32x32 --pix-fmt i420" + out, clip,
         "--size, --pix-fmt and --fps are for raw frames; /dev/stdin is a y4m file", 2},
        {"encode " + upper + " --via library --size 32x32" + out, "",
         "--size, --pix-fmt and --fps are for raw frames, which go through the add-on path", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const bool feed = c.arguments.find(fifo) != std::string::npos;
        if (feed) {
            ASSERT_EQ(std::system(("cat " + upper + " > " + fifo + " &").c_str()), 0);
        }
        const HostRun run = Host(c.arguments, c.input);
        // A writer still waiting for a reader (the host did not open the
        // FIFO) is let go.
        if (feed)
            close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// The summaries of both paths give the same figures for the same stream,
// with the mean QP of the coded VOPs only, and say why pictures were
// skipped: a constant-bit-rate encode of noise, whose buffer runs over at
// the highest quantiser allowed. FFmpeg shows no picture for a skipped VOP.
TEST_F(KeloHostProgram, SummariesGiveTheCodedPicturesFiguresAndWhyOthersWereSkipped)
{
    const std::string y4m = Scratch(".y4m"), library = Scratch("_library.m4v"), addon = Scratch("_addon.m4v");
    WriteText(y4m, NoiseY4M(176, 144, 12));
    // 1024 kbit/s is the panel's 125 KBytes/s.
    const HostRun lib =
        Host("encode " + y4m + " -o " + library + " --via library --defaults --mode cbr --kbps 1024 --max-quant 12");
    const HostRun add = Host("encode " + y4m + " -o " + addon + " --panel mode=cbr,kbytes=125,maxq=12");
    ASSERT_EQ(lib.status, 0) << lib.err;
    ASSERT_EQ(add.status, 0) << add.err;
    ASSERT_TRUE(ReadFileBytes(library) == ReadFileBytes(addon)) << "the two paths should code the same stream";
    const std::string figures = Figures(lib.err);
    ASSERT_NE(figures, "") << lib.err;
    EXPECT_EQ(Figures(add.err), figures) << add.err;
    long i = 0, p = 0, b = 0, skipped = 0;
    ASSERT_EQ(std::sscanf(figures.c_str() + figures.find("; I "), "; I %ld P %ld B %ld skipped %ld", &i, &p, &b,
                          &skipped),
              4)
        << figures;
    EXPECT_GT(skipped, 0) << figures;
    EXPECT_EQ(i + p + b + skipped, 12) << figures;
    EXPECT_EQ(FrameMd5(library).size(), size_t(i + p + b)) << figures;
    EXPECT_NE(lib.err.find(std::to_string(skipped) + " pictures were skipped"), std::string::npos) << lib.err;
    EXPECT_NE(lib.err.find("because the constant bit rate's buffer ran over at QP 12, the highest quantiser allowed "
                           "(--max-quant raises it)"),
              std::string::npos)
        << lib.err;
    EXPECT_NE(add.err.find("buffer ran over at QP 12, the highest quantiser allowed (the panel's maxq raises it)"),
              std::string::npos)
        << add.err;
}

// Every summary and note counts in pictures, and one of anything is said in
// the singular: a one-picture encode on both paths (and its first pass's
// log), its decode on the three paths, a seek past its end, and a time line
// with one picture missing.
TEST_F(KeloHostProgram, OneOfAnythingIsSaidInTheSingular)
{
    const std::string y4m = Scratch(".y4m"), avi = Scratch(".avi"), m4v = Scratch(".m4v"), log = Scratch(".log"),
                      out = Scratch("_out.y4m"), gap = Scratch("_gap.mkv");
    WriteText(y4m, NoiseY4M(32, 32, 1));
    const HostRun addon = Host("encode " + y4m + " -o " + avi);
    EXPECT_NE(addon.err.find("kelo-host: 1 picture through kelo.encoder into 1 VOP: "), std::string::npos) << addon.err;
    const HostRun library = Host("encode " + y4m + " -o " + m4v + " --via library");
    EXPECT_NE(library.err.find("kelo-host: 1 picture, "), std::string::npos) << library.err;
    const HostRun pass = Host("encode " + y4m + " --via library --mode pass1 --log " + log);
    EXPECT_NE(pass.err.find("; log " + log + " of 1 record;"), std::string::npos) << pass.err;
    for (const HostRun& run : {addon, library, pass})
        EXPECT_NE(run.err.find(" pictures/s"), std::string::npos) << run.err;
    for (const char* path : {"--api haiku", "--api beos", "--via library"}) {
        SCOPED_TRACE(path);
        const HostRun run = Host("decode " + avi + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("kelo-host: 1 picture from 1 place on the track into "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; 0 decode errors\n"), std::string::npos) << run.err;
        if (std::string(path) != "--via library") {
            EXPECT_NE(run.err.find("; 1 time stamp checked, 0 wrong; "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(" pictures/s; "), std::string::npos) << run.err;
        }
        const HostRun past = Host("decode " + avi + " " + path + " --seek 1 -o " + out);
        EXPECT_NE(past.err.find("--seek 1: the track holds 1 place (0)\n"), std::string::npos) << past.err;
        for (const HostRun& said : {run, past})
            EXPECT_EQ(said.err.find(" frames"), std::string::npos) << said.err;
    }
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=32x32:r=25 -frames:v 6 -vf "
                           "select='not(eq(n\\,3))' -fps_mode passthrough -c:v mpeg4 -y " + gap).c_str()),
              0);
    const HostRun gapped = Host("decode " + gap + " -o " + out);
    EXPECT_NE(gapped.err.find(" has a gap of 1 picture's time (0.04 s)"), std::string::npos) << gapped.err;
}

// --bframes allows B-VOPs: where the frame-type rule places none (noise),
// the summary says so and why, on both paths; where it places some, it
// says nothing. --help says it too.
TEST_F(KeloHostProgram, BFramesThatPlaceNoneAreExplained)
{
    const HostRun help = Host("--help");
    EXPECT_NE(help.out.find("--bframes"), std::string::npos);
    EXPECT_NE(help.out.find("allows B-VOPs, does not force them"), std::string::npos) << help.out;

    const std::string noise = Scratch("_noise.y4m"), smooth = Scratch("_smooth.y4m"), out = Scratch(".avi");
    WriteText(noise, NoiseY4M(32, 32, 5));
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 10 -pix_fmt yuv420p "
                           "-y " + smooth).c_str()),
              0);
    // The same smooth pictures at a rate whose pictures lie 32,768 ticks
    // apart: two of them are beyond a B-VOP's reach.
    std::string slow = Slurp(smooth);
    const size_t rate = slow.find(" F25:1 ");
    ASSERT_NE(rate, std::string::npos);
    slow.replace(rate, 7, " F65535:32768 ");
    const std::string slowPath = Scratch("_slow.y4m");
    WriteText(slowPath, slow);
    const std::string rule = "allows B-VOPs and none was coded: the frame-type rule places a B-VOP only where";
    const std::string reach = "allows B-VOPs and none was coded: at this frame rate two pictures lie more than 65535";
    const struct {
        std::string arguments;
        std::string note;  // empty: B-VOPs are coded
    } cases[] = {
        {"encode " + noise + " -o " + out + " --via library --bframes", rule},
        {"encode " + noise + " -o " + out + " --param 3=1", rule},
        {"encode " + smooth + " -o " + out + " --via library --bframes", ""},
        {"encode " + slowPath + " -o " + out + " --via library --bframes", reach},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.arguments);
        ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err.find(" B 0 ") != std::string::npos, !c.note.empty()) << run.err;
        EXPECT_EQ(run.err.find("allows B-VOPs and none was coded") != std::string::npos, !c.note.empty())
            << c.arguments << "\n" << run.err;
        if (!c.note.empty()) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << c.arguments << "\n" << run.err;
        }
    }
}

// A y4m marked interlaced is coded as progressive pictures, and the host
// says so once; a progressive one gets no word.
TEST_F(KeloHostProgram, InterlacedInputIsSaidOnce)
{
    const std::string picture = NoiseY4M(32, 16, 1).substr(Y4MHeader(32, 16).size());
    for (const char* tag : {"It", "Ib", "Im", "Ip"}) {
        const std::string clip = "YUV4MPEG2 W32 H16 F25:1 " + std::string(tag) + " C420jpeg\n" + picture + picture;
        // Both paths read through the same reader: the add-on's takes one.
        for (const char* via : {" --via library", ""}) {
            if (!*via && tag[1] != 't')
                continue;
            SCOPED_TRACE(std::string(tag) + via);
            const HostRun run = Host("encode - -o " + Scratch(".m4v") + via, clip);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(Occurrences(run.err, "interlaced"), tag[1] == 'p' ? 0u : 1u) << run.err;
            if (tag[1] != 'p') {
                EXPECT_NE(run.err.find("standard input is marked interlaced (" + std::string(tag) +
                                       "): its pictures are coded as progressive frames"),
                          std::string::npos)
                    << run.err;
            }
        }
    }
}

// A first pass writes its log: with -o /dev/null or without -o it writes
// no other file (and leaves /dev/null as it is); a file it does write is
// said to be for the second pass, not for playing, unless --full-first-pass
// made it a whole stream.
TEST_F(KeloHostProgram, FirstPassGoesWithoutAFileToPlay)
{
    const std::string y4m = Scratch(".y4m"), log = Scratch(".log"), out = Scratch(".avi");
    WriteText(y4m, NoiseY4M(32, 32, 4));
    for (const std::string& via : {" --via library --mode pass1 --log " + log, " --panel mode=pass1,log=" + log}) {
        for (const char* output : {" -o /dev/null", ""}) {
            SCOPED_TRACE(via + output);
            std::remove(log.c_str());
            const HostRun run = Host("encode " + y4m + output + via);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadFileBytes(log).size(), 4u * 20) << run.err;
            EXPECT_EQ(run.err.find("first-pass file"), std::string::npos) << run.err;
            struct stat info {};
            ASSERT_EQ(stat("/dev/null", &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
        }
        const HostRun written = Host("encode " + y4m + " -o " + out + via);
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_NE(written.err.find(out + " is a first-pass file, not for playing"), std::string::npos) << written.err;
    }
    const HostRun full = Host("encode " + y4m + " -o " + out + " --via library --mode pass1 --full-first-pass --log " +
                              log);
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.err.find("first-pass file"), std::string::npos) << full.err;
    EXPECT_EQ(FrameMd5(out, "-err_detect explode").size(), 4u);
}

// Before a second pass aims above the rate of its log's first pass (which
// it cannot go past), or below what the log's pictures come to at the
// coarsest quantisers the pass uses (which it cannot go under), both rates
// are said, on both paths; a target between the two gets no word.
TEST_F(KeloHostProgram, SecondPassOutOfReachSaysBothRates)
{
    const std::string y4m = Scratch(".y4m"), log = Scratch(".log"), out = Scratch(".avi");
    WriteText(y4m, NoiseY4M(64, 64, 4));
    ASSERT_EQ(Host("encode " + y4m + " -o " + out + " --via library --mode pass1 --log " + log).status, 0);
    // The log's own rate: its records' VOP sizes at 25 pictures a second.
    const std::vector<uint8_t> records = ReadFileBytes(log);
    ASSERT_EQ(records.size(), 4u * 20);
    double bytes = 0;
    for (size_t at = 0; at < records.size(); at += 20)
        bytes += records[at] | records[at + 1] << 8 | records[at + 2] << 16 | uint32_t(records[at + 3]) << 24;
    const double logKbps = bytes * 8 * 25 / 4 / 1000;
    char logRate[32];
    std::snprintf(logRate, sizeof logRate, "%.1f kbit/s", logKbps);
    const struct {
        std::string settings, target, side;  // side empty: no word
    } cases[] = {
        {" --via library --mode pass2 --kbps 100000 --log " + log, "100000.0 kbit/s", "above"},
        {" --panel mode=pass2,kbytes=500,log=" + log, "4096.0 kbit/s", "above"},
        // Well above the least (a third of the log's rate is within a fifth
        // of what this noise comes to at the coarsest, which is said as near).
        {" --via library --mode pass2 --kbps " + std::to_string(int(logKbps / 2)) + " --log " + log, "", ""},
        {" --via library --mode pass2 --kbps 10 --log " + log, "10.0 kbit/s", "below"},
        {" --panel mode=pass2,kbytes=1,log=" + log, "8.2 kbit/s", "below"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host("encode " + y4m + " -o " + out + c.settings);
        EXPECT_EQ(run.status, 0) << c.settings << "\n" << run.err;
        const size_t at = run.err.find("warning: the second pass aims at ");
        if (c.side.empty()) {
            EXPECT_EQ(at, std::string::npos) << run.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.settings << "\n" << run.err;
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        if (c.side == "above") {
            EXPECT_NE(line.find(c.target + ", above the " + logRate + " of the first pass that wrote " + log),
                      std::string::npos)
                << line;
            continue;
        }
        // The rate it can reach lies between the target and the first pass's.
        const std::string lead = c.target + ", below the about ";
        ASSERT_NE(line.find(lead), std::string::npos) << line;
        const double least = std::atof(line.c_str() + line.find(lead) + lead.size());
        EXPECT_GT(least, std::atof(c.target.c_str())) << line;
        EXPECT_LT(least, logKbps) << line;
        EXPECT_NE(line.find(" kbit/s that the pictures of the first pass that wrote " + log +
                            " come to at the coarsest quantisers a second pass uses"),
                  std::string::npos)
            << line;
        // Said before coding; the note after it finds the stream above the
        // target.
        const size_t note = run.err.find("note: the stream came out at ");
        ASSERT_NE(note, std::string::npos) << run.err;
        EXPECT_GT(note, at);
        EXPECT_NE(run.err.find("above the target of " + c.target, note), std::string::npos) << run.err;
    }
}

// The add-on's second pass with a log it cannot use names the log and what
// is wrong with it, as the library path does, not the add-on's status.
TEST_F(KeloHostProgram, AddonSecondPassNamesItsLog)
{
    const std::string y4m = Scratch(".y4m"), out = Scratch(".avi");
    const std::string missing = Scratch("_missing.log"), cut = Scratch("_cut.log"), shorter = Scratch("_short.log");
    WriteText(y4m, NoiseY4M(32, 32, 4));
    std::remove(missing.c_str());
    WriteText(cut, std::string(30, '\0'));
    ASSERT_EQ(Host("encode " + y4m + " -o " + out + " --frames 2 --via library --mode pass1 --log " + shorter).status, 0);
    const struct {
        std::string log, message;
    } cases[] = {
        {missing, "the second pass needs the first pass's log, and " + missing + " cannot be read"},
        {cut, "the second pass cannot use the first-pass log " + cut + ": it ends inside a record"},
        {shorter, "the second pass cannot use the first-pass log " + shorter +
                      ": the input has more pictures than the log has records"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host("encode " + y4m + " -o " + out + " --panel mode=pass2,kbytes=10,log=" + c.log);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("B_NO_MEMORY"), std::string::npos) << run.err;
    }
}

}  // namespace
