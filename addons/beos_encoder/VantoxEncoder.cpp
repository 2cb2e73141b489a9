#include "VantoxEncoder.h"

#include <Path.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/CodecTypes.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/Version.h"
#include "core/Vop.h"
#include "encoder/Compress.h"
#include "VantoxView.h"

namespace {

const char kProductName[] = KELO_PRODUCT_NAME;
constexpr uint32 kCodecKEL2 = FourCC('K', 'E', 'L', '2');
constexpr uint32 kVendorKELO = FourCC('K', 'E', 'L', 'O');
constexpr int32 kStatisticsWindow = 200;
// Pictures held back for B-VOP ordering that one Flush may still code; the
// B run is two pictures, so a handful more than that only guards the loop.
constexpr int kMaxDrainedPictures = 8;

int32 gQuickTimeEncoding = 0;
int32 gAVIEncoding = 0;

void RegisterFamily(media_format_family family, int32* encoding)
{
    media_format format;
    format.type = B_MEDIA_ENCODED_VIDEO;
    format.u.encoded_video = media_encoded_video_format::wildcard;
    media_format_description description;
    description.family = family;
    if (family == B_QUICKTIME_FORMAT_FAMILY) {
        description.u.quicktime.codec = kCodecKEL2;
        description.u.quicktime.vendor = kVendorKELO;
    } else {
        description.u.avi.codec = kCodecKEL2;
    }
    const status_t status = BMediaFormats().MakeFormatFor(&description, 1, &format, 4, nullptr);
    if (status != B_OK)
        std::printf("kelo encoder: MakeFormatFor failed, %s\n", std::strerror(status));
    *encoding = int32(format.u.encoded_video.encoding);
}

// Bytes one input frame takes: planar 4:2:0 carries two chroma planes of
// half the row bytes and half the lines (the odd last line counted) after
// the luma plane; the packed layouts are rows times lines. -1 when it does
// not fit a 32-bit count.
int64 FrameBytesOf(color_space space, int64 bytesPerRow, int64 lines)
{
    int64 bytes = bytesPerRow * lines;
    if (space == B_YCbCr420)
        bytes += 2 * (bytesPerRow / 2) * ((lines + 1) / 2);
    return bytes > INT32_MAX ? -1 : bytes;
}

// The least row bytes the colour space needs for a line of width pixels.
int64 MinimumRowBytes(color_space space, int64 width)
{
    switch (space) {
    case B_RGB32:
    case B_RGBA32:
        return width * 4;
    case B_YCbCr422:
        return width * 2;
    default:
        return width;
    }
}

int32 ClampInt(int64 value, int32 low, int32 high)
{
    return value < low ? low : value > high ? high : int32(value);
}

// Bytes per frame of a data rate at a field rate, truncated toward zero and
// held to what the preferences carry.
int32 BytesPerFrame(uint32 dataRate, float fieldRate)
{
    const double bytes = double(dataRate) / double(fieldRate);
    return bytes >= double(INT32_MAX) ? INT32_MAX : int32(bytes);
}

// The field rate as a fraction for the stream's time stamps: the rates of
// the 1000/1001 family and whole rates exactly (a float holds them only to
// about 1e-7), any other to a thousandth of a frame.
void FieldRateFraction(float fieldRate, int64* num, int64* den)
{
    const double rate = fieldRate;
    if (!(rate < 1e9)) {
        *num = 0;  // no stream rate comes near: refused
        *den = 1;
        return;
    }
    const double tolerance = rate * 2e-6;
    const double ntsc = std::round(rate * 1.001);
    if (ntsc >= 1 && std::fabs(ntsc * 1000.0 / 1001.0 - rate) <= tolerance) {
        *num = int64(ntsc) * 1000;
        *den = 1001;
        return;
    }
    const double whole = std::round(rate);
    if (whole >= 1 && std::fabs(whole - rate) <= tolerance) {
        *num = int64(whole);
        *den = 1;
        return;
    }
    *num = std::llround(rate * 1000.0);
    *den = 1000;
}

}  // namespace

uint32 VantoxEncoder_DataRateFromText(const char* text)
{
    // The preferences hold the rate in bytes per second as an int32.
    constexpr long long kMaxKBytes = INT32_MAX >> 10;
    long long kbytes = 0;
    if (text != nullptr) {
        errno = 0;
        kbytes = std::strtoll(text, nullptr, 10);
        if (errno == ERANGE)
            kbytes = kbytes < 0 ? 1 : kMaxKBytes;
    }
    kbytes = kbytes < 1 ? 1 : kbytes > kMaxKBytes ? kMaxKBytes : kbytes;
    return uint32(kbytes) << 10;
}

extern "C" __attribute__((visibility("default"))) void register_encoder()
{
    std::printf("kelo encoder (%s) registered\n", kProductName);
    RegisterFamily(B_QUICKTIME_FORMAT_FAMILY, &gQuickTimeEncoding);
    RegisterFamily(B_AVI_FORMAT_FAMILY, &gAVIEncoding);
}

extern "C" __attribute__((visibility("default"))) BPrivate::Encoder* instantiate_encoder()
{
    return new VantoxEncoder;
}

VantoxEncoder::VantoxEncoder()
    : fContext(nullptr), fPreferences(nullptr), fDataRate(128), fQuality(0.85), fBytesPerRow(0), fFrameBytes(0),
      fFieldRate(0), fFramesEncoded(0), fStatisticsStart(0), fParameterWeb(nullptr), fView(nullptr),
      fEncodeInfo(nullptr)
{
    std::printf("Instantiate Encoder\n");
    fPreferences = Prefs_New();

    fParameterWeb = new BParameterWeb;
    BParameterGroup* top = fParameterWeb->MakeGroup(kProductName);
    top->MakeDiscreteParameter(1, B_MEDIA_PARAMETERS, "Encoder Mode", B_GENERIC);
    top->MakeDiscreteParameter(2, B_MEDIA_PARAMETERS, "QPel", B_ENABLE);
    top->MakeDiscreteParameter(3, B_MEDIA_PARAMETERS, "B-Frames", B_ENABLE);
    top->MakeDiscreteParameter(4, B_MEDIA_PARAMETERS, "Adaptive Quantization", B_ENABLE);
    top->MakeDiscreteParameter(5, B_MEDIA_PARAMETERS, "Max Keyframe Span", B_GENERIC);
    BParameterGroup* group = top->MakeGroup("Constant Quality");
    group->MakeContinuousParameter(6, B_MEDIA_PARAMETERS, "Constant Quality", B_GENERIC, "QP", 2, 22, 1);
    group = top->MakeGroup("Average Bitrate");
    group->MakeContinuousParameter(7, B_MEDIA_PARAMETERS, "Max Quality", B_GENERIC, "QP", 2, 22, 1);
    group->MakeContinuousParameter(8, B_MEDIA_PARAMETERS, "Min Quality", B_GENERIC, "QP", 2, 22, 1);
    group->MakeContinuousParameter(9, B_MEDIA_PARAMETERS, "Datarate", B_GENERIC, "KBytes/s", 1, 512, 16);
    group = top->MakeGroup("Constant Bitrate");
    group->MakeContinuousParameter(10, B_MEDIA_PARAMETERS, "Max Quality", B_GENERIC, "QP", 2, 22, 1);
    group->MakeContinuousParameter(11, B_MEDIA_PARAMETERS, "Min Quality", B_GENERIC, "QP", 2, 22, 1);
    group->MakeContinuousParameter(12, B_MEDIA_PARAMETERS, "Datarate", B_GENERIC, "KBytes/s", 1, 512, 16);
    group = top->MakeGroup("First Pass Dual Pass");
    group->MakeDiscreteParameter(13, B_MEDIA_PARAMETERS, "Fast First Pass", B_ENABLE);
    group = top->MakeGroup("Second Pass Dual Pass");
    group->MakeDiscreteParameter(14, B_MEDIA_PARAMETERS, "Dual Pass Goal", B_GENERIC);
    group->MakeContinuousParameter(15, B_MEDIA_PARAMETERS, "DataRate", B_GENERIC, "KBytes/s", 1, 512, 16);
    group->MakeDiscreteParameter(16, B_MEDIA_PARAMETERS, "Suppress Last Frames", B_GENERIC);
    // Declared with the data rates' unit and range, as the web has always
    // described it; the panel's own control runs from 1 to 100 per cent.
    group->MakeContinuousParameter(17, B_MEDIA_PARAMETERS, "Suppression", B_GENERIC, "KBytes/s", 1, 512, 16);

    Codec_Startup();
}

VantoxEncoder::~VantoxEncoder()
{
    std::printf("Disposing Encoder\n");
    // The panel outlives the encoder in the host's window.
    AttachPanel(nullptr);
    if (fPreferences)
        Prefs_Delete(fPreferences);
    if (fContext)
        Params_Destroy(fContext);
    std::printf("Disposing Parameter Web\n");
    delete fParameterWeb;
    std::printf("Terminating Vantox\n");
    Codec_Shutdown();
    std::printf("Done Disposing Encoder\n");
}

status_t VantoxEncoder::GetCodecInfo(media_codec_info* codecInfo) const
{
    if (codecInfo == nullptr)
        return B_BAD_VALUE;
    std::memcpy(codecInfo->pretty_name, kProductName, sizeof kProductName);
    std::memcpy(codecInfo->short_name, kProductName, sizeof kProductName);
    return B_OK;
}

status_t VantoxEncoder::InitFormats(media_file_format* fileFormat, media_format* inFormat, media_format* outFormat)
{
    if (fileFormat->family != B_QUICKTIME_FORMAT_FAMILY && fileFormat->family != B_AVI_FORMAT_FAMILY)
        fileFormat->family = B_QUICKTIME_FORMAT_FAMILY;
    if (inFormat->type != B_MEDIA_RAW_VIDEO) {
        inFormat->type = B_MEDIA_RAW_VIDEO;
        inFormat->u.raw_video = media_raw_video_format::wildcard;
    }
    inFormat->require_flags = 0;
    inFormat->deny_flags = 0xFFF0;
    outFormat->require_flags = 0;
    outFormat->deny_flags = 0xFFF0;

    const media_raw_video_format& raw = inFormat->u.raw_video;
    outFormat->type = B_MEDIA_ENCODED_VIDEO;
    outFormat->u.encoded_video = media_encoded_video_format::wildcard;
    media_raw_video_format& out = outFormat->u.encoded_video.output;
    out.field_rate = raw.field_rate;
    out.interlace = raw.interlace;
    out.first_active = raw.first_active;
    out.last_active = raw.last_active;
    out.orientation = raw.orientation;
    out.pixel_width_aspect = raw.pixel_width_aspect;
    out.pixel_height_aspect = raw.pixel_height_aspect;
    out.display.format = raw.display.format;
    out.display.line_width = raw.display.line_width;
    out.display.line_count = raw.display.line_count;
    out.display.bytes_per_row = raw.display.bytes_per_row;
    out.display.pixel_offset = raw.display.pixel_offset;
    out.display.line_offset = raw.display.line_offset;

    const size_t frameSize = size_t(raw.display.line_width) * raw.display.line_count * 4;
    outFormat->u.encoded_video.frame_size = frameSize;
    outFormat->u.encoded_video.encoding =
        uint32(fileFormat->family == B_AVI_FORMAT_FAMILY ? gAVIEncoding : gQuickTimeEncoding);
    std::printf("Frame Size %zu Buffer Size %" PRIu64 "\n", frameSize,
                uint64(raw.display.bytes_per_row) * raw.display.line_count);
    if (raw.display.line_width % 16 != 0 || raw.display.line_count % 16 != 0)
        std::printf("Warning - Input source is NOT a multiple of 16, output quality will suffer\n");
    return B_OK;
}

status_t VantoxEncoder::SetFormat(media_file_format* fileFormat, media_format* inFormat, media_format* outFormat)
{
    if (fileFormat == nullptr || inFormat == nullptr || outFormat == nullptr)
        return B_BAD_VALUE;
    InitFormats(fileFormat, inFormat, outFormat);

    media_raw_video_format& raw = inFormat->u.raw_video;
    int32 code = kPixI420;
    switch (raw.display.format) {
    case B_RGB32:
        std::printf("Input is B_RGB32\n");
        code = kPixBGRA;
        break;
    case B_RGBA32:
        std::printf("Input is B_RGBA32\n");
        code = kPixBGRA;
        break;
    case B_YCbCr422:
        std::printf("Input is B_YCbCr422\n");
        code = kPixYUYV;
        break;
    case B_YCbCr420:
        std::printf("Input is B_YCbCr420\n");
        break;
    default:
        std::printf("We do NOT support this format %d Trying to negotiate B_YCbCr420\n", int(raw.display.format));
        raw.display.format = B_YCbCr420;
        break;
    }

    // A rate of 0 (or none at all) gives no bytes per frame for the rate
    // modes, and rows shorter than a line of pixels would have the encoder
    // read past every frame: neither makes a track.
    const int64 width = raw.display.line_width, height = raw.display.line_count;
    const int64 frameBytes = FrameBytesOf(raw.display.format, raw.display.bytes_per_row, height);
    if (!(raw.field_rate > 0) || !std::isfinite(raw.field_rate) || width == 0 || height == 0 ||
        width > INT32_MAX / 4 || height > INT32_MAX / 4 || raw.display.bytes_per_row > INT32_MAX ||
        raw.display.bytes_per_row < MinimumRowBytes(raw.display.format, width) || frameBytes < 0) {
        std::printf("Refusing the input format: field rate %f, %" PRId64 " x %" PRId64 ", %" PRIu32
                    " bytes per row\n",
                    double(raw.field_rate), width, height, raw.display.bytes_per_row);
        return B_BAD_VALUE;
    }
    if (Params_CheckCodedSize(kKindEncoder, int32(width), int32(height)) != kStatusOK) {
        std::printf("Refusing the input format: %" PRId64 " x %" PRId64
                    " is larger than an MPEG-4 stream can carry (8191 x 8191)\n",
                    width, height);
        return B_BAD_TYPE;
    }

    fBytesPerRow = int32(raw.display.bytes_per_row);
    fFrameBytes = int32(frameBytes);
    fFieldRate = raw.field_rate;
    std::printf("Line Width %" PRId64 " Bytes Per Row %" PRId32 "\n", width, fBytesPerRow);

    // A second SetFormat starts a new track: its context replaces the old one.
    if (fContext)
        Params_Destroy(fContext);
    fContext = Params_Create(kKindEncoder, 0, int32(width), int32(height), int32(width), int32(height));
    if (fContext == nullptr)
        return B_NO_MEMORY;
    fContext->pixelFormat = code;
    // Players that time the stream by its headers (an AVI track's do) must
    // see the track's rate there.
    int64 rateNum, rateDen;
    FieldRateFraction(fFieldRate, &rateNum, &rateDen);
    if (Compress_SetFrameRate(fContext, rateNum, rateDen) != kStatusOK)
        std::printf("Field rate %f cannot be written into the stream: it is timed at 25 frames per second\n",
                    double(fFieldRate));

    if (fPreferences) {
        outFormat->u.encoded_video.output.pixel_width_aspect = uint16(fPreferences->parWidth);
        outFormat->u.encoded_video.output.pixel_height_aspect = uint16(fPreferences->parHeight);
    }
    return B_OK;
}

status_t VantoxEncoder::AttachedToTrack()
{
    std::printf("AttachedToTrack::Begin\n");
    return AddCopyright("kelo codec");
}

status_t VantoxEncoder::StartEncoder()
{
    std::printf("StartEncoder::Begin\n");
    fFramesEncoded = 0;
    return B_OK;
}

int32 VantoxEncoder::GetQualityAsVantox(float quality)
{
    const double v = (1.0 - double(quality)) * 20.0 + 2.0;
    // A value past 22, or below 0 (read as a huge unsigned number), is the
    // coarsest step; NaN counts as past it.
    if (std::isnan(v) || v <= -1.0 || v >= 23.0)
        return 22;
    const int32 qp = int32(v);
    return qp < 2 ? 2 : qp;
}

void VantoxEncoder::SetOption(int32 option, bool on)
{
    if (on)
        fPreferences->options |= option;
    else
        fPreferences->options &= ~option;
}

status_t VantoxEncoder::ReadPanel(VantoPrefs* prefs, bool* fromPanel)
{
    for (int32 attempt = 1;; attempt++) {
        {
            // Under the link the panel cannot be deleted, so its settings
            // (the log file name points into it) are taken before letting go.
            std::lock_guard<std::recursive_mutex> link(PanelLink());
            *fromPanel = fView != nullptr;
            if (fView == nullptr)
                return B_OK;
            VantoxPanelSettings s{};
            if (fView->TryReadSettings(&s, kPanelReadTimeout))
                return TakePanelSettings(s, prefs);
        }
        // A window kept locked this long is busy (a modal dialog, say):
        // waiting on would hold up the track.
        if (attempt == kPanelReadAttempts)
            return B_TIMED_OUT;
        // The window's thread keeps its window locked, perhaps deleting the
        // panel, which needs the link: let it have it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

status_t VantoxEncoder::TakePanelSettings(const VantoxPanelSettings& s, VantoPrefs* prefs)
{
    prefs->encoderMode = s.encoderMode;
    uint32 dataRate = 0;
    switch (s.encoderMode) {
    case ONEPASS_QUALITY:
        prefs->constantQuality = ClampInt(s.constantQuality, 1, 31);
        std::printf("Input Params: Mode ONEPASS_QUALITY Constant Quality Setting %" PRId32 "\n",
                    prefs->constantQuality);
        break;
    case ONEPASS_BITRATE_ABR:
    case ONEPASS_BITRATE_CBR: {
        const bool abr = s.encoderMode == ONEPASS_BITRATE_ABR;
        const int32 minQuality = abr ? s.abrMinQuality : s.cbrMinQuality;
        const int32 maxQuality = abr ? s.abrMaxQuality : s.cbrMaxQuality;
        dataRate = abr ? s.abrDataRate : s.cbrDataRate;
        std::printf("Input Params: Mode %s Min/Max Quality Setting %" PRId32 "/%" PRId32 " DataRate %" PRIu32 "\n",
                    abr ? "ONEPASS_BITRATE_ABR" : "ONEPASS_BITRATE_CBR", minQuality, maxQuality, dataRate);
        prefs->minQuality = ClampInt(maxQuality, 1, 31);
        prefs->maxQuality = ClampInt(minQuality, 1, 31);
        break;
    }
    case TWOPASS_FIRST:
    case TWOPASS_SECOND: {
        const char* name = s.dualPassFileName ? s.dualPassFileName : "";
        if (s.encoderMode == TWOPASS_FIRST) {
            std::printf("Input Params: Mode TWOPASS_FIRST filename %s\n", name);
            if (s.fastFirstPass)
                prefs->options |= kOptFastFirstPass;
            else
                prefs->options &= ~kOptFastFirstPass;
        } else {
            dataRate = s.dualPassDataRate;
            std::printf("Input Params: Mode TWOPASS_SECOND filename %s DataRate %" PRIu32 "\n", name, dataRate);
            prefs->dualPassQualityGoal = s.dualPassQualityGoal;
            prefs->dualPassSuppressLastFrames = s.suppressLastFrames < 0 ? 0 : s.suppressLastFrames;
            prefs->dualPassSuppressFraction = float(ClampInt(s.suppressPercentage, 0, 100)) / 100.0f;
        }
        // The panel names the log as the system does ("/boot/home/..."); the
        // library opens it by its local file name.
        std::snprintf(prefs->dualPassFileName, sizeof prefs->dualPassFileName, "%s", kelo_local_path(name).c_str());
        break;
    }
    default:
        return B_BAD_VALUE;
    }
    if (s.encoderMode == ONEPASS_BITRATE_ABR || s.encoderMode == ONEPASS_BITRATE_CBR ||
        s.encoderMode == TWOPASS_SECOND) {
        dataRate = dataRate < 1 ? 1 : dataRate > uint32(INT32_MAX) ? uint32(INT32_MAX) : dataRate;
        fDataRate = dataRate;
        prefs->frameBytes = BytesPerFrame(dataRate, fFieldRate);
        prefs->dataRate = int32(dataRate);
    }

    prefs->maxKeyFrameSpan = s.maxKeyFrameSpan < 0 ? 0 : s.maxKeyFrameSpan;
    // Each box sets or clears its option: an unticked box takes effect.
    const struct {
        int32 option;
        bool on;
    } boxes[] = {{kOptQuarterPel, s.quarterPixel}, {kOptBVops, s.bFrames}, {kOptAdaptiveQuant, s.adaptiveQuantization}};
    for (const auto& box : boxes)
        prefs->options = box.on ? (prefs->options | box.option) : (prefs->options & ~box.option);
    prefs->speedVsQuality = s.speedVsQuality;
    prefs->quantizerType = s.quantizerType;
    prefs->aspectRatio = s.aspectRatio;
    prefs->parWidth = s.parWidth;
    prefs->parHeight = s.parHeight;
    return B_OK;
}

status_t VantoxEncoder::SetEncodeParameters(encode_parameters* parameters)
{
    std::printf("SetEncodeParameters\n");
    if (parameters == nullptr)
        return B_BAD_VALUE;
    fQuality = parameters->quality;
    // Settings go into the track's context, which SetFormat makes.
    if (fContext == nullptr || fPreferences == nullptr) {
        std::printf("SetEncodeParameters before SetFormat: no encoder to set\n");
        return B_ERROR;
    }

    // The record is built on a copy and kept only when the library takes
    // it, so that a refused setting never leaves the encoder silently on the
    // library's defaults.
    VantoPrefs next = *fPreferences;
    bool fromPanel = false;
    const status_t read = ReadPanel(&next, &fromPanel);
    if (read == B_TIMED_OUT) {
        std::printf("SetEncodeParameters: the settings panel's window stayed locked; the previous settings stay\n");
        return B_OK;
    }
    if (read != B_OK) {
        std::printf("SetEncodeParameters: unknown encoder mode\n");
        return B_BAD_VALUE;
    }
    if (!fromPanel) {
        next.encoderMode = ONEPASS_QUALITY;
        next.constantQuality = GetQualityAsVantox(float(fQuality));
        std::printf("Input Params: No View used - Mode ONEPASS_QUALITY Constant Quality Setting %" PRId32 " [%f]\n",
                    next.constantQuality, fQuality);
    }
    if (Prefs_Validate(&next) != 0) {
        std::printf("SetEncodeParameters: the settings were refused; the previous ones stay\n");
        return B_BAD_VALUE;
    }
    *fPreferences = next;
    if (Prefs_ApplyToParams(fPreferences, fContext) != 0)
        return B_BAD_VALUE;
    Prefs_AfterApply();
    return B_OK;
}

status_t VantoxEncoder::GetEncodeParameters(encode_parameters* parameters) const
{
    std::printf("GetEncodeParameters\n");
    if (parameters == nullptr)
        return B_BAD_VALUE;
    parameters->quality = float(fQuality);
    return B_OK;
}

status_t VantoxEncoder::WriteCoded(media_encode_info* info)
{
    // The chunks of the B delay are empty: only a chunk that holds an I-VOP
    // is one a player may start at.
    const int32 bytes = fContext->bytesUsed;
    if (bytes > 0 && fContext->lastVopMode == VOP_I) {
        std::printf("Frame %" PRId32 " was a Keyframe\n", fFramesEncoded);
        info->flags |= B_MEDIA_KEY_FRAME;
    } else {
        info->flags &= ~B_MEDIA_KEY_FRAME;
    }
    return WriteChunk(fContext->data, size_t(bytes > 0 ? bytes : 0), info);
}

void VantoxEncoder::DebugFrame()
{
    const bigtime_t now = system_time();
    std::printf("Encoded Frame of %" PRId32 " bytes into %d bytes Quality Level %d ", fFrameBytes,
                int(fContext->bytesUsed), int(fContext->vop ? fContext->vop->qp : 0));
    const bigtime_t elapsed = now - fStatisticsStart;
    if (elapsed > 0)
        std::printf("took %" PRId64 " usec to encode 200 frames (%f FPS)\n", elapsed,
                    200.0 / (double(elapsed) / 1000000.0));
    fStatisticsStart = system_time();
}

status_t VantoxEncoder::EncodeBuffer(const void* frame, media_encode_info* info)
{
    fContext->pixMap->base = const_cast<void*>(frame);
    fContext->pixMap->rowBytes = fBytesPerRow;
    fContext->inputBytes = fFrameBytes;
    const int32 mode = fPreferences->encoderMode;
    if (mode == ONEPASS_BITRATE_ABR || mode == TWOPASS_SECOND || mode == ONEPASS_BITRATE_CBR) {
        const int32 bytesPerFrame = BytesPerFrame(uint32(fPreferences->dataRate), fFieldRate);
        fPreferences->frameBytes = bytesPerFrame;
        fContext->prefs.frameBytes = bytesPerFrame;
    }
    if (Compress_Frame(fContext) != kStatusOK)
        return B_NO_MEMORY;  // the kit's "cannot compress"
    const status_t status = WriteCoded(info);
    if (status != B_OK)
        return status;
    fFramesEncoded++;
    info->used_data_size = fContext->bytesUsed;
    if (fFramesEncoded % kStatisticsWindow == 0)
        DebugFrame();
    return B_OK;
}

status_t VantoxEncoder::Encode(const void* buffer, int64 frameCount, media_encode_info* info)
{
    if (fContext == nullptr || fPreferences == nullptr) {
        std::printf("Encode before SetFormat: no encoder\n");
        return B_ERROR;
    }
    if (info == nullptr || (buffer == nullptr && frameCount > 0))
        return B_BAD_VALUE;
    if (fFramesEncoded == 0) {
        fStatisticsStart = system_time();
        info->start_time = 0;
    }
    fEncodeInfo = info;
    // Frames lie one after another, each the size its colour space takes.
    const uint8* frame = static_cast<const uint8*>(buffer);
    for (int64 i = 0; i < frameCount; i++, frame += fFrameBytes) {
        const status_t status = EncodeBuffer(frame, info);
        if (status != B_OK)
            return status;
    }
    return B_OK;
}

status_t VantoxEncoder::Flush()
{
    // The pictures held back for B-VOP ordering are coded when the library
    // is called without a new one; each comes out as a chunk of its own.
    if (fContext == nullptr)
        return B_OK;
    media_encode_info info{};
    fContext->pixMap->base = nullptr;
    fContext->inputBytes = 0;
    for (int i = 0; i < kMaxDrainedPictures; i++) {
        if (Compress_Frame(fContext) != kStatusOK)
            return B_NO_MEMORY;
        if (fContext->bytesUsed <= 0)
            break;
        const status_t status = WriteCoded(&info);
        if (status != B_OK)
            return status;
    }
    return B_OK;
}

BParameterWeb* VantoxEncoder::Web()
{
    std::printf("Web requested\n");
    for (int32 i = fParameterWeb->CountParameters() - 1; i >= 0; i--) {
        BParameter* parameter = fParameterWeb->ParameterAt(i);
        uint8 value[4] = {};
        size_t size = sizeof value;
        if (GetParameterValue(parameter->ID(), value, &size) == B_OK)
            parameter->SetValue(value, size, system_time());
    }
    return fParameterWeb;
}

namespace {

// The option each boolean parameter id stands for; 0 for the others.
int32 OptionOfParameter(int32 id)
{
    return id == 2 ? kOptQuarterPel : id == 3 ? kOptBVops : id == 4 ? kOptAdaptiveQuant : 0;
}

}  // namespace

status_t VantoxEncoder::GetParameterValue(int32 id, void* value, size_t* size)
{
    std::printf("GetParameterValue called with id %" PRId32 "\n", id);
    if (fPreferences == nullptr) {
        std::printf("No prefs found\n");
        return B_ERROR;
    }
    if (value == nullptr || size == nullptr)
        return B_BAD_VALUE;
    const int32 option = OptionOfParameter(id);
    const size_t needed = option ? 1 : 4;
    if (*size < needed)
        return B_BAD_VALUE;
    if (option) {
        *static_cast<uint8*>(value) = (fPreferences->options & option) ? 1 : 0;
    } else {
        const int32 v = id == 1 ? fPreferences->encoderMode : id == 5 ? fPreferences->maxKeyFrameSpan : 1;
        std::memcpy(value, &v, sizeof v);
    }
    *size = needed;
    return B_OK;
}

status_t VantoxEncoder::SetParameterValue(int32 id, const void* value, size_t size)
{
    std::printf("SetParameterValue called with id %" PRId32 "\n", id);
    if (fPreferences == nullptr)
        return B_ERROR;
    const int32 option = OptionOfParameter(id);
    if (option == 0 && id != 1 && id != 5)
        return B_OK;
    if (value == nullptr || size < (option ? 1u : 4u))
        return B_BAD_VALUE;
    if (option) {
        SetOption(option, *static_cast<const uint8*>(value) != 0);
        return B_OK;
    }
    int32 v;
    std::memcpy(&v, value, sizeof v);
    if (id == 1) {
        if (v < ONEPASS_QUALITY || v > ONEPASS_BITRATE_CBR)
            return B_BAD_VALUE;
        fPreferences->encoderMode = v;
    } else {
        if (v < 0)
            return B_BAD_VALUE;
        fPreferences->maxKeyFrameSpan = v;
    }
    return B_OK;
}

BView* VantoxEncoder::GetParameterView()
{
    std::printf("Initialising View\n");
    // Every call makes a new panel, which the host's window owns; the
    // encoder reads the newest.
    VantoxView* view = new VantoxView(BRect(0, 0, 485, 0), "The View", 0, B_NAVIGABLE);
    std::lock_guard<std::recursive_mutex> link(PanelLink());
    AttachPanel(view);
    view->SetEncoder(this);
    return view;
}

std::recursive_mutex& VantoxEncoder::PanelLink()
{
    static std::recursive_mutex link;
    return link;
}

void VantoxEncoder::AttachPanel(VantoxSettingsPanel* panel)
{
    std::lock_guard<std::recursive_mutex> link(PanelLink());
    if (fView != nullptr && fView != panel)
        fView->ForgetEncoder();
    fView = panel;
}

void VantoxEncoder::ForgetPanel(const VantoxSettingsPanel* panel)
{
    std::lock_guard<std::recursive_mutex> link(PanelLink());
    if (fView == panel)
        fView = nullptr;
}

VantoxSettingsPanel* VantoxEncoder::Panel() const
{
    std::lock_guard<std::recursive_mutex> link(PanelLink());
    return fView;
}

status_t VantoxEncoder::AddOn()
{
    std::printf("AddOn Called\n");
    return B_OK;
}

status_t VantoxEncoder::HandleMessage(int32, const void*, size_t)
{
    return B_OK;
}

status_t VantoxEncoder::GetParameterValue(int32 id, bigtime_t*, void* value, size_t* size)
{
    std::printf("GetParameterValue\n");
    return GetParameterValue(id, value, size);
}

status_t VantoxEncoder::SetParameterValue(int32 id, bigtime_t, const void* value, size_t size)
{
    std::printf("SetParameterValue\n");
    return SetParameterValue(id, value, size);
}
