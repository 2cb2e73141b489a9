/*
 * Builds byte, string, word and length-field writing, alignment stuffing and bit copying on
 * BitStream_PutBits and BitStream_GetBits, and adds a zero-padded 64-bit read of the last bytes
 * below len. Length fields are groups of 7 bits with a continuation bit, and BitStream_GetLength
 * reads back what BitStream_PutLength writes. The two log routines read through GetBits and then
 * take the bits they read back off offset, returning the read position to where it was.
 */
#include "BitStream.h"

#include <cstdio>

uint64_t BitStream_FetchTail(const BitStream* bs, uint32_t byteIndex)
{
    const uint32_t len = bs->len;
    const uint64_t first = uint64_t(byteIndex) * 8;
    if (first >= len)
        return 0;
    // endByte counts a partial last byte, and bytes from it onward read as 0; a len of 20 gives
    // endByte 3.
    const uint32_t endByte = (len >> 3) + ((len & 7) != 0);
    uint64_t w = 0;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t b = byteIndex + i < endByte ? bs->data[byteIndex + i] : 0;
        w = (w << 8) | b;
    }
    // A partial last byte keeps only its bits below len.
    const uint64_t keep = len - first;
    // With len 20 and byteIndex 1, first is 8 and keep is 12, so only the top 12 bits of w
    // survive; the test also keeps the shift count 64 - keep in range.
    if (keep < 64)
        w &= ~uint64_t(0) << (64 - keep);
    return w;
}

void BitStream_PutBytes(BitStream* bs, const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; i++)
        BitStream_PutBits(bs, bytes[i], 8);
}

void BitStream_PutString(BitStream* bs, const char* s)
{
    for (; *s; s++)
        BitStream_PutBits(bs, uint8_t(*s), 8);
}

void BitStream_PutSignature(BitStream* bs)
{
    char text[32];
    std::snprintf(text, sizeof text, "kelo%d.%d", 5, 3);
    BitStream_PutString(bs, text);
}

void BitStream_PutWords32(BitStream* bs, const uint32_t* words)
{
    for (int i = 0; i < 32; i++)
        BitStream_PutBits(bs, words[i], 32);
}

uint32_t* BitStream_GetWords32(BitStream* bs, uint32_t* words)
{
    for (int i = 0; i < 32; i++)
        *words++ = BitStream_GetBits(bs, 32);
    return words;
}

void BitStream_PutStuffingForStartCode(BitStream* bs)
{
    // n is 1..8, and 0x7F >> (8 - n) writes a 0 followed by n - 1 ones: offset & 7 of 5 gives n 3
    // and bits 011, while an aligned stream gets the whole byte 01111111.
    const int n = 8 - int(bs->offset & 7);
    BitStream_PutBits(bs, 0x7Fu >> (8 - n), n);
}

void BitStream_PutStuffing(BitStream* bs)
{
    if (bs->offset & 7)
        BitStream_PutStuffingForStartCode(bs);
}

void BitStream_CopyBits(BitStream* reader, BitStream* writer, int count)
{
    if (count <= 0)
        return;
    for (int i = count / 32; i > 0; i--)
        BitStream_PutBits(writer, BitStream_GetBits(reader, 32), 32);
    const int rest = count % 32;
    if (rest)
        BitStream_PutBits(writer, BitStream_GetBits(reader, rest), rest);
}

static int32_t LengthBytes(int32_t value, int compact)
{
    // Only the low byte of compact is tested; when it is zero, every length takes 4 bytes.
    if (!uint8_t(compact))
        return 4;
    if (value < 128)
        return 1;
    if (value < 0x4000)
        return 2;
    if (value <= 0x1FFFFF)
        return 3;
    return 4;
}

int32_t BitStream_SizeOfLength(BitStream*, int32_t value, int compact)
{
    return LengthBytes(value, compact) * 8;
}

int32_t BitStream_PutLength(BitStream* bs, int32_t value, int compact)
{
    const int32_t size = LengthBytes(value, compact);
    const uint32_t v = uint32_t(value);
    // Seven value bits per byte, most significant group first, with 0x80 on every byte but the
    // last: 300 compact is 0x82 0x2C, and 300 in the 4-byte form is 0x80 0x80 0x82 0x2C.
    for (int32_t i = size - 1; i >= 0; i--) {
        uint32_t b = (v >> (7 * i)) & 0x7F;
        if (i > 0)
            b |= 0x80;
        BitStream_PutBits(bs, b, 8);
    }
    return size * 8;
}

int32_t BitStream_GetLength(BitStream* bs)
{
    int32_t result = 0;
    // Stops at the first byte without 0x80, or after 4 bytes; 0x82 0x2C gives (2 << 7) | 44 = 300.
    for (int i = 0; i < 4; i++) {
        const uint32_t b = BitStream_GetBits(bs, 8);
        result = (result << 7) | int32_t(b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return result;
}

void BitStream_LogBytes(BitStream* bs)
{
    FILE* f = std::fopen("kelo BitStream Log", "a");
    if (!f)
        return;
    for (int i = 0; i < 128; i++)
        std::fprintf(f, "%d\t:\t%02X\n", i, BitStream_GetBits(bs, 8));
    std::fclose(f);
    // 128 reads of 8 bits make 1024, which is taken back off offset so reading resumes where the
    // dump began; LogWords does the same with 16 x 32 = 512.
    bs->offset -= 1024;
}

void BitStream_LogWords(BitStream* bs, const char* label)
{
    FILE* f = std::fopen("kelo BitStream.Log", "a");
    if (!f)
        return;
    std::fprintf(f, "%s : lastmb =  %d offset = %d len = %d\n", label, bs->lastmb,
                 int(bs->offset), int(bs->len));
    for (int i = 0; i < 16; i++)
        std::fprintf(f, "%d\t:\t%08X\n", i, BitStream_GetBits(bs, 32));
    std::fclose(f);
    bs->offset -= 512;
}
