#include <gtest/gtest.h>

#include <algorithm>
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

BitStream Writer(uint8_t* data)
{
    BitStream bs{};
    bs.data = data;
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
    BitStream w = Writer(buf.data());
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
