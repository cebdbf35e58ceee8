// The serial configuration dialog on fake scans and a manual clock: the
// phone list and its refresh, the registration on each refresh (in a
// private settings store), the selection handed out by OK, the error box
// and the guard against a refresh inside a refresh.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "frontends/common/CSerialConfigDlg.h"
#include "platform/last_error.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// What the machine shows the dialog: the "Ports" class and the phones.
struct FakeMachine {
    bool serialListed = true;
    std::vector<int> ports;
    std::vector<std::string> descriptions;
    bool phonesListed = true;
    std::vector<std::array<BYTE, 3>> phones;
    int serialScans = 0;
    int phoneScans = 0;
    std::function<void()> duringPhoneScan;

    SerialConfigScans scans()
    {
        return {
            [this](std::vector<int>& numbers, std::vector<std::string>& texts) {
                ++serialScans;
                numbers = ports;
                texts = descriptions;
                return serialListed;
            },
            [this](BYTE* buffer, int* count, int* size) {
                ++phoneScans;
                if (duringPhoneScan) {
                    duringPhoneScan();
                }
                if (!phonesListed) {
                    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
                    return false;
                }
                *count = 0;
                int written = 0;
                for (const auto& phone : phones) {
                    for (const BYTE port : phone) {
                        if (written < *size) {
                            buffer[written++] = port;
                        }
                    }
                    *count += written % 3 == 0 ? 1 : 0;
                }
                *size = written;
                return true;
            },
        };
    }
};

struct SerialConfigDlgTest : vemo::platform::RegistryFixture {
    std::optional<std::string> label(const std::string& name)
    {
        vemo::platform::UniqueHKey key;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels", 0,
                KEY_READ, key.put())
            != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return vemo::platform::regGetString(key.get(), name.c_str());
    }
    const Rows& rows(const CSerialConfigDlg& dialog) { return dialog.control(CSerialConfigDlg::kPortList).rows; }

    const std::chrono::milliseconds period = vemo::platform::scaled(CSerialConfigDlg::kRefreshPeriod);
    FakeMachine machine;
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::ManualTimers timers;
};

TEST_F(SerialConfigDlgTest, ListsThePhonesAndRegistersThePortsOnEveryRefresh)
{
    machine.phones = {{9, 10, 0}, {12, 13, 14}};
    machine.ports = {10, 9};
    machine.descriptions = {"Vemo Diagnostics Interface", "Phone Modem"};
    CSerialConfigDlg dialog(prompts, timers, machine.scans());
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}, {"COM13 USB"}}));
    EXPECT_EQ(label("COM10"), "COM10");
    EXPECT_EQ(label("COM9"), std::nullopt); // a modem port is not the server's
    EXPECT_EQ(dialog.Ports(), machine.ports);
    EXPECT_EQ(timers.running(), 1u);

    // A phone plugged in and a port added reach the dialog and the server
    // at the next tick, not before; the chosen row stays chosen.
    dialog.rowSelected(CSerialConfigDlg::kPortList, 1);
    machine.phones.push_back({20, 21, 22});
    machine.ports.push_back(21);
    machine.descriptions.push_back("Vemo Diagnostics Interface");
    timers.advance(period - 1ms);
    EXPECT_EQ(machine.phoneScans, 1);
    EXPECT_EQ(label("COM21"), std::nullopt);
    timers.advance(1ms);
    EXPECT_EQ(machine.phoneScans, 2);
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}, {"COM13 USB"}, {"COM21 USB"}}));
    EXPECT_EQ(label("COM21"), "COM21");
    EXPECT_EQ(dialog.GetCurSel(), 1);

    // The chosen row's phone gone: its index is past the list, nothing is chosen.
    machine.phones.resize(1);
    timers.advance(period);
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}}));
    EXPECT_EQ(dialog.GetCurSel(), -1);
}

TEST_F(SerialConfigDlgTest, OkHandsOutTheChosenPortAndNothingOtherwise)
{
    struct Case {
        const char* what;
        std::vector<int> serialPorts; // the registration scan's ports
        std::optional<int> chosen; // the row the user picks
        int button;
        int result;
        int port;
        const char* text;
    };
    const Case cases[] = {
        {"second phone, OK", {10, 13}, 1, CSerialConfigDlg::kOk, CSerialConfigDlg::kOk, 13, "COM13 USB"},
        // The list's own count decides, not the registration scan's.
        {"no serial ports listed", {}, 1, CSerialConfigDlg::kOk, CSerialConfigDlg::kOk, 13, "COM13 USB"},
        {"nothing chosen, OK", {10, 13}, std::nullopt, CSerialConfigDlg::kOk, CSerialConfigDlg::kOk, 0, ""},
        {"a row past the list", {10, 13}, 5, CSerialConfigDlg::kOk, CSerialConfigDlg::kOk, 0, ""},
        {"chosen, then Cancel", {10, 13}, 0, CSerialConfigDlg::kCancel, CSerialConfigDlg::kCancel, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.phones = {{9, 10, 0}, {12, 13, 14}};
        machine.ports = c.serialPorts;
        machine.descriptions.assign(c.serialPorts.size(), "Vemo Diagnostics Interface");
        vemo::ui::ManualTimers clock;
        CSerialConfigDlg dialog(prompts, clock, machine.scans());
        prompts.onModal = [&](vemo::ui::DialogModel& shown) {
            EXPECT_EQ(clock.running(), 1u);
            if (c.chosen) {
                shown.rowSelected(CSerialConfigDlg::kPortList, *c.chosen);
            }
            shown.press(c.button);
        };
        EXPECT_EQ(dialog.DoModal(), c.result);
        std::string text = "untouched";
        EXPECT_EQ(dialog.GetSelectedPort(text), c.port);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(clock.running(), 0u); // the refresh ends with the dialog
    }
}

TEST_F(SerialConfigDlgTest, FailedScans)
{
    // The phones cannot be listed at start: the box with the thread's last
    // error; the timer runs all the same.
    machine.phonesListed = false;
    machine.ports = {10};
    CSerialConfigDlg dialog(prompts, timers, machine.scans());
    EXPECT_FALSE(dialog.OnInitDialog());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "CEnumerateSerial::UsingSetupAPI failed, Error:120\n");
    EXPECT_EQ(prompts.shown[0].caption, "Error");
    EXPECT_EQ(prompts.shown[0].icon, vemo::ui::Prompts::Icon::Error);
    EXPECT_EQ(label("COM10"), "COM10"); // registered before the phones were asked for
    EXPECT_EQ(timers.running(), 1u);

    // Listed at the next tick; failing at a later one: no box, the list kept.
    machine.phonesListed = true;
    machine.phones = {{9, 10, 0}};
    timers.advance(period);
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}}));
    machine.phonesListed = false;
    timers.advance(period);
    EXPECT_EQ(machine.phoneScans, 3);
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}}));
    EXPECT_EQ(prompts.shown.size(), 1u);

    // The serial ports cannot be listed: nothing is registered, the phones
    // are listed all the same.
    machine.serialListed = false;
    machine.phonesListed = true;
    machine.ports = {30};
    timers.advance(period);
    EXPECT_EQ(label("COM30"), std::nullopt);
    EXPECT_EQ(rows(dialog), (Rows{{"COM10 USB"}}));
}

TEST_F(SerialConfigDlgTest, ARefreshDoesNotRunInsideAnother)
{
    machine.phones = {{9, 10, 0}};
    CSerialConfigDlg dialog(prompts, timers, machine.scans());
    ASSERT_TRUE(dialog.OnInitDialog());
    // A nested loop in the scan dispatches the timer: that tick's refresh
    // returns at once, as a direct call does.
    machine.duringPhoneScan = [&] {
        EXPECT_TRUE(dialog.IsRefreshing());
        dialog.OnTimer(CSerialConfigDlg::kRefreshTimer);
        EXPECT_TRUE(dialog.RefreshPhoneList());
    };
    timers.advance(period);
    EXPECT_EQ(machine.phoneScans, 2); // the start and the one tick; nothing nested
    EXPECT_EQ(machine.serialScans, 2);
    EXPECT_FALSE(dialog.IsRefreshing());
    timers.advance(period);
    EXPECT_EQ(machine.phoneScans, 3);
}

} // namespace
