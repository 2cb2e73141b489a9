// Drives the real decoder add-ons (the Haiku plugin kelo_decoder and the BeOS
// add-on kelo.decoder) as the media frameworks do: loaded with dlopen, tracks
// read from the fixture files, chunks fed through GetNextChunk.
#pragma once

#include <DecoderPlugin.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostAddon.h"
#include "HostPlugin.h"
#include "HostTrack.h"
#include "core/CodecTypes.h"

namespace plugin_test {

inline std::string FixturePath(const char* name)
{
    return std::string(KELO_TEST_DATA) + "/haiku/" + name;
}

// Loads the add-on, its printing swallowed; fails the test when it cannot.
void LoadPlugin(HostPlugin& plugin, const std::string& path = KELO_DECODER_PATH);

std::vector<char> ReadFile(const std::string& path);

// A track read whole from a fixture; fails the test when it cannot be read.
HostTrack LoadTrack(const char* name);

// The encoded format the framework would hand to Setup for the track.
media_format TrackFormat(HostPlugin& plugin, const HostTrack& track);

// One decoder with its chunk source.
struct Session {
    std::unique_ptr<HostChunkProvider> chunks;
    std::unique_ptr<BPrivate::media::Decoder> decoder;
};
Session NewSession(HostPlugin& plugin, const HostTrack& track);

struct Played {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bigtime_t> stamps;
    std::vector<uint32_t> sequence;
    status_t end = B_OK;
    int calls = 0;
    int errors = 0;  // calls that failed with the add-on failure code
};

// Decodes until the decoder reports the end (or maxFrames frames), each call
// with the given deadline (0: none).
Played Play(Session& session, size_t rowBytes, uint32_t lines, bigtime_t deadline = 0, int maxFrames = -1);

// Sets up and negotiates: B_OK or the first failing status.
status_t SetUpSession(Session& session, media_format format, color_space space, uint32_t bytesPerRow);

// The same for an add-on of either kit, through the calls its framework makes.
inline const char* AddonPath(HostApi api)
{
    return api == HostApi::kHaiku ? KELO_DECODER_PATH : KELO_BEOS_DECODER_PATH;
}
// Loads the add-on (from path, or where the build put it), its printing
// swallowed; fails the test when it cannot.
void LoadAddon(HostAddon& addon, HostApi api, const std::string& path = std::string());
media_format TrackFormat(const HostAddon& addon, const HostTrack& track);
struct AddonSession {
    std::unique_ptr<HostChunkProvider> chunks;
    std::unique_ptr<HostDecoder> decoder;
};
AddonSession NewSession(const HostAddon& addon, const HostTrack& track);
status_t SetUpSession(AddonSession& session, media_format format, color_space space, uint32_t bytesPerRow);
Played Play(AddonSession& session, size_t rowBytes, uint32_t lines, bigtime_t deadline = 0, int maxFrames = -1);

// The FourCCs of the registered rows 1-43 (again in rows 44-86), and of rows 87-91.
extern const char* const kFourCCs[43];
extern const char* const kH264[5];

inline uint32_t Code(const char* text)
{
    return FourCC(text[0], text[1], text[2], text[3]);
}

// The encoded format a framework builds for a 176x144 track of the FourCC in
// the family, from an add-on's registered formats (AVI codes byte-reversed
// when aviReversed).
media_format FormatFor(const media_format* formats, size_t count, bool aviReversed, const char* fourCC,
                       media_format_family family, float rate = 25.0f);

// Names of the symbols a shared object defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path);

// The library decode of the track (straight through the decode interface, at
// post-processing level 0, flushed at the end) in the given pixel-format code;
// I420 (kPixI420) takes luma rows of the width rounded up to even. With a
// deblocking level, each picture is shown deblocked by itself at that level
// with its quantiser, from a copy (the decode predicts from the pictures as
// decoded): what a player must show at that level.
std::vector<std::vector<uint8_t>> LibraryDecode(const HostTrack& track, int32_t pixelFormat, int32_t rowBytes,
                                                int32_t deblockLevel = 0);

// Thumbnails of YUYV pictures: luma averaged over 8x8 areas, rounded.
std::vector<uint8_t> Thumbnail(const std::vector<uint8_t>& yuyv, int32_t width, int32_t height, size_t rowBytes);

// The fixtures' picture size.
constexpr int32_t kFixtureWidth = 176;
constexpr int32_t kFixtureHeight = 144;

// Each YUYV picture (fixture size, tightly packed rows) must look like
// FFmpeg's picture of the same display index (from first on) more than like
// any other, and there must be as many as FFmpeg decoded.
void ExpectDisplayOrder(const std::vector<std::vector<uint8_t>>& yuyv, const char* thumbsName, size_t first = 0);

}  // namespace plugin_test
