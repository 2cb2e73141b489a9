// The encoder's settings panel: the getters against the controls in every
// mode, the fallbacks without pages, every message handler, the "Default"
// button, typed input that is corrected, and the encoder reading the panel
// (also after the host deleted it). The panel lives in an unrun stand-in
// window, so each control's message is handled before the call returns.
#include <gtest/gtest.h>

#include <Window.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "addons/beos_encoder/PanelMessages.h"
#include "addons/beos_encoder/VantoxView.h"
#include "core/VantoParams.h"

namespace {

// What a person does to a control: change it, and the control sends.
void Choose(BMenu* menu, const char* label)
{
    // A failed ASSERT here returns only from this helper, so the calling test goes on with the
    // failure recorded and the menu left unchanged.
    BMenuItem* item = menu->FindItem(label);
    ASSERT_NE(item, nullptr) << label;
    // The item is marked before it sends, so a handler that reads the menu's marked item during
    // the message already sees this choice.
    item->SetMarked(true);
    item->Invoke();
}

void Slide(BSlider* slider, int32 value)
{
    // SetValue alone sends nothing; only Invoke posts the slider's message, which is what the
    // pulse test relies on when it moves a slider quietly.
    slider->SetValue(value);
    slider->Invoke();
}

void Type(BTextControl* field, const char* text)
{
    // After Invoke the handler may rewrite the field, so the field's Text afterwards shows the
    // corrected input, not what was typed.
    field->SetText(text);
    field->Invoke();
}

void Tick(BCheckBox* box, bool on)
{
    box->SetValue(on ? B_CONTROL_ON : B_CONTROL_OFF);
    box->Invoke();
}

class Panel : public testing::Test {
protected:
    // Each test gets a fresh window and panel, and no test depends on another test's state.
    void SetUp() override
    {
        // The panel prints its sizes; gtest's own lines are caught too and
        // shown again when a test fails.
        testing::internal::CaptureStdout();
        // The window is never Run, so it has no message loop of its own and each Invoke is handled
        // synchronously, as the opening note says.
        window = new BWindow(BRect(0, 0, 499, 899), "Encoder settings", B_TITLED_WINDOW, 0);
        // Height 0 is given on purpose: the panel sizes its pages itself, which the first test
        // checks against fixed heights and the 485 width.
        view = new VantoxView(BRect(0, 0, 485, 0), "The View", 0, B_NAVIGABLE);
        window->AddChild(view);
    }
    void TearDown() override
    {
        // The window is null when a test has already quit it itself; Quit needs the lock and
        // deletes the window together with every view in it, the panel included.
        if (window != nullptr) {
            window->Lock();
            window->Quit();
        }
        // Output is captured for every test but printed only when the test failed, so passing runs
        // stay quiet.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stdout);
    }

    BasicView* Basic() { return view->Basic(); }
    AdvancedView* Advanced() { return view->Advanced(); }

    BWindow* window = nullptr;
    VantoxView* view = nullptr;
};

TEST_F(Panel, NewPanelShowsTheAverageBitratePanelWithItsStartValues)
{
    // A new panel opens on the basic page in mode 1, which the mode table below names "Single Pass
    // - Average Bitrate".
    EXPECT_EQ(view->ShownPage(), Basic());
    EXPECT_EQ(Basic()->ShownPanel(), Basic()->Average());
    EXPECT_EQ(view->GetEncoderMode(), 1);
    EXPECT_EQ(view->GetConstantQuality(), 3);
    // 153600 is 150 << 10, matching the 150 that the rate fields and sliders show after "Default".
    EXPECT_EQ(view->GetABRDataRate(), 153600u);
    EXPECT_EQ(view->GetABRMaxQuality(), 2);
    EXPECT_EQ(view->GetABRMinQuality(), 22);
    EXPECT_EQ(view->GetCBRDataRate(), 153600u);
    EXPECT_EQ(view->GetCBRMaxQuality(), 2);
    EXPECT_EQ(view->GetCBRMinQuality(), 22);
    // The file name is answered only in the two dual-pass modes (2 and 3), as the mode test checks
    // for each item.
    EXPECT_EQ(view->GetDualPassFileName(), "");  // not a dual-pass mode
    EXPECT_FALSE(view->GetDualPassUseFastFirstPass());
    EXPECT_EQ(view->GetDualPassQualityGoal(), 0);
    EXPECT_EQ(view->GetDualPassSuppressLastFrames(), 0);
    EXPECT_EQ(view->GetDualPassSuppressPercentage(), 25);
    EXPECT_EQ(view->GetDualPassDataRate(), 153600u);
    EXPECT_EQ(view->GetMaxKeyFrameSpan(), 300);
    EXPECT_EQ(view->GetSpeedvsQuality(), 3);
    EXPECT_EQ(view->GetQuantizerType(), 0);
    EXPECT_FALSE(view->GetUseBFrames());
    EXPECT_FALSE(view->GetQuarterPixelMotion());
    EXPECT_FALSE(view->GetAdaptiveQuantization());
    int32 width = 0, height = 0;
    // GetPAR returns the aspect code and fills in both sides; code 1 is "Square Pixels", 1:1.
    EXPECT_EQ(view->GetPAR(&width, &height), 1);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    // The quality slider maps value v to QP 24 - v, so the start QP of 3 means the slider sits at
    // 21.
    EXPECT_STREQ(Basic()->Quality()->Status()->Text(), "QP 3 = 95%");
    // The rate panels map slider value v to QP 32 - v: the maximum slider starts at 30 (QP 2), the
    // minimum at 10 (QP 22).
    EXPECT_STREQ(Basic()->Average()->MaxStatus()->Text(), "QP 2 = 100%");
    EXPECT_STREQ(Basic()->Average()->MinStatus()->Text(), "QP 22 = 10%");
    // The panel heights, and every page inside the root's box.
    EXPECT_EQ(Basic()->Quality()->Bounds().Height(), 160);
    EXPECT_EQ(Basic()->Average()->Bounds().Height(), 360);
    EXPECT_EQ(Basic()->FirstPass()->Bounds().Height(), 250);
    // Only a lower bound for the second-pass panel, unlike the exact heights of the others.
    EXPECT_GE(Basic()->SecondPass()->Bounds().Height(), 370);
    EXPECT_EQ(Advanced()->Bounds().Height(), 290);
    EXPECT_EQ(view->Bounds().Width(), 485);
}

TEST_F(Panel, WithoutPagesOrControlsTheGettersAnswerTheirFallbacks)
{
    // An empty archive builds each view without its pages or controls, so every getter must fall
    // back to a fixed answer.
    BMessage archive;
    VantoxView root(&archive);
    BasicView basic(&archive);
    AdvancedView advanced(&archive);
    // Both the root and the basic page fall back to mode 1, the same as a new panel.
    EXPECT_EQ(root.GetEncoderMode(), 1);
    EXPECT_EQ(basic.GetEncoderMode(), 1);
    // The loop runs the same checks twice: with b null the lambda calls the root's getter,
    // otherwise the basic page's getter, through member pointers.
    for (const BasicView* b : {static_cast<const BasicView*>(nullptr), static_cast<const BasicView*>(&basic)}) {
        // The root's answers, then the basic page's own.
        auto get = [&](auto fromRoot, auto fromBasic) { return b ? (b->*fromBasic)() : (root.*fromRoot)(); };
        // Several fallbacks differ from a new panel's start values: constant quality 4 instead of
        // 3, quality goal 1 instead of 0, suppress percentage 0 instead of 25.
        EXPECT_EQ(get(&VantoxView::GetConstantQuality, &BasicView::GetConstantQuality), 4);
        EXPECT_EQ(get(&VantoxView::GetABRDataRate, &BasicView::GetABRDataRate), 153600u);
        EXPECT_EQ(get(&VantoxView::GetCBRDataRate, &BasicView::GetCBRDataRate), 153600u);
        EXPECT_EQ(get(&VantoxView::GetABRMaxQuality, &BasicView::GetABRMaxQuality), 2);
        EXPECT_EQ(get(&VantoxView::GetCBRMaxQuality, &BasicView::GetCBRMaxQuality), 2);
        EXPECT_EQ(get(&VantoxView::GetABRMinQuality, &BasicView::GetABRMinQuality), 22);
        EXPECT_EQ(get(&VantoxView::GetCBRMinQuality, &BasicView::GetCBRMinQuality), 22);
        EXPECT_EQ(get(&VantoxView::GetDualPassFileName, &BasicView::GetDualPassFileName), "");
        EXPECT_EQ(get(&VantoxView::GetDualPassUseFastFirstPass, &BasicView::GetDualPassUseFastFirstPass), false);
        EXPECT_EQ(get(&VantoxView::GetDualPassQualityGoal, &BasicView::GetDualPassQualityGoal), 1);
        EXPECT_EQ(get(&VantoxView::GetDualPassSuppressLastFrames, &BasicView::GetDualPassSuppressLastFrames), 0);
        EXPECT_EQ(get(&VantoxView::GetDualPassSuppressPercentage, &BasicView::GetDualPassSuppressPercentage), 0);
        EXPECT_EQ(get(&VantoxView::GetDualPassDataRate, &BasicView::GetDualPassDataRate), 153600u);
    }
    for (const AdvancedView* a : {static_cast<const AdvancedView*>(nullptr), static_cast<const AdvancedView*>(&advanced)}) {
        auto get = [&](auto fromRoot, auto fromPage) { return a ? (a->*fromPage)() : (root.*fromRoot)(); };
        EXPECT_EQ(get(&VantoxView::GetMaxKeyFrameSpan, &AdvancedView::GetMaxKeyFrameSpan), 300);
        EXPECT_EQ(get(&VantoxView::GetSpeedvsQuality, &AdvancedView::GetSpeedvsQuality), 3);
        EXPECT_EQ(get(&VantoxView::GetQuantizerType, &AdvancedView::GetQuantizerType), 0);
        EXPECT_EQ(get(&VantoxView::GetUseBFrames, &AdvancedView::GetUseBFrames), false);
        EXPECT_EQ(get(&VantoxView::GetQuarterPixelMotion, &AdvancedView::GetQuarterPixelMotion), false);
        EXPECT_EQ(get(&VantoxView::GetAdaptiveQuantization, &AdvancedView::GetAdaptiveQuantization), false);
        int32 width = -1, height = -1;
        // Without controls GetPAR returns 0 and must not write through the pointers, which the -1
        // start values detect.
        EXPECT_EQ(a ? a->GetPAR(&width, &height) : root.GetPAR(&width, &height), 0);
        EXPECT_EQ(width, -1);  // untouched
        EXPECT_EQ(height, -1);
    }
    // Messages to a page without controls go to the base and change nothing.
    for (uint32 what : {kMsgShowAdvanced, kMsgDefaults, kMsgModeQuality, kMsgRateText, kMsgKeyFrameSpan}) {
        // The same message goes to all three views; none of them has controls to update, so each
        // must pass it on without dereferencing anything.
        BMessage message(what);
        root.MessageReceived(&message);
        basic.MessageReceived(&message);
        advanced.MessageReceived(&message);
    }
    // Even kMsgShowAdvanced leaves the root without a shown page.
    EXPECT_EQ(root.ShownPage(), nullptr);
}

TEST_F(Panel, ModeItemsShowTheirPanelAndSetTheEncoderMode)
{
    // Each row pairs a menu label with the mode number the getter must report and a function that
    // picks the panel that mode should show.
    const struct {
        const char* item;
        int32 mode;
        BView* (*panel)(BasicView*);
    } modes[] = {
        {"Single Pass - Constant Quality", 0, [](BasicView* b) -> BView* { return b->Quality(); }},
        {"Dual Pass - First Pass", 2, [](BasicView* b) -> BView* { return b->FirstPass(); }},
        {"Dual Pass - Second Pass", 3, [](BasicView* b) -> BView* { return b->SecondPass(); }},
        {"Single Pass - Constant Bitrate", 4, [](BasicView* b) -> BView* { return b->Constant(); }},
        {"Single Pass - Average Bitrate", 1, [](BasicView* b) -> BView* { return b->Average(); }},
    };
    // The names are set without the fields' messages; the getter still reads them, but only in the
    // mode that owns the field.
    Basic()->FirstPass()->FileText()->SetText("/tmp/first.log");
    Basic()->SecondPass()->FileText()->SetText("/tmp/second.log");
    // The list ends on the average-bitrate item, so the panel is back in its start mode when the
    // loop is done.
    for (const auto& m : modes) {
        Choose(Basic()->ModeMenu(), m.item);
        EXPECT_EQ(view->GetEncoderMode(), m.mode) << m.item;
        BView* panel = m.panel(Basic());
        EXPECT_EQ(Basic()->ShownPanel(), panel) << m.item;
        // A shown panel must be attached both to a parent and to the fixture's window, not only
        // marked as shown.
        EXPECT_NE(panel->Parent(), nullptr) << m.item;
        EXPECT_EQ(panel->Window(), window) << m.item;
        // Mode 2 reads the first-pass field and mode 3 the second-pass field; every other mode
        // reports an empty name.
        EXPECT_EQ(view->GetDualPassFileName(),
                  m.mode == 2 ? "/tmp/first.log" : m.mode == 3 ? "/tmp/second.log" : "")
            << m.item;
    }
    // Only the shown panel is in the box; the others keep their values.
    EXPECT_EQ(Basic()->Quality()->Parent(), nullptr);
    EXPECT_STREQ(Basic()->FirstPass()->FileText()->Text(), "/tmp/first.log");

    Choose(view->OptionsMenu(), "Advanced Options");
    EXPECT_EQ(view->ShownPage(), Advanced());
    EXPECT_EQ(Basic()->Parent(), nullptr);
    // The hidden basic page, now detached, still answers the encoder mode.
    EXPECT_EQ(view->GetEncoderMode(), 1);  // the basic page answers while hidden
    // Choosing the already shown page again keeps it shown and does not toggle.
    Choose(view->OptionsMenu(), "Advanced Options");
    EXPECT_EQ(view->ShownPage(), Advanced());
    Choose(view->OptionsMenu(), "Basic Options");
    EXPECT_EQ(view->ShownPage(), Basic());
    // Switching back detaches the advanced page, so only one page is in the root at a time.
    EXPECT_EQ(Advanced()->Parent(), nullptr);
}

TEST_F(Panel, QualitySlidersGiveTheirQPAndStatus)
{
    CQView* cq = Basic()->Quality();
    Choose(Basic()->ModeMenu(), "Single Pass - Constant Quality");
    const struct {
        int32 value;
        int32 qp;
        const char* status;
    } quantizer[] = {{2, 22, "QP 22 = 10%"}, {22, 2, "QP 2 = 100%"}, {12, 12, "QP 12 = 50%"}};
    for (const auto& q : quantizer) {
        Slide(cq->Quantizer(), q.value);
        EXPECT_EQ(view->GetConstantQuality(), q.qp);
        EXPECT_STREQ(cq->Status()->Text(), q.status);
    }

    for (RatePanelView* rate : {static_cast<RatePanelView*>(Basic()->Average()),
                                static_cast<RatePanelView*>(Basic()->Constant())}) {
        const bool average = rate == Basic()->Average();
        Choose(Basic()->ModeMenu(), average ? "Single Pass - Average Bitrate" : "Single Pass - Constant Bitrate");
        auto maxQP = [&] { return average ? view->GetABRMaxQuality() : view->GetCBRMaxQuality(); };
        auto minQP = [&] { return average ? view->GetABRMinQuality() : view->GetCBRMinQuality(); };
        // 31 is past the slider's limit, so the slider stays at 30 and the QP stays at 2 (32 -
        // 30).
        Slide(rate->MaxQualitySlider(), 31);
        EXPECT_EQ(maxQP(), 2);
        Slide(rate->MaxQualitySlider(), 30);
        EXPECT_EQ(maxQP(), 2);
        // Maximum quality below the minimum: the minimum moves under it.
        Slide(rate->MaxQualitySlider(), 5);
        EXPECT_EQ(rate->MinQualitySlider()->Value(), 4);
        EXPECT_EQ(maxQP(), 27);
        EXPECT_EQ(minQP(), 28);
        EXPECT_STREQ(rate->MaxStatus()->Text(), "QP 27 = 4%");
        EXPECT_STREQ(rate->MinStatus()->Text(), "QP 28 = 3%");
        // The minimum slider's own message keeps the order too.
        rate->MinQualitySlider()->SetValue(20);
        rate->MinQualitySlider()->Invoke();
        EXPECT_EQ(rate->MinQualitySlider()->Value(), 4);
        // Sliders hold their limits, so no QP beyond 31 reaches the encoder.
        Slide(rate->MinQualitySlider(), 0);
        EXPECT_EQ(rate->MinQualitySlider()->Value(), 1);
        EXPECT_EQ(minQP(), 31);
    }
}

TEST_F(Panel, RateTextsAndSlidersFollowEachOtherAndTypedRatesAreHeldInRange)
{
    // Typed rates are in units of 1024 bytes per second: the text 800 becomes 819200. Each row
    // gives what the field shows afterwards, where the slider lands, and whether a note appears.
    const struct {
        const char* typed;
        const char* shown;
        int32 slider;
        uint32 textRate;  // bytes per second from the text
        bool note;
    } cases[] = {
        {"0", "1", 1, 1024, true},
        {"800", "800", 500, 819200, false},
        {"-5", "1", 1, 1024, true},
        {"abc", "1", 1, 1024, true},
        {"99999999999", "2097151", 500, 2097151u << 10, true},
        {"321xyz", "321", 321, 321u << 10, false},
    };
    struct Page {
        const char* mode;
        BSlider* slider;
        BTextControl* text;
        BStringView* note;
        uint32 (VantoxView::*rate)() const;
        // The second pass takes its rate from the slider rather than the text, so typing 800 there
        // gives 500 << 10 and not 819200.
        bool rateFromSlider;
    } pages[] = {
        {"Single Pass - Average Bitrate", Basic()->Average()->RateSlider(), Basic()->Average()->RateText(), Basic()->Average()->Note(),
         &VantoxView::GetABRDataRate, false},
        {"Single Pass - Constant Bitrate", Basic()->Constant()->RateSlider(), Basic()->Constant()->RateText(), Basic()->Constant()->Note(),
         &VantoxView::GetCBRDataRate, false},
        {"Dual Pass - Second Pass", Basic()->SecondPass()->RateSlider(), Basic()->SecondPass()->RateText(), Basic()->SecondPass()->RateNote(),
         &VantoxView::GetDualPassDataRate, true},
    };
    for (const Page& page : pages) {
        Choose(Basic()->ModeMenu(), page.mode);
        for (const auto& c : cases) {
            Type(page.text, c.typed);
            EXPECT_STREQ(page.text->Text(), c.shown) << c.typed;
            EXPECT_EQ(page.slider->Value(), c.slider) << c.typed;
            // For example "800" on the average page gives 800 << 10 = 819200, but on the
            // second-pass page gives 500 << 10 = 512000, because its slider stopped at 500.
            EXPECT_EQ((view->*page.rate)(), page.rateFromSlider ? uint32(c.slider) << 10 : c.textRate) << c.typed;
            EXPECT_EQ(*page.note->Text() != '\0', c.note) << c.typed;
        }
        // The link also runs the other way: a slider message writes its value into the text field.
        Slide(page.slider, 222);
        EXPECT_STREQ(page.text->Text(), "222");
    }
    // A rate the host set without the field's message is still read in range.
    Basic()->Average()->RateText()->SetText("-40");
    // -40 never passed through the field's handler, yet the getter still clamps it to 1, giving
    // 1024.
    EXPECT_EQ(view->GetABRDataRate(), 1024u);
}

TEST_F(Panel, TypedCountsBecomePlainNumbersAndNegativeOnesAreRefused)
{
    DualPassTwoView* second = Basic()->SecondPass();
    // Each row is a typed count, what the field shows after correction, the value the getter
    // returns, and whether the field's page shows a refusal note.
    const struct {
        BTextControl* field;
        const char* typed;
        const char* shown;
        int32 (VantoxView::*get)() const;
        int32 value;
        BStringView* note;
        bool refused;
    } cases[] = {
        {second->SuppressText(), "12abc", "12", &VantoxView::GetDualPassSuppressLastFrames, 12, second->Note(), false},
        {second->SuppressText(), "-3", "0", &VantoxView::GetDualPassSuppressLastFrames, 0, second->Note(), true},
        {Advanced()->KeyFrameSpan(), "abc", "0", &VantoxView::GetMaxKeyFrameSpan, 0, Advanced()->Note(), false},
        {Advanced()->KeyFrameSpan(), " 250 frames", "250", &VantoxView::GetMaxKeyFrameSpan, 250, Advanced()->Note(),
         false},
        {Advanced()->KeyFrameSpan(), "-7", "0", &VantoxView::GetMaxKeyFrameSpan, 0, Advanced()->Note(), true},
        {Advanced()->KeyFrameSpan(), "4294967296", "2147483647", &VantoxView::GetMaxKeyFrameSpan, INT32_MAX,
         Advanced()->Note(), false},
    };
    Choose(Basic()->ModeMenu(), "Dual Pass - Second Pass");
    for (const auto& c : cases) {
        // The key frame field is on the advanced page, so that page is shown first; choosing it
        // again for later rows keeps it shown.
        if (c.field == Advanced()->KeyFrameSpan())
            Choose(view->OptionsMenu(), "Advanced Options");
        Type(c.field, c.typed);
        EXPECT_STREQ(c.field->Text(), c.shown) << c.typed;
        EXPECT_EQ((view->*c.get)(), c.value) << c.typed;
        EXPECT_EQ(*c.note->Text() != '\0', c.refused) << c.typed;
    }
    // An emptied log name is pointed out before the encoder refuses it.
    Choose(view->OptionsMenu(), "Basic Options");
    Choose(Basic()->ModeMenu(), "Dual Pass - First Pass");
    Type(Basic()->FirstPass()->FileText(), "");
    // An empty log name produces a note at once, and a non-empty name clears it again.
    EXPECT_STRNE(Basic()->FirstPass()->Note()->Text(), "");
    Type(Basic()->FirstPass()->FileText(), "/tmp/log");
    EXPECT_STREQ(Basic()->FirstPass()->Note()->Text(), "");
}

TEST_F(Panel, AdvancedMenusAndSpeedGiveTheirCodes)
{
    const struct {
        const char* item;
        int32 code, width, height;
    } aspects[] = {
        {"Square Pixels", 1, 1, 1}, {"PAL 4:3", 2, 4, 3},        {"PAL 16:9", 4, 16, 9},
        {"NTSC 4:3", 3, 4, 3},      {"NTSC 16:9", 5, 16, 9},     {"SVCD PAL 4:3", 6, 4, 3},
        {"SVCD PAL 16:9", 8, 16, 9}, {"SVCD NTSC 4:3", 7, 4, 3}, {"SVCD NTSC 16:9", 9, 16, 9},
    };
    Choose(view->OptionsMenu(), "Advanced Options");
    for (const auto& a : aspects) {
        Choose(Advanced()->AspectMenu(), a.item);
        int32 width = 0, height = 0;
        EXPECT_EQ(view->GetPAR(&width, &height), a.code) << a.item;
        EXPECT_EQ(width, a.width) << a.item;
        EXPECT_EQ(height, a.height) << a.item;
        // The marked item follows each choice, so the menu's marked item and the reported code
        // agree.
        EXPECT_EQ(Advanced()->AspectMenu()->FindMarked()->Label(), std::string(a.item));
    }
    Choose(Advanced()->QuantizerMenu(), "MPEG (ASP)");
    EXPECT_EQ(view->GetQuantizerType(), 1);
    Choose(Advanced()->QuantizerMenu(), "H263");
    EXPECT_EQ(view->GetQuantizerType(), 0);
    // Speed positions 1 to 5 are reported as 0 to 4.
    for (int32 position = 1; position <= 5; position++) {
        Slide(Advanced()->Speed(), position);
        EXPECT_EQ(view->GetSpeedvsQuality(), position - 1);
    }
    Tick(Advanced()->BFrames(), true);
    Tick(Advanced()->QuarterPel(), true);
    EXPECT_TRUE(view->GetUseBFrames());
    EXPECT_TRUE(view->GetQuarterPixelMotion());
    EXPECT_FALSE(view->GetAdaptiveQuantization());
}

TEST_F(Panel, DefaultResetsTheValuesButKeepsThePageTheModeAndTheMenus)
{
    // Every control gets a non-start value first, so the checks after "Default" can tell which
    // ones were reset.
    Choose(Basic()->ModeMenu(), "Single Pass - Constant Quality");
    Slide(Basic()->Quality()->Quantizer(), 5);
    Choose(Basic()->ModeMenu(), "Single Pass - Average Bitrate");
    Type(Basic()->Average()->RateText(), "800");
    Slide(Basic()->Average()->MaxQualitySlider(), 12);
    Choose(Basic()->ModeMenu(), "Single Pass - Constant Bitrate");
    Slide(Basic()->Constant()->MinQualitySlider(), 25);
    Choose(Basic()->ModeMenu(), "Dual Pass - First Pass");
    Type(Basic()->FirstPass()->FileText(), "/tmp/a");
    Tick(Basic()->FirstPass()->FastFirstPass(), true);
    Choose(Basic()->ModeMenu(), "Dual Pass - Second Pass");
    DualPassTwoView* second = Basic()->SecondPass();
    Type(second->FileText(), "/tmp/b");
    // -9 is refused and leaves a note, and "Default" must clear that note as well.
    Type(second->SuppressText(), "-9");
    Slide(second->SuppressionSlider(), 80);
    Slide(second->RateSlider(), 400);
    Choose(second->GoalMenu(), "Constant Bitrate");
    Choose(view->OptionsMenu(), "Advanced Options");
    Type(Advanced()->KeyFrameSpan(), "12");
    Tick(Advanced()->BFrames(), true);
    Tick(Advanced()->QuarterPel(), true);
    Tick(Advanced()->AdaptiveQuantization(), true);
    Slide(Advanced()->Speed(), 1);
    Choose(Advanced()->QuantizerMenu(), "MPEG (ASP)");
    Choose(Advanced()->AspectMenu(), "NTSC 4:3");

    // The button's message is handled synchronously, like every other control's message here.
    view->DefaultButton()->Invoke();

    // The shown page, the mode and its panel are kept, and so are the quantizer and aspect menus
    // below; the values are reset.
    EXPECT_EQ(view->ShownPage(), Advanced());
    EXPECT_EQ(view->GetEncoderMode(), 3);
    EXPECT_EQ(Basic()->ShownPanel(), second);
    EXPECT_EQ(view->GetConstantQuality(), 3);
    EXPECT_STREQ(Basic()->Quality()->Status()->Text(), "QP 3 = 95%");
    for (RatePanelView* rate : {static_cast<RatePanelView*>(Basic()->Average()),
                                static_cast<RatePanelView*>(Basic()->Constant())}) {
        EXPECT_STREQ(rate->RateText()->Text(), "150");
        EXPECT_EQ(rate->RateSlider()->Value(), 150);
        // The sliders return to 30 and 10, which are QP 2 and QP 22 under QP = 32 - v.
        EXPECT_EQ(rate->MaxQualitySlider()->Value(), 30);
        EXPECT_EQ(rate->MinQualitySlider()->Value(), 10);
        EXPECT_STREQ(rate->MinStatus()->Text(), "QP 22 = 10%");
    }
    // The first-pass log field gets a fixed default path instead of being cleared, so the
    // dual-pass file name is non-empty again.
    EXPECT_STREQ(Basic()->FirstPass()->FileText()->Text(), "/boot/home/kelopasslog");
    EXPECT_FALSE(view->GetDualPassUseFastFirstPass());
    EXPECT_EQ(view->GetDualPassFileName(), "/boot/home/kelopasslog");
    EXPECT_STREQ(second->SuppressText()->Text(), "0");
    EXPECT_STREQ(second->Note()->Text(), "");
    EXPECT_EQ(view->GetDualPassSuppressPercentage(), 25);
    EXPECT_EQ(view->GetDualPassDataRate(), 153600u);
    EXPECT_STREQ(second->RateText()->Text(), "150");
    EXPECT_EQ(view->GetDualPassQualityGoal(), 0);
    // The quality goal is reset with the values, unlike the quantizer and aspect menus, which keep
    // their choices.
    EXPECT_FALSE(second->GoalMenu()->FindItem("Constant Bitrate")->IsMarked());
    EXPECT_EQ(view->GetMaxKeyFrameSpan(), 300);
    EXPECT_FALSE(view->GetUseBFrames());
    EXPECT_FALSE(view->GetQuarterPixelMotion());
    EXPECT_FALSE(view->GetAdaptiveQuantization());
    EXPECT_EQ(view->GetSpeedvsQuality(), 4);  // "Best", not the start value
    EXPECT_EQ(view->GetQuantizerType(), 1);
    // Null pointers are accepted here; only the returned code is checked, and 3 is still "NTSC
    // 4:3".
    EXPECT_EQ(view->GetPAR(nullptr, nullptr), 3);
}

TEST_F(Panel, PulsesRefreshTheStatusLinesOnlyWhenTheViewsAskForThem)
{
    CQView* cq = Basic()->Quality();
    Choose(Basic()->ModeMenu(), "Single Pass - Constant Quality");
    // The slider moves without sending its message, so only a pulse can bring the status line up
    // to date.
    cq->Quantizer()->SetValue(2);  // moved without its message
    // The window's pulse leaves the status alone, so the quality panel evidently does not ask for
    // pulses; calling Pulse directly then recomputes the status from value 2, which is QP 22.
    window->PulseViews();
    EXPECT_STREQ(cq->Status()->Text(), "QP 3 = 95%");
    cq->Pulse();
    EXPECT_STREQ(cq->Status()->Text(), "QP 22 = 10%");
}

// ---- The encoder reading the panel

class PanelEncoder : public Panel {
protected:
    // The encoder needs an accepted format before it hands out a panel, so SetFormat runs first on
    // a small 64 by 48 YCbCr 4:2:0 raw video at 25 frames per second.
    void SetUp() override
    {
        Panel::SetUp();
        encoder.reset(new VantoxEncoder);
        media_file_format file{};
        file.family = B_AVI_FORMAT_FAMILY;
        media_format in, out;
        in.type = B_MEDIA_RAW_VIDEO;
        in.u.raw_video = media_raw_video_format::wildcard;
        in.u.raw_video.field_rate = 25;
        in.u.raw_video.display.format = B_YCbCr420;
        in.u.raw_video.display.line_width = 64;
        in.u.raw_video.display.line_count = 48;
        in.u.raw_video.display.bytes_per_row = 64;
        ASSERT_EQ(encoder->SetFormat(&file, &in, &out), B_OK);
        // The panel the encoder hands out takes the place of the fixture's.
        window->RemoveChild(view);
        delete view;
        view = static_cast<VantoxView*>(encoder->GetParameterView());
        ASSERT_NE(view, nullptr);
        window->AddChild(view);
    }
    void TearDown() override
    {
        // The encoder is destroyed before the window, so it is the encoder that must drop the link
        // to the panel; the last test checks that this order is harmless.
        encoder.reset();
        Panel::TearDown();
    }
    status_t Apply()
    {
        encode_parameters parameters{};
        // The framework's quality, which the encoder uses only when it has no panel to read.
        parameters.quality = 0.85f;
        return encoder->SetEncodeParameters(&parameters);
    }
    // The settings the encoder actually took on its last successful SetEncodeParameters.
    const VantoPrefs& Used() const { return encoder->Context()->prefs; }

    std::unique_ptr<VantoxEncoder> encoder;
};

TEST_F(PanelEncoder, SettingsComeFromThePanelAndUntickedBoxesClearTheirOptions)
{
    // The panel handed out is already linked to its encoder, and it has the same width as a panel
    // built directly.
    EXPECT_EQ(view->Encoder(), encoder.get());
    EXPECT_EQ(view->Bounds().Width(), 485);
    Type(Basic()->Average()->RateText(), "800");
    Slide(Basic()->Average()->MaxQualitySlider(), 28);
    Slide(Basic()->Average()->MinQualitySlider(), 20);
    Choose(view->OptionsMenu(), "Advanced Options");
    Tick(Advanced()->BFrames(), true);
    Tick(Advanced()->QuarterPel(), true);
    Tick(Advanced()->AdaptiveQuantization(), true);
    Choose(Advanced()->QuantizerMenu(), "MPEG (ASP)");
    Choose(Advanced()->AspectMenu(), "PAL 16:9");
    Type(Advanced()->KeyFrameSpan(), "120");
    Slide(Advanced()->Speed(), 2);
    ASSERT_EQ(Apply(), B_OK);
    EXPECT_EQ(Used().encoderMode, ONEPASS_BITRATE_ABR);
    // frameBytes is the data rate split over the 25 frames per second: 819200 / 25 = 32768.
    EXPECT_EQ(Used().dataRate, 819200);
    EXPECT_EQ(Used().frameBytes, 819200 / 25);
    // The maximum-quality slider at 28 is QP 4 (32 - 28) and becomes the encoder's minimum QP; the
    // minimum-quality slider at 20 is QP 12 and becomes its maximum QP.
    EXPECT_EQ(Used().minQuality, 4);   // QP of "Maximum Quality"
    EXPECT_EQ(Used().maxQuality, 12);  // QP of "Minimum Quality"
    EXPECT_EQ(Used().options & (kOptBVops | kOptQuarterPel | kOptAdaptiveQuant),
              kOptBVops | kOptQuarterPel | kOptAdaptiveQuant);
    EXPECT_EQ(Used().quantizerType, 1);
    EXPECT_EQ(Used().aspectRatio, 4);
    EXPECT_EQ(Used().parWidth, 16);
    EXPECT_EQ(Used().parHeight, 9);
    EXPECT_EQ(Used().maxKeyFrameSpan, 120);
    // Speed position 2 is reported as 1.
    EXPECT_EQ(Used().speedVsQuality, 1);

    Tick(Advanced()->BFrames(), false);
    Tick(Advanced()->QuarterPel(), false);
    Tick(Advanced()->AdaptiveQuantization(), false);
    Choose(view->OptionsMenu(), "Basic Options");
    Choose(Basic()->ModeMenu(), "Dual Pass - First Pass");
    Type(Basic()->FirstPass()->FileText(), "/tmp/kelo-panel-first.log");
    Tick(Basic()->FirstPass()->FastFirstPass(), false);
    ASSERT_EQ(Apply(), B_OK);
    // Unticked boxes must clear their bits, not merely leave the ones set by the previous apply.
    EXPECT_EQ(Used().options & (kOptBVops | kOptQuarterPel | kOptAdaptiveQuant | kOptFastFirstPass), 0);
    EXPECT_EQ(Used().encoderMode, TWOPASS_FIRST);
    EXPECT_STREQ(Used().dualPassFileName, "/tmp/kelo-panel-first.log");

    // The emptied log name is refused, and the previous settings stay.
    Type(Basic()->FirstPass()->FileText(), "");
    // The refusal keeps the whole previous configuration, so the name from the last good apply
    // remains.
    EXPECT_EQ(Apply(), B_BAD_VALUE);
    EXPECT_STREQ(Used().dualPassFileName, "/tmp/kelo-panel-first.log");

    Choose(Basic()->ModeMenu(), "Dual Pass - Second Pass");
    Type(Basic()->SecondPass()->FileText(), "/tmp/kelo-panel-first.log");
    Type(Basic()->SecondPass()->SuppressText(), "7");
    Slide(Basic()->SecondPass()->SuppressionSlider(), 40);
    Choose(Basic()->SecondPass()->GoalMenu(), "Constant Bitrate");
    Slide(Basic()->SecondPass()->RateSlider(), 300);
    ASSERT_EQ(Apply(), B_OK);
    EXPECT_EQ(Used().encoderMode, TWOPASS_SECOND);
    EXPECT_EQ(Used().dualPassSuppressLastFrames, 7);
    // The suppression slider's 40 becomes the fraction 0.4.
    EXPECT_FLOAT_EQ(Used().dualPassSuppressFraction, 0.4f);
    EXPECT_EQ(Used().dualPassQualityGoal, 1);
    // The rate comes from the second pass's slider: 300 << 10 = 307200 bytes per second.
    EXPECT_EQ(Used().dataRate, 300 << 10);

    Choose(Basic()->ModeMenu(), "Single Pass - Constant Quality");
    Slide(Basic()->Quality()->Quantizer(), 18);
    ASSERT_EQ(Apply(), B_OK);
    EXPECT_EQ(Used().encoderMode, ONEPASS_QUALITY);
    // Quality slider 18 is QP 6 under QP = 24 - v.
    EXPECT_EQ(Used().constantQuality, 6);
}

// A panel whose window stays locked for `lockedReads` reads, then lets the
// real panel be read.
class LockedPanel : public VantoxSettingsPanel {
public:
    // For the first lockedReads tries the window seems busy; every later try goes to the real
    // panel.
    LockedPanel(const VantoxView* panel, int lockedReads) : real(panel), locked(lockedReads) {}
    void ReadSettings(VantoxPanelSettings* settings) const override { real->ReadSettings(settings); }
    // tries is mutable because the override is const; it counts every try so the test can see how
    // often the encoder retried.
    bool TryReadSettings(VantoxPanelSettings* settings, bigtime_t timeout) const override
    {
        if (++tries <= locked)
            return false;
        return real->TryReadSettings(settings, timeout);
    }
    const VantoxView* real;
    int locked;
    mutable int tries = 0;
};

TEST_F(PanelEncoder, APanelWhoseWindowStaysLockedLeavesThePreviousSettings)
{
    Type(Basic()->Average()->RateText(), "800");
    ASSERT_EQ(Apply(), B_OK);
    ASSERT_EQ(Used().encoderMode, ONEPASS_BITRATE_ABR);
    // A byte copy of the settings, used later to prove that nothing changed.
    const VantoPrefs before = Used();

    // The person picks constant quality, but the window stays busy far
    // longer than the encoder waits.
    Choose(Basic()->ModeMenu(), "Single Pass - Constant Quality");
    // 1000 locked tries is far more than the encoder should attempt, so the encoder has to give up
    // while the window is still busy.
    LockedPanel busy(view, 1000);
    encoder->AttachPanel(&busy);
    // Ending and restarting the capture means printed holds only what this Apply writes;
    // restarting again afterwards leaves a capture open for TearDown to end.
    std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Apply(), B_OK);
    printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // More than one try shows the encoder retried; fewer than 1000 shows it did not wait as long
    // as the window stayed locked.
    EXPECT_GT(busy.tries, 1);
    EXPECT_LT(busy.tries, 1000) << "the encoder waited for the window as long as it stayed locked";
    EXPECT_EQ(std::memcmp(&Used(), &before, sizeof before), 0);
    EXPECT_NE(printed.find("the settings panel's window stayed locked; the previous settings stay"), std::string::npos)
        << printed;

    // Once the window lets go, the panel is read again.
    busy.locked = 0;
    ASSERT_EQ(Apply(), B_OK);
    // The constant-quality choice made while the window was busy is picked up on the first apply
    // after it lets go.
    EXPECT_EQ(Used().encoderMode, ONEPASS_QUALITY);
    encoder->ForgetPanel(&busy);
}

// The window's thread and the track's thread meeting over a panel, step by
// step: the track's thread is inside a read of the panel (holding the
// encoder's link to it) when the window's thread, its window locked, starts
// deleting the panel. The deletion must wait for the read, and the read
// must give way to the locked window, whatever the threads' timing.
struct PanelRace {
    std::atomic<bool> asked{false};     // the read has asked for the deletion
    std::atomic<bool> waiting{false};   // the deletion found the link taken
    std::atomic<bool> deleted{false};   // the panel is gone
    std::atomic<bool> readDeleted{false};  // a read went on after the panel was gone
    BHandler* deleter = nullptr;
    BWindow* window = nullptr;
};

// Deletes the panel when told: on the window's thread, with the window
// locked, as a host's handler does.
class PanelDeleter : public BView {
public:
    // A message code private to this view; any other message goes to BView unchanged.
    static constexpr uint32 kDelete = 'kill';
    explicit PanelDeleter(PanelRace* r) : BView(BRect(0, 0, 1, 1), "Deleter", 0, 0), race(r) {}
    void MessageReceived(BMessage* message) override
    {
        if (message->what != kDelete) {
            BView::MessageReceived(message);
            return;
        }
        // A successful try_lock means no read holds the link, so it is released at once; a failed
        // one records that the deletion had to wait for a read.
        if (VantoxEncoder::PanelLink().try_lock())
            VantoxEncoder::PanelLink().unlock();
        else
            race->waiting = true;
        // The panel is deleted on the window's thread while its window is locked, the situation
        // the encoder has to survive.
        victim->RemoveSelf();
        delete victim;
        race->deleted = true;
    }
    BView* victim = nullptr;
    PanelRace* race;
};

// The panel; its first read asks the window's thread to delete it and goes
// on only once the deletion has either begun to wait for the link or ended.
class RacingPanel : public VantoxView {
public:
    RacingPanel(PanelRace* r) : VantoxView(BRect(0, 0, 485, 0), "The View", 0, B_NAVIGABLE), race(r) {}
    bool TryReadSettings(VantoxPanelSettings* settings, bigtime_t timeout) const override
    {
        // The deleter may delete this panel during the wait below, so only the copied pointer may
        // be used after it.
        PanelRace* const r = race;  // this panel may be gone after the wait
        // exchange makes sure only the first read posts the deletion; later reads go straight on.
        if (!r->asked.exchange(true)) {
            BMessage kill(PanelDeleter::kDelete);
            EXPECT_EQ(r->window->PostMessage(&kill, r->deleter), B_OK);
            // The read stays here until the deletion has either found the link taken or finished,
            // which forces the overlap whatever the scheduling.
            while (!r->waiting && !r->deleted)
                std::this_thread::yield();
        }
        // Reaching this with deleted set means the panel went away during the read; the test
        // expects that never to happen.
        if (r->deleted) {
            r->readDeleted = true;
            return false;
        }
        // The base read must give up when it cannot lock the window, because the window's thread
        // keeps its window locked while it waits for the link.
        return VantoxView::TryReadSettings(settings, timeout);
    }
    PanelRace* race;
};

TEST_F(PanelEncoder, TheTracksThreadReadsThePanelWhileTheWindowsThreadDeletesIt)
{
    PanelRace race;
    race.window = new BWindow(BRect(0, 0, 499, 899), "Racing", B_TITLED_WINDOW, 0);
    auto* deleter = new PanelDeleter(&race);
    race.window->AddChild(deleter);
    race.deleter = deleter;
    auto* panel = new RacingPanel(&race);
    deleter->victim = panel;
    race.window->AddChild(panel);
    {
        // Both directions of the link are set while holding the encoder's link, so a read cannot
        // see one side without the other.
        std::lock_guard<std::recursive_mutex> link(VantoxEncoder::PanelLink());
        encoder->AttachPanel(panel);
        panel->SetEncoder(encoder.get());
    }
    // The race window, unlike the fixture's, runs its own thread, so the deleter's message is
    // handled there and not on the track's thread.
    race.window->Run();
    status_t applied = B_ERROR;
    // Apply runs on a separate thread that plays the track's thread; join waits for it before any
    // check.
    std::thread track([&] { applied = Apply(); });
    track.join();
    EXPECT_TRUE(race.asked);
    EXPECT_TRUE(race.waiting) << "the panel was deleted while the encoder was reading it";
    EXPECT_FALSE(race.readDeleted);
    // Giving way to the locked window is not an error: Apply still returns B_OK.
    EXPECT_EQ(applied, B_OK);
    // The read gave way and the deletion went ahead; it told the encoder.
    while (!race.deleted)
        std::this_thread::yield();
    // The deleted panel unlinked itself, so the encoder no longer points at it.
    EXPECT_EQ(encoder->Panel(), nullptr);
    race.window->Lock();
    race.window->Quit();
}

TEST_F(PanelEncoder, PanelAndEncoderForgetEachOtherWhicheverGoesFirst)
{
    // The host deletes the panel with its window: the encoder then takes the
    // framework's quality instead of reading a deleted view.
    window->Lock();
    window->Quit();
    window = nullptr;
    view = nullptr;
    EXPECT_EQ(encoder->Panel(), nullptr);
    ASSERT_EQ(Apply(), B_OK);
    EXPECT_EQ(Used().encoderMode, ONEPASS_QUALITY);
    // With no panel, the settings come from the 0.85 quality given in Apply, which the encoder
    // turns into constant quality with QP 4.
    EXPECT_EQ(Used().constantQuality, 4);

    // A newer panel replaces an older one, which no longer reaches the encoder.
    std::unique_ptr<BView> older(encoder->GetParameterView());
    std::unique_ptr<BView> newer(encoder->GetParameterView());
    EXPECT_EQ(static_cast<VantoxView*>(older.get())->Encoder(), nullptr);
    // Deleting the unlinked older panel must leave the encoder's link to the newer one intact.
    older.reset();
    EXPECT_EQ(encoder->Panel(), static_cast<VantoxView*>(newer.get()));
    // The encoder goes first: the panel's destructor must not reach it.
    encoder.reset();
    EXPECT_EQ(static_cast<VantoxView*>(newer.get())->Encoder(), nullptr);
    newer.reset();
}

}  // namespace
