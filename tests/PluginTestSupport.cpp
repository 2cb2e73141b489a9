/*
 * Test helpers that drive the decoder add-ons the way a media framework does, plus a reference
 * decode straight through the library to compare against. A test loads an add-on, opens a fixture
 * track, builds the encoded format, makes a session, sets it up and then plays it. Calls must come
 * in that order, because a session's decoder reads from the chunk provider made with it. Both
 * kinds of session share one decode loop. Thumbnails of decoded pictures are checked against
 * fixture thumbnail files, and a small ELF reader lists the symbols an add-on defines.
 */
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "decoder/Decompress.h"

namespace plugin_test {

void LoadPlugin(HostPlugin& plugin, const std::string& path)
{
    std::string error;
    // The add-on's printing is captured and then thrown away. The capture is ended before the
    // assertion, because a failing ASSERT returns at once and would leave stdout captured.
    testing::internal::CaptureStdout();
    const bool loaded = plugin.Load(path, &error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << error;
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HostTrack LoadTrack(const char* name)
{
    HostTrack track;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT cannot return a value from this function; the
    // track is returned even when opening failed.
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
    // As the host's reader: a chunk of an AVI or MP4 comes with the time of its position.
    if (track.positioned)
        session.chunks->GivePositions(track.FieldRate());
    // Session declares chunks before decoder, so the decoder is destroyed first and never outlives
    // the provider it was given.
    session.decoder.reset(plugin.Plugin()->NewDecoder(0));
    session.decoder->SetChunkProvider(session.chunks.get());
    return session;
}

namespace {

// Only the type, colour space and row size are set; the decoder negotiates the rest.
media_format RawRequest(color_space space, uint32_t bytesPerRow)
{
    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    raw.u.raw_video.display.format = space;
    raw.u.raw_video.display.bytes_per_row = bytesPerRow;
    return raw;
}

typedef std::function<status_t(void*, int64*, media_header*, media_decode_info*)> DecodeCall;

Played PlayCalls(const DecodeCall& decode, size_t rowBytes, uint32_t lines, bigtime_t deadline, int maxFrames);

}  // namespace

status_t SetUpSession(Session& session, media_format format, color_space space, uint32_t bytesPerRow)
{
    // Negotiation is only tried once Setup succeeds; otherwise Setup's status is returned.
    status_t status = session.decoder->Setup(&format, nullptr, 0);
    if (status != B_OK)
        return status;
    media_format raw = RawRequest(space, bytesPerRow);
    return session.decoder->NegotiateOutputFormat(&raw);
}

Played Play(Session& session, size_t rowBytes, uint32_t lines, bigtime_t deadline, int maxFrames)
{
    // The lambda holds the session by reference, so one loop serves both the plugin and the add-on
    // session types.
    return PlayCalls([&session](void* buffer, int64* count, media_header* header, media_decode_info* info) {
        return session.decoder->Decode(buffer, count, header, info);
    }, rowBytes, lines, deadline, maxFrames);
}

void LoadAddon(HostAddon& addon, HostApi api, const std::string& path)
{
    std::string error;
    testing::internal::CaptureStdout();
    // An empty path means the location the build gives for that API.
    const bool loaded = addon.Load(api, path.empty() ? AddonPath(api) : path, &error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << error;
}

media_format TrackFormat(const HostAddon& addon, const HostTrack& track)
{
    media_format format;
    EXPECT_TRUE(HostTrack_EncodedFormat(track, addon.Formats(), addon.FormatCount(), &format,
                                        addon.AviCodesReversed()));
    return format;
}

AddonSession NewSession(const HostAddon& addon, const HostTrack& track)
{
    AddonSession session;
    session.chunks.reset(new HostChunkProvider(track.chunks));
    if (track.positioned)
        session.chunks->GivePositions(track.FieldRate());
    // The add-on builds the decoder around the provider, so the provider must already exist.
    session.decoder = addon.NewDecoder(session.chunks.get());
    return session;
}

status_t SetUpSession(AddonSession& session, media_format format, color_space space, uint32_t bytesPerRow)
{
    status_t status = session.decoder->SetUp(&format);
    if (status != B_OK)
        return status;
    media_format raw = RawRequest(space, bytesPerRow);
    return session.decoder->Negotiate(&raw);
}

Played Play(AddonSession& session, size_t rowBytes, uint32_t lines, bigtime_t deadline, int maxFrames)
{
    return PlayCalls([&session](void* buffer, int64* count, media_header* header, media_decode_info* info) {
        return session.decoder->Decode(buffer, count, header, info);
    }, rowBytes, lines, deadline, maxFrames);
}

namespace {

Played PlayCalls(const DecodeCall& decode, size_t rowBytes, uint32_t lines, bigtime_t deadline, int maxFrames)
{
    Played played;
    std::vector<uint8_t> picture(rowBytes * lines);
    for (;;) {
        // A negative maxFrames means no limit, and 0 returns before any call.
        if (maxFrames >= 0 && int(played.frames.size()) >= maxFrames)
            break;
        media_header header;
        media_decode_info info = {};
        info.time_to_decode = deadline;
        int64_t count = -1;
        // Bytes the decoder does not write stay 0xEE, not the previous picture's, so partial
        // output shows up in the frame.
        std::fill(picture.begin(), picture.end(), 0xEE);
        const status_t status = decode(picture.data(), &count, &header, &info);
        played.calls++;
        // Up to 1000 add-on failures are skipped like damaged chunks. The 1001st ends the play
        // with that status as end.
        if (status == B_MEDIA_ADDON_FAILED && played.errors < 1000) {
            played.errors++;  // a damaged chunk: the framework goes on
            continue;
        }
        // A zero frame count ends the play even with B_OK. A count the decoder leaves at -1 still
        // keeps the frame.
        if (status != B_OK || count == 0) {
            played.end = status;
            break;
        }
        played.frames.push_back(picture);
        played.stamps.push_back(header.start_time);
        played.sequence.push_back(header.u.raw_video.field_sequence);
        // Caps a decoder that never reports the end; skipped failures never reach this check, but
        // their own cap stops them.
        if (played.calls > 10000)
            break;
    }
    return played;
}

}  // namespace

std::vector<std::vector<uint8_t>> LibraryDecode(const HostTrack& track, int32_t pixelFormat, int32_t rowBytes,
                                                int32_t deblockLevel)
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
    // I420 takes the library's own plane size; other formats use rowBytes per line.
    std::vector<uint8_t> picture(pixelFormat == kPixI420 ? Decompress_I420Bytes(track.width, track.height)
                                                         : size_t(rowBytes) * size_t(track.height));
    ctx->pixelFormat = pixelFormat;
    ctx->pixMap->rowBytes = rowBytes;
    // The library writes each delivered picture into this buffer, so a copy is pushed after every
    // delivery.
    ctx->pixMap->base = picture.data();
    auto deliver = [&](PlaneQElem* element) {
        std::fill(picture.begin(), picture.end(), 0xEE);
        if (deblockLevel > 0) {
            // Deblocking works on copies, because the decoded planes stay the references that
            // later pictures predict from.
            Plane* const planes[3] = {element->y, element->cb, element->cr};
            Plane* copies[3];
            for (int k = 0; k < 3; k++) {
                copies[k] = Plane_Create(planes[k]->stride, planes[k]->rows, k ? kPlaneChroma : kPlaneLuma);
                Plane_CopyTo(planes[k], copies[k]);
            }
            PlaneQElem shown{};
            // A one-element ring linked to itself, owned by the context and marked as decoded and
            // not a reference.
            shown.next = shown.prev = &shown;
            shown.y = copies[0], shown.cb = copies[1], shown.cr = copies[2];
            shown.qp = element->qp;
            shown.owner = ctx;
            shown.isDecoded = shown.notReference = 1;
            EXPECT_EQ(Decompress_PostProcess(&shown, deblockLevel), kStatusOK);
            Decompress_DeliverFrame(&shown);
            // The copies can go once DeliverFrame has written the picture buffer.
            for (Plane* copy : copies)
                Plane_Destroy(copy);
        } else {
            Decompress_DeliverFrame(element);
        }
        // The element goes back to the library in both branches.
        Decompress_ReturnFrame(element);
        frames.push_back(picture);
    };
    for (const HostChunk& chunk : track.chunks) {
        ctx->data = const_cast<uint8_t*>(chunk.data.data());
        ctx->length = int32_t(chunk.data.size());
        PlaneQElem* element = nullptr;
        // The element is handed back even when the call fails or gives no picture.
        if (Decompress_Frame(ctx, &element, 0) == kStatusOK && element)
            deliver(element);
        else
            Decompress_ReturnFrame(element);
    }
    // Drains the pictures still held after the last chunk, until the flush fails or gives none.
    for (;;) {
        PlaneQElem* element = nullptr;
        if (Decompress_Flush(ctx, &element, 0) != kStatusOK || !element)
            break;
        deliver(element);
    }
    // The context is destroyed before the library shuts down.
    Params_Destroy(ctx);
    Codec_Shutdown();
    return frames;
}

std::vector<uint8_t> Thumbnail(const std::vector<uint8_t>& yuyv, int32_t width, int32_t height, size_t rowBytes)
{
    std::vector<uint8_t> thumb;
    // Whole 8x8 blocks only, so partial edge blocks are dropped; 176x144 gives 22x18 = 396 values.
    for (int32_t by = 0; by < height / 8; by++)
        for (int32_t bx = 0; bx < width / 8; bx++) {
            int sum = 0;
            for (int32_t y = 0; y < 8; y++)
                for (int32_t x = 0; x < 8; x++)
                    sum += yuyv[size_t(by * 8 + y) * rowBytes + size_t(bx * 8 + x) * 2];
            // Adding 32 before dividing by 64 rounds to nearest; for example, a sum of 8000 gives
            // 125.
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
    // Bytes per thumbnail (396 at the fixture size); the file's size divided by this gives the
    // picture count.
    const size_t size = size_t(kFixtureWidth / 8) * size_t(kFixtureHeight / 8);
    const size_t count = thumbs.size() / size;
    ASSERT_EQ(yuyv.size() + first, count) << thumbsName;
    for (size_t i = 0; i < yuyv.size(); i++) {
        // Rows are tightly packed: 2 bytes per pixel, 352 per row.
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
            // Strict less-than keeps the earliest index on a tie, so a tie with an earlier picture
            // fails the order check.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        }
        EXPECT_EQ(best, first + i) << thumbsName << ": picture " << i << " (own distance " << own << ")";
        // Besides being the closest, the own match must average under one luma level per thumbnail
        // value.
        EXPECT_LT(own, 1.0) << thumbsName << ": picture " << i;
    }
}

const char* const kFourCCs[43] = {
    "KEL1", "KEL2", "BLZ0", "MP4V", "mp4v", "RMP4", "dm4v", "UMP4", "MP4S", "mp4s", "M4S2",
    "m4s2", "XVIX", "DIVX", "divx", "DX45", "dx45", "DX50", "dx50", "XVID", "xvid", "XviD",
    "KELD", "MPG3", "mpg3", "MP43", "mp43", "AP41", "ap41", "nAVI", "navi", "COL0", "col0",
    "COL1", "col1", "DIV3", "div3", "DIV4", "div4", "DIV5", "div5", "DIV6", "div6"};
const char* const kH264[5] = {"avc1", "Jvt2", "h264", "H264", "x264"};

media_format FormatFor(const media_format* formats, size_t count, bool aviReversed, const char* fourCC,
                       media_format_family family, float rate)
{
    HostTrack track;
    track.family = family;
    track.fourCC = Code(fourCC);
    track.width = 176;
    track.height = 144;
    // A zero rate; the field rate is set from rate after the format is built.
    track.rateNum = 0;
    track.rateDen = 0;
    media_format format;
    EXPECT_TRUE(HostTrack_EncodedFormat(track, formats, count, &format, aviReversed)) << fourCC;
    format.u.encoded_video.output.field_rate = rate;
    return format;
}

namespace {

// The add-ons are ELF files of the build's own word size: 64-bit, or 32-bit
// in the x86 build.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> DynamicSymbols(const std::vector<char>& file)
{
    std::set<std::string> names;
    // A file shorter than the ELF header gives no names.
    if (file.size() < sizeof(Ehdr))
        return names;
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof(header));
    for (int i = 0; i < header.e_shnum; i++) {
        Shdr section;
        // Each section header is read at e_shoff plus its index times e_shentsize.
        std::memcpy(&section, file.data() + header.e_shoff + size_t(i) * header.e_shentsize, sizeof(section));
        if (section.sh_type != SHT_DYNSYM)
            continue;
        Shdr strings;
        // sh_link of the dynamic symbol table names the string table its symbol names index into.
        std::memcpy(&strings, file.data() + header.e_shoff + size_t(section.sh_link) * header.e_shentsize,
                    sizeof(strings));
        // Only whole symbol entries inside sh_size are read.
        for (size_t at = 0; at + sizeof(Sym) <= section.sh_size; at += sizeof(Sym)) {
            Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof(symbol));
            // Undefined symbols (imports) and unnamed entries are left out.
            if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
                names.insert(file.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

}  // namespace

std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    const std::vector<char> file = ReadFile(path);
    // The class byte picks the 32-bit layout; anything else, including a file too short to have
    // it, is read as 64-bit.
    if (file.size() > EI_CLASS && file[EI_CLASS] == ELFCLASS32)
        return DynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
    return DynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
}

}  // namespace plugin_test
