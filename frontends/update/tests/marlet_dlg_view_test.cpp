// The update program's main dialog in its full form, offscreen, saved as a
// screenshot; the status line painted as its blinking label resolves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "frontends/update/qt/marlet_dlg_view.h"
#include "frontends/update/tests/marlet_test_support.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;
namespace ids = marlet_ids;

TEST(MarletDialogView, TheFullForm)
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // to stay valid for the whole test.
    static int argc = 1;
    static char name[] = "marlet_dialog_view_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::QueueUiLoop loop;
    // The timers are manual, so the status label's blink advances only when the test calls
    // advance, which keeps the colour checks below deterministic.
    vemo::ui::ManualTimers timers;
    CMarletDlg dialog(prompts, loop, timers);
    dialog.OnInitDialog(prompts);
    // The blink starts on the first colour, blue, and switches to the second, green, after each
    // 500 ms period.
    dialog.StatusLabel().StartTextBlink(RgbColor(0, 0, 0xFF), RgbColor(0, 0x80, 0), 500);
    dialog.setText(kImageSlots[7].path, "/station/rulo.mbn");
    dialog.setChecked(kImageSlots[7].check, true);
    dialog.setText(ids::kMarker, "V3318K-PXA_1.0");
    vemo::frontends::qt::MarletDlgView view(dialog);
    view.show();
    // Pumping the event queue once lets the shown widgets lay out before visibility, palette and
    // grab are checked.
    QApplication::processEvents();

    // Every slot's controls, the radios framed by the group box.
    for (const ImageSlot& slot : kImageSlots) {
        EXPECT_NE(qobject_cast<QCheckBox*>(view.widget(slot.check)), nullptr) << slot.check;
        EXPECT_NE(qobject_cast<QLineEdit*>(view.widget(slot.path)), nullptr) << slot.path;
    }
    auto* group = qobject_cast<QGroupBox*>(view.widget(ids::kNvFormGroup));
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isAncestorOf(view.widget(ids::kCnv)));
    EXPECT_FALSE(view.widget(ids::kCalibration)->isVisible());
    auto* status = qobject_cast<QLabel*>(view.widget(ids::kStatus));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));
    // One full period on the manual timers moves the label from blue (0, 0, 255) to green (0, 128,
    // 0).
    timers.advance(500ms);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0x80, 0));

    // Selecting a path in the model selects it in the field.
    dialog.selectAll(kImageSlots[7].path);
    EXPECT_EQ(qobject_cast<QLineEdit*>(view.widget(kImageSlots[7].path))->selectedText(), "/station/rulo.mbn");

    // grab renders the view into a pixmap; a null image would mean nothing was painted, and the
    // path is the build's screenshot folder joined to the file name at compile time.
    const QImage image = view.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(VEMO_SCREENSHOT_DIR "/marlet_main_dialog_full.png"));
}

// The program's reduced layout after its start-up, disconnected and then
// connected to a phone, saved as marlet_reduced_disconnected.png and
// marlet_reduced_connected.png.
TEST(MarletDialogView, TheReducedLayoutDisconnectedAndConnected)
{
    static int argc = 1;
    static char name[] = "marlet_dialog_view_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    vemo::marlet::test::MarletFixture station;
    station.makeImages(3);
    station.usbPhones = {{4, 5, 6}};
    station.phone->phones[5] = {true, false, true, "M6500B02"};
    auto dialog = station.start();
    // A false result means start-up has not ended the dialog, so the view can still be built on
    // it.
    ASSERT_FALSE(dialog->result());
    vemo::frontends::qt::MarletDlgView view(*dialog);
    view.show();
    QApplication::processEvents();
    // The reduced layout hides these controls, including the eighth slot's path field that the
    // full form shows.
    for (const int id : {ids::kBrt, ids::kLoadFromDirectory, ids::kNvBackup, kImageSlots[7].path}) {
        EXPECT_FALSE(view.widget(id)->isVisible()) << id;
    }
    EXPECT_TRUE(view.widget(ids::kStatus)->isVisible());
    auto* status = qobject_cast<QLabel*>(view.widget(ids::kStatus));
    ASSERT_NE(status, nullptr);
    // Before any phone answers, the status is painted red (230, 0, 0).
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(230, 0, 0));
    EXPECT_TRUE(view.grab().toImage().save(VEMO_SCREENSHOT_DIR "/marlet_reduced_disconnected.png"));

    station.tick(2); // connects, then reads the build id
    QApplication::processEvents();
    // Two ticks turn the status green with the text Connected, and the model label takes the build
    // text "M6500B02" set for phone 5.
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 150, 0));
    EXPECT_EQ(qobject_cast<QLabel*>(view.widget(ids::kModel))->text(), "M6500B02");
    EXPECT_TRUE(view.widget(ids::kDownload)->isEnabled());
    EXPECT_TRUE(view.grab().toImage().save(VEMO_SCREENSHOT_DIR "/marlet_reduced_connected.png"));
}

} // namespace
