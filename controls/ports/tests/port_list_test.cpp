// The port list headless, against a fake agent and a fake container: the
// state table and the phone texts, the listing rule, refreshes by port,
// sorting, the menu and its dialogs, the label change and the switches.
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/lists/PhoneDescription.h"
#include "controls/lists/tests/list_fakes.h"
#include "controls/ports/CAddNewPortDlg.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/ports/NotificationWindows.h"
#include "controls/ports/PortDialogs.h"
#include "controls/ports/tests/port_fakes.h"

namespace vemo::controls::ports {
namespace {

using test::FakePort;
using test::FakePortAgent;
using test::TestSite;

// Builds one row the way the list does: the fake port is seated in a fresh fake agent under
// portId, its config record and phone are read back through the agent's getters, and the row is
// made from both; freeTexts then releases the texts those getters filled in.
CPortRow rowOf(const FakePort& port, SHORT portId = 10000)
{
    com::ComPtr<com::ComObject<FakePortAgent>> agent;
    com::makeObject<FakePortAgent>(&agent);
    agent->ports[portId] = port;
    stPortConfig record{};
    agent->GetStPortConfigByPortID(portId, &record);
    stPhone phone{};
    // Whether the phone read succeeded becomes the row's third argument, so a FakePort with
    // phoneReadFails set reaches the row as a record with its phone flag off.
    const bool found = SUCCEEDED(agent->GetStPhoneByPortID(portId, &phone));
    CPortRow row(record, phone, found);
    freeTexts(record);
    freeTexts(phone);
    return row;
}

// Each case pairs a state and a USB flag with the state text, baud text and picture the row must
// show. Stopped and Disabled show "N/A" and picture 3 even with the USB flag set, Running shows
// the FakePort default rate of 38400 or "USB", Pending uses picture 4, and a state with no name,
// such as 32 or portConfigNone, reads "Unknown" with the rate shown.
TEST(PortRow, StateTable)
{
    struct Case {
        int state;
        LONG usb;
        const char* text;
        const char* baud;
        int picture;
    };
    const Case cases[] = {
        {portConfigStopped, 0, "Not Available", "N/A", 3},
        {portConfigRunning, 0, "Enabled", "38400", 1},
        {portConfigRunning, 1, "Enabled", "USB", 1},
        {portConfigPendingDisable, 0, "Pending", "38400", 4},
        {portConfigPendingDisable, 1, "Pending", "USB", 4},
        {portConfigDisabled, 1, "Disabled", "N/A", 3},
        {portConfigWaitForPort, 1, "Waiting", "N/A", 1},
        {32, 1, "Unknown", "38400", 1},
        {portConfigNone, 0, "Unknown", "38400", 1},
    };
    for (const auto& c : cases) {
        FakePort port;
        // The table holds plain ints so that 32, which is not one of the named states, can be
        // listed next to them.
        port.state = static_cast<enPortConfigStatus>(c.state);
        port.usb = c.usb;
        const CPortRow row = rowOf(port);
        EXPECT_EQ(row.stateText, c.text) << c.state;
        EXPECT_EQ(row.baudText, c.baud) << c.state << " usb " << c.usb;
        EXPECT_EQ(row.picture, c.picture) << c.state;
    }
}

// Each case sets whether the port has a phone, the fake phone's fields and whether its read fails,
// then checks the phone column. A download mode gives the download text whatever the model, a
// known model gives the model and the ESN in hex with " w/MSP" added when msp is set, and model 0
// reads "No Phone", or "MSP" when msp is set.
TEST(PortRow, PhoneTexts)
{
    struct Case {
        const char* what;
        bool hasPhone;
        test::FakePortPhone phone;
        const char* expected;
        // Defaults to false, so cases that list only four fields keep the phone read succeeding.
        bool readFails = false;
    };
    test::FakePortPhone plain;
    test::FakePortPhone msp;
    msp.msp = 1;
    test::FakePortPhone download;
    download.mode = modeDownload;
    test::FakePortPhone stream;
    stream.mode = modeStreamDownload;
    stream.model = 0;
    test::FakePortPhone unknown;
    unknown.model = 0;
    test::FakePortPhone unknownMsp = unknown;
    unknownMsp.msp = 1;
    test::FakePortPhone bigEsn;
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit unsigned value, so the ESN prints as all eight
    // hex digits.
    bigEsn.esn = "4294967295";
    const Case cases[] = {
        {"request failed", false, plain, "N/A"},
        {"request failed, msp", true, msp, "MSP", true},
        {"request failed midway", true, plain, "N/A", true},
        {"download", true, download, "Ts/Mendle-XXX (Download)"},
        {"stream download, no model", true, stream, "Ts/Mendle-XXX (Download)"},
        {"known", true, plain, "Phone 19 (ABCDEF12)"},
        {"known with msp", true, msp, "Phone 19 (ABCDEF12) w/MSP"},
        {"largest esn", true, bigEsn, "Phone 19 (FFFFFFFF)"},
        {"no model", true, unknown, "No Phone"},
        {"no model, msp", true, unknownMsp, "MSP"},
    };
    for (const auto& c : cases) {
        FakePort port;
        port.hasPhone = c.hasPhone;
        port.phone = c.phone;
        port.phoneReadFails = c.readFails;
        EXPECT_EQ(rowOf(port).phoneText, c.expected) << c.what;
    }
}

// The sign of the sort code picks the direction and its size picks the column: 1 sorts by port
// name with the number read as a number, so COM2 comes before com10 whatever the case, and a name
// of another kind compares as text. 2 sorts by state, 3 by the label with the name standing in for
// an empty one, and 5 by the baud text compared as plain text.
TEST(PortRow, SortCodes)
{
    // Only the fields the sort codes read are set; everything else keeps the FakePort defaults.
    const auto row = [](std::string name, std::string label, enPortConfigStatus state, LONG rate) {
        FakePort port;
        port.name = std::move(name);
        port.label = std::move(label);
        port.state = state;
        port.rate = rate;
        return rowOf(port);
    };
    const CPortRow com2 = row("COM2", "", portConfigRunning, 115200);
    const CPortRow com10 = row("com10", "alpha", portConfigDisabled, 38400);
    const CPortRow com1 = row("COM1", "Zed", portConfigStopped, 38400);
    const CPortRow lpt1 = row("LPT1", "", portConfigRunning, 38400);
    EXPECT_LT(ComparePortRows(com1, com2, 1), 0);
    EXPECT_LT(ComparePortRows(com2, com10, 1), 0);
    EXPECT_GT(ComparePortRows(com2, com10, -1), 0);
    EXPECT_GT(ComparePortRows(lpt1, com1, 1), 0); // as text
    EXPECT_LT(ComparePortRows(com1, com2, 2), 0);
    EXPECT_GT(ComparePortRows(com10, com2, 2), 0);
    EXPECT_LT(ComparePortRows(com10, com2, 3), 0); // "alpha" < "COM2" (the name stands in)
    EXPECT_GT(ComparePortRows(com1, com2, 3), 0); // "Zed" > "COM2"
    EXPECT_LT(ComparePortRows(com2, com10, 5), 0); // "115200" < "N/A" as text
    EXPECT_LT(ComparePortRows(com2, lpt1, 5), 0); // "115200" < "38400" as text
    EXPECT_EQ(ComparePortRows(com1, com1, 4), 0);
}

// Four ports are given to the agent: COM10 running with a phone, COM2 disabled with the label
// "Bench", COM1 in portConfigNone, which the list never shows, and COM3 waiting for its port. Each
// test attaches the list to the fake site first and detaches it in TearDown.
class PortListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::makeObject<FakePortAgent>(&agent_), S_OK);
        agent_->ports[10000] = port("COM10", "", portConfigRunning);
        agent_->ports[10001] = port("COM2", "Bench", portConfigDisabled);
        agent_->ports[10002] = port("COM1", "", portConfigNone); // never listed
        agent_->ports[10003] = port("COM3", "", portConfigWaitForPort);
        agent_->ports[10000].hasPhone = true;
        ASSERT_EQ(com::makeObject<COrvelPortList>(&list_), S_OK);
        ASSERT_EQ(list_->AttachSite(&site_), S_OK);
    }
    void TearDown() override { list_->DetachSite(); }
    static FakePort port(std::string name, std::string label, enPortConfigStatus state)
    {
        FakePort p;
        p.name = std::move(name);
        p.label = std::move(label);
        p.state = state;
        return p;
    }
    // Flattens each shown row into "data:image|column texts", with "*" added when it is selected.
    // This lets one string check the port id, the picture, every column and the selection at once,
    // as in "10000:1|COM10|Enabled|COM10|Phone 19 (ABCDEF12)|38400*".
    std::vector<std::string> rows()
    {
        std::vector<std::string> result;
        for (const auto& row : list_->list().rows()) {
            std::string line = std::to_string(row.data) + ":" + std::to_string(row.image);
            for (const auto& text : row.texts) {
                line += "|" + text;
            }
            result.push_back(line + (row.selected ? "*" : ""));
        }
        return result;
    }
    // Passes a server update for one port through handleMessage, with the port id carried in
    // lParam.
    void update(SHORT portId) { list_->handleMessage({server::UWM_SERVER_UPDATE, 0, static_cast<LPARAM>(portId)}); }
    LONG selectedPort()
    {
        // Starts at -5 so a call that writes nothing cannot pass for a real answer.
        LONG port = -5;
        EXPECT_EQ(list_->GetSelectedPort(&port), S_OK);
        return port;
    }

    TestSite site_;
    com::ComPtr<com::ComObject<FakePortAgent>> agent_;
    com::ComPtr<com::ComObject<COrvelPortList>> list_;
};

// Before InitializeList there is no selection: the port reads 0 and its state -1. Afterwards the
// rows follow the agent's port order, the empty labels show the port name, and the first row is
// selected.
TEST_F(PortListTest, FillsTheListedPortsAndFollowsTheMask)
{
    LONG port = -5;
    SHORT state = 0;
    EXPECT_EQ(list_->GetSelectedPort(&port), S_OK);
    EXPECT_EQ(list_->GetSelectedPortState(&state), S_OK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    std::vector<std::pair<std::string, int>> columns;
    for (const auto& column : list_->list().columns()) {
        columns.emplace_back(column.title, column.width);
    }
    EXPECT_EQ(columns,
        (std::vector<std::pair<std::string, int>>{{"Port", 70}, {"State", 90}, {"Label", 130}, {"Phone", 150},
            {"Baud", 60}}));
    EXPECT_EQ(list_->list().largeImages(), 204);
    EXPECT_EQ(list_->list().smallImages(), 201);
    EXPECT_EQ(rows(),
        (std::vector<std::string>{"10000:1|COM10|Enabled|COM10|Phone 19 (ABCDEF12)|38400*",
            "10001:3|COM2|Disabled|Bench|N/A|N/A", "10003:1|COM3|Waiting|COM3|N/A|N/A"}));
    EXPECT_EQ(list_->GetSelectedPortState(&state), S_OK);
    EXPECT_EQ(state, portConfigRunning);
    // Selecting the first row during the fill raised exactly one kItemChanged to the site.
    EXPECT_EQ(site_.notifications, std::vector<int>{kItemChanged});

    // The display mask is a set of state bits: with Running only COM10 shows, and Disabled
    // together with WaitForPort leaves COM2 and COM3.
    EXPECT_EQ(list_->SetDisplayMask(portConfigRunning), S_OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"10000:1|COM10|Enabled|COM10|Phone 19 (ABCDEF12)|38400*"}));
    EXPECT_EQ(list_->SetDisplayMask(portConfigDisabled | portConfigWaitForPort), S_OK);
    EXPECT_EQ(list_->list().rows().size(), 2u);
    EXPECT_EQ(list_->SetDisplayMask(portConfigAll), S_OK);
    EXPECT_EQ(list_->list().rows().size(), 3u); // COM1 in state 0 never shows

    IUnknown* bound = nullptr;
    EXPECT_EQ(list_->GetConfigAgent(&bound), S_OK);
    EXPECT_EQ(bound, agent_->unknown());
    // GetConfigAgent hands out a counted reference, so the test releases it.
    bound->Release();

    // An object that is not an agent: no agent, no rows.
    com::ComPtr<com::ComObject<COrvelPortList>> notAnAgent;
    // Another port list serves here as an object that is not an agent. InitializeList still
    // returns S_OK, but the old agent is dropped: no rows, GetConfigAgent fails, and a refresh has
    // nothing to read.
    ASSERT_EQ(com::makeObject<COrvelPortList>(&notAnAgent), S_OK);
    EXPECT_EQ(list_->InitializeList(notAnAgent->unknown()), S_OK);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(list_->GetConfigAgent(&bound), E_FAIL);
    EXPECT_EQ(list_->RefreshDisplay(), S_OK);
    EXPECT_TRUE(rows().empty());
}

// In the container's design mode the list names itself over its view; in
// user mode, and without a site, it draws nothing of its own.
TEST_F(PortListTest, NamesItselfOnlyInDesignMode)
{
    EXPECT_EQ(list_->DesignModeText(), nullptr);
    site_.ambientUserMode = false;
    EXPECT_STREQ(list_->DesignModeText(), "OrvelPortList Control");
    EXPECT_EQ(list_->DetachSite(), S_OK);
    EXPECT_EQ(list_->DesignModeText(), nullptr);
}

TEST_F(PortListTest, RefreshesOnePortInItsPlace)
{
    list_->InitializeList(agent_->unknown());
    // Index 2 is COM3, so the update that follows shows the updated port taking the selection away
    // from it.
    list_->selectRow(2);
    // A changed port keeps its index and becomes the selection.
    agent_->ports[10001].state = portConfigRunning;
    update(10001);
    EXPECT_EQ(rows()[1], "10001:1|COM2|Enabled|Bench|N/A|38400*");
    EXPECT_EQ(selectedPort(), 10001);
    // A port without a row whose record now reads goes to the end, and
    // the selection stays where it was.
    agent_->ports[10004] = port("COM4", "", portConfigStopped);
    update(10004);
    EXPECT_EQ(rows().back(), "10004:3|COM4|Not Available|COM4|N/A|N/A");
    EXPECT_EQ(selectedPort(), 10001);
    // An unknown port that reads nothing changes nothing.
    update(12345);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(selectedPort(), 10001);
    // A port whose record can no longer be read goes; the row that moved
    // into its place is selected.
    agent_->ports[10001].recordFails = true;
    update(10001);
    EXPECT_EQ(rows().size(), 3u);
    // With 10001 gone the rows are 10000, 10003 and 10004, so index 1 now holds 10003.
    EXPECT_EQ(selectedPort(), 10003);
    // -1 and -2 read everything again.
    agent_->ports[10001].recordFails = false;
    update(-2);
    EXPECT_EQ(rows().size(), 4u);
    // After a full reread the selection returns to the first row, 10000.
    EXPECT_EQ(selectedPort(), 10000);
    // Server stopping: the list empties, the agent stays for a refresh.
    list_->handleMessage({server::UWM_SERVER_STOPPING, 0, 0});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(list_->RefreshDisplay(), S_OK);
    EXPECT_EQ(rows().size(), 4u);
}

// COM1 is set running so all four ports are listed. The port column orders the names by their
// number, and the label column puts "Bench" first, followed by the names that stand in for the
// empty labels.
TEST_F(PortListTest, SortsByTheClickedColumn)
{
    agent_->ports[10002].state = portConfigRunning; // COM1
    list_->InitializeList(agent_->unknown());
    const auto names = [this] {
        std::string line;
        for (const auto& row : list_->list().rows()) {
            line += row.texts[0] + " ";
        }
        return line;
    };
    list_->columnClicked(0, false);
    EXPECT_EQ(names(), "COM1 COM2 COM3 COM10 ");
    // Passing true for the same column sorts it in the opposite direction.
    list_->columnClicked(0, true);
    EXPECT_EQ(names(), "COM10 COM3 COM2 COM1 ");
    list_->columnClicked(2, false); // Bench, COM1, COM10, COM3
    EXPECT_EQ(names(), "COM2 COM1 COM10 COM3 ");
}

// Items with id 0 are left out of each shown menu, so only real commands are compared. Without
// Shift two enabled items appear; with Shift over the running COM10 a third one is added; over the
// disabled COM2 it is not; and with no selection the two items are there but disabled.
TEST_F(PortListTest, MenuOffersTraceOnlyWithShiftOverARunningPort)
{
    list_->InitializeList(agent_->unknown());
    const auto ids = [this] {
        std::vector<std::pair<int, bool>> items;
        for (const auto& item : site_.popups.shown.back()) {
            if (item.id != 0) {
                items.emplace_back(item.id, item.enabled);
            }
        }
        return items;
    };
    // The argument says whether Shift is held, as the test's name has it.
    list_->contextMenu(false);
    EXPECT_EQ(ids(), (std::vector<std::pair<int, bool>>{{32773, true}, {32767, true}}));
    list_->contextMenu(true);
    EXPECT_EQ(ids(), (std::vector<std::pair<int, bool>>{{32773, true}, {32767, true}, {32777, true}}));
    list_->selectRow(1); // disabled
    list_->contextMenu(true);
    EXPECT_EQ(ids().size(), 2u);
    list_->selectRow(-1);
    list_->contextMenu(true);
    EXPECT_EQ(ids(), (std::vector<std::pair<int, bool>>{{32773, false}, {32767, false}}));
    // The fake popup returns this as the chosen item, so contextMenu goes on to carry out that
    // command.
    site_.popups.answer = COrvelPortList::SmallIcons;
    list_->contextMenu(false);
    EXPECT_EQ(list_->list().viewMode(), ui::ListViewModel::ViewMode::SmallIcon);
}

// Each case types a text into the trace dialog, presses OK, and checks the value the agent stores
// for COM10, the port selected after the fill. The text is read the way strtol reads it: leading
// spaces and a sign are taken, reading stops at the first non-digit, empty or non-numeric text
// gives 0, and an overflow is held at 2147483647.
TEST_F(PortListTest, TraceDialogReadsItsTextAsStrtolDoes)
{
    list_->InitializeList(agent_->unknown());
    struct Case {
        const char* typed;
        LONG expected;
    };
    const Case cases[] = {{"abc", 0}, {"12x", 12}, {"  -7", -7}, {"", 0}, {"99999999999", 2147483647}};
    for (const auto& c : cases) {
        std::string prompt;
        site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
            prompt = dialog.control(CPortTraceDlg::Prompt).text;
            dialog.setText(CPortTraceDlg::Value, c.typed);
            dialog.clicked(IDOK);
        };
        site_.popups.answer = COrvelPortList::PortTrace;
        // Shift is passed because the trace item is only offered with Shift held over a running
        // port.
        list_->contextMenu(true);
        EXPECT_EQ(agent_->traces[10000], c.expected) << c.typed;
        EXPECT_EQ(prompt,
            "Please specify the new Port Tracing value for the port COM10.  Note: Set to 0 to turn off port tracing.");
    }
    // The value shown is the one the server reports; Cancel writes nothing.
    agent_->traces[10000] = 5;
    std::string shown;
    // The dialog opens showing the agent's current trace value, 5, and Cancel must leave that
    // value alone even though the edit was changed.
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        shown = dialog.control(CPortTraceDlg::Value).text;
        dialog.setText(CPortTraceDlg::Value, "9");
        dialog.clicked(IDCANCEL);
    };
    list_->contextMenu(true);
    EXPECT_EQ(shown, "5");
    EXPECT_EQ(agent_->traces[10000], 5);
}

// Radios 261, 262 and 263 stand for DataMode, Release and Nothing, and the dialog opens with the
// current option checked. Each pass starts from the option the previous pass set: the first one
// opens with 262 checked, because the port starts at Release, and leaves DataMode, so the second
// opens with 261 checked.
TEST_F(PortListTest, ShutdownDialogMapsItsRadios)
{
    list_->InitializeList(agent_->unknown());
    site_.popups.answer = COrvelPortList::PortShutdown;
    agent_->shutdownOptions[10000] = portShutdownRelease;
    std::map<int, bool> opened;
    struct Case {
        int radio;
        portShutdown expected;
    };
    for (const Case c :
        {Case{261, portShutdownDataMode}, Case{262, portShutdownRelease}, Case{263, portShutdownNothing}}) {
        site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
            for (const int radio : {261, 262, 263}) {
                opened[radio] = dialog.control(radio).checked;
            }
            dialog.clicked(c.radio);
            dialog.clicked(IDOK);
        };
        const portShutdown before = agent_->shutdownOptions[10000];
        list_->contextMenu(false);
        EXPECT_EQ(agent_->shutdownOptions[10000], c.expected);
        EXPECT_EQ(opened[261], before == portShutdownDataMode);
        EXPECT_EQ(opened[262], before == portShutdownRelease);
        EXPECT_EQ(opened[263], before == portShutdownNothing);
    }
}

// COM2 is selected and the dialog is given a 130-character label. The request to the agent carries
// only the first 127 characters, and the row changes only when the agent accepts the request.
TEST_F(PortListTest, LabelChangesOnlyThroughTheServer)
{
    list_->InitializeList(agent_->unknown());
    list_->selectRow(1); // COM2 "Bench"
    const std::string longLabel(130, 'L');
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        EXPECT_EQ(dialog.control(CPortPropertiesDlg::PortName).text, "COM2");
        EXPECT_EQ(dialog.control(CPortPropertiesDlg::Label).text, "Bench");
        EXPECT_EQ(dialog.control(CPortPropertiesDlg::State).text, "Disabled");
        dialog.setText(CPortPropertiesDlg::Label, longLabel);
        dialog.clicked(IDOK);
    };
    // Refused: the row and the list keep the old label.
    agent_->labelResult = E_FAIL;
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_EQ(agent_->requests.back(), "label 10001 " + std::string(127, 'L'));
    // list_->rows() is the list's own store of rows, looked up by port id, as opposed to the
    // fixture's rows() helper, which reads what the view shows.
    EXPECT_EQ(list_->rows().Find(10001)->portLabel, "Bench");
    EXPECT_EQ(rows()[1], "10001:3|COM2|Disabled|Bench|N/A|N/A*");
    // Accepted: the row is read again from the agent.
    agent_->labelResult = S_OK;
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_EQ(list_->rows().Find(10001)->portLabel, std::string(127, 'L'));
    EXPECT_EQ(rows()[1], "10001:3|COM2|Disabled|" + std::string(127, 'L') + "|N/A|N/A*");
    // Cancel sends nothing, even after an edit.
    const std::size_t requests = agent_->requests.size();
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        dialog.setText(CPortPropertiesDlg::Label, "x");
        dialog.clicked(IDCANCEL);
    };
    list_->ShowProperties();
    EXPECT_EQ(agent_->requests.size(), requests);
    // A refresh of the port shown closes the dialog as cancelled.
    std::optional<int> ended;
    // The update arrives while the dialog is still open, so the dialog's result can be read
    // straight after it.
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        update(10001);
        ended = dialog.result();
    };
    list_->ShowProperties();
    EXPECT_EQ(ended, IDCANCEL);
    EXPECT_EQ(agent_->requests.size(), requests);
}

// A handle that does not refer to a window is refused. Once a real window is set, an activation
// sends it code 1 and a selection change sends it kItemChanged, and neither reaches the site.
TEST_F(PortListTest, DoubleClickNotifiesOrOpensProperties)
{
    list_->InitializeList(agent_->unknown());
    std::vector<int> received;
    NotificationWindow window([&](int code) { received.push_back(code); });
    EXPECT_EQ(list_->SetNotificationWindow(window.handle() + 1000), E_FAIL);
    EXPECT_EQ(list_->SetNotificationWindow(window.handle()), S_OK);
    site_.notifications.clear();
    list_->activated();
    list_->selectRow(1);
    EXPECT_EQ(received, (std::vector<int>{1, kItemChanged}));
    EXPECT_TRUE(site_.notifications.empty());
    // With ShowPropertiesOnDoubleClick set, an activation opens the Port Properties dialog instead
    // of only notifying the window.
    EXPECT_EQ(list_->ShowPropertiesOnDoubleClick(1), S_OK);
    list_->activated();
    EXPECT_EQ(site_.dialogs.dialogs, std::vector<std::string>{"Port Properties"});
}

// Turning the baud switch off sets its column width to 0 and marks the control as needing a save,
// and turning it back on restores the width to 60. A null out pointer gives E_POINTER.
TEST_F(PortListTest, SwitchesSetColumnWidthsAndStartupExRules)
{
    EXPECT_EQ(list_->Startup(), S_OK);
    EXPECT_EQ(list_->put_ShowBaudLabel(0), S_OK);
    EXPECT_EQ(list_->list().columns()[4].width, 0);
    EXPECT_TRUE(list_->needsSave());
    EXPECT_EQ(list_->put_ShowBaudLabel(1), S_OK);
    EXPECT_EQ(list_->list().columns()[4].width, 60);
    EXPECT_EQ(list_->put_ShowPortErrorLabel(0), S_OK);
    LONG value = 1;
    EXPECT_EQ(list_->get_ShowPortErrorLabel(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(list_->get_ShowPhoneLabel(nullptr), E_POINTER);
    // Already started: StartupEx refuses and changes nothing.
    EXPECT_EQ(list_->StartupEx(agent_->unknown()), E_FAIL);
    // After Shutdown, StartupEx still fails, because this agent is not a server, and a null
    // pointer fails as well.
    EXPECT_EQ(list_->Shutdown(), S_OK);
    EXPECT_FALSE(list_->started());
    // Not a server.
    EXPECT_EQ(list_->StartupEx(agent_->unknown()), E_FAIL);
    EXPECT_EQ(list_->StartupEx(nullptr), E_FAIL);
}

// What each port dialog shows: the caption of every value, and the fields
// the user types into are edits.
TEST(PortDialogsTest, EveryValueHasItsCaptionAndTypedFieldsAreEdits)
{
    CAddNewPortDlg added;
    const FakePort port;
    const CPortRow row = rowOf(port);
    CPortPropertiesDlg properties(&row);
    CPortTraceDlg trace("COM3", 5);
    // Keeps a reference to its dialog, so one table can cover the fields of all three dialogs.
    struct Field {
        const ui::DialogModel& dialog;
        int id;
        ui::Control::Kind kind;
        std::string caption;
    };
    const Field fields[] = {
        {added, CAddNewPortDlg::PortName, ui::Control::Kind::Edit, "Port:"},
        {added, CAddNewPortDlg::Label, ui::Control::Kind::Edit, "Port Label:"},
        {properties, CPortPropertiesDlg::PortName, ui::Control::Kind::Text, "Port:"},
        {properties, CPortPropertiesDlg::Label, ui::Control::Kind::Edit, "Port Label:"},
        {properties, CPortPropertiesDlg::Phone, ui::Control::Kind::Text, "Connected Phone:"},
        {properties, CPortPropertiesDlg::State, ui::Control::Kind::Text, "Port State:"},
        {properties, CPortPropertiesDlg::Baud, ui::Control::Kind::Text, "Baud Rate:"},
        {trace, CPortTraceDlg::Value, ui::Control::Kind::Edit, "Trace Value:"},
    };
    for (const Field& field : fields) {
        const ui::Control& control = field.dialog.control(field.id);
        EXPECT_EQ(control.kind, field.kind) << field.dialog.caption() << " " << field.id;
        EXPECT_EQ(control.label, field.caption) << field.dialog.caption() << " " << field.id;
    }
    // Add New Port's prompt frames the two edits; its note on the baud rate
    // follows.
    EXPECT_EQ(added.control(CAddNewPortDlg::Prompt).kind, ui::Control::Kind::Group);
    EXPECT_EQ(added.control(CAddNewPortDlg::Prompt).text, "Please enter port to be monitored by the Vemo Server");
    EXPECT_EQ(added.control(CAddNewPortDlg::BaudNote).text,
        "Note: The baud rate for the port will be set to 38400 bps");
    ASSERT_TRUE(added.layout());
    const auto framed = std::find_if(added.layout()->groups.begin(), added.layout()->groups.end(),
        [](const ui::DialogLayout::Group& group) { return group.frame == CAddNewPortDlg::Prompt; });
    ASSERT_NE(framed, added.layout()->groups.end());
    // The frame keeps its two edits in order, with the port name first and then the label.
    EXPECT_EQ(framed->ids, (std::vector<int>{CAddNewPortDlg::PortName, CAddNewPortDlg::Label}));
    // Port Properties groups the port's values under "Information".
    ASSERT_TRUE(properties.layout());
    // The group at index 1 is the one checked here; groups.at throws if the layout has fewer
    // groups than that.
    EXPECT_EQ(properties.layout()->groups.at(1).caption, "Information");
}

} // namespace
} // namespace vemo::controls::ports
