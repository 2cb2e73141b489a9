// Stand-in for the interface kit's push button.
#pragma once

#include <Control.h>

class KELO_PLATFORM_API BButton : public BControl {
public:
    BButton(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

    // Width is the label width plus 20, never less than 30. Height is the line height plus 12.
    // Either pointer may be null.
    void GetPreferredSize(float* width, float* height) override;
    void MakeDefault(bool isDefault) { fDefault = isDefault; }
    bool IsDefault() const { return fDefault; }

private:
    bool fDefault;
};
