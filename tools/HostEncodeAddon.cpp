// The add-on side of kelo-host encode and kelo-host params: loads
// kelo.encoder as the BeOS Media Kit does, hands it the raw track format and
// the frames one by one, and collects its chunks for the muxer.
#include <Encoder.h>
#include <ParameterWeb.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "HostConsole.h"
#include "HostEncode.h"
#include "HostPanel.h"
#if defined(KELO_PANEL_RENDER) && KELO_PANEL_RENDER
#include "PanelRender.h"
#endif
#include "HostPlugin.h"
#include "HostTrack.h"

namespace {

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The input clip as the frames the add-on is told about: y4m as planar
// 4:2:0, raw files in their own layout (4:2:0 repacked to even row bytes).
class InputClip {
public:
    ~InputClip()
    {
        if (fRaw)
            std::fclose(fRaw);
    }

    // Checks everything about the input before any add-on is loaded.
    bool Open(const HostEncodeOptions& options, std::string* error)
    {
        if (EndsWith(options.input, ".y4m") || options.input == "-") {
            if (!options.pixFmt.empty() || options.rawWidth > 0) {
                *error = "--size and --pix-fmt are for raw input; a .y4m file carries its own";
                return false;
            }
            if (!fY4M.Open(options.input, error))
                return false;
            fSpace = B_YCbCr420;
            fWidth = fY4M.Width();
            fHeight = fY4M.Height();
            fRowBytes = fY4M.RowBytes();
            fRateNum = fY4M.RateNum();
            fRateDen = fY4M.RateDen();
            fFrameBytes = fY4M.PictureBytes();
            return true;
        }
        if (options.pixFmt.empty() || options.rawWidth <= 0 || options.rawHeight <= 0) {
            *error = "raw input needs --size WxH and --pix-fmt bgra|yuyv|i420";
            return false;
        }
        fWidth = options.rawWidth;
        fHeight = options.rawHeight;
        const size_t w = size_t(fWidth), h = size_t(fHeight);
        if (options.pixFmt == "bgra") {
            fSpace = B_RGB32;
            fRowBytes = fWidth * 4;
            fFileFrameBytes = w * h * 4;
        } else if (options.pixFmt == "yuyv") {
            fSpace = B_YCbCr422;
            fRowBytes = (fWidth + 1) / 2 * 4;
            fFileFrameBytes = size_t(fRowBytes) * h;
        } else if (options.pixFmt == "i420") {
            fSpace = B_YCbCr420;
            fRowBytes = fWidth + (fWidth & 1);
            fFileFrameBytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        } else {
            *error = "unknown pixel format '" + options.pixFmt + "' (bgra, yuyv or i420)";
            return false;
        }
        fFrameBytes = fSpace == B_YCbCr420
                          ? size_t(fRowBytes) * h + 2 * size_t(fRowBytes / 2) * ((h + 1) / 2)
                          : size_t(fRowBytes) * h;
        fRateNum = options.rateNum > 0 ? options.rateNum : 25;
        fRateDen = options.rateNum > 0 ? options.rateDen : 1;
        struct stat info;
        if (stat(options.input.c_str(), &info) != 0 || !(fRaw = std::fopen(options.input.c_str(), "rb"))) {
            *error = "cannot open " + options.input;
            return false;
        }
        fPath = options.input;
        fFileSize = uint64_t(info.st_size);
        if (info.st_size == 0 || uint64_t(info.st_size) % fFileFrameBytes != 0) {
            *error = options.input + ": " + std::to_string(info.st_size) + " bytes is not a whole number of " +
                     std::to_string(fWidth) + "x" + std::to_string(fHeight) + " " + options.pixFmt + " frames";
            return false;
        }
        return true;
    }

    Y4MReader::Result Next(std::vector<uint8_t>* frame, std::string* message)
    {
        if (!fRaw)
            return fY4M.Next(frame, message);
        frame->assign(fFrameBytes, 0);
        const std::string which = "frame " + std::to_string(fRead) + " of " + fPath;
        size_t got = 0;
        bool whole = true;
        if (fSpace != B_YCbCr420) {
            got = std::fread(frame->data(), 1, fFrameBytes, fRaw);
            whole = got == fFrameBytes;
        } else {
            const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2, ch = (h + 1) / 2;
            const size_t rowBytes = size_t(fRowBytes);
            for (size_t y = 0; whole && y < h; y++) {
                const size_t n = std::fread(frame->data() + y * rowBytes, 1, w, fRaw);
                got += n;
                whole = n == w;
            }
            uint8_t* chroma = frame->data() + rowBytes * h;
            for (size_t y = 0; whole && y < 2 * ch; y++) {
                const size_t n = std::fread(chroma + y * (rowBytes / 2), 1, cw, fRaw);
                got += n;
                whole = n == cw;
            }
        }
        if (whole) {
            fRead++;
            return Y4MReader::kPicture;
        }
        if (got == 0 && std::ferror(fRaw) == 0)
            return Y4MReader::kEnd;
        if (std::ferror(fRaw) != 0) {
            *message = "cannot read " + which + ": " + std::strerror(errno);
            return Y4MReader::kError;
        }
        *message = which + " is short: " + std::to_string(got) + " of " + std::to_string(fFileFrameBytes) +
                   " bytes; it is not coded";
        return Y4MReader::kShortEnd;
    }

    // Frames the input holds, or -1 when unknown.
    int64_t Frames() const
    {
        return fRaw ? int64_t(fFileSize / fFileFrameBytes) : fY4M.PicturesInFile();
    }

    color_space fSpace = B_NO_COLOR_SPACE;
    int32_t fWidth = 0, fHeight = 0, fRowBytes = 0, fRateNum = 25, fRateDen = 1;
    size_t fFrameBytes = 0;

private:
    Y4MReader fY4M;
    std::FILE* fRaw = nullptr;
    std::string fPath;
    size_t fFileFrameBytes = 0;
    uint64_t fFileSize = 0;
    int64_t fRead = 0;
};

// The framework's chunk sink: every VOP goes to the muxer as it comes, with
// its key-frame flag and its display index. An anchor (I, P, S) is shown
// after the B-VOPs that follow it in the stream, so it waits for the next
// anchor (or the end): a few VOPs of look-ahead, never the whole stream.
class ChunkStreamer : public BPrivate::ChunkWriter {
public:
    explicit ChunkStreamer(HostMuxer* muxer) : fMuxer(muxer) {}

    status_t WriteChunk(const void* data, size_t length, media_encode_info* info) override
    {
        chunks++;
        // Empty chunks (the B delay) carry no VOP and are not muxed.
        if (length == 0)
            return B_OK;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        const bool key = info != nullptr && (info->flags & B_MEDIA_KEY_FRAME) != 0;
        const bool b = VopType(bytes, length) == 2;
        if (!b && !Release())
            return B_ERROR;
        fWaiting.push_back(Waiting{std::vector<uint8_t>(bytes, bytes + length), key});
        vops++;
        keys += key;
        this->bytes += int64_t(length);
        return B_OK;
    }

    status_t AddCopyright(const char* text) override
    {
        copyright = text ? text : "";
        return B_OK;
    }

    // Hands the waiting anchor and its B-VOPs to the muxer; false with
    // error set when it cannot write.
    bool Release()
    {
        if (fWaiting.empty())
            return true;
        // A run of B-VOPs without an anchor before it (none in the add-on's
        // streams) keeps its coding order.
        const bool anchor = VopType(fWaiting[0].data.data(), fWaiting[0].data.size()) != 2;
        const int64_t bs = int64_t(fWaiting.size()) - 1;
        for (size_t k = 0; k < fWaiting.size(); k++) {
            const int64_t pts = !anchor ? fNext + int64_t(k) : k == 0 ? fNext + bs : fNext + int64_t(k) - 1;
            if (!fMuxer->Write(fWaiting[k].data.data(), fWaiting[k].data.size(), pts, fWaiting[k].key, &error))
                return false;
        }
        fNext += int64_t(fWaiting.size());
        fWaiting.clear();
        return true;
    }

    int64_t chunks = 0, vops = 0, keys = 0, bytes = 0;
    std::string copyright;
    std::string error;

private:
    // vop_coding_type of the first VOP in a chunk (0 I, 1 P, 2 B, 3 S); -1 when none.
    static int VopType(const uint8_t* chunk, size_t size)
    {
        for (size_t i = 0; i + 4 < size; i++)
            if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6)
                return chunk[i + 4] >> 6;
        return -1;
    }

    struct Waiting {
        std::vector<uint8_t> data;
        bool key;
    };
    HostMuxer* fMuxer;
    std::vector<Waiting> fWaiting;
    int64_t fNext = 0;
};

// kelo.encoder loaded with dlopen, and one encoder of it.
class EncoderAddon {
public:
    ~EncoderAddon()
    {
        encoder.reset();
        if (fHandle)
            dlclose(fHandle);
    }

    bool Load(const HostEncodeOptions& options, std::string* error)
    {
        const std::string path = options.addon.empty() ? HostPlugin_DefaultPath("kelo.encoder") : options.addon;
        fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!fHandle) {
            *error = std::string("cannot load ") + path + ": " + dlerror();
            return false;
        }
        auto registerEncoder = reinterpret_cast<register_encoder_func>(dlsym(fHandle, "register_encoder"));
        auto instantiate = reinterpret_cast<instantiate_encoder_func>(dlsym(fHandle, "instantiate_encoder"));
        if (!registerEncoder || !instantiate) {
            *error = path + " is not an encoder add-on";
            return false;
        }
        registerEncoder();
        encoder.reset(instantiate());
        if (!encoder) {
            *error = path + " made no encoder";
            return false;
        }
        for (const auto& param : options.params) {
            const uint8_t flag = param.second != 0;
            const bool boolean = param.first >= 2 && param.first <= 4;
            const status_t status = boolean ? encoder->SetParameterValue(param.first, &flag, 1)
                                            : encoder->SetParameterValue(param.first, &param.second, 4);
            if (status != B_OK) {
                *error = "the encoder refused parameter " + std::to_string(param.first) + "=" +
                         std::to_string(param.second);
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<BPrivate::Encoder> encoder;

private:
    void* fHandle = nullptr;
};

}  // namespace

int HostEncode_RunAddon(const HostEncodeOptions& options)
{
    if (!EndsWith(options.output, ".avi") && !EndsWith(options.output, ".mp4") &&
        !EndsWith(options.output, ".mkv") && !EndsWith(options.output, ".m4v"))
        return Host_Fail("-o %s: the output must end in .avi, .mp4, .mkv or .m4v", options.output.c_str());
    InputClip clip;
    std::string error;
    if (!clip.Open(options, &error))
        return Host_Fail("%s", error.c_str());

    EncoderAddon addon;
    if (!addon.Load(options, &error))
        return Host_Fail("%s", error.c_str());
    BPrivate::Encoder* encoder = addon.encoder.get();
    // Declared after the add-on: the panel's window goes first.
    HostPanelWindow panel;
    // Opened once the settings say whether B-VOPs come, before the first
    // picture.
    HostMuxer muxer;
    ChunkStreamer sink(&muxer);
    encoder->SetChunkWriter(&sink);

    media_file_format fileFormat{};
    fileFormat.family = EndsWith(options.output, ".avi") ? B_AVI_FORMAT_FAMILY : B_QUICKTIME_FORMAT_FAMILY;
    media_format input, output;
    input.type = B_MEDIA_RAW_VIDEO;
    media_raw_video_format& raw = input.u.raw_video;
    raw = media_raw_video_format::wildcard;
    raw.field_rate = float(double(clip.fRateNum) / clip.fRateDen);
    raw.orientation = B_VIDEO_TOP_LEFT_RIGHT;
    raw.pixel_width_aspect = 1;
    raw.pixel_height_aspect = 1;
    raw.display.format = clip.fSpace;
    raw.display.line_width = uint32(clip.fWidth);
    raw.display.line_count = uint32(clip.fHeight);
    raw.display.bytes_per_row = uint32(clip.fRowBytes);
    status_t status = encoder->SetFormat(&fileFormat, &input, &output);
    if (status != B_OK)
        return Host_Fail("the encoder refused the %dx%d input: %s", int(clip.fWidth), int(clip.fHeight),
                         HostStatus_Platform(status).c_str());
    if (input.u.raw_video.display.format != clip.fSpace)
        return Host_Fail("the encoder asked for another colour space (0x%x)",
                         unsigned(input.u.raw_video.display.format));
    if ((status = encoder->AttachedToTrack()) != B_OK)
        return Host_Fail("the encoder could not attach to the track: %s", HostStatus_Platform(status).c_str());
    // Settings chosen on the panel are read from it by SetEncodeParameters.
    if (!options.panel.empty()) {
        if (!panel.Open(encoder, &error) || !panel.Apply(options.panel, &error))
            return Host_Fail("%s", error.c_str());
        for (const std::string& note : panel.Notes())
            std::fprintf(stderr, "kelo-host: %s\n", note.c_str());
    }
    encode_parameters parameters{};
    parameters.quality = options.quality;
    if ((status = encoder->SetEncodeParameters(&parameters)) != B_OK) {
        const std::string why = panel.Refusal();
        return Host_Fail("the encoder refused the settings: %s", why.empty() ? HostStatus_Platform(status).c_str()
                                                                             : why.c_str());
    }
    // B-VOPs, as the settings now stand: their decode times run one
    // picture behind.
    uint8_t bvops = 0;
    size_t size = sizeof bvops;
    const bool reordered = encoder->GetParameterValue(3, &bvops, &size) == B_OK && bvops != 0;

    if (!muxer.Open(options.output, clip.fWidth, clip.fHeight, clip.fRateNum, clip.fRateDen, reordered, &error))
        return Host_Fail("%s", error.c_str());
    encoder->StartEncoder();

    std::vector<uint8_t> frame;
    media_encode_info info{};
    int64_t frames = 0;
    bool failed = false;
    HostProgress progress("encoding", options.maxFrames >= 0 && clip.Frames() >= 0
                                          ? std::min(options.maxFrames, clip.Frames())
                                          : options.maxFrames >= 0 ? options.maxFrames : clip.Frames());
    auto encodeFailed = [&](const std::string& what, status_t status) {
        if (!sink.error.empty())
            Host_Fail("%s", sink.error.c_str());
        else
            Host_Fail("%s: %s", what.c_str(), HostStatus_Platform(status).c_str());
        failed = true;
    };
    const bigtime_t start = system_time();
    while (options.maxFrames < 0 || frames < options.maxFrames) {
        std::string message;
        if (!HostEncode_Take(clip.Next(&frame, &message), message, &failed))
            break;
        info.start_time = HostEncode_StartTime(frames, clip.fRateNum, clip.fRateDen);
        if ((status = encoder->Encode(frame.data(), 1, &info)) != B_OK) {
            encodeFailed("picture " + std::to_string(frames) + " could not be encoded", status);
            break;
        }
        frames++;
        progress.Update(frames);
    }
    // What the encoder holds, also after an interruption or a fault of the
    // input: the file gets every picture that was read.
    if ((status = encoder->Flush()) != B_OK)
        encodeFailed("the held pictures could not be encoded", status);
    else if (!sink.Release())
        encodeFailed("", B_ERROR);
    const bigtime_t elapsed = system_time() - start;
    progress.Finish();
    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " frames through kelo.encoder into %" PRId64 " chunks (%" PRId64 " VOPs, %" PRId64
                 " key), %" PRId64 " bytes, %.1f frames/s; copyright \"%s\"\n",
                 frames, sink.chunks, sink.vops, sink.keys, sink.bytes,
                 elapsed > 0 ? double(frames) * 1e6 / double(elapsed) : 0.0, sink.copyright.c_str());
    return HostEncode_Finish(&muxer, options.output, failed);
}

int HostEncode_Panel(const HostEncodeOptions& options)
{
    EncoderAddon addon;
    std::string error;
    if (!addon.Load(options, &error))
        return Host_Fail("%s", error.c_str());
    HostPanelWindow panel;
    if (!panel.Open(addon.encoder.get(), &error) || !panel.Apply(options.panel, &error))
        return Host_Fail("%s", error.c_str());
    std::FILE* out = HostConsole_Product();
    panel.PrintTree(out);
    panel.PrintReadout(out);

    // Whether the encoder takes these settings, for a 320x240 I420 track.
    media_file_format fileFormat{};
    fileFormat.family = B_AVI_FORMAT_FAMILY;
    media_format input, output;
    input.type = B_MEDIA_RAW_VIDEO;
    input.u.raw_video = media_raw_video_format::wildcard;
    input.u.raw_video.field_rate = 25;
    input.u.raw_video.display.format = B_YCbCr420;
    input.u.raw_video.display.line_width = 320;
    input.u.raw_video.display.line_count = 240;
    input.u.raw_video.display.bytes_per_row = 320;
    status_t status = addon.encoder->SetFormat(&fileFormat, &input, &output);
    encode_parameters parameters{};
    parameters.quality = options.quality;
    if (status == B_OK)
        status = addon.encoder->SetEncodeParameters(&parameters);
    std::fprintf(out, "settings	%s	0x%08" PRIx32 "\n", status == B_OK ? "accepted" : "refused", uint32(status));
    for (const std::string& note : panel.Notes())
        std::fprintf(out, "note	%s\n", note.c_str());
    if (status != B_OK) {
        const std::string why = panel.Refusal();
        std::fprintf(out, "refused	%s\n", why.empty() ? HostStatus_Platform(status).c_str() : why.c_str());
    }

    if (!options.png.empty()) {
#if defined(KELO_PANEL_RENDER) && KELO_PANEL_RENDER
        if (!PanelRender_WritePng(panel.View(), options.png.c_str(), &error))
            return Host_Fail("%s", error.c_str());
#else
        return Host_Fail("this host was built without the panel renderer: no --png");
#endif
    }
    return 0;
}

int HostEncode_Params(const HostEncodeOptions& options)
{
    EncoderAddon addon;
    std::string error;
    if (!addon.Load(options, &error))
        return Host_Fail("%s", error.c_str());
    BParameterWeb* web = addon.encoder->Web();
    if (!web)
        return Host_Fail("the encoder has no parameter web");
    std::FILE* out = HostConsole_Product();
    std::fprintf(out, "id\tgroup\tname\tkind\trange\tvalue\n");
    for (int32 i = 0; i < web->CountParameters(); i++) {
        const BParameter* parameter = web->ParameterAt(i);
        char range[96] = "";
        if (parameter->Type() == BParameter::B_CONTINUOUS_PARAMETER) {
            auto* continuous = static_cast<const BContinuousParameter*>(parameter);
            std::snprintf(range, sizeof range, "%g..%g step %g %s", double(continuous->MinValue()),
                          double(continuous->MaxValue()), double(continuous->ValueStep()), continuous->Unit());
        }
        uint8_t value[64] = {};
        size_t size = sizeof value;
        std::string shown = "-";
        if (parameter->GetValue(value, &size, nullptr) == B_OK) {
            int32 number = 0;
            if (size == 1)
                number = value[0];
            else
                std::memcpy(&number, value, sizeof number);
            shown = std::to_string(number);
        }
        std::fprintf(out, "%" PRId32 "\t%s\t%s\t%s\t%s\t%s\n", parameter->ID(), parameter->Group()->Name(),
                    parameter->Name(), parameter->Kind()[0] ? parameter->Kind() : "GENERIC", range,
                    shown.c_str());
    }
    return 0;
}
