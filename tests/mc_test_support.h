// Test fixtures for the motion-compensation kernels: a source whose bytes
// outside the area a kernel may read are poisoned (under AddressSanitizer any
// read of them fails the test), destinations with guard bytes, and the output
// layouts written out from their definitions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KELO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KELO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KELO_POISON(p, n) ((void)(p), (void)(n))
#define KELO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace mctest {

// cols x rows samples that a kernel may read, rows rowStep bytes apart; the
// gaps between rows (for a field source: the other field's rows) and the bytes
// after the last readable one are poisoned, and the buffer ends right there.
class PoisonedArea {
public:
    PoisonedArea(int cols, int rows, int rowStep, std::mt19937& rng, bool extremes = false)
        : cols_(cols), rows_(rows), step_(rowStep), bytes_(size_t((rows - 1) * rowStep + cols))
    {
        // Row starts on 8-byte boundaries keep the poisoning exact at the left edge.
        EXPECT_EQ(rowStep % 8, 0);
        buf_ = new uint8_t[bytes_];
        std::uniform_int_distribution<int> any(0, 255), bit(0, 1);
        for (size_t i = 0; i < bytes_; i++)
            buf_[i] = uint8_t(extremes ? 255 * bit(rng) : any(rng));
        KELO_POISON(buf_, bytes_);
        for (int y = 0; y < rows; y++)
            KELO_UNPOISON(buf_ + size_t(y) * size_t(rowStep), size_t(cols));
    }
    ~PoisonedArea()
    {
        KELO_UNPOISON(buf_, bytes_);
        delete[] buf_;
    }
    PoisonedArea(const PoisonedArea&) = delete;
    PoisonedArea& operator=(const PoisonedArea&) = delete;

    const uint8_t* src() const { return buf_; }
    int32_t stride() const { return step_; }
    int at(int x, int y) const
    {
        EXPECT_TRUE(x >= 0 && x < cols_ && y >= 0 && y < rows_) << "model reads (" << x << ", " << y << ")";
        return buf_[size_t(y) * size_t(step_) + size_t(x)];
    }

private:
    int cols_, rows_, step_;
    size_t bytes_;
    uint8_t* buf_;
};

// A destination region with guard bytes on both sides, all filled at random;
// Expected() starts as that fill so a test overwrites only the bytes a kernel
// should write and compares the whole buffer.
template <typename T>
struct Guarded {
    static constexpr size_t kGuard = 32;
    std::vector<T> buf, expect;
    Guarded(size_t n, std::mt19937& rng) : buf(n + 2 * kGuard)
    {
        std::uniform_int_distribution<int> any(0, 255);
        for (T& v : buf)
            v = T(any(rng));
        expect = buf;
    }
    T* dst() { return buf.data() + kGuard; }
    T& Expected(size_t i) { return expect[kGuard + i]; }
    T Before(size_t i) const { return expect[kGuard + i]; }
    // Returns the first differing index relative to dst (negative: in the front guard).
    ::testing::AssertionResult Matches() const
    {
        for (size_t i = 0; i < buf.size(); i++) {
            if (buf[i] != expect[i])
                return ::testing::AssertionFailure()
                       << "byte " << (long(i) - long(kGuard)) << ": got " << int(buf[i]) << ", want " << int(expect[i]);
        }
        return ::testing::AssertionSuccess();
    }
};

enum Layout { kLin8, kLin16, kFour, kField };

// Byte offset of result sample (x, y) in each output layout.
inline size_t Offset(Layout l, int x, int y)
{
    switch (l) {
    case kLin8: return size_t(y * 8 + x);
    case kLin16: return size_t(y * 16 + x);
    case kFour: return size_t(((y / 8) * 2 + x / 8) * 64 + (y % 8) * 8 + x % 8);
    case kField: return size_t(((y / 4) * 2 + x / 8) * 64 + (y % 4) * 16 + x % 8);
    }
    return 0;
}

// Bytes from the first to the last written byte of a W x H result.
inline size_t Span(Layout l, int w, int h)
{
    return Offset(l, w - 1, h - 1) + 1;
}

}  // namespace mctest
