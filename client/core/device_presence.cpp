#include "client/core/device_presence.h"

#include <filesystem>
#include <system_error>

#include "platform/serial/port_map.h"

namespace vemo::client {

std::string missingDeviceReason(std::string_view port)
{
    const auto path = platform::PortMap::devicePath(port);
    if (!path) {
        return path.error().message();
    }
    std::error_code error;
    if (std::filesystem::exists(*path, error)) {
        return std::string();
    }
    // A failed look says why; a device node that is simply missing has no
    // error of its own.
    return *path + ": " + (error ? error : std::make_error_code(std::errc::no_such_file_or_directory)).message();
}

} // namespace vemo::client
