// The settings panel's basic page.
#include "BasicView.h"

#include <cstdio>

#include "PanelLayout.h"
#include "PanelMessages.h"

namespace {

// The mode items in menu order, with the encoder mode each stands for.
const struct {
    const char* label;
    uint32 what;
    // The mode numbers do not follow menu order: the third item, constant bitrate, is mode 4.
    int32 mode;
} kModes[5] = {
    {"Single Pass - Constant Quality", kMsgModeQuality, 0},
    {"Single Pass - Average Bitrate", kMsgModeAverage, 1},
    {"Single Pass - Constant Bitrate", kMsgModeConstant, 4},
    {"Dual Pass - First Pass", kMsgModeFirstPass, 2},
    {"Dual Pass - Second Pass", kMsgModeSecondPass, 3},
};

}  // namespace

BasicView::BasicView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    // The items are stored in kModes order, so index i in fModeItems matches row i in kModes.
    fMode = new BPopUpMenu("Mode");
    for (int i = 0; i < 5; i++) {
        fModeItems[i] = new BMenuItem(kModes[i].label, new BMessage(kModes[i].what));
        fMode->AddItem(fModeItems[i]);
    }
    // Average bitrate is marked at start. This matches fShown = fAverage below and
    // GetEncoderMode's fallback of 1.
    fModeItems[1]->SetMarked(true);
    BMenuField* field = new BMenuField(BRect(0, 0, 0, 0), "Menu", "Encoder Mode", fMode);
    field->SetDivider(80);
    field->ResizeToPreferred();

    // The box fills the view, and the mode menu field becomes its label.
    fBox = new BBox(Bounds().InsetByCopy(0, 0));
    fBox->SetLabel(field);
    AddChild(fBox);
    const BRect inner = fBox->InnerFrame();
    // Every mode panel in one frame inside the box.
    const BRect panelFrame(inner.left + 3, inner.top + kPanelGap, inner.right - 3, inner.top + kPanelGap + 1);
    fQuality = new CQView(panelFrame, "Constant Quality", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    fAverage = new ABRView(panelFrame, "Average Bitrate", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    fConstant = new CBRView(panelFrame, "Constant Bitrate", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    fFirstPass = new DualPassOneView(panelFrame, "Dual Pass One", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    fSecondPass = new DualPassTwoView(panelFrame, "Dual Pass Two", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);

    // The box holds the tallest panel.
    float tallest = 0;
    // Each panel's height is measured after construction, and the largest one sets the box's
    // height.
    for (BView* panel : {static_cast<BView*>(fQuality), static_cast<BView*>(fAverage),
                         static_cast<BView*>(fConstant), static_cast<BView*>(fFirstPass),
                         static_cast<BView*>(fSecondPass)})
        tallest = panel->Bounds().Height() > tallest ? panel->Bounds().Height() : tallest;
    // For example, with panelFrame.top 20, the tallest panel 150 and a gap of 10, the box becomes
    // 182 high.
    fBox->ResizeTo(fBox->Bounds().Width(), panelFrame.top + tallest + kPanelGap + 2);
    // Only one panel is ever a child of the box. The other panels stay unattached until Show swaps
    // them in.
    fShown = fAverage;
    fBox->AddChild(fShown);
    // The view's height is cut to the box's bottom.
    ResizeTo(Bounds().Width(), fBox->Frame().bottom);
    std::printf("Basic View Width:Height %f:%f\n", Bounds().Width(), Bounds().Height());
}

// With every pointer null, MessageReceived passes everything to BView, SetDefaults does nothing
// and the getters return fixed fallbacks.
BasicView::BasicView(BMessage* archive)
    : BView(archive), fShown(nullptr), fQuality(nullptr), fAverage(nullptr), fConstant(nullptr),
      fFirstPass(nullptr), fSecondPass(nullptr), fMode(nullptr), fModeItems{}, fBox(nullptr)
{
}

BasicView::~BasicView()
{
    // Only the panels that have no parent are deleted here. The shown panel is a child of the box
    // and is left to the view tree.
    for (BView* panel : {static_cast<BView*>(fQuality), static_cast<BView*>(fAverage),
                         static_cast<BView*>(fConstant), static_cast<BView*>(fFirstPass),
                         static_cast<BView*>(fSecondPass)})
        if (panel != nullptr && panel->Parent() == nullptr)
            delete panel;
    fShown = nullptr;
    fQuality = nullptr;
    fAverage = nullptr;
    fConstant = nullptr;
    fFirstPass = nullptr;
    fSecondPass = nullptr;
    fMode = nullptr;
    for (BMenuItem*& item : fModeItems)
        item = nullptr;
    fBox = nullptr;
}

void BasicView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    // The mode items send their messages to this view, which is where the panel switching in
    // MessageReceived happens.
    if (fMode != nullptr)
        fMode->SetTargetForItems(this);
}

void BasicView::Show(BView* panel)
{
    // The old panel is detached, not deleted, and stays available for a later switch. Picking the
    // shown mode again removes that panel and adds it back.
    if (fShown != nullptr)
        fBox->RemoveChild(fShown);
    fShown = panel;
    fBox->AddChild(fShown);
}

void BasicView::MessageReceived(BMessage* message)
{
    if (fBox == nullptr) {
        BView::MessageReceived(message);
        return;
    }
    switch (message->what) {
    case kMsgModeQuality:
        Show(fQuality);
        break;
    case kMsgModeAverage:
        Show(fAverage);
        break;
    case kMsgModeConstant:
        Show(fConstant);
        break;
    case kMsgModeFirstPass:
        Show(fFirstPass);
        break;
    case kMsgModeSecondPass:
        Show(fSecondPass);
        break;
    default:
        BView::MessageReceived(message);
    }
}

void BasicView::SetDefaults()
{
    if (fBox == nullptr)
        return;
    // Every panel is reset, including the hidden ones; the mode menu keeps its choice.
    fQuality->SetDefaults();
    fAverage->SetDefaults();
    fConstant->SetDefaults();
    fFirstPass->SetDefaults();
    fSecondPass->SetDefaults();
}

int32 BasicView::GetEncoderMode() const
{
    // A null menu skips the loop. If no item is marked, the answer is 1, average bitrate.
    for (int i = 0; fMode != nullptr && i < 5; i++)
        if (fModeItems[i]->IsMarked())
            return kModes[i].mode;
    return 1;
}

int32 BasicView::GetConstantQuality() const
{
    // This getter and the ones below return a fixed fallback when their panel is absent, as in a
    // view built from an archive.
    return fQuality != nullptr ? fQuality->GetConstantQuality() : 4;
}

uint32 BasicView::GetABRDataRate() const
{
    return fAverage != nullptr ? fAverage->GetDataRate() : 153600;
}

int32 BasicView::GetABRMaxQuality() const
{
    return fAverage != nullptr ? fAverage->GetMaxQuality() : 2;
}

int32 BasicView::GetABRMinQuality() const
{
    return fAverage != nullptr ? fAverage->GetMinQuality() : 22;
}

uint32 BasicView::GetCBRDataRate() const
{
    return fConstant != nullptr ? fConstant->GetDataRate() : 153600;
}

int32 BasicView::GetCBRMaxQuality() const
{
    return fConstant != nullptr ? fConstant->GetMaxQuality() : 2;
}

int32 BasicView::GetCBRMinQuality() const
{
    return fConstant != nullptr ? fConstant->GetMinQuality() : 22;
}

std::string BasicView::GetDualPassFileName() const
{
    // Only modes 2 and 3 have a log file, and each takes the name from its own pass panel. Every
    // other mode gives an empty string.
    switch (GetEncoderMode()) {
    case 2:
        return fFirstPass != nullptr ? fFirstPass->GetFileName() : "";
    case 3:
        return fSecondPass != nullptr ? fSecondPass->GetFileName() : "";
    default:
        return "";
    }
}

bool BasicView::GetDualPassUseFastFirstPass() const
{
    // Without a first-pass panel the answer is false.
    return fFirstPass != nullptr && fFirstPass->GetUseFastFirstPass();
}

int32 BasicView::GetDualPassQualityGoal() const
{
    return fSecondPass != nullptr ? fSecondPass->GetQualityGoal() : 1;
}

int32 BasicView::GetDualPassSuppressLastFrames() const
{
    return fSecondPass != nullptr ? fSecondPass->GetSuppressLastFrames() : 0;
}

int32 BasicView::GetDualPassSuppressPercentage() const
{
    return fSecondPass != nullptr ? fSecondPass->GetSuppressPercentage() : 0;
}

uint32 BasicView::GetDualPassDataRate() const
{
    return fSecondPass != nullptr ? fSecondPass->GetDataRate() : 153600;
}
