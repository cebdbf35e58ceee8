// The Win32-shaped calls: argument checks, access rights and the size
// protocols here; storage in Hive, handles in RegistryStore.
#include "platform/registry/registry.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"

using vemo::platform::ChangeWatcher;
using vemo::platform::Event;
using vemo::platform::Hive;
using vemo::platform::KeyInfo;
using vemo::platform::KeyLocation;
using vemo::platform::KeyPersistence;
using vemo::platform::KeyStore;
using vemo::platform::OpenKey;
using vemo::platform::RegistryStore;

namespace {

using Key = std::shared_ptr<const OpenKey>;

// Splits "A\B\C" into its components. A single trailing backslash is
// accepted, as the system writes some paths with one; a leading one or an
// empty component is not. Key names are printable: control characters are
// refused, which keeps every key writable in the settings text.
LONG splitPath(const char* subKey, std::vector<std::string_view>& parts)
{
    // A null or empty subKey yields no parts, which callers treat as the key itself.
    parts.clear();
    if (subKey == nullptr || *subKey == '\0') {
        return ERROR_SUCCESS;
    }
    std::string_view rest(subKey);
    // Example: "A\B\" gives A and B. A leading backslash, two backslashes in a row, or a lone
    // backslash leaves an empty part and gives ERROR_BAD_PATHNAME.
    if (rest.back() == '\\') {
        rest.remove_suffix(1);
    }
    while (true) {
        const auto slash = rest.find('\\');
        const auto part = rest.substr(0, slash);
        if (part.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        // The length limit applies to each component, not to the whole path.
        if (part.size() > kRegMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        for (auto c : part) {
            // The unsigned cast lets bytes 0x80 and above through, so only C0 controls and DEL are
            // refused.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return ERROR_INVALID_PARAMETER; // key names are printable
            }
        }
        parts.push_back(part);
        if (slash == std::string_view::npos) {
            return ERROR_SUCCESS;
        }
        rest.remove_prefix(slash + 1);
    }
}

// Each component is folded with foldName and appended with childPath. The result is the folded
// lookup path, which differs from the names the keys were made with.
std::string joinFolded(const std::string& base, const std::vector<std::string_view>& parts)
{
    std::string path = base;
    for (auto part : parts) {
        path = vemo::platform::childPath(path, vemo::platform::foldName(part));
    }
    return path;
}

REGSAM effectiveAccess(REGSAM wanted)
{
    // A request containing MAXIMUM_ALLOWED grants KEY_ALL_ACCESS; otherwise the handle keeps
    // exactly the rights asked for.
    return (wanted & MAXIMUM_ALLOWED) != 0 ? KEY_ALL_ACCESS : wanted;
}

// With the default `needed` of 0, any resolved key passes. Rights are checked only after the
// handle resolves.
LONG resolve(HKEY handle, Key& key, REGSAM needed = 0)
{
    if (handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    LONG result = RegistryStore::instance().resolve(handle, key);
    if (result == ERROR_SUCCESS && (key->access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    return result;
}

void toFileTime(std::int64_t ticks, PFILETIME time)
{
    if (time != nullptr) {
        // Splits the 64-bit write stamp into FILETIME halves; a null output is skipped. Example:
        // ticks 0x100000002 gives low 2 and high 1.
        time->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
        time->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    }
}

std::string_view valueName(const char* name)
{
    // A null name and "" both become an empty name.
    return name ? std::string_view(name) : std::string_view();
}

// Finds the key `subKey` names under `handle`: ERROR_FILE_NOT_FOUND (with
// `parent` and `parts` set) when it does not exist.
LONG locate(HKEY handle, const char* subKey, REGSAM access, Key& parent, std::vector<std::string_view>& parts,
    OpenKey& opened)
{
    // The parent needs no particular rights here. opened.hive is set before findKey, so a caller
    // can tell a missing key under a found parent (hive set) from a bad handle or path (hive still
    // null).
    LONG result = resolve(handle, parent);
    if (result != ERROR_SUCCESS || (result = splitPath(subKey, parts)) != ERROR_SUCCESS) {
        return result;
    }
    opened.hive = parent->hive;
    opened.access = effectiveAccess(access);
    return parent->hive->findKey(joinFolded(parent->key.path, parts), opened.key);
}

LONG deleteKey(HKEY handle, const char* subKey, bool tree)
{
    Key parent;
    LONG result = resolve(handle, parent);
    std::vector<std::string_view> parts;
    if (result != ERROR_SUCCESS || (result = splitPath(subKey, parts)) != ERROR_SUCCESS) {
        return result;
    }
    // Only RegDeleteTree with a null subKey reaches this branch. It deletes under the key itself
    // with the flag set, and it is allowed even on a predefined key.
    if (parts.empty() && tree && subKey == nullptr) {
        return parent->hive->deleteTree(parent->key, true);
    }
    // A predefined key itself cannot be deleted. This is reached by an empty subKey, or by a null
    // one from RegDeleteTree.
    if (parts.empty() && parent->predefined) {
        return ERROR_ACCESS_DENIED;
    }
    KeyLocation target;
    if (parts.empty()) {
        target = parent->key;
    } else if ((result = parent->hive->findKey(joinFolded(parent->key.path, parts), target)) != ERROR_SUCCESS) {
        return result;
    }
    // A plain delete refuses a key that still has subkeys, with ERROR_ACCESS_DENIED.
    if (!tree) {
        bool any = false;
        if ((result = parent->hive->hasSubKeys(target, any)) != ERROR_SUCCESS) {
            return result;
        }
        if (any) {
            return ERROR_ACCESS_DENIED;
        }
    }
    return parent->hive->deleteTree(target, false);
}

} // namespace

LONG RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD dwOptions, REGSAM samDesired,
    const SECURITY_ATTRIBUTES*, PHKEY phkResult, DWORD* lpdwDisposition)
{
    // *phkResult is set to null before any other check, so every later failure leaves it null.
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    // Any option bit beyond these three fails.
    if ((dwOptions & ~(REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK)) != 0) {
        return ERROR_INVALID_PARAMETER; // links are not kept here
    }
    Key parent;
    std::vector<std::string_view> parts;
    OpenKey opened;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    LONG result = locate(hKey, lpSubKey, samDesired, parent, parts, opened);
    if (result == ERROR_FILE_NOT_FOUND && opened.hive != nullptr) { // the parent exists, the key does not
        // Only creating a key needs KEY_CREATE_SUB_KEY on the parent; opening an existing one does
        // not. createKey receives all the parts and the volatile flag, and it sets the
        // disposition.
        if ((parent->access & KEY_CREATE_SUB_KEY) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        result = parent->hive->createKey(parent->key, parts, (dwOptions & REG_OPTION_VOLATILE) != 0, opened.key,
            disposition);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    *phkResult = RegistryStore::instance().add(std::move(opened));
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = disposition;
    }
    return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY hKey, const char* lpSubKey, PHKEY phkResult)
{
    // Non-volatile, with every right.
    return RegCreateKeyEx(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, phkResult,
        nullptr);
}

LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    // The only option accepted is REG_OPTION_OPEN_LINK.
    if (phkResult == nullptr || (ulOptions & ~REG_OPTION_OPEN_LINK) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    Key parent;
    std::vector<std::string_view> parts;
    OpenKey opened;
    LONG result = locate(hKey, lpSubKey, samDesired, parent, parts, opened);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    *phkResult = RegistryStore::instance().add(std::move(opened));
    return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY hKey, const char* lpSubKey, PHKEY phkResult)
{
    // Opens with every right.
    return RegOpenKeyEx(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LONG RegCloseKey(HKEY hKey)
{
    if (hKey == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    // Closing is left to the store, which decides what an unknown handle returns.
    return RegistryStore::instance().close(hKey);
}

LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
    DWORD* lpcbData)
{
    // A data buffer given without a size pointer is refused before the handle is resolved.
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    LONG result = resolve(hKey, key, KEY_QUERY_VALUE);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return key->hive->queryValue(key->key, valueName(lpValueName), lpType, lpData, lpcbData);
}

LONG RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // The size limits are checked before the handle is resolved, so oversized arguments fail with
    // ERROR_INVALID_PARAMETER even on a bad handle.
    if ((lpData == nullptr && cbData != 0) || cbData > kRegMaxValueSize) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto name = valueName(lpValueName);
    if (name.size() > kRegMaxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    LONG result = resolve(hKey, key, KEY_SET_VALUE);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return key->hive->setValue(key->key, name, dwType, lpData, cbData);
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved, char* lpClass,
    DWORD* lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    LONG result = resolve(hKey, key, KEY_ENUMERATE_SUB_KEYS);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::string name;
    std::int64_t written = 0;
    if ((result = key->hive->enumKey(key->key, dwIndex, name, written)) != ERROR_SUCCESS) {
        return result;
    }
    // *lpcchName counts the buffer including the terminator. Example: for "Run" (3 characters), a
    // count of 3 or less gives ERROR_MORE_DATA. A count of 4 or more copies the name and its
    // terminator and sets the count to 3.
    if (*lpcchName <= name.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // No classes are kept, so the class comes back empty with length 0.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        *lpClass = '\0';
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    toFileTime(written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumKey(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName)
{
    // cchName is passed by address, so the length written back stays in this call and the caller
    // never sees it.
    return RegEnumKeyEx(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved, DWORD* lpType,
    BYTE* lpData, DWORD* lpcbData)
{
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr
        || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    LONG result = resolve(hKey, key, KEY_QUERY_VALUE);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The name and data size protocols are left to enumValue.
    return key->hive->enumValue(key->key, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

LONG RegDeleteValue(HKEY hKey, const char* lpValueName)
{
    Key key;
    LONG result = resolve(hKey, key, KEY_SET_VALUE);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return key->hive->deleteValue(key->key, valueName(lpValueName));
}

LONG RegDeleteKey(HKEY hKey, const char* lpSubKey)
{
    // Only null is refused. "" gets through and deletes the key itself, unless it is predefined or
    // has subkeys.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return deleteKey(hKey, lpSubKey, false);
}

LONG RegDeleteTree(HKEY hKey, const char* lpSubKey)
{
    // A null subKey is allowed here and takes deleteKey's separate branch for the key itself.
    return deleteKey(hKey, lpSubKey, true);
}

LONG RegQueryInfoKey(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
    DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
    DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    // Requires KEY_QUERY_VALUE. Class, class-length and security-descriptor sizes are always
    // reported as 0.
    LONG result = resolve(hKey, key, KEY_QUERY_VALUE);
    KeyInfo info;
    if (result != ERROR_SUCCESS || (result = key->hive->keyInfo(key->key, info)) != ERROR_SUCCESS) {
        return result;
    }
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        *lpClass = '\0';
    }
    auto put = [](DWORD* out, DWORD value) {
        if (out != nullptr) {
            *out = value;
        }
    };
    put(lpcchClass, 0);
    put(lpcSubKeys, info.subKeys);
    put(lpcbMaxSubKeyLen, info.maxSubKeyLength);
    put(lpcbMaxClassLen, 0);
    put(lpcValues, info.values);
    put(lpcbMaxValueNameLen, info.maxValueNameLength);
    put(lpcbMaxValueLen, info.maxValueLength);
    put(lpcbSecurityDescriptor, 0);
    toFileTime(info.written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, Event* hEvent, BOOL fAsynchronous)
{
    // Filter bits outside REG_LEGAL_CHANGE_FILTER are refused, and an asynchronous watch needs an
    // event.
    if ((dwNotifyFilter & ~REG_LEGAL_CHANGE_FILTER) != 0 || (fAsynchronous && hEvent == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key key;
    LONG result = resolve(hKey, key, KEY_NOTIFY);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // checkKey must succeed on the key first. lastChange gives the journal point the watch starts
    // from, so the watch counts only changes after this call.
    std::int64_t after = 0;
    if ((result = key->hive->checkKey(key->key)) != ERROR_SUCCESS
        || (result = key->hive->lastChange(after)) != ERROR_SUCCESS) {
        return result;
    }
    ChangeWatcher& watcher = RegistryStore::instance().watcher();
    // The handle's value names the watch's owner in the watcher.
    const auto owner = reinterpret_cast<std::uintptr_t>(hKey);
    if (fAsynchronous) {
        return watcher.arm(owner, *key->hive, key->key.path, bWatchSubtree != 0, dwNotifyFilter, hEvent, after);
    }
    // A synchronous watch arms a local manual-reset event and blocks on it until the watcher sets
    // it.
    Event changed(Event::Reset::Manual);
    result = watcher.arm(owner, *key->hive, key->key.path, bWatchSubtree != 0, dwNotifyFilter, &changed, after);
    if (result == ERROR_SUCCESS) {
        changed.wait();
    }
    return result;
}

namespace {

// The path of the key `folded` under its root in the names its keys were
// made with, built down from the nearest key above it in `shown` (folded
// path: path as shown), which learns the keys on the way.
std::string shownPath(Hive& hive, const std::string& folded, std::map<std::string, std::string>& shown)
{
    // Walks up by stripping the last component until a path is in `shown` or the path is empty,
    // then walks back down, naming each key and caching it. Example: with a\b known as A\B, the
    // folded path a\b\c\d collects a\b\c\d and a\b\c, then builds A\B\C and A\B\C\D from the keys'
    // names.
    std::vector<std::string> below;
    std::string path = folded;
    auto known = shown.find(path);
    while (known == shown.end() && !path.empty()) {
        below.push_back(path);
        const auto slash = path.rfind('\\');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        known = shown.find(path);
    }
    std::string text = known != shown.end() ? known->second : std::string();
    for (auto each = below.rbegin(); each != below.rend(); ++each) {
        KeyLocation key;
        std::string name;
        if (hive.findKey(*each, key) != ERROR_SUCCESS || hive.keyName(key, name) != ERROR_SUCCESS) {
            // If a key cannot be found or named, the last component of its folded path stands in
            // for the name.
            name = each->substr(each->rfind('\\') + 1); // npos + 1 is 0
        }
        text = text.empty() ? name : text + '\\' + name;
        shown.emplace(*each, text);
    }
    return text;
}

} // namespace

LONG vemo::platform::regMakeKeyPersistent(HKEY root, const char* subKey, std::vector<std::string>& madePersistent,
    DWORD* disposition)
{
    // Cleared first; on an error partway through, it holds the keys already moved.
    madePersistent.clear();
    Key parent;
    std::vector<std::string_view> parts;
    LONG result = resolve(root, parent, KEY_CREATE_SUB_KEY);
    if (result != ERROR_SUCCESS || (result = splitPath(subKey, parts)) != ERROR_SUCCESS
        || (result = parent->hive->checkKey(parent->key)) != ERROR_SUCCESS) {
        return result;
    }
    // A volatile key cannot gain persistent children.
    if (parent->key.store == KeyStore::Volatile) {
        return ERROR_CHILD_MUST_BE_VOLATILE;
    }
    KeyLocation current = parent->key;
    KeyPersistence done = KeyPersistence::WasPersistent;
    std::string shown; // the path under `root`, in the names the keys were made with
    // Each part is made persistent in turn. `done` ends up describing the last part only, and that
    // decides the disposition. With no parts it stays WasPersistent, which reports an existing
    // key.
    for (const auto part : parts) {
        KeyLocation next;
        std::string name;
        if ((result = parent->hive->makePersistent(current.path, part, next, done)) != ERROR_SUCCESS
            || (result = parent->hive->keyName(next, name)) != ERROR_SUCCESS) {
            return result;
        }
        shown = shown.empty() ? name : shown + '\\' + name;
        if (done == KeyPersistence::MovedFromVolatile) {
            madePersistent.push_back(shown);
        }
        current = std::move(next);
    }
    // What a program made volatile under the key goes with it: a site's
    // port under the server's key would be gone after a restart.
    std::vector<std::string> below;
    if ((result = parent->hive->makeSubtreePersistent(current, below)) != ERROR_SUCCESS) {
        return result;
    }
    // Seeded with the target's folded and shown paths, so shownPath stops there and the subtree
    // paths come out relative to `root`.
    std::map<std::string, std::string> names{{current.path, shown}};
    for (const auto& path : below) {
        // Each subtree key's path is turned into the names it was made with.
        madePersistent.push_back(shownPath(*parent->hive, path, names));
    }
    if (disposition != nullptr) {
        *disposition = done == KeyPersistence::Created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}
