// Stand-in for the platform's BPath: an absolute path string. Paths under the
// platform's home directory "/boot/home" name the user's home directory.
#pragma once

#include <StorageDefs.h>

#include <string>

class BDirectory;
class BEntry;

class KELO_PLATFORM_API BPath {
public:
    BPath();
    BPath(const char* dir, const char* leaf = nullptr, bool normalize = false);
    BPath(const entry_ref* ref);
    BPath(const BEntry* entry);
    BPath(const BPath& other) = default;
    BPath& operator=(const BPath& other) = default;
    virtual ~BPath();

    status_t InitCheck() const { return fStatus; }
    // Relative paths start at the working directory; `normalize` also
    // resolves ".", ".." and links, which needs the parent to exist.
    status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
    status_t SetTo(const entry_ref* ref);
    status_t SetTo(const BEntry* entry);
    status_t Append(const char* path, bool normalize = false);
    void Unset();

    const char* Path() const { return fStatus == B_OK ? fPath.c_str() : nullptr; }
    const char* Leaf() const;
    status_t GetParent(BPath* parent) const;

private:
    std::string fPath;
    status_t fStatus;
};

// The local file name the stand-in uses for a platform path ("/boot/home"
// becomes $HOME); other paths are unchanged.
KELO_PLATFORM_API std::string kelo_local_path(const char* path);
