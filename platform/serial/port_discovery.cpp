/*
 * Turns the machine's tty devices into DiscoveredPort records through udev, both as a one-off list
 * and as a live feed of ports arriving and leaving. isSerialPort filters the tty devices. describe
 * reads each one's node, driver and USB identity (through usbIdentity), then builds its
 * description and stable identity text. enumerateSerialPorts runs describe over a udev
 * enumeration. PortMonitor::start builds a netlink monitor and a stop event, then starts a thread
 * running State::run, which waits on the monitor's descriptor and passes each accepted add or
 * remove to the listener. The destructor sets the stop event and joins that thread, so the
 * listener is not running once destruction has returned.
 */
#include "platform/serial/port_discovery.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor_wait.h"
#include "platform/serial/device_text.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace vemo::platform {

// The owners of libudev's objects. Outside the anonymous namespace because
// PortMonitor::State, a member of a class with linkage, holds two of them.
namespace udev_handles {
// One overload per libudev type lets a single deleter serve every UdevPtr; each overload drops the
// one reference its owner holds.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;
} // namespace udev_handles
using udev_handles::UdevPtr;

namespace {

// Maps a null from libudev to an empty string, so a missing property or attribute reads as ""
// everywhere below.
std::string text(const char* value)
{
    return value == nullptr ? std::string() : std::string(value);
}

std::string property(udev_device* device, const char* name)
{
    return text(udev_device_get_property_value(device, name));
}

std::string attribute(udev_device* device, const char* name)
{
    // sysfs values end in a newline; trailing newlines and spaces are trimmed, so "0403\n" becomes
    // "0403" and comparisons such as the "type" check below work on the bare value.
    std::string value = text(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// A tty that stands for a port: it has a device node, is not one of the
// kernel's virtual terminals, and is not a legacy UART slot with no chip
// behind it (type 0, "unknown").
bool isSerialPort(udev_device* device)
{
    // Without a devnode or a DEVNAME property there is nothing to open, so such a tty is not a
    // port.
    if (udev_device_get_devnode(device) == nullptr && property(device, "DEVNAME").empty()) {
        return false;
    }
    const std::string sysPath = text(udev_device_get_syspath(device));
    if (sysPath.find("/devices/virtual/") != std::string::npos) {
        return false;
    }
    // A device with no "type" attribute reads as "" and passes; only an explicit "0" is excluded.
    return attribute(device, "type") != "0";
}

std::optional<UsbIdentity> usbIdentity(udev_device* device)
{
    // Returns nullopt when neither source gives a vendor or product id, which is how a tty that is
    // not USB ends up with no `usb`.
    UsbIdentity usb;
    // udev's own properties first (they are all a removal event still has),
    // then the sysfs attributes of the USB device and interface above.
    usb.vendorId = property(device, "ID_VENDOR_ID");
    usb.productId = property(device, "ID_MODEL_ID");
    usb.interfaceNumber = property(device, "ID_USB_INTERFACE_NUM");
    usb.serial = property(device, "ID_SERIAL_SHORT");
    usb.manufacturer = property(device, "ID_VENDOR");
    usb.product = property(device, "ID_MODEL");
    // The sysfs fallbacks fill only fields udev left empty, so udev's properties win whenever both
    // exist.
    if (udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        const auto fill = [&](std::string& field, const char* name) {
            if (field.empty()) {
                field = attribute(usbDevice, name);
            }
        };
        fill(usb.vendorId, "idVendor");
        fill(usb.productId, "idProduct");
        fill(usb.serial, "serial");
        fill(usb.manufacturer, "manufacturer");
        fill(usb.product, "product");
        // The instance comes only from a usb_device ancestor; without one it stays empty, and the
        // inventory then builds no interface identity for the port.
        usb.instance = deviceInstanceText(text(udev_device_get_sysname(usbDevice)));
    }
    if (udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface")) {
        if (usb.interfaceNumber.empty()) {
            usb.interfaceNumber = attribute(usbInterface, "bInterfaceNumber");
        }
        // The interface string has no udev property counterpart, so it is read only from sysfs; a
        // removal event, whose sysfs entries are gone, gets an empty one.
        usb.interfaceText = boundedDeviceText(attribute(usbInterface, "interface"));
    }
    usb.serial = boundedDeviceText(usb.serial);
    usb.manufacturer = boundedDeviceText(usb.manufacturer);
    usb.product = boundedDeviceText(usb.product);
    if (usb.vendorId.empty() && usb.productId.empty()) {
        return std::nullopt;
    }
    return usb;
}

DiscoveredPort describe(udev_device* device)
{
    // Steps run in order: node path, driver, USB identity, description, identity. The description
    // needs the driver and USB data, and the identity needs the node path as its last fallback.
    DiscoveredPort port;
    port.devicePath = text(udev_device_get_devnode(device));
    if (port.devicePath.empty()) {
        port.devicePath = property(device, "DEVNAME");
    }
    port.sysPath = text(udev_device_get_syspath(device));
    // The driver comes from udev's ID_USB_DRIVER when set, else from the driver bound to the tty's
    // parent; deviceClassOf later picks "Modem" when it is "cdc_acm".
    port.driver = property(device, "ID_USB_DRIVER");
    if (port.driver.empty()) {
        if (udev_device* parent = udev_device_get_parent(device)) {
            port.driver = text(udev_device_get_driver(parent));
        }
    }
    port.usb = usbIdentity(device);
    port.driver = boundedDeviceText(port.driver);
    // The interface's own string names the function best ("Diagnostics
    // Interface"); udev's model text names only the device.
    std::string description = port.usb ? port.usb->interfaceText : std::string();
    if (description.empty()) {
        // For a port that is not USB, the hardware database's model text is the only description
        // source before the generic fallback.
        description = port.usb ? port.usb->product : boundedDeviceText(property(device, "ID_MODEL_FROM_DATABASE"));
    }
    if (description.empty()) {
        description = port.usb ? "USB serial port" : "Serial port";
    }
    if (!port.driver.empty()) {
        // E.g. an interface string "Diagnostics Interface" with driver "cdc_acm" gives
        // "Diagnostics Interface (cdc_acm)".
        description += " (" + port.driver + ")";
    }
    port.description = boundedDeviceText(description);
    const std::string serialName = property(device, "ID_SERIAL");
    const std::string path = property(device, "ID_PATH");
    // With vendor "1234", product "5678", serial "ABC", interface "02" and no ID_SERIAL, the
    // identity is "by-id:1234_5678_ABC-if02"; a USB device without a serial number falls through
    // to the by-path form.
    if (port.usb && !port.usb->serial.empty()) {
        const std::string name = serialName.empty()
            ? port.usb->vendorId + "_" + port.usb->productId + "_" + port.usb->serial
            : serialName;
        port.identity = "by-id:" + name + "-if" + port.usb->interfaceNumber;
    } else if (!path.empty()) {
        port.identity = "by-path:" + path;
    } else {
        port.identity = "node:" + port.devicePath;
    }
    return port;
}

} // namespace

Result<std::vector<DiscoveredPort>> enumerateSerialPorts()
{
    // Creation failures are reported as ENOMEM and a failed scan with the code libudev returned
    // (negated), all through Result rather than exceptions.
    UdevPtr<udev> context(udev_new());
    if (!context) {
        return systemError(ENOMEM, "udev_new");
    }
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0) {
        return systemError(ENOMEM, "udev enumeration of tty devices");
    }
    if (const int result = udev_enumerate_scan_devices(enumeration.get()); result < 0) {
        return systemError(-result, "udev scan of tty devices");
    }
    std::vector<DiscoveredPort> ports;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        // A device that cannot be built from its syspath (for instance one that vanished after the
        // scan) is skipped. describe copies everything into strings, so releasing `device` at the
        // end of each iteration is harmless.
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (device && isSerialPort(device.get())) {
            ports.push_back(describe(device.get()));
        }
    }
    return ports;
}

// Lives behind a unique_ptr owned by PortMonitor, so its address stays fixed for the thread's
// lambda. The thread is the last member, so it is destroyed before the objects run() uses.
struct PortMonitor::State {
    UdevPtr<udev> context;
    UdevPtr<udev_monitor> monitor;
    WakeEvent stop;
    Listener listener;
    std::unique_ptr<Thread> thread;

    DWORD run()
    {
        const int monitorFd = udev_monitor_get_fd(monitor.get());
        for (;;) {
            // Blocks until the monitor has an event or `stop` is set. Cancelled is the normal exit
            // (0); any other failure logs errno and ends the thread with 1, after which no more
            // events are delivered.
            const IoStatus status = waitForDescriptor(monitorFd, POLLIN, kInfinite, &stop);
            if (status == IoStatus::Cancelled) {
                return 0;
            }
            if (status != IoStatus::Ok) {
                VEMO_LOG_ERROR("port monitor: poll failed: %s", std::strerror(errno));
                return 1;
            }
            // A null from receive is skipped and the wait resumes.
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor.get()));
            if (!device) {
                continue;
            }
            const std::string action = text(udev_device_get_action(device.get()));
            PortEvent event;
            // An added device must pass the full port test. For a removal the node and sysfs
            // attributes are already gone, so only the virtual-terminal test can apply. Other
            // actions, such as "change" or "bind", are ignored.
            if (action == "add") {
                if (!isSerialPort(device.get())) {
                    continue;
                }
                event.change = PortChange::Added;
            } else if (action == "remove") {
                // The device is gone: only the event's own properties are left.
                const std::string sysPath = text(udev_device_get_syspath(device.get()));
                if (sysPath.find("/devices/virtual/") != std::string::npos) {
                    continue;
                }
                event.change = PortChange::Removed;
            } else {
                continue;
            }
            event.port = describe(device.get());
            // Events whose device yields no node path are dropped, so the listener always receives
            // a devicePath.
            if (event.port.devicePath.empty()) {
                continue;
            }
            // The listener runs on this thread, and no further event is read until it returns.
            listener(event);
        }
    }
};

Result<std::unique_ptr<PortMonitor>> PortMonitor::start(Listener listener)
{
    // Setup runs in order: context, netlink monitor, tty filter, enable receiving, stop event, and
    // only then the thread. An early failure therefore returns with no thread to join, and State's
    // owners release whatever was built.
    auto state = std::make_unique<State>();
    state->listener = std::move(listener);
    state->context.reset(udev_new());
    if (!state->context) {
        return systemError(ENOMEM, "udev_new");
    }
    state->monitor.reset(udev_monitor_new_from_netlink(state->context.get(), "udev"));
    if (!state->monitor) {
        return systemError(EACCES, "udev monitor");
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(state->monitor.get(), "tty", nullptr) < 0
        || udev_monitor_enable_receiving(state->monitor.get()) < 0) {
        return systemError(EIO, "udev monitor of tty devices");
    }
    auto stop = WakeEvent::create();
    if (!stop) {
        return stop.error();
    }
    state->stop = std::move(*stop);
    State* raw = state.get();
    // The lambda holds the raw State pointer. This is valid because the unique_ptr is moved into
    // the PortMonitor below without moving the State itself, and the destructor joins the thread
    // before State is freed.
    state->thread = std::make_unique<Thread>("vemo-portmon", [raw] { return raw->run(); });
    return std::unique_ptr<PortMonitor>(new PortMonitor(std::move(state)));
}

PortMonitor::PortMonitor(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

PortMonitor::~PortMonitor()
{
    // Setting `stop` makes run() see Cancelled and return. The join waits for any listener call in
    // progress, so state_ and its handles are freed only after the thread has finished.
    state_->stop.set();
    state_->thread->join();
}

} // namespace vemo::platform
