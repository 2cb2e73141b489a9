// kelo-host encode and the file it writes: an existing output is replaced
// only by one that holds a whole picture a reader finds (written aside
// until then), a write that fails (a full disk, here a file size limit)
// leaves the VOPs before it (an MP4 file with their index) and is said with
// what the file holds, a first pass cut short keeps the whole records of
// its log, and a signal while the encode waits for its input ends it with
// the signal's status before anything is written, as does one while it
// waits for a reader of its output. The file written aside takes the
// earlier file's owner, and where none can be written aside, a warning says
// so first. A decode's output on a full disk is here too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_program_support.h"

namespace {

// Where a decode's output meets a full disk or a file size limit.
struct DecodeOutputCase {
    const char* where;   // "limit" (ulimit -f), "disk" (a 1 MB tmpfs) or "tiny" (100 KB, no room for a picture)
    const char* limit;   // ulimit -f, in blocks of 512 or 1024 bytes
    bool existing;       // an earlier file stands at the output's name
};

class KeloHostEncodeOutput : public KeloHostProgram {
protected:
    void CheckDecodeOutputs(const std::vector<DecodeOutputCase>& cases, const std::string& disk,
                            const std::string& mount, const std::string& small);
};

const char* const kPaths[] = {" --via library", ""};

// kelo-host in a process group of its own, its standard input from fd
// (closed here), its standard error into err; its pid. limit: the largest
// file it may write, in bytes (0: none), a write past it failing as on a
// full disk; the file of its standard error too, unless filesOnly.
// interruptIgnored: started with SIGINT ignored, as a script's "cmd &" is.
// user: the user (and group) it runs as, where not 0 (root starts it so).
pid_t Start(const std::string& arguments, int fd, const std::string& err, rlim_t limit = 0, bool filesOnly = false,
            bool interruptIgnored = false, uid_t user = 0)
{
    // filesOnly: the limit is the host's alone, through prlimit, and its
    // standard error goes through a pipe, so that it is not cut short with
    // the files.
    const std::string command =
        filesOnly ? "(prlimit --fsize=" + std::to_string(limit) + " " + KELO_HOST_COMMAND + " " + arguments +
                        " 2>&1 > /dev/null; echo $? > " + err + ".status) | cat > " + err + "; exit $(cat " + err +
                        ".status)"
                  : std::string("exec ") + KELO_HOST_COMMAND + " " + arguments + " > /dev/null 2> " + err;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fd, STDIN_FILENO);
        if (fd != STDIN_FILENO)
            close(fd);
        if (limit > 0 && !filesOnly) {
            const rlimit size{limit, limit};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &size);
        }
        if (interruptIgnored)
            signal(SIGINT, SIG_IGN);
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(126);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    close(fd);
    return pid;
}

// Its exit status, or 128 + the signal that ended it; a host still running
// after half a minute is killed with its group, and -1 returned, so that it fails
// the test instead of hanging it.
int WaitFor(pid_t pid)
{
    int raw = 0;
    for (int wait = 0; wait < 3000; wait++) {
        if (waitpid(pid, &raw, WNOHANG) == pid)
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &raw, 0);
    return -1;
}

// Waits (10 s at most) until the process sleeps in a kernel function whose
// name (its /proc wchan) holds what.
void WaitUntilBlocked(pid_t pid, const std::string& what)
{
    for (int wait = 0; wait < 200; wait++) {
        if (Slurp("/proc/" + std::to_string(pid) + "/wchan").find(what) != std::string::npos)
            return;
        usleep(50000);
    }
}

// A 32x32 y4m clip whose first FRAME line carries some 4 KB of parameters.
std::string Long4KBFrameLine()
{
    std::string params;
    while (params.size() < 4000)
        params += " Xkelo=" + std::to_string(params.size());
    const std::string picture(32 * 32 * 3 / 2, '\x80');
    return Y4MHeader(32, 32) + "FRAME" + params + "\n" + picture + "FRAME\n" + picture;
}

// An encode that codes no picture (a y4m header alone, a bad first FRAME
// marker, a FRAME line longer than y4m readers take) leaves an existing
// output byte for byte, and a first pass its log, on both paths; an encode
// that codes pictures replaces the output.
TEST_F(KeloHostEncodeOutput, AnExistingOutputStaysWhenNothingIsCoded)
{
    const std::string header = Scratch("_header.y4m"), log = Scratch(".log"), clip = NoiseY4M(32, 32, 2);
    WriteText(header, Y4MHeader(32, 32));
    const std::string precious = "an output written yesterday\n";
    for (const char* via : kPaths) {
        for (const char* extension : {".avi", ".m4v", ".mp4"}) {
            const std::string out = Scratch(extension);
            const struct {
                std::string arguments, input, message;
            } cases[] = {
                {"encode " + header + " -o " + out + via, "",
                 header + " holds no picture: its y4m header is all it holds\nkelo-host: no picture was coded, so " +
                     out + " was left as it was"},
                {"encode - -o " + out + via, Y4MHeader(32, 32) + "FRAMX\n",
                 "picture 0 of standard input: expected a FRAME marker"},
                // Some 4 KB of FRAME parameters, whole pictures after them.
                {"encode - -o " + out + via, Long4KBFrameLine(),
                 "picture 0 of standard input: its FRAME line runs past 80 bytes"},
            };
            for (const auto& c : cases) {
                if (!c.input.empty() && std::string(extension) != ".avi")
                    continue;
                SCOPED_TRACE(c.arguments);
                WriteText(out, precious);
                const HostRun run = Host(c.arguments, c.input);
                EXPECT_EQ(run.status, 1) << run.err;
                EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
                EXPECT_EQ(Slurp(out), precious);
            }
        }
        // A first pass that codes nothing keeps the log and the output.
        const std::string out = Scratch(".avi");
        const std::string pass1 = *via ? " --mode pass1 --log " + log : " --panel mode=pass1,log=" + log;
        WriteText(out, precious);
        WriteText(log, precious);
        const HostRun run = Host("encode " + header + " -o " + out + via + pass1);
        EXPECT_EQ(run.status, 1) << via << "\n" << run.err;
        EXPECT_EQ(Slurp(out), precious) << via;
        EXPECT_EQ(Slurp(log), precious) << via;
        // Pictures replace it.
        const HostRun coded = Host("encode - -o " + out + via, clip);
        EXPECT_EQ(coded.status, 0) << via << "\n" << coded.err;
        EXPECT_EQ(Packets(out), 2u) << via;
    }
}

// A FRAME line takes at most 80 bytes, its end of line with them: one of
// 80 is read, one of 81 refused, and one of 79 that the input ends in (no
// end of line, no picture) is a picture cut short, not a line too long.
TEST_F(KeloHostEncodeOutput, AFrameLineTakesAtMost80Bytes)
{
    const std::string picture(32 * 32 * 3 / 2, '\x80');
    const auto line = [](size_t bytes) { return "FRAME" + std::string(bytes - 5, ' '); };
    const std::string out = Scratch(".avi");
    for (const char* via : kPaths) {
        SCOPED_TRACE(via);
        const HostRun taken = Host(std::string("encode - -o ") + out + via,
                                   Y4MHeader(32, 32) + line(79) + "\n" + picture + "FRAME\n" + picture);
        EXPECT_EQ(taken.status, 0) << taken.err;
        EXPECT_EQ(Packets(out), 2u);
        const HostRun refused =
            Host(std::string("encode - -o ") + out + via, Y4MHeader(32, 32) + line(80) + "\n" + picture);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find("picture 0 of standard input: its FRAME line runs past 80 bytes"),
                  std::string::npos)
            << refused.err;
        const HostRun ended =
            Host(std::string("encode - -o ") + out + via, Y4MHeader(32, 32) + "FRAME\n" + picture + line(79));
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find("picture 1 of standard input is short: 0 of"), std::string::npos) << ended.err;
        EXPECT_EQ(ended.err.find("runs past"), std::string::npos) << ended.err;
        EXPECT_EQ(Packets(out), 1u);
    }
    std::remove(out.c_str());
}

// What a failed encode says its output holds: the N of "stopped: OUT
// holds N pictures" (0 for "holds no picture"), or -1 when it says nothing
// of it.
long SaidToHold(const std::string& said, const std::string& out)
{
    const std::string holds = "stopped: " + out + " holds ";
    const size_t at = said.find(holds);
    if (at == std::string::npos)
        return -1;
    return said.compare(at + holds.size(), 10, "no picture") == 0 ? 0 : std::atol(said.c_str() + at + holds.size());
}

// What FFmpeg finds in a file: "P packets, F decoded", each 0 when it
// cannot open it.
std::string Found(const std::string& file)
{
    long frames = 0, packets = 0;
    const std::string line = FirstLine("ffprobe -v error -err_detect explode -count_frames -count_packets "
                                       "-show_entries stream=nb_read_frames,nb_read_packets -of csv=p=0 " + file +
                                       " 2> /dev/null");
    if (std::sscanf(line.c_str(), "%ld,%ld", &frames, &packets) != 2)
        frames = packets = 0;
    return std::to_string(packets) + " packets, " + std::to_string(frames) + " decoded";
}

// The files an encode left aside of out, in its directory (named
// ".NAME.kelo-..."), one a line; empty when none is left.
std::string FilesAside(const std::string& out)
{
    const size_t slash = out.rfind('/');
    const std::string dir = out.substr(0, slash), name = out.substr(slash + 1);
    return Capture("ls -A " + dir + " | grep -F '." + name + ".kelo-' || true");
}

// A write that fails (a file size limit, as a full disk does), at the first
// picture or later, on both paths and into every kind of output: the file
// keeps every whole VOP written before the fault (an MKV file every whole
// cluster, a second of pictures each; an MP4 file gets the index of them,
// written at the cut) and is cut after the last; the host says the count a
// reader finds there, which FFmpeg's packet count and decode confirm, and
// whether it replaced an earlier file, and its summary counts those
// pictures. Where no whole picture fits, an earlier file stays byte for
// byte, a file the encode would have made is not left, and no file written
// aside is left beside it.
TEST_F(KeloHostEncodeOutput, AFailedWriteSaysWhatTheFileHolds)
{
    // Four pictures a second: an MKV cluster ends every fifth picture.
    std::string clip = NoiseY4M(176, 144, 12);
    clip.replace(clip.find(" F25:1 "), 7, " F4:1 ");
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err");
    WriteText(y4m, clip);
    const std::string library = " --via library --quant 1", addon = " --quality 1";
    const std::string earlier = "an output written yesterday\n";
    // 2 KB: the first picture does not fit (nor an AVI header); 400 KB:
    // some six pictures, more than an MKV cluster.
    const rlim_t first = rlim_t(2) << 10, later = rlim_t(400) << 10;
    const struct {
        std::string via;
        const char* extension;
        rlim_t limit;
        bool existing;
    } cases[] = {
        {library, ".avi", later, false}, {library, ".mp4", later, true}, {library, ".mkv", later, false},
        {library, ".m4v", later, true},  {addon, ".avi", later, true},   {addon, ".mp4", later, false},
        {addon, ".mkv", later, true},    {addon, ".m4v", later, false},  {library, ".avi", first, true},
        {library, ".mp4", first, true},  {library, ".mkv", first, false}, {library, ".m4v", first, true},
        {addon, ".avi", first, true},    {addon, ".mp4", first, false},  {addon, ".mkv", first, true},
        {addon, ".m4v", first, true},    {" --via library --mode pass1 --log " + Scratch(".log"), ".avi", first, true},
        {" --panel mode=abr,kbytes=500,minq=1", ".mp4", first, true},
    };
    for (const auto& c : cases) {
        const bool later = c.limit == rlim_t(400) << 10;
        const std::string out = Scratch(std::string("_out") + c.extension);
        SCOPED_TRACE(out + c.via + (later ? " later" : " first") + (c.existing ? " existing" : ""));
        std::remove(out.c_str());
        if (c.existing)
            WriteText(out, earlier);
        const int input = open(y4m.c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        const int status = WaitFor(Start("encode - -o " + out + c.via, input, err, c.limit));
        const std::string said = Slurp(err);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(Occurrences(said, "cannot write " + out + ": File too large"), 1u) << said;
        EXPECT_EQ(FilesAside(out), "") << said;
        const long held = SaidToHold(said, out);
        if (!later) {
            EXPECT_EQ(held, -1) << said;
            EXPECT_NE(said.find("stopped: no whole picture reached " + out + ", so it was " +
                                (c.existing ? "left as it was\n" : "removed\n")),
                      std::string::npos)
                << said;
            struct stat info {};
            if (c.existing)
                EXPECT_EQ(Slurp(out), earlier);
            else
                EXPECT_NE(stat(out.c_str(), &info), 0);
            continue;
        }
        if (held < 0) {
            ADD_FAILURE() << "no word of what " << out << " holds\n" << said;
            continue;
        }
        EXPECT_GT(held, 0) << said;
        EXPECT_LT(held, 12) << said;
        EXPECT_EQ(Found(out), std::to_string(held) + " packets, " + std::to_string(held) + " decoded") << said;
        // The line ends saying whether the file replaced an earlier one.
        const std::string line = "stopped: " + out + " holds " + Counted(held, "picture", "pictures");
        const size_t at = said.find(line);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string whole = said.substr(at, said.find('\n', at) - at);
        const std::string replaced = c.existing ? "; it replaced the earlier " + out : "";
        EXPECT_EQ(whole.substr(whole.size() - std::min(whole.size(), replaced.size())), replaced) << said;
        // The summary counts the pictures the file holds.
        const std::string count = Counted(held, "picture", "pictures");
        EXPECT_NE(said.find(c.via == library ? "kelo-host: " + count + ", "
                                             : "kelo-host: " + count + " through kelo.encoder into " +
                                                   Counted(held, "VOP", "VOPs") + ": "),
                  std::string::npos)
            << said;
    }
}

// A disk that fills, a small tmpfs mounted in a user namespace where the
// system lets one be made: the file keeps the whole pictures (an MKV file
// the whole clusters) that reached it, and the host says as many as FFmpeg
// finds there, more than none, in the system's words.
TEST_F(KeloHostEncodeOutput, AFullDiskKeepsThePicturesThatReachedIt)
{
    const std::string disk = Scratch("_disk");
    mkdir(disk.c_str(), 0700);
    const std::string mount = "unshare -rm sh -c 'mount -t tmpfs -o size=400k tmpfs " + disk;
    if (std::system((mount + "' 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm)";
    // Five pictures a second, P-VOPs after the first: an MKV file's
    // clusters end at the time they span, not at key frames.
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), status = Scratch(".status");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=176x144:r=5 -vf noise=alls=30:allf=t "
                           "-frames:v 20 -pix_fmt yuv420p -y " + y4m).c_str()),
              0);
    const struct {
        const char* via;
        const char* extension;
    } cases[] = {{" --via library --quant 1", ".mkv"}, {" --quality 1", ".mkv"}, {" --quality 1", ".avi"}};
    for (const auto& c : cases) {
        const std::string out = disk + "/x" + c.extension, kept = Scratch(std::string("_kept") + c.extension);
        SCOPED_TRACE(out + c.via);
        std::remove(kept.c_str());
        // The file goes with the namespace: a copy stays.
        ASSERT_EQ(std::system((mount + " && " + KELO_HOST_COMMAND + " encode " + y4m + " -o " + out + c.via +
                               " > /dev/null 2> " + err + "; echo $? > " + status + "; cp " + out + " " + kept +
                               "'").c_str()),
                  0);
        const std::string said = Slurp(err);
        EXPECT_EQ(Slurp(status), "1\n") << said;
        EXPECT_EQ(Occurrences(said, "cannot write " + out + ": No space left on device"), 1u) << said;
        const long held = SaidToHold(said, out);
        EXPECT_GT(held, 0) << said;
        EXPECT_LT(held, 20) << said;
        EXPECT_EQ(Found(kept), std::to_string(held) + " packets, " + std::to_string(held) + " decoded") << said;
    }
}

// The unshare command that runs a shell with a tmpfs of size (such as
// "1m") mounted at disk, to be completed with the shell's commands and a
// closing quote; empty where none can be mounted here.
std::string FullDisk(const std::string& disk, const char* size)
{
    mkdir(disk.c_str(), 0700);
    const std::string mount = "unshare -rm sh -c 'mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + disk;
    return std::system((mount + "' 2> /dev/null").c_str()) == 0 ? mount + " && " : "";
}

// An encode whose first whole picture finds no room on a full disk (a
// 16 KB tmpfs, the earlier file on it too), on both paths and into each
// container: the earlier file stays byte for byte and nothing written aside
// is left on the disk.
TEST_F(KeloHostEncodeOutput, AnEarlierOutputStaysOnAFullDisk)
{
    const std::string disk = Scratch("_disk"), mount = FullDisk(disk, "16k");
    if (mount.empty())
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm)";
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), status = Scratch(".status"), left = Scratch(".left");
    WriteText(y4m, NoiseY4M(176, 144, 4));
    const struct {
        const char* via;
        const char* extension;
    } cases[] = {{" --via library --quant 1", ".avi"}, {" --via library --quant 1", ".mp4"}, {" --quality 1", ".mkv"},
                 {" --quality 1", ".m4v"}};
    for (const auto& c : cases) {
        const std::string out = disk + "/x" + c.extension;
        SCOPED_TRACE(out + c.via);
        ASSERT_EQ(std::system((mount + "printf \"an output written yesterday\\n\" > " + out + " && " +
                               KELO_HOST_COMMAND + " encode " + y4m + " -o " + out + c.via + " > /dev/null 2> " + err +
                               "; echo $? > " + status + "; ls -A " + disk + " > " + left + "; cat " + out + " >> " +
                               left + "'").c_str()),
                  0);
        const std::string said = Slurp(err);
        EXPECT_EQ(Slurp(status), "1\n") << said;
        EXPECT_NE(said.find("stopped: no whole picture reached " + out + ", so it was left as it was\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Slurp(left), std::string("x") + c.extension + "\nan output written yesterday\n") << said;
    }
}

// Two signals at once (the second ends the host at once) while the encode
// waits for more input, with pictures coded into a file that a reader
// cannot yet read (an MP4 file without its index), on both paths: the
// earlier file stays byte for byte, the host says so, and nothing written
// aside is left.
TEST_F(KeloHostEncodeOutput, ASecondSignalLeavesTheEarlierOutput)
{
    const std::string err = Scratch(".err"), out = Scratch("_signalled.mp4");
    const std::string earlier = "an output written yesterday\n", pictures = NoiseY4M(64, 48, 3);
    for (const char* via : kPaths) {
        SCOPED_TRACE(via);
        WriteText(out, earlier);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(write(in[1], pictures.data(), pictures.size()), ssize_t(pictures.size()));
        const pid_t pid = Start("encode - -o " + out + via, in[0], err);
        WaitUntilBlocked(pid, "pipe");
        SignalTwice(pid, SIGINT, SIGTERM);
        const int status = WaitFor(pid);
        close(in[1]);
        EXPECT_EQ(status, 128 + SIGTERM);
        const std::string said = Slurp(err);
        EXPECT_NE(said.find("kelo-host: stopped at once by a second signal: " + out + " was left as it was, the "
                            "pictures written aside removed\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Slurp(out), earlier);
        EXPECT_EQ(FilesAside(out), "");
    }
}

// An MP4 file with room for its first picture and not for the index an MP4
// file writes last: no file that no reader can read is left, the earlier
// one stays, and one line says why.
TEST_F(KeloHostEncodeOutput, AnMp4WhoseIndexFindsNoRoomLeavesTheEarlierFile)
{
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), one = Scratch("_one.m4v");
    const std::string out = Scratch("_noindex.mp4"), earlier = "an output written yesterday\n";
    WriteText(y4m, NoiseY4M(176, 144, 4));
    ASSERT_EQ(Host("encode " + y4m + " -o " + one + " --via library --quant 1 --frames 1").status, 0);
    // ftyp, free and the mdat header come before the first picture's bytes;
    // an index takes some hundreds more than the 100 bytes of room left.
    const rlim_t limit = rlim_t(48 + ReadFileBytes(one).size() + 100);
    WriteText(out, earlier);
    const int input = open(y4m.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    EXPECT_EQ(WaitFor(Start("encode - -o " + out + " --via library --quant 1", input, err, limit)), 1);
    const std::string said = Slurp(err);
    EXPECT_NE(said.find("kelo-host: stopped: the 1 picture written into " + out + " found no room for the index an "
                        "MP4 file writes last, without which no reader finds them, so the earlier " + out +
                        " was left as it was\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(Slurp(out), earlier);
    EXPECT_EQ(FilesAside(out), "");
}

// A first pass whose log meets a file size limit inside a record, on both
// paths and without -o: the log is cut back to its whole records, the host
// says it holds the first pictures only, and a second pass of as many takes
// it. Where not one record fits, an earlier log stays byte for byte and a
// log the pass made is removed, said without -o too.
TEST_F(KeloHostEncodeOutput, AFirstPassCutShortKeepsWholeRecordsForASecondPass)
{
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), log = Scratch("_cut.log");
    Scratch(".err.status");  // where Start keeps the status of a host limited alone
    WriteText(y4m, NoiseY4M(32, 32, 60));
    const std::string earlier = "a log written yesterday\n";
    for (const std::string& via : {" --via library --mode pass1 --log " + log, " --panel mode=pass1,log=" + log}) {
        SCOPED_TRACE(via);
        // 51 records of 20 bytes and 10 bytes of the 52nd.
        std::remove(log.c_str());
        int input = open(y4m.c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        EXPECT_EQ(WaitFor(Start("encode -" + via, input, err, 1030, true)), 1);
        std::string said = Slurp(err);
        EXPECT_EQ(ReadFileBytes(log).size(), 51u * 20u) << said;
        EXPECT_NE(said.find("kelo-host: note: the first pass stopped early: its log " + log + " holds the first 51 "
                            "pictures only, which a second pass of as many takes (--frames 51)\n"),
                  std::string::npos)
            << said;
        const HostRun second =
            Host("encode " + y4m + " -o /dev/null --via library --mode pass2 --kbps 100 --frames 51 --log " + log);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(FilesAside(log), "");
        // Not one record fits.
        for (const bool existing : {true, false}) {
            std::remove(log.c_str());
            if (existing)
                WriteText(log, earlier);
            input = open(y4m.c_str(), O_RDONLY);
            ASSERT_GE(input, 0);
            EXPECT_EQ(WaitFor(Start("encode -" + via, input, err, 10, true)), 1);
            said = Slurp(err);
            EXPECT_NE(said.find("kelo-host: note: its log " + log + " holds no record of the pass, so " +
                                (existing ? "the earlier " + log + " was left as it was\n" : "it was removed\n")),
                      std::string::npos)
                << said;
            if (existing)
                EXPECT_EQ(Slurp(log), earlier);
            else
                EXPECT_NE(access(log.c_str(), F_OK), 0);
            EXPECT_EQ(FilesAside(log), "");
        }
    }
}

// A decode into every kind of output the decode paths write (4:2:0 y4m and
// raw planes through the library, 4:2:2 y4m and raw BGRA through an add-on)
// in each case: the file ends with its last whole picture, holds the
// pictures of the whole decode before it, and the host says how many;
// where not one picture fits, an earlier file stays as it was and none is
// left behind. mount, small: FullDisk's commands for the 1 MB and 100 KB
// tmpfs at disk.
void KeloHostEncodeOutput::CheckDecodeOutputs(const std::vector<DecodeOutputCase>& cases, const std::string& disk,
                                              const std::string& mount, const std::string& small)
{
    const std::string avi = Scratch(".avi"), err = Scratch(".err"), status = Scratch(".status");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=352x288:r=25 -frames:v 10 -c:v mpeg4 "
                           "-tag:v XVID -y " + avi).c_str()),
              0);
    const struct {
        const char* via;
        const char* name;  // the output; the add-on names raw BGRA by the picture size
        const char* file;
        bool y4m;         // a y4m header first
        size_t picture;   // bytes of a picture with its FRAME line
    } kinds[] = {
        {"--via library", "x.y4m", "x.y4m", true, 6 + 352 * 288 * 3 / 2},
        {"--via library", "x.yuv", "x.yuv", false, 352 * 288 * 3 / 2},
        {"--api haiku", "x.y4m", "x.y4m", true, 6 + 352 * 288 * 2},
        {"--api beos --layout rgb32", "x.bgra", "x_352x288.bgra", false, 352 * 288 * 4},
    };
    for (const auto& kind : kinds) {
        const std::string whole = Scratch(std::string("_whole_") + kind.file);
        const HostRun full = Host("decode " + avi + " -o " + Scratch(std::string("_whole_") + kind.name) + " " +
                                  kind.via + " --quiet");
        ASSERT_EQ(full.status, 0) << full.err;
        const std::string all = Slurp(whole);
        const size_t header = kind.y4m ? all.find('\n') + 1 : 0;
        ASSERT_EQ(all.size(), header + 10 * kind.picture) << kind.via;
        for (const auto& c : cases) {
            const bool tmpfs = std::string(c.where) != "limit";
            const std::string& shell = std::string(c.where) == "disk" ? mount : small;
            const std::string dir = tmpfs ? disk : Scratch("_dir");
            mkdir(dir.c_str(), 0700);
            const std::string out = dir + "/" + kind.name, file = dir + "/" + kind.file;
            const std::string kept = Scratch(std::string("_kept_") + kind.file);
            SCOPED_TRACE(std::string(kind.via) + " " + file + " " + c.where + (c.existing ? " existing" : ""));
            const std::string earlier = "an output written yesterday\n";
            std::remove(file.c_str());
            std::remove(kept.c_str());
            const std::string setup = c.existing ? "printf \"" + earlier.substr(0, earlier.size() - 1) + "\\n\" > " +
                                                       file + " && "
                                                 : std::string();
            const std::string run = std::string(KELO_HOST_COMMAND) + " decode " + avi + " -o " + out + " " +
                                    kind.via + " --quiet > /dev/null 2> " + err + "; echo $? > " + status +
                                    "; cp " + file + " " + kept + " 2> /dev/null; true";
            const std::string command = tmpfs ? shell + setup + run + "'"
                                              : "sh -c '" + setup + "ulimit -f " + c.limit + "; " + run + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::remove(file.c_str());
            const std::string said = Slurp(err);
            EXPECT_EQ(Slurp(status), "1\n") << said;
            EXPECT_EQ(Occurrences(said, "kelo-host: cannot write " + file + ": " +
                                            (tmpfs ? "No space left on device" : "File too large")),
                      1u)
                << said;
            const bool fits = std::string(c.where) != "tiny" && std::string(c.limit) != "50";
            struct stat info {};
            if (!fits) {
                EXPECT_NE(said.find("kelo-host: stopped: no whole picture reached " + file + ", so it was " +
                                    (c.existing ? "left as it was" : "removed") + "\n"),
                          std::string::npos)
                    << said;
                if (c.existing)
                    EXPECT_EQ(Slurp(kept), earlier);
                else
                    EXPECT_NE(stat(kept.c_str(), &info), 0);
                continue;
            }
            const std::string holds = "kelo-host: stopped: " + file + " holds ";
            const size_t at = said.find(holds);
            ASSERT_NE(at, std::string::npos) << said;
            const long held = std::atol(said.c_str() + at + holds.size());
            EXPECT_GT(held, 0) << said;
            EXPECT_LT(held, 10) << said;
            EXPECT_NE(said.find(holds + std::to_string(held) + (held == 1 ? " picture" : " pictures") +
                                (c.existing ? "; it replaced the earlier " + file : "") + "\n"),
                      std::string::npos)
                << said;
            const std::string left = Slurp(kept);
            EXPECT_EQ(left.size(), header + size_t(held) * kind.picture) << said;
            EXPECT_TRUE(left == all.substr(0, left.size())) << "not the whole decode's first pictures";
        }
    }
}

// A decode's output past a file size limit (ulimit -f in the shell, whose
// signal the host must not die of), into every kind of output.
TEST_F(KeloHostEncodeOutput, ADecodeOutputUnderASizeLimitKeepsTheWholePictures)
{
    CheckDecodeOutputs({{"limit", "1200", false}, {"limit", "50", true}}, "", "", "");
}

// The same on a full disk (a 1 MB tmpfs, and one of 100 KB with no room for
// a picture), skipped, and said to be, where no tmpfs can be mounted.
TEST_F(KeloHostEncodeOutput, ADecodeOutputKeepsTheWholePicturesThatReachedIt)
{
    const std::string disk = Scratch("_disk"), mount = FullDisk(disk, "1m"), small = FullDisk(disk, "100k");
    if (mount.empty() || small.empty())
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm)";
    CheckDecodeOutputs({{"disk", "", true}, {"tiny", "", false}}, disk, mount, small);
}

// An encode past a file size limit set in the shell (ulimit -f), on both
// paths: the write fails as on a full disk and is said, with what the
// file holds, where the host died of the signal in silence. A second pass
// cut short is not held to its target, and where the file holds no
// picture (an MKV file without a whole cluster) the speed is of the
// pictures handed to the encoder, said as such.
TEST_F(KeloHostEncodeOutput, AFileSizeLimitIsAFullDiskToEncode)
{
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), status = Scratch(".status"), log = Scratch(".log");
    WriteText(y4m, NoiseY4M(176, 144, 12));
    ASSERT_EQ(Host("encode " + y4m + " -o /dev/null --via library --mode pass1 --log " + log).status, 0);
    const struct {
        std::string via;
        const char* extension;
        const char* blocks;  // ulimit -f: 512 or 1024 bytes each
    } cases[] = {
        {" --via library --quant 1", ".avi", "400"},
        {" --quality 1", ".mp4", "400"},
        {" --via library --mode pass2 --kbps 100000 --log " + log, ".avi", "100"},
        {" --panel mode=pass2,kbytes=10000,log=" + log, ".m4v", "100"},
        {" --quality 1", ".mkv", "4"},
        {" --via library --quant 1", ".mkv", "4"},
    };
    for (const auto& c : cases) {
        const std::string out = Scratch(std::string("_limit") + c.extension);
        SCOPED_TRACE(out + c.via);
        std::remove(out.c_str());
        ASSERT_EQ(std::system(("sh -c 'ulimit -f " + std::string(c.blocks) + "; " + KELO_HOST_COMMAND + " encode " +
                               y4m + " -o " + out + c.via + " > /dev/null 2> " + err + "; echo $? > " + status + "'")
                                  .c_str()),
                  0);
        const std::string said = Slurp(err);
        EXPECT_EQ(Slurp(status), "1\n") << said;
        EXPECT_EQ(Occurrences(said, "cannot write " + out + ": File too large"), 1u) << said;
        EXPECT_EQ(said.find("the stream came out at"), std::string::npos) << said;
        const long held = SaidToHold(said, out);
        if (std::string(c.extension) == ".mkv") {
            EXPECT_NE(said.find("stopped: no whole picture reached " + out + ", so it was removed"), std::string::npos)
                << said;
            EXPECT_NE(said.find(" handed to the encoder at "), std::string::npos) << said;
            continue;
        }
        EXPECT_GT(held, 0) << said;
        EXPECT_LT(held, 12) << said;
        EXPECT_EQ(Found(out), std::to_string(held) + " packets, " + std::to_string(held) + " decoded") << said;
    }
}

// A first pass whose log finds a full disk (a tmpfs filled before it, the
// file elsewhere), on both paths: it fails saying so, does not say that
// the log holds the pass, and leaves no empty log it made.
TEST_F(KeloHostEncodeOutput, AFirstPassWhoseLogFindsAFullDiskSaysSo)
{
    const std::string disk = Scratch("_disk"), mount = FullDisk(disk, "4k");
    if (mount.empty())
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm)";
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err"), out = Scratch(".avi"), left = Scratch(".left");
    WriteText(y4m, NoiseY4M(64, 48, 6));
    const std::string log = disk + "/pass.log";
    for (const std::string& via : {" --via library --mode pass1 --log " + log, " --panel mode=pass1,log=" + log}) {
        SCOPED_TRACE(via);
        ASSERT_EQ(std::system((mount + "head -c 4096 /dev/zero > " + disk + "/fill; " + KELO_HOST_COMMAND +
                               " encode " + y4m + " -o " + out + via + " > /dev/null 2> " + err + "; ls " + disk +
                               " > " + left + "'").c_str()),
                  0);
        const std::string said = Slurp(err);
        EXPECT_NE(said.find("the first-pass log " + log + " could not be written: No space left on device"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("the log holds the pass"), std::string::npos) << said;
        EXPECT_NE(said.find("(its log " + log + " holds no record of the pass, so it was removed)"), std::string::npos)
            << said;
        EXPECT_EQ(Slurp(left), "fill\n") << said;
    }
}

// A signal while the encode waits for its input, on both paths: before a
// FIFO has a writer (its open waits), before a pipe's first byte, and after
// a y4m header with no picture yet. The encode ends with 130 (SIGINT) or
// 143 (SIGTERM), says that nothing was written, and an existing output
// stays as it was.
TEST_F(KeloHostEncodeOutput, AnInterruptedWaitForInputIsSaid)
{
    const std::string fifo = Scratch("_fifo.y4m"), out = Scratch(".avi"), err = Scratch(".err");
    const std::string precious = "an output written yesterday\n";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* via : kPaths) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(via) + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
            WriteText(out, precious);
            const pid_t pid = Start("encode " + fifo + " -o " + out + via, open("/dev/null", O_RDONLY), err);
            WaitUntilBlocked(pid, "wait_for_partner");
            kill(pid, signal);
            EXPECT_EQ(WaitFor(pid), 128 + signal);
            EXPECT_NE(Slurp(err).find("kelo-host: interrupted before " + fifo + " could be read: nothing was "
                                      "written"),
                      std::string::npos)
                << Slurp(err);
            EXPECT_EQ(Slurp(out), precious);
        }
        for (const bool header : {false, true}) {
            SCOPED_TRACE(std::string(via) + (header ? " after the header" : " before a byte"));
            WriteText(out, precious);
            int in[2];
            ASSERT_EQ(pipe(in), 0);
            const std::string text = Y4MHeader(32, 32);
            if (header) {
                ASSERT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
            }
            const pid_t pid = Start("encode - -o " + out + via, in[0], err);
            WaitUntilBlocked(pid, "pipe");
            kill(pid, SIGINT);
            const int status = WaitFor(pid);
            close(in[1]);
            EXPECT_EQ(status, 130);
            const std::string said = Slurp(err);
            EXPECT_NE(said.find(header ? "no picture was coded, so " + out + " was left as it was"
                                       : "interrupted before standard input could be read: nothing was written"),
                      std::string::npos)
                << said;
            EXPECT_EQ(Slurp(out), precious);
        }
    }
    std::remove(fifo.c_str());
}

// An encode over an earlier file keeps its owner and group as it keeps its
// permissions (the file written aside takes them), on both paths and for a
// first pass's log; another name of the earlier file (a hard link) keeps
// the earlier contents, which the summary says.
TEST_F(KeloHostEncodeOutput, AnEncodeKeepsTheEarlierFilesOwnerAndSaysItsOtherNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file another owner takes root";
    const std::string y4m = Scratch(".y4m"), log = Scratch(".log"), earlier = "an output written yesterday\n";
    WriteText(y4m, NoiseY4M(32, 32, 2));
    const struct {
        std::string via;
        const char* extension;
    } cases[] = {{" --via library --mode pass1 --log " + log, ".avi"}, {"", ".m4v"}};
    for (const auto& c : cases) {
        const std::string out = Scratch(std::string("_owned") + c.extension);
        SCOPED_TRACE(out + c.via);
        std::vector<std::string> files = {out};
        if (c.via.find("--log") != std::string::npos)
            files.push_back(log);
        for (const std::string& file : files) {
            const std::string link = Scratch(file.substr(file.rfind('/') + 1) + ".link");
            std::remove(link.c_str());
            WriteText(file, earlier);
            ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
            ASSERT_EQ(chmod(file.c_str(), 0640), 0);
            ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
        }
        const HostRun run = Host("encode " + y4m + " -o " + out + c.via);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& file : files) {
            struct stat info {};
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, uid_t(4321)) << file;
            EXPECT_EQ(info.st_gid, gid_t(8765)) << file;
            EXPECT_EQ(info.st_mode & 07777, mode_t(0640)) << file;
            EXPECT_NE(Slurp(file), earlier) << file;
            EXPECT_EQ(Slurp(Scratch(file.substr(file.rfind('/') + 1) + ".link")), earlier) << file;
            EXPECT_NE(run.err.find("kelo-host: note: the earlier " + std::string(file == log ? "first-pass log " : "") +
                                   file + " had another name (a hard link), which keeps its contents: a new file "
                                   "took the name\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

// Where the output's directory takes no new file (here one the user may
// not write: root runs the host as another user, who owns the earlier
// file) while the earlier file can be written, the encode writes the file
// in place, on both paths: a warning says before anything is written that
// the earlier file cannot be kept, and a write that then fails (a file size
// limit) says that the file replaced it.
TEST_F(KeloHostEncodeOutput, AnOutputWrittenInPlaceIsSaidBeforeItIsWritten)
{
    const std::string dir = Scratch("_sealed"), y4m = Scratch(".y4m"), err = Scratch("_sealed.err");
    const std::string earlier = "an output written yesterday\n";
    const uid_t other = geteuid() == 0 ? 65534 : 0;  // nobody
    // Run as another user, the host must be within that user's reach: a
    // build under a directory only its owner may enter (as mktemp -d makes
    // one) is not, and the test cannot be run there.
    if (other != 0) {
        const int none = open("/dev/null", O_RDONLY);
        ASSERT_GE(none, 0);
        std::remove(err.c_str());
        const int reached = WaitFor(Start("--version", none, err, 0, false, false, other));
        const std::string said = Slurp(err);
        std::remove(err.c_str());
        if (reached != 0)
            GTEST_SKIP() << "the host cannot be run as user " << other << " from where it was built: " << said;
    }
    WriteText(y4m, NoiseY4M(176, 144, 4));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const struct {
        const char* via;
        const char* extension;
    } cases[] = {{" --via library --quant 1", ".mkv"}, {" --quality 1", ".m4v"}};
    // Emptied however the test ends.
    struct Emptied {
        std::string dir;
        ~Emptied()
        {
            chmod(dir.c_str(), 0755);
            for (const char* name : {"/x.mkv", "/x.m4v"})
                std::remove((dir + name).c_str());
        }
    } emptied{dir};
    for (const auto& c : cases) {
        const std::string out = dir + "/x" + c.extension;
        WriteText(out, earlier);
        ASSERT_EQ(other != 0 ? chown(out.c_str(), other, other) : 0, 0);
    }
    ASSERT_EQ(other != 0 ? 0 : chmod(dir.c_str(), 0555), 0);
    for (const auto& c : cases) {
        const std::string out = dir + "/x" + c.extension;
        SCOPED_TRACE(out + c.via);
        std::remove(err.c_str());
        const int input = open(y4m.c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        const int status = WaitFor(Start("encode - -o " + out + c.via, input, err, rlim_t(20) << 10, false, false,
                                         other));
        const std::string said = Slurp(err);
        EXPECT_EQ(status, 1) << said;
        const size_t warned = said.find("kelo-host: warning: " + out + " is written in place, as its directory takes "
                                        "no new file (" + std::strerror(EACCES) + "): the earlier file cannot be "
                                        "kept\n");
        ASSERT_NE(warned, std::string::npos) << said;
        EXPECT_LT(warned, said.find("cannot write " + out + ": File too large")) << said;
        EXPECT_NE(said.find("; it replaced the earlier " + out + "\n"), std::string::npos) << said;
    }
}

// A signal while the command waits for a reader of its output (a FIFO that
// no reader has opened yet), encode and decode, on both paths: it ends with
// the signal's status and says that nothing was written.
TEST_F(KeloHostEncodeOutput, AnInterruptedWaitForAReaderIsSaid)
{
    const std::string y4m = Scratch(".y4m"), m4v = Scratch(".m4v"), err = Scratch(".err");
    const std::string stream = Scratch("_reader.m4v"), pictures = Scratch("_reader.y4m");
    WriteText(y4m, NoiseY4M(32, 32, 2));
    ASSERT_EQ(Host("encode " + y4m + " -o " + m4v + " --via library").status, 0);
    for (const std::string& fifo : {stream, pictures}) {
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    // Under the 32-bit emulator a signal beside the add-on's second thread
    // upsets the main thread (see the decode's wait for input): the decode
    // goes through the library there.
    const bool emulated = std::string(KELO_HOST_COMMAND).find("qemu") != std::string::npos;
    const struct {
        std::string arguments;
        int signal;
    } cases[] = {
        {"encode " + y4m + " --via library -o " + stream, SIGINT},
        {"encode " + y4m + " -o " + stream, SIGTERM},
        {"decode " + m4v + " --via library -o " + pictures, SIGTERM},
        {"decode " + m4v + (emulated ? " --via library" : "") + " -o " + pictures, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const pid_t pid = Start(c.arguments, open("/dev/null", O_RDONLY), err);
        WaitUntilBlocked(pid, "wait_for_partner");
        kill(pid, c.signal);
        EXPECT_EQ(WaitFor(pid), 128 + c.signal);
        const std::string fifo = c.arguments.substr(c.arguments.rfind(' ') + 1);
        EXPECT_NE(Slurp(err).find("kelo-host: interrupted while waiting for a reader of " + fifo + ": nothing was "
                                  "written\n"),
                  std::string::npos)
            << Slurp(err);
    }
}

// A SIGINT the host was started with ignored (a script's "cmd &") stays
// ignored while it waits for its input, on encode and decode; SIGTERM still
// stops it.
TEST_F(KeloHostEncodeOutput, AnInterruptStartedIgnoredStaysIgnored)
{
    const std::string err = Scratch(".err");
    for (const std::string& command : {"encode - --via library -o " + Scratch(".avi"),
                                       "decode - --via library -o " + Scratch(".y4m")}) {
        SCOPED_TRACE(command);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const pid_t pid = Start(command, in[0], err, 0, false, true);
        WaitUntilBlocked(pid, "pipe");
        kill(pid, SIGINT);
        usleep(300000);
        int raw = 0;
        const bool ended = waitpid(pid, &raw, WNOHANG) == pid;
        EXPECT_FALSE(ended) << "SIGINT ended it: " << Slurp(err);
        if (!ended) {
            kill(pid, SIGTERM);
            EXPECT_EQ(WaitFor(pid), 128 + SIGTERM) << Slurp(err);
        }
        close(in[1]);
    }
}

}  // namespace
