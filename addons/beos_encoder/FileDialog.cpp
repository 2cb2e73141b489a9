/*
 * Runs a file panel from the caller's thread and waits for it to finish. RunDialog makes a
 * semaphore and a DialogLooper, then points a BFilePanel at the looper. It then waits on the
 * semaphore in 10 ms steps until the looper receives B_CANCEL and releases it. Meanwhile the
 * looper records the opened or to-be-saved entry in its BEntry. That entry goes to the caller, and
 * the looper, panel and semaphore are then torn down.
 */
#include "FileDialog.h"

#include <AppDefs.h>
#include <Directory.h>
#include <FilePanel.h>
#include <Message.h>
#include <Messenger.h>
#include <Window.h>

// The global is -1 while no dialog runs. Each RunDialog call overwrites it with a new semaphore.
sem_id dialog_sem = -1;

namespace {

// Polled rather than waited on for good: a caller that is told nothing
// still comes round every 10 ms.
constexpr bigtime_t kPollInterval = 10000;

BEntry* RunDialog(file_panel_mode mode, const char* title, const char* path, uint32 flavours, const char* saveName)
{
    dialog_sem = create_sem(0, "dialog_sem");
    DialogLooper* looper = new DialogLooper(dialog_sem);

    entry_ref start;
    bool hasStart = false;
    // A null path gives the panel no start directory. A path that cannot be resolved falls back to
    // the home folder.
    if (path) {
        BEntry entry(path, false);
        hasStart = entry.GetRef(&start) == B_OK;
        if (!hasStart)
            hasStart = BEntry("/boot/home/").GetRef(&start) == B_OK;
    }
    BMessenger target(looper, looper);
    BFilePanel* panel =
        new BFilePanel(mode, &target, hasStart ? &start : nullptr, flavours, false, nullptr, nullptr, true, true);
    if (saveName)
        panel->SetSaveText(saveName);
    if (title)
        panel->Window()->SetTitle(title);
    panel->Show();

    status_t status;
    do {
        // Only a timeout repeats the wait. Any other status, whether success or an error, ends it.
        status = acquire_sem_etc(dialog_sem, 1, B_RELATIVE_TIMEOUT, kPollInterval);
    } while (status == B_TIMED_OUT);

    // The entry is taken before Quit, and the looper's destructor only clears its pointer, so the
    // caller now owns the BEntry.
    BEntry* entry = looper->GetEntry();
    // BLooper::Quit must be called with the looper locked.
    if (looper->Lock())
        looper->Quit();
    delete panel;
    delete_sem(dialog_sem);
    dialog_sem = -1;
    return entry;
}

}  // namespace

BEntry* FileDialog::OpenDialog(const char* title, const char* path, uint32 flavours)
{
    return RunDialog(B_OPEN_PANEL, title, path, flavours, nullptr);
}

BEntry* FileDialog::SaveDialog(const char* title, const char* path, const char* saveName)
{
    return RunDialog(B_SAVE_PANEL, title, path, B_FILE_NODE, saveName);
}

DialogLooper::DialogLooper(sem_id done) : BLooper("DialogLooper", 5, 100), fEntry(new BEntry()), fDone(done)
{
    // The looper's thread starts here, so the panel's messages are handled from the moment it is
    // shown.
    Run();
}

DialogLooper::~DialogLooper() { fEntry = nullptr; }

void DialogLooper::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case B_REFS_RECEIVED: {
        entry_ref ref;
        // Only the first ref is kept. A message without a ref leaves the entry unset.
        if (message->FindRef("refs", 0, &ref) == B_OK)
            fEntry->SetTo(&ref, false);
        else
            fEntry->Unset();
        break;
    }
    case B_SAVE_REQUESTED: {
        const char* name = nullptr;
        entry_ref directoryRef;
        // Both the name and the directory are needed; if either is missing, the entry is unset.
        if (message->FindString("name", &name) == B_OK && message->FindRef("directory", &directoryRef) == B_OK) {
            BDirectory directory(&directoryRef);
            fEntry->SetTo(&directory, name, false);
        } else {
            fEntry->Unset();
        }
        break;
    }
    case B_CANCEL:
        // Only B_CANCEL wakes RunDialog. An open or save message just updates the entry.
        release_sem(fDone);
        break;
    default:
        BLooper::MessageReceived(message);
        break;
    }
}
