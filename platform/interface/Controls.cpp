// The stand-in interface kit's controls, boxes, string views and menus.
// Preferred sizes come from the fixed font metrics, so layouts built from
// them are the same on every machine.
#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuField.h>
#include <PopUpMenu.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>
#include <Window.h>

#include <algorithm>
#include <cmath>

namespace {

// With the default size-10 font the ascent is 8, the descent 3 and the leading 1, so a line is 12
// pixels.
float LineHeightOf(const BFont& font)
{
    font_height height;
    font.GetHeight(&height);
    return height.ascent + height.descent + height.leading;
}

// The slot takes ownership of message and deletes the one it held before. Passing the pointer it
// already holds keeps it instead of freeing it.
void Replace(BMessage** slot, BMessage* message)
{
    if (*slot != message)
        delete *slot;
    *slot = message;
}

}  // namespace

// ---- BControl

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message, uint32 resizingMode,
                   uint32 flags)
    : BView(frame, name, resizingMode, flags), BInvoker(message, nullptr), fLabel(label != nullptr ? label : ""),
      fHasLabel(label != nullptr), fValue(0), fEnabled(true)
{
}

BControl::~BControl() = default;

// The control uses the parent's view colour for both its view and low colours. It targets the
// window only when its invoker has no valid messenger, so a target set before attaching is kept.
void BControl::AttachedToWindow()
{
    if (Parent() != nullptr) {
        SetViewColor(Parent()->ViewColor());
        SetLowColor(Parent()->ViewColor());
    }
    if (!Messenger().IsValid())
        SetTarget(Window());
}

// fHasLabel keeps a null label apart from an empty one. Label() returns null only after
// SetLabel(nullptr); SetLabel("") gives "".
void BControl::SetLabel(const char* label)
{
    fHasLabel = label != nullptr;
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

// Setting the same value again does nothing and causes no redraw.
void BControl::SetValue(int32 value)
{
    if (value != fValue) {
        fValue = value;
        Invalidate();
    }
}

void BControl::SetEnabled(bool enabled)
{
    fEnabled = enabled;
}

// An explicit message is used first, then the control's own. With neither, nothing is sent and the
// result is B_BAD_VALUE. The cast passes the control as a view for the source. "be:value" goes
// into the local message sent, never into the stored one.
status_t BControl::Invoke(BMessage* message)
{
    BMessage* which = message != nullptr ? message : Message();
    if (which == nullptr)
        return B_BAD_VALUE;
    BMessage sent = Prepare(*which, static_cast<BView*>(this));
    sent.AddInt32("be:value", fValue);
    return Send(&sent);
}

float BControl::LineHeight() const
{
    return LineHeightOf(Font());
}

// ---- BButton

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message, uint32 resizingMode,
                 uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags), fDefault(false)
{
}

// For example, "OK" at the default font is 2 characters, 10 pixels wide, so the width is 30 and
// the height 12 + 12 = 24.
void BButton::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = std::max(StringWidth(Label()) + 20, 30.0f);
    if (height != nullptr)
        *height = LineHeight() + 12;
}

// ---- BCheckBox

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message, uint32 resizingMode,
                     uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags)
{
}

void BCheckBox::GetPreferredSize(float* width, float* height)
{
    // The 12-pixel square, a gap, the label.
    if (width != nullptr)
        *width = 18 + StringWidth(Label());
    // The 12-pixel floor keeps the square from being clipped at small font sizes. The default font
    // gives 12 + 2 = 14.
    if (height != nullptr)
        *height = std::max(LineHeight(), 12.0f) + 2;
}

// ---- BStringView

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fText(text != nullptr ? text : ""), fAlignment(B_ALIGN_LEFT)
{
}

// Null text is stored as an empty string, so Text never points at nothing.
void BStringView::SetText(const char* text)
{
    fText = text != nullptr ? text : "";
    Invalidate();
}

// "Hello" at the default font is 25 pixels, giving 27 by 12.
void BStringView::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = StringWidth(fText.c_str()) + 2;
    if (height != nullptr)
        *height = LineHeightOf(Font());
}

// ---- BTextControl

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text, BMessage* message,
                           uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags), fText(text != nullptr ? text : ""),
      fDivider(label != nullptr && *label != '\0' ? StringWidth(label) + 6 : 0), fModificationMessage(nullptr),
      fLabelAlignment(B_ALIGN_LEFT), fTextAlignment(B_ALIGN_LEFT)
{
}

// The modification message is owned through SetModificationMessage, so it is freed here.
BTextControl::~BTextControl()
{
    delete fModificationMessage;
}

void BTextControl::SetText(const char* text)
{
    fText = text != nullptr ? text : "";
    Invalidate();
}

// Ownership passes to the control. Setting the same pointer again keeps it, and setting null frees
// the old one.
void BTextControl::SetModificationMessage(BMessage* message)
{
    Replace(&fModificationMessage, message);
}

void BTextControl::SetAlignment(alignment label, alignment text)
{
    fLabelAlignment = label;
    fTextAlignment = text;
}

void BTextControl::GetAlignment(alignment* label, alignment* text) const
{
    if (label != nullptr)
        *label = fLabelAlignment;
    if (text != nullptr)
        *text = fTextAlignment;
}

// The width never falls below the current frame width. Otherwise it is the divider, the text and 8
// pixels of margin. The default font gives a height of 20.
void BTextControl::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = std::max(Frame().Width(), fDivider + StringWidth(fText.c_str()) + 8);
    if (height != nullptr)
        *height = LineHeight() + 8;
}

// ---- BSlider

BSlider::BSlider(BRect frame, const char* name, const char* label, BMessage* message, int32 minValue,
                 int32 maxValue, thumb_style thumbType, uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags), fMin(minValue), fMax(maxValue),
      fHashMarks(B_HASH_MARKS_NONE), fHashMarkCount(0), fStyle(thumbType), fBarColor(make_color(94, 94, 94)),
      fFillColor(make_color(0, 0, 229)), fUseFill(false), fBarThickness(6), fOrientation(B_HORIZONTAL),
      fModificationMessage(nullptr)
{
    // Limits given the wrong way round are swapped, so 10, 0 becomes 0 to 10. The value then
    // starts at the lower limit. That value is already in range, so BControl's setter is called
    // directly without the clamp.
    if (fMax < fMin)
        std::swap(fMin, fMax);
    BControl::SetValue(fMin);
}

// The slider owns the modification message, as the text control does.
BSlider::~BSlider()
{
    delete fModificationMessage;
}

// The value is clamped to the limits. With limits 0 to 100, 150 becomes 100 and -5 becomes 0. A
// redraw follows only if the clamped value differs from the current one.
void BSlider::SetValue(int32 value)
{
    BControl::SetValue(std::min(std::max(value, fMin), fMax));
}

// Reversed limits are swapped, then the current value is clamped again. A value of 80 becomes 50
// under new limits of 0 to 50.
void BSlider::SetLimits(int32 minimum, int32 maximum)
{
    if (maximum < minimum)
        std::swap(minimum, maximum);
    fMin = minimum;
    fMax = maximum;
    SetValue(Value());
}

void BSlider::GetLimits(int32* minimum, int32* maximum) const
{
    if (minimum != nullptr)
        *minimum = fMin;
    if (maximum != nullptr)
        *maximum = fMax;
}

// The position is clamped to 0..1, scaled over the range and rounded to the nearest value, halves
// away from zero. With limits 0 to 10, 0.25 gives 2.5 and then 3. Doubles keep fMax - fMin from
// overflowing when the range spans all of int32.
void BSlider::SetPosition(float position)
{
    position = std::min(std::max(position, 0.0f), 1.0f);
    SetValue(fMin + int32(std::lround(double(position) * (double(fMax) - double(fMin)))));
}

// This is the inverse of SetPosition. A value of 5 in 0 to 20 gives 0.25. Equal limits give 0
// rather than a division by zero.
float BSlider::Position() const
{
    return fMax == fMin ? 0 : float((double(Value()) - fMin) / (double(fMax) - double(fMin)));
}

// Null labels become empty strings. When both are empty, GetPreferredSize adds no line for them.
void BSlider::SetLimitLabels(const char* minLabel, const char* maxLabel)
{
    fMinLabel = minLabel != nullptr ? minLabel : "";
    fMaxLabel = maxLabel != nullptr ? maxLabel : "";
}

// A null colour switches the fill flag while leaving the stored fill colour as it was.
void BSlider::UseFillColor(bool useFill, const rgb_color* color)
{
    fUseFill = useFill;
    if (color != nullptr)
        fFillColor = *color;
}

// The colour is written even when filling is off. The return value says whether it is used.
bool BSlider::FillColor(rgb_color* color) const
{
    if (color != nullptr)
        *color = fFillColor;
    return fUseFill;
}

void BSlider::SetModificationMessage(BMessage* message)
{
    Replace(&fModificationMessage, message);
}

// The height is built from parts: a label line plus 2, 18 for the bar, 4 for each side with hash
// marks, and a line for the limit labels. With all of them at the default font: 14 + 18 + 8 + 12 =
// 52.
void BSlider::GetPreferredSize(float* width, float* height)
{
    const float line = LineHeight();
    float h = 0;
    if (Label() != nullptr && *Label() != '\0')
        h += line + 2;
    h += 18;  // bar and thumb
    if (fHashMarks & B_HASH_MARKS_TOP)
        h += 4;
    if (fHashMarks & B_HASH_MARKS_BOTTOM)
        h += 4;
    if (!fMinLabel.empty() || !fMaxLabel.empty())
        h += line;
    if (width != nullptr)
        *width = std::max(Frame().Width(), StringWidth(fMinLabel.c_str()) + StringWidth(fMaxLabel.c_str()) + 20);
    if (height != nullptr)
        *height = h;
}

// ---- BBox

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), fHasLabel(false), fLabelView(nullptr), fBorder(border)
{
}

BBox::~BBox() = default;

// Any label view is removed from the children and deleted. A view handed to SetLabel(BView*)
// therefore becomes the box's to free.
void BBox::SetLabel(const char* label)
{
    if (fLabelView != nullptr) {
        RemoveChild(fLabelView);
        delete fLabelView;
        fLabelView = nullptr;
    }
    fHasLabel = label != nullptr;
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

// The cast picks the text overload, which drops any earlier text or view label first. A null view
// leaves the box with no label at all. Inserting before ChildAt(0) makes the label the first child
// even when other children exist.
status_t BBox::SetLabel(BView* viewLabel)
{
    SetLabel(static_cast<const char*>(nullptr));
    if (viewLabel == nullptr)
        return B_OK;
    fLabelView = viewLabel;
    fLabelView->MoveTo(10, 0);
    AddChild(fLabelView, ChildAt(0));
    return B_OK;
}

// This is half the label's height, rounded up, so the top border line can run through its middle.
// The default font gives 6, and a 19-pixel label view gives 10.
float BBox::TopBorderOffset() const
{
    if (fLabelView != nullptr)
        return std::ceil(fLabelView->Bounds().Height() / 2);
    if (fHasLabel)
        return std::ceil(LineHeightOf(Font()) / 2);
    return 0;
}

// The top edge is the border thickness (2 fancy, 1 plain, 0 none) or just below the label,
// whichever is lower. With bounds 0,0,200,100, a fancy border and a default-font text label, the
// result is 2, 13, 198, 98.
BRect BBox::InnerFrame() const
{
    float top = fBorder == B_NO_BORDER ? 0 : (fBorder == B_FANCY_BORDER ? 2 : 1);
    if (fLabelView != nullptr)
        top = std::max(top, fLabelView->Frame().bottom + 1);
    else if (fHasLabel)
        top = std::max(top, LineHeightOf(Font()) + 1);
    const float side = fBorder == B_NO_BORDER ? 0 : (fBorder == B_FANCY_BORDER ? 2 : 1);
    BRect inner = Bounds();
    inner.left += side;
    inner.right -= side;
    inner.bottom -= side;
    inner.top = top;
    return inner;
}

// ---- BMenuItem

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message, nullptr), fLabel(label != nullptr ? label : ""), fMarked(false), fEnabled(true),
      fShortcut(shortcut), fModifiers(modifiers), fMenu(nullptr)
{
}

BMenuItem::~BMenuItem() = default;

void BMenuItem::SetLabel(const char* label)
{
    fLabel = label != nullptr ? label : "";
}

// In radio mode, marking an item clears every other item in its menu. Unmarking clears only this
// item and marks no other. Items not in a menu just set their own flag.
void BMenuItem::SetMarked(bool marked)
{
    if (marked && fMenu != nullptr && fMenu->IsRadioMode())
        for (int32 i = 0; i < fMenu->CountItems(); i++)
            if (BMenuItem* other = fMenu->ItemAt(i); other != this)
                other->fMarked = false;
    fMarked = marked;
}

char BMenuItem::Shortcut(uint32* modifiers) const
{
    if (modifiers != nullptr)
        *modifiers = fModifiers;
    return fShortcut;
}

// The message sent carries the item's position in its menu as "index", or -1 when the item is in
// no menu.
status_t BMenuItem::Invoke(BMessage* message)
{
    BMessage* which = message != nullptr ? message : Message();
    if (which == nullptr)
        return B_BAD_VALUE;
    BMessage sent = Prepare(*which, this);
    sent.AddInt32("index", fMenu != nullptr ? fMenu->IndexOf(this) : -1);
    return Send(&sent);
}

// A separator is an item with no label and no message.
BSeparatorItem::BSeparatorItem() : BMenuItem(nullptr, nullptr) {}

// ---- BMenu, BPopUpMenu

BMenu::BMenu(const char* name, menu_layout layout)
    : BView(BRect(0, 0, 0, 0), name, B_FOLLOW_NONE, B_WILL_DRAW), fLayout(layout), fRadioMode(false),
      fLabelFromMarked(false), fEnabled(true)
{
}

// The menu owns its items and deletes all that are still in it. RemoveItem(int32) is the way to
// take one back.
BMenu::~BMenu()
{
    for (BMenuItem* item : fItems)
        delete item;
}

bool BMenu::AddItem(BMenuItem* item)
{
    return AddItem(item, CountItems());
}

// The call refuses a null item, an item already in any menu (including this one, so no
// duplicates), and an index outside 0..CountItems. An index equal to the count appends.
bool BMenu::AddItem(BMenuItem* item, int32 index)
{
    if (item == nullptr || item->fMenu != nullptr || index < 0 || index > CountItems())
        return false;
    fItems.insert(fItems.begin() + index, item);
    item->fMenu = this;
    // One marked item at most in radio mode: a marked newcomer wins.
    if (item->fMarked)
        item->SetMarked(true);
    return true;
}

bool BMenu::AddSeparatorItem()
{
    return AddItem(new BSeparatorItem);
}

// The caller becomes the item's owner. The item is detached from the menu but not deleted.
BMenuItem* BMenu::RemoveItem(int32 index)
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    BMenuItem* item = fItems[size_t(index)];
    fItems.erase(fItems.begin() + index);
    item->fMenu = nullptr;
    return item;
}

// Unlike the index overload, this deletes the item. It returns false and leaves the item alone if
// the item is not in this menu.
bool BMenu::RemoveItem(BMenuItem* item)
{
    const int32 index = IndexOf(item);
    if (index < 0)
        return false;
    delete RemoveItem(index);
    return true;
}

BMenuItem* BMenu::ItemAt(int32 index) const
{
    return index >= 0 && index < CountItems() ? fItems[size_t(index)] : nullptr;
}

int32 BMenu::IndexOf(const BMenuItem* item) const
{
    auto it = std::find(fItems.begin(), fItems.end(), item);
    return it == fItems.end() ? -1 : int32(it - fItems.begin());
}

// Labels are compared by content, and the first match in menu order wins.
BMenuItem* BMenu::FindItem(const char* label) const
{
    if (label == nullptr)
        return nullptr;
    for (BMenuItem* item : fItems)
        if (std::string(item->Label()) == label)
            return item;
    return nullptr;
}

// Items without a message are skipped, so Command is only asked of items that have one. The first
// match wins.
BMenuItem* BMenu::FindItem(uint32 command) const
{
    for (BMenuItem* item : fItems)
        if (item->Message() != nullptr && item->Command() == command)
            return item;
    return nullptr;
}

BMenuItem* BMenu::FindMarked() const
{
    for (BMenuItem* item : fItems)
        if (item->IsMarked())
            return item;
    return nullptr;
}

// Turning radio mode off also turns label-from-marked off. Turning it on leaves that flag as it
// was.
void BMenu::SetRadioMode(bool on)
{
    fRadioMode = on;
    if (!on)
        fLabelFromMarked = false;
}

// Every item is tried even after a failure. The result is the last failing status, or B_OK.
status_t BMenu::SetTargetForItems(BHandler* target)
{
    status_t result = B_OK;
    for (BMenuItem* item : fItems)
        if (const status_t status = item->SetTarget(target); status != B_OK)
            result = status;
    return result;
}

status_t BMenu::SetTargetForItems(BMessenger messenger)
{
    for (BMenuItem* item : fItems)
        item->SetTarget(messenger);
    return B_OK;
}

// Radio mode is set first because SetRadioMode(false) clears the label-from-marked flag. In the
// other order, that clearing would undo the labelFromMarked argument.
BPopUpMenu::BPopUpMenu(const char* name, bool radioMode, bool labelFromMarked, menu_layout layout)
    : BMenu(name, layout)
{
    SetRadioMode(radioMode);
    SetLabelFromMarked(labelFromMarked);
}

// ---- BMenuField

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu, uint32 resizingMode,
                       uint32 flags)
    : BView(frame, name, resizingMode, flags), fLabel(label != nullptr ? label : ""), fHasLabel(label != nullptr),
      fMenu(menu), fDivider(label != nullptr && *label != '\0' ? StringWidth(label) + 5 : 0), fEnabled(true)
{
}

// The field owns its menu and frees it here.
BMenuField::~BMenuField()
{
    delete fMenu;
}

void BMenuField::SetLabel(const char* label)
{
    fHasLabel = label != nullptr;
    fLabel = label != nullptr ? label : "";
}

// The field shows the marked item's label when the menu takes its label from the marked item and
// one is marked. Otherwise it shows the menu's name, or "" with no menu.
const char* BMenuField::MenuLabel() const
{
    if (fMenu == nullptr)
        return "";
    if (fMenu->IsLabelFromMarked())
        if (const BMenuItem* marked = fMenu->FindMarked())
            return marked->Label();
    return fMenu->Name();
}

// For example, with no label, a menu named "A" and an item "Long", the widest text is 20, so the
// width is 0 + 20 + 28 = 48. The height at the default font is 12 + 8 = 20.
void BMenuField::GetPreferredSize(float* width, float* height)
{
    // The widest item decides the pop-up's width, plus its arrow.
    float widest = StringWidth(fMenu != nullptr ? fMenu->Name() : "");
    for (int32 i = 0; fMenu != nullptr && i < fMenu->CountItems(); i++)
        widest = std::max(widest, StringWidth(fMenu->ItemAt(i)->Label()));
    if (width != nullptr)
        *width = fDivider + widest + 28;
    font_height h;
    GetFontHeight(&h);
    if (height != nullptr)
        *height = h.ascent + h.descent + h.leading + 8;
}
