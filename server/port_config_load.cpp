// The load of the Ports key: the configured ports at the start, the ports
// another process adds later, and the start of the loaded records.
#include <algorithm>
#include <set>

#include "platform/log.h"
#include "platform/serial/port_inventory.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/port_config.h"
#include "server/port_config_registry.h"
#include "server/server_trace.h"

namespace vemo::server {

std::vector<std::string> defaultPortNames(const std::vector<platform::InventoryPort>& inventory)
{
    std::vector<std::string> names;
    for (const auto& port : inventory) {
        // Only ports numbered 1 or 2 qualify, and each must be of kPortsClass and not on a USB
        // device. For example, number 1 plain, number 2 on USB and number 3 plain give only the
        // first port's name.
        const bool candidate = port.number == 1 || port.number == 2;
        if (candidate && port.deviceClass == platform::kPortsClass && !port.usbDevice) {
            names.push_back(port.name);
        }
    }
    return names;
}

namespace {

// The default ports of this machine now; none when its ports cannot be
// listed, since any of them might be a phone's.
std::vector<std::string> machineDefaultPorts()
{
    // An inventory error is logged and yields no defaults.
    auto inventory = platform::listPortInventory();
    if (!inventory) {
        VEMO_LOG_WARN("no default ports configured: %s", inventory.error().message().c_str());
        return {};
    }
    return defaultPortNames(*inventory);
}

} // namespace

HRESULT COrvelPortConfig::LoadConfiguration()
{
    // A missing Ports key is what marks a first start. An existing but empty key loads nothing and
    // creates no defaults.
    auto names = PortConfigRegistry::ValueNames(PortConfigRegistry::kPortsKey);
    if (!names) {
        // If the key cannot be created, E_FAIL is returned and no record is listed.
        if (FAILED(PortConfigRegistry::CreateKey(PortConfigRegistry::kPortsKey))) {
            return E_FAIL;
        }
        for (const auto& name : machineDefaultPorts()) {
            // Each default is written to the key first, so later starts find it listed. The
            // results of both calls are ignored, so one failing port does not stop the others.
            PortConfigRegistry::AddPort(name);
            SHORT id = 0;
            AddConfiguredPort(name, {}, kLoadedRate, &id);
        }
        return S_OK;
    }
    for (const auto& value : *names) {
        // A value the port map cannot parse is traced, cut to 64 characters, and skipped.
        const auto name = normalisePortName(value);
        if (!name) {
            TraceMessage("    ignoring configured port \"%.64s\": not a port name", value.c_str());
            continue;
        }
        SHORT id = 0;
        // Records are only listed here. Start later passes every id to startLoaded.
        AddConfiguredPort(*name, {}, kLoadedRate, &id);
    }
    return S_OK;
}

HRESULT COrvelPortConfig::AddConfiguredPort(const std::string& name, const std::string& label, LONG rate, SHORT* portId)
{
    Record record;
    record.rate = rate;
    record.name = name;
    // A port marked disabled in the settings is listed as Disabled; StartPort refuses it and
    // startLoaded does not queue it.
    if (PortConfigRegistry::IsPortDisabled(name)) {
        record.state = portConfigDisabled;
    }
    // A label given by the caller wins; otherwise the label stored under the port's name is read.
    if (!label.empty()) {
        record.label = label;
    } else {
        record.label = PortConfigRegistry::GetPortLabel(name);
    }
    if (const HRESULT hr = listNewRecord(std::move(record), portId); FAILED(hr)) {
        return hr;
    }
    // The event is sent only after the record is in the table, carrying its new id.
    event(serverEventUpdateListPortConfigs, *portId);
    return S_OK;
}

void COrvelPortConfig::LoadNewPorts()
{
    const auto names = PortConfigRegistry::ValueNames(PortConfigRegistry::kPortsKey);
    // With no Ports key there is nothing to add.
    if (!names) {
        return;
    }
    std::set<SHORT> loaded;
    for (const auto& value : *names) {
        const auto name = normalisePortName(value);
        if (!name) {
            continue;
        }
        {
            platform::CriticalSectionLock lock(tableLock_);
            // The match is by folded name and ignores state, so a configured port, even a disabled
            // or waiting one, is never listed twice.
            const bool known = std::any_of(records_.begin(), records_.end(),
                [&](const auto& entry) { return entry.second.name == *name; });
            if (known) {
                continue;
            }
        }
        SHORT id = 0;
        // Only records that were actually listed are started; a failed add is skipped quietly.
        if (SUCCEEDED(AddConfiguredPort(*name, {}, kLoadedRate, &id))) {
            TraceMessage("    configured port %s added by the settings", name->c_str());
            loaded.insert(id);
        }
    }
    startLoaded(loaded);
}

// Starts the given records whose device is present; the others wait.
void COrvelPortConfig::startLoaded(const std::set<SHORT>& ids)
{
    bool queued = false;
    for (const SHORT id : ids) {
        const auto record = copyOf(id);
        if (!record) {
            continue;
        }
        // Only ports the last read map lists are tried, and StartPort may still fail, for example
        // on a busy device.
        if (deviceMap_.Contains(record->name) && SUCCEEDED(StartPort(id))) {
            continue;
        }
        // A device that is not there yet, or that could not be opened now,
        // is waited for.
        const auto now = copyOf(id);
        // The record is read again because StartPort may have changed it. A disabled or pending
        // record is left alone and not queued; any other non-running state waits.
        if (now && now->state != portConfigRunning && now->state != portConfigPendingDisable
            && now->state != portConfigDisabled) {
            setState(id, portConfigWaitForPort);
            queueWaiting(id);
            queued = true;
        }
    }
    // One recheck signal for the whole batch wakes the watcher to look at the queue.
    if (queued) {
        recheck_.set();
    }
}

} // namespace vemo::server
