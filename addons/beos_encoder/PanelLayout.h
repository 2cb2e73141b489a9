// Placement shared by the settings panel's pages: views stacked top to
// bottom in a column as wide as their parent allows, help lines, boxes that
// grow around what is put into them, and the slider look every page uses.
#pragma once

#include <Box.h>
#include <Slider.h>
#include <StringView.h>

#include <initializer_list>

// Gaps of the panel, in pixels: around the root's box, between stacked
// parts, inside a box's border.
constexpr float kPanelMargin = 4;
constexpr float kPanelGap = 6;
constexpr float kBoxPadding = 3;
constexpr float kBoxInset = 6;

class PanelColumn {
public:
    // A column across `parent` from `left` to `right`, starting at `top`.
    PanelColumn(BView* parent, float left, float top, float right);
    // Inside a box: below its label, inset from its border.
    explicit PanelColumn(BBox* box);

    // Places the view at the cursor, as wide as the column (or its preferred
    // width when `fullWidth` is false), as tall as it prefers, and moves the
    // cursor below it.
    template <typename V>
    V* Add(V* view, bool fullWidth = true)
    {
        Place(view, fullWidth);
        return view;
    }
    // Views side by side at their preferred sizes, centred on the tallest,
    // with the last one taking the rest of the line.
    void AddRow(std::initializer_list<BView*> views);
    // One string view per line, all in the bold font when asked.
    void AddHelp(std::initializer_list<const char*> lines, bool bold = false);
    // A box across the column; fill it through PanelColumn(box), then Close.
    BBox* AddBox(const char* label);
    // Makes the box as tall as its content and moves the cursor below it.
    void Close(BBox* box, const PanelColumn& inside);

    float Left() const { return fLeft; }
    float Right() const { return fRight; }
    float Width() const { return fRight - fLeft; }
    float Top() const { return fTop; }
    void Skip(float pixels) { fTop += pixels; }

private:
    void Place(BView* view, bool fullWidth);

    BView* fParent;
    float fLeft;
    float fTop;
    float fRight;
};

// The panel's slider look: triangle thumb, hash marks below the bar, blue
// bar and red fill.
void Panel_StyleSlider(BSlider* slider, int32 hashMarks, const char* minLabel, const char* maxLabel);

// Makes the view the target of each control there is.
void Panel_TargetControls(BView* view, std::initializer_list<class BControl*> controls);

// Takes the parent's low colour, or the panel background without a parent,
// as view and low colour.
void Panel_TakeParentColour(BView* view);

// The leading decimal number of a typed text (strtol, base 10), 0 without
// one; numbers beyond 32 bits saturate, the same on every platform.
int32 Panel_ReadNumber(const char* text);
// Writes the number read back into the field, so that it shows a plain
// number, and returns it.
int32 Panel_NormaliseNumber(class BTextControl* field);
