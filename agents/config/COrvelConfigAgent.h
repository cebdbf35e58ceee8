// The configuration agent (Gostel's class): a server component through
// which client programs see the server's objects as records, count and
// list them, add, remove, enable and disable configured ports, set their
// labels and options, and receive the server's events. Clients create it
// with IOrvelServer::ComponentCreate("Tessovar.OrvelConfigAgent.1", -1), so
// it lives in the server's process.
//
// Locks: the agent lock (recursive) serialises the record and id-list
// methods; the server's pointers are read under a lock of their own, so a
// method called before Start finds them null and fails cleanly. Server
// events are relayed from a snapshot of the client sinks, outside every
// lock.
#pragma once

#include <mutex>
#include <string>
#include <tuple>

#include "com/com_ptr.h"
#include "com/connection_point.h"
#include "com/registration.h"
#include "component/CComponentBase.h"
#include "interfaces/orvel_gostel.h"
#include "platform/critical_section.h"

namespace vemo::agents::config {

class COrvelConfigAgent : public component::CComponentBase,
                          public com::ConnectionPointContainer,
                          public IOrvelAgent,
                          public IOrvelConfigAgent2,
                          public IOrvelServerEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IOrvelAgent>,
        com::EntryVia<IOrvelConfigAgent, IOrvelConfigAgent2>, com::Entry<IOrvelConfigAgent2>,
        com::Entry<IOrvelServerEvents>, com::Entry<IConnectionPointContainer>, com::Entry<IThreadDebug>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelConfigAgent, "Tessovar.OrvelConfigAgent.1",
        "Tessovar.OrvelConfigAgent", "OrvelConfigAgent Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    COrvelConfigAgent();

    // IOrvelComponent
    HRESULT Start() override;
    HRESULT Stop() override;

    // IOrvelAgent
    HRESULT ShowClientAsTopmostWindow(SHORT ClientListId) override;
    HRESULT ShutdownClient(SHORT ClientListId) override;

    // IOrvelConfigAgent
    HRESULT GetStActiveObject(SHORT ObjectId, stActiveObject* pStObject) override;
    HRESULT GetStClient(SHORT ObjectId, stClient* pStClient) override;
    HRESULT GetStPhone(SHORT ObjectId, stPhone* pStPhone) override;
    HRESULT GetStPort(SHORT ObjectId, stPort* pStPort) override;
    HRESULT GetStPortConfig(SHORT ObjectId, stPortConfig* pVal) override;
    HRESULT GetStActiveLog(SHORT ObjectId, stLog* pStLog) override;
    HRESULT SetPortLabelByPortID(SHORT PortId, BSTR bsLabel) override;
    HRESULT GetObjectIDs(enComponentCat typeOfObject, SHORT* pSize, SHORT** ppIDs) override;
    HRESULT GetStPhoneByPortID(SHORT PortId, stPhone* pVal) override;
    HRESULT GetStPortByPortID(SHORT PortId, stPort* pVal) override;
    HRESULT GetStPortConfigByPortID(SHORT PortId, stPortConfig* pVal) override;
    HRESULT ShutdownClient(SHORT ListId, SHORT RequesterInstanceId) override;
    HRESULT BringClientToForground(SHORT ListId, SHORT RequesterInstanceId) override;
    HRESULT EndLogging(SHORT ListId, SHORT RequesterInstanceId) override;
    HRESULT get_CountActiveObjects(SHORT* pVal) override;
    HRESULT get_CountClients(SHORT* pVal) override;
    HRESULT get_CountPhones(SHORT* pVal) override;
    HRESULT get_CountPorts(SHORT* pVal) override;
    HRESULT get_CountPortConfigs(SHORT* pVal) override;
    HRESULT get_CountActiveLogs(SHORT* pVal) override;
    HRESULT AddPort(BSTR PortName, BSTR PortLabel, LONG PortRate, SHORT* PortId) override;
    HRESULT get_CountActivePhones(SHORT* pVal) override;
    HRESULT RemovePort(SHORT PortId) override;
    HRESULT DisablePort(SHORT PortId) override;
    HRESULT EnablePort(SHORT PortId) override;
    HRESULT GetPortIds(SHORT* pSize, SHORT** ppIDs) override;

    // IOrvelConfigAgent2
    HRESULT get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable) override;
    HRESULT put_CTSRTSFlowControl(SHORT PortId, LONG newVal) override;
    HRESULT get_MobileDetection(SHORT PortId, mobileDetect* pMode) override;
    HRESULT put_MobileDetection(SHORT PortId, mobileDetect newVal) override;
    HRESULT get_TraceCategory(SHORT PortId, LONG* pTrace) override;
    HRESULT put_TraceCategory(SHORT PortId, LONG newVal) override;
    HRESULT get_PortShutdownOption(SHORT PortId, portShutdown* pOption) override;
    HRESULT put_PortShutdownOption(SHORT PortId, portShutdown newVal) override;
    HRESULT SendStreamCloseLog(SHORT PortId) override;

    // IOrvelServerEvents: the agent's own sink on the server.
    HRESULT ServerEvent(enServerEvent event, SHORT PortId, SHORT Data) override;
    HRESULT TextMessage(BSTR Message) override;

protected:
    std::string componentName() override { return "Config Agent"; }

private:
    com::ComPtr<IOrvelResources> resources();
    com::ComPtr<IOrvelPortConfig> portConfig();
    com::ComPtr<IOrvelPortConfig2> portOptions();
    // Hands a call to one of the server's objects (the resources, the port
    // configuration or its port options); E_FAIL when there is none: before
    // Start, or a configuration that offers no options.
    template <class Target, class Method, class... Args>
    static HRESULT forward(const com::ComPtr<Target>& target, Method method, Args... args)
    {
        return target ? (target.Get()->*method)(args...) : E_FAIL;
    }
    // A read forwarded: E_POINTER first when the caller gave nowhere to
    // put the value (the call's last argument).
    template <class Target, class Method, class... Args>
    static HRESULT forwardRead(const com::ComPtr<Target>& target, Method method, Args... args)
    {
        const auto* out = std::get<sizeof...(Args) - 1>(std::tuple<Args...>(args...));
        return out == nullptr ? E_POINTER : forward(target, method, args...);
    }
    // The server's component with this object id, for a record about it;
    // E_POINTER when the caller gave no record to fill.
    HRESULT findComponent(SHORT ObjectId, const void* record, com::ComPtr<IOrvelComponent>& component);
    HRESULT count(enComponentCat category, SHORT* value);
    // Fills a task-memory block from `handles`; on failure both outputs
    // are empty.
    static HRESULT collectIds(IEnumOrvelHandles* handles, SHORT count, SHORT* size, SHORT** ids);

    // The client sinks advised on the agent.
    com::ConnectionPoint<IOrvelServerEvents> clientSinks_{*this};
    std::mutex pointersLock_;
    DWORD serverEventCookie_ = 0; // guarded by pointersLock_
    com::ComPtr<IOrvelResources> resources_; // guarded by pointersLock_
    com::ComPtr<IOrvelPortConfig> portConfig_; // guarded by pointersLock_
    platform::CriticalSection agentLock_;
};

} // namespace vemo::agents::config
