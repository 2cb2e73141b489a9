// The BeOS R5 Media Kit encoder add-on: its two entry points (register the
// two encoded formats it writes, and a new encoder) and one encoder object
// per video track, which turns every raw frame into one chunk through the
// library's Compress_Frame.
#pragma once

#include <Encoder.h>
#include <ParameterWeb.h>

#include <mutex>

#include "core/VantoPrefs.h"

struct VantoParams;

// What the settings panel shows, read in one go. The panel (VantoxView,
// which GetParameterView makes) hands these out when SetEncodeParameters
// reads it; an encoder without a panel takes its settings from the
// framework's quality value.
struct VantoxPanelSettings {
    int32 encoderMode;
    int32 constantQuality;
    int32 abrMinQuality, abrMaxQuality;  // QPs of the "Minimum"/"Maximum Quality" sliders
    uint32 abrDataRate;                  // bytes per second
    int32 cbrMinQuality, cbrMaxQuality;
    uint32 cbrDataRate;
    const char* dualPassFileName;
    bool fastFirstPass;
    uint32 dualPassDataRate;
    int32 dualPassQualityGoal;
    int32 suppressLastFrames;
    int32 suppressPercentage;
    int32 maxKeyFrameSpan;
    bool quarterPixel, bFrames, adaptiveQuantization;
    int32 speedVsQuality;
    int32 quantizerType;
    int32 aspectRatio, parWidth, parHeight;
};

// What the encoder reads the settings panel through; the panel's root view
// implements it. Each side tells the other when it goes: the view clears the
// encoder's pointer to it (ForgetPanel), so that a later SetEncodeParameters
// never reads a deleted view, and the encoder clears the view's
// (ForgetEncoder). Both pointers change only under VantoxEncoder::PanelLink.
class VantoxSettingsPanel {
public:
    virtual ~VantoxSettingsPanel() = default;
    virtual void ReadSettings(VantoxPanelSettings* settings) const = 0;
    virtual void ForgetEncoder() {}
    // As ReadSettings, but false (nothing read) when another thread keeps
    // the panel's window locked for timeout microseconds.
    virtual bool TryReadSettings(VantoxPanelSettings* settings, bigtime_t) const
    {
        ReadSettings(settings);
        return true;
    }
};

// The add-on's entry points.
extern "C" void register_encoder();
extern "C" BPrivate::Encoder* instantiate_encoder();

// The data rate a user typed in KBytes/s, as bytes per second: read in 64
// bits and held to 1 .. the largest rate the preferences can carry, so that
// a negative, empty or huge entry never wraps.
uint32 VantoxEncoder_DataRateFromText(const char* text);

class VantoxEncoder : public BPrivate::Encoder {
public:
    VantoxEncoder();
    ~VantoxEncoder() override;

    status_t GetCodecInfo(media_codec_info* codecInfo) const override;
    status_t SetFormat(media_file_format* fileFormat, media_format* inFormat, media_format* outFormat) override;
    status_t AttachedToTrack() override;
    status_t StartEncoder() override;
    status_t Encode(const void* buffer, int64 frameCount, media_encode_info* info) override;
    status_t Flush() override;
    BParameterWeb* Web() override;
    status_t GetParameterValue(int32 id, void* value, size_t* size) override;
    status_t SetParameterValue(int32 id, const void* value, size_t size) override;
    BView* GetParameterView() override;
    status_t GetEncodeParameters(encode_parameters* parameters) const override;
    status_t SetEncodeParameters(encode_parameters* parameters) override;

    static int32 GetQualityAsVantox(float quality);

    // Members nothing in the framework calls.
    status_t AddOn();
    status_t HandleMessage(int32 code, const void* data, size_t size);
    status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value, size_t* size);
    status_t SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size);
    void DebugFrame();
    status_t EncodeBuffer(const void* frame, media_encode_info* info);

    // The panel's side of the seam.
    void AttachPanel(VantoxSettingsPanel* panel);
    void ForgetPanel() { AttachPanel(nullptr); }
    // Only the panel the encoder reads now: an older one leaves it alone.
    void ForgetPanel(const VantoxSettingsPanel* panel);
    VantoxSettingsPanel* Panel() const;
    // Guards the links between encoders and panels: the window's thread
    // deletes a panel while the track's thread reads it. A panel's window
    // lock may be held when this is taken, so whoever holds this never
    // waits for a window lock without a timeout.
    static std::recursive_mutex& PanelLink();
    // How long one attempt waits for the panel's window, and how many
    // attempts a reading of the settings makes (about a second in all).
    static constexpr bigtime_t kPanelReadTimeout = 10000;
    static constexpr int32 kPanelReadAttempts = 90;

    // For the framework stand-in's tests: the context and the preferences.
    VantoParams* Context() const { return fContext; }
    const VantoPrefs* Preferences() const { return fPreferences; }

private:
    status_t InitFormats(media_file_format* fileFormat, media_format* inFormat, media_format* outFormat);
    // The panel's settings into prefs (fromPanel false, and prefs untouched,
    // without a panel); B_BAD_VALUE for a mode the panel should not give,
    // B_TIMED_OUT (prefs untouched) when the panel's window stayed locked
    // through every attempt.
    status_t ReadPanel(VantoPrefs* prefs, bool* fromPanel);
    status_t TakePanelSettings(const VantoxPanelSettings& settings, VantoPrefs* prefs);
    // Writes the chunk of the latest Compress_Frame with its key-frame flag.
    status_t WriteCoded(media_encode_info* info);
    void SetOption(int32 option, bool on);

    VantoParams* fContext;
    VantoPrefs* fPreferences;
    uint32 fDataRate;
    double fQuality;
    int32 fBytesPerRow;
    int32 fFrameBytes;
    float fFieldRate;
    int32 fFramesEncoded;
    bigtime_t fStatisticsStart;
    BParameterWeb* fParameterWeb;
    VantoxSettingsPanel* fView;
    media_encode_info* fEncodeInfo;
};
