// The port map: the system names serial ports "COM1" to "COM100", and the
// machine key HARDWARE\DEVICEMAP\SERIALCOMM of the settings store links each
// device path (the value's name) to its port name (REG_SZ data "COMn"), as
// the system's code reads it. Discovered ports keep their number across
// restarts through their identity (SOFTWARE\Tessovar\Vemo\PortNumbers:
// identity -> "COMn"); a pseudo-terminal registers itself with a number of
// its choosing or the first free one. Changes are serialised across
// processes with a lock file in the runtime folder. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/serial/port_discovery.h"

namespace vemo::platform {

// The device classes the system sorts serial ports into: "Modem" for a line
// that speaks AT commands (a cdc_acm interface), "Ports" for any other.
inline constexpr const char* kPortsClass = "Ports";
inline constexpr const char* kModemClass = "Modem";

struct UsbInterfaceIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int interfaceNumber = 0;
    std::string instance; // groups one device's interfaces; at most 12 characters
};

// What a device registered by hand (a pseudo-terminal: the simulated phone)
// says it is, since udev knows nothing of it.
struct PortDeclaration {
    std::string deviceClass = kPortsClass;
    std::string description;
    std::optional<UsbInterfaceIdentity> usb;
};

struct MappedPort {
    int number = 0; // n of "COMn"
    std::string name; // "COMn"
    std::string devicePath; // /dev/ttyUSB0, /dev/pts/4
};

class PortMap {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 100;
    static constexpr const char* kDeviceMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    static constexpr const char* kNumbersKey = "SOFTWARE\\Tessovar\\Vemo\\PortNumbers";
    // Declarations of devices registered by hand: value name = device path,
    // REG_MULTI_SZ class, description, "VVVV:PPPP:II:instance" or "".
    static constexpr const char* kDeclarationsKey = "SOFTWARE\\Tessovar\\Vemo\\PortDeclarations";

    // "COM5" -> 5; nothing for any other text or a number outside 1..100.
    static std::optional<int> parsePortName(std::string_view name);
    static std::string portName(int number);

    // The device linked to "COMn"; ENOENT when none is.
    static Result<std::string> devicePath(int number);
    static Result<std::string> devicePath(std::string_view portName);
    // Every mapped port, by number.
    static Result<std::vector<MappedPort>> list();

    // Links `devicePath` to "COM<requested>", or with 0 to the number it has
    // already or the first number free (numbers remembered for absent
    // physical ports are handed out last). EBUSY when the requested number
    // belongs to another device, ENOSPC when all are taken.
    // With a declaration (accepted for a pseudo-terminal only: EINVAL
    // otherwise, or for a class other than "Ports"/"Modem" or an instance
    // text over 12 characters) the map keeps it beside the link; without
    // one, any earlier declaration for the path goes.
    static Result<int> registerDevice(const std::string& devicePath, int requested = 0,
        const PortDeclaration* declaration = nullptr);
    // The declarations kept for linked devices, by device path.
    static Result<std::map<std::string, PortDeclaration>> declarations();
    // Removes the device's link; nothing to do is not a failure.
    static Status unregisterDevice(const std::string& devicePath);

    // A discovered port arrived: a USB port gets the number remembered for
    // its identity when that is free, else a new one, which is remembered.
    // Any other port is left to the user to register: 0.
    static Result<int> portAdded(const DiscoveredPort& port);
    static Status portRemoved(const DiscoveredPort& port);
    // Brings the map in line with the ports present: adds the USB ones and
    // removes links of discovered ports that are gone (and those discovery
    // once made for a port that is not USB). Links that discovery
    // did not make (pseudo-terminals, ports registered by hand) stay.
    static Status synchronise(const std::vector<DiscoveredPort>& present);
};

} // namespace vemo::platform
