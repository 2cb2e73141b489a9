// Stand-in for the platform's BFile, read only: the kits that use it here
// only read an add-on's own file.
#pragma once

#include <DataIO.h>
#include <StorageDefs.h>

class BEntry;

class KELO_PLATFORM_API BFile : public BPositionIO {
public:
    BFile();
    // Any mode but B_READ_ONLY answers B_NOT_ALLOWED.
    BFile(const char* path, uint32 openMode);
    BFile(const entry_ref* ref, uint32 openMode);
    BFile(const BEntry* entry, uint32 openMode);
    ~BFile() override;
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;

    status_t InitCheck() const { return fStatus; }
    status_t SetTo(const char* path, uint32 openMode);
    status_t SetTo(const entry_ref* ref, uint32 openMode);
    status_t SetTo(const BEntry* entry, uint32 openMode);
    void Unset();

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }
    status_t GetSize(off_t* size) const override;

private:
    int fFd;
    off_t fPosition;
    status_t fStatus;
};
