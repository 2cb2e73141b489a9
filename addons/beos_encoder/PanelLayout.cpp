// Placement shared by the settings panel's pages.
#include "PanelLayout.h"

#include <TextControl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

// PanelColumn keeps a cursor down a parent view. Each placement sizes a view from its preferred
// size, adds it to the parent at the cursor and moves the cursor below it. A box is added at the
// column's full width, filled through a second column built from that box, and then sized by Close
// from where that inner column ended. The free functions style sliders, point controls at a view,
// copy a parent's colour, and read or rewrite numbers typed into text fields.
PanelColumn::PanelColumn(BView* parent, float left, float top, float right)
    : fParent(parent), fLeft(left), fTop(top), fRight(right)
{
}

// Inset by kBoxInset from both sides of the box, starting kBoxPadding below the top of its inner
// frame.
PanelColumn::PanelColumn(BBox* box)
    : fParent(box), fLeft(kBoxInset), fTop(box->InnerFrame().top + kBoxPadding),
      fRight(box->Bounds().right - kBoxInset)
{
}

void PanelColumn::Place(BView* view, bool fullWidth)
{
    float width, height;
    view->GetPreferredSize(&width, &height);
    // A view wider than the column is cut to the column's width.
    if (fullWidth || width > Width())
        width = Width();
    view->MoveTo(fLeft, fTop);
    view->ResizeTo(width, height);
    fParent->AddChild(view);
    // Stacked views stay one pixel apart.
    fTop += height + 1;
}

void PanelColumn::AddRow(std::initializer_list<BView*> views)
{
    float rowHeight = 0;
    for (BView* view : views) {
        float width, height;
        view->GetPreferredSize(&width, &height);
        // A view given a width keeps it; the others take what they need.
        view->ResizeTo(view->Bounds().Width() > 0 ? view->Bounds().Width() : width, height);
        rowHeight = height > rowHeight ? height : rowHeight;
    }
    float x = fLeft;
    // The list must not be empty, since its last view is read at end() - 1.
    const BView* last = *(views.end() - 1);
    for (BView* view : views) {
        // The last view is stretched to the right edge when it starts left of it.
        if (view == last && x < fRight)
            view->ResizeTo(fRight - x, view->Bounds().Height());
        // Offsets are truncated to whole pixels: a 15-pixel view in a 20-pixel row sits 2 pixels
        // down.
        view->MoveTo(x, fTop + float(int((rowHeight - view->Bounds().Height()) / 2)));
        fParent->AddChild(view);
        x += view->Bounds().Width() + kPanelGap;
    }
    fTop += rowHeight + 1;
}

void PanelColumn::AddHelp(std::initializer_list<const char*> lines, bool bold)
{
    for (const char* line : lines) {
        BStringView* help = new BStringView(BRect(0, 0, 0, 0), nullptr, line);
        if (bold)
            help->SetFont(be_bold_font);
        Add(help);
    }
    // Add already left one pixel, so the gap after the last line comes to kPanelGap.
    fTop += kPanelGap - 1;
}

BBox* PanelColumn::AddBox(const char* label)
{
    // Placed now, at its final width, so that what goes inside sees the
    // border; its height follows its content in Close.
    BBox* box = new BBox(BRect(fLeft, fTop, fRight, fTop + 40));
    if (label != nullptr)
        box->SetLabel(label);
    fParent->AddChild(box);
    return box;
}

void PanelColumn::Close(BBox* box, const PanelColumn& inside)
{
    // inside.Top() is in the box's coordinates, so an inner column ending at 50 makes the box 53
    // tall.
    box->ResizeTo(box->Bounds().Width(), inside.Top() + kBoxPadding);
    fTop = box->Frame().bottom + kPanelGap + 1;
}

void Panel_StyleSlider(BSlider* slider, int32 hashMarks, const char* minLabel, const char* maxLabel)
{
    slider->SetStyle(B_TRIANGLE_THUMB);
    slider->SetHashMarks(B_HASH_MARKS_BOTTOM);
    slider->SetHashMarkCount(hashMarks);
    slider->SetLimitLabels(minLabel, maxLabel);
    slider->SetBarColor(make_color(0, 0, 255));
    const rgb_color fill = make_color(255, 0, 0);
    slider->UseFillColor(true, &fill);
}

void Panel_TargetControls(BView* view, std::initializer_list<BControl*> controls)
{
    for (BControl* control : controls)
        if (control != nullptr)
            control->SetTarget(view);
}

void Panel_TakeParentColour(BView* view)
{
    const rgb_color colour = view->Parent() != nullptr ? view->Parent()->LowColor()
                                                       : ui_color(B_PANEL_BACKGROUND_COLOR);
    view->SetViewColor(colour);
    view->SetLowColor(colour);
}

int32 Panel_ReadNumber(const char* text)
{
    if (text == nullptr)
        return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // strtoll saturates at the long long limits, and this clamps further, so "99999999999" reads
    // as INT32_MAX.
    return int32(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

int32 Panel_NormaliseNumber(BTextControl* field)
{
    const int32 value = Panel_ReadNumber(field->Text());
    char text[16];
    // 16 bytes hold the longest value, "-2147483648", with its terminator.
    std::snprintf(text, sizeof text, "%" PRId32, value);
    field->SetText(text);
    return value;
}
