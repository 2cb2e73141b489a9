// Stand-in for the interface kit's one-line text view.
#pragma once

#include <View.h>

#include <string>

// A view holding one line of text and its alignment, both plain fields read back through inline
// getters.
class KELO_PLATFORM_API BStringView : public BView {
public:
    BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                uint32 flags = B_WILL_DRAW);

    void SetText(const char* text);
    // The pointer points into fText, so a later SetText or the view's deletion can leave it
    // dangling.
    const char* Text() const { return fText.c_str(); }
    void SetAlignment(alignment flag) { fAlignment = flag; }
    alignment Alignment() const { return fAlignment; }
    void GetPreferredSize(float* width, float* height) override;

private:
    std::string fText;
    alignment fAlignment;
};
