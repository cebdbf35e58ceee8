// The resizable dialog base: the sizing border, the status bar that
// follows the bottom edge, and a status bar that cannot be made.
#include <gtest/gtest.h>

#include "frontends/common/CResizableDialog.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using vemo::ui::Control;

// A dialog that asks for a status bar (third argument true) but whose bar creation always fails,
// so OnInitDialog takes its error path.
class FailingBar final : public CResizableDialog {
public:
    FailingBar()
        : CResizableDialog("Failing", {{1, Control{Control::Kind::Text, "x"}}}, true)
    {
    }

protected:
    // Returning false here makes OnInitDialog show one "Error - Statusbar" prompt and leave the
    // bar hidden, while OnInitDialog still returns true.
    bool CreateStatusBar() override { return false; }
};

TEST(ResizableDialog, TheStatusBarFollowsTheBottomEdge)
{
    vemo::ui::ScriptedPrompts prompts;
    Control button{Control::Kind::Button, "OK"};
    button.rect = {5, 6, 40, 14};
    // The bar control with kStatusBarId exists from construction, but it stays hidden until
    // OnInitDialog creates the bar.
    CResizableDialog dialog("Sized", {{1, button}}, true);
    EXPECT_TRUE(dialog.control(CResizableDialog::kStatusBarId).hidden);
    EXPECT_TRUE(dialog.OnInitDialog(prompts));
    EXPECT_TRUE(dialog.HasSizingBorder());
    EXPECT_TRUE(dialog.HasStatusBar());
    EXPECT_FALSE(dialog.control(CResizableDialog::kStatusBarId).hidden);
    EXPECT_TRUE(prompts.shown.empty());

    // Worked case: width 331 and height 313 put the bar at x 0 and y 313 minus kStatusBarHeight,
    // with width 331 and the fixed bar height.
    dialog.OnSize(331, 313);
    const Control::Rect expected{0, 313 - CResizableDialog::kStatusBarHeight, 331, CResizableDialog::kStatusBarHeight};
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).rect, expected);
    dialog.OnSize(200, 100);
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).rect.y, 100 - CResizableDialog::kStatusBarHeight);
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).rect.width, 200);
    // Other controls keep their places.
    EXPECT_EQ(dialog.control(1).rect, (Control::Rect{5, 6, 40, 14}));
    // Minimised: nothing moves.
    dialog.OnSize(0, 0);
    // After OnSize(0, 0) the bar keeps the y it had at 200 by 100, that is 100 minus
    // kStatusBarHeight.
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).rect.y, 100 - CResizableDialog::kStatusBarHeight);
    dialog.SetStatusText("Ready");
    EXPECT_EQ(dialog.control(CResizableDialog::kStatusBarId).text, "Ready");
}

TEST(ResizableDialog, WithoutTheFlagOrWhenTheBarFails)
{
    vemo::ui::ScriptedPrompts prompts;
    // With the flag false, no status-bar control is made at all, yet the dialog still gets its
    // sizing border.
    CResizableDialog plain("Plain", {{1, Control{Control::Kind::Text, "x"}}}, false);
    EXPECT_TRUE(plain.OnInitDialog(prompts));
    EXPECT_TRUE(plain.HasSizingBorder());
    EXPECT_FALSE(plain.HasStatusBar());
    EXPECT_FALSE(plain.hasControl(CResizableDialog::kStatusBarId));
    EXPECT_TRUE(prompts.shown.empty());

    FailingBar failing;
    EXPECT_TRUE(failing.OnInitDialog(prompts));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Error - Statusbar");
    EXPECT_FALSE(failing.HasStatusBar());
    // A bar that failed to be made stays hidden, even after a resize.
    failing.OnSize(100, 100);
    EXPECT_TRUE(failing.control(CResizableDialog::kStatusBarId).hidden);
}

} // namespace
