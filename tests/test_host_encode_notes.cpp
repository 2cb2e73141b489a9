// kelo-host encode as a person reads it: the notes of its summary (why no
// B-VOP was coded, a rate mode held at a quantiser bound, the stream's own
// rate), the key-frame interval of --keyint, the pixel aspect ratio both
// ways, the raw stream on standard output, --quiet and the progress line on
// a terminal. FFmpeg's reading of the files is the measure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_program_support.h"

namespace {

class KeloHostEncodeNotes : public KeloHostProgram {
protected:
    // count pictures of FFmpeg's testsrc2 (or another of its sources) at
    // w x h (through filter) as y4m.
    std::string Source(int w, int h, int count, const std::string& filter = "",
                       const std::string& source = "testsrc2")
    {
        const std::string made = Scratch("_source.y4m");
        EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i " + source + "=s=" + std::to_string(w) + "x" +
                               std::to_string(h) + ":r=25" + filter + " -frames:v " + std::to_string(count) +
                               " -pix_fmt yuv420p -y " + made).c_str()),
                  0);
        return Slurp(made);
    }

    // The source as a file, with its header's rate (F25:1) and pixel aspect
    // ratio (A1:1) replaced when given.
    std::string Clip(const std::string& source, const std::string& rate = "", const std::string& aspect = "")
    {
        std::string y4m = source;
        const size_t end = y4m.find('\n');
        for (const auto& [from, to] : {std::make_pair(std::string(" F25:1 "), rate),
                                       std::make_pair(std::string(" A1:1 "), aspect)}) {
            const size_t at = y4m.find(from);
            if (!to.empty() && at < end)
                y4m.replace(at, from.size(), " " + to + " ");
        }
        const std::string path = Scratch("_" + std::to_string(scratch.size()) + ".y4m");
        WriteText(path, y4m);
        return path;
    }
};

// One line of ffprobe's answer for a file's first video stream.
std::string Probe(const std::string& entries, const std::string& file)
{
    std::string line = Capture("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                               " -of csv=p=0 " + file + " 2>&1");
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The key-frame flags FFmpeg reads, one character a picture ('1' key).
std::string KeyFlags(const std::string& file)
{
    std::string flags;
    for (char c : Capture("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + file))
        if (c == '0' || c == '1')
            flags += c;
    return flags;
}

// The bytes of a file's packets, as FFmpeg reads them.
long PacketBytes(const std::string& file)
{
    long bytes = 0;
    const std::string sizes = Capture("ffprobe -v error -show_entries packet=size -of csv=p=0 " + file);
    for (size_t at = 0; at < sizes.size(); at = sizes.find('\n', at) + 1)
        bytes += std::atol(sizes.c_str() + at);
    return bytes;
}

// The summary's figures "I i P p B b skipped s".
std::vector<long> VopCounts(const std::string& err)
{
    const std::string figures = Figures(err);
    long i = -1, p = -1, b = -1, skipped = -1;
    const size_t at = figures.find("; I ");
    if (at != std::string::npos)
        std::sscanf(figures.c_str() + at, "; I %ld P %ld B %ld skipped %ld", &i, &p, &b, &skipped);
    return {i, p, b, skipped};
}

// --keyint N puts key frames at most N pictures apart, as FFmpeg's -g
// does: 1 makes every picture one. --help says how it maps onto the
// encoder's span, and 0 is refused.
TEST_F(KeloHostEncodeNotes, KeyintPutsKeyFramesAtMostNPicturesApart)
{
    const std::string clip = Clip(Source(64, 48, 10)), out = Scratch(".avi");
    const struct {
        const char* keyint;
        const char* flags;
    } cases[] = {
        {"1", "1111111111"},
        {"3", "1001001001"},
        {"5", "1000010000"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host("encode " + clip + " -o " + out + " --via library --keyint " + c.keyint);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(KeyFlags(out), c.flags) << "--keyint " << c.keyint;
    }
    const HostRun zero = Host("encode " + clip + " -o " + out + " --via library --keyint 0");
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("--keyint 0: key frames at most N pictures apart, 1 or more"), std::string::npos)
        << zero.err;
    EXPECT_NE(Host("--help").out.find("key frames at most N pictures apart (1: every picture a key frame"),
              std::string::npos);
}

// --mode cq codes I- and P-VOPs at --quant and B-VOPs at 3 x --quant / 2 + 1
// (at most 31), as --help and the README say: the mean QP of the coded VOPs
// is that of the summary's count of each type.
TEST_F(KeloHostEncodeNotes, ConstantQualityCodesBVopsAtTheRateRulesQuantiser)
{
    const std::string clip = Clip(Source(96, 64, 10)), out = Scratch(".m4v");
    for (const int quant : {4, 20}) {
        const HostRun run =
            Host("encode " + clip + " -o " + out + " --via library --bframes --quant " + std::to_string(quant));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<long> vops = VopCounts(run.err);
        ASSERT_GT(vops[2], 0) << run.err;
        const double bQuant = std::min(quant * 3 / 2 + 1, 31);
        const double mean = (quant * double(vops[0] + vops[1]) + bQuant * double(vops[2])) /
                            double(vops[0] + vops[1] + vops[2]);
        char said[32];
        std::snprintf(said, sizeof said, "mean QP %.2f of", mean);
        EXPECT_NE(run.err.find(said), std::string::npos) << "--quant " << quant << "\n" << run.err;
    }
    EXPECT_NE(Host("--help").out.find("B-VOPs take 3N/2+1 rounded down, at most 31 (QP 7 for 4)"), std::string::npos);
    EXPECT_NE(Flowed(Readme()).find("QP 7 for `--quant 4`"), std::string::npos);
}

// FFmpeg decodes our AVI as we do with -idct xvid -flags +bitexact at any
// size, and retagged XVID (under -flags +bitexact) where the size is a
// multiple of 16, but not its quarter-pel chroma, nor at other sizes, where
// its edge work-around parts from ours; DX50 decodes with FFmpeg's own
// inverse transform. The README says so.
TEST_F(KeloHostEncodeNotes, FFmpegDecodesOurAviRetaggedAsTheReadmeSays)
{
    const std::string avi = Scratch(".avi"), ours = Scratch("_ours.y4m"), xvid = Scratch("_xvid.avi"),
                      dx50 = Scratch("_dx50.avi");
    const struct {
        int w, h;
        const char* tools;
        bool xvidIsOurs;
    } cases[] = {
        {96, 64, "--bframes", true},
        {96, 64, "--qpel", false},
        {100, 76, "--bframes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.tools);
        const std::string clip = Clip(Source(c.w, c.h, 8));
        const HostRun run = Host("encode " + clip + " -o " + avi + " --via library --quant 4 " + c.tools);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Host("decode " + avi + " --via library -o " + ours).status, 0);
        for (const auto& [tag, copy] : {std::make_pair("XVID", xvid), std::make_pair("DX50", dx50)})
            ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + avi + " -c copy -tag:v " + tag + " " + copy)
                                      .c_str()),
                      0);
        const std::vector<std::string> want = FrameMd5(ours);
        ASSERT_EQ(want.size(), 8u);
        EXPECT_EQ(FrameMd5(avi, "-idct xvid -flags +bitexact"), want);
        EXPECT_EQ(FrameMd5(xvid, "-flags +bitexact") == want, c.xvidIsOurs);
        EXPECT_NE(FrameMd5(dx50), want);
        EXPECT_EQ(FrameMd5(dx50, "-idct xvid -flags +bitexact"), want);
    }
    const std::string readme = Flowed(Readme());
    for (const char* says : {"(exact with `-idct xvid -flags +bitexact`, see", "at any size",
                             "its pictures equal ours under `-flags +bitexact`", "except the chroma after `--qpel`",
                             "At other sizes Xvid's edge work-around parts from ours"})
        EXPECT_NE(readme.find(says), std::string::npos) << says;
}

// Where the key-frame span leaves no room for a B-VOP, the note names the
// span and the setting that made it, on both paths, for a clip that codes
// B-VOPs at the default span.
TEST_F(KeloHostEncodeNotes, BFramesThatTheKeyFrameSpanRulesOutAreExplained)
{
    const std::string clip = Clip(Source(64, 48, 10)), out = Scratch(".avi");
    const struct {
        std::string settings, note;
    } cases[] = {
        {"--via library --bframes --keyint 1",
         "--bframes allows B-VOPs and none was coded: --keyint 1 makes every picture a key frame"},
        {"--via library --bframes --keyint 2",
         "--bframes allows B-VOPs and none was coded: --keyint 2 makes every second picture a key frame"},
        {"--param 3=1 --param 5=0",
         "--param 3=1 allows B-VOPs and none was coded: --param 5=0 makes every picture a key frame"},
        {"--panel mode=cq,bframes=1,keyint=1",
         "the panel's bframes=1 allows B-VOPs and none was coded: the panel's keyint=1 makes every second picture "
         "a key frame"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host("encode " + clip + " -o " + out + " " + c.settings);
        ASSERT_EQ(run.status, 0) << c.settings << "\n" << run.err;
        EXPECT_EQ(VopCounts(run.err)[2], 0) << run.err;
        EXPECT_NE(run.err.find(c.note), std::string::npos) << c.settings << "\n" << run.err;
        EXPECT_NE(run.err.find("key frames at least 4 pictures apart"), std::string::npos) << run.err;
    }
    // The same clip at the default span codes B-VOPs.
    const HostRun free = Host("encode " + clip + " -o " + out + " --via library --bframes");
    EXPECT_GT(VopCounts(free.err)[2], 0) << free.err;
}

// At slow rates a VOP's header carries a bit for every second since the
// picture before: the add-on path's summary reads the whole header and
// counts the VOPs as written, the same as the library path and as many as
// FFmpeg decodes.
TEST_F(KeloHostEncodeNotes, SlowRatesCountTheVopsAsWritten)
{
    const std::string noise = Source(64, 48, 4, ",noise=alls=40:allf=t");
    for (const char* rate : {"F1:500", "F1:2000"}) {
        SCOPED_TRACE(rate);
        const std::string clip = Clip(noise, rate);
        const std::string addon = Scratch("_addon.m4v"), library = Scratch("_library.m4v");
        const HostRun add = Host("encode " + clip + " -o " + addon);
        const HostRun lib = Host("encode " + clip + " -o " + library + " --via library --defaults");
        ASSERT_EQ(add.status, 0) << add.err;
        ASSERT_EQ(lib.status, 0) << lib.err;
        const std::vector<long> counts = VopCounts(add.err);
        EXPECT_EQ(counts, (std::vector<long>{1, 3, 0, 0})) << add.err;
        EXPECT_EQ(VopCounts(lib.err), counts) << lib.err;
        EXPECT_EQ(Probe("stream=nb_read_frames -count_frames", addon), "4");
    }
}

// The stream's own headers time the pictures; where the rate they give is
// not the input's (the add-on takes the rate as a float), the summary says
// so. The library path writes these rates as they are.
TEST_F(KeloHostEncodeNotes, AStreamTimedAtAnotherRateThanTheInputIsSaid)
{
    const struct {
        const char* rate;
        const char* via;
        const char* note;  // empty: none
    } cases[] = {
        {"F1:3000", "", "the stream's headers time its pictures at 25 fps, not at the input's 1/3000 fps"},
        {"F1:2000", "", "the stream's headers time its pictures at 1/1000 fps, not at the input's 1/2000 fps"},
        {"F1:500", "", ""},
        {"F1:3000", " --via library", ""},
        {"F25:1", "", ""},
    };
    const std::string source = Source(32, 32, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + c.via);
        const std::string clip = Clip(source, c.rate), out = Scratch(".m4v");
        const HostRun run = Host("encode " + clip + " -o " + out + c.via);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("stream's headers time") != std::string::npos, *c.note != '\0') << run.err;
        if (*c.note) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        }
    }
    // What FFmpeg reads from the stream the first case wrote.
    const std::string clip = Clip(source, "F1:3000"), out = Scratch("_25.m4v");
    ASSERT_EQ(Host("encode " + clip + " -o " + out).status, 0);
    EXPECT_EQ(Probe("stream=r_frame_rate", out), "25/1");
}

// A rate mode (abr, cbr, pass2) that misses its target by more than a tenth
// says so in one line, with the rate reached and the target; where most
// coded VOPs sat at a quantiser bound the line names the option that moves
// it. One that meets its target says nothing.
TEST_F(KeloHostEncodeNotes, ARateTargetMissedIsSaid)
{
    const std::string clip = Clip(Source(96, 64, 50, ",noise=alls=60:allf=t")), log = Scratch(".log");
    ASSERT_EQ(Host("encode " + clip + " -o /dev/null --via library --mode pass1 --log " + log).status, 0);
    const struct {
        std::string settings, target, bound;  // target empty: no note; bound empty: no bound named
    } cases[] = {
        {"--via library --mode abr --kbps 150", "above the target of 150.0 kbit/s: ",
         "of the coded VOPs sat at QP 22, the coarsest quantiser allowed (--max-quant raises it)"},
        {"--via library --mode abr --kbps 100000", "below the target of 100000.0 kbit/s: ",
         "of the coded VOPs sat at QP 2, the finest quantiser allowed (--min-quant lowers it)"},
        {"--panel mode=abr,kbytes=18", "above the target of 147.5 kbit/s: ",
         "of the coded VOPs sat at QP 22, the coarsest quantiser allowed (the panel's maxq raises it)"},
        // Over the target while the QP climbs one step a picture below 31.
        {"--via library --mode abr --kbps 150 --max-quant 31", "above the target of 150.0 kbit/s", ""},
        // A second pass cannot go above its first pass's rate.
        {"--via library --mode pass2 --kbps 100000 --log " + log, "below the target of 100000.0 kbit/s", ""},
        {"--panel mode=pass2,kbytes=500,log=" + log, "below the target of 4096.0 kbit/s", ""},
        // Still catching up at the end of a clip shorter than its window.
        {"--via library --mode abr --kbps 390", "above the target of 390.0 kbit/s", ""},
        {"--via library --mode cbr --kbps 600", "", ""},
        {"--via library --mode pass2 --kbps 300 --log " + log, "", ""},
    };
    for (const auto& c : cases) {
        const HostRun run = Host("encode " + clip + " -o /dev/null " + c.settings);
        ASSERT_EQ(run.status, 0) << c.settings << "\n" << run.err;
        const size_t at = run.err.find("kelo-host: note: the stream came out at ");
        ASSERT_EQ(at != std::string::npos, !c.target.empty()) << c.settings << "\n" << run.err;
        if (c.target.empty())
            continue;
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.target), std::string::npos) << line;
        EXPECT_EQ(Occurrences(run.err, "the stream came out at"), 1u) << run.err;
        if (c.bound.empty())
            EXPECT_EQ(line.find("sat at QP"), std::string::npos) << line;
        else
            EXPECT_EQ(line.substr(line.size() - c.bound.size()), c.bound) << line;
    }
}

// A first pass says what it coded, as its log tells, on both paths: the
// pictures by type (B-VOPs too, which its file's placeholders do not show),
// the bytes and rate coded, at QP 2 and QP 4 for B-VOPs, and the log; and
// apart, what its file holds. FFmpeg's reading of the whole stream that
// --full-first-pass writes is the measure, and the second pass speaks of
// the same rate.
TEST_F(KeloHostEncodeNotes, AFirstPassSaysWhatItCoded)
{
    const std::string clip = Clip(Source(64, 48, 10)), log = Scratch(".log"), out = Scratch(".avi"),
                      full = Scratch("_full.avi");
    // The library's pass written whole: FFmpeg's bytes and types of it, and
    // the QP that the pass's quantisers give them.
    const std::string library = "--via library --mode pass1 --bframes --log " + log;
    const HostRun whole = Host("encode " + clip + " -o " + full + " " + library + " --full-first-pass");
    ASSERT_EQ(whole.status, 0) << whole.err;
    long i = 0, p = 0, b = 0;
    for (const char c : Capture("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + full))
        (c == 'I' ? i : c == 'P' ? p : b) += c == 'I' || c == 'P' || c == 'B';
    ASSERT_GT(b, 0);
    char qp[16];
    std::snprintf(qp, sizeof qp, "%.2f", double(2 * (i + p) + 4 * b) / double(i + p + b));
    const std::string figures = Figures(whole.err);
    EXPECT_EQ(figures.substr(0, figures.find(" bytes, ")), std::to_string(PacketBytes(full))) << whole.err;
    EXPECT_NE(figures.find("; I " + std::to_string(i) + " P " + std::to_string(p) + " B " + std::to_string(b) +
                           " skipped 0; mean QP " + qp),
              std::string::npos)
        << figures;
    // The add-on's pass is the library's from the add-on's settings.
    const std::string addon = Figures(Host("encode " + clip + " --via library --defaults --mode pass1 --bframes "
                                           "--log " + log).err);
    EXPECT_EQ(addon.find(" B 0 "), std::string::npos) << addon;
    // A log that keeps nothing (/dev/null): the pass is said as it was
    // coded all the same, on both paths, without a log to name.
    const std::string nowhere = "its log /dev/null is no file and keeps no record of the pass";
    const struct {
        std::string settings, figures, log;
    } cases[] = {
        {library, figures, "the log holds the pass"},
        {"--panel mode=pass1,bframes=1,log=" + log, addon, "the log holds the pass"},
        {"--via library --mode pass1 --bframes --log /dev/null", figures, nowhere},
        {"--panel mode=pass1,bframes=1,log=/dev/null", addon, nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const HostRun run = Host("encode " + clip + " -o " + out + " " + c.settings);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("none was coded"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(out + " is a first-pass file, not for playing: it holds 1 picture whole and 9 "
                                     "one-byte placeholders, " + std::to_string(PacketBytes(out)) + " bytes (" +
                                     c.log + ")"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(Figures(run.err), c.figures) << run.err;
        EXPECT_NE(run.err.find(" coded in a first pass"), std::string::npos) << run.err;
        if (c.log == nowhere) {
            EXPECT_EQ(run.err.find("; log "), std::string::npos) << run.err;
            continue;
        }
        EXPECT_NE(run.err.find("; log " + log + " of 10 records"), std::string::npos) << run.err;
        // The second pass speaks of the rate the first pass said.
        const std::string rate =
            c.figures.substr(c.figures.find(", ") + 2, c.figures.find(" kbit/s") - c.figures.find(", ") - 2);
        const HostRun second = Host("encode " + clip + " -o /dev/null --via library --mode pass2 --kbps 100000 "
                                    "--log " + log);
        EXPECT_NE(second.err.find("above the " + rate + " kbit/s of the first pass"), std::string::npos)
            << rate << "\n" << second.err;
    }
}

// A picture in which nothing needed coding still takes a VOP of its own
// (through the library a P-VOP of not-coded macroblocks, through the add-on
// a VOP with vop_coded 0, and a P-VOP where B-VOPs wait for it), which the
// first-pass log records with no bytes. On a still clip, where nearly every
// picture is such, a first pass's figures are those of a stream of the
// pass, as FFmpeg reads it: --full-first-pass's, and a second pass's above
// its reach, which codes every picture as the first pass did; that pass's
// warning names the same rate. A target below what those VOPs alone take
// is said to be out of reach, with a rate that holds them.
TEST_F(KeloHostEncodeNotes, AStillClipsPassesCountTheVopsOfItsSkippedPictures)
{
    const std::string clip = Clip(Source(96, 64, 50, "", "smptebars")), log = Scratch(".log"),
                      whole = Scratch("_whole.avi"), second = Scratch("_second.avi");
    const struct {
        std::string first, above;  // the first pass; a second pass above its reach
    } cases[] = {
        {"--via library --mode pass1 --log " + log, "--via library --mode pass2 --kbps 100000 --log " + log},
        {"--via library --mode pass1 --bframes --log " + log,
         "--via library --mode pass2 --bframes --kbps 100000 --log " + log},
        {"--panel mode=pass1,log=" + log, "--panel mode=pass2,kbytes=500,log=" + log},
        {"--panel mode=pass1,bframes=1,log=" + log, "--panel mode=pass2,bframes=1,kbytes=500,log=" + log},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const HostRun first = Host("encode " + clip + " " + c.first);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string figures = Figures(first.err);
        const long skipped = VopCounts(first.err)[3];
        ASSERT_GT(skipped, 0) << first.err;
        const std::string bytes = figures.substr(0, figures.find(" bytes, "));
        const std::string rate = figures.substr(figures.find(", ") + 2, figures.find(" kbit/s") - figures.find(", ") - 2);
        if (c.first.find("--via library") != std::string::npos) {
            std::remove(whole.c_str());
            ASSERT_EQ(Host("encode " + clip + " " + c.first + " --full-first-pass -o " + whole).status, 0);
            EXPECT_EQ(std::to_string(PacketBytes(whole)), bytes) << first.err;
        }
        const HostRun above = Host("encode " + clip + " -o " + second + " " + c.above);
        ASSERT_EQ(above.status, 0) << above.err;
        EXPECT_EQ(std::to_string(PacketBytes(second)), bytes) << first.err << above.err;
        EXPECT_NE(above.err.find("above the " + rate + " kbit/s of the first pass that wrote " + log +
                                 " (the VOPs of its " + Counted(skipped, "skipped picture", "skipped pictures") +
                                 " included, as this pass writes them); a second pass codes no picture finer than "
                                 "the first pass did, so the stream will come out at about " + rate +
                                 " kbit/s or less"),
                  std::string::npos)
            << rate << "\n" << above.err;
    }
    // What the skipped pictures' VOPs alone take, at 25 pictures a second:
    // a whole pass's bytes less those its log records.
    ASSERT_EQ(Host("encode " + clip + " --via library --mode pass1 --full-first-pass -o " + whole + " --log " + log)
                  .status,
              0);
    const std::vector<uint8_t> records = ReadFileBytes(log);
    ASSERT_EQ(records.size(), 50u * 20);
    long logged = 0;
    for (size_t at = 0; at < records.size(); at += 20)
        logged += records[at] | records[at + 1] << 8 | records[at + 2] << 16 | long(records[at + 3]) << 24;
    const double skippedKbps = double(PacketBytes(whole) - logged) * 8 / 2 / 1000;
    const HostRun below = Host("encode " + clip + " -o " + second + " --via library --mode pass2 --kbps 1 --log " + log);
    ASSERT_EQ(below.status, 0) << below.err;
    const std::string lead = "the second pass aims at 1.0 kbit/s, below the about ";
    const size_t at = below.err.find(lead);
    ASSERT_NE(at, std::string::npos) << below.err;
    const double least = std::atof(below.err.c_str() + at + lead.size());
    EXPECT_GE(least, skippedKbps) << below.err;
    EXPECT_LE(least, double(PacketBytes(second)) * 8 / 2 / 1000) << below.err;
}

// A slide show (three stills of a second each): a second pass lands
// within 10 % of a target above the least it reaches, through the library
// and the add-on, at rates where the VOPs of the skipped pictures, the
// key frames and the pictures after them are most of the stream; under
// that least it says so before coding, with a rate within 25 % of where it
// lands. (Slides used to come out up to 3.4 times over, unwarned through
// the add-on, and a warned rate a sixth of the stream's.)
TEST_F(KeloHostEncodeNotes, ASlideShowsSecondPassLandsNearItsTargetOrSaysItCannot)
{
    const std::string clip = Scratch("_slides.y4m"), log = Scratch(".log"), out = Scratch("_second.m4v");
    std::string graph;
    for (const char* still : {"testsrc2", "mandelbrot", "smptehdbars"})
        graph += std::string(still) + "=s=176x144:r=25,trim=end_frame=1,loop=24:1,setpts=N/25/TB[" + still + "];";
    graph += "[testsrc2][mandelbrot][smptehdbars]concat=n=3,format=yuv420p";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -filter_complex \"" + graph + "\" -frames:v 75 -y " + clip)
                              .c_str()),
              0);
    const struct {
        std::string first;
        std::vector<std::pair<std::string, double>> seconds;  // the settings of a pass and its target, kbit/s
        std::string below;  // a target under the least
    } paths[] = {
        {"--via library --mode pass1 --log " + log,
         {{"--via library --mode pass2 --kbps 20 --log " + log, 20.0},
          {"--via library --mode pass2 --kbps 40 --log " + log, 40.0}},
         "--via library --mode pass2 --kbps 5 --log " + log},
        // The panel's rate is in KBytes/s; its lowest, 1, is under this
        // clip's least.
        {"--panel mode=pass1,log=" + log,
         {{"--panel mode=pass2,kbytes=2,log=" + log, 16.384},
          {"--panel mode=pass2,kbytes=4,log=" + log, 32.768}},
         "--panel mode=pass2,kbytes=1,log=" + log},
    };
    const auto landed = [&]() { return double(PacketBytes(out)) * 8 / 3 / 1000; };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.first);
        const HostRun first = Host("encode " + clip + " " + path.first);
        ASSERT_EQ(first.status, 0) << first.err;
        for (const auto& [settings, target] : path.seconds) {
            std::remove(out.c_str());
            const HostRun second = Host("encode " + clip + " -o " + out + " " + settings);
            ASSERT_EQ(second.status, 0) << second.err;
            EXPECT_NEAR(landed() / target, 1.0, 0.10) << settings << "\n" << second.err;
        }
        std::remove(out.c_str());
        const HostRun below = Host("encode " + clip + " -o " + out + " " + path.below);
        ASSERT_EQ(below.status, 0) << below.err;
        const std::string said = "so the stream will come out at about ";
        const size_t at = below.err.find(said);
        ASSERT_NE(at, std::string::npos) << below.err;
        EXPECT_LT(below.err.find(" warning: "), below.err.find("kelo-host: 75 pictures")) << below.err;
        EXPECT_NEAR(std::atof(below.err.c_str() + at + said.size()) / landed(), 1.0, 0.25) << below.err;
    }
}

// A single still the whole clip, its key frame most of the bytes: a still
// screen with a small moving cursor, and one picture held, with B-VOPs.
// The key frame can take only whole QP steps, and the pictures after it,
// coded no finer than it, come out under their targets: the pass must
// still land within 10 % of a target the clip can reach. (These came out
// 10 to 11 % under: the cursor's key frame a step coarser than it could
// take, 5 % over its own target; held pictures whose first pass coded a few
// P-VOPs large, that come out small at the still's QP; a held picture
// whose key frame lands 11 % off at either of its two nearest QPs.)
TEST_F(KeloHostEncodeNotes, ASingleStillsSecondPassSpendsItsBudget)
{
    const std::string log = Scratch(".log"), out = Scratch("_second.m4v");
    const std::string held = "trim=end_frame=1,loop=-1:1,setpts=N/25/TB";
    const struct {
        std::string name, graph, first, second;
        double target;  // kbit/s
    } cases[] = {
        {"cursor", "testsrc2=s=200x120:r=25," + held + "[bg];color=white:s=8x12:r=25[c];"
                   "[bg][c]overlay=x='20+mod(t*30,160)':y='H/4+10*sin(t)'",
         "--panel mode=pass1,log=" + log, "--panel mode=pass2,kbytes=4,log=" + log, 32.768},
        {"cursor", "", "--via library --bframes --mode pass1 --log " + log,
         "--via library --bframes --mode pass2 --kbps 15 --log " + log, 15.0},
        {"testsrc2", "testsrc2=s=200x120:r=25," + held, "--via library --bframes --mode pass1 --log " + log,
         "--via library --bframes --mode pass2 --kbps 33 --log " + log, 33.0},
        {"testsrc2", "", "", "--via library --bframes --mode pass2 --kbps 9 --log " + log, 9.0},
        {"mandelbrot", "mandelbrot=s=200x120:r=25," + held, "--via library --bframes --mode pass1 --log " + log,
         "--via library --bframes --mode pass2 --kbps 9 --log " + log, 9.0},
        // Its key frame nine tenths of the stream, both its nearest QPs
        // land 11 % off: part of its macroblocks take the finer one.
        {"mandelbrot_cif", "mandelbrot=s=352x288:r=25," + held, "--panel mode=pass1,log=" + log,
         "--panel mode=pass2,kbytes=5,log=" + log, 40.96},
        // Its first pass codes four P-VOPs large, which came out at three
        // tenths to three fifths of their targets: taught by the small
        // pictures before them that sizes hardly fall with the QP, the
        // pass coded them coarse.
        {"cursor_cif", "testsrc2=s=352x288:r=25," + held + "[bg];color=white:s=8x12:r=25[c];"
                       "[bg][c]overlay=x='20+mod(t*30,312)':y='H/4+10*sin(t)'",
         "--via library --bframes --mode pass1 --log " + log,
         "--via library --bframes --mode pass2 --kbps 69 --log " + log, 69.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.second);
        const std::string clip = Scratch("_" + c.name + ".y4m");
        if (!c.graph.empty()) {
            ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -filter_complex \"" + c.graph + ",format=yuv420p\" "
                                   "-frames:v 100 -y " + clip).c_str()),
                      0);
        }
        if (!c.first.empty()) {
            const HostRun first = Host("encode " + clip + " " + c.first);
            ASSERT_EQ(first.status, 0) << first.err;
        }
        std::remove(out.c_str());
        const HostRun second = Host("encode " + clip + " -o " + out + " " + c.second);
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_NEAR(double(PacketBytes(out)) * 8 / 4 / 1000 / c.target, 1.0, 0.10) << second.err;
    }
}

// A slide show of four stills at CIF with B-VOPs, at a target just above
// the least it reaches: its later key frames come to more than their plan
// at the coarsest QP, and what the pictures before them save must be kept
// for them, not spent refining the still before. (It came out 13 % over,
// the second slide refined step by step down to QP 15.)
TEST_F(KeloHostEncodeNotes, ASlideShowKeepsWhatItSavesForTheKeyFramesAhead)
{
    const std::string clip = Scratch("_slides.y4m"), log = Scratch(".log"), out = Scratch("_second.m4v");
    std::string graph;
    for (const char* still : {"testsrc2", "mandelbrot", "smptehdbars", "testsrc"})
        graph += std::string(still) + "=s=352x288:r=25,trim=end_frame=1,loop=24:1,setpts=N/25/TB[" + still + "];";
    graph += "[testsrc2][mandelbrot][smptehdbars][testsrc]concat=n=4,format=yuv420p";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -filter_complex \"" + graph + "\" -frames:v 100 -y " + clip)
                              .c_str()),
              0);
    const HostRun first = Host("encode " + clip + " --via library --bframes --mode pass1 --log " + log);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto second = [&](int kbps) {
        std::remove(out.c_str());
        const HostRun run =
            Host("encode " + clip + " -o " + out + " --via library --bframes --mode pass2 --kbps " +
                 std::to_string(kbps) + " --log " + log);
        EXPECT_EQ(run.status, 0) << run.err;
        return std::make_pair(double(PacketBytes(out)) * 8 / 4 / 1000, run.err);
    };
    const double least = second(1).first;
    const auto [landed, err] = second(29);
    ASSERT_LE(least, 29.0);
    EXPECT_NEAR(landed / 29.0, 1.0, 0.10) << "least " << least << "\n" << err;
}

// A y4m's pixel aspect ratio goes into the stream (a code of its own for
// the five named ratios, the extended code otherwise) and into the
// containers; the add-on takes it from its panel, which the host sets as a
// person would, and says when it cannot. Decoding writes the stream's ratio
// into the y4m header on every path.
TEST_F(KeloHostEncodeNotes, ThePixelAspectRatioIsCarriedBothWays)
{
    const struct {
        const char* aspect;
        std::string settings, extension, sar, note;  // note empty: none
    } cases[] = {
        {"A16:11", "--via library", ".avi", "16:11", ""},
        {"A16:11", "--via library", ".mp4", "16:11", ""},
        {"A32:22", "--via library", ".m4v", "16:11", ""},
        {"A7:5", "--via library", ".mp4", "7:5", ""},
        // Terms past 255: the stream's headers hold the nearest ratio they
        // can, the container the input's own.
        {"A701:500", "--via library", ".mp4", "701:500",
         "the input's pixel aspect ratio is 701:500 and the stream's headers say 143:102: the headers hold a ratio "
         "of two whole numbers up to 255 each, and this is the nearest (as FFmpeg reduces it); the container "
         "carries 701:500 itself\n"},
        {"A300:299", "--via library", ".avi", "300:299", "say 255:254: the headers hold a ratio of two whole numbers "
         "up to 255 each, and this is the nearest (as FFmpeg reduces it); the container carries 300:299 itself\n"},
        // An MKV file gives the display width in whole pixels: 32 here.
        {"A300:299", "--via library", ".mkv", "1:1", "say 255:254: the headers hold a ratio of two whole numbers up "
         "to 255 each, and this is the nearest (as FFmpeg reduces it); the container says 1:1\n"},
        // Past 1:255 FFmpeg writes a term of 0, which the headers forbid.
        {"A1:1000", "--via library", ".m4v", "1:255",
         "the input's pixel aspect ratio is 1:1000 and the stream's headers say 1:255: the headers hold a ratio of "
         "two whole numbers up to 255 each, and this is the nearest (as FFmpeg reduces it)\n"},
        {"A16:11", "--panel mode=cq", ".avi", "16:11", "par=PAL 16:9 chosen on the panel"},
        {"A16:11", "", ".avi", "1:1",
         "the stream's headers say 1:1: the add-on takes the pixel aspect ratio from its settings panel only "
         "(--panel 'par=PAL 16:9' chooses it there)"},
        {"A7:5", "--panel mode=cq", ".mp4", "1:1", "the add-on's settings panel offers 1:1, 12:11"},
    };
    const std::string source = Source(32, 32, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.aspect) + " " + c.settings + c.extension);
        const std::string clip = Clip(source, "", c.aspect), out = Scratch(c.extension);
        const HostRun run = Host("encode " + clip + " -o " + out + " " + c.settings);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Probe("stream=sample_aspect_ratio", out), c.sar);
        EXPECT_EQ(run.err.find("pixel aspect ratio") != std::string::npos, !c.note.empty()) << run.err;
        if (!c.note.empty()) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        }
    }

    // FFmpeg's encoder writes the same nearest ratios into its streams.
    for (const std::string sar : {"300:299", "701:500"}) {
        SCOPED_TRACE(sar);
        const std::string clip = Clip(source, "", "A" + sar), ours = Scratch("_ours.m4v"), theirs = Scratch(".m4v");
        std::string fraction = sar;
        fraction[fraction.find(':')] = '/';
        ASSERT_EQ(Host("encode " + clip + " -o " + ours + " --via library").status, 0);
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i " + clip + " -vf setsar=r=" + fraction +
                               ":max=65535 -c:v mpeg4 -y " + theirs).c_str()),
                  0);
        EXPECT_EQ(Probe("stream=sample_aspect_ratio", ours), Probe("stream=sample_aspect_ratio", theirs));
    }

    // FFmpeg's streams, tagged for the add-ons: the named code and the
    // extended one.
    for (const std::string sar : {"16:11", "7:5"}) {
        SCOPED_TRACE(sar);
        const std::string avi = Scratch(".avi"), y4m = Scratch(".y4m");
        std::string fraction = sar;
        fraction[fraction.find(':')] = '/';
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 -c:v mpeg4 "
                               "-tag:v DX50 -vf setsar=" + fraction + " -y " + avi).c_str()),
                  0);
        ASSERT_EQ(Probe("stream=sample_aspect_ratio", avi), sar);
        for (const char* via : {"--api haiku", "--api beos", "--via library"}) {
            const HostRun run = Host("decode " + avi + " -o " + y4m + " " + via);
            ASSERT_EQ(run.status, 0) << via << "\n" << run.err;
            EXPECT_NE(Slurp(y4m).substr(0, 64).find(" A" + sar + " "), std::string::npos) << via;
        }
        EXPECT_EQ(Probe("stream=sample_aspect_ratio", y4m), sar);
    }
}

// encode -o - (or pipe:) writes the raw stream to standard output, the same
// bytes as a .m4v file, on both paths; a container cannot go into a pipe
// and is refused with the reason before anything is written.
TEST_F(KeloHostEncodeNotes, StandardOutputTakesTheRawStream)
{
    const std::string clip = Clip(Source(32, 32, 3)), file = Scratch(".m4v");
    for (const char* via : {" --via library", ""}) {
        ASSERT_EQ(Host("encode " + clip + " -o " + file + via).status, 0);
        for (const char* output : {"-", "pipe:"}) {
            SCOPED_TRACE(std::string(output) + via);
            const HostRun run = Host("encode " + clip + " -o " + output + via);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("kelo-host: 3 "), std::string::npos) << run.err;
            EXPECT_TRUE(run.out == Slurp(file)) << run.out.size() << " bytes";
        }
        // FFmpeg reads them from a pipe as from the file.
        const HostRun run = Host("encode " + clip + " -o -" + via + " 2> /dev/null | ffprobe -v error -count_frames "
                                 "-show_entries stream=codec_name,nb_read_frames -of csv=p=0 -");
        EXPECT_EQ(run.out, Probe("stream=codec_name,nb_read_frames -count_frames", file) + "\n") << run.err;
    }
    // A FIFO named as an AVI file; a reader waits on it, so that a host that
    // opened it would not hang.
    const std::string fifo = Scratch("_fifo.avi");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(std::system(("timeout 10 cat " + fifo + " > /dev/null &").c_str()), 0);
    for (const char* via : {" --via library", ""}) {
        const HostRun run = Host("encode " + clip + " -o " + fifo + via);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("-o " + fifo + ": it is a pipe or a device, and an AVI, MP4 or MKV file is finished "
                               "by going back to its headers"),
                  std::string::npos)
            << run.err;
    }
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
}

// --quiet (-q) leaves out the add-ons' and the library's own lines, on
// encode and decode, given after the command or before it, and keeps the
// summaries and notes.
TEST_F(KeloHostEncodeNotes, QuietKeepsOnlyTheHostsOwnLines)
{
    const std::string clip = Clip(Source(32, 32, 3)), avi = Scratch(".avi"), y4m = Scratch("_out.y4m");
    const struct {
        std::string arguments, quiet, summary;
        bool before = false;  // -q goes before the command
    } cases[] = {
        {"encode " + clip + " -o " + avi + " --param 3=1", " -q", "3 pictures through kelo.encoder"},
        {"encode " + clip + " -o " + avi + " --via library", " --quiet", "3 pictures, "},
        {"decode " + avi + " -o " + y4m, " --quiet", "3 pictures from 3 places on the track"},
        {"decode " + avi + " -o " + y4m + " --api beos", " -q", "3 pictures from 3 places on the track"},
        {"decode " + avi + " -o " + y4m + " --via library", "-q ", "3 pictures from 3 places on the track", true},
        {"encode " + clip + " -o " + avi, "--quiet -q ", "3 pictures through kelo.encoder", true},
    };
    for (const auto& c : cases) {
        const HostRun loud = Host(c.arguments);
        ASSERT_EQ(loud.status, 0) << c.arguments << "\n" << loud.err;
        size_t others = 0;
        for (size_t at = 0; at < loud.err.size(); at = loud.err.find('\n', at) + 1)
            others += loud.err.compare(at, 11, "kelo-host: ") != 0;
        EXPECT_GT(others, 0u) << c.arguments;
        const HostRun run = Host(c.before ? c.quiet + c.arguments : c.arguments + c.quiet);
        ASSERT_EQ(run.status, 0) << c.arguments << c.quiet << "\n" << run.err;
        for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1)
            EXPECT_EQ(run.err.compare(at, 11, "kelo-host: "), 0) << c.arguments << c.quiet << "\n" << run.err;
        EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
    }
    EXPECT_NE(Host("encode " + clip + " -o " + avi + " --param 3=1 -q").err.find("note: --param 3=1 allows B-VOPs"),
              std::string::npos);
}

// The panel command's notes on the values the panel corrected go to
// standard error, as on encode; standard output keeps the tree, the
// readout and whether the encoder takes the settings.
TEST_F(KeloHostEncodeNotes, ThePanelsCorrectionsAreNotes)
{
    const HostRun run = Host("panel --set keyint=-4 --set kbytes=0 -q");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("settings\taccepted"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("the panel says"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kelo-host: keyint=-4: the panel says \"No negative spans: 0 is used\"\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kelo-host: kbytes=0: the panel says \"The rate is at least 1 KBytes/s: 1 is used\"\n"),
              std::string::npos)
        << run.err;
    // A span of 0 delta pictures, typed or corrected to, makes every picture
    // a key frame, where --keyint 0 is refused: said either way.
    const std::string every = ": a key-frame span of 0 delta pictures makes every picture a key frame, as --keyint 1 "
                              "does\n";
    EXPECT_NE(run.err.find("kelo-host: keyint=-4" + every), std::string::npos) << run.err;
    const HostRun zero = Host("panel --set keyint=0 --set mode=pass2 --set pct=100 -q");
    EXPECT_NE(zero.err.find("kelo-host: keyint=0" + every), std::string::npos) << zero.err;
    EXPECT_NE(zero.out.find("read\tsuppress_percentage\t100\n"), std::string::npos) << zero.out;
    EXPECT_EQ(Host("panel --set keyint=1 -q").err.find("key-frame span"), std::string::npos);
    // A slider holds only its range: a value past it is refused, as qp's is,
    // on encode as on panel, before anything is coded.
    const std::string y4m = Scratch(".y4m"), avi = Scratch(".avi");
    WriteText(y4m, NoiseY4M(32, 32, 2));
    const struct {
        std::string choice, why;
    } sliders[] = {{"pct=0", "the suppression slider runs from 1 to 100"},
                   {"pct=-3", "the suppression slider runs from 1 to 100"},
                   {"pct=150", "the suppression slider runs from 1 to 100"},
                   {"rate=0", "the rate slider runs from 1 to 500"},
                   {"rate=501", "the rate slider runs from 1 to 500"}};
    for (const auto& c : sliders) {
        const HostRun panel = Host("panel --set mode=pass2 --set " + c.choice);
        EXPECT_EQ(panel.status, 2) << c.choice;
        EXPECT_NE(panel.err.find(c.choice + ": " + c.why), std::string::npos) << panel.err;
        const HostRun encode = Host("encode " + y4m + " -o " + avi + " --panel mode=pass2," + c.choice);
        EXPECT_EQ(encode.status, 2) << c.choice;
        EXPECT_NE(encode.err.find(c.choice + ": " + c.why), std::string::npos) << encode.err;
        EXPECT_NE(access(avi.c_str(), F_OK), 0) << c.choice;
    }
}

// The lines a terminal shows for what the host wrote to it: a carriage
// return goes back to the line's start, ESC [ K clears to its end.
std::vector<std::string> Screen(const std::string& written)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < written.size(); i++) {
        std::string& line = lines.back();
        const char c = written[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\033' && written.compare(i, 3, "\033[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            column++;
        }
    }
    return lines;
}

// What the host writes to a terminal, standard output and error both.
std::string OnATerminal(const std::string& arguments)
{
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (std::string("exec ") + KELO_HOST_COMMAND + " " + arguments).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string written;
    char buffer[4096];
    for (ssize_t n; pid > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;)
        written.append(buffer, size_t(n));
    if (terminal >= 0)
        close(terminal);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return written;
}

// On a terminal the progress line stands apart from the add-on's lines: an
// add-on's line takes its place and the progress comes back after it;
// --quiet shows neither.
TEST_F(KeloHostEncodeNotes, TheProgressLineStandsApartFromTheAddonsLines)
{
    // Every picture a key frame: the add-on says so for each.
    const std::string clip = Clip(Source(160, 128, 12)), avi = Scratch(".avi");
    const std::string written = OnATerminal("encode " + clip + " -o " + avi + " --param 5=0");
    ASSERT_NE(written.find("encoding 1 of 12 pictures"), std::string::npos) << written;
    size_t keyLines = 0;
    for (const std::string& line : Screen(written)) {
        if (line.find("was a Keyframe") == std::string::npos)
            continue;
        keyLines++;
        EXPECT_EQ(line.rfind("Frame ", 0), 0u) << line;
    }
    EXPECT_GE(keyLines, 11u) << written;
    const std::string quiet = OnATerminal("encode " + clip + " -o " + avi + " --param 5=0 -q");
    EXPECT_EQ(quiet.find("encoding "), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("Keyframe"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("12 pictures through kelo.encoder"), std::string::npos) << quiet;
}

}  // namespace
