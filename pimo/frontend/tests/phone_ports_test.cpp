// The two modules' USB phone scans (their tables differ in the fourth
// entry), the dialog module's registration of diagnostics ports with the
// phone server, and what a run says of a port the server cannot serve,
// over pseudo-terminals registered with declared identities in a private
// settings store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_port_advice.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/phone_ports.h"
#include "platform/serial/pseudo_terminal.h"

namespace vemo::pimo {
namespace {

using platform::kModemClass;
using platform::kPortsClass;

struct PhonePortsTest : platform::RegistryFixture {
    // A pseudo-terminal in the map as COMn with what it declares.
    void add(int number, const char* deviceClass, const char* description, std::uint16_t vendor, std::uint16_t product,
        int interface, const char* instance)
    {
        auto pty = platform::PseudoTerminal::open();
        ASSERT_TRUE(pty) << pty.error().message();
        platform::PortDeclaration declaration{deviceClass, description,
            platform::UsbInterfaceIdentity{vendor, product, interface, instance}};
        ASSERT_EQ(platform::PortMap::registerDevice(pty->slavePath(), number, &declaration).value(), number);
        terminals.push_back(std::make_unique<platform::PseudoTerminal>(std::move(*pty)));
    }
    std::optional<DWORD> portsValue(const char* name)
    {
        platform::UniqueHKey key;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports", 0, KEY_READ,
                key.put())
            != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return platform::regGetDword(key.get(), name);
    }
    std::vector<std::unique_ptr<platform::PseudoTerminal>> terminals;
};

TEST_F(PhonePortsTest, EachModuleScansWithItsOwnTable)
{
    add(4, kModemClass, "Phone Modem", 0x1209, 0x0004, 0, "a");
    add(5, kPortsClass, "Vemo Diagnostics Interface", 0x1209, 0x0004, 1, "a");
    add(9, kPortsClass, "Vemo Diagnostics Interface", 0x0001, 0x0000, 1, "b");
    CPimoDlgModule dialog("PIMO_DLG");
    struct Case {
        bool dialog;
        std::vector<BYTE> triples;
    };
    // The engine's table knows 1209:0004 (the fourth default); the dialog's
    // fourth entry is vendor 1, product 0 instead.
    for (const Case& c : {Case{false, {4, 5, 0}}, Case{true, {0, 9, 0}}}) {
        SCOPED_TRACE(c.dialog ? "dialog" : "engine");
        BYTE buffer[90] = {};
        int count = -1;
        int size = sizeof buffer;
        ASSERT_TRUE(c.dialog ? dialog.ListUsbPhonePorts(buffer, &count, &size)
                             : CPimoDllModule::ListUsbPhonePorts(buffer, &count, &size));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), c.triples);
    }
}

TEST_F(PhonePortsTest, RegistersOnlyDiagnosticsPortsOfThePortsClass)
{
    add(12, kPortsClass, "Vemo Diagnostics Interface 9002 (sim)", 0x1209, 1, 1, "a");
    add(3, kPortsClass, "Vemo Chipset Diagnostics", 0x1209, 1, 1, "b");
    add(11, kPortsClass, "Vemo NMEA", 0x1209, 1, 2, "a");
    add(10, kModemClass, "Vemo Diagnostics Interface", 0x1209, 1, 0, "a"); // a modem is not of the class
    CPimoDlgModule dialog("PIMO_DLG");
    dialog.RegisterPortsWithServer();
    ASSERT_EQ(dialog.m_FoundPorts.size(), 3u);
    EXPECT_EQ(dialog.m_FoundPorts[0].m_nPort, 3);
    EXPECT_EQ(dialog.m_FoundPorts[2].m_nPort, 12);
    EXPECT_EQ(portsValue("COM3"), 0u);
    EXPECT_EQ(portsValue("COM12"), 0u);
    EXPECT_EQ(portsValue("COM11"), std::nullopt);
    EXPECT_EQ(portsValue("COM10"), std::nullopt);
    EXPECT_EQ(dialog.ClassifyPortName("vemo diagnostics interface"), 0); // exact case
    EXPECT_EQ(dialog.ClassifyPortName(""), 0);
}

// A named port the phone server cannot serve is told apart, each with the
// command that adds it: not in the port map, in it but not among the
// server's ports, among them but disabled. A served port, and a text that
// is no port of the map, say nothing.
TEST_F(PhonePortsTest, APortTheServerCannotServeIsNamedWithHowToAddIt)
{
    for (const int number : {5, 6, 7}) {
        add(number, kPortsClass, "Vemo Diagnostics Interface", 0x1209, 1, 1, "a");
    }
    const auto mark = [](const char* key, const char* name) {
        platform::UniqueHKey opened;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      opened.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(platform::regSetDword(opened.get(), name, 0), ERROR_SUCCESS);
    };
    mark(kServedPortsKey, "COM6");
    mark(kServedPortsKey, "COM7");
    mark(kDisabledPortsKey, "COM7");
    using Lines = std::vector<std::string>;
    const std::string ports = "'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports'";
    // What is missing, then each command on a line of its own, whole.
    EXPECT_EQ(UnservedPortLines("9"),
        (Lines{"pimo: COM9 is not in the port map (vemo-ports list shows it); add its device, then serve it:",
            "vemo-ports register /dev/DEVICE 9", "vemo-reg set " + ports + " COM9 dword 0"}));
    EXPECT_EQ(UnservedPortLines("5"),
        (Lines{"pimo: COM5 is in the port map but not served by the phone server; serve it:",
            "vemo-reg set " + ports + " COM5 dword 0"}));
    EXPECT_EQ(UnservedPortLines("7"),
        (Lines{"pimo: COM7 is in the port map but disabled in the phone server; enable it for the server's next "
               "start:",
            "vemo-reg delete 'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Disabled Ports' COM7"}));
    for (const char* text : {"6", "auto", "", "0", "101", "5x", "-5", "1000"}) {
        EXPECT_EQ(UnservedPortLines(text), Lines{}) << text;
    }
}

} // namespace
} // namespace vemo::pimo
