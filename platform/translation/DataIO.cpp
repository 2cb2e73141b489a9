// The data streams of the stand-in.

#include <DataIO.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

BDataIO::~BDataIO() = default;

// Reads at the current position and advances it only by a positive count, so an error or end of
// stream leaves the position unchanged.
ssize_t BPositionIO::Read(void* buffer, size_t size)
{
    ssize_t done = ReadAt(Position(), buffer, size);
    if (done > 0)
        Seek(done, SEEK_CUR);
    return done;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size)
{
    ssize_t done = WriteAt(Position(), buffer, size);
    if (done > 0)
        Seek(done, SEEK_CUR);
    return done;
}

// Measures by seeking to the end and back. The position is restored before the result of the end
// seek is checked.
status_t BPositionIO::GetSize(off_t* size) const
{
    if (!size)
        return B_BAD_VALUE;
    // Seek is not const: measure through a copy of the position.
    auto* self = const_cast<BPositionIO*>(this);
    off_t position = self->Position();
    off_t end = self->Seek(0, SEEK_END);
    self->Seek(position, SEEK_SET);
    if (end < 0)
        return status_t(end);
    *size = end;
    return B_OK;
}

// An unknown mode gives a base of -1 and B_BAD_VALUE. The checks keep the result within 0 to
// INT64_MAX: from current 10, position -11 fails, while SEEK_END on 100 bytes with position 5
// gives 105, past the end.
off_t BPositionIO::SeekTarget(off_t current, off_t end, off_t position, uint32 seekMode)
{
    off_t base = seekMode == SEEK_SET ? 0 : seekMode == SEEK_CUR ? current : seekMode == SEEK_END ? end : -1;
    if (base < 0 || (position < 0 && -position > base) || (position > 0 && position > INT64_MAX - base))
        return B_BAD_VALUE;
    return base + position;
}

status_t BPositionIO::SetSize(off_t)
{
    return B_ERROR;
}

// Capacity equals the given length, so the stream never grows beyond the block.
BMemoryIO::BMemoryIO(void* data, size_t length)
    : fData(static_cast<uint8*>(data)), fLength(length), fCapacity(length), fPosition(0), fReadOnly(false)
{
}

BMemoryIO::BMemoryIO(const void* data, size_t length)
    : fData(static_cast<uint8*>(const_cast<void*>(data))),
      fLength(length),
      fCapacity(length),
      fPosition(0),
      fReadOnly(true)
{
}

BMemoryIO::~BMemoryIO() = default;

// A read at or past the length returns 0. For a length of 10, reading 8 bytes at offset 6 returns
// 4.
ssize_t BMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
    if (!buffer || position < 0)
        return B_BAD_VALUE;
    if (uint64(position) >= fLength)
        return 0;
    size = std::min(size, fLength - size_t(position));
    memcpy(buffer, fData + position, size);
    return ssize_t(size);
}

// Writes are clipped to the capacity and may raise fLength up to it. A write past fLength leaves
// the skipped bytes as they already were in the block.
ssize_t BMemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (fReadOnly)
        return B_NOT_ALLOWED;
    if (!buffer || position < 0)
        return B_BAD_VALUE;
    if (uint64(position) >= fCapacity)
        return 0;
    size = std::min(size, fCapacity - size_t(position));
    memcpy(fData + position, buffer, size);
    fLength = std::max(fLength, size_t(position) + size);
    return ssize_t(size);
}

off_t BMemoryIO::Seek(off_t position, uint32 seekMode)
{
    off_t target = SeekTarget(fPosition, off_t(fLength), position, seekMode);
    if (target >= 0)
        fPosition = target;
    return target;
}

status_t BMemoryIO::GetSize(off_t* size) const
{
    if (!size)
        return B_BAD_VALUE;
    *size = off_t(fLength);
    return B_OK;
}

// Can shrink or grow the length within the capacity. The position is not moved.
status_t BMemoryIO::SetSize(off_t size)
{
    if (fReadOnly)
        return B_NOT_ALLOWED;
    if (size < 0 || uint64(size) > fCapacity)
        return B_ERROR;
    fLength = size_t(size);
    return B_OK;
}
