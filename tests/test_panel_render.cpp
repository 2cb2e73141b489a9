// Drawing stand-in view trees into PNGs.
#include <gtest/gtest.h>

#include <Bitmap.h>
#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuField.h>
#include <MenuItem.h>
#include <PopUpMenu.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "PanelRender.h"
#include "be_test_support.h"

namespace {

// A view of its own class that draws a bitmap through the painter.
class PictureView : public BView {
public:
    // The bitmap's rect is inclusive, so it is 20 by 10 pixels, the same size as the view's frame;
    // every byte is set to 0x80, so all four channels hold that value.
    PictureView(BRect frame)
        : BView(frame, "picture", B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW), fBitmap(BRect(0, 0, 19, 9), B_RGBA32)
    {
        memset(fBitmap.Bits(), 0x80, size_t(fBitmap.BitsLength()));
    }
    // The update rect serves as both source and destination, so the bitmap is copied one to one
    // over whatever part of the view is being redrawn.
    void Draw(BRect update) override { DrawBitmap(&fBitmap, update, update); }

private:
    BBitmap fBitmap;
};

// One of each control the renderer knows, in a box.
std::unique_ptr<BView> SampleTree()
{
    // Inclusive bounds make the root 300 by 230 pixels, the size the test expects the PNG header
    // to report.
    auto root = std::make_unique<BView>(BRect(0, 0, 299, 229), "root", B_FOLLOW_NONE, B_WILL_DRAW);
    root->SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
    BBox* box = new BBox(BRect(5, 5, 294, 224), "box");
    box->SetLabel("Encoder Features");
    root->AddChild(box);
    box->AddChild(new BStringView(BRect(10, 16, 280, 28), "help", "Best quality is also the slowest speed."));
    // The range is 1 to 5, so five hash marks give one mark per value; the value 4 puts the thumb
    // on the fourth mark.
    BSlider* slider = new BSlider(BRect(10, 30, 280, 80), "SVQ", "Speed vs Quality", nullptr, 1, 5, B_TRIANGLE_THUMB);
    slider->SetHashMarks(B_HASH_MARKS_BOTTOM);
    slider->SetHashMarkCount(5);
    slider->SetLimitLabels("Fastest", "Best");
    slider->SetBarColor(make_color(0, 0, 255));
    rgb_color red = make_color(255, 0, 0);
    slider->UseFillColor(true, &red);
    slider->SetValue(4);
    box->AddChild(slider);
    BPopUpMenu* menu = new BPopUpMenu("Quantizer");
    menu->AddItem(new BMenuItem("H263", nullptr));
    menu->AddItem(new BMenuItem("MPEG (ASP)", nullptr));
    // Index 1 is the second item added, so "MPEG (ASP)" is the marked choice the field shows.
    menu->ItemAt(1)->SetMarked(true);
    BMenuField* field = new BMenuField(BRect(10, 84, 280, 104), "Quantizer", "Quantizer:", menu);
    field->SetDivider(70);
    box->AddChild(field);
    BCheckBox* check = new BCheckBox(BRect(10, 108, 200, 124), "b", "B Frames", nullptr);
    check->SetValue(B_CONTROL_ON);
    box->AddChild(check);
    BTextControl* text = new BTextControl(BRect(10, 128, 200, 148), "KeyFrame", "Force keyframe after", "300", nullptr);
    box->AddChild(text);
    box->AddChild(new BButton(BRect(10, 154, 90, 178), "default", "Default", nullptr));
    // Its 20 by 10 frame matches the bitmap, so Draw fills the whole view.
    box->AddChild(new PictureView(BRect(100, 154, 119, 163)));
    return root;
}

// Width and height from a PNG's header chunk.
bool PngSize(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height)
{
    // IHDR must come right after the 8-byte signature and the chunk's 4-byte length, so the type
    // sits at offset 12, the width at 16 and the height at 20; that is why 24 bytes are needed.
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || memcmp(png.data(), kSignature, 8) != 0 || memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    // Reads four bytes as a big-endian value, as PNG stores them.
    auto big32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    *width = big32(16);
    *height = big32(20);
    return true;
}

TEST(PanelRender, WritesThePictureOfTheRootView)
{
    std::unique_ptr<BView> root = SampleTree();
    ScratchDirectory scratch;
    std::string path = scratch.path + "/panel.png";
    std::string error;
    // Without the renderer, a write must still fail and report "unavailable" before the test is
    // skipped.
    if (!PanelRender_Available()) {
        EXPECT_FALSE(PanelRender_WritePng(root.get(), path.c_str(), &error));
        EXPECT_NE(error.find("unavailable"), std::string::npos);
        GTEST_SKIP() << "built without cairo";
    }
    ASSERT_TRUE(PanelRender_WritePng(root.get(), path.c_str(), &error)) << error;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PngSize(ReadWholeFile(path), &width, &height));
    EXPECT_EQ(width, 300u);
    EXPECT_EQ(height, 230u);
    // Setting this variable keeps the PNG by moving it out of the scratch directory.
    if (const char* keep = getenv("KELO_KEEP_PANEL_PNG"))
        std::rename(path.c_str(), keep);

    // A missing directory and a null root must both fail; the first must also leave an error
    // message.
    EXPECT_FALSE(PanelRender_WritePng(root.get(), (scratch.path + "/no/such/dir.png").c_str(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(PanelRender_WritePng(nullptr, path.c_str(), &error));
}

}  // namespace
