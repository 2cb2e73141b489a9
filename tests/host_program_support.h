// The host program run as a person runs it from a shell, for the tests of
// kelo-host: its exit status, standard output and error apart, and its peak
// memory; a fixture with scratch files that go with the test.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder_road_support.h"

namespace host_program {

struct HostRun {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
    long peakKiB;  // the host's largest resident size
};

inline std::string Slurp(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs "kelo-host arguments" through the shell (the command may carry an
// emulator), with input written to its standard input; standard output and
// error are kept apart.
inline HostRun Host(const std::string& arguments, const std::string& input = "")
{
    const std::string base = ScratchBase(std::string("prog_") +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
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
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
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

// text written into the file at path, replacing it.
inline void WriteText(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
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

}  // namespace host_program
