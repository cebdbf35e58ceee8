/*
 * Works out why the phone server may not serve a port a run named, checking in turn the port map,
 * the served-ports list and the disabled-ports list in the machine hive. It returns the first
 * problem found, followed by the shell commands that correct it. A port text that is not a number
 * of the map gives no lines.
 */
#include "pimo/frontend/pimo_port_advice.h"

#include <optional>

#include "platform/registry/registry_key.h"
#include "platform/serial/port_map.h"

namespace vemo::pimo {

namespace {

// The number of a port text of decimal digits alone, within the map's range.
std::optional<int> mapNumber(const std::string& port)
{
    // The digit and length test comes before std::stoi, so the conversion cannot throw or
    // overflow: "05" gives 5, while "", "5a" and "1234" give nothing.
    if (port.empty() || port.size() > 3 || port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int number = std::stoi(port);
    if (number < platform::PortMap::kFirstPort || number > platform::PortMap::kLastPort) {
        return std::nullopt;
    }
    return number;
}

// The machine hive's `key` holds a value `name` (the server reads its
// lists by their value names).
bool listed(const char* key, const std::string& name)
{
    platform::UniqueHKey opened;
    // Only the value's presence is asked for, not its type or data; a key that cannot be opened
    // counts as not listing the name.
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS
        && RegQueryValueEx(opened.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string quotedKey(const char* key)
{
    return std::string("'HKLM\\") + key + "'";
}

} // namespace

std::vector<std::string> UnservedPortLines(const std::string& port)
{
    const std::optional<int> number = mapNumber(port);
    if (!number) {
        return {};
    }
    const std::string name = platform::PortMap::portName(*number);
    // Built once because both the missing-map case and the unserved case end with this command.
    const std::string serve = "vemo-reg set " + quotedKey(kServedPortsKey) + " " + name + " dword 0";
    if (!platform::PortMap::devicePath(*number)) {
        return {"pimo: " + name + " is not in the port map (vemo-ports list shows it); add its device, then serve it:",
            "vemo-ports register /dev/DEVICE " + std::to_string(*number), serve};
    }
    // The order of the checks matters: a port that is neither served nor disabled-listed reports
    // only that it is unserved, and the disabled list is read only for served ports.
    if (!listed(kServedPortsKey, name)) {
        return {"pimo: " + name + " is in the port map but not served by the phone server; serve it:", serve};
    }
    if (listed(kDisabledPortsKey, name)) {
        return {"pimo: " + name
                + " is in the port map but disabled in the phone server; enable it for the server's "
                  "next start:",
            "vemo-reg delete " + quotedKey(kDisabledPortsKey) + " " + name};
    }
    // All three checks passed, so there is nothing to advise.
    return {};
}

} // namespace vemo::pimo
