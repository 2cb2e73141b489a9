// The stand-in interface kit: view trees in a window, attachment order,
// resizing modes and the fixed font metrics layouts are computed from.
#include <Box.h>
#include <CheckBox.h>
#include <MenuField.h>
#include <PopUpMenu.h>
#include <Slider.h>
#include <TextControl.h>
#include <Window.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Appends "+name" on attach and "-name" on detach to one shared string, so the order of these
// calls across a tree can be compared as a single value.
class Probe : public BView {
public:
    Probe(BRect frame, const char* name, std::string* log, uint32 mode = B_FOLLOW_LEFT | B_FOLLOW_TOP)
        : BView(frame, name, mode, 0), fLog(log)
    {
    }
    void AttachedToWindow() override { *fLog += std::string("+") + Name(); }
    void DetachedFromWindow() override { *fLog += std::string("-") + Name(); }
    std::string* fLog;
};

}  // namespace

TEST(BeView, AttachingATreeReachesEveryViewParentFirst)
{
    std::string log;
    BWindow* window = new BWindow(BRect(10, 20, 409, 319), "w", B_TITLED_WINDOW, 0);
    Probe* root = new Probe(BRect(0, 0, 200, 100), "root", &log);
    Probe* child = new Probe(BRect(5, 6, 50, 60), "child", &log);
    root->AddChild(child);
    EXPECT_EQ(child->Window(), nullptr);
    // Adding the root to the window attaches the whole subtree, the parent before its child.
    window->AddChild(root);
    EXPECT_EQ(log, "+root+child");
    EXPECT_EQ(child->Window(), window);
    EXPECT_EQ(child->Looper(), window);
    EXPECT_EQ(window->FindView("child"), child);
    // Window coordinates on top of the frame offsets of every ancestor.
    EXPECT_EQ(child->ConvertToScreen(BPoint(1, 1)), BPoint(16, 27));

    log.clear();
    // Removing a child detaches only that child; the root stays attached and only "-child" is
    // logged.
    EXPECT_TRUE(root->RemoveChild(child));
    EXPECT_EQ(log, "-child");
    EXPECT_EQ(child->Window(), nullptr);
    // Once removed, the child is outside the tree, so the test deletes it itself.
    delete child;
    window->Lock();
    window->Quit();  // deletes the root view with the window
    // The log still holds "-child" from the removal; quitting adds only "-root" because the child
    // had already left.
    EXPECT_EQ(log, "-child-root");
}

TEST(BeView, ChildrenFollowTheParentByTheirResizingModes)
{
    std::string log;
    BView parent(BRect(0, 0, 100, 100), "parent", B_FOLLOW_NONE, 0);
    Probe* stretch = new Probe(BRect(10, 10, 90, 20), "stretch", &log, B_FOLLOW_LEFT_RIGHT);
    Probe* pinned = new Probe(BRect(10, 30, 90, 40), "pinned", &log);
    Probe* right = new Probe(BRect(80, 50, 90, 60), "right", &log, B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM);
    parent.AddChild(stretch);
    parent.AddChild(pinned);
    parent.AddChild(right);
    // Width grows by 50 and height by 20. stretch follows both sides, so its right edge goes from
    // 90 to 140; pinned keeps its frame; right follows right and bottom, so it moves by (50, 20)
    // from (80, 50) to (130, 70) with its size kept.
    parent.ResizeTo(150, 120);
    EXPECT_EQ(stretch->Frame(), BRect(10, 10, 140, 20));
    EXPECT_EQ(pinned->Frame(), BRect(10, 30, 90, 40));
    EXPECT_EQ(right->Frame(), BRect(130, 70, 140, 80));
    // ResizeTo sets the right and bottom edges, so the bounds run from 0 to the new width and
    // height.
    EXPECT_EQ(parent.Bounds(), BRect(0, 0, 150, 120));
}

// Widths count characters rather than bytes and multiply by the size and a per-face factor,
// rounding any fraction up; the height is a fixed ascent and descent.
TEST(BeFont, MetricsAreFixedFunctionsOfSizeAndFace)
{
    EXPECT_EQ(be_plain_font->StringWidth("abcd"), 20);  // 4 x 10 x 0.5
    EXPECT_EQ(be_bold_font->StringWidth("abc"), 17);    // 3 x 10 x 0.55, rounded up
    EXPECT_EQ(be_plain_font->StringWidth("\xc3\xa9t\xc3\xa9"), 15);  // three characters in five bytes
    font_height height;
    be_plain_font->GetHeight(&height);
    EXPECT_EQ(height.ascent, 8);
    EXPECT_EQ(height.descent, 3);
}

namespace {

// Copies each message it gets and counts the calls, so a test can inspect the message after the
// sender's copy is gone.
class Catcher : public BView {
public:
    Catcher() : BView(BRect(0, 0, 10, 10), "catcher", B_FOLLOW_NONE, 0) {}
    void MessageReceived(BMessage* message) override
    {
        last = *message;
        count++;
    }
    BMessage last;
    int count = 0;
};

// Keeps the arguments of FillRect and DrawBitmap and ignores every other drawing call.
class Recording : public BViewPainter {
public:
    void FillRect(const BView*, BRect rect, rgb_color color) override
    {
        filled = rect;
        colour = color;
    }
    void StrokeRect(const BView*, BRect, rgb_color) override {}
    void StrokeLine(const BView*, BPoint, BPoint, rgb_color) override {}
    void DrawString(const BView*, const char*, BPoint, const BFont&, rgb_color) override {}
    void DrawBitmap(const BView* view, const BBitmap* bitmap, BRect source, BRect destination) override
    {
        drawnBy = view;
        drawn = bitmap;
        from = source;
        to = destination;
    }
    BRect filled, from, to;
    rgb_color colour{};
    const BView* drawnBy = nullptr;
    const BBitmap* drawn = nullptr;
};

}  // namespace

TEST(BeControls, InvokingSendsTheControlsMessageWithItsValueToItsTarget)
{
    BWindow* window = new BWindow(BRect(0, 0, 300, 300), "w", B_TITLED_WINDOW, 0);
    Catcher* catcher = new Catcher;
    window->AddChild(catcher);
    // The slider's limits are 1 and 31.
    BSlider* slider = new BSlider(BRect(0, 20, 200, 60), "s", "Level", new BMessage('sld1'), 1, 31);
    BTextControl* text = new BTextControl(BRect(0, 70, 200, 90), "t", "Name:", "x", new BMessage('txt1'));
    BCheckBox* box = new BCheckBox(BRect(0, 100, 200, 120), "c", "On", nullptr);
    catcher->AddChild(slider);
    catcher->AddChild(text);
    catcher->AddChild(box);
    // Without a target of its own a control sends to its window.
    EXPECT_EQ(slider->Messenger().Target(nullptr), window);
    // From here the slider and the text control send to the catcher view, which is attached to the
    // window; the end of the test shows that an unattached target fails.
    slider->SetTarget(catcher);
    text->SetTarget(catcher);

    // Sliders hold their limits.
    slider->SetValue(99);
    // A value above the maximum is clamped to 31, and one below the minimum to 1.
    EXPECT_EQ(slider->Value(), 31);
    slider->SetValue(-4);
    EXPECT_EQ(slider->Value(), 1);
    EXPECT_EQ(slider->Invoke(), B_OK);
    EXPECT_EQ(catcher->count, 1);
    EXPECT_EQ(catcher->last.what, uint32('sld1'));
    // The message carries the clamped value under "be:value".
    EXPECT_EQ(catcher->last.GetInt32("be:value", 0), 1);
    void* source = nullptr;
    catcher->last.FindPointer("source", &source);
    // The "source" pointer is compared as the slider's BView part, so the cast goes through BView*
    // before void*.
    EXPECT_EQ(source, static_cast<void*>(static_cast<BView*>(slider)));

    text->SetText("typed");
    EXPECT_EQ(text->Invoke(), B_OK);
    EXPECT_EQ(catcher->last.what, uint32('txt1'));
    EXPECT_EQ(text->Divider(), 31);  // "Name:" and a gap
    // A box without a message sends nothing.
    EXPECT_EQ(box->Invoke(), B_BAD_VALUE);
    // The checkbox sent nothing, so the count is 2: one message from the slider and one from the
    // text control.
    EXPECT_EQ(catcher->count, 2);

    // A target outside every window cannot be sent to.
    Catcher stranger;
    slider->SetTarget(&stranger);
    // stranger is in no looper, so the send fails with B_BAD_HANDLER and nothing reaches it.
    EXPECT_EQ(slider->Invoke(), B_BAD_HANDLER);
    EXPECT_EQ(stranger.count, 0);
    window->Lock();
    window->Quit();
}

TEST(BeControls, RadioMenusKeepOneMarkAndTheFieldShowsIt)
{
    BPopUpMenu* menu = new BPopUpMenu("Choice");
    BMenuItem* a = new BMenuItem("A", new BMessage('a___'));
    BMenuItem* b = new BMenuItem("B", new BMessage('b___'));
    menu->AddItem(a);
    menu->AddItem(b);
    BMenuField field(BRect(0, 0, 100, 20), "f", "Pick:", menu);
    // With no item marked, the field shows the menu's own name.
    EXPECT_STREQ(field.MenuLabel(), "Choice");
    a->SetMarked(true);
    // Marking b clears a's mark, so one item at most stays marked, and the field's label follows
    // the marked item.
    b->SetMarked(true);
    EXPECT_FALSE(a->IsMarked());
    EXPECT_EQ(menu->FindMarked(), b);
    EXPECT_STREQ(field.MenuLabel(), "B");
    EXPECT_EQ(menu->FindItem(uint32('a___')), a);
    EXPECT_EQ(menu->IndexOf(b), 1);
    // A marked newcomer takes the mark.
    BMenuItem* c = new BMenuItem("C", nullptr);
    c->SetMarked(true);
    // Inserting at index 0 moves b to index 2, and c, already marked, clears b's mark.
    menu->AddItem(c, 0);
    EXPECT_EQ(menu->FindMarked(), c);
    EXPECT_FALSE(b->IsMarked());
    // RemoveItem returns true for an item the menu held, and the count falls back to 2.
    EXPECT_TRUE(menu->RemoveItem(c));
    EXPECT_EQ(menu->CountItems(), 2);
}

TEST(BeControls, BoxesPlaceTheirLabelViewAndDrawingGoesToThePainter)
{
    BBox box(BRect(0, 0, 200, 100));
    BView* label = new BView(BRect(0, 0, 80, 19), "label", B_FOLLOW_NONE, 0);
    box.SetLabel(label);
    EXPECT_EQ(box.LabelView(), label);
    EXPECT_EQ(box.ChildAt(0), label);
    // The label view is moved 10 pixels in from the left on the top edge; its bottom is at 19, so
    // the inner frame starts at 20.
    EXPECT_EQ(label->Frame().LeftTop(), BPoint(10, 0));
    EXPECT_EQ(box.InnerFrame().top, 20);
    box.SetLabel("Text");  // the label view goes
    EXPECT_EQ(box.CountChildren(), 0);
    EXPECT_STREQ(box.Label(), "Text");

    Recording painter;
    const BBitmap* bitmap = reinterpret_cast<const BBitmap*>(&painter);  // only its address travels
    box.DrawBitmap(bitmap, BRect(0, 0, 5, 5), BRect(1, 1, 6, 6));
    EXPECT_EQ(painter.drawn, nullptr);  // no painter installed: dropped
    // The painter is global to all views, so it is set only around the calls under test and
    // cleared before the checks, keeping later tests from drawing into this local object.
    BView::SetPainter(&painter);
    // The high colour set here is the colour that FillRect hands to the painter.
    box.SetHighColor(1, 2, 3);
    box.FillRect(BRect(0, 0, 9, 9));
    box.DrawBitmap(bitmap, BRect(0, 0, 5, 5), BRect(1, 1, 6, 6));
    BView::SetPainter(nullptr);
    EXPECT_EQ(painter.filled, BRect(0, 0, 9, 9));
    EXPECT_EQ(painter.colour, make_color(1, 2, 3));
    EXPECT_EQ(painter.drawnBy, &box);
    EXPECT_EQ(painter.drawn, bitmap);
    EXPECT_EQ(painter.to, BRect(1, 1, 6, 6));
}
