// The five mode panels of the settings panel's basic page: constant quality,
// average bitrate, constant bitrate and the two passes of a dual-pass
// encode. Each keeps its state only in its controls and answers the getters
// the root view forwards to it.
#pragma once

#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuField.h>
#include <PopUpMenu.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>

#include <string>

// Quality in percent shown next to a QP, indexed by QP 0..31.
extern const int32 QualityPercentTable[32];

// The status line of a QP: "QP 22 = 10%".
std::string Panel_QualityStatus(int32 qp);

class CQView : public BView {
public:
    CQView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit CQView(BMessage* archive);
    ~CQView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;
    void Pulse() override;

    void SetDefaults();
    void Update();
    // QP = 24 - slider value.
    int32 GetConstantQuality() const;

    BSlider* Quantizer() const { return fQuantizer; }
    BStringView* Status() const { return fStatus; }

private:
    BSlider* fQuantizer;
    BStringView* fStatus;
    BBox* fBox;
};

// The texts that tell the average- and constant-bitrate panels apart.
struct RatePanelTexts {
    const char* viewName;  // for the size line
    const char* help[3];
    const char* boxLabel;
    const char* rateLabel;
    const char* maxSliderName;
    const char* minSliderName;
    const char* minHelp[3];
};

// The average- and constant-bitrate panels: a rate slider and text, and the
// maximum- and minimum-quality sliders kept in order.
class RatePanelView : public BView {
public:
    RatePanelView(BRect frame, const char* name, uint32 resizingMode, uint32 flags, const RatePanelTexts& texts);
    explicit RatePanelView(BMessage* archive);
    ~RatePanelView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;
    void Pulse() override;

    void SetDefaults();
    void Update();
    // Bytes per second from the rate text; beyond 500 KBytes/s too.
    uint32 GetDataRate() const;
    // QPs of the two sliders: 32 - value, 2 above 30.
    int32 GetMaxQuality() const;
    int32 GetMinQuality() const;

    BSlider* RateSlider() const { return fRate; }
    BTextControl* RateText() const { return fRateText; }
    BSlider* MaxQualitySlider() const { return fMaxQuality; }
    BSlider* MinQualitySlider() const { return fMinQuality; }
    BStringView* MaxStatus() const { return fMaxStatus; }
    BStringView* MinStatus() const { return fMinStatus; }
    BStringView* Note() const { return fNote; }

private:
    BSlider* fRate;
    BTextControl* fRateText;
    BSlider* fMaxQuality;
    BSlider* fMinQuality;
    BStringView* fUnit;
    BStringView* fMaxStatus;
    BStringView* fMinStatus;
    BStringView* fNote;
    BBox* fRateBox;
    BBox* fQualityBox;
    const char* fViewName;
};

class ABRView : public RatePanelView {
public:
    ABRView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit ABRView(BMessage* archive) : RatePanelView(archive) {}
};

class CBRView : public RatePanelView {
public:
    CBRView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit CBRView(BMessage* archive) : RatePanelView(archive) {}
};

class DualPassOneView : public BView {
public:
    DualPassOneView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit DualPassOneView(BMessage* archive);
    ~DualPassOneView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    void SetDefaults();
    std::string GetFileName() const;
    bool GetUseFastFirstPass() const;

    BTextControl* FileText() const { return fFile; }
    BButton* FileButton() const { return fChoose; }
    BCheckBox* FastFirstPass() const { return fFast; }
    BStringView* Note() const { return fNote; }

private:
    BTextControl* fFile;
    BButton* fChoose;
    BCheckBox* fFast;
    BStringView* fNote;
    BBox* fLogBox;
    BBox* fOptionsBox;
};

class DualPassTwoView : public BView {
public:
    DualPassTwoView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit DualPassTwoView(BMessage* archive);
    ~DualPassTwoView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    void SetDefaults();
    std::string GetFileName() const;
    // 0 for "Best Quality for Bitrate", else 1.
    int32 GetQualityGoal() const;
    int32 GetSuppressLastFrames() const;
    int32 GetSuppressPercentage() const;
    // Bytes per second from the slider.
    uint32 GetDataRate() const;

    BTextControl* FileText() const { return fFile; }
    BButton* FileButton() const { return fChoose; }
    BPopUpMenu* GoalMenu() const { return fGoal; }
    BTextControl* SuppressText() const { return fSuppress; }
    BSlider* SuppressionSlider() const { return fSuppression; }
    BSlider* RateSlider() const { return fRate; }
    BTextControl* RateText() const { return fRateText; }
    // Corrected rates; corrected counts and log names.
    BStringView* RateNote() const { return fRateNote; }
    BStringView* Note() const { return fNote; }

private:
    BTextControl* fFile;
    BButton* fChoose;
    BPopUpMenu* fGoal;
    BMenuItem* fGoalQuality;
    BMenuItem* fGoalBitrate;
    BMenuField* fGoalField;
    BTextControl* fSuppress;
    BSlider* fSuppression;
    BSlider* fRate;
    BTextControl* fRateText;
    BStringView* fNote;
    BStringView* fRateNote;
    BBox* fRateBox;
    BBox* fLogBox;
    BBox* fCreditBox;
};
