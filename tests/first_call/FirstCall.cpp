// One of the library's offered entry points as the very first call of this
// process: nothing starts the library up before it. The tests run one
// process per entry point, each of which must do its work without a crash.
//
//   kelo_first_call ENTRY [STREAM.m4v WIDTH HEIGHT]
//
// Exit status 0 when the entry point did what it is for, 1 when it did not,
// 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoPrefs.h"
#include "decoder/Decompress.h"
#include "encoder/Compress.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Offsets of the VOP start codes of an elementary stream.
std::vector<size_t> VopStarts(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6)
            starts.push_back(i);
    return starts;
}

// Every VOP of the stream through a decoder context made without a
// start-up; true when each came out as a picture.
bool DecodeStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height)
{
    const std::vector<size_t> starts = VopStarts(stream);
    VantoParams* ctx = Params_Create(kKindMPEG4, 16, width, height, width, height);
    if (!ctx || starts.empty())
        return false;
    if (Decompress_ParseHeader(ctx, stream.data(), int32_t(starts[0])) != kStatusOK)
        return false;
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 2);
    ctx->pixelFormat = kPixI420;
    ctx->pixMap->rowBytes = width;
    ctx->pixMap->base = picture.data();
    size_t pictures = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        std::vector<uint8_t> chunk(stream.begin() + long(starts[k]),
                                   k + 1 < starts.size() ? stream.begin() + long(starts[k + 1]) : stream.end());
        ctx->data = chunk.data();
        ctx->length = int32_t(chunk.size());
        PlaneQElem* element = nullptr;
        if (Decompress_Frame(ctx, &element, 0) == kStatusOK && element) {
            Decompress_DeliverFrame(element);
            pictures++;
        }
        Decompress_ReturnFrame(element);
    }
    for (PlaneQElem* element = nullptr; Decompress_Flush(ctx, &element, 0) == kStatusOK && element;
         element = nullptr) {
        Decompress_DeliverFrame(element);
        Decompress_ReturnFrame(element);
        pictures++;
    }
    Params_Destroy(ctx);
    std::printf("%zu of %zu pictures\n", pictures, starts.size());
    return pictures == starts.size();
}

// Two grey pictures through an encoder context made without a start-up.
bool EncodePictures()
{
    const int32_t w = 48, h = 32;
    VantoParams* ctx = Params_Create(kKindEncoder, 0, w, h, w, h);
    VantoPrefs* prefs = Prefs_New();
    if (!ctx || !prefs || Prefs_ApplyToParams(prefs, ctx) != 0)
        return false;
    Prefs_Delete(prefs);
    std::vector<uint8_t> picture(size_t(w) * h * 3 / 2, 100);
    int64_t bytes = 0;
    for (int k = 0; k < 2; k++) {
        picture[size_t(k)] = 200;
        ctx->pixelFormat = kPixI420;
        ctx->pixMap->base = picture.data();
        ctx->pixMap->rowBytes = w;
        ctx->inputBytes = int64_t(picture.size());
        if (Compress_Frame(ctx) != kStatusOK)
            return false;
        bytes += ctx->bytesUsed;
    }
    Params_Destroy(ctx);
    std::printf("%lld bytes\n", static_cast<long long>(bytes));
    return bytes > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string entry = argv[1];
    std::vector<uint8_t> stream;
    int32_t width = 0, height = 0;
    if (argc >= 5) {
        stream = ReadFile(argv[2]);
        width = std::atoi(argv[3]);
        height = std::atoi(argv[4]);
    }
    const int32_t count = int32_t(stream.size());

    if (entry == "Codec_Startup") {
        const bool ok = Codec_Startup() == kStatusOK && Codec_StartupCount() == 1;
        Codec_Shutdown();
        return ok ? 0 : 1;
    }
    if (entry == "Codec_Shutdown") {
        Codec_Shutdown();
        return Codec_StartupCount() == 0 ? 0 : 1;
    }
    if (entry == "Codec_KindForFourCC") {
        CodecKind kind = 0;
        return Codec_KindForFourCC(FourCC('X', 'V', 'I', 'D'), &kind, 15) == kStatusOK && kind == kKindMPEG4 ? 0 : 1;
    }
    if (entry == "Params_Destroy") {
        Params_Destroy(nullptr);
        return 0;
    }
    if (entry == "Prefs") {
        VantoPrefs* prefs = Prefs_New();
        const bool ok = prefs && Prefs_Validate(prefs) == 0;
        Prefs_Delete(prefs);
        return ok ? 0 : 1;
    }
    if (entry == "Decompress_ReadStreamInfo") {
        StreamInfo info{};
        const int32_t size = Decompress_ReadStreamInfo(stream.data(), count, &info, nullptr);
        std::printf("%d header bytes, %dx%d\n", int(size), int(info.codedWidth), int(info.codedHeight));
        return size > 0 && info.codedWidth == width && info.codedHeight == height ? 0 : 1;
    }
    if (entry == "Decompress_RewriteHeader")
        return Decompress_RewriteHeader(stream.data(), count, nullptr, 2, 12, 11) > 0 ? 0 : 1;
    if (entry == "Decompress_FindCodedVop") {
        int32_t type = 0;
        return Decompress_FindCodedVop(stream.data(), count, 5, &type) >= 0 ? 0 : 1;
    }
    if (entry == "Decompress")
        return DecodeStream(stream, width, height) ? 0 : 1;
    if (entry == "Compress_Frame")
        return EncodePictures() ? 0 : 1;
    return 2;
}
