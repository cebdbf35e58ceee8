// The front ends' port registration in a private settings store: which
// ports reach the server's keys, what is kept and what is rewritten, keys
// made volatile; the "Ports" class scan and the attached phones' scan over
// pseudo-terminals declared in the port map.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/common/port_registration.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/port_inventory.h"
#include "platform/serial/pseudo_terminal.h"

namespace {

using namespace vemo::platform;

// The port labels key, the Ports key and the server's parameter key, all under HKEY_LOCAL_MACHINE
// of the fixture's store.
constexpr const char* kLabels = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels";
constexpr const char* kPorts = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
constexpr const char* kPortServer = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";

struct PortRegistrationTest : RegistryFixture {
    // Opened read-only. The handle is empty when the key does not exist, and callers check that.
    static UniqueHKey open(const char* key)
    {
        UniqueHKey handle;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, handle.put());
        return handle;
    }
    // Empty when the key cannot be opened or regGetDword finds no value.
    static std::optional<DWORD> dword(const char* key, const std::string& name)
    {
        const UniqueHKey handle = open(key);
        return handle ? regGetDword(handle.get(), name.c_str()) : std::nullopt;
    }
    static std::optional<std::string> text(const char* key, const std::string& name)
    {
        const UniqueHKey handle = open(key);
        return handle ? regGetString(handle.get(), name.c_str()) : std::nullopt;
    }
    // A lasting key (as an installation makes it) with one value.
    static void set(const char* key, const std::string& name, const std::optional<std::string>& label,
        std::optional<DWORD> number)
    {
        UniqueHKey handle;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      handle.put(), nullptr),
            ERROR_SUCCESS);
        if (label) {
            ASSERT_EQ(regSetString(handle.get(), name.c_str(), *label), ERROR_SUCCESS);
        }
        if (number) {
            ASSERT_EQ(regSetDword(handle.get(), name.c_str(), *number), ERROR_SUCCESS);
        }
    }
    // False also when the key cannot be opened or the query fails.
    static bool isVolatile(const char* key)
    {
        const UniqueHKey handle = open(key);
        bool result = false;
        return handle && regKeyIsVolatile(handle.get(), result) == ERROR_SUCCESS && result;
    }
    // Deletes a port's four values, asserting that each existed, so a later registration has to
    // write them again.
    static void forget(const std::string& name)
    {
        for (const auto& [key, value] : {std::pair{kLabels, name}, std::pair{kPorts, name},
                 std::pair{kPortServer, "shdwn_option_" + name}, std::pair{kPortServer, "trace_level_" + name}}) {
            UniqueHKey handle;
            ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, handle.put()), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteValue(handle.get(), value.c_str()), ERROR_SUCCESS);
        }
    }
    // All four values of a registered port, as the server reads them.
    static void expectRegistered(const std::string& name, DWORD ports = 0)
    {
        // The label is the port's own name, the Ports value is `ports`, and both server options
        // are 0.
        EXPECT_EQ(text(kLabels, name), name);
        EXPECT_EQ(dword(kPorts, name), ports);
        EXPECT_EQ(dword(kPortServer, "shdwn_option_" + name), 0u);
        EXPECT_EQ(dword(kPortServer, "trace_level_" + name), 0u);
    }
    static void expectAbsent(const std::string& name)
    {
        EXPECT_EQ(text(kLabels, name), std::nullopt);
        EXPECT_EQ(dword(kPorts, name), std::nullopt);
        EXPECT_EQ(dword(kPortServer, "shdwn_option_" + name), std::nullopt);
        EXPECT_EQ(dword(kPortServer, "trace_level_" + name), std::nullopt);
    }
};

TEST_F(PortRegistrationTest, ModemAndGpsPortsAreLeftOutAndExistingValuesKept)
{
    // Before: COM5 configured by hand (Ports 1, label "Phone A").
    set(kPorts, "COM5", std::nullopt, 1);
    set(kLabels, "COM5", std::string("Phone A"), std::nullopt);
    struct Case {
        int port;
        const char* description;
        bool registered;
        DWORD ports; // Ports value afterwards
    };
    const Case cases[] = {
        {3, "Vemo NMEA Device", false, 0}, {4, "USB Modem", false, 0},
        {5, "Vemo Diagnostics Interface", true, 1}, // Ports 1 kept, label rewritten
        {6, "usb modem nmea", true, 0}, // the texts are compared with their case
        {7, "", true, 0}, {8, "NMEA", false, 0},
        {101, "Vemo Diagnostics Interface", false, 0}, // no "COMn" of the port map
    };
    // Ports and descriptions are built as two parallel lists from the table.
    std::vector<int> ports;
    std::vector<std::string> descriptions;
    for (const Case& c : cases) {
        ports.push_back(c.port);
        descriptions.push_back(c.description);
    }
    // The first run returns 1 + 2 + 4 + 4 + 0 for these ports.
    EXPECT_EQ(RegisterPortsWithServer(ports, descriptions), 1 + 2 + 4 + 4 + 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string name = "COM" + std::to_string(c.port);
        if (c.registered) {
            expectRegistered(name, c.ports);
        } else {
            expectAbsent(name);
        }
    }
    // A second run writes nothing.
    EXPECT_EQ(RegisterPortsWithServer(ports, descriptions), 0);
}

TEST_F(PortRegistrationTest, MissingKeysAreCreatedVolatileAndExistingOnesStay)
{
    set(kPortServer, "trace_level_COM9", std::nullopt, 2);
    // The trace level preset to 2 is kept. The call returns 3.
    EXPECT_EQ(RegisterPortsWithServer({9}, {"Vemo Diagnostics Interface"}), 3);
    // The labels and Ports keys did not exist and are created volatile. The parameter key, made
    // lasting by set(), stays lasting.
    EXPECT_TRUE(isVolatile(kLabels));
    EXPECT_TRUE(isVolatile(kPorts));
    EXPECT_FALSE(isVolatile(kPortServer));
    EXPECT_EQ(dword(kPortServer, "trace_level_COM9"), 2u);
    // Descriptions may be fewer than ports: a port without one is taken.
    EXPECT_EQ(RegisterPortsWithServer({9, 10}, {"Vemo Diagnostics Interface"}), 4);
    expectRegistered("COM10");
}

TEST_F(PortRegistrationTest, ScansOfTheMachineAreRegistered)
{
    // The terminals are kept open for the whole test, so their slave paths stay registered in the
    // port map.
    std::vector<std::unique_ptr<PseudoTerminal>> terminals;
    auto declare = [&](int number, const char* deviceClass, const char* description, int interface) {
        auto pty = PseudoTerminal::open();
        ASSERT_TRUE(pty) << pty.error().message();
        PortDeclaration declaration{deviceClass, description, UsbInterfaceIdentity{0x1209, 0x0002, interface, "a"}};
        // The slave path is mapped to its COM number together with its declaration. registerDevice
        // hands the number back.
        ASSERT_EQ(PortMap::registerDevice(pty->slavePath(), number, &declaration).value(), number);
        terminals.push_back(std::make_unique<PseudoTerminal>(std::move(*pty)));
    };
    // One phone: its modem on COM9, diagnostics on COM10, GPS on COM11.
    declare(9, kModemClass, "Phone Modem", 0);
    declare(10, kPortsClass, "Vemo Diagnostics Interface", 1);
    declare(11, kPortsClass, "Vemo NMEA", 2);

    // Of the phone's three ports, only COM10 is registered. The modem port and the NMEA port are
    // left out.
    EXPECT_TRUE(RegisterPhonePortsWithServer());
    expectRegistered("COM10");
    expectAbsent("COM9");
    expectAbsent("COM11");

    // COM10 is removed again so the next scan has to register it anew.
    forget("COM10");
    std::vector<int> ports;
    std::vector<std::string> descriptions;
    // The class scan returns both "Ports" class ports (COM10 and COM11) but not the modem, and
    // again registers only COM10.
    EXPECT_TRUE(RegisterSerialPortsWithServer(ports, descriptions));
    EXPECT_EQ(ports, (std::vector<int>{10, 11}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Vemo Diagnostics Interface", "Vemo NMEA"}));
    expectRegistered("COM10");
    expectAbsent("COM9");
    expectAbsent("COM11");
}

} // namespace
