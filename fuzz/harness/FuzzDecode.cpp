// Chunk path of the MPEG-4, DivX 3 and 'KEL1' decoders, driven the way a
// decoder add-on drives the library: the configuration piece is parsed when
// the track is set up, then every chunk is decoded, the elements handed out
// wait in a queue of a chosen depth, and the oldest is delivered into a
// caller buffer of the chosen layout and given back. Trailer:
//   byte 0, 1  picture width and height selectors
//   byte 2     bits 0-3 layout (kLayouts), bits 4-6 queue depth - 1,
//              bit 7 an empty chunk is a seek (reset) instead of a chunk
//   byte 3     bits 0-2 deblocking level (0..7), bit 3 flush at the end,
//              bits 4-5 extra bytes per output row
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "decoder/Decompress.h"

namespace {

const int32_t kLayouts[16] = {kPixNone,   kPixRGB24, kPixBGR24, kPixARGB, kPixABGR, kPixBGRA,
                              kPixRGB555, kPixRGB565, kPixUYVY, kPixUYVY2, kPixYUYV, kPixI420,
                              kPixPlanarPointers, kPixPlanarOffsets, kPixYV12, kPixRGBA};

constexpr int kMaxQueue = 8;
constexpr int kMaxChunks = 256;

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

struct Output {
    int32_t layout;
    int32_t rowBytes;
    size_t bytes;
    uint8_t* buffer;  // exactly `bytes` long, so that a write past it is caught
};

// The caller buffer an add-on would hand over for this layout and size.
void Output_Make(Output* out, int32_t layout, int32_t width, int32_t height, int32_t pad)
{
    int32_t bpp = 0;
    switch (layout) {
    case kPixRGB24:
    case kPixBGR24:
        bpp = 3;
        break;
    case kPixARGB:
    case kPixABGR:
    case kPixBGRA:
    case kPixRGBA:
        bpp = 4;
        break;
    case kPixRGB555:
    case kPixRGB565:
    case kPixUYVY:
    case kPixUYVY2:
    case kPixYUYV:
        bpp = 2;
        break;
    default:
        break;
    }
    out->layout = layout;
    if (bpp) {
        out->rowBytes = bpp * width + pad;
        out->bytes = size_t(out->rowBytes) * size_t(height);
    } else if (layout == kPixI420 || layout == kPixYV12) {
        // Each chroma row is rowBytes / 2 wide, and must hold (width + 1) / 2.
        out->rowBytes = width + (width & 1) + 2 * pad;
        out->bytes = size_t(out->rowBytes) * size_t(height) + 2 * size_t(out->rowBytes / 2) * size_t((height + 1) / 2);
    } else if (layout == kPixPlanarPointers || layout == kPixPlanarOffsets) {
        out->rowBytes = 0;
        out->bytes = 3 * sizeof(PlanarRef);
    } else {
        out->rowBytes = 0;
        out->bytes = 1;
    }
    out->buffer = static_cast<uint8_t*>(std::malloc(out->bytes));
    if (!out->buffer)
        Fault("out of memory");
}

// Codes 19 and 20 lend the library's own planes: read every visible sample
// through what the block says, as a caller would.
void Output_TouchPlanes(const Output* out, int32_t width, int32_t height)
{
    if (out->layout != kPixPlanarPointers && out->layout != kPixPlanarOffsets)
        return;
    const auto* refs = reinterpret_cast<const PlanarRef*>(out->buffer);
    unsigned sum = 0;
    for (int p = 0; p < 3; p++) {
        const uint8_t* base = out->layout == kPixPlanarPointers
                                  ? reinterpret_cast<const uint8_t*>(refs[p].pointerOrOffset)
                                  : out->buffer + refs[p].pointerOrOffset;
        const int32_t w = p ? (width + 1) / 2 : width;
        const int32_t h = p ? (height + 1) / 2 : height;
        for (int32_t row = 0; row < h; row++)
            for (int32_t col = 0; col < w; col++)
                sum += base[intptr_t(row) * refs[p].rowBytes + col];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

struct Player {
    VantoParams* ctx;
    Output out;
    int32_t width;
    int32_t height;
    int depth;
    PlaneQElem* queue[kMaxQueue];
    int queued;
};

void Player_Deliver(Player* pl, PlaneQElem* e)
{
    pl->ctx->pixMap->base = pl->out.buffer;
    pl->ctx->pixelFormat = pl->out.layout;
    Decompress_DeliverFrame(e);
    Output_TouchPlanes(&pl->out, pl->width, pl->height);
    Decompress_ReturnFrame(e);
}

// An element handed out joins the queue; once the queue holds its depth the
// oldest is delivered and given back.
void Player_Take(Player* pl, PlaneQElem* e)
{
    if (!e)
        return;
    if (e->owner != pl->ctx)
        Fault("handed-out element belongs to no ring of this context");
    for (int i = 0; i < pl->queued; i++)
        if (pl->queue[i] == e)
            Fault("element handed out again while still lent");
    pl->queue[pl->queued++] = e;
    if (pl->queued >= pl->depth) {
        PlaneQElem* oldest = pl->queue[0];
        std::memmove(pl->queue, pl->queue + 1, sizeof(PlaneQElem*) * size_t(--pl->queued));
        Player_Deliver(pl, oldest);
    }
}

// A seek: queued elements go back undelivered, the context restarts.
void Player_Reset(Player* pl)
{
    for (int i = 0; i < pl->queued; i++)
        Decompress_ReturnFrame(pl->queue[i]);
    pl->queued = 0;
    Decompress_Reset(pl->ctx);
}

uint32_t CountVopStarts(const uint8_t* data, size_t size)
{
    uint32_t n = 0;
    for (size_t i = 0; i + 4 <= size; i++)
        n += data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6;
    return n;
}

// One input through the chunk path of a context of this codec kind.
int FuzzDecode_Run(CodecKind kind, const uint8_t* data, size_t size)
{
    Fuzz_Startup();
    FuzzInput in;
    FuzzInput_Init(&in, data, size);
    const uint8_t* t = in.trailer;

    Player pl = {};
    pl.width = FuzzInput_Dimension(t[0], kFuzzMaxWidth);
    pl.height = FuzzInput_Dimension(t[1], kFuzzMaxHeight);
    pl.depth = 1 + ((t[2] >> 4) & 7);
    const bool emptyIsSeek = t[2] & 0x80;
    const PostProcessLevel level = t[3] & 7;
    const bool flush = t[3] & 8;

    // As the add-ons set up a track: a ring of 16, the track's size twice.
    pl.ctx = Params_Create(kind, 16, pl.width, pl.height, pl.width, pl.height);
    if (!pl.ctx)
        Fault("no context");

    const uint8_t* piece;
    size_t pieceSize;
    bool accepted = true;
    if (FuzzInput_NextPiece(&in, &piece, &pieceSize) && pieceSize > 0) {
        uint8_t* config = FuzzInput_Copy(piece, pieceSize);
        accepted = Decompress_ParseHeader(pl.ctx, config, int32_t(pieceSize)) != kStatusUnsupported;
        FuzzInput_FreeCopy(config);
    }
    if (accepted) {
        Output_Make(&pl.out, kLayouts[t[2] & 15], pl.width, pl.height, (t[3] >> 4) & 3);
        pl.ctx->pixMap->rowBytes = pl.out.rowBytes;

        // A chunk stays valid until the next one is fetched, as in the media kits.
        uint8_t* chunk = nullptr;
        for (int n = 0; n < kMaxChunks && FuzzInput_NextPiece(&in, &piece, &pieceSize); n++) {
            FuzzInput_FreeCopy(chunk);
            chunk = nullptr;
            if (pieceSize == 0 && emptyIsSeek) {
                Player_Reset(&pl);
                continue;
            }
            chunk = FuzzInput_Copy(piece, pieceSize);
            pl.ctx->data = chunk;
            pl.ctx->length = int32_t(pieceSize);
            PlaneQElem* e = nullptr;
            const CodecStatus status = Decompress_Frame(pl.ctx, &e, level);
            if (status == kStatusNoFreeFrame) {
                // The add-on reports the chunk as failed; the player seeks.
                Player_Reset(&pl);
                continue;
            }
            Player_Take(&pl, e);
        }
        if (flush) {
            // Whatever is still waiting: the VOPs kept from packed chunks (at
            // most one per start code in the input), then a picture held back.
            const uint32_t bound = CountVopStarts(data, size) + PlaneQ_Count(pl.ctx->ring) + 8;
            for (uint32_t n = 0;; n++) {
                PlaneQElem* e = nullptr;
                const CodecStatus status = Decompress_Flush(pl.ctx, &e, level);
                if ((status == kStatusOK && !e) || status == kStatusNoFreeFrame)
                    break;
                if (n == bound)
                    Fault("flush does not end");
                Player_Take(&pl, e);
            }
        }
        while (pl.queued > 0) {
            PlaneQElem* oldest = pl.queue[0];
            std::memmove(pl.queue, pl.queue + 1, sizeof(PlaneQElem*) * size_t(--pl.queued));
            Player_Deliver(&pl, oldest);
        }
        FuzzInput_FreeCopy(chunk);
        std::free(pl.out.buffer);
    }
    Params_Destroy(pl.ctx);
    return 0;
}

}  // namespace

int FuzzMpeg4_OneInput(const uint8_t* data, size_t size)
{
    return FuzzDecode_Run(kKindMPEG4, data, size);
}

int FuzzDiv3_OneInput(const uint8_t* data, size_t size)
{
    return FuzzDecode_Run(kKindDIV3, data, size);
}

int FuzzKel1_OneInput(const uint8_t* data, size_t size)
{
    return FuzzDecode_Run(kKindOlder, data, size);
}
