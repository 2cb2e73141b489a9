// The layout of the resource container the stand-in appends to a file, all
// numbers little-endian:
//   header   "kelorsrc", uint32 item count, uint32 0
//   items    per item: uint32 type, int32 id, uint32 name offset, uint32 name
//            length, uint32 data offset, uint32 data size (offsets from the
//            container's start; names carry no terminator)
//   names and data
//   trailer  uint32 container size (header to trailer), uint32 FNV-1a hash
//            of those bytes, "kelorsrc"
// The trailer ends the file, so a reader finds the container from the end and
// the file's own contents (an ELF object) stay where they were.
#pragma once

#include <SupportDefs.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelo_resources {

struct Item {
    type_code type;
    int32 id;
    std::string name;
    std::vector<uint8> data;
};

constexpr char kMagic[8] = {'k', 'e', 'l', 'o', 'r', 's', 'r', 'c'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kItemSize = 24;
constexpr size_t kTrailerSize = 16;
// Larger containers are refused unread.
constexpr uint32 kMaxContainerSize = 64u << 20;

inline uint32 Hash(const uint8* data, size_t size)
{
    uint32 hash = 2166136261u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

inline uint32 Read32(const uint8* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32(p[3]) << 24;
}

inline void Put32(std::vector<uint8>* out, uint32 value)
{
    for (int i = 0; i < 4; i++)
        out->push_back(uint8(value >> (8 * i)));
}

// Container and trailer, ready to append; empty when the items do not fit
// the size limit.
inline std::vector<uint8> Serialize(const std::vector<Item>& items)
{
    uint64 size = kHeaderSize + kItemSize * items.size();
    for (const Item& item : items)
        size += item.name.size() + item.data.size();
    if (size > kMaxContainerSize)
        return {};
    std::vector<uint8> out(kMagic, kMagic + 8);
    Put32(&out, uint32(items.size()));
    Put32(&out, 0);
    uint32 offset = uint32(kHeaderSize + kItemSize * items.size());
    for (const Item& item : items) {
        Put32(&out, item.type);
        Put32(&out, uint32(item.id));
        Put32(&out, offset);
        Put32(&out, uint32(item.name.size()));
        Put32(&out, offset + uint32(item.name.size()));
        Put32(&out, uint32(item.data.size()));
        offset += uint32(item.name.size() + item.data.size());
    }
    for (const Item& item : items) {
        out.insert(out.end(), item.name.begin(), item.name.end());
        out.insert(out.end(), item.data.begin(), item.data.end());
    }
    uint32 hash = Hash(out.data(), out.size());
    Put32(&out, uint32(out.size()));
    Put32(&out, hash);
    out.insert(out.end(), kMagic, kMagic + 8);
    return out;
}

// The container size a trailer announces, or 0 when it is not a trailer.
inline uint32 TrailerContainerSize(const uint8* trailer)
{
    if (memcmp(trailer + 8, kMagic, 8) != 0)
        return 0;
    uint32 size = Read32(trailer);
    return size >= kHeaderSize && size <= kMaxContainerSize ? size : 0;
}

// Every item of a container whose trailer announced `size` bytes and the
// hash `hash`; false when anything lies outside it or does not add up.
inline bool Parse(const uint8* container, uint32 size, uint32 hash, std::vector<Item>* items)
{
    items->clear();
    if (size < kHeaderSize || memcmp(container, kMagic, 8) != 0 || Hash(container, size) != hash)
        return false;
    uint32 count = Read32(container + 8);
    if (count > (size - kHeaderSize) / kItemSize)
        return false;
    for (uint32 i = 0; i < count; i++) {
        const uint8* entry = container + kHeaderSize + kItemSize * i;
        uint32 nameOffset = Read32(entry + 8), nameLength = Read32(entry + 12);
        uint32 dataOffset = Read32(entry + 16), dataSize = Read32(entry + 20);
        if (nameOffset > size || nameLength > size - nameOffset || dataOffset > size || dataSize > size - dataOffset)
            return false;
        Item item;
        item.type = Read32(entry);
        item.id = int32(Read32(entry + 4));
        item.name.assign(reinterpret_cast<const char*>(container + nameOffset), nameLength);
        if (item.name.find('\0') != std::string::npos)
            return false;
        item.data.assign(container + dataOffset, container + dataOffset + dataSize);
        items->push_back(std::move(item));
    }
    return true;
}

}  // namespace kelo_resources
