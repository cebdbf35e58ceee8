// The reduced dialog's model: the activity line above the newest message,
// long messages split after 64 characters, the line sink (the text view)
// fed once per inserted line, the progress bar and the Close caption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pimo/frontend/PimoDlgLite.h"

namespace vemo::pimo {
namespace {

using Lines = std::vector<std::string>;

TEST(PimoDlgLiteTest, MessagesStandBelowTheActivityLineNewestFirst)
{
    CPimoDlgLite dialog;
    Lines sunk;
    dialog.m_LineSink = [&](const std::string& line) { sunk.push_back(line); };
    const std::string of63(63, 'a');
    const std::string of64(64, 'b');
    const std::string of200 = std::string(64, 'c') + std::string(136, 'd');

    dialog.AddMessage(of63);
    EXPECT_EQ(dialog.Lines(), (Lines{" ", of63}));
    dialog.SetActivityLine("working ...");
    dialog.AddMessage(of64);
    EXPECT_EQ(dialog.Lines(), (Lines{" ", of64 + "-", "", of63}));
    dialog.AddMessage(of200);
    EXPECT_EQ(dialog.Lines(), (Lines{" ", std::string(64, 'c') + "-", std::string(136, 'd'), of64 + "-", "", of63}));
    EXPECT_EQ(sunk, (Lines{of63, of64 + "-", "", std::string(64, 'c') + "-", std::string(136, 'd')}));
    // The view's list shows the same rows.
    ASSERT_EQ(dialog.control(CPimoDlgLite::kMessages).rows.size(), dialog.Lines().size());
    EXPECT_EQ(dialog.control(CPimoDlgLite::kMessages).rows[1][0], std::string(64, 'c') + "-");
}

TEST(PimoDlgLiteTest, ProgressAndTheCloseCaption)
{
    CPimoDlgLite dialog;
    dialog.SetProgressRange(0x12345);
    dialog.SetProgressPos(17);
    EXPECT_EQ(dialog.ProgressRange(), 0x2345) << "the range travels as 16 bits";
    EXPECT_EQ(dialog.ProgressPos(), 17);
    EXPECT_EQ(dialog.control(CPimoDlgLite::kCancel).text, "Cancel");
    dialog.SetCloseText();
    EXPECT_EQ(dialog.control(CPimoDlgLite::kCancel).text, "Close");
    EXPECT_EQ(dialog.control(CPimoDlgLite::kUpdate).text, "Update");
}

} // namespace
} // namespace vemo::pimo
