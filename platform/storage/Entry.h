// Stand-in for the platform's BEntry: a named entry of a directory that
// exists; the entry itself need not.
#pragma once

#include <StorageDefs.h>

#include <string>

class BDirectory;
class BPath;

class KELO_PLATFORM_API BEntry {
public:
    BEntry();
    BEntry(const char* path, bool traverse = false);
    BEntry(const entry_ref* ref, bool traverse = false);
    BEntry(const BDirectory* dir, const char* path, bool traverse = false);
    BEntry(const BEntry& other) = default;
    BEntry& operator=(const BEntry& other) = default;
    virtual ~BEntry();

    status_t InitCheck() const { return fStatus; }
    // `traverse` follows the entry when it is a link, to what it names.
    status_t SetTo(const char* path, bool traverse = false);
    status_t SetTo(const entry_ref* ref, bool traverse = false);
    status_t SetTo(const BDirectory* dir, const char* path, bool traverse = false);
    void Unset();

    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    status_t GetRef(entry_ref* ref) const;
    status_t GetPath(BPath* path) const;
    status_t GetParent(BEntry* parent) const;
    status_t GetName(char* buffer) const;  // at least B_FILE_NAME_LENGTH bytes

private:
    std::string FullPath() const;

    std::string fDirectory;  // canonical, without a trailing slash except for "/"
    std::string fName;
    status_t fStatus;
};
