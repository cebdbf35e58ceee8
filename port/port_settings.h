// The port's values under SOFTWARE\TESSOVAR\VEMO\PARAMS\PORT_SERVER: read
// from the machine's hive, then the user's (the user's wins), per port as
// "name_PORT"; written back to both hives. Each value's accepted range is
// applied where it is read. Thread-safe (every call is a short run of
// store reads or writes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemo::port {

inline constexpr const char* kPortServerKey = "SOFTWARE\\TESSOVAR\\VEMO\\PARAMS\\PORT_SERVER";

// The value `name` (per port when `portName` is given), or nothing when
// neither hive has it or the per-port name would pass 259 characters.
std::optional<std::uint32_t> readPortServerValue(const std::string& name, const std::string& portName = {});
// Writes the value as REG_DWORD into both hives, creating the key.
bool writePortServerValue(const std::string& name, const std::string& portName, std::uint32_t value);

// The accepted forms of the values, from what the store holds.
std::uint32_t clampReadsQueued(std::uint32_t value); // 0 -> 1, above 10 -> 10
std::uint32_t clampReadLimit(std::uint32_t value); // below 4096 -> 4096
std::uint32_t clampShutdownOption(std::uint32_t value); // 0..2, else 0
bool flagValue(std::uint32_t value); // 0 off, else on
std::uint32_t clampPollingInterval(std::uint32_t value); // 600..2000
std::uint32_t clampPollingTimeout(std::uint32_t value); // 400..3000
std::uint32_t clampPollingTries(std::uint32_t value); // 3..10

// The settings a port reads when it opens.
struct PortServerSettings {
    std::uint32_t readsQueued = 3;
    std::uint32_t readLimit = 8192;
    std::uint32_t shutdownOption = 0;
    bool powerResume = true;
    bool announceConfigChanges = true;
    std::uint32_t traceLevel = 0;

    static PortServerSettings read(const std::string& portName);
};

struct PollingParameters {
    std::uint32_t interval = 600;
    std::uint32_t timeout = 400;
    std::uint32_t tries = 3;

    // The three global values, the given defaults where missing, clamped.
    static PollingParameters read(std::uint32_t interval, std::uint32_t timeout, std::uint32_t tries);
};

} // namespace vemo::port
