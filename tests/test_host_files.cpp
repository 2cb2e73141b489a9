// kelo-host and the files it is given: outputs that lead to standard output
// or name a container, a second pass's log that can be read only once, the
// system's own reason when a file cannot be read or written, and options
// that a command or mode would take without reading them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "be_test_support.h"
#include "host_program_support.h"

namespace {

// The host program's fixture, for these tests' own suite.
class KeloHostFiles : public KeloHostProgram {};

bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Host, for a command that could wait on itself: stopped after a minute,
// so that it fails the test instead of hanging it. Standard input is empty.
HostRun HostWithinAMinute(const std::string& arguments)
{
    const std::string base = ScratchBase(std::string("minute_") +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string command = "timeout -k 5 60 " + std::string(KELO_HOST_COMMAND) + " " + arguments +
                                " < /dev/null > " + base + ".out 2> " + base + ".err";
    const int raw = std::system(command.c_str());
    HostRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), Slurp(base + ".out"), Slurp(base + ".err"),
                0};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// A symbolic link at path to target, replacing whatever was there.
void Link(const std::string& target, const std::string& path)
{
    std::remove(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// An output name that leads to standard output gets the pictures there, as
// "-o -" does, not in standard error, where the host points descriptor 1
// (or, through an add-on, into the pipe that passes the add-on's lines on,
// which then never ends); encode and panel, which write files by name,
// refuse such a name.
TEST_F(KeloHostFiles, AnOutputThatLeadsToStandardOutputWritesThere)
{
    const std::string y4m = Scratch(".y4m"), avi = Scratch(".avi"), link = Scratch("_stdout.y4m"),
                      linkAvi = Scratch("_stdout.avi");
    WriteText(y4m, NoiseY4M(32, 32, 3));
    ASSERT_EQ(Host("encode " + y4m + " -o " + avi + " --via library").status, 0);
    Link("/dev/stdout", link);
    Link("/dev/stdout", linkAvi);
    const size_t pictures = 3 * (6 + 32 * 32 * 2);  // 4:2:2 through the add-on
    for (const std::string& output : {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), link}) {
        for (const char* via : {"", " --via library"}) {
            SCOPED_TRACE(output + via);
            const HostRun run = HostWithinAMinute("decode " + avi + via + " -o " + output);
            EXPECT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(run.out.rfind("YUV4MPEG2 W32 H32 ", 0), 0u) << run.out.substr(0, 100);
            if (!*via) {
                EXPECT_EQ(run.out.size() - run.out.find('\n') - 1, pictures);
            }
            EXPECT_EQ(run.err.find("YUV4MPEG2"), std::string::npos);
            EXPECT_EQ(run.err.find("FRAME"), std::string::npos);
        }
    }
    const struct {
        std::string arguments, message;
    } refused[] = {
        {"encode " + y4m + " -o " + linkAvi, "-o " + linkAvi + " leads to standard output"},
        {"encode " + y4m + " --via library --mode pass1 --log /proc/self/fd/1",
         "the first-pass log --log /proc/self/fd/1 leads to standard output"},
        {"panel --png /dev/stdout", "--png /dev/stdout leads to standard output"},
    };
    for (const auto& c : refused) {
        const HostRun run = Host(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
}

// decode writes y4m, so any name libavformat takes for a container is
// refused, with the pipe into ffmpeg as the way to one; names it takes for
// raw video (.yuv) and names it does not know (.bgra) are written.
TEST_F(KeloHostFiles, DecodeRefusesEveryContainerName)
{
    const std::string y4m = Scratch(".y4m"), avi = Scratch(".avi"), yuv = Scratch("_out.yuv"),
                      bgra = Scratch("_out_32x32.bgra");
    WriteText(y4m, NoiseY4M(32, 32, 2));
    ASSERT_EQ(Host("encode " + y4m + " -o " + avi + " --via library").status, 0);
    for (const char* name : {"_out.webm", "_out.ts", "_out.flv", "_out.nut", "_out.ogv", "_out.png", "_out.wav"}) {
        const std::string container = Scratch(name);
        std::remove(container.c_str());
        const HostRun run = Host("decode " + avi + " -o " + container);
        EXPECT_EQ(run.status, 2) << name << "\n" << run.err;
        EXPECT_NE(run.err.find("decode writes y4m pictures (raw BGRA with --layout rgb32), not a container; for "
                               "one, pipe the pictures into ffmpeg: kelo-host decode INPUT -o - | ffmpeg -i - "
                               "-pix_fmt yuv420p " + container),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists(container)) << name;
    }
    const HostRun raw = Host("decode " + avi + " --via library -o " + yuv);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(Slurp(yuv).size(), 2u * 32 * 32 * 3 / 2);  // raw planes, without y4m's header
    const HostRun rgb = Host("decode " + avi + " --layout rgb32 -o " + Scratch("_out"));
    EXPECT_EQ(rgb.status, 0) << rgb.err;
    EXPECT_EQ(Slurp(bgra).size(), 2u * 32 * 32 * 4);
}

// A writer that offers the log through a FIFO once (a loop of writers could
// hand a reader two copies in one go), in a process group of its own;
// killed with its group.
pid_t OfferThroughFifo(const std::string& log, const std::string& fifo)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        const std::string loop = "cat " + log + " > " + fifo + " 2> /dev/null";
        execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// A second pass's log that can be read only once, a FIFO or a pipe (here
// /dev/stdin, as <(...) gives /dev/fd/63), is read once, on both paths: the
// stream is the one the log's file gives, and the log's file is left as it
// was. A first-pass log that is a FIFO is refused before it could wait for
// a reader at every record.
TEST_F(KeloHostFiles, ASecondPassLogThatCanBeReadOnlyOnceIsReadOnce)
{
    const std::string y4m = Scratch(".y4m"), log = Scratch(".log"), fifo = Scratch("_fifo.log"),
                      want = Scratch("_want.avi"), out = Scratch(".avi");
    WriteText(y4m, NoiseY4M(32, 32, 4));
    ASSERT_EQ(Host("encode " + y4m + " -o /dev/null --via library --mode pass1 --log " + log).status, 0);
    const std::string records = Slurp(log);
    ASSERT_EQ(records.size(), 4u * 20);
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& pass : {std::string(" --via library --mode pass2 --kbps 40 --log "),
                                     std::string(" --panel mode=pass2,kbytes=5,log=")}) {
        ASSERT_EQ(Host("encode " + y4m + " -o " + want + pass + log).status, 0) << pass;
        const std::string wanted = Slurp(want);
        for (const bool throughFifo : {true, false}) {
            SCOPED_TRACE(pass + (throughFifo ? "FIFO" : "pipe"));
            std::remove(out.c_str());
            const pid_t writer = throughFifo ? OfferThroughFifo(log, fifo) : 0;
            // A FIFO offers the log once: a host that opened it again would
            // wait, and be stopped.
            const HostRun run = throughFifo ? HostWithinAMinute("encode " + y4m + " -o " + out + pass + fifo)
                                            : Host("encode " + y4m + " -o " + out + pass + "/dev/stdin", records);
            if (throughFifo) {
                kill(-writer, SIGKILL);
                waitpid(writer, nullptr, 0);
            }
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(Slurp(out) == wanted) << run.err;
            EXPECT_EQ(run.err.find("cannot be opened"), std::string::npos) << run.err;
            EXPECT_EQ(Slurp(log), records);
        }
    }
    for (const std::string& pass : {" --via library --mode pass1 --log " + fifo, " --panel mode=pass1,log=" + fifo}) {
        const HostRun run = HostWithinAMinute("encode " + y4m + " -o " + out + pass);
        EXPECT_EQ(run.status, 2) << pass << "\n" << run.err;
        EXPECT_NE(run.err.find(fifo + " is a FIFO or socket"), std::string::npos) << run.err;
    }
    EXPECT_EQ(Slurp(y4m), NoiseY4M(32, 32, 4));
}

// The panel's default log, "/boot/home/kelopasslog", is the home directory's
// kelopasslog: the first pass writes it (and its note says so), the second
// pass reads it, and an output that is that file is refused as the log.
TEST_F(KeloHostFiles, ThePanelsDefaultLogIsInTheHomeDirectory)
{
    const ScratchDirectory home;
    const ScopedHome scoped(home.path);
    const std::string y4m = Scratch(".y4m"), first = Scratch("_first.avi"), out = Scratch(".avi");
    const std::string log = home.path + "/kelopasslog";
    WriteText(y4m, NoiseY4M(32, 32, 4));
    const HostRun pass1 = Host("encode " + y4m + " --panel mode=pass1 -o " + first);
    ASSERT_EQ(pass1.status, 0) << pass1.err;
    EXPECT_NE(pass1.err.find("; log /boot/home/kelopasslog of 4 records;"), std::string::npos) << pass1.err;
    EXPECT_NE(pass1.err.find(" bytes (the log holds the pass)"), std::string::npos) << pass1.err;
    EXPECT_EQ(Slurp(log).size(), 4u * 20);
    const HostRun pass2 = Host("encode " + y4m + " --panel mode=pass2,kbytes=5 -o " + out);
    EXPECT_EQ(pass2.status, 0) << pass2.err;
    EXPECT_NE(pass2.err.find("kelo-host: 4 pictures through kelo.encoder into 4 VOPs"), std::string::npos)
        << pass2.err;
    EXPECT_EQ(Packets(out), 4u);
    // An output that is the log under another name.
    const std::string link = home.path + "/log.avi";
    ASSERT_EQ(symlink(log.c_str(), link.c_str()), 0);
    const HostRun clash = Host("encode " + y4m + " --panel mode=pass1 -o " + link);
    EXPECT_EQ(clash.status, 2) << clash.err;
    EXPECT_NE(clash.err.find("the first-pass log " + log + " is the same file as -o " + link), std::string::npos)
        << clash.err;
    EXPECT_EQ(Slurp(log).size(), 4u * 20);
}

// The last messages that did not give the system's reason: a directory as
// the input, a PNG into a directory that does not exist, a first-pass log
// and an AVI on a full disk (/dev/full). Each failure is said once.
TEST_F(KeloHostFiles, FilesThatCannotBeReadOrWrittenGiveTheSystemsReason)
{
    const std::string y4m = Scratch(".y4m"), noise = Scratch("_noise.y4m"), dir = Scratch("_dir"),
                      full = Scratch("_full.avi"), out = Scratch(".avi");
    WriteText(y4m, NoiseY4M(32, 32, 3));
    WriteText(noise, NoiseY4M(176, 144, 12));
    mkdir(dir.c_str(), 0700);
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"encode " + dir + " -o " + out, "cannot open " + dir + ": Is a directory"},
        {"encode " + dir + " -o " + out + " --via library", "cannot open " + dir + ": Is a directory"},
        {"panel --png /nonexistent/dir/p.png", "cannot write /nonexistent/dir/p.png: No such file or directory"},
        {"encode " + y4m + " -o " + out + " --via library --mode pass1 --log /dev/full",
         "picture 1 could not be encoded: the first-pass log /dev/full could not be written: No space left on device"},
        {"encode " + y4m + " -o " + out + " --panel mode=pass1,log=/dev/full",
         "picture 1 could not be encoded: the first-pass log /dev/full could not be written: No space left on device"},
        {"encode " + noise + " -o " + full + " --quality 1", "cannot write " + full + ": No space left on device"},
        {"encode " + noise + " -o " + full + " --via library --quant 1",
         "cannot write " + full + ": No space left on device"},
    };
    for (const auto& c : cases) {
        Link("/dev/full", full);
        const HostRun run = Host(c.arguments);
        // A build without cairo draws no panel, which it says instead.
        if (run.err.find("drawing panels is unavailable: this build has no cairo") != std::string::npos)
            continue;
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(Occurrences(run.err, c.message.substr(0, c.message.find(':'))), 1u) << c.arguments << "\n"
                                                                                       << run.err;
        for (const char* stray : {"is empty", "error while writing", "status 3", "Invalid argument",
                                  "held pictures", "no picture was coded"})
            EXPECT_EQ(run.err.find(stray), std::string::npos) << c.arguments << "\n" << run.err;
    }
    rmdir(dir.c_str());
}

// Options a command, path or mode would take and not read are refused
// before any work, naming the option and why; the same options where they
// are read are taken.
TEST_F(KeloHostFiles, OptionsThatWouldNotBeReadAreRefused)
{
    const std::string y4m = Scratch(".y4m"), avi = Scratch("_in.avi"), log = Scratch(".log"), out = Scratch(".avi");
    WriteText(y4m, NoiseY4M(32, 32, 3));
    ASSERT_EQ(Host("encode " + y4m + " -o " + avi + " --via library").status, 0);
    ASSERT_EQ(Host("encode " + y4m + " -o /dev/null --via library --mode pass1 --log " + log).status, 0);
    const std::string library = "encode " + y4m + " -o " + out + " --via library";
    const std::string pass2 = library + " --mode pass2 --kbps 40 --log " + log;
    const std::string decode = "decode " + avi + " -o " + out;
    const struct {
        std::string arguments, message;
    } cases[] = {
        {decode + " --via library --pp 3", "--pp: --via library decodes without the add-ons' deblocking"},
        {decode + " --via library --api beos", "--api: --via library decodes without an add-on"},
        {decode + " --via library --addon x", "--addon: --via library decodes without an add-on"},
        {decode + " --via library --layout rgb32", "--layout: --via library writes 4:2:0 y4m only"},
        {decode + " --pp 2 --deadline-us 9", "--deadline-us: the deadline is the one --pp auto keeps to"},
        {"formats --frames 2", "--frames: formats lists the formats an add-on registers"},
        {library + " --api beos", "--api: it chooses the encoder add-on"},
        {library + " --kbps 100", "--kbps: constant quality codes at --quant"},
        {library + " --max-quant 12", "--max-quant: only --mode abr and cbr keep their quantisers"},
        {library + " --log " + log, "--log: only the two passes"},
        {library + " --mode pass1 --log " + log + " --kbps 100", "--kbps: the first pass aims at no rate"},
        {library + " --mode pass1 --log " + log + " --qpel", "--qpel: the first pass codes without quarter-pel"},
        {library + " --mode pass1 --log " + log + " --aq", "--aq: the two passes code without adaptive"},
        {library + " --mode pass1 --log " + log + " --goal cbr", "--goal: only the second pass"},
        {library + " --mode abr --kbps 100 --full-first-pass", "--full-first-pass: only a first pass"},
        {library + " --defaults --4mv", "--4mv: --defaults starts from the add-on's settings"},
        {pass2 + " --max-quant 31", "--max-quant: only --mode abr and cbr"},
        {pass2 + " --min-quant 3", "--min-quant: only --mode abr and cbr"},
        {pass2 + " --aq", "--aq: the two passes code without adaptive quantisation"},
        {pass2 + " --credits-percent 50", "--credits-percent: it shares out the budget of the credits"},
        {pass2 + " --credits 1 --goal cbr --credits-percent 50", "--credits-percent: it shares out"},
        {"encode " + y4m + " -o " + out + " --panel mode=pass2,kbytes=5,aq=1,log=" + log,
         "--panel aq=1: the two passes code without adaptive quantisation"},
        {"encode " + y4m + " -o " + out + " --panel mode=pass1,qpel=1,log=" + log,
         "--panel qpel=1: the first pass codes without quarter-pel motion"},
        {"panel --quality 0.5", "--quality: the panel's settings replace it"},
        {"panel --param 3=1", "--param: the panel shows its own settings"},
        // The rate modes choose every QP themselves; the first pass codes at 2.
        {library + " --mode abr --kbps 300 --quant 6", "--quant: the rate control of --mode abr, cbr and pass2"},
        {library + " --mode cbr --kbps 300 --quant 6", "--quant: the rate control of --mode abr, cbr and pass2"},
        {pass2 + " --quant 6", "--quant: the rate control of --mode abr, cbr and pass2 chooses every QP"},
        {library + " --mode pass1 --log " + log + " --quant 6", "--quant: the first pass codes at QP 2"},
        {decode + " --idct library", "--idct: the add-ons keep the transform their build installed"},
        {decode + " --api beos --idct reference", "--idct: the add-ons keep the transform their build installed"},
        {library + " --qp-map 3", "--qp-map 3: " + y4m + " holds 3 pictures (0 to 2)"},
        {library + " --qp-map 2 --frames 2", "--qp-map 2: --frames 2 codes pictures 0 to 1"},
        {"panel --png " + out + ".jpg", "--png " + out + ".jpg: the panel is drawn as a PNG picture"},
    };
    const std::string records = Slurp(log);
    for (const auto& c : cases) {
        std::remove(out.c_str());
        const HostRun run = Host(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_FALSE(Exists(out)) << c.arguments;
        EXPECT_FALSE(Exists(out + ".jpg")) << c.arguments;
    }
    EXPECT_EQ(Slurp(log), records);
    // Where they are read they are taken.
    for (const std::string& arguments : {library + " --mode cbr --kbps 100 --max-quant 12 --aq",
                                         pass2 + " --credits 1 --credits-percent 50 --qpel",
                                         library + " --quant 6 --qp-map 2"}) {
        const HostRun run = Host(arguments);
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    }
}

// Before a second pass codes anything: a log shorter than an input whose
// size gives its pictures is refused with both counts, and so is a longer
// one, written for another input, on both paths; no output is written, and
// the input and the log stay as they were.
TEST_F(KeloHostFiles, ASecondPassLogThatDoesNotFitTheInputIsRefusedBeforeCoding)
{
    const std::string y4m = Scratch(".y4m"), longer = Scratch("_6.y4m"), log = Scratch(".log"), out = Scratch(".avi");
    const std::string clip = NoiseY4M(32, 32, 4);
    WriteText(y4m, clip);
    WriteText(longer, NoiseY4M(32, 32, 6));
    const struct {
        std::string firstPass, message, counts;
    } cases[] = {
        {y4m + " --frames 2", ": the input has more pictures than the log has records",
         y4m + " holds 4 pictures, the log 2 records (--frames 2 codes the first 2)"},
        {longer, ": it holds 6 records and " + y4m + " 4 pictures", "run the first pass over " + y4m},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Host("encode " + c.firstPass + " -o /dev/null --via library --mode pass1 --log " + log).status, 0);
        const std::string records = Slurp(log);
        for (const std::string& pass : {" --via library --mode pass2 --kbps 40 --log " + log,
                                        " --panel mode=pass2,kbytes=5,log=" + log}) {
            SCOPED_TRACE(c.firstPass + pass);
            std::remove(out.c_str());
            const HostRun run = Host("encode " + y4m + " -o " + out + pass);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("the second pass cannot use the first-pass log " + log + c.message),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(c.counts), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("could not be encoded"), std::string::npos) << run.err;
            EXPECT_FALSE(Exists(out));
            EXPECT_EQ(Slurp(log), records);
            EXPECT_EQ(Slurp(y4m), clip);
        }
    }
}

// A y4m header that gives a tag twice, or an interlacing the format does
// not name, is refused before anything is coded, and bytes of a header that
// are not text are shown escaped.
TEST_F(KeloHostFiles, Y4MHeaderTagsComeOnceWithValuesTheFormatNamesAndControlBytesShowEscaped)
{
    const std::string picture = NoiseY4M(32, 32, 1).substr(Y4MHeader(32, 32).size());
    const struct {
        std::string header, message;
    } cases[] = {
        {"YUV4MPEG2 W32 H32 W16 F25:1", "standard input: W16: the y4m header gives W twice (W32 before it)"},
        {"YUV4MPEG2 W32 H32 F25:1 F30:1", "F30:1: the y4m header gives F twice (F25:1 before it)"},
        {"YUV4MPEG2 W32 H32 F25:1 C420jpeg\r", "C420jpeg\\r: only 8-bit 4:2:0 pictures are read"},
        {std::string("YUV4MPEG2 W32 H3") + '\0' + "2 F25:1", "H3\\x002: the picture height runs from 1 to 8191"},
        // An interlacing the y4m format does not name.
        {"YUV4MPEG2 W32 H32 F25:1 Ix", "standard input: Ix: the interlacing is Ip (progressive), It or Ib"},
    };
    for (const auto& c : cases) {
        for (const char* via : {" --via library", ""}) {
            const std::string out = Scratch(".avi");
            std::remove(out.c_str());
            const HostRun run = Host("encode - -o " + out + via, c.header + "\n" + picture);
            EXPECT_EQ(run.status, 1) << c.message << via << "\n" << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << via << "\n" << run.err;
            EXPECT_EQ(run.err.find('\r'), std::string::npos);
            EXPECT_EQ(run.err.find('\0'), std::string::npos);
            EXPECT_FALSE(Exists(out)) << c.message << via;
        }
    }
}

// Encode takes its output's extension in any case, on both paths, and the
// library path writes MKV as the add-on path does.
TEST_F(KeloHostFiles, OutputExtensionsAreTakenInAnyCase)
{
    const std::string y4m = Scratch(".y4m");
    WriteText(y4m, NoiseY4M(32, 32, 3));
    const struct {
        const char* extension;
        const char* format;  // as ffprobe names it
    } cases[] = {
        {".AVI", "avi"}, {".Mp4", "mov,mp4,m4a,3gp,3g2,mj2"}, {".MKV", "matroska,webm"}, {".mkv", "matroska,webm"},
        {".M4V", "m4v"},
    };
    for (const auto& c : cases) {
        for (const char* via : {"", " --via library"}) {
            SCOPED_TRACE(std::string(c.extension) + via);
            const std::string out = Scratch(std::string("_out") + c.extension);
            std::remove(out.c_str());
            const HostRun run = Host("encode " + y4m + " -o " + out + via);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(FirstLine("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + out),
                      std::string(c.format) + "\n");
            EXPECT_EQ(Packets(out), 3u);
        }
    }
}

// --qp-map of a picture past the end of an input read from a pipe, whose
// count is known only at its end: said, with status 2; within it, printed.
TEST_F(KeloHostFiles, AQpMapPastTheEndOfAPipeIsSaid)
{
    const std::string clip = NoiseY4M(32, 32, 3);
    const HostRun past = Host("encode - -o /dev/null --via library --qp-map 3", clip);
    EXPECT_EQ(past.status, 2) << past.err;
    EXPECT_NE(past.err.find("--qp-map 3: standard input held 3 pictures (0 to 2), so no map was printed"),
              std::string::npos)
        << past.err;
    EXPECT_EQ(past.out, "");
    const HostRun within = Host("encode - -o /dev/null --via library --qp-map 2", clip);
    EXPECT_EQ(within.status, 0) << within.err;
    EXPECT_EQ(within.out.rfind("picture 2 ", 0), 0u) << within.out;
}

}  // namespace
