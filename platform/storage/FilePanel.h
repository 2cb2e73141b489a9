// Stand-in for the Storage Kit's file panel, headless. What a person would
// do at the panel is scripted process-wide with SetAnswerHook (default:
// cancel). Showing the panel acts out the answer at once: a chosen entry
// sends B_REFS_RECEIVED with "refs", a saved name B_SAVE_REQUESTED with
// "directory" and "name", each followed by B_CANCEL, as the panel closes;
// a cancel sends B_CANCEL alone. A panel that is hidden or destroyed while
// it is open sends B_CANCEL too, so a target waiting for the panel to close
// is always told.
#pragma once

#include <Entry.h>
#include <Messenger.h>

#include <functional>
#include <string>

class BWindow;
class BRefFilter;

enum file_panel_mode { B_OPEN_PANEL, B_SAVE_PANEL };

enum file_panel_button { B_CANCEL_BUTTON, B_DEFAULT_BUTTON };

class KELO_PLATFORM_API BFilePanel {
public:
    struct Answer {
        enum Action {
            kCancel,   // the cancel button
            kChoose,   // open `path`
            kSave,     // save as `path` (its directory and leaf name)
            kNothing,  // leave the panel open
        };
        Action action;
        std::string path;
    };
    typedef std::function<Answer(BFilePanel* panel)> AnswerHook;
    // The hook is asked on every Show; an empty one restores the default.
    static void SetAnswerHook(AnswerHook hook);

    BFilePanel(file_panel_mode mode = B_OPEN_PANEL, BMessenger* target = nullptr,
               const entry_ref* directory = nullptr, uint32 nodeFlavors = 0, bool allowMultipleSelection = true,
               BMessage* message = nullptr, BRefFilter* filter = nullptr, bool modal = false,
               bool hideWhenDone = true);
    virtual ~BFilePanel();
    BFilePanel(const BFilePanel&) = delete;
    BFilePanel& operator=(const BFilePanel&) = delete;

    void Show();
    void Hide();
    bool IsShowing() const { return fShowing; }

    BWindow* Window() const { return fWindow; }
    BMessenger Messenger() const { return fTarget; }
    void SetTarget(BMessenger target) { fTarget = target; }
    void SetMessage(BMessage* message);
    file_panel_mode PanelMode() const { return fMode; }
    uint32 NodeFlavors() const { return fNodeFlavors; }
    bool IsModal() const { return fModal; }
    void SetSaveText(const char* text) { fSaveText = text ? text : ""; }
    const char* SaveText() const { return fSaveText.c_str(); }
    // B_ENTRY_NOT_FOUND when the panel was given no start directory.
    status_t GetPanelDirectory(entry_ref* directory) const;
    void SetPanelDirectory(const entry_ref* directory);

private:
    void Close();

    file_panel_mode fMode;
    BMessenger fTarget;
    entry_ref fDirectory;
    bool fHasDirectory;
    uint32 fNodeFlavors;
    bool fModal;
    BMessage* fMessage;
    std::string fSaveText;
    BWindow* fWindow;
    bool fShowing;
};
