/*
 * Joins the port map's COMn entries with the devices udev finds, matched by device path, to
 * describe each mapped port. For pseudo-terminals that udev does not list, the declaration
 * registered with the port is used instead. listPortInventory reads the map, enumerates the
 * devices and reads the declarations, then hands all three to buildPortInventory, which is pure
 * and keeps the map's order.
 */
#include "platform/serial/port_inventory.h"

#include <cerrno>
#include <charconv>

namespace vemo::platform {

namespace {

std::optional<unsigned> hexNumber(const std::string& text, unsigned limit)
{
    // The whole text must be hexadecimal and at most `limit`: "00ff" with limit 0xFF gives 255,
    // "100" is over the limit, and "0x12" fails because parsing stops at 'x'.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<UsbInterfaceIdentity> interfaceIdentity(const UsbIdentity& usb)
{
    const auto vendor = hexNumber(usb.vendorId, 0xFFFF);
    const auto product = hexNumber(usb.productId, 0xFFFF);
    const auto interface = hexNumber(usb.interfaceNumber, 0xFF);
    // All three numbers and a non-empty instance are required; a USB port missing any of them gets
    // usbDevice true but no `usb`.
    if (!vendor || !product || !interface || usb.instance.empty()) {
        return std::nullopt; // not an interface of a USB device we can name
    }
    return UsbInterfaceIdentity{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
        static_cast<int>(*interface), usb.instance};
}

} // namespace

const char* deviceClassOf(const DiscoveredPort& port)
{
    // Only an exact "cdc_acm" driver counts as a modem line.
    return port.driver == "cdc_acm" ? kModemClass : kPortsClass;
}

std::vector<InventoryPort> buildPortInventory(const std::vector<MappedPort>& mapped,
    const std::vector<DiscoveredPort>& present, const std::map<std::string, PortDeclaration>& declarations)
{
    std::map<std::string, const DiscoveredPort*> byPath;
    for (const auto& port : present) {
        // emplace keeps the first port udev listed for a path if a path appears twice.
        byPath.emplace(port.devicePath, &port);
    }
    std::vector<InventoryPort> inventory;
    inventory.reserve(mapped.size());
    // Exactly one entry per mapped port. A port that is neither found nor declared keeps the
    // default class "Ports", an empty description and no USB data.
    for (const auto& port : mapped) {
        InventoryPort entry;
        entry.number = port.number;
        entry.name = port.name;
        entry.devicePath = port.devicePath;
        if (const auto found = byPath.find(port.devicePath); found != byPath.end()) {
            // A real device: udev's word, whatever was declared for its path.
            const DiscoveredPort& device = *found->second;
            entry.deviceClass = deviceClassOf(device);
            entry.description = device.description;
            if (device.usb) {
                entry.usb = interfaceIdentity(*device.usb);
                entry.usbDevice = true;
            }
        } else if (const auto declared = declarations.find(port.devicePath);
                   declared != declarations.end() && port.devicePath.rfind("/dev/pts/", 0) == 0) {
            entry.deviceClass = declared->second.deviceClass;
            entry.description = declared->second.description;
            entry.usb = declared->second.usb;
            entry.usbDevice = entry.usb.has_value();
            entry.declared = true;
        }
        inventory.push_back(std::move(entry));
    }
    return inventory;
}

Result<std::vector<InventoryPort>> listPortInventory()
{
    auto mapped = PortMap::list();
    if (!mapped) {
        // Map and enumeration failures are rewrapped as ENOSYS with the cause in the message; a
        // declarations failure passes through unchanged.
        return systemError(ENOSYS, "the port map cannot be read: " + mapped.error().message());
    }
    auto present = enumerateSerialPorts();
    if (!present) {
        return systemError(ENOSYS, "the machine's serial devices cannot be listed: " + present.error().message());
    }
    auto declared = PortMap::declarations();
    if (!declared) {
        return declared.error();
    }
    return buildPortInventory(*mapped, *present, *declared);
}

} // namespace vemo::platform
