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
#include "HostFiles.h"
#include "HostPanel.h"
#if defined(KELO_PANEL_RENDER) && KELO_PANEL_RENDER
#include "PanelRender.h"
#endif
#include "HostPlugin.h"
#include "HostTrack.h"
#include "core/VantoParams.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"

namespace {

// The input clip as the frames the add-on is told about: y4m (known by its
// signature) as planar 4:2:0, raw files in their own layout (4:2:0 repacked
// to even row bytes).
class InputClip {
public:
    // Checks everything about the input before any add-on is loaded; false
    // with *error set and *status the exit status (2: an argument the input
    // does not fit).
    bool Open(const HostEncodeOptions& options, std::string* error, int* status)
    {
        *status = 1;
        if (!fInput.Open(options.input, error))
            return false;
        const bool rawOptions = !options.pixFmt.empty() || options.rawWidth > 0 || options.rateNum > 0;
        if (fInput.StartsWith(kY4MSignature)) {
            if (rawOptions) {
                *status = 2;
                *error = "--size, --pix-fmt and --fps are for raw frames; " + fInput.Name() +
                         " is a y4m file, which carries its own";
                return false;
            }
            return OpenY4M(error);
        }
        if (fInput.IsEmpty()) {
            *error = fInput.Name() + " is empty";
            return false;
        }
        if (options.pixFmt.empty() || options.rawWidth <= 0) {
            *status = 2;
            *error = fInput.Name() + " does not start with \"YUV4MPEG2 \", so it is read as raw frames: raw input "
                     "needs --size WxH and --pix-fmt bgra|yuyv|i420";
            return false;
        }
        return OpenRaw(options, error);
    }

    Y4MReader::Result Next(std::vector<uint8_t>* frame, std::string* message)
    {
        if (!fRaw)
            return fY4M.Next(frame, message);
        frame->assign(fFrameBytes, 0);
        const std::string which = "picture " + std::to_string(fRead) + " of " + fInput.Name();
        size_t got = 0;
        bool whole = true;
        if (fSpace != B_YCbCr420) {
            got = fInput.Read(frame->data(), fFrameBytes);
            whole = got == fFrameBytes;
        } else {
            const size_t w = size_t(fWidth), h = size_t(fHeight), cw = (w + 1) / 2, ch = (h + 1) / 2;
            const size_t rowBytes = size_t(fRowBytes);
            whole = fInput.ReadRows(frame->data(), rowBytes, w, h, &got) &&
                    fInput.ReadRows(frame->data() + rowBytes * h, rowBytes / 2, cw, 2 * ch, &got);
        }
        if (whole) {
            fRead++;
            return Y4MReader::kPicture;
        }
        if (got == 0 && !fInput.Failed())
            return Y4MReader::kEnd;
        if (fInput.Failed()) {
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
        if (!fRaw)
            return fY4M.PicturesInFile();
        return fInput.FileSize() >= 0 ? fInput.FileSize() / int64_t(fFileFrameBytes) : -1;
    }

    color_space fSpace = B_NO_COLOR_SPACE;
    int32_t fWidth = 0, fHeight = 0, fRowBytes = 0, fRateNum = 25, fRateDen = 1;
    int32_t fAspectWidth = 0, fAspectHeight = 0;  // the pixel aspect ratio of a y4m's header; 0:0 unknown
    size_t fFrameBytes = 0;

private:
    bool OpenY4M(std::string* error)
    {
        if (!fY4M.Open(&fInput, error))
            return false;
        fSpace = B_YCbCr420;
        fWidth = fY4M.Width();
        fHeight = fY4M.Height();
        fRowBytes = fY4M.RowBytes();
        fRateNum = fY4M.RateNum();
        fRateDen = fY4M.RateDen();
        fAspectWidth = fY4M.AspectWidth();
        fAspectHeight = fY4M.AspectHeight();
        fFrameBytes = fY4M.PictureBytes();
        return true;
    }

    bool OpenRaw(const HostEncodeOptions& options, std::string* error)
    {
        fRaw = true;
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
        } else {
            fSpace = B_YCbCr420;
            fRowBytes = fWidth + (fWidth & 1);
            fFileFrameBytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        }
        fFrameBytes = fSpace == B_YCbCr420
                          ? size_t(fRowBytes) * h + 2 * size_t(fRowBytes / 2) * ((h + 1) / 2)
                          : size_t(fRowBytes) * h;
        fRateNum = options.rateNum > 0 ? options.rateNum : 25;
        fRateDen = options.rateNum > 0 ? options.rateDen : 1;
        // A pipe's length is not known before its end: its last frame is
        // checked as it comes.
        const int64_t size = fInput.FileSize();
        if (size >= 0 && uint64_t(size) % fFileFrameBytes != 0) {
            *error = fInput.Name() + ": " + std::to_string(size) + " bytes is not a whole number of " +
                     std::to_string(fWidth) + "x" + std::to_string(fHeight) + " " + options.pixFmt + " frames";
            return false;
        }
        return true;
    }

    HostInput fInput;
    Y4MReader fY4M;
    bool fRaw = false;
    size_t fFileFrameBytes = 0;
    int64_t fRead = 0;
};

// The VOP start code in a chunk, or -1.
int64_t FindVop(const uint8_t* chunk, size_t size)
{
    for (size_t i = 0; i + 4 < size; i++)
        if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6)
            return int64_t(i);
    return -1;
}

// The framework's chunk sink: every VOP goes to the muxer as it comes, with
// its key-frame flag and its display index. An anchor (I, P, S) is shown
// after the B-VOPs that follow it in the stream, so it waits for the next
// anchor (or the end): a few VOPs of look-ahead, never the whole stream.
// Each VOP is counted from its header for the summary, by the muxer once it
// is in the file.
class ChunkStreamer : public BPrivate::ChunkWriter {
public:
    explicit ChunkStreamer(HostMuxer* muxer) : fMuxer(muxer) {}

    status_t WriteChunk(const void* data, size_t length, media_encode_info* info) override
    {
        // Empty chunks (the B delay) carry no VOP and are not muxed. After
        // a failed write nothing more goes to the file.
        if (length == 0)
            return B_OK;
        if (!error.empty())
            return B_ERROR;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        const bool key = info != nullptr && (info->flags & B_MEDIA_KEY_FRAME) != 0;
        Waiting waiting{std::vector<uint8_t>(bytes, bytes + length), key, -1, {}};
        if (!written.Take(bytes, length, &waiting.vop, &waiting.ticks))
            waiting.ticks = -1;
        if (VopType(bytes, length) != 2 && !Release())
            return B_ERROR;
        fWaiting.push_back(std::move(waiting));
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
        if (!error.empty())
            return false;
        // A run of B-VOPs without an anchor before it (none in the add-on's
        // streams) keeps its coding order.
        const bool anchor = VopType(fWaiting[0].data.data(), fWaiting[0].data.size()) != 2;
        const int64_t bs = int64_t(fWaiting.size()) - 1;
        for (size_t k = 0; k < fWaiting.size(); k++) {
            const int64_t pts = !anchor ? fNext + int64_t(k) : k == 0 ? fNext + bs : fNext + int64_t(k) - 1;
            if (fWaiting[k].ticks >= 0)
                written.Shown(pts, fWaiting[k].ticks);
            if (!fMuxer->Write(fWaiting[k].data.data(), fWaiting[k].data.size(), pts, fWaiting[k].key,
                               Count(fWaiting[k]), &error))
                return false;
        }
        fNext += int64_t(fWaiting.size());
        fWaiting.clear();
        return true;
    }

    int64_t pictures = 0;  // handed to the encoder
    HostWrittenStream written;
    std::string copyright;
    std::string error;

private:
    // vop_coding_type of the first VOP in a chunk (0 I, 1 P, 2 B, 3 S); -1 when none.
    static int VopType(const uint8_t* chunk, size_t size)
    {
        const int64_t at = FindVop(chunk, size);
        return at >= 0 ? chunk[at + 4] >> 6 : -1;
    }

    struct Waiting {
        std::vector<uint8_t> data;
        bool key;
        int64_t ticks;  // its time on the stream's time line; -1 for no VOP
        HostVopHeader vop;
    };

    // What the summary counts of a chunk: the VOP's type and quantiser, as
    // its header says. A first pass's one-byte chunks hold no VOP.
    static HostVopCount Count(const Waiting& chunk)
    {
        HostVopCount count;
        count.type = chunk.ticks >= 0 ? chunk.vop.type : -1;
        count.qp = chunk.vop.qp;
        return count;
    }
    HostMuxer* fMuxer;
    std::vector<Waiting> fWaiting;
    int64_t fNext = 0;
};

// The add-on's parameter ids that carry a value: its mode, three boxes and
// the key-frame span. Its web also describes ids 6 to 17, which the add-on
// answers with 1 and otherwise ignores: the panel sets those.
struct AddonParam {
    int32_t id;
    int32_t low, high;
    bool boolean;
    const char* range;  // as params shows it
};

const AddonParam kAddonParams[] = {
    {1, 0, 4, false, "0..4 (cq 0, abr 1, pass1 2, pass2 3, cbr 4)"},
    {2, 0, 1, true, "0|1"},
    {3, 0, 1, true, "0|1"},
    {4, 0, 1, true, "0|1"},
    {5, 0, INT32_MAX, false, "0..2147483647 pictures"},
};

const AddonParam* FindParam(int32_t id)
{
    for (const AddonParam& param : kAddonParams)
        if (param.id == id)
            return &param;
    return nullptr;
}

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
            const AddonParam* known = FindParam(param.first);
            const status_t status = known != nullptr && known->boolean
                                        ? encoder->SetParameterValue(param.first, &flag, 1)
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

// An empty message: it was said already.
int Fail(int status, const std::string& message)
{
    if (!message.empty())
        Host_Fail("%s", message.c_str());
    return status;
}

// One encode through the add-on, as the Media Kit drives it: the track's
// format, the settings, then the frames one by one and a flush.
class AddonEncode {
public:
    AddonEncode(const HostEncodeOptions& options, InputClip* clip, BPrivate::Encoder* encoder)
        : fOptions(options), fClip(clip), fEncoder(encoder), fSink(&muxer)
    {
        fEncoder->SetChunkWriter(&fSink);
    }

    // The track and the settings, the log of a two-pass mode, the output;
    // 0, or the exit status with *error set.
    int SetUp(std::string* error)
    {
        int status = SetFormat(error);
        if (status == 0)
            status = SetSettings(error);
        if (status == 0)
            status = CheckMode(error);
        if (status != 0)
            return status;
        if (!muxer.Open(fOptions.output, fClip->fWidth, fClip->fHeight, fClip->fRateNum, fClip->fRateDen,
                        fSettings.bframes, error)) {
            if (!muxer.ReaderAwaited())
                return 1;
            error->clear();
            return HostSignals_InterruptedBeforeReader(fOptions.output);
        }
        fEncoder->StartEncoder();
        return 0;
    }

    // Codes the clip's frames up to --frames and what the encoder holds;
    // false after a failure said on standard error.
    bool CodeAll()
    {
        std::vector<uint8_t> frame;
        media_encode_info info{};
        bool failed = false;
        HostProgress progress("encoding", fOptions.maxFrames >= 0 && fClip->Frames() >= 0
                                              ? std::min(fOptions.maxFrames, fClip->Frames())
                                              : fOptions.maxFrames >= 0 ? fOptions.maxFrames : fClip->Frames());
        int64_t& frames = fSink.pictures;
        status_t status = B_OK;
        bool encoderFailed = false;
        while (fOptions.maxFrames < 0 || frames < fOptions.maxFrames) {
            std::string message;
            if (!HostEncode_Take(fClip->Next(&frame, &message), message, &failed))
                break;
            info.start_time = HostEncode_StartTime(frames, fClip->fRateNum, fClip->fRateDen);
            // The add-on answers right after the library's call: errno is
            // what that call left.
            errno = 0;
            if ((status = fEncoder->Encode(frame.data(), 1, &info)) != B_OK) {
                EncodeFailed("picture " + std::to_string(frames) + " could not be encoded", status, errno, frames + 1);
                failed = encoderFailed = true;
                break;
            }
            frames++;
            progress.Update(frames);
        }
        // What the encoder holds, also after an interruption or a fault of
        // the input: the file gets every picture that was read. After a
        // failure of the encoder nothing more is coded, but what it coded
        // goes to the file; after a failure of the file nothing more goes.
        errno = 0;
        if (!encoderFailed && (status = fEncoder->Flush()) != B_OK) {
            EncodeFailed("the held pictures could not be encoded", status, errno, frames);
            failed = true;
        }
        if (fSink.error.empty() && !fSink.Release()) {
            Host_Fail("%s", fSink.error.c_str());
            failed = true;
        }
        progress.Finish();
        return !failed;
    }

    // The summary of what the file holds, once it is finished (after a
    // failed write, the pictures in it), or of what a first pass coded, as
    // its log tells, apart from the placeholders of its file.
    void Summarise(bigtime_t elapsed, bool failed)
    {
        HostEncodeTally tally = muxer.Held();
        tally.pictures = muxer.WriteFailed() ? tally.Chunks() : fSink.pictures;
        if (fMode.mode == TWOPASS_FIRST)
            HostEncode_SettleFirstPassLog(&fLog, fLogName, fLogExisted,
                                          failed || muxer.WriteFailed() || HostSignals_Caught() != 0, &fSettings);
        const HostSkippedVops form = SkippedVops();
        const bool pass =
            fMode.mode == TWOPASS_FIRST && HostEncode_FirstPassTally(fLog.Path(), muxer.Packets(), &tally, &form);
        const int64_t vops = tally.vops[VOP_NOT_CODED] + tally.Coded();
        const std::string into = pass ? ", coded in a first pass"
                                      : " into " + HostConsole_Count(vops, "VOP", "VOPs") +
                                            (tally.placeholders > 0
                                                 ? " and " + HostConsole_Count(tally.placeholders,
                                                                               "first-pass placeholder",
                                                                               "first-pass placeholders")
                                                 : "");
        const std::string log = pass && !fLog.Copied()
                                    ? "; log " + fLogName + " of " +
                                          HostConsole_Count(tally.pictures, "record", "records")
                                    : "";
        std::fprintf(stderr, "kelo-host: %s through kelo.encoder%s: %s%s; %s; copyright \"%s\"\n",
                     HostConsole_Count(tally.pictures, "picture", "pictures").c_str(), into.c_str(),
                     HostEncode_Figures(tally, fClip->fRateNum, fClip->fRateDen).c_str(), log.c_str(),
                     HostEncode_Speed(fSink.pictures, tally.pictures, double(elapsed) / 1e6, "pictures").c_str(),
                     fSink.copyright.c_str());
        HostEncode_Notes(tally, fSettings, muxer, fSink.written, fOptions.output);
    }

    // Opened once the settings say whether B-VOPs come, before the first
    // picture.
    HostMuxer muxer;

private:
    // How the add-on writes the pictures it skips: it starts from the
    // library's own settings, whose option 0x400 (a VOP with vop_coded 0)
    // none of its settings changes, at the track's size and rate. It takes
    // the rate to a thousandth of a picture a second, so at a rate neither
    // whole nor of the 1000/1001 family its time base is another: the bits
    // of vop_time_increment are those of the stream's headers once they
    // were written.
    HostSkippedVops SkippedVops() const
    {
        HostSkippedVops form = fSkipped;
        if (const HostStreamHeaders* headers = fSink.written.Headers())
            form.timeIncrementBits = headers->timeIncrementBits;
        return form;
    }

    int SetFormat(std::string* error)
    {
        media_file_format fileFormat{};
        fileFormat.family = HostEncode_OutputNamed(fOptions.output, {".avi"}) ? B_AVI_FORMAT_FAMILY
                                                                                : B_QUICKTIME_FORMAT_FAMILY;
        media_format input, output;
        input.type = B_MEDIA_RAW_VIDEO;
        media_raw_video_format& raw = input.u.raw_video;
        raw = media_raw_video_format::wildcard;
        raw.field_rate = float(double(fClip->fRateNum) / fClip->fRateDen);
        raw.orientation = B_VIDEO_TOP_LEFT_RIGHT;
        // The track's pixel shape, as a media kit hands it over (the add-on
        // takes the stream's from its panel).
        const bool shaped = fClip->fAspectWidth > 0 && fClip->fAspectWidth <= UINT16_MAX &&
                            fClip->fAspectHeight > 0 && fClip->fAspectHeight <= UINT16_MAX;
        raw.pixel_width_aspect = shaped ? uint16(fClip->fAspectWidth) : 1;
        raw.pixel_height_aspect = shaped ? uint16(fClip->fAspectHeight) : 1;
        raw.display.format = fClip->fSpace;
        raw.display.line_width = uint32(fClip->fWidth);
        raw.display.line_count = uint32(fClip->fHeight);
        raw.display.bytes_per_row = uint32(fClip->fRowBytes);
        status_t status = fEncoder->SetFormat(&fileFormat, &input, &output);
        if (status != B_OK) {
            *error = "the encoder refused the " + std::to_string(fClip->fWidth) + "x" +
                     std::to_string(fClip->fHeight) + " input: " + HostStatus_Platform(status);
            return 1;
        }
        if (input.u.raw_video.display.format != fClip->fSpace) {
            *error = "the encoder asked for another colour space (" +
                     std::to_string(int(input.u.raw_video.display.format)) + ")";
            return 1;
        }
        if ((status = fEncoder->AttachedToTrack()) != B_OK) {
            *error = "the encoder could not attach to the track: " + HostStatus_Platform(status);
            return 1;
        }
        return 0;
    }

    // The panel's choices (read from it by SetEncodeParameters) and the
    // quality: settings the encoder refuses are the person's to change.
    int SetSettings(std::string* error)
    {
        if (!fOptions.panel.empty()) {
            if (!fPanel.Open(fEncoder, error))
                return 1;
            if (!fPanel.Apply(fOptions.panel, error) || !ChooseAspect(error))
                return 2;
            for (const std::string& note : fPanel.Notes())
                std::fprintf(stderr, "kelo-host: %s\n", note.c_str());
            if (const int status = TakeLog(error))
                return status;
        } else {
            const char* label = HostPanel_AspectLabel(fClip->fAspectWidth, fClip->fAspectHeight);
            fSettings.aspectWhy = std::string(": the add-on takes the pixel aspect ratio from its settings panel "
                                              "only") +
                                  (label != nullptr ? std::string(" (--panel 'par=") + label + "' chooses it there)"
                                                    : std::string(", whose items are ") + HostPanel_AspectRatios() +
                                                          " (--via library writes any ratio up to 255:255)");
        }
        encode_parameters parameters{};
        parameters.quality = fOptions.quality;
        const status_t status = fEncoder->SetEncodeParameters(&parameters);
        if (status != B_OK) {
            const std::string why = fPanel.Refusal();
            *error = "the encoder refused the settings: " + (why.empty() ? HostStatus_Platform(status) : why);
            return 2;
        }
        // B-VOPs, as the settings now stand: their decode times run one
        // picture behind.
        uint8_t bvops = 0;
        size_t size = sizeof bvops;
        fSettings.bframes = fEncoder->GetParameterValue(3, &bvops, &size) == B_OK && bvops != 0;
        fSettings.bframesOption = fOptions.panel.empty() ? "--param 3=1" : "the panel's bframes=1";
        // The key-frame span in force, as the panel or id 5 set it.
        int32 span = 0;
        size = sizeof span;
        if (fEncoder->GetParameterValue(5, &span, &size) == B_OK && size == sizeof span) {
            fSettings.keySpan = span;
            fSettings.keySpanOption = (fOptions.panel.empty() ? "--param 5=" : "the panel's keyint=") +
                                      std::to_string(span);
            fSettings.keySpanForB = fOptions.panel.empty() ? "--param 5=3 or more" : "the panel's keyint=3 or more";
        }
        fSettings.minQuantOption = "the panel's minq";
        fSettings.maxQuantOption = "the panel's maxq";
        fSettings.rateNum = fClip->fRateNum;
        fSettings.rateDen = fClip->fRateDen;
        fSettings.rateWhy = ": the add-on takes the rate as a floating-point field rate and writes it to a thousandth "
                            "of a picture a second at best (--via library writes rates from 1/65535 to 65535 "
                            "pictures a second)";
        fSettings.parWidth = fClip->fAspectWidth;
        fSettings.parHeight = fClip->fAspectHeight;
        return 0;
    }

    // The input's pixel shape on the panel, as a person would choose it there,
    // unless the person chose one: the add-on reads the ratio from its panel.
    bool ChooseAspect(std::string* error)
    {
        for (const auto& choice : fOptions.panel)
            if (choice.first == "par") {
                fSettings.aspectWhy = ": the panel's par=" + choice.second + " chose another";
                return true;
            }
        // A square one is the panel's own.
        if (fClip->fAspectWidth <= 0 || fClip->fAspectWidth == fClip->fAspectHeight)
            return true;
        const char* label = HostPanel_AspectLabel(fClip->fAspectWidth, fClip->fAspectHeight);
        if (label == nullptr) {
            fSettings.aspectWhy = std::string(": the add-on's settings panel offers ") + HostPanel_AspectRatios() +
                                  " only (--via library writes any ratio up to 255:255)";
            return true;
        }
        if (!fPanel.Apply({{"par", label}}, error))
            return false;
        std::fprintf(stderr, "kelo-host: note: par=%s chosen on the panel for the input's pixel aspect ratio %d:%d\n",
                     label, int(fClip->fAspectWidth), int(fClip->fAspectHeight));
        return true;
    }

    // The two passes' log as the panel now names it, before the encoder
    // reads the panel: not one of the command's other files, and for the
    // second pass read where the library can read it, the panel then
    // naming the copy of a log that can be read only once. Choices the mode
    // does not read are refused. 0, or the exit status with *error set
    // (empty when the message was said).
    int TakeLog(std::string* error)
    {
        HostPanelMode mode;
        if (!fPanel.Mode(&mode))
            return 0;
        fLogName = mode.logName;
        fLogFile = mode.log;
        const bool twoPass = mode.mode == TWOPASS_FIRST || mode.mode == TWOPASS_SECOND;
        for (const auto& [name, value] : fOptions.panel) {
            if (twoPass && name == "aq" && value == "1") {
                *error = "--panel aq=1: the two passes code without adaptive quantisation";
                return 2;
            }
            if (mode.mode == TWOPASS_FIRST && name == "qpel" && value == "1") {
                *error = "--panel qpel=1: the first pass codes without quarter-pel motion; choose it for the second "
                         "pass";
                return 2;
            }
        }
        if (!twoPass)
            return 0;
        if (!HostFiles_CheckAddonLog(fOptions, mode.mode, mode.log)) {
            error->clear();
            return 2;
        }
        // A first pass's log that keeps nothing (/dev/null): the pass writes
        // a copy, which tells the summary what it coded.
        if (mode.mode == TWOPASS_FIRST) {
            if (!fLog.OpenForWriting(mode.log, error))
                return 1;
            return fLog.Path() != mode.log && !fPanel.Apply({{"log", fLog.Path()}}, error) ? 1 : 0;
        }
        if (mode.mode != TWOPASS_SECOND)
            return 0;
        if (!fLog.Open(mode.log, error))
            return HostSignals_Caught() != 0 ? HostSignals_ExitStatus() : 1;
        if (fLog.Path() != mode.log && !fPanel.Apply({{"log", fLog.Path()}}, error))
            return 1;
        return 0;
    }

    // What the mode needs before the first picture: an output (a first pass
    // may go without), and the log of the two passes.
    int CheckMode(std::string* error)
    {
        // Without the panel the add-on codes at constant quality.
        if (!fPanel.Mode(&fMode))
            fMode = HostPanelMode{};
        fSettings.mode = fMode.mode;
        fSettings.minQuant = fMode.minQuant;
        fSettings.maxQuant = fMode.maxQuant;
        fSettings.targetKbps = double(fMode.dataRate) * 8.0 / 1000.0;
        if (fOptions.output.empty() && fMode.mode != TWOPASS_FIRST) {
            *error = "encode needs -o OUTPUT (.avi, .mp4, .mkv, .m4v): only a first pass goes without";
            return 2;
        }
        fLogExisted = HostEncode_LogExists(fLogFile);
        if (!HostEncode_CheckLogFile(fMode.mode, fMode.log, error))
            return 1;
        if (fMode.mode != TWOPASS_FIRST && fMode.mode != TWOPASS_SECOND)
            return 0;
        // One start-up of the host's library for the form of the skipped
        // pictures' VOPs and the second pass's log.
        Codec_Startup();
        VantoPrefs* prefs = Prefs_New();
        if (prefs)
            fSkipped = HostEncode_SkippedVops(fClip->fWidth, fClip->fHeight, fClip->fRateNum, fClip->fRateDen, prefs);
        Prefs_Delete(prefs);
        const int status = fMode.mode == TWOPASS_SECOND ? CheckSecondPass(error) : 0;
        Codec_Shutdown();
        return status;
    }

    // The whole log before any picture, against the input's pictures where
    // its size tells them, and a target it cannot reach.
    int CheckSecondPass(std::string* error)
    {
        const int64_t pictures = fOptions.maxFrames >= 0 && fClip->Frames() >= 0
                                     ? std::min(fOptions.maxFrames, fClip->Frames())
                                     : fClip->Frames();
        *error = HostEncode_CheckLog(fMode.log, fLogName, fClip->fWidth, fClip->fHeight, pictures, fClip->Frames(),
                                     fOptions.input == "-" ? "standard input" : fOptions.input);
        if (!error->empty())
            return 1;
        HostEncode_WarnTargetOutOfReach(
            fMode.log, fLogName, double(fMode.dataRate) * 8.0 / 1000.0, fClip->fRateNum, fClip->fRateDen, fSkipped,
            [&](const std::vector<int64_t>& starts, int64_t pictures) {
                // The library's record as the add-on sets it from its panel.
                std::vector<HostSampledVop> sample;
                if (VantoPrefs* prefs = Prefs_New()) {
                    HostPanel_FillPrefs(fMode, prefs);
                    sample = HostEncode_LeastSample(fOptions.input, *prefs, starts, pictures);
                    Prefs_Delete(prefs);
                }
                return sample;
            });
        return 0;
    }

    // Says why the encoder failed: the sink's write, the two passes' log
    // (the host knows the log it chose; reason: errno after the add-on's
    // call; pictures: how many the input holds at least), or the add-on's
    // status.
    void EncodeFailed(const std::string& what, status_t status, int reason, int64_t pictures)
    {
        if (!fSink.error.empty()) {
            Host_Fail("%s", fSink.error.c_str());
            return;
        }
        const std::string fault =
            fMode.mode == TWOPASS_SECOND
                ? HostEncode_LogFault(fMode.log, fClip->fWidth, fClip->fHeight, pictures)
                : "";
        if (!fault.empty())
            Host_Fail("%s: the first-pass log %s was refused: %s", what.c_str(), fLogName.c_str(), fault.c_str());
        else if (fMode.mode == TWOPASS_FIRST && status == B_NO_MEMORY && reason != 0 && reason != ENOMEM)
            Host_Fail("%s: the first-pass log %s could not be written: %s", what.c_str(), fLogName.c_str(),
                      std::strerror(reason));
        else
            Host_Fail("%s: %s", what.c_str(), HostStatus_Platform(status).c_str());
    }

    const HostEncodeOptions& fOptions;
    InputClip* fClip;
    BPrivate::Encoder* fEncoder;
    ChunkStreamer fSink;
    // The panel's window goes before the add-on that made its views.
    HostPanelWindow fPanel;
    HostPanelMode fMode;
    std::string fLogName;  // the two passes' log as the person named it
    std::string fLogFile;  // the file it names here ("/boot/home/..." is $HOME/...)
    bool fLogExisted = false;  // a file stood at the log's name before the encode
    HostLogFile fLog;      // the two passes' log where the library reads or writes it
    HostEncodeSettings fSettings;
    HostSkippedVops fSkipped;  // how the two passes write their skipped pictures
};

}  // namespace

bool HostEncode_CheckParam(int32_t id, int32_t value, bool onEncode, std::string* error)
{
    const AddonParam* param = FindParam(id);
    if (param == nullptr) {
        *error = "the add-on reads and writes ids 1 to 5 only (kelo-host params lists them); the panel sets the "
                 "others (--panel)";
        return false;
    }
    if (value < param->low || value > param->high) {
        *error = "id " + std::to_string(id) + " takes " + param->range;
        return false;
    }
    if (onEncode && id == 1) {
        *error = "an encode takes its mode from the panel (--panel mode=cq|abr|cbr|pass1|pass2) and codes at "
                 "constant quality without one";
        return false;
    }
    return true;
}

int HostEncode_RunAddon(const HostEncodeOptions& options)
{
    InputClip clip;
    std::string error;
    int status = 1;
    if (!clip.Open(options, &error, &status))
        return HostSignals_Caught() != 0 ? HostSignals_InterruptedBeforeInput(options.input, options.output)
                                         : Fail(status, error);
    EncoderAddon addon;
    if (!addon.Load(options, &error))
        return Fail(1, error);
    // Declared after the add-on: its panel window and chunk sink go first.
    AddonEncode encode(options, &clip, addon.encoder.get());
    if ((status = encode.SetUp(&error)) != 0)
        return Fail(status, error);
    const bigtime_t start = system_time();
    const bool failed = !encode.CodeAll();
    const bigtime_t elapsed = system_time() - start;
    const bool closed = HostEncode_Close(&encode.muxer);
    encode.Summarise(elapsed, failed);
    return HostEncode_Finish(&encode.muxer, options.output, failed || !closed);
}

int HostEncode_Panel(const HostEncodeOptions& options)
{
    EncoderAddon addon;
    std::string error;
    if (!addon.Load(options, &error))
        return Host_Fail("%s", error.c_str());
    HostPanelWindow panel;
    if (!panel.Open(addon.encoder.get(), &error))
        return Host_Fail("%s", error.c_str());
    // A choice that names nothing the panel shows is the person's to mend.
    if (!panel.Apply(options.panel, &error))
        return Fail(2, error);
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
    // The panel's corrections are notes, as on encode: standard output
    // carries only what the command produces.
    for (const std::string& note : panel.Notes())
        std::fprintf(stderr, "kelo-host: %s\n", note.c_str());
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
    // Only the ids the add-on reads and writes: the web's others answer 1
    // whatever the settings, and --param would be ignored for them.
    std::FILE* out = HostConsole_Product();
    std::fprintf(out, "id\tgroup\tname\tkind\trange\tvalue\n");
    for (int32 i = 0; i < web->CountParameters(); i++) {
        const BParameter* parameter = web->ParameterAt(i);
        const AddonParam* known = FindParam(parameter->ID());
        if (known == nullptr)
            continue;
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
                     parameter->Name(), parameter->Kind()[0] ? parameter->Kind() : "GENERIC", known->range,
                    shown.c_str());
    }
    std::fprintf(stderr, "kelo-host: the web's other %d ids (the modes' rates and quantisers, the two passes' "
                         "settings) carry no value of their own: the panel sets them (--panel, kelo-host panel)\n",
                 int(web->CountParameters()) - int(sizeof kAddonParams / sizeof kAddonParams[0]));
    return 0;
}
