// The Haiku decoder plugin through its public interface, loaded as the media
// framework loads it, with a chunk source that serves the input's pieces.
// The first piece is the track's configuration bytes (meta data or info
// buffer), every further piece one chunk. Trailer:
//   byte 0, 1  picture width and height selectors
//   byte 2     bits 0-6 registered format row, bit 7 configuration in the
//              info buffer instead of the meta data
//   byte 3     bits 0-1 requested colour space, bit 2 decode with a deadline
//              that is always met (the deblocking level climbs), bit 3 a field
//              rate of 0, bits 4-7 the Decode call before which the player
//              seeks (0: none)
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HostPlugin.h"

namespace {

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// Serves the input's chunk pieces in order; each chunk lives in a block of
// exactly its size until the next is asked for, as in the media kit.
class PieceSource : public BPrivate::media::ChunkProvider {
public:
    explicit PieceSource(FuzzInput* in) : fIn(in) {}
    ~PieceSource() override { FuzzInput_FreeCopy(fChunk); }

    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader) override
    {
        FuzzInput_FreeCopy(fChunk);
        fChunk = nullptr;
        const uint8_t* piece;
        size_t size;
        if (!FuzzInput_NextPiece(fIn, &piece, &size))
            return B_LAST_BUFFER_ERROR;
        fChunk = FuzzInput_Copy(piece, size);
        *chunkBuffer = fChunk;
        *chunkSize = size;
        if (mediaHeader)
            mediaHeader->size_used = size;
        return B_OK;
    }

private:
    FuzzInput* fIn;
    uint8_t* fChunk = nullptr;
};

HostPlugin* LoadedPlugin()
{
    static HostPlugin* plugin = nullptr;
    if (!plugin) {
        plugin = new HostPlugin;
        std::string error;
        if (!plugin->Load(KELO_DECODER_PATH, &error)) {
            std::fprintf(stderr, "fuzz harness: %s\n", error.c_str());
            std::abort();
        }
    }
    return plugin;
}

}  // namespace

void FuzzHaiku_Startup()
{
    // A decoder that lives as long as the process holds the plugin's library
    // started, as another track of a player would, so that the code tables
    // are not rebuilt for every input.
    static BPrivate::media::Decoder* keeper = LoadedPlugin()->Plugin()->NewDecoder(0);
    (void)keeper;
}

namespace {

const color_space kSpaces[4] = {B_RGB32, B_RGBA32, B_YCbCr422, B_YCbCr420};

}  // namespace

int FuzzHaiku_OneInput(const uint8_t* data, size_t size)
{
    FuzzHaiku_Startup();
    HostPlugin* host = LoadedPlugin();
    FuzzInput in;
    FuzzInput_Init(&in, data, size);
    const uint8_t* t = in.trailer;
    const int32_t width = FuzzInput_Dimension(t[0], kFuzzMaxWidth);
    const int32_t height = FuzzInput_Dimension(t[1], kFuzzMaxHeight);

    media_format encoded = host->Formats()[(t[2] & 0x7F) % host->FormatCount()];
    encoded.u.encoded_video.output.display.line_width = uint32(width);
    encoded.u.encoded_video.output.display.line_count = uint32(height);
    encoded.u.encoded_video.output.field_rate = (t[3] & 8) ? 0.0f : 25.0f;

    const uint8_t* config = nullptr;
    size_t configSize = 0;
    FuzzInput_NextPiece(&in, &config, &configSize);
    uint8_t* info = nullptr;
    if (configSize > 0) {
        if (t[2] & 0x80)
            info = FuzzInput_Copy(config, configSize);
        else
            encoded.SetMetaData(config, configSize);
    }

    PieceSource source(&in);
    BPrivate::media::Decoder* decoder = host->Plugin()->NewDecoder(0);
    decoder->SetChunkProvider(&source);
    if (decoder->Setup(&encoded, info, info ? configSize : 0) == B_OK) {
        media_format raw;
        raw.type = B_MEDIA_RAW_VIDEO;
        raw.u.raw_video = media_raw_video_format::wildcard;
        raw.u.raw_video.display.format = kSpaces[t[3] & 3];
        // Room for the widest layout the plugin may settle on.
        raw.u.raw_video.display.bytes_per_row = uint32(4 * width);
        if (decoder->NegotiateOutputFormat(&raw) != B_OK)
            Fault("output negotiation refused");
        const media_video_display_info& display = raw.u.raw_video.display;
        const size_t pixel = display.format == B_YCbCr422 ? 2 : 4;
        if (display.bytes_per_row < pixel * display.line_width || display.line_width != uint32(width) ||
            display.line_count != uint32(height))
            Fault("negotiated a picture that does not fit the caller's buffer");
        std::vector<uint8_t> buffer(size_t(display.bytes_per_row) * display.line_count);

        media_decode_info decodeInfo = {};
        decodeInfo.time_to_decode = (t[3] & 4) ? INT64_MAX / 4 : 0;
        const int seekBefore = t[3] >> 4;
        // Every call delivers a frame or takes chunks, so the end comes after
        // about as many calls as there are chunks and ring elements.
        const int maxCalls = 2 * FuzzInput_PieceCount(data, size) + 64;
        for (int call = 0;; call++) {
            if (call == seekBefore && call > 0) {
                int64 frame = call;
                bigtime_t time = bigtime_t(call) * 40000;
                decoder->Seek(uint32(call % 3), call + 3, &frame, bigtime_t(call + 3) * 40000, &time);
            }
            int64 frames = 0;
            media_header header = {};
            const status_t status = decoder->Decode(buffer.data(), &frames, &header, &decodeInfo);
            if (status != B_OK && status != B_MEDIA_ADDON_FAILED)
                break;  // the end of the stream
            if (call == maxCalls)
                Fault("Decode never reports the end of the stream");
        }
    }
    delete decoder;
    FuzzInput_FreeCopy(info);
    return 0;
}
