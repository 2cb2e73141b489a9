// The settings panel's advanced page.
#include "AdvancedView.h"

#include <cstdio>

#include "PanelLayout.h"
#include "PanelMessages.h"

namespace {

// The pixel-aspect items in menu order: the preferences' aspect ratio code
// and the pixel width and height it stands for.
const struct {
    const char* label;
    // This view's MessageReceived handles none of these codes, so they are passed to
    // BView::MessageReceived.
    uint32 what;
    // The code GetPAR returns. The codes do not follow menu order: PAL 16:9 is 4 while NTSC 4:3 is
    // 3.
    int32 code;
    int32 width;
    int32 height;
} kAspects[9] = {
    {"Square Pixels", 'swSQ', 1, 1, 1},   {"PAL 4:3", 'sp43', 2, 4, 3},        {"PAL 16:9", 'spS9', 4, 16, 9},
    {"NTSC 4:3", 'sn43', 3, 4, 3},        {"NTSC 16:9", 'snS9', 5, 16, 9},     {"SVCD PAL 4:3", 'svp3', 6, 4, 3},
    {"SVCD PAL 16:9", 'svp9', 8, 16, 9},  {"SVCD NTSC 4:3", 'svn3', 7, 4, 3},  {"SVCD NTSC 16:9", 'svn9', 9, 16, 9},
};

}  // namespace

AdvancedView::AdvancedView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    // The column starts at the top-left corner and spans the full width. Each box it adds and
    // closes moves its Top() further down.
    PanelColumn column(this, 0, 0, Bounds().right);
    column.AddHelp({"Advanced options can result in poor performance if used incorrectly"}, true);

    fKeyBox = column.AddBox("Keyframes");
    PanelColumn key(fKeyBox);
    key.AddHelp({"Keyframes are inserted automatically, but forcing keyframes can be beneficial for seeking",
                 "and streaming.  0 means all frames are keyframes."});
    // One line: "Force keyframe after" [span] "delta frames", and a note on
    // refused input after them.
    BStringView* before = new BStringView(BRect(0, 0, 0, 0), nullptr, "Force keyframe after");
    // The starting text "300" matches SetDefaults and the fallback in GetMaxKeyFrameSpan.
    fSpan = new BTextControl(BRect(0, 0, 60, 0), "KeyFrame", nullptr, "300", new BMessage(kMsgKeyFrameSpan));
    BStringView* after = new BStringView(BRect(0, 0, 0, 0), nullptr, "delta frames");
    // The note stays empty until a negative span has been entered.
    fNote = new BStringView(BRect(0, 0, 0, 0), "Note", "");
    key.AddRow({before, fSpan, after, fNote});
    column.Close(fKeyBox, key);

    fFeatureBox = column.AddBox("Encoder Features");
    PanelColumn features(fFeatureBox);
    features.AddHelp({"Best quality is also the slowest speed."});
    // The slider runs from 1 to 5, and GetSpeedvsQuality subtracts 1. So this starting value of 4
    // means preset 3, while SetDefaults' 5 means preset 4.
    fSpeed = new BSlider(BRect(0, 0, 0, 0), "SVQ", "Speed vs Quality", new BMessage(kMsgSpeed), 1, 5);
    Panel_StyleSlider(fSpeed, 5, "Fastest", "Best");
    fSpeed->SetValue(4);
    features.Add(fSpeed);
    features.Skip(4);  // clear of the help below
    fQuantizer = new BPopUpMenu("Quantizer");
    fH263 = new BMenuItem("H263", new BMessage(kMsgQuantH263));
    fMPEG = new BMenuItem("MPEG (ASP)", new BMessage(kMsgQuantMPEG));
    fQuantizer->AddItem(fH263);
    fQuantizer->AddItem(fMPEG);
    // H263 is marked at start, matching GetQuantizerType's default of 0.
    fH263->SetMarked(true);
    fQuantizerField = new BMenuField(BRect(0, 0, 0, 0), "Quantizer", "Quantizer:", fQuantizer);
    fQuantizerField->SetDivider(70);
    // The quantizer's help on the left, its menu field level with it on the right.
    const float helpTop = features.Top();
    features.AddHelp({"MPEG preserves more detail than H263,", "but forces Advanced Simple Profile."});
    float width, height;
    fQuantizerField->GetPreferredSize(&width, &height);
    fQuantizerField->ResizeTo(width, height);
    // Subtracting the width from Right() lines up the field's right edge with the column's.
    fQuantizerField->MoveTo(features.Right() - width,
                            helpTop + float(int((features.Top() - kPanelGap - helpTop - height) / 2)));
    fFeatureBox->AddChild(fQuantizerField);
    // The check boxes send no message; their state is only read through the getters.
    fBFrames = new BCheckBox(BRect(0, 0, 0, 0), nullptr, "B Frames", nullptr);
    fQuarterPel = new BCheckBox(BRect(0, 0, 0, 0), nullptr, "QPel Motion Search", nullptr);
    fAdaptive = new BCheckBox(BRect(0, 0, 0, 0), nullptr, "Adaptive Quantization", nullptr);
    features.AddRow({fBFrames, fQuarterPel, fAdaptive});
    column.Close(fFeatureBox, features);

    fAspectBox = column.AddBox("Pixel Aspect Ratio");
    PanelColumn aspect(fAspectBox);
    fAspect = new BPopUpMenu("PAR");
    // The items are stored in kAspects order, so an item's index also picks its row in kAspects.
    for (int i = 0; i < 9; i++) {
        fAspectItems[i] = new BMenuItem(kAspects[i].label, new BMessage(kAspects[i].what));
        fAspect->AddItem(fAspectItems[i]);
    }
    // Square pixels, code 1, is marked at start.
    fAspectItems[0]->SetMarked(true);
    fAspectField = new BMenuField(BRect(0, 0, 0, 0), "PAR", "Pixel Aspect Ratio:", fAspect);
    fAspectField->SetDivider(120);
    aspect.Add(fAspectField, false);
    column.Close(fAspectBox, aspect);

    // The view is made at least 290 high, and taller when the boxes end lower.
    ResizeTo(Bounds().Width(), column.Top() > 290 ? column.Top() : 290);
    std::printf("Advanced View Width:Height %f:%f\n", Bounds().Width(), Bounds().Height());
}

// With every pointer null, the getters return their fixed fallbacks, SetDefaults does nothing and
// every message goes to BView.
AdvancedView::AdvancedView(BMessage* archive)
    : BView(archive), fSpan(nullptr), fQuarterPel(nullptr), fBFrames(nullptr), fAdaptive(nullptr),
      fSpeed(nullptr), fQuantizer(nullptr), fH263(nullptr), fMPEG(nullptr), fAspect(nullptr), fAspectItems{},
      fQuantizerField(nullptr), fAspectField(nullptr), fNote(nullptr), fKeyBox(nullptr), fFeatureBox(nullptr),
      fAspectBox(nullptr)
{
}

AdvancedView::~AdvancedView()
{
    // Nothing is deleted here; the pointers are only cleared.
    fSpan = nullptr;
    fQuarterPel = fBFrames = fAdaptive = nullptr;
    fSpeed = nullptr;
    fQuantizer = fAspect = nullptr;
    fH263 = fMPEG = nullptr;
    for (BMenuItem*& item : fAspectItems)
        item = nullptr;
    fQuantizerField = fAspectField = nullptr;
    fNote = nullptr;
    fKeyBox = fFeatureBox = fAspectBox = nullptr;
}

void AdvancedView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    // Only the span field is targeted at this view, so that is how kMsgKeyFrameSpan reaches
    // MessageReceived.
    Panel_TargetControls(this, {fSpan});
}

void AdvancedView::MessageReceived(BMessage* message)
{
    if (message->what == kMsgKeyFrameSpan && fSpan != nullptr) {
        // A span counts frames: a negative entry means a key frame every frame.
        if (Panel_NormaliseNumber(fSpan) < 0) {
            fSpan->SetText("0");
            fNote->SetText("No negative spans: 0 is used");
        } else {
            fNote->SetText("");
        }
    } else {
        BView::MessageReceived(message);
    }
}

void AdvancedView::SetDefaults()
{
    if (fSpan == nullptr)
        return;
    fSpan->SetText("300");
    fBFrames->SetValue(B_CONTROL_OFF);
    fQuarterPel->SetValue(B_CONTROL_OFF);
    fAdaptive->SetValue(B_CONTROL_OFF);
    fSpeed->SetValue(5);
    fNote->SetText("");
}

int32 AdvancedView::GetMaxKeyFrameSpan() const
{
    // The text is read back through Panel_ReadNumber. A view without controls answers 300.
    return fSpan != nullptr ? Panel_ReadNumber(fSpan->Text()) : 300;
}

int32 AdvancedView::GetSpeedvsQuality() const
{
    return fSpeed != nullptr ? fSpeed->Value() - 1 : 3;
}

int32 AdvancedView::GetQuantizerType() const
{
    // No menu, or H263 marked, gives 0. MPEG marked gives 1, and if neither item is marked the
    // answer is also 0.
    if (fQuantizer == nullptr || fH263->IsMarked())
        return 0;
    return fMPEG->IsMarked() ? 1 : 0;
}

bool AdvancedView::GetUseBFrames() const
{
    return fBFrames != nullptr && fBFrames->Value() == B_CONTROL_ON;
}

bool AdvancedView::GetQuarterPixelMotion() const
{
    return fQuarterPel != nullptr && fQuarterPel->Value() == B_CONTROL_ON;
}

bool AdvancedView::GetAdaptiveQuantization() const
{
    return fAdaptive != nullptr && fAdaptive->Value() == B_CONTROL_ON;
}

int32 AdvancedView::GetPAR(int32* width, int32* height) const
{
    // A null menu skips the loop. Otherwise the first marked item in menu order wins.
    for (int i = 0; fAspect != nullptr && i < 9; i++)
        if (fAspectItems[i]->IsMarked()) {
            if (width != nullptr)
                *width = kAspects[i].width;
            if (height != nullptr)
                *height = kAspects[i].height;
            return kAspects[i].code;
        }
    return 0;
}
