/*
 * Reads phone settings from REG_MULTI_SZ values of the machine hive, finds USB phones in a port
 * inventory, and reports or registers their ports. knownPhoneInterfaces() and
 * diagnosticsDriverTexts() turn the entries into tables of four and fall back to the built-in
 * defaults when nothing usable is set. listUsbPhonePorts() takes the inventory, groups ports by
 * USB instance with findUsbPhones() and packs them as bytes with writePhoneTriples().
 * registerPortsWithServer() seeds values for port names, and phoneServerRegistered() checks that
 * the server class's default value is non-empty.
 */
#include "platform/serial/phone_ports.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/last_error.h"
#include "platform/log.h"
#include "platform/registry/registry_key.h"

namespace vemo::platform {

// The simulated phone's identities (vemo-phonesim --usb), so that it is
// found without configuration; a site adds its phones in the machine hive.
const std::array<UsbPhoneId, 4> kDefaultPhoneInterfaces{{
    {0x1209, 0x0001},
    {0x1209, 0x0002},
    {0x1209, 0x0003},
    {0x1209, 0x0004},
}};
// The phone maker's USB interface text of one handset family, the chip
// maker's diagnostics interface, the phone maker's diagnostics interface,
// and that one with a model number.
const std::array<const char*, 4> kDefaultDiagnosticsDrivers{
    "Vemo USB Phone Interface",
    "Vemo Chipset Diagnostics",
    "Vemo Diagnostics Interface",
    "Vemo Diagnostics Interface 9002",
};

namespace {

constexpr const char* kPortLabelsKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels";
constexpr const char* kPortsKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
constexpr const char* kPortServerKey = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";
// The server's class id is CLSID_OrvelServer's (interfaces/server_classes.h).
constexpr const char* kServerProgramKey =
    "SOFTWARE\\Classes\\CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32";

// The entries of a REG_MULTI_SZ value of the phone-ports key; empty when
// the key or the value is missing or of another type.
std::vector<std::string> multiString(const char* value)
{
    UniqueHKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPhonePortsKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    // A value larger than 4096 bytes fails the query, so it also reads as no entries.
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    if (RegQueryValueEx(key.get(), value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS
        || type != REG_MULTI_SZ) {
        return {};
    }
    std::vector<std::string> entries;
    std::string_view rest(reinterpret_cast<const char*>(data.data()), size);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        // The empty entry before the closing double terminator ends the list: "a\0b\0\0" gives "a"
        // and "b", and nothing after an empty entry is read.
        if (entry.empty()) {
            break;
        }
        entries.emplace_back(entry);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return entries;
}

std::optional<std::uint16_t> hexWord(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Base 16 without a prefix: "1209" gives 0x1209, while "", "12345" or "12x" are refused. At
    // most four digits keeps the value within 16 bits before the cast.
    if (text.empty() || text.size() > 4 || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Opens a key with full access, else creates it volatile.
UniqueHKey openOrCreateVolatile(const char* path)
{
    UniqueHKey key;
    // An existing key is used as it is; only a missing one is created volatile, so it is gone
    // after the machine restarts.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
        return key;
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
            nullptr)
        == ERROR_SUCCESS) {
        return key;
    }
    return {};
}

bool valueExists(HKEY key, const std::string& name)
{
    return key != nullptr && RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Writes DWORD 0 under `name` when no such value exists; true when written.
bool writeZeroWhenAbsent(HKEY key, const std::string& name)
{
    // Short-circuit order means nothing is queried for a missing key, and an existing value of any
    // type is left alone.
    return key != nullptr && !valueExists(key, name) && regSetDword(key, name.c_str(), 0) == ERROR_SUCCESS;
}

} // namespace

std::array<UsbPhoneId, 4> knownPhoneInterfaces()
{
    std::array<UsbPhoneId, 4> table{};
    std::size_t used = 0;
    const auto entries = multiString(kPhoneInterfacesValue);
    for (const auto& entry : entries) {
        const auto colon = entry.find(':');
        const auto vendor = hexWord(std::string_view(entry).substr(0, colon));
        // "1209:0001" gives vendor 0x1209 and product 0x0001; an entry without a colon has no
        // product, so it is logged and skipped.
        const auto product = colon == std::string::npos ? std::nullopt
                                                        : hexWord(std::string_view(entry).substr(colon + 1));
        if (!vendor || !product) {
            VEMO_LOG_ERROR("%s: \"%s\" is not VVVV:PPPP; left out", kPhoneInterfacesValue, entry.c_str());
            continue;
        }
        // Checked after validation, so malformed entries don't count toward the four.
        if (used == table.size()) {
            VEMO_LOG_ERROR("%s: only the first four entries are used", kPhoneInterfacesValue);
            break;
        }
        table[used++] = {*vendor, *product};
    }
    // Defaults apply only when no entry was valid; with one to three valid entries the remaining
    // slots stay value-initialized.
    return used == 0 ? kDefaultPhoneInterfaces : table;
}

std::array<std::string, 4> diagnosticsDriverTexts()
{
    std::array<std::string, 4> texts;
    const auto entries = multiString(kDiagnosticsDriversValue);
    if (entries.empty()) {
        std::copy(kDefaultDiagnosticsDrivers.begin(), kDefaultDiagnosticsDrivers.end(), texts.begin());
        return texts;
    }
    if (entries.size() > texts.size()) {
        VEMO_LOG_ERROR("%s: only the first four entries are used", kDiagnosticsDriversValue);
    }
    // With fewer than four entries the remaining texts stay empty.
    std::copy_n(entries.begin(), std::min(entries.size(), texts.size()), texts.begin());
    return texts;
}

std::vector<UsbPhoneRecord> findUsbPhones(const std::vector<InventoryPort>& inventory,
    std::span<const UsbPhoneId> known)
{
    std::vector<UsbPhoneRecord> phones;
    // Modem-class ports are scanned first, so records are created in the order phones appear
    // there; ports-class entries then fill the same records.
    for (const char* deviceClass : {kModemClass, kPortsClass}) {
        for (const auto& port : inventory) {
            if (port.deviceClass != deviceClass || port.description.empty() || !port.usb) {
                continue;
            }
            const UsbPhoneId id{port.usb->vendorId, port.usb->productId};
            if (std::find(known.begin(), known.end(), id) == known.end()) {
                continue;
            }
            auto record = std::find_if(phones.begin(), phones.end(),
                [&](const UsbPhoneRecord& phone) { return phone.instance == port.usb->instance; });
            if (record == phones.end()) {
                // The limit only stops new phones; ports of phones already listed still fill in.
                if (phones.size() == kUsbPhoneRecords) {
                    continue; // the work list is full: this phone is left out
                }
                record = phones.insert(phones.end(), UsbPhoneRecord{port.usb->instance, {}});
            }
            // Interface numbers 0 to 2 pick the slot; other interfaces of a known phone are
            // ignored.
            if (port.usb->interfaceNumber >= 0 && port.usb->interfaceNumber <= 2) {
                record->ports[static_cast<std::size_t>(port.usb->interfaceNumber)] = port.number;
            }
        }
    }
    return phones;
}

void writePhoneTriples(const std::vector<UsbPhoneRecord>& phones, BYTE* buffer, int capacity, int& count, int& size)
{
    count = 0;
    size = 0;
    for (const auto& phone : phones) {
        for (const int port : phone.ports) {
            // A full buffer stops mid-phone: the phone whose ports did not all fit is not counted,
            // though its leading bytes are already written.
            if (size >= capacity) {
                return;
            }
            buffer[size++] = static_cast<BYTE>(port);
        }
        ++count;
    }
}

bool listUsbPhonePorts(std::span<const UsbPhoneId> known, BYTE* buffer, int* count, int* size)
{
    auto inventory = listPortInventory();
    if (!inventory) {
        VEMO_LOG_ERROR("USB phone scan: %s", inventory.error().message().c_str());
        // On failure *count and *size are untouched, and the caller reads the reason from the
        // last-error value.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    // *size goes in as the buffer's capacity and comes out as the bytes written; a negative
    // capacity counts as zero.
    writePhoneTriples(findUsbPhones(*inventory, known), buffer, std::max(*size, 0), *count, *size);
    return true;
}

std::vector<PortWithDescription> portsClassPorts(const std::vector<InventoryPort>& inventory)
{
    std::vector<PortWithDescription> ports;
    for (const auto& port : inventory) {
        if (port.deviceClass == kPortsClass) {
            ports.push_back({port.number, port.description});
        }
    }
    return ports;
}

int registerPortsWithServer(std::span<const int> portNumbers)
{
    if (portNumbers.empty()) {
        return 0;
    }
    const UniqueHKey labels = openOrCreateVolatile(kPortLabelsKey);
    const UniqueHKey ports = openOrCreateVolatile(kPortsKey);
    const UniqueHKey portServer = openOrCreateVolatile(kPortServerKey);
    int written = 0;
    for (const int number : portNumbers) {
        if (number < PortMap::kFirstPort || number > PortMap::kLastPort) {
            continue; // only names of the map reach the server's keys
        }
        const std::string name = PortMap::portName(number);
        if (labels) {
            const auto label = regGetString(labels.get(), name.c_str());
            // The label is rewritten when it is missing or differs from the name, and counts once
            // when that write succeeds.
            if ((!label || *label != name) && regSetString(labels.get(), name.c_str(), name) == ERROR_SUCCESS) {
                ++written;
            }
        }
        // Each bool adds 0 or 1, so the result counts values actually written; one new port on a
        // machine without these values gives 4.
        written += writeZeroWhenAbsent(ports.get(), name);
        written += writeZeroWhenAbsent(portServer.get(), "shdwn_option_" + name);
        written += writeZeroWhenAbsent(portServer.get(), "trace_level_" + name);
    }
    return written;
}

bool phoneServerRegistered()
{
    UniqueHKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerProgramKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    // A null name reads the key's default value.
    const auto program = regGetString(key.get(), nullptr);
    return program && !program->empty();
}

} // namespace vemo::platform
