// The settings panel's advanced page: key-frame span, speed against
// quality, quantizer type, B-frames, quarter-pel search, adaptive
// quantization and the pixel aspect ratio, for every encoder mode.
#pragma once

#include <Box.h>
#include <CheckBox.h>
#include <MenuField.h>
#include <PopUpMenu.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>

class AdvancedView : public BView {
public:
    AdvancedView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    explicit AdvancedView(BMessage* archive);
    ~AdvancedView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    // Span "300", the boxes off, the speed slider at "Best"; the menus keep
    // their choice.
    void SetDefaults();

    int32 GetMaxKeyFrameSpan() const;
    // The speed preset, 0 "Fastest" to 4 "Best".
    int32 GetSpeedvsQuality() const;
    // 0 H.263, 1 MPEG.
    int32 GetQuantizerType() const;
    bool GetUseBFrames() const;
    bool GetQuarterPixelMotion() const;
    bool GetAdaptiveQuantization() const;
    // The aspect ratio code of the marked item with its width and height;
    // 0 with the outputs untouched when none is marked.
    int32 GetPAR(int32* width, int32* height) const;

    BTextControl* KeyFrameSpan() const { return fSpan; }
    BSlider* Speed() const { return fSpeed; }
    BPopUpMenu* QuantizerMenu() const { return fQuantizer; }
    BPopUpMenu* AspectMenu() const { return fAspect; }
    BCheckBox* BFrames() const { return fBFrames; }
    BCheckBox* QuarterPel() const { return fQuarterPel; }
    BCheckBox* AdaptiveQuantization() const { return fAdaptive; }
    BStringView* Note() const { return fNote; }

private:
    BTextControl* fSpan;
    BCheckBox* fQuarterPel;
    BCheckBox* fBFrames;
    BCheckBox* fAdaptive;
    BSlider* fSpeed;
    BPopUpMenu* fQuantizer;
    BMenuItem* fH263;
    BMenuItem* fMPEG;
    BPopUpMenu* fAspect;
    BMenuItem* fAspectItems[9];
    BMenuField* fQuantizerField;
    BMenuField* fAspectField;
    BStringView* fNote;
    BBox* fKeyBox;
    BBox* fFeatureBox;
    BBox* fAspectBox;
};
