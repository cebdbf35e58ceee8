// The settings store (the registry) with the calls, names and shapes that
// the system's code was written against. Keys form two hives, the machine's
// (HKEY_LOCAL_MACHINE, with HKEY_CLASSES_ROOT as its SOFTWARE\Classes) and
// the user's (HKEY_CURRENT_USER), each kept in a SQLite file shared by every
// process; volatile keys live in the runtime folder and vanish with it.
// Strings are UTF-8; every length in characters is a length in bytes.
// Key and value names compare case-insensitively (ASCII) and keep the case
// they were created with. All calls are thread-safe.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

namespace vemo::platform {
class Event;
}

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// Predefined roots. They are always open; closing them does nothing.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Creation options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 0x0002;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x0004;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x0008;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Change notification filters.
inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x0001;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x0002;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x0004;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x0008;
inline constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;
inline constexpr DWORD REG_LEGAL_CHANGE_FILTER = 0x1000000F;

// Limits of names and data.
inline constexpr DWORD kRegMaxKeyNameLength = 255; // one path component, bytes
inline constexpr DWORD kRegMaxValueNameLength = 16383; // bytes
inline constexpr DWORD kRegMaxValueSize = 16u << 20; // bytes of one value's data

LONG RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions, REGSAM samDesired,
    const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, DWORD* lpdwDisposition);
LONG RegCreateKey(HKEY hKey, const char* lpSubKey, PHKEY phkResult);
LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegOpenKey(HKEY hKey, const char* lpSubKey, PHKEY phkResult);
// Closing a key signals and ends the change notifications armed on it.
LONG RegCloseKey(HKEY hKey);

// Size protocol: with lpData null, *lpcbData receives the size; with a
// buffer too small, ERROR_MORE_DATA and *lpcbData the size needed (the
// buffer is left as it was). lpType receives the type whenever the value
// exists. A null or empty name is the key's default value.
LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
    DWORD* lpcbData);
LONG RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);

// Subkeys enumerate in the order of their names ignoring case; values in
// the order they were first set. *lpcchName holds the buffer size with the
// terminator on entry and the name's length without it on return.
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved, char* lpClass,
    DWORD* lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumKey(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName);
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved, DWORD* lpType,
    BYTE* lpData, DWORD* lpcbData);

LONG RegDeleteValue(HKEY hKey, const char* lpValueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKey(HKEY hKey, const char* lpSubKey);
// Deletes a key with everything under it; with a null subkey, everything
// under hKey (its values and subkeys) and keeps hKey itself.
LONG RegDeleteTree(HKEY hKey, const char* lpSubKey);

// Classes and security descriptors do not exist here: their sizes read 0.
LONG RegQueryInfoKey(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
    DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
    DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

// Arms a one-shot notification: the event is set once at the first change
// after this call that the filter selects, made by this or any other
// process, in the key (or, with bWatchSubtree, anywhere under it); also
// when the key is deleted or the handle closed. Call again to re-arm. The
// event must stay alive until then. A synchronous call (fAsynchronous
// false) waits for the change itself and takes no event.
LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, vemo::platform::Event* hEvent,
    BOOL fAsynchronous);
