// Stand-in for the interface kit's BWindow, headless: a looper holding a
// tree of views under an invisible top view. Show and Hide only record the
// state; the window runs a thread of its own only when Run is called, so a
// host that never calls it handles every control's message at once on its
// own thread.
#pragma once

#include <Looper.h>
#include <View.h>

#include <string>

class KELO_PLATFORM_API BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    // Deletes the views.
    ~BWindow() override;

    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;

    void SetTitle(const char* title);
    const char* Title() const { return fTitle.c_str(); }
    window_type Type() const { return fType; }
    uint32 Flags() const { return fFlags; }
    BRect Frame() const { return fFrame; }
    BRect Bounds() const;
    void MoveTo(float x, float y);
    void ResizeTo(float width, float height);

    virtual void Show();
    virtual void Hide();
    bool IsHidden() const { return fHidden > 0; }
    void Activate(bool active = true) { fActive = active; }
    bool IsActive() const { return fActive; }

    void SetPulseRate(bigtime_t rate) { fPulseRate = rate; }
    bigtime_t PulseRate() const { return fPulseRate; }
    // One pulse: Pulse on every view that asked for pulses (B_PULSE_NEEDED).
    void PulseViews();

    void MessageReceived(BMessage* message) override;

private:
    std::string fTitle;
    window_type fType;
    uint32 fFlags;
    BRect fFrame;
    BView* fTopView;
    int32 fHidden;
    bool fActive;
    bigtime_t fPulseRate;
};
