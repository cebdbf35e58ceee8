// Discovery against a mocked sysfs and udev (umockdev): the test program
// runs itself again under umockdev's preload library when it is not there.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/phone_ports.h"
#include "platform/serial/port_discovery.h"
#include "platform/serial/port_inventory.h"
#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"
#include "platform/serial/tests/umockdev_reexec.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// Owns a umockdev testbed: devices added to it appear in the mocked sysfs and udev the code under
// test reads. The helpers build the kernel's parent chain (USB device, interface and tty, or
// platform device and tty) and return the tty's sysfs path for later uevents.
struct Testbed {
    Testbed()
        : bed(umockdev_testbed_new())
    {
    }
    ~Testbed() { g_object_unref(bed); }

    // A USB phone: device, interface and its tty, as the kernel and udev
    // describe them.
    std::string addUsbPhone(const char* port, const char* bus, const char* serial, const char* interface,
        const char* idPath)
    {
        // In umockdev_testbed_add_device the first NULL-ended list is sysfs attributes and the
        // second udev properties, so DEVTYPE is a property and idVendor and the rest are
        // attributes.
        gchar* usb = umockdev_testbed_add_device(bed, "usb", bus, nullptr, "idVendor", "1209", "idProduct", "0006",
            "serial", serial, "manufacturer", "Maker", "product", "Phone", nullptr, "DEVTYPE", "usb_device", nullptr);
        // Interface names follow the kernel's bus:configuration.interface form, configuration 1
        // here.
        const std::string interfaceName = std::string(bus) + ":1." + interface;
        gchar* usbInterface = umockdev_testbed_add_device(bed, "usb", interfaceName.c_str(), usb, "bInterfaceNumber",
            interface, nullptr, "DEVTYPE", "usb_interface", nullptr);
        const std::string node = std::string("/dev/") + port;
        gchar* tty = umockdev_testbed_add_device(bed, "tty", port, usbInterface, nullptr, "DEVNAME", node.c_str(),
            "ID_PATH", idPath, nullptr);
        // Copied before g_free, since the sysfs path is needed later to send uevents to this tty.
        std::string sysPath = tty;
        g_free(usb);
        g_free(usbInterface);
        g_free(tty);
        return sysPath;
    }

    // One interface of a USB device and its tty, with the interface's own
    // string and the driver udev names; the device is made on first use.
    std::string addUsbPort(const char* port, const std::string& bus, const char* vendor, const char* product,
        const char* interface, const char* driver, const char* interfaceText)
    {
        // The USB device is made once per bus name; later calls for the same bus reuse it and
        // ignore their vendor and product arguments.
        auto& usb = usbDevices[bus];
        if (usb.empty()) {
            gchar* made = umockdev_testbed_add_device(bed, "usb", bus.c_str(), nullptr, "idVendor", vendor, "idProduct",
                product, "product", "Phone", nullptr, "DEVTYPE", "usb_device", nullptr);
            usb = made;
            g_free(made);
        }
        const std::string interfaceName = bus + ":1." + interface;
        gchar* usbInterface = umockdev_testbed_add_device(bed, "usb", interfaceName.c_str(), usb.c_str(),
            "bInterfaceNumber", interface, "interface", interfaceText, nullptr, "DEVTYPE", "usb_interface", nullptr);
        const std::string node = std::string("/dev/") + port;
        // ID_USB_DRIVER is the driver name that later appears in parentheses after the
        // description.
        gchar* tty = umockdev_testbed_add_device(bed, "tty", port, usbInterface, nullptr, "DEVNAME", node.c_str(),
            "ID_USB_DRIVER", driver, nullptr);
        std::string sysPath = tty;
        g_free(usbInterface);
        g_free(tty);
        return sysPath;
    }

    // A serial8250 platform device with its tty; the `type` attribute decides whether discovery
    // lists it: type 0 is skipped as an empty slot, type 4 is listed.
    std::string addUart(const char* port, const char* type)
    {
        gchar* platform = umockdev_testbed_add_device(bed, "platform", (std::string("serial8250.") + port).c_str(),
            nullptr, nullptr, nullptr);
        const std::string node = std::string("/dev/") + port;
        gchar* tty = umockdev_testbed_add_device(bed, "tty", port, platform, "type", type, nullptr, "DEVNAME",
            node.c_str(), nullptr);
        std::string sysPath = tty;
        g_free(platform);
        g_free(tty);
        return sysPath;
    }

    UMockdevTestbed* bed;
    std::map<std::string, std::string> usbDevices; // bus name -> sysfs path
};

// Events a monitor reported, and a bounded wait for the one a test expects.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PortEvent> events;

    auto listener()
    {
        // The listener captures this, so the log must outlive the monitor or watcher holding it;
        // each event is appended under the mutex and wakes the waiters.
        return [this](const PortEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
            changed.notify_all();
        };
    }
    // True once an event of that kind for that device arrived after `seen`
    // earlier events.
    bool waitFor(PortChange change, const std::string& devicePath, std::size_t seen = 0)
    {
        // Waits at most 5 seconds and searches only events from index `seen` on, clamped to the
        // list's size, so an event from before a remove or re-add cannot end the wait.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] {
            return std::any_of(events.begin() + static_cast<long>(std::min(seen, events.size())), events.end(),
                [&](const PortEvent& event) { return event.change == change && event.port.devicePath == devicePath; });
        });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
    PortEvent last()
    {
        // Call only after waitFor succeeded: back() on an empty list is undefined.
        std::lock_guard lock(mutex);
        return events.back();
    }
};

// The pointer points into `ports` and is valid only while that vector is unchanged; nullptr when
// no port has that path.
const DiscoveredPort* find(const std::vector<DiscoveredPort>& ports, const std::string& devicePath)
{
    const auto it = std::find_if(ports.begin(), ports.end(),
        [&](const DiscoveredPort& port) { return port.devicePath == devicePath; });
    return it == ports.end() ? nullptr : &*it;
}

struct DiscoveryTest : ::testing::Test {
    void SetUp() override
    {
        // underUmockdev comes from the re-exec helper; without the wrapper these tests are
        // skipped, not failed.
        if (!underUmockdev) {
            GTEST_SKIP() << "umockdev-wrapper is not installed";
        }
    }
};

TEST_F(DiscoveryTest, ListsUsbPortsWithTheirIdentityAndSkipsEmptyUartSlots)
{
    Testbed testbed;
    testbed.addUsbPhone("ttyUSB0", "1-1", "ABC123", "00", "pci-0000:00:14.0-usb-0:1:1.0");
    testbed.addUsbPhone("ttyACM0", "1-2", "", "02", "pci-0000:00:14.0-usb-0:2:1.2");
    testbed.addUart("ttyS0", "0");
    testbed.addUart("ttyS1", "4");

    // The two USB ttys and the type 4 UART are listed; ttyS0, type 0, is left out.
    auto ports = enumerateSerialPorts();
    ASSERT_TRUE(ports) << ports.error().message();
    EXPECT_EQ(ports->size(), 3u);
    EXPECT_EQ(find(*ports, "/dev/ttyS0"), nullptr);

    const DiscoveredPort* phone = find(*ports, "/dev/ttyUSB0");
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(phone->usb);
    EXPECT_EQ(phone->usb->vendorId, "1209");
    EXPECT_EQ(phone->usb->productId, "0006");
    EXPECT_EQ(phone->usb->interfaceNumber, "00");
    EXPECT_EQ(phone->usb->serial, "ABC123");
    EXPECT_EQ(phone->usb->manufacturer, "Maker");
    // The identity joins vendor, product and serial with underscores and adds the two-digit
    // interface number: by-id:1209_0006_ABC123-if00.
    EXPECT_EQ(phone->identity, "by-id:1209_0006_ABC123-if00");

    // Without a serial number the port is known by where it is plugged in.
    const DiscoveredPort* modem = find(*ports, "/dev/ttyACM0");
    ASSERT_NE(modem, nullptr);
    // With an empty serial the identity is by-path: followed by the tty's ID_PATH property.
    EXPECT_EQ(modem->identity, "by-path:pci-0000:00:14.0-usb-0:2:1.2");
    EXPECT_EQ(modem->usb->interfaceNumber, "02");

    const DiscoveredPort* uart = find(*ports, "/dev/ttyS1");
    ASSERT_NE(uart, nullptr);
    EXPECT_FALSE(uart->usb);
    // A port without USB data is known by its device node.
    EXPECT_EQ(uart->identity, "node:/dev/ttyS1");
}

TEST_F(DiscoveryTest, MonitorReportsPortsPluggedInAndRemoved)
{
    Testbed testbed;
    EventLog log;
    // The monitor starts before any device exists, so the tty below reaches it only as an add
    // event.
    auto monitor = PortMonitor::start(log.listener());
    ASSERT_TRUE(monitor) << monitor.error().message();

    // Adding a device to the testbed sends its "add" event, as the kernel does.
    const std::string sysPath = testbed.addUsbPhone("ttyUSB3", "2-1", "XYZ9", "01", "pci-0000:00:1d.0-usb-0:1:1.1");
    ASSERT_TRUE(log.waitFor(PortChange::Added, "/dev/ttyUSB3"));
    EXPECT_EQ(log.last().port.identity, "by-id:1209_0006_XYZ9-if01");

    // Counting events first makes the remove wait look only at what comes after the add.
    const std::size_t seen = log.count();
    umockdev_testbed_uevent(testbed.bed, sysPath.c_str(), "remove");
    ASSERT_TRUE(log.waitFor(PortChange::Removed, "/dev/ttyUSB3", seen));
    // The removed event still carries the identity the port had when added.
    EXPECT_EQ(log.last().port.identity, "by-id:1209_0006_XYZ9-if01");
    monitor->reset();
}

struct WatcherTest : RegistryFixture {
    void SetUp() override
    {
        if (!underUmockdev) {
            GTEST_SKIP() << "umockdev-wrapper is not installed";
        }
        // GTEST_SKIP returns from SetUp, so a skipped test never reaches the base SetUp and never
        // builds the settings store.
        RegistryFixture::SetUp();
    }
};

TEST_F(WatcherTest, KeepsTheMapCurrentWithStableNumbers)
{
    Testbed testbed;
    testbed.addUsbPhone("ttyUSB0", "1-1", "ABC123", "00", "pci-0000:00:14.0-usb-0:1:1.0");
    EventLog log;
    // Starting the watcher maps the ports already present, so ttyUSB0 is number 1 before any
    // event.
    auto watcher = PortWatcher::start(log.listener());
    ASSERT_TRUE(watcher) << watcher.error().message();
    // Present at the start: in the map at once.
    EXPECT_EQ(PortMap::devicePath(1).value(), "/dev/ttyUSB0");

    const std::string second = testbed.addUsbPhone("ttyUSB1", "1-2", "DEF456", "00", "pci-0000:00:14.0-usb-0:2:1.0");
    ASSERT_TRUE(log.waitFor(PortChange::Added, "/dev/ttyUSB1"));
    EXPECT_EQ(PortMap::devicePath(2).value(), "/dev/ttyUSB1");

    std::size_t seen = log.count();
    umockdev_testbed_uevent(testbed.bed, second.c_str(), "remove");
    ASSERT_TRUE(log.waitFor(PortChange::Removed, "/dev/ttyUSB1", seen));
    // Removal takes the number out of the map: asking for it gives ENOENT.
    EXPECT_EQ(PortMap::devicePath(2).error().code, ENOENT);

    // The same phone back: the same number.
    seen = log.count();
    // Re-adding the same sysfs device brings back the same identity, and the watcher gives it
    // number 2 again.
    umockdev_testbed_uevent(testbed.bed, second.c_str(), "add");
    ASSERT_TRUE(log.waitFor(PortChange::Added, "/dev/ttyUSB1", seen));
    EXPECT_EQ(PortMap::devicePath(2).value(), "/dev/ttyUSB1");
    watcher->reset();
}

// The inventory and the phone scan over mocked devices, mapped by the
// watcher's synchronisation as on a real machine.
struct InventoryTest : WatcherTest {
    // Maps the testbed's ports and lists the inventory.
    std::vector<InventoryPort> inventory()
    {
        // Enumerates the testbed, makes the map match it as the watcher does and lists the
        // inventory; on failure the expectations fail and an empty list comes back.
        auto present = enumerateSerialPorts();
        EXPECT_TRUE(present) << present.error().message();
        EXPECT_TRUE(PortMap::synchronise(*present));
        auto listed = listPortInventory();
        EXPECT_TRUE(listed) << listed.error().message();
        return listed ? *listed : std::vector<InventoryPort>();
    }
    // The port number for a device path, or -1 with a test failure when the inventory lacks it.
    int number(const std::vector<InventoryPort>& ports, const std::string& devicePath)
    {
        for (const auto& port : ports) {
            if (port.devicePath == devicePath) {
                return port.number;
            }
        }
        ADD_FAILURE() << devicePath << " is not in the inventory";
        return -1;
    }
    // gtest builds a new fixture for each test, so each test gets an empty testbed.
    Testbed testbed;
};

TEST_F(InventoryTest, DescribesUsbInterfacesByClassDescriptionAndIdentity)
{
    // Three interfaces of one phone on bus 1-4.2; interface 2 has no string of its own.
    testbed.addUsbPort("ttyACM0", "1-4.2", "1209", "0001", "00", "cdc_acm", "Phone Modem");
    testbed.addUsbPort("ttyUSB0", "1-4.2", "1209", "0001", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUsbPort("ttyUSB1", "1-4.2", "1209", "0001", "02", "option", "");
    testbed.addUart("ttyS1", "4");
    // A real device is described by udev even when its path carries a
    // declaration (which the map refuses to take for it anyway).
    PortDeclaration lie{kModemClass, "Not me", UsbInterfaceIdentity{0x1209, 0x0001, 1, "X"}};
    // ttyUSB0 is a real device, not one of this layer's pseudo-terminals, so the map refuses the
    // declaration.
    EXPECT_EQ(PortMap::registerDevice("/dev/ttyUSB0", 0, &lie).error().code, EINVAL);

    const auto ports = inventory();
    ASSERT_EQ(ports.size(), 3u); // the UART slot is not USB: not mapped
    std::map<std::string, InventoryPort> byPath;
    for (const auto& port : ports) {
        byPath[port.devicePath] = port;
    }
    const auto& modem = byPath["/dev/ttyACM0"];
    // Here the cdc_acm interface is a Modem and the option ones Ports; the description is the
    // interface string followed by the driver in parentheses.
    EXPECT_EQ(modem.deviceClass, "Modem");
    EXPECT_EQ(modem.description, "Phone Modem (cdc_acm)");
    ASSERT_TRUE(modem.usb);
    // The hex attribute texts become numbers, and the instance is the USB device's bus name.
    EXPECT_EQ(modem.usb->vendorId, 0x1209);
    EXPECT_EQ(modem.usb->productId, 0x0001);
    EXPECT_EQ(modem.usb->interfaceNumber, 0);
    EXPECT_EQ(modem.usb->instance, "1-4.2");
    const auto& diagnostics = byPath["/dev/ttyUSB0"];
    EXPECT_EQ(diagnostics.deviceClass, "Ports");
    EXPECT_EQ(diagnostics.description, "Vemo Diagnostics Interface (option)");
    EXPECT_FALSE(diagnostics.declared);
    // No interface string: the device's model text.
    EXPECT_EQ(byPath["/dev/ttyUSB1"].description, "Phone (option)");
    EXPECT_EQ(byPath["/dev/ttyUSB1"].usb->interfaceNumber, 2);
}

TEST_F(InventoryTest, ScanGroupsInterfacesPerPhoneModemsFirst)
{
    // Phone A (no modem, no interface 2) is enumerated before phone B,
    // whose interface 0 is a modem: B comes first all the same.
    testbed.addUsbPort("ttyUSB0", "1-1", "1209", "0002", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUsbPort("ttyUSB1", "1-2", "1209", "0001", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUsbPort("ttyUSB2", "1-2", "1209", "0001", "02", "option", "Vemo NMEA");
    testbed.addUsbPort("ttyACM0", "1-2", "1209", "0001", "00", "cdc_acm", "Phone Modem");
    // Two phones of one model, another vendor's device, a port not USB.
    testbed.addUsbPort("ttyUSB3", "2-1", "1209", "0003", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUsbPort("ttyUSB4", "2-2", "1209", "0003", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUsbPort("ttyUSB5", "2-3", "abcd", "0001", "01", "option", "Vemo Diagnostics Interface");
    testbed.addUart("ttyS1", "4");
    const auto ports = inventory();
    // A mapped port that is not USB, registered by hand at number 50, must not show up as a phone.
    ASSERT_EQ(PortMap::registerDevice("/dev/ttyS1", 50).value(), 50);

    // Four phones: B (1-2) first for its modem, then A, then the two of product 0003; the abcd
    // device is not in the default table.
    const auto phones = findUsbPhones(listPortInventory().value(), kDefaultPhoneInterfaces);
    ASSERT_EQ(phones.size(), 4u);
    EXPECT_EQ(phones[0].instance, "1-2");
    EXPECT_EQ(phones[0].ports,
        (std::array<int, 3>{number(ports, "/dev/ttyACM0"), number(ports, "/dev/ttyUSB1"),
            number(ports, "/dev/ttyUSB2")}));
    EXPECT_EQ(phones[1].instance, "1-1");
    EXPECT_EQ(phones[1].ports, (std::array<int, 3>{0, number(ports, "/dev/ttyUSB0"), 0}));
    EXPECT_EQ(phones[2].ports[1], number(ports, "/dev/ttyUSB3"));
    EXPECT_EQ(phones[3].ports[1], number(ports, "/dev/ttyUSB4"));

    // `size` goes in as the buffer's capacity and comes back as the bytes written: 4 phones of 3
    // bytes make 12. Byte 5 is phone A's interface 2, which it lacks.
    BYTE buffer[128];
    int count = -1;
    int size = sizeof buffer;
    ASSERT_TRUE(listUsbPhonePorts(kDefaultPhoneInterfaces, buffer, &count, &size));
    EXPECT_EQ(count, 4);
    ASSERT_EQ(size, 12);
    EXPECT_EQ(buffer[0], number(ports, "/dev/ttyACM0"));
    EXPECT_EQ(buffer[5], 0); // phone A has no interface 2
}

TEST_F(InventoryTest, ScanWritesOnlyWhatFitsTheBuffer)
{
    // 31 phones, each on its own bus and each with only interface 1.
    for (int phone = 0; phone < 31; ++phone) {
        const std::string port = "ttyUSB" + std::to_string(phone);
        testbed.addUsbPort(port.c_str(), "3-" + std::to_string(phone + 1), "1209", "0001", "01", "option",
            "Vemo Diagnostics Interface");
    }
    inventory();
    BYTE buffer[93] = {};
    int count = 0;
    // A capacity of 90 fits 30 triples: count 30, size 90, and the 31st phone is left out.
    int size = 90;
    ASSERT_TRUE(listUsbPhonePorts(kDefaultPhoneInterfaces, buffer, &count, &size));
    EXPECT_EQ(count, 30);
    EXPECT_EQ(size, 90);
    EXPECT_EQ(buffer[90], 0); // past the capacity: untouched

    // With a capacity of 4 one whole triple fits, so count is 1, while size still reports 4 bytes,
    // as in the unit test's partial case.
    size = 4;
    ASSERT_TRUE(listUsbPhonePorts(kDefaultPhoneInterfaces, buffer, &count, &size));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 4);
}

TEST_F(InventoryTest, NoPhoneIsSuccessWithNothingWritten)
{
    testbed.addUart("ttyS1", "4");
    inventory();
    BYTE buffer[90];
    int count = -1;
    int size = 90;
    // With no phone the call still succeeds, reporting 0 phones and 0 bytes.
    ASSERT_TRUE(listUsbPhonePorts(kDefaultPhoneInterfaces, buffer, &count, &size));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(size, 0);
}

} // namespace
} // namespace vemo::platform
