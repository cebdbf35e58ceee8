// Port kinds through the platform's real discovery, under umockdev's
// mocked sysfs and udev: a CDC ACM line is a data modem, a vendor serial
// interface a diagnostic port, a UART a serial port.
#include <gtest/gtest.h>
#include <umockdev.h>

#include "controls/ports/PortEnumeration.h"
#include "platform/serial/port_discovery.h"
#include "platform/serial/tests/umockdev_reexec.h"

namespace vemo::controls::ports {
namespace {

// One interface of a USB device with its tty, as the kernel and udev give it.
void addUsbInterface(UMockdevTestbed* bed, const char* port, const char* bus, const char* interface, const char* driver,
    const char* text)
{
    gchar* usb = umockdev_testbed_add_device(bed, "usb", bus, nullptr, "idVendor", "1209", "idProduct", "0002",
        "product", "Phone", nullptr, "DEVTYPE", "usb_device", nullptr);
    const std::string name = std::string(bus) + ":1." + interface;
    gchar* usbInterface = umockdev_testbed_add_device(bed, "usb", name.c_str(), usb, "bInterfaceNumber", interface,
        "interface", text, nullptr, "DEVTYPE", "usb_interface", nullptr);
    const std::string node = std::string("/dev/") + port;
    gchar* tty = umockdev_testbed_add_device(bed, "tty", port, usbInterface, nullptr, "DEVNAME", node.c_str(),
        "ID_USB_DRIVER", driver, nullptr);
    g_free(usb);
    g_free(usbInterface);
    g_free(tty);
}

TEST(PortKindsThroughDiscovery, CdcAcmIsAModemAndAVendorInterfaceDiagnostic)
{
    if (!platform::underUmockdev) {
        GTEST_SKIP() << "umockdev-wrapper is not installed";
    }
    UMockdevTestbed* bed = umockdev_testbed_new();
    addUsbInterface(bed, "ttyACM0", "1-1", "00", "cdc_acm", "Phone Modem");
    addUsbInterface(bed, "ttyUSB0", "1-2", "01", "usb_serial_simple", "Vemo Diagnostics Interface");
    addUsbInterface(bed, "ttyUSB1", "1-3", "02", "usb_serial_simple", "Phone NMEA");
    const auto present = platform::enumerateSerialPorts();
    ASSERT_TRUE(present.ok()) << present.error().message();
    const std::vector<platform::MappedPort> mapped{{3, "COM3", "/dev/ttyACM0"}, {4, "COM4", "/dev/ttyUSB0"},
        {5, "COM5", "/dev/ttyUSB1"}};
    CUsbPortMap usb;
    usb.Enumerate([&] { return platform::buildPortInventory(mapped, *present, {}); });
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM3"), portKindUsbDataModem);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM4"), portKindUsbDiagnostic);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM5"), portKindUsbNmea);
    EXPECT_EQ(CSerialPortMap::Classify(usb, "COM6"), portKindSerial);
    UsbPortInfo info;
    ASSERT_TRUE(usb.Lookup("COM4", &info));
    EXPECT_EQ(info.ClassGUID, kPortsClassGuid);
    EXPECT_NE(info.DeviceDesc.find("Vemo Diagnostics Interface"), std::string::npos) << info.DeviceDesc;
    g_object_unref(bed);
}

} // namespace
} // namespace vemo::controls::ports
