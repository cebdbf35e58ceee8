// The reduced dialog's model: the activity line above the newest message,
// long messages split between words within 64 characters (a longer word
// cut), the line sink (the text view) fed once per inserted line, the
// progress bar and the Close caption; and the user's actions as a driver
// makes them (typing, drop-down, selection, Update, Cancel, the close box)
// against a recording host.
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

// A long message with blanks is split between words as the 64 characters
// of the first line allow; a first line without a blank is still cut.
TEST(PimoDlgLiteTest, LongMessagesSplitBetweenWords)
{
    struct Case {
        std::string text;
        Lines lines;
    };
    const std::string word64(64, 'w');
    const std::string x70(70, 'x');
    // clang-format off
    const Case cases[] = {
        {"Cannot read the plain ini \"missing.ini\": No such file or directory",
            {"Cannot read the plain ini \"missing.ini\": No such file or", "directory"}},
        // A blank right after the 64th character: the whole first line.
        {std::string(60, 'a') + " bcd efgh", {std::string(60, 'a') + " bcd", "efgh"}},
        {std::string(20, 'a') + "   " + x70, {std::string(20, 'a'), x70}}, // the rest is not split further
        {word64 + " tail", {word64, "tail"}},
        {word64 + "x tail", {word64 + "-", "x tail"}},
        {"   " + x70, {"   " + std::string(61, 'x') + "-", std::string(9, 'x')}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CPimoDlgLite dialog;
        Lines sunk;
        dialog.m_LineSink = [&](const std::string& line) { sunk.push_back(line); };
        dialog.AddMessage(c.text);
        EXPECT_EQ(sunk, c.lines);
    }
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

// Records what the dialog asks of its module.
struct RecordingHost final : CPimoDlgLite::Host {
    bool busy = false;
    bool engineOpen = false;
    bool scanOk = true;
    std::vector<int> ports;
    Lines calls;
    bool IsBusy() const override { return busy; }
    bool IsEngineOpen() const override { return engineOpen; }
    void AbortEngine() override { calls.push_back("abort"); }
    void PauseAfterAbort() override { calls.push_back("pause"); }
    void CloseMainWindow() override { calls.push_back("close"); }
    bool ScanPhonePorts(std::vector<int>& found) override
    {
        calls.push_back("scan");
        found = ports;
        return scanOk;
    }
    void ResetConnectState() override { calls.push_back("reset"); }
    void RunOperationOn(const std::string& port) override { calls.push_back("run " + port); }
};

TEST(PimoDlgLiteTest, DroppingThePortListDownEmptiesFieldAndListAndListsThePhonesAsText)
{
    struct Case {
        const char* name;
        bool scanOk;
        std::vector<int> ports;
        Lines list;
    };
    const std::vector<Case> cases = {
        {"two phones, sorted as text", true, {9, 10}, {"10", "9"}},
        {"three phones in scan order 12, 3, 100", true, {12, 3, 100}, {"100", "12", "3"}},
        {"no supported phone", true, {}, {}},
        {"the scan failed", false, {5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        CPimoDlgLite dialog(&host);
        host.ports = {4};
        dialog.droppedDown(CPimoDlgLite::kPort);
        dialog.edited(CPimoDlgLite::kPort, "4");
        host.scanOk = c.scanOk;
        host.ports = c.ports;
        dialog.droppedDown(CPimoDlgLite::kPort);
        EXPECT_EQ(dialog.PortField(), "") << "the field is emptied with the list";
        EXPECT_EQ(dialog.PortList(), c.list);
        EXPECT_EQ(dialog.m_strPort, "1") << "the port text changes only by Update or a selection";
    }
}

TEST(PimoDlgLiteTest, ASelectionResetsTheConnectStateAndUpdateRunsOnTheFieldsText)
{
    RecordingHost host;
    host.ports = {7, 11};
    CPimoDlgLite dialog(&host);
    dialog.droppedDown(CPimoDlgLite::kPort);
    dialog.rowSelected(CPimoDlgLite::kPort, 1); // "7"
    EXPECT_EQ(dialog.PortField(), "7");
    EXPECT_EQ(dialog.m_strPort, "7");
    dialog.rowSelected(CPimoDlgLite::kPort, 5); // no such row: nothing
    EXPECT_EQ(host.calls, (Lines{"scan", "reset"}));

    // The text typed last before the click counts; the list is refreshed
    // first, and the same port again connects again.
    host.calls.clear();
    dialog.edited(CPimoDlgLite::kPort, "1");
    dialog.edited(CPimoDlgLite::kPort, "12");
    dialog.clicked(CPimoDlgLite::kUpdate);
    dialog.edited(CPimoDlgLite::kPort, "12");
    dialog.clicked(CPimoDlgLite::kUpdate);
    EXPECT_EQ(host.calls, (Lines{"scan", "run 12", "scan", "run 12"}));
    EXPECT_EQ(dialog.PortList(), (Lines{"11", "7"}));
}

TEST(PimoDlgLiteTest, CancelAbortsARunningOperationOrEndsTheProgram)
{
    struct Case {
        const char* name;
        int action;
        bool busy;
        bool engineOpen;
        Lines calls;
        bool aborted; // "Operation aborted" shown
    };
    const std::vector<Case> cases = {
        {"Cancel, idle", CPimoDlgLite::kCancel, false, false, {"close"}, false},
        {"Cancel, running", CPimoDlgLite::kCancel, true, true, {"abort", "pause"}, true},
        {"Cancel, running before the engine opened", CPimoDlgLite::kCancel, true, false, {"pause"}, true},
        {"close box, idle", ui::DialogModel::kCancelId, false, false, {"close", "close"}, false},
        {"close box, running", ui::DialogModel::kCancelId, true, true, {"abort", "pause", "close"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.busy = c.busy;
        host.engineOpen = c.engineOpen;
        CPimoDlgLite dialog(&host);
        dialog.clicked(c.action);
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(dialog.Lines(), c.aborted ? Lines({" ", "Operation aborted"}) : Lines({" "}));
    }
}

} // namespace
} // namespace vemo::pimo
