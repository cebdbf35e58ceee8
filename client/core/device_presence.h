// Whether the device behind a port name is there, in the platform's words:
// the device the port map links "COMn" to and whether that device still
// exists, for a message about a phone that went away. Reads the settings
// store and the file system; never opens the device. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vemo::client {

// Why the device of `port` ("COM5") is not there: the port map's refusal
// ("COM5 is not in the serial device map: No such file or directory") or
// what the file system says of the device it links ("/dev/pts/3: No such
// file or directory"). Empty when the map links the name to a device that
// exists.
std::string missingDeviceReason(std::string_view port);

} // namespace vemo::client
