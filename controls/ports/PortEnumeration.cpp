/*
 * Builds two port maps for the Add New Port dialog. CUsbPortMap keeps only the USB entries of the
 * platform inventory, or of a test source, and records a setup class and description for each.
 * CSerialPortMap walks the serial device map's registry values, drops names the filter excludes
 * and asks Classify for each port's kind. Classify reads the USB map, so that map must be filled
 * first; a port it does not hold is Serial.
 */
#include "controls/ports/PortEnumeration.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/serial/port_discovery.h"
#include "platform/serial/port_map.h"

namespace vemo::controls::ports {

namespace {

constexpr const char* kDeviceMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kNameBuffer = 260;

// A value read without regard to its type into 260 bytes: its text without
// one terminating zero byte; nothing when the read fails.
bool readText(HKEY key, const char* name, std::string* text)
{
    BYTE data[260];
    DWORD size = sizeof data;
    if (RegQueryValueEx(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    // Example: data "COM3\0" with size 5 becomes "COM3". Only one trailing zero is dropped.
    size = std::min<DWORD>(size, sizeof data);
    if (size > 0 && data[size - 1] == 0) {
        --size;
    }
    text->assign(reinterpret_cast<const char*>(data), size);
    return true;
}

} // namespace

std::vector<platform::InventoryPort> CUsbPortMap::MachineInventory()
{
    auto mapped = platform::PortMap::list();
    // Without the port map, the inventory is empty and Enumerate adds nothing.
    if (!mapped) {
        return {};
    }
    // Without udev nothing is discovered; the declared ports still count.
    auto present = platform::enumerateSerialPorts();
    auto declared = platform::PortMap::declarations();
    return platform::buildPortInventory(*mapped, present ? *present : std::vector<platform::DiscoveredPort>{},
        declared ? *declared : std::map<std::string, platform::PortDeclaration>{});
}

void CUsbPortMap::Enumerate(const Source& source)
{
    // An empty Source means the machine's own inventory. Ports that are not USB are skipped.
    for (const auto& port : source ? source() : MachineInventory()) {
        if (!port.usb) {
            continue;
        }
        ports_[port.name] = {port.deviceClass == platform::kModemClass ? kModemClassGuid : kPortsClassGuid,
            port.description};
    }
}

bool CUsbPortMap::Lookup(const std::string& portName, UsbPortInfo* info) const
{
    const auto found = ports_.find(portName);
    if (found == ports_.end()) {
        return false;
    }
    if (info != nullptr) {
        *info = found->second;
    }
    return true;
}

enPortKind CSerialPortMap::Classify(const CUsbPortMap& usb, const std::string& portName)
{
    UsbPortInfo info;
    if (!usb.Lookup(portName, &info)) {
        return portKindSerial;
    }
    if (info.ClassGUID == kModemClassGuid) {
        return portKindUsbDataModem;
    }
    if (info.ClassGUID == kPortsClassGuid) {
        // The search is case-blind through upperAscii: "usb nmea port" gives portKindUsbNmea, and
        // "usb port" gives portKindUsbDiagnostic.
        return platform::upperAscii(info.DeviceDesc).find("NMEA") != std::string::npos ? portKindUsbNmea
                                                                                       : portKindUsbDiagnostic;
    }
    // Reached only through a class text that is neither constant, as Set allows.
    return portKindUsbUnknown;
}

void CSerialPortMap::Enumerate(const CUsbPortMap& usb, const CPortNameFilter& filter, HKEY root)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, kDeviceMapKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    // The walk stops at the first failure of any kind. ERROR_NO_MORE_ITEMS comes after the last
    // value.
    for (DWORD index = 0;; ++index) {
        char name[kNameBuffer];
        DWORD length = kNameBuffer;
        if (RegEnumValue(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        std::string portName;
        if (!readText(key, name, &portName) || filter.IsExcluded(portName)) {
            continue;
        }
        // length is the name's length without its zero. A port name seen again replaces the
        // earlier entry.
        ports_[portName] = {std::string(name, length), Classify(usb, portName)};
    }
    RegCloseKey(key);
}

const char* PortKindText(int kind)
{
    switch (kind) {
    case portKindSerial: return "Serial";
    case portKindUsbUnknown: return "USB/Unknown";
    case portKindUsbDataModem: return "USB/ZR Data Modem";
    case portKindUsbDiagnostic: return "USB/ZR Diagnostic";
    case portKindUsbNmea: return "USB/ZR NMEA";
    default: return "Unknown";
    }
}

bool ShownWhenFiltered(int kind)
{
    // Only Serial and USB/ZR Diagnostic pass. Every other kind, unknown numbers included, is
    // hidden.
    return kind == portKindSerial || kind == portKindUsbDiagnostic;
}

} // namespace vemo::controls::ports
