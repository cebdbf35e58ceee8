// The machine's ports and their kinds: the device map read from a private
// machine hive, the USB map from fixed discovery lists through the
// platform's inventory, and the Add New Port dialog over both.
#include <gtest/gtest.h>

#include "controls/ports/CAddNewPortDlg.h"
#include "controls/ports/PortDialogs.h"
#include "controls/ports/PortEnumeration.h"
#include "controls/ports/tests/port_fakes.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::controls::ports {
namespace {

// Builds a USB port with one fixed identity; path, driver and description are the parts the tests
// vary.
platform::DiscoveredPort usbPort(std::string path, std::string driver, std::string description)
{
    platform::DiscoveredPort port;
    port.devicePath = std::move(path);
    port.driver = std::move(driver);
    port.description = std::move(description);
    port.usb = platform::UsbIdentity{"1209", "0002", "00", "", "Maker", "Phone", "", "1-4"};
    return port;
}

class PortEnumerationTest : public platform::RegistryFixture {
protected:
    // The device map: value name = device, data = port name.
    void mapDevice(const std::string& device, const std::string& portName, bool withZero, DWORD type = REG_SZ)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, device.c_str(), 0, type, reinterpret_cast<const BYTE*>(portName.c_str()),
                      static_cast<DWORD>(portName.size() + (withZero ? 1 : 0))),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The discovery lists: what the port map links, and what udev finds.
    CUsbPortMap::Source inventory()
    {
        // The lambda captures this, so the lists are read when the map enumerates, after a test
        // has filled mapped_ and present_.
        return [this] { return platform::buildPortInventory(mapped_, present_, {}); };
    }
    // Links COM<number> to a device path; for example, link(3, "/dev/ttyUSB0") maps COM3 to that
    // path.
    void link(int number, std::string path) { mapped_.push_back({number, "COM" + std::to_string(number), path}); }

    std::vector<platform::MappedPort> mapped_;
    std::vector<platform::DiscoveredPort> present_;
};

// Flattens a serial map to port name -> "device kind-text" so a whole map compares in one
// expectation.
std::map<std::string, std::string> kinds(const CSerialPortMap& map)
{
    std::map<std::string, std::string> result;
    for (const auto& [name, entry] : map.ports()) {
        result[name] = entry.deviceName + " " + PortKindText(entry.kind);
    }
    return result;
}

TEST_F(PortEnumerationTest, SerialOnlyWithoutUsbAndInByteOrder)
{
    mapDevice("/dev/ttyS0", "COM2", true);
    mapDevice("/dev/ttyS1", "COM10", false);
    mapDevice("/dev/ttyS2", "COM1", true, REG_BINARY); // read whatever its type
    CUsbPortMap usb;
    // With no links and no discovered ports, the USB map is empty and every mapped port is Serial.
    usb.Enumerate(inventory());
    CSerialPortMap serial;
    serial.Enumerate(usb, CPortNameFilter{});
    std::vector<std::string> order;
    for (const auto& [name, entry] : serial.ports()) {
        order.push_back(name);
    }
    // Names sort by bytes, so COM10 falls between COM1 and COM2.
    EXPECT_EQ(order, (std::vector<std::string>{"COM1", "COM10", "COM2"}));
    // A name stored without its terminating zero reads the same as one stored with it.
    EXPECT_EQ(kinds(serial)["COM10"], "/dev/ttyS1 Serial");
    EXPECT_EQ(kinds(serial)["COM1"], "/dev/ttyS2 Serial");
}

TEST_F(PortEnumerationTest, UsbKindsFromDiscovery)
{
    mapDevice("/dev/ttyUSB0", "COM3", true);
    mapDevice("/dev/ttyUSB1", "COM4", false);
    mapDevice("/dev/ttyACM0", "COM5", true);
    mapDevice("/dev/ttyUSB2", "COM6", true);
    mapDevice("/dev/ttyUSB3", "COM7", true);
    mapDevice("/dev/ttyUSB4", "COM8", true);
    link(3, "/dev/ttyUSB0");
    link(4, "/dev/ttyUSB1");
    link(5, "/dev/ttyACM0");
    link(6, "/dev/ttyUSB2");
    link(7, "/dev/ttyUSB3");
    present_ = {usbPort("/dev/ttyUSB0", "usb_serial_simple", "Diagnostics 0002 (usb_serial_simple)"),
        usbPort("/dev/ttyUSB1", "usb_serial_simple", "NMEA 0003 (usb_serial_simple)"),
        usbPort("/dev/ttyACM0", "cdc_acm", "Modem (cdc_acm)"), usbPort("/dev/ttyUSB2", "option", "nmea port (option)"),
        // Discovered, but the map links no COM port to it.
        usbPort("/dev/ttyUSB4", "usb_serial_simple", "Diagnostics (usb_serial_simple)")};
    // A plain serial port that discovery finds is not a USB one.
    platform::DiscoveredPort plain;
    plain.devicePath = "/dev/ttyUSB3";
    plain.driver = "serial8250";
    present_.push_back(plain);
    // COM8's device is discovered but not linked, and COM7's device is linked but plain, so both
    // come out Serial. Only linked USB devices get a USB kind.
    CUsbPortMap usb;
    usb.Enumerate(inventory());
    CSerialPortMap serial;
    serial.Enumerate(usb, CPortNameFilter{});
    EXPECT_EQ(kinds(serial),
        (std::map<std::string, std::string>{{"COM3", "/dev/ttyUSB0 USB/ZR Diagnostic"},
            {"COM4", "/dev/ttyUSB1 USB/ZR NMEA"}, {"COM5", "/dev/ttyACM0 USB/ZR Data Modem"},
            {"COM6", "/dev/ttyUSB2 USB/ZR NMEA"}, {"COM7", "/dev/ttyUSB3 Serial"}, {"COM8", "/dev/ttyUSB4 Serial"}}));
}

TEST(PortKinds, ClassTextsCompareExactly)
{
    CUsbPortMap usb;
    // Class texts are compared exactly. COM1's literal is not kPortsClassGuid as written, so it
    // gives the unknown USB kind, as does COM4's empty class.
    usb.Set("COM1", {"{4d36e978-e325-11ce-bfc1-08002be10318}", "Diagnostics"});
    usb.Set("COM2", {kPortsClassGuid, "Diagnostics"});
    usb.Set("COM3", {kModemClassGuid, "NMEA"});
    usb.Set("COM4", {"", ""});
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM1"), portKindUsbUnknown);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM2"), portKindUsbDiagnostic);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM3"), portKindUsbDataModem);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM4"), portKindUsbUnknown);
    // A port missing from the USB map is Serial.
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM9"), portKindSerial);
    EXPECT_STREQ(PortKindText(7), "Unknown");
    EXPECT_FALSE(ShownWhenFiltered(7));
}

class AddNewPortTest : public PortEnumerationTest {
protected:
    // The machine has COM1, com10 and three linked USB ports, while the agent has COM1 and COM10
    // configured.
    void SetUp() override
    {
        PortEnumerationTest::SetUp();
        mapDevice("/dev/ttyS0", "COM1", true);
        mapDevice("/dev/ttyS1", "com10", true);
        mapDevice("/dev/ttyUSB0", "COM3", true);
        mapDevice("/dev/ttyUSB1", "COM4", true);
        mapDevice("/dev/ttyACM0", "COM5", true);
        link(3, "/dev/ttyUSB0");
        link(4, "/dev/ttyUSB1");
        link(5, "/dev/ttyACM0");
        present_ = {usbPort("/dev/ttyUSB0", "usb_serial_simple", "Diagnostics 0002 (usb_serial_simple)"),
            usbPort("/dev/ttyUSB1", "usb_serial_simple", "NMEA 0003 (usb_serial_simple)"),
            usbPort("/dev/ttyACM0", "cdc_acm", "Modem (cdc_acm)")};
        ASSERT_EQ(com::makeObject<test::FakePortAgent>(&agent_), S_OK);
        test::FakePort configured;
        configured.name = "COM1";
        agent_->ports[10000] = configured;
        configured.name = "COM10"; // the machine's port is "com10": another name
        agent_->ports[10001] = configured;
    }
    static std::vector<std::string> items(const CAddNewPortDlg& dialog)
    {
        std::vector<std::string> result;
        for (const auto& row : dialog.control(CAddNewPortDlg::Ports).rows) {
            result.push_back(row.at(0));
        }
        return result;
    }

    com::ComPtr<com::ComObject<test::FakePortAgent>> agent_;
};

TEST_F(AddNewPortTest, ListsUnconfiguredPortsByKind)
{
    CAddNewPortDlg dialog(inventory());
    dialog.configuredPorts().Load(agent_->unknown());
    EXPECT_EQ(dialog.configuredPorts().ports().size(), 2u);
    // Fill(true) sets the filter box and keeps only serial and diagnostic kinds, so COM4 (NMEA)
    // and COM5 (Data Modem) are hidden. COM1 is configured, and com10 differs from the configured
    // COM10 by case, so it stays.
    dialog.Fill(true);
    EXPECT_TRUE(dialog.control(CAddNewPortDlg::OnlySerialAndDiagnostic).checked);
    // COM3 comes before com10 because upper-case letters sort before lower-case ones.
    EXPECT_EQ(items(dialog), (std::vector<std::string>{"COM3 - USB/ZR Diagnostic", "com10 - Serial"}));
    // Clicking the box clears it and refills the list without the filter.
    dialog.clicked(CAddNewPortDlg::OnlySerialAndDiagnostic);
    EXPECT_FALSE(dialog.control(CAddNewPortDlg::OnlySerialAndDiagnostic).checked);
    EXPECT_EQ(items(dialog),
        (std::vector<std::string>{"COM3 - USB/ZR Diagnostic", "COM4 - USB/ZR NMEA", "COM5 - USB/ZR Data Modem",
            "com10 - Serial"}));
    // After the toggle an item gives its own port to both edits.
    dialog.SelectItem(2);
    // Index 2 of the unfiltered list is COM5, whose name goes to both edits.
    EXPECT_EQ(dialog.control(CAddNewPortDlg::PortName).text, "COM5");
    EXPECT_EQ(dialog.control(CAddNewPortDlg::Label).text, "COM5");
    dialog.SelectItem(9); // past the list: nothing
    EXPECT_EQ(dialog.control(CAddNewPortDlg::PortName).text, "COM5");
}

TEST_F(AddNewPortTest, OkUpperCasesThePortAndCancelGivesNothing)
{
    {
        CAddNewPortDlg dialog(inventory());
        dialog.setText(CAddNewPortDlg::PortName, "com7");
        dialog.setText(CAddNewPortDlg::Label, "bench two");
        // OK upper-cases the typed port name and keeps the label as typed.
        dialog.clicked(IDOK);
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_EQ(dialog.portName(), "COM7");
        EXPECT_EQ(dialog.label(), "bench two");
    }
    CAddNewPortDlg dialog(inventory());
    dialog.setText(CAddNewPortDlg::PortName, "com7");
    // Cancel leaves the port name empty even though one was typed.
    dialog.clicked(IDCANCEL);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    EXPECT_EQ(dialog.portName(), "");
}

TEST_F(AddNewPortTest, OnlyConfiguredPortsLeaveAnEmptyList)
{
    // The id is declared in the range-for's initializer and increments per name, giving ids 10002
    // to 10005.
    for (SHORT id = 10002; const char* name : {"COM3", "COM4", "COM5", "com10"}) {
        test::FakePort port;
        port.name = name;
        agent_->ports[id++] = port;
    }
    CAddNewPortDlg dialog(inventory());
    dialog.configuredPorts().Load(agent_->unknown());
    // Even unfiltered the list is empty, because every machine port is configured, including com10
    // with exactly its own case.
    dialog.Fill(false);
    EXPECT_TRUE(items(dialog).empty());
}

} // namespace
} // namespace vemo::controls::ports
