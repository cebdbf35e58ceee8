// What the front ends ask of the port inventory: the attached USB phones
// grouped per device (the phone scan, its record table and its byte
// triples), the "Ports" class with descriptions, the tables of known phone
// interfaces and diagnostics driver texts (configuration in the machine
// hive, with built-in defaults), and the registration of ports in the
// phone server's port configuration. Callers add their own filters and
// orders; and whether the phone server is registered at all. Thread-safe;
// the registration writes the settings store.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/serial/port_inventory.h"
#include "platform/win32_types.h"

namespace vemo::platform {

struct UsbPhoneId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const UsbPhoneId&) const = default;
};

// One attached phone: its instance text and the port numbers of its
// interfaces 0, 1 and 2 (0: not seen).
struct UsbPhoneRecord {
    std::string instance;
    std::array<int, 3> ports{};
};

// The scan's work list holds 128 phones; phones past it are left out.
inline constexpr std::size_t kUsbPhoneRecords = 128;

// Configuration: machine key SOFTWARE\Tessovar\Vemo\Phone Ports, values
// "Phone Interfaces" (REG_MULTI_SZ, "VVVV:PPPP" hexadecimal, the first four
// used) and "Diagnostics Drivers" (REG_MULTI_SZ, the first four used). A
// value that is absent or holds no valid entry gives the defaults, which
// name the simulated phone's identities.
inline constexpr const char* kPhonePortsKey = "SOFTWARE\\Tessovar\\Vemo\\Phone Ports";
inline constexpr const char* kPhoneInterfacesValue = "Phone Interfaces";
inline constexpr const char* kDiagnosticsDriversValue = "Diagnostics Drivers";
extern const std::array<UsbPhoneId, 4> kDefaultPhoneInterfaces;
extern const std::array<const char*, 4> kDefaultDiagnosticsDrivers;

std::array<UsbPhoneId, 4> knownPhoneInterfaces();
std::array<std::string, 4> diagnosticsDriverTexts();

// The phones among the inventory's ports: "Modem" class ports first, then
// "Ports", each in inventory order; a port counts when its description is
// known, it is a USB interface and its ids are in `known`. Interfaces with
// the same instance text form one phone, in the order first met.
std::vector<UsbPhoneRecord> findUsbPhones(const std::vector<InventoryPort>& inventory,
    std::span<const UsbPhoneId> known);

// Three bytes per phone (interfaces 0, 1, 2, each cut to a byte), only the
// bytes that fit `capacity`: `count` is the number of complete triples and
// `size` the bytes written.
void writePhoneTriples(const std::vector<UsbPhoneRecord>& phones, BYTE* buffer, int capacity, int& count, int& size);

// The scan as the front ends call it: lists the inventory, finds the phones
// and writes the triples. *size holds the capacity on entry. False with the
// thread's last error ERROR_CALL_NOT_IMPLEMENTED when the inventory cannot
// be listed; true also when no phone is attached.
bool listUsbPhonePorts(std::span<const UsbPhoneId> known, BYTE* buffer, int* count, int* size);

struct PortWithDescription {
    int number = 0;
    std::string description;
};
// The "Ports" class ports of the inventory, in its order (by number).
std::vector<PortWithDescription> portsClassPorts(const std::vector<InventoryPort>& inventory);

// Registers the ports "COMn" with the phone server: for each number in
// order (numbers outside 1..100 are skipped), label "COMn" under
// "PortConfig\Port Labels" when absent or different, and, only where
// absent, "PortConfig\Ports" COMn = 0 and PARAMS\PORT_SERVER's
// "shdwn_option_COMn" and "trace_level_COMn" = 0. A key that cannot be
// opened is created volatile; nothing is ever removed; failures are
// silent. Returns the number of values written.
int registerPortsWithServer(std::span<const int> portNumbers);

// What a program says when the phone server is not registered.
inline constexpr const char* kServerNotRegistered = "the server is not registered (run vemo-register once)";
// Whether the phone server is registered in the settings store, as
// vemo-register registers it: its class (OrvelServer) names the local
// server program that activation starts. The programs that write the
// server's settings ask first: written into a store without it, they make
// the server's keys volatile, and vemo-register then meets them. Reads
// only (through the machine hive, not the classes root, which its first
// use makes).
bool phoneServerRegistered();

} // namespace vemo::platform
