#include "platform/serial/device_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vemo::platform {

std::string boundedDeviceText(std::string_view text, std::size_t limit)
{
    std::string result;
    result.reserve(std::min(text.size(), limit));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    if (result.size() > limit) {
        std::size_t end = limit;
        // Back to the first byte of the character the cut would split.
        while (end > 0 && (static_cast<unsigned char>(result[end]) & 0xC0) == 0x80) {
            --end;
        }
        result.resize(end);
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
