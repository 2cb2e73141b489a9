// The host program as the tests run it: kelo-host started through the shell
// with its standard output and error kept apart, y4m clips made up for it,
// and FFmpeg's view of what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder_road_support.h"

struct HostRun {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
    long peakKiB;  // the host's largest resident size
};

inline std::string Slurp(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs "kelo-host arguments" through the shell (the command may carry an
// emulator), with input written to its standard input; standard output and
// error are kept apart.
inline HostRun Host(const std::string& arguments, const std::string& input = "")
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string base = ScratchBase(std::string("prog_") + test->name());
    // The leak check at each exit costs a tenth of a second under the
    // sanitizers, more than most runs themselves: the runs of the host's own
    // tests and of its decode truths keep it (the add-ons driven as their
    // kits drive them, every decode path, damaged input), the thousands of
    // runs of the others go along the same paths without it.
    const std::string suite = test->test_suite_name();
    const bool leaks = suite == "KeloHost" || suite == "KeloHostDecodeTruths";
    const std::string command = std::string("exec ") + KELO_HOST_COMMAND + " " + arguments + " > " + base +
                                ".out 2> " + base + ".err";
    int in[2];
    if (pipe(in) != 0)
        return HostRun{-1, "", "", 0};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        // Freed memory goes back at once under AddressSanitizer, so that the
        // peak size shows what the host holds, not the sanitizer's quarantine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan ? asan : "") + ":quarantine_size_mb=0" + (leaks ? "" : ":detect_leaks=0")).c_str(),
               1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // A host that stops reading early ends the write, not the test.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < input.size();) {
        const ssize_t n = write(in[1], input.data() + at, input.size() - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    close(in[1]);
    signal(SIGPIPE, previous);
    int raw = 0;
    rusage usage{};
    wait4(pid, &raw, 0, &usage);
    HostRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), Slurp(base + ".out"), Slurp(base + ".err"),
            usage.ru_maxrss};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// Sends first and then second to pid while it is stopped, so that both wait
// for it when it runs on: the second comes before the process can act on
// the first, however loaded the machine is.
inline void SignalTwice(pid_t pid, int first, int second)
{
    kill(pid, SIGSTOP);
    for (int wait = 0; wait < 400; wait++) {
        const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
        const size_t name = stat.rfind(')');
        if (name == std::string::npos || stat.compare(name + 1, 3, " T ") == 0)
            break;
        usleep(5000);
    }
    kill(pid, first);
    kill(pid, second);
    kill(pid, SIGCONT);
}

inline std::string Y4MHeader(int w, int h, const std::string& extra = "")
{
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg" + extra + "\n";
}

// count pictures of w x h noise in y4m: every picture new, so that each VOP
// is about as large as a picture can code.
inline std::string NoiseY4M(int w, int h, int count)
{
    const size_t bytes = size_t(w) * size_t(h) * 3 / 2;
    std::string pool(bytes * 8, '\0');
    std::mt19937 rng(7);
    for (char& c : pool)
        c = char(rng());
    std::string y4m = Y4MHeader(w, h);
    for (int i = 0; i < count; i++)
        y4m += "FRAME\n" + pool.substr((size_t(i) * 7919 % 8) * bytes, bytes);
    return y4m;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A count as the host says it: "1 picture", "2 pictures".
inline std::string Counted(int64_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The repository's README.
inline std::string Readme()
{
    return Slurp(std::string(KELO_TEST_DATA) + "/../../README.md");
}

// Text with each run of white space made one space, as a paragraph reads
// whatever its line breaks.
inline std::string Flowed(const std::string& text)
{
    std::string flowed;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            flowed += c;
        else if (!flowed.empty() && flowed.back() != ' ')
            flowed += ' ';
    return flowed;
}

// How often part occurs in text.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

// The figures of an encode's summary, from its byte count to its mean QP;
// empty when there are none.
inline std::string Figures(const std::string& err)
{
    const size_t end = err.find(" of the coded VOPs");
    const size_t bytes = end == std::string::npos ? end : err.rfind(" bytes, ", end);
    if (bytes == std::string::npos || bytes == 0)
        return "";
    const size_t start = err.rfind(' ', bytes - 1) + 1;
    return err.substr(start, end - start);
}

// The picture checksums of FFmpeg's framemd5 output of a shell command.
inline std::vector<std::string> Md5Lines(const std::string& command)
{
    std::vector<std::string> sums;
    std::FILE* p = popen(command.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p))
        if (line[0] != '#')
            sums.emplace_back(std::strrchr(line, ',') ? std::strrchr(line, ',') + 1 : line);
    if (p)
        pclose(p);
    return sums;
}

// FFmpeg's frame checksums of a file, one per picture.
inline std::vector<std::string> FrameMd5(const std::string& input, const std::string& flags = "")
{
    return Md5Lines("ffmpeg -nostdin -v error " + flags + " -i " + input + " -f framemd5 - 2>&1");
}

// The VOPs of a file as FFmpeg demuxes them; FFmpeg shows no picture for a
// not-coded VOP (a skipped picture), so pictures are counted as packets.
// The first line a shell command prints, with its newline; empty when it
// prints none.
inline std::string FirstLine(const std::string& command)
{
    std::FILE* p = popen(command.c_str(), "r");
    char line[256] = "";
    if (p && !std::fgets(line, sizeof line, p))
        line[0] = '\0';
    if (p)
        pclose(p);
    return line;
}

inline size_t Packets(const std::string& file)
{
    return size_t(std::atol(
        FirstLine("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file + " 2>&1")
            .c_str()));
}

class KeloHostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveFFmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        base = ScratchBase(testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        for (const std::string& path : scratch)
            std::remove(path.c_str());
    }
    std::string Scratch(const std::string& suffix)
    {
        scratch.push_back(base + suffix);
        return scratch.back();
    }
    std::string base;
    std::vector<std::string> scratch;
};
