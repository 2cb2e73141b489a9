// kelo-host encode and the file it writes: an existing output is replaced
// only by one that holds pictures, a write that fails (a full disk, here a
// file size limit) leaves the VOPs before it and is said with what the file
// holds, and a signal while the encode waits for its input ends it with
// the signal's status before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_program_support.h"

namespace {

class KeloHostEncodeOutput : public KeloHostProgram {};

const char* const kPaths[] = {" --via library", ""};

// kelo-host in a process group of its own, its standard input from fd
// (closed here), its standard error into err; its pid. limit: the largest
// file it may write, in bytes (0: none), a write past it failing as on a
// full disk.
pid_t Start(const std::string& arguments, int fd, const std::string& err, rlim_t limit = 0)
{
    const std::string command = std::string("exec ") + KELO_HOST_COMMAND + " " + arguments + " > /dev/null 2> " + err;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fd, STDIN_FILENO);
        if (fd != STDIN_FILENO)
            close(fd);
        if (limit > 0) {
            const rlimit size{limit, limit};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &size);
        }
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
    for (int wait = 0; wait < 300; wait++) {
        if (waitpid(pid, &raw, WNOHANG) == pid)
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        usleep(100000);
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

// An encode that codes no picture (a y4m header alone, a bad first FRAME
// marker) leaves an existing output byte for byte, and a first pass its
// log, on both paths; an encode that codes pictures replaces the output.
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
                {"encode " + header + " -o " + out + via, "", "no picture was coded, so " + out + " was left as it was"},
                {"encode - -o " + out + via, Y4MHeader(32, 32) + "FRAMX\n",
                 "picture 0 of standard input: expected a FRAME marker"},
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

// A write that fails partway (a file size limit, as a full disk does): the
// file keeps the VOPs written before the fault and is cut after the last
// whole one; the host says what it holds (an MP4, whose index is written
// last, that it will not play) and whether it replaced an earlier file, and
// its summary counts the pictures the file got.
TEST_F(KeloHostEncodeOutput, AFailedWriteSaysWhatTheFileHolds)
{
    const std::string y4m = Scratch(".y4m"), err = Scratch(".err");
    WriteText(y4m, NoiseY4M(176, 144, 12));
    const rlim_t limit = 100 << 10;  // some four noise pictures at QP 1
    const struct {
        const char* via;
        const char* extension;
        bool existing;
    } cases[] = {{" --via library --quant 1", ".avi", false}, {" --via library --quant 1", ".m4v", true},
                 {" --via library --quant 1", ".mp4", false}, {" --quality 1", ".avi", true},
                 {" --quality 1", ".mkv", false}};
    for (const auto& c : cases) {
        const std::string out = Scratch(std::string("_out") + c.extension);
        SCOPED_TRACE(out + c.via);
        std::remove(out.c_str());
        if (c.existing)
            WriteText(out, "an output written yesterday\n");
        const int input = open(y4m.c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        const int status = WaitFor(Start("encode - -o " + out + c.via, input, err, limit));
        const std::string said = Slurp(err);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(Occurrences(said, "cannot write " + out + ": File too large"), 1u) << said;
        const std::string replaced = c.existing ? "; it replaced the earlier " + out : "";
        if (std::string(c.extension) == ".mp4") {
            EXPECT_NE(said.find("stopped: " + out + " has no index (an MP4 file's index is written last) and will "
                                "not play"),
                      std::string::npos)
                << said;
            EXPECT_EQ(Packets(out), 0u);
            continue;
        }
        const std::string holds = "stopped: " + out + " holds ";
        const size_t at = said.find(holds);
        ASSERT_NE(at, std::string::npos) << said;
        const long held = std::atol(said.c_str() + at + holds.size());
        EXPECT_GT(held, 0) << said;
        EXPECT_LT(held, 12) << said;
        EXPECT_NE(said.find(holds + std::to_string(held) + (held == 1 ? " picture" : " pictures") + replaced + "\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Packets(out), size_t(held)) << said;
        // FFmpeg decodes every picture the file holds.
        EXPECT_EQ(FrameMd5(out, "-err_detect explode").size(), size_t(held)) << said;
        const std::string summary = std::string(c.via).find("library") != std::string::npos
                                        ? "kelo-host: " + std::to_string(held) + " pictures, "
                                        : "kelo-host: " + std::to_string(held) + " frames through kelo.encoder into " +
                                              std::to_string(held) + " VOPs";
        if (std::string(c.extension) != ".mkv") {
            EXPECT_NE(said.find(summary), std::string::npos) << said;
        }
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

}  // namespace
