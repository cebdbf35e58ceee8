// Reads and writes of the records: ids, names, class name, label, rate,
// count and state.
#include <memory>
#include <vector>

#include "com/bstr.h"
#include "com/enumerator.h"
#include "com/out_value.h"
#include "platform/ascii_case.h"
#include "server/port_config.h"
#include "server/port_config_names.h"
#include "server/port_config_registry.h"

namespace vemo::server {

// Checks the out pointer before any lookup, then hands field a copy of the record from copyOf. An
// unknown id gives E_FAIL and leaves *out as it was. The getters below differ only in the field
// lambda, which picks or converts one member.
template <class Out, class Field> HRESULT COrvelPortConfig::readRecord(SHORT portId, Out* out, Field field)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    const auto record = copyOf(portId);
    if (!record) {
        return E_FAIL;
    }
    *out = field(*record);
    return S_OK;
}

HRESULT COrvelPortConfig::GetPortIds(IEnumOrvelHandles** ppHandles, SHORT* pNumReturned)
{
    if (ppHandles == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    // The ids are gathered under tableLock_ and the enumerator is built after the lock is
    // released, so it walks a snapshot that later adds or removes do not change. *pNumReturned is
    // the size of that same snapshot.
    std::vector<SHORT> ids;
    {
        platform::CriticalSectionLock lock(tableLock_);
        for (const auto& [id, record] : records_) {
            ids.push_back(id);
        }
    }
    *pNumReturned = static_cast<SHORT>(ids.size());
    return com::makeSnapshotEnumerator<IEnumOrvelHandles, SHORT, com::ValueCopy<SHORT>>(std::move(ids), ppHandles);
}

HRESULT COrvelPortConfig::GetPortNames(enPortStateType StateType, IEnumOrvelNames** ppPortNames)
{
    if (ppPortNames == nullptr) {
        return E_POINTER;
    }
    // Names come from the registry lists, not from records_. ALL_PORTS reads the Ports key,
    // DISABLED_PORTS reads the Disabled Ports key, and any other type is refused.
    const char* key = nullptr;
    if (StateType == ALL_PORTS) {
        key = PortConfigRegistry::kPortsKey;
    } else if (StateType == DISABLED_PORTS) {
        key = PortConfigRegistry::kDisabledPortsKey;
    } else {
        return E_FAIL;
    }
    // A missing list key yields an empty enumerator with S_OK rather than a failure.
    auto names = PortConfigRegistry::ValueNames(key).value_or(std::vector<std::string>{});
    return com::makeEnumerator<IEnumOrvelNames, BSTR, com::BstrCopy>(std::make_shared<const std::vector<std::string>>(
                                                                         std::move(names)),
        ppPortNames);
}

HRESULT COrvelPortConfig::GetPortClassName(SHORT, BSTR* pClassName)
{
    // The port id is ignored, so every port reports the same class name.
    return com::makeOut(pClassName, [] { return com::Bstr(kPortClass).detach(); });
}

HRESULT COrvelPortConfig::GetPortLabel(SHORT PortId, BSTR* pLabel)
{
    return readRecord(PortId, pLabel,
        [](const Record& record) { return record.label ? com::Bstr(*record.label).detach() : nullptr; });
}

HRESULT COrvelPortConfig::GetPortName(SHORT PortId, BSTR* pName)
{
    return readRecord(PortId, pName, [](const Record& record) { return com::Bstr(record.name).detach(); });
}

HRESULT COrvelPortConfig::GetPortRate(SHORT PortId, LONG* pPortRate)
{
    return readRecord(PortId, pPortRate, [](const Record& record) { return record.rate; });
}

HRESULT COrvelPortConfig::GetPortIdByPortName(BSTR bstrName, SHORT* pID)
{
    if (pID == nullptr) {
        return E_POINTER;
    }
    // Both sides are upper-cased in ASCII, so "com3" finds a record named "COM3". The first match
    // in records_ order wins.
    const std::string wanted = platform::upperAscii(com::bstrView(bstrName));
    platform::CriticalSectionLock lock(tableLock_);
    for (const auto& [id, record] : records_) {
        if (platform::upperAscii(record.name) == wanted) {
            *pID = id;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT COrvelPortConfig::SetPortRate(SHORT PortId, LONG PortRate)
{
    platform::CriticalSectionLock lock(tableLock_);
    Record* record = find(PortId);
    if (record == nullptr) {
        return E_FAIL;
    }
    // Only the in-memory record changes; nothing here writes the rate to the registry.
    record->rate = PortRate;
    return S_OK;
}

HRESULT COrvelPortConfig::SetPortLabel(SHORT PortId, BSTR Label)
{
    std::string name;
    {
        platform::CriticalSectionLock lock(tableLock_);
        Record* record = find(PortId);
        if (record == nullptr) {
            return E_FAIL;
        }
        record->label = std::string(com::bstrView(Label));
        // The name is copied while the lock is held so that the registry write and the event below
        // run after the lock is released.
        name = record->name;
    }
    PortConfigRegistry::SetPortLabel(name, std::string(com::bstrView(Label)));
    event(serverEventUpdatePortStatus, PortId);
    return S_OK;
}

HRESULT COrvelPortConfig::get_Count(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    platform::CriticalSectionLock lock(tableLock_);
    *pVal = static_cast<SHORT>(records_.size());
    return S_OK;
}

HRESULT COrvelPortConfig::get_status(SHORT PortId, enPortConfigStatus* pVal)
{
    return readRecord(PortId, pVal, [](const Record& record) { return record.state; });
}

} // namespace vemo::server
