// The override warning: its controls, Cancel as the default button, and
// Accept ending with OK only when both warnings are ticked.
#include <gtest/gtest.h>

#include "frontends/common/COverrideWrnDlg.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

// The result is kAccept only when Accept is pressed with both the override and the memory boxes
// ticked. Cancel ends with kCancel even with every box ticked.
TEST(OverrideWrnDlg, AcceptNeedsBothWarningsTicked)
{
    struct Case {
        bool override;
        bool memory;
        bool nvBackup; // the hidden box decides nothing
        int button;
        int result;
    };
    constexpr int kAccept = COverrideWrnDlg::kAccept;
    constexpr int kCancel = COverrideWrnDlg::kCancel;
    const Case cases[] = {
        {true, true, false, kAccept, kAccept},
        {true, true, true, kAccept, kAccept},
        {true, false, true, kAccept, kCancel},
        {false, true, false, kAccept, kCancel},
        {false, false, true, kAccept, kCancel},
        {true, true, true, kCancel, kCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.override << c.memory << c.nvBackup << " button " << c.button);
        // A fresh dialog and a fresh script for each case, so ticks from one case do not carry
        // over.
        COverrideWrnDlg dialog;
        vemo::ui::ScriptedPrompts prompts;
        // The script runs when the dialog is shown modally. It ticks the boxes first, then presses
        // the button that ends it.
        prompts.onModal = [&](vemo::ui::DialogModel& shown) {
            if (c.override) {
                shown.press(COverrideWrnDlg::kOverrideActivated);
            }
            if (c.memory) {
                shown.press(COverrideWrnDlg::kMemoryDeleted);
            }
            if (c.nvBackup) {
                shown.press(COverrideWrnDlg::kNoAutomaticNvBackup);
            }
            shown.press(c.button);
        };
        EXPECT_EQ(dialog.DoModal(prompts), c.result);
        // Each DoModal shows exactly one dialog, captioned "Warning!".
        EXPECT_EQ(prompts.dialogs, std::vector<std::string>{"Warning!"});
    }
}

TEST(OverrideWrnDlg, ControlsAndDefaultButton)
{
    COverrideWrnDlg dialog;
    // There is no default button before OnInitDialog. After it, Cancel is the default.
    EXPECT_EQ(dialog.DefaultButton(), 0);
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.DefaultButton(), COverrideWrnDlg::kCancel);
    EXPECT_EQ(dialog.caption(), "Warning!");
    EXPECT_EQ(dialog.control(1).text, "Accept");
    EXPECT_EQ(dialog.control(2).text, "Cancel");
    EXPECT_EQ(dialog.control(1029).text, "You have activated override partition table");
    EXPECT_EQ(dialog.control(1030).text, "The entire memory will be deleted");
    EXPECT_EQ(dialog.control(1045).text, "NV backup/restore will not be performed automatically");
    EXPECT_TRUE(dialog.control(1045).hidden);
    // The instruction text is control -1.
    EXPECT_EQ(dialog.control(-1).text, "Please mark to accept or just cancel");
    // All three boxes start unticked, the hidden one included.
    for (const int box : {1029, 1030, 1045}) {
        EXPECT_FALSE(dialog.control(box).checked) << box;
    }
    ASSERT_TRUE(dialog.layout());
    EXPECT_EQ(dialog.layout()->width, 220);
    EXPECT_EQ(dialog.layout()->height, 106);
}

} // namespace
