// The settings panel's basic page: the "Encoder Mode" pop-up and the mode
// panel it shows.
#pragma once

#include "ModeViews.h"

class BasicView : public BView {
public:
    BasicView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit BasicView(BMessage* archive);
    // Deletes the mode panels not in the box; the shown one goes with the tree.
    ~BasicView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    void SetDefaults();

    // The encoder mode of the first marked item: 0 constant quality, 1
    // average bitrate, 4 constant bitrate, 2 first pass, 3 second pass.
    int32 GetEncoderMode() const;
    int32 GetConstantQuality() const;
    uint32 GetABRDataRate() const;
    int32 GetABRMaxQuality() const;
    int32 GetABRMinQuality() const;
    uint32 GetCBRDataRate() const;
    int32 GetCBRMaxQuality() const;
    int32 GetCBRMinQuality() const;
    // The log of the pass the marked mode runs; empty in single-pass modes.
    std::string GetDualPassFileName() const;
    bool GetDualPassUseFastFirstPass() const;
    int32 GetDualPassQualityGoal() const;
    int32 GetDualPassSuppressLastFrames() const;
    int32 GetDualPassSuppressPercentage() const;
    uint32 GetDualPassDataRate() const;

    BView* ShownPanel() const { return fShown; }
    BPopUpMenu* ModeMenu() const { return fMode; }
    CQView* Quality() const { return fQuality; }
    ABRView* Average() const { return fAverage; }
    CBRView* Constant() const { return fConstant; }
    DualPassOneView* FirstPass() const { return fFirstPass; }
    DualPassTwoView* SecondPass() const { return fSecondPass; }

private:
    void Show(BView* panel);

    BView* fShown;
    CQView* fQuality;
    ABRView* fAverage;
    CBRView* fConstant;
    DualPassOneView* fFirstPass;
    DualPassTwoView* fSecondPass;
    BPopUpMenu* fMode;
    BMenuItem* fModeItems[5];
    BBox* fBox;
};
