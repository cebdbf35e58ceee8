#include "server/port_config.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "com/bstr.h"
#include "com/enumerator.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/port_config_registry.h"
#include "server/server_ids.h"
#include "server/server_trace.h"

namespace vemo::server {
namespace {

constexpr const char* kPortClass = "Tessovar.OrvelSerialPort.1";
constexpr const char* kPhoneClass = "Tessovar.OrvelPhone.1";

struct NameCopy {
    static HRESULT copy(BSTR* to, const std::string& from)
    {
        *to = com::Bstr(from).detach();
        return *to != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void release(BSTR* item)
    {
        SysFreeString(*item);
        *item = nullptr;
    }
};

std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

} // namespace

const char* portConfigStatusText(LONG status)
{
    switch (status) {
    case portConfigStopped:
        return "portConfigStopped";
    case portConfigRunning:
        return "portConfigRunning";
    case portConfigPendingDisable:
        return "portConfigPendingDisable";
    case portConfigDisabled:
        return "portConfigDisabled";
    case portConfigWaitForPort:
        return "portConfigWaitForPort";
    default:
        return "portConfigUNKNOWN";
    }
}

std::optional<std::string> normalisePortName(std::string_view name)
{
    std::string folded = upper(name);
    if (!platform::PortMap::parsePortName(folded)) {
        return std::nullopt;
    }
    return folded;
}

// ------------------------------------------------------------ device map

void SerialDeviceMap::Read()
{
    std::map<std::string, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[261];
            BYTE data[261];
            DWORD nameLength = sizeof name;
            DWORD dataSize = sizeof data;
            DWORD type = 0;
            const LONG status = RegEnumValue(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
            if (status == ERROR_MORE_DATA) {
                continue; // a value too long to be a port name
            }
            if (status != ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ) {
                continue;
            }
            std::string port(reinterpret_cast<const char*>(data), dataSize);
            if (const auto end = port.find('\0'); end != std::string::npos) {
                port.resize(end);
            }
            ports.emplace(std::move(port), std::string(name, nameLength));
        }
        RegCloseKey(key);
    }
    std::lock_guard guard(mutex_);
    ports_.swap(ports);
}

bool SerialDeviceMap::Contains(const std::string& portName) const
{
    std::lock_guard guard(mutex_);
    return ports_.count(portName) != 0;
}

// ---------------------------------------------------------------- object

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
    if (watcher_) {
        stop_.set();
        watcher_->join(options_.watcherBound);
    }
    TraceMessage("    FinalRelease ServerListPortConfigs");
}

COrvelPortConfig::Record* COrvelPortConfig::find(SHORT portId)
{
    const auto found = records_.find(portId);
    return found != records_.end() ? &found->second : nullptr;
}

std::optional<COrvelPortConfig::Record> COrvelPortConfig::copyOf(SHORT portId)
{
    platform::CriticalSectionLock lock(tableLock_);
    if (const Record* record = find(portId)) {
        return *record;
    }
    return std::nullopt;
}

void COrvelPortConfig::setState(SHORT portId, enPortConfigStatus state)
{
    platform::CriticalSectionLock lock(tableLock_);
    if (Record* record = find(portId)) {
        record->state = state;
    }
}

void COrvelPortConfig::event(enServerEvent event, SHORT portId) { server_.RequestEvent(event, portId, 0); }

// ------------------------------------------------------------------ load

HRESULT COrvelPortConfig::LoadConfiguration()
{
    auto names = PortConfigRegistry::ValueNames(PortConfigRegistry::kPortsKey);
    if (!names) {
        if (FAILED(PortConfigRegistry::CreateKey(PortConfigRegistry::kPortsKey))) {
            return E_FAIL;
        }
        for (const char* name : {"COM1", "COM2"}) {
            PortConfigRegistry::AddPort(name);
            SHORT id = 0;
            AddConfiguredPort(name, {}, kLoadedRate, &id);
        }
        return S_OK;
    }
    for (const auto& value : *names) {
        const auto name = normalisePortName(value);
        if (!name) {
            TraceMessage("    ignoring configured port \"%.64s\": not a port name", value.c_str());
            continue;
        }
        SHORT id = 0;
        AddConfiguredPort(*name, {}, kLoadedRate, &id);
    }
    return S_OK;
}

HRESULT COrvelPortConfig::AddConfiguredPort(const std::string& name, const std::string& label, LONG rate,
    SHORT* portId)
{
    const auto factory = server_.factory();
    if (!factory) {
        return E_FAIL;
    }
    Record record;
    record.portId = factory->NextPortId();
    record.rate = rate;
    record.name = name;
    if (PortConfigRegistry::IsPortDisabled(name)) {
        record.state = portConfigDisabled;
    }
    if (!label.empty()) {
        record.label = label;
    } else {
        record.label = PortConfigRegistry::GetPortLabel(name);
    }
    *portId = record.portId;
    if (record.portId < 1) {
        return E_FAIL;
    }
    {
        platform::CriticalSectionLock lock(tableLock_);
        records_.emplace(record.portId, std::move(record));
    }
    event(serverEventUpdateListPortConfigs, *portId);
    return S_OK;
}

void COrvelPortConfig::LoadNewPorts()
{
    const auto names = PortConfigRegistry::ValueNames(PortConfigRegistry::kPortsKey);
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
            const bool known = std::any_of(
                records_.begin(), records_.end(), [&](const auto& entry) { return entry.second.name == *name; });
            if (known) {
                continue;
            }
        }
        SHORT id = 0;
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
        if (deviceMap_.Contains(record->name) && SUCCEEDED(StartPort(id))) {
            continue;
        }
        // A device that is not there yet, or that could not be opened now,
        // is waited for.
        const auto now = copyOf(id);
        if (now && now->state != portConfigRunning && now->state != portConfigPendingDisable
            && now->state != portConfigDisabled) {
            setState(id, portConfigWaitForPort);
            queueWaiting(id);
            queued = true;
        }
    }
    if (queued) {
        recheck_.set();
    }
}

// ------------------------------------------------------------ start, stop

HRESULT COrvelPortConfig::Start()
{
    deviceMap_.Read();
    startWatcher();
    TraceMessage("Starting ListPortConfigs");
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
    for (const SHORT id : ids) {
        StopPort(id);
    }
    return S_OK;
}

HRESULT COrvelPortConfig::GetThreadSnapshot(IUnknown** pUnkSnapshot)
{
    return pUnkSnapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

// ------------------------------------------------------------- the ports

HRESULT COrvelPortConfig::StartPort(SHORT PortId)
{
    std::lock_guard operations(portOperations_);
    std::string name;
    LONG rate = 0;
    {
        platform::CriticalSectionLock lock(tableLock_);
        Record* record = find(PortId);
        if (record == nullptr) {
            return E_FAIL;
        }
        if (record->state == portConfigPendingDisable && record->portObject != 0) {
            record->state = portConfigRunning;
            return S_OK;
        }
        if (record->state == portConfigPendingDisable || record->state == portConfigDisabled) {
            return E_FAIL;
        }
        // A running record keeps its port: a second one could not open the
        // device and would take the record's port object id.
        if (record->state == portConfigRunning) {
            return S_OK;
        }
        name = record->name;
        rate = record->rate;
    }
    TraceMessage("Starting port %04li at physical port %s", static_cast<long>(PortId), name.c_str());
    const auto factory = server_.factory();
    if (!factory) {
        return E_FAIL;
    }
    SHORT portObject = 0;
    com::ComPtr<IOrvelComponent> port;
    if (FAILED(factory->CreateComponent(com::Bstr(kPortClass).get(), PortId, &portObject, port.GetAddressOf()))
        || !port) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPort> portInterface;
    if (FAILED(port.As(&portInterface))) {
        factory->RemoveComponent(portObject);
        return E_FAIL;
    }
    portInterface->put_PortRate(rate);
    if (FAILED(portInterface->PortOpen(com::Bstr(name).get()))) {
        TraceMessage("    ** couldn't start port");
        portInterface.Reset();
        port.Reset();
        factory->RemoveComponent(portObject);
        return E_FAIL;
    }
    SHORT phoneObject = 0;
    com::ComPtr<IOrvelComponent> phone;
    HRESULT hr = factory->CreateComponent(com::Bstr(kPhoneClass).get(), PortId, &phoneObject, phone.GetAddressOf());
    if (SUCCEEDED(hr) && phone) {
        com::ComPtr<IOrvelPhone> phoneInterface;
        hr = phone.As(&phoneInterface);
        if (SUCCEEDED(hr)) {
            hr = phoneInterface->ConnectToPort(port.Get());
        }
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        phone.Reset();
        portInterface->PortClose();
        portInterface.Reset();
        port.Reset();
        if (phoneObject != 0) {
            factory->RemoveComponent(phoneObject);
        }
        factory->RemoveComponent(portObject);
        return E_FAIL;
    }
    {
        platform::CriticalSectionLock lock(tableLock_);
        if (Record* record = find(PortId)) {
            record->portObject = portObject;
            record->phoneObject = phoneObject;
            record->state = portConfigRunning;
        }
    }
    event(serverEventUpdatePortStatus, PortId);
    return S_OK;
}

HRESULT COrvelPortConfig::StopPort(SHORT PortId)
{
    std::lock_guard operations(portOperations_);
    std::string name;
    SHORT portObject = 0;
    SHORT phoneObject = 0;
    {
        platform::CriticalSectionLock lock(tableLock_);
        Record* record = find(PortId);
        if (record == nullptr) {
            return E_FAIL;
        }
        name = record->name;
        if (record->state != portConfigRunning && record->state != portConfigPendingDisable) {
            TraceMessage("Stopping port %04li at physical port %s", static_cast<long>(PortId), name.c_str());
            return S_OK;
        }
        record->state = portConfigStopped;
        portObject = std::exchange(record->portObject, 0);
        phoneObject = std::exchange(record->phoneObject, 0);
    }
    TraceMessage("Stopping port %04li at physical port %s", static_cast<long>(PortId), name.c_str());
    event(serverEventUpdatePortStatus, PortId);
    try {
        const auto resources = server_.resources();
        com::ComPtr<IOrvelPort> port;
        com::ComPtr<IOrvelPhone> phone;
        if (resources) {
            resources->GetPortByPortId(PortId, port.GetAddressOf());
            resources->GetPhoneByPortId(PortId, phone.GetAddressOf());
        }
        com::ComPtr<IOrvelComponent> portComponent;
        com::ComPtr<IOrvelComponent> phoneComponent;
        if (port && phone && SUCCEEDED(port.As(&portComponent)) && SUCCEEDED(phone.As(&phoneComponent))) {
            // The port closes while the phone still hears it: the requests
            // it drops go back to their requesters through the phone.
            port->PortClose();
            if (FAILED(phone->DisconnectFromPort())) {
                TraceCode(kTracePhoneDisconnectFailed);
            }
            portComponent->Stop();
            phoneComponent->Stop();
        }
        phone.Reset();
        port.Reset();
        phoneComponent.Reset();
        portComponent.Reset();
        if (const auto factory = server_.factory()) {
            if (phoneObject != 0) {
                factory->RemoveComponent(phoneObject);
            }
            if (portObject != 0) {
                factory->RemoveComponent(portObject);
            }
        }
    } catch (...) {
        TraceCode(kTracePortStopException);
    }
    return S_OK;
}

HRESULT COrvelPortConfig::Add(BSTR bstrPortName, BSTR bstrLabel, LONG PortRate, SHORT* PortId)
{
    if (PortId == nullptr) {
        return E_POINTER;
    }
    // Only port map names: anything else could name a device path.
    const auto name = normalisePortName(com::bstrView(bstrPortName));
    if (!name) {
        return E_INVALIDARG;
    }
    SHORT existing = 0;
    if (SUCCEEDED(GetPortIdByPortName(bstrPortName, &existing))) {
        return E_FAIL;
    }
    const auto factory = server_.factory();
    if (!factory) {
        return E_FAIL;
    }
    Record record;
    record.portId = factory->NextPortId();
    record.rate = PortRate;
    record.name = *name;
    *PortId = record.portId;
    if (record.portId < 1) {
        return E_FAIL;
    }
    const SHORT id = record.portId;
    {
        platform::CriticalSectionLock lock(tableLock_);
        records_.emplace(id, std::move(record));
    }
    SetPortLabel(id, bstrLabel);
    if (const HRESULT hr = StartPort(id); FAILED(hr)) {
        platform::CriticalSectionLock lock(tableLock_);
        records_.erase(id);
        return hr;
    }
    if (!PortConfigRegistry::IsPortListed(*name)) {
        PortConfigRegistry::AddPort(*name);
    }
    event(serverEventUpdateListPortConfigs, id);
    return S_OK;
}

HRESULT COrvelPortConfig::Remove(SHORT PortId)
{
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    PortConfigRegistry::RemovePort(record->name);
    PortConfigRegistry::RemoveDisabledPort(record->name);
    if (record->state == portConfigWaitForPort) {
        unqueue(PortId);
    } else if (record->state == portConfigRunning) {
        setState(PortId, portConfigPendingDisable);
        event(serverEventUpdateListPortConfigs, PortId);
        if (const auto resources = server_.resources()) {
            com::ComPtr<IOrvelPhone> phone;
            if (SUCCEEDED(resources->GetPhoneByPortId(PortId, phone.GetAddressOf())) && phone) {
                phone->put_PhoneMode(modeDataServices);
            }
        }
        if (const HRESULT hr = StopPort(PortId); FAILED(hr)) {
            return hr;
        }
    }
    {
        platform::CriticalSectionLock lock(tableLock_);
        records_.erase(PortId);
    }
    event(serverEventUpdateListPortConfigs, PortId);
    return S_OK;
}

HRESULT COrvelPortConfig::Enable(SHORT PortId)
{
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    if (record->state == portConfigRunning) {
        return S_OK;
    }
    if (PortConfigRegistry::IsPortDisabled(record->name)) {
        PortConfigRegistry::RemoveDisabledPort(record->name);
    }
    if (!PortConfigRegistry::IsPortListed(record->name)) {
        PortConfigRegistry::AddPort(record->name);
    }
    if (deviceMap_.Contains(record->name)) {
        {
            platform::CriticalSectionLock lock(tableLock_);
            if (Record* current = find(PortId); current != nullptr && current->state == portConfigDisabled) {
                current->state = portConfigStopped;
            }
        }
        StartPort(PortId);
        event(serverEventUpdateListPortConfigs, PortId);
        const auto now = copyOf(PortId);
        return now && now->state == portConfigRunning ? S_OK : E_FAIL;
    }
    setState(PortId, portConfigWaitForPort);
    event(serverEventUpdateListPortConfigs, PortId);
    queueWaiting(PortId);
    recheck_.set();
    return S_OK;
}

HRESULT COrvelPortConfig::Disable(SHORT PortId)
{
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    if (record->state == portConfigPendingDisable || record->state == portConfigDisabled) {
        return S_OK;
    }
    PortConfigRegistry::AddDisabledPort(record->name);
    HRESULT result = S_OK;
    if (record->state == portConfigWaitForPort) {
        setState(PortId, portConfigDisabled);
        unqueue(PortId);
    } else {
        setState(PortId, portConfigPendingDisable);
        if (const auto resources = server_.resources()) {
            com::ComPtr<IOrvelPhone> phone;
            if (SUCCEEDED(resources->GetPhoneByPortId(PortId, phone.GetAddressOf())) && phone) {
                phone->put_PhoneMode(modeDataServices);
            }
        }
        result = StopPort(PortId);
        // A port that was not running stays stopped, not pending.
        platform::CriticalSectionLock lock(tableLock_);
        if (Record* current = find(PortId); current != nullptr && current->state == portConfigPendingDisable) {
            current->state = portConfigStopped;
        }
    }
    event(serverEventUpdateListPortConfigs, PortId);
    return result;
}

// ---------------------------------------------------------- record reads

HRESULT COrvelPortConfig::GetPortIds(IEnumOrvelHandles** ppHandles, SHORT* pNumReturned)
{
    if (ppHandles == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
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
    const char* key = nullptr;
    if (StateType == ALL_PORTS) {
        key = PortConfigRegistry::kPortsKey;
    } else if (StateType == DISABLED_PORTS) {
        key = PortConfigRegistry::kDisabledPortsKey;
    } else {
        return E_FAIL;
    }
    auto names = PortConfigRegistry::ValueNames(key).value_or(std::vector<std::string>{});
    return com::makeEnumerator<IEnumOrvelNames, BSTR, NameCopy>(
        std::make_shared<const std::vector<std::string>>(std::move(names)), ppPortNames);
}

HRESULT COrvelPortConfig::GetPortClassName(SHORT, BSTR* pClassName)
{
    if (pClassName == nullptr) {
        return E_POINTER;
    }
    *pClassName = com::Bstr(kPortClass).detach();
    return S_OK;
}

HRESULT COrvelPortConfig::GetPortLabel(SHORT PortId, BSTR* pLabel)
{
    if (pLabel == nullptr) {
        return E_POINTER;
    }
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    *pLabel = record->label ? com::Bstr(*record->label).detach() : nullptr;
    return S_OK;
}

HRESULT COrvelPortConfig::GetPortName(SHORT PortId, BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    *pName = com::Bstr(record->name).detach();
    return S_OK;
}

HRESULT COrvelPortConfig::GetPortRate(SHORT PortId, LONG* pPortRate)
{
    if (pPortRate == nullptr) {
        return E_POINTER;
    }
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    *pPortRate = record->rate;
    return S_OK;
}

HRESULT COrvelPortConfig::GetPortIdByPortName(BSTR bstrName, SHORT* pID)
{
    if (pID == nullptr) {
        return E_POINTER;
    }
    const std::string wanted = upper(com::bstrView(bstrName));
    platform::CriticalSectionLock lock(tableLock_);
    for (const auto& [id, record] : records_) {
        if (upper(record.name) == wanted) {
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
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    *pVal = record->state;
    return S_OK;
}

// ------------------------------------------------------------ forwarding

template <class Call>
HRESULT COrvelPortConfig::forward(SHORT portId, Call&& call)
{
    const auto record = copyOf(portId);
    if (!record) {
        return E_FAIL;
    }
    if (record->state != portConfigRunning) {
        return S_OK;
    }
    const auto resources = server_.resources();
    if (!resources) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPort> port;
    if (const HRESULT hr = resources->GetPortByPortId(portId, port.GetAddressOf()); FAILED(hr) || !port) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    com::ComPtr<IOrvelPort2> port2;
    if (const HRESULT hr = port.As(&port2); FAILED(hr)) {
        return hr;
    }
    return call(port2.Get());
}

HRESULT COrvelPortConfig::get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable)
{
    if (pEnable == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_CTSRTSFlowControl(pEnable); });
}

HRESULT COrvelPortConfig::put_CTSRTSFlowControl(SHORT PortId, LONG newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_CTSRTSFlowControl(newVal); });
}

HRESULT COrvelPortConfig::get_MobileDetection(SHORT PortId, mobileDetect* pMode)
{
    if (pMode == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_MobileDetection(pMode); });
}

HRESULT COrvelPortConfig::put_MobileDetection(SHORT PortId, mobileDetect newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_MobileDetection(newVal); });
}

HRESULT COrvelPortConfig::get_TraceCategory(SHORT PortId, LONG* pTrace)
{
    if (pTrace == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_TraceCategory(pTrace); });
}

HRESULT COrvelPortConfig::put_TraceCategory(SHORT PortId, LONG newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_TraceCategory(newVal); });
}

HRESULT COrvelPortConfig::get_PortShutdownOption(SHORT PortId, portShutdown* pOption)
{
    if (pOption == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_PortShutdownOption(pOption); });
}

HRESULT COrvelPortConfig::put_PortShutdownOption(SHORT PortId, portShutdown newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_PortShutdownOption(newVal); });
}

HRESULT COrvelPortConfig::SendStreamCloseLog(SHORT PortId)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->SendStreamCloseLog(); });
}

// ------------------------------------------------------ waiting, watcher

void COrvelPortConfig::queueWaiting(SHORT portId)
{
    std::lock_guard guard(queueMutex_);
    if (std::find(waiting_.begin(), waiting_.end(), portId) == waiting_.end()) {
        waiting_.push_back(portId);
    }
}

void COrvelPortConfig::unqueue(SHORT portId)
{
    std::lock_guard guard(queueMutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), portId), waiting_.end());
}

std::deque<SHORT> COrvelPortConfig::waiting() const
{
    std::lock_guard guard(queueMutex_);
    return waiting_;
}

bool COrvelPortConfig::watcherRunning() const { return watcherRunning_.load(); }

bool COrvelPortConfig::deviceListed(const std::string& name) const { return deviceMap_.Contains(name); }

// A running port whose device has left the port map (a phone unplugged)
// is stopped and waits for the device to come back.
void COrvelPortConfig::WaitForLostDevices()
{
    std::vector<SHORT> lost;
    {
        platform::CriticalSectionLock lock(tableLock_);
        for (const auto& [id, record] : records_) {
            if (record.state == portConfigRunning && !deviceMap_.Contains(record.name)) {
                lost.push_back(id);
            }
        }
    }
    for (const SHORT id : lost) {
        TraceMessage("    port %04li lost its device", static_cast<long>(id));
        StopPort(id);
        {
            platform::CriticalSectionLock lock(tableLock_);
            Record* record = find(id);
            if (record == nullptr || record->state != portConfigStopped) {
                continue;
            }
            record->state = portConfigWaitForPort;
        }
        event(serverEventUpdateListPortConfigs, id);
        queueWaiting(id);
    }
}

bool COrvelPortConfig::StartWaitingPorts()
{
    std::deque<SHORT> queue;
    {
        std::lock_guard guard(queueMutex_);
        queue.swap(waiting_);
    }
    std::deque<SHORT> aside;
    bool retry = false;
    while (!queue.empty()) {
        const SHORT id = queue.front();
        queue.pop_front();
        const auto record = copyOf(id);
        if (!record) {
            continue;
        }
        if (!deviceMap_.Contains(record->name)) {
            aside.push_back(id);
            continue;
        }
        if (record->state != portConfigWaitForPort) {
            continue;
        }
        // The device needs a moment after it appears; a stop ends the wait.
        if (stop_.wait(platform::scaled(options_.startDelay))) {
            stop_.set();
            aside.push_back(id);
            aside.insert(aside.end(), queue.begin(), queue.end());
            break;
        }
        const auto now = copyOf(id);
        if (!now || now->state != portConfigWaitForPort) {
            continue;
        }
        // A port that fails to start waits on: the next change of the
        // port map, or the watcher's next try, starts it.
        if (FAILED(StartPort(id))) {
            TraceMessage("    port %s waits on", now->name.c_str());
            aside.push_back(id);
            retry = true;
        }
    }
    retryListed_.store(retry);
    std::lock_guard guard(queueMutex_);
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
        if (std::find(waiting_.begin(), waiting_.end(), *it) == waiting_.end()) {
            waiting_.push_front(*it);
        }
    }
    return !waiting_.empty();
}

namespace {
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
}

void COrvelPortConfig::closeWatchedKeys()
{
    for (HKEY* key : {&deviceKey_, &settingsKey_}) {
        if (*key != nullptr) {
            RegCloseKey(std::exchange(*key, nullptr));
        }
    }
}

void COrvelPortConfig::startWatcher()
{
    if (watcher_) {
        return;
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_READ | KEY_NOTIFY, nullptr, &deviceKey_, nullptr)
            != ERROR_SUCCESS
        || RegCreateKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
               KEY_READ | KEY_NOTIFY, nullptr, &settingsKey_, nullptr)
            != ERROR_SUCCESS
        || RegNotifyChangeKeyValue(deviceKey_, TRUE, kWatchFilter, &deviceChanged_, TRUE) != ERROR_SUCCESS
        || RegNotifyChangeKeyValue(settingsKey_, TRUE, kWatchFilter, &settingsChanged_, TRUE) != ERROR_SUCCESS) {
        TraceMessage("    the port watcher cannot follow the settings");
        closeWatchedKeys();
        return;
    }
    watcherRunning_.store(true);
    watcher_ = std::make_unique<platform::Thread>("PortWatch", [this] {
        const DWORD code = watch();
        watcherRunning_.store(false);
        closeWatchedKeys();
        return code;
    });
}

// Follows the port map and the server's settings until the stop.
DWORD COrvelPortConfig::watch()
{
    for (;;) {
        const std::array<platform::Waitable*, 4> objects{&stop_, &recheck_, &deviceChanged_, &settingsChanged_};
        const auto result = platform::waitForAny(
            objects, retryListed_.load() ? platform::scaled(options_.startDelay) : platform::kInfinite);
        if (result.status == platform::WaitStatus::Timeout) {
            StartWaitingPorts();
            continue;
        }
        if (!result.signaled()) {
            return 2;
        }
        switch (result.index) {
        case 0:
            return 0;
        case 1:
            StartWaitingPorts();
            break;
        // The notification is armed again before the key is read: a change
        // made while this round reads and starts ports wakes the next round.
        case 2:
            if (RegNotifyChangeKeyValue(deviceKey_, TRUE, kWatchFilter, &deviceChanged_, TRUE) != ERROR_SUCCESS) {
                return 2;
            }
            deviceMap_.Read();
            WaitForLostDevices();
            StartWaitingPorts();
            break;
        default:
            if (RegNotifyChangeKeyValue(settingsKey_, TRUE, kWatchFilter, &settingsChanged_, TRUE) != ERROR_SUCCESS) {
                return 2;
            }
            LoadNewPorts();
            break;
        }
        if (stop_.isSet()) {
            return 0;
        }
    }
}

} // namespace vemo::server
