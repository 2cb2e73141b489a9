// The encoder add-on's settings panel in the host: the view the add-on hands
// out, put into a stand-in window and driven by script as a person would
// (choosing menu items, moving sliders, typing, ticking boxes, pressing
// buttons), and described back: the view tree with each control's label and
// value, and what the encoder reads from it.
#pragma once

#include <Encoder.h>
#include <Window.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct VantoPrefs;

// NAME=VALUE choices, in the order given.
typedef std::vector<std::pair<std::string, std::string>> HostPanelScript;

// Splits "mode=abr,kbps=1500,..." into its choices; false with *error set
// for an item without "=".
bool HostPanel_ParseList(const std::string& list, HostPanelScript* script, std::string* error);

// The names a script may use, for the usage text.
const char* HostPanel_Names();

// Whether NAME=VALUE is a choice the panel has, with a value it takes, as
// far as that can be told without the panel (a menu item's label cannot);
// false with *error set.
bool HostPanel_CheckChoice(const std::string& name, const std::string& value, std::string* error);

// The mode the encoder reads from the panel, and what the host's messages
// need of the mode's settings.
struct HostPanelMode {
    int32_t mode = 0;       // EncoderMode
    std::string log;        // the two passes' log: the file the library opens
    std::string logName;    // the log as the panel names it ("/boot/home/..." is $HOME/...)
    int64_t dataRate = 0;   // abr, cbr and pass2: bytes a second
    int32_t minQuant = 1;   // abr and cbr: the finest QP (the Maximum Quality slider)
    int32_t maxQuant = 31;  // abr and cbr: the coarsest QP (the Minimum Quality slider)
    // The settings of the library's record the encoder takes from the panel
    // besides (VantoxEncoder::TakePanelSettings).
    int32_t goal = 0;            // pass2: 0 quality, 1 flat
    int32_t suppressFrames = 0;  // pass2: credits
    int32_t suppressPercent = 0;
    int32_t keySpan = 0;         // delta pictures after each key frame
    bool qpel = false, bframes = false, adaptiveQuant = false;
    int32_t speed = 0;
    int32_t quantizerType = 0;
};
// The library's record as the encoder add-on sets it from mode, over the
// library's own settings (with which it starts).
void HostPanel_FillPrefs(const HostPanelMode& mode, VantoPrefs* prefs);

// The label of the panel's pixel aspect item whose ratio the encoder writes
// as width:height (in any terms); null when no item has it.
const char* HostPanel_AspectLabel(int32_t width, int32_t height);
// The ratios of the panel's pixel aspect items, for messages.
const char* HostPanel_AspectRatios();

// The add-on's panel in a window of its own. The window (and with it the
// view, whose code lives in the add-on) goes before the add-on is unloaded.
class HostPanelWindow {
public:
    HostPanelWindow() = default;
    ~HostPanelWindow();
    HostPanelWindow(const HostPanelWindow&) = delete;
    HostPanelWindow& operator=(const HostPanelWindow&) = delete;

    // Asks the encoder for its view and puts it into a new window; false
    // with *error set when there is none.
    bool Open(BPrivate::Encoder* encoder, std::string* error);
    // Applies the choices in order; false with *error set at the first that
    // names nothing on the panel or carries an unusable value.
    bool Apply(const HostPanelScript& script, std::string* error);
    // One line per view, depth first: depth, kind, name, frame, label, value.
    void PrintTree(std::FILE* out) const;
    // Why the encoder would refuse the panel's settings, in words; empty
    // when the host sees no reason.
    std::string Refusal() const;
    // One line per setting the encoder reads from the panel.
    void PrintReadout(std::FILE* out) const;
    // The mode the encoder reads from the panel; false when there is none.
    bool Mode(HostPanelMode* mode) const;

    // What the panel said about the entries Apply made (the corrections it
    // made to typed values), one line each.
    const std::vector<std::string>& Notes() const { return fNotes; }

    BView* View() const { return fView; }
    BWindow* Window() const { return fWindow; }

private:
    bool ApplyOne(const std::string& name, const std::string& value, std::string* error);

    BWindow* fWindow = nullptr;
    BView* fView = nullptr;
    std::vector<std::string> fNotes;
};
