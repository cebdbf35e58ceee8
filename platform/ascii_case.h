// The letter case of plain text: port and machine names, file extensions,
// registry and message names, which the system compares or shows without
// regard to case. Only A-Z and a-z change; every other byte, a UTF-8
// sequence's included, stays as it is, whatever the process's locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vemo::platform {

constexpr char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string upperAscii(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) { return upperAscii(c); });
    return result;
}

inline std::string lowerAscii(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) { return lowerAscii(c); });
    return result;
}

// The same text but for the case of its letters.
constexpr bool sameIgnoringCase(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
        return lowerAscii(a) == lowerAscii(b);
    });
}

} // namespace vemo::platform
