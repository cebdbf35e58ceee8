// Port discovery: whether a "COMn" name stands for a USB interface that a
// phone's driver presents as a serial port. The serial device map (the
// port map) lists the ports; udev tells which of them sit on USB and with
// which driver; each port is sorted into one of five kinds. Modems and GPS
// (NMEA) ports on USB do not count as USB ports for the port object. The
// tables are built afresh on every question, so a device plugged in since
// the last one is found. Thread-safe (no shared state).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/port_discovery.h"
#include "platform/serial/port_map.h"

namespace vemo::port {

// The system's class ids of its modem and serial-port device classes; a
// USB port's driver decides which one it stands in.
inline constexpr const char* kModemClassGuid = "{4D36E96D-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

// One USB device instance that carries a serial port.
struct UsbPortInfo {
    std::string Class;
    std::string FriendlyName;
    std::string Mfg;
    std::string Service;
    std::string ClassGUID;
    std::string DeviceDesc;
};

enum PortKind : int {
    kindNotUsb = 0,
    kindUsbOtherClass = 1,
    kindUsbModem = 2,
    kindUsbSerial = 3,
    kindUsbNmea = 4,
};

// Port name (exact, case-sensitive) -> USB instance.
class CUsbPortTable {
public:
    // From the discovered ports and the port map's links (device path ->
    // port name); ports that are not on USB are left out.
    void Build(const std::vector<platform::DiscoveredPort>& ports, const std::vector<platform::MappedPort>& mapped);
    std::optional<UsbPortInfo> Lookup(const std::string& portName) const;
    void Add(const std::string& portName, UsbPortInfo info) { table_[portName] = std::move(info); }

private:
    std::map<std::string, UsbPortInfo> table_;
};

struct SerialCommEntry {
    std::string deviceName;
    int kind = kindNotUsb;
};

// Port name (exact, case-sensitive) -> device and kind.
class CSerialCommList {
public:
    void Build(const std::vector<platform::MappedPort>& mapped, const CUsbPortTable& usb);
    std::optional<SerialCommEntry> Lookup(const std::string& portName) const;

private:
    std::map<std::string, SerialCommEntry> list_;
};

// The kind of a port by its USB instance (none: not on USB).
int classifyPort(const std::optional<UsbPortInfo>& usb);
// What udev says of a USB port, in the system's terms.
UsbPortInfo describeUsbPort(const platform::DiscoveredPort& port, const std::string& portName);

// True for kinds 1 and 3; false for a name the port map does not list.
bool IsUsbComPort(const std::string& portName);

} // namespace vemo::port
