#include "platform/registry/registry_key.h"

#include <cstring>

namespace vemo::platform {

LONG regSetString(HKEY key, const char* name, std::string_view text, DWORD type)
{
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
    DWORD number = 0;
    DWORD type = 0;
    DWORD size = sizeof number;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof number) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> regGetString(HKEY key, const char* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    // The value may grow between the two reads: ask again with its new size.
    LONG result;
    while ((result = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)) ==
           ERROR_MORE_DATA) {
        text.resize(size);
    }
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    text.resize(std::strlen(text.c_str()) < size ? std::strlen(text.c_str()) : size);
    return text;
}

} // namespace vemo::platform
