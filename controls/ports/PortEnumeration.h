// The machine's COM ports and their kinds, for the Add New Port dialog:
// the USB map (port name -> the USB interface's setup class and
// description), filled from the platform's port inventory (discovery and
// the declarations of ports registered by hand), and the serial map
// (port name -> device path and kind), read from the system's serial
// device map in the machine hive. Nothing is written and no port is
// opened. Built and used on the caller's thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/unknown.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_inventory.h"

namespace vemo::controls::ports {

enum enPortKind {
    portKindSerial = 0,
    portKindUsbUnknown = 1,
    portKindUsbDataModem = 2,
    portKindUsbDiagnostic = 3,
    portKindUsbNmea = 4,
};

// The setup classes, compared as exact text.
inline constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kModemClassGuid = "{4D36E96D-E325-11CE-BFC1-08002BE10318}";

struct UsbPortInfo {
    std::string ClassGUID;
    std::string DeviceDesc;
};

class CUsbPortMap {
public:
    // What the platform knows of the mapped ports.
    using Source = std::function<std::vector<platform::InventoryPort>()>;

    // Each mapped USB interface under its port name: the Modem class for a
    // line that speaks AT commands (the inventory's "Modem", a cdc_acm
    // interface), the Ports class for any other; its description. A later
    // port of the same name replaces an earlier one.
    void Enumerate(const Source& source = {});
    bool Lookup(const std::string& portName, UsbPortInfo* info) const;

    // The inventory of the machine: the map, what discovery finds (nothing
    // where udev cannot be asked) and the declarations.
    static std::vector<platform::InventoryPort> MachineInventory();

    // Entered directly (tests give the classes as texts of their own).
    void Set(const std::string& portName, UsbPortInfo info) { ports_[portName] = std::move(info); }

private:
    std::map<std::string, UsbPortInfo> ports_; // byte-wise order
};

class CPortNameFilter {
public:
    virtual bool IsExcluded(const std::string& portName) const
    {
        (void)portName;
        return false;
    }
    virtual void Load(IUnknown* configAgent) { (void)configAgent; }
    virtual ~CPortNameFilter() = default;
};

struct SerialPortEntry {
    std::string deviceName;
    enPortKind kind = portKindSerial;
};

class CSerialPortMap {
public:
    // Reads the device map under `root` ("HARDWARE\DEVICEMAP\SERIALCOMM";
    // the machine hive unless a test names another key): each value's data
    // is a port name, its name the device; ports the filter excludes are
    // left out; the kind comes from the USB map.
    void Enumerate(const CUsbPortMap& usb, const CPortNameFilter& filter, HKEY root = HKEY_LOCAL_MACHINE);

    // The kind of a port by what the USB map says of it.
    static enPortKind Classify(const CUsbPortMap& usb, const std::string& portName);

    // Ascending by port name, byte-wise: COM1, COM10, COM2.
    const std::map<std::string, SerialPortEntry>& ports() const { return ports_; }

private:
    std::map<std::string, SerialPortEntry> ports_;
};

// The kind texts of the Add New Port dialog and whether a kind is shown
// while "Show Serial and USB/ZR Diagnostic ports only" is checked.
const char* PortKindText(int kind);
bool ShownWhenFiltered(int kind);

} // namespace vemo::controls::ports
