/*
 * Tests the port map, which links device paths to "COMn" numbers stored as values under
 * HARDWARE\DEVICEMAP\SERIALCOMM. It covers name parsing, registration with a requested or first
 * free number and its error codes, a physical port keeping its number by identity across replug
 * and a wiped key, and what synchronise removes or keeps. The fixture tests run on
 * RegistryFixture. rawValue reads the key directly, so each check sees what is stored and not only
 * what PortMap reports back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"

namespace vemo::platform {
namespace {

using PortMapTest = RegistryFixture;

// Builds a DiscoveredPort as discovery would report it. With usb false it carries no USB identity,
// which is how tests present a port that discovery must not map.
DiscoveredPort discovered(const std::string& path, const std::string& identity, bool usb = true)
{
    DiscoveredPort port;
    port.devicePath = path;
    port.identity = identity;
    if (usb) {
        port.usb = UsbIdentity{"1209", "0006", "00", "", "", ""};
    }
    return port;
}

// What the system's own code reads: value name = device, REG_SZ data "COMn".
std::string rawValue(const std::string& devicePath)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "<no key>";
    }
    // The buffer is zero-filled, so data ends in a null even if the stored bytes do not.
    char data[64] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    const LONG result = RegQueryValueEx(key, devicePath.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        return "<none>";
    }
    EXPECT_EQ(type, REG_SZ);
    // REG_SZ sizes count the terminating null, so "COM7" must report 5 bytes; a value stored
    // without its terminator or with padding fails here.
    EXPECT_EQ(size, std::string(data).size() + 1);
    return data;
}

TEST(PortNameTest, OnlyCom1ToCom100AreNames)
{
    EXPECT_EQ(PortMap::parsePortName("COM1"), 1);
    EXPECT_EQ(PortMap::parsePortName("COM100"), 100);
    // Rejects out-of-range numbers, lower case, leading zeros, a missing or trailing part, a sign
    // and other prefixes; "COM05" fails even though its digits are 5.
    for (const char* name : {"COM0", "COM101", "com5", "COM05", "COM", "COM5x", "", "COM-1", "LPT1"}) {
        EXPECT_EQ(PortMap::parsePortName(name), std::nullopt) << name;
    }
    EXPECT_EQ(PortMap::portName(42), "COM42");
}

TEST_F(PortMapTest, DevicesRegisterWithARequestedOrTheFirstFreeNumber)
{
    // On an empty map the first free number is 1. After 7 is requested, the next free one is 2, so
    // unrequested numbers fill the lowest gap and do not follow the highest in use.
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/90").value(), 1);
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/91", 7).value(), 7);
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/92").value(), 2);
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/90").value(), 1) << "a registered device keeps its number";
    // 7 already belongs to /dev/pts/91, so another device asking for it gets EBUSY; 101 is past
    // the range, so EINVAL.
    const auto taken = PortMap::registerDevice("/dev/pts/93", 7);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, EBUSY);
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/93", 101).error().code, EINVAL);

    EXPECT_EQ(rawValue("/dev/pts/91"), "COM7");
    EXPECT_EQ(PortMap::devicePath(7).value(), "/dev/pts/91");
    EXPECT_EQ(PortMap::devicePath("COM2").value(), "/dev/pts/92");
    EXPECT_EQ(PortMap::devicePath(3).error().code, ENOENT);
    // "COM0" is not a valid name, yet lookup reports ENOENT like the unused number 3.
    EXPECT_EQ(PortMap::devicePath("COM0").error().code, ENOENT);

    // list is ordered by number: COM1, COM2, then COM7 for /dev/pts/91.
    const auto ports = PortMap::list().value();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[1].name, "COM2");
    EXPECT_EQ(ports[2].devicePath, "/dev/pts/91");

    EXPECT_TRUE(PortMap::unregisterDevice("/dev/pts/91"));
    // Unregistering a device that is already gone still succeeds.
    EXPECT_TRUE(PortMap::unregisterDevice("/dev/pts/91"));
    EXPECT_EQ(rawValue("/dev/pts/91"), "<none>");
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/93", 7).value(), 7);
}

TEST_F(PortMapTest, AllHundredNumbersTakenLeavesNoRoom)
{
    // Requests without numbers take 1 through 100 in order; the next one gets ENOSPC, not EBUSY.
    for (int number = 1; number <= 100; ++number) {
        ASSERT_EQ(PortMap::registerDevice("/dev/pts/" + std::to_string(number)).value(), number);
    }
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/500").error().code, ENOSPC);
}

TEST_F(PortMapTest, APhysicalPortKeepsItsNumberAcrossReplugAndRestart)
{
    const auto phone = discovered("/dev/ttyUSB0", "by-id:1209_0006_ABC-if00");
    const auto modem = discovered("/dev/ttyACM0", "by-path:pci-0000:00:14.0-usb-0:2:1.2");
    EXPECT_EQ(PortMap::portAdded(phone).value(), 1);
    EXPECT_EQ(PortMap::portAdded(modem).value(), 2);
    // Removal deletes the registry value, but the number stays reserved for the identity, which is
    // why the pseudo-terminal below gets 3 and not the freed 1.
    EXPECT_TRUE(PortMap::portRemoved(phone));
    EXPECT_EQ(rawValue("/dev/ttyUSB0"), "<none>");

    // Meanwhile a pseudo-terminal takes the first number nobody remembers.
    EXPECT_EQ(PortMap::registerDevice("/dev/pts/77").value(), 3);

    // Back, under another node name: same number.
    EXPECT_EQ(PortMap::portAdded(discovered("/dev/ttyUSB1", phone.identity)).value(), 1);
    // The value is keyed by the new node name /dev/ttyUSB1.
    EXPECT_EQ(rawValue("/dev/ttyUSB1"), "COM1");

    // A restart: the device map is rebuilt from what is present.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"), ERROR_SUCCESS);
    // The whole key was deleted, yet synchronise restores COM1 for the phone's identity under
    // /dev/ttyUSB0 and COM2 for the modem, so that memory survives the key.
    EXPECT_TRUE(PortMap::synchronise({modem, discovered("/dev/ttyUSB0", phone.identity)}));
    EXPECT_EQ(rawValue("/dev/ttyUSB0"), "COM1");
    EXPECT_EQ(rawValue("/dev/ttyACM0"), "COM2");
}

TEST_F(PortMapTest, SynchroniseDropsGoneDevicesAndKeepsLivePseudoTerminals)
{
    // A real pseudo-terminal gives a slave path that exists, unlike /dev/pts/99999.
    auto pty = PseudoTerminal::open();
    ASSERT_TRUE(pty);
    const auto phone = discovered("/dev/ttyUSB0", "by-id:phone-if00");
    ASSERT_TRUE(PortMap::portAdded(phone));
    const int live = PortMap::registerDevice(pty->slavePath()).value();
    const int stale = PortMap::registerDevice("/dev/pts/99999").value();
    ASSERT_NE(live, stale);

    // With nothing discovered, the USB entry and the stale path go, while the open pseudo-terminal
    // keeps its number.
    EXPECT_TRUE(PortMap::synchronise({}));
    EXPECT_EQ(rawValue("/dev/ttyUSB0"), "<none>");
    EXPECT_EQ(rawValue("/dev/pts/99999"), "<none>");
    EXPECT_EQ(PortMap::devicePath(live).value(), pty->slavePath());
}

// An onboard serial port may be a console, a UPS or a GPS: discovery never
// maps one (so nothing ever probes it), drops a link it once made for one,
// and keeps one that a user registered.
TEST_F(PortMapTest, PortsThatAreNotUsbAreMappedOnlyByTheUser)
{
    const auto onboard = discovered("/dev/ttyS0", "by-path:platform-serial8250:0", false);
    const auto phone = discovered("/dev/ttyUSB0", "by-id:phone-if00");
    // 0 here means the non-USB port was not mapped.
    EXPECT_EQ(PortMap::portAdded(onboard).value(), 0);
    EXPECT_TRUE(PortMap::synchronise({onboard, phone}));
    EXPECT_EQ(rawValue("/dev/ttyS0"), "<none>");
    EXPECT_EQ(rawValue("/dev/ttyUSB0"), "COM1");

    // Mapped by an earlier discovery (when it still took every port): gone.
    const auto taken = discovered("/dev/ttyS1", "by-path:platform-serial8250:1");
    // taken was built with usb defaulting to true, so it is mapped as 2 behind the phone's 1;
    // synchronise then sees the same identity as non-USB and drops it.
    EXPECT_EQ(PortMap::portAdded(taken).value(), 2);
    EXPECT_TRUE(PortMap::synchronise({discovered(taken.devicePath, taken.identity, false), phone}));
    EXPECT_EQ(rawValue("/dev/ttyS1"), "<none>");
    // Registered again by hand, under the same number: kept.
    EXPECT_EQ(PortMap::registerDevice("/dev/ttyS1", 2).value(), 2);
    EXPECT_TRUE(PortMap::synchronise({discovered(taken.devicePath, taken.identity, false), phone}));
    EXPECT_EQ(rawValue("/dev/ttyS1"), "COM2");

    // Registered by hand: kept.
    EXPECT_EQ(PortMap::registerDevice("/dev/ttyS0", 7).value(), 7);
    EXPECT_TRUE(PortMap::synchronise({onboard, phone}));
    EXPECT_EQ(rawValue("/dev/ttyS0"), "COM7");
}

} // namespace
} // namespace vemo::platform
