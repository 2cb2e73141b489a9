// The stand-in file panel.

#include <AppDefs.h>
#include <FilePanel.h>
#include <Message.h>
#include <Path.h>
#include <Window.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex gHookLock;
// Shared by every panel in the process; empty means each Show cancels.
BFilePanel::AnswerHook gHook;

BFilePanel::Answer AskForAnswer(BFilePanel* panel)
{
    BFilePanel::AnswerHook hook;
    {
        std::lock_guard<std::mutex> guard(gHookLock);
        // Copied under the lock and called outside it, so a hook may itself call SetAnswerHook
        // without deadlock.
        hook = gHook;
    }
    return hook ? hook(panel) : BFilePanel::Answer{BFilePanel::Answer::kCancel, std::string()};
}

}  // namespace

void BFilePanel::SetAnswerHook(AnswerHook hook)
{
    std::lock_guard<std::mutex> guard(gHookLock);
    gHook = std::move(hook);
}

BFilePanel::BFilePanel(file_panel_mode mode, BMessenger* target, const entry_ref* directory, uint32 nodeFlavors,
                       bool, BMessage* message, BRefFilter*, bool modal, bool)
    : fMode(mode),
      fTarget(target ? *target : BMessenger()),
      fHasDirectory(directory != nullptr),
      fNodeFlavors(nodeFlavors),
      fModal(modal),
      fMessage(nullptr),
      fWindow(nullptr),
      fShowing(false)
{
    if (directory)
        fDirectory = *directory;
    // The panel keeps its own copy; the caller still owns the message it passed.
    SetMessage(message);
    fWindow = new BWindow(BRect(100, 100, 599, 399), mode == B_OPEN_PANEL ? "Open" : "Save",
                          modal ? B_MODAL_WINDOW : B_TITLED_WINDOW, 0);
    // The window starts hidden and is shown only while the panel is open.
    fWindow->Hide();
}

BFilePanel::~BFilePanel()
{
    // Closing first sends B_CANCEL to the target when the panel is still open.
    Close();
    delete fMessage;
    // The panel's window never runs: quitting it deletes it at once.
    if (fWindow->Lock())
        fWindow->Quit();
}

void BFilePanel::SetMessage(BMessage* message)
{
    delete fMessage;
    fMessage = message ? new BMessage(*message) : nullptr;
}

status_t BFilePanel::GetPanelDirectory(entry_ref* directory) const
{
    if (!directory)
        return B_BAD_VALUE;
    if (!fHasDirectory)
        return B_ENTRY_NOT_FOUND;
    *directory = fDirectory;
    return B_OK;
}

void BFilePanel::SetPanelDirectory(const entry_ref* directory)
{
    // Passing null clears the flag; the old ref is kept but no longer reported.
    fHasDirectory = directory != nullptr;
    if (directory)
        fDirectory = *directory;
}

void BFilePanel::Show()
{
    // A second Show while open does nothing, not even asking the hook.
    if (fShowing)
        return;
    fShowing = true;
    fWindow->Show();
    Answer answer = AskForAnswer(this);
    // The panel stays open; nothing is sent until a later Hide or destruction closes it.
    if (answer.action == Answer::kNothing)
        return;
    BEntry entry;
    entry_ref ref;
    // When the path cannot be set on a BEntry or turned into a ref, only the closing B_CANCEL goes
    // out.
    if (answer.action != Answer::kCancel && entry.SetTo(answer.path.c_str()) == B_OK &&
        entry.GetRef(&ref) == B_OK) {
        uint32 what = answer.action == Answer::kChoose ? uint32(B_REFS_RECEIVED) : uint32(B_SAVE_REQUESTED);
        // The panel's own message, when set, supplies the what and any fields; otherwise the code
        // follows the action.
        BMessage message(fMessage ? fMessage->what : what);
        if (fMessage)
            message = *fMessage;
        if (answer.action == Answer::kChoose) {
            message.AddRef("refs", &ref);
        } else {
            BEntry parent;
            entry_ref directory;
            // A save reports the parent directory and the leaf name; when the parent cannot be
            // resolved the message goes without them.
            if (entry.GetParent(&parent) == B_OK && parent.GetRef(&directory) == B_OK) {
                message.AddRef("directory", &directory);
                message.AddString("name", ref.name);
            }
        }
        fTarget.SendMessage(&message);
    }
    Close();
}

void BFilePanel::Hide() { Close(); }

void BFilePanel::Close()
{
    // Returning when closed keeps B_CANCEL to one per opening, however many times Hide is called.
    if (!fShowing)
        return;
    fShowing = false;
    fWindow->Hide();
    // Sent on every close: whoever waits for the panel learns it has gone.
    BMessage cancel(B_CANCEL);
    fTarget.SendMessage(&cancel);
}
