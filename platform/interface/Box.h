// Stand-in for the interface kit's box: a border with a text label, or a
// view (a menu field, say) as its label, set into the top border.
#pragma once

#include <View.h>

#include <string>

class KELO_PLATFORM_API BBox : public BView {
public:
    BBox(BRect frame, const char* name = nullptr, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, border_style border = B_FANCY_BORDER);
    ~BBox() override;

    // A text label replaces a label view (which is deleted) and the other way round.
    void SetLabel(const char* label);
    // The view becomes the box's first child, placed at the left of the top border.
    status_t SetLabel(BView* viewLabel);
    const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }
    BView* LabelView() const { return fLabelView; }
    void SetBorder(border_style border) { fBorder = border; }
    border_style Border() const { return fBorder; }
    // The space inside the border, below the label.
    BRect InnerFrame() const;
    float TopBorderOffset() const;

private:
    std::string fLabel;
    bool fHasLabel;
    BView* fLabelView;
    border_style fBorder;
};
