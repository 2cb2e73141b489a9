// Stand-in for the platform's data streams: a stream read in order, one
// with positions, and one over a block of memory.
#pragma once

#include <Errors.h>

#include <cstdio>
#include <sys/types.h>

class KELO_PLATFORM_API BDataIO {
public:
    virtual ~BDataIO();
    // Bytes moved, or a negative error.
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

class KELO_PLATFORM_API BPositionIO : public BDataIO {
public:
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    // `seekMode` is SEEK_SET, SEEK_CUR or SEEK_END; the new position, or a
    // negative error.
    virtual off_t Seek(off_t position, uint32 seekMode) = 0;
    virtual off_t Position() const = 0;
    virtual status_t GetSize(off_t* size) const;
    virtual status_t SetSize(off_t size);

protected:
    // The position a Seek from `current` in a stream of `end` bytes moves
    // to, or B_BAD_VALUE for a bad mode or a place before the start.
    static off_t SeekTarget(off_t current, off_t end, off_t position, uint32 seekMode);
};

class KELO_PLATFORM_API BMemoryIO : public BPositionIO {
public:
    BMemoryIO(void* data, size_t length);
    BMemoryIO(const void* data, size_t length);  // read only
    ~BMemoryIO() override;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }
    status_t GetSize(off_t* size) const override;
    // Within the block only; a read-only stream refuses.
    status_t SetSize(off_t size) override;

private:
    uint8* fData;
    size_t fLength;
    size_t fCapacity;
    off_t fPosition;
    bool fReadOnly;
};
