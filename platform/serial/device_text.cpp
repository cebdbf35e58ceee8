#include "platform/serial/device_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/unicode_text.h"

namespace vemo::platform {

std::string boundedDeviceText(std::string_view text, std::size_t limit)
{
    // A control character is one byte and '?' is one, so cutting first
    // cuts where cutting the replaced text would.
    std::string result = cutUtf8(text, limit);
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return result;
}

std::string deviceInstanceText(std::string_view sysName)
{
    std::string text = boundedDeviceText(sysName);
    if (text.size() <= kInstanceTextChars) {
        return text;
    }
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    char folded[16];
    std::snprintf(folded, sizeof folded, "~%011llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFull));
    return folded;
}

} // namespace vemo::platform
