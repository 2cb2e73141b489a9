// The encoder add-on's settings panel driven by script in a stand-in window.
#include "HostPanel.h"

#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <FilePanel.h>
#include <MenuField.h>
#include <Path.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "addons/beos_encoder/PanelMessages.h"
#include "core/VantoPrefs.h"
#include "addons/beos_encoder/VantoxView.h"

namespace {

// Depth first over the views in the window's tree: the pages and mode panels
// that are not shown are not in it, as on screen.
template <typename T, typename Match>
T* Find(BView* root, Match match)
{
    // A null root finds nothing, so a lookup on a mode panel that is not shown yields null, and
    // the Slide, Type, Tick and Choose helpers turn that into their "no ... is shown" message.
    if (root == nullptr)
        return nullptr;
    // A view is returned only when it is of type T and match accepts it; a view of another type is
    // still searched below, since its children may match.
    if (T* view = dynamic_cast<T*>(root); view != nullptr && match(view))
        return view;
    // Children are searched in index order, so the first match in depth-first order wins when two
    // views would both match.
    for (int32 i = 0; i < root->CountChildren(); i++)
        if (T* found = Find<T>(root->ChildAt(i), match))
            return found;
    return nullptr;
}

template <typename T>
T* FindNamed(BView* root, const char* name)
{
    // An exact comparison of the view's name: "DataRate" finds the field or the slider named so,
    // depending on T.
    return Find<T>(root, [name](T* view) { return std::strcmp(view->Name(), name) == 0; });
}

template <typename T>
T* FindLabelled(BView* root, const char* label)
{
    // Views without a label are passed over rather than compared, so a label of null never
    // matches.
    return Find<T>(root, [label](T* view) { return view->Label() != nullptr && std::strcmp(view->Label(), label) == 0; });
}

template <typename T>
T* FindSending(BView* root, uint32 what)
{
    // Matches by the command of the view's message, for controls that are known by what they send
    // rather than by name or label; a view with no message is never taken.
    return Find<T>(root, [what](T* view) { return view->Message() != nullptr && view->Command() == what; });
}

// The field is found by its menu's name, not by the field's own label, and the menu itself is
// returned for Choose.
BMenu* FindMenu(BView* root, const char* menuName)
{
    BMenuField* field = Find<BMenuField>(root, [menuName](BMenuField* f) {
        return f->Menu() != nullptr && std::strcmp(f->Menu()->Name(), menuName) == 0;
    });
    return field != nullptr ? field->Menu() : nullptr;
}

bool ParseNumber(const std::string& text, int32 low, int32 high, int32* value)
{
    char* end = nullptr;
    errno = 0;
    // Base 10 over the whole text: "12x" and "" are refused through end, and a value past long
    // long through errno. strtoll also skips leading white space and takes a plus sign, so " +7"
    // is read as 7.
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Both bounds are inclusive: ParseNumber("31", 1, 31, ...) succeeds, "32" fails and leaves
    // *value untouched.
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = int32(parsed);
    return true;
}

// A whole number as a person types one into a numeric field: an optional
// minus sign and digits. The panel corrects numbers out of its range and says
// so; text that is no number at all would be read as 0 without a word.
bool TypedNumber(const std::string& text)
{
    // At most 18 digits, so the strtoll calls that follow a passing check always fit in long long
    // (its largest value has 19 digits). A leading minus is not a digit: "-5" counts 1 digit and
    // passes.
    const size_t digits = text.size() - (text[0] == '-' ? 1 : 0);
    return !text.empty() && digits >= 1 && digits <= 18 &&
           text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) == std::string::npos;
}

// What a person does: choose, slide, type, tick, press. Each control sends
// its message as it would on screen.
bool Choose(BMenu* menu, const char* label, std::string* error)
{
    // FindItem looks the item up by its label, so labels must match the panel's text exactly, such
    // as "Basic Options".
    BMenuItem* item = menu != nullptr ? menu->FindItem(label) : nullptr;
    if (item == nullptr) {
        *error = std::string("no menu item \"") + label + "\" is shown";
        return false;
    }
    // The item is marked before Invoke, so the menu field shows the choice as it would after a
    // click, and its message then goes out.
    item->SetMarked(true);
    item->Invoke();
    return true;
}

bool Slide(BSlider* slider, int32 value, const char* what, std::string* error)
{
    if (slider == nullptr) {
        *error = std::string("no ") + what + " slider is shown";
        return false;
    }
    slider->SetValue(value);
    slider->Invoke();
    return true;
}

bool Type(BTextControl* field, const std::string& text, const char* what, std::string* error)
{
    if (field == nullptr) {
        *error = std::string("no ") + what + " field is shown";
        return false;
    }
    // Typing then pressing Enter: the modification message (when the field has one) reaches the
    // panel before the field's own message, in the order a person's keys would send them.
    field->SetText(text.c_str());
    if (field->ModificationMessage() != nullptr)
        field->Invoke(field->ModificationMessage());
    field->Invoke();
    return true;
}

bool Tick(BCheckBox* box, const std::string& value, const char* what, std::string* error)
{
    if (box == nullptr) {
        *error = std::string("no ") + what + " box is shown";
        return false;
    }
    // Only "0" and "1": anything else is refused before the box changes.
    if (value != "0" && value != "1") {
        *error = std::string(what) + " is 0 or 1";
        return false;
    }
    box->SetValue(value == "1" ? B_CONTROL_ON : B_CONTROL_OFF);
    box->Invoke();
    return true;
}

struct NamedChoice {
    const char* name;
    const char* label;
};

// Linear search by script name; null for a name not in the table, which the checks turn into a
// refusal.
const char* LabelFor(const NamedChoice* choices, size_t count, const std::string& name)
{
    for (size_t i = 0; i < count; i++)
        if (name == choices[i].name)
            return choices[i].label;
    return nullptr;
}

// Script names paired with the Mode menu's item labels, looked up by LabelFor with a count of 5.
const NamedChoice kModes[] = {
    {"cq", "Single Pass - Constant Quality"}, {"abr", "Single Pass - Average Bitrate"},
    {"cbr", "Single Pass - Constant Bitrate"}, {"pass1", "Dual Pass - First Pass"},
    {"pass2", "Dual Pass - Second Pass"},
};
const NamedChoice kQuantizers[] = {{"h263", "H263"}, {"mpeg", "MPEG (ASP)"}};
const NamedChoice kGoals[] = {{"quality", "Best Quality for Bitrate"}, {"cbr", "Constant Bitrate"}};
const NamedChoice kBoxes[] = {{"bframes", "B Frames"}, {"qpel", "QPel Motion Search"},
                              {"aq", "Adaptive Quantization"}, {"fast", "Use Fast First Pass"}};

// The mode panel shown on the basic page.
BView* ShownModePanel(BView* root)
{
    // Each mode has its own panel and only the shown one is in the tree, so the first name found
    // is the shown panel; null when none is.
    for (const char* name : {"Constant Quality", "Average Bitrate", "Constant Bitrate", "Dual Pass One",
                             "Dual Pass Two"})
        if (BView* panel = FindNamed<BView>(root, name))
            return panel;
    return nullptr;
}

std::string Describe(BView* view, std::string* kind, std::string* label)
{
    char text[64];
    // The kind, label and value of one view for PrintView; the value is the control's state as
    // text and empty for buttons, boxes and plain views.
    if (auto* slider = dynamic_cast<BSlider*>(view)) {
        int32 low, high;
        slider->GetLimits(&low, &high);
        *kind = "slider";
        *label = slider->Label() ? slider->Label() : "";
        // A slider's value with its limits, such as "12 (1..32)"; three 32-bit numbers and the
        // punctuation fit within the 64 bytes.
        std::snprintf(text, sizeof text, "%" PRId32 " (%" PRId32 "..%" PRId32 ")", slider->Value(), low, high);
        return text;
    }
    if (auto* box = dynamic_cast<BCheckBox*>(view)) {
        *kind = "checkbox";
        *label = box->Label() ? box->Label() : "";
        return box->Value() == B_CONTROL_ON ? "on" : "off";
    }
    if (auto* field = dynamic_cast<BTextControl*>(view)) {
        *kind = "text";
        *label = field->Label() ? field->Label() : "";
        return field->Text();
    }
    if (auto* button = dynamic_cast<BButton*>(view)) {
        *kind = "button";
        *label = button->Label() ? button->Label() : "";
        return "";
    }
    if (auto* field = dynamic_cast<BMenuField*>(view)) {
        *kind = "menu";
        *label = field->Label() ? field->Label() : "";
        return field->MenuLabel();
    }
    if (auto* string = dynamic_cast<BStringView*>(view)) {
        *kind = "string";
        *label = "";
        return string->Text();
    }
    // A box labelled by a view rather than text is shown as "(view)".
    if (auto* box = dynamic_cast<BBox*>(view)) {
        *kind = "box";
        *label = box->Label() ? box->Label() : box->LabelView() ? "(view)" : "";
        return "";
    }
    *kind = "view";
    *label = "";
    return "";
}

// One tab-separated line per view (depth, kind, name, frame, label, value), then each child at one
// more depth, so the tree can be rebuilt from the order and depths.
void PrintView(std::FILE* out, BView* view, int depth)
{
    std::string kind, label;
    const std::string value = Describe(view, &kind, &label);
    // The frame in screen coordinates, so views on different pages and panels can be compared
    // directly.
    const BRect frame = view->ConvertToScreen(view->Bounds());
    std::fprintf(out, "view\t%d\t%s\t%s\t%g,%g,%g,%g\t%s\t%s\n", depth, kind.c_str(), view->Name(),
                 double(frame.left), double(frame.top), double(frame.right), double(frame.bottom), label.c_str(),
                 value.c_str());
    for (int32 i = 0; i < view->CountChildren(); i++)
        PrintView(out, view->ChildAt(i), depth + 1);
}

}  // namespace

// Splits on commas into NAME=VALUE pairs appended to script. "mode=pass1,qp=4" gives (mode, pass1)
// and (qp, 4); only the first '=' splits, so "log=a=b" names log with value "a=b".
bool HostPanel_ParseList(const std::string& list, HostPanelScript* script, std::string* error)
{
    size_t start = 0;
    // The bound includes size(), so an empty list or a trailing comma yields an empty item, which
    // is refused below; a value cannot itself hold a comma.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        const size_t equals = item.find('=');
        // An item with no '=' or with an empty name ("=4") is refused; an empty value ("log=") is
        // kept.
        if (equals == std::string::npos || equals == 0) {
            *error = "panel choice \"" + item + "\" is not NAME=VALUE";
            return false;
        }
        script->emplace_back(item.substr(0, equals), item.substr(equals + 1));
        start = comma + 1;
    }
    return true;
}

const char* HostPanel_Names()
{
    // The help text, also appended to the refusal of an unknown name in HostPanel_CheckChoice.
    return "page=basic|advanced, mode=cq|abr|cbr|pass1|pass2, qp=2..22, kbytes=N (KBytes/s, at most 244140:\n"
           "    2000000 kbit/s), minq=QP (the Maximum Quality slider), maxq=QP (the Minimum Quality slider),\n"
           "    rate=1..500 (slider), log=TEXT, fast=0|1, goal=quality|cbr, suppress=N, pct=1..100 (slider),\n"
           "    keyint=N (the delta pictures after each key frame, at most 2147483647; 0: every picture a key\n"
           "    frame, as --keyint 1), speed=0..4, quant=h263|mpeg, bframes=0|1, qpel=0|1, aq=0|1, par=LABEL,\n"
           "    default=1, dialog=PATH|cancel (the log file's \"...\" button, with that answer at the file panel)";
}

HostPanelWindow::~HostPanelWindow()
{
    if (fWindow != nullptr) {
        // The window is locked before Quit, as Quit requires; Quit also disposes of the views the
        // window holds, fView among them.
        fWindow->Lock();
        fWindow->Quit();
    }
}

bool HostPanelWindow::Open(BPrivate::Encoder* encoder, std::string* error)
{
    // The window is sized to the view's own bounds so the whole panel fits, with its screen frame
    // starting at the window's origin.
    fView = encoder->GetParameterView();
    if (fView == nullptr) {
        *error = "the encoder has no settings panel";
        return false;
    }
    const BRect bounds = fView->Bounds();
    fWindow = new BWindow(BRect(0, 0, bounds.Width(), bounds.Height()), "Encoder Settings", B_TITLED_WINDOW,
                          B_NOT_RESIZABLE);
    // From here the window holds the view; it goes when the destructor quits the window.
    fWindow->AddChild(fView);
    return true;
}

bool HostPanelWindow::Apply(const HostPanelScript& script, std::string* error)
{
    // The panel's notes on corrected entries, as they stand.
    auto notes = [this]() {
        // Find is used only to walk the tree: the match always returns false, so every string view
        // is visited and the non-empty notes named "Note" are collected in tree order.
        std::vector<std::string> texts;
        Find<BStringView>(fView, [&](BStringView* view) {
            if (view->Name() != nullptr && std::strcmp(view->Name(), "Note") == 0 && view->Text() != nullptr &&
                *view->Text() != '\0')
                texts.emplace_back(view->Text());
            return false;
        });
        return texts;
    };
    // The rate modes' QP bounds as given, whatever their order: a finest QP
    // above the coarsest is refused, as --min-quant above --max-quant is
    // (the panel would move the other slider to fit).
    int32 finest = 0, coarsest = 0;
    // A first pass over the whole script, so the order of minq and maxq does not matter; when
    // either is given twice the later one counts. Values that are no QP are left to ApplyOne to
    // refuse.
    for (const auto& [name, value] : script) {
        int32 qp = 0;
        if ((name == "minq" || name == "maxq") && ParseNumber(value, 1, 31, &qp))
            (name == "minq" ? finest : coarsest) = qp;
    }
    // Refused before any choice reaches the panel: minq=10,maxq=5 fails with nothing changed.
    if (finest > 0 && coarsest > 0 && finest > coarsest) {
        *error = "minq=" + std::to_string(finest) + " is above maxq=" + std::to_string(coarsest) + ": the finest QP "
                 "the rate modes may use (the Maximum Quality slider) cannot be coarser than the coarsest (the "
                 "Minimum Quality slider)";
        return false;
    }
    // Null when the view does not offer the settings interface; the lambdas and checks below then
    // read nothing.
    const auto* settings = dynamic_cast<const VantoxSettingsPanel*>(fView);
    // The coarsest QP of the rate mode shown (the Minimum Quality slider).
    auto coarsestShown = [settings]() {
        VantoxPanelSettings s{};
        if (settings != nullptr)
            settings->ReadSettings(&s);
        // CBR's coarsest QP in mode 4, ABR's in any other mode; a zero-filled value when the
        // interface is missing.
        return s.encoderMode == 4 ? s.cbrMinQuality : s.abrMinQuality;
    };
    for (const auto& [name, value] : script) {
        // Notes and the coarsest QP are taken before each choice, so that only what that choice
        // changed is reported.
        const std::vector<std::string> before = notes();
        const int32 coarsestBefore = coarsestShown();
        // The first failing choice ends the script with its name and value in front of the
        // message; the choices before it stay applied to the panel.
        if (!ApplyOne(name, value, error)) {
            *error = name + "=" + value + ": " + *error;
            return false;
        }
        // Only notes that were not shown before this choice count, so a note still standing from
        // an earlier choice is not repeated.
        for (const std::string& note : notes())
            if (std::find(before.begin(), before.end(), note) == before.end())
                fNotes.push_back(name + "=" + value + ": the panel says \"" + note + "\"");
        // Setting the finest QP above the coarsest makes the panel move the Minimum Quality slider
        // up to it; this reports the move, such as from QP 8 to QP 12.
        if (name == "minq" && coarsestShown() != coarsestBefore)
            fNotes.push_back(name + "=" + value + ": the panel moved its Minimum Quality slider from QP " +
                             std::to_string(coarsestBefore) + " to QP " + std::to_string(coarsestShown()) +
                             " (maxq), as the coarsest QP cannot be finer than the finest");
        // The panel's span counts the delta pictures after a key frame, where
        // --keyint counts the distance between key frames and refuses 0.
        if (settings == nullptr || name != "keyint")
            continue;
        VantoxPanelSettings s{};
        settings->ReadSettings(&s);
        // The span is read back from the panel rather than from the script, so it reflects what
        // the panel stored.
        if (s.maxKeyFrameSpan == 0)
            fNotes.push_back(name + "=" + value + ": a key-frame span of 0 delta pictures makes every picture a key "
                             "frame, as --keyint 1 does");
    }
    return true;
}

namespace {

// Where a choice is made: on the root view, on the advanced page, on the
// basic page, or on the mode panel the basic page shows. The page is shown
// first, as a person would.
enum class Place { kRoot, kAdvanced, kBasic, kModePanel };

// Checks a value alone, before any page changes; false with *error set.
typedef bool (*ChoiceCheck)(const std::string& name, const std::string& value, std::string* error);
// Makes the choice on the view of its Place, which may be null when that panel is not shown.
typedef bool (*ChoiceMake)(BView* view, const std::string& name, const std::string& value, std::string* error);

struct Choice {
    const char* name;
    Place place;
    ChoiceCheck check;  // the value before anything is shown; null: any
    ChoiceMake make;    // on the view of its place
};

bool Refuse(const char* why, std::string* error)
{
    *error = why;
    return false;
}

// Parsed across the whole 32-bit range; 0 when the text is no number. Callers run only after the
// check passed.
int32 Number(const std::string& value)
{
    int32 number = 0;
    ParseNumber(value, INT32_MIN, INT32_MAX, &number);
    return number;
}

const char* BoxLabel(const std::string& name)
{
    // Null for a name not among the four boxes; only the names registered with CheckBox and
    // MakeBox reach it.
    return LabelFor(kBoxes, 4, name);
}

// The advanced page's boxes, ticked by 0 or 1.
bool CheckBox(const std::string& name, const std::string& value, std::string* error)
{
    if (value == "0" || value == "1")
        return true;
    *error = std::string(BoxLabel(name)) + " is 0 or 1";
    return false;
}

bool MakeBox(BView* page, const std::string& name, const std::string& value, std::string* error)
{
    const char* label = BoxLabel(name);
    return Tick(FindLabelled<BCheckBox>(page, label), value, label, error);
}

// The QP bounds of the rate modes' sliders: "Maximum Quality" gives the
// lowest QP (minq), "Minimum Quality" the highest (maxq).
bool CheckQuant(const std::string&, const std::string& value, std::string* error)
{
    int32 n = 0;
    // Refuse always returns false, so "a || Refuse(...)" is true exactly when the value is valid
    // and sets the message otherwise; the same form runs through the table.
    return ParseNumber(value, 1, 31, &n) || Refuse("a QP runs from 1 to 31", error);
}

bool MakeQuant(BView* panel, const std::string& name, const std::string& value, std::string* error)
{
    const char* slider = name == "minq" ? "Maximum Quality" : "Minimum Quality";
    // The sliders run opposite to the QP: slider value = 32 - QP, so QP 1 sets 31 and QP 31 sets
    // 1.
    return Slide(FindLabelled<BSlider>(panel, slider), 32 - Number(value), slider, error);
}

// The most KBytes/s (1024 bytes) within 2,000,000 kbit/s.
constexpr long long kMostKBytes = 2000000LL * 1000 / 8 / 1024;
// 2,000,000 kbit/s is 250,000,000 bytes/s, and 250,000,000 / 1024 = 244,140.6, cut to 244140.
static_assert(kMostKBytes == 244140, "the bound the messages give");

// Each script name with where it is made, its value check and the action; FindChoice searches this
// table in order.
const Choice kChoices[] = {
    {"page", Place::kRoot,
     [](const std::string&, const std::string& v, std::string* e) {
         return v == "basic" || v == "advanced" || Refuse("the pages are basic and advanced", e);
     },
     [](BView* root, const std::string&, const std::string& v, std::string* e) {
         return Choose(FindMenu(root, "Options"), v == "basic" ? "Basic Options" : "Advanced Options", e);
     }},
    {"default", Place::kRoot,
     [](const std::string&, const std::string& v, std::string* e) {
         return v == "1" || Refuse("default=1 presses the Default button", e);
     },
     [](BView* root, const std::string&, const std::string&, std::string* e) {
         BButton* button = FindNamed<BButton>(root, "Default");
         return button != nullptr ? button->Invoke() == B_OK : Refuse("no Default button is shown", e);
     }},
    // The span field holds 32 bits, as --keyint does: a span beyond them is
    // refused, not cut to fit.
    {"keyint", Place::kAdvanced,
     [](const std::string&, const std::string& v, std::string* e) {
         if (!TypedNumber(v))
             return Refuse("the key-frame span is a whole number of pictures", e);
         // Negative spans pass this check; HostPanel_FillPrefs takes 0 for them.
         return std::strtoll(v.c_str(), nullptr, 10) <= INT32_MAX ||
                Refuse("the key-frame span is at most 2147483647 delta pictures", e);
     },
     [](BView* page, const std::string&, const std::string& v, std::string* e) {
         return Type(FindNamed<BTextControl>(page, "KeyFrame"), v, "keyframe", e);
     }},
    {"speed", Place::kAdvanced,
     [](const std::string&, const std::string& v, std::string* e) {
         int32 n = 0;
         return ParseNumber(v, 0, 4, &n) || Refuse("the speed runs from 0 (fastest) to 4 (best)", e);
     },
     [](BView* page, const std::string&, const std::string& v, std::string* e) {
         // The slider runs one above the script's scale: speed 0 sets 1, speed 4 sets 5.
         return Slide(FindNamed<BSlider>(page, "SVQ"), Number(v) + 1, "speed", e);
     }},
    {"quant", Place::kAdvanced,
     [](const std::string&, const std::string& v, std::string* e) {
         return LabelFor(kQuantizers, 2, v) != nullptr || Refuse("the quantizers are h263 and mpeg", e);
     },
     [](BView* page, const std::string&, const std::string& v, std::string* e) {
         return Choose(FindMenu(page, "Quantizer"), LabelFor(kQuantizers, 2, v), e);
     }},
    {"par", Place::kAdvanced, nullptr,
     [](BView* page, const std::string&, const std::string& v, std::string* e) {
         // No check: the value is the menu item's label as shown, and Choose refuses one the menu
         // lacks.
         return Choose(FindMenu(page, "PAR"), v.c_str(), e);
     }},
    {"bframes", Place::kAdvanced, CheckBox, MakeBox},
    {"qpel", Place::kAdvanced, CheckBox, MakeBox},
    {"aq", Place::kAdvanced, CheckBox, MakeBox},
    {"mode", Place::kBasic,
     [](const std::string&, const std::string& v, std::string* e) {
         return LabelFor(kModes, 5, v) != nullptr || Refuse("the modes are cq, abr, cbr, pass1 and pass2", e);
     },
     [](BView* page, const std::string&, const std::string& v, std::string* e) {
         return Choose(FindMenu(page, "Mode"), LabelFor(kModes, 5, v), e);
     }},
    {"qp", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         int32 n = 0;
         return ParseNumber(v, 2, 22, &n) || Refuse("the constant quality's QP runs from 2 to 22", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         // The slider runs opposite to the QP: qp=2 sets 22, qp=22 sets 2.
         return Slide(FindNamed<BSlider>(panel, "CQR"), 24 - Number(v), "constant quality", e);
     }},
    // The rate's bound is --kbps's, 2,000,000 kbit/s, on both encode paths.
    {"kbytes", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         if (!TypedNumber(v))
             return Refuse("the rate is a whole number of KBytes/s", e);
         // Only the upper bound is checked here; what the panel does with a value below its range
         // shows up as one of its notes.
         return std::strtoll(v.c_str(), nullptr, 10) <= kMostKBytes ||
                Refuse("the rate is at most 244140 KBytes/s, the 2000000 kbit/s --kbps takes at most", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         return Type(FindNamed<BTextControl>(panel, "DataRate"), v, "rate", e);
     }},
    // The panel's field is in KBytes/s; a key named in kbit/s would mislead
    // by a factor of eight.
    {"kbps", Place::kModePanel,
     [](const std::string&, const std::string&, std::string* e) {
         // Always refused, so its null action is never reached. 1000 kbit/s is 125,000 bytes/s,
         // and 125,000 / 1024 = 122.07, hence kbytes=122.
         return Refuse("the panel's rate is in KBytes/s: give kbytes=N (1000 kbit/s is kbytes=122)", e);
     },
     nullptr},
    {"rate", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         int32 n = 0;
         return ParseNumber(v, 1, 500, &n) || Refuse("the rate slider runs from 1 to 500 KBytes/s (kbytes=N types "
                                                     "any rate)", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         // A slider named like the kbytes field; FindNamed's type keeps the two apart.
         return Slide(FindNamed<BSlider>(panel, "DataRate"), Number(v), "rate", e);
     }},
    {"minq", Place::kModePanel, CheckQuant, MakeQuant},
    {"maxq", Place::kModePanel, CheckQuant, MakeQuant},
    {"log", Place::kModePanel, nullptr,
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         return Type(FindNamed<BTextControl>(panel, "FileName"), v, "log file", e);
     }},
    {"dialog", Place::kModePanel, nullptr,
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         // The "..." button, with the person's answer at the file panel.
         BButton* button = FindNamed<BButton>(panel, "FileButton");
         if (button == nullptr)
             return Refuse("no log file button is shown (modes pass1 and pass2)", e);
         // Any value but "cancel" is a path the file panel answers with, so a path of that name
         // cannot be chosen this way.
         const BFilePanel::Answer answer = v == "cancel" ? BFilePanel::Answer{BFilePanel::Answer::kCancel, ""}
                                                         : BFilePanel::Answer{BFilePanel::Answer::kChoose, v};
         // While the hook is set, a file panel that opens gets this answer instead of waiting for
         // a person.
         BFilePanel::SetAnswerHook([answer](BFilePanel*) { return answer; });
         const status_t status = button->Invoke();
         // The hook is cleared whatever the press returned, so later file panels are not answered
         // with this one.
         BFilePanel::SetAnswerHook(nullptr);
         return status == B_OK;
     }},
    {"fast", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         return v == "0" || v == "1" || Refuse("fast first pass is 0 or 1", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         return Tick(FindLabelled<BCheckBox>(panel, "Use Fast First Pass"), v, "fast first pass", e);
     }},
    {"goal", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         return LabelFor(kGoals, 2, v) != nullptr || Refuse("the goals are quality and cbr", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         return Choose(FindMenu(panel, "GoalItems"), LabelFor(kGoals, 2, v), e);
     }},
    {"suppress", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         // Any typed whole number, including negative ones; HostPanel_FillPrefs takes 0 for a
         // negative count.
         return TypedNumber(v) || Refuse("the credits are a whole number of pictures", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         // The field is found by the message it sends, not by name.
         return Type(FindSending<BTextControl>(panel, kMsgSuppressText), v, "suppress last", e);
     }},
    {"pct", Place::kModePanel,
     [](const std::string&, const std::string& v, std::string* e) {
         int32 n = 0;
         return ParseNumber(v, 1, 100, &n) || Refuse("the suppression slider runs from 1 to 100 (percent)", e);
     },
     [](BView* panel, const std::string&, const std::string& v, std::string* e) {
         return Slide(FindSending<BSlider>(panel, kMsgSuppression), Number(v), "suppression", e);
     }},
};

// Linear search by name; null for a name the table lacks.
const Choice* FindChoice(const std::string& name)
{
    for (const Choice& choice : kChoices)
        if (name == choice.name)
            return &choice;
    return nullptr;
}

}  // namespace

bool HostPanel_CheckChoice(const std::string& name, const std::string& value, std::string* error)
{
    const Choice* choice = FindChoice(name);
    if (choice == nullptr) {
        *error = std::string("no such choice; the choices are ") + HostPanel_Names();
        return false;
    }
    // A choice with no check takes any value.
    return choice->check == nullptr || choice->check(name, value, error);
}

bool HostPanelWindow::ApplyOne(const std::string& name, const std::string& value, std::string* error)
{
    if (!HostPanel_CheckChoice(name, value, error))
        return false;
    const Choice* choice = FindChoice(name);
    BView* view = fView;
    // Each choice first shows the page it belongs to; mode panel choices live on the basic page,
    // so that page is shown before its mode panel is looked for.
    if (choice->place != Place::kRoot &&
        !Choose(FindMenu(fView, "Options"), choice->place == Place::kAdvanced ? "Advanced Options" : "Basic Options",
                error))
        return false;
    // Looked up only after the page is shown, since hidden panels are not in the tree.
    if (choice->place == Place::kModePanel)
        view = ShownModePanel(fView);
    return choice->make(view, name, value, error);
}

void HostPanelWindow::PrintTree(std::FILE* out) const
{
    // Nothing is printed before Open has found a view.
    if (fView != nullptr)
        PrintView(out, fView, 0);
}

std::string HostPanelWindow::Refusal() const
{
    const auto* panel = dynamic_cast<const VantoxSettingsPanel*>(fView);
    if (panel == nullptr)
        return "";
    VantoxPanelSettings s{};
    panel->ReadSettings(&s);
    // The QP bounds: the "Maximum Quality" slider gives the lowest QP.
    const bool abr = s.encoderMode == 1, cbr = s.encoderMode == 4;
    // The sliders' naming runs opposite to the QP: "Maximum Quality" holds the lowest QP, "Minimum
    // Quality" the highest. Modes other than 1 read the CBR sliders, though only modes 1 and 4 are
    // checked.
    const int64_t lowest = abr ? s.abrMaxQuality : s.cbrMaxQuality, highest = abr ? s.abrMinQuality : s.cbrMinQuality;
    if ((abr || cbr) && lowest > highest)
        return "the panel's Maximum Quality slider (QP " + std::to_string(lowest) +
               ") is set below its Minimum Quality slider (QP " + std::to_string(highest) + ")";
    // Modes 2 and 3 need a log name; null and "" are both refused.
    if ((s.encoderMode == 2 || s.encoderMode == 3) && (s.dualPassFileName == nullptr || !*s.dualPassFileName))
        return "the panel's log file name is empty";
    // An empty string means the panel's settings are accepted, and also stands for a view without
    // the settings interface.
    return "";
}

bool HostPanelWindow::Mode(HostPanelMode* mode) const
{
    const auto* panel = dynamic_cast<const VantoxSettingsPanel*>(fView);
    if (panel == nullptr)
        return false;
    VantoxPanelSettings s{};
    panel->ReadSettings(&s);
    mode->mode = s.encoderMode;
    mode->logName = s.dualPassFileName != nullptr ? s.dualPassFileName : "";
    // logName keeps the name the panel holds; log is the name kelo_local_path gives for it.
    mode->log = kelo_local_path(mode->logName.c_str());
    const bool abr = s.encoderMode == 1, cbr = s.encoderMode == 4;
    // The rate of the shown mode: ABR's, CBR's, or the dual pass rate for any other mode.
    mode->dataRate = abr ? s.abrDataRate : cbr ? s.cbrDataRate : s.dualPassDataRate;
    // Outside ABR and CBR the QP bounds are the whole range, 1 to 31.
    mode->minQuant = abr ? s.abrMaxQuality : cbr ? s.cbrMaxQuality : 1;
    mode->maxQuant = abr ? s.abrMinQuality : cbr ? s.cbrMinQuality : 31;
    mode->goal = s.dualPassQualityGoal;
    mode->suppressFrames = s.suppressLastFrames;
    mode->suppressPercent = s.suppressPercentage;
    mode->keySpan = s.maxKeyFrameSpan;
    mode->qpel = s.quarterPixel;
    mode->bframes = s.bFrames;
    mode->adaptiveQuant = s.adaptiveQuantization;
    mode->speed = s.speedVsQuality;
    mode->quantizerType = s.quantizerType;
    return true;
}

void HostPanel_FillPrefs(const HostPanelMode& mode, VantoPrefs* prefs)
{
    prefs->encoderMode = mode.mode;
    prefs->dualPassQualityGoal = mode.goal;
    // Negative counts and percentages are brought into range: -3 frames becomes 0, 150 percent
    // becomes 1.0, and 50 percent 0.5.
    prefs->dualPassSuppressLastFrames = std::max(mode.suppressFrames, 0);
    prefs->dualPassSuppressFraction = float(std::clamp(mode.suppressPercent, 0, 100)) / 100.0f;
    // snprintf cuts a log name longer than the field to fit and still ends it with a terminator.
    std::snprintf(prefs->dualPassFileName, sizeof prefs->dualPassFileName, "%s", mode.log.c_str());
    prefs->maxKeyFrameSpan = std::max(mode.keySpan, 0);
    const struct {
        int32_t option;
        bool on;
    } boxes[] = {{kOptQuarterPel, mode.qpel}, {kOptBVops, mode.bframes}, {kOptAdaptiveQuant, mode.adaptiveQuant}};
    for (const auto& box : boxes)
        prefs->options = box.on ? (prefs->options | box.option) : (prefs->options & ~box.option);
    prefs->speedVsQuality = mode.speed;
    prefs->quantizerType = mode.quantizerType;
}

namespace {

// The panel's pixel aspect items and the pixel aspect ratio the encoder
// writes for each (the SVCD items by the extended code).
const struct {
    const char* label;
    int32_t width, height;
} kAspectItems[] = {
    {"Square Pixels", 1, 1}, {"PAL 4:3", 12, 11},       {"NTSC 4:3", 10, 11},
    {"PAL 16:9", 16, 11},    {"NTSC 16:9", 40, 33},     {"SVCD PAL 4:3", 59, 36},
    {"SVCD NTSC 4:3", 15, 11}, {"SVCD PAL 16:9", 59, 27}, {"SVCD NTSC 16:9", 20, 11},
};

}  // namespace

const char* HostPanel_AspectLabel(int32_t width, int32_t height)
{
    // Cross-multiplied in 64 bits, so any multiple of a ratio matches: 24:22 gives 24*11 = 264 =
    // 22*12, PAL 4:3. Zero or negative sizes never match, and the first matching item is returned.
    for (const auto& item : kAspectItems)
        if (width > 0 && height > 0 && int64_t(width) * item.height == int64_t(height) * item.width)
            return item.label;
    return nullptr;
}

const char* HostPanel_AspectRatios()
{
    // The ratios of kAspectItems in table order, for messages.
    return "1:1, 12:11, 10:11, 16:11, 40:33, 59:36, 15:11, 59:27 and 20:11";
}

void HostPanelWindow::PrintReadout(std::FILE* out) const
{
    if (fView == nullptr)
        return;
    // The add-on's root view, read through the interface the encoder reads
    // it by (a virtual call into the add-on). A cross-cast to that interface:
    // the root's own class lives hidden in the add-on, so the host has no
    // type information of it to cast through.
    const auto* panel = dynamic_cast<const VantoxSettingsPanel*>(fView);
    if (panel == nullptr)
        return;
    VantoxPanelSettings s{};
    panel->ReadSettings(&s);
    // Field names with the panel's values; the *_min_qp lines read the "Maximum Quality" sliders
    // and the *_max_qp lines the "Minimum Quality" ones, after the QP each gives.
    const struct {
        const char* name;
        int64_t value;
    } numbers[] = {
        {"mode", s.encoderMode},
        {"constant_quality", s.constantQuality},
        {"abr_rate", s.abrDataRate},
        {"abr_min_qp", s.abrMaxQuality},
        {"abr_max_qp", s.abrMinQuality},
        {"cbr_rate", s.cbrDataRate},
        {"cbr_min_qp", s.cbrMaxQuality},
        {"cbr_max_qp", s.cbrMinQuality},
        {"fast_first_pass", s.fastFirstPass},
        {"dual_pass_rate", s.dualPassDataRate},
        {"dual_pass_goal", s.dualPassQualityGoal},
        {"suppress_last_frames", s.suppressLastFrames},
        {"suppress_percentage", s.suppressPercentage},
        {"max_keyframe_span", s.maxKeyFrameSpan},
        {"qpel", s.quarterPixel},
        {"bframes", s.bFrames},
        {"adaptive_quantization", s.adaptiveQuantization},
        {"speed", s.speedVsQuality},
        {"quantizer_type", s.quantizerType},
        {"aspect_ratio", s.aspectRatio},
        {"par_width", s.parWidth},
        {"par_height", s.parHeight},
    };
    // One tab-separated "read" line per number, widened to 64 bits to print with one format.
    for (const auto& n : numbers)
        std::fprintf(out, "read\t%s\t%" PRId64 "\n", n.name, n.value);
    // The log name comes last, as text; "" when the panel holds none.
    std::fprintf(out, "read\tlog\t%s\n", s.dualPassFileName != nullptr ? s.dualPassFileName : "");
}
