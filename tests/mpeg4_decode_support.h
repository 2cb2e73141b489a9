// Drives the MPEG-4 VOP decoder over an elementary stream for the decoding
// tests: splits the stream into configuration bytes and one chunk per VOP,
// reads each VOP header, decodes into ring elements that hold no reference,
// extends the edges, and hands pictures out in display order. Also a small
// MD5 for comparing pictures with FFmpeg's framemd5 lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BitStream.h"
#include "core/DCT.h"
#include "core/DctFast.h"
#include "core/Div4BitsHeaders.h"
#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "core/VopBits.h"
#include "decoder/Div4Bits.h"

// Read in blocks, not a byte at a time through stream iterators: the tests
// read add-ons and decoded outputs of many megabytes, which byte by byte
// costs seconds each in the sanitizer build.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    std::vector<uint8_t> block(size_t(1) << 16);
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
        bytes.insert(bytes.end(), block.data(), block.data() + n);
    std::fclose(f);
    return bytes;
}

// Configuration bytes (before the first VOP start code) and the VOPs.
struct SplitStream {
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> vops;
};

inline SplitStream SplitAtVops(const std::vector<uint8_t>& data)
{
    SplitStream out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < data.size(); i++)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            starts.push_back(i);
    const size_t first = starts.empty() ? data.size() : starts[0];
    out.config.assign(data.begin(), data.begin() + long(first));
    for (size_t k = 0; k < starts.size(); k++) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
        out.vops.emplace_back(data.begin() + long(starts[k]), data.begin() + long(end));
    }
    return out;
}

// A picture handed out: Y, Cb, Cr of the VOL size, packed.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> yuv;
    int32_t vopMode = 0;
    int64_t time = 0;  // the VOP's time, ticks
};

inline void AppendPlane(std::vector<uint8_t>* out, const Plane* p, int32_t border, int32_t w, int32_t h)
{
    for (int32_t r = 0; r < h; r++) {
        const uint8_t* row = p->buffer + int64_t(r + border) * p->stride + border;
        out->insert(out->end(), row, row + w);
    }
}

// Decodes a whole stream; each picture, in display order, goes to `sink`.
// Not-coded VOPs are decoded (as copies) but not handed out, as FFmpeg drops
// them. Returns false when the context cannot be made or the stream's VOL is
// data-partitioned.
struct Mpeg4Driver {
    VantoParams* ctx = nullptr;
    Plane* held[3] = {nullptr, nullptr, nullptr};  // the reference picture waiting for display
    int32_t heldMode = 0;
    int64_t heldTime = 0;
    bool haveHeld = false;
    PlaneQElem* cursor = nullptr;

    ~Mpeg4Driver()
    {
        if (ctx)
            Params_Destroy(ctx);
    }

    bool Open(const std::vector<uint8_t>& config, int32_t width, int32_t height)
    {
        ctx = Params_Create(kKindMPEG4, 16, width, height, width, height);
        if (!ctx)
            return false;
        std::vector<uint8_t> padded(config);
        BitStream bs = {padded.data(), 0, 0, uint32_t(padded.size() * 8), 0};
        G2_ParseStreamHeaders(ctx, &bs);
        cursor = PlaneQ_Head(ctx->ring);
        return !ctx->dataPartitioned;
    }

    static Picture Grab(VantoParams* ctx, Plane* y, Plane* cb, Plane* cr, int32_t mode, int64_t time = 0)
    {
        Picture p;
        p.time = time;
        p.width = ctx->codedWidth;
        p.height = ctx->codedHeight;
        p.vopMode = mode;
        AppendPlane(&p.yuv, y, 16, p.width, p.height);
        AppendPlane(&p.yuv, cb, 8, (p.width + 1) / 2, (p.height + 1) / 2);
        AppendPlane(&p.yuv, cr, 8, (p.width + 1) / 2, (p.height + 1) / 2);
        return p;
    }

    bool InUse(const PlaneQElem* e) const
    {
        const Vop* v = ctx->vop;
        return e->y == v->fwdY || e->y == v->newY || e->y == v->oldY || (haveHeld && e->y == held[0]);
    }

    // Decodes one VOP chunk (the bytes are copied, so the reader sees no
    // more than the chunk).
    void Decode(const std::vector<uint8_t>& chunk, const std::function<void(const Picture&)>& sink)
    {
        Vop* vop = ctx->vop;
        std::vector<uint8_t> bytes(chunk);
        BitStream bs = {bytes.data(), 0, 0, uint32_t(bytes.size() * 8), 0};
        Vop_StartFrame(vop);
        if (Vop_GetStartCode(&bs) != 0)
            return;
        Vop_GetCodingType(vop, &bs);
        Vop_GetModuloTimeBase(vop, &bs);
        BitStream_SkipBits(&bs, 1);
        Vop_GetTimeIncrement(vop, &bs, ctx->timeIncrementBits);
        BitStream_SkipBits(&bs, 1);
        const bool notCoded = BitStream_ShowBits(&bs, 1) == 0;

        while (InUse(cursor))
            cursor = cursor->next;
        PlaneQElem* e = cursor;
        cursor = cursor->next;
        vop->curY = e->y;
        vop->curCb = e->cb;
        vop->curCr = e->cr;
        vop->curFlags = e->mbFlags;
        vop->curMotion = e->mbMotion;
        if (!vop->newY) {
            vop->newY = vop->fwdY;
            vop->newCb = vop->fwdCb;
            vop->newCr = vop->fwdCr;
        }
        G2_DecodeVop(vop, &bs, ctx->quantType, ctx->spriteEnable, ctx->quarterSample, ctx->resyncMarkerDisable);
        Vop_ExtendPlanes(e->y, e->cb, e->cr, vop->paddedWidth, vop->paddedHeight);

        const int32_t mode = vop->vopMode;
        if (notCoded)
            return;
        if (mode == VOP_B) {
            sink(Grab(ctx, e->y, e->cb, e->cr, mode, vop->vopTime));
            return;
        }
        if (haveHeld)
            sink(Grab(ctx, held[0], held[1], held[2], heldMode, heldTime));
        held[0] = e->y;
        held[1] = e->cb;
        held[2] = e->cr;
        heldMode = mode;
        heldTime = vop->vopTime;
        haveHeld = true;
    }

    void Flush(const std::function<void(const Picture&)>& sink)
    {
        if (haveHeld)
            sink(Grab(ctx, held[0], held[1], held[2], heldMode, heldTime));
        haveHeld = false;
    }
};

// MD5 (RFC 1321) of a byte string, as 32 lowercase hex digits.
inline std::string Md5Hex(const uint8_t* data, size_t size)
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
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::vector<uint8_t> msg(data, data + size);
    msg.push_back(0x80);
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; i++)
        msg.push_back(uint8_t(bits >> (8 * i)));
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = uint32_t(msg[off + 4 * i]) | uint32_t(msg[off + 4 * i + 1]) << 8 |
                   uint32_t(msg[off + 4 * i + 2]) << 16 | uint32_t(msg[off + 4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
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
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    char hex[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xff);
    return std::string(hex, 32);
}

// The checksums of a framemd5 file, in order.
inline std::vector<std::string> ReadFrameMd5(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        out.push_back(md5);
    }
    return out;
}

// A suite of fixture decodes: the library runs with the integer reference
// IDCT that FFmpeg's fixtures were decoded with.
template <class Base>
class ReferenceIdct : public Base {
protected:
    static void SetUpTestSuite()
    {
        Codec_Startup();
        Dct_UseReferenceIDCT(&gHooks);
    }
    static void TearDownTestSuite()
    {
        gHooks.IDCT_Fast = IDCT_Fast;
        Codec_Shutdown();
    }
};

template <class Param>
using ReferenceIdctSuite = ReferenceIdct<::testing::TestWithParam<Param>>;
