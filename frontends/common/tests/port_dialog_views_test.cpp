// The serial configuration dialog and the override warning painted by Qt
// offscreen: the list without a header keeping the chosen row across a
// refresh, the default buttons, the hidden box, clicks reaching the
// models; each saved as a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include "frontends/common/qt/port_dialog_views.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"
#include "frontends/common/tests/offscreen_views.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using vemo::frontends::qt::OverrideWrnDlgView;
using vemo::frontends::qt::SerialConfigDlgView;
using vemo::frontends::test::application;
using vemo::frontends::test::save;

// The registration writes into a store of the test's own.
using SerialConfigDlgViewTest = vemo::platform::RegistryFixture;

TEST_F(SerialConfigDlgViewTest, TheChosenPhoneStaysChosenAcrossARefresh)
{
    application();
    // Each phone is three bytes. The scan reads this vector by reference, so a phone pushed later
    // shows up at the next scan.
    std::vector<std::array<BYTE, 3>> phones{{9, 10, 0}, {12, 13, 14}};
    // The first scan lists ports 10 and 13 with their descriptions. The second copies every phone
    // into the buffer and reports the phone count and the byte count (3 per phone).
    SerialConfigScans scans{
        [](std::vector<int>& ports, std::vector<std::string>& descriptions) {
            ports = {10, 13};
            descriptions = {"Vemo Diagnostics Interface", "Vemo Diagnostics Interface"};
            return true;
        },
        [&](BYTE* buffer, int* count, int* size) {
            *count = 0;
            for (const auto& phone : phones) {
                std::copy(phone.begin(), phone.end(), buffer + 3 * *count);
                ++*count;
            }
            *size = 3 * *count;
            return true;
        },
    };
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::ManualTimers timers;
    // The prompts, manual timers and scans are passed in, so the test decides when the refresh
    // timer fires and what each scan returns.
    CSerialConfigDlg dialog(prompts, timers, scans);
    ASSERT_TRUE(dialog.OnInitDialog());
    SerialConfigDlgView view(dialog);
    view.show();
    QApplication::processEvents();
    auto* list = qobject_cast<QTreeWidget*>(view.widget(CSerialConfigDlg::kPortList));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isHeaderHidden());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Port 13 is shown as "COM13 USB".
    EXPECT_EQ(list->topLevelItem(1)->text(0), "COM13 USB");
    EXPECT_TRUE(qobject_cast<QPushButton*>(view.widget(CSerialConfigDlg::kOk))->isDefault());

    // The user picks the second phone; a third is plugged in and listed at
    // the next refresh, the pick still shown.
    list->setCurrentItem(list->topLevelItem(1));
    // Picking a row in the view moves the dialog's selection to 1.
    EXPECT_EQ(dialog.GetCurSel(), 1);
    phones.push_back({20, 21, 22});
    // Advancing the manual timers by the scaled refresh period fires one refresh, which scans
    // again and finds the third phone.
    timers.advance(vemo::platform::scaled(CSerialConfigDlg::kRefreshPeriod));
    QApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The same row object stays current after the list grew to three.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    save(view, "serial_config_dialog.png");

    qobject_cast<QPushButton*>(view.widget(CSerialConfigDlg::kOk))->click();
    EXPECT_EQ(view.result(), CSerialConfigDlg::kOk);
    std::string text;
    // After OK the dialog returns port 13 and fills in its row text.
    EXPECT_EQ(dialog.GetSelectedPort(text), 13);
    EXPECT_EQ(text, "COM13 USB");
}

TEST(OverrideWrnDlgView, CancelIsTheDefaultAndAcceptNeedsBothBoxes)
{
    application();
    COverrideWrnDlg dialog;
    ASSERT_TRUE(dialog.OnInitDialog());
    OverrideWrnDlgView view(dialog);
    view.show();
    QApplication::processEvents();
    auto* cancel = qobject_cast<QPushButton*>(view.widget(COverrideWrnDlg::kCancel));
    auto* accept = qobject_cast<QPushButton*>(view.widget(COverrideWrnDlg::kAccept));
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(accept, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(accept->isDefault());
    // The hidden box stays invisible even after show(), while the memory box is visible.
    EXPECT_FALSE(view.widget(COverrideWrnDlg::kNoAutomaticNvBackup)->isVisible());
    EXPECT_TRUE(view.widget(COverrideWrnDlg::kMemoryDeleted)->isVisible());

    qobject_cast<QCheckBox*>(view.widget(COverrideWrnDlg::kOverrideActivated))->click();
    // A click on the view's box ticks the dialog's model control.
    EXPECT_TRUE(dialog.control(COverrideWrnDlg::kOverrideActivated).checked);
    save(view, "override_warning_dialog.png");
    qobject_cast<QCheckBox*>(view.widget(COverrideWrnDlg::kMemoryDeleted))->click();
    // Both boxes are ticked now, so Accept ends the dialog and the view with kAccept.
    accept->click();
    EXPECT_EQ(dialog.result(), COverrideWrnDlg::kAccept);
    EXPECT_EQ(view.result(), COverrideWrnDlg::kAccept);
}

} // namespace
