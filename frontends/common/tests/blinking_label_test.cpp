// The blinking label: the colours it resolves per control type, blinking
// on its own timer stepped by a manual clock, and its timer's end.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "frontends/common/CBlinkingLabel.h"

namespace {

using namespace std::chrono_literals;

// Distinct system colours, so a test sees which one was taken.
std::uint32_t systemColor(int index)
{
    // Index 5 gives 0x050500 + 7 = 0x050507; small indices give different values, which are well
    // within 24 bits.
    return 0x010100u * static_cast<std::uint32_t>(index) + 7;
}

constexpr BlinkColor kGreen = RgbColor(0, 0x80, 0);
constexpr BlinkColor kBlue = RgbColor(0, 0, 0xFF);
constexpr BlinkColor kRed = RgbColor(0xFF, 0, 0);

TEST(BlinkingLabel, ColoursResolvedPerControlType)
{
    struct Case {
        const char* what;
        BlinkColor text;
        BlinkColor background;
        int type;
        std::optional<LabelPaint> paint;
    };
    // The mask keeps the expected colours in the same 24-bit range as the resolved ones.
    const auto sys = [](int index) { return systemColor(index) & 0xFFFFFF; };
    // A default background becomes the face colour for static, dialog, message box and button, and
    // the window colour for edit and list box. A scroll bar gets no paint at all. Default text
    // becomes the window text colour, or the button text colour for a button.
    const Case cases[] = {
        {"all default: the plain drawing", kColorDefault, kColorDefault, kCtlColorStatic, std::nullopt},
        {"green on the face colour", kGreen, kColorDefault, kCtlColorStatic,
            LabelPaint{kGreen, sys(kSysColorButtonFace)}},
        {"dialog: face", kGreen, kColorDefault, kCtlColorDialog, LabelPaint{kGreen, sys(kSysColorButtonFace)}},
        {"message box: face", kGreen, kColorDefault, kCtlColorMsgBox, LabelPaint{kGreen, sys(kSysColorButtonFace)}},
        {"button: face", kGreen, kColorDefault, kCtlColorButton, LabelPaint{kGreen, sys(kSysColorButtonFace)}},
        {"edit: window", kGreen, kColorDefault, kCtlColorEdit, LabelPaint{kGreen, sys(kSysColorWindow)}},
        {"list box: window", kGreen, kColorDefault, kCtlColorListBox, LabelPaint{kGreen, sys(kSysColorWindow)}},
        {"scroll bar: default drawing", kGreen, kColorDefault, kCtlColorScrollBar, std::nullopt},
        {"default text on red: window text", kColorDefault, kRed, kCtlColorStatic,
            LabelPaint{sys(kSysColorWindowText), kRed}},
        {"default text on red, button: button text", kColorDefault, kRed, kCtlColorButton,
            LabelPaint{sys(kSysColorButtonText), kRed}},
        {"system colour index", SystemColorValue(kSysColorWindow), kBlue, kCtlColorStatic,
            LabelPaint{sys(kSysColorWindow), kBlue}},
        {"other top bytes: low 24 bits", 0x12345678, 0x01ABCDEF, kCtlColorStatic, LabelPaint{0x345678, 0xABCDEF}},
    };
    for (const Case& test : cases) {
        CBlinkingLabel label;
        label.SetTextColor(test.text);
        label.SetBkColor(test.background);
        // Each case uses a fresh label, so no colour carries over from the case before.
        EXPECT_EQ(label.CtlColor(test.type, systemColor), test.paint) << test.what;
    }
}

TEST(BlinkingLabel, BlinksTwiceASecondAndStopsPlain)
{
    vemo::ui::ManualTimers timers;
    CBlinkingLabel label;
    int repaints = 0;
    label.SetRepaint([&] { ++repaints; });
    label.SetTextColor(kRed);
    // The blink is recorded now, but its timer starts only once OnCreate gives the label its
    // timers.
    label.StartTextBlink(kBlue, kGreen, 500); // before the window: no timer yet
    EXPECT_EQ(label.GetTimerId(), 0u);
    EXPECT_EQ(repaints, 0);
    label.OnCreate(timers);
    EXPECT_EQ(label.GetTimerId(), CBlinkingLabel::kBlinkTimerId);

    std::vector<std::uint32_t> seen;
    // The reads happen at 0, 250, 500 and 750 ms. The 500 ms phase flips at 500 ms and again at
    // 1000 ms, which gives blue, blue, green, green and two repaints.
    for (int step = 0; step < 4; ++step) {
        seen.push_back(label.CtlColor(kCtlColorStatic, systemColor)->text);
        timers.advance(250ms);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{kBlue, kBlue, kGreen, kGreen}));
    EXPECT_EQ(repaints, 2); // two flips in one second
    // Another second brings two more flips, at 1500 and 2000 ms, for 4 repaints in total.
    timers.advance(1000ms);
    EXPECT_EQ(repaints, 4);

    // Another timer's tick is not the label's.
    EXPECT_FALSE(label.OnTimer(7));
    // Stopping clears the timer and the phase, restores the set red text, and repaints once; with
    // no timer left, the later 2 s brings no repaint.
    label.StopTextBlink();
    EXPECT_EQ(label.GetTimerId(), 0u);
    EXPECT_EQ(label.GetPhase(), 0);
    EXPECT_EQ(timers.running(), 0u);
    EXPECT_EQ(label.CtlColor(kCtlColorStatic, systemColor)->text, kRed);
    timers.advance(2000ms);
    EXPECT_EQ(repaints, 5); // the stop's repaint only

    // A text blink stopped while the background blinks keeps the timer.
    label.StartBkBlink(kRed, kBlue, 100);
    label.StartTextBlink(kBlue, kGreen, 100);
    label.StopTextBlink();
    EXPECT_EQ(timers.running(), 1u);
    timers.advance(100ms);
    EXPECT_EQ(label.CtlColor(kCtlColorStatic, systemColor)->background, kBlue);
}

TEST(BlinkingLabel, DestroyingItStopsItsTimer)
{
    vemo::ui::ManualTimers timers;
    int repaints = 0;
    {
        CBlinkingLabel label;
        label.SetRepaint([&] { ++repaints; });
        label.OnCreate(timers);
        label.StartTextBlink(kBlue, kGreen, 500);
        EXPECT_EQ(timers.running(), 1u);
        // OnDestroy stops the timer but keeps the blink, which is why the second OnCreate starts
        // the timer again.
        label.OnDestroy();
        EXPECT_EQ(timers.running(), 0u);
        EXPECT_EQ(label.GetTimerId(), 0u);
        label.OnCreate(timers); // created again: blinking resumes
        EXPECT_EQ(timers.running(), 1u);
    }
    // The destructor also stops the timer. No time passed while the label lived and no flip
    // happened, so the 5 s advance finds nothing to repaint.
    EXPECT_EQ(timers.running(), 0u); // the destructor too
    timers.advance(5000ms);
    EXPECT_EQ(repaints, 0);
}

} // namespace
