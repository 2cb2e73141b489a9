// Stand-in for the interface kit's BView, headless: a rectangle in its
// parent with children, colours and a font. Attaching a tree to a window
// calls AttachedToWindow on each view (parent first) and makes each view a
// handler of the window, so that controls can target them. Nothing is drawn
// unless a painter is installed: Draw runs only when whoever renders the
// tree calls it, and the drawing calls go to that painter.
#pragma once

#include <Font.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Rect.h>

#include <vector>

class BBitmap;
class BView;
class BWindow;

// Where drawing calls go, in the coordinates of the view that makes them
// (ConvertToScreen gives the window's).
class KELO_PLATFORM_API BViewPainter {
public:
    virtual ~BViewPainter();
    virtual void FillRect(const BView* view, BRect rect, rgb_color color) = 0;
    virtual void StrokeRect(const BView* view, BRect rect, rgb_color color) = 0;
    virtual void StrokeLine(const BView* view, BPoint from, BPoint to, rgb_color color) = 0;
    virtual void DrawString(const BView* view, const char* string, BPoint baseline, const BFont& font,
                            rgb_color color) = 0;
    virtual void DrawBitmap(const BView* view, const BBitmap* bitmap, BRect source, BRect destination) = 0;
};

class KELO_PLATFORM_API BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Only the base of an archived view: an empty, unnamed view.
    explicit BView(BMessage* archive);
    // Deletes the children; a view still in a tree leaves it first.
    ~BView() override;

    virtual void AttachedToWindow();
    virtual void AllAttached();
    virtual void DetachedFromWindow();
    virtual void AllDetached();
    virtual void Draw(BRect updateRect);
    virtual void Pulse();
    virtual void FrameMoved(BPoint newPosition);
    virtual void FrameResized(float newWidth, float newHeight);
    void MessageReceived(BMessage* message) override;

    // The size the view's content needs; the base answers its current size.
    virtual void GetPreferredSize(float* width, float* height);
    virtual void ResizeToPreferred();

    // The tree.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    bool RemoveSelf();
    int32 CountChildren() const { return int32(fChildren.size()); }
    BView* ChildAt(int32 index) const;
    BView* Parent() const { return fParent; }
    BWindow* Window() const { return fWindow; }
    // Depth first, this view included.
    BView* FindView(const char* name) const;

    // Geometry: the frame is in the parent's coordinates, the bounds in the
    // view's own (its left top is 0, 0).
    BRect Frame() const { return fFrame; }
    BRect Bounds() const;
    void MoveTo(float x, float y);
    void MoveTo(BPoint where) { MoveTo(where.x, where.y); }
    void MoveBy(float dx, float dy);
    // Children follow the new size by their resizing modes.
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    uint32 ResizingMode() const { return fResizingMode; }
    void SetResizingMode(uint32 mode) { fResizingMode = mode; }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags) { fFlags = flags; }
    void Show();
    void Hide();
    bool IsHidden() const;

    BPoint ConvertToParent(BPoint point) const;
    BRect ConvertToParent(BRect rect) const;
    BPoint ConvertToScreen(BPoint point) const;
    BRect ConvertToScreen(BRect rect) const;

    // Colours and font.
    void SetViewColor(rgb_color color) { fViewColor = color; }
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetViewColor(make_color(r, g, b, a)); }
    rgb_color ViewColor() const { return fViewColor; }
    void SetLowColor(rgb_color color) { fLowColor = color; }
    void SetLowColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetLowColor(make_color(r, g, b, a)); }
    rgb_color LowColor() const { return fLowColor; }
    void SetHighColor(rgb_color color) { fHighColor = color; }
    void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetHighColor(make_color(r, g, b, a)); }
    rgb_color HighColor() const { return fHighColor; }
    virtual void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
    void GetFont(BFont* font) const;
    const BFont& Font() const { return fFont; }
    void SetFontSize(float size);
    float StringWidth(const char* string) const;
    void GetFontHeight(font_height* height) const;

    // Drawing, into the installed painter; without one, the calls are
    // dropped.
    void Invalidate();
    void Invalidate(BRect rect);
    void FillRect(BRect rect);
    void StrokeRect(BRect rect);
    void StrokeLine(BPoint from, BPoint to);
    void DrawString(const char* string, BPoint baseline);
    void DrawBitmap(const BBitmap* bitmap, BRect source, BRect destination);
    static void SetPainter(BViewPainter* painter);
    static BViewPainter* Painter();
    // How often Invalidate was called, for hosts that redraw on demand.
    int32 InvalidateCount() const { return fInvalidateCount; }

private:
    void Attach(BWindow* window);
    void Detach();
    void FollowParent(float dw, float dh);

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    BView* fParent;
    BWindow* fWindow;
    std::vector<BView*> fChildren;
    rgb_color fViewColor;
    rgb_color fLowColor;
    rgb_color fHighColor;
    BFont fFont;
    int32 fHidden;
    int32 fInvalidateCount;

    friend class BWindow;
};
