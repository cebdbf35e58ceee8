// The blinking label and the resizable dialog painted by Qt offscreen:
// the label's colours in both phases and the status bar at the bottom
// after a resize, each saved as a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>

#include "frontends/common/qt/blinking_label_view.h"
#include "frontends/common/qt/resizable_dialog_view.h"
#include "frontends/common/tests/offscreen_views.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;
using vemo::frontends::test::application;
using vemo::frontends::test::save;
using vemo::ui::Control;

// The label's colours change only when timers.advance is called, because the blink runs on
// ManualTimers rather than on a clock. Each change reaches the QLabel through the repaint callback
// set below.
TEST(BlinkingLabelView, PaintsBothPhases)
{
    application();
    vemo::ui::ManualTimers timers;
    CBlinkingLabel colours;
    QLabel label("Connected");
    label.resize(160, 24);
    // The callback is set before OnCreate and before any colour change, so each later change is
    // painted into the label. The lambda holds both label and colours by reference.
    colours.SetRepaint([&] { vemo::frontends::qt::paintBlinkingLabel(label, colours); });
    colours.OnCreate(timers);
    // This first paint happens before any colour is set. The check after it expects the label not
    // to fill its background while every colour is still the default.
    vemo::frontends::qt::paintBlinkingLabel(label, colours);
    EXPECT_FALSE(label.autoFillBackground()); // all default: the plain look

    colours.StartTextBlink(RgbColor(0, 0, 0xFF), RgbColor(0, 0x80, 0), 500);
    // Advancing by 0 ms runs whatever timer is due now. The checks below expect the text in the
    // first blink colour, blue, once it has run.
    timers.advance(0ms);
    colours.SetBkColor(RgbColor(0xFF, 0xFF, 0xE0));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xE0));
    save(label, "blinking_label_phase0.png");
    // One 500 ms interval later the text must have switched to the second colour, green (0, 0x80,
    // 0).
    timers.advance(500ms);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0x80, 0));
    save(label, "blinking_label_phase1.png");
    // The text drawn in the label's colour: the image holds green pixels.
    const QImage image = label.grab().toImage();
    // The loops stop at the first pixel with green above 0x40, red below 0x40 and blue below 0x80.
    // The light yellow background (0xFF, 0xFF, 0xE0) fails the red test, so only the drawn text
    // can pass.
    bool green = false;
    for (int y = 0; y < image.height() && !green; ++y) {
        for (int x = 0; x < image.width() && !green; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            green = pixel.green() > 0x40 && pixel.red() < 0x40 && pixel.blue() < 0x80;
        }
    }
    EXPECT_TRUE(green);
}

TEST(ResizableDialogView, TheStatusBarFollowsAResize)
{
    application();
    vemo::ui::ScriptedPrompts prompts;
    CResizableDialog dialog("Sized", {{1, Control{Control::Kind::Text, "A dialog with a status bar"}}}, true);
    dialog.OnInitDialog(prompts);
    dialog.SetStatusText("Ready");
    vemo::frontends::qt::ResizableDialogView view(dialog);
    view.show();
    // Two resizes, each followed by processEvents, make the second one a real change from 300×160
    // to 420×260, which the layout has to follow.
    view.resize(300, 160);
    QApplication::processEvents();
    view.resize(420, 260);
    QApplication::processEvents();
    ASSERT_NE(view.statusBar(), nullptr);
    EXPECT_TRUE(view.statusBar()->isVisible());
    // Qt's bottom() is y + height − 1, so this places the bar on the window's last row. The next
    // check keeps it from being stretched: under 65 px at a height of 260.
    EXPECT_EQ(view.statusBar()->geometry().bottom(), view.height() - 1);
    EXPECT_LT(view.statusBar()->height(), view.height() / 4);
    EXPECT_GT(dialog.windowSize().width, 0);
    // On the model's side too, the status bar control's top plus kStatusBarHeight must land
    // exactly on the window height the model recorded.
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).rect.y + CResizableDialog::kStatusBarHeight,
        dialog.windowSize().height);
    save(view, "resizable_dialog_after_resize.png");
}

} // namespace
