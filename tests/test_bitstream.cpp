#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/BitStream.h"

namespace {

// Independent model: the bit at stream position p of a byte buffer.
int ModelBit(const std::vector<uint8_t>& bytes, uint64_t p)
{
    if (p >= bytes.size() * 8)
        return 0;
    return (bytes[p / 8] >> (7 - p % 8)) & 1;
}

uint32_t ModelBits(const std::vector<uint8_t>& bytes, uint64_t p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 1) | uint32_t(ModelBit(bytes, p + i));
    return v;
}

BitStream Reader(uint8_t* data, size_t bytes)
{
    BitStream bs{};
    bs.data = data;
    bs.len = uint32_t(bytes * 8);
    return bs;
}

BitStream Writer(uint8_t* data, size_t capacity)
{
    BitStream bs{};
    BitStream_OpenWriter(&bs, data, uint32_t(capacity));
    return bs;
}

struct Field {
    uint32_t value;
    int n;
};

// Writes the fields, flushes, and returns the bytes produced (offset / 8
// rounded up) from a buffer sized as the writer needs.
std::vector<uint8_t> WriteFields(const std::vector<Field>& fields, uint32_t* bitsOut)
{
    uint64_t bits = 0;
    for (const Field& f : fields)
        bits += uint32_t(f.n);
    std::vector<uint8_t> buf(((bits + 7) / 8 + 3) / 4 * 4 + 4, 0xEE);
    BitStream w = Writer(buf.data(), buf.size());
    for (const Field& f : fields)
        BitStream_PutBits(&w, f.value, f.n);
    BitStream_Flush(&w);
    EXPECT_EQ(w.offset, bits);
    *bitsOut = w.offset;
    buf.resize((bits + 7) / 8);
    return buf;
}

uint32_t Low(uint32_t v, int n)
{
    return n == 32 ? v : v & ((1u << n) - 1);
}

} // namespace

TEST(BitStream, RandomFieldRoundTrips)
{
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 200; trial++) {
        std::vector<Field> fields;
        const int count = 1 + int(rng() % 300);
        for (int i = 0; i < count; i++) {
            // Favour the extremes: 32-bit and 1-bit fields, and zero-width puts.
            int n;
            switch (rng() % 6) {
            case 0: n = 32; break;
            case 1: n = 1; break;
            case 2: n = 0; break;
            default: n = 1 + int(rng() % 32); break;
            }
            fields.push_back({uint32_t(rng()), n});
        }
        uint32_t bits = 0;
        std::vector<uint8_t> bytes = WriteFields(fields, &bits);

        // Every written bit is where the model says, and the flushed tail of
        // the last byte is zero.
        uint64_t p = 0;
        for (const Field& f : fields) {
            ASSERT_EQ(ModelBits(bytes, p, f.n), Low(f.value, f.n));
            p += uint32_t(f.n);
        }
        for (uint64_t q = p; q < bytes.size() * 8; q++)
            ASSERT_EQ(ModelBit(bytes, q), 0);

        // Read back from an exactly sized heap copy, mixing show, get and bit
        // reads.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        BitStream r = Reader(exact.get(), bytes.size());
        for (const Field& f : fields) {
            if (f.n == 1 && (rng() & 1)) {
                ASSERT_EQ(BitStream_GetBit(&r), f.value & 1);
                continue;
            }
            ASSERT_EQ(BitStream_ShowBits(&r, f.n), Low(f.value, f.n));
            ASSERT_EQ(BitStream_GetBits(&r, f.n), Low(f.value, f.n));
        }
        EXPECT_EQ(r.offset, bits);
        EXPECT_FALSE(BitStream_Overrun(&r));
    }
}

// Reads at every offset and width over short buffers, each an exactly sized
// heap allocation so that the sanitizer build catches any byte read beyond it.
TEST(BitStream, ReadsNearAndPastTheEndStayInsideTheBuffer)
{
    std::mt19937 rng(7);
    for (size_t size = 0; size <= 13; size++) {
        std::vector<uint8_t> model(size);
        for (uint8_t& b : model)
            b = uint8_t(rng());
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
        std::copy(model.begin(), model.end(), exact.get());
        const uint32_t lenBits = uint32_t(size * 8);
        for (uint32_t p = 0; p <= lenBits + 70; p++) {
            for (int n = 0; n <= 32; n++) {
                BitStream r = Reader(exact.get(), size);
                r.offset = p;
                ASSERT_EQ(BitStream_ShowBits(&r, n), ModelBits(model, p, n))
                    << "size " << size << " offset " << p << " n " << n;
                BitStream_GetBits(&r, n);
                ASSERT_EQ(BitStream_Overrun(&r), p + uint32_t(n) > lenBits);
                ASSERT_EQ(BitStream_BitsLeft(&r), int32_t(lenBits) - int32_t(p) - n);
            }
            BitStream r = Reader(exact.get(), size);
            r.offset = p;
            ASSERT_EQ(BitStream_GetBit(&r), uint32_t(ModelBit(model, p)));
            ASSERT_EQ(BitStream_Overrun(&r), p + 1 > lenBits);
        }
    }
}

namespace {

// Writes with the given calls from bit offset `start` (preceded by that many
// one bits) and returns the flushed bytes.
template <typename F>
std::vector<uint8_t> Written(int start, F&& write)
{
    std::vector<uint8_t> buf(256, 0xEE);
    BitStream w = Writer(buf.data(), buf.size());
    for (int i = 0; i < start; i++)
        BitStream_PutBits(&w, 1, 1);
    write(&w);
    BitStream_Flush(&w);
    buf.resize((w.offset + 7) / 8);
    return buf;
}

} // namespace

TEST(BitStream, StuffingPatterns)
{
    for (int r = 0; r < 8; r++) {
        // A zero bit, then ones up to the boundary; a whole 0x7F when aligned.
        const int n = 8 - r;
        const uint8_t tail = uint8_t(0x7F >> r);
        std::vector<uint8_t> s = Written(r, [](BitStream* w) { BitStream_PutStuffingForStartCode(w); });
        ASSERT_EQ(s.size(), 1u) << r;
        EXPECT_EQ(s[0], uint8_t((0xFF << n) & 0xFF) | tail) << "start-code stuffing at " << r;

        std::vector<uint8_t> p = Written(r, [](BitStream* w) { BitStream_PutStuffing(w); });
        EXPECT_EQ(p.size(), r ? 1u : 0u);
        if (r) {
            EXPECT_EQ(p[0], s[0]) << "stuffing at " << r;
        }
    }
}

TEST(BitStream, ReaderAlignment)
{
    uint8_t data[4] = {};
    for (uint32_t p = 0; p < 17; p++) {
        BitStream r = Reader(data, 4);
        r.offset = p;
        EXPECT_EQ(BitStream_ByteAlign(&r), (p + 7) / 8 * 8);
        r.offset = p;
        BitStream_SkipToNextByte(&r);
        EXPECT_EQ(r.offset, p / 8 * 8 + 8) << "aligned offsets skip a whole byte";
        r.offset = p;
        BitStream_SkipByte(&r);
        EXPECT_EQ(r.offset, p + 8);
    }
}

TEST(BitStream, WriterAccumulator)
{
    // Three bits of 0xFF at offset 0: 111 at the top, the rest of acc zero.
    uint8_t buf[8] = {};
    BitStream w = Writer(buf, sizeof buf);
    w.acc = 0xFFFFFFFF;
    BitStream_PutBits(&w, 0xFF, 3);
    EXPECT_EQ(w.acc, 0xE0000000u);
    EXPECT_EQ(w.offset, 3u);

    // 32 bits at offset 5 complete one word and carry 5 bits.
    BitStream_PutBits(&w, 0, 2);
    BitStream_PutBits(&w, 0xABCDEF12, 32);
    EXPECT_EQ(w.offset, 37u);
    const uint32_t expectWord = 0xE0000000u | (0xABCDEF12u >> 5);
    EXPECT_EQ(buf[0], uint8_t(expectWord >> 24));
    EXPECT_EQ(buf[3], uint8_t(expectWord));
    EXPECT_EQ(w.acc, 0xABCDEF12u << 27);

    // Completing a word exactly leaves it in acc, and a flush then rewrites it
    // into the following four bytes.
    BitStream_PutBits(&w, 0x7FFFFFF, 27);
    EXPECT_EQ(w.offset, 64u);
    EXPECT_EQ(w.acc, (0xABCDEF12u << 27) | 0x7FFFFFF);
    uint8_t big[12] = {};
    BitStream f = Writer(big, sizeof big);
    BitStream_PutBits(&f, 0x01020304, 32);
    BitStream_Flush(&f);
    EXPECT_EQ(big[4], 1);
    EXPECT_EQ(big[7], 4);
}

TEST(BitStream, ExpandableLength)
{
    struct Case {
        int32_t value;
        int compact;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {200, 1, {0x81, 0x48}},
        {5, 0, {0x80, 0x80, 0x80, 0x05}},
        {0x4000, 1, {0x81, 0x80, 0x00}},
        {127, 1, {0x7F}},
        {-1, 1, {0x7F}},                                    // signed compare: one byte
        {0x12345678, 1, {0x91, 0xD1, 0xAC, 0x78}},          // bits above 28 dropped
        {200, 0x100, {0x80, 0x80, 0x81, 0x48}},             // the flag is tested as a byte
    };
    for (const Case& c : cases) {
        uint32_t bits = 0;
        std::vector<uint8_t> out = Written(0, [&](BitStream* w) {
            bits = uint32_t(BitStream_PutLength(w, c.value, c.compact));
        });
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(bits, c.bytes.size() * 8);
        EXPECT_EQ(BitStream_SizeOfLength(nullptr, c.value, c.compact), int32_t(bits));

        std::vector<uint8_t> in = out;
        BitStream r = Reader(in.data(), in.size());
        // Reading back gives the low 7 bits of every byte written.
        const uint32_t kept = (1u << (7 * c.bytes.size())) - 1;
        EXPECT_EQ(uint32_t(BitStream_GetLength(&r)), uint32_t(c.value) & kept) << c.value;
        EXPECT_EQ(r.offset, bits);
    }
    const struct {
        int32_t value, bits;
    } sizes[] = {{127, 8}, {128, 16}, {0x3FFF, 16}, {0x4000, 24}, {0x1FFFFF, 24}, {0x200000, 32}};
    for (const auto& s : sizes)
        EXPECT_EQ(BitStream_SizeOfLength(nullptr, s.value, 1), s.bits) << s.value;
}

TEST(BitStream, CopyBitsAndByteWriters)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> src(16);
    for (uint8_t& b : src)
        b = uint8_t(rng());

    for (int count : {0, 1, 31, 32, 96, 100}) {
        BitStream r = Reader(src.data(), src.size());
        r.offset = 1;
        std::vector<uint8_t> out = Written(1, [&](BitStream* w) { BitStream_CopyBits(&r, w, count); });
        EXPECT_EQ(r.offset, 1u + uint32_t(count));
        EXPECT_EQ(out.size(), (1u + uint32_t(count) + 7) / 8);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(ModelBit(out, 1 + uint64_t(i)), ModelBit(src, 1 + uint64_t(i))) << count << ":" << i;
    }

    std::vector<uint8_t> sig = Written(4, [](BitStream* w) {
        BitStream_PutSignature(w);
        BitStream_PutStuffing(w);
    });
    ASSERT_EQ(sig.size(), 8u);
    const char text[] = "kelo5.3";
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(ModelBits(sig, 4 + 8 * uint64_t(i), 8), uint32_t(uint8_t(text[i])));

    uint32_t words[32], back[32];
    for (uint32_t& v : words)
        v = uint32_t(rng());
    std::vector<uint8_t> packed = Written(3, [&](BitStream* w) { BitStream_PutWords32(w, words); });
    BitStream r = Reader(packed.data(), packed.size());
    r.offset = 3;
    EXPECT_EQ(BitStream_GetWords32(&r, back), back + 32);
    EXPECT_EQ(std::memcmp(words, back, sizeof words), 0);
}

// The two debug dumps, appended to fixed names in the working directory (a
// scratch directory of the test's own here): the bits ahead of the reader,
// at any bit position and past the end of the data (zeros there), with the
// reader left where it was.
TEST(BitStream, DebugDumpsShowTheBitsAheadAndLeaveTheReaderWhereItWas)
{
    char dir[] = KELO_TEST_SCRATCH "/bitstream-dumpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    auto take = [](const char* name) {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(name);
        return text.str();
    };

    std::mt19937 rng(5);
    const struct {
        size_t bytes;
        uint32_t offset;
    } cases[] = {{200, 0}, {200, 13}, {40, 24}, {3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes from bit " + std::to_string(c.offset));
        std::vector<uint8_t> data(c.bytes);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        BitStream bs = Reader(data.data(), data.size());
        bs.offset = c.offset;
        bs.lastmb = 7;

        BitStream_LogBytes(&bs);
        EXPECT_EQ(bs.offset, c.offset);
        std::string want;
        char line[64];
        for (int i = 0; i < 128; i++) {
            std::snprintf(line, sizeof line, "%d\t:\t%02X\n", i, unsigned(ModelBits(data, c.offset + 8 * i, 8)));
            want += line;
        }
        EXPECT_EQ(take("kelo BitStream Log"), want);

        BitStream_LogWords(&bs, "after the header");
        EXPECT_EQ(bs.offset, c.offset);
        want = "after the header : lastmb =  7 offset = " + std::to_string(c.offset) +
               " len = " + std::to_string(c.bytes * 8) + "\n";
        for (int i = 0; i < 16; i++) {
            std::snprintf(line, sizeof line, "%d\t:\t%08X\n", i, unsigned(ModelBits(data, c.offset + 32 * i, 32)));
            want += line;
        }
        EXPECT_EQ(take("kelo BitStream.Log"), want);
    }
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(rmdir(dir), 0);
}
