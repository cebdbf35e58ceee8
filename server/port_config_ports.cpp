// The ports: the start and stop of one port with its phone, and Add,
// Remove, Enable and Disable.
#include <utility>

#include "com/bstr.h"
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/port_config.h"
#include "server/port_config_names.h"
#include "server/port_config_registry.h"
#include "server/server_trace.h"

namespace vemo::server {

HRESULT COrvelPortConfig::StartPort(SHORT PortId)
{
    // Starts and stops share this recursive mutex, so a start or stop entered again on the same
    // thread does not deadlock.
    std::lock_guard operations(portOperations_);
    std::string name;
    LONG rate = 0;
    {
        platform::CriticalSectionLock lock(tableLock_);
        Record* record = find(PortId);
        if (record == nullptr) {
            return E_FAIL;
        }
        // Pending disable with a port object means a Remove or Disable has not yet reached
        // StopPort. The start cancels it by marking the record running again.
        if (record->state == portConfigPendingDisable && record->portObject != 0) {
            record->state = portConfigRunning;
            return S_OK;
        }
        // A disabled record, or a pending one whose objects are gone, gives E_FAIL. Enable turns
        // Disabled into Stopped before it calls here.
        if (record->state == portConfigPendingDisable || record->state == portConfigDisabled) {
            return E_FAIL;
        }
        // A running record keeps its port: a second one could not open the
        // device and would take the record's port object id.
        if (record->state == portConfigRunning) {
            return S_OK;
        }
        // Name and rate are copied so the lock is released before any component work.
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
    // A failed create, or one with no component, gives E_FAIL with nothing removed.
    if (FAILED(factory->CreateComponent(com::Bstr(kPortClass).get(), PortId, &portObject, port.GetAddressOf()))
        || !port) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPort> portInterface;
    // A component without IOrvelPort is removed from the factory at once.
    if (FAILED(port.As(&portInterface))) {
        factory->RemoveComponent(portObject);
        return E_FAIL;
    }
    // The rate is set before PortOpen, and its result is not checked.
    portInterface->put_PortRate(rate);
    if (FAILED(portInterface->PortOpen(com::Bstr(name).get()))) {
        TraceMessage("    ** couldn't start port");
        // References are dropped before RemoveComponent, so the factory removes an object this
        // method no longer holds.
        portInterface.Reset();
        port.Reset();
        factory->RemoveComponent(portObject);
        return E_FAIL;
    }
    SHORT phoneObject = 0;
    com::ComPtr<IOrvelComponent> phone;
    // Creation, the IOrvelPhone query and ConnectToPort each feed hr, and a failure skips the
    // later steps.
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
    // The undo runs in reverse: close the opened port, drop references, remove the phone if it got
    // an id, then remove the port.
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
    // A running port waits for nothing: it leaves the queue before anyone
    // can see it run.
    unqueue(PortId);
    {
        // The object ids and Running are written together, so StopPort always finds the ids of a
        // running record.
        platform::CriticalSectionLock lock(tableLock_);
        if (Record* record = find(PortId)) {
            record->portObject = portObject;
            record->phoneObject = phoneObject;
            record->state = portConfigRunning;
        }
    }
    // Listeners see the port's new status only after the record is running.
    event(serverEventUpdatePortStatus, PortId);
    return S_OK;
}

HRESULT COrvelPortConfig::StopPort(SHORT PortId)
{
    // Uses the same lock as StartPort, so a stop never runs in the middle of a start.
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
        // Only running or pending records own components. Others get the trace and S_OK, which is
        // why Stop can pass every id.
        if (record->state != portConfigRunning && record->state != portConfigPendingDisable) {
            TraceMessage("Stopping port %04li at physical port %s", static_cast<long>(PortId), name.c_str());
            return S_OK;
        }
        // State and ids are cleared under the lock before any component work. A second StopPort
        // then returns early, and a later StartPort creates fresh objects.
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
            // Lookup results are ignored; a failed lookup leaves its pointer null.
            resources->GetPortByPortId(PortId, port.GetAddressOf());
            resources->GetPhoneByPortId(PortId, phone.GetAddressOf());
        }
        com::ComPtr<IOrvelComponent> portComponent;
        com::ComPtr<IOrvelComponent> phoneComponent;
        // The port and phone are closed, disconnected and stopped only when both are found and
        // both expose IOrvelComponent. Otherwise they are only removed from the factory.
        if (port && phone && SUCCEEDED(port.As(&portComponent)) && SUCCEEDED(phone.As(&phoneComponent))) {
            // The port closes while the phone still hears it: the requests
            // it drops go back to their requesters through the phone.
            port->PortClose();
            // A failed disconnect is traced, and the stop continues.
            if (FAILED(phone->DisconnectFromPort())) {
                TraceCode(kTracePhoneDisconnectFailed);
            }
            portComponent->Stop();
            phoneComponent->Stop();
        }
        // References are dropped before removal, and the phone is removed before the port.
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
        // Any exception is traced and swallowed, so StopPort reports S_OK whenever the record
        // existed.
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
    // A name the port map cannot parse gives E_INVALIDARG before anything is listed.
    if (!name) {
        return E_INVALIDARG;
    }
    SHORT existing = 0;
    // An id found for the name means the port is already configured: E_FAIL, and nothing is
    // listed.
    if (SUCCEEDED(GetPortIdByPortName(bstrPortName, &existing))) {
        return E_FAIL;
    }
    Record record;
    record.rate = PortRate;
    record.name = *name;
    // The new record starts Stopped with no label, and its id is written to PortId.
    if (const HRESULT hr = listNewRecord(std::move(record), PortId); FAILED(hr)) {
        return hr;
    }
    const SHORT id = *PortId;
    // The label call's result is ignored.
    SetPortLabel(id, bstrLabel);
    // If the start fails, the record is erased again, so a successful Add always leaves a running
    // port. Neither settings nor events are touched on failure, though PortId keeps the erased id.
    if (const HRESULT hr = StartPort(id); FAILED(hr)) {
        platform::CriticalSectionLock lock(tableLock_);
        records_.erase(id);
        return hr;
    }
    // The name reaches the Ports key only after a successful start, and only once.
    if (!PortConfigRegistry::IsPortListed(*name)) {
        PortConfigRegistry::AddPort(*name);
    }
    event(serverEventUpdateListPortConfigs, id);
    return S_OK;
}

void COrvelPortConfig::phoneToDataServices(SHORT portId)
{
    // With no resources or no phone for the port, nothing is done.
    if (const auto resources = server_.resources()) {
        com::ComPtr<IOrvelPhone> phone;
        if (SUCCEEDED(resources->GetPhoneByPortId(portId, phone.GetAddressOf())) && phone) {
            phone->put_PhoneMode(modeDataServices);
        }
    }
}

HRESULT COrvelPortConfig::Remove(SHORT PortId)
{
    const auto record = copyOf(PortId);
    if (!record) {
        return E_FAIL;
    }
    // Both settings entries are removed whatever the state, so a later load does not bring the
    // port back.
    PortConfigRegistry::RemovePort(record->name);
    PortConfigRegistry::RemoveDisabledPort(record->name);
    // A waiting port only leaves the queue. Stopped and disabled records own no components.
    if (record->state == portConfigWaitForPort) {
        unqueue(PortId);
    } else if (record->state == portConfigRunning) {
        // A running port passes through PendingDisable, with a list event, before its phone is
        // switched and it is stopped.
        setState(PortId, portConfigPendingDisable);
        event(serverEventUpdateListPortConfigs, PortId);
        phoneToDataServices(PortId);
        // StopPort fails only when the record is already gone, and then the erase and the final
        // event are skipped.
        if (const HRESULT hr = StopPort(PortId); FAILED(hr)) {
            return hr;
        }
    }
    {
        platform::CriticalSectionLock lock(tableLock_);
        // The final event carries the id of a record that no longer exists.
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
    // Clearing the disabled mark and listing the port in settings make the next load start it
    // enabled.
    if (PortConfigRegistry::IsPortDisabled(record->name)) {
        PortConfigRegistry::RemoveDisabledPort(record->name);
    }
    if (!PortConfigRegistry::IsPortListed(record->name)) {
        PortConfigRegistry::AddPort(record->name);
    }
    if (deviceMap_.Contains(record->name)) {
        {
            platform::CriticalSectionLock lock(tableLock_);
            // Disabled becomes Stopped so StartPort accepts the record; any other state is left
            // for StartPort to judge.
            if (Record* current = find(PortId); current != nullptr && current->state == portConfigDisabled) {
                current->state = portConfigStopped;
            }
        }
        StartPort(PortId);
        event(serverEventUpdateListPortConfigs, PortId);
        // Success is judged by the state afterwards. For example, a busy device makes StartPort
        // fail, the record stays Stopped, E_FAIL is returned, and the port is not queued.
        const auto now = copyOf(PortId);
        return now && now->state == portConfigRunning ? S_OK : E_FAIL;
    }
    // With no device listed, the port waits, and recheck_ wakes the watcher to start it once the
    // device appears.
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
    // The disabled mark goes to the settings first, so a restart keeps the port disabled.
    PortConfigRegistry::AddDisabledPort(record->name);
    HRESULT result = S_OK;
    // A waiting port becomes Disabled directly; it has nothing to stop.
    if (record->state == portConfigWaitForPort) {
        setState(PortId, portConfigDisabled);
        unqueue(PortId);
    } else {
        setState(PortId, portConfigPendingDisable);
        phoneToDataServices(PortId);
        // StopPort treats PendingDisable as stoppable, so even a record that had no components is
        // set to Stopped here and an update event is sent.
        result = StopPort(PortId);
        // A port that was not running stays stopped, not pending.
        platform::CriticalSectionLock lock(tableLock_);
        if (Record* current = find(PortId); current != nullptr && current->state == portConfigPendingDisable) {
            current->state = portConfigStopped;
        }
    }
    event(serverEventUpdateListPortConfigs, PortId);
    // StopPort's result is returned, and the waiting branch always gives S_OK.
    return result;
}

} // namespace vemo::server
