// The five mode panels of the settings panel's basic page.
#include "ModeViews.h"

#include <Entry.h>
#include <Path.h>
#include <Window.h>

#include <cinttypes>
#include <cstdio>

#include "FileDialog.h"
#include "PanelLayout.h"
#include "PanelMessages.h"
#include "VantoxEncoder.h"


// Both dual-pass panels start their log field with this path and return to it in SetDefaults.
const char kDefaultLogPath[] = "/boot/home/kelopasslog";

// Indexed by QP, for example QP 3 gives 95 and QP 22 gives 10; Panel_QualityStatus clamps the
// index to 0..31 before reading.
const int32 QualityPercentTable[32] = {1000, 150, 100, 95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35,
                                       30,   25,  20,  16, 14, 12, 10, 8,  7,  6,  5,  4,  3,  2,  1,  0};

namespace {

// The slider stops here, but a typed rate above it is kept in the text, and
// RatePanelView::GetDataRate reads the text.
constexpr int32 kRateSliderMax = 500;
// 150 KBytes/s; the fallback rate 150 << 10 is 153600 bytes per second.
constexpr int32 kRateDefault = 150;
// Width of the rate and log text fields, and of the "..." button.
constexpr float kNumberFieldWidth = 70;
constexpr float kChooseButtonWidth = 30;

// QP of a quality slider: 32 - value, the finest step 2 for 31 too.
int32 QualitySliderQP(const BSlider* slider)
{
    // Slider values 1..30 give QP 31..2, and value 31 also gives 2, never 1; for example the
    // defaults 30 and 10 give QP 2 and QP 22.
    return slider->Value() > 30 ? 2 : 32 - slider->Value();
}

void SetNumberText(BTextControl* field, int64 value)
{
    char text[24];
    // 24 characters hold any int64 in decimal: up to 19 digits, a sign and the terminator.
    std::snprintf(text, sizeof text, "%" PRId64, value);
    field->SetText(text);
}

// A string view for notes about refused or corrected input, empty until one
// is needed.
BStringView* AddNote(PanelColumn* column)
{
    return column->Add(new BStringView(BRect(0, 0, 0, 0), "Note", ""));
}

// The rate slider moved: its value into the text.
void RateSliderMoved(BSlider* slider, BTextControl* text)
{
    SetNumberText(text, slider->Value());
}

// The rate text was entered: the text shows the number it holds, held to 1
// .. the largest rate the encoder carries, and the slider follows up to its
// end. A corrected entry says so in the note.
void RateTyped(BSlider* slider, BTextControl* text, BStringView* note)
{
    // typed is the raw number for choosing the note; kbytes is what the encoder makes of the same
    // text, in bytes per second shifted down by 10.
    const int32 typed = Panel_ReadNumber(text->Text());
    const int64 kbytes = int64(VantoxEncoder_DataRateFromText(text->Text()) >> 10);
    SetNumberText(text, kbytes);
    // The slider is pinned at 500 for larger rates; for example, if the encoder keeps 800, the
    // text shows 800 and the slider sits at its end.
    slider->SetValue(kbytes > kRateSliderMax ? kRateSliderMax : int32(kbytes));
    char reason[96] = "";
    // Below-range input is tested first, so a typed 0 gets the "at least" wording even though it
    // also differs from kbytes.
    if (typed < 1)
        std::snprintf(reason, sizeof reason, "The rate is at least 1 KBytes/s: %" PRId64 " is used", kbytes);
    else if (typed != kbytes)
        std::snprintf(reason, sizeof reason, "The rate is at most %" PRId64 " KBytes/s", kbytes);
    // An empty reason clears any note left from an earlier correction.
    note->SetText(reason);
}

// The rate slider's and rate text's messages; false for any other.
bool HandleRateMessage(uint32 what, BSlider* slider, BTextControl* text, BStringView* note)
{
    // Shared by RatePanelView and DualPassTwoView, so both panels correct typed rates the same
    // way.
    if (what == kMsgRateSlider)
        RateSliderMoved(slider, text);
    else if (what == kMsgRateText)
        RateTyped(slider, text, note);
    else
        return false;
    return true;
}

// A log-file row: the text field and the "..." button after it.
void AddLogRow(PanelColumn* column, BTextControl** file, BButton** choose)
{
    *file = new BTextControl(BRect(0, 0, column->Width() - kChooseButtonWidth - kPanelGap, 0), "FileName", nullptr,
                             kDefaultLogPath, new BMessage(kMsgLogText));
    *choose = new BButton(BRect(0, 0, 0, 0), "FileButton", "...", new BMessage(kMsgChooseLog));
    // The field is narrowed by the button's width and the gap, so the field and the button
    // together fill the column's width.
    column->AddRow({*file, *choose});
}

// "..." pressed: the chosen file's path into the log text; a cancelled
// dialog leaves it.
void ChooseLogFile(BTextControl* file)
{
    // The panel starts at the current text. The returned entry is owned here, and null means no
    // entry to read.
    BEntry* entry = FileDialog::OpenDialog("Select a File", file->Text(), B_FILE_NODE);
    if (entry == nullptr)
        return;
    BPath path;
    // A cancelled dialog yields an uninitialised entry, so the text is changed only for a resolved
    // path.
    if (entry->InitCheck() == B_OK && entry->GetPath(&path) == B_OK)
        file->SetText(path.Path());
    entry->Unset();
    delete entry;
}

// An empty log name is refused by the encoder; the panel says why first.
void CheckLogName(BTextControl* file, BStringView* note)
{
    // Only emptiness is checked; any other text clears the note.
    note->SetText(*file->Text() == '\0' ? "A log file name is needed" : "");
}

// A box with a one-line rate label, the rate slider (1..500) and, below it,
// the rate text with its unit and a note on corrected rates.
void AddRateControls(PanelColumn* box, const char* label, BSlider** rate, BTextControl** text, BStringView** unit,
                     BStringView** note)
{
    *rate = new BSlider(BRect(0, 0, 0, 0), "DataRate", label, new BMessage(kMsgRateSlider), 1, kRateSliderMax);
    Panel_StyleSlider(*rate, 6, "1", "500");
    (*rate)->SetValue(kRateDefault);
    box->Add(*rate);
    *text = new BTextControl(BRect(0, 0, kNumberFieldWidth, 0), "DataRate", nullptr, "150",
                             new BMessage(kMsgRateText));
    *unit = new BStringView(BRect(0, 0, 0, 0), "BPS", "KBytes/s");
    *note = new BStringView(BRect(0, 0, 0, 0), "Note", "");
    // Text, unit and note share one row under the slider, so a correction note appears beside the
    // number it explains.
    box->AddRow({*text, *unit, *note});
}

// A quality slider with its status string to the right of the bar.
BSlider* AddQualitySlider(PanelColumn* box, const char* name, const char* label, uint32 what, int32 value,
                          const char* statusName, BStringView** status)
{
    // The slider is narrowed by this width plus the gap, so the status string fits to its right
    // within the box.
    const float statusWidth = 80;
    BSlider* slider = new BSlider(BRect(0, 0, box->Width() - statusWidth - kPanelGap, 0), name, label,
                                  new BMessage(what), 1, 31);
    Panel_StyleSlider(slider, 11, "More Compression", "Higher Quality");
    slider->SetValue(value);
    // The slider's top is taken before Add advances the column, so the status can be placed
    // against the slider and not below it.
    const float top = box->Top();
    box->Add(slider, false);
    box->Skip(4);  // clear of the next label
    *status = new BStringView(BRect(0, 0, 0, 0), statusName, Panel_QualityStatus(QualitySliderQP(slider)).c_str());
    float width, height;
    (*status)->GetPreferredSize(&width, &height);
    // Level with the bar, below the slider's label line.
    (*status)->MoveTo(box->Right() - statusWidth, top + height + 6);
    (*status)->ResizeTo(statusWidth, height);
    // The status is added straight to the slider's parent, not through the column, so it takes no
    // row of its own and the next control follows the slider.
    slider->Parent()->AddChild(*status);
    return slider;
}

void PrintSize(const char* what, const BView* view)
{
    std::printf("%s Width:Height %f:%f\n", what, view->Bounds().Width(), view->Bounds().Height());
}

// Resizes a panel to its stated height, or taller when its content needs it.
void FitHeight(BView* view, const PanelColumn& column, float height)
{
    // column.Top() is where the content ends; for example, CQView states 160, but content ending
    // at 180 makes the view 180 tall.
    view->ResizeTo(view->Bounds().Width(), column.Top() > height ? column.Top() : height);
}

}  // namespace

std::string Panel_QualityStatus(int32 qp)
{
    // Only the table index is clamped; the text keeps the given QP, so qp 40 reads "QP 40 = 0%".
    const int32 index = qp < 0 ? 0 : qp > 31 ? 31 : qp;
    char text[32];
    std::snprintf(text, sizeof text, "QP %" PRId32 " = %d%%", qp, int(QualityPercentTable[index]));
    return text;
}

// ---- CQView

CQView::CQView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    PanelColumn column(this, 0, 0, Bounds().right);
    column.AddHelp({"Constant Quality encoding maintains a constant quality by varying the bitrate",
                    "as the video complexity increases.  The final filesize is unpredictable."},
                   true);
    fBox = column.AddBox("Quantizer/Quality");
    PanelColumn box(fBox);
    box.AddHelp({"The quality of the encode is controlled by the Quantizer Parameter.  Lower values",
                 "produce higher quality.  Higher values result in greater compression."});
    // Values 2..22 map through 24 - value to QP 22..2; the default 21 gives QP 3, matching the
    // status text set below.
    fQuantizer = new BSlider(BRect(0, 0, 0, 0), "CQR", "Constant Quality", new BMessage(kMsgQuantizer), 2, 22);
    Panel_StyleSlider(fQuantizer, 7, "More Compression", "Higher Quality");
    fQuantizer->SetValue(21);
    box.Add(fQuantizer);
    fStatus = box.Add(new BStringView(BRect(0, 0, 0, 0), "QP", "QP 3 = 95%"));
    column.Close(fBox, box);
    FitHeight(this, column, 160);
    PrintSize("CQView", this);
}

// Built from an archive, the view has no controls, and each method checks for null before touching
// them.
CQView::CQView(BMessage* archive)
    : BView(archive), fQuantizer(nullptr), fStatus(nullptr), fBox(nullptr)
{
}

CQView::~CQView()
{
    fQuantizer = nullptr;
    fStatus = nullptr;
    fBox = nullptr;
}

void CQView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    Panel_TargetControls(this, {fQuantizer});
}

void CQView::MessageReceived(BMessage* message)
{
    if (message->what == kMsgQuantizer)
        Update();
    else
        BView::MessageReceived(message);
}

// Pulse refreshes the status as well, so it follows values set without a kMsgQuantizer message,
// for example through Quantizer().
void CQView::Pulse()
{
    Update();
}

void CQView::Update()
{
    if (fQuantizer != nullptr && fStatus != nullptr)
        fStatus->SetText(Panel_QualityStatus(GetConstantQuality()).c_str());
}

void CQView::SetDefaults()
{
    // Without a slider, Update also does nothing, so this is a no-op on an archived view.
    if (fQuantizer != nullptr)
        fQuantizer->SetValue(21);
    Update();
}

int32 CQView::GetConstantQuality() const
{
    // With the default value 21 this is QP 3; with no slider it answers 4.
    return fQuantizer != nullptr ? 24 - fQuantizer->Value() : 4;
}

// ---- RatePanelView, ABRView, CBRView

RatePanelView::RatePanelView(BRect frame, const char* name, uint32 resizingMode, uint32 flags,
                             const RatePanelTexts& texts)
    : BView(frame, name, resizingMode, flags), fViewName(texts.viewName)
{
    PanelColumn column(this, 0, 0, Bounds().right);
    column.AddHelp({texts.help[0], texts.help[1], texts.help[2]}, true);

    fRateBox = column.AddBox(texts.boxLabel);
    PanelColumn rate(fRateBox);
    AddRateControls(&rate, texts.rateLabel, &fRate, &fRateText, &fUnit, &fNote);
    column.Close(fRateBox, rate);

    fQualityBox = column.AddBox("Minimum-Maximum Quality");
    PanelColumn quality(fQualityBox);
    quality.AddHelp({"Lowering the Maximum Quality will make the encoder more conservative."});
    // The maximum slider starts at 30 (QP 2) and the minimum slider at 10 (QP 22), the same values
    // as the getters' fallbacks.
    fMaxQuality = AddQualitySlider(&quality, texts.maxSliderName, "Maximum Quality", kMsgMaxQuality, 30, "QP1",
                                   &fMaxStatus);
    fMinQuality = AddQualitySlider(&quality, texts.minSliderName, "Minimum Quality", kMsgMinQuality, 10, "QP2",
                                   &fMinStatus);
    quality.AddHelp({texts.minHelp[0], texts.minHelp[1], texts.minHelp[2]});
    column.Close(fQualityBox, quality);
    FitHeight(this, column, 360);
    PrintSize(fViewName, this);
}

RatePanelView::RatePanelView(BMessage* archive)
    : BView(archive), fRate(nullptr), fRateText(nullptr), fMaxQuality(nullptr), fMinQuality(nullptr),
      fUnit(nullptr), fMaxStatus(nullptr), fMinStatus(nullptr), fNote(nullptr), fRateBox(nullptr),
      fQualityBox(nullptr), fViewName("")
{
}

RatePanelView::~RatePanelView()
{
    fRate = nullptr;
    fRateText = nullptr;
    fMaxQuality = fMinQuality = nullptr;
    fUnit = fMaxStatus = fMinStatus = fNote = nullptr;
    fRateBox = fQualityBox = nullptr;
}

void RatePanelView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    Panel_TargetControls(this, {fRate, fRateText, fMaxQuality, fMinQuality});
}

void RatePanelView::MessageReceived(BMessage* message)
{
    // fRate is null only on an archived view, where every control is null, so one check covers
    // them all.
    if (fRate == nullptr) {
        BView::MessageReceived(message);
        return;
    }
    // Rate messages are handled first; only quality-slider messages reach the switch below.
    if (HandleRateMessage(message->what, fRate, fRateText, fNote))
        return;
    switch (message->what) {
    case kMsgMaxQuality:
    case kMsgMinQuality:
        // The minimum quality never asks for a finer QP than the maximum.
        if (uint32(GetMaxQuality()) > uint32(GetMinQuality()))
            fMinQuality->SetValue(fMaxQuality->Value() - 1);
        Update();
        break;
    default:
        BView::MessageReceived(message);
    }
}

void RatePanelView::Pulse()
{
    Update();
}

void RatePanelView::Update()
{
    if (fMaxQuality == nullptr)
        return;
    // Both status strings exist whenever the maximum slider does, since the constructor creates
    // them together.
    fMaxStatus->SetText(Panel_QualityStatus(GetMaxQuality()).c_str());
    fMinStatus->SetText(Panel_QualityStatus(GetMinQuality()).c_str());
}

void RatePanelView::SetDefaults()
{
    if (fRate == nullptr)
        return;
    fMinQuality->SetValue(10);
    fMaxQuality->SetValue(30);
    fRate->SetValue(kRateDefault);
    // Setting the text sends no message, so the note is cleared here by hand.
    fRateText->SetText("150");
    fNote->SetText("");
    Update();
}

uint32 RatePanelView::GetDataRate() const
{
    // Read from the text, not the slider, so a typed rate beyond 500 KBytes/s is returned as it
    // is. The fallback is 150 << 10 = 153600.
    return fRateText != nullptr ? VantoxEncoder_DataRateFromText(fRateText->Text()) : uint32(kRateDefault) << 10;
}

int32 RatePanelView::GetMaxQuality() const
{
    return fMaxQuality != nullptr ? QualitySliderQP(fMaxQuality) : 2;
}

int32 RatePanelView::GetMinQuality() const
{
    return fMinQuality != nullptr ? QualitySliderQP(fMinQuality) : 22;
}

namespace {

// The initialisers follow the order of the RatePanelTexts fields. Both slider names are the same
// here, while kConstantTexts uses two different names.
const RatePanelTexts kAverageTexts = {
    "ABRView",
    {"Average Bitrate encoding varies the quality of the video to maintain an overall",
     "bitrate.  Suitable for general encoding when Dual-Pass is not otherwise", "practical."},
    "Average Bitrate",
    "Average Bitrate specifies the desired overall datarate",
    "AVQR",
    "AVQR",
    {"Raising the Minimum Quality will prevent the encoder from producing video which",
     "doesn't meet your quality requirements, but if the Minimum Quality is too high, the",
     "encoder may overshoot the specified bitrate."},
};

const RatePanelTexts kConstantTexts = {
    "CBRView",
    {"Constant Bitrate encoding varies the quality of the video and drops frames if",
     "necessary to maintain an instantaneous constant bitrate.", "Suitable for live streaming."},
    "Constant Bitrate",
    "Constant Bitrate specifies the desired instantaneous datarate",
    "CQMA",
    "CQMI",
    {"Raising the Minimum Quality will prevent the encoder from producing video which doesn't",
     "meet your quality requirements, but if the Minimum Quality is raised the encoder may", "drop frames."},
};

}  // namespace

// ABRView and CBRView differ only in the texts passed to RatePanelView.
ABRView::ABRView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : RatePanelView(frame, name, resizingMode, flags, kAverageTexts)
{
}

CBRView::CBRView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : RatePanelView(frame, name, resizingMode, flags, kConstantTexts)
{
}

// ---- DualPassOneView

DualPassOneView::DualPassOneView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    PanelColumn column(this, 0, 0, Bounds().right);
    column.AddHelp({"Dual Pass encoding produces the best quality with accurate bitrate control,",
                    "but requires two encodes, a First Pass and a Second Pass.  The source video",
                    "and Advanced Options must be the same for both passes."},
                   true);
    fLogBox = column.AddBox("First Pass Log");
    PanelColumn log(fLogBox);
    log.AddHelp({"A log file is recorded during the First pass and is used in the Second pass.",
                 "You can specify where the log file will be saved."});
    AddLogRow(&log, &fFile, &fChoose);
    // The note sits below the log row and reports an empty log name.
    fNote = AddNote(&log);
    column.Close(fLogBox, log);

    fOptionsBox = column.AddBox("First Pass Options");
    PanelColumn options(fOptionsBox);
    options.AddHelp({"Fast First Pass performs an approximated First Pass encode which is significantly faster",
                     "than a normal First Pass encode."});
    // The check box sends no message; its state is read only through GetUseFastFirstPass.
    fFast = options.Add(new BCheckBox(BRect(0, 0, 0, 0), "FastFP", "Use Fast First Pass", nullptr), false);
    column.Close(fOptionsBox, options);
    FitHeight(this, column, 250);
    PrintSize("DualPassOneView", this);
}

DualPassOneView::DualPassOneView(BMessage* archive)
    : BView(archive), fFile(nullptr), fChoose(nullptr), fFast(nullptr), fNote(nullptr), fLogBox(nullptr),
      fOptionsBox(nullptr)
{
}

DualPassOneView::~DualPassOneView()
{
    fFile = nullptr;
    fChoose = nullptr;
    fFast = nullptr;
    fNote = nullptr;
    fLogBox = fOptionsBox = nullptr;
}

void DualPassOneView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    Panel_TargetControls(this, {fChoose, fFile});
}

void DualPassOneView::MessageReceived(BMessage* message)
{
    // A null fFile means an archived view, so its messages fall through to BView.
    if (message->what == kMsgChooseLog && fFile != nullptr)
        ChooseLogFile(fFile);
    else if (message->what == kMsgLogText && fFile != nullptr)
        CheckLogName(fFile, fNote);
    else
        BView::MessageReceived(message);
}

void DualPassOneView::SetDefaults()
{
    if (fFile == nullptr)
        return;
    fFile->SetText(kDefaultLogPath);
    fFast->SetValue(B_CONTROL_OFF);
    fNote->SetText("");
}

std::string DualPassOneView::GetFileName() const
{
    // Without a field this is an empty name, which the encoder refuses.
    return fFile != nullptr ? fFile->Text() : "";
}

bool DualPassOneView::GetUseFastFirstPass() const
{
    return fFast != nullptr && fFast->Value() == B_CONTROL_ON;
}

// ---- DualPassTwoView

DualPassTwoView::DualPassTwoView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    PanelColumn column(this, 0, 0, Bounds().right);
    column.AddHelp({"Dual Pass encoding produces the best quality with the most accurate bitrate",
                    "control, but requires two encodes.  The First pass must be done before the",
                    "Second Pass."},
                   true);

    fRateBox = column.AddBox("Dual Pass Goal & Bitrate");
    PanelColumn rate(fRateBox);
    rate.AddHelp({"Dual Pass encoding can aim to produce an encode with either the Best Quality, or a",
                  "tight instantaneous Constant Bitrate (ideal for streaming)."});
    fGoal = new BPopUpMenu("GoalItems");
    fGoalQuality = new BMenuItem("Best Quality for Bitrate", new BMessage(kMsgGoalQuality));
    fGoalBitrate = new BMenuItem("Constant Bitrate", new BMessage(kMsgGoalBitrate));
    fGoal->AddItem(fGoalQuality);
    fGoal->AddItem(fGoalBitrate);
    // The quality goal starts marked; GetQualityGoal reads the marks, not a stored value.
    fGoalQuality->SetMarked(true);
    fGoalField = new BMenuField(BRect(0, 0, 0, 0), "Goal", "Dual Pass Goal:", fGoal);
    fGoalField->SetDivider(90);
    rate.Add(fGoalField, false);
    BStringView* unit;
    // The unit label is not kept; this panel has no member for it.
    AddRateControls(&rate, "Dual Pass Bitrate", &fRate, &fRateText, &unit, &fRateNote);
    column.Close(fRateBox, rate);

    fLogBox = column.AddBox("First Pass Log");
    PanelColumn log(fLogBox);
    log.AddHelp({"A log file was recorded during the First Pass and must be selected"});
    AddLogRow(&log, &fFile, &fChoose);
    column.Close(fLogBox, log);

    fCreditBox = column.AddBox("Credit Suppression");
    PanelColumn credit(fCreditBox);
    credit.AddHelp({"The last frames can be suppressed to a fraction of their normal size"});
    // One line: "Suppress Last" [frames] "frames to", the slider below.
    fSuppress = new BTextControl(BRect(0, 0, 70 + kNumberFieldWidth, 0), nullptr, nullptr, "0",
                                 new BMessage(kMsgSuppressText));
    // The control is 70 + 70 = 140 wide with a 70-pixel divider, so the entry box matches the rate
    // text's width.
    fSuppress->SetDivider(70);
    fNote = new BStringView(BRect(0, 0, 0, 0), "Note", "");
    credit.AddRow({new BStringView(BRect(0, 0, 0, 0), nullptr, "Suppress Last"), fSuppress,
                   new BStringView(BRect(0, 0, 0, 0), nullptr, "frames to"), fNote});
    // The percentage the last frames are reduced to, 1..100, starting at 25.
    fSuppression = new BSlider(BRect(0, 0, 0, 0), nullptr, nullptr, new BMessage(kMsgSuppression), 1, 100);
    Panel_StyleSlider(fSuppression, 5, "Smaller", "Normal");
    fSuppression->SetValue(25);
    credit.Add(fSuppression);
    column.Close(fCreditBox, credit);
    FitHeight(this, column, 370);
    PrintSize("DualPassTwoView", this);
}

DualPassTwoView::DualPassTwoView(BMessage* archive)
    : BView(archive), fFile(nullptr), fChoose(nullptr), fGoal(nullptr), fGoalQuality(nullptr),
      fGoalBitrate(nullptr), fGoalField(nullptr), fSuppress(nullptr), fSuppression(nullptr), fRate(nullptr),
      fRateText(nullptr), fNote(nullptr), fRateNote(nullptr), fRateBox(nullptr), fLogBox(nullptr),
      fCreditBox(nullptr)
{
}

DualPassTwoView::~DualPassTwoView()
{
    fFile = nullptr;
    fChoose = nullptr;
    fGoal = nullptr;
    fGoalQuality = fGoalBitrate = nullptr;
    fGoalField = nullptr;
    fSuppress = fRateText = nullptr;
    fSuppression = fRate = nullptr;
    fNote = fRateNote = nullptr;
    fRateBox = fLogBox = fCreditBox = nullptr;
}

void DualPassTwoView::AttachedToWindow()
{
    Panel_TakeParentColour(this);
    // The goal menu and the suppression slider are not listed; their values are read only through
    // the getters.
    Panel_TargetControls(this, {fChoose, fRate, fRateText, fSuppress, fFile});
}

void DualPassTwoView::MessageReceived(BMessage* message)
{
    if (fRate == nullptr) {
        BView::MessageReceived(message);
        return;
    }
    // Rate corrections go to fRateNote, while fNote is shared by the log-name check and the
    // frame-count check.
    if (HandleRateMessage(message->what, fRate, fRateText, fRateNote))
        return;
    switch (message->what) {
    case kMsgChooseLog:
        ChooseLogFile(fFile);
        break;
    case kMsgLogText:
        CheckLogName(fFile, fNote);
        break;
    case kMsgSuppressText: {
        // A count of frames: a negative entry means none.
        const int32 frames = Panel_NormaliseNumber(fSuppress);
        // Only the sign of the result is used here: a negative count resets the text to "0" and
        // says so.
        if (frames < 0) {
            fSuppress->SetText("0");
            fNote->SetText("No negative counts: 0 is used");
        } else {
            fNote->SetText("");
        }
        break;
    }
    default:
        BView::MessageReceived(message);
    }
}

void DualPassTwoView::SetDefaults()
{
    if (fRate == nullptr)
        return;
    // Every control is reset, and both menu marks are set explicitly so that the quality goal is
    // the one marked.
    fFile->SetText(kDefaultLogPath);
    fSuppress->SetText("0");
    fRate->SetValue(kRateDefault);
    fRateText->SetText("150");
    fSuppression->SetValue(25);
    fGoalQuality->SetMarked(true);
    fGoalBitrate->SetMarked(false);
    fNote->SetText("");
    fRateNote->SetText("");
}

std::string DualPassTwoView::GetFileName() const
{
    return fFile != nullptr ? fFile->Text() : "";
}

int32 DualPassTwoView::GetQualityGoal() const
{
    // With no menu item this answers 1, the constant-bitrate goal.
    return fGoalQuality != nullptr && fGoalQuality->IsMarked() ? 0 : 1;
}

int32 DualPassTwoView::GetSuppressLastFrames() const
{
    // Read from the text, so a count corrected in MessageReceived is read as the corrected "0".
    return fSuppress != nullptr ? Panel_ReadNumber(fSuppress->Text()) : 0;
}

int32 DualPassTwoView::GetSuppressPercentage() const
{
    return fSuppression != nullptr ? fSuppression->Value() : 0;
}

uint32 DualPassTwoView::GetDataRate() const
{
    // Unlike RatePanelView, this reads the slider, so a typed rate beyond 500 gives 500 << 10 =
    // 512000 bytes per second.
    return fRate != nullptr ? uint32(fRate->Value()) << 10 : uint32(kRateDefault) << 10;
}
