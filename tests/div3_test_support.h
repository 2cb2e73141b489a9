// DivX 3 test support: fixture files (length-prefixed chunks and FFmpeg's
// framemd5 listings), an MD5 of decoded pictures as framemd5 computes it, and
// a decoding session that drives the picture decoder the way the decode
// interface does, one chunk per call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/BitStream.h"
#include "core/DCT.h"
#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "decoder/Div3.h"

namespace div3test {

// --- MD5 (RFC 1321) ------------------------------------------------------------

class Md5 {
public:
    void Add(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            block_[fill_++] = p[i];
            if (fill_ == 64) {
                Round();
                fill_ = 0;
            }
        }
        bytes_ += n;
    }
    std::string Hex()
    {
        const uint64_t bits = bytes_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        while (fill_ != 56)
            Add(&zero, 1);
        for (int i = 0; i < 8; i++) {
            const uint8_t b = uint8_t(bits >> (8 * i));
            Add(&b, 1);
        }
        char out[33];
        for (int i = 0; i < 16; i++)
            snprintf(out + 2 * i, 3, "%02x", unsigned(h_[i / 4] >> (8 * (i % 4))) & 0xFF);
        return out;
    }

private:
    void Round()
    {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = uint32_t(block_[4 * i]) | uint32_t(block_[4 * i + 1]) << 8 | uint32_t(block_[4 * i + 2]) << 16 |
                   uint32_t(block_[4 * i + 3]) << 24;
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t t = d;
            d = c;
            c = b;
            const uint32_t x = a + f + k[i] + w[g];
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
    }

    uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block_[64] = {};
    size_t fill_ = 0;
    uint64_t bytes_ = 0;
};

// framemd5 of a picture: the visible width x height of Y, then of Cb and Cr
// at half size rounded up, rows packed.
inline std::string PictureMd5(const Plane* y, const Plane* cb, const Plane* cr, int width, int height)
{
    Md5 md5;
    for (int r = 0; r < height; r++)
        md5.Add(y->origin + r * y->stride, size_t(width));
    for (const Plane* c : {cb, cr})
        for (int r = 0; r < (height + 1) / 2; r++)
            md5.Add(c->origin + r * c->stride, size_t((width + 1) / 2));
    return md5.Hex();
}

// --- fixture files -------------------------------------------------------------

inline std::string DataPath(const std::string& name)
{
    return std::string(KELO_TEST_DATA) + "/div3/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Chunks of a .chunks file: per chunk a little-endian uint32 byte count, then the bytes.
inline std::vector<std::vector<uint8_t>> SplitChunks(const std::vector<uint8_t>& file)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos + 4 <= file.size()) {
        const uint32_t n = uint32_t(file[pos]) | uint32_t(file[pos + 1]) << 8 | uint32_t(file[pos + 2]) << 16 |
                           uint32_t(file[pos + 3]) << 24;
        pos += 4;
        if (pos + n > file.size())
            break;
        out.emplace_back(file.begin() + long(pos), file.begin() + long(pos + n));
        pos += n;
    }
    return out;
}

inline std::vector<uint8_t> JoinChunks(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> out;
    for (const auto& c : chunks) {
        const uint32_t n = uint32_t(c.size());
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(n >> (8 * i)));
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

struct Md5Listing {
    int width = 0, height = 0;
    std::vector<std::string> frames;
};

// A framemd5 file: the picture size and the checksum of each frame.
inline Md5Listing ReadMd5Listing(const std::string& path)
{
    Md5Listing out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("#dimensions", 0) == 0)
            sscanf(line.c_str(), "#dimensions 0: %dx%d", &out.width, &out.height);
        if (line.empty() || line[0] == '#')
            continue;
        out.frames.push_back(line.substr(line.rfind(',') + 1));
        out.frames.back().erase(0, out.frames.back().find_first_not_of(' '));
    }
    return out;
}

// --- decoding ------------------------------------------------------------------

// Library start-up for a test suite, with the reference integer IDCT in slot 50
// when asked (pictures then match FFmpeg's decode with -idct int bit for bit).
class LibraryScope {
public:
    explicit LibraryScope(bool referenceIDCT)
    {
        Codec_Startup();
        saved_ = gHooks.IDCT_Fast;
        if (referenceIDCT)
            Dct_UseReferenceIDCT(&gHooks);
    }
    ~LibraryScope()
    {
        gHooks.IDCT_Fast = saved_;
        Codec_Shutdown();
    }

private:
    BlockFn saved_;
};

// Results of Session::Decode.
enum DecodeResult { kDecoded = 0, kHeaderRefused = 1, kPictureFailed = 3 };

// A DivX 3 context and its ring, fed one chunk at a time: each picture goes
// into the element at the cursor, the newest reference is primed with the
// element before it, and a decoded picture has its edges extended, as the
// decode interface does.
class Session {
public:
    Session(int width, int height) : width_(width), height_(height)
    {
        ctx_ = Params_Create(kKindDIV3, 16, width, height, width, height);
    }
    ~Session() { Params_Destroy(ctx_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    VantoParams* ctx() const { return ctx_; }
    Vop* vop() const { return ctx_->vop; }
    PlaneQElem* last() const { return last_; }

    DecodeResult Decode(const std::vector<uint8_t>& chunk)
    {
        // An exact copy, so that a read past the chunk leaves the allocation.
        std::vector<uint8_t> bytes(chunk);
        PlaneQElem* e = ctx_->cursor;
        Vop* vop = ctx_->vop;
        vop->curY = e->y;
        vop->curCb = e->cb;
        vop->curCr = e->cr;
        if (!vop->newY) {
            vop->newY = e->prev->y;
            vop->newCb = e->prev->cb;
            vop->newCr = e->prev->cr;
        }
        BitStream bs{};
        bs.data = bytes.empty() ? nullptr : bytes.data();
        bs.len = uint32_t(bytes.size() * 8);
        last_ = e;
        ctx_->cursor = e->next;
        if (DecodePictureHeader_DIV3(ctx_, &bs) != 0)
            return kHeaderRefused;
        if (DecodeVop_DIV3(vop, &bs) != 0)
            return kPictureFailed;
        bitsUsed_ = bs.offset;
        Vop_ExtendPlanes(e->y, e->cb, e->cr, vop->paddedWidth, vop->paddedHeight);
        return kDecoded;
    }

    uint32_t bitsUsed() const { return bitsUsed_; }
    std::string LastMd5() const { return PictureMd5(last_->y, last_->cb, last_->cr, width_, height_); }

private:
    VantoParams* ctx_ = nullptr;
    PlaneQElem* last_ = nullptr;
    uint32_t bitsUsed_ = 0;
    int width_, height_;
};

}  // namespace div3test
