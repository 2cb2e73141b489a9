// Stand-in for the interface kit's BControl: a labelled view with a value
// and a message it sends to its target when invoked. Headless, a person's
// action is the host's: it sets the value or text and calls Invoke.
#pragma once

#include <Invoker.h>
#include <View.h>

#include <string>

enum : int32 { B_CONTROL_OFF = 0, B_CONTROL_ON = 1 };

class KELO_PLATFORM_API BControl : public BView, public BInvoker {
public:
    BControl(BRect frame, const char* name, const char* label, BMessage* message, uint32 resizingMode,
             uint32 flags);
    ~BControl() override;

    // Takes the parent's colours and, without a target of its own, targets
    // the window.
    void AttachedToWindow() override;

    virtual void SetLabel(const char* label);
    const char* Label() const { return fLabel.empty() && !fHasLabel ? nullptr : fLabel.c_str(); }
    virtual void SetValue(int32 value);
    int32 Value() const { return fValue; }
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const { return fEnabled; }

    // Sends the message with "when", "source" (this view) and "be:value".
    status_t Invoke(BMessage* message = nullptr) override;

protected:
    // Text height of the control's font: ascent, descent and leading.
    float LineHeight() const;

private:
    std::string fLabel;
    bool fHasLabel;
    int32 fValue;
    bool fEnabled;
};
