#include "HostFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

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

// The log an encode through the add-on writes, when its settings choose the
// first pass (the panel's mode=pass1, or mode 2 of parameter 1) and the
// panel names one (log=NAME, or dialog=NAME at the file panel); else empty.
std::string AddonFirstPassLog(const HostEncodeOptions& options)
{
    std::string mode, log;
    for (const auto& [id, value] : options.params)
        if (id == 1)
            mode = value == 2 ? "pass1" : "";
    for (const auto& [choice, value] : options.panel) {
        if (choice == "mode")
            mode = value;
        else if (choice == "log" || (choice == "dialog" && value != "cancel"))
            log = value;
    }
    return mode == "pass1" ? log : "";
}

}  // namespace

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
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* container : {"avi", "mp4", "mkv", "mov", "m4v"})
        if (extension == container)
            return true;
    return false;
}

bool HostFiles_CheckEncode(const HostEncodeOptions& options)
{
    std::vector<HostFile> inputs = {{"the input", options.input}};
    std::vector<HostFile> outputs = {{"-o", options.output}, {"--png", options.png}};
    if (!options.viaLibrary)
        inputs.push_back({"the add-on", options.addon.empty() ? HostPlugin_DefaultPath("kelo.encoder") : options.addon});
    // The two-pass log: the first pass writes it, the second reads it.
    if (options.viaLibrary && options.mode == 2)
        outputs.push_back({"the first-pass log --log", options.log});
    else if (options.viaLibrary && options.mode == 3)
        inputs.push_back({"the first-pass log --log", options.log});
    if (!options.viaLibrary)
        outputs.push_back({"the first-pass log", AddonFirstPassLog(options)});
    return HostFiles_Apart(inputs, outputs);
}
