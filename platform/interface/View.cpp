// The stand-in BView and BWindow.
#include <View.h>
#include <Window.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// One painter shared by every view in the process; atomic so one thread may install it while
// another draws, though only the pointer is guarded.
std::atomic<BViewPainter*> gPainter{nullptr};

// The parent edge a view edge follows, from one nibble of the resizing mode.
enum Rule { kNone = 0, kTop = 1, kLeft = 2, kBottom = 3, kRight = 4, kCenter = 5 };

// How far one edge moves when the parent grows by delta along that axis.
float EdgeShift(uint32 rule, float delta)
{
    // A parent grown by 20 moves a kRight edge by 20, a kCenter edge by 10, and a kLeft or kNone
    // edge by 0.
    switch (rule) {
    case kRight:
    case kBottom:
        return delta;
    case kCenter:
        return delta / 2;
    default:
        return 0;
    }
}

}  // namespace

BViewPainter::~BViewPainter() = default;

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags), fParent(nullptr),
      fWindow(nullptr), fViewColor(make_color(255, 255, 255)), fLowColor(make_color(255, 255, 255)),
      fHighColor(make_color(0, 0, 0)), fFont(be_plain_font), fHidden(0), fInvalidateCount(0)
{
}

BView::BView(BMessage*) : BView(BRect(0, 0, 0, 0), nullptr, B_FOLLOW_NONE, 0) {}

BView::~BView()
{
    // Leaving the parent first keeps it from holding a dangling pointer; detach hooks reached from
    // here run BView's empty versions, as the subclass part is already gone.
    if (fParent != nullptr)
        fParent->RemoveChild(this);
    // Children go last first; each is detached if attached, then deleted, and its own destructor
    // frees its subtree.
    while (!fChildren.empty()) {
        BView* child = fChildren.back();
        RemoveChild(child);
        delete child;
    }
}

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}
void BView::Draw(BRect) {}
void BView::Pulse() {}
void BView::FrameMoved(BPoint) {}
void BView::FrameResized(float, float) {}

void BView::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

void BView::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr)
        *width = fFrame.Width();
    if (height != nullptr)
        *height = fFrame.Height();
}

void BView::ResizeToPreferred()
{
    float width, height;
    // The virtual call gives a subclass's own size; ResizeTo does nothing if it equals the current
    // one.
    GetPreferredSize(&width, &height);
    ResizeTo(width, height);
}

void BView::Attach(BWindow* window)
{
    // fWindow is set before the hook runs, so a child the hook adds is attached at once by
    // AddChild; window must not be null.
    fWindow = window;
    window->AddHandler(this);
    AttachedToWindow();
    // A child's AttachedToWindow may add or remove children: walk a copy.
    const std::vector<BView*> children = fChildren;
    // Children the hook removed or already attached are skipped; AllAttached runs only once the
    // whole subtree is attached.
    for (BView* child : children)
        if (child->fParent == this && child->fWindow == nullptr)
            child->Attach(window);
    AllAttached();
}

void BView::Detach()
{
    // The hook runs first, while Window() still answers; the handler is dropped and fWindow
    // cleared only after the subtree and AllDetached.
    DetachedFromWindow();
    const std::vector<BView*> children = fChildren;
    for (BView* child : children)
        if (child->fWindow != nullptr)
            child->Detach();
    AllDetached();
    if (fWindow != nullptr)
        fWindow->RemoveHandler(this);
    fWindow = nullptr;
}

void BView::AddChild(BView* child, BView* before)
{
    // A null child, the view itself or a view that already has a parent is ignored without error.
    if (child == nullptr || child == this || child->fParent != nullptr)
        return;
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(at, child);
    child->fParent = this;
    if (fWindow != nullptr)
        child->Attach(fWindow);
}

bool BView::RemoveChild(BView* child)
{
    auto it = std::find(fChildren.begin(), fChildren.end(), child);
    if (child == nullptr || it == fChildren.end())
        return false;
    if (child->fWindow != nullptr)
        child->Detach();
    // Searched again because the detach hooks may have changed fChildren and left the earlier
    // iterator invalid; the child is not deleted, the caller owns it.
    fChildren.erase(std::find(fChildren.begin(), fChildren.end(), child));
    child->fParent = nullptr;
    return true;
}

bool BView::RemoveSelf()
{
    return fParent != nullptr && fParent->RemoveChild(this);
}

BView* BView::ChildAt(int32 index) const
{
    return index >= 0 && size_t(index) < fChildren.size() ? fChildren[size_t(index)] : nullptr;
}

BView* BView::FindView(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // This view is tested before its children, which are searched in order, each subtree fully
    // before the next.
    if (std::strcmp(Name(), name) == 0)
        return const_cast<BView*>(this);
    for (BView* child : fChildren)
        if (BView* found = child->FindView(name))
            return found;
    return nullptr;
}

BRect BView::Bounds() const
{
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::MoveTo(float x, float y)
{
    // Returns early when the left top is unchanged, so FrameMoved fires only on real moves.
    if (x == fFrame.left && y == fFrame.top)
        return;
    fFrame.OffsetTo(x, y);
    FrameMoved(fFrame.LeftTop());
}

void BView::MoveBy(float dx, float dy)
{
    MoveTo(fFrame.left + dx, fFrame.top + dy);
}

void BView::ResizeTo(float width, float height)
{
    ResizeBy(width - fFrame.Width(), height - fFrame.Height());
}

void BView::ResizeBy(float dw, float dh)
{
    if (dw == 0 && dh == 0)
        return;
    // Only right and bottom move; negative deltas shrink the frame with no lower limit.
    fFrame.right += dw;
    fFrame.bottom += dh;
    // Copied because a child's hooks may change this list; FrameResized runs after every child has
    // followed.
    const std::vector<BView*> children = fChildren;
    for (BView* child : children)
        child->FollowParent(dw, dh);
    FrameResized(fFrame.Width(), fFrame.Height());
}

void BView::FollowParent(float dw, float dh)
{
    // Nibbles: bits 12 to 15 top, 8 to 11 left, 4 to 7 bottom, 0 to 3 right. For
    // B_FOLLOW_LEFT_RIGHT (0x0204) and dw 20, left shifts 0 and right 20, so the view widens by
    // 20; B_FOLLOW_H_CENTER (0x0505) gives 10 and 10, a move of 10 with no resize.
    const uint32 mode = fResizingMode;
    const float left = EdgeShift((mode >> 8) & 0xf, dw);
    const float right = EdgeShift(mode & 0xf, dw);
    const float top = EdgeShift((mode >> 12) & 0xf, dh);
    const float bottom = EdgeShift((mode >> 4) & 0xf, dh);
    if (left != 0 || top != 0)
        MoveBy(left, top);
    if (right - left != 0 || bottom - top != 0)
        ResizeBy(right - left, bottom - top);
}

void BView::Show()
{
    // Hide and Show are counted: two Hides need two Shows, and Show on a shown view does nothing.
    if (fHidden > 0)
        fHidden--;
}

void BView::Hide()
{
    fHidden++;
}

bool BView::IsHidden() const
{
    for (const BView* view = this; view != nullptr; view = view->fParent)
        if (view->fHidden > 0)
            return true;
    return false;
}

BPoint BView::ConvertToParent(BPoint point) const
{
    return BPoint(point.x + fFrame.left, point.y + fFrame.top);
}

BRect BView::ConvertToParent(BRect rect) const
{
    return rect.OffsetByCopy(fFrame.left, fFrame.top);
}

BPoint BView::ConvertToScreen(BPoint point) const
{
    // The window's top view is placed at 0, 0 of the window.
    for (const BView* view = this; view != nullptr; view = view->fParent)
        point = view->ConvertToParent(point);
    // The loop adds every frame offset up to the root; a point 1, 1 in a view at 10, 5 under the
    // top view, in a window at 100, 200, ends at 111, 206.
    if (fWindow != nullptr)
        point += fWindow->Frame().LeftTop();
    return point;
}

BRect BView::ConvertToScreen(BRect rect) const
{
    const BPoint leftTop = ConvertToScreen(rect.LeftTop());
    return rect.OffsetToCopy(leftTop.x, leftTop.y);
}

void BView::SetFont(const BFont* font, uint32 mask)
{
    if (font == nullptr)
        return;
    // Each part the mask selects is copied from font; other parts keep their values.
    if (mask & B_FONT_FAMILY_AND_STYLE)
        fFont.SetFamilyAndStyle(font->Family(), font->Style());
    if (mask & B_FONT_SIZE)
        fFont.SetSize(font->Size());
    if (mask & B_FONT_FACE)
        fFont.SetFace(font->Face());
}

void BView::GetFont(BFont* font) const
{
    if (font != nullptr)
        *font = fFont;
}

void BView::SetFontSize(float size)
{
    fFont.SetSize(size);
}

float BView::StringWidth(const char* string) const
{
    return fFont.StringWidth(string);
}

void BView::GetFontHeight(font_height* height) const
{
    fFont.GetHeight(height);
}

void BView::Invalidate()
{
    fInvalidateCount++;
}

void BView::Invalidate(BRect)
{
    fInvalidateCount++;
}

void BView::SetPainter(BViewPainter* painter)
{
    // Replaces the painter for every view at once; it is stored, not deleted, here.
    gPainter.store(painter);
}

BViewPainter* BView::Painter()
{
    return gPainter.load();
}

void BView::FillRect(BRect rect)
{
    if (BViewPainter* painter = Painter())
        painter->FillRect(this, rect, fHighColor);
}

void BView::StrokeRect(BRect rect)
{
    if (BViewPainter* painter = Painter())
        painter->StrokeRect(this, rect, fHighColor);
}

void BView::StrokeLine(BPoint from, BPoint to)
{
    if (BViewPainter* painter = Painter())
        painter->StrokeLine(this, from, to, fHighColor);
}

void BView::DrawString(const char* string, BPoint baseline)
{
    if (string == nullptr)
        return;
    if (BViewPainter* painter = Painter())
        painter->DrawString(this, string, baseline, fFont, fHighColor);
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect source, BRect destination)
{
    if (bitmap == nullptr)
        return;
    if (BViewPainter* painter = Painter())
        painter->DrawBitmap(this, bitmap, source, destination);
}

// ---- BWindow

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32)
    : BLooper(title), fTitle(title != nullptr ? title : ""), fType(type), fFlags(flags), fFrame(frame),
      fTopView(nullptr), fHidden(1), fActive(false), fPulseRate(500000)
{
    // fFrame is already set by the member initialisers, so Bounds here gives the window's size;
    // the window starts hidden, fHidden 1.
    fTopView = new BView(Bounds(), "top view", B_FOLLOW_ALL, 0);
    fTopView->SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
    fTopView->Attach(this);
}

BWindow::~BWindow()
{
    // The tree is detached while it still exists, then deleted; the top view has no parent, so its
    // own destructor would not detach it.
    BView* top = fTopView;
    fTopView = nullptr;
    top->Detach();
    delete top;
}

void BWindow::AddChild(BView* child, BView* before)
{
    fTopView->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child)
{
    return fTopView->RemoveChild(child);
}

int32 BWindow::CountChildren() const
{
    return fTopView->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const
{
    return fTopView->ChildAt(index);
}

BView* BWindow::FindView(const char* name) const
{
    for (int32 i = 0; i < fTopView->CountChildren(); i++)
        if (BView* found = fTopView->ChildAt(i)->FindView(name))
            return found;
    return nullptr;
}

void BWindow::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
    SetName(fTitle.c_str());
}

BRect BWindow::Bounds() const
{
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BWindow::MoveTo(float x, float y)
{
    fFrame.OffsetTo(x, y);
}

void BWindow::ResizeTo(float width, float height)
{
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
    fTopView->ResizeTo(width, height);
}

void BWindow::Show()
{
    if (fHidden > 0)
        fHidden--;
}

void BWindow::Hide()
{
    fHidden++;
}

void BWindow::PulseViews()
{
    // Depth first with an explicit stack, top view included; hidden views are pulsed too, and
    // children are read after each view's Pulse, so changes it makes count.
    std::vector<BView*> pending{fTopView};
    while (!pending.empty()) {
        BView* view = pending.back();
        pending.pop_back();
        if (view->Flags() & B_PULSE_NEEDED)
            view->Pulse();
        for (int32 i = 0; i < view->CountChildren(); i++)
            pending.push_back(view->ChildAt(i));
    }
}

void BWindow::MessageReceived(BMessage* message)
{
    BLooper::MessageReceived(message);
}
