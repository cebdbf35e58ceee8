/*
 * Keeps the COMn numbering of the machine's serial devices in the settings store's machine hive.
 * One key maps device paths (value names) to "COMn" (data), a second remembers a number for each
 * stable port identity, and a third holds declarations for pseudo-terminals. Each changing call
 * takes MapLock, loads a Snapshot, and edits through Snapshot methods that write the store and
 * then update its in-memory maps to match. Discovery (portAdded, synchronise) links only USB ports
 * and records their identity, so a re-plugged device gets its old number back; registerDevice
 * links without recording an identity.
 */
#include "platform/serial/port_map.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/serial/device_text.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

namespace {

// A key handle closed at the end of its scope.
using Key = UniqueHKey;

SystemError registryError(LONG code, const std::string& what)
{
    // Only "not found" and "access denied" get their own errno (ENOENT, EACCES); every other store
    // code becomes EIO, with the raw code kept in the message.
    const int error = code == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ENOENT
        : code == static_cast<LONG>(ERROR_ACCESS_DENIED)              ? EACCES
                                                                      : EIO;
    return systemError(error, what + " (registry error " + std::to_string(code) + ")");
}

Status openKey(const char* path, bool create, Key& key)
{
    // Creating opens the key read-write and makes it non-volatile if absent; plain opening is
    // read-only, so keys opened with create false cannot be written through.
    const LONG result = create ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr)
                               : RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put());
    if (result != static_cast<LONG>(ERROR_SUCCESS)) {
        return registryError(result, std::string(create ? "create " : "open ") + path);
    }
    return {};
}

// Every string value of a key, name -> data, in the order the store keeps.
Result<std::vector<std::pair<std::string, std::string>>> readStrings(HKEY key)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<char> name(kRegMaxValueNameLength + 1);
    std::vector<BYTE> data(1024);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG result = RegEnumValue(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        // On ERROR_MORE_DATA the buffer grows to the size the store reported (plus one) and the
        // same index is read again. Any failure after that retry, other than the end of the list,
        // returns an error.
        if (result == static_cast<LONG>(ERROR_MORE_DATA)) {
            data.resize(dataSize + 1);
            nameLength = static_cast<DWORD>(name.size());
            dataSize = static_cast<DWORD>(data.size());
            result = RegEnumValue(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        }
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            break;
        }
        if (result != static_cast<LONG>(ERROR_SUCCESS)) {
            return registryError(result, "enumerate values");
        }
        // Values of other types are skipped, so a hand-edited non-string entry never reaches the
        // port maps.
        if (type != REG_SZ) {
            continue;
        }
        // The stored size counts the terminator, so trailing NULs are trimmed to leave the bare
        // text.
        std::string text(reinterpret_cast<const char*>(data.data()), dataSize);
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        values.emplace_back(std::string(name.data(), nameLength), std::move(text));
    }
    return values;
}

Status setString(HKEY key, const std::string& name, const std::string& value)
{
    // The size passed includes the terminating NUL.
    const LONG result = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>(value.size() + 1));
    if (result != static_cast<LONG>(ERROR_SUCCESS)) {
        return registryError(result, "set " + name);
    }
    return {};
}

Status deleteValue(HKEY key, const std::string& name)
{
    const LONG result = RegDeleteValue(key, name.c_str());
    // A value that is already absent counts as success, which makes unlink and forget safe to
    // repeat.
    if (result != static_cast<LONG>(ERROR_SUCCESS) && result != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return registryError(result, "delete " + name);
    }
    return {};
}

Status openDeclarations(bool create, Key& key)
{
    return openKey(PortMap::kDeclarationsKey, create, key);
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    // Lowercase and zero-padded: hex(0x12D1, 4) is "12d1" and hex(2, 2) is "02".
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// class \0 description \0 usb \0 \0, usb = "VVVV:PPPP:II:instance" or "".
std::string encodeDeclaration(const PortDeclaration& declaration)
{
    std::string usb;
    if (declaration.usb) {
        usb = hex(declaration.usb->vendorId, 4) + ":" + hex(declaration.usb->productId, 4) + ":"
            + hex(static_cast<unsigned>(declaration.usb->interfaceNumber), 2) + ":" + declaration.usb->instance;
    }
    // E.g. "Modem", "Phone", vendor 0x12d1, product 0x1001, interface 2, instance "1-4.2" encode
    // as "Modem\0Phone\012d1:1001:02:1-4.2\0\0". The last two NULs end the final string and the
    // REG_MULTI_SZ list.
    std::string data = declaration.deviceClass;
    data.push_back('\0');
    data += declaration.description;
    data.push_back('\0');
    data += usb;
    data.push_back('\0');
    data.push_back('\0');
    return data;
}

std::optional<unsigned> parseHex(std::string_view text, std::size_t digits)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The text must have exactly `digits` hex digits, so "12d" is refused where four are expected.
    if (text.size() != digits || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<PortDeclaration> decodeDeclaration(std::string_view data)
{
    std::vector<std::string_view> parts;
    // Splits at NULs into at most three strings (class, description, usb). Anything after the
    // third, including the closing NULs, is ignored.
    while (!data.empty() && parts.size() < 3) {
        const auto end = data.find('\0');
        parts.push_back(data.substr(0, end));
        data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    }
    // Class and description are both required, and the class must be one of the two known ones;
    // anything else drops the whole declaration.
    if (parts.size() < 2 || (parts[0] != kPortsClass && parts[0] != kModemClass)) {
        return std::nullopt;
    }
    PortDeclaration declaration;
    declaration.deviceClass = std::string(parts[0]);
    declaration.description = boundedDeviceText(parts[1]);
    if (parts.size() == 3 && !parts[2].empty()) {
        const std::string_view usb = parts[2];
        // Positions 4, 9 and 12 must hold the colons of "VVVV:PPPP:II:", with the instance
        // starting at 13.
        if (usb.size() < 13 || usb[4] != ':' || usb[9] != ':' || usb[12] != ':') {
            return std::nullopt;
        }
        const auto vendor = parseHex(usb.substr(0, 4), 4);
        const auto product = parseHex(usb.substr(5, 4), 4);
        const auto interface = parseHex(usb.substr(10, 2), 2);
        const std::string_view instance = usb.substr(13);
        // An instance longer than kInstanceTextChars rejects the whole declaration rather than
        // being cut.
        if (!vendor || !product || !interface || instance.size() > kInstanceTextChars) {
            return std::nullopt;
        }
        declaration.usb = UsbInterfaceIdentity{static_cast<std::uint16_t>(*vendor),
            static_cast<std::uint16_t>(*product), static_cast<int>(*interface), boundedDeviceText(instance)};
    }
    return declaration;
}

Status checkDeclaration(const std::string& devicePath, const PortDeclaration& declaration)
{
    // Only paths under /dev/pts/ may carry a declaration; buildPortInventory relies on this and
    // prefers udev's data for everything else.
    if (devicePath.rfind("/dev/pts/", 0) != 0) {
        return systemError(EINVAL,
            devicePath + ": only a pseudo-terminal declares what it is; udev describes a real device");
    }
    if (declaration.deviceClass != kPortsClass && declaration.deviceClass != kModemClass) {
        return systemError(EINVAL, "the device class must be \"Ports\" or \"Modem\"");
    }
    if (declaration.usb) {
        const auto& instance = declaration.usb->instance;
        // The instance must be non-empty, within kInstanceTextChars and unchanged by
        // boundedDeviceText, and the interface must fit in 0..255, so it encodes as two hex digits
        // and decodes back unchanged.
        if (instance.empty() || instance.size() > kInstanceTextChars || boundedDeviceText(instance) != instance
            || declaration.usb->interfaceNumber < 0 || declaration.usb->interfaceNumber > 0xFF) {
            return systemError(EINVAL,
                "a USB instance text has 1 to 12 printable characters and the interface 0 to 255");
        }
    }
    return {};
}

// Serialises read-modify-write of the map across processes.
class MapLock {
public:
    MapLock()
    {
        // Takes an exclusive flock on portmap.lock in the runtime directory, retrying when a
        // signal interrupts the wait. The lock lasts while fd_ is open, that is, for the scope of
        // the calling function.
        if (auto folder = runtimeDirectory()) {
            fd_.reset(::open((*folder / "portmap.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (fd_) {
                while (::flock(fd_.get(), LOCK_EX) < 0 && errno == EINTR) { }
            }
        }
    }
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    UniqueFd fd_; // its close releases the lock
};

// The map and the remembered numbers as one snapshot.
struct Snapshot {
    Key deviceMap;
    Key numbers;
    std::map<int, std::string> byNumber; // n -> device path
    std::map<std::string, int> byDevice; // device path -> n
    std::map<std::string, int> remembered; // identity -> n
    std::map<int, std::string> rememberedFor; // n -> identity

    // With withNumbers false only the device map is read; the remembered keys and maps stay empty,
    // which is all list and unregisterDevice need.
    Status load(bool withNumbers)
    {
        if (auto status = readBothWays(PortMap::kDeviceMapKey, deviceMap, byDevice, byNumber); !status) {
            return status;
        }
        if (!withNumbers) {
            return {};
        }
        return readBothWays(PortMap::kNumbersKey, numbers, remembered, rememberedFor);
    }

    // Opens (or makes) the key at `path` and reads its port names both ways:
    // number by value name, value name by number.
    static Status readBothWays(const char* path, Key& key, std::map<std::string, int>& numberOf,
        std::map<int, std::string>& nameFor)
    {
        if (auto status = openKey(path, true, key); !status) {
            return status;
        }
        auto values = readStrings(key.get());
        if (!values) {
            return values.error();
        }
        // Data that is not a valid port name is ignored. If two value names carry the same number,
        // the one read later wins in `nameFor`.
        for (const auto& [name, port] : *values) {
            if (const auto number = PortMap::parsePortName(port)) {
                nameFor[*number] = name;
                numberOf[name] = *number;
            }
        }
        return {};
    }

    // The first number in use by nobody and remembered for nobody; failing
    // that, the first number in use by nobody.
    std::optional<int> freeNumber() const
    {
        // E.g. with COM1 and COM2 mapped and COM3 remembered, the first pass returns 4. If every
        // unmapped number is remembered, the second pass returns the lowest unmapped one, and
        // remember() later takes it from its old identity.
        for (bool spareRemembered : {true, false}) {
            for (int number = PortMap::kFirstPort; number <= PortMap::kLastPort; ++number) {
                if (byNumber.count(number) == 0 && (!spareRemembered || rememberedFor.count(number) == 0)) {
                    return number;
                }
            }
        }
        return std::nullopt;
    }

    Status link(const std::string& path, int number)
    {
        // The path's previous number is released first. Callers pass a number no other path holds,
        // so `byNumber` keeps a single path per number.
        if (const auto old = byDevice.find(path); old != byDevice.end()) {
            byNumber.erase(old->second);
        }
        // The store is written before the maps change, so a failed write leaves both untouched
        // except the released old number.
        if (auto status = setString(deviceMap.get(), path, PortMap::portName(number)); !status) {
            return status;
        }
        byNumber[number] = path;
        byDevice[path] = number;
        return {};
    }

    Status unlink(const std::string& path)
    {
        const auto it = byDevice.find(path);
        if (it == byDevice.end()) {
            return {};
        }
        // Only the link and the declaration go; a number remembered for the port's identity stays,
        // so the same device plugged in again gets it back.
        byNumber.erase(it->second);
        byDevice.erase(it);
        if (auto status = deleteValue(deviceMap.get(), path); !status) {
            return status;
        }
        return forgetDeclaration(path);
    }

    Status forgetDeclaration(const std::string& path)
    {
        Key declarations;
        // Opened directly rather than through openKey so that a missing declarations key is not an
        // error.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, PortMap::kDeclarationsKey, 0, KEY_READ | KEY_WRITE, declarations.put())
            != static_cast<LONG>(ERROR_SUCCESS)) {
            return {}; // none was ever kept
        }
        return deleteValue(declarations.get(), path);
    }

    // The number is no longer kept for the identity it was remembered for.
    Status forget(int number)
    {
        const auto it = rememberedFor.find(number);
        if (it == rememberedFor.end()) {
            return {};
        }
        // Store first, then maps, as in remember.
        if (auto status = deleteValue(numbers.get(), it->second); !status) {
            return status;
        }
        remembered.erase(it->second);
        rememberedFor.erase(it);
        return {};
    }

    Result<int> addDiscovered(const DiscoveredPort& port)
    {
        // E.g. /dev/ttyUSB0 is linked to COM5 while its identity is remembered as COM3. If COM3 is
        // unmapped, the path moves to COM3; if another path holds COM3, a free number is chosen. A
        // path already linked at its remembered number, or with no remembered number, keeps its
        // link.
        const auto known = remembered.find(port.identity);
        if (const auto linked = byDevice.find(port.devicePath); linked != byDevice.end()) {
            if (known == remembered.end() || known->second == linked->second) {
                return remember(port.identity, linked->second);
            }
        }
        int number = 0;
        if (known != remembered.end() && byNumber.count(known->second) == 0) {
            number = known->second;
        } else if (const auto free = freeNumber()) {
            number = *free;
        } else {
            // Fails with ENOSPC only when every number from kFirstPort to kLastPort is mapped.
            return systemError(ENOSPC, "no free port number for " + port.devicePath);
        }
        if (auto status = link(port.devicePath, number); !status) {
            return status.error();
        }
        return remember(port.identity, number);
    }

    Result<int> remember(const std::string& identity, int number)
    {
        // A number is remembered for one identity at a time: an identity that held it loses its
        // value in the store. Then the identity's own entry is overwritten, and its previous
        // number, if any, is released.
        if (const auto previous = rememberedFor.find(number); previous != rememberedFor.end()) {
            if (previous->second == identity) {
                return number;
            }
            // The number goes to another port; the old one forgets it.
            if (auto status = deleteValue(numbers.get(), previous->second); !status) {
                return status.error();
            }
            remembered.erase(previous->second);
        }
        if (auto status = setString(numbers.get(), identity, PortMap::portName(number)); !status) {
            return status.error();
        }
        if (const auto old = remembered.find(identity); old != remembered.end()) {
            rememberedFor.erase(old->second);
        }
        remembered[identity] = number;
        rememberedFor[number] = identity;
        return number;
    }
};

bool isPseudoTerminal(const std::string& path)
{
    return path.rfind("/dev/pts/", 0) == 0;
}

} // namespace

std::optional<int> PortMap::parsePortName(std::string_view name)
{
    // "COM1" parses. "COM07" fails on the leading zero, "COM" on length, and a number outside
    // kFirstPort..kLastPort fails, as does any trailing text.
    if (name.size() < 4 || name.substr(0, 3) != "COM") {
        return std::nullopt;
    }
    int number = 0;
    const auto digits = name.substr(3);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0' || number < kFirstPort
        || number > kLastPort) {
        return std::nullopt;
    }
    return number;
}

std::string PortMap::portName(int number)
{
    // No range check; callers validate before naming, though error messages also use it on
    // out-of-range numbers.
    return "COM" + std::to_string(number);
}

Result<std::string> PortMap::devicePath(int number)
{
    // Reads the map directly without MapLock or Snapshot and returns the value name (the device
    // path) of the first value whose data equals "COMn".
    if (number < kFirstPort || number > kLastPort) {
        return systemError(ENOENT, portName(number) + " is outside COM1 to COM100");
    }
    Key key;
    if (auto status = openKey(kDeviceMapKey, false, key); !status) {
        return systemError(ENOENT, portName(number) + ": no serial device map");
    }
    auto values = readStrings(key.get());
    if (!values) {
        return values.error();
    }
    const std::string name = portName(number);
    for (const auto& [path, port] : *values) {
        if (port == name) {
            return path;
        }
    }
    return systemError(ENOENT, name + " is not in the serial device map");
}

Result<std::string> PortMap::devicePath(std::string_view name)
{
    const auto number = parsePortName(name);
    if (!number) {
        return systemError(ENOENT, std::string(name) + " is not a port name");
    }
    return devicePath(*number);
}

Result<std::vector<MappedPort>> PortMap::list()
{
    Snapshot snapshot;
    if (auto status = snapshot.load(false); !status) {
        return status.error();
    }
    std::vector<MappedPort> ports;
    // Ports come out in ascending number order because byNumber is an ordered map.
    for (const auto& [number, path] : snapshot.byNumber) {
        ports.push_back({number, portName(number), path});
    }
    return ports;
}

Result<int> PortMap::registerDevice(const std::string& devicePath, int requested, const PortDeclaration* declaration)
{
    // Input checks run before MapLock is taken, so invalid requests never touch the store.
    if (devicePath.empty()) {
        return systemError(EINVAL, "register of an empty device path");
    }
    if (declaration != nullptr) {
        if (auto status = checkDeclaration(devicePath, *declaration); !status) {
            return status.error();
        }
    }
    if (requested != 0 && (requested < kFirstPort || requested > kLastPort)) {
        return systemError(EINVAL, portName(requested) + " is outside COM1 to COM100");
    }
    MapLock lock;
    Snapshot snapshot;
    if (auto status = snapshot.load(true); !status) {
        return status.error();
    }
    const auto current = snapshot.byDevice.find(devicePath);
    int number = requested;
    // Numbers are chosen by case: 0 with an existing link keeps that link; a requested number must
    // be free or already this path's (EBUSY otherwise); 0 without a link takes freeNumber(). The
    // call records no identity, so synchronise treats the port as registered by hand.
    if (number == 0 && current != snapshot.byDevice.end()) {
        number = current->second; // linked already; its declaration is renewed
    } else if (number != 0) {
        const auto holder = snapshot.byNumber.find(number);
        if (holder != snapshot.byNumber.end() && holder->second != devicePath) {
            return systemError(EBUSY, portName(number) + " belongs to " + holder->second);
        }
    } else if (const auto free = snapshot.freeNumber()) {
        number = *free;
    } else {
        return systemError(ENOSPC, "no free port number for " + devicePath);
    }
    if (auto status = snapshot.link(devicePath, number); !status) {
        return status.error();
    }
    if (declaration == nullptr) {
        // Registering without a declaration removes any earlier one, so a stale description does
        // not outlive the registration.
        if (auto status = snapshot.forgetDeclaration(devicePath); !status) {
            return status.error();
        }
        return number;
    }
    Key declarations;
    if (auto status = openDeclarations(true, declarations); !status) {
        return status.error();
    }
    const std::string data = encodeDeclaration(*declaration);
    // The size is the whole encoded string, including both closing NULs.
    const LONG result = RegSetValueEx(declarations.get(), devicePath.c_str(), 0, REG_MULTI_SZ,
        reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    if (result != static_cast<LONG>(ERROR_SUCCESS)) {
        return registryError(result, "set the declaration of " + devicePath);
    }
    return number;
}

Result<std::map<std::string, PortDeclaration>> PortMap::declarations()
{
    std::map<std::string, PortDeclaration> found;
    Key key;
    // A missing declarations key yields an empty map rather than an error.
    if (!openDeclarations(false, key)) {
        return found;
    }
    std::vector<char> name(kRegMaxValueNameLength + 1);
    std::vector<BYTE> data(2048);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG result = RegEnumValue(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
            &dataSize);
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            break;
        }
        if (result == static_cast<LONG>(ERROR_MORE_DATA)) {
            continue; // larger than any declaration we write
        }
        if (result != static_cast<LONG>(ERROR_SUCCESS)) {
            return registryError(result, "enumerate port declarations");
        }
        if (type != REG_MULTI_SZ) {
            continue;
        }
        // Entries that fail to decode are left out without an error; value names are the device
        // paths.
        if (auto declaration = decodeDeclaration(
                std::string_view(reinterpret_cast<const char*>(data.data()), dataSize))) {
            found.emplace(std::string(name.data(), nameLength), std::move(*declaration));
        }
    }
    return found;
}

Status PortMap::unregisterDevice(const std::string& devicePath)
{
    MapLock lock;
    Snapshot snapshot;
    if (auto status = snapshot.load(false); !status) {
        return status;
    }
    return snapshot.unlink(devicePath);
}

Result<int> PortMap::portAdded(const DiscoveredPort& port)
{
    // Returns 0, meaning no number was assigned, for a port without USB identity, and leaves the
    // store untouched.
    if (!port.usb) {
        return 0; // only a user maps a port that is not USB
    }
    MapLock lock;
    Snapshot snapshot;
    if (auto status = snapshot.load(true); !status) {
        return status.error();
    }
    return snapshot.addDiscovered(port);
}

Status PortMap::portRemoved(const DiscoveredPort& port)
{
    // Unlinks by path only; the remembered number outlives the removal.
    return unregisterDevice(port.devicePath);
}

Status PortMap::synchronise(const std::vector<DiscoveredPort>& present)
{
    // Work runs in three passes under one lock: release non-USB ports that discovery once linked,
    // drop links whose device is gone, then link every present USB port. Every gone link is
    // removed before any new number is chosen, so freed numbers are available to the third pass.
    MapLock lock;
    Snapshot snapshot;
    if (auto status = snapshot.load(true); !status) {
        return status;
    }
    // Ports that are not USB (an onboard serial port may be a console, a UPS
    // or a GPS) are mapped only when a user registers them; a link that
    // discovery once made for one (it remembers the port's identity) goes.
    std::set<std::string> presentPaths;
    std::vector<std::string> gone;
    for (const auto& port : present) {
        presentPaths.insert(port.devicePath);
        const auto linked = snapshot.byDevice.find(port.devicePath);
        if (!port.usb && linked != snapshot.byDevice.end()) {
            const auto identity = snapshot.rememberedFor.find(linked->second);
            // Only a link whose number is remembered for this very identity was made by discovery;
            // a non-USB port registered by hand has no such entry and stays.
            if (identity != snapshot.rememberedFor.end() && identity->second == port.identity) {
                gone.push_back(port.devicePath);
                // Forgotten too: registered by hand later, even under this
                // number, the port stays.
                if (auto status = snapshot.forget(linked->second); !status) {
                    return status;
                }
            }
        }
    }
    // Links of discovered ports that are gone (their number is remembered
    // for an identity), and links to device nodes that no longer exist (a
    // pseudo-terminal whose owner ended without unregistering). Ports
    // registered by hand whose node is there stay.
    for (const auto& [path, number] : snapshot.byDevice) {
        if (presentPaths.count(path) != 0) {
            continue;
        }
        struct stat node { };
        // A stat failure other than ENOENT (such as EACCES) counts as existing, so only a
        // definitely missing node is dropped.
        const bool exists = ::stat(path.c_str(), &node) == 0 || errno != ENOENT;
        // An absent node always goes. A path that exists but is not present also goes when its
        // number is remembered for an identity, which marks a discovered link; pseudo-terminals
        // are exempt from that second rule.
        if (!exists || (!isPseudoTerminal(path) && snapshot.rememberedFor.count(number) != 0)) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        if (auto status = snapshot.unlink(path); !status) {
            return status;
        }
    }
    for (const auto& port : present) {
        // Non-USB ports are never linked here; only registerDevice maps them.
        if (!port.usb) {
            continue;
        }
        if (auto added = snapshot.addDiscovered(port); !added) {
            return added.error();
        }
    }
    return {};
}

} // namespace vemo::platform
