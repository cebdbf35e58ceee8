/*
 * Typed reads and writes of values, plus small queries on keys, built on the Win32-shaped registry
 * calls and on the store's handle table. Both DWORD readers go through readDword, which reads
 * straight into a four-byte number and lets the size protocol reject other sizes. The string
 * reader asks for the size first, then reads until its buffer is big enough. The name and
 * volatility queries resolve the handle through RegistryStore::instance() and ask the hive or key
 * location that the handle stands for.
 */
#include "platform/registry/registry_key.h"

#include <cstring>

#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"

namespace vemo::platform {
namespace {

// Larger data fails with ERROR_MORE_DATA because the buffer holds only four bytes; smaller data
// leaves size below four. Both give nothing. With DwordType::Any, a four-byte REG_BINARY also
// reads as a number.
std::optional<DWORD> readDword(HKEY key, const char* name, DwordType rule)
{
    DWORD number = 0;
    DWORD type = 0;
    DWORD size = sizeof number;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS
        || (rule == DwordType::Checked && type != REG_DWORD) || size != sizeof number) {
        return std::nullopt;
    }
    return number;
}

} // namespace

LONG regSetString(HKEY key, const char* name, std::string_view text, DWORD type)
{
    // The copy gives the text a terminator, which the size counts: "abc" is stored as four bytes,
    // with the type the caller passes.
    std::string data(text);
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
        static_cast<DWORD>(data.size() + 1));
}

LONG regSetDword(HKEY key, const char* name, DWORD number)
{
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

std::optional<DWORD> regGetDword(HKEY key, const char* name)
{
    return readDword(key, name, DwordType::Checked);
}

std::optional<DWORD> regGetDwordIn(HKEY root, const char* subKey, const char* name, DwordType type)
{
    // Closes the key when it goes out of scope, on every return.
    UniqueHKey key;
    if (RegOpenKeyEx(root, subKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return readDword(key.get(), name, type);
}

std::optional<std::string> regGetString(HKEY key, const char* name)
{
    DWORD type = 0;
    DWORD size = 0;
    // Only size and type are fetched here; other types, such as REG_MULTI_SZ, give nothing.
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    // The value may grow between the two reads: ask again with its new size.
    LONG result;
    while ((result = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size))
        == ERROR_MORE_DATA) {
        // size now holds the value's current size, so the next read has room unless the value
        // grows again.
        text.resize(size);
    }
    // The type is checked again because another process may have replaced the value with another
    // type between the reads.
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // Cuts at the first zero byte, or at the bytes read if no zero comes first: stored "ab\0" of
    // size 3 gives "ab".
    text.resize(std::strlen(text.c_str()) < size ? std::strlen(text.c_str()) : size);
    return text;
}

LONG regKeyName(HKEY key, std::string& name)
{
    std::shared_ptr<const OpenKey> open;
    // Predefined roots resolve too, which opens their hive on first use.
    LONG result = RegistryStore::instance().resolve(key, open);
    return result == ERROR_SUCCESS ? open->hive->keyName(open->key, name) : result;
}

LONG regKeyIsVolatile(HKEY key, bool& isVolatile)
{
    std::shared_ptr<const OpenKey> open;
    LONG result = RegistryStore::instance().resolve(key, open);
    // isVolatile is written only on success; on failure it keeps whatever the caller put there.
    if (result == ERROR_SUCCESS) {
        isVolatile = open->key.store == KeyStore::Volatile;
    }
    return result;
}

HKEY regRootKey(std::string_view name)
{
    // The match ignores case and accepts the short forms: "hkcu" gives HKEY_CURRENT_USER.
    const std::string root = canonicalRootName(name);
    if (root == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    if (root == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (root == "HKEY_CLASSES_ROOT") {
        return HKEY_CLASSES_ROOT;
    }
    return nullptr;
}

std::string regErrorText(LONG result)
{
    // Results not listed read "error" and the number, e.g. "error 1234".
    switch (static_cast<DWORD>(result)) {
    case ERROR_SUCCESS: return "success";
    case ERROR_FILE_NOT_FOUND: return "no such key or value";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid key handle";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_INVALID_PARAMETER: return "invalid name or data";
    case ERROR_BAD_PATHNAME: return "malformed key path";
    case ERROR_MORE_DATA: return "buffer too small";
    case ERROR_NO_MORE_ITEMS: return "no more items";
    case ERROR_BADDB: return "the settings hive is damaged or not a settings hive";
    case ERROR_CANTOPEN: return "the settings hive cannot be opened";
    case ERROR_CANTREAD: return "the settings hive cannot be read";
    case ERROR_CANTWRITE: return "the settings hive cannot be written";
    case ERROR_REGISTRY_CORRUPT: return "the settings hive is damaged";
    case ERROR_REGISTRY_IO_FAILED: return "the settings hive failed to read or write";
    case ERROR_KEY_DELETED: return "the key was deleted";
    case ERROR_CHILD_MUST_BE_VOLATILE: return "a key under a volatile key must be volatile";
    default: return "error " + std::to_string(result);
    }
}

} // namespace vemo::platform
