// The port configuration object: the texts and names of ports, construction,
// the record table's helpers, and the component's start and stop.
#include "server/port_config.h"

#include <set>
#include <vector>

#include "interfaces/server_classes.h"
#include "platform/ascii_case.h"
#include "platform/serial/port_map.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/port_config_names.h"
#include "server/server_trace.h"

namespace vemo::server {

// Each of the five states maps to its enumerator's name. Any other LONG gets the UNKNOWN text
// rather than null, so every result can go straight into a trace format string.
const char* portConfigStatusText(LONG status)
{
    switch (status) {
    case portConfigStopped: return "portConfigStopped";
    case portConfigRunning: return "portConfigRunning";
    case portConfigPendingDisable: return "portConfigPendingDisable";
    case portConfigDisabled: return "portConfigDisabled";
    case portConfigWaitForPort: return "portConfigWaitForPort";
    default: return "portConfigUNKNOWN";
    }
}

std::optional<std::string> normalisePortName(std::string_view name)
{
    // The name is folded to capitals before the parser sees it. "com3" and "COM3" therefore give
    // one stored name, which is what records, the settings calls and the device map lookups all
    // compare against.
    std::string folded = platform::upperAscii(name);
    if (!platform::PortMap::parsePortName(folded)) {
        return std::nullopt;
    }
    return folded;
}

COrvelPortConfig::COrvelPortConfig(COrvelServer& server, PortConfigOptions options)
    : CComponentBase({&CLSID_OrvelPortConfig, accServer})
    , server_(server)
    , options_(options)
{
}

HRESULT COrvelPortConfig::FinalConstruct()
{
    TraceMessage("    FinalConstruct ServerListPortConfigs");
    return S_OK;
}

void COrvelPortConfig::FinalRelease()
{
    // The watch thread is signalled and joined with the same bound Stop uses. When Stop already
    // joined it and reset watcher_, nothing is waited for here.
    if (watcher_) {
        stop_.set();
        watcher_->join(options_.watcherBound);
    }
    TraceMessage("    FinalRelease ServerListPortConfigs");
}

COrvelPortConfig::Record* COrvelPortConfig::find(SHORT portId)
{
    // Every caller shown holds tableLock_. The returned pointer points into records_ and may be
    // used only while that lock is held and the entry is not erased.
    const auto found = records_.find(portId);
    return found != records_.end() ? &found->second : nullptr;
}

std::optional<COrvelPortConfig::Record> COrvelPortConfig::copyOf(SHORT portId)
{
    // The copy is taken under the lock, so callers can read name and state after releasing it
    // while other threads change or erase the record.
    platform::CriticalSectionLock lock(tableLock_);
    if (const Record* record = find(portId)) {
        return *record;
    }
    return std::nullopt;
}

HRESULT COrvelPortConfig::listNewRecord(Record record, SHORT* portId)
{
    const auto factory = server_.factory();
    if (!factory) {
        return E_FAIL;
    }
    // The id reaches the caller before the range check, so on E_FAIL *portId holds the rejected
    // value, for example 0.
    record.portId = factory->NextPortId();
    *portId = record.portId;
    if (record.portId < 1) {
        return E_FAIL;
    }
    // The factory is asked outside the table lock; the lock covers only the insert.
    platform::CriticalSectionLock lock(tableLock_);
    records_.emplace(record.portId, std::move(record));
    return S_OK;
}

void COrvelPortConfig::setState(SHORT portId, enPortConfigStatus state)
{
    platform::CriticalSectionLock lock(tableLock_);
    // An unknown id is ignored, so a call that comes after Remove changes nothing.
    if (Record* record = find(portId)) {
        record->state = state;
    }
}

void COrvelPortConfig::event(enServerEvent event, SHORT portId)
{
    // Every list and port status notification in these files goes out through this one call.
    server_.RequestEvent(event, portId, 0);
}

HRESULT COrvelPortConfig::Start()
{
    // The port map is read before the loaded records start, so startLoaded's Contains checks see
    // the current devices.
    deviceMap_.Read();
    startWatcher();
    TraceMessage("Starting ListPortConfigs");
    // Ids are copied under the lock and started after it is released, since starting a port calls
    // other components.
    std::set<SHORT> ids;
    {
        platform::CriticalSectionLock lock(tableLock_);
        for (const auto& [id, record] : records_) {
            ids.insert(id);
        }
    }
    startLoaded(ids);
    return S_OK;
}

HRESULT COrvelPortConfig::Stop()
{
    if (watcher_) {
        stop_.set();
        // watcher_ is reset only when the join ends within watcherBound; a thread still running
        // keeps its object.
        if (watcher_->join(options_.watcherBound)) {
            watcher_.reset();
        }
    }
    TraceMessage("Stopping ListPortConfigs");
    std::vector<SHORT> ids;
    {
        platform::CriticalSectionLock lock(tableLock_);
        for (const auto& [id, record] : records_) {
            ids.push_back(id);
        }
    }
    // StopPort returns S_OK without work for records that are neither running nor pending disable,
    // so every record can be passed.
    for (const SHORT id : ids) {
        StopPort(id);
    }
    return S_OK;
}

HRESULT COrvelPortConfig::GetThreadSnapshot(IUnknown** pUnkSnapshot)
{
    // A non-null pointer gets E_NOTIMPL, and *pUnkSnapshot is left untouched.
    return pUnkSnapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

} // namespace vemo::server
