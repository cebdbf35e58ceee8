// What the files of the port configuration share: the classes it creates
// on a port and the folding of port names to capitals.
#pragma once

#include <string>
#include <string_view>

#include "platform/ascii_case.h"

namespace vemo::server {

inline constexpr const char* kPortClass = "Tessovar.OrvelSerialPort.1";
inline constexpr const char* kPhoneClass = "Tessovar.OrvelPhone.1";

} // namespace vemo::server
