// Decodes the video track of an AVI file through the library's decode
// interface, as `kelo-host decode --via library -o /dev/null` does (every
// picture handed out is delivered as I420 into one caller buffer), without
// the host's demuxer libraries: a process that valgrind and perf can follow
// from its first instruction, for profiling the decoder on long streams.
//
//   kelo_decode_avi FILE.avi [pictures] [repeats]
//
// With repeats, decodes the first pictures that many times and prints the
// CPU time of the fastest pass.
// Only the plain AVI layout is read: the first video stream's chunks
// ('00dc', '00db') inside LIST 'movi', and its BITMAPINFOHEADER.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CodecTypes.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "decoder/Decompress.h"

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

bool Is(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

struct FileBytes {
    const uint8_t* bytes;
    size_t size;
    const uint8_t* data() const { return bytes; }
};

struct Track {
    uint32_t fourCC = 0;  // first character in the top byte
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> headers;
    std::vector<std::pair<size_t, size_t>> chunks;  // offset, size in the file
};

// Walks the chunks of [begin, end), descending into lists.
void Walk(const FileBytes& f, size_t begin, size_t end, bool inMovi, Track* t)
{
    size_t at = begin;
    while (at + 8 <= end) {
        const uint8_t* c = f.data() + at;
        const size_t size = Le32(c + 4);
        const size_t body = at + 8;
        if (body + size > end)
            break;
        if ((Is(c, "LIST") || Is(c, "RIFF")) && size >= 4) {
            Walk(f, body + 4, body + size, inMovi || Is(c + 8, "movi"), t);
        } else if (Is(c, "strf") && t->width == 0 && size >= 40) {
            const uint8_t* b = f.data() + body;
            t->width = int32_t(Le32(b + 4));
            t->height = std::abs(int32_t(Le32(b + 8)));
            t->fourCC = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
            t->headers.assign(b + 40, b + size);
        } else if (inMovi && c[0] == '0' && c[1] == '0' && c[2] == 'd' && (c[3] == 'c' || c[3] == 'b')) {
            t->chunks.emplace_back(body, size);
        }
        at = body + size + (size & 1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelo_decode_avi FILE.avi [pictures] [repeats]\n");
        return 2;
    }
    const long limit = argc > 2 ? std::atol(argv[2]) : -1;
    const long repeats = argc > 3 ? std::atol(argv[3]) : 0;
    // Mapped, not read: reading a long stream into memory would cost as
    // much as a good part of its decoding.
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const size_t bytes = size_t(st.st_size);
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s\n", argv[1]);
        return 1;
    }
    const FileBytes file{static_cast<const uint8_t*>(mapped), bytes};

    Track track;
    Walk(file, 0, file.size, false, &track);
    CodecKind kind = 0;
    if (track.width <= 0 || track.chunks.empty() ||
        Codec_KindForFourCC(track.fourCC, &kind, kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID) != kStatusOK) {
        std::fprintf(stderr, "%s: no video track the library decodes\n", argv[1]);
        return 1;
    }
    Codec_Startup();
    VantoParams* ctx = Params_Create(kind, getenv("RING") ? atoi(getenv("RING")) : 16, track.width, track.height, track.width, track.height);
    if (!ctx) {
        Codec_Shutdown();
        return 1;
    }
    if (!track.headers.empty())
        Decompress_ParseHeader(ctx, track.headers.data(), int32_t(track.headers.size()));
    std::vector<uint8_t> picture(Decompress_I420Bytes(track.width, track.height));
    Decompress_UseI420Output(ctx, picture.data(), track.width);

    long delivered = 0, errors = 0;
    auto deliver = [&](PlaneQElem* e) {
        Decompress_DeliverFrame(e);
        Decompress_ReturnFrame(e);
        delivered++;
    };
    // One pass over the stream from its start, as after a seek.
    auto pass = [&]() {
        Decompress_Reset(ctx);
        delivered = errors = 0;
        for (const auto& chunk : track.chunks) {
            if (limit >= 0 && delivered >= limit)
                break;
            ctx->data = const_cast<uint8_t*>(file.data() + chunk.first);
            ctx->length = int32_t(chunk.second);
            PlaneQElem* e = nullptr;
            if (Decompress_Frame(ctx, &e, 0) != kStatusOK) {
                errors++;
                Decompress_ReturnFrame(e);
            } else if (e) {
                deliver(e);
            }
        }
        ctx->data = nullptr;
        for (;;) {
            PlaneQElem* e = nullptr;
            if (Decompress_Flush(ctx, &e, 0) != kStatusOK || !e)
                break;
            deliver(e);
        }
    };
    // With repeats, the fastest pass's CPU time: the least disturbed by
    // whatever else the machine runs.
    double best = 0;
    for (long r = 0; r < std::max(repeats, 1L); r++) {
        const double start = ThreadSeconds();
        pass();
        const double took = ThreadSeconds() - start;
        best = r == 0 ? took : std::min(best, took);
    }
    if (repeats > 0)
        std::printf("%.2f ms a pass (fastest of %ld)\n", best * 1e3, repeats);
    Params_Destroy(ctx);
    Codec_Shutdown();
    munmap(mapped, bytes);
    std::fprintf(stderr, "%ld pictures, %ld decode errors\n", delivered, errors);
    return 0;
}
