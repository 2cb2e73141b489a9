// Stand-in for the interface kit's menu field: a label left of the divider
// and, right of it, a pop-up menu that shows its marked item (or its name).
#pragma once

#include <Menu.h>

#include <string>

class KELO_PLATFORM_API BMenuField : public BView {
public:
    BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
               uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW | B_NAVIGABLE | B_NAVIGABLE_JUMP);
    // Deletes the menu.
    ~BMenuField() override;

    BMenu* Menu() const { return fMenu; }
    void SetLabel(const char* label);
    const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }
    void SetDivider(float position) { fDivider = position; }
    float Divider() const { return fDivider; }
    void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }
    // What the field shows: the marked item's label when the menu takes its
    // label from it, else the menu's name.
    const char* MenuLabel() const;
    void GetPreferredSize(float* width, float* height) override;

private:
    std::string fLabel;
    bool fHasLabel;
    BMenu* fMenu;
    float fDivider;
    bool fEnabled;
};
