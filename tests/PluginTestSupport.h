// Drives the real kelo_decoder shared library as the media framework does:
// loaded with dlopen, tracks read from the fixture files, chunks fed through
// GetNextChunk.
#pragma once

#include <DecoderPlugin.h>

#include <memory>
#include <string>
#include <vector>

#include "HostPlugin.h"
#include "HostTrack.h"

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

// The library decode of the track (straight through the decode interface, at
// post-processing level 0, flushed at the end) in the given pixel-format code.
std::vector<std::vector<uint8_t>> LibraryDecode(const HostTrack& track, int32_t pixelFormat, int32_t rowBytes);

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
