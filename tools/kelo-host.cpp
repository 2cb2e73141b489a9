// kelo-host: plays the media framework's part for the decoder add-ons (the
// Haiku plugin, or with --api beos the BeOS R5 add-on). It opens a file, finds
// the first video track, loads the add-on, sets up a decoder for the track and
// writes the frames the decoder delivers.
//
//   kelo-host formats [--api haiku|beos] [--addon PATH]
//   kelo-host decode INPUT -o OUTPUT.y4m [--api haiku|beos] [--layout yuyv|rgb32]
//             [--pp auto|0..5] [--deadline-us N] [--seek FRAME] [--frames N] [--addon PATH]
//   kelo-host decode INPUT --via library -o OUTPUT.y4m
//   kelo-host encode INPUT -o OUTPUT.(avi|mp4|mkv|m4v) [--api beos] [--quality Q] [--param ID=VALUE]...
//             [--frames N] [--addon PATH] [--size WxH --pix-fmt bgra|yuyv|i420 [--fps R]]
//   kelo-host encode INPUT.y4m -o OUTPUT.(avi|mp4|m4v) --via library [--quant N] [--bframes] [--qpel]
//             [--4mv] [--mpeg-quant] [--aq] [--keyint N] [--frames N] [--defaults]
//             [--mode cq|abr|cbr|pass1|pass2] [--kbps R] [--min-quant N] [--max-quant N]
//             [--log FILE] [--goal quality|cbr] [--credits N] [--credits-percent P] [--full-first-pass]
//   kelo-host params [--param ID=VALUE]... [--addon PATH]
//
// encode without --via goes through the encoder add-on kelo.encoder; a raw
// INPUT (not .y4m) needs --size and --pix-fmt. --defaults starts the library
// path from the library's default settings, as the add-on does.

#include <ByteOrder.h>
#include <DecoderPlugin.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/version.h>
}

#include "HostAddon.h"
#include "HostEncode.h"
#include "HostPanel.h"
#include "core/VantoPrefs.h"
#include "HostTrack.h"
#include "core/DCT.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoHooks.h"
#include "decoder/Decompress.h"

namespace {

struct Options {
    std::string input;
    std::string output;
    std::string addon;
    HostApi api = HostApi::kHaiku;
    bool rgb32 = false;
    bool viaLibrary = false;
    bool referenceIdct = false;  // j_rev_dct in slot 50, for exact comparisons
    int ppLevel = -1;  // -1: adapt to the deadline
    int64_t deadlineUs = -1;
    int64_t seekFrame = -1;
    int64_t maxFrames = -1;
};

int Usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: kelo-host formats [--api haiku|beos] [--addon PATH]\n"
                 "       kelo-host decode INPUT -o OUTPUT.y4m [--api haiku|beos] [--layout yuyv|rgb32]\n"
                 "                 [--pp auto|0..5] [--deadline-us N] [--seek FRAME] [--frames N] [--addon PATH]\n"
                 "       kelo-host decode INPUT --via library [--idct library|reference] -o OUTPUT.y4m\n"
                 "       kelo-host encode INPUT -o OUTPUT.(avi|mp4|mkv|m4v) [--api beos] [--quality Q]\n"
                 "                 [--param ID=VALUE]... [--frames N] [--addon PATH]\n"
                 "                 [--size WxH --pix-fmt bgra|yuyv|i420 [--fps R]]\n"
                 "       kelo-host encode INPUT.y4m -o OUTPUT.(avi|mp4|m4v) --via library [--quant N] [--bframes]\n"
                 "                 [--qpel] [--4mv] [--mpeg-quant] [--aq] [--keyint N] [--frames N] [--defaults]\n"
                 "                 [--mode cq|abr|cbr|pass1|pass2] [--kbps R] [--min-quant N] [--max-quant N]\n"
                 "                 [--log FILE] [--goal quality|cbr] [--credits N] [--credits-percent P]\n"
                 "                 [--full-first-pass] [--qp-map PICTURE]\n"
                 "       kelo-host encode INPUT -o OUTPUT --panel NAME=VALUE[,NAME=VALUE]... (settings chosen on\n"
                 "                 the add-on's panel)\n"
                 "       kelo-host params [--param ID=VALUE]... [--addon PATH]\n"
                 "       kelo-host panel [--set NAME=VALUE]... [--png FILE] [--addon PATH]\n"
                 "  panel choices: %s\n",
                 HostPanel_Names());
    return out == stderr ? 2 : 0;
}

bool ParseInt(const char* text, int64_t low, int64_t high, int64_t* value)
{
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool ParseOptions(int argc, char** argv, int first, Options* options)
{
    for (int i = first; i < argc; i++) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int64_t number = 0;
        if (arg == "-o" && value) {
            options->output = value;
        } else if (arg == "--addon" && value) {
            options->addon = value;
        } else if (arg == "--api" && value) {
            if (std::strcmp(value, "haiku") != 0 && std::strcmp(value, "beos") != 0)
                return false;
            options->api = std::strcmp(value, "beos") == 0 ? HostApi::kBeOS : HostApi::kHaiku;
        } else if (arg == "--layout" && value) {
            if (std::strcmp(value, "yuyv") != 0 && std::strcmp(value, "rgb32") != 0)
                return false;
            options->rgb32 = std::strcmp(value, "rgb32") == 0;
        } else if (arg == "--via" && value) {
            if (std::strcmp(value, "library") != 0 && std::strcmp(value, "plugin") != 0)
                return false;
            options->viaLibrary = std::strcmp(value, "library") == 0;
        } else if (arg == "--idct" && value) {
            if (std::strcmp(value, "library") != 0 && std::strcmp(value, "reference") != 0)
                return false;
            options->referenceIdct = std::strcmp(value, "reference") == 0;
        } else if (arg == "--pp" && value) {
            if (std::strcmp(value, "auto") == 0)
                options->ppLevel = -1;
            else if (ParseInt(value, 0, 5, &number))
                options->ppLevel = int(number);
            else
                return false;
        } else if (arg == "--deadline-us" && value) {
            if (!ParseInt(value, 0, INT64_MAX, &options->deadlineUs))
                return false;
        } else if (arg == "--seek" && value) {
            if (!ParseInt(value, 0, INT64_MAX, &options->seekFrame))
                return false;
        } else if (arg == "--frames" && value) {
            if (!ParseInt(value, 0, INT64_MAX, &options->maxFrames))
                return false;
        } else if (options->input.empty() && arg[0] != '-') {
            options->input = arg;
            continue;
        } else {
            return false;
        }
        i++;
    }
    return true;
}

std::string FourCCText(uint32_t fourCC)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(fourCC >> shift);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}


int RunFormats(const Options& options)
{
    HostAddon addon;
    std::string error;
    if (!addon.Load(options.api, options.addon, &error))
        return Host_Fail("%s", error.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%zu formats\n", addon.FormatCount());
    for (size_t i = 0; i < addon.FormatCount(); i++) {
        const media_format& format = addon.Formats()[i];
        media_format_description description;
        const char* family = "?";
        uint32_t fourCC = 0;
        if (BMediaFormats().GetCodeFor(format, B_QUICKTIME_FORMAT_FAMILY, &description) == B_OK) {
            family = "quicktime";
            fourCC = description.u.quicktime.codec;
        } else if (BMediaFormats().GetCodeFor(format, B_AVI_FORMAT_FAMILY, &description) == B_OK) {
            family = "avi";
            fourCC = addon.AviCodesReversed() ? __swap_int32(description.u.avi.codec) : description.u.avi.codec;
        }
        std::fprintf(stderr, "%3zu  %-9s  %s  encoding %" PRIu32 "\n", i + 1, family, FourCCText(fourCC).c_str(),
                     format.u.encoded_video.encoding);
    }
    return 0;
}

// Frames written as they come: YUV 4:2:2 or 4:2:0 y4m, or raw BGRA.
class FrameWriter {
public:
    enum Kind { kYUYV, kI420, kBGRA };

    FrameWriter(Kind kind, int32_t width, int32_t height) : fKind(kind), fWidth(width), fHeight(height) {}
    ~FrameWriter()
    {
        if (fFile != nullptr)
            std::fclose(fFile);
    }

    bool Open(const std::string& path, int32_t rateNum, int32_t rateDen)
    {
        fFile = std::fopen(path.c_str(), "wb");
        if (fFile == nullptr)
            return false;
        if (fKind == kBGRA)
            return true;
        if (rateNum <= 0 || rateDen <= 0) {
            rateNum = 25;
            rateDen = 1;
        }
        return std::fprintf(fFile, "YUV4MPEG2 W%d H%d F%d:%d Ip A0:0 %s\n", int(fWidth), int(fHeight), int(rateNum),
                            int(rateDen), fKind == kYUYV ? "C422" : "C420jpeg") > 0;
    }

    // One delivered picture laid out with rowBytes bytes per row.
    bool Write(const uint8_t* picture, size_t rowBytes)
    {
        const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2;
        bool ok = true;
        if (fKind == kBGRA) {
            for (size_t row = 0; row < h; row++)
                ok = ok && std::fwrite(picture + row * rowBytes, 1, w * 4, fFile) == w * 4;
            return ok;
        }
        ok = std::fputs("FRAME\n", fFile) >= 0;
        if (fKind == kI420) {
            const size_t ch = (h + 1) / 2, chromaPitch = rowBytes / 2;
            const uint8_t* cb = picture + rowBytes * h;
            const uint8_t* cr = cb + chromaPitch * ch;
            for (size_t row = 0; row < h; row++)
                ok = ok && std::fwrite(picture + row * rowBytes, 1, w, fFile) == w;
            for (const uint8_t* plane : {cb, cr})
                for (size_t row = 0; row < ch; row++)
                    ok = ok && std::fwrite(plane + row * chromaPitch, 1, cw, fFile) == cw;
            return ok;
        }
        // Packed Y0 U Y1 V to planar 4:2:2.
        std::vector<uint8_t> planes(w * h + 2 * cw * h);
        uint8_t* y = planes.data();
        uint8_t* u = y + w * h;
        uint8_t* v = u + cw * h;
        for (size_t row = 0; row < h; row++) {
            const uint8_t* src = picture + row * rowBytes;
            for (size_t x = 0; x < w; x++)
                y[row * w + x] = src[2 * x];
            for (size_t x = 0; x < cw; x++) {
                u[row * cw + x] = src[4 * x + 1];
                v[row * cw + x] = src[4 * x + 3];
            }
        }
        return ok && std::fwrite(planes.data(), 1, planes.size(), fFile) == planes.size();
    }

    bool Close()
    {
        const bool ok = fFile != nullptr && std::fclose(fFile) == 0;
        fFile = nullptr;
        return ok;
    }

private:
    Kind fKind;
    int32_t fWidth;
    int32_t fHeight;
    FILE* fFile = nullptr;
};

// The add-on prints its progress on standard output; the queue's reports
// ("Queue PP/BF [p/b] ...") are the only outside view of its post-processing
// level. The watcher passes the add-on's output through and notes the levels.
class OutputWatcher {
public:
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::fflush(stdout);
        fSaved = dup(STDOUT_FILENO);
        if (fSaved < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        close(fds[1]);
        fReader = std::thread([this, in = fds[0]] { Read(in); });
        return true;
    }

    void Stop()
    {
        if (fSaved < 0)
            return;
        std::fflush(stdout);
        // Restoring standard output closes the pipe's last writer; the reader
        // passes on what is left and stops.
        dup2(fSaved, STDOUT_FILENO);
        fReader.join();
        close(fSaved);
        fSaved = -1;
    }

    ~OutputWatcher() { Stop(); }

    unsigned LevelsSeen() const { return fLevels.load(); }

private:
    void Read(int in)
    {
        std::string line;
        char buffer[4096];
        ssize_t got;
        while ((got = read(in, buffer, sizeof(buffer))) > 0) {
            ssize_t written = 0;
            while (written < got) {
                const ssize_t w = write(fSaved, buffer + written, size_t(got - written));
                if (w <= 0)
                    break;
                written += w;
            }
            for (ssize_t i = 0; i < got; i++) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                int pp = 0, bf = 0;
                const size_t at = line.find("Queue PP/BF [");
                if (at != std::string::npos && std::sscanf(line.c_str() + at, "Queue PP/BF [%d/%d]", &pp, &bf) == 2 &&
                    pp >= 0 && pp <= 5)
                    fLevels |= 1u << pp;
                line.clear();
            }
        }
        close(in);
    }

    int fSaved = -1;
    std::thread fReader;
    std::atomic<unsigned> fLevels{1};  // every decoder starts at level 0
};

std::string LevelList(unsigned levels)
{
    std::string text;
    for (int level = 0; level <= 5; level++)
        if (levels & (1u << level))
            text += (text.empty() ? "" : ",") + std::to_string(level);
    return text;
}

class Progress {
public:
    explicit Progress(size_t total) : fTotal(total), fShow(isatty(STDERR_FILENO) != 0) {}
    void Update(int64_t frames)
    {
        if (fShow && frames % 10 == 0)
            std::fprintf(stderr, "\rframe %" PRId64 " of about %zu", frames, fTotal);
    }
    void Done()
    {
        if (fShow)
            std::fprintf(stderr, "\r%40s\r", "");
    }

private:
    size_t fTotal;
    bool fShow;
};

std::string OutputPath(const Options& options, const HostTrack& track)
{
    if (!options.rgb32 || options.viaLibrary)
        return options.output;
    std::string base = options.output;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".y4m") == 0)
        base.resize(base.size() - 4);
    return base + "_" + std::to_string(track.width) + "x" + std::to_string(track.height) + ".bgra";
}

// The VOPs of a chunk of an MPEG-4 track, by coding type (0: not coded).
std::vector<int32_t> ChunkVops(const HostChunk& chunk, uint8_t timeIncrementBits)
{
    std::vector<int32_t> vops;
    const int32_t size = int32_t(std::min<size_t>(chunk.data.size(), INT32_MAX));
    for (int32_t at = 0; at < size;) {
        int32_t type = 0;
        const int32_t found = Decompress_FindCodedVop(chunk.data.data() + at, size - at, timeIncrementBits, &type);
        if (found < 0)
            break;
        vops.push_back(type);
        at += found + 4;
    }
    return vops;
}

// Each chunk's pictures by their places on the track's time line: the order
// in which they are shown, B-VOPs before the reference that precedes them in
// the track. A chunk carrying two VOPs (a packed chunk) lends its second to
// the next chunk without a coded VOP, which then holds no picture of its
// own; any other chunk, damaged or empty ones too, holds one place. A chunk
// whose VOP cannot be read is taken for a B-VOP in a track that has B-VOPs
// (most of its pictures are), else for a reference.
std::vector<std::vector<int64_t>> TrackPlaces(const HostTrack& track)
{
    std::vector<std::vector<int64_t>> places(track.chunks.size());
    CodecKind kind = 0;
    const bool mpeg4 = Codec_KindForFourCC(track.fourCC, &kind, kEnableDIVX | kEnableDX50 | kEnableXVID) ==
                           kStatusOK &&
                       kind == kKindMPEG4;
    if (!mpeg4) {
        for (size_t i = 0; i < places.size(); i++)
            places[i].push_back(int64_t(i));
        return places;
    }
    StreamInfo info{};
    if (Decompress_ReadStreamInfo(track.headers.data(), int32_t(track.headers.size()), &info, nullptr) <= 0)
        for (const HostChunk& chunk : track.chunks)
            if (Decompress_ReadStreamInfo(chunk.data.data(), int32_t(std::min<size_t>(chunk.data.size(), INT32_MAX)),
                                          &info, nullptr) > 0)
                break;

    struct Picture {
        size_t chunk;
        bool b;
    };
    std::vector<std::vector<int32_t>> chunkVops;
    bool hasB = false;
    for (const HostChunk& chunk : track.chunks) {
        chunkVops.push_back(ChunkVops(chunk, info.timeIncrementBits));
        hasB = hasB || std::count(chunkVops.back().begin(), chunkVops.back().end(), 3) > 0;
    }
    std::vector<Picture> pictures;
    size_t lent = 0;
    for (size_t i = 0; i < track.chunks.size(); i++) {
        const std::vector<int32_t>& vops = chunkVops[i];
        const bool coded = std::any_of(vops.begin(), vops.end(), [](int32_t type) { return type != 0; });
        if (!coded && lent > 0) {
            lent--;
            continue;
        }
        if (vops.size() > 1)
            lent += vops.size() - 1;
        if (vops.empty())
            pictures.push_back(Picture{i, hasB && !track.chunks[i].data.empty()});
        for (int32_t type : vops)
            pictures.push_back(Picture{i, type == 3});
    }
    // A reference is shown when the next one arrives, a B-VOP at once.
    int64_t shown = 0;
    const Picture* held = nullptr;
    for (const Picture& picture : pictures) {
        if (!picture.b) {
            if (held != nullptr)
                places[held->chunk].push_back(shown++);
            held = &picture;
        } else {
            places[picture.chunk].push_back(shown++);
        }
    }
    if (held != nullptr)
        places[held->chunk].push_back(shown++);
    return places;
}

int DecodeThroughAddon(const Options& options, const HostTrack& track)
{
    HostAddon addon;
    std::string error;
    if (!addon.Load(options.api, options.addon, &error))
        return Host_Fail("%s", error.c_str());

    media_format encoded;
    if (!HostTrack_EncodedFormat(track, addon.Formats(), addon.FormatCount(), &encoded, addon.AviCodesReversed()))
        return Host_Fail("the add-on registers no format for the FourCC '%s'", FourCCText(track.fourCC).c_str());

    OutputWatcher watcher;
    watcher.Start();
    HostChunkProvider chunks(track.chunks);
    std::unique_ptr<HostDecoder> decoder = addon.NewDecoder(&chunks);
    status_t status = decoder->SetUp(&encoded);
    if (status != B_OK) {
        watcher.Stop();
        return Host_Fail("the add-on refused the track ('%s'): status 0x%08" PRIx32, FourCCText(track.fourCC).c_str(),
                    uint32_t(status));
    }

    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    raw.u.raw_video.display.format = options.rgb32 ? B_RGB32 : B_YCbCr422;
    const uint32_t rowBytes = options.rgb32 ? uint32_t(track.width) * 4 : (uint32_t(track.width) + 1) / 2 * 4;
    raw.u.raw_video.display.bytes_per_row = rowBytes;
    status = decoder->Negotiate(&raw);
    if (status != B_OK) {
        watcher.Stop();
        return Host_Fail("output negotiation failed: status 0x%08" PRIx32, uint32_t(status));
    }

    const float fieldRate = encoded.u.encoded_video.output.field_rate;
    int64_t frame = 0;
    if (options.seekFrame > 0) {
        // As a file reader does: back to the key chunk at or before the
        // frame, then the decoder decodes its way forward.
        const size_t key = HostTrack_KeyChunkBefore(track, size_t(options.seekFrame));
        chunks.SetPosition(key);
        int64_t reached = int64_t(key);
        bigtime_t reachedTime = 0;
        status = decoder->SeekToFrame(options.seekFrame, &reached, &reachedTime);
        if (status != B_OK) {
            watcher.Stop();
            return Host_Fail("seeking to frame %" PRId64 " failed: status 0x%08" PRIx32, options.seekFrame,
                        uint32_t(status));
        }
        frame = reached;
    }
    // Every picture must be stamped with its own place on the track: the
    // earliest place not yet shown whose chunk did not fail.
    const std::vector<std::vector<int64_t>> places = TrackPlaces(track);
    std::set<int64_t> toShow;
    for (const std::vector<int64_t>& chunkPlaces : places)
        for (int64_t place : chunkPlaces)
            if (place >= frame)
                toShow.insert(place);

    FrameWriter writer(options.rgb32 ? FrameWriter::kBGRA : FrameWriter::kYUYV, track.width, track.height);
    const std::string path = OutputPath(options, track);
    if (!writer.Open(path, track.rateNum, track.rateDen)) {
        watcher.Stop();
        return Host_Fail("cannot write %s", path.c_str());
    }

    // A fixed level is reached by beating a generous deadline that many
    // times, then giving none, which holds the level.
    const bigtime_t generous = 3600LL * 1000000;
    const bigtime_t deadline =
        options.deadlineUs >= 0 ? options.deadlineUs
                                : (fieldRate > 0 ? bigtime_t(1000000.0 / double(fieldRate)) : bigtime_t(40000));
    std::vector<uint8_t> picture(size_t(rowBytes) * size_t(track.height));
    int64_t delivered = 0, stampsChecked = 0, stampErrors = 0, decodeErrors = 0;
    status_t lastError = B_OK;
    Progress progress(track.chunks.size());
    const bigtime_t started = system_time();
    status_t endStatus = B_OK;
    for (;;) {
        if (options.maxFrames >= 0 && delivered >= options.maxFrames)
            break;
        media_decode_info info = {};
        if (options.ppLevel >= 0)
            info.time_to_decode = delivered < options.ppLevel ? generous : 0;
        else
            info.time_to_decode = deadline;
        media_header header;
        int64_t count = 0;
        status = decoder->Decode(picture.data(), &count, &header, &info);
        if (status == B_MEDIA_ADDON_FAILED) {
            // A damaged chunk: the framework goes on with the next.
            decodeErrors++;
            lastError = status;
            if (chunks.Position() > 0)
                for (int64_t place : places[chunks.Position() - 1])
                    toShow.erase(place);
            if (chunks.Position() >= track.chunks.size() && decodeErrors > int64_t(track.chunks.size()) + 16)
                break;
            continue;
        }
        if (status != B_OK || count == 0) {
            endStatus = status;
            break;
        }
        const int64_t place = toShow.empty() ? -1 : *toShow.begin();
        const bigtime_t expected = bigtime_t(double(place) * 1000000.0 / double(fieldRate));
        stampsChecked++;
        if (place < 0 || header.start_time != expected || header.u.raw_video.field_sequence != uint32_t(place)) {
            if (stampErrors++ == 0)
                std::fprintf(stderr, "kelo-host: picture %" PRId64 " stamped %" PRId64 " (sequence %" PRIu32
                             "), expected %" PRId64 " (place %" PRId64 " on the track)\n", delivered,
                             header.start_time, header.u.raw_video.field_sequence, expected, place);
        }
        toShow.erase(place);
        if (!writer.Write(picture.data(), rowBytes)) {
            watcher.Stop();
            return Host_Fail("cannot write %s", path.c_str());
        }
        frame++;
        delivered++;
        progress.Update(delivered);
    }
    const double seconds = double(system_time() - started) / 1e6;
    decoder.reset();
    watcher.Stop();
    progress.Done();
    if (!writer.Close())
        return Host_Fail("cannot write %s", path.c_str());

    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " frames from %zu chunks into %s; %" PRId64 " time stamps checked, %" PRId64
                 " wrong; %.1f frames per second; post-processing levels used: %s; %" PRId64 " decode errors\n",
                 delivered, track.chunks.size(), path.c_str(), stampsChecked, stampErrors,
                 seconds > 0 ? double(delivered) / seconds : 0.0, LevelList(watcher.LevelsSeen()).c_str(),
                 decodeErrors);
    if (endStatus != B_OK && endStatus != B_LAST_BUFFER_ERROR)
        return Host_Fail("decoding stopped: status 0x%08" PRIx32, uint32_t(endStatus));
    if (delivered == 0 && decodeErrors > 0)
        return Host_Fail("no picture of the track could be decoded: status 0x%08" PRIx32, uint32_t(lastError));
    if (stampErrors != 0)
        return Host_Fail("%" PRId64 " frames carried wrong time stamps", stampErrors);
    return 0;
}

// The same stream through the library's decode interface straight into
// I420, for exact comparison with other decoders.
int DecodeThroughLibrary(const Options& options, const HostTrack& track)
{
    CodecKind kind = 0;
    if (Codec_KindForFourCC(track.fourCC, &kind, kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID) != kStatusOK)
        return Host_Fail("the library does not decode the FourCC '%s'", FourCCText(track.fourCC).c_str());
    Codec_Startup();
    // The library's own inverse DCT rounds differently from the integer one
    // other decoders use, so exact comparisons ask for that one instead.
    if (options.referenceIdct)
        Dct_UseReferenceIDCT(&gHooks);
    VantoParams* ctx = Params_Create(kind, 16, track.width, track.height, track.width, track.height);
    if (ctx == nullptr) {
        Codec_Shutdown();
        return Host_Fail("no codec context for a %dx%d picture", int(track.width), int(track.height));
    }
    if (!track.headers.empty() &&
        Decompress_ParseHeader(ctx, track.headers.data(), int32_t(track.headers.size())) == kStatusUnsupported) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("the track uses data partitioning, which the library does not decode");
    }
    const int32_t rowBytes = track.width + (track.width & 1);
    std::vector<uint8_t> picture(size_t(rowBytes) * size_t(track.height) +
                                 2 * size_t(rowBytes / 2) * size_t((track.height + 1) / 2));
    ctx->pixelFormat = kPixI420;
    ctx->pixMap->rowBytes = rowBytes;
    ctx->pixMap->base = picture.data();

    FrameWriter writer(FrameWriter::kI420, track.width, track.height);
    if (!writer.Open(options.output, track.rateNum, track.rateDen)) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("cannot write %s", options.output.c_str());
    }
    int64_t delivered = 0, decodeErrors = 0;
    bool ok = true;
    auto deliver = [&](PlaneQElem* element) {
        Decompress_DeliverFrame(element);
        Decompress_ReturnFrame(element);
        ok = ok && writer.Write(picture.data(), size_t(rowBytes));
        delivered++;
    };
    // The chunks are read as they are decoded, not held: a long file would
    // otherwise cost a fresh page for every byte of it.
    size_t chunks = 0;
    const bool read = HostTrack_StreamChunks(options.input.c_str(), [&](const uint8_t* data, size_t size) {
        if (options.maxFrames >= 0 && delivered >= options.maxFrames)
            return false;
        chunks++;
        ctx->data = const_cast<uint8_t*>(data);
        ctx->length = int32_t(size);
        PlaneQElem* element = nullptr;
        const CodecStatus status = Decompress_Frame(ctx, &element, 0);
        if (status != kStatusOK) {
            decodeErrors++;
            Decompress_ReturnFrame(element);
        } else if (element != nullptr) {  // nothing to show yet
            deliver(element);
        }
        return true;
    });
    ctx->data = nullptr;
    // The pictures the library still holds at the end of the stream.
    for (;;) {
        PlaneQElem* element = nullptr;
        if (Decompress_Flush(ctx, &element, 0) != kStatusOK || element == nullptr)
            break;
        deliver(element);
    }
    Params_Destroy(ctx);
    Codec_Shutdown();
    if (!read)
        return Host_Fail("cannot read %s", options.input.c_str());
    if (!writer.Close() || !ok)
        return Host_Fail("cannot write %s", options.output.c_str());
    std::fprintf(stderr, "kelo-host: %" PRId64 " frames from %zu chunks into %s through the library; %" PRId64
                 " decode errors\n", delivered, chunks, options.output.c_str(), decodeErrors);
    if (delivered == 0 && decodeErrors > 0)
        return Host_Fail("no picture of the track could be decoded");
    return 0;
}

// "ID=VALUE" with both 32-bit integers.
bool ParseParam(const char* text, std::pair<int32_t, int32_t>* param)
{
    const char* equals = std::strchr(text, '=');
    if (!equals)
        return false;
    const std::string id(text, equals);
    int64_t a = 0, b = 0;
    if (!ParseInt(id.c_str(), INT32_MIN, INT32_MAX, &a) || !ParseInt(equals + 1, INT32_MIN, INT32_MAX, &b))
        return false;
    *param = {int32_t(a), int32_t(b)};
    return true;
}

// "WxH" with both from 1 to 8192.
bool ParseSize(const char* text, int32_t* width, int32_t* height)
{
    const char* x = std::strchr(text, 'x');
    if (!x)
        return false;
    const std::string w(text, x);
    int64_t a = 0, b = 0;
    if (!ParseInt(w.c_str(), 1, 8192, &a) || !ParseInt(x + 1, 1, 8192, &b))
        return false;
    *width = int32_t(a);
    *height = int32_t(b);
    return true;
}

// "N" or "N/D" frames per second, both positive.
bool ParseRate(const char* text, int32_t* num, int32_t* den)
{
    const char* slash = std::strchr(text, '/');
    int64_t a = 0, b = 1;
    const std::string n = slash ? std::string(text, slash) : std::string(text);
    if (!ParseInt(n.c_str(), 1, 1000000, &a) || (slash && !ParseInt(slash + 1, 1, 1000000, &b)))
        return false;
    *num = int32_t(a);
    *den = int32_t(b);
    return true;
}

// The options of encode (first = 2) and params; false with a message for
// what cannot be used.
bool ParseEncodeOptions(int argc, char** argv, HostEncodeOptions* options, bool params, bool panel = false)
{
    bool libraryOnly = false, addonOnly = false;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int64_t number = 0;
        std::pair<int32_t, int32_t> param;
        char* end = nullptr;
        const std::pair<const char*, bool*> switches[] = {
            {"--bframes", &options->bframes}, {"--qpel", &options->qpel},
            {"--4mv", &options->fourMV},      {"--mpeg-quant", &options->mpegQuant},
            {"--aq", &options->adaptiveQuant}, {"--full-first-pass", &options->fullFirstPass},
            {"--defaults", &options->libraryDefaults},
        };
        bool* flag = nullptr;
        for (const auto& [name, target] : switches)
            if (arg == name)
                flag = target;
        if (flag) {
            *flag = true;
            libraryOnly = true;
            continue;
        }
        if (arg == "-o" && value) {
            options->output = value;
        } else if (arg == "--via" && value) {
            if (std::strcmp(value, "library") != 0)
                return false;
            options->viaLibrary = true;
        } else if (arg == "--api" && value) {
            if (std::strcmp(value, "beos") != 0)
                return false;
        } else if (arg == "--mode" && value) {
            const char* const names[] = {"cq", "abr", "pass1", "pass2", "cbr"};
            int32_t mode = -1;
            for (int32_t m = 0; m < 5; m++)
                if (std::strcmp(value, names[m]) == 0)
                    mode = m;
            if (mode < 0)
                return false;
            options->mode = mode;
            libraryOnly = true;
        } else if (arg == "--quant" && value && ParseInt(value, 1, 31, &number)) {
            options->quant = int32_t(number);
            options->quantGiven = true;
            libraryOnly = true;
        } else if (arg == "--kbps" && value && ParseInt(value, 1, 2000000, &number)) {
            options->kbps = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--min-quant" && value && ParseInt(value, 1, 31, &number)) {
            options->minQuant = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--max-quant" && value && ParseInt(value, 1, 31, &number)) {
            options->maxQuant = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--log" && value && value[0]) {
            options->log = value;
            libraryOnly = true;
        } else if (arg == "--goal" && value) {
            if (std::strcmp(value, "quality") == 0)
                options->goal = 0;
            else if (std::strcmp(value, "cbr") == 0)
                options->goal = 1;
            else
                return false;
            libraryOnly = true;
        } else if (arg == "--credits" && value && ParseInt(value, 0, INT32_MAX, &number)) {
            options->creditsFrames = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--credits-percent" && value && ParseInt(value, 0, 100, &number)) {
            options->creditsPercent = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--keyint" && value && ParseInt(value, 0, INT32_MAX, &number)) {
            options->keyint = int32_t(number);
            libraryOnly = true;
        } else if (arg == "--qp-map" && value && ParseInt(value, 0, INT64_MAX, &number)) {
            options->qpMapPicture = number;
            libraryOnly = true;
        } else if (arg == "--frames" && value && ParseInt(value, 0, INT64_MAX, &number)) {
            options->maxFrames = number;
        } else if (arg == "--quality" && value && (options->quality = std::strtof(value, &end), end != value) &&
                   *end == '\0') {
            addonOnly = true;
        } else if (arg == "--param" && value && ParseParam(value, &param)) {
            options->params.push_back(param);
            addonOnly = true;
        } else if (arg == "--addon" && value) {
            options->addon = value;
            addonOnly = true;
        } else if (arg == (panel ? "--set" : "--panel") && value) {
            std::string error;
            if (!HostPanel_ParseList(value, &options->panel, &error) || (panel && std::strchr(value, ','))) {
                std::fprintf(stderr, "kelo-host: %s\n", error.empty() ? "--set takes one NAME=VALUE" : error.c_str());
                return false;
            }
            addonOnly = true;
        } else if (panel && arg == "--png" && value) {
            options->png = value;
        } else if (arg == "--size" && value && ParseSize(value, &options->rawWidth, &options->rawHeight)) {
        } else if (arg == "--pix-fmt" && value) {
            options->pixFmt = value;
        } else if (arg == "--fps" && value && ParseRate(value, &options->rateNum, &options->rateDen)) {
        } else if (!params && options->input.empty() && arg[0] != '-') {
            options->input = arg;
            continue;
        } else {
            std::fprintf(stderr, "kelo-host: cannot use '%s'%s%s\n", arg.c_str(), value ? " " : "", value ? value : "");
            return false;
        }
        i++;
    }
    if (params || panel)
        return options->input.empty() && options->output.empty() && !libraryOnly;
    if (options->viaLibrary ? addonOnly : libraryOnly) {
        std::fprintf(stderr, "kelo-host: %s\n",
                     options->viaLibrary ? "--quality, --param and --addon are the add-on's"
                                         : "--quant, --keyint, the rate modes and the option switches need --via library");
        return false;
    }
    const bool needsRate = options->mode == ONEPASS_BITRATE_ABR || options->mode == ONEPASS_BITRATE_CBR ||
                           options->mode == TWOPASS_SECOND;
    return !options->input.empty() && !options->output.empty() && (!needsRate || options->kbps > 0) &&
           options->minQuant <= options->maxQuant;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
        return Usage(stdout);
    if (command == "--version") {
        std::printf("kelo-host 5.3 (libavformat %s)\n", AV_STRINGIFY(LIBAVFORMAT_VERSION));
        return 0;
    }
    if (command == "encode") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, false) ? HostEncode_Run(encodeOptions) : Usage();
    }
    if (command == "panel") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, true, true) ? HostEncode_Panel(encodeOptions) : Usage();
    }
    if (command == "params") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, true) ? HostEncode_Params(encodeOptions) : Usage();
    }
    Options options;
    if (!ParseOptions(argc, argv, 2, &options))
        return Usage();
    if (options.addon.empty())
        options.addon = HostPlugin_DefaultPath(HostAddon_FileName(options.api));

    if (command == "formats")
        return options.input.empty() ? RunFormats(options) : Usage();
    // The add-ons keep the transform their build installed.
    if (command != "decode" || options.input.empty() || options.output.empty() ||
        (options.referenceIdct && !options.viaLibrary))
        return Usage();

    HostTrack track;
    std::string error;
    if (!HostTrack_Open(options.input.c_str(), &track, &error, !options.viaLibrary))
        return Host_Fail("%s", error.c_str());
    if (track.width <= 0 || track.height <= 0)
        return Host_Fail("the video track of %s has no picture size", options.input.c_str());
    return options.viaLibrary ? DecodeThroughLibrary(options, track) : DecodeThroughAddon(options, track);
}
