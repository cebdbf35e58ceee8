// The port map as the configuration reads it: port name -> device.
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "server/port_config.h"

namespace vemo::server {

void SerialDeviceMap::Read()
{
    std::map<std::string, std::string> ports;
    HKEY key = nullptr;
    // When the key cannot be opened, the empty map is swapped in, and Contains then answers false
    // for every name.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[261];
            BYTE data[261];
            DWORD nameLength = sizeof name;
            DWORD dataSize = sizeof data;
            DWORD type = 0;
            const LONG status = RegEnumValue(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
            // The index still advances, so one oversized value does not end the walk. Any other
            // status, including the end of the values, does.
            if (status == ERROR_MORE_DATA) {
                continue; // a value too long to be a port name
            }
            if (status != ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ) {
                continue;
            }
            // The data may or may not carry its terminating NUL, so the text is cut at the first
            // NUL found.
            std::string port(reinterpret_cast<const char*>(data), dataSize);
            if (const auto end = port.find('\0'); end != std::string::npos) {
                port.resize(end);
            }
            // The map is keyed by the port name (the value's data), with the value's name as the
            // device. emplace keeps the first device when a port is listed twice.
            ports.emplace(std::move(port), std::string(name, nameLength));
        }
        RegCloseKey(key);
    }
    // The map is built without the lock and swapped in whole, so Contains never sees a partly read
    // map.
    std::lock_guard guard(mutex_);
    ports_.swap(ports);
}

bool SerialDeviceMap::Contains(const std::string& portName) const
{
    std::lock_guard guard(mutex_);
    return ports_.count(portName) != 0;
}

} // namespace vemo::server
