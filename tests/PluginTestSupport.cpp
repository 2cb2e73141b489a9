#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "decoder/Decompress.h"

namespace plugin_test {

void LoadPlugin(HostPlugin& plugin, const std::string& path)
{
    std::string error;
    testing::internal::CaptureStdout();
    const bool loaded = plugin.Load(path, &error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << error;
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HostTrack LoadTrack(const char* name)
{
    HostTrack track;
    std::string error;
    EXPECT_TRUE(HostTrack_Open(FixturePath(name).c_str(), &track, &error)) << error;
    return track;
}

media_format TrackFormat(HostPlugin& plugin, const HostTrack& track)
{
    media_format format;
    EXPECT_TRUE(HostTrack_EncodedFormat(track, plugin.Formats(), plugin.FormatCount(), &format));
    return format;
}

Session NewSession(HostPlugin& plugin, const HostTrack& track)
{
    Session session;
    session.chunks.reset(new HostChunkProvider(track.chunks));
    session.decoder.reset(plugin.Plugin()->NewDecoder(0));
    session.decoder->SetChunkProvider(session.chunks.get());
    return session;
}

status_t SetUpSession(Session& session, media_format format, color_space space, uint32_t bytesPerRow)
{
    status_t status = session.decoder->Setup(&format, nullptr, 0);
    if (status != B_OK)
        return status;
    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    raw.u.raw_video.display.format = space;
    raw.u.raw_video.display.bytes_per_row = bytesPerRow;
    return session.decoder->NegotiateOutputFormat(&raw);
}

Played Play(Session& session, size_t rowBytes, uint32_t lines, bigtime_t deadline, int maxFrames)
{
    Played played;
    std::vector<uint8_t> picture(rowBytes * lines);
    for (;;) {
        if (maxFrames >= 0 && int(played.frames.size()) >= maxFrames)
            break;
        media_header header;
        media_decode_info info = {};
        info.time_to_decode = deadline;
        int64_t count = -1;
        std::fill(picture.begin(), picture.end(), 0xEE);
        const status_t status = session.decoder->Decode(picture.data(), &count, &header, &info);
        played.calls++;
        if (status == B_MEDIA_ADDON_FAILED && played.errors < 1000) {
            played.errors++;  // a damaged chunk: the framework goes on
            continue;
        }
        if (status != B_OK || count == 0) {
            played.end = status;
            break;
        }
        played.frames.push_back(picture);
        played.stamps.push_back(header.start_time);
        played.sequence.push_back(header.u.raw_video.field_sequence);
        if (played.calls > 10000)
            break;
    }
    return played;
}

std::vector<std::vector<uint8_t>> LibraryDecode(const HostTrack& track, int32_t pixelFormat, int32_t rowBytes)
{
    std::vector<std::vector<uint8_t>> frames;
    CodecKind kind = 0;
    EXPECT_EQ(Codec_KindForFourCC(track.fourCC, &kind, 15), kStatusOK);
    Codec_Startup();
    VantoParams* ctx = Params_Create(kind, 16, track.width, track.height, track.width, track.height);
    if (!ctx) {
        ADD_FAILURE() << "no context";
        Codec_Shutdown();
        return frames;
    }
    if (!track.headers.empty())
        Decompress_ParseHeader(ctx, track.headers.data(), int32_t(track.headers.size()));
    std::vector<uint8_t> picture(size_t(rowBytes) * size_t(track.height));
    ctx->pixelFormat = pixelFormat;
    ctx->pixMap->rowBytes = rowBytes;
    ctx->pixMap->base = picture.data();
    auto deliver = [&](PlaneQElem* element) {
        std::fill(picture.begin(), picture.end(), 0xEE);
        Decompress_DeliverFrame(element);
        Decompress_ReturnFrame(element);
        frames.push_back(picture);
    };
    for (const HostChunk& chunk : track.chunks) {
        ctx->data = const_cast<uint8_t*>(chunk.data.data());
        ctx->length = int32_t(chunk.data.size());
        PlaneQElem* element = nullptr;
        if (Decompress_Frame(ctx, &element, 0) == kStatusOK && element)
            deliver(element);
        else
            Decompress_ReturnFrame(element);
    }
    for (;;) {
        PlaneQElem* element = nullptr;
        if (Decompress_Flush(ctx, &element, 0) != kStatusOK || !element)
            break;
        deliver(element);
    }
    Params_Destroy(ctx);
    Codec_Shutdown();
    return frames;
}

std::vector<uint8_t> Thumbnail(const std::vector<uint8_t>& yuyv, int32_t width, int32_t height, size_t rowBytes)
{
    std::vector<uint8_t> thumb;
    for (int32_t by = 0; by < height / 8; by++)
        for (int32_t bx = 0; bx < width / 8; bx++) {
            int sum = 0;
            for (int32_t y = 0; y < 8; y++)
                for (int32_t x = 0; x < 8; x++)
                    sum += yuyv[size_t(by * 8 + y) * rowBytes + size_t(bx * 8 + x) * 2];
            thumb.push_back(uint8_t((sum + 32) / 64));
        }
    return thumb;
}

static std::vector<uint8_t> ReadThumbs(const char* name)
{
    const std::vector<char> bytes = ReadFile(FixturePath(name));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void ExpectDisplayOrder(const std::vector<std::vector<uint8_t>>& yuyv, const char* thumbsName, size_t first)
{
    const std::vector<uint8_t> thumbs = ReadThumbs(thumbsName);
    const size_t size = size_t(kFixtureWidth / 8) * size_t(kFixtureHeight / 8);
    const size_t count = thumbs.size() / size;
    ASSERT_EQ(yuyv.size() + first, count) << thumbsName;
    for (size_t i = 0; i < yuyv.size(); i++) {
        const std::vector<uint8_t> ours = Thumbnail(yuyv[i], kFixtureWidth, kFixtureHeight, size_t(2 * kFixtureWidth));
        size_t best = 0;
        double bestDistance = 1e9, own = 0;
        for (size_t j = 0; j < count; j++) {
            double distance = 0;
            for (size_t k = 0; k < size; k++)
                distance += std::abs(int(ours[k]) - int(thumbs[j * size + k]));
            distance /= double(size);
            if (j == first + i)
                own = distance;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        }
        EXPECT_EQ(best, first + i) << thumbsName << ": picture " << i << " (own distance " << own << ")";
        EXPECT_LT(own, 1.0) << thumbsName << ": picture " << i;
    }
}

}  // namespace plugin_test
