// The update program's phone connection headless with the scripted phone
// library and the timer stepped: the search order over several phones,
// the modem port held elsewhere, Change Port, the emergency download box
// (never "Connected" without a handle), a phone that stops answering and
// comes back, the status line's colours, the automatic download, the
// registration of the phones' ports and the two server options.
#include <gtest/gtest.h>

#include "frontends/common/CSerialConfigDlg.h"
#include "frontends/update/tests/marlet_test_support.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_device.h"

namespace {

using namespace vemo::marlet;
using namespace vemo::marlet::test;
namespace ids = marlet_ids;

class MarletConnection : public ::testing::Test, public MarletFixture {
protected:
    void SetUp() override { makeImages(3); }

    static std::uint32_t textColour(CMarletDlg& dialog)
    {
        const auto paint = dialog.StatusLabel().CtlColor(kCtlColorStatic, [](int) { return 0xC0C0C0u; });
        return paint ? paint->text : 0xFFFFFFFFu;
    }
};

TEST_F(MarletConnection, TheFirstPhoneAtOrAboveThePortThatAnswersWins)
{
    struct Case {
        const char* name;
        std::vector<UsbPhonePorts> phones;
        std::vector<int> answering; // interface-1 ports whose phone answers
        int startPort;
        int connected; // 0: none
        std::vector<int> opened;
    };
    const Case cases[] = {
        {"scan order, not port order", {{10, 11, 12}, {3, 4, 5}}, {11, 4}, 1, 11, {11}},
        {"below the current number skipped", {{3, 4, 5}, {10, 11, 12}}, {4, 11}, 5, 11, {11}},
        {"a silent phone, then the next", {{3, 4, 5}, {10, 11, 12}}, {11}, 1, 11, {4, 11}},
        {"the current number itself", {{3, 4, 5}}, {4}, 4, 4, {4}},
        {"none answers", {{3, 4, 5}, {10, 11, 12}}, {}, 1, 0, {4, 11}},
        {"no interface-1 port", {{3, 0, 5}}, {0}, 1, 0, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        usbPhones = test.phones;
        phone->phones.clear();
        phone->opened.clear();
        phone->closed.clear();
        holdTries.clear();
        for (const auto& usb : test.phones) {
            phone->phones[usb[1]].answers = false;
        }
        for (const int port : test.answering) {
            phone->phones[port].answers = true;
        }
        auto dialog = start();
        if (test.startPort != 1) {
            chosenPort = test.startPort;
            dialog->Connection().ChangePort();
        } else {
            tick();
        }
        EXPECT_EQ(phone->opened, test.opened);
        if (test.connected != 0) {
            EXPECT_EQ(dialog->Connection().GetStatusText(), "Connected");
            EXPECT_EQ(dialog->Connection().PortNumber(), test.connected);
            EXPECT_EQ(dialog->control(ids::kComPort).text, "COM" + std::to_string(test.connected));
            EXPECT_EQ(dialog->Connection().ReservedModemPort(), test.connected - 1);
            EXPECT_EQ(phone->callbackSets, 1);
            phone->callbackSets = 0;
        } else {
            EXPECT_EQ(dialog->Connection().GetStatusText(), "Connecting...");
            EXPECT_EQ(dialog->Connection().PhoneHandle(), nullptr);
            EXPECT_EQ(dialog->Connection().ReservedModemPort(), 0);
            EXPECT_EQ(phone->closed.size(), phone->opened.size()); // every silent phone closed again
        }
        EXPECT_FALSE(dialog->IsBusy());
    }
}

// The message keeps its text; the holder, where it is known, follows on a
// line of its own, in the search and in the emergency box alike.
TEST_F(MarletConnection, AModemPortHeldElsewhereStopsTheSearchWithItsMessage)
{
    const std::string message = "Mobile was found but\nits modem interface is already used\nPlease close "
                                "application that uses COM10\nOr wait a while until that application release port";
    struct Case {
        const char* what;
        std::string holder;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"holder unknown", "", message},
             {"holder known", "process 4321 (vemo-server)",
                 message + "\nCOM10 is held by process 4321 (vemo-server)"}}) {
        SCOPED_TRACE(c.what);
        usbPhones = {{10, 11, 12}, {20, 21, 22}};
        phone->phones[11] = {};
        phone->phones[21] = {};
        phone->opened.clear();
        phone->closed.clear();
        prompts.shown.clear();
        busyModemPorts = {10};
        modemPortHolders = {{10, c.holder}};
        auto dialog = start();
        tick();
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, c.expected);
        EXPECT_EQ(prompts.shown[0].caption, "Marlet FU");
        EXPECT_EQ(phone->opened, std::vector<int>{11}); // the search stops: phone 21 is not tried
        EXPECT_EQ(phone->closed, std::vector<int>{11});
        EXPECT_EQ(dialog->Connection().PhoneHandle(), nullptr);
        EXPECT_EQ(dialog->Connection().ReservedModemPort(), 0);
        EXPECT_NE(dialog->Connection().GetStatusText(), "Connected");
        EXPECT_FALSE(dialog->control(ids::kDownload).enabled);

        // The emergency box opens the chosen port after its modem port: the
        // same message.
        prompts.shown.clear();
        chosenPort = 11;
        dialog->press(ids::kEmergency); // ticks the box, then Change Port
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, c.expected);
        EXPECT_EQ(dialog->Connection().PhoneHandle(), nullptr);
    }
}

// The program's holder against a real device: another open of the port
// map's device keeps it, and it is held until Disconnect.
TEST_F(MarletConnection, TheProgramsHolderTakesTheMappedDeviceExclusively)
{
    auto terminal = vemo::platform::PseudoTerminal::open();
    ASSERT_TRUE(terminal.ok());
    const auto number = vemo::platform::PortMap::registerDevice(terminal->slavePath(), 0);
    ASSERT_TRUE(number.ok());
    MarletServices defaults;
    fillDefaultMarletServices(defaults);
    {
        vemo::platform::SerialDevice other;
        ASSERT_TRUE(other.hold(terminal->slavePath()).ok());
        EXPECT_EQ(defaults.holdModemPort(*number), nullptr); // ten tries, then given up
        // The serial layer names the holder: this process, through `other`.
        const std::string holder = defaults.modemPortHolder(*number);
        EXPECT_EQ(holder.rfind("process " + std::to_string(::getpid()) + " (", 0), 0u) << holder;
    }
    auto held = defaults.holdModemPort(*number);
    ASSERT_NE(held, nullptr);
    vemo::platform::SerialDevice other;
    EXPECT_FALSE(other.hold(terminal->slavePath()).ok());
    held.reset();
    EXPECT_TRUE(other.hold(terminal->slavePath()).ok());
    EXPECT_EQ(defaults.holdModemPort(0), nullptr); // not in the map
    EXPECT_EQ(defaults.modemPortHolder(0), ""); // not in the map: nobody to name
}

TEST_F(MarletConnection, ChangePortToAPortWithoutAPhoneStaysConnecting)
{
    usbPhones = {{4, 5, 6}};
    phone->phones[5] = {};
    auto dialog = start();
    tick();
    ASSERT_EQ(dialog->Connection().GetStatusText(), "Connected");
    served.clear();
    chosenPort = 12;
    EXPECT_TRUE(dialog->Connection().ChangePort());
    EXPECT_EQ(served.front(), 2000);
    EXPECT_EQ(phone->closed, std::vector<int>{5});
    EXPECT_EQ(dialog->Connection().PortNumber(), 12);
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Connecting...");
    EXPECT_EQ(dialog->Connection().PhoneHandle(), nullptr);
    // Cancel, and OK without a selection, change nothing.
    chosenPort.reset();
    EXPECT_FALSE(dialog->Connection().ChangePort());
    chosenPort = 0;
    EXPECT_TRUE(dialog->Connection().ChangePort());
    EXPECT_EQ(dialog->Connection().PortNumber(), 12);
}

// The timer ticks in Change Port's pause (its 2000 ms are served as the
// program serves them), on the tick that tries to connect: it stays out, and
// the change's own connection reaches the chosen phone, shows its build and
// records its port in the instance slot (the emergency box's reconnection,
// which shares the steps, keeps its port). Before, the tick connected from
// the old port number and the dialog showed the chosen port over the old
// phone.
TEST_F(MarletConnection, ChangePortConnectsToTheChosenPortOnly)
{
    usbPhones = {{70, 71, 72}, {74, 73, 75}};
    phone->phones[71] = {true, false, true, "PHONE-A-71"};
    phone->phones[73] = {true, false, true, "PHONE-B-73"};
    auto made = services();
    made.serve = [this](int milliseconds) { timers.advance(std::chrono::milliseconds(milliseconds)); };
    CountingMarletDlg dialog(made);
    ASSERT_TRUE(dialog.OnInitDialog());
    tick(2); // connects to the first phone, then reads its build
    ASSERT_EQ(dialog.Connection().PortNumber(), 71);
    for (const int chosen : {73, 71, 73}) {
        SCOPED_TRACE(chosen);
        while (dialog.Connection().TickCounter() != 0) {
            tick(); // checks the connected phone
        }
        phone->opened.clear();
        chosenPort = chosen;
        ASSERT_TRUE(dialog.Connection().ChangePort());
        EXPECT_EQ(phone->opened, std::vector<int>{chosen});
        tick(); // the check reads the build
        EXPECT_EQ(dialog.control(ids::kModel).text, phone->phones[chosen].build);
        EXPECT_EQ(dialog.control(ids::kComPort).text, "COM" + std::to_string(chosen));
        std::vector<std::pair<int, std::string>> ports = {{71, "A"}, {73, "B"}};
        dialog.InstanceTable()->RemoveClaimedPorts(ports);
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_NE(ports[0].first, chosen); // the slot records the chosen port
    }
    // Unticking the emergency box reconnects from the same port.
    dialog.setChecked(ids::kEmergency, false);
    while (dialog.Connection().TickCounter() != 0) {
        tick();
    }
    phone->opened.clear();
    dialog.Connection().OnBnClickedEmergencyDownload();
    EXPECT_EQ(phone->opened, std::vector<int>{73});
}

// The program's Change Port: the serial configuration dialog through the
// prompts; Cancel changes nothing, OK without a chosen phone neither.
TEST_F(MarletConnection, ChangePortShowsTheSerialConfigurationDialog)
{
    auto made = services();
    made.choosePort = nullptr;
    CountingMarletDlg dialog(made);
    ASSERT_TRUE(dialog.OnInitDialog());
    for (const int button : {CSerialConfigDlg::kCancel, CSerialConfigDlg::kOk}) {
        prompts.onModal = [button](vemo::ui::DialogModel& shown) { shown.press(button); };
        EXPECT_EQ(dialog.Connection().ChangePort(), button == CSerialConfigDlg::kOk);
        EXPECT_EQ(dialog.Connection().PortNumber(), 1);
    }
    EXPECT_EQ(prompts.dialogs, (std::vector<std::string>(2, "Serial config")));
}

TEST_F(MarletConnection, EmergencyDownloadShowsConnectedOnlyWithAHandle)
{
    struct Case {
        const char* name;
        int port;
        bool opens;
        bool connected;
        int modem;
    };
    const Case cases[] = {
        {"a silent phone with its modem port", 21, true, true, 20},
        {"a port of no USB phone", 50, true, true, 0},
        {"a port that does not open", 21, false, false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        usbPhones = {{20, 21, 22}};
        phone->phones.clear();
        phone->phones[test.port] = {false, false, test.opens, ""};
        auto dialog = start();
        chosenPort = test.port;
        dialog->press(ids::kEmergency); // ticks the box, then Change Port
        EXPECT_EQ(dialog->Connection().GetStatusText() == "Connected", test.connected);
        EXPECT_EQ(dialog->Connection().PhoneHandle() != nullptr, test.connected);
        EXPECT_EQ(dialog->control(ids::kDownload).enabled, test.connected);
        EXPECT_EQ(dialog->Connection().ReservedModemPort(), test.modem);
        EXPECT_EQ(dialog->control(ids::kComPort).text, test.connected ? "COM" + std::to_string(test.port) : "");
        // The timer never turns it "Disconnected" by itself.
        tick(2);
        EXPECT_EQ(dialog->Connection().GetStatusText() == "Connected", test.connected);
    }
}

TEST_F(MarletConnection, APhoneThatStopsAnsweringTurnsDisconnectedAndBack)
{
    usbPhones = {{4, 5, 6}};
    phone->phones[5] = {true, false, true, "B1"};
    auto dialog = start();
    tick();
    ASSERT_EQ(dialog->Connection().GetStatusText(), "Connected");
    tick();
    EXPECT_EQ(dialog->control(ids::kModel).text, "B1");
    phone->phones[5].answers = false;
    tick();
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Disconnected");
    EXPECT_EQ(dialog->control(ids::kModel).text, "");
    EXPECT_NE(dialog->Connection().PhoneHandle(), nullptr); // kept for the next check
    EXPECT_FALSE(dialog->control(ids::kDownload).enabled);
    phone->phones[5].answers = true;
    tick();
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Connected");
    EXPECT_EQ(dialog->control(ids::kModel).text, "B1");
    EXPECT_EQ(phone->opened, std::vector<int>{5}); // the same handle throughout
}

TEST_F(MarletConnection, ADisconnectedDialogTriesEveryFifthTick)
{
    auto dialog = start();
    const int before = scans;
    tick(10);
    // Each try scans twice (the registration, then the search).
    EXPECT_EQ(scans - before, 4);
    EXPECT_EQ(dialog->Connection().TickCounter(), 0);
}

// A search that finds no phone of a known identity says why once a run,
// beside "Connecting...", which stays the status as it was; a known phone
// that is silent, or a scan that fails later, adds nothing.
TEST_F(MarletConnection, NoKnownPhoneIsExplainedOnceARun)
{
    usbPhones = {{4, 5, 6}};
    phone->phones[5].answers = false;
    auto dialog = start();
    tick(5);
    EXPECT_TRUE(notices.empty()) << notices.front();

    usbPhones.clear();
    tick(10);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("marlet: no USB phone with a known identity is attached. ", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find("1209:0001"), std::string::npos) << notices[0];
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Connecting...");
    scanWorks = false;
    tick(10);
    EXPECT_EQ(notices.size(), 1u);

    scanWorks = true;
    usbPhones = {{4, 5, 6}};
    phone->phones[5].answers = true;
    tick(5);
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Connected");
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(MarletConnection, TheStatusLineColoursAndButtons)
{
    auto dialog = start();
    struct Case {
        const char* text;
        std::uint32_t colour;
        bool connected;
        bool blinks;
    };
    const Case cases[] = {
        {"Connected", RgbColor(0, 150, 0), true, false},
        {"Disconnected", RgbColor(230, 0, 0), false, false},
        {"Phone Connected", RgbColor(0, 150, 0), true, false},
        {"Multiple connected", RgbColor(230, 0, 0), false, false},
        {"Connecting...", RgbColor(0, 0, 220), false, true},
        {"Other", RgbColor(0, 0, 220), false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        dialog->Connection().SetStatusText(test.text);
        EXPECT_EQ(dialog->Connection().GetStatusText(), test.text);
        EXPECT_EQ(textColour(*dialog), test.colour);
        EXPECT_EQ(dialog->StatusLabel().GetTimerId() != 0, test.blinks);
        if (std::string(test.text) != "Connecting..." && std::string(test.text) != "Other") {
            EXPECT_EQ(dialog->Connection().IsConnected(), test.connected);
            EXPECT_EQ(dialog->control(ids::kDownload).enabled, test.connected);
        }
    }
    dialog->Connection().SetStatusText("Connecting...");
    timers.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(textColour(*dialog), RgbColor(0, 150, 0));
    timers.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(textColour(*dialog), RgbColor(0, 0, 220));
}

TEST_F(MarletConnection, TheAutomaticDownloadNeedsAModelTextOfTwoCharacters)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string build;
        int downloads;
    };
    const Case cases[] = {
        {{"-auto"}, "AB", 1},
        {{"-loop"}, "AB", 1},
        {{"-auto"}, "A", 0},
        {{}, "AB", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.build);
        usbPhones = {{4, 5, 6}};
        phone->phones[5] = {true, false, true, test.build};
        auto dialog = start(test.arguments);
        tick(2); // connects, then reads the build id
        EXPECT_EQ(dialog->control(ids::kModel).text, test.build);
        EXPECT_EQ(dialog->downloads, test.downloads);
    }
}

TEST_F(MarletConnection, ThePhonesDiagnosticPortsAreRegisteredWithTheServer)
{
    constexpr const char* kLabels = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels";
    constexpr const char* kPorts = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
    constexpr const char* kPortServer = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";
    setValue(kLabels, "COM7", "Old label");
    setNumber(kPorts, "COM7", 1);
    setNumber(kPortServer, "trace_level_COM7", 3);
    usbPhones = {{6, 7, 8}, {11, 12, 13}, {14, 0, 15}};
    scanWorks = false;
    auto dialog = start(); // the scan fails: nothing written
    EXPECT_EQ(text(kLabels, "COM12"), std::nullopt);
    scanWorks = true;
    dialog->Connection().RegisterPhonePortsWithServer();
    struct Row {
        const char* key;
        const char* name;
        std::optional<DWORD> number;
    };
    const Row rows[] = {
        {kPorts, "COM7", 1}, // kept
        {kPorts, "COM12", 0},
        {kPortServer, "shdwn_option_COM7", 0},
        {kPortServer, "trace_level_COM7", 3}, // kept
        {kPortServer, "shdwn_option_COM12", 0},
        {kPortServer, "trace_level_COM12", 0},
        {kPorts, "COM6", std::nullopt}, // interfaces 0 and 2 are not the server's
        {kPorts, "COM0", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(number(row.key, row.name), row.number) << row.name;
    }
    EXPECT_EQ(text(kLabels, "COM7"), "COM7"); // another text is replaced
    EXPECT_EQ(text(kLabels, "COM12"), "COM12");
}

TEST_F(MarletConnection, TheServerOptionsOfTheRunAndTheirRestore)
{
    struct Case {
        const char* name;
        std::optional<DWORD> autoShutdown;
        std::optional<DWORD> splash;
        DWORD autoAfter;
    };
    const Case cases[] = {
        {"both set", 1, 0, 1},
        {"both missing", std::nullopt, std::nullopt, 0},
        {"other numbers", 7, 2, 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        {
            vemo::platform::UniqueHKey key;
            RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_ALL_ACCESS, key.put());
            if (key) {
                RegDeleteValue(key.get(), "Auto Server Shutdown");
                RegDeleteValue(key.get(), "SuppressSplashScreen");
            }
        }
        if (test.autoShutdown) {
            setNumber(kServerKey, "Auto Server Shutdown", *test.autoShutdown);
        }
        if (test.splash) {
            setNumber(kServerKey, "SuppressSplashScreen", *test.splash);
        }
        auto dialog = start();
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 0u);
        EXPECT_EQ(number(kServerKey, "SuppressSplashScreen"), 1u);
        prompts.answers = {true};
        dialog->press(ids::kClose);
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), test.autoAfter);
        EXPECT_EQ(number(kServerKey, "SuppressSplashScreen"), test.splash);
        // Put back once: the dialog's end changes nothing more.
        setNumber(kServerKey, "Auto Server Shutdown", 9);
        dialog.reset();
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 9u);
    }
}

} // namespace
