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
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/port_discovery.h"
#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// Re-runs this program under umockdev-wrapper before any test starts.
const bool underUmockdev = [] {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::string(preload).find("libumockdev-preload") != std::string::npos) {
        return true;
    }
    if (std::getenv("VEMO_UMOCKDEV_REEXEC") != nullptr) {
        return false; // the wrapper did not preload; do not try again
    }
    ::setenv("VEMO_UMOCKDEV_REEXEC", "1", 1);
    std::ifstream commandLine("/proc/self/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(commandLine, argument, '\0');) {
        arguments.push_back(argument);
    }
    std::vector<char*> argv;
    static char wrapper[] = "/usr/bin/umockdev-wrapper";
    static char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || ::access(wrapper, X_OK) != 0) {
        return false;
    }
    argv.push_back(wrapper);
    argv.push_back(self);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        argv.push_back(arguments[i].data());
    }
    argv.push_back(nullptr);
    // The sanitizers' runtime must tolerate a preloaded library before it;
    // ThreadSanitizer must not track the descriptors that umockdev's own
    // (uninstrumented) threads open and close behind its back.
    const auto appendOption = [](const char* variable, const char* option) {
        const char* current = std::getenv(variable);
        ::setenv(variable, (std::string(current ? current : "") + ":" + option).c_str(), 1);
    };
    appendOption("ASAN_OPTIONS", "verify_asan_link_order=0");
    appendOption("TSAN_OPTIONS", "ignore_noninstrumented_modules=1");
    ::execv(wrapper, argv.data());
    return false;
}();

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
        gchar* usb = umockdev_testbed_add_device(bed, "usb", bus, nullptr, "idVendor", "05c6", "idProduct", "9091",
                                                 "serial", serial, "manufacturer", "Maker", "product", "Phone",
                                                 nullptr, "DEVTYPE", "usb_device", nullptr);
        const std::string interfaceName = std::string(bus) + ":1." + interface;
        gchar* usbInterface = umockdev_testbed_add_device(bed, "usb", interfaceName.c_str(), usb, "bInterfaceNumber",
                                                          interface, nullptr, "DEVTYPE", "usb_interface", nullptr);
        const std::string node = std::string("/dev/") + port;
        gchar* tty = umockdev_testbed_add_device(bed, "tty", port, usbInterface, nullptr, "DEVNAME", node.c_str(),
                                                 "ID_PATH", idPath, nullptr);
        std::string sysPath = tty;
        g_free(usb);
        g_free(usbInterface);
        g_free(tty);
        return sysPath;
    }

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
};

// Events a monitor reported, and a bounded wait for the one a test expects.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PortEvent> events;

    auto listener()
    {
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
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] {
            return std::any_of(events.begin() + static_cast<long>(std::min(seen, events.size())), events.end(),
                               [&](const PortEvent& event) {
                                   return event.change == change && event.port.devicePath == devicePath;
                               });
        });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
    PortEvent last()
    {
        std::lock_guard lock(mutex);
        return events.back();
    }
};

const DiscoveredPort* find(const std::vector<DiscoveredPort>& ports, const std::string& devicePath)
{
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const DiscoveredPort& port) { return port.devicePath == devicePath; });
    return it == ports.end() ? nullptr : &*it;
}

struct DiscoveryTest : ::testing::Test {
    void SetUp() override
    {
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

    auto ports = enumerateSerialPorts();
    ASSERT_TRUE(ports) << ports.error().message();
    EXPECT_EQ(ports->size(), 3u);
    EXPECT_EQ(find(*ports, "/dev/ttyS0"), nullptr);

    const DiscoveredPort* phone = find(*ports, "/dev/ttyUSB0");
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(phone->usb);
    EXPECT_EQ(phone->usb->vendorId, "05c6");
    EXPECT_EQ(phone->usb->productId, "9091");
    EXPECT_EQ(phone->usb->interfaceNumber, "00");
    EXPECT_EQ(phone->usb->serial, "ABC123");
    EXPECT_EQ(phone->usb->manufacturer, "Maker");
    EXPECT_EQ(phone->identity, "by-id:05c6_9091_ABC123-if00");

    // Without a serial number the port is known by where it is plugged in.
    const DiscoveredPort* modem = find(*ports, "/dev/ttyACM0");
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(modem->identity, "by-path:pci-0000:00:14.0-usb-0:2:1.2");
    EXPECT_EQ(modem->usb->interfaceNumber, "02");

    const DiscoveredPort* uart = find(*ports, "/dev/ttyS1");
    ASSERT_NE(uart, nullptr);
    EXPECT_FALSE(uart->usb);
    EXPECT_EQ(uart->identity, "node:/dev/ttyS1");
}

TEST_F(DiscoveryTest, MonitorReportsPortsPluggedInAndRemoved)
{
    Testbed testbed;
    EventLog log;
    auto monitor = PortMonitor::start(log.listener());
    ASSERT_TRUE(monitor) << monitor.error().message();

    // Adding a device to the testbed sends its "add" event, as the kernel does.
    const std::string sysPath = testbed.addUsbPhone("ttyUSB3", "2-1", "XYZ9", "01", "pci-0000:00:1d.0-usb-0:1:1.1");
    ASSERT_TRUE(log.waitFor(PortChange::Added, "/dev/ttyUSB3"));
    EXPECT_EQ(log.last().port.identity, "by-id:05c6_9091_XYZ9-if01");

    const std::size_t seen = log.count();
    umockdev_testbed_uevent(testbed.bed, sysPath.c_str(), "remove");
    ASSERT_TRUE(log.waitFor(PortChange::Removed, "/dev/ttyUSB3", seen));
    EXPECT_EQ(log.last().port.identity, "by-id:05c6_9091_XYZ9-if01");
    monitor->reset();
}

struct WatcherTest : RegistryFixture {
    void SetUp() override
    {
        if (!underUmockdev) {
            GTEST_SKIP() << "umockdev-wrapper is not installed";
        }
        RegistryFixture::SetUp();
    }
};

TEST_F(WatcherTest, KeepsTheMapCurrentWithStableNumbers)
{
    Testbed testbed;
    testbed.addUsbPhone("ttyUSB0", "1-1", "ABC123", "00", "pci-0000:00:14.0-usb-0:1:1.0");
    EventLog log;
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
    EXPECT_EQ(PortMap::devicePath(2).error().code, ENOENT);

    // The same phone back: the same number.
    seen = log.count();
    umockdev_testbed_uevent(testbed.bed, second.c_str(), "add");
    ASSERT_TRUE(log.waitFor(PortChange::Added, "/dev/ttyUSB1", seen));
    EXPECT_EQ(PortMap::devicePath(2).value(), "/dev/ttyUSB1");
    watcher->reset();
}

} // namespace
} // namespace vemo::platform
