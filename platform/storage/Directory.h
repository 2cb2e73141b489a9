// Stand-in for the platform's BDirectory: a directory that exists.
#pragma once

#include <StorageDefs.h>

#include <string>

class BEntry;

class KELO_PLATFORM_API BDirectory {
public:
    BDirectory();
    BDirectory(const entry_ref* ref);
    BDirectory(const char* path);
    virtual ~BDirectory();

    status_t InitCheck() const { return fStatus; }
    status_t SetTo(const entry_ref* ref);
    status_t SetTo(const char* path);
    void Unset();
    status_t GetEntry(BEntry* entry) const;
    // The directory's canonical path (empty when not initialised).
    const char* LocalPath() const { return fPath.c_str(); }

private:
    std::string fPath;
    status_t fStatus;
};
