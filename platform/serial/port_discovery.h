// Discovery of the machine's serial ports through udev: enumeration of tty
// devices that stand for a port (never opening one), each with a stable
// identity (the by-id name when the device has a serial number, else its
// by-path name) and, for USB ports, vendor, product, interface number and
// serial number; and a hot-plug monitor that reports ports coming and going.
// enumerate() is thread-safe; a PortMonitor calls its listener on its own
// thread and stops in its destructor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vemo::platform {

struct UsbIdentity {
    std::string vendorId; // four hex digits, as udev gives them
    std::string productId;
    std::string interfaceNumber; // two hex digits
    std::string serial; // empty when the device has none
    std::string manufacturer;
    std::string product;
    std::string interfaceText; // the interface's own string (sysfs "interface")
    // The USB device's sysfs name ("1-4.2": bus and port path), unique among
    // attached devices; names over 12 characters are folded (deviceText.h).
    std::string instance;
};

struct DiscoveredPort {
    std::string devicePath; // /dev/ttyUSB0
    std::string sysPath;
    // Stable across restarts and re-plugging: "by-id:<serial name>-if<nn>"
    // for a USB device with a serial number, "by-path:<path>" otherwise,
    // "node:<device path>" when udev knows neither.
    std::string identity;
    std::string driver;
    std::optional<UsbIdentity> usb;
    // What the port says it is: the USB interface's string, else udev's
    // model text, followed by the driver's name in parentheses.
    std::string description;
};

enum class PortChange { Added, Removed };

struct PortEvent {
    PortChange change;
    DiscoveredPort port;
};

// Every serial port present now, in the order udev lists them.
Result<std::vector<DiscoveredPort>> enumerateSerialPorts();

class PortMonitor {
public:
    using Listener = std::function<void(const PortEvent&)>;

    // Starts listening for tty devices added or removed; the listener runs on
    // the monitor's thread, one event at a time.
    static Result<std::unique_ptr<PortMonitor>> start(Listener listener);
    ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

private:
    struct State;
    explicit PortMonitor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace vemo::platform
