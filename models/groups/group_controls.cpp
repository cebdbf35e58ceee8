/*
 * Reads the NV-group settings and test controls from DWORD and string values under two registry
 * keys of the local machine. Each read opens and closes the key anew, so a changed value counts
 * from the next call. A missing key, a missing value or a value of the wrong type reads as empty,
 * and callers then use a default or no override.
 */
#include "models/groups/group_controls.h"

#include <vector>

#include "platform/file.h"
#include "platform/registry/registry.h"
#include "platform/time_scale.h"

namespace vemo::models::groups {
namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Tessovar\\Vemo\\NvGroups";
constexpr const char* kTestKey = "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test";
// Used when ReplyWait is absent or not a DWORD; it is scaled the same way as a stored value.
constexpr DWORD kDefaultReplyWait = 2000;

std::optional<DWORD> readDword(const char* keyName, const std::string& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG status = RegQueryValueEx(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // A value of another type, such as the string "2000", counts as absent and is not converted.
    if (status != ERROR_SUCCESS || type != REG_DWORD) {
        return std::nullopt;
    }
    return data;
}

std::string readText(const char* keyName, const char* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    std::vector<char> data(4096, 0);
    // One byte less than the buffer, so the zero fill always leaves a terminator; a longer value
    // makes the query fail and reads as empty.
    DWORD size = static_cast<DWORD>(data.size() - 1);
    const LONG status = RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    return std::string(data.data());
}

} // namespace

std::chrono::milliseconds replyWait()
{
    const DWORD wait = readDword(kSettingsKey, "ReplyWait").value_or(kDefaultReplyWait);
    return platform::scaled(std::chrono::milliseconds(wait));
}

std::optional<HRESULT> failCreate(int kind)
{
    if (const auto value = readDword(kTestKey, "FailCreate" + std::to_string(kind))) {
        // The stored DWORD's bits become the HRESULT unchanged.
        return static_cast<HRESULT>(*value);
    }
    return std::nullopt;
}

std::optional<HRESULT> failCall(int kind, int slot)
{
    // Kind 4, slot 103 reads the value "FailCall4.103".
    if (const auto value = readDword(kTestKey, "FailCall" + std::to_string(kind) + "." + std::to_string(slot))) {
        return static_cast<HRESULT>(*value);
    }
    return std::nullopt;
}

std::optional<short> cmdFailCountOverride(int kind)
{
    if (const auto value = readDword(kTestKey, "CmdFailCount" + std::to_string(kind))) {
        // Only the low 16 bits of the DWORD are kept.
        return static_cast<short>(*value);
    }
    return std::nullopt;
}

void logCall(int kind, const std::string& text)
{
    // An unset or empty CallLog path turns logging off.
    const std::string path = readText(kTestKey, "CallLog");
    if (path.empty()) {
        return;
    }
    // One write per line with O_APPEND: lines of several threads and
    // processes never interleave.
    (void)platform::appendToFile(path, std::to_string(kind) + " " + text + "\n");
}

} // namespace vemo::models::groups
