#include "HostEncode.h"
#include "HostTrack.h"

extern "C" {
#include <libavformat/avformat.h>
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
size_t StreamHeaderBytes(const std::vector<uint8_t>& firstVop)
{
    for (size_t i = 0; i + 4 <= firstVop.size(); i++)
        if (firstVop[i] == 0 && firstVop[i + 1] == 0 && firstVop[i + 2] == 1 && firstVop[i + 3] == 0xB6)
            return i;
    return 0;
}

bool WriteRaw(const std::string& path, const std::vector<HostPacket>& packets)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const HostPacket& p : packets)
        ok = ok && std::fwrite(p.data.data(), 1, p.data.size(), f) == p.data.size();
    return std::fclose(f) == 0 && ok;
}

// Muxing only: the packets are the encoder's VOPs as they came out, in
// coding order, stamped with their display index.
bool WriteContainer(const std::string& path, const std::vector<HostPacket>& packets, int32_t width, int32_t height,
                    int32_t rateNum, int32_t rateDen, bool reordered, std::string* error)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, nullptr, path.c_str()) < 0 || !fmt) {
        *error = "no container for " + path;
        return false;
    }
    bool ok = true;
    AVStream* st = avformat_new_stream(fmt, nullptr);
    ok = st != nullptr;
    if (ok) {
        st->time_base = AVRational{rateDen, rateNum};
        st->avg_frame_rate = AVRational{rateNum, rateDen};
        AVCodecParameters* par = st->codecpar;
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
        const size_t headers = packets.empty() ? 0 : StreamHeaderBytes(packets[0].data);
        if (headers > 0) {
            par->extradata = static_cast<uint8_t*>(av_mallocz(headers + AV_INPUT_BUFFER_PADDING_SIZE));
            ok = par->extradata != nullptr;
            if (ok) {
                std::memcpy(par->extradata, packets[0].data.data(), headers);
                par->extradata_size = int(headers);
            }
        }
    }
    if (ok && !(fmt->oformat->flags & AVFMT_NOFILE))
        ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (ok)
        ok = avformat_write_header(fmt, nullptr) >= 0;
    const int64_t delay = reordered ? 1 : 0;
    AVPacket* pkt = av_packet_alloc();
    ok = ok && pkt;
    for (size_t i = 0; ok && i < packets.size(); i++) {
        if (av_new_packet(pkt, int(packets[i].data.size())) < 0) {
            ok = false;
            break;
        }
        std::memcpy(pkt->data, packets[i].data.data(), packets[i].data.size());
        pkt->stream_index = st->index;
        pkt->pts = av_rescale_q(packets[i].pts, AVRational{rateDen, rateNum}, st->time_base);
        pkt->dts = av_rescale_q(int64_t(i) - delay, AVRational{rateDen, rateNum}, st->time_base);
        pkt->duration = av_rescale_q(1, AVRational{rateDen, rateNum}, st->time_base);
        pkt->flags = packets[i].key ? AV_PKT_FLAG_KEY : 0;
        ok = av_interleaved_write_frame(fmt, pkt) >= 0;
        av_packet_unref(pkt);
    }
    if (ok)
        ok = av_write_trailer(fmt) >= 0;
    av_packet_free(&pkt);
    if (fmt->pb && !(fmt->oformat->flags & AVFMT_NOFILE))
        avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    if (!ok)
        *error = "cannot write " + path;
    return ok;
}

}  // namespace

// The quantiser of every macroblock of the VOP just coded, a row of the
// picture a line, after a header naming the picture, its type and its QP.
void PrintQuantMap(const VantoParams* ctx, int64_t picture)
{
    const Vop* vop = ctx->vop;
    static const char* const kTypes[] = {"not-coded", "I", "P", "B"};
    const int32_t type = ctx->lastVopMode;
    std::printf("picture %" PRId64 " %s-VOP, QP %d, %dx%d macroblocks\n", picture,
                type >= 0 && type <= 3 ? kTypes[type] : "?", int(vop->qp), int(vop->mbWidth), int(vop->mbHeight));
    for (int32_t y = 0; y < vop->mbHeight; y++) {
        for (int32_t x = 0; x < vop->mbWidth; x++)
            std::printf("%s%2d", x ? " " : "", int(ctx->encoder.mbModes[y * vop->mbWidth + x].qp));
        std::printf("\n");
    }
}

bool HostEncode_Write(const std::string& path, const std::vector<HostPacket>& packets, int32_t width,
                      int32_t height, int32_t rateNum, int32_t rateDen, bool reordered, std::string* error)
{
    if (EndsWith(path, ".m4v")) {
        if (WriteRaw(path, packets))
            return true;
        *error = "cannot write " + path;
        return false;
    }
    return WriteContainer(path, packets, width, height, rateNum, rateDen, reordered, error);
}

Y4MReader::~Y4MReader()
{
    if (fFile)
        std::fclose(fFile);
}

bool Y4MReader::Open(const std::string& path, std::string* error)
{
    fFile = std::fopen(path.c_str(), "rb");
    if (!fFile) {
        *error = "cannot open " + path;
        return false;
    }
    char line[512];
    if (!std::fgets(line, sizeof line, fFile) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) {
        *error = path + " is not a YUV4MPEG2 file";
        return false;
    }
    for (char* token = std::strtok(line + 10, " \n"); token; token = std::strtok(nullptr, " \n")) {
        if (token[0] == 'W')
            fWidth = std::atoi(token + 1);
        else if (token[0] == 'H')
            fHeight = std::atoi(token + 1);
        else if (token[0] == 'F')
            std::sscanf(token + 1, "%d:%d", &fRateNum, &fRateDen);
        else if (token[0] == 'C' && std::strncmp(token, "C420", 4) != 0) {
            *error = path + ": only 8-bit 4:2:0 pictures are read";
            return false;
        }
    }
    if (fWidth <= 0 || fHeight <= 0 || fWidth > 8192 || fHeight > 8192 || fRateNum <= 0 || fRateDen <= 0) {
        *error = path + ": picture size or rate missing or out of range";
        return false;
    }
    return true;
}

size_t Y4MReader::PictureBytes() const
{
    const size_t rowBytes = size_t(RowBytes());
    return rowBytes * size_t(fHeight) + 2 * (rowBytes / 2) * size_t((fHeight + 1) / 2);
}

bool Y4MReader::Next(std::vector<uint8_t>* picture)
{
    char line[128];
    if (!fFile || !std::fgets(line, sizeof line, fFile) || std::strncmp(line, "FRAME", 5) != 0)
        return false;
    picture->assign(PictureBytes(), 0);
    const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t rowBytes = size_t(RowBytes());
    uint8_t* p = picture->data();
    for (size_t y = 0; y < h; y++)
        if (std::fread(p + y * rowBytes, 1, w, fFile) != w)
            return false;
    uint8_t* c = p + rowBytes * h;
    for (int plane = 0; plane < 2; plane++)
        for (size_t y = 0; y < ch; y++)
            if (std::fread(c + (plane * ch + y) * (rowBytes / 2), 1, cw, fFile) != cw)
                return false;
    return true;
}

int HostEncode_Run(const HostEncodeOptions& options)
{
    if (!options.viaLibrary)
        return HostEncode_RunAddon(options);
    const bool raw = EndsWith(options.output, ".m4v");
    if (!raw && !EndsWith(options.output, ".avi") && !EndsWith(options.output, ".mp4"))
        return Host_Fail("the output must end in .avi, .mp4 or .m4v");
    Y4MReader reader;
    std::string error;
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
    const bool applied = Prefs_ApplyToParams(prefs, ctx) == 0;
    Prefs_Delete(prefs);
    if (!applied) {
        Params_Destroy(ctx);
        Codec_Shutdown();
        return Host_Fail("the encoder refused the settings");
    }
    // Constant quality codes at --quant through rate control, as the add-on
    // does; the rate modes choose their own QP unless --quant pins one.
    ctx->encoder.seams.fixedQuant = options.mode != ONEPASS_QUALITY && options.quantGiven ? options.quant : 0;
    // The add-on's budget: the data rate over the frame rate, truncated.
    const int32_t frameBytes =
        int32_t(int64_t(options.kbps) * 1000 / 8 * reader.RateDen() / std::max<int32_t>(reader.RateNum(), 1));

    std::vector<HostPacket> packets;
    std::vector<uint8_t> picture;
    int64_t pictures = 0, counts[4] = {0, 0, 0, 0}, qpSum = 0, bytes = 0, textureBits = 0, headerBits = 0;
    bool failed = false;
    auto take = [&]() {
        if (ctx->bytesUsed <= 0)
            return;
        HostPacket p;
        p.data.assign(ctx->data, ctx->data + ctx->bytesUsed);
        p.pts = ctx->encoder.currentFrame ? ctx->encoder.currentFrame->frameNumber : int64_t(packets.size());
        p.key = ctx->lastWasKey != 0;
        bytes += ctx->bytesUsed;
        const int32_t type = ctx->lastVopMode;
        counts[type >= 0 && type <= 3 ? type : 0]++;
        qpSum += ctx->vop->qp;
        if (p.pts == options.qpMapPicture)
            PrintQuantMap(ctx, p.pts);
        textureBits += ctx->encoderBits[0];
        headerBits += ctx->encoderBits[1];
        packets.push_back(std::move(p));
    };
    while ((options.maxFrames < 0 || pictures < options.maxFrames) && reader.Next(&picture)) {
        ctx->pixelFormat = kPixI420;
        ctx->pixMap->base = picture.data();
        ctx->pixMap->rowBytes = reader.RowBytes();
        ctx->inputBytes = int64_t(picture.size());
        if (options.mode == ONEPASS_BITRATE_ABR || options.mode == ONEPASS_BITRATE_CBR ||
            options.mode == TWOPASS_SECOND)
            ctx->prefs.frameBytes = frameBytes;
        const CodecStatus status = Compress_Frame(ctx);
        if (status != kStatusOK) {
            Host_Fail("picture %" PRId64 " could not be encoded: status %d", pictures, int(status));
            if (ctx->encoder.mode == TWOPASS_SECOND && ctx->encoder.dualPass.logStatus != 0)
                Host_Fail("the first-pass log %s was refused: status %d", options.log.c_str(),
                          int(ctx->encoder.dualPass.logStatus));
            failed = true;
            break;
        }
        take();
        pictures++;
        if (pictures % 100 == 0)
            std::fprintf(stderr, "\rkelo-host: %" PRId64 " pictures, %" PRId64 " bytes", pictures, bytes);
    }
    if (pictures >= 100)
        std::fputc('\n', stderr);
    // The pictures held back for B-VOP ordering.
    ctx->pixMap->base = nullptr;
    for (int guard = 0; !failed && guard < 8; guard++) {
        if (Compress_Frame(ctx) != kStatusOK) {
            Host_Fail("the held pictures could not be encoded");
            failed = true;
            break;
        }
        if (ctx->bytesUsed == 0)
            break;
        take();
    }
    if (!failed && ctx->encoder.mode == TWOPASS_SECOND && ctx->encoder.dualPass.logStatus != 0)
        Host_Fail("the first-pass log %s was refused: status %d", options.log.c_str(),
                  int(ctx->encoder.dualPass.logStatus));
    Params_Destroy(ctx);
    Codec_Shutdown();
    if (failed)
        return 1;

    if (!HostEncode_Write(options.output, packets, width, height, reader.RateNum(), reader.RateDen(),
                          options.bframes, &error))
        return Host_Fail("%s", error.c_str());
    const double seconds = double(pictures) * reader.RateDen() / reader.RateNum();
    const int64_t vops = counts[0] + counts[1] + counts[2] + counts[3];
    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " pictures, %" PRId64 " bytes, %.1f kbit/s at %d/%d fps; I %" PRId64
                 " P %" PRId64 " B %" PRId64 " skipped %" PRId64 "; mean QP %.2f; macroblock layer: %" PRId64
                 " texture and %" PRId64 " other bits\n",
                 pictures, bytes, seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0, int(reader.RateNum()),
                 int(reader.RateDen()), counts[1], counts[2], counts[3], counts[0],
                 vops ? double(qpSum) / double(vops) : 0.0, textureBits, headerBits);
    return 0;
}
