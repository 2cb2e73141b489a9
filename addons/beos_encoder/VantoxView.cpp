// The root of the encoder's settings panel.
#include "VantoxView.h"

#include <Window.h>

#include <cstdio>

#include "PanelLayout.h"
#include "PanelMessages.h"

#include "GraphicView.h"

namespace {

// Size of the about picture.
constexpr float kAboutWidth = 463;
constexpr float kAboutHeight = 145;

// Builds the picture at its fixed size and centres it across width, rounded down to a whole pixel:
// a width of 500 against the picture's Bounds width of 462 gives (500 - 462) / 2 = 19.
BView* MakeAboutPicture(float width)
{
    BView* about = new GraphicView(BRect(0, 0, kAboutWidth - 1, kAboutHeight - 1));
    about->MoveTo(float(int((width - about->Bounds().Width()) / 2)), 0);
    return about;
}

}  // namespace

// Lays the panel out top to bottom: the about picture, a box a gap below it whose label is the
// pop-up, the page inside the box, then the Default button a gap below the box. The view's width
// stays as given and only its height is set at the end.
VantoxView::VantoxView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fEncoder(nullptr)
{
    std::printf("Given Frame Size %f:%f:%f:%f\n", frame.left, frame.top, frame.right, frame.bottom);
    const float width = Bounds().Width();
    fAbout = MakeAboutPicture(width);
    AddChild(fAbout);
    std::printf("Image Width:Height %f:%f\n", fAbout->Bounds().Width(), fAbout->Bounds().Height());

    fOptions = new BPopUpMenu("Options");
    fBasicItem = new BMenuItem("Basic Options", new BMessage(kMsgShowBasic));
    fAdvancedItem = new BMenuItem("Advanced Options", new BMessage(kMsgShowAdvanced));
    fOptions->AddItem(fBasicItem);
    fOptions->AddItem(fAdvancedItem);
    fBasicItem->SetMarked(true);
    // A zero frame followed by ResizeToPreferred gives the field its natural size for the pop-up's
    // longest item.
    fOptionsField = new BMenuField(BRect(0, 0, 0, 0), "Menu", nullptr, fOptions);
    fOptionsField->SetDivider(80);
    fOptionsField->ResizeToPreferred();

    const float top = fAbout->Frame().bottom + kPanelGap;
    fBox = new BBox(BRect(kPanelMargin, top, width - kPanelMargin, top + 40));
    fBox->SetLabel(fOptionsField);
    AddChild(fBox);
    const BRect inner = fBox->InnerFrame();
    // Both pages are built from the same frame, so switching pages does not move the page that
    // comes in.
    const BRect pageFrame(inner.left + 3, inner.top + kPanelGap, inner.right - 3, inner.top + kPanelGap + 1);
    fBasic = new BasicView(pageFrame, "Basic Options", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    fAdvanced = new AdvancedView(pageFrame, "Advanced Options", B_FOLLOW_LEFT_RIGHT, B_NAVIGABLE);
    // The box is sized for the taller page, so either page fits without resizing the box when the
    // pop-up switches between them.
    const float taller = fBasic->Bounds().Height() > fAdvanced->Bounds().Height() ? fBasic->Bounds().Height()
                                                                                   : fAdvanced->Bounds().Height();
    fBox->ResizeTo(fBox->Bounds().Width(), pageFrame.top + taller + 30);
    fShown = fBasic;
    // Only the basic page is attached at first. The advanced page has no parent until it is
    // chosen, so this view owns it, and the destructor deletes whichever page is not attached.
    fBox->AddChild(fShown);

    fDefault = new BButton(BRect(0, 0, 0, 0), "Default", "Default", new BMessage(kMsgDefaults));
    fDefault->ResizeToPreferred();
    // Keeps the button's right edge one margin in from the view's right edge.
    fDefault->MoveTo(width - kPanelMargin - fDefault->Bounds().Width(), fBox->Frame().bottom + kPanelGap);
    AddChild(fDefault);
    ResizeTo(width, fDefault->Frame().bottom + kPanelMargin);
    std::printf("Vantox View Width:Height %f:%f\n", Bounds().Width(), Bounds().Height());
}

// An archived view has no box and no pages. MessageReceived hands every message to BView, and
// every getter returns its fixed default.
VantoxView::VantoxView(BMessage* archive)
    : BView(archive), fEncoder(nullptr), fShown(nullptr), fAbout(nullptr), fBasic(nullptr), fAdvanced(nullptr),
      fOptionsField(nullptr), fOptions(nullptr), fBasicItem(nullptr), fAdvancedItem(nullptr), fBox(nullptr),
      fDefault(nullptr)
{
}

VantoxView::~VantoxView()
{
    // The encoder keeps a pointer to read the panel from: it must not
    // outlive the panel. Taking the link waits for a read in progress.
    {
        std::lock_guard<std::recursive_mutex> link(VantoxEncoder::PanelLink());
        if (fEncoder != nullptr)
            fEncoder->ForgetPanel(this);
        fEncoder = nullptr;
    }
    // The page that is shown is a child of the box and goes with the view hierarchy. Only the page
    // with no parent is deleted here, or it would be left behind.
    if (fBasic != nullptr && fBasic->Parent() == nullptr)
        delete fBasic;
    if (fAdvanced != nullptr && fAdvanced->Parent() == nullptr)
        delete fAdvanced;
    fShown = nullptr;
    fAbout = nullptr;
    fBasic = nullptr;
    fAdvanced = nullptr;
    fOptionsField = nullptr;
    fOptions = nullptr;
    fBasicItem = fAdvancedItem = nullptr;
    fBox = nullptr;
    fDefault = nullptr;
}

void VantoxView::AttachedToWindow()
{
    // Takes the host's low colour so the panel matches whatever it is placed in, and falls back to
    // the panel background colour when there is no parent.
    const rgb_color colour = Parent() != nullptr ? Parent()->LowColor() : ui_color(B_PANEL_BACKGROUND_COLOR);
    SetViewColor(colour);
    SetLowColor(colour);
    if (fAbout != nullptr)
        fAbout->SetViewColor(colour);
    Panel_TargetControls(this, {fDefault});
    // The pop-up's items target this view, so kMsgShowBasic and kMsgShowAdvanced arrive in
    // MessageReceived and not in the window.
    if (fOptions != nullptr)
        fOptions->SetTargetForItems(this);
}

// Removes the current page before adding the new one, so the box holds one page at a time.
// Choosing the page already shown removes it and adds it back.
void VantoxView::ShowPage(BView* page)
{
    if (fShown != nullptr)
        fBox->RemoveChild(fShown);
    fShown = page;
    fBox->AddChild(fShown);
}

void VantoxView::MessageReceived(BMessage* message)
{
    // Without a box there are no pages to switch or reset, which is the case for an archived view.
    if (fBox == nullptr) {
        BView::MessageReceived(message);
        return;
    }
    switch (message->what) {
    case kMsgShowBasic:
        ShowPage(fBasic);
        break;
    case kMsgShowAdvanced:
        ShowPage(fAdvanced);
        break;
    case kMsgDefaults:
        // Defaults reset both pages, not just the one shown.
        fAdvanced->SetDefaults();
        fBasic->SetDefaults();
        break;
    default:
        BView::MessageReceived(message);
    }
}

void VantoxView::ReadSettings(VantoxPanelSettings* s) const
{
    // The controls belong to the window's thread.
    BLooper* looper = Looper();
    // Without a window the controls are read unlocked. Lock blocks for as long as the window's
    // thread keeps the lock.
    const bool locked = looper != nullptr && looper->Lock();
    ReadControls(s);
    if (locked)
        looper->Unlock();
}

bool VantoxView::TryReadSettings(VantoxPanelSettings* s, bigtime_t timeout) const
{
    BLooper* looper = Looper();
    // Returns false only when the view is in a window whose lock was not had within timeout; the
    // encoder then tries again, up to kPanelReadAttempts times.
    if (looper != nullptr && looper->LockWithTimeout(timeout) != B_OK)
        return false;
    ReadControls(s);
    if (looper != nullptr)
        looper->Unlock();
    return true;
}

void VantoxView::ReadControls(VantoxPanelSettings* s) const
{
    s->encoderMode = GetEncoderMode();
    s->constantQuality = GetConstantQuality();
    s->abrMinQuality = GetABRMinQuality();
    s->abrMaxQuality = GetABRMaxQuality();
    s->abrDataRate = GetABRDataRate();
    s->cbrMinQuality = GetCBRMinQuality();
    s->cbrMaxQuality = GetCBRMaxQuality();
    s->cbrDataRate = GetCBRDataRate();
    // The name is copied into a member so that the c_str pointer handed out stays valid after this
    // returns. Each read replaces it, which ends the previous pointer's life.
    fReadFileName = GetDualPassFileName();
    s->dualPassFileName = fReadFileName.c_str();
    s->fastFirstPass = GetDualPassUseFastFirstPass();
    s->dualPassDataRate = GetDualPassDataRate();
    s->dualPassQualityGoal = GetDualPassQualityGoal();
    s->suppressLastFrames = GetDualPassSuppressLastFrames();
    s->suppressPercentage = GetDualPassSuppressPercentage();
    s->maxKeyFrameSpan = GetMaxKeyFrameSpan();
    s->quarterPixel = GetQuarterPixelMotion();
    s->bFrames = GetUseBFrames();
    s->adaptiveQuantization = GetAdaptiveQuantization();
    s->speedVsQuality = GetSpeedvsQuality();
    s->quantizerType = GetQuantizerType();
    // The ratio starts at 1:1 so that it stays 1:1 when GetPAR does not write it, as happens when
    // there is no advanced page.
    s->parWidth = 1;
    s->parHeight = 1;
    s->aspectRatio = GetPAR(&s->parWidth, &s->parHeight);
}

int32 VantoxView::GetEncoderMode() const
{
    // Each getter returns a fixed default when its page is missing.
    return fBasic != nullptr ? fBasic->GetEncoderMode() : 1;
}

int32 VantoxView::GetConstantQuality() const
{
    return fBasic != nullptr ? fBasic->GetConstantQuality() : 4;
}

uint32 VantoxView::GetABRDataRate() const
{
    // 153600 bytes per second is 150 KBytes/s, in the bytes-per-second unit the settings carry.
    return fBasic != nullptr ? fBasic->GetABRDataRate() : 153600;
}

int32 VantoxView::GetABRMaxQuality() const
{
    // The Maximum Quality slider's default of 2 is below the Minimum Quality slider's default of
    // 22, because both sliders hold QPs.
    return fBasic != nullptr ? fBasic->GetABRMaxQuality() : 2;
}

int32 VantoxView::GetABRMinQuality() const
{
    return fBasic != nullptr ? fBasic->GetABRMinQuality() : 22;
}

uint32 VantoxView::GetCBRDataRate() const
{
    return fBasic != nullptr ? fBasic->GetCBRDataRate() : 153600;
}

int32 VantoxView::GetCBRMaxQuality() const
{
    return fBasic != nullptr ? fBasic->GetCBRMaxQuality() : 2;
}

int32 VantoxView::GetCBRMinQuality() const
{
    return fBasic != nullptr ? fBasic->GetCBRMinQuality() : 22;
}

std::string VantoxView::GetDualPassFileName() const
{
    return fBasic != nullptr ? fBasic->GetDualPassFileName() : "";
}

bool VantoxView::GetDualPassUseFastFirstPass() const
{
    // The boolean getters give false when there is no page.
    return fBasic != nullptr && fBasic->GetDualPassUseFastFirstPass();
}

int32 VantoxView::GetDualPassQualityGoal() const
{
    return fBasic != nullptr ? fBasic->GetDualPassQualityGoal() : 1;
}

int32 VantoxView::GetDualPassSuppressLastFrames() const
{
    return fBasic != nullptr ? fBasic->GetDualPassSuppressLastFrames() : 0;
}

int32 VantoxView::GetDualPassSuppressPercentage() const
{
    return fBasic != nullptr ? fBasic->GetDualPassSuppressPercentage() : 0;
}

uint32 VantoxView::GetDualPassDataRate() const
{
    return fBasic != nullptr ? fBasic->GetDualPassDataRate() : 153600;
}

bool VantoxView::GetQuarterPixelMotion() const
{
    return fAdvanced != nullptr && fAdvanced->GetQuarterPixelMotion();
}

bool VantoxView::GetUseBFrames() const
{
    return fAdvanced != nullptr && fAdvanced->GetUseBFrames();
}

bool VantoxView::GetAdaptiveQuantization() const
{
    return fAdvanced != nullptr && fAdvanced->GetAdaptiveQuantization();
}

int32 VantoxView::GetMaxKeyFrameSpan() const
{
    return fAdvanced != nullptr ? fAdvanced->GetMaxKeyFrameSpan() : 300;
}

int32 VantoxView::GetSpeedvsQuality() const
{
    return fAdvanced != nullptr ? fAdvanced->GetSpeedvsQuality() : 3;
}

int32 VantoxView::GetQuantizerType() const
{
    return fAdvanced != nullptr ? fAdvanced->GetQuantizerType() : 0;
}

int32 VantoxView::GetPAR(int32* width, int32* height) const
{
    // Returns 0 without the advanced page and leaves width and height as the caller set them.
    return fAdvanced != nullptr ? fAdvanced->GetPAR(width, height) : 0;
}
