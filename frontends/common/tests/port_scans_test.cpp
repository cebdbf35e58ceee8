// The front ends' port scans over the port inventory: pseudo-terminals
// registered with declared USB identities in a private settings store, and
// a simulated USB phone with its three interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frontends/common/port_scans.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/pseudo_terminal.h"
#include "sim/simulated_phone.h"

namespace {

using vemo::platform::kModemClass;
using vemo::platform::kPortsClass;

struct PortScansTest : vemo::platform::RegistryFixture {
    // A pseudo-terminal in the map as COMn with what it declares.
    void add(int number, const char* deviceClass, const char* description, std::uint16_t product, int interface,
        const char* instance, std::uint16_t vendor = 0x1209)
    {
        auto pty = vemo::platform::PseudoTerminal::open();
        ASSERT_TRUE(pty) << pty.error().message();
        vemo::platform::PortDeclaration declaration{deviceClass, description,
            vemo::platform::UsbInterfaceIdentity{vendor, product, interface, instance}};
        ASSERT_EQ(vemo::platform::PortMap::registerDevice(pty->slavePath(), number, &declaration).value(), number);
        terminals.push_back(std::make_unique<vemo::platform::PseudoTerminal>(std::move(*pty)));
    }
    std::vector<BYTE> scan(int capacity, int& count)
    {
        std::vector<BYTE> buffer(static_cast<std::size_t>(capacity) + 8, 0xEE);
        int size = capacity;
        count = -1;
        EXPECT_TRUE(ListUsbPhonePorts(buffer.data(), &count, &size));
        EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](BYTE b) { return b == 0xEE; }))
            << "written past the capacity";
        buffer.resize(static_cast<std::size_t>(size));
        return buffer;
    }
    std::vector<std::unique_ptr<vemo::platform::PseudoTerminal>> terminals;
};

TEST_F(PortScansTest, PhonesGiveTheirInterfaceTriples)
{
    // Interfaces 0 and 1 on COM9 and COM10, no interface 2; another vendor
    // and a port without USB identity are not phones.
    add(9, kModemClass, "Phone Modem", 0x0002, 0, "a");
    add(10, kPortsClass, "Vemo Diagnostics Interface", 0x0002, 1, "a");
    add(11, kPortsClass, "Vemo Diagnostics Interface", 0x0002, 1, "b", 0x0001);
    int count = 0;
    EXPECT_EQ(scan(128, count), (std::vector<BYTE>{9, 10, 0}));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(FindPhoneDiagPort(10), 9);
    for (int other : {9, 11, 0, 300}) {
        EXPECT_EQ(FindPhoneDiagPort(other), 0) << other;
    }

    // A second phone of the same model: a 4-byte buffer takes one complete
    // triple and one more byte.
    add(12, kModemClass, "Phone Modem", 0x0002, 0, "c");
    add(13, kPortsClass, "Vemo Diagnostics Interface", 0x0002, 1, "c");
    EXPECT_EQ(scan(4, count), (std::vector<BYTE>{9, 10, 0, 12}));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(scan(6, count), (std::vector<BYTE>{9, 10, 0, 12, 13, 0}));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(FindPhoneDiagPort(13), 12);
}

TEST_F(PortScansTest, ASimulatedUsbPhoneIsFoundWithItsThreeInterfaces)
{
    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    options.portNumber = 20;
    options.usb = vemo::sim::UsbPresentation{0x1209, 0x0001, "sim1"};
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();
    int count = 0;
    const std::vector<BYTE> triple = scan(128, count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(triple.size(), 3u);
    EXPECT_EQ(triple[1], (*phone)->portNumber());
    EXPECT_NE(triple[0], 0);
    EXPECT_NE(triple[2], 0);
    EXPECT_EQ(FindPhoneDiagPort((*phone)->portNumber()), triple[0]);
}

// The site's table of phones is the main program's: a phone it names is
// found, the built-in identities it replaces are not, and the reason given
// when none is found names the identities taken, where a site sets them and
// the USB ports that carry other identities.
TEST_F(PortScansTest, TheSitesPhonesAreFoundAndTheReasonNamesWhatIsKnown)
{
    add(4, kPortsClass, "Vemo Diagnostics Interface", 0x0001, 1, "sim");
    add(6, kPortsClass, "Vendor Diagnostics", 0x0006, 1, "site", 0x1209);
    int count = 0;
    EXPECT_EQ(scan(128, count), (std::vector<BYTE>{0, 4, 0}));
    const std::string builtIn = DescribeNoKnownUsbPhone();
    for (const char* part : {"no USB phone with a known identity",
             "the simulated phone's: 1209:0001, 1209:0002, "
             "1209:0003 and 1209:0004",
             "\"Phone Interfaces\" of HKLM\\SOFTWARE\\Tessovar\\Vemo\\Phone Ports",
             "of other identities: COM6 1209:0006."}) {
        EXPECT_NE(builtIn.find(part), std::string::npos) << part << " not in: " << builtIn;
    }

    vemo::platform::UniqueHKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, vemo::platform::kPhonePortsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    const std::string site("1209:0006\0\0", 11);
    ASSERT_EQ(RegSetValueEx(key.get(), vemo::platform::kPhoneInterfacesValue, 0, REG_MULTI_SZ,
                  reinterpret_cast<const BYTE*>(site.data()), static_cast<DWORD>(site.size())),
        ERROR_SUCCESS);
    EXPECT_EQ(scan(128, count), (std::vector<BYTE>{0, 6, 0}));
    const std::string sites = DescribeNoKnownUsbPhone();
    EXPECT_NE(sites.find("the site's: 1209:0006."), std::string::npos) << sites;
    EXPECT_NE(sites.find("of other identities: COM4 1209:0001."), std::string::npos) << sites;
}

TEST_F(PortScansTest, SerialPortsComeWithTheirDescriptionsInInventoryOrder)
{
    add(7, kPortsClass, "Vemo Diagnostics Interface", 0x0002, 1, "a");
    add(3, kPortsClass, "Vemo NMEA", 0x0002, 2, "a");
    add(5, kModemClass, "Phone Modem", 0x0002, 0, "a");
    std::vector<int> numbers{99};
    std::vector<std::string> descriptions{"stale"};
    ASSERT_TRUE(ListSerialPortsWithDescriptions(numbers, descriptions));
    EXPECT_EQ(numbers, (std::vector<int>{3, 7}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Vemo NMEA", "Vemo Diagnostics Interface"}));
}

} // namespace
