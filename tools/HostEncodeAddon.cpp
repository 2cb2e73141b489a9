// The add-on side of kelo-host encode and kelo-host params: loads
// kelo.encoder as the BeOS Media Kit does, hands it the raw track format and
// the frames one by one, and collects its chunks for the muxer.
#include <Encoder.h>
#include <ParameterWeb.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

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
        if (EndsWith(options.input, ".y4m")) {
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
        if (info.st_size == 0 || uint64_t(info.st_size) % fFileFrameBytes != 0) {
            *error = options.input + ": " + std::to_string(info.st_size) + " bytes is not a whole number of " +
                     std::to_string(fWidth) + "x" + std::to_string(fHeight) + " " + options.pixFmt + " frames";
            return false;
        }
        return true;
    }

    bool Next(std::vector<uint8_t>* frame)
    {
        if (!fRaw)
            return fY4M.Next(frame);
        frame->assign(fFrameBytes, 0);
        if (fSpace != B_YCbCr420)
            return std::fread(frame->data(), 1, fFrameBytes, fRaw) == fFrameBytes;
        const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t rowBytes = size_t(fRowBytes);
        for (size_t y = 0; y < h; y++)
            if (std::fread(frame->data() + y * rowBytes, 1, w, fRaw) != w)
                return false;
        uint8_t* chroma = frame->data() + rowBytes * h;
        for (size_t y = 0; y < 2 * ch; y++)
            if (std::fread(chroma + y * (rowBytes / 2), 1, cw, fRaw) != cw)
                return false;
        return true;
    }

    color_space fSpace = B_NO_COLOR_SPACE;
    int32_t fWidth = 0, fHeight = 0, fRowBytes = 0, fRateNum = 25, fRateDen = 1;
    size_t fFrameBytes = 0;

private:
    Y4MReader fY4M;
    std::FILE* fRaw = nullptr;
    size_t fFileFrameBytes = 0;
};

// The framework's chunk sink: every chunk with its key-frame flag.
class ChunkCollector : public BPrivate::ChunkWriter {
public:
    struct Chunk {
        std::vector<uint8_t> data;
        bool key;
    };

    status_t WriteChunk(const void* data, size_t length, media_encode_info* info) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        chunks.push_back(Chunk{std::vector<uint8_t>(bytes, bytes + length),
                               info != nullptr && (info->flags & B_MEDIA_KEY_FRAME) != 0});
        return B_OK;
    }

    status_t AddCopyright(const char* text) override
    {
        copyright = text ? text : "";
        return B_OK;
    }

    std::vector<Chunk> chunks;
    std::string copyright;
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

// Display indices of VOPs in coding order: each anchor (I, P, S) is shown
// after the B-VOPs that follow it in the stream.
void StampDisplayOrder(std::vector<HostPacket>* packets, const std::vector<int>& types)
{
    int64_t next = 0;
    for (size_t i = 0; i < packets->size();) {
        size_t bs = 0;
        while (i + 1 + bs < packets->size() && types[i + 1 + bs] == 2)
            bs++;
        (*packets)[i].pts = next + int64_t(bs);
        for (size_t k = 0; k < bs; k++)
            (*packets)[i + 1 + k].pts = next + int64_t(k);
        next += int64_t(bs) + 1;
        i += bs + 1;
    }
}

// vop_coding_type of the first VOP in a chunk (0 I, 1 P, 2 B, 3 S); -1 when none.
int VopType(const std::vector<uint8_t>& chunk)
{
    for (size_t i = 0; i + 4 < chunk.size(); i++)
        if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6)
            return chunk[i + 4] >> 6;
    return -1;
}

}  // namespace

int HostEncode_RunAddon(const HostEncodeOptions& options)
{
    if (!EndsWith(options.output, ".avi") && !EndsWith(options.output, ".mp4") &&
        !EndsWith(options.output, ".mkv") && !EndsWith(options.output, ".m4v"))
        return Host_Fail("the output must end in .avi, .mp4, .mkv or .m4v");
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
    ChunkCollector sink;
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
        return Host_Fail("the encoder refused the %dx%d input: status %" PRId32, int(clip.fWidth),
                         int(clip.fHeight), status);
    if (input.u.raw_video.display.format != clip.fSpace)
        return Host_Fail("the encoder asked for another colour space (0x%x)",
                         unsigned(input.u.raw_video.display.format));
    if ((status = encoder->AttachedToTrack()) != B_OK)
        return Host_Fail("AttachedToTrack failed: status %" PRId32, status);
    // Settings chosen on the panel are read from it by SetEncodeParameters.
    if (!options.panel.empty() &&
        (!panel.Open(encoder, &error) || !panel.Apply(options.panel, &error)))
        return Host_Fail("%s", error.c_str());
    encode_parameters parameters{};
    parameters.quality = options.quality;
    if ((status = encoder->SetEncodeParameters(&parameters)) != B_OK)
        return Host_Fail("the encoder refused the settings: status %" PRId32, status);
    encoder->StartEncoder();

    std::vector<uint8_t> frame;
    media_encode_info info{};
    int64_t frames = 0;
    const bigtime_t start = system_time();
    while ((options.maxFrames < 0 || frames < options.maxFrames) && clip.Next(&frame)) {
        info.start_time = frames * 1000000 * clip.fRateDen / clip.fRateNum;
        if ((status = encoder->Encode(frame.data(), 1, &info)) != B_OK)
            return Host_Fail("frame %" PRId64 " could not be encoded: status %" PRId32, frames, status);
        frames++;
    }
    if ((status = encoder->Flush()) != B_OK)
        return Host_Fail("Flush failed: status %" PRId32, status);
    const bigtime_t elapsed = system_time() - start;

    // Empty chunks (the B delay) carry no VOP and are not muxed.
    std::vector<HostPacket> packets;
    std::vector<int> types;
    int64_t bytes = 0, keys = 0;
    bool reordered = false;
    for (ChunkCollector::Chunk& chunk : sink.chunks) {
        if (chunk.data.empty())
            continue;
        types.push_back(VopType(chunk.data));
        reordered = reordered || types.back() == 2;
        bytes += int64_t(chunk.data.size());
        keys += chunk.key;
        packets.push_back(HostPacket{std::move(chunk.data), 0, chunk.key});
    }
    StampDisplayOrder(&packets, types);
    if (!HostEncode_Write(options.output, packets, clip.fWidth, clip.fHeight, clip.fRateNum, clip.fRateDen,
                          reordered, &error))
        return Host_Fail("%s", error.c_str());
    std::fprintf(stderr,
                 "kelo-host: %" PRId64 " frames through kelo.encoder into %zu chunks (%zu VOPs, %" PRId64
                 " key), %" PRId64 " bytes, %.1f frames/s; copyright \"%s\"\n",
                 frames, sink.chunks.size(), packets.size(), keys, bytes,
                 elapsed > 0 ? double(frames) * 1e6 / double(elapsed) : 0.0, sink.copyright.c_str());
    return 0;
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
    panel.PrintTree(stderr);
    panel.PrintReadout(stderr);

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
    std::fprintf(stderr, "settings	%s	0x%08" PRIx32 "\n", status == B_OK ? "accepted" : "refused", uint32(status));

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
    std::printf("id\tgroup\tname\tkind\trange\tvalue\n");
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
        std::printf("%" PRId32 "\t%s\t%s\t%s\t%s\t%s\n", parameter->ID(), parameter->Group()->Name(),
                    parameter->Name(), parameter->Kind()[0] ? parameter->Kind() : "GENERIC", range,
                    shown.c_str());
    }
    return 0;
}
