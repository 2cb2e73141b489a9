// Stand-in for the interface kit's check box: value B_CONTROL_ON or OFF.
#pragma once

#include <Control.h>

class KELO_PLATFORM_API BCheckBox : public BControl {
public:
    BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
              uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

    void GetPreferredSize(float* width, float* height) override;
};
