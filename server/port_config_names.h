// What the files of the port configuration share: the classes it creates
// on a port and the folding of port names to capitals.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vemo::server {

inline constexpr const char* kPortClass = "Tessovar.OrvelSerialPort.1";
inline constexpr const char* kPhoneClass = "Tessovar.OrvelPhone.1";

inline std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

} // namespace vemo::server
