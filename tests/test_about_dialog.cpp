// The encoder panel's about picture (the Translation Kit's TIFF reading and
// GraphicView) and its file dialog over the stand-in file panel.
#include <gtest/gtest.h>

#include <AppDefs.h>
#include <Bitmap.h>
#include <DataIO.h>
#include <Encoder.h>
#include <FilePanel.h>
#include <Looper.h>
#include <MenuItem.h>
#include <Message.h>
#include <Path.h>
#include <TranslationUtils.h>
#include <Window.h>

#include <atomic>
#include <dlfcn.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "addons/beos_encoder/FileDialog.h"
#include "addons/beos_encoder/GraphicView.h"
#include "addons/beos_encoder/ModeViews.h"
#include "addons/beos_encoder/VantoxView.h"
#include "be_test_support.h"
#include "encoder_road_support.h"

namespace {

// Decodes a memory copy of an image file through the Translation Kit. The caller owns the bitmap
// returned, and null means the bytes were not decoded.
std::unique_ptr<BBitmap> BitmapOf(const std::vector<uint8_t>& bytes)
{
    BMemoryIO stream(bytes.data(), bytes.size());
    return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmap(&stream));
}

TEST(AboutPicture, DecodesAsFFmpegDoes)
{
    std::vector<uint8_t> tiff = ReadWholeFile(KELO_ABOUT_PICTURE_PATH);
    std::unique_ptr<BBitmap> bitmap = BitmapOf(tiff);
    ASSERT_NE(bitmap, nullptr);
    // Bounds are inclusive: 0-462 by 0-144 is 463 x 145 pixels. Four bytes each with no row
    // padding gives 1852 bytes a row and 268,540 in all.
    EXPECT_EQ(bitmap->Bounds(), BRect(0, 0, 462, 144));
    EXPECT_EQ(bitmap->ColorSpace(), B_RGBA32);
    EXPECT_EQ(bitmap->BytesPerRow(), 463 * 4);

    // The same image from the middle of a stream.
    std::vector<uint8_t> prefixed = tiff;
    // 37 filler bytes ahead of the image, with the stream placed just past them: decoding must
    // start at the stream's current position, not at offset 0.
    prefixed.insert(prefixed.begin(), 37, 0xee);
    BMemoryIO stream(prefixed.data(), prefixed.size());
    stream.Seek(37, SEEK_SET);
    std::unique_ptr<BBitmap> again(BTranslationUtils::GetBitmap(&stream));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(memcmp(again->Bits(), bitmap->Bits(), size_t(bitmap->BitsLength())), 0);

    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string raw = ScratchBase("about") + ".bgra";
    // B_RGBA32 stores each pixel as blue, green, red, alpha in memory, which is ffmpeg's bgra
    // layout. So the raw file must equal Bits() byte for byte, and its size must equal BitsLength.
    std::string command =
        std::string("ffmpeg -nostdin -v error -y -i ") + KELO_ABOUT_PICTURE_PATH + " -f rawvideo -pix_fmt bgra " + raw;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<uint8_t> expected = ReadWholeFile(raw);
    std::remove(raw.c_str());
    ASSERT_EQ(expected.size(), size_t(bitmap->BitsLength()));
    EXPECT_EQ(memcmp(expected.data(), bitmap->Bits(), expected.size()), 0);
}

TEST(AboutPicture, DamagedImagesGiveNoBitmap)
{
    std::vector<uint8_t> tiff = ReadWholeFile(KELO_ABOUT_PICTURE_PATH);
    ASSERT_GT(tiff.size(), 1000u);
    // Cut inside the header, the pixel strips and the directory at the end.
    for (size_t keep : {size_t(0), size_t(3), size_t(8), size_t(200), tiff.size() / 2, tiff.size() - 20}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(tiff.begin(), tiff.begin() + keep);
        EXPECT_EQ(BitmapOf(cut), nullptr);
    }
    std::vector<uint8_t> notTiff = tiff;
    // A TIFF file begins with its byte-order mark, so changing the first byte makes it no TIFF at
    // all. A null stream and a missing file must give null as well.
    notTiff[0] = 'X';
    EXPECT_EQ(BitmapOf(notTiff), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmap(nullptr), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmapFile("/no/such/picture.tiff"), nullptr);
}

// Records the drawing calls of the views it is installed for.
class RecordingPainter : public BViewPainter {
public:
    // Only DrawBitmap records anything. The other calls are no-ops so that a view's background and
    // text drawing do not count.
    void FillRect(const BView*, BRect, rgb_color) override {}
    void StrokeRect(const BView*, BRect, rgb_color) override {}
    void StrokeLine(const BView*, BPoint, BPoint, rgb_color) override {}
    void DrawString(const BView*, const char*, BPoint, const BFont&, rgb_color) override {}
    void DrawBitmap(const BView*, const BBitmap* bitmap, BRect source, BRect destination) override
    {
        bitmaps.push_back(bitmap);
        sources.push_back(source);
        destinations.push_back(destination);
    }
    std::vector<const BBitmap*> bitmaps;
    std::vector<BRect> sources, destinations;
};

TEST(AboutPicture, ViewWithoutResourcesDrawsNothingAtThePictureSize)
{
    // The test program carries no resources: the view says so and goes on.
    testing::internal::CaptureStdout();
    auto view = std::make_unique<GraphicView>(BRect(5, 5, 20, 20));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("add-on name is /"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Failed to find Resources\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Loaded Image"), std::string::npos) << printed;
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_STREQ(view->Name(), "DisplayView");
    // Without a picture the frame still grows by the picture's size: 5 + 462 = 467 and 5 + 144 =
    // 149.
    EXPECT_EQ(view->Frame(), BRect(5, 5, 467, 149));

    RecordingPainter painter;
    BView::SetPainter(&painter);
    view->Draw(view->Bounds());
    BView::SetPainter(nullptr);
    EXPECT_TRUE(painter.bitmaps.empty());

    image_info info;
    ASSERT_EQ(our_image(&info), B_OK);
    char program[PATH_MAX];
    // readlink does not add a terminator, so one is written at the returned length. The buffer is
    // one byte short of PATH_MAX to leave room for it, and a failed call gives an empty string.
    ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    program[length > 0 ? length : 0] = '\0';
    EXPECT_STREQ(info.name, program);
}

TEST(AboutPicture, TheAddOnShowsThePictureFromItsOwnFile)
{
    // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here rather than
    // later. register_encoder runs before instantiate_encoder.
    void* addon = dlopen(KELO_ENCODER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(addon, nullptr) << dlerror();
    auto registerEncoder = reinterpret_cast<register_encoder_func>(dlsym(addon, "register_encoder"));
    auto instantiate = reinterpret_cast<instantiate_encoder_func>(dlsym(addon, "instantiate_encoder"));
    ASSERT_TRUE(registerEncoder && instantiate);
    registerEncoder();
    std::unique_ptr<BPrivate::Encoder> encoder(instantiate());
    ASSERT_NE(encoder, nullptr);

    testing::internal::CaptureStdout();
    std::unique_ptr<BView> panel(encoder->GetParameterView());
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(panel, nullptr);
    std::vector<uint8_t> tiff = ReadWholeFile(KELO_ABOUT_PICTURE_PATH);
    char canonical[PATH_MAX];
    // The resource type is the multi-character constant 'bits' printed as an int32. The id is 1,
    // the name is kelo.about, and the size must equal the TIFF file's, so the add-on must carry
    // exactly that file. realpath gives the canonical path the add-on prints.
    std::string expected = std::string("add-on name is ") + realpath(KELO_ENCODER_PATH, canonical) + "\n" +
                           "Found a Resource " + std::to_string(int32('bits')) + ", 1, kelo.about, " +
                           std::to_string(tiff.size()) + "\nLoaded Image\n";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;

    // The view takes the picture's size and draws the picture where asked.
    BView* about = panel->FindView("DisplayView");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->Bounds(), BRect(0, 0, 462, 144));
    RecordingPainter painter;
    BView::SetPainter(&painter);
    about->Draw(BRect(10, 20, 30, 40));
    BView::SetPainter(nullptr);
    ASSERT_EQ(painter.bitmaps.size(), 1u);
    // The source and destination rectangles equal the update rectangle, so only the part asked for
    // is copied, at the same place.
    EXPECT_EQ(painter.sources[0], BRect(10, 20, 30, 40));
    EXPECT_EQ(painter.destinations[0], BRect(10, 20, 30, 40));
    const BBitmap* shown = painter.bitmaps[0];
    std::unique_ptr<BBitmap> decoded = BitmapOf(tiff);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(shown->Bounds(), decoded->Bounds());
    EXPECT_EQ(memcmp(shown->Bits(), decoded->Bits(), size_t(decoded->BitsLength())), 0);

    // The view and the encoder part in either order (the panel is freed first
    // here, as a host's window closes before it deletes the encoder).
    panel.reset();
    encoder.reset();
    // The add-on is closed only after both objects are gone, because their destructors run code
    // that lives inside it.
    dlclose(addon);
}

// The person at the file panel, for one test.
class ScriptedPanel {
public:
    ScriptedPanel(BFilePanel::Answer::Action action, const std::string& path)
    {
        // The hook runs each time a panel is shown. It records what the panel was opened with and
        // then returns the scripted answer. It captures this, so the ScriptedPanel must outlive
        // every panel shown in its scope.
        BFilePanel::SetAnswerHook([this, action, path](BFilePanel* panel) {
            shown++;
            title = panel->Window()->Title();
            flavours = panel->NodeFlavors();
            saveText = panel->SaveText();
            entry_ref directory;
            hasDirectory = panel->GetPanelDirectory(&directory) == B_OK;
            if (hasDirectory)
                startDirectory = BPath(&directory).Path() ? BPath(&directory).Path() : "";
            return BFilePanel::Answer{action, path};
        });
    }
    // Clears the hook, so that a panel shown after this object is gone does not call into freed
    // memory.
    ~ScriptedPanel() { BFilePanel::SetAnswerHook(nullptr); }
    int shown = 0;
    std::string title, saveText, startDirectory;
    uint32 flavours = 0;
    bool hasDirectory = false;
};

std::string PathOf(const BEntry& entry)
{
    BPath path;
    // Gives an empty string when the entry has no path, so failed choices compare unequal to any
    // real path.
    return entry.GetPath(&path) == B_OK ? path.Path() : "";
}

TEST(FileDialog, ReturnsTheChoiceOrAnEmptyEntryPromptly)
{
    ScratchDirectory scratch;
    // HOME points at the scratch directory. The expectations below show "/boot/home/kelopasslog"
    // opening the panel at scratch/kelopasslog.
    ScopedHome home(scratch.path);
    std::string log = scratch.path + "/pass.log";
    WriteWholeFile(log, {1});
    {
        ScriptedPanel person(BFilePanel::Answer::kChoose, log);
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<BEntry> entry(FileDialog::OpenDialog("Select a File", "/boot/home/kelopasslog", 1));
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->InitCheck(), B_OK);
        EXPECT_EQ(PathOf(*entry), log);
        EXPECT_EQ(person.shown, 1);
        EXPECT_EQ(person.title, "Select a File");
        EXPECT_EQ(person.flavours, 1u);
        EXPECT_EQ(person.startDirectory, scratch.path + "/kelopasslog");
        // The looper's answer wakes the caller at once, not after a poll or two.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 500);
        // -1 shows the dialog's semaphore is gone once it returns.
        EXPECT_EQ(dialog_sem, -1);
    }
    {
        ScriptedPanel person(BFilePanel::Answer::kCancel, "");
        std::unique_ptr<BEntry> entry(FileDialog::OpenDialog("Select a File", log.c_str(), 1));
        ASSERT_NE(entry, nullptr);
        // A cancel still returns an entry, but one that is not initialised, so the caller checks
        // InitCheck rather than null.
        EXPECT_NE(entry->InitCheck(), B_OK);
    }
    {
        // A start the panel cannot resolve is the home directory; a choice
        // that no longer resolves is no choice.
        ScriptedPanel person(BFilePanel::Answer::kChoose, "/no/such/dir/file");
        // A null title becomes "Open".
        std::unique_ptr<BEntry> entry(FileDialog::OpenDialog(nullptr, "/no/such/dir/log", 1));
        EXPECT_NE(entry->InitCheck(), B_OK);
        EXPECT_EQ(person.startDirectory, scratch.path);
        EXPECT_EQ(person.title, "Open");
    }
    {
        ScriptedPanel person(BFilePanel::Answer::kChoose, log);
        // A null start directory leaves the panel with no directory at all.
        std::unique_ptr<BEntry> entry(FileDialog::OpenDialog(nullptr, nullptr, 1));
        EXPECT_FALSE(person.hasDirectory);
        EXPECT_EQ(PathOf(*entry), log);
    }
    {
        ScriptedPanel person(BFilePanel::Answer::kSave, scratch.path + "/new.log");
        std::unique_ptr<BEntry> entry(FileDialog::SaveDialog("Save", scratch.path.c_str(), "proposed.log"));
        EXPECT_EQ(person.saveText, "proposed.log");
        EXPECT_EQ(entry->InitCheck(), B_OK);
        EXPECT_EQ(PathOf(*entry), scratch.path + "/new.log");
        // A save answer names a file that need not exist yet, and the dialog does not create it.
        EXPECT_FALSE(entry->Exists());
    }
}

// The dual-pass panels' "..." button: the chosen file's path goes into the
// log text, a cancel leaves the text as it was.
TEST(FileDialog, DualPassPanelsTakeTheChosenLog)
{
    ScratchDirectory scratch;
    ScopedHome home(scratch.path);
    std::string log = scratch.path + "/chosen.log";
    testing::internal::CaptureStdout();
    // Standard output is captured so the view's start-up messages do not mix with the test output.
    BWindow* window = new BWindow(BRect(0, 0, 499, 899), "Encoder settings", B_TITLED_WINDOW, 0);
    VantoxView* view = new VantoxView(BRect(0, 0, 485, 0), "The View", 0, B_NAVIGABLE);
    window->AddChild(view);
    BasicView* basic = view->Basic();
    struct Case {
        const char* mode;
        BTextControl* text;
        BButton* button;
    } cases[] = {
        {"Dual Pass - First Pass", basic->FirstPass()->FileText(), basic->FirstPass()->FileButton()},
        {"Dual Pass - Second Pass", basic->SecondPass()->FileText(), basic->SecondPass()->FileButton()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mode);
        BMenuItem* item = basic->ModeMenu()->FindItem(test.mode);
        ASSERT_NE(item, nullptr);
        // Marking and invoking the mode item brings up that pass's panel, so its button and text
        // control are the live ones.
        item->SetMarked(true);
        item->Invoke();
        {
            ScriptedPanel person(BFilePanel::Answer::kCancel, "");
            test.button->Invoke();
            EXPECT_EQ(person.shown, 1);
            EXPECT_EQ(person.title, "Select a File");
            EXPECT_EQ(person.startDirectory, scratch.path + "/kelopasslog");
            // A cancel leaves the default log path in place.
            EXPECT_STREQ(test.text->Text(), "/boot/home/kelopasslog");
        }
        {
            ScriptedPanel person(BFilePanel::Answer::kChoose, log);
            test.button->Invoke();
            EXPECT_EQ(test.text->Text(), log);
            EXPECT_EQ(view->GetDualPassFileName(), log);
        }
    }
    // BWindow::Quit must be called with the window locked. It also frees the window and the views
    // it holds, so they are not deleted here.
    window->Lock();
    window->Quit();
    testing::internal::GetCapturedStdout();
}

// A looper that keeps the codes of the messages it was sent.
class MessageLog : public BLooper {
public:
    // The looper does not own the vector. MessageReceived runs on the looper's thread while the
    // test reads, hence the mutex.
    explicit MessageLog(std::vector<uint32>* log) : BLooper("log"), fLog(log) {}
    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> guard(fLock);
        fLog->push_back(message->what);
    }
    std::vector<uint32> Codes()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return *fLog;
    }

private:
    std::mutex fLock;
    std::vector<uint32>* fLog;
};

TEST(FilePanel, EveryCloseTellsTheTarget)
{
    ScratchDirectory scratch;
    std::string file = scratch.path + "/chosen";
    WriteWholeFile(file, {});
    struct Case {
        BFilePanel::Answer::Action action;
        std::string path;
        // A close with no answer still sends B_CANCEL, as does destruction of an open panel. After
        // a choose or save answer, B_CANCEL follows the answer's own message.
        bool hide;  // the panel is hidden before it is destroyed
        std::vector<uint32> expected;
    } cases[] = {
        {BFilePanel::Answer::kChoose, file, false, {B_REFS_RECEIVED, B_CANCEL}},
        {BFilePanel::Answer::kSave, file, false, {B_SAVE_REQUESTED, B_CANCEL}},
        {BFilePanel::Answer::kCancel, "", false, {B_CANCEL}},
        {BFilePanel::Answer::kNothing, "", false, {B_CANCEL}},  // destroyed while open
        {BFilePanel::Answer::kNothing, "", true, {B_CANCEL}},   // closed without an answer
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(int(test.action));
        // The hook holds test by reference, which is safe only inside this iteration. It is
        // cleared after the loop.
        BFilePanel::SetAnswerHook([&test](BFilePanel*) { return BFilePanel::Answer{test.action, test.path}; });
        std::vector<uint32> codes;
        MessageLog* looper = new MessageLog(&codes);
        looper->Run();
        BMessenger target(looper, looper);
        auto panel = std::make_unique<BFilePanel>(B_OPEN_PANEL, &target);
        panel->Show();
        if (test.hide)
            panel->Hide();
        panel.reset();
        // Quit handles what was posted before it.
        looper->Lock();
        // Quit frees the looper, so the codes are read from the local vector, not through Codes().
        looper->Quit();
        EXPECT_EQ(codes, test.expected);
    }
    BFilePanel::SetAnswerHook(nullptr);
}

TEST(FilePanel, ReferencesTravelInMessages)
{
    ScratchDirectory scratch;
    entry_ref ref;
    ASSERT_EQ(BEntry((scratch.path + "/x").c_str()).GetRef(&ref), B_OK);
    BMessage message(B_REFS_RECEIVED);
    ASSERT_EQ(message.AddRef("refs", &ref), B_OK);
    entry_ref back;
    ASSERT_EQ(message.FindRef("refs", &back), B_OK);
    EXPECT_EQ(back, ref);
    // Only one ref was added, so index 1 fails, and so does a name never added.
    EXPECT_NE(message.FindRef("refs", 1, &back), B_OK);
    EXPECT_NE(message.FindRef("other", &back), B_OK);
    // A field without the name's terminator is refused, not overread.
    uint8_t flat[20] = {0};
    // The 20-byte field ends in four 'a' bytes with no zero after them, so a name read up to its
    // terminator would run off the field's end. FindRef must refuse it with B_BAD_DATA.
    memset(flat + 16, 'a', 4);
    message.AddData("bad", B_REF_TYPE, flat, sizeof(flat));
    EXPECT_EQ(message.FindRef("bad", &back), B_BAD_DATA);
}

}  // namespace
