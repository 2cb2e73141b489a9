#include "HostConsole.h"

#include <SupportDefs.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include <cinttypes>
#include <csignal>
#include <ctime>

namespace {

volatile std::sig_atomic_t gCaught = 0;
// The line a second signal prints, made before any signal can come: only
// write(2) is used in the handler.
char gUnfinished[PATH_MAX + 160] = "";
size_t gUnfinishedLength = 0;
// Files written aside, in the place of an output or of the first-pass log,
// that a second signal removes: the earlier file at the name stays.
char gAside[2][PATH_MAX + 1] = {"", ""};

// The original standard output, once HostConsole_SplitOutput has run.
int gProductFd = STDOUT_FILENO;
std::FILE* gProduct = nullptr;
std::FILE* gStandardOutput = stdout;  // the C library's stream before it was replaced

// Standard error as the add-ons' lines and the progress line share it: one
// writer at a time (a decoder add-on may print from a thread of its own).
std::mutex gConsole;
bool gQuiet = false;
bool gProgressShown = false;  // the progress line stands where the next line would go
bool gLineOpen = false;       // an add-on's line was begun and not yet ended
std::function<void(const std::string&)> gWatch;
std::string gWatchedLine;  // the watched line not yet ended

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

// Where the add-ons' and the library's standard output goes: to standard
// error in place of a progress line, unless --quiet drops it.
ssize_t ConsoleWrite(void*, const char* data, size_t size)
{
    std::lock_guard<std::mutex> lock(gConsole);
    if (gWatch) {
        for (size_t i = 0; i < size; i++) {
            if (data[i] != '\n') {
                gWatchedLine += data[i];
                continue;
            }
            gWatch(gWatchedLine);
            gWatchedLine.clear();
        }
    }
    if (!gQuiet && size > 0) {
        if (gProgressShown)
            WriteAll(STDERR_FILENO, "\r\033[K", 4);
        gProgressShown = false;
        WriteAll(STDERR_FILENO, data, size);
        gLineOpen = data[size - 1] != '\n';
    }
    return ssize_t(size);
}

void OnSignal(int signal)
{
    if (gCaught != 0) {
        // A second Ctrl-C: the person does not want to wait for the file.
        for (const char* aside : gAside)
            if (aside[0] != '\0')
                unlink(aside);
        if (gUnfinishedLength > 0 && write(STDERR_FILENO, gUnfinished, gUnfinishedLength) < 0) {
            // Nothing more can be said.
        }
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    gCaught = signal;
}

// SIGINT and SIGTERM held back while it lives: what the handler reads is
// changed whole.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigprocmask(SIG_BLOCK, &block, &fPrevious);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &fPrevious, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t fPrevious;
};

int64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string WithNumber(const char* text, int64_t status)
{
    return std::string(text) + " (status " + std::to_string(status) + ")";
}

}  // namespace

void HostSignals_Install()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // One handler at a time: the second signal always sees the first.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;  // no SA_RESTART: a read from a pipe that waits returns
    for (const int signal : {SIGINT, SIGTERM}) {
        // A signal the host was started with ignored (a script's "cmd &"
        // starts it so for SIGINT) stays ignored, as it does for the shell.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

void HostSignals_Writing(const std::string& path, const std::string& aside, bool earlier)
{
    const std::string what = path == "-"        ? "the pictures on standard output end unfinished"
                             : aside.empty()    ? path + " is left unfinished"
                             : earlier          ? path + " was left as it was, the pictures written aside removed"
                                                : path + " was not written, the pictures written aside removed";
    const std::string line = path.empty() ? "" : "kelo-host: stopped at once by a second signal: " + what + "\n";
    // Blocked while the line changes, so that a signal never reads half of it.
    const SignalsHeld held;
    gUnfinishedLength = std::min(line.size(), sizeof gUnfinished);
    std::memcpy(gUnfinished, line.data(), gUnfinishedLength);
    HostSignals_Aside(0, aside);
}

void HostSignals_Aside(int slot, const std::string& path)
{
    const SignalsHeld held;
    char* to = gAside[slot & 1];
    const size_t n = path.size() < sizeof gAside[0] ? path.size() : 0;
    std::memcpy(to, path.data(), n);
    to[n] = '\0';
}

bool HostSignals_Place(const std::string& aside, const std::string& target, const std::string& path)
{
    const SignalsHeld held;
    if (rename(aside.c_str(), target.c_str()) != 0)
        return false;
    HostSignals_Writing(path);
    return true;
}

int HostSignals_Caught()
{
    return int(gCaught);
}

int HostSignals_ExitStatus()
{
    return 128 + int(gCaught);
}

int HostSignals_InterruptedBeforeInput(const std::string& input, const std::string& output)
{
    const std::string opened = output.empty() ? "" : " (" + output + " was not opened)";
    std::fprintf(stderr, "kelo-host: interrupted before %s could be read: nothing was written%s\n",
                 input == "-" ? "standard input" : input.c_str(), opened.c_str());
    return HostSignals_ExitStatus();
}

int HostSignals_InterruptedBeforeReader(const std::string& output)
{
    std::fprintf(stderr, "kelo-host: interrupted while waiting for a reader of %s: nothing was written\n",
                 output.c_str());
    return HostSignals_ExitStatus();
}

std::string HostStatus_Codec(int status)
{
    switch (status) {
    case 0:
        return WithNumber("no error", status);
    case 1:
        return WithNumber("the library could not start", status);
    case 2:
        return WithNumber("no memory for the coded picture (a VOP takes a bit for every second since the picture "
                          "before it)",
                          status);
    case 3:
        return WithNumber("the picture could not be coded: a wrong picture size, a first-pass log that could not be "
                          "written, or a second pass without a usable log",
                          status);
    case 4:
        return WithNumber("an unsupported stream or pixel format", status);
    case 5:
        return WithNumber("no free picture left in the library's ring", status);
    case -1:
        return WithNumber("the stream header or the settings are invalid", status);
    default:
        return WithNumber("an unknown library status", status);
    }
}

std::string HostStatus_Platform(int32_t status)
{
    const char* text = "an unknown status";
    switch (status) {
    case B_OK:
        text = "no error";
        break;
    case B_ERROR:
        text = "the add-on has no settings yet or could not list its formats (B_ERROR)";
        break;
    case B_NO_MEMORY:
        text = "the encoder could not compress the picture, or memory ran out (B_NO_MEMORY)";
        break;
    case B_BAD_TYPE:
        text = "the add-on does not handle this format (B_BAD_TYPE)";
        break;
    case B_BAD_VALUE:
        text = "an argument is missing or a setting is out of range (B_BAD_VALUE)";
        break;
    case B_LAST_BUFFER_ERROR:
        text = "the end of the track (B_LAST_BUFFER_ERROR)";
        break;
    case B_MEDIA_ADDON_FAILED:
        text = "a chunk could not be decoded, queued or delivered (B_MEDIA_ADDON_FAILED)";
        break;
    }
    char number[16];
    std::snprintf(number, sizeof number, "0x%08" PRIx32, uint32_t(status));
    return std::string(text) + ", status " + number;
}

std::string HostConsole_Count(int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HostStatus_Log(int status)
{
    switch (status) {
    case 1:
        return WithNumber("it cannot be opened (run --mode pass1 with the same --log first)", status);
    case 2:
        return WithNumber("it holds no whole record", status);
    case 3:
        return WithNumber("it ends inside a record or could not be read whole", status);
    case 4:
        return WithNumber("a record contradicts itself", status);
    case 5:
        return WithNumber("it was written for another picture size", status);
    case 6:
        return WithNumber("its sizes add up to nothing", status);
    case 7:
        return WithNumber("memory ran out while reading it", status);
    case 8:
        return WithNumber("the goal is neither quality nor cbr", status);
    case 9:
        return WithNumber("the input has more pictures than the log has records (was the first pass run on "
                          "the same input?)",
                          status);
    default:
        return WithNumber("an unknown log status", status);
    }
}

void HostConsole_SplitOutput()
{
    // Nothing has been printed yet: the buffering can still be chosen. Line
    // by line, so that the add-ons' lines keep their place among the host's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int saved = dup(STDOUT_FILENO);
    if (saved >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        fcntl(saved, F_SETFD, FD_CLOEXEC);
        gProductFd = saved;
    } else if (saved >= 0) {
        close(saved);
    }
    // The add-ons and the library print through the C library's standard
    // output stream, which from now on writes to standard error as the
    // console shares it. Without a standard output (closed) their lines go
    // there too.
    cookie_io_functions_t io{};
    io.write = ConsoleWrite;
    std::FILE* console = fopencookie(nullptr, "w", io);
    if (console == nullptr)
        return;
    std::setvbuf(console, nullptr, _IOLBF, 0);
    gStandardOutput = stdout;
    stdout = console;
}

void HostConsole_SetQuiet(bool quiet)
{
    std::lock_guard<std::mutex> lock(gConsole);
    gQuiet = quiet;
}

void HostConsole_WatchLines(std::function<void(const std::string& line)> watch)
{
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(gConsole);
    gWatch = std::move(watch);
    gWatchedLine.clear();
}

std::FILE* HostConsole_Product()
{
    if (gProduct == nullptr && gProductFd != STDOUT_FILENO) {
        gProduct = fdopen(gProductFd, "w");
        if (gProduct != nullptr)
            std::setvbuf(gProduct, nullptr, _IOLBF, 0);
    }
    return gProduct != nullptr ? gProduct : gStandardOutput;
}

std::FILE* HostConsole_Pictures()
{
    const int fd = dup(gProductFd);
    std::FILE* pictures = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (pictures == nullptr && fd >= 0)
        close(fd);
    return pictures;
}

HostProgress::HostProgress(const char* what, int64_t total)
    : fWhat(what), fTotal(total), fShow(isatty(STDERR_FILENO) != 0 && !gQuiet), fStart(NowMs())
{
}

void HostProgress::Update(int64_t pictures)
{
    if (!fShow)
        return;
    const int64_t now = NowMs();
    if (now - fLast < 250)
        return;
    fLast = now;
    const double seconds = double(now - fStart) / 1000.0;
    const double rate = seconds > 0 ? double(pictures) / seconds : 0.0;
    char line[160];
    if (fTotal > 0) {
        const double left = rate > 0 ? double(fTotal - pictures) / rate : 0.0;
        std::snprintf(line, sizeof line, "%s %" PRId64 " of %s (%d%%), %.1f pictures/s, %d:%02d left", fWhat,
                      pictures, HostConsole_Count(fTotal, "picture", "pictures").c_str(),
                      int(pictures * 100 / fTotal), rate, int(left) / 60, int(left) % 60);
    } else {
        std::snprintf(line, sizeof line, "%s %s, %.1f pictures/s", fWhat,
                      HostConsole_Count(pictures, "picture", "pictures").c_str(), rate);
    }
    std::lock_guard<std::mutex> lock(gConsole);
    // After an add-on's unfinished line, on a line of its own.
    std::fprintf(stderr, "%s%s\033[K", gLineOpen ? "\n" : "\r", line);
    std::fflush(stderr);
    gLineOpen = false;
    gProgressShown = true;
    fShown = true;
}

void HostProgress::Finish()
{
    std::lock_guard<std::mutex> lock(gConsole);
    if (fShown && gProgressShown)
        std::fprintf(stderr, "\r\033[K");
    gProgressShown = false;
    fShown = false;
}
