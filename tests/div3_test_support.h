// DivX 3 test support: fixture files (length-prefixed chunks and FFmpeg's
// framemd5 listings), the MD5 of a decoded picture as framemd5 computes it, and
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
#include "mpeg4_decode_support.h"

namespace div3test {

// framemd5 of a picture: the visible width x height of Y, then of Cb and Cr
// at half size rounded up, rows packed.
inline std::string PictureMd5(const Plane* y, const Plane* cb, const Plane* cr, int width, int height)
{
    std::vector<uint8_t> yuv;
    for (int r = 0; r < height; r++)
        yuv.insert(yuv.end(), y->origin + r * y->stride, y->origin + r * y->stride + width);
    for (const Plane* c : {cb, cr})
        for (int r = 0; r < (height + 1) / 2; r++)
            yuv.insert(yuv.end(), c->origin + r * c->stride, c->origin + r * c->stride + (width + 1) / 2);
    return Md5Hex(yuv.data(), yuv.size());
}

// --- fixture files -------------------------------------------------------------

inline std::string DataPath(const std::string& name)
{
    return std::string(KELO_TEST_DATA) + "/div3/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    return ReadFileBytes(path);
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
    while (std::getline(f, line))
        if (sscanf(line.c_str(), "#dimensions 0: %dx%d", &out.width, &out.height) == 2)
            break;
    out.frames = ReadFrameMd5(path);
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
