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
//   kelo-host encode INPUT.y4m -o OUTPUT.(avi|mp4|mkv|m4v) --via library [--quant N] [--bframes] [--qpel]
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
#include <fcntl.h>
#include <stdio_ext.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/version.h>
}

#include "HostAddon.h"
#include "HostConsole.h"
#include "HostEncode.h"
#include "HostFiles.h"
#include "HostPanel.h"
#include "core/VantoPrefs.h"
#include "HostPlaces.h"
#include "HostTrack.h"
#include "core/DCT.h"
#include "core/PlaneQueue.h"
#include "core/VantoParams.h"
#include "core/VantoHooks.h"
#include "core/Version.h"
#include "core/Vop.h"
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
    std::FILE* pictures = nullptr;  // "-o -": a stream to the original standard output
    std::set<std::string> given;    // the options named on the command line
};

const char kHelp[] =
    "kelo-host: plays the media framework's part for the kelo add-ons and library.\n"
    "\n"
    "kelo-host decode INPUT -o OUTPUT.y4m [options]\n"
    "  Decodes the first video track of INPUT (AVI, MP4, MOV, MKV, raw .m4v; '-' reads standard input,\n"
    "  '-o -' writes to standard output) through the Haiku decoder plugin, the BeOS decoder add-on or\n"
    "  the library.\n"
    "  --api haiku|beos        the add-on: the Haiku plugin kelo_decoder (default) or the BeOS kelo.decoder\n"
    "  --layout yuyv|rgb32     yuyv: 4:2:2 y4m (default; raw planes into a name ending in .yuv); rgb32:\n"
    "                          raw BGRA into OUTPUT_WxH.bgra, OUTPUT without its extension\n"
    "  --pp auto|0..5          deblocking level: N (0 off, 5 strongest), rising by one a picture from 0\n"
    "                          to N, after --seek too, then held; or auto (default): rising by one after\n"
    "                          each picture decoded within the deadline\n"
    "  --deadline-us N         the deadline of --pp auto, microseconds (default: one frame time)\n"
    "  --seek N                start at place N on the track (0 or more): the picture shown N pictures'\n"
    "                          time after its start, later by the gaps in its time line before it (they\n"
    "                          are no places); a damaged chunk keeps its place\n"
    "  --frames N              write N pictures at most (1 or more)\n"
    "  --via library           decode through the library into 4:2:0 y4m instead of an add-on (without\n"
    "                          the add-ons' --api, --addon, --layout, --pp and --deadline-us)\n"
    "  --idct library|reference  with --via library: the library's inverse DCT (default) or the\n"
    "                          integer reference one, bit-exact with ffmpeg -idct int -flags +bitexact\n"
    "  --addon PATH            the add-on file (default: next to kelo-host)\n"
    "\n"
    "kelo-host encode INPUT.y4m -o OUTPUT --via library [options]\n"
    "  Encodes an 8-bit 4:2:0 y4m file ('-' reads standard input) through the library into AVI, MP4,\n"
    "  MKV or a raw .m4v stream ('-o -' writes one to standard output; -o /dev/null: none; a first\n"
    "  pass may leave out -o). The y4m's pixel aspect ratio (A) goes into the stream.\n"
    "  These options need --via library:\n"
    "  --mode cq|abr|cbr|pass1|pass2  constant quality (default), average or constant bit rate, the\n"
    "                          first or second of two passes\n"
    "  --quant N               cq: the QP 1..31 of I- and P-VOPs (default 4; lower is better and\n"
    "                          bigger); B-VOPs take 3N/2+1 rounded down, at most 31 (QP 7 for 4);\n"
    "                          the other modes choose their own\n"
    "  --kbps R                the target of abr, cbr and pass2, kbit/s (1..2000000)\n"
    "  --min-quant N, --max-quant N  the QPs abr and cbr keep to, 1..31 (default 2 and 22)\n"
    "  --log FILE              the two-pass log (default kelo2pass.log); a second pass reads a FIFO or a\n"
    "                          pipe (<(...)) once\n"
    "  --goal quality|cbr      pass2: spend where the first pass found detail, or plan a flat size\n"
    "  --credits N             pass2: the last N pictures are credits (0 or more)\n"
    "  --credits-percent P     pass2: the credits' share of their proportional budget, 0..100 (default 20)\n"
    "  --full-first-pass       pass1: write a whole stream to play; without it the first pass's file\n"
    "                          holds placeholders after its first picture\n"
    "  --bframes               allows B-VOPs, does not force them: the frame-type rule places one only\n"
    "                          where a picture's motion is cheap to predict\n"
    "  --qpel, --4mv           quarter-pel motion (not in a first pass), four vectors per macroblock\n"
    "  --mpeg-quant            MPEG quantisation instead of H.263\n"
    "  --aq                    coarser quantisers for dark and bright macroblocks (not in two passes)\n"
    "  --keyint N              key frames at most N pictures apart (1: every picture a key frame;\n"
    "                          default 301): the encoder's key-frame span, the panel's keyint and\n"
    "                          --param 5, is N-1 delta pictures after each key frame\n"
    "  --defaults              start from the add-on's settings (the same bytes as the add-on)\n"
    "  --qp-map N              print the macroblock QPs of display picture N on standard output\n"
    "  --frames N              encode N pictures at most (1 or more)\n"
    "\n"
    "kelo-host encode INPUT -o OUTPUT [options]\n"
    "  Encodes through the BeOS encoder add-on kelo.encoder into AVI, MP4, MKV or a raw .m4v stream\n"
    "  ('-o -': to standard output). The add-on takes the pixel aspect ratio from its panel's par.\n"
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
    "  --quiet, -q             with any command, before or after it: leaves out the add-ons' and the\n"
    "                          library's own lines and the progress line; summaries, notes and errors stay\n"
    "\n"
    "Panel choices: %s\n"
    "\n"
    "Encodes stop at Ctrl-C (SIGINT) or SIGTERM with a finished file (exit status 130 or 143); a second one\n"
    "stops at once and names the file it leaves unfinished. Standard output carries only a command's product\n"
    "(a list, the panel's lines, pictures with '-o -'); everything else goes to standard error. An option\n"
    "that the command, its path or its mode would not read is refused (exit status 2).\n";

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
        } else if (arg == "--quiet" || arg == "-q") {
            HostConsole_SetQuiet(true);
            continue;
        } else if (arg[0] == '-' && arg != "-") {
            return Bad(arg + ": no such option of " + argv[1]);
        } else if (options->input.empty()) {
            options->input = arg;
            continue;
        } else {
            return Bad("'" + arg + "': " + argv[1] + " takes one INPUT");
        }
        options->given.insert(arg);
        i++;
    }
    return true;
}

// Options the command, or the decode's path, would take and not read: the
// first one given, with the reason; false then.
bool CheckOptionsRead(const std::string& command, const Options& options)
{
    const struct {
        const char* option;
        bool unread;
        const char* why;
    } checks[] = {
        {"-o", command == "formats", "formats writes no file: it lists the add-on's formats on standard output"},
        {"--api", options.viaLibrary, "--via library decodes without an add-on"},
        {"--addon", options.viaLibrary, "--via library decodes without an add-on"},
        {"--layout", options.viaLibrary, "--via library writes 4:2:0 y4m only"},
        {"--pp", options.viaLibrary, "--via library decodes without the add-ons' deblocking"},
        {"--deadline-us", options.viaLibrary, "--via library decodes without the add-ons' deblocking"},
        {"--deadline-us", options.ppLevel >= 0, "the deadline is the one --pp auto keeps to; --pp N holds the level"},
        {"--idct", command == "decode" && !options.viaLibrary,
         "the add-ons keep the transform their build installed and read no --idct; it goes with --via library"},
    };
    for (const auto& check : checks)
        if (check.unread && options.given.count(check.option) != 0)
            return Bad(std::string(check.option) + ": " + check.why);
    if (command == "formats")
        for (const char* option : {"--layout", "--via", "--idct", "--pp", "--deadline-us", "--seek", "--frames"})
            if (options.given.count(option) != 0)
                return Bad(std::string(option) + ": formats lists the formats an add-on registers and reads only "
                                                 "--api and --addon");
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

// What a track's codec is named by, for a person: its FourCC ("the FourCC
// 'XVID'", quoted: "'XVID'"), or where the file names it by none (a raw
// stream, an MKV track), the demuxer's name of it.
std::string TrackCodecText(const HostTrack& track, bool quoted = false)
{
    if (track.fourCCNamed)
        return (quoted ? "'" : "the FourCC '") + FourCCText(track.fourCC) + "'";
    return track.codec + " video, which the file names by no FourCC";
}

int RunFormats(const Options& options)
{
    HostAddon addon;
    std::string error;
    if (!addon.Load(options.api, options.addon, &error))
        return Host_Fail("%s", error.c_str());
    std::FILE* out = HostConsole_Product();
    std::fprintf(out, "%zu formats\n", addon.FormatCount());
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
        std::fprintf(out, "%3zu  %-9s  %s  encoding %" PRIu32 "\n", i + 1, family, FourCCText(fourCC).c_str(),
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

    // Into path, or into stream when one is given (standard output). The
    // y4m header goes before the first picture (or at Close), when the
    // pixel aspect ratio is known. first: the bytes the first picture
    // takes in the file, header and all: a regular file is given room for
    // them before an existing one is emptied, so that a disk that cannot
    // hold them leaves the earlier file as it was.
    bool Open(const std::string& path, int32_t rateNum, int32_t rateDen, std::FILE* stream = nullptr,
              size_t first = 0)
    {
        fLater = false;
        fPath = path;
        fFile = stream != nullptr ? stream : OpenFile(path, first);
        if (fFile == nullptr)
            return Noted(false);
        // A second signal from now on leaves the file unfinished.
        HostSignals_Writing(stream != nullptr ? "-" : path);
        fRateNum = rateNum > 0 && rateDen > 0 ? rateNum : 25;
        fRateDen = rateNum > 0 && rateDen > 0 ? rateDen : 1;
        return true;
    }

    // Raw planes (a .yuv file): no y4m header, no FRAME lines.
    void SetRaw(bool raw) { fRaw = raw; }

    // The header's I tag, asked for when the header is written (after the
    // first picture has been decoded): 'p', or the fields' order, 't' for
    // the top field first, 'b' for the bottom one.
    void SetFieldOrder(std::function<char()> order) { fFieldOrder = std::move(order); }

    // 4:2:0 chroma sited with the left sample of each pair, between the
    // lines (C420mpeg2, as FFmpeg tags MPEG-4 video), else centred (C420jpeg).
    void SetLeftSitedChroma(bool left) { fLeftSited = left; }

    // The pixel aspect ratio of the header's A tag (0:0: unknown).
    void SetAspect(int32_t width, int32_t height)
    {
        const bool known = width > 0 && height > 0;
        const int32_t common = known ? std::gcd(width, height) : 1;
        fAspectWidth = known ? width / common : 0;
        fAspectHeight = known ? height / common : 0;
    }

    // The same, with the file opened by the first picture written: a decode
    // that writes none leaves an existing file as it was.
    void OpenLater(const std::string& path, int32_t rateNum, int32_t rateDen, std::FILE* stream = nullptr)
    {
        fLater = true;
        fPath = path;
        fRateNum = rateNum;
        fRateDen = rateDen;
        fStream = stream;
    }
    bool Opened() const { return fFile != nullptr || fClosed; }
    int64_t Pictures() const { return fPictures; }
    // Whether a signal ended the wait of the open for a reader of a FIFO,
    // before anything was written.
    bool ReaderAwaited() const { return fReaderAwaited; }

    // Why the file could not be opened or written, in the system's words.
    std::string Error() const
    {
        return fErrno == ENOMEM && !fNoMemory.empty() ? fNoMemory : std::strerror(fErrno != 0 ? fErrno : EIO);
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

    // One delivered picture laid out with rowBytes bytes per row, on its
    // way to the file before the next: after a failed write the file ends
    // with the last whole picture (Close), and nothing more is written.
    bool Write(const uint8_t* picture, size_t rowBytes)
    {
        if (fFailed)
            return false;
        if (fFile == nullptr && fLater &&
            !Open(fPath, fRateNum, fRateDen, fStream, HeaderText().size() + PictureBytes())) {
            fFailed = true;
            return false;
        }
        const bool ok = Noted(WriteHeader() && WritePicture(picture, rowBytes) && std::fflush(fFile) == 0);
        fPictures += ok ? 1 : 0;
        fFailed = !ok;
        if (ok && fRegular)
            fWhole = ftello(fFile);
        return ok;
    }

    // True too when a file to be opened later never was. After a failed
    // write a regular file is cut back to its last whole picture, and one
    // the decode made that holds none is removed.
    bool Close()
    {
        if (fFile == nullptr && fLater)
            return !fFailed;
        const bool written = fFile != nullptr && !fFailed && Noted(WriteHeader());
        bool ok = fFile != nullptr && written && std::fflush(fFile) == 0;
        fFailed = fFailed || (fFile != nullptr && !Noted(ok));
        if (fFailed && fFile != nullptr && fRegular) {
            // What the failed write left in the buffer goes, not into the file.
            __fpurge(fFile);
            if (ftruncate(fileno(fFile), fWhole) != 0) {
                // The file stays as the failure left it.
            }
        }
        ok = fFile != nullptr && std::fclose(fFile) == 0 && ok;
        fFile = nullptr;
        fClosed = true;
        if (fFailed && fRegular && fCreated && fPictures == 0)
            std::remove(fPath.c_str());
        HostSignals_Writing("");
        return Noted(ok);
    }

    // After a failed write and Close: what the file holds, for a person
    // ("out.y4m holds 5 pictures"); empty for standard output, a device or
    // a pipe.
    std::string Left() const
    {
        if (!fFailed || !fOpened || !fRegular)
            return "";
        if (fPictures == 0 && !fReplaced)
            return "no whole picture reached " + fPath + ", so it was " + (fCreated ? "removed" : "left as it was");
        const std::string replaced = fReplaced ? "; it replaced the earlier " + fPath : "";
        if (fPictures == 0)
            return fPath + " holds no picture" + replaced;
        return fPath + " holds " + std::to_string(fPictures) + (fPictures == 1 ? " picture" : " pictures") + replaced;
    }

private:
    // ok, with the system's reason for the first failure kept.
    bool Noted(bool ok)
    {
        if (!ok && fErrno == 0)
            fErrno = errno;
        return ok;
    }

    // The y4m header (none for BGRA or raw planes), with the field order as
    // the first picture decoded gives it.
    std::string HeaderText()
    {
        if (fKind == kBGRA || fRaw || fHeaderWritten)
            return "";
        if (fHeader.empty()) {
            const char order = fFieldOrder ? fFieldOrder() : 'p';
            char text[160];
            std::snprintf(text, sizeof text, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d %s\n", int(fWidth), int(fHeight),
                          int(fRateNum), int(fRateDen), order, int(fAspectWidth), int(fAspectHeight),
                          fKind == kYUYV ? "C422" : fLeftSited ? "C420mpeg2" : "C420jpeg");
            fHeader = text;
        }
        return fHeader;
    }

    bool WriteHeader()
    {
        const std::string text = HeaderText();
        fHeaderWritten = true;
        return text.empty() || std::fwrite(text.data(), 1, text.size(), fFile) == text.size();
    }

    // Bytes of one picture in the file, its FRAME line with it.
    size_t PictureBytes() const
    {
        const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2;
        if (fKind == kBGRA)
            return w * h * 4;
        return (fRaw ? 0 : 6) + w * h + 2 * cw * (fKind == kI420 ? (h + 1) / 2 : h);
    }

    // The file at path, opened for the first picture (first bytes). An
    // existing regular file is emptied only once room for them has been
    // found: when the disk or a file size limit leaves none, it stays as
    // it was and null is returned, errno saying why.
    std::FILE* OpenFile(const std::string& path, size_t first)
    {
        struct stat info {};
        const bool existed = stat(path.c_str(), &info) == 0;
        fRegular = !existed || S_ISREG(info.st_mode);
        const bool keep = existed && S_ISREG(info.st_mode);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666);
        if (fd < 0) {
            // A FIFO's open waits for its reader, until a signal ends the wait.
            fReaderAwaited = errno == EINTR && HostSignals_Caught() != 0;
            return nullptr;
        }
        fOpened = true;
        fCreated = !existed;
        if (fRegular && first > 0 && fallocate(fd, 0, 0, off_t(first)) != 0 && errno != EOPNOTSUPP &&
            errno != ENOSYS && errno != EINTR) {
            const int why = errno;
            struct stat now {};
            if (fstat(fd, &now) == 0 && now.st_size != (keep ? info.st_size : 0) &&
                ftruncate(fd, keep ? info.st_size : 0) != 0) {
                // Nothing more can be done for it.
            }
            close(fd);
            if (fCreated)
                std::remove(path.c_str());
            errno = why;
            return nullptr;
        }
        // The room found is kept (a shorter earlier file has grown to it);
        // a longer one's bytes past it go.
        if (keep && info.st_size > off_t(first) && ftruncate(fd, off_t(first)) != 0) {
            const int why = errno;
            close(fd);
            errno = why;
            return nullptr;
        }
        fReplaced = keep;
        std::FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            const int why = errno;
            close(fd);
            errno = why;
        }
        return file;
    }

    bool WritePicture(const uint8_t* picture, size_t rowBytes)
    {
        const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2;
        bool ok = true;
        if (fKind == kBGRA) {
            // The add-ons leave the fourth byte 0; tools that read BGRA take
            // it for alpha, so it goes out opaque.
            if (!Planes(w * 4))
                return false;
            uint8_t* line = fPlanes.data();
            for (size_t row = 0; row < h && ok; row++) {
                std::memcpy(line, picture + row * rowBytes, w * 4);
                for (size_t x = 3; x < w * 4; x += 4)
                    line[x] = 0xFF;
                ok = std::fwrite(line, 1, w * 4, fFile) == w * 4;
            }
            return ok;
        }
        ok = fRaw || std::fputs("FRAME\n", fFile) >= 0;
        if (fKind == kI420) {
            const size_t ch = (h + 1) / 2, chromaPitch = rowBytes / 2;
            const uint8_t* cb = picture + rowBytes * h;
            const uint8_t* cr = cb + chromaPitch * ch;
            return ok && WritePlane(picture, rowBytes, w, h) && WritePlane(cb, chromaPitch, cw, ch) &&
                   WritePlane(cr, chromaPitch, cw, ch);
        }
        // Packed Y0 U Y1 V to planar 4:2:2.
        if (!Planes(w * h + 2 * cw * h))
            return false;
        std::vector<uint8_t>& planes = fPlanes;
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

    // fPlanes holds bytes bytes; false with the reason kept when memory runs out.
    bool Planes(size_t bytes)
    {
        if (fPlanes.size() == bytes)
            return true;
        try {
            fPlanes.resize(bytes);
        } catch (const std::bad_alloc&) {
            fNoMemory = "no memory for the planes of a picture (" + std::to_string(bytes) + " bytes)";
            errno = ENOMEM;
            return false;
        }
        return true;
    }

    Kind fKind;
    int32_t fWidth;
    int32_t fHeight;
    int32_t fRateNum = 25, fRateDen = 1;
    int32_t fAspectWidth = 0, fAspectHeight = 0;
    bool fHeaderWritten = false;
    std::string fHeader;  // the y4m header, once made
    bool fRaw = false;
    std::function<char()> fFieldOrder;
    bool fLeftSited = false;
    FILE* fFile = nullptr;
    int fErrno = 0;
    std::string fNoMemory;
    bool fLater = false;  // OpenLater: what the first Write opens
    std::string fPath;
    std::FILE* fStream = nullptr;
    bool fClosed = false;
    int64_t fPictures = 0;
    bool fFailed = false;    // a write failed: nothing more is written
    bool fRegular = false;   // the output is a regular file (not a device, a pipe or standard output)
    bool fOpened = false;    // the file was opened (with the room for the first picture, or without)
    bool fCreated = false;   // the decode made the file
    bool fReplaced = false;  // an earlier file stood there, and was emptied for the pictures
    bool fReaderAwaited = false;  // a signal ended the open of a FIFO that had no reader
    int64_t fWhole = 0;      // bytes in the file up to the end of the last whole picture
    std::vector<uint8_t> fPlanes;  // a 4:2:2 picture's planes, or a BGRA row, on their way out
};

// The add-on prints its progress on standard output; its reports of the
// post-processing level ("Queue PP/BF [p/b] ..." when the queue grows,
// "VantoxDecoder post-processing level p" at every rise) are the only outside
// view of the level. The watcher sees the add-on's lines as they pass to
// standard error (or are left out with --quiet) and follows the level; the
// decode loop notes the level of each picture shown.
class OutputWatcher {
public:
    bool Start()
    {
        HostConsole_WatchLines([this](const std::string& line) {
            int pp = -1, bf = 0;
            const size_t queue = line.find("Queue PP/BF [");
            const size_t rise = line.find("VantoxDecoder post-processing level ");
            if (queue != std::string::npos &&
                std::sscanf(line.c_str() + queue, "Queue PP/BF [%d/%d]", &pp, &bf) != 2)
                pp = -1;
            else if (rise != std::string::npos &&
                     std::sscanf(line.c_str() + rise, "VantoxDecoder post-processing level %d", &pp) != 1)
                pp = -1;
            if (pp >= 0 && pp <= 5)
                fLevel = pp;
        });
        fWatching = true;
        return true;
    }

    void Stop()
    {
        if (!fWatching)
            return;
        HostConsole_WatchLines(nullptr);
        fWatching = false;
    }

    ~OutputWatcher() { Stop(); }

    // The level reached: a decoder starts at 0, and so does a seek.
    int Level() const { return fLevel.load(); }
    void Restart() { fLevel = 0; }
    void Shown(int level) { fLevels |= 1u << level; }
    unsigned LevelsShown() const { return fLevels; }

private:
    bool fWatching = false;
    std::atomic<int> fLevel{0};
    unsigned fLevels = 0;
};

// The levels pictures were shown at, or "none" when none was shown.
std::string LevelList(unsigned levels)
{
    std::string text;
    for (int level = 0; level <= 5; level++)
        if (levels & (1u << level))
            text += (text.empty() ? "" : ",") + std::to_string(level);
    return text.empty() ? "none" : text;
}

// Where the pictures go: OUTPUT, or with --layout rgb32 OUTPUT without its
// extension and with the picture size (out.y4m, out.rgb: out_WxH.bgra).
std::string OutputPath(const Options& options, const HostTrack& track)
{
    if (!options.rgb32 || options.viaLibrary || options.pictures != nullptr)
        return options.output;
    std::string base = options.output;
    const size_t name = base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > name)
        base.resize(dot);
    return base + "_" + std::to_string(track.width) + "x" + std::to_string(track.height) + ".bgra";
}

// Raw planes without y4m's header and FRAME lines go to a name ending in
// .yuv (in any case), as libavformat takes it for raw video.
bool RawVideoName(const std::string& path)
{
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".yuv") == 0;
}

// A name for raw RGB pictures (.rgb, which libavformat takes for raw video,
// or .bgra, in any case): only --layout rgb32 writes them.
bool RawRgbName(const std::string& path)
{
    for (const char* extension : {".rgb", ".bgra"}) {
        const size_t n = std::strlen(extension);
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, extension) == 0)
            return true;
    }
    return false;
}

// The line a decode stopped by a signal ends with: what its output holds.
int Interrupted(const std::string& path, const FrameWriter& writer)
{
    if (writer.Opened())
        std::fprintf(stderr, "kelo-host: interrupted: %s holds %s\n", path.c_str(),
                     HostConsole_Count(writer.Pictures(), "picture", "pictures").c_str());
    else
        std::fprintf(stderr, "kelo-host: interrupted: nothing was written (%s was not opened)\n", path.c_str());
    return HostSignals_ExitStatus();
}

// A failed write, said with what the file holds now; the exit status.
int CannotWrite(const std::string& path, const FrameWriter& writer)
{
    if (writer.ReaderAwaited())
        return HostSignals_InterruptedBeforeReader(path);
    Host_Fail("cannot write %s: %s", path.c_str(), writer.Error().c_str());
    const std::string left = writer.Left();
    if (!left.empty())
        std::fprintf(stderr, "kelo-host: stopped: %s\n", left.c_str());
    return 1;
}

std::string InputName(const Options& options)
{
    return options.input == "-" ? "standard input" : options.input;
}

// A file that ends before the pictures its container promises, or whose
// last chunk the demuxer could read only in part, is said with what it
// promised; cutRead chunks were cut short, and cutFailed of them gave no
// picture; the track holds places places. A whole file whose index lists
// more chunks with data than it holds is said as one whose index is damaged.
// What the file holds is counted as a pipe counts it, which reads no index
// (an AVI's by its time stamps), so that the line is the same from both.
void SayEndsEarly(const Options& options, const HostTrack& track, const HostChunkSource& source, int64_t cutRead,
                  int64_t cutFailed, int64_t places)
{
    if (!source.AtEnd())
        return;
    const int64_t chunks = int64_t(source.Position());
    // An index that lists more chunks with data than a file reaching past
    // every one of them holds has entries that are wrong (one giving bytes
    // to an empty chunk): the file does not end early.
    if (cutRead == 0 && source.Indexed() > chunks && source.IndexInFile()) {
        std::fprintf(stderr, "kelo-host: %s is whole, but its index is damaged: it lists %s that hold data, and "
                     "the file has %" PRId64 "\n",
                     InputName(options).c_str(), HostConsole_Count(source.Indexed(), "chunk", "chunks").c_str(),
                     chunks);
        return;
    }
    // The header's count (an AVI's ticks at the picture rate, the empty
    // chunks' too), or without one the index's.
    const int64_t pictures = track.pictures > 0 ? track.pictures : source.Indexed();
    if (cutRead == 0 && (pictures <= 0 || source.Reached() >= pictures))
        return;
    std::string promised;
    const float rate = track.FieldRate();
    if (pictures > 0 && source.Reached() > chunks && rate > 0) {
        // An AVI's header counts its ticks, the empty chunks' at its gaps
        // too: what it promises is time, of which the chunks read hold some
        // in the places they give the track.
        char text[160];
        std::snprintf(text, sizeof text, "%.2f s (%s, the gaps' empty chunks included)", double(pictures) / double(rate),
                      HostConsole_Count(pictures, "picture's time", "pictures' time").c_str());
        promised = ": its container promises " + std::string(text);
        std::snprintf(text, sizeof text, "%.2f s of it in %s", double(source.Reached()) / double(rate),
                      HostConsole_Count(places, "place on the track", "places on the track").c_str());
        promised += " and the file holds " + std::string(text);
    } else if (pictures > 0) {
        promised = ": its container promises " + HostConsole_Count(pictures, "picture", "pictures") +
                   " and the file holds " +
                   std::to_string(source.Reached());
    }
    const char* cut = cutRead == 0           ? ""
                      : cutFailed >= cutRead ? "; its last chunk is cut short, and no picture could be decoded from "
                                               "it (it is counted among the decode errors)"
                                             : "; its last chunk is cut short, and the picture decoded from it is "
                                               "counted as damaged";
    std::fprintf(stderr, "kelo-host: %s ends early%s%s\n", InputName(options).c_str(), promised.c_str(), cut);
}

// What the output leaves out between its first and its last picture (at
// places first and last on the track, placed of the pictures written having
// places): the gaps in the track's time line there, and the places whose
// chunks gave no picture (damaged). The output holds one picture rate, so
// the pictures after either come early by its length.
void SayGaps(const Options& options, const HostTrack& track, const HostChunkSource& source, int64_t first,
             int64_t last, int64_t placed)
{
    if (first < 0)
        return;
    const HostGaps gaps = source.Gaps(first, last);
    if (gaps.gaps != 0) {
        const std::string many = std::to_string(gaps.gaps) + " gaps, ";
        std::fprintf(stderr, "kelo-host: the time line of %s has %s%s (%.2f s)%s after "
                     "%.2f s; the output holds one picture rate, so the pictures after a gap come that much early "
                     "(FFmpeg repeats pictures to keep the time)\n", InputName(options).c_str(),
                     gaps.gaps == 1 ? "a gap of " : many.c_str(),
                     HostConsole_Count(gaps.pictures, "picture's time", "pictures' time").c_str(), gaps.seconds,
                     gaps.gaps == 1 ? "" : " in all, the first", gaps.firstAt);
    }
    const int64_t lost = last - first + 1 - placed;
    if (lost > 0) {
        const float rate = track.FieldRate();
        std::fprintf(stderr, "kelo-host: %" PRId64 " %s between the first and the last picture written gave no "
                     "picture (%s damaged): the output holds one picture rate, so the pictures after %s come %s "
                     "early (%.2f s in all)\n", lost, lost == 1 ? "place on the track" : "places on the track",
                     lost == 1 ? "its chunk is" : "their chunks are", lost == 1 ? "it" : "them",
                     lost == 1 ? "a picture's time" : "that many pictures' time",
                     rate > 0 ? double(lost) / double(rate) : 0.0);
    }
}

// A decode that wrote no picture because the chunks of the places it was
// to show failed: none from the track's start, or with --seek none from the
// place asked for on (the pictures before it may well decode); why ends the
// line (the add-ons' status).
int NoneDecoded(const Options& options, const std::string& why)
{
    if (options.seekFrame > 0)
        return Host_Fail("no picture could be decoded from place %" PRId64 " on the track%s", options.seekFrame,
                         why.c_str());
    return Host_Fail("no picture of the track could be decoded%s", why.c_str());
}

// A decode that wrote no picture, though none of the chunks it read failed,
// fails with the reason: the track holds no chunk, or its places from the one
// asked for gave the decoder no picture to show.
int NoPictures(const Options& options, size_t chunks, int64_t places)
{
    if (chunks == 0)
        return Host_Fail("no picture was written: %s holds no chunk of its video track", InputName(options).c_str());
    return Host_Fail("no picture was written: the %s gave the decoder no picture to show",
                     HostConsole_Count(places, "place on the track", "places on the track").c_str());
}

// The places on the track that a decode's summary counts: from the one asked
// for (0 without --seek) to the track's last when the decode ran to its end,
// else to that of the last picture written (-1: none), whatever the path read
// ahead or started from.
int64_t SpannedPlaces(const Options& options, const HostPlaces& places, bool toEnd, int64_t lastWritten)
{
    const int64_t first = std::max<int64_t>(options.seekFrame, 0);
    const int64_t last = toEnd ? places.Count() - 1 : lastWritten;
    return last >= first ? last - first + 1 : 0;
}

// The decode errors a summary counts: the chunks that failed among those
// places, the pictures written that damaged data stopped part-way down, and
// the chunks cut short (the file ends) whose picture was written whole or
// not at all.
int64_t DecodeErrors(int64_t failedChunks, int64_t endedEarly, int64_t cutRead, int64_t cutFailed,
                     int64_t cutEndedEarly)
{
    return failedChunks + endedEarly + std::max<int64_t>(cutRead - cutFailed - cutEndedEarly, 0);
}

// The line that follows the summary when damaged data stopped the decoding
// of some pictures part-way down (they are among the decode errors).
void SayDamaged(int64_t pictures)
{
    if (pictures > 0)
        std::fprintf(stderr, "kelo-host: %" PRId64 " %s damaged: damaged data stopped %s decoding part-way down, "
                     "and %s lower part is missing\n", pictures, pictures == 1 ? "picture is" : "pictures are",
                     pictures == 1 ? "its" : "their", pictures == 1 ? "its" : "their");
}

// The part of a summary line that counts the pictures written past the
// track's last place (empty for none).
std::string UnplacedNote(int64_t unplaced)
{
    if (unplaced <= 0)
        return "";
    return ", " + std::to_string(unplaced) + " unplaced (the damaged headers give the track fewer places than "
           "pictures)";
}

// A seek past the track's last place, said alone: like a --qp-map past the
// input's end, an argument that the input cannot satisfy (status 2).
int SeekPastTheEnd(int64_t seek, int64_t places)
{
    if (places <= 0)
        std::fprintf(stderr, "kelo-host: --seek %" PRId64 ": the track holds no place\n", seek);
    else if (places == 1)
        std::fprintf(stderr, "kelo-host: --seek %" PRId64 ": the track holds 1 place (0)\n", seek);
    else
        std::fprintf(stderr, "kelo-host: --seek %" PRId64 ": the track holds %" PRId64 " places (0 to %" PRId64 ")\n",
                     seek, places, places - 1);
    return 2;
}

// An add-on set up for the track as its kit does it: loaded, its decoder
// made, the track's format accepted and the output format negotiated. The
// add-on's own lines pass through the watcher while it runs.
struct AddonDecoder {
    HostAddon addon;
    OutputWatcher watcher;
    std::unique_ptr<HostChunkProvider> chunks;
    std::unique_ptr<HostDecoder> decoder;  // goes first, then the watcher stops
    media_format encoded;
    uint32_t rowBytes = 0;
    int32_t parWidth = 0, parHeight = 0;  // the pictures' pixel aspect ratio; 0:0 unknown

    ~AddonDecoder()
    {
        decoder.reset();
        watcher.Stop();
    }
};

// Loads the add-on and sets up its decoder for the track, reading from
// source; 0, or the exit status after a message.
int SetUpAddon(const Options& options, const HostTrack& track, HostChunkSource* source, AddonDecoder* d)
{
    std::string error;
    if (!d->addon.Load(options.api, options.addon, &error))
        return Host_Fail("%s", error.c_str());
    if (!HostTrack_EncodedFormat(track, d->addon.Formats(), d->addon.FormatCount(), &d->encoded,
                                 d->addon.AviCodesReversed()))
        return Host_Fail("the add-on registers no format for %s%s", TrackCodecText(track).c_str(),
                         track.mpeg4Visual ? "; the track is MPEG-4 video: decode it with --via library, or retag it "
                                             "with ffmpeg -i IN -c copy -tag:v DX50 OUT.avi"
                                           : "");
    d->watcher.Start();
    d->chunks = std::make_unique<HostChunkProvider>(source);
    if (track.positioned)
        d->chunks->GivePositions(track.FieldRate());
    d->decoder = d->addon.NewDecoder(d->chunks.get());
    status_t status = d->decoder->SetUp(&d->encoded);
    if (status != B_OK)
        return Host_Fail("the add-on refused the track (%s): %s", TrackCodecText(track, true).c_str(),
                         HostStatus_Platform(status).c_str());
    media_format raw;
    raw.type = B_MEDIA_RAW_VIDEO;
    raw.u.raw_video.display.format = options.rgb32 ? B_RGB32 : B_YCbCr422;
    d->rowBytes = options.rgb32 ? uint32_t(track.width) * 4 : (uint32_t(track.width) + 1) / 2 * 4;
    raw.u.raw_video.display.bytes_per_row = d->rowBytes;
    if ((status = d->decoder->Negotiate(&raw)) != B_OK)
        return Host_Fail("output negotiation failed: %s", HostStatus_Platform(status).c_str());
    // The pixel shape of the pictures: the container's where it gives one,
    // else the stream's, as the add-on negotiated it or, when it gives none
    // of its own, as the reader read the stream's headers.
    const media_raw_video_format& given =
        raw.u.raw_video.pixel_width_aspect > 0 && raw.u.raw_video.pixel_height_aspect > 0
            ? raw.u.raw_video
            : d->encoded.u.encoded_video.output;
    const bool container = track.containerParWidth > 0 && track.containerParHeight > 0;
    d->parWidth = container ? track.containerParWidth : given.pixel_width_aspect;
    d->parHeight = container ? track.containerParHeight : given.pixel_height_aspect;
    return 0;
}

// The library's decoder for the track: MPEG-4 video whatever the tag a
// writer gave it (FFmpeg's AVIs say FMP4), else the FourCC's; false when it
// has none.
bool LibraryKind(const HostTrack& track, CodecKind* kind)
{
    *kind = kKindMPEG4;
    return track.mpeg4Visual ||
           Codec_KindForFourCC(track.fourCC, kind, kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID) == kStatusOK;
}

// Whether a seek's key frame is decoded only in part. A decoder started at
// the key chunk decodes it afresh, and where damaged data stops its picture
// part-way down, the part below shows mid-grey (or, in an older format,
// whatever the picture's memory held), where the whole decode shows the
// picture decoded before it there: every picture up to the next key frame
// would differ from the whole decode's. The key chunk is decoded once more,
// by the library alone in a context of its own that knows the track's
// configuration, as the decoder started there knows it, as it passes on its
// way to the decoder; the seek then decodes from the track's start, as one
// whose key frame cannot be decoded at all does.
class KeyFrameCheck {
public:
    KeyFrameCheck(const HostTrack& track, size_t key) : fTrack(track), fKey(key) {}

    // The chunk read next (index, bytes).
    void Read(size_t chunk, const uint8_t* data, size_t size)
    {
        if (chunk == fKey && !fRead) {
            fRead = true;
            fInPart = DecodedInPart(data, size);
        }
    }
    bool InPart() const { return fInPart; }

private:
    bool DecodedInPart(const uint8_t* data, size_t size) const
    {
        CodecKind kind = 0;
        if (!LibraryKind(fTrack, &kind))
            return false;
        Codec_Startup();
        VantoParams* ctx = Params_Create(kind, 2, fTrack.width, fTrack.height, fTrack.width, fTrack.height);
        bool inPart = false;
        if (ctx != nullptr &&
            (fTrack.headers.empty() || Decompress_ParseHeader(ctx, fTrack.headers.data(),
                                                              int32_t(fTrack.headers.size())) != kStatusUnsupported)) {
            ctx->data = const_cast<uint8_t*>(data);
            ctx->length = int32_t(std::min<size_t>(size, INT32_MAX));
            PlaneQElem* element = nullptr;
            // A delayed stream holds its first picture back.
            if (Decompress_Frame(ctx, &element, 0) == kStatusOK)
                inPart = Decompress_DamagedLine(element != nullptr ? element : ctx->heldFrame) >= 0;
            Decompress_ReturnFrame(element);
            ctx->data = nullptr;
        }
        if (ctx != nullptr)
            Params_Destroy(ctx);
        Codec_Shutdown();
        return inPart;
    }

    const HostTrack& fTrack;
    size_t fKey;
    bool fRead = false;
    bool fInPart = false;
};

// The places of the track's pictures counted as the chunks are read, from
// where the seek plan counted them and as it counted them: with --seek, as a
// file reader does, the source goes back to the key chunk the plan found (a
// file read once stays at its start) by way of the chunk the places are
// counted from (not by the index alone, which may count chunks the file does
// not hold), so that every path takes its pictures' places from one count,
// the one the plan's position at the key chunk is in. Where the decode goes
// on from the plan's reading, places are the plan's (plan.places), counted
// as far as the chunks the source still holds, which it hands out from there
// on: none is read again. key checks the key chunk as it passes. False after
// a message (none when a signal came).
bool SeekSource(const Options& options, const HostSeekPlan& plan, HostChunkSource* source, HostPlaces* places,
                KeyFrameCheck* key)
{
    const auto watch = [source, places, key]() {
        source->Watch(
            [places, key](size_t chunk, const uint8_t* data, size_t size) {
                places->Add(chunk, data, size);
                key->Read(chunk, data, size);
            },
            [places]() { places->End(); });
    };
    if (options.seekFrame <= 0) {
        watch();
        return true;
    }
    const bool held = plan.places != nullptr;
    const bool there = held || source->Seek(plan.from);
    if (!held)
        places->StartAt(plan.from);
    watch();
    if (!there || !source->ReadTo(plan.key)) {
        if (HostSignals_Caught() == 0)
            Host_Fail("seeking to picture %" PRId64 " failed: %s", options.seekFrame, source->Error().c_str());
        return false;
    }
    return true;
}

// --seek through an add-on: the source goes to the key chunk, then the
// decoder decodes its way forward to the picture. 0, or -1 after a message
// (none when a signal came).
int64_t SeekAddon(const Options& options, const HostSeekPlan& plan, HostChunkSource* source, HostPlaces* places,
                  KeyFrameCheck* key, AddonDecoder* d)
{
    if (!SeekSource(options, plan, source, places, key))
        return -1;
    if (options.seekFrame <= 0)
        return 0;
    d->chunks->SetPosition(plan.key);
    d->chunks->HandTimes(plan.key, plan.times);
    int64_t reached = plan.position;
    bigtime_t reachedTime = 0;
    const status_t status = d->decoder->SeekToFrame(options.seekFrame, &reached, &reachedTime);
    d->watcher.Restart();
    if (status != B_OK) {
        Host_Fail("seeking to picture %" PRId64 " failed: %s", options.seekFrame, HostStatus_Platform(status).c_str());
        return -1;
    }
    return 0;
}

// What the decode loop saw.
struct AddonDecodeCounts {
    int64_t delivered = 0;
    int64_t decodeErrors = 0;  // calls that failed, before the seek point too
    int64_t cutRead = 0;    // chunks cut short that the add-on was given
    int64_t cutFailed = 0;  // those it could not decode
    int64_t endedEarly = 0;  // pictures whose decoding damaged data stopped part-way down
    int64_t cutEndedEarly = 0;  // those among them counted as the pictures of chunks cut short
    size_t chunks = 0;      // read
    bool toEnd = false;     // the decode ran to the track's end
    bool keyFailed = false;  // the key chunk a seek started at could not be decoded, or only in part
    status_t lastError = B_OK;
    status_t endStatus = B_OK;
    bool writeFailed = false;
    size_t firstChunk = 0;  // where the decoder started
};

// The time each picture is to be decoded in: a fixed level is reached by
// beating a generous deadline that many times, then giving none, which
// holds the level.
bigtime_t TimeToDecode(const Options& options, float fieldRate, int64_t delivered)
{
    const bigtime_t generous = 3600LL * 1000000;
    if (options.ppLevel >= 0)
        return delivered < options.ppLevel ? generous : 0;
    if (options.deadlineUs >= 0)
        return options.deadlineUs;
    return fieldRate > 0 ? bigtime_t(1000000.0 / double(fieldRate)) : bigtime_t(40000);
}

// Decodes from the position reached on into the writer until the track
// ends, --frames are written or a signal comes; each picture's stamp is
// checked against its place.
AddonDecodeCounts DecodeAddonPictures(const Options& options, const HostTrack& track, HostChunkSource& source,
                                      const KeyFrameCheck& key, AddonDecoder* d, HostStampCheck* check,
                                      FrameWriter* writer)
{
    const float fieldRate = d->encoded.u.encoded_video.output.field_rate;
    std::vector<uint8_t> picture(size_t(d->rowBytes) * size_t(track.height));
    AddonDecodeCounts n;
    n.firstChunk = source.Position();
    HostProgress progress("decoding", track.pictures > 0 ? track.pictures - std::max<int64_t>(options.seekFrame, 0)
                                                         : -1);
    while ((options.maxFrames < 0 || n.delivered < options.maxFrames) && HostSignals_Caught() == 0) {
        media_decode_info info = {};
        info.time_to_decode = TimeToDecode(options, fieldRate, n.delivered);
        media_header header;
        int64_t count = 0;
        // A picture is shown at the level reached before its call: the level
        // rises after the picture.
        const int level = d->watcher.Level();
        const status_t status = d->decoder->Decode(picture.data(), &count, &header, &info);
        // The first call reads the key chunk: nothing is written of a seek
        // whose key frame is decoded only in part.
        if (key.InPart() && n.delivered == 0) {
            n.keyFailed = true;
            break;
        }
        if (status == B_MEDIA_ADDON_FAILED) {
            // A damaged chunk: the framework goes on with the next.
            n.decodeErrors++;
            n.lastError = status;
            const size_t at = d->chunks->Position();
            if (options.seekFrame > 0 && n.firstChunk > 0 && at == n.firstChunk + 1 && n.delivered == 0) {
                n.keyFailed = true;
                break;
            }
            if (at > 0) {
                check->Failed(at - 1);
                n.cutFailed += source.LastCut() ? 1 : 0;
            }
            if (source.AtEnd() && n.decodeErrors > int64_t(at) + 16)
                break;
            continue;
        }
        if (status != B_OK || count == 0) {
            n.endStatus = status;
            break;
        }
        check->Delivered(header, n.delivered);
        source.KeepGaps(options.seekFrame, check->firstPlace, check->lastPlace);
        // The add-on gives the lines that hold the decoded picture; fewer
        // than the picture's are a picture whose decoding damaged data
        // stopped. One delivered after a chunk cut short was read is taken
        // as that chunk's picture, already counted as damaged.
        if (header.u.raw_video.line_count < uint32_t(track.height)) {
            n.endedEarly++;
            if (source.CutChunks() - n.cutFailed > n.cutEndedEarly)
                n.cutEndedEarly++;
        }
        if (!writer->Write(picture.data(), d->rowBytes)) {
            n.writeFailed = true;
            break;
        }
        d->watcher.Shown(level);
        n.delivered++;
        progress.Update(n.delivered);
    }
    progress.Finish();
    n.cutRead = source.CutChunks();
    n.chunks = source.Position() - std::min(source.Position(), n.firstChunk);
    n.toEnd = n.endStatus == B_LAST_BUFFER_ERROR && !n.writeFailed && HostSignals_Caught() == 0;
    return n;
}

// The summary line and the exit status.
int ReportAddonDecode(const Options& options, const std::string& path, const HostTrack& track,
                      const HostChunkSource& source, const HostPlaces& places, const HostStampCheck& check,
                      const AddonDecodeCounts& n, const FrameWriter& writer, unsigned levels, double seconds)
{
    const std::string unplaced = UnplacedNote(check.unplaced);
    // A seek past the end of a track read once is found at its end, and
    // said alone.
    if (n.delivered == 0 && options.seekFrame > 0 && places.Ended() && places.Count() <= options.seekFrame &&
        HostSignals_Caught() == 0 && source.Error().empty())
        return SeekPastTheEnd(options.seekFrame, places.Count());
    const int64_t spanned = SpannedPlaces(options, places, n.toEnd, check.lastPlace);
    const int64_t damaged = DecodeErrors(check.FailedChunks(), n.endedEarly, n.cutRead, n.cutFailed, n.cutEndedEarly);
    std::fprintf(stderr,
                 "kelo-host: %s from %s into %s; %s checked, %" PRId64
                 " wrong%s; %.1f pictures/s; post-processing levels used: %s; %s\n",
                 HostConsole_Count(n.delivered, "picture", "pictures").c_str(),
                 HostConsole_Count(spanned, "place on the track", "places on the track").c_str(), path.c_str(),
                 HostConsole_Count(check.checked, "time stamp", "time stamps").c_str(), check.wrong, unplaced.c_str(),
                 seconds > 0 ? double(n.delivered) / seconds : 0.0, LevelList(levels).c_str(),
                 HostConsole_Count(damaged, "decode error", "decode errors").c_str());
    SayDamaged(n.endedEarly);
    SayEndsEarly(options, track, source, n.cutRead, n.cutFailed, places.Count());
    SayGaps(options, track, source, check.firstPlace, check.lastPlace, check.checked - check.unplaced);
    if (HostSignals_Caught() != 0)
        return Interrupted(path, writer);
    if (!source.Error().empty())
        return Host_Fail("%s", source.Error().c_str());
    if (n.endStatus != B_OK && n.endStatus != B_LAST_BUFFER_ERROR)
        return Host_Fail("decoding stopped: %s", HostStatus_Platform(n.endStatus).c_str());
    if (n.delivered == 0 && damaged > 0)
        return NoneDecoded(options, ": " + HostStatus_Platform(n.lastError));
    if (n.delivered == 0)
        return NoPictures(options, n.chunks, spanned);
    if (check.wrong != 0)
        return Host_Fail("%s", (HostConsole_Count(check.wrong, "picture", "pictures") +
                                (check.wrong == 1 ? " carried a wrong time stamp" : " carried wrong time stamps"))
                                   .c_str());
    if (check.falling != 0)
        return Host_Fail("%s", HostConsole_Count(check.falling, "picture was stamped before the one it follows",
                                                 "pictures were stamped before the ones they follow")
                                   .c_str());
    return 0;
}

// A decode that stopped before the track's end (--frames, a failed write)
// reads on as far as the places of the pictures delivered need, decoding
// nothing: a reference gets its place only when the next one is read.
void SettlePlaces(HostChunkSource* source, HostStampCheck* check)
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    while (!check->Settle() && HostSignals_Caught() == 0 && source->Next(&data, &size)) {
    }
    if (HostSignals_Caught() != 0 || !check->Settle())
        check->Drop();
}

// What a decode from a seek's key frame returns when that key frame could
// not be decoded, or only in part: the decode goes again from the track's
// start.
constexpr int kFromTheStart = -1;

int DecodeThroughAddonFrom(const Options& options, const HostTrack& track, const HostSeekPlan& plan,
                           HostChunkSource* source)
{
    AddonDecoder d;
    if (const int failed = SetUpAddon(options, track, source, &d))
        return failed;
    // The pictures the track holds, each at its place, counted as the
    // chunks are read (by the seek plan, as far as it read for the decode).
    HostPlaces own(track);
    HostPlaces& places = options.seekFrame > 0 && plan.places ? *plan.places : own;
    KeyFrameCheck key(track, options.seekFrame > 0 && plan.key > 0 ? plan.key : SIZE_MAX);
    const int64_t sought = SeekAddon(options, plan, source, &places, &key, &d);
    FrameWriter writer(options.rgb32 ? FrameWriter::kBGRA : FrameWriter::kYUYV, track.width, track.height);
    writer.SetAspect(d.parWidth, d.parHeight);
    writer.SetFieldOrder([&places]() { return places.FieldOrder(); });
    const std::string path = OutputPath(options, track);
    writer.SetRaw(options.pictures == nullptr && RawVideoName(path));
    if (sought < 0)
        return HostSignals_Caught() != 0 ? Interrupted(path, writer) : 1;
    // The first picture must be the one asked for.
    HostStampCheck check(&places, d.encoded.u.encoded_video.output.field_rate,
                         std::max<int64_t>(options.seekFrame, 0));

    // The file is opened by the first picture: a decode that writes none (a
    // seek past the end, a track with no picture that decodes) leaves an
    // existing file as it was.
    writer.OpenLater(path, track.rateNum, track.rateDen, options.pictures);
    const bigtime_t started = system_time();
    const AddonDecodeCounts counts = DecodeAddonPictures(options, track, *source, key, &d, &check, &writer);
    if (counts.keyFailed)
        return kFromTheStart;
    const double seconds = double(system_time() - started) / 1e6;
    d.decoder.reset();
    d.watcher.Stop();
    SettlePlaces(source, &check);
    if (counts.toEnd && places.Ended())
        check.PassTheRest();
    if (!writer.Close() || counts.writeFailed)
        return CannotWrite(path, writer);
    return ReportAddonDecode(options, path, track, *source, places, check, counts, writer, d.watcher.LevelsShown(),
                             seconds);
}

// A seek whose key frame cannot be decoded, or only in part, decodes from
// the track's start, as from a file read once: the pictures after that key
// frame (and the part of it that damaged data kept the decoder from) show
// the last one decoded before it, as in the whole decode.
int DecodeThroughAddon(const Options& options, const HostTrack& track, const HostSeekPlan& plan,
                       HostChunkSource* source)
{
    const int status = DecodeThroughAddonFrom(options, track, plan, source);
    return status == kFromTheStart ? DecodeThroughAddonFrom(options, track, HostSeekPlan{}, source) : status;
}

// The same stream through the library's decode interface straight into
// I420, for exact comparison with other decoders.
// A library context for one track, started for it and torn down with it.
struct LibraryDecoder {
    VantoParams* ctx = nullptr;
    bool started = false;
    bool mpeg4 = false;  // MPEG-4 video, whose stream headers carry a pixel aspect ratio
    std::vector<uint8_t> picture;  // the I420 picture each delivery writes
    int32_t rowBytes = 0;
    FrameWriter* writer = nullptr;
    // The status the next chunk fails with instead of being decoded: the
    // time line handed with the key chunk of a seek was refused, which the
    // add-ons say as that chunk's decode error.
    CodecStatus refusedTimes = kStatusOK;
    ~LibraryDecoder()
    {
        if (ctx != nullptr)
            Params_Destroy(ctx);
        if (started)
            Codec_Shutdown();
    }
};

// The context for the track's stream, its headers read: 0, or the status
// after a message.
int OpenLibraryDecoder(const Options& options, const HostTrack& track, LibraryDecoder* d)
{
    CodecKind kind = 0;
    if (!LibraryKind(track, &kind))
        return Host_Fail("the library does not decode %s", TrackCodecText(track).c_str());
    Codec_Startup();
    d->started = true;
    d->mpeg4 = kind == kKindMPEG4;
    // The library's own inverse DCT rounds differently from the integer one
    // other decoders use, so exact comparisons ask for that one instead.
    if (options.referenceIdct)
        Dct_UseReferenceIDCT(&gHooks);
    d->ctx = Params_Create(kind, 16, track.width, track.height, track.width, track.height);
    if (d->ctx == nullptr)
        return Host_Fail("no codec context for a %dx%d picture", int(track.width), int(track.height));
    if (!track.headers.empty() &&
        Decompress_ParseHeader(d->ctx, track.headers.data(), int32_t(track.headers.size())) == kStatusUnsupported)
        return Host_Fail("the track uses data partitioning, which the library does not decode");
    d->picture.resize(Decompress_I420Bytes(track.width, track.height));
    d->rowBytes = Decompress_UseI420Output(d->ctx, d->picture.data(), track.width);
    return 0;
}

// A term of the pixel aspect ratio of the stream's headers as the library
// read them (its width, or its height): the codes 1 to 5 name theirs, 15
// gives its terms; 0 for the reserved ones.
int32_t LibraryAspect(const VantoParams* ctx, bool width)
{
    static const int32_t kNamed[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    if (ctx->aspectRatio >= 1 && ctx->aspectRatio <= 5)
        return kNamed[ctx->aspectRatio][width ? 0 : 1];
    return ctx->aspectRatio == 15 ? (width ? ctx->parWidth : ctx->parHeight) : 0;
}

// What the library's decode loop saw.
struct LibraryDecodeCounts {
    int64_t delivered = 0;
    int64_t endedEarly = 0;     // pictures written whose decoding damaged data stopped part-way down
    int64_t cutEndedEarly = 0;  // those among them counted as the pictures of chunks cut short
    int64_t cutFailed = 0;      // chunks cut short that could not be decoded
    size_t chunks = 0;
    bool written = true;
    bool toEnd = false;  // the decode ran to the track's end
    bool keyFailed = false;  // the key chunk a seek started at could not be decoded, or only in part
};

// The library's pictures at their places on the track, counted as the
// add-ons count theirs (HostPlaces, from the chunks read): each picture it
// hands out takes the earliest place not yet taken, of a chunk from the one
// the decode started at, whose chunk did not fail. With --seek the pictures
// whose places lie before the one sought are passed over; a picture whose
// place is not known yet (a reference is placed when the next one is read)
// waits as a copy, and past kMostWaiting the places are hurried. A picture
// that still has none then is taken as one past the track's last place (as
// where damaged headers give the track fewer places than pictures): it is
// unplaced and written, so that no more than kMostWaiting + 1 copies wait.
class LibraryPlacing {
public:
    static constexpr size_t kMostWaiting = 16;
    // Writes a picture (damaged: damaged data stopped its decoding
    // part-way down); false when --frames are written.
    using Writer = std::function<bool(const uint8_t* picture, bool damaged)>;

    LibraryPlacing(HostPlaces* places, int64_t seek, size_t key, Writer write)
        : fPlaces(places), fOrder(places, 0, key), fSeek(seek), fWriting(seek <= 0), fWrite(std::move(write))
    {
        fOrder.CountFailedFrom(std::max<int64_t>(seek, 0));
    }
    void Failed(size_t chunk) { fOrder.Failed(chunk); }
    // Whether the next picture handed out is written whatever its place.
    bool Writing() const { return fWriting; }
    // The picture handed out next (delivered into picture).
    void Handed(const std::vector<uint8_t>& picture, bool damaged)
    {
        if (fWriting) {
            fToPlace += fWrite(picture.data(), damaged) ? 1 : 0;
        } else {
            fWaiting.push_back({picture, damaged});
        }
        Settle();
    }
    // The picture handed out next, not delivered: passed over when its
    // place is known to lie before the one sought. False when it is to be
    // delivered and handed on.
    bool PassOver()
    {
        if (fWriting || !fWaiting.empty() || fToPlace > 0)
            return false;
        HostPlace place{};
        if (NextPlace(&place) <= 0)
            return false;
        if (place.place < fSeek)
            return true;
        fPeek = place;
        fPeeked = true;
        return false;
    }
    // Places the pictures handed out as far as the places known allow;
    // true when none is left waiting for its place.
    bool Settle()
    {
        while (fToPlace > 0 || !fWaiting.empty()) {
            HostPlace place{};
            const int next = NextPlace(&place);
            if (next == 0)
                return false;
            if (fToPlace > 0) {
                fToPlace--;
                if (next > 0)
                    Note(place.place);
                else
                    fUnplaced++;
                continue;
            }
            if (next > 0 && place.place < fSeek) {
                fWaiting.pop_front();
                continue;
            }
            // From this picture on, every one is written.
            fWriting = true;
            for (size_t i = 0; i < fWaiting.size(); i++) {
                const bool written = fWrite(fWaiting[i].first.data(), fWaiting[i].second);
                if (written && i == 0 && next > 0)
                    Note(place.place);
                else if (written && i == 0)
                    fUnplaced++;
                fToPlace += written && i > 0 ? 1 : 0;
            }
            fWaiting.clear();
        }
        fOrder.Forget();
        return true;
    }
    int64_t FirstPlace() const { return fFirst; }
    int64_t LastPlace() const { return fLast; }
    int64_t Placed() const { return fPlaced; }  // the pictures written that have places
    int64_t Unplaced() const { return fUnplaced; }  // those past the track's last place
    // The failed chunks with a place at or after the one sought that the
    // pictures have passed; with PassTheRest (the decode ran to the track's
    // end) those after the last picture too.
    int64_t FailedChunks() const { return fOrder.FailedChunks(); }
    void PassTheRest() { fOrder.PassTheRest(); }

private:
    void Note(int64_t place)
    {
        if (fFirst < 0)
            fFirst = place;
        fLast = place;
        fPlaced++;
    }
    // The next picture's place, as HostPlaceOrder::Next gives it; the places
    // of a track whose chunks keep many pictures waiting are hurried.
    int NextPlace(HostPlace* place)
    {
        if (fPeeked) {
            fPeeked = false;
            *place = fPeek;
            return 1;
        }
        int next = fOrder.Next(place);
        if (next == 0 && fWaiting.size() > kMostWaiting) {
            fPlaces->Hurry();
            next = fOrder.Next(place);
            if (next == 0)
                next = -1;
        }
        return next;
    }

    HostPlaces* fPlaces;
    HostPlaceOrder fOrder;
    int64_t fSeek;
    bool fWriting;
    Writer fWrite;
    std::deque<std::pair<std::vector<uint8_t>, bool>> fWaiting;  // handed out (and damaged), their places not known yet
    int64_t fToPlace = 0;  // written, their places not known yet
    int64_t fFirst = -1, fLast = -1;  // the places of the first and the last picture written
    int64_t fPlaced = 0;
    int64_t fUnplaced = 0;
    bool fPeeked = false;  // the next picture's place was taken: fPeek
    HostPlace fPeek{};
};

// Every chunk of the track from the source's position through the library
// as it is read, then the pictures it still holds; each picture takes its
// place (placing), and those before the one sought are decoded (every later
// one may depend on them) but not written, the rest are, --frames at most.
void RunLibraryDecode(const Options& options, const HostTrack& track, HostChunkSource* source,
                      const KeyFrameCheck& key, LibraryDecoder* d, LibraryPlacing* placing, LibraryDecodeCounts* n)
{
    VantoParams* ctx = d->ctx;
    auto done = [&]() { return !n->written || (options.maxFrames >= 0 && n->delivered >= options.maxFrames); };
    auto deliver = [&](PlaneQElem* element) {
        if (!placing->PassOver()) {
            // The pixel shape for the y4m header the first picture brings:
            // the container's where it gives one, else that of the stream's
            // headers decoded by now (a DivX 3 stream has none).
            if (n->delivered == 0 && track.containerParWidth > 0 && track.containerParHeight > 0)
                d->writer->SetAspect(track.containerParWidth, track.containerParHeight);
            else if (n->delivered == 0 && d->mpeg4)
                d->writer->SetAspect(LibraryAspect(ctx, true), LibraryAspect(ctx, false));
            Decompress_DeliverFrame(element);
            placing->Handed(d->picture, Decompress_DamagedLine(element) >= 0);
        }
        Decompress_ReturnFrame(element);
    };
    const uint8_t* data = nullptr;
    size_t size = 0;
    while (!done() && HostSignals_Caught() == 0 && source->Next(&data, &size)) {
        n->chunks++;
        ctx->data = const_cast<uint8_t*>(data);
        ctx->length = int32_t(std::min<size_t>(size, INT32_MAX));
        PlaneQElem* element = nullptr;
        const CodecStatus status = d->refusedTimes != kStatusOK ? d->refusedTimes : Decompress_Frame(ctx, &element, 0);
        d->refusedTimes = kStatusOK;
        n->cutFailed += status != kStatusOK && source->LastCut() ? 1 : 0;
        if ((status != kStatusOK || key.InPart()) && n->chunks == 1 && options.seekFrame > 0 &&
            source->Position() > 1) {
            Decompress_ReturnFrame(element);
            n->keyFailed = true;
            return;
        }
        if (status != kStatusOK) {
            // A damaged chunk gives up its places, as through the add-ons.
            placing->Failed(source->Position() - 1);
            Decompress_ReturnFrame(element);
        } else if (element != nullptr) {  // nothing to show yet
            deliver(element);
        }
        source->KeepGaps(options.seekFrame, placing->FirstPlace(), placing->LastPlace());
    }
    ctx->data = nullptr;
    // The pictures the library still holds at the end of the stream.
    while (!done() && HostSignals_Caught() == 0) {
        PlaneQElem* element = nullptr;
        const CodecStatus status = Decompress_Flush(ctx, &element, 0);
        if (status != kStatusOK || element == nullptr)
            break;
        deliver(element);
    }
    // A decode that stopped before the track's end reads on as far as the
    // places of the pictures written need, decoding nothing (the track's end
    // gives the last of them).
    while (n->written && !placing->Settle() && HostSignals_Caught() == 0 && source->Next(&data, &size)) {
    }
    placing->Settle();
}

int DecodeThroughLibraryFrom(const Options& options, const HostTrack& track, const HostSeekPlan& plan,
                             HostChunkSource* source)
{
    LibraryDecoder decoder;
    if (const int status = OpenLibraryDecoder(options, track, &decoder))
        return status;
    FrameWriter writer(FrameWriter::kI420, track.width, track.height);
    decoder.writer = &writer;
    writer.SetRaw(options.pictures == nullptr && RawVideoName(options.output));
    // The file is opened by the first picture written, as through the add-ons.
    writer.OpenLater(options.output, track.rateNum, track.rateDen, options.pictures);
    // The y4m tags FFmpeg writes for the stream: the field order of its
    // pictures as decoded by the first one written, and MPEG-4's chroma siting.
    writer.SetFieldOrder([&decoder]() {
        return decoder.ctx->interlaced == 0 ? 'p' : decoder.ctx->vop->topFieldFirst ? 't' : 'b';
    });
    writer.SetLeftSitedChroma(decoder.mpeg4);
    // The places of the track's pictures, counted as through the add-ons;
    // the library starts afresh at the key chunk as the add-ons' reset makes
    // it: the B-VOPs that follow the key frame but are shown before it are
    // handed out first, and are among the pictures passed over.
    HostPlaces own(track);
    HostPlaces& places = options.seekFrame > 0 && plan.places ? *plan.places : own;
    KeyFrameCheck key(track, options.seekFrame > 0 && plan.key > 0 ? plan.key : SIZE_MAX);
    if (!SeekSource(options, plan, source, &places, &key))
        return HostSignals_Caught() != 0 ? Interrupted(options.output, writer) : 1;
    if (options.seekFrame > 0 && plan.key > 0) {
        Decompress_Reset(decoder.ctx);
        decoder.refusedTimes = Decompress_TakeTimes(decoder.ctx, &plan.times);
    }
    LibraryDecodeCounts n;
    HostProgress progress("decoding",
                          track.pictures > 0 ? track.pictures - std::max<int64_t>(options.seekFrame, 0) : -1);
    LibraryPlacing placing(&places, options.seekFrame, options.seekFrame > 0 ? plan.key : 0,
                           [&](const uint8_t* picture, bool damaged) {
                               if (options.maxFrames >= 0 && n.delivered >= options.maxFrames)
                                   return false;
                               n.written = n.written && writer.Write(picture, size_t(decoder.rowBytes));
                               // As through the add-ons: one written after a chunk cut short was
                               // read is taken as that chunk's picture.
                               if (damaged) {
                                   n.endedEarly++;
                                   if (source->CutChunks() - n.cutFailed > n.cutEndedEarly)
                                       n.cutEndedEarly++;
                               }
                               n.delivered++;
                               progress.Update(n.delivered);
                               return true;
                           });
    RunLibraryDecode(options, track, source, key, &decoder, &placing, &n);
    progress.Finish();
    if (n.keyFailed)
        return kFromTheStart;
    n.toEnd = source->AtEnd() && n.written && HostSignals_Caught() == 0 &&
              !(options.maxFrames >= 0 && n.delivered >= options.maxFrames);
    if (n.toEnd && places.Ended())
        placing.PassTheRest();
    if (!source->Error().empty())
        return Host_Fail("%s", source->Error().c_str());
    if (!writer.Close() || !n.written)
        return CannotWrite(options.output, writer);
    // A seek past the end of a track read once is found at its end, and
    // said alone, as through the add-ons.
    if (n.delivered == 0 && options.seekFrame > 0 && places.Ended() && places.Count() <= options.seekFrame &&
        HostSignals_Caught() == 0)
        return SeekPastTheEnd(options.seekFrame, places.Count());
    const int64_t spanned = SpannedPlaces(options, places, n.toEnd, placing.LastPlace());
    const int64_t damaged =
        DecodeErrors(placing.FailedChunks(), n.endedEarly, source->CutChunks(), n.cutFailed, n.cutEndedEarly);
    std::fprintf(stderr, "kelo-host: %s from %s into %s through the library%s; %s\n",
                 HostConsole_Count(n.delivered, "picture", "pictures").c_str(),
                 HostConsole_Count(spanned, "place on the track", "places on the track").c_str(),
                 options.output.c_str(), UnplacedNote(placing.Unplaced()).c_str(),
                 HostConsole_Count(damaged, "decode error", "decode errors").c_str());
    SayDamaged(n.endedEarly);
    SayEndsEarly(options, track, *source, source->CutChunks(), n.cutFailed, places.Count());
    SayGaps(options, track, *source, placing.FirstPlace(), placing.LastPlace(), placing.Placed());
    if (HostSignals_Caught() != 0)
        return Interrupted(options.output, writer);
    if (n.delivered == 0 && damaged > 0)
        return NoneDecoded(options, "");
    if (n.delivered == 0)
        return NoPictures(options, n.chunks, spanned);
    return 0;
}

// As through the add-ons: a seek whose key frame cannot be decoded, or only
// in part, decodes from the track's start, in a fresh context.
int DecodeThroughLibrary(const Options& options, const HostTrack& track, const HostSeekPlan& plan,
                         HostChunkSource* source)
{
    const int status = DecodeThroughLibraryFrom(options, track, plan, source);
    return status == kFromTheStart ? DecodeThroughLibraryFrom(options, track, HostSeekPlan{}, source) : status;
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
         return TakeNumber(v, 1, INT32_MAX, &o->keyint,
                           "key frames at most N pictures apart, 1 or more (1: every picture a key frame)", e);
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
    {"--quiet", kForAll, nullptr, &HostEncodeOptions::quiet},
    {"-q", kForAll, nullptr, &HostEncodeOptions::quiet},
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

// The first option given of each path, for the checks across them, and
// every option given.
struct EncodeOptionsSeen {
    std::string library, addon;
    std::set<std::string> given;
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
    seen->given.insert(arg);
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

// An output named for a container that is a pipe, a FIFO, a socket or a
// device that cannot go back (a terminal): the container cannot be finished
// there. A device that seeks as a file does (/dev/full) takes one.
bool ContainerToPipe(const std::string& output)
{
    struct stat info {};
    if (output == "/dev/null" || HostEncode_OutputNamed(output, {".m4v"}) || stat(output.c_str(), &info) != 0 ||
        S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return false;
    if (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
        return true;
    const int fd = open(output.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;  // the open that writes it says why
    const bool seeks = lseek(fd, 0, SEEK_CUR) >= 0;
    close(fd);
    return !seeks;
}

// The encode's output as both paths take it: standard output and pipes get
// the raw stream only.
bool CheckEncodeOutput(const HostEncodeOptions& options)
{
    const std::string& output = options.output;
    if (output.compare(0, 5, "pipe:") == 0 && !HostEncode_StandardOutput(output))
        return Bad("-o " + output + ": the stream goes to standard output (-o -, pipe: or pipe:1) or into a file");
    if (ContainerToPipe(output))
        return Bad("-o " + output + ": it is a pipe or a device, and an AVI, MP4 or MKV file is finished by going "
                   "back to its headers, which a pipe cannot do; write the raw stream there instead (-o - for "
                   "standard output, or a name ending in .m4v)");
    return true;
}

// Library options the mode (or --defaults) would take and not read: the
// first one given, with the reason; false then.
bool CheckLibraryOptionsRead(const HostEncodeOptions& options, const EncodeOptionsSeen& seen)
{
    const int32_t mode = options.mode;
    const bool twoPass = mode == TWOPASS_FIRST || mode == TWOPASS_SECOND;
    const bool rateBounds = mode == ONEPASS_BITRATE_ABR || mode == ONEPASS_BITRATE_CBR;
    const bool rateMode = rateBounds || mode == TWOPASS_SECOND;
    const std::string bounds =
        std::string("only --mode abr and cbr keep their quantisers inside --min-quant..--max-quant") +
        (mode == ONEPASS_QUALITY ? "; constant quality codes at --quant"
                                 : "; the two passes take theirs from the first pass's log");
    const std::string planned = "only the second pass (--mode pass2) plans from the first pass's log";
    const std::string defaults = "--defaults starts from the add-on's settings, of which only --qpel, --bframes and "
                                 "--aq (the boxes of its panel) change";
    const struct {
        const char* option;
        bool unread;
        std::string why;
    } checks[] = {
        {"--api", true, "it chooses the encoder add-on; --via library encodes without one"},
        {"--quant", mode == TWOPASS_FIRST, "the first pass codes at QP 2; only constant quality (--mode cq) codes at "
                                           "--quant"},
        {"--quant", rateMode, "the rate control of --mode abr, cbr and pass2 chooses every QP to meet --kbps; only "
                              "constant quality (--mode cq) codes at --quant"},
        {"--kbps", mode == ONEPASS_QUALITY, "constant quality codes at --quant and aims at no rate (--mode abr, cbr "
                                            "and pass2 do)"},
        {"--kbps", mode == TWOPASS_FIRST, "the first pass aims at no rate; the second pass takes it (--mode pass2 "
                                          "--kbps R)"},
        {"--min-quant", !rateBounds, bounds},
        {"--max-quant", !rateBounds, bounds},
        {"--log", !twoPass, "only the two passes (--mode pass1 and pass2) use a log"},
        {"--goal", mode != TWOPASS_SECOND, planned},
        {"--credits", mode != TWOPASS_SECOND, planned},
        {"--credits-percent", mode != TWOPASS_SECOND, planned},
        {"--credits-percent", options.creditsFrames == 0 || options.goal != 0,
         "it shares out the budget of the credits that --credits N marks, with --goal quality"},
        {"--full-first-pass", mode != TWOPASS_FIRST, "only a first pass (--mode pass1) writes placeholders instead "
                                                     "of the stream"},
        {"--aq", twoPass, "the two passes code without adaptive quantisation"},
        {"--qpel", mode == TWOPASS_FIRST, "the first pass codes without quarter-pel motion; give --qpel to the "
                                          "second pass"},
        {"--4mv", options.libraryDefaults, defaults},
        {"--mpeg-quant", options.libraryDefaults, defaults},
        {"--full-first-pass", options.libraryDefaults, defaults},
    };
    for (const auto& check : checks)
        if (check.unread && seen.given.count(check.option) != 0)
            return Bad(std::string(check.option) + ": " + check.why);
    return true;
}

// The library path's settings that only make sense together, and its
// output: before anything is opened.
bool CheckLibraryOptions(const HostEncodeOptions& options, const EncodeOptionsSeen& seen)
{
    if (!options.output.empty() && !HostEncode_StandardOutput(options.output) &&
        !HostEncode_OutputNamed(options.output, {".avi", ".mp4", ".mkv", ".m4v"}))
        return Bad("-o " + options.output +
                   ": the output of --via library must end in .avi, .mp4, .mkv or .m4v (or be /dev/null, or - for a "
                   "raw stream on standard output)");
    static const char* const kModes[] = {"cq", "abr", "pass1", "pass2", "cbr"};
    const bool rateMode = options.mode == ONEPASS_BITRATE_ABR || options.mode == ONEPASS_BITRATE_CBR ||
                          options.mode == TWOPASS_SECOND;
    if (options.qpMapPicture >= 0 && HostEncode_StandardOutput(options.output))
        return Bad("--qp-map prints on standard output, which -o " + options.output + " takes for the stream");
    if (options.maxFrames >= 0 && options.qpMapPicture >= options.maxFrames)
        return Bad("--qp-map " + std::to_string(options.qpMapPicture) + ": --frames " +
                   std::to_string(options.maxFrames) + " codes pictures 0 to " + std::to_string(options.maxFrames - 1));
    if (rateMode && options.kbps <= 0)
        return Bad(std::string("--mode ") + kModes[options.mode] + " needs --kbps R, the target in kbit/s");
    if (options.minQuant > options.maxQuant)
        return Bad("--min-quant " + std::to_string(options.minQuant) + " is above --max-quant " +
                   std::to_string(options.maxQuant));
    const size_t longest = sizeof(VantoPrefs{}.dualPassFileName) - 1;
    if ((options.mode == TWOPASS_FIRST || options.mode == TWOPASS_SECOND) && options.log.size() > longest)
        return Bad("--log " + options.log + ": the name is longer than " + std::to_string(longest) + " bytes");
    return CheckLibraryOptionsRead(options, seen);
}

// The add-on path's: its output, and settings it would replace or ignore.
bool CheckAddonOptions(const HostEncodeOptions& options)
{
    if (!options.output.empty() && !HostEncode_StandardOutput(options.output) &&
        !HostEncode_OutputNamed(options.output, {".avi", ".mp4", ".mkv", ".m4v"}))
        return Bad("-o " + options.output + ": the output must end in .avi, .mp4, .mkv or .m4v (or be /dev/null, "
                   "or - for a raw stream on standard output)");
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
        return Bad("encode needs -o OUTPUT (.avi, .mp4, .mkv, .m4v); a first pass may go without");
    if (!CheckEncodeOutput(options))
        return false;
    return options.viaLibrary ? CheckLibraryOptions(options, seen) : CheckAddonOptions(options);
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
    HostConsole_SetQuiet(options->quiet);
    for (const auto& [id, value] : options->params) {
        std::string why;
        if (!HostEncode_CheckParam(id, value, command == kForEncode, &why))
            return Bad("--param " + std::to_string(id) + "=" + std::to_string(value) + ": " + why);
    }
    if (command != kForEncode && !options->output.empty())
        return Bad(std::string(argv[1]) + " writes no file: no -o");
    // The panel command shows the panel, whose settings replace the quality
    // and which does not show the parameter web's.
    if (command == kForPanel && options->qualityGiven)
        return Bad("--quality: the panel's settings replace it (its qp=N sets the constant quality)");
    if (command == kForPanel && !options->params.empty())
        return Bad("--param: the panel shows its own settings, not the parameter web's (--set bframes=1, qpel=1, "
                   "aq=1 or keyint=N sets them there)");
    if (command != kForEncode)
        return true;
    return CheckEncodeOptions(*options, seen);
}

}  // namespace

int main(int argc, char** argv)
{
    // --quiet goes with any command, before it too: it is moved after the
    // command, where each command's options are read.
    std::vector<char*> arguments(argv, argv + argc + 1);  // with the null after the last
    const auto quiet = [](const char* arg) { return std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0; };
    int leading = 1;
    while (leading < argc && quiet(arguments[size_t(leading)]))
        leading++;
    if (leading > 1 && leading < argc)
        std::rotate(arguments.begin() + 1, arguments.begin() + leading, arguments.begin() + leading + 1);
    argv = arguments.data();
    if (argc < 2 || leading == argc)
        return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
        return Help();
    if (command == "--version") {
        std::printf("kelo-host %s (libavformat %s)\n", KELO_VERSION, AV_STRINGIFY(LIBAVFORMAT_VERSION));
        return 0;
    }
    for (int i = 2; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Help();
    // A file size limit (ulimit -f) is met as a full disk is: the write that
    // passes it fails (EFBIG) and is said, with what the file then holds,
    // where the signal would end the host in silence mid-picture.
    std::signal(SIGXFSZ, SIG_IGN);
    HostConsole_SplitOutput();
    if (command == "encode") {
        HostEncodeOptions encodeOptions;
        if (!ParseEncodeOptions(argc, argv, &encodeOptions, kForEncode) || !HostFiles_CheckEncode(encodeOptions))
            return 2;
        HostSignals_Install();
        return HostEncode_Run(encodeOptions);
    }
    if (command == "panel") {
        HostEncodeOptions encodeOptions;
        if (!ParseEncodeOptions(argc, argv, &encodeOptions, kForPanel) || !HostFiles_CheckEncode(encodeOptions))
            return 2;
        const std::string& png = encodeOptions.png;
        if (!png.empty() && !HostEncode_OutputNamed(png, {".png"}))
            return Bad("--png " + png + ": the panel is drawn as a PNG picture; name a file ending in .png"), 2;
        return HostEncode_Panel(encodeOptions);
    }
    if (command == "params") {
        HostEncodeOptions encodeOptions;
        return ParseEncodeOptions(argc, argv, &encodeOptions, kForParams) ? HostEncode_Params(encodeOptions) : 2;
    }
    if (command != "formats" && command != "decode")
        return Bad("'" + command + "': the commands are decode, encode, params, panel and formats"), 2;
    Options options;
    if (!ParseOptions(argc, argv, 2, &options) || !CheckOptionsRead(command, options))
        return 2;
    if (options.addon.empty())
        options.addon = HostPlugin_DefaultPath(HostAddon_FileName(options.api));

    if (command == "formats")
        return options.input.empty() ? RunFormats(options) : (Bad("formats takes no INPUT"), 2);
    if (options.input.empty())
        return Bad("decode needs an INPUT file"), 2;
    if (options.output.empty())
        return Bad("decode needs -o OUTPUT.y4m (- for standard output)"), 2;
    // The add-ons are never an output, on either path.
    std::vector<HostFile> inputs = {{"the input", options.input}};
    HostFiles_AddAddons(options.viaLibrary ? "" : options.addon, &inputs);
    if (!HostFiles_Apart(inputs, {{"-o", options.output}}))
        return 2;
    if (HostFiles_ContainerName(options.output))
        return Bad("-o " + options.output + ": decode writes y4m pictures (raw BGRA with --layout rgb32), not a "
                   "container; for one, pipe the pictures into ffmpeg: kelo-host decode INPUT -o - | ffmpeg -i - "
                   "-pix_fmt yuv420p " + options.output), 2;
    if (!options.rgb32 && RawRgbName(options.output))
        return Bad("-o " + options.output + ": the name is for raw RGB pictures, which only --layout rgb32 writes (" +
                   (options.viaLibrary ? "through an add-on; --via library writes 4:2:0 y4m"
                                       : "into OUTPUT_WxH.bgra; without it decode writes 4:2:2 y4m") +
                   ", or raw planes into a name ending in .yuv)"), 2;
    if (options.output != "-" && !HostFiles_LeadsToStandardOutput(options.output) &&
        HostFiles_LeadsToStandardError(options.output))
        return Bad("-o " + options.output + ": it leads to standard error, where the pictures would mix with the "
                   "messages; name a file, or - for standard output"), 2;
    // Pictures to standard output, also by a name that leads there
    // (/dev/stdout): that name would now open standard error.
    if ((options.output == "-" || HostFiles_LeadsToStandardOutput(options.output)) &&
        (options.pictures = HostConsole_Pictures()) == nullptr)
        return Host_Fail("cannot write to standard output");

    // From here a signal stops the decode with what it has written, a wait
    // for input too (the open of a FIFO that has no writer yet).
    HostSignals_Install();
    HostTrack_InterruptWith(HostSignals_Caught);
    HostTrack track;
    HostChunkSource source;
    std::string error;
    if (!HostTrack_Open(options.input.c_str(), &track, &error, &source)) {
        if (HostSignals_Caught() == 0)
            return Host_Fail("%s", error.c_str());
        return HostSignals_InterruptedBeforeInput(options.input, options.output);
    }
    if (track.width <= 0 || track.height <= 0) {
        if (track.indexAfterData)
            return Host_Fail("%s", HostTrack_IndexAfterData(options.input.c_str()).c_str());
        return Host_Fail("the video track of %s has no picture size", InputName(options).c_str());
    }
    // Raw BGRA goes to a file named by the picture size.
    if (!HostFiles_Apart(inputs, {{"-o", OutputPath(options, track)}}))
        return 2;
    // A seek past the track's last picture is refused before anything is
    // decoded or opened: the chunks are read (not decoded) as far as the seek
    // needs, to the end for one past it. A file read once is refused at its
    // end, still before the output is opened.
    HostSeekPlan plan;
    if (options.seekFrame > 0) {
        if (!HostPlaces_PlanSeek(&source, track, options.seekFrame, &plan)) {
            if (HostSignals_Caught() == 0)
                return Host_Fail("seeking to picture %" PRId64 " failed: %s", options.seekFrame,
                                 source.Error().c_str());
            std::fprintf(stderr, "kelo-host: interrupted: nothing was written (%s was not opened)\n",
                         OutputPath(options, track).c_str());
            return HostSignals_ExitStatus();
        }
        if (plan.ended && plan.pictures <= options.seekFrame)
            return SeekPastTheEnd(options.seekFrame, plan.pictures);
    }
    try {
        return options.viaLibrary ? DecodeThroughLibrary(options, track, plan, &source)
                                  : DecodeThroughAddon(options, track, plan, &source);
    } catch (const std::bad_alloc&) {
        // Whatever ran out, the decode does not end in silence.
        return Host_Fail("memory ran out while decoding %s: the system refused an allocation (a memory limit, "
                         "ulimit -v?)", options.input.c_str());
    }
}
