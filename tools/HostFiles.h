// The files a command reads and the files it writes, checked against each
// other before anything is opened for writing: an output that is one of the
// inputs would destroy it.
#pragma once

#include <string>
#include <vector>

struct HostEncodeOptions;

// A file by what it is to the command ("the input", "the add-on", "-o") and
// its name.
struct HostFile {
    std::string role;
    std::string path;
};

// True when a and b name the same file: the same device and inode when both
// exist, else the same resolved path ("file:" names as libavformat reads
// them, "-" as standard input or output).
bool HostFiles_Same(const std::string& a, const std::string& b);

// False, with a message on standard error naming both, when an output is the
// same file as an input or as another output.
bool HostFiles_Apart(const std::vector<HostFile>& inputs, const std::vector<HostFile>& outputs);

// True when the name ends in a container's extension (.avi, .mp4, .mkv, .mov
// or .m4v, in any case).
bool HostFiles_ContainerName(const std::string& path);

// The files an encode, params or panel command reads and writes, by its
// options: false with a message when they overlap.
bool HostFiles_CheckEncode(const HostEncodeOptions& options);
