#include "HostFiles.h"

#include <Path.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
}

#include "HostConsole.h"
#include "HostEncode.h"
#include "HostPlugin.h"

namespace {

// What libavformat opens for a name: "file:NAME" is NAME.
std::string Plain(const std::string& path)
{
    return path.compare(0, 5, "file:") == 0 ? path.substr(5) : path;
}

bool Identity(const std::string& path, struct stat* info)
{
    return path == "-" ? fstat(STDIN_FILENO, info) == 0 : stat(Plain(path).c_str(), info) == 0;
}

std::string Resolved(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Plain(path), error);
    if (error)
        return path;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

std::string Shown(const HostFile& file)
{
    return file.role + " " + (file.path == "-" ? "(standard input)" : file.path);
}

// The mode and log an encode through the add-on takes from its panel
// choices as given: mode=NAME, and log=NAME or dialog=NAME at the file
// panel, as the local file it names. The mode is 2 for the first pass, 3
// for the second, else 0.
int32_t AddonLog(const HostEncodeOptions& options, std::string* log)
{
    int32_t mode = 0;
    for (const auto& [choice, value] : options.panel) {
        if (choice == "mode")
            mode = value == "pass1" ? 2 : value == "pass2" ? 3 : 0;
        else if (choice == "log" || (choice == "dialog" && value != "cancel"))
            *log = kelo_local_path(value.c_str());
    }
    return mode;
}

// The files of an encode, params or panel command, with the two passes' log
// as the mode (2 first pass, 3 second) makes it: the first pass writes it,
// the second reads it.
void EncodeFiles(const HostEncodeOptions& options, int32_t logMode, const std::string& log,
                 std::vector<HostFile>* inputs, std::vector<HostFile>* outputs)
{
    *inputs = {{"the input", options.input}};
    *outputs = {{"-o", options.output}, {"--png", options.png}};
    HostFiles_AddAddons(options.viaLibrary ? "" : options.addon.empty() ? HostPlugin_DefaultPath("kelo.encoder")
                                                                         : options.addon,
                        inputs);
    const std::string role = options.viaLibrary ? "the first-pass log --log" : "the first-pass log";
    if (logMode == 2)
        outputs->push_back({role, log});
    else if (logMode == 3)
        inputs->push_back({role, log});
}

// Every output of an encode, params or panel command can be written by
// name: none goes to standard output (the product there is the command's
// lines), and the first-pass log, which the library opens again for every
// record, is no FIFO or socket (each opening would wait for a reader of its
// own). False with a message naming the output.
bool WritableByName(const std::vector<HostFile>& outputs)
{
    for (const HostFile& output : outputs) {
        if (output.path.empty())
            continue;
        if (HostFiles_LeadsToStandardOutput(output.path)) {
            std::fprintf(stderr, "kelo-host: %s leads to standard output, where this command writes no file "
                         "(standard output carries only its lines); name a file\n", Shown(output).c_str());
            return false;
        }
        struct stat info {};
        if (output.role.compare(0, 18, "the first-pass log") == 0 && stat(output.path.c_str(), &info) == 0 &&
            (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
            std::fprintf(stderr, "kelo-host: %s is a FIFO or socket: the first pass opens its log again for every "
                         "record, which a pipe does not take; name a file\n", Shown(output).c_str());
            return false;
        }
    }
    return true;
}

// Whether the path (absolute) is this process's descriptor fd: /proc/PID/fd/FD,
// or /proc/PID/task/TID/fd/FD of one of its threads.
bool IsDescriptor(const std::string& path, const std::string& own, int fd)
{
    const std::string tail = "/fd/" + std::to_string(fd);
    if (path == own + tail)
        return true;
    const std::string task = own + "/task/";
    if (path.size() <= task.size() + tail.size() || path.compare(0, task.size(), task) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    return path.find('/', task.size()) == path.size() - tail.size();
}

// The parts of a path between its slashes, pushed so that the first is
// taken first.
void PushParts(const std::string& path, std::vector<std::string>* pending)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// Whether the path leads to this process's descriptor fd by its name.
bool LeadsToDescriptor(const std::string& path, int fd)
{
    // The path is walked a part at a time, each symbolic link replaced by
    // its target, until it reaches /proc/PID/fd/FD. That link cannot be
    // followed further by name: what it leads to depends on the descriptor
    // at the moment of opening.
    std::string at;  // walked so far, absolute; empty at the root
    if (path.empty())
        return false;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        at = std::strcmp(cwd, "/") == 0 ? "" : cwd;
    }
    std::vector<std::string> pending;
    PushParts(Plain(path), &pending);
    const std::string own = "/proc/" + std::to_string(getpid());
    for (int links = 0; !pending.empty();) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            at = at.substr(0, at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
            continue;
        }
        const std::string next = at + "/" + part;
        if (IsDescriptor(next, own, fd))
            return true;
        struct stat info {};
        if (lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            at = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
        if (length <= 0 || ++links > 40)
            return false;
        target[length] = '\0';
        if (target[0] == '/')
            at.clear();
        PushParts(target, &pending);
    }
    return false;
}

// A temporary file for a copy of the first-pass log, open for writing;
// its descriptor, or -1 with errno set. *cannotHold: the start of a message
// saying that it cannot be made or written.
int TemporaryLog(const std::string& log, std::string* copy, std::string* cannotHold)
{
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == '\0' || std::strlen(directory) > 512)
        directory = "/tmp";
    *cannotHold = "cannot hold a copy of the first-pass log " + log + " in " + directory + ": ";
    std::string path = std::string(directory) + "/kelo-host-log-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd >= 0)
        *copy = path;
    return fd;
}

}  // namespace

bool HostFiles_LeadsToStandardOutput(const std::string& path)
{
    return LeadsToDescriptor(path, STDOUT_FILENO);
}

bool HostFiles_LeadsToStandardError(const std::string& path)
{
    return LeadsToDescriptor(path, STDERR_FILENO);
}

void HostFiles_AddAddons(const std::string& chosen, std::vector<HostFile>* inputs)
{
    if (!chosen.empty())
        inputs->push_back({"the add-on", chosen});
    for (const char* name : {"kelo_decoder", "kelo.decoder", "kelo.encoder"})
        inputs->push_back({"the add-on", HostPlugin_DefaultPath(name)});
}

bool HostFiles_Same(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    if (Identity(a, &first) && Identity(b, &second))
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (a == "-" || b == "-")
        return false;
    return Resolved(a) == Resolved(b);
}

bool HostFiles_Apart(const std::vector<HostFile>& inputs, const std::vector<HostFile>& outputs)
{
    for (size_t i = 0; i < outputs.size(); i++) {
        const HostFile& output = outputs[i];
        // Standard output, a device or a pipe holds nothing to destroy.
        struct stat info {};
        if (output.path.empty() || output.path == "-" || (Identity(output.path, &info) && !S_ISREG(info.st_mode)))
            continue;
        for (const HostFile& input : inputs) {
            if (input.path.empty() || !HostFiles_Same(output.path, input.path))
                continue;
            std::fprintf(stderr, "kelo-host: %s is the same file as %s: writing it would destroy it; name another "
                         "file\n", Shown(output).c_str(), Shown(input).c_str());
            return false;
        }
        for (size_t k = 0; k < i; k++) {
            if (outputs[k].path.empty() || !HostFiles_Same(output.path, outputs[k].path))
                continue;
            std::fprintf(stderr, "kelo-host: %s is the same file as %s: one would overwrite the other; name another "
                         "file\n", Shown(output).c_str(), Shown(outputs[k]).c_str());
            return false;
        }
    }
    return true;
}

bool HostFiles_ContainerName(const std::string& path)
{
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    return format != nullptr && std::strcmp(format->name, "yuv4mpegpipe") != 0 &&
           std::strcmp(format->name, "rawvideo") != 0;
}

bool HostFiles_CheckEncode(const HostEncodeOptions& options)
{
    // The add-on's log as the panel choices name it; the panel's own default
    // name is checked once the panel is set (HostFiles_CheckAddonLog).
    std::string log = options.viaLibrary ? options.log : "";
    const int32_t logMode = options.viaLibrary ? options.mode : AddonLog(options, &log);
    std::vector<HostFile> inputs, outputs;
    EncodeFiles(options, logMode, log, &inputs, &outputs);
    return WritableByName(outputs) && HostFiles_Apart(inputs, outputs);
}

bool HostFiles_CheckAddonLog(const HostEncodeOptions& options, int32_t mode, const std::string& log)
{
    std::vector<HostFile> inputs, outputs;
    EncodeFiles(options, mode, log, &inputs, &outputs);
    return WritableByName(outputs) && HostFiles_Apart(inputs, outputs);
}

int HostFiles_MakeAside(const std::string& path, std::string* aside, std::string* target)
{
    // No name is no file's: whoever reads it says so.
    if (path.empty())
        return 0;
    struct stat info {};
    const bool existed = stat(path.c_str(), &info) == 0;
    if (existed && !S_ISREG(info.st_mode))
        return 0;
    // A link that leads nowhere yet is written through, as before.
    struct stat link {};
    if (!existed && lstat(path.c_str(), &link) == 0)
        return 0;
    *target = path;
    char resolved[PATH_MAX];
    if (existed && realpath(path.c_str(), resolved) != nullptr)
        *target = resolved;
    const size_t slash = target->rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target->substr(0, slash + 1);
    const std::string name = target->substr(slash == std::string::npos ? 0 : slash + 1);
    std::string made = directory + "." + name.substr(0, 200) + ".kelo-XXXXXX";
    const int fd = mkstemp(&made[0]);
    if (fd < 0)
        return existed && (errno == EACCES || errno == EPERM) ? 0 : -1;
    // The earlier file's owner and group where the process may give them
    // (its group alone where only that), then its permissions, which a
    // change of owner may have cut; or the permissions a new file gets.
    if (existed && fchown(fd, info.st_uid, info.st_gid) != 0 && fchown(fd, uid_t(-1), info.st_gid) != 0) {
        // It stays the process's own, as a file it makes.
    }
    mode_t mode = info.st_mode & 07777;
    if (!existed) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        // It keeps the permissions it was made with.
    }
    close(fd);
    *aside = made;
    return 1;
}

void HostFiles_WarnInPlace(const std::string& what, int why)
{
    std::fprintf(stderr, "kelo-host: warning: %s is written in place, as its directory takes no new file (%s): "
                 "the earlier file cannot be kept\n",
                 what.c_str(), std::strerror(why));
}

void HostFiles_SayOtherNames(const std::string& what, int64_t others)
{
    if (others <= 0)
        return;
    const std::string names = others == 1 ? "another name (a hard link), which keeps"
                                          : std::to_string(others) + " other names (hard links), which keep";
    std::fprintf(stderr, "kelo-host: note: the earlier %s had %s its contents: a new file took the name\n",
                 what.c_str(), names.c_str());
}

HostLogFile::~HostLogFile()
{
    if (!fCopy.empty())
        std::remove(fCopy.c_str());
    if (!fAside.empty()) {
        std::remove(fAside.c_str());
        HostSignals_Aside(1, "");
    }
}

bool HostLogFile::Open(const std::string& log, std::string* error)
{
    fPath = log;
    // A regular file (or a name that is missing, which the checks after
    // this say) is read where it is.
    struct stat info {};
    if (stat(log.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return true;
    // A FIFO waits here for its writer; a signal ends the wait.
    const int in = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = HostSignals_Caught() != 0 ? "interrupted while waiting for a writer of the first-pass log " + log
                                           : "cannot read the first-pass log " + log + ": " + std::strerror(errno);
        return false;
    }
    std::string cannotHold;
    const int out = TemporaryLog(log, &fCopy, &cannotHold);
    if (out < 0) {
        *error = cannotHold + std::strerror(errno);
        close(in);
        return false;
    }
    // A log takes 20 bytes a picture: this holds more than a week at 25
    // pictures a second, and stops an endless source (/dev/zero).
    const int64_t longest = int64_t(256) << 20;
    int64_t total = 0;
    std::string why;
    char buffer[65536];
    for (ssize_t got; why.empty() && (got = read(in, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            why = HostSignals_Caught() != 0 ? "interrupted while reading the first-pass log " + log
                                            : "cannot read the first-pass log " + log + ": " + std::strerror(errno);
            break;
        }
        total += got;
        if (total > longest) {
            why = "the first-pass log " + log + " runs past 256 MiB, longer than any log (20 bytes a picture): is it "
                  "the log a first pass wrote?";
            break;
        }
        for (ssize_t done = 0; done < got && why.empty();) {
            const ssize_t put = write(out, buffer + done, size_t(got - done));
            if (put > 0)
                done += put;
            else if (put == 0 || errno != EINTR)
                why = cannotHold + std::strerror(put < 0 ? errno : ENOSPC);
        }
    }
    close(in);
    if (close(out) != 0 && why.empty())
        why = cannotHold + std::strerror(errno);
    if (!why.empty()) {
        *error = why;
        return false;
    }
    fPath = fCopy;
    return true;
}

bool HostLogFile::OpenForWriting(const std::string& log, std::string* error)
{
    fPath = fLog = log;
    struct stat info {}, null {};
    if (stat(log.c_str(), &info) != 0 || !S_ISCHR(info.st_mode) || stat("/dev/null", &null) != 0 ||
        info.st_rdev != null.st_rdev) {
        // A log that stands there (stat above found it, or left info empty).
        const bool existed = S_ISREG(info.st_mode);
        const int aside = HostFiles_MakeAside(log, &fAside, &fTarget);
        if (aside < 0) {
            *error = "cannot write the first-pass log " + log + ": " + std::strerror(errno);
            return false;
        }
        if (aside > 0) {
            fPath = fAside;
            fOtherNames = existed ? int64_t(info.st_nlink) - 1 : 0;
            HostSignals_Aside(1, fAside);
        } else if (existed) {
            HostFiles_WarnInPlace("the first-pass log " + log, errno);
        }
        return true;
    }
    std::string cannotHold;
    const int fd = TemporaryLog(log, &fCopy, &cannotHold);
    if (fd < 0) {
        *error = cannotHold + std::strerror(errno);
        return false;
    }
    close(fd);
    fPath = fCopy;
    return true;
}

int64_t HostLogFile::Settle(int64_t recordSize)
{
    // Other names keep the earlier log only where the one aside replaced it.
    const int64_t others = fOtherNames;
    fOtherNames = 0;
    const std::string written = fPath;
    struct stat info {};
    const bool found = stat(written.c_str(), &info) == 0;
    const bool missing = !found && errno == ENOENT;
    if (!Copied() && found && S_ISREG(info.st_mode)) {
        // A record the pass did not finish (a full disk) is no record a
        // second pass reads.
        const int64_t records = int64_t(info.st_size) / recordSize;
        if (int64_t(info.st_size) != records * recordSize && truncate(written.c_str(), records * recordSize) != 0) {
            // The log stays as the failure left it; a second pass says so.
        }
        if (fAside.empty())
            return records;
        const bool placed = records > 0 && rename(fAside.c_str(), fTarget.c_str()) == 0;
        if (!placed)
            std::remove(fAside.c_str());
        fOtherNames = placed ? others : 0;
        fAside.clear();
        HostSignals_Aside(1, "");
        fPath = fLog;
        return placed ? records : 0;
    }
    if (!fAside.empty()) {
        std::remove(fAside.c_str());
        fAside.clear();
        HostSignals_Aside(1, "");
        fPath = fLog;
    }
    return Copied() || !missing ? -1 : -2;
}
