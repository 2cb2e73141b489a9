// The root of the encoder's settings panel: the about picture, a box whose
// label is the "Options" pop-up switching between the basic and the
// advanced page, and the "Default" button. The encoder reads the panel
// through the getters here when an encode starts.
#pragma once

#include <Button.h>

#include <string>

#include "AdvancedView.h"
#include "BasicView.h"
#include "VantoxEncoder.h"

class VantoxView : public BView, public VantoxSettingsPanel {
public:
    VantoxView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit VantoxView(BMessage* archive);
    // Tells the encoder that reads this panel that it is gone, and deletes
    // the page not shown.
    ~VantoxView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    // The encoder that reads this panel; cleared when either goes.
    void SetEncoder(VantoxEncoder* encoder) { fEncoder = encoder; }
    void ForgetEncoder() override { fEncoder = nullptr; }
    VantoxEncoder* Encoder() const { return fEncoder; }

    // Every getter in one go, under the window's lock.
    void ReadSettings(VantoxPanelSettings* settings) const override;
    bool TryReadSettings(VantoxPanelSettings* settings, bigtime_t timeout) const override;

    int32 GetEncoderMode() const;
    int32 GetConstantQuality() const;
    uint32 GetABRDataRate() const;
    int32 GetABRMaxQuality() const;
    int32 GetABRMinQuality() const;
    uint32 GetCBRDataRate() const;
    int32 GetCBRMaxQuality() const;
    int32 GetCBRMinQuality() const;
    std::string GetDualPassFileName() const;
    bool GetDualPassUseFastFirstPass() const;
    int32 GetDualPassQualityGoal() const;
    int32 GetDualPassSuppressLastFrames() const;
    int32 GetDualPassSuppressPercentage() const;
    uint32 GetDualPassDataRate() const;
    bool GetQuarterPixelMotion() const;
    bool GetUseBFrames() const;
    bool GetAdaptiveQuantization() const;
    int32 GetMaxKeyFrameSpan() const;
    int32 GetSpeedvsQuality() const;
    int32 GetQuantizerType() const;
    int32 GetPAR(int32* width, int32* height) const;

    BView* ShownPage() const { return fShown; }
    BasicView* Basic() const { return fBasic; }
    AdvancedView* Advanced() const { return fAdvanced; }
    BPopUpMenu* OptionsMenu() const { return fOptions; }
    BButton* DefaultButton() const { return fDefault; }

private:
    void ShowPage(BView* page);
    // Every control's setting, the window locked or not by the caller.
    void ReadControls(VantoxPanelSettings* settings) const;

    VantoxEncoder* fEncoder;
    BView* fShown;
    BView* fAbout;
    BasicView* fBasic;
    AdvancedView* fAdvanced;
    BMenuField* fOptionsField;
    BPopUpMenu* fOptions;
    BMenuItem* fBasicItem;
    BMenuItem* fAdvancedItem;
    BBox* fBox;
    BButton* fDefault;
    // The file name handed out by ReadSettings lives here.
    mutable std::string fReadFileName;
};
