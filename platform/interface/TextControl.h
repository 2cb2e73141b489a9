// Stand-in for the interface kit's labelled one-line text field. The label
// sits left of the divider, the text right of it. Its message is sent when
// the entry is done (Invoke); the modification message on each change a
// person makes.
#pragma once

#include <Control.h>

class KELO_PLATFORM_API BTextControl : public BControl {
public:
    BTextControl(BRect frame, const char* name, const char* label, const char* text, BMessage* message,
                 uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BTextControl() override;

    virtual void SetText(const char* text);
    const char* Text() const { return fText.c_str(); }
    void SetDivider(float position) { fDivider = position; }
    float Divider() const { return fDivider; }
    void SetModificationMessage(BMessage* message);
    BMessage* ModificationMessage() const { return fModificationMessage; }
    void SetAlignment(alignment label, alignment text);
    void GetAlignment(alignment* label, alignment* text) const;
    void GetPreferredSize(float* width, float* height) override;

private:
    std::string fText;
    float fDivider;
    BMessage* fModificationMessage;
    alignment fLabelAlignment;
    alignment fTextAlignment;
};
