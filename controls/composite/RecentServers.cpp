/*
 * Adds a server name to the recent-server list as the next free ServerN value. It returns false
 * when the key will not open, when the name is already stored, or when the write fails.
 */
#include "controls/composite/RecentServers.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "platform/registry/registry_key.h"

namespace vemo::controls::composite {

bool RecordRecentServer(const std::string& name, HKEY root)
{
    platform::UniqueHKey key;
    if (RegOpenKeyEx(root, kRecentServersKey, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    std::set<long> used;
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD nameSize = sizeof valueName;
        BYTE data[262];
        // One byte is held back so the data can always be zero-terminated.
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG error = RegEnumValue(key.get(), index, valueName, &nameSize, nullptr, &type, data, &dataSize);
        if (error == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (error == ERROR_SUCCESS) {
            data[dataSize] = 0;
            // The stored data ends with its zero byte.
            std::size_t length = dataSize;
            while (length > 0 && data[length - 1] == 0) {
                --length;
            }
            if (std::string(reinterpret_cast<const char*>(data), length) == name) {
                return false;
            }
        }
        // The numbers already taken, whatever the value holds.
        long number = 0;
        char rest = 0;
        if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
            // The number counts only when nothing follows it, so "Server3" takes 3 and "Server3a"
            // takes none. A value too big to read still reserves its number.
            if (::strncasecmp(valueName, "Server", 6) == 0
                && std::sscanf(valueName + 6, "%ld%c", &number, &rest) == 1) {
                used.insert(number);
            }
        }
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
            break;
        }
    }
    // The lowest free number from 1 is chosen: with 1, 2 and 4 taken, the new value is Server3.
    long next = 1;
    while (used.count(next) != 0) {
        ++next;
    }
    char valueName[32];
    std::snprintf(valueName, sizeof valueName, "Server%ld", next);
    return platform::regSetString(key.get(), valueName, name) == ERROR_SUCCESS;
}

} // namespace vemo::controls::composite
