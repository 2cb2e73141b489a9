#include "HostEncode.h"
#include "HostConsole.h"
#include "HostTrack.h"

#include <sys/stat.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"
#include "encoder/Compress.h"

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Bytes of stream headers the encoder puts before its first I-VOP:
// everything up to the first VOP start code, the decoder configuration a
// container carries.
size_t StreamHeaderBytes(const uint8_t* firstVop, size_t size)
{
    for (size_t i = 0; i + 4 <= size; i++)
        if (firstVop[i] == 0 && firstVop[i + 1] == 0 && firstVop[i + 2] == 1 && firstVop[i + 3] == 0xB6)
            return i;
    return 0;
}

// A decimal number of at most 10 digits in [low, high]: no sign, no
// wrapping ("W4294967328" is refused, not read as 32).
bool HeaderNumber(const char* text, size_t length, int64_t low, int64_t high, int64_t* value)
{
    if (length == 0 || length > 10)
        return false;
    int64_t n = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n < low || n > high)
        return false;
    *value = n;
    return true;
}

// A line of at most limit bytes up to its newline, which is not kept;
// false at the end of the input or past the limit (*cut set when something
// was read).
bool ReadLine(std::FILE* file, size_t limit, std::string* line, bool* cut)
{
    line->clear();
    *cut = false;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            *cut = !line->empty();
            return false;
        }
        if (c == '\n')
            return true;
        if (line->size() >= limit) {
            *cut = true;
            return false;
        }
        line->push_back(char(c));
    }
}

}  // namespace

// The quantiser of every macroblock of the VOP just coded, a row of the
// picture a line, after a header naming the picture, its type and its QP.
void PrintQuantMap(const VantoParams* ctx, int64_t picture)
{
    std::FILE* out = HostConsole_Product();
    const Vop* vop = ctx->vop;
    static const char* const kTypes[] = {"not-coded", "I", "P", "B"};
    const int32_t type = ctx->lastVopMode;
    std::fprintf(out, "picture %" PRId64 " %s-VOP, QP %d, %dx%d macroblocks\n", picture,
                 type >= 0 && type <= 3 ? kTypes[type] : "?", int(vop->qp), int(vop->mbWidth), int(vop->mbHeight));
    for (int32_t y = 0; y < vop->mbHeight; y++) {
        for (int32_t x = 0; x < vop->mbWidth; x++)
            std::fprintf(out, "%s%2d", x ? " " : "", int(ctx->encoder.mbModes[y * vop->mbWidth + x].qp));
        std::fputc('\n', out);
    }
}

HostMuxer::~HostMuxer()
{
    std::string ignored;
    if (fRaw || fFormat)
        Close(&ignored);
}

bool HostMuxer::Open(const std::string& path, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
                     bool reordered, std::string* error)
{
    fPath = path;
    fRateNum = rateNum;
    fRateDen = rateDen;
    fReordered = reordered;
    if (EndsWith(path, ".m4v")) {
        fRaw = std::fopen(path.c_str(), "wb");
        if (!fRaw) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        HostSignals_Writing(path);
        return true;
    }
    if (avformat_alloc_output_context2(&fFormat, nullptr, nullptr, path.c_str()) < 0 || !fFormat) {
        *error = "no container for " + path + " (the output ends in .avi, .mp4, .mkv or .m4v)";
        return false;
    }
    fStream = avformat_new_stream(fFormat, nullptr);
    fPacket = av_packet_alloc();
    if (!fStream || !fPacket) {
        *error = "out of memory";
        return false;
    }
    fStream->time_base = AVRational{rateDen, rateNum};
    fStream->avg_frame_rate = AVRational{rateNum, rateDen};
    AVCodecParameters* par = fStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_MPEG4;
    par->width = width;
    par->height = height;
    par->format = AV_PIX_FMT_YUV420P;
    par->video_delay = reordered ? 1 : 0;
    // The AVI tag of a plain MPEG-4 stream, one that a generic decoder
    // reads without workarounds for any particular writer and that our
    // own decoder add-ons register; MP4 takes its own.
    par->codec_tag = EndsWith(path, ".avi") ? MKTAG('M', 'P', '4', 'V') : 0;
    if (!(fFormat->oformat->flags & AVFMT_NOFILE)) {
        const int opened = avio_open(&fFormat->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) {
            *error = "cannot write " + path + ": " + Host_AvError(opened);
            return false;
        }
    }
    HostSignals_Writing(path);
    return true;
}

bool HostMuxer::WriteHeader(const uint8_t* first, size_t size, std::string* error)
{
    AVCodecParameters* par = fStream->codecpar;
    const size_t headers = StreamHeaderBytes(first, size);
    if (headers > 0) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(headers + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) {
            *error = "out of memory";
            return false;
        }
        std::memcpy(par->extradata, first, headers);
        par->extradata_size = int(headers);
    }
    const int written = avformat_write_header(fFormat, nullptr);
    if (written < 0) {
        *error = "cannot write " + fPath + ": " + Host_AvError(written);
        return false;
    }
    fHeaderWritten = true;
    return true;
}

bool HostMuxer::Write(const uint8_t* data, size_t size, int64_t pts, bool key, std::string* error)
{
    if (fRaw) {
        if (std::fwrite(data, 1, size, fRaw) != size) {
            *error = "cannot write " + fPath + ": " + std::strerror(errno);
            return false;
        }
        fPackets++;
        return true;
    }
    if (!fFormat || (!fHeaderWritten && !WriteHeader(data, size, error)))
        return false;
    if (size > size_t(INT32_MAX) || av_new_packet(fPacket, int(size)) < 0) {
        *error = "out of memory";
        return false;
    }
    const AVRational rate{fRateDen, fRateNum};
    std::memcpy(fPacket->data, data, size);
    fPacket->stream_index = fStream->index;
    fPacket->pts = av_rescale_q(pts, rate, fStream->time_base);
    fPacket->dts = av_rescale_q(fPackets - (fReordered ? 1 : 0), rate, fStream->time_base);
    fPacket->duration = av_rescale_q(1, rate, fStream->time_base);
    fPacket->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int written = av_interleaved_write_frame(fFormat, fPacket);
    av_packet_unref(fPacket);
    if (written < 0) {
        *error = "cannot write " + fPath + ": " + Host_AvError(written);
        return false;
    }
    fPackets++;
    return true;
}

bool HostMuxer::Close(std::string* error)
{
    bool ok = true;
    if (fRaw) {
        ok = std::fclose(fRaw) == 0;
        fRaw = nullptr;
        if (!ok)
            *error = "cannot write " + fPath + ": " + std::strerror(errno);
    } else if (fFormat) {
        if (fHeaderWritten) {
            const int written = av_write_trailer(fFormat);
            if (written < 0) {
                *error = "cannot write " + fPath + ": " + Host_AvError(written);
                ok = false;
            }
        }
        if (fFormat->pb && !(fFormat->oformat->flags & AVFMT_NOFILE))
            avio_closep(&fFormat->pb);
        avformat_free_context(fFormat);
        fFormat = nullptr;
        fStream = nullptr;
    }
    av_packet_free(&fPacket);
    if (fPackets == 0 && !fPath.empty()) {
        std::remove(fPath.c_str());
        if (ok) {
            *error = "no picture was coded, so " + fPath + " was not written";
            ok = false;
        }
    }
    HostSignals_Writing("");
    return ok;
}

int64_t HostEncode_StartTime(int64_t frame, int32_t rateNum, int32_t rateDen)
{
    // frame x 1000000 x den / num in 128 bits of intermediate precision.
    return av_rescale(frame, int64_t(1000000) * rateDen, rateNum);
}

Y4MReader::~Y4MReader()
{
    if (fFile && fOwned)
        std::fclose(fFile);
}

bool Y4MReader::Open(const std::string& path, std::string* error)
{
    fPath = path == "-" ? "standard input" : path;
    if (path == "-") {
        fFile = stdin;
    } else {
        fFile = std::fopen(path.c_str(), "rb");
        fOwned = fFile != nullptr;
    }
    if (!fFile) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string header;
    bool cut = false;
    if (!ReadLine(fFile, 4096, &header, &cut)) {
        *error = fPath + (header.size() >= 4096 ? ": the y4m header is longer than 4096 bytes"
                          : header.empty()      ? " is empty"
                                                : ": the y4m header has no end of line");
        return false;
    }
    if (header.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *error = fPath + " is not a YUV4MPEG2 file (its first line does not start with \"YUV4MPEG2 \")";
        return false;
    }
    bool haveW = false, haveH = false;
    for (size_t at = 10; at < header.size();) {
        size_t end = header.find(' ', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string token = header.substr(at, end - at);
        at = end + 1;
        if (token.empty())
            continue;
        int64_t value = 0;
        const char* rest = token.c_str() + 1;
        if (token[0] == 'W' || token[0] == 'H') {
            if (!HeaderNumber(rest, token.size() - 1, 1, 8192, &value)) {
                *error = fPath + ": " + token + ": the picture " + (token[0] == 'W' ? "width" : "height") +
                         " runs from 1 to 8192";
                return false;
            }
            (token[0] == 'W' ? fWidth : fHeight) = int32_t(value);
            (token[0] == 'W' ? haveW : haveH) = true;
        } else if (token[0] == 'F') {
            const char* colon = std::strchr(rest, ':');
            int64_t num = 0, den = 0;
            if (!colon || !HeaderNumber(rest, size_t(colon - rest), 1, INT32_MAX, &num) ||
                !HeaderNumber(colon + 1, std::strlen(colon + 1), 1, INT32_MAX, &den)) {
                *error = fPath + ": " + token + ": the rate is F followed by two whole numbers from 1 to " +
                         std::to_string(INT32_MAX) + ", as in F25:1";
                return false;
            }
            fRateNum = int32_t(num);
            fRateDen = int32_t(den);
        } else if (token[0] == 'C') {
            static const char* const kEightBit420[] = {"C420", "C420jpeg", "C420paldv", "C420mpeg2"};
            bool known = false;
            for (const char* name : kEightBit420)
                known = known || token == name;
            if (!known) {
                *error = fPath + ": " + token + ": only 8-bit 4:2:0 pictures are read (C420, C420jpeg, C420paldv, " +
                         "C420mpeg2); convert with ffmpeg -i IN -pix_fmt yuv420p OUT.y4m";
                return false;
            }
        }
    }
    if (!haveW || !haveH) {
        *error = fPath + ": the y4m header gives no picture " + (haveW ? "height (H)" : "width (W)");
        return false;
    }
    struct stat info {};
    const long start = std::ftell(fFile);
    if (fstat(fileno(fFile), &info) == 0 && S_ISREG(info.st_mode) && start >= 0)
        fPicturesInFile = int64_t(uint64_t(info.st_size - start) / (PictureBytesInFile() + 6));
    return true;
}

size_t Y4MReader::PictureBytes() const
{
    const size_t rowBytes = size_t(RowBytes());
    return rowBytes * size_t(fHeight) + 2 * (rowBytes / 2) * size_t((fHeight + 1) / 2);
}

size_t Y4MReader::PictureBytesInFile() const
{
    const size_t w = size_t(fWidth), h = size_t(fHeight);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

Y4MReader::Result Y4MReader::Next(std::vector<uint8_t>* picture, std::string* message)
{
    const std::string which = "picture " + std::to_string(fRead) + " of " + fPath;
    std::string marker;
    bool cut = false;
    if (!ReadLine(fFile, 1024, &marker, &cut)) {
        if (!cut && std::ferror(fFile) == 0)
            return kEnd;
        if (std::ferror(fFile) != 0) {
            *message = "cannot read " + which + ": " + std::strerror(errno);
            return kError;
        }
        if (marker.size() < 1024 && std::strncmp(marker.c_str(), "FRAME", marker.size()) == 0) {
            *message = which + " is cut off inside its FRAME marker; it is not coded";
            return kShortEnd;
        }
    }
    if (marker.compare(0, 5, "FRAME") != 0 || (marker.size() > 5 && marker[5] != ' ')) {
        std::string shown;
        for (char c : marker.substr(0, 16))
            shown += (c >= 32 && c < 127) ? c : '.';
        *message = which + ": expected a FRAME marker, found \"" + shown + "\"" +
                   (fRead > 0 ? " (does each picture hold the " + std::to_string(PictureBytesInFile()) +
                                    " bytes the header's " + std::to_string(fWidth) + "x" + std::to_string(fHeight) +
                                    " 4:2:0 size gives?)"
                              : "");
        return kError;
    }
    picture->resize(PictureBytes());
    const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t rowBytes = size_t(RowBytes());
    uint8_t* p = picture->data();
    size_t got = 0;
    bool whole = true;
    for (size_t y = 0; whole && y < h; y++) {
        const size_t n = std::fread(p + y * rowBytes, 1, w, fFile);
        got += n;
        whole = n == w;
    }
    uint8_t* c = p + rowBytes * h;
    for (size_t y = 0; whole && y < 2 * ch; y++) {
        const size_t n = std::fread(c + y * (rowBytes / 2), 1, cw, fFile);
        got += n;
        whole = n == cw;
    }
    if (!whole) {
        if (std::ferror(fFile) != 0) {
            *message = "cannot read " + which + ": " + std::strerror(errno);
            return kError;
        }
        *message = which + " is short: " + std::to_string(got) + " of " + std::to_string(PictureBytesInFile()) +
                   " bytes; it is not coded";
        return kShortEnd;
    }
    fRead++;
    return kPicture;
}

bool HostEncode_Take(Y4MReader::Result result, const std::string& message, bool* failed)
{
    if (result == Y4MReader::kPicture && HostSignals_Caught() == 0)
        return true;
    // A read that a signal cut short is not a fault of the input.
    if (HostSignals_Caught() != 0)
        return false;
    if (result == Y4MReader::kShortEnd) {
        std::fprintf(stderr, "kelo-host: warning: %s\n", message.c_str());
    } else if (result == Y4MReader::kError) {
        Host_Fail("%s", message.c_str());
        *failed = true;
    }
    return false;
}

int HostEncode_Finish(HostMuxer* muxer, const std::string& path, bool failed)
{
    std::string error;
    const bool closed = muxer->Close(&error);
    if (!closed)
        Host_Fail("%s", error.c_str());
    const int status = HostSignals_Caught() != 0 ? HostSignals_ExitStatus() : failed || !closed ? 1 : 0;
    if (status != 0 && closed)
        std::fprintf(stderr, "kelo-host: %s: %s holds %" PRId64 " picture%s\n",
                     HostSignals_Caught() != 0 ? "interrupted" : "stopped", path.c_str(), muxer->Packets(),
                     muxer->Packets() == 1 ? "" : "s");
    return status;
}

namespace {

// Whether the library can use the settings, and if not, why in words
// (before any file is touched).
bool CheckLibrarySettings(const HostEncodeOptions& options, std::string* error)
{
    const bool rateMode = options.mode == ONEPASS_BITRATE_ABR || options.mode == ONEPASS_BITRATE_CBR ||
                          options.mode == TWOPASS_SECOND;
    static const char* const kModes[] = {"cq", "abr", "pass1", "pass2", "cbr"};
    if (rateMode && options.kbps <= 0) {
        *error = std::string("--mode ") + kModes[options.mode] + " needs --kbps R, the target in kbit/s";
        return false;
    }
    if (options.minQuant > options.maxQuant) {
        *error = "--min-quant " + std::to_string(options.minQuant) + " is above --max-quant " +
                 std::to_string(options.maxQuant);
        return false;
    }
    if (options.mode == TWOPASS_FIRST || options.mode == TWOPASS_SECOND) {
        if (options.log.empty()) {
            *error = "--log needs a file name";
            return false;
        }
        if (options.log.size() >= sizeof(VantoPrefs{}.dualPassFileName)) {
            *error = "--log " + options.log + ": the name is longer than " +
                     std::to_string(sizeof(VantoPrefs{}.dualPassFileName) - 1) + " bytes";
            return false;
        }
    }
    if (options.mode == TWOPASS_SECOND) {
        std::FILE* log = std::fopen(options.log.c_str(), "rb");
        if (!log) {
            *error = "the second pass needs the first pass's log, and " + options.log + " cannot be read (" +
                     std::strerror(errno) + "): run --mode pass1 --log " + options.log + " first";
            return false;
        }
        std::fclose(log);
    }
    if (options.mode == TWOPASS_FIRST) {
        // The first pass writes its log at the first picture; an unwritable
        // name is said now, not as a failed picture.
        struct stat info {};
        const bool existed = stat(options.log.c_str(), &info) == 0;
        std::FILE* log = std::fopen(options.log.c_str(), "ab");
        if (!log) {
            *error = "cannot write the first-pass log " + options.log + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(log);
        if (!existed)
            std::remove(options.log.c_str());
    }
    return true;
}

}  // namespace

int HostEncode_Run(const HostEncodeOptions& options)
{
    if (!options.viaLibrary)
        return HostEncode_RunAddon(options);
    std::string error;
    if (!EndsWith(options.output, ".m4v") && !EndsWith(options.output, ".avi") && !EndsWith(options.output, ".mp4"))
        return Host_Fail("-o %s: the output of --via library must end in .avi, .mp4 or .m4v", options.output.c_str());
    if (!CheckLibrarySettings(options, &error))
        return Host_Fail("%s", error.c_str());
    Y4MReader reader;
    if (!reader.Open(options.input, &error))
        return Host_Fail("%s", error.c_str());
    const int32_t width = reader.Width(), height = reader.Height();

    Codec_Startup();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, width, height, width, height);
    VantoPrefs* prefs = Prefs_New();
    if (!ctx || !prefs) {
        Prefs_Delete(prefs);
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("no encoder for a %dx%d picture", int(width), int(height));
    }
    // The stream's own time stamps at the input's rate (a player of an AVI
    // file times the pictures by them).
    if (Compress_SetFrameRate(ctx, reader.RateNum(), reader.RateDen()) != kStatusOK)
        std::fprintf(stderr, "kelo-host: the rate %d/%d cannot be written into the stream; it is timed at 25 fps\n",
                     int(reader.RateNum()), int(reader.RateDen()));
    prefs->encoderMode = options.mode;
    prefs->constantQuality = options.quant;
    prefs->minQuality = options.minQuant;
    prefs->maxQuality = options.maxQuant;
    prefs->dataRate = options.kbps;
    prefs->dualPassQualityGoal = options.goal;
    prefs->dualPassSuppressLastFrames = options.creditsFrames;
    prefs->dualPassSuppressFraction = float(options.creditsPercent) / 100.0f;
    std::snprintf(prefs->dualPassFileName, sizeof prefs->dualPassFileName, "%s", options.log.c_str());
    prefs->maxKeyFrameSpan = options.keyint;
    if (options.libraryDefaults) {
        // The record the add-on starts from: only the boxes it offers change.
        const int32_t boxes = kOptQuarterPel | kOptBVops | kOptAdaptiveQuant;
        prefs->options = (prefs->options & ~boxes) | (options.qpel ? kOptQuarterPel : 0) |
                         (options.bframes ? kOptBVops : 0) | (options.adaptiveQuant ? kOptAdaptiveQuant : 0);
    } else {
        prefs->speedVsQuality = -1;  // the options below as they stand
        prefs->quantizerType = options.mpegQuant ? kQuantMPEGDefault : kQuantH263;
        // Skipped pictures as VOPs of not-coded macroblocks, so that every
        // picture gives a decoder a picture.
        prefs->options = kOptACPred | kOptSubPel | (options.fourMV ? kOptFourMV : 0) |
                         (options.qpel ? kOptQuarterPel : 0) | (options.bframes ? kOptBVops : 0) |
                         (options.adaptiveQuant ? kOptAdaptiveQuant : 0) |
                         (options.fullFirstPass ? kOptFirstPassFullOutput : 0);
    }
    const int32_t applied = Prefs_ApplyToParams(prefs, ctx);
    Prefs_Delete(prefs);
    if (applied != 0) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("the encoder refused the settings: %s", HostStatus_Codec(applied).c_str());
    }
    // Constant quality codes at --quant through rate control, as the add-on
    // does; the rate modes choose their own QP unless --quant pins one.
    ctx->encoder.seams.fixedQuant = options.mode != ONEPASS_QUALITY && options.quantGiven ? options.quant : 0;
    // The add-on's budget: the data rate over the frame rate, truncated.
    const int32_t frameBytes = int32_t(
        std::min<int64_t>(int64_t(options.kbps) * 1000 / 8 * reader.RateDen() / reader.RateNum(), INT32_MAX));

    HostMuxer muxer;
    if (!muxer.Open(options.output, width, height, reader.RateNum(), reader.RateDen(), options.bframes, &error)) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("%s", error.c_str());
    }
    std::vector<uint8_t> picture;
    int64_t pictures = 0, counts[4] = {0, 0, 0, 0}, qpSum = 0, bytes = 0, textureBits = 0, headerBits = 0;
    bool failed = false;
    auto take = [&]() {
        if (ctx->bytesUsed <= 0)
            return true;
        const int64_t pts =
            ctx->encoder.currentFrame ? ctx->encoder.currentFrame->frameNumber : muxer.Packets();
        bytes += ctx->bytesUsed;
        const int32_t type = ctx->lastVopMode;
        counts[type >= 0 && type <= 3 ? type : 0]++;
        qpSum += ctx->vop->qp;
        if (pts == options.qpMapPicture)
            PrintQuantMap(ctx, pts);
        textureBits += ctx->encoderBits[0];
        headerBits += ctx->encoderBits[1];
        if (muxer.Write(ctx->data, size_t(ctx->bytesUsed), pts, ctx->lastWasKey != 0, &error))
            return true;
        Host_Fail("%s", error.c_str());
        return false;
    };
    auto explain = [&](const char* what, CodecStatus status) {
        if (ctx->encoder.mode == TWOPASS_SECOND && ctx->encoder.dualPass.logStatus != 0)
            Host_Fail("%s: the first-pass log %s was refused: %s", what, options.log.c_str(),
                      HostStatus_Log(ctx->encoder.dualPass.logStatus).c_str());
        else if (ctx->encoder.mode == TWOPASS_FIRST && status == kStatusFrameFailed)
            Host_Fail("%s: the first-pass log %s could not be written (%s)", what, options.log.c_str(),
                      HostStatus_Codec(status).c_str());
        else
            Host_Fail("%s: %s", what, HostStatus_Codec(status).c_str());
    };
    HostProgress progress("encoding", options.maxFrames >= 0 && reader.PicturesInFile() >= 0
                                          ? std::min(options.maxFrames, reader.PicturesInFile())
                                          : options.maxFrames >= 0 ? options.maxFrames : reader.PicturesInFile());
    const int64_t started = system_time();
    while (options.maxFrames < 0 || pictures < options.maxFrames) {
        std::string message;
        const Y4MReader::Result read = reader.Next(&picture, &message);
        if (!HostEncode_Take(read, message, &failed))
            break;
        ctx->pixelFormat = kPixI420;
        ctx->pixMap->base = picture.data();
        ctx->pixMap->rowBytes = reader.RowBytes();
        ctx->inputBytes = int64_t(picture.size());
        if (options.mode == ONEPASS_BITRATE_ABR || options.mode == ONEPASS_BITRATE_CBR ||
            options.mode == TWOPASS_SECOND)
            ctx->prefs.frameBytes = frameBytes;
        const CodecStatus status = Compress_Frame(ctx);
        if (status != kStatusOK) {
            explain(("picture " + std::to_string(pictures) + " could not be encoded").c_str(), status);
            failed = true;
            break;
        }
        if (!take()) {
            failed = true;
            break;
        }
        pictures++;
        progress.Update(pictures);
    }
    // The pictures held back for B-VOP ordering, also after an interruption
    // or a fault of the input: the file gets every picture that was read.
    ctx->pixMap->base = nullptr;
    for (int guard = 0; guard < 8; guard++) {
        const CodecStatus status = Compress_Frame(ctx);
        if (status != kStatusOK) {
            explain("the held pictures could not be encoded", status);
            failed = true;
            break;
        }
        if (ctx->bytesUsed == 0)
            break;
        if (!take()) {
            failed = true;
            break;
        }
    }
    progress.Finish();
    Params_Destroy(ctx);
    Codec_Shutdown();
    const double elapsed = double(system_time() - started) / 1e6;
    const double seconds = double(pictures) * reader.RateDen() / reader.RateNum();
    const int64_t vops = counts[0] + counts[1] + counts[2] + counts[3];
    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " pictures, %" PRId64 " bytes, %.1f kbit/s at %d/%d fps; I %" PRId64
                 " P %" PRId64 " B %" PRId64 " skipped %" PRId64 "; mean QP %.2f; macroblock layer: %" PRId64
                 " texture and %" PRId64 " other bits; %.1f pictures/s\n",
                 pictures, bytes, seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0, int(reader.RateNum()),
                 int(reader.RateDen()), counts[1], counts[2], counts[3], counts[0],
                 vops ? double(qpSum) / double(vops) : 0.0, textureBits, headerBits,
                 elapsed > 0 ? double(pictures) / elapsed : 0.0);
    return HostEncode_Finish(&muxer, options.output, failed);
}
