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
// encode without --via goes through the encoder add-on kelo.encoder; an
// INPUT that does not start as y4m does ("YUV4MPEG2 ") is raw frames and
// needs --size and --pix-fmt. --defaults starts the library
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
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/version.h>
}

#include "HostAddon.h"
#include "HostConsole.h"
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
    std::FILE* pictures = nullptr;  // "-o -": the original standard output
};

const char kHelp[] =
    "kelo-host: plays the media framework's part for the kelo add-ons and library.\n"
    "\n"
    "kelo-host decode INPUT -o OUTPUT.y4m [options]\n"
    "  Decodes the first video track of INPUT (AVI, MP4, MOV, MKV, raw .m4v; '-o -' writes to standard\n"
    "  output) through the Haiku decoder plugin, the BeOS decoder add-on or the library.\n"
    "  --api haiku|beos        the add-on: the Haiku plugin kelo_decoder (default) or the BeOS kelo.decoder\n"
    "  --layout yuyv|rgb32     yuyv: 4:2:2 y4m (default); rgb32: raw BGRA into OUTPUT_WxH.bgra\n"
    "  --pp auto|0..5          deblocking level: held at 0 (off) to 5, or auto (default): rising after\n"
    "                          each picture decoded within the deadline\n"
    "  --deadline-us N         the deadline of --pp auto, microseconds (default: one frame time)\n"
    "  --seek N                start at picture N (0 or more)\n"
    "  --frames N              write N pictures at most (1 or more)\n"
    "  --via library           decode through the library into 4:2:0 y4m instead of an add-on\n"
    "  --idct library|reference  with --via library: the library's inverse DCT (default) or the\n"
    "                          integer reference one, bit-exact with ffmpeg -idct int -flags +bitexact\n"
    "  --addon PATH            the add-on file (default: next to kelo-host)\n"
    "\n"
    "kelo-host encode INPUT.y4m -o OUTPUT --via library [options]\n"
    "  Encodes an 8-bit 4:2:0 y4m file ('-' reads standard input) through the library into AVI, MP4 or\n"
    "  a raw .m4v stream (-o /dev/null: none; a first pass may leave out -o).\n"
    "  These options need --via library:\n"
    "  --mode cq|abr|cbr|pass1|pass2  constant quality (default), average or constant bit rate, the\n"
    "                          first or second of two passes\n"
    "  --quant N               QP 1..31 (default 4; lower is better and bigger); in the rate modes it\n"
    "                          pins the QP\n"
    "  --kbps R                the target of abr, cbr and pass2, kbit/s (1..2000000)\n"
    "  --min-quant N, --max-quant N  the QPs the rate modes keep to, 1..31 (default 2 and 22)\n"
    "  --log FILE              the two-pass log (default kelo2pass.log)\n"
    "  --goal quality|cbr      pass2: spend where the first pass found detail, or plan a flat size\n"
    "  --credits N             pass2: the last N pictures are credits (0 or more)\n"
    "  --credits-percent P     pass2: the credits' share of their proportional budget, 0..100 (default 20)\n"
    "  --full-first-pass       pass1: write a whole stream to play; without it the first pass's file\n"
    "                          holds placeholders after its first picture\n"
    "  --bframes               allows B-VOPs, does not force them: the frame-type rule places one only\n"
    "                          where a picture's motion is cheap to predict\n"
    "  --qpel, --4mv           quarter-pel motion, four vectors per macroblock\n"
    "  --mpeg-quant            MPEG quantisation instead of H.263\n"
    "  --aq                    coarser quantisers for dark and bright macroblocks (not in two passes)\n"
    "  --keyint N              the longest span between key frames, pictures (default 300)\n"
    "  --defaults              start from the add-on's settings (the same bytes as the add-on)\n"
    "  --qp-map N              print the macroblock QPs of display picture N on standard output\n"
    "  --frames N              encode N pictures at most (1 or more)\n"
    "\n"
    "kelo-host encode INPUT -o OUTPUT [options]\n"
    "  Encodes through the BeOS encoder add-on kelo.encoder into AVI, MP4, MKV or a raw .m4v stream.\n"
    "  INPUT is y4m (known by its first bytes, \"YUV4MPEG2 \"; '-' reads standard input) or raw frames\n"
    "  with --size and --pix-fmt.\n"
    "  --quality Q             0..1 (default 0.85; 1 is best)\n"
    "  --param ID=VALUE        a parameter of the add-on's web, ids 1..5 (kelo-host params lists them)\n"
    "  --panel NAME=VALUE,...  settings chosen on the add-on's settings panel (choices below)\n"
    "  --size WxH --pix-fmt bgra|yuyv|i420 [--fps R]  raw input: 1..8191 each way, R as N or N/D\n"
    "                          pictures per second (default 25)\n"
    "  --frames N              encode N pictures at most (1 or more)\n"
    "  --addon PATH            the add-on file (default: next to kelo-host)\n"
    "\n"
    "kelo-host params [--param ID=VALUE]...   the encoder add-on's parameter web and its values\n"
    "kelo-host panel [--set NAME=VALUE]... [--png FILE]   the settings panel: its views, what the\n"
    "                          encoder reads from it, whether it takes it; --png draws it\n"
    "kelo-host formats [--api haiku|beos]     the formats a decoder add-on registers\n"
    "kelo-host --help | -h | --version\n"
    "\n"
    "Panel choices: %s\n"
    "\n"
    "Encodes stop at Ctrl-C (SIGINT) or SIGTERM with a finished file (exit status 130 or 143).\n";

int Help()
{
    std::printf(kHelp, HostPanel_Names());
    return 0;
}

// An argument the host cannot use: says which and why; the exit status 2.
bool Bad(const std::string& message)
{
    std::fprintf(stderr, "kelo-host: %s (kelo-host --help lists the options)\n", message.c_str());
    return false;
}

int Usage()
{
    std::fprintf(stderr, "kelo-host: give a command: decode, encode, params, panel or formats "
                         "(kelo-host --help lists them)\n");
    return 2;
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

// One of names, or false.
bool OneOf(const char* value, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::strcmp(value, name) == 0)
            return true;
    return false;
}

bool ParseOptions(int argc, char** argv, int first, Options* options)
{
    for (int i = first; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc && OneOf(arg.c_str(), {"-o", "--addon", "--api", "--layout", "--via", "--idct", "--pp",
                                                 "--deadline-us", "--seek", "--frames"}))
            return Bad(arg == "-o" ? "-o needs a file name, or - for standard output" : arg + " needs a value");
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        const std::string shown = arg + " " + value;
        int64_t number = 0;
        if (arg == "-o") {
            options->output = value;
        } else if (arg == "--addon") {
            options->addon = value;
        } else if (arg == "--api") {
            if (!OneOf(value, {"haiku", "beos"}))
                return Bad(shown + ": the add-ons are haiku (the plugin) and beos");
            options->api = std::strcmp(value, "beos") == 0 ? HostApi::kBeOS : HostApi::kHaiku;
        } else if (arg == "--layout") {
            if (!OneOf(value, {"yuyv", "rgb32"}))
                return Bad(shown + ": the layouts are yuyv and rgb32");
            options->rgb32 = std::strcmp(value, "rgb32") == 0;
        } else if (arg == "--via") {
            if (!OneOf(value, {"library", "plugin"}))
                return Bad(shown + ": the ways are library and plugin (the add-on, the default)");
            options->viaLibrary = std::strcmp(value, "library") == 0;
        } else if (arg == "--idct") {
            if (!OneOf(value, {"library", "reference"}))
                return Bad(shown + ": the transforms are library and reference");
            options->referenceIdct = std::strcmp(value, "reference") == 0;
        } else if (arg == "--pp") {
            if (std::strcmp(value, "auto") == 0)
                options->ppLevel = -1;
            else if (ParseInt(value, 0, 5, &number))
                options->ppLevel = int(number);
            else
                return Bad(shown + ": the level runs 0..5, or auto");
        } else if (arg == "--deadline-us") {
            if (!ParseInt(value, 0, INT64_MAX, &options->deadlineUs))
                return Bad(shown + ": a whole number of microseconds, 0 or more");
        } else if (arg == "--seek") {
            if (!ParseInt(value, 0, INT64_MAX, &options->seekFrame))
                return Bad(shown + ": a picture number, 0 or more");
        } else if (arg == "--frames") {
            if (!ParseInt(value, 1, INT64_MAX, &options->maxFrames))
                return Bad(shown + ": a number of pictures, 1 or more");
        } else if (arg[0] == '-' && arg != "-") {
            return Bad(arg + ": no such option of " + argv[1]);
        } else if (options->input.empty()) {
            options->input = arg;
            continue;
        } else {
            return Bad("'" + arg + "': " + argv[1] + " takes one INPUT");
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

    // Into path, or into stream when one is given (standard output).
    bool Open(const std::string& path, int32_t rateNum, int32_t rateDen, std::FILE* stream = nullptr)
    {
        fFile = stream != nullptr ? stream : std::fopen(path.c_str(), "wb");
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

    // A plane of rows w bytes wide, pitch bytes apart: in one call when the
    // rows follow each other (the library then writes it straight out).
    bool WritePlane(const uint8_t* plane, size_t pitch, size_t w, size_t h)
    {
        if (pitch == w)
            return std::fwrite(plane, 1, w * h, fFile) == w * h;
        bool ok = true;
        for (size_t row = 0; row < h; row++)
            ok = ok && std::fwrite(plane + row * pitch, 1, w, fFile) == w;
        return ok;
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
            return ok && WritePlane(picture, rowBytes, w, h) && WritePlane(cb, chromaPitch, cw, ch) &&
                   WritePlane(cr, chromaPitch, cw, ch);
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

std::string OutputPath(const Options& options, const HostTrack& track)
{
    if (!options.rgb32 || options.viaLibrary || options.pictures != nullptr)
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
        return Host_Fail("the add-on registers no format for the FourCC '%s'%s", FourCCText(track.fourCC).c_str(),
                         track.mpeg4Visual ? "; the track is MPEG-4 video: decode it with --via library, or retag it "
                                             "with ffmpeg -i IN -c copy -tag:v XVID OUT.avi"
                                           : "");

    OutputWatcher watcher;
    watcher.Start();
    HostChunkProvider chunks(track.chunks);
    std::unique_ptr<HostDecoder> decoder = addon.NewDecoder(&chunks);
    status_t status = decoder->SetUp(&encoded);
    if (status != B_OK) {
        watcher.Stop();
        return Host_Fail("the add-on refused the track ('%s'): %s", FourCCText(track.fourCC).c_str(),
                         HostStatus_Platform(status).c_str());
    }

    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    raw.u.raw_video.display.format = options.rgb32 ? B_RGB32 : B_YCbCr422;
    const uint32_t rowBytes = options.rgb32 ? uint32_t(track.width) * 4 : (uint32_t(track.width) + 1) / 2 * 4;
    raw.u.raw_video.display.bytes_per_row = rowBytes;
    status = decoder->Negotiate(&raw);
    if (status != B_OK) {
        watcher.Stop();
        return Host_Fail("output negotiation failed: %s", HostStatus_Platform(status).c_str());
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
            return Host_Fail("seeking to frame %" PRId64 " failed: %s", options.seekFrame,
                             HostStatus_Platform(status).c_str());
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
    if (!writer.Open(path, track.rateNum, track.rateDen, options.pictures)) {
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
    HostProgress progress("decoding", int64_t(track.chunks.size()) - frame);
    const bigtime_t started = system_time();
    status_t endStatus = B_OK;
    for (;;) {
        if ((options.maxFrames >= 0 && delivered >= options.maxFrames) || HostSignals_Caught() != 0)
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
    progress.Finish();
    if (!writer.Close())
        return Host_Fail("cannot write %s", path.c_str());

    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " frames from %zu chunks into %s; %" PRId64 " time stamps checked, %" PRId64
                 " wrong; %.1f frames per second; post-processing levels used: %s; %" PRId64 " decode errors\n",
                 delivered, track.chunks.size(), path.c_str(), stampsChecked, stampErrors,
                 seconds > 0 ? double(delivered) / seconds : 0.0, LevelList(watcher.LevelsSeen()).c_str(),
                 decodeErrors);
    if (HostSignals_Caught() != 0) {
        std::fprintf(stderr, "kelo-host: interrupted: %s holds %" PRId64 " pictures\n", path.c_str(), delivered);
        return HostSignals_ExitStatus();
    }
    if (endStatus != B_OK && endStatus != B_LAST_BUFFER_ERROR)
        return Host_Fail("decoding stopped: %s", HostStatus_Platform(endStatus).c_str());
    if (delivered == 0 && decodeErrors > 0)
        return Host_Fail("no picture of the track could be decoded: %s", HostStatus_Platform(lastError).c_str());
    if (stampErrors != 0)
        return Host_Fail("%" PRId64 " frames carried wrong time stamps", stampErrors);
    return 0;
}

// The same stream through the library's decode interface straight into
// I420, for exact comparison with other decoders.
int DecodeThroughLibrary(const Options& options, const HostTrack& track)
{
    CodecKind kind = 0;
    // The library decodes MPEG-4 video whatever the tag a writer gave it
    // (FFmpeg's AVIs say FMP4).
    if (track.mpeg4Visual)
        kind = kKindMPEG4;
    else if (Codec_KindForFourCC(track.fourCC, &kind, kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID) !=
             kStatusOK)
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
    if (!writer.Open(options.output, track.rateNum, track.rateDen, options.pictures)) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("cannot write %s", options.output.c_str());
    }
    // --seek N: the pictures before N are decoded (every later one may
    // depend on them) but not written.
    const int64_t skip = std::max<int64_t>(options.seekFrame, 0);
    int64_t shown = 0, delivered = 0, decodeErrors = 0;
    bool ok = true;
    auto done = [&]() { return options.maxFrames >= 0 && delivered >= options.maxFrames; };
    HostProgress progress("decoding", track.pictures > 0 ? track.pictures - skip : -1);
    auto deliver = [&](PlaneQElem* element) {
        if (shown++ >= skip && !done()) {
            Decompress_DeliverFrame(element);
            ok = ok && writer.Write(picture.data(), size_t(rowBytes));
            delivered++;
            progress.Update(delivered);
        }
        Decompress_ReturnFrame(element);
    };
    // The chunks are read as they are decoded, not held: a long file would
    // otherwise cost a fresh page for every byte of it.
    size_t chunks = 0;
    const bool read = HostTrack_StreamChunks(options.input.c_str(), [&](const uint8_t* data, size_t size) {
        if (done() || HostSignals_Caught() != 0)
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
    while (!done() && HostSignals_Caught() == 0) {
        PlaneQElem* element = nullptr;
        if (Decompress_Flush(ctx, &element, 0) != kStatusOK || element == nullptr)
            break;
        deliver(element);
    }
    progress.Finish();
    Params_Destroy(ctx);
    Codec_Shutdown();
    if (!read)
        return Host_Fail("cannot read %s", options.input.c_str());
    if (!writer.Close() || !ok)
        return Host_Fail("cannot write %s", options.output.c_str());
    std::fprintf(stderr, "kelo-host: %" PRId64 " frames from %zu chunks into %s through the library; %" PRId64
                 " decode errors\n", delivered, chunks, options.output.c_str(), decodeErrors);
    if (HostSignals_Caught() != 0) {
        std::fprintf(stderr, "kelo-host: interrupted: %s holds %" PRId64 " pictures\n", options.output.c_str(),
                     delivered);
        return HostSignals_ExitStatus();
    }
    if (delivered == 0 && decodeErrors > 0)
        return Host_Fail("no picture of the track could be decoded");
    if (skip > 0 && shown <= skip)
        return Host_Fail("--seek %" PRId64 ": the track holds %" PRId64 " pictures", skip, shown);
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

// "WxH" with both from 1 to 8191, the largest picture a stream can carry.
bool ParseSize(const char* text, int32_t* width, int32_t* height)
{
    const char* x = std::strchr(text, 'x');
    if (!x)
        return false;
    const std::string w(text, x);
    int64_t a = 0, b = 0;
    if (!ParseInt(w.c_str(), 1, 8191, &a) || !ParseInt(x + 1, 1, 8191, &b))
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

// A whole number in [low, high] into *to; false with *why set.
bool TakeNumber(const char* value, int64_t low, int64_t high, int32_t* to, const char* why, std::string* error)
{
    int64_t number = 0;
    if (!ParseInt(value, low, high, &number)) {
        *error = why;
        return false;
    }
    *to = int32_t(number);
    return true;
}

// Panel choices NAME=VALUE,... each checked as far as the panel's own
// rules go before any add-on is loaded.
bool TakePanelList(const char* value, HostEncodeOptions* options, std::string* error)
{
    HostPanelScript script;
    if (!HostPanel_ParseList(value, &script, error))
        return false;
    for (const auto& [name, choice] : script)
        if (!HostPanel_CheckChoice(name, choice, error)) {
            if (script.size() > 1)
                *error = name + "=" + choice + ": " + *error;
            return false;
        }
    options->panel.insert(options->panel.end(), script.begin(), script.end());
    return true;
}

// The commands an encode option belongs to, and the encode path.
enum EncodeOptionUse : unsigned {
    kForEncode = 1,
    kForParams = 2,
    kForPanel = 4,
    kForAll = kForEncode | kForParams | kForPanel,
    kLibraryOnly = 8,  // the library's: encode --via library
    kAddonOnly = 16,   // the add-on's: not with --via library
};

typedef bool (*EncodeOptionTake)(const char* value, HostEncodeOptions* options, std::string* error);

struct EncodeOption {
    const char* name;
    unsigned use;
    EncodeOptionTake take;  // the value into the options; null for a switch
    bool HostEncodeOptions::*flag;  // the switch's setting
};

const EncodeOption kEncodeOptions[] = {
    {"-o", kForAll,
     [](const char* v, HostEncodeOptions* o, std::string*) {
         o->output = v;
         return true;
     },
     nullptr},
    {"--via", kForEncode,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         o->viaLibrary = true;
         *e = "the encode goes --via library or, without --via, through the add-on";
         return std::strcmp(v, "library") == 0;
     },
     nullptr},
    {"--api", kForAll,
     [](const char* v, HostEncodeOptions*, std::string* e) {
         *e = "only the BeOS add-on encodes (--api beos)";
         return std::strcmp(v, "beos") == 0;
     },
     nullptr},
    {"--mode", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         const char* const names[] = {"cq", "abr", "pass1", "pass2", "cbr"};
         for (int32_t m = 0; m < 5; m++)
             if (std::strcmp(v, names[m]) == 0)
                 o->mode = m;
         *e = "the modes are cq, abr, cbr, pass1 and pass2";
         return OneOf(v, {"cq", "abr", "pass1", "pass2", "cbr"});
     },
     nullptr},
    {"--quant", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         o->quantGiven = true;
         return TakeNumber(v, 1, 31, &o->quant, "the QP runs 1..31", e);
     },
     nullptr},
    {"--kbps", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 1, 2000000, &o->kbps, "the rate is a whole number of kbit/s, 1..2000000", e);
     },
     nullptr},
    {"--min-quant", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 1, 31, &o->minQuant, "the QP runs 1..31", e);
     },
     nullptr},
    {"--max-quant", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 1, 31, &o->maxQuant, "the QP runs 1..31", e);
     },
     nullptr},
    {"--log", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         o->log = v;
         *e = "--log needs a file name";
         return v[0] != '\0';
     },
     nullptr},
    {"--goal", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         o->goal = std::strcmp(v, "cbr") == 0 ? 1 : 0;
         *e = "the goals are quality and cbr";
         return OneOf(v, {"quality", "cbr"});
     },
     nullptr},
    {"--credits", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 0, INT32_MAX, &o->creditsFrames, "a number of pictures, 0 or more", e);
     },
     nullptr},
    {"--credits-percent", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 0, 100, &o->creditsPercent, "a share of 0..100 percent", e);
     },
     nullptr},
    {"--keyint", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         return TakeNumber(v, 0, INT32_MAX, &o->keyint, "a number of pictures, 0 or more", e);
     },
     nullptr},
    {"--qp-map", kForEncode | kLibraryOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         *e = "a picture number, 0 or more";
         return ParseInt(v, 0, INT64_MAX, &o->qpMapPicture);
     },
     nullptr},
    {"--bframes", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::bframes},
    {"--qpel", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::qpel},
    {"--4mv", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::fourMV},
    {"--mpeg-quant", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::mpegQuant},
    {"--aq", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::adaptiveQuant},
    {"--full-first-pass", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::fullFirstPass},
    {"--defaults", kForEncode | kLibraryOnly, nullptr, &HostEncodeOptions::libraryDefaults},
    {"--frames", kForEncode,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         *e = "a number of pictures, 1 or more";
         return ParseInt(v, 1, INT64_MAX, &o->maxFrames);
     },
     nullptr},
    {"--quality", kForEncode | kForPanel | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         char* end = nullptr;
         const float quality = std::strtof(v, &end);
         o->quality = quality;
         o->qualityGiven = true;
         *e = "the quality runs 0..1 (1 is best)";
         // Written so that a NaN fails too.
         return end != v && *end == '\0' && quality >= 0.0f && quality <= 1.0f;
     },
     nullptr},
    {"--param", kForAll | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         std::pair<int32_t, int32_t> param;
         *e = "ID=VALUE, both whole numbers (kelo-host params lists the ids)";
         if (!ParseParam(v, &param))
             return false;
         o->params.push_back(param);
         return true;
     },
     nullptr},
    {"--addon", kForAll | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string*) {
         o->addon = v;
         return true;
     },
     nullptr},
    {"--panel", kForEncode | kAddonOnly, TakePanelList, nullptr},
    {"--set", kForPanel,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         *e = "--set takes one NAME=VALUE";
         return std::strchr(v, ',') == nullptr && TakePanelList(v, o, e);
     },
     nullptr},
    {"--png", kForPanel,
     [](const char* v, HostEncodeOptions* o, std::string*) {
         o->png = v;
         return true;
     },
     nullptr},
    {"--size", kForEncode | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         *e = "WxH, each 1..8191";
         return ParseSize(v, &o->rawWidth, &o->rawHeight);
     },
     nullptr},
    {"--pix-fmt", kForEncode | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         o->pixFmt = v;
         *e = "unknown pixel format (bgra, yuyv or i420)";
         return OneOf(v, {"bgra", "yuyv", "i420"});
     },
     nullptr},
    {"--fps", kForEncode | kAddonOnly,
     [](const char* v, HostEncodeOptions* o, std::string* e) {
         *e = "N or N/D pictures per second, each 1..1000000";
         return ParseRate(v, &o->rateNum, &o->rateDen);
     },
     nullptr},
};

// The first option given of each path, for the checks across them.
struct EncodeOptionsSeen {
    std::string library, addon;
};

// One option at argv[*i] (its value after it) for the command; false with
// a message naming it.
bool TakeEncodeOption(int argc, char** argv, int* i, unsigned command, HostEncodeOptions* options,
                      EncodeOptionsSeen* seen)
{
    const std::string arg = argv[*i];
    const EncodeOption* option = nullptr;
    for (const EncodeOption& candidate : kEncodeOptions)
        if (arg == candidate.name)
            option = &candidate;
    if (option == nullptr || !(option->use & command)) {
        if (option != nullptr && (option->use & kLibraryOnly))
            return Bad(arg + ": " + argv[1] + " shows the add-on, whose settings come from --param" +
                       (command == kForPanel ? " and --set" : ""));
        return Bad(arg + ": no such option of " + argv[1]);
    }
    std::string& first = (option->use & kLibraryOnly) ? seen->library : seen->addon;
    if ((option->use & (kLibraryOnly | kAddonOnly)) && first.empty())
        first = arg;
    if (option->take == nullptr) {
        options->*(option->flag) = true;
        return true;
    }
    if (*i + 1 >= argc)
        return Bad(arg == "-o" ? "-o needs a file name" : arg + " needs a value");
    const char* value = argv[++*i];
    std::string why;
    return option->take(value, options, &why) || Bad(arg + " " + value + ": " + why);
}

// The library path's settings that only make sense together, and its
// output: before anything is opened.
bool CheckLibraryOptions(const HostEncodeOptions& options)
{
    if (!options.output.empty() && !HostEncode_OutputNamed(options.output, {".avi", ".mp4", ".m4v"}))
        return Bad("-o " + options.output +
                   ": the output of --via library must end in .avi, .mp4 or .m4v (or be /dev/null)");
    static const char* const kModes[] = {"cq", "abr", "pass1", "pass2", "cbr"};
    const bool rateMode = options.mode == ONEPASS_BITRATE_ABR || options.mode == ONEPASS_BITRATE_CBR ||
                          options.mode == TWOPASS_SECOND;
    if (rateMode && options.kbps <= 0)
        return Bad(std::string("--mode ") + kModes[options.mode] + " needs --kbps R, the target in kbit/s");
    if (options.minQuant > options.maxQuant)
        return Bad("--min-quant " + std::to_string(options.minQuant) + " is above --max-quant " +
                   std::to_string(options.maxQuant));
    const size_t longest = sizeof(VantoPrefs{}.dualPassFileName) - 1;
    if ((options.mode == TWOPASS_FIRST || options.mode == TWOPASS_SECOND) && options.log.size() > longest)
        return Bad("--log " + options.log + ": the name is longer than " + std::to_string(longest) + " bytes");
    return true;
}

// The add-on path's: its output, and settings it would replace or ignore.
bool CheckAddonOptions(const HostEncodeOptions& options)
{
    if (!options.output.empty() && !HostEncode_OutputNamed(options.output, {".avi", ".mp4", ".mkv", ".m4v"}))
        return Bad("-o " + options.output + ": the output must end in .avi, .mp4, .mkv or .m4v (or be /dev/null)");
    if (!options.panel.empty() && options.qualityGiven)
        return Bad("--quality: with --panel the encoder takes its settings from the panel (its qp=N)");
    if (!options.panel.empty() && !options.params.empty())
        return Bad("--param: with --panel the panel's settings replace the web's (choose bframes, qpel, aq and "
                   "keyint there)");
    return true;
}

// The encode's options taken together: what one path cannot use, what the
// input and output need, the rate modes' and the add-on's settings.
bool CheckEncodeOptions(const HostEncodeOptions& options, const EncodeOptionsSeen& seen)
{
    const bool raw = options.rawWidth > 0 || !options.pixFmt.empty() || options.rateNum > 0;
    if (options.viaLibrary && raw)
        return Bad("--size, --pix-fmt and --fps are for raw frames, which go through the add-on path (without "
                   "--via library); --via library reads y4m");
    if (options.viaLibrary && !seen.addon.empty())
        return Bad(seen.addon + " is the add-on's; --via library takes --quant, --mode and the other library options");
    if (!options.viaLibrary && !seen.library.empty())
        return Bad(seen.library + " needs --via library (the add-on takes --quality, --param or --panel)");
    if (options.input.empty())
        return Bad("encode needs an INPUT (a y4m file, raw frames, or - for standard input)");
    // A first pass may go without a file: its product is the log.
    std::string panelMode;
    for (const auto& [name, value] : options.panel)
        if (name == "mode")
            panelMode = value;
    const bool firstPass = options.viaLibrary ? options.mode == TWOPASS_FIRST : panelMode == "pass1";
    if (options.output.empty() && !firstPass)
        return Bad("encode needs -o OUTPUT (.avi, .mp4, .m4v" + std::string(options.viaLibrary ? ")" : ", .mkv)") +
                   "; a first pass may go without");
    return options.viaLibrary ? CheckLibraryOptions(options) : CheckAddonOptions(options);
}

// The options of encode, params and panel (from argv[2]); false with a
// message naming the argument that cannot be used.
bool ParseEncodeOptions(int argc, char** argv, HostEncodeOptions* options, unsigned command)
{
    EncodeOptionsSeen seen;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (command == kForEncode && options->input.empty() && (arg[0] != '-' || arg == "-")) {
            options->input = arg;
        } else if (arg[0] == '-' && arg != "-") {
            if (!TakeEncodeOption(argc, argv, &i, command, options, &seen))
                return false;
        } else {
            return Bad("'" + arg + "': " + argv[1] + (command == kForEncode ? " takes one INPUT" : " takes no INPUT"));
        }
    }
    for (const auto& [id, value] : options->params) {
        std::string why;
        if (!HostEncode_CheckParam(id, value, command == kForEncode, &why))
            return Bad("--param " + std::to_string(id) + "=" + std::to_string(value) + ": " + why);
    }
    if (command != kForEncode)
        return options->output.empty() || Bad(std::string(argv[1]) + " writes no file: no -o");
    return CheckEncodeOptions(*options, seen);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
        return Help();
    if (command == "--version") {
        std::printf("kelo-host 5.3 (libavformat %s)\n", AV_STRINGIFY(LIBAVFORMAT_VERSION));
        return 0;
    }
    for (int i = 2; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Help();
    if (command == "encode") {
        HostEncodeOptions encodeOptions;
        if (!ParseEncodeOptions(argc, argv, &encodeOptions, kForEncode))
            return 2;
        HostSignals_Install();
        return HostEncode_Run(encodeOptions);
    }
    if (command == "panel") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, kForPanel) ? HostEncode_Panel(encodeOptions) : 2;
    }
    if (command == "params") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, kForParams) ? HostEncode_Params(encodeOptions) : 2;
    }
    if (command != "formats" && command != "decode")
        return Bad("'" + command + "': the commands are decode, encode, params, panel and formats"), 2;
    Options options;
    if (!ParseOptions(argc, argv, 2, &options))
        return 2;
    if (options.addon.empty())
        options.addon = HostPlugin_DefaultPath(HostAddon_FileName(options.api));

    if (command == "formats")
        return options.input.empty() ? RunFormats(options) : (Bad("formats takes no INPUT"), 2);
    if (options.input.empty())
        return Bad("decode needs an INPUT file"), 2;
    if (options.output.empty())
        return Bad("decode needs -o OUTPUT.y4m (- for standard output)"), 2;
    // The add-ons keep the transform their build installed.
    if (options.referenceIdct && !options.viaLibrary)
        return Bad("--idct needs --via library: the add-ons keep the transform their build installed"), 2;
    // Pictures on standard output: the add-ons' and the library's own
    // lines go to standard error instead.
    if (options.output == "-" && (options.pictures = HostConsole_TakeStdout()) == nullptr)
        return Host_Fail("cannot write to standard output");

    HostTrack track;
    std::string error;
    if (!HostTrack_Open(options.input.c_str(), &track, &error, !options.viaLibrary))
        return Host_Fail("%s", error.c_str());
    if (track.width <= 0 || track.height <= 0)
        return Host_Fail("the video track of %s has no picture size", options.input.c_str());
    HostSignals_Install();
    return options.viaLibrary ? DecodeThroughLibrary(options, track) : DecodeThroughAddon(options, track);
}
