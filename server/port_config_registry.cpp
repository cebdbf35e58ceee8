/*
 * Keeps the port lists, the labels and the auto-shutdown switch as values under keys of
 * HKEY_LOCAL_MACHINE, opening a key for each call and closing it through UniqueHKey when the call
 * returns. Membership in the Ports and Disabled Ports lists is the presence of a value named after
 * the port; the value's data is not used. Readers open keys without creating them, so a missing
 * key reads as absent, while writers create the key first.
 */
#include "server/port_config_registry.h"

#include "platform/registry/registry_key.h"

namespace vemo::server {
namespace {

// Opens an existing key only, with read and write access; a missing key fails here.
bool openKey(const char* path, platform::UniqueHKey& key)
{
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WRITE, key.put()) == ERROR_SUCCESS;
}

// The hive's own access applies: there are no per-key rights to widen.
bool createKey(const char* path, platform::UniqueHKey& key)
{
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
               key.put(), nullptr)
        == ERROR_SUCCESS;
}

HRESULT writeMark(const char* path, const std::string& name)
{
    platform::UniqueHKey key;
    // Every mark is written as a DWORD 0, so adding a port twice leaves one value.
    if (!createKey(path, key)) {
        return E_FAIL;
    }
    const DWORD zero = 0;
    return RegSetValueEx(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero)
            == ERROR_SUCCESS
        ? S_OK
        : E_FAIL;
}

HRESULT deleteValue(const char* path, const std::string& name)
{
    platform::UniqueHKey key;
    if (!openKey(path, key)) {
        return E_FAIL;
    }
    // Fails both when the key is missing and when the value is not there.
    return RegDeleteValue(key.get(), name.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// True when the value can be read into 4 bytes.
bool readsAsDword(const char* path, const char* name, DWORD* data = nullptr)
{
    platform::UniqueHKey key;
    if (!openKey(path, key)) {
        return false;
    }
    // A value larger than four bytes fails the query because the buffer is too small. The value's
    // type is not checked, and *data is written only on success.
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) {
        return false;
    }
    if (data != nullptr) {
        *data = value;
    }
    return true;
}

} // namespace

HRESULT PortConfigRegistry::AddPort(const std::string& name)
{
    return writeMark(kPortsKey, name);
}
HRESULT PortConfigRegistry::RemovePort(const std::string& name)
{
    return deleteValue(kPortsKey, name);
}
bool PortConfigRegistry::IsPortListed(const std::string& name)
{
    return readsAsDword(kPortsKey, name.c_str());
}
HRESULT PortConfigRegistry::AddDisabledPort(const std::string& name)
{
    return writeMark(kDisabledPortsKey, name);
}
HRESULT PortConfigRegistry::RemoveDisabledPort(const std::string& name)
{
    return deleteValue(kDisabledPortsKey, name);
}
bool PortConfigRegistry::IsPortDisabled(const std::string& name)
{
    return readsAsDword(kDisabledPortsKey, name.c_str());
}

std::optional<std::string> PortConfigRegistry::GetPortLabel(const std::string& name)
{
    platform::UniqueHKey key;
    if (!openKey(kPortLabelsKey, key)) {
        return std::nullopt;
    }
    char buffer[kLabelRoom];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueEx(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size)
            != ERROR_SUCCESS
        || type != REG_SZ) {
        return std::nullopt;
    }
    // The returned size counts the stored terminator, so a label stored as "Desk" plus its null
    // comes back as 5 bytes and is cut to 4 at the first null.
    std::string label(buffer, size);
    if (const auto end = label.find('\0'); end != std::string::npos) {
        label.resize(end);
    }
    return label;
}

HRESULT PortConfigRegistry::SetPortLabel(const std::string& name, const std::string& label)
{
    platform::UniqueHKey key;
    if (!createKey(kPortLabelsKey, key)) {
        return E_FAIL;
    }
    // The length adds one so that the terminating null is stored with the text.
    return RegSetValueEx(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(label.c_str()),
               static_cast<DWORD>(label.size() + 1))
            == ERROR_SUCCESS
        ? S_OK
        : E_FAIL;
}

bool PortConfigRegistry::IsAutoShutdownEnabled()
{
    // Starts at 1, so a missing or unreadable value means enabled; only a stored 0 turns
    // auto-shutdown off.
    DWORD value = 1;
    return !readsAsDword(kServerKey, "Auto Server Shutdown", &value) || value != 0;
}

HRESULT PortConfigRegistry::SetAutoShutdown(bool enabled)
{
    // Created when missing: on a new machine the switch must still take.
    platform::UniqueHKey key;
    if (!createKey(kServerKey, key)) {
        return E_FAIL;
    }
    const DWORD value = enabled ? 1 : 0;
    return RegSetValueEx(key.get(), "Auto Server Shutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
               sizeof value)
            == ERROR_SUCCESS
        ? S_OK
        : E_FAIL;
}

std::optional<std::vector<std::string>> PortConfigRegistry::ValueNames(const char* path)
{
    platform::UniqueHKey key;
    if (!openKey(path, key)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[261];
        // length goes in as the buffer size and comes back as the name's length without its null.
        // Any failure, including reaching the end of the values, stops the loop.
        DWORD length = sizeof name;
        if (RegEnumValue(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

HRESULT PortConfigRegistry::CreateKey(const char* path)
{
    platform::UniqueHKey key;
    return createKey(path, key) ? S_OK : E_FAIL;
}

} // namespace vemo::server
