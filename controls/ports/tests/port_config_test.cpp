// The port configuration control headless: the buttons by the selected
// port's state, the confirmations and their remembered answers in a
// private user hive, the locked-phone refusal, the error boxes, Add New
// Port over a fixed machine, and the layout on resize.
#include <gtest/gtest.h>

#include "controls/lists/tests/list_fakes.h"
#include "controls/ports/CConfirmDialog.h"
#include "controls/ports/COrvelPortConfigCtrl.h"
#include "controls/ports/PortDialogs.h"
#include "controls/ports/tests/port_fakes.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::controls::ports {
namespace {

// The tests read the inherited dialog and message lists and set onModal; this class adds only a
// count of beeps.
class CountingPrompts : public ui::ScriptedPrompts {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

// Hands the control the counting prompts, so each confirmation, message box and beep lands in
// `counting`.
class ConfigSite : public test::TestSite {
public:
    ui::Prompts& prompts() override { return counting; }
    CountingPrompts counting;
};

class PortConfigTest : public platform::RegistryFixture {
protected:
    // The fake's two ports exist before Initialize, so the control's first fill lists COM1 and
    // COM2 and selects COM1.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_EQ(com::makeObject<test::FakePortAgent>(&agent_), S_OK);
        agent_->ports[10000] = port("COM1", portConfigRunning);
        agent_->ports[10001] = port("COM2", portConfigDisabled);
        ASSERT_EQ(com::makeObject<COrvelPortConfigCtrl>(&control_), S_OK);
        ASSERT_EQ(control_->AttachSite(&site_), S_OK);
        control_->Startup();
        control_->Initialize(agent_->unknown());
    }
    // Shutdown and DetachSite run before the control is released and before the registry fixture
    // tears down, which is the reverse of SetUp.
    void TearDown() override
    {
        control_->Shutdown();
        control_->DetachSite();
        control_.Reset();
        RegistryFixture::TearDown();
    }
    // hasPhone is set so that GetStPhoneByPortID succeeds for these ports and the phone's locked
    // flag can be read.
    static test::FakePort port(std::string name, enPortConfigStatus state)
    {
        test::FakePort p;
        p.name = std::move(name);
        p.state = state;
        p.hasPhone = true;
        return p;
    }
    // Builds one character per button, in the order Enable, Disable, Remove, Add New Port. For
    // example, "0111" means only Enable is off.
    std::string buttons()
    {
        std::string states;
        for (const int id : {COrvelPortConfigCtrl::Enable, COrvelPortConfigCtrl::Disable, COrvelPortConfigCtrl::Remove,
                 COrvelPortConfigCtrl::AddNewPort}) {
            states += control_->Face()->control(id).enabled ? "1" : "0";
        }
        return states;
    }
    // Writes a remembered answer under HKEY_CURRENT_USER as two 4-byte DWORD values.
    void remember(const char* key, DWORD dontWarn, DWORD choice)
    {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr),
            ERROR_SUCCESS);
        RegSetValueEx(handle, "DontWarn", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dontWarn), 4);
        RegSetValueEx(handle, "UserChoice", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&choice), 4);
        RegCloseKey(handle);
    }
    // Both fields start at 99 and keep that value when the key does not open, so {99, 99} in a
    // test means the key was never written.
    std::pair<DWORD, DWORD> remembered(const char* key)
    {
        std::pair<DWORD, DWORD> values{99, 99};
        HKEY handle = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) == ERROR_SUCCESS) {
            DWORD size = 4;
            RegQueryValueEx(handle, "DontWarn", nullptr, nullptr, reinterpret_cast<BYTE*>(&values.first), &size);
            size = 4;
            RegQueryValueEx(handle, "UserChoice", nullptr, nullptr, reinterpret_cast<BYTE*>(&values.second), &size);
            RegCloseKey(handle);
        }
        return values;
    }
    // Goes through the control's click action, so a disabled button gives S_FALSE without its
    // handler running.
    HRESULT press(int id) { return control_->Act(ControlAction::Click, id); }

    ConfigSite site_;
    com::ComPtr<com::ComObject<test::FakePortAgent>> agent_;
    com::ComPtr<com::ComObject<COrvelPortConfigCtrl>> control_;
};

TEST_F(PortConfigTest, ButtonsFollowTheSelectedPortsState)
{
    // Enable, Disable, Remove, Add New Port.
    struct Case {
        int state;
        const char* expected;
    };
    const Case cases[] = {{portConfigStopped, "1011"}, {portConfigRunning, "0111"}, {portConfigPendingDisable, "1011"},
        {portConfigDisabled, "1011"}, {portConfigWaitForPort, "0111"}};
    EXPECT_EQ(buttons(), "0111"); // COM1, running, selected by the fill
    for (const auto& c : cases) {
        // RefreshDisplay reads the fake's record again, so changing the table and then refreshing
        // is how a state change is simulated.
        agent_->ports[10000].state = static_cast<enPortConfigStatus>(c.state);
        control_->RefreshDisplay();
        EXPECT_EQ(buttons(), std::string(c.expected)) << c.state;
    }
    // Row -1 clears the selection, leaving only Add New Port enabled.
    control_->Act(ControlAction::SelectRow, -1); // the list's item change reaches the control
    EXPECT_EQ(buttons(), "0001");
    // A state outside the table leaves the buttons as they were.
    agent_->ports[10000].state = static_cast<enPortConfigStatus>(32);
    control_->RefreshDisplay(); // selects the port again
    EXPECT_EQ(buttons(), "0001");
    // The press is refused, so no request reaches the agent.
    EXPECT_EQ(press(COrvelPortConfigCtrl::Enable), S_FALSE); // a disabled button takes no click
    EXPECT_TRUE(agent_->requests.empty());
}

TEST_F(PortConfigTest, ConfirmationByRememberedAnswers)
{
    // Stored (DontWarn, UserChoice) -> whether the dialog shows; the user
    // answers Yes with the box as it opened.
    struct Case {
        const char* what;
        bool stored;
        DWORD dontWarn, choice;
        bool shown;
        bool boxSet;
    };
    const Case cases[] = {
        {"nothing stored", false, 0, 0, true, false},
        {"yes, don't warn", true, 1, 0, false, true},
        {"no, don't warn", true, 1, 1, true, true},
        {"yes, warn", true, 0, 0, true, false},
        {"no, warn", true, 0, 1, true, false},
    };
    for (const auto& c : cases) {
        // Each case starts with no stored answer, so nothing carries over from the case before it.
        RegDeleteTree(HKEY_CURRENT_USER, kDisablePortKey);
        if (c.stored) {
            remember(kDisablePortKey, c.dontWarn, c.choice);
        }
        agent_->requests.clear();
        site_.counting.dialogs.clear();
        site_.counting.beeps = 0;
        bool boxSet = false;
        // Records the checkbox as the dialog opened, then answers Yes.
        site_.counting.onModal = [&](ui::DialogModel& dialog) {
            boxSet = dialog.control(CConfirmDialog::DontShow).checked;
            EXPECT_EQ(dialog.control(CConfirmDialog::Yes).text, "&Yes");
            dialog.clicked(CConfirmDialog::Yes);
        };
        control_->Act(ControlAction::SelectRow, 0);
        EXPECT_EQ(press(COrvelPortConfigCtrl::Disable), S_OK) << c.what;
        EXPECT_EQ(site_.counting.dialogs.size(), c.shown ? 1u : 0u) << c.what;
        // One beep goes with each shown confirmation; there is none when a remembered answer skips
        // the dialog.
        EXPECT_EQ(site_.counting.beeps, c.shown ? 1 : 0) << c.what;
        EXPECT_EQ(boxSet, c.shown && c.boxSet) << c.what;
        // Every case ends with the disable request, because each one either skips the dialog on a
        // remembered Yes or answers Yes.
        EXPECT_EQ(agent_->requests, std::vector<std::string>{"disable 10000"}) << c.what;
        if (c.shown) {
            // After a shown dialog, the stored DontWarn equals the box state and UserChoice is 0
            // for Yes. For example, "no, don't warn" opens with the box set and stores (1, 0).
            EXPECT_EQ(remembered(kDisablePortKey), (std::pair<DWORD, DWORD>{c.boxSet ? 1u : 0u, 0u})) << c.what;
        }
    }
    // Esc is No: nothing disabled, 1 stored with the box's state; the
    // remove question keeps its own answers.
    remember(kDisablePortKey, 0, 0);
    agent_->requests.clear();
    // Clicking the box checks it, since it opened clear, and IDCANCEL counts as No. So (1, 1) is
    // stored and no request is made.
    site_.counting.onModal = [](ui::DialogModel& dialog) {
        dialog.clicked(CConfirmDialog::DontShow);
        dialog.end(IDCANCEL);
    };
    press(COrvelPortConfigCtrl::Disable);
    EXPECT_TRUE(agent_->requests.empty());
    EXPECT_EQ(remembered(kDisablePortKey), (std::pair<DWORD, DWORD>{1, 1}));
    // The remove confirmation has its own key, which the disable answers never touch.
    EXPECT_EQ(remembered(kRemovePortKey), (std::pair<DWORD, DWORD>{99, 99}));
    site_.counting.onModal = [](ui::DialogModel& dialog) {
        EXPECT_EQ(dialog.caption(), "Remove Vemo Port");
        dialog.clicked(CConfirmDialog::Yes);
    };
    press(COrvelPortConfigCtrl::Remove);
    EXPECT_EQ(agent_->requests, std::vector<std::string>{"remove 10000"});
    // Yes with the box left clear stores (0, 0) under the remove key only.
    EXPECT_EQ(remembered(kRemovePortKey), (std::pair<DWORD, DWORD>{0, 0}));
    EXPECT_EQ(remembered(kDisablePortKey), (std::pair<DWORD, DWORD>{1, 1}));
}

TEST_F(PortConfigTest, LockedPhoneIsNeverDisabled)
{
    remember(kDisablePortKey, 1, 0); // a remembered Yes
    agent_->ports[10000].phone.locked = 1;
    // The locked check comes before the remembered answer. With DontWarn 1 and Yes stored, the
    // port is still not disabled, and an error box appears instead of a dialog.
    EXPECT_EQ(press(COrvelPortConfigCtrl::Disable), S_OK);
    EXPECT_TRUE(agent_->requests.empty());
    EXPECT_TRUE(site_.counting.dialogs.empty());
    ASSERT_EQ(site_.counting.shown.size(), 1u);
    EXPECT_EQ(site_.counting.shown[0].caption, "Disable Vemo Port");
    EXPECT_EQ(site_.counting.shown[0].text.rfind("The port you have chosen to be disabled is currently in use and", 0),
        0u);
    EXPECT_EQ(site_.counting.shown[0].icon, ui::Prompts::Icon::Error);
    // A phone whose record cannot be read counts as not locked.
    agent_->ports[10000].phoneReadFails = true;
    press(COrvelPortConfigCtrl::Disable);
    // The fake fills the record with locked set and then returns E_FAIL. Because the disable
    // request still goes out, the filled fields of a failed read are not used.
    EXPECT_EQ(agent_->requests, std::vector<std::string>{"disable 10000"});
}

TEST_F(PortConfigTest, ErrorBoxesAndResults)
{
    control_->Act(ControlAction::SelectRow, 1); // COM2, disabled
    agent_->enableResult = E_FAIL;
    // The agent's HRESULT comes back from the press, and the box text appends it as a signed
    // decimal: E_FAIL (0x80004005) prints as -2147467259.
    EXPECT_EQ(press(COrvelPortConfigCtrl::Enable), E_FAIL);
    ASSERT_EQ(site_.counting.shown.size(), 1u);
    EXPECT_EQ(site_.counting.shown[0].caption, "Error Enabling Port");
    EXPECT_EQ(site_.counting.shown[0].text,
        "There was an error enabling the selected port.  The port may not be\nworking properly or may be busy. "
        "(-2147467259)");
    control_->Act(ControlAction::SelectRow, -1);
    // With no selection, each handler shows its own box; Enable returns E_FAIL, while Disable and
    // Remove return 0.
    EXPECT_EQ(control_->OnEnablePort(), E_FAIL);
    EXPECT_EQ(control_->OnDisablePort(), 0);
    EXPECT_EQ(control_->OnRemovePort(), 0);
    std::vector<std::string> captions;
    for (const auto& shown : site_.counting.shown) {
        captions.push_back(shown.caption);
    }
    EXPECT_EQ(captions,
        (std::vector<std::string>{"Error Enabling Port", "Port Enable", "Port Disable", "Port Remove"}));
    EXPECT_EQ(site_.counting.shown[1].text, "No port was selected.  Please select a port\nand try again.");
    // Add New Port: the typed port goes to the server at 38400; a refusal
    // shows the name and the HRESULT as a signed decimal.
    agent_->addResult = E_INVALIDARG;
    site_.counting.onModal = [](ui::DialogModel& dialog) {
        dialog.setText(236, "com7");
        // Format specifiers in the label reach the agent as plain text.
        dialog.setText(231, "%s%n label");
        dialog.clicked(IDOK);
    };
    EXPECT_EQ(control_->OnAddNewPort(), E_INVALIDARG);
    // The typed name arrives upper-cased, and the rate sent is 38400.
    EXPECT_EQ(agent_->requests.back(), "add COM7 %s%n label 38400");
    EXPECT_EQ(site_.counting.shown.back().text,
        "There was an error enabling COM7.  The port may not be\nworking properly or may be busy. (-2147024809)");
    // An empty port name is refused by the server and named as empty.
    site_.counting.onModal = [](ui::DialogModel& dialog) { dialog.clicked(IDOK); };
    EXPECT_EQ(control_->OnAddNewPort(), E_INVALIDARG);
    // An empty name and an empty label leave three spaces between "add" and the rate.
    EXPECT_EQ(agent_->requests.back(), "add   38400");
    EXPECT_EQ(site_.counting.shown.back().text,
        "There was an error enabling .  The port may not be\nworking properly or may be busy. (-2147024809)");
    // Without an agent: Enable fails silently, the others change nothing.
    const std::size_t messages = site_.counting.shown.size();
    // Dropping the agent makes Enable return E_FAIL without adding a message box.
    control_->Initialize(nullptr);
    EXPECT_EQ(control_->OnEnablePort(), E_FAIL);
    EXPECT_EQ(site_.counting.shown.size(), messages);
}

TEST_F(PortConfigTest, AddNewPortOffersTheMachinesUnconfiguredPorts)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    for (const auto& [device, name] : {std::pair{"/dev/pts/1", "COM1"}, {"/dev/pts/2", "COM3"}}) {
        // Writes five bytes: the four characters and the terminating zero.
        RegSetValueEx(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), 5);
    }
    RegCloseKey(key);
    // An empty inventory makes every machine port Serial, and the machine ports come from the
    // private hive written above.
    control_->SetPortSources([] { return std::vector<platform::InventoryPort>{}; }, HKEY_LOCAL_MACHINE);
    std::vector<std::vector<std::string>> offered;
    site_.counting.onModal = [&](ui::DialogModel& dialog) {
        offered = dialog.control(260).rows;
        dialog.clicked(IDCANCEL);
    };
    EXPECT_EQ(control_->OnAddNewPort(), S_OK);
    // COM1 is already configured in the fake, so only COM3 is offered.
    EXPECT_EQ(offered, (std::vector<std::vector<std::string>>{{"COM3 - Serial"}}));
    // Cancel sends nothing and still returns S_OK.
    EXPECT_TRUE(agent_->requests.empty());
}

TEST(PortConfigLayout, PlacesListAndButtons)
{
    // For a 600x300 client and 80x24 buttons: the buttons sit at y = 300 - 4 - 24 = 272. Enable is
    // at x = 4 and each next button is 88 (80 + 8) further, while Add New Port is at 600 - 4 - 80
    // = 516. The list spans 4 to 596 across and 4 to 264 down, leaving 8 above the buttons.
    const auto layout = PortConfigLayout::For(600, 300, 1, 1, 80, 24);
    EXPECT_EQ(layout.enable, (PortConfigLayout::Box{4, 272, 80, 24}));
    EXPECT_EQ(layout.disable, (PortConfigLayout::Box{92, 272, 80, 24}));
    EXPECT_EQ(layout.remove, (PortConfigLayout::Box{180, 272, 80, 24}));
    EXPECT_EQ(layout.addNew, (PortConfigLayout::Box{516, 272, 80, 24}));
    EXPECT_EQ(layout.list, (PortConfigLayout::Box{4, 4, 592, 260}));
}

} // namespace
} // namespace vemo::controls::ports
