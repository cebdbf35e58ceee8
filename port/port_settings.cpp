/*
 * Reads and writes per-port numeric settings under kPortServerKey in both the machine and the
 * current-user hives, and bounds each value it reads. A per-port value is named by appending an
 * underscore and the port name to the base name. On reads, the user's value overrides the
 * machine's. PortServerSettings::read and PollingParameters::read combine these reads with
 * defaults and clamps.
 */
#include "port/port_settings.h"

#include <algorithm>

#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"

namespace vemo::port {
namespace {

std::optional<std::string> valueName(const std::string& name, const std::string& portName)
{
    // An empty port name selects the shared base value.
    if (portName.empty()) {
        return name;
    }
    std::string full = name + "_" + portName;
    // Names longer than 259 characters are refused: reads then return nothing and writes fail. For
    // example, "read_limit" with "COM3" gives "read_limit_COM3", 15 characters.
    if (full.size() > 259) {
        return std::nullopt;
    }
    return full;
}

// Any four bytes count, whatever type they were stored as.
std::optional<std::uint32_t> readFrom(HKEY hive, const std::string& name)
{
    return platform::regGetDwordIn(hive, kPortServerKey, name.c_str(), platform::DwordType::Any);
}

} // namespace

std::optional<std::uint32_t> readPortServerValue(const std::string& name, const std::string& portName)
{
    const auto full = valueName(name, portName);
    if (!full) {
        return std::nullopt;
    }
    auto value = readFrom(HKEY_LOCAL_MACHINE, *full);
    // The user hive is read second and replaces the machine value only when it holds one. With
    // neither present the result is empty, and the caller's default applies.
    if (const auto user = readFrom(HKEY_CURRENT_USER, *full)) {
        value = user;
    }
    return value;
}

bool writePortServerValue(const std::string& name, const std::string& portName, std::uint32_t value)
{
    const auto full = valueName(name, portName);
    if (!full) {
        return false;
    }
    // The write counts as done only if both hives took the value; a failure in the first hive
    // still lets the second hive be written.
    bool written = true;
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(hive, kPortServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                nullptr)
            != ERROR_SUCCESS) {
            written = false;
            continue;
        }
        const DWORD data = value;
        // written sits after the && so that RegSetValueEx runs even when an earlier hive failed.
        written = RegSetValueEx(key, full->c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data)
                == ERROR_SUCCESS
            && written;
        RegCloseKey(key);
    }
    return written;
}

std::uint32_t clampReadsQueued(std::uint32_t value)
{
    // For example, 0 becomes 1 and 25 becomes 10.
    return std::clamp<std::uint32_t>(value, 1, 10);
}

std::uint32_t clampReadLimit(std::uint32_t value)
{
    // Only a lower bound applies: values under 4096 become 4096, and larger ones stay as they are.
    return std::max<std::uint32_t>(value, 4096);
}

std::uint32_t clampShutdownOption(std::uint32_t value)
{
    // Options above 2 fall back to 0 rather than to the nearest allowed value.
    return value <= 2 ? value : 0;
}

bool flagValue(std::uint32_t value)
{
    return value != 0;
}

std::uint32_t clampPollingInterval(std::uint32_t value)
{
    // For example, 100 becomes 600 and 5000 becomes 2000.
    return std::clamp<std::uint32_t>(value, 600, 2000);
}

std::uint32_t clampPollingTimeout(std::uint32_t value)
{
    return std::clamp<std::uint32_t>(value, 400, 3000);
}

std::uint32_t clampPollingTries(std::uint32_t value)
{
    return std::clamp<std::uint32_t>(value, 3, 10);
}

PortServerSettings PortServerSettings::read(const std::string& portName)
{
    PortServerSettings settings;
    // reads_queued and announce_msg_cfg_chg are read without the port name, so one value serves
    // every port.
    settings.readsQueued = clampReadsQueued(readPortServerValue("reads_queued").value_or(3));
    settings.readLimit = clampReadLimit(readPortServerValue("read_limit", portName).value_or(8192));
    settings.shutdownOption = clampShutdownOption(readPortServerValue("shdwn_option", portName).value_or(0));
    settings.powerResume = flagValue(readPortServerValue("power_resume", portName).value_or(1));
    settings.announceConfigChanges = flagValue(readPortServerValue("announce_msg_cfg_chg").value_or(1));
    // trace_level is the only value taken without bounds.
    settings.traceLevel = readPortServerValue("trace_level", portName).value_or(0);
    return settings;
}

PollingParameters PollingParameters::read(std::uint32_t interval, std::uint32_t timeout, std::uint32_t tries)
{
    PollingParameters parameters;
    // The caller's arguments serve only as defaults when no value is stored. Either way the result
    // is clamped, so a default interval of 500 becomes 600.
    parameters.interval = clampPollingInterval(readPortServerValue("polling_timer_interval_mS").value_or(interval));
    parameters.timeout = clampPollingTimeout(readPortServerValue("polling_timeout_mS").value_or(timeout));
    parameters.tries = clampPollingTries(readPortServerValue("polling_max_tries").value_or(tries));
    return parameters;
}

} // namespace vemo::port
