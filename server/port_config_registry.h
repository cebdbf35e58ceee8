// The server's settings that outlive it, in the machine hive under
// "SOFTWARE\TESSOVAR\VEMO\2.0\Server": the configured ports (PortConfig\Ports),
// the disabled ones (PortConfig\Disabled Ports), their labels
// (PortConfig\Port Labels) and "Auto Server Shutdown". Each call opens the
// key, works and closes it again, so the store holds no state and needs no
// lock. Keys are created with the hive's own access (its owner and the
// access group), never open to every account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/hresult.h"

namespace vemo::server {

class PortConfigRegistry {
public:
    static constexpr const char* kServerKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server";
    static constexpr const char* kPortsKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig\\Ports";
    static constexpr const char* kDisabledPortsKey =
        "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig\\Disabled Ports";
    static constexpr const char* kPortLabelsKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig\\Port Labels";
    // Labels longer than this are not read back.
    static constexpr std::size_t kLabelRoom = 261;

    static HRESULT AddPort(const std::string& name);
    static HRESULT RemovePort(const std::string& name);
    static bool IsPortListed(const std::string& name);
    static HRESULT AddDisabledPort(const std::string& name);
    static HRESULT RemoveDisabledPort(const std::string& name);
    static bool IsPortDisabled(const std::string& name);
    static std::optional<std::string> GetPortLabel(const std::string& name);
    static HRESULT SetPortLabel(const std::string& name, const std::string& label);
    static bool IsAutoShutdownEnabled();
    static HRESULT SetAutoShutdown(bool enabled);

    // The value names of a list key; nothing when the key does not exist.
    static std::optional<std::vector<std::string>> ValueNames(const char* key);
    // Creates the key (or opens it when it exists).
    static HRESULT CreateKey(const char* key);
};

} // namespace vemo::server
