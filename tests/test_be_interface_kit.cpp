// The stand-in interface kit: view trees in a window, attachment order,
// resizing modes and the fixed font metrics layouts are computed from.
#include <Window.h>

#include <gtest/gtest.h>

#include <string>

namespace {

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
    window->AddChild(root);
    EXPECT_EQ(log, "+root+child");
    EXPECT_EQ(child->Window(), window);
    EXPECT_EQ(child->Looper(), window);
    EXPECT_EQ(window->FindView("child"), child);
    // Window coordinates on top of the frame offsets of every ancestor.
    EXPECT_EQ(child->ConvertToScreen(BPoint(1, 1)), BPoint(16, 27));

    log.clear();
    EXPECT_TRUE(root->RemoveChild(child));
    EXPECT_EQ(log, "-child");
    EXPECT_EQ(child->Window(), nullptr);
    delete child;
    window->Lock();
    window->Quit();  // deletes the root view with the window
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
    parent.ResizeTo(150, 120);
    EXPECT_EQ(stretch->Frame(), BRect(10, 10, 140, 20));
    EXPECT_EQ(pinned->Frame(), BRect(10, 30, 90, 40));
    EXPECT_EQ(right->Frame(), BRect(130, 70, 140, 80));
    EXPECT_EQ(parent.Bounds(), BRect(0, 0, 150, 120));
}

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
