/*
 * Reads and writes keys under HKEY_CLASSES_ROOT to map ProgIDs to class IDs, and class IDs to
 * their ProgID and server paths. Each lookup builds a key path and goes through readDefault, which
 * yields the key's default string value or nothing. In the per-class lookups an empty value counts
 * as absent.
 */
#include "com/class_store.h"

#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"

namespace vemo::com::class_store {

std::optional<std::string> readDefault(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // This first query only learns the type and size; a value of any non-string type gives
    // nullopt.
    if (RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string text(size, '\0');
        // A zero size skips the second read and yields an empty string.
        if (size == 0
            || RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)
                == ERROR_SUCCESS) {
            // The stored size counts the terminator.
            text.resize(std::min<std::size_t>(size, text.size()));
            // Every trailing zero is stripped, so a stored value "abc" with its terminator, size
            // 4, becomes "abc".
            while (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            result = std::move(text);
        }
    }
    // Reached on every path after a successful open, so the key is closed each time.
    RegCloseKey(key);
    return result;
}

LONG writeValue(const std::string& path, const char* name, const char* text)
{
    platform::UniqueHKey key;
    LONG error = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
        nullptr, key.put(), nullptr);
    // A null text only creates or opens the key, with no value written.
    if (error == ERROR_SUCCESS && text != nullptr) {
        error = platform::regSetString(key.get(), name, text);
    }
    return error;
}

std::optional<CLSID> classOfProgId(std::string_view progId)
{
    // Empty ProgIDs and ones containing a backslash, which would name a nested key path, are
    // rejected.
    if (progId.empty() || progId.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string key(progId);
    if (auto text = readDefault(key + "\\CLSID")) {
        return parseGuid(*text);
    }
    // A version-independent ProgID without a class of its own leads to
    // its current version.
    if (auto current = readDefault(key + "\\CurVer");
        current && *current != key && current->find('\\') == std::string::npos) {
        if (auto text = readDefault(*current + "\\CLSID")) {
            return parseGuid(*text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> progIdOfClass(REFCLSID clsid)
{
    auto progId = readDefault("CLSID\\" + formatGuid(clsid) + "\\ProgID");
    // A ProgID key whose default value is empty counts as no ProgID.
    if (progId && progId->empty()) {
        return std::nullopt;
    }
    return progId;
}

std::optional<std::string> inprocServerOf(REFCLSID clsid)
{
    auto path = readDefault("CLSID\\" + formatGuid(clsid) + "\\InprocServer32");
    if (path && path->empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> localServerOf(REFCLSID clsid)
{
    auto path = readDefault("CLSID\\" + formatGuid(clsid) + "\\LocalServer32");
    if (path && path->empty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace vemo::com::class_store
