// The bit-level cursor shared by every reader and writer of the library.
//
// Stream order is byte order, bit 7 of a byte first. A reader moves `offset`
// over `data`; a writer collects bits in `acc` and stores each completed
// 32-bit word big-endian.
//
// Readers are bounded by `len`: they never touch a byte at or beyond
// ceil(len / 8), whatever the stream says, and every bit at a position >= len
// reads as zero. Consuming bits past the end is not refused; it leaves
// `offset` > `len`, which BitStream_Overrun reports, so decoding loops can stop
// on a damaged or truncated stream. A buffer therefore needs no readable slack
// after its data (slack is still welcome: it costs nothing).
//
// Writers are bounded the same way (BitStream_OpenWriter): `len` is the
// capacity in whole words, a word that would end past it is not stored, and
// BitStream_Overrun reports that bits were lost. A writer with len 0 stores
// nothing.
#pragma once

#include <cstdint>
#include <cstring>

struct BitStream {
    uint8_t* data;    // buffer read or written; not owned
    uint32_t offset;  // bits consumed (reader) or written (writer) since data
    uint32_t acc;     // writer: the word being filled, left-aligned
    uint32_t len;     // reader: length of the data in bits (bytes * 8); writer: capacity in bits
    int32_t lastmb;   // last macroblock number; only the word dump prints it
};

// Slow path of the reads, for windows that reach the last 8 bytes of the data
// or beyond: the 64 stream bits starting at byte byteIndex, bits at positions
// >= len as zero.
uint64_t BitStream_FetchTail(const BitStream* bs, uint32_t byteIndex);

// The 64 stream bits starting at byte byteIndex, first bit in the top bit.
inline uint64_t BitStream_Window(const BitStream* bs, uint32_t byteIndex)
{
    // byteIndex <= 2^29 - 1, so the sum cannot wrap.
    if (__builtin_expect(byteIndex + 8 <= (bs->len >> 3), 1)) {
        uint64_t w;
        std::memcpy(&w, bs->data + byteIndex, 8);
        return __builtin_bswap64(w);
    }
    return BitStream_FetchTail(bs, byteIndex);
}

// The next n bits (0 <= n <= 32), most significant first, without moving.
inline uint32_t BitStream_ShowBits(const BitStream* bs, int n)
{
    const uint32_t p = bs->offset;
    const uint64_t w = BitStream_Window(bs, p >> 3) << (p & 7);
    // Two shifts keep n = 0 defined (it yields 0).
    return uint32_t((w >> 1) >> (unsigned(63 - n) & 63));
}

inline uint32_t BitStream_GetBits(BitStream* bs, int n)
{
    const uint32_t v = BitStream_ShowBits(bs, n);
    bs->offset += uint32_t(n);
    return v;
}

inline uint32_t BitStream_GetBit(BitStream* bs)
{
    const uint32_t p = bs->offset++;
    if (__builtin_expect(p >= bs->len, 0))
        return 0;
    return (bs->data[p >> 3] >> (7 - (p & 7))) & 1u;
}

inline void BitStream_SkipBits(BitStream* bs, int n)
{
    bs->offset += uint32_t(n);
}

// Bits left before the end of the data; negative once the reader has overrun.
inline int32_t BitStream_BitsLeft(const BitStream* bs)
{
    return int32_t(bs->len - bs->offset);
}

// True once a reader has consumed bits past the end of its data, or a writer
// has put bits past its capacity.
inline bool BitStream_Overrun(const BitStream* bs)
{
    return bs->offset > bs->len;
}

// Reader: moves offset up to the next byte boundary; returns the new offset.
inline uint32_t BitStream_ByteAlign(BitStream* bs)
{
    bs->offset = (bs->offset + 7) & ~7u;
    return bs->offset;
}

// Reader: skips 1 to 8 bits, a whole byte when aligned (next_start_code).
inline void BitStream_SkipToNextByte(BitStream* bs)
{
    bs->offset = (bs->offset & ~7u) + 8;
}

inline void BitStream_SkipByte(BitStream* bs)
{
    bs->offset += 8;
}

// The largest capacity a writer addresses, in bytes: whole words whose bit
// positions fit 32 bits.
constexpr uint32_t kBitStreamWriterMaxBytes = 0x1FFFFFFCu;

// Opens a writer on capacity bytes at buffer; the capacity is used in whole
// 32-bit words (at most kBitStreamWriterMaxBytes).
inline void BitStream_OpenWriter(BitStream* bs, uint8_t* buffer, uint32_t capacity)
{
    if (capacity > kBitStreamWriterMaxBytes)
        capacity = kBitStreamWriterMaxBytes;
    bs->data = buffer;
    bs->offset = 0;
    bs->acc = 0;
    bs->len = (capacity & ~3u) * 8;
    bs->lastmb = 0;
}

// Writer: stores `word` big-endian at the word that holds bit position pos,
// when that word lies inside the capacity.
inline void BitStream_StoreWord(BitStream* bs, uint32_t pos, uint32_t word)
{
    if (__builtin_expect((pos >> 5) >= (bs->len >> 5), 0))
        return;
    const uint32_t be = __builtin_bswap32(word);
    std::memcpy(bs->data + 4 * (pos >> 5), &be, 4);
}

// Writer: the low n bits of value (0 <= n <= 32), most significant first.
inline void BitStream_PutBits(BitStream* bs, uint32_t value, int n)
{
    if (n <= 0)
        return;
    const uint32_t pos = bs->offset;
    const uint32_t r = pos & 31;
    const uint32_t v = n < 32 ? value & ((1u << n) - 1) : value;
    const uint32_t acc = r ? bs->acc : 0;
    bs->offset = pos + uint32_t(n);
    if (r + uint32_t(n) < 32) {
        bs->acc = acc | (v << (32 - r - uint32_t(n)));
        return;
    }
    const uint32_t extra = r + uint32_t(n) - 32;
    const uint32_t word = acc | (v >> extra);
    BitStream_StoreWord(bs, pos, word);
    // Right after completing a word, acc still holds it until the next put.
    bs->acc = extra ? v << (32 - extra) : word;
}

// Writer: stores the partly filled word whole (the bits after the last
// written bit are zero). The owner calls it after its last put; at a word
// boundary it writes the last completed word again into the 4 bytes after
// the data when the capacity has room for it, so output buffers need room for
// the byte count rounded up to a multiple of 4 (plus 4 for that copy).
inline void BitStream_Flush(BitStream* bs)
{
    BitStream_StoreWord(bs, bs->offset, bs->acc);
}

void BitStream_PutBytes(BitStream* bs, const uint8_t* bytes, int count);
void BitStream_PutString(BitStream* bs, const char* s);
void BitStream_PutSignature(BitStream* bs);
void BitStream_PutWords32(BitStream* bs, const uint32_t* words);
uint32_t* BitStream_GetWords32(BitStream* bs, uint32_t* words);

// next_start_code stuffing: a zero bit then ones up to the next byte boundary;
// a whole byte 0x7F when already aligned.
void BitStream_PutStuffingForStartCode(BitStream* bs);
// The same pattern, but nothing when already aligned.
void BitStream_PutStuffing(BitStream* bs);

// Copies count bits from the reader's position to the writer.
void BitStream_CopyBits(BitStream* reader, BitStream* writer, int count);

// ISO/IEC 14496-1 expandable size field: 4 bytes unless compact.
int32_t BitStream_SizeOfLength(BitStream* bs, int32_t value, int compact);
int32_t BitStream_PutLength(BitStream* bs, int32_t value, int compact);
int32_t BitStream_GetLength(BitStream* bs);

// Debug dumps appended to files in the working directory.
void BitStream_LogBytes(BitStream* bs);
void BitStream_LogWords(BitStream* bs, const char* label);
