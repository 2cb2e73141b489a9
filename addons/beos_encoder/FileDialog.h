// A modal file dialog as one blocking call: the platform's file panel
// reports to a looper of the dialog's own, and the caller waits on a
// semaphore until that looper hears that the panel has closed.
#pragma once

#include <Entry.h>
#include <Looper.h>
#include <OS.h>

class FileDialog {
public:
    // A new entry the caller owns: the chosen file, or uninitialised when
    // the person cancelled. `path` (may be null) is where the panel starts;
    // one it cannot resolve starts it in the home directory.
    static BEntry* OpenDialog(const char* title, const char* path, uint32 flavours);
    // The same with a save panel that proposes `saveName`.
    static BEntry* SaveDialog(const char* title, const char* path, const char* saveName);

private:
    FileDialog() = delete;
};

class DialogLooper : public BLooper {
public:
    // Running from here on; releases `done` when the panel closes.
    explicit DialogLooper(sem_id done);
    // Leaves the entry to the caller of the dialog.
    ~DialogLooper() override;

    void MessageReceived(BMessage* message) override;
    BEntry* GetEntry() const { return fEntry; }

private:
    BEntry* fEntry;
    sem_id fDone;
};

// The semaphore of the dialog that is open; one at a time.
extern sem_id dialog_sem;
