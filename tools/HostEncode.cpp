#include "HostEncode.h"
#include "HostConsole.h"
#include "HostFiles.h"
#include "HostTrack.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <numeric>

#include "core/BitStream.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"
#include "encoder/Compress.h"
#include "encoder/EncoderState.h"
#include "encoder/TwoPass.h"

namespace {

// Whether text ends in suffix, in any case (X.AVI is an AVI file).
bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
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

// Bytes of an input as a message shows them: a control byte or one past
// ASCII escaped (\r, \t, \x00), a backslash doubled.
std::string Escaped(const std::string& bytes)
{
    std::string shown;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\t' || c == '\\') {
            shown += c == '\r' ? "\\r" : c == '\t' ? "\\t" : "\\\\";
        } else if (byte < 32 || byte >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

// A line of at most limit bytes up to its newline, which is not kept;
// false at the end of the input or past the limit (*cut set when something
// was read).
bool ReadLine(HostInput* input, size_t limit, std::string* line, bool* cut)
{
    line->clear();
    *cut = false;
    for (;;) {
        const int c = input->Get();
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

// The packets a demuxer reads from a file; -1 when it cannot be opened.
int64_t PacketsIn(const std::string& path)
{
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* input = nullptr;
    int64_t packets = -1;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        for (packets = 0; packet != nullptr && av_read_frame(input, packet) >= 0; packets++)
            av_packet_unref(packet);
        av_packet_free(&packet);
        avformat_close_input(&input);
    }
    av_log_set_level(level);
    return packets;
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
    if (fRaw || fFormat || (!fAside.empty() && !fClosed))
        Close(&ignored);
}

bool HostMuxer::Open(const std::string& path, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
                     bool reordered, std::string* error, int32_t parWidth, int32_t parHeight)
{
    fRateNum = rateNum;
    fRateDen = rateDen;
    fReordered = reordered;
    fParWidth = parWidth > 0 && parHeight > 0 ? parWidth : 0;
    fParHeight = parWidth > 0 && parHeight > 0 ? parHeight : 0;
    if (path.empty() || path == "/dev/null") {
        fDiscard = true;
        return true;
    }
    fPath = path;
    if (HostEncode_StandardOutput(path)) {
        // The raw stream, for a pipe: a container would have to seek back.
        fPath = "standard output";
        fStandardOutput = true;
        fRawStream = true;
        fRaw = HostConsole_Pictures();
        if (!fRaw) {
            *error = "cannot write to standard output";
            return false;
        }
        fOpened = true;
        HostSignals_Writing("-");
        return true;
    }
    fRawStream = EndsWith(path, ".m4v");
    fLocal = !fRawStream && path.compare(0, 5, "file:") == 0 ? path.substr(5) : path;
    struct stat info {};
    const bool exists = stat(fLocal.c_str(), &info) == 0;
    fRegular = !exists || S_ISREG(info.st_mode);
    fExisted = exists && S_ISREG(info.st_mode);
    fOtherNames = fExisted ? int64_t(info.st_nlink) - 1 : 0;
    if (!fRawStream) {
        if (avformat_alloc_output_context2(&fFormat, nullptr, nullptr, path.c_str()) < 0 || !fFormat) {
            *error = "no container for " + path + " (the output ends in .avi, .mp4, .mkv or .m4v)";
            return false;
        }
        fContainer = true;
        fMp4 = std::strcmp(fFormat->oformat->name, "mp4") == 0 || std::strcmp(fFormat->oformat->name, "mov") == 0;
        fClustered = std::strcmp(fFormat->oformat->name, "matroska") == 0 ||
                     std::strcmp(fFormat->oformat->name, "webm") == 0;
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
        // Each VOP goes on to the file as it comes: after a failed write the
        // file holds the VOPs before it, and no more.
        fFormat->flush_packets = 1;
        if (fFormat->oformat->flags & AVFMT_NOFILE)
            return true;
    }
    // A device or a FIFO is written where it is.
    if (!fRegular)
        return OpenFile(error);
    // An existing file that could not be written is not replaced.
    if (fExisted) {
        const int fd = open(fLocal.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        close(fd);
    }
    const int aside = MakeAside(error);
    if (aside < 0)
        return false;
    // Without a file aside an existing file is replaced by the first VOP,
    // not before.
    return aside > 0 || !fExisted ? OpenFile(error) : true;
}

int HostMuxer::MakeAside(std::string* error)
{
    const int made = HostFiles_MakeAside(fLocal, &fAside, &fTarget);
    if (made < 0)
        *error = "cannot write " + fPath + ": " + std::strerror(errno);
    else if (made == 0 && fExisted)
        HostFiles_WarnInPlace(fPath, errno);
    return made;
}

bool HostMuxer::OpenFile(std::string* error)
{
    struct stat info {};
    const bool existed = stat(fLocal.c_str(), &info) == 0;
    if (fRawStream) {
        fRaw = std::fopen(fAside.empty() ? fPath.c_str() : fAside.c_str(), "wb");
        if (!fRaw) {
            // A FIFO's open waits for its reader, until a signal ends the wait.
            fReaderAwaited = errno == EINTR && HostSignals_Caught() != 0;
            *error = "cannot write " + fPath + ": " + std::strerror(errno);
            return false;
        }
    } else {
        const int opened = avio_open(&fFormat->pb, fAside.empty() ? fPath.c_str() : ("file:" + fAside).c_str(),
                                     AVIO_FLAG_WRITE);
        if (opened < 0) {
            *error = "cannot write " + fPath + ": " + Host_AvError(opened);
            return false;
        }
    }
    fCreated = fAside.empty() && !existed;
    fOpened = true;
    HostSignals_Writing(fPath, fAside, fExisted);
    return true;
}

bool HostMuxer::Place(std::string* error)
{
    if (fAside.empty() || fPlaced)
        return true;
    if (!HostSignals_Place(fAside, fTarget, fPath)) {
        *error = "cannot write " + fPath + ": " + std::strerror(errno);
        fFailed = true;
        return false;
    }
    fPlaced = true;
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
    // The container says what the stream's headers say of the pixel shape,
    // or the exact ratio of which they hold the nearest their 8-bit terms
    // can.
    HostStreamHeaders stream;
    if (fParWidth > 0) {
        av_reduce(&par->sample_aspect_ratio.num, &par->sample_aspect_ratio.den, fParWidth, fParHeight, INT32_MAX);
        fStream->sample_aspect_ratio = par->sample_aspect_ratio;
    } else if (HostEncode_ReadStreamHeaders(first, headers, &stream) && stream.parWidth > 0 &&
               stream.parHeight > 0) {
        par->sample_aspect_ratio = AVRational{stream.parWidth, stream.parHeight};
        fStream->sample_aspect_ratio = par->sample_aspect_ratio;
    }
    // An MKV muxer keeps a cluster's VOPs until the cluster ends, 5 seconds
    // by its own measure: a cluster a second long is what a full disk
    // takes with it.
    AVDictionary* settings = nullptr;
    if (fClustered)
        av_dict_set(&settings, "cluster_time_limit", "1000", 0);
    int written = avformat_write_header(fFormat, &settings);
    av_dict_free(&settings);
    if (written >= 0 && fFormat->pb) {
        avio_flush(fFormat->pb);
        written = fFormat->pb->error < 0 ? fFormat->pb->error : written;
    }
    if (written < 0) {
        *error = Failed(written);
        return false;
    }
    fWhole = fFormat->pb ? avio_tell(fFormat->pb) : 0;
    fHeaderWritten = true;
    return true;
}

std::string HostMuxer::Failed(int status)
{
    fFailed = true;
    // The file's own fault when it has one: a full disk shows there first,
    // while the muxer's status may be what it made of it.
    const int why = fFormat && fFormat->pb && fFormat->pb->error < 0 ? fFormat->pb->error : status;
    return "cannot write " + fPath + ": " + (fRawStream ? std::strerror(status) : Host_AvError(why));
}

void HostMuxer::Hold(const HostVopCount& count, int64_t size)
{
    fHeld.Add(count, size);
    fHeld.pictures = fHeld.Chunks();
}

bool HostMuxer::Write(const uint8_t* data, size_t size, int64_t pts, bool key, const HostVopCount& count,
                      std::string* error)
{
    if (fDiscard) {
        fPackets++;
        Hold(count, int64_t(size));
        return true;
    }
    // After a failed write the file is said to be unwritable once: what
    // follows is not written.
    if (fFailed) {
        error->clear();
        return false;
    }
    // An existing file is replaced now that there is a VOP for it.
    if (!fOpened && !(fFormat && (fFormat->oformat->flags & AVFMT_NOFILE)) && !OpenFile(error)) {
        fFailed = true;
        return false;
    }
    if (fRaw) {
        if (std::fwrite(data, 1, size, fRaw) != size || std::fflush(fRaw) != 0) {
            *error = Failed(errno);
            return false;
        }
        fWhole += int64_t(size);
        fPackets++;
        Hold(count, int64_t(size));
        return Place(error);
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
    int written = av_interleaved_write_frame(fFormat, fPacket);
    av_packet_unref(fPacket);
    if (written >= 0 && fFormat->pb && fFormat->pb->error < 0)
        written = fFormat->pb->error;
    if (written < 0) {
        *error = Failed(written);
        return false;
    }
    const int64_t end = fFormat->pb ? avio_tell(fFormat->pb) : fWhole;
    if (fClustered) {
        // The muxer writes a cluster out as the next VOP opens another:
        // when the file grew, the VOPs gathered before this one are in it.
        if (end > fWhole) {
            for (const auto& [gathered, bytes] : fGathered)
                Hold(gathered, bytes);
            fGathered.clear();
        }
        fGathered.emplace_back(count, int64_t(size));
    } else {
        Hold(count, int64_t(size));
    }
    if (fMp4)
        fSamples.push_back({end, int64_t(size), pts, key, count});
    fWhole = end;
    fPackets++;
    // An MP4 file can be read once its index is written, at the end.
    return fMp4 || fHeld.Chunks() == 0 || Place(error);
}

bool HostMuxer::Close(std::string* error)
{
    error->clear();
    if (fClosed)
        return fCloseResult;
    fClosed = true;
    // A file whose write failed has been said to fail; it is closed
    // without its trailer, and without another word.
    bool ok = !fFailed;
    if (fRaw) {
        const bool closed = std::fclose(fRaw) == 0;
        if (!closed && ok)
            *error = Failed(errno);
        fRaw = nullptr;
        ok = ok && closed;
    } else if (fFormat) {
        if (fHeaderWritten && !fFailed) {
            const int written = av_write_trailer(fFormat);
            if (written < 0 || (fFormat->pb && fFormat->pb->error < 0)) {
                *error = Failed(written);
                ok = false;
            } else {
                for (const auto& [gathered, bytes] : fGathered)
                    Hold(gathered, bytes);
            }
            fGathered.clear();
        }
        if (fFormat->pb && !(fFormat->oformat->flags & AVFMT_NOFILE))
            avio_closep(&fFormat->pb);
    }
    av_packet_free(&fPacket);
    // After a failed write the file ends with its last whole VOP, or in an
    // MKV file with its last whole cluster (a container's trailer, written
    // in part, goes too); an MP4 file gets the index of what it holds.
    if (fFailed && fOpened && fRegular && !fStandardOutput) {
        if (truncate(Writing().c_str(), fWhole) != 0) {
            // The file stays as the failure left it.
        }
        const int64_t indexed = fMp4 && fHeld.Chunks() > 0 ? WriteIndex() : fHeld.Chunks();
        // What a reader finds there, should it find less: the header of a
        // container without a whole VOP is no file it opens.
        const int64_t found = fContainer ? (indexed > 0 ? PacketsIn(Writing()) : 0) : -1;
        if (found >= 0 && found < fHeld.Chunks())
            fFound = found;
    }
    if (fFormat) {
        avformat_free_context(fFormat);
        fFormat = nullptr;
        fStream = nullptr;
    }
    const int64_t held = fFound >= 0 ? fFound : fHeld.Chunks();
    const bool nothing = fPackets == 0 || (fFailed && held == 0);
    // A file that holds what a reader finds takes the name; one written
    // aside that holds nothing goes, and an earlier file stays.
    if (!fAside.empty() && !fPlaced) {
        std::string placing;
        if (nothing || !Place(&placing))
            std::remove(fAside.c_str());
        if (!placing.empty() && ok) {
            *error = placing;
            ok = false;
        }
    }
    if (nothing && (fDiscard || !fPath.empty())) {
        // An MP4 file without its index is no file a reader opens.
        if (fCreated || (fFailed && fMp4 && fAside.empty() && fOpened && fRegular)) {
            std::remove(fLocal.c_str());
            fRemoved = true;
        }
        if (ok && !fFailed) {
            *error = fDiscard   ? "no picture was coded"
                     : fExisted ? "no picture was coded, so " + fPath + " was left as it was"
                                : "no picture was coded, so " + fPath + " was not written";
            ok = false;
        }
    }
    HostSignals_Writing("");
    fCloseResult = ok;
    return ok;
}

namespace {

// The index of an MP4 file cut short, written by a muxer of its own into
// the file: the header and the index go where that muxer puts them, and the
// VOPs it is handed again are passed over, as they are in the file already.
struct IndexWriter {
    int fd = -1;
    int64_t at = 0;        // where the next byte goes
    bool passing = false;  // the bytes are a VOP's, in the file already
};

int IndexWrite(void* opaque, uint8_t* data, int size)
{
    auto* writer = static_cast<IndexWriter*>(opaque);
    for (int done = 0; !writer->passing && done < size;) {
        const ssize_t n = pwrite(writer->fd, data + done, size_t(size - done), writer->at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : ENOSPC);
        done += int(n);
    }
    writer->at += size;
    return size;
}

int64_t IndexSeek(void* opaque, int64_t offset, int whence)
{
    auto* writer = static_cast<IndexWriter*>(opaque);
    if (whence == SEEK_SET)
        writer->at = offset;
    else if (whence == SEEK_CUR)
        writer->at += offset;
    else
        return -1;
    return writer->at;
}

}  // namespace

int64_t HostMuxer::WriteIndex()
{
    const int fd = open(Writing().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The index takes some bytes a VOP: where the disk or a size limit
    // leaves it no room, the last VOPs make room for it. The fewest to give
    // up are found by doubling, then halving the step between the last
    // count that failed and the first that fitted.
    const size_t all = fSamples.size();
    auto fits = [&](size_t dropped) {
        return dropped < all && ftruncate(fd, fSamples[all - dropped - 1].end) == 0 &&
               WriteIndexOf(fd, all - dropped);
    };
    size_t failed = 0, fitted = 0;
    bool found = fits(0);
    for (size_t step = 1; !found && step < all; step *= 2) {
        failed = step / 2;
        found = fits(step);
        fitted = step;
    }
    if (!found && all > 1 && fits(all - 1)) {
        found = true;
        fitted = all - 1;
    }
    // Between a count that failed and one that fitted, the fewest that fit.
    while (found && fitted > failed + 1) {
        const size_t middle = failed + (fitted - failed) / 2;
        if (fits(middle))
            fitted = middle;
        else
            failed = middle;
    }
    if (found && fitted > 0 && !fits(fitted))
        found = false;
    const size_t samples = found ? all - fitted : 0;
    if (samples == 0 && ftruncate(fd, fWhole) != 0) {
        // What stays is removed with the file.
    }
    close(fd);
    fGivenUp = int64_t(fSamples.size() - samples);
    fHeld = HostEncodeTally{};
    for (size_t k = 0; k < samples; k++)
        Hold(fSamples[k].count, fSamples[k].size);
    fWhole = samples > 0 ? fWhole : 0;
    return int64_t(samples);
}

bool HostMuxer::WriteIndexOf(int fd, size_t samples)
{
    IndexWriter writer;
    writer.fd = fd;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, fFormat->oformat, nullptr, nullptr) < 0 || !format)
        return false;
    const int bufferSize = 32768;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    format->pb = buffer ? avio_alloc_context(buffer, bufferSize, 1, &writer, nullptr, IndexWrite, IndexSeek) : nullptr;
    AVStream* stream = format->pb ? avformat_new_stream(format, nullptr) : nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = stream && packet && avcodec_parameters_copy(stream->codecpar, fStream->codecpar) >= 0;
    const AVRational rate{fRateDen, fRateNum};
    if (ok) {
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        stream->time_base = rate;
        stream->avg_frame_rate = AVRational{fRateNum, fRateDen};
        stream->sample_aspect_ratio = fStream->sample_aspect_ratio;
        ok = avformat_write_header(format, nullptr) >= 0;
    }
    for (size_t k = 0; ok && k < samples; k++) {
        const Sample& sample = fSamples[k];
        // The VOP is read back from the file: the muxer gets what it got
        // the first time, and puts it where it stands.
        avio_flush(format->pb);
        const int64_t start = sample.end - sample.size;
        ok = avio_tell(format->pb) == start && av_new_packet(packet, int(sample.size)) >= 0 &&
             pread(fd, packet->data, size_t(sample.size), start) == ssize_t(sample.size);
        if (!ok)
            break;
        packet->stream_index = stream->index;
        packet->pts = av_rescale_q(sample.pts, rate, stream->time_base);
        packet->dts = av_rescale_q(int64_t(k) - (fReordered ? 1 : 0), rate, stream->time_base);
        packet->duration = av_rescale_q(1, rate, stream->time_base);
        packet->flags = sample.key ? AV_PKT_FLAG_KEY : 0;
        writer.passing = true;
        ok = av_write_frame(format, packet) >= 0;
        avio_flush(format->pb);
        writer.passing = false;
        av_packet_unref(packet);
        ok = ok && format->pb->error >= 0 && avio_tell(format->pb) == sample.end;
    }
    if (ok) {
        ok = av_write_trailer(format) >= 0;
        avio_flush(format->pb);
        ok = ok && format->pb->error >= 0;
    } else if (format->pb) {
        avio_flush(format->pb);
    }
    av_packet_free(&packet);
    if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    } else {
        av_free(buffer);
    }
    avformat_free_context(format);
    return ok;
}

bool HostMuxer::StoredAspect(int32_t* num, int32_t* den) const
{
    if (!fContainer || !fClosed || !fRegular || fStandardOutput || fHeld.Chunks() == 0)
        return false;
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* input = nullptr;
    bool found = false;
    if (avformat_open_input(&input, fLocal.c_str(), nullptr, nullptr) >= 0) {
        for (unsigned i = 0; i < input->nb_streams && !found; i++) {
            const AVStream* stream = input->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->sample_aspect_ratio.num > 0 &&
                stream->sample_aspect_ratio.den > 0) {
                *num = stream->sample_aspect_ratio.num;
                *den = stream->sample_aspect_ratio.den;
                found = true;
            }
        }
        avformat_close_input(&input);
    }
    av_log_set_level(level);
    return found;
}

std::string HostMuxer::Left() const
{
    if (!fFailed || !fOpened || fStandardOutput || !fRegular)
        return "";
    const int64_t held = fFound >= 0 ? fFound : fHeld.Chunks();
    // Whether an earlier file at the name is gone: replaced in place, or by
    // the file aside.
    const bool replaced = fExisted && !fRemoved && (fAside.empty() || fPlaced);
    const std::string earlier = replaced ? "; it replaced the earlier " + fPath : "";
    if (held == 0 && !replaced) {
        const std::string what = fExisted && !fRemoved ? "it was left as it was" : "it was removed";
        if (fMp4 && !fSamples.empty())
            return "the " + HostConsole_Count(int64_t(fSamples.size()), "picture", "pictures") + " written into " +
                   fPath + " found no room for the index an MP4 file writes last, without which no reader finds "
                   "them, so " + (fExisted && !fRemoved ? "the earlier " + fPath + " was left as it was" : what);
        return "no whole picture reached " + fPath + ", so " + what;
    }
    if (held == 0)
        return fPath + " holds no picture" + earlier;
    const std::string room =
        fGivenUp > 0 ? " (the index written at the cut took the room of the last " +
                           HostConsole_Count(fGivenUp, "picture", "pictures") + " written)"
                     : "";
    return fPath + " holds " + HostEncode_Held(fHeld, held) + room + earlier;
}

std::string HostEncode_Held(const HostEncodeTally& held, int64_t chunks)
{
    if (held.placeholders == 0 || chunks != held.Chunks())
        return HostConsole_Count(chunks, "picture", "pictures");
    return HostConsole_Count(chunks - held.placeholders, "picture", "pictures") + " and " +
           HostConsole_Count(held.placeholders, "first-pass placeholder", "first-pass placeholders");
}

int64_t HostEncode_StartTime(int64_t frame, int32_t rateNum, int32_t rateDen)
{
    // frame x 1000000 x den / num in 128 bits of intermediate precision.
    return av_rescale(frame, int64_t(1000000) * rateDen, rateNum);
}

const char kY4MSignature[] = "YUV4MPEG2 ";

HostInput::~HostInput()
{
    if (fFile && fOwned)
        std::fclose(fFile);
}

bool HostInput::Open(const std::string& path, std::string* error)
{
    fName = path == "-" ? "standard input" : path;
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
    struct stat info {};
    const bool known = fstat(fileno(fFile), &info) == 0;
    // A directory opens, but reads fail: it is no input.
    if (known && S_ISDIR(info.st_mode)) {
        *error = "cannot open " + path + ": " + std::strerror(EISDIR);
        return false;
    }
    if (known && S_ISREG(info.st_mode))
        fSize = int64_t(info.st_size);
    return true;
}

bool HostInput::StartsWith(const char* text)
{
    const size_t n = std::strlen(text);
    // Once a signal came, a read that it cut short is not tried again.
    while (fAhead.size() - fAheadAt < n && HostSignals_Caught() == 0) {
        const int c = std::fgetc(fFile);
        if (c == EOF)
            break;
        fAhead.push_back(char(c));
    }
    return fAhead.compare(fAheadAt, n, text) == 0;
}

size_t HostInput::Read(uint8_t* to, size_t n)
{
    size_t got = std::min(n, fAhead.size() - fAheadAt);
    std::memcpy(to, fAhead.data() + fAheadAt, got);
    fAheadAt += got;
    if (got < n && HostSignals_Caught() == 0)
        got += std::fread(to + got, 1, n - got, fFile);
    fPosition += int64_t(got);
    return got;
}

bool HostInput::SeekTo(int64_t position)
{
    if (fSize < 0 || position < 0 || position > fSize || fseeko(fFile, off_t(position), SEEK_SET) != 0)
        return false;
    fAhead.clear();
    fAheadAt = 0;
    fPosition = position;
    return true;
}

bool HostInput::IsEmpty()
{
    // A byte read ahead tells.
    StartsWith(" ");
    return fPosition == 0 && fAhead.empty();
}

bool HostInput::ReadRows(uint8_t* to, size_t pitch, size_t width, size_t rows, size_t* got)
{
    for (size_t y = 0; y < rows; y++) {
        const size_t n = Read(to + y * pitch, width);
        *got += n;
        if (n != width)
            return false;
    }
    return true;
}

int HostInput::Get()
{
    const int c = fAheadAt < fAhead.size() ? static_cast<unsigned char>(fAhead[fAheadAt++])
                  : HostSignals_Caught() != 0 ? EOF
                                              : std::fgetc(fFile);
    fPosition += c != EOF;
    return c;
}

bool HostInput::Failed() const
{
    return std::ferror(fFile) != 0;
}

bool Y4MReader::Open(const std::string& path, std::string* error, bool quiet)
{
    return fOwnInput.Open(path, error) && Open(&fOwnInput, error, quiet);
}

bool Y4MReader::Open(HostInput* input, std::string* error, bool quiet)
{
    fInput = input;
    if (!ReadHeader(error))
        return false;
    fFirstPicture = fInput->Position();
    // The encoder codes whole pictures: a person who marked the input
    // interlaced is told once that its fields are not kept apart.
    if (!fInterlace.empty() && !quiet)
        std::fprintf(stderr,
                     "kelo-host: note: %s is marked interlaced (%s): its pictures are coded as progressive "
                     "frames\n",
                     fInput->Name().c_str(), fInterlace.c_str());
    // A file of whole pictures, each after a bare FRAME line, holds its
    // size's worth; the count of any other is known only at its end.
    const int64_t size = fInput->FileSize(), each = int64_t(PictureBytesInFile() + 6);
    if (size >= 0 && (size - fInput->Position()) % each == 0)
        fPicturesInFile = (size - fInput->Position()) / each;
    return true;
}

bool Y4MReader::SeekPicture(int64_t index)
{
    if (fPicturesInFile < 0 || index < 0 || index > fPicturesInFile ||
        !fInput->SeekTo(fFirstPicture + index * int64_t(PictureBytesInFile() + 6)))
        return false;
    fRead = index;
    return true;
}

bool Y4MReader::ReadHeader(std::string* error)
{
    const std::string& name = fInput->Name();
    if (!fInput->StartsWith(kY4MSignature) && !fInput->IsEmpty()) {
        fNotY4M = true;
        *error = name + " is not a YUV4MPEG2 file (it does not start with \"YUV4MPEG2 \")";
        return false;
    }
    std::string header;
    bool cut = false;
    if (!ReadLine(fInput, 4096, &header, &cut)) {
        *error = name + (header.size() >= 4096 ? ": the y4m header is longer than 4096 bytes"
                         : header.empty()      ? " is empty"
                                               : ": the y4m header has no end of line");
        return false;
    }
    std::vector<std::string> tokens;
    for (size_t at = 10; at < header.size();) {
        size_t end = header.find(' ', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string token = header.substr(at, end - at);
        at = end + 1;
        if (token.empty())
            continue;
        // Each tag but the comments (X) is given once: of two values, the
        // one read would be a guess.
        const std::string* earlier = nullptr;
        for (const std::string& seen : tokens)
            if (seen[0] == token[0] && token[0] != 'X')
                earlier = &seen;
        if (earlier != nullptr) {
            *error = name + ": " + Escaped(token) + ": the y4m header gives " + token[0] + " twice (" +
                     Escaped(*earlier) + " before it)";
            return false;
        }
        tokens.push_back(token);
        if (!ReadToken(token, error)) {
            *error = name + ": " + Escaped(token) + ": " + *error;
            return false;
        }
    }
    if (!fHaveWidth || !fHaveHeight) {
        *error = name + ": the y4m header gives no picture " + (fHaveWidth ? "height (H)" : "width (W)");
        return false;
    }
    return true;
}

bool Y4MReader::ReadToken(const std::string& token, std::string* error)
{
    int64_t value = 0;
    const char* rest = token.c_str() + 1;
    if (token[0] == 'W' || token[0] == 'H') {
        if (!HeaderNumber(rest, token.size() - 1, 1, 8191, &value)) {
            *error = std::string("the picture ") + (token[0] == 'W' ? "width" : "height") + " runs from 1 to 8191";
            return false;
        }
        (token[0] == 'W' ? fWidth : fHeight) = int32_t(value);
        (token[0] == 'W' ? fHaveWidth : fHaveHeight) = true;
    } else if (token[0] == 'F') {
        const char* colon = std::strchr(rest, ':');
        int64_t num = 0, den = 0;
        if (!colon || !HeaderNumber(rest, size_t(colon - rest), 1, INT32_MAX, &num) ||
            !HeaderNumber(colon + 1, std::strlen(colon + 1), 1, INT32_MAX, &den)) {
            *error = "the rate is F followed by two whole numbers from 1 to " + std::to_string(INT32_MAX) +
                     ", as in F25:1";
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
            *error = "only 8-bit 4:2:0 pictures are read (C420, C420jpeg, C420paldv, C420mpeg2); convert with "
                     "ffmpeg -i IN -pix_fmt yuv420p OUT.y4m";
            return false;
        }
    } else if (token[0] == 'A') {
        const char* colon = std::strchr(rest, ':');
        int64_t width = 0, height = 0;
        if (!colon || !HeaderNumber(rest, size_t(colon - rest), 0, INT32_MAX, &width) ||
            !HeaderNumber(colon + 1, std::strlen(colon + 1), 0, INT32_MAX, &height)) {
            *error = "the pixel aspect ratio is A followed by two whole numbers, as in A16:11 (A0:0: unknown)";
            return false;
        }
        const bool known = width > 0 && height > 0;
        fAspectWidth = known ? int32_t(width) : 0;
        fAspectHeight = known ? int32_t(height) : 0;
    } else if (token == "It" || token == "Ib" || token == "Im") {
        fInterlace = token;
    } else if (token[0] == 'I' && token != "Ip" && token != "I?") {
        *error = "the interlacing is Ip (progressive), It or Ib (the top or bottom field first), Im (mixed) or I? "
                 "(unknown)";
        return false;
    }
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
    const std::string which = "picture " + std::to_string(fRead) + " of " + fInput->Name();
    // A FRAME line with its parameters and end of line takes at most 80
    // bytes, as other y4m readers hold too: a longer one is refused, not
    // taken for the picture after it. A byte more is read, so that a line
    // the input ends in is not taken for a longer one.
    const size_t longest = 79;
    std::string marker;
    bool cut = false;
    if (!ReadLine(fInput, longest + 1, &marker, &cut)) {
        if (!cut && !fInput->Failed()) {
            if (fRead == 0)
                *message = fInput->Name() + " holds no picture: its y4m header is all it holds";
            return kEnd;
        }
        if (fInput->Failed()) {
            *message = "cannot read " + which + ": " + std::strerror(errno);
            return kError;
        }
        if (marker.size() <= longest && std::strncmp(marker.c_str(), "FRAME", marker.size()) == 0) {
            *message = which + " is cut off inside its FRAME marker; it is not coded";
            return kShortEnd;
        }
    }
    if (marker.size() > longest && marker.compare(0, 5, "FRAME") == 0) {
        *message = which + ": its FRAME line runs past 80 bytes (\"" + Escaped(marker.substr(0, 16)) +
                   "...\"), longer than y4m readers take; it is not coded";
        return kError;
    }
    if (marker.compare(0, 5, "FRAME") != 0 || (marker.size() > 5 && marker[5] != ' ')) {
        *message = which + ": expected a FRAME marker, found \"" + Escaped(marker.substr(0, 16)) + "\"" +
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
    if (!fInput->ReadRows(p, rowBytes, w, h, &got) ||
        !fInput->ReadRows(p + rowBytes * h, rowBytes / 2, cw, 2 * ch, &got)) {
        if (fInput->Failed()) {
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
    if (result == Y4MReader::kEnd && !message.empty()) {
        std::fprintf(stderr, "kelo-host: %s\n", message.c_str());
    } else if (result == Y4MReader::kShortEnd) {
        std::fprintf(stderr, "kelo-host: warning: %s\n", message.c_str());
    } else if (result == Y4MReader::kError) {
        Host_Fail("%s", message.c_str());
        *failed = true;
    }
    return false;
}

bool HostEncode_Close(HostMuxer* muxer)
{
    std::string error;
    const bool closed = muxer->Close(&error);
    if (!closed && !error.empty())
        Host_Fail("%s", error.c_str());
    return closed;
}

int HostEncode_Finish(HostMuxer* muxer, const std::string& path, bool failed)
{
    const bool closed = HostEncode_Close(muxer);
    const int status = HostSignals_Caught() != 0 ? HostSignals_ExitStatus() : failed || !closed ? 1 : 0;
    if (status != 0 && closed && muxer->Writes())
        std::fprintf(stderr, "kelo-host: %s: %s holds %s\n", HostSignals_Caught() != 0 ? "interrupted" : "stopped",
                     HostEncode_StandardOutput(path) ? "standard output" : path.c_str(),
                     HostEncode_Held(muxer->Held(), muxer->Held().Chunks()).c_str());
    // After a failed write: what the file holds of what was coded.
    const std::string left = closed ? "" : muxer->Left();
    if (!left.empty())
        std::fprintf(stderr, "kelo-host: stopped: %s\n", left.c_str());
    return status;
}

bool HostEncode_OutputNamed(const std::string& path, std::initializer_list<const char*> extensions)
{
    if (path == "/dev/null")
        return true;
    for (const char* extension : extensions)
        if (EndsWith(path, extension))
            return true;
    return false;
}

void HostEncodeTally::Add(int32_t type, int32_t qp, int64_t size)
{
    bytes += size;
    type = type >= VOP_I && type <= VOP_B ? type : VOP_NOT_CODED;
    vops[type]++;
    if (type != VOP_NOT_CODED) {
        qpSum += qp;
        qpMax = std::max(qpMax, qp);
        qps[std::clamp(qp, 0, 31)]++;
    }
}

void HostEncodeTally::Add(const HostVopCount& vop, int64_t size)
{
    if (vop.type < 0) {
        placeholders++;
        bytes += size;
    } else {
        Add(vop.type, vop.qp, size);
    }
    if (vop.rateSkip >= 0)
        rateSkips = std::max<int64_t>(rateSkips, 0) + vop.rateSkip;
    textureBits += vop.textureBits;
    otherBits += vop.otherBits;
}

double HostEncode_Kbps(int64_t bytes, int64_t pictures, int32_t rateNum, int32_t rateDen)
{
    const double seconds = double(pictures) * rateDen / rateNum;
    return seconds > 0 ? double(bytes) * 8.0 / seconds / 1000.0 : 0.0;
}

std::string HostEncode_Figures(const HostEncodeTally& tally, int32_t rateNum, int32_t rateDen)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%" PRId64 " bytes, %.1f kbit/s at %d/%d fps; I %" PRId64 " P %" PRId64 " B %" PRId64
                  " skipped %" PRId64 "; mean QP %.2f of the coded VOPs",
                  tally.bytes, HostEncode_Kbps(tally.bytes, tally.pictures, rateNum, rateDen), int(rateNum),
                  int(rateDen), tally.vops[VOP_I], tally.vops[VOP_P], tally.vops[VOP_B], tally.vops[VOP_NOT_CODED],
                  tally.Coded() ? double(tally.qpSum) / double(tally.Coded()) : 0.0);
    return text;
}

namespace {

// The pixel aspect ratios aspect_ratio_info names by the codes 1 to 5.
const int32_t kNamedAspects[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};

// A reader of size bytes at data from byte at on; bits past the end read as
// zero, so no header can run away.
BitStream ReaderAt(const uint8_t* data, size_t size, size_t at)
{
    const size_t bytes = std::min<size_t>(size, UINT32_MAX / 8 - 8);
    return BitStream{const_cast<uint8_t*>(data), uint32_t(std::min(at, bytes) * 8), 0, uint32_t(bytes * 8), 0};
}

// The first VOP header of a chunk; false when the chunk holds none.
bool ReadVop(const uint8_t* chunk, size_t size, uint8_t timeIncrementBits, HostVopHeader* vop, int32_t* codingType)
{
    size_t at = 0;
    while (at + 4 < size &&
           !(chunk[at] == 0 && chunk[at + 1] == 0 && chunk[at + 2] == 1 && chunk[at + 3] == 0xB6))
        at++;
    if (at + 4 >= size)
        return false;
    // The whole chunk: at a slow rate modulo_time_base alone takes a bit for
    // every second between two pictures.
    BitStream bs = ReaderAt(chunk, size, at + 4);
    *codingType = int32_t(BitStream_GetBits(&bs, 2)) + 1;
    vop->type = *codingType;
    vop->seconds = 0;
    while (BitStream_GetBit(&bs) != 0)
        vop->seconds++;
    BitStream_GetBits(&bs, 1);  // marker
    vop->increment = int32_t(BitStream_GetBits(&bs, timeIncrementBits));
    BitStream_GetBits(&bs, 1);  // marker
    vop->qp = 0;
    if (BitStream_GetBit(&bs) == 0) {  // vop_coded
        vop->type = VOP_NOT_CODED;
        return !BitStream_Overrun(&bs);
    }
    if (vop->type == VOP_P)
        BitStream_GetBit(&bs);  // vop_rounding_type
    BitStream_GetBits(&bs, 3);  // intra_dc_vlc_thr
    vop->qp = int32_t(BitStream_GetBits(&bs, 5));
    return !BitStream_Overrun(&bs);
}

// The bits of vop_time_increment at a time base of resolution ticks a
// second: enough for resolution - 1, at least one.
uint8_t TimeIncrementBits(int32_t resolution)
{
    uint8_t bits = 1;
    while (bits < 16 && (int32_t(1) << bits) < resolution)
        bits++;
    return bits;
}

}  // namespace

bool HostEncode_ReadStreamHeaders(const uint8_t* data, size_t size, HostStreamHeaders* headers)
{
    for (size_t i = 0; i + 4 < size; i++) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20)
            continue;
        BitStream bs = ReaderAt(data, size, i + 4);
        BitStream_GetBits(&bs, 9);  // random_accessible_vol, video_object_type_indication
        uint32_t verid = 1;
        if (BitStream_GetBit(&bs)) {  // is_object_layer_identifier
            verid = BitStream_GetBits(&bs, 4);
            BitStream_GetBits(&bs, 3);  // priority
        }
        HostStreamHeaders read;
        const uint32_t aspect = BitStream_GetBits(&bs, 4);
        if (aspect >= 1 && aspect <= 5) {
            read.parWidth = kNamedAspects[aspect][0];
            read.parHeight = kNamedAspects[aspect][1];
        } else if (aspect == 15) {
            read.parWidth = int32_t(BitStream_GetBits(&bs, 8));
            read.parHeight = int32_t(BitStream_GetBits(&bs, 8));
            if (read.parWidth == 0 || read.parHeight == 0)
                read.parWidth = read.parHeight = 0;
        }
        if (BitStream_GetBit(&bs)) {    // vol_control_parameters
            BitStream_GetBits(&bs, 3);  // chroma_format, low_delay
            if (BitStream_GetBit(&bs))  // vbv_parameters
                BitStream_SkipBits(&bs, 79);
        }
        const uint32_t shape = BitStream_GetBits(&bs, 2);
        if (shape == 3 && verid != 1)
            BitStream_GetBits(&bs, 4);  // video_object_layer_shape_extension
        BitStream_GetBits(&bs, 1);      // marker
        read.timeResolution = int32_t(BitStream_GetBits(&bs, 16));
        BitStream_GetBits(&bs, 1);  // marker
        read.timeIncrementBits = TimeIncrementBits(read.timeResolution);
        if (BitStream_GetBit(&bs))  // fixed_vop_rate
            read.fixedIncrement = int32_t(BitStream_GetBits(&bs, read.timeIncrementBits));
        if (BitStream_Overrun(&bs) || read.timeResolution == 0)
            return false;
        *headers = read;
        return true;
    }
    return false;
}

bool HostWrittenStream::Take(const uint8_t* data, size_t size, HostVopHeader* vop, int64_t* ticks)
{
    if (!fHaveHeaders)
        fHaveHeaders = HostEncode_ReadStreamHeaders(data, size, &fHeaders);
    int32_t codingType = 0;
    if (!fHaveHeaders || !ReadVop(data, size, fHeaders.timeIncrementBits, vop, &codingType))
        return false;
    // A decoder's time line: a reference VOP counts its seconds on from the
    // reference before it, a B-VOP from the past one of its two references.
    const int64_t resolution = fHeaders.timeResolution;
    if (codingType != VOP_B) {
        fPastSeconds = fSeconds;
        fSeconds += vop->seconds;
        *ticks = fSeconds * resolution + vop->increment;
    } else {
        *ticks = (fPastSeconds + vop->seconds) * resolution + vop->increment;
    }
    return true;
}

void HostWrittenStream::Shown(int64_t display, int64_t ticks)
{
    if (fFirstDisplay < 0 || display < fFirstDisplay) {
        fFirstDisplay = display;
        fFirstTicks = ticks;
    }
    if (display > fLastDisplay) {
        fLastDisplay = display;
        fLastTicks = ticks;
    }
}

bool HostWrittenStream::Rate(int64_t* num, int64_t* den) const
{
    if (!fHaveHeaders)
        return false;
    int64_t n = fHeaders.timeResolution, d = fHeaders.fixedIncrement;
    if (d <= 0) {
        if (fLastDisplay <= fFirstDisplay || fLastTicks <= fFirstTicks)
            return false;
        n *= fLastDisplay - fFirstDisplay;
        d = fLastTicks - fFirstTicks;
    }
    const int64_t common = std::gcd(n, d);
    *num = n / common;
    *den = d / common;
    return true;
}

bool HostEncode_AspectCode(int32_t width, int32_t height, int32_t* code, int32_t* codeWidth, int32_t* codeHeight)
{
    if (width < 1 || height < 1)
        return false;
    // FFmpeg's reduction, the best ratio of terms up to 255; past 255:1
    // (or 1:255) it leaves a term of 0, which the headers forbid.
    int num = 0, den = 0;
    const bool exact = av_reduce(&num, &den, width, height, 255) != 0;
    *codeWidth = num == 0 ? 1 : den == 0 ? 255 : num;
    *codeHeight = num == 0 ? 255 : den == 0 ? 1 : den;
    for (int32_t named = 1; named <= 5; named++) {
        if (*codeWidth == kNamedAspects[named][0] && *codeHeight == kNamedAspects[named][1]) {
            *code = named;
            return true;
        }
    }
    *code = 15;
    return exact;
}

bool HostEncode_StandardOutput(const std::string& path)
{
    return path == "-" || path == "pipe:" || path == "pipe:1";
}

namespace {

constexpr auto& Count = HostConsole_Count;

// Why the tally's skipped pictures were skipped, in words.
std::string SkipReasons(const HostEncodeTally& tally, const HostEncodeSettings& settings)
{
    const std::string still = "nothing needed coding (the same as the picture before at the QP in force)";
    std::string overran = "the constant bit rate's buffer ran over";
    if (tally.qpMax >= settings.maxQuant && settings.maxQuant < 31)
        overran += " at QP " + std::to_string(tally.qpMax) + ", the highest quantiser allowed (" +
                   settings.maxQuantOption + " raises it)";
    else if (tally.qpMax >= settings.maxQuant)
        overran += " at QP 31, the coarsest quantiser there is";
    else
        overran += " with the coded VOPs at QP " + std::to_string(tally.qpMax) + " at most";
    const int64_t skipped = tally.vops[VOP_NOT_CODED];
    if (tally.rateSkips < 0)
        return settings.mode == ONEPASS_BITRATE_CBR ? overran + ", or " + still : still;
    std::string reasons;
    if (tally.rateSkips > 0)
        reasons = std::to_string(tally.rateSkips) + " because " + overran;
    if (skipped > tally.rateSkips)
        reasons += (reasons.empty() ? "" : "; ") + std::to_string(skipped - tally.rateSkips) + " because " + still;
    return reasons;
}

}  // namespace

namespace {

// Why --bframes coded no B-VOP, of the causes the settings and the input
// show; the frame-type rule's threshold when none of them held (its figures
// stay inside the encoder, so the rule is said as it stands).
std::string NoBReason(const HostEncodeTally& tally, const HostEncodeSettings& settings)
{
    // A B-VOP needs a later reference that is not a key frame, and the
    // frame-type rule places B-VOPs in runs of up to two.
    if (settings.keySpan <= 2) {
        const std::string span =
            settings.keySpan == 0   ? " makes every picture a key frame"
            : settings.keySpan == 1 ? " makes every second picture a key frame"
                                    : " leaves room for a B-VOP only right after a key frame and with a P-VOP after "
                                      "it, and where the frame-type rule chose two B-VOPs in a row the next key frame "
                                      "made them P-VOPs";
        return settings.keySpanOption + span + ", and a B-VOP needs a later reference that is not a key frame: key "
               "frames at least 4 pictures apart (" + settings.keySpanForB + ") leave room for the runs of two "
               "B-VOPs the frame-type rule places";
    }
    if (settings.bOutOfReach)
        return "at this frame rate two pictures lie more than " + std::to_string(kCompressLongestBDistance) +
               " ticks of the stream's time base apart, farther than decoders reach between the two references "
               "of a B-VOP, so every picture is a reference";
    if (tally.pictures < 3)
        return "a B-VOP needs a later picture to predict from, and the input has " +
               Count(tally.pictures, "picture", "pictures");
    return "the frame-type rule places a B-VOP only where the pre-pass finds few intra macroblocks and an average "
           "cost per macroblock of at most 500 (250 right after another B-VOP), and on these pictures it found more "
           "(detailed or fast motion)";
}

// A rate mode more than 10% off its target says so, with the rate reached
// and the target. Where more than half of the coded VOPs sat at the
// quantiser bound on that side (abr and cbr keep to --min-quant..
// --max-quant), the bound held the rate, and the option that moves it is
// named.
void RateNote(const HostEncodeTally& tally, const HostEncodeSettings& settings)
{
    const bool bounded = settings.mode == ONEPASS_BITRATE_ABR || settings.mode == ONEPASS_BITRATE_CBR;
    const double kbps = HostEncode_Kbps(tally.bytes, tally.pictures, settings.rateNum, settings.rateDen);
    if (!(bounded || settings.mode == TWOPASS_SECOND) || settings.targetKbps <= 0 || tally.pictures == 0)
        return;
    const double off = kbps / settings.targetKbps - 1.0;
    if (std::fabs(off) <= 0.10)
        return;
    const bool over = off > 0;
    std::fprintf(stderr, "kelo-host: note: the stream came out at %.1f kbit/s, %.0f%% %s the target of %.1f kbit/s",
                 kbps, std::fabs(off) * 100.0, over ? "above" : "below", settings.targetKbps);
    const int32_t bound = over ? settings.maxQuant : settings.minQuant;
    int64_t atBound = 0;
    for (int32_t qp = 0; qp < 32; qp++)
        if (over ? qp >= bound : qp <= bound)
            atBound += tally.qps[qp];
    if (bounded && tally.Coded() > 0 && atBound * 2 > tally.Coded()) {
        const std::string moves = over ? (bound < 31 ? settings.maxQuantOption + " raises it" : "the coarsest there is")
                                       : (bound > 1 ? settings.minQuantOption + " lowers it" : "the finest there is");
        std::fprintf(stderr, ": %.0f%% of the coded VOPs sat at QP %d, the %s quantiser allowed (%s)",
                     double(atBound) * 100.0 / double(tally.Coded()), int(bound), over ? "coarsest" : "finest",
                     moves.c_str());
    }
    std::fputc('\n', stderr);
}

std::string RateText(int64_t num, int64_t den)
{
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace

void HostEncode_Notes(const HostEncodeTally& tally, const HostEncodeSettings& settings, const HostMuxer& muxer,
                      const HostWrittenStream& written, const std::string& output)
{
    const int64_t skipped = tally.vops[VOP_NOT_CODED];
    if (skipped > 0)
        std::fprintf(stderr, "kelo-host: note: %s skipped (a decoder shows the picture before again): %s\n",
                     Count(skipped, "picture was", "pictures were").c_str(), SkipReasons(tally, settings).c_str());
    // A first pass's file of placeholders tells nothing of the types coded.
    if (settings.bframes && tally.vops[VOP_B] == 0 && tally.Coded() > 0 && tally.placeholders == 0)
        std::fprintf(stderr, "kelo-host: note: %s allows B-VOPs and none was coded: %s\n", settings.bframesOption,
                     NoBReason(tally, settings).c_str());
    // A pass cut short (a failed write, a signal) is no rate reached.
    if (!muxer.WriteFailed() && HostSignals_Caught() == 0)
        RateNote(tally, settings);
    // What the stream's own headers say, which a raw stream's reader has
    // only: its rate and its pixel shape.
    int64_t num = 0, den = 0;
    if (written.Rate(&num, &den) && num * settings.rateDen != den * settings.rateNum)
        std::fprintf(stderr, "kelo-host: note: the stream's headers time its pictures at %s fps, not at the input's "
                     "%d/%d fps%s%s\n",
                     RateText(num, den).c_str(), int(settings.rateNum), int(settings.rateDen),
                     settings.rateWhy.c_str(), muxer.Container() ? "; the container's time stamps keep the input's" : "");
    const HostStreamHeaders* headers = written.Headers();
    if (headers != nullptr && settings.parWidth > 0 &&
        int64_t(settings.parWidth) * headers->parHeight != int64_t(settings.parHeight) * headers->parWidth) {
        // What the container says, where it says more than the stream.
        std::string container;
        int32_t num = 0, den = 0;
        if (muxer.StoredAspect(&num, &den) && int64_t(num) * headers->parHeight != int64_t(den) * headers->parWidth)
            container = int64_t(num) * settings.parHeight == int64_t(den) * settings.parWidth
                            ? "; the container carries " + std::to_string(num) + ":" + std::to_string(den) + " itself"
                            : "; the container says " + std::to_string(num) + ":" + std::to_string(den);
        std::fprintf(stderr, "kelo-host: note: the input's pixel aspect ratio is %d:%d and the stream's headers say "
                     "%s%s%s\n",
                     int(settings.parWidth), int(settings.parHeight),
                     headers->parWidth > 0 ? (std::to_string(headers->parWidth) + ":" +
                                              std::to_string(headers->parHeight)).c_str()
                                           : "none",
                     settings.aspectWhy.c_str(), container.c_str());
    }
    const HostEncodeTally& held = muxer.Held();
    // Where the pass is kept: its log, when it holds a record of each
    // picture coded (of the first pictures only, when the pass stopped
    // early).
    const std::string& log = settings.passLog;
    const std::string none = "its log " + log + " holds no record of the pass" +
                             (settings.passLogRemoved ? ", so it was removed"
                              : settings.passLogKept  ? ", so the earlier " + log + " was left as it was"
                                                      : "");
    const std::string kept =
        settings.passRecords == tally.pictures && tally.placeholders == 0
            ? (settings.passCut ? "its log " + log + " holds the first " +
                                      Count(settings.passRecords, "picture", "pictures") + " only"
                                : "the log holds the pass")
        : settings.passRecords == -2 ? "no log " + log + " was written"
        : settings.passRecords < 0 ? "its log " + log + " is no file and keeps no record of the pass"
        : settings.passRecords > 0 ? "its log " + log + " holds " + Count(settings.passRecords, "record", "records")
        : none;
    const bool fileNote = settings.mode == TWOPASS_FIRST && !settings.fullFirstPass && muxer.Writes() &&
                          held.Chunks() > 0;
    // A pass stopped early has a log for its first pictures, which a second
    // pass of as many takes; a log that kept no record is said too where no
    // file's note says it.
    if (settings.mode == TWOPASS_FIRST && settings.passCut && settings.passRecords > 0)
        std::fprintf(stderr, "kelo-host: note: the first pass stopped early: its log %s holds the first %s only, "
                     "which a second pass of as many takes (--frames %" PRId64 ")\n",
                     log.c_str(), Count(settings.passRecords, "picture", "pictures").c_str(), settings.passRecords);
    else if (settings.mode == TWOPASS_FIRST && !fileNote && (settings.passLogRemoved || settings.passLogKept))
        std::fprintf(stderr, "kelo-host: note: %s\n", none.c_str());
    if (fileNote)
        std::fprintf(stderr,
                     "kelo-host: note: %s is a first-pass file, not for playing: it holds %s whole%s, %" PRId64
                     " bytes (%s)%s\n",
                     HostEncode_StandardOutput(output) ? "standard output" : output.c_str(),
                     Count(held.vops[VOP_NOT_CODED] + held.Coded(), "picture", "pictures").c_str(),
                     held.placeholders > 0
                         ? (" and " + Count(held.placeholders, "one-byte placeholder", "one-byte placeholders")).c_str()
                         : "",
                     held.bytes, kept.c_str(),
                     settings.fullFirstPassOption.empty()
                         ? "; -o /dev/null or no -o writes none"
                         : ("; " + settings.fullFirstPassOption + " writes the whole stream").c_str());
    // A file written aside took the name from the earlier file, which its
    // other names keep.
    HostFiles_SayOtherNames(HostEncode_StandardOutput(output) ? "standard output" : output, muxer.OtherNamesKept());
    HostFiles_SayOtherNames("first-pass log " + log, settings.passLogOtherNames);
}

bool HostEncode_CheckLogFile(int32_t mode, const std::string& log, std::string* error)
{
    if (mode == TWOPASS_SECOND) {
        std::FILE* file = std::fopen(log.c_str(), "rb");
        if (!file) {
            *error = "the second pass needs the first pass's log, and " + log + " cannot be read (" +
                     std::strerror(errno) + "): run the first pass with it first (--via library --mode pass1 --log " +
                     log + ", or --panel mode=pass1,log=" + log + ")";
            return false;
        }
        std::fclose(file);
    }
    if (mode == TWOPASS_FIRST) {
        // The first pass writes its log at the first picture; an unwritable
        // name is said now, not as a failed picture.
        struct stat info {};
        const bool existed = stat(log.c_str(), &info) == 0;
        std::FILE* file = std::fopen(log.c_str(), "ab");
        if (!file) {
            *error = "cannot write the first-pass log " + log + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(file);
        if (!existed)
            std::remove(log.c_str());
    }
    return true;
}

std::string HostEncode_LogFault(const std::string& log, int32_t width, int32_t height, int64_t pictures,
                                uint64_t* recordsRead)
{
    // The library's own reading of the log, in a context of the pictures'
    // size: the records are checked against it.
    Codec_Startup();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, width, height, width, height);
    VantoPrefs* prefs = Prefs_New();
    int32_t status = kLogNoMemory;
    uint64_t records = 0;
    if (ctx && prefs) {
        prefs->encoderMode = TWOPASS_SECOND;
        prefs->dataRate = 1;
        std::snprintf(prefs->dualPassFileName, sizeof prefs->dualPassFileName, "%s", log.c_str());
        if (Prefs_ApplyToParams(prefs, ctx) == 0) {
            ctx->prefs.frameBytes = 1;
            status = DualPass_Init(ctx);
            records = ctx->encoder.logFrameCount;
        }
    }
    Prefs_Delete(prefs);
    Params_Destroy(ctx);
    Codec_Shutdown();
    if (status == kLogOK && pictures > 0 && uint64_t(pictures) > records)
        status = kLogShorterThanInput;
    if (recordsRead != nullptr)
        *recordsRead = records;
    return status == kLogOK ? "" : HostStatus_Log(status);
}

std::string HostEncode_CheckLog(const std::string& path, const std::string& log, int32_t width, int32_t height,
                                int64_t pictures, int64_t picturesInFile, const std::string& input)
{
    uint64_t records = 0;
    const std::string fault = HostEncode_LogFault(path, width, height, pictures, &records);
    // A longer log is another input's: the second pass would plan for
    // pictures this one does not have.
    if (fault.empty() && picturesInFile >= 0 && records > uint64_t(picturesInFile))
        return "the second pass cannot use the first-pass log " + log + ": it holds " +
               Count(int64_t(records), "record", "records") + " and " + input + " " +
               Count(picturesInFile, "picture", "pictures") + "; the second pass plans "
               "from the log of its own input's first pass (run the first pass over " + input + ")";
    if (fault.empty())
        return "";
    std::string error = "the second pass cannot use the first-pass log " + log + ": " + fault;
    if (pictures > 0 && uint64_t(pictures) > records && records > 0)
        error += ": " + input + " holds " + Count(pictures, "picture", "pictures") + ", the log " +
                 Count(int64_t(records), "record", "records") + " (--frames " + std::to_string(records) +
                 (records == 1 ? " codes the first)" : " codes the first " + std::to_string(records) + ")");
    return error;
}

HostSkippedVops HostEncode_SkippedVops(const VantoParams* ctx)
{
    return DualPass_SkippedForm(ctx);
}

HostSkippedVops HostEncode_SkippedVops(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
                                       const VantoPrefs* prefs)
{
    HostSkippedVops form;
    Codec_Startup();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, width, height, width, height);
    if (ctx) {
        // The settings' options as the library rewrites them, and the time
        // base it takes for the rate (25 a second for one it cannot hold).
        Prefs_ApplyToParams(prefs, ctx);
        Compress_SetFrameRate(ctx, rateNum, rateDen);
        form = HostEncode_SkippedVops(ctx);
    }
    Params_Destroy(ctx);
    Codec_Shutdown();
    return form;
}

namespace {

// Below this many times the estimate of a second pass's least rate from
// its log alone, a target may be out of reach, and the input's first
// pictures are coded to learn the pass's least (HostEncode_LeastSample).
constexpr double kSampleUnder = 4.0;
// Under this many times the least rate of a second pass, as sampled, a
// target may yet be out of reach.
constexpr double kNearLeast = 1.2;
// The coarsest QP of a second pass.
constexpr int32_t kLeastQuant = 23;

// What a first-pass log tells of the pass that wrote it: its records by
// type (a skipped picture is a record of no bytes), the bytes coded, and
// the pass's quantisers, QP 2 and QP 4 for B-VOPs; with form, the bytes of
// the skipped pictures' VOPs too. False when it is no regular file
// (/dev/full, say, never ends) or cannot be read whole.
//
// The records come in coding order: a B-VOP after the reference it is
// shown before, so a reference's picture is its place in the log plus the
// B-VOPs right after it, and a skipped picture with B-VOPs after it is the
// reference they wait for.
//
// With least, each record's type, the bytes of its VOP at the coarsest
// quantisers a second pass uses as DualPass_LeastBytes has them, and for a
// skipped picture the bytes of its VOP, in the log's order.
struct LeastRecord {
    int32_t type;     // VOPMODE; VOP_NOT_CODED for a skipped picture
    double bytes;
    int64_t picture;  // its place in display order
};
bool LogTally(const std::string& path, HostEncodeTally* tally, const HostSkippedVops* form,
              std::vector<LeastRecord>* least = nullptr)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    struct stat info {};
    bool read = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    *tally = HostEncodeTally{};
    if (least)
        least->clear();
    DualPassSkipWalk walk;
    // A reference is counted when the walk settles it, but keeps its place.
    // A B-VOP is shown right before the picture after the reference it
    // follows: at its place less one; a reference after the B-VOPs that
    // follow it.
    const auto add = [&](const DualPassLogFrame& frame, int64_t skippedBytes, size_t place) {
        const int32_t type = frame.vopBytes == 0 ? int32_t(VOP_NOT_CODED) : int32_t(frame.type);
        tally->Add(type, type == VOP_B ? 4 : 2, int64_t(frame.vopBytes) + skippedBytes);
        tally->pictures++;
        if (least && form) {
            least->resize(std::max(least->size(), place + 1));
            const int64_t picture = frame.type == VOP_B ? int64_t(place) - 1 : walk.picture;
            (*least)[place] = {type, DualPass_LeastBytes(frame, *form) + double(skippedBytes), picture};
        }
    };
    DualPassLogFrame reference{};  // the record of the reference the walk has not settled
    int64_t skippedBytes = 0;
    uint8_t record[kDualPassLogRecordSize];
    for (int64_t n = read ? info.st_size / kDualPassLogRecordSize : 0; n > 0; n--) {
        if (std::fread(record, 1, sizeof record, file) != sizeof record) {
            read = false;
            break;
        }
        const DualPassLogFrame frame = DualPass_UnpackLogFrame(record);
        const size_t place = size_t(walk.place);
        if (!form || frame.type == VOP_B) {
            add(frame, 0, place);
            if (form)
                DualPass_SkipWalkFeed(&walk, *form, frame, &skippedBytes);
            else
                walk.place++;
            continue;
        }
        const int64_t settled = DualPass_SkipWalkFeed(&walk, *form, frame, &skippedBytes);
        if (settled >= 0)
            add(reference, skippedBytes, size_t(settled));
        reference = frame;
    }
    int64_t settled = -1;
    if (form && (settled = DualPass_SkipWalkEnd(&walk, *form, &skippedBytes)) >= 0)
        add(reference, skippedBytes, size_t(settled));
    std::fclose(file);
    return read;
}

}  // namespace

bool HostEncode_FirstPassTally(const std::string& log, int64_t vops, HostEncodeTally* tally,
                               const HostSkippedVops* form)
{
    HostEncodeTally pass;
    if (vops <= 0 || !LogTally(log, &pass, form) || pass.pictures != vops)
        return false;
    *tally = pass;
    return true;
}

std::string HostEncode_Speed(int64_t handed, int64_t counted, double seconds, const char* unit)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.1f %s/s", seconds > 0 ? double(handed) / seconds : 0.0, unit);
    return handed == counted ? text : std::to_string(handed) + " handed to the encoder at " + text;
}

bool HostEncode_LogExists(const std::string& log)
{
    struct stat info {};
    return stat(log.c_str(), &info) == 0;
}

void HostEncode_SettleFirstPassLog(HostLogFile* file, const std::string& name, bool existed, bool cut,
                                   HostEncodeSettings* settings)
{
    settings->passLog = name;
    settings->passCut = cut;
    const bool aside = file->Aside();
    settings->passRecords = file->Settle(kDualPassLogRecordSize);
    settings->passLogOtherNames = file->OtherNames();
    if (settings->passRecords != 0)
        return;
    if (aside) {
        settings->passLogRemoved = !existed;
        settings->passLogKept = existed;
        return;
    }
    settings->passLogRemoved = !existed && std::remove(file->Path().c_str()) == 0;
}

std::vector<HostSampledVop> HostEncode_LeastSample(const std::string& input, const VantoPrefs& prefs,
                                                   const std::vector<int64_t>& starts, int64_t pictures)
{
    std::vector<HostSampledVop> vops;
    struct stat info {};
    Y4MReader reader;
    std::string error;
    if (input == "-" || stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !reader.Open(input, &error, true))
        return vops;
    // Coded as a second pass codes at its least: the QP it does not go past
    // (B-VOPs by the B-VOP rule on it), without adaptive quantisation.
    VantoPrefs least = prefs;
    least.encoderMode = ONEPASS_QUALITY;
    least.constantQuality = kLeastQuant;
    least.options &= ~int32_t(kOptAdaptiveQuant);
    std::vector<uint8_t> picture;
    Codec_Startup();
    int64_t end = -1;  // the pictures coded so far run to here
    for (const int64_t start : starts) {
        if (start < end)
            continue;
        // The picture at start, read by going there, or else by reading the
        // pictures before it.
        if (!reader.SeekPicture(start)) {
            std::string message;
            while (reader.Read() < start && reader.Next(&picture, &message) == Y4MReader::kPicture) {
            }
            if (reader.Read() != start)
                break;
        }
        VantoParams* ctx =
            Params_Create(kKindEncoder, 0, reader.Width(), reader.Height(), reader.Width(), reader.Height());
        bool failed = !ctx || (Compress_SetFrameRate(ctx, reader.RateNum(), reader.RateDen()),
                               Prefs_ApplyToParams(&least, ctx)) != 0;
        const auto code = [&]() {
            failed = failed || Compress_Frame(ctx) != kStatusOK;
            const IPF* coded = ctx && !failed ? ctx->encoder.currentFrame : nullptr;
            if (coded && ctx->bytesUsed > 0)
                vops.push_back({start + coded->frameNumber, ctx->lastVopMode, ctx->bytesUsed});
        };
        for (int64_t read = 0; read < pictures && !failed; read++) {
            std::string message;
            if (reader.Next(&picture, &message) != Y4MReader::kPicture)
                break;
            ctx->pixelFormat = kPixI420;
            ctx->pixMap->base = picture.data();
            ctx->pixMap->rowBytes = reader.RowBytes();
            ctx->inputBytes = int64_t(picture.size());
            code();
        }
        // The pictures held back for B-VOP ordering.
        if (ctx)
            ctx->pixMap->base = nullptr;
        for (int32_t guard = 0; guard < 8 && !failed && ctx->bytesUsed != 0; guard++)
            code();
        Params_Destroy(ctx);
        end = reader.Read();
        if (failed) {
            vops.clear();
            break;
        }
    }
    Codec_Shutdown();
    return vops;
}

namespace {

// The pictures a second pass's least is learnt from: kSampleRun from each
// of up to kSampleRuns I-VOPs of the log spread over it, and from as many
// places spread evenly over the log (whose first picture, coded as an
// I-VOP, is left out where the log has another type).
constexpr int64_t kSampleRun = 12;
constexpr size_t kSampleRuns = 8;

std::vector<int64_t> SampleStarts(const std::vector<LeastRecord>& records)
{
    std::vector<int64_t> intra, starts;
    for (const LeastRecord& r : records)
        if (r.type == VOP_I)
            intra.push_back(r.picture);
    const int64_t n = int64_t(records.size());
    for (size_t k = 0; k < std::min(intra.size(), kSampleRuns); k++)
        starts.push_back(intra[k * intra.size() / std::min(intra.size(), kSampleRuns)]);
    for (size_t k = 0; k < kSampleRuns; k++)
        starts.push_back(std::max<int64_t>(n - kSampleRun, 0) * int64_t(k) / int64_t(kSampleRuns - 1));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

}  // namespace

double HostEncode_LeastKbps(const std::string& path, int32_t rateNum, int32_t rateDen, const HostSkippedVops& form,
                            const HostEncodeLeastSampler& sampler)
{
    HostEncodeTally pass;
    std::vector<LeastRecord> records;
    if (!LogTally(path, &pass, &form, &records) || pass.pictures == 0)
        return 0.0;
    // Each kind of picture of the sample against the estimate of its
    // records: the estimates of that kind are scaled by it. A sampled
    // picture counts where it is of the log's kind (a run's first picture
    // is coded as an I-VOP whatever the log's; a skipped one as a P-VOP).
    const auto kind = [](int32_t type) { return type == VOP_I ? 0 : type == VOP_B ? 2 : 1; };
    double coded[3] = {}, estimated[3] = {};
    if (sampler) {
        std::vector<const LeastRecord*> shown(records.size(), nullptr);
        for (const LeastRecord& r : records)
            if (r.picture >= 0 && r.picture < int64_t(shown.size()))
                shown[size_t(r.picture)] = &r;
        const std::vector<int64_t> starts = SampleStarts(records);
        for (const HostSampledVop& vop : sampler(starts, kSampleRun)) {
            const LeastRecord* r = vop.picture >= 0 && vop.picture < int64_t(shown.size()) ? shown[size_t(vop.picture)]
                                                                                          : nullptr;
            if (!r || r->type == VOP_NOT_CODED || kind(r->type) != kind(vop.type))
                continue;
            coded[kind(r->type)] += double(vop.bytes);
            estimated[kind(r->type)] += r->bytes;
        }
    }
    double least = 0.0;
    for (const LeastRecord& r : records) {
        const int32_t k = kind(r.type);
        least += r.type != VOP_NOT_CODED && estimated[k] > 0.0 ? r.bytes * coded[k] / estimated[k] : r.bytes;
    }
    return HostEncode_Kbps(int64_t(least), pass.pictures, rateNum, rateDen);
}

void HostEncode_WarnTargetOutOfReach(const std::string& path, const std::string& log, double targetKbps,
                                     int32_t rateNum, int32_t rateDen, const HostSkippedVops& form,
                                     const HostEncodeLeastSampler& sampler)
{
    HostEncodeTally pass;
    if (!LogTally(path, &pass, &form) || pass.pictures == 0)
        return;
    const double logKbps = HostEncode_Kbps(pass.bytes, pass.pictures, rateNum, rateDen);
    // The estimate from the log alone lands within a factor of about 1.6 of
    // where a pass ends, by the content; under kSampleUnder times it, runs
    // of the input coded as the pass codes them at its least (where the
    // input can be read again) bring it to within about a sixth.
    double leastKbps = HostEncode_LeastKbps(path, rateNum, rateDen, form, nullptr);
    const bool sampled = targetKbps <= logKbps && targetKbps < kSampleUnder * leastKbps && sampler;
    if (sampled)
        leastKbps = HostEncode_LeastKbps(path, rateNum, rateDen, form, sampler);
    // The pictures in which nothing needed coding keep their VOPs, whatever
    // the quantiser.
    const int64_t skipped = pass.vops[VOP_NOT_CODED];
    const std::string with =
        skipped == 0 ? ""
                     : "the VOPs of its " + Count(skipped, "skipped picture", "skipped pictures") +
                           " included, as this pass writes them";
    const std::string coarsest = "the pictures of the first pass that wrote " + log +
                                 " come to at the coarsest quantisers a second pass uses (QP 23, and no --max-quant" +
                                 (with.empty() ? "" : "; " + with + " at any quantiser") + ")";
    if (targetKbps > logKbps)
        std::fprintf(stderr,
                     "kelo-host: warning: the second pass aims at %.1f kbit/s, above the %.1f kbit/s of the first "
                     "pass that wrote %s%s; a second pass codes no picture finer than the first pass did, so the "
                     "stream will come out at about %.1f kbit/s or less\n",
                     targetKbps, logKbps, log.c_str(), with.empty() ? "" : (" (" + with + ")").c_str(), logKbps);
    else if (targetKbps < leastKbps)
        std::fprintf(stderr,
                     "kelo-host: warning: the second pass aims at %.1f kbit/s, below the about %.1f kbit/s that %s, "
                     "so the stream will come out at about %.1f kbit/s or more\n",
                     targetKbps, leastKbps, coarsest.c_str(), leastKbps);
    else if (sampled && targetKbps < kNearLeast * leastKbps)
        std::fprintf(stderr,
                     "kelo-host: warning: the second pass aims at %.1f kbit/s, near the about %.1f kbit/s that %s; "
                     "as that can be a sixth too low, the stream may come out above its target, at about %.1f "
                     "kbit/s or more\n",
                     targetKbps, leastKbps, coarsest.c_str(), leastKbps);
}

namespace {

bool RateMode(int32_t mode)
{
    return mode == ONEPASS_BITRATE_ABR || mode == ONEPASS_BITRATE_CBR || mode == TWOPASS_SECOND;
}

// The library's record from the options, as the add-on fills it from its
// settings.
void FillPrefs(const HostEncodeOptions& options, VantoPrefs* prefs)
{
    prefs->encoderMode = options.mode;
    prefs->constantQuality = options.quant;
    prefs->minQuality = options.minQuant;
    prefs->maxQuality = options.maxQuant;
    prefs->dataRate = options.kbps;
    prefs->dualPassQualityGoal = options.goal;
    prefs->dualPassSuppressLastFrames = options.creditsFrames;
    prefs->dualPassSuppressFraction = float(options.creditsPercent) / 100.0f;
    std::snprintf(prefs->dualPassFileName, sizeof prefs->dualPassFileName, "%s", options.log.c_str());
    prefs->maxKeyFrameSpan = options.keyint - 1;
    if (options.libraryDefaults) {
        // The record the add-on starts from: only the boxes it offers change.
        const int32_t boxes = kOptQuarterPel | kOptBVops | kOptAdaptiveQuant;
        prefs->options = (prefs->options & ~boxes) | (options.qpel ? kOptQuarterPel : 0) |
                         (options.bframes ? kOptBVops : 0) | (options.adaptiveQuant ? kOptAdaptiveQuant : 0);
        return;
    }
    prefs->speedVsQuality = -1;  // the options below as they stand
    prefs->quantizerType = options.mpegQuant ? kQuantMPEGDefault : kQuantH263;
    // Skipped pictures as VOPs of not-coded macroblocks, so that every
    // picture gives a decoder a picture.
    prefs->options = kOptACPred | kOptSubPel | (options.fourMV ? kOptFourMV : 0) | (options.qpel ? kOptQuarterPel : 0) |
                     (options.bframes ? kOptBVops : 0) | (options.adaptiveQuant ? kOptAdaptiveQuant : 0) |
                     (options.fullFirstPass ? kOptFirstPassFullOutput : 0);
}

// The library's encoder for the reader's pictures, set from the options;
// null with *error set when it cannot be made. *rateWhy: why the stream may
// be timed at another rate than the input's.
VantoParams* StartLibraryEncoder(const HostEncodeOptions& options, const Y4MReader& reader, std::string* error,
                                 std::string* rateWhy)
{
    const int32_t width = reader.Width(), height = reader.Height();
    Codec_Startup();
    VantoParams* ctx = Params_Create(kKindEncoder, 0, width, height, width, height);
    VantoPrefs* prefs = Prefs_New();
    int32_t applied = -1;
    if (ctx && prefs) {
        // The stream's own time stamps at the input's rate (a player of an
        // AVI file times the pictures by them); the summary says it when
        // they give another.
        *rateWhy = Compress_SetFrameRate(ctx, reader.RateNum(), reader.RateDen()) == kStatusOK
                       ? ": the stream's time base has terms of at most 65535, and this is the nearest rate that "
                         "fits"
                       : ": the stream's time base holds rates from 1/65535 to 65535 pictures a second only";
        FillPrefs(options, prefs);
        // The input's pixel shape, by its code where it has one, or the
        // nearest the headers hold.
        int32_t code = 1, width = 1, height = 1;
        if (reader.AspectWidth() > 0) {
            HostEncode_AspectCode(reader.AspectWidth(), reader.AspectHeight(), &code, &width, &height);
            prefs->aspectRatio = code;
            prefs->parWidth = width;
            prefs->parHeight = height;
        }
        applied = Prefs_ApplyToParams(prefs, ctx);
        *error = "the encoder refused the settings: " + HostStatus_Codec(applied);
    } else {
        *error = "no encoder for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
    }
    Prefs_Delete(prefs);
    if (applied != 0) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return nullptr;
    }
    return ctx;
}

// One encode through the library: codes the pictures, hands their VOPs to
// the muxer and counts them.
class LibraryEncode {
public:
    LibraryEncode(const HostEncodeOptions& options, VantoParams* ctx, HostMuxer* muxer, int32_t rateNum,
                  int32_t rateDen)
        : fOptions(options), fCtx(ctx), fMuxer(muxer),
          // The add-on's budget: the data rate over the frame rate, truncated.
          fFrameBytes(int32_t(std::min<int64_t>(int64_t(options.kbps) * 1000 / 8 * rateDen / rateNum, INT32_MAX)))
    {
    }

    ~LibraryEncode()
    {
        Params_Destroy(fCtx);
        Codec_Shutdown();
    }

    // Codes the reader's pictures up to --frames; false after a failure
    // said on standard error.
    bool CodeAll(Y4MReader* reader, HostProgress* progress)
    {
        std::vector<uint8_t> picture;
        bool failed = false;
        while (fOptions.maxFrames < 0 || pictures < fOptions.maxFrames) {
            std::string message;
            const Y4MReader::Result read = reader->Next(&picture, &message);
            if (!HostEncode_Take(read, message, &failed))
                break;
            fCtx->pixelFormat = kPixI420;
            fCtx->pixMap->base = picture.data();
            fCtx->pixMap->rowBytes = reader->RowBytes();
            fCtx->inputBytes = int64_t(picture.size());
            if (RateMode(fOptions.mode))
                fCtx->prefs.frameBytes = fFrameBytes;
            if (!Code("picture " + std::to_string(pictures) + " could not be encoded"))
                return false;
            pictures++;
            progress->Update(pictures);
        }
        return !failed;
    }

    // The pictures held back for B-VOP ordering, also after an interruption
    // or a fault of the input: the file gets every picture that was read.
    // After a failure of the encoder or of the file nothing more is coded.
    bool Drain()
    {
        if (fFailed)
            return false;
        fCtx->pixMap->base = nullptr;
        for (int guard = 0; guard < 8; guard++) {
            if (!Code("the held pictures could not be encoded"))
                return false;
            if (fCtx->bytesUsed == 0)
                break;
        }
        return true;
    }

    // Whether the stream's time base puts two pictures farther apart than
    // the references of a B-VOP may lie.
    bool BOutOfReach() const { return 2 * int64_t(fCtx->fixedTimeIncrement) > kCompressLongestBDistance; }

    int64_t pictures = 0;  // read from the input
    HostWrittenStream written;
    HostEncodeTally pass;  // a first pass's VOPs as coded

private:
    bool Code(const std::string& what)
    {
        // The system's reason for a log that could not be written is what
        // the library's last call into it left.
        errno = 0;
        const CodecStatus status = Compress_Frame(fCtx);
        const int reason = errno;
        if (status != kStatusOK) {
            Explain(what, status, reason);
            fFailed = true;
            return false;
        }
        fFailed = !Take();
        return !fFailed;
    }

    bool Take()
    {
        if (fCtx->bytesUsed <= 0)
            return true;
        const IPF* picture = fCtx->encoder.currentFrame;
        const int64_t pts = picture ? picture->frameNumber : fMuxer->Packets();
        const int32_t type = fCtx->lastVopMode;
        HostVopHeader vop;
        int64_t ticks = 0;
        // A first pass's placeholder holds no VOP.
        const bool whole = written.Take(fCtx->data, size_t(fCtx->bytesUsed), &vop, &ticks);
        if (whole)
            written.Shown(pts, ticks);
        if (pts == fOptions.qpMapPicture)
            PrintQuantMap(fCtx, pts);
        // What a first pass coded: the VOP's type and bytes, not the
        // placeholder its file may get instead; a skipped picture's VOP
        // too, which its log records with no bytes.
        if (fCtx->encoder.mode == TWOPASS_FIRST) {
            pass.Add(type, fCtx->vop->qp, std::max<int64_t>(fCtx->encoder.src.frameBits, 0) >> 3);
            pass.pictures++;
        }
        // The summary counts the VOPs the file got. The rate control
        // decides a skip before the picture's type, which then is "not
        // coded"; a picture found to need nothing is a P-VOP until it is
        // coded.
        HostVopCount count;
        count.type = whole ? type : -1;
        count.qp = fCtx->vop->qp;
        count.rateSkip = type == VOP_NOT_CODED && picture && picture->type == VOP_NOT_CODED;
        count.textureBits = fCtx->encoderBits[0];
        count.otherBits = fCtx->encoderBits[1];
        std::string error;
        if (!fMuxer->Write(fCtx->data, size_t(fCtx->bytesUsed), pts, fCtx->lastWasKey != 0, count, &error)) {
            if (!error.empty())
                Host_Fail("%s", error.c_str());
            return false;
        }
        return true;
    }

    // reason: errno after the library's call, 0 when it left none.
    void Explain(const std::string& what, CodecStatus status, int reason)
    {
        if (fCtx->encoder.mode == TWOPASS_SECOND && fCtx->encoder.dualPass.logStatus != 0)
            Host_Fail("%s: the first-pass log %s was refused: %s", what.c_str(), fOptions.log.c_str(),
                      HostStatus_Log(fCtx->encoder.dualPass.logStatus).c_str());
        else if (fCtx->encoder.mode == TWOPASS_FIRST && status == kStatusFrameFailed && reason != 0)
            Host_Fail("%s: the first-pass log %s could not be written: %s", what.c_str(), fOptions.log.c_str(),
                      std::strerror(reason));
        else if (fCtx->encoder.mode == TWOPASS_FIRST && status == kStatusFrameFailed)
            Host_Fail("%s: the first-pass log %s could not be written (%s)", what.c_str(), fOptions.log.c_str(),
                      HostStatus_Codec(status).c_str());
        else
            Host_Fail("%s: %s", what.c_str(), HostStatus_Codec(status).c_str());
    }

    const HostEncodeOptions& fOptions;
    VantoParams* fCtx;
    HostMuxer* fMuxer;
    int32_t fFrameBytes;
    bool fFailed = false;  // the encoder or the file failed, which was said
};

// "3 pictures (0 to 2)", "1 picture (0)", "no picture".
std::string PictureRange(int64_t pictures)
{
    if (pictures <= 0)
        return "no picture";
    return pictures == 1 ? "1 picture (0)"
                         : std::to_string(pictures) + " pictures (0 to " + std::to_string(pictures - 1) + ")";
}

// The y4m input of the library path; a raw one is told where it goes.
bool OpenLibraryInput(const HostEncodeOptions& options, Y4MReader* reader, std::string* error)
{
    if (reader->Open(options.input, error))
        return true;
    if (reader->NotY4M())
        *error += "; --via library reads y4m only: raw frames go through the add-on path (without --via library, "
                  "with --size WxH and --pix-fmt)";
    return false;
}

}  // namespace

int HostEncode_Run(const HostEncodeOptions& options)
{
    if (!options.viaLibrary)
        return HostEncode_RunAddon(options);
    std::string error;
    Y4MReader reader;
    // The second pass's log, read once when it can be read only once; the
    // library reads it by the name the log file gives.
    HostLogFile log;
    if (options.mode == TWOPASS_SECOND && !log.Open(options.log, &error)) {
        Host_Fail("%s", error.c_str());
        return HostSignals_Caught() != 0 ? HostSignals_ExitStatus() : 1;
    }
    // The first pass writes its log aside: an earlier log stays until the
    // pass has a record for it.
    const bool logExisted = HostEncode_LogExists(options.log);
    if (options.mode == TWOPASS_FIRST && !log.OpenForWriting(options.log, &error))
        return Host_Fail("%s", error.c_str());
    HostEncodeOptions reading = options;
    if (options.mode == TWOPASS_SECOND || options.mode == TWOPASS_FIRST)
        reading.log = log.Path();
    if (!HostEncode_CheckLogFile(options.mode, reading.log, &error))
        return Host_Fail("%s", error.c_str());
    if (!OpenLibraryInput(options, &reader, &error))
        return HostSignals_Caught() != 0 ? HostSignals_InterruptedBeforeInput(options.input, options.output)
                                         : Host_Fail("%s", error.c_str());
    const std::string inputName = options.input == "-" ? "standard input" : options.input;
    // A picture past the input's end has no map to print.
    if (options.qpMapPicture >= 0 && reader.PicturesInFile() >= 0 &&
        options.qpMapPicture >= reader.PicturesInFile()) {
        std::fprintf(stderr, "kelo-host: --qp-map %" PRId64 ": %s holds %s\n", options.qpMapPicture,
                     inputName.c_str(), PictureRange(reader.PicturesInFile()).c_str());
        return 2;
    }
    if (options.mode == TWOPASS_SECOND) {
        // The log is checked whole before any picture, against the input's
        // pictures where its size tells them.
        const int64_t pictures = options.maxFrames >= 0 && reader.PicturesInFile() >= 0
                                     ? std::min(options.maxFrames, reader.PicturesInFile())
                                     : reader.PicturesInFile();
        error = HostEncode_CheckLog(reading.log, options.log, reader.Width(), reader.Height(), pictures,
                                    reader.PicturesInFile(), inputName);
        if (!error.empty())
            return Host_Fail("%s", error.c_str());
    }
    std::string rateWhy;
    VantoParams* ctx = StartLibraryEncoder(reading, reader, &error, &rateWhy);
    if (!ctx)
        return Host_Fail("%s", error.c_str());
    // Before the first picture: a target the pass cannot reach.
    if (options.mode == TWOPASS_SECOND)
        HostEncode_WarnTargetOutOfReach(reading.log, options.log, options.kbps, reader.RateNum(), reader.RateDen(),
                                        HostEncode_SkippedVops(ctx),
                                        [&](const std::vector<int64_t>& starts, int64_t pictures) {
                                            VantoPrefs prefs;
                                            Prefs_SetDefaults(&prefs);
                                            FillPrefs(reading, &prefs);
                                            return HostEncode_LeastSample(options.input, prefs, starts, pictures);
                                        });
    HostMuxer muxer;
    LibraryEncode encode(options, ctx, &muxer, reader.RateNum(), reader.RateDen());
    // A container carries the input's pixel shape itself, where the
    // stream's headers may hold only the nearest: a display width that
    // overflows a container's field gives it the stream's.
    const bool shaped = reader.AspectWidth() > 0 &&
                        av_rescale(reader.Width(), reader.AspectWidth(), reader.AspectHeight()) <= INT32_MAX &&
                        av_rescale(reader.Height(), reader.AspectHeight(), reader.AspectWidth()) <= INT32_MAX;
    if (!muxer.Open(options.output, reader.Width(), reader.Height(), reader.RateNum(), reader.RateDen(),
                    options.bframes, &error, shaped ? reader.AspectWidth() : 0, shaped ? reader.AspectHeight() : 0))
        return muxer.ReaderAwaited() ? HostSignals_InterruptedBeforeReader(options.output)
                                     : Host_Fail("%s", error.c_str());
    HostProgress progress("encoding", options.maxFrames >= 0 && reader.PicturesInFile() >= 0
                                          ? std::min(options.maxFrames, reader.PicturesInFile())
                                          : options.maxFrames >= 0 ? options.maxFrames : reader.PicturesInFile());
    const int64_t started = system_time();
    bool failed = !encode.CodeAll(&reader, &progress);
    failed = !encode.Drain() || failed;
    progress.Finish();
    const double elapsed = double(system_time() - started) / 1e6;
    // The summary counts what the file holds, finished first: after a
    // failed write, the pictures in it.
    const bool closed = HostEncode_Close(&muxer);
    HostEncodeTally tally = muxer.Held();
    tally.pictures = muxer.WriteFailed() ? tally.Chunks() : encode.pictures;
    HostEncodeSettings settings;
    if (options.mode == TWOPASS_FIRST)
        HostEncode_SettleFirstPassLog(&log, options.log, logExisted,
                                      failed || muxer.WriteFailed() || HostSignals_Caught() != 0, &settings);
    // A first pass says what it coded, whatever became of its log (/dev/null
    // keeps nothing), unless its file failed; the log is named when it
    // holds a record of each.
    const bool pass = options.mode == TWOPASS_FIRST && encode.pass.pictures > 0 && !muxer.WriteFailed();
    HostEncodeTally logged;
    const bool kept = pass && HostEncode_FirstPassTally(options.log, encode.pass.pictures, &logged);
    if (pass)
        tally = encode.pass;
    const std::string records =
        kept ? "; log " + options.log + " of " + Count(tally.pictures, "record", "records") : "";
    std::fprintf(stderr,
                 "kelo-host: %s%s, %s%s; macroblock layer: %" PRId64 " texture and %" PRId64
                 " other bits; %s\n",
                 Count(tally.pictures, "picture", "pictures").c_str(), pass ? " coded in a first pass" : "",
                 HostEncode_Figures(tally, reader.RateNum(), reader.RateDen()).c_str(), records.c_str(),
                 muxer.Held().textureBits, muxer.Held().otherBits,
                 HostEncode_Speed(encode.pictures, tally.pictures, elapsed, "pictures").c_str());
    settings.rateWhy = rateWhy;
    settings.mode = options.mode;
    settings.bframes = options.bframes;
    settings.bOutOfReach = encode.BOutOfReach();
    settings.bframesOption = "--bframes";
    settings.keySpan = options.keyint - 1;
    settings.keySpanOption = "--keyint " + std::to_string(options.keyint);
    settings.keySpanForB = "--keyint 4 or more";
    settings.minQuant = options.minQuant;
    settings.minQuantOption = "--min-quant";
    settings.maxQuant = options.maxQuant;
    settings.maxQuantOption = "--max-quant";
    settings.targetKbps = options.kbps;
    settings.fullFirstPass = options.fullFirstPass;
    settings.fullFirstPassOption = "--full-first-pass";
    settings.rateNum = reader.RateNum();
    settings.rateDen = reader.RateDen();
    settings.parWidth = reader.AspectWidth();
    settings.parHeight = reader.AspectHeight();
    settings.aspectWhy = ": the headers hold a ratio of two whole numbers up to 255 each, and this is the nearest "
                         "(as FFmpeg reduces it)";
    HostEncode_Notes(tally, settings, muxer, encode.written, options.output);
    const int status = HostEncode_Finish(&muxer, options.output, failed || !closed);
    // An input whose count its size did not give is known to end before
    // the picture only now.
    if (status == 0 && options.qpMapPicture >= tally.pictures) {
        std::fprintf(stderr, "kelo-host: --qp-map %" PRId64 ": %s held %s, so no map was printed\n",
                     options.qpMapPicture, inputName.c_str(), PictureRange(tally.pictures).c_str());
        return 2;
    }
    return status;
}
