/*
 * Answers whether a port name belongs to a USB serial interface by joining two sources: the port
 * map's links from names to device paths, and the enumerated serial devices with their USB
 * details. CUsbPortTable keeps the USB-backed ports by name, and CSerialCommList gives every
 * mapped name a kind taken from that table. IsUsbComPort builds both, in that order, on every call
 * and then reads one entry, so no state outlives a call.
 */
#include "port/port_discovery.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace vemo::port {

UsbPortInfo describeUsbPort(const platform::DiscoveredPort& port, const std::string& portName)
{
    UsbPortInfo info;
    // Dereferenced without a check: callers must pass a port whose usb is set, as Build does.
    const auto& usb = *port.usb;
    // A CDC ACM function is the USB modem class; every USB serial driver
    // (option, usb_serial_simple, ...) stands in for the ports class.
    const bool modem = port.driver == "cdc_acm";
    info.Class = modem ? "Modem" : "Ports";
    info.ClassGUID = modem ? kModemClassGuid : kPortsClassGuid;
    info.Service = port.driver;
    info.Mfg = usb.manufacturer;
    info.DeviceDesc = usb.product;
    // With product "X" and port "COM3" this gives "X (COM3)"; with no product string the device
    // path takes the product's place.
    info.FriendlyName = (usb.product.empty() ? port.devicePath : usb.product) + " (" + portName + ")";
    // A port with no driver gets an empty ClassGUID, which matches neither class id, so
    // classifyPort counts it as kindUsbOtherClass.
    if (port.driver.empty()) {
        info.Class.clear();
        info.ClassGUID.clear();
    }
    return info;
}

void CUsbPortTable::Build(const std::vector<platform::DiscoveredPort>& ports,
    const std::vector<platform::MappedPort>& mapped)
{
    table_.clear();
    for (const auto& port : ports) {
        if (!port.usb) {
            continue;
        }
        // Only the first map entry with the same device path is used, so a device mapped under two
        // names is listed under the first name only.
        const auto link = std::find_if(mapped.begin(), mapped.end(),
            [&](const platform::MappedPort& entry) { return entry.devicePath == port.devicePath; });
        if (link != mapped.end()) {
            // A later port mapped to the same name replaces the earlier one.
            table_[link->name] = describeUsbPort(port, link->name);
        }
    }
}

std::optional<UsbPortInfo> CUsbPortTable::Lookup(const std::string& portName) const
{
    const auto found = table_.find(portName);
    if (found == table_.end()) {
        return std::nullopt;
    }
    return found->second;
}

int classifyPort(const std::optional<UsbPortInfo>& usb)
{
    if (!usb) {
        return kindNotUsb;
    }
    if (usb->ClassGUID == kModemClassGuid) {
        return kindUsbModem;
    }
    if (usb->ClassGUID != kPortsClassGuid) {
        return kindUsbOtherClass;
    }
    // The description passes through upperAscii before the search for NMEA. A Ports-class port
    // without NMEA in it is a plain USB serial port.
    return platform::upperAscii(usb->DeviceDesc).find("NMEA") != std::string::npos ? kindUsbNmea : kindUsbSerial;
}

void CSerialCommList::Build(const std::vector<platform::MappedPort>& mapped, const CUsbPortTable& usb)
{
    list_.clear();
    for (const auto& entry : mapped) {
        // Every mapped name gets an entry, and a name missing from the USB table becomes
        // kindNotUsb.
        list_[entry.name] = SerialCommEntry{entry.devicePath, classifyPort(usb.Lookup(entry.name))};
    }
}

std::optional<SerialCommEntry> CSerialCommList::Lookup(const std::string& portName) const
{
    const auto found = list_.find(portName);
    if (found == list_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool IsUsbComPort(const std::string& portName)
{
    auto mapped = platform::PortMap::list();
    // Without the port map there is nothing to look the name up in, so every name is answered
    // false.
    if (!mapped.ok()) {
        return false;
    }
    auto discovered = platform::enumerateSerialPorts();
    CUsbPortTable usb;
    // A failed enumeration leaves the USB table empty, so every mapped port is classed kindNotUsb
    // and the answer is false.
    if (discovered.ok()) {
        usb.Build(*discovered, *mapped);
    }
    CSerialCommList list;
    list.Build(*mapped, usb);
    const auto entry = list.Lookup(portName);
    // Modems, NMEA ports, ports not on USB and unknown names all give false.
    return entry && (entry->kind == kindUsbOtherClass || entry->kind == kindUsbSerial);
}

} // namespace vemo::port
