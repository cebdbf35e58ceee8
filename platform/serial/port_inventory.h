// The inventory of the machine's phone ports: every port of the port map
// with its device class ("Ports", or "Modem" for a line that speaks AT
// commands), its description and, for a USB interface, vendor, product,
// interface number and the device's instance text. Real devices are
// described by udev and sysfs; a device registered by hand (a
// pseudo-terminal) by the declaration it registered with, never one over
// udev's data for a real device. Listing opens no port. Thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/serial/port_discovery.h"
#include "platform/serial/port_map.h"

namespace vemo::platform {

struct InventoryPort {
    int number = 0; // n of "COMn"
    std::string name; // "COMn"
    std::string devicePath;
    std::string deviceClass = kPortsClass;
    std::string description; // empty: unknown
    std::optional<UsbInterfaceIdentity> usb;
    // On a USB device, also when its identity is too incomplete for `usb`.
    bool usbDevice = false;
    bool declared = false; // described by its registration
};

// The map's ports in the order of their numbers. Fails (ENOSYS) when the
// machine's devices cannot be listed (no udev) or the map cannot be read.
Result<std::vector<InventoryPort>> listPortInventory();

// The same from a map, the ports udev found and the declarations kept.
std::vector<InventoryPort> buildPortInventory(const std::vector<MappedPort>& mapped,
    const std::vector<DiscoveredPort>& present, const std::map<std::string, PortDeclaration>& declarations);

// A discovered port's class: "Modem" for a cdc_acm interface, else "Ports".
const char* deviceClassOf(const DiscoveredPort& port);

} // namespace vemo::platform
