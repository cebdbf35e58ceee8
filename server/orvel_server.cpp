/*
 * Runs the server object: it creates the factory and the registry, steps the run state through
 * start and stop, queues events for a dispatch thread that posts them to the sinks, registers
 * clients, and watches their RPC connections so that a client that goes is treated as
 * unregistered. Three locks split the shared state: objectsMutex_ guards the owned objects and the
 * configuration hooks, clientsMutex_ guards the connection watches and client-to-connection
 * records, and lifeMutex_ guards quitting_, stopPending_ and arrivals_. CreateServerObjects must
 * run before Start. setShell must be called before any automatic shutdown can be requested.
 * ReleaseServerObjects tears everything down last.
 */
#include "server/orvel_server.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "com/bstr.h"
#include "com/rpc/runtime.h"
#include "interfaces/server_classes.h"
#include "platform/registry/registry.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "server/orvel_client.h"
#include "server/orvel_resources.h"
#include "server/orvel_server_factory.h"
#include "server/server_trace.h"
#include "server/server_version.h"
#include "server/shutdown_watch.h"

namespace vemo::server {
namespace {

// Key read by autoShutdownEnabled for the automatic shutdown setting.
constexpr const char* kServerKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server";

// The run states and the text each traces.
constexpr const char* kRunStateTexts[] = {
    nullptr,
    "    server initializing",
    "    server starting ports",
    "    server running",
    "    server shutting down clients",
    "    server shutting down agents",
    "    server shutting down ports",
    "    server shutting down components",
};

// Sleeps for the wait after platform::scaled adjusts it; used to space the run states in Start and
// Stop.
void pause(platform::Milliseconds wait)
{
    Sleep(static_cast<DWORD>(platform::scaled(wait).count()));
}

} // namespace

// The sink list is given a callback that hands each connection it reports to watchConnection, so
// that connection's end later drops its sinks in connectionEnded.
COrvelServer::COrvelServer(ServerOptions options)
    : CComponentBase({&CLSID_OrvelServer, accServer})
    , options_(options)
    , sinks_(*this, options.sinkCallBound, [this](std::uint64_t connection) { watchConnection(connection); })
{
    addConnectionPoint(sinks_);
}

COrvelServer::~COrvelServer() = default;

HRESULT COrvelServer::FinalConstruct()
{
    TraceMessage("  Creating component");
    TraceMessage("    FinalConstruct Orvel Server");
    return S_OK;
}

// ReleaseServerObjects moves every object out under its lock, so if the shell has already released
// them this call finds nothing left to release.
void COrvelServer::FinalRelease()
{
    ReleaseServerObjects();
    TraceMessage("    FinalRelease Orvel Server");
}

std::string COrvelServer::componentName()
{
    // The text carries the version numbers and the build's compile date and time; snprintf cuts it
    // to 127 characters.
    char name[128];
    std::snprintf(name, sizeof name, "Vemo: %d.%d.%d (Release %s %s)", kVersionMajor, kVersionMinor, kVersionBuild,
        __DATE__, __TIME__);
    return name;
}

// ----------------------------------------------------------- process shell

HRESULT COrvelServer::CreateServerObjects()
{
    // Both objects are made before objectsMutex_ is taken and are published together, so either
    // failure publishes neither; any failed HRESULT is reported as E_FAIL.
    com::ComPtr<com::ComObject<COrvelServerFactory>> factory;
    HRESULT hr = com::makeObject<COrvelServerFactory>(&factory, *this);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    com::ComPtr<com::ComObject<COrvelResources>> resources;
    hr = com::makeObject<COrvelResources>(&resources, *this);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    std::lock_guard guard(objectsMutex_);
    factory_ = std::move(factory);
    resources_ = std::move(resources);
    return S_OK;
}

void COrvelServer::setShell(ServerShell* shell)
{
    // Release store; decideWhenIdle, requestQuit, postToTaskWindow and connectionEnded read it
    // with acquire loads and do nothing while it is null.
    shell_.store(shell, std::memory_order_release);
}

void COrvelServer::attachPortConfiguration(com::ComPtr<IUnknown> portConfiguration, std::function<HRESULT()> load)
{
    // ConfigurationLoad runs `load`; portConfig and portConfigurationComponent query
    // `portConfiguration` for their interfaces.
    std::lock_guard guard(objectsMutex_);
    portConfiguration_ = std::move(portConfiguration);
    loadConfiguration_ = std::move(load);
}

bool COrvelServer::StartEventDispatchThread()
{
    std::lock_guard guard(objectsMutex_);
    // The thread is created once. If its construction throws, dispatch_ stays null and a later
    // call tries again.
    if (!dispatch_) {
        try {
            dispatch_ = std::make_unique<EventDispatchThread>(queue_,
                [this](const ServerEventRecord& record) { sinks_.post(record); });
        } catch (...) {
            return false;
        }
    }
    return true;
}

void COrvelServer::ReleaseServerObjects()
{
    // The shutdown watch goes first, so watchLook cannot run against objects that are being
    // released.
    shutdownWatch_.reset();
    std::map<std::uint64_t, std::uint64_t> watches;
    {
        std::lock_guard guard(clientsMutex_);
        // Once released_ is set, watchConnection adds no watch and connectionEnded returns at
        // once; the swapped-out watches are cancelled outside the lock.
        released_ = true;
        watches.swap(watches_);
        clientConnections_.clear();
    }
    // A watch that has not run is dropped; one that runs now is waited for
    // by the cancel, or finds the server released.
    for (const auto& [connection, cookie] : watches) {
        com::rpc::cancelConnectionWatch(cookie);
    }
    {
        // Callbacks that run longer hold the server: nothing goes under them.
        std::unique_lock guard(clientsMutex_);
        // Waits for connectionEnded calls that passed the released_ check, but for no longer than
        // componentThreadBound; after that, release goes on regardless.
        callbacksEnded_.wait_for(guard, options_.componentThreadBound, [this] { return callbacksRunning_ == 0; });
    }
    std::unique_ptr<EventDispatchThread> dispatch;
    com::ComPtr<com::ComObject<COrvelServerFactory>> factory;
    com::ComPtr<com::ComObject<COrvelResources>> resources;
    com::ComPtr<IUnknown> portConfiguration;
    {
        // Everything is moved out under the lock and released outside it, so calls made during
        // release can take objectsMutex_ again.
        std::lock_guard guard(objectsMutex_);
        dispatch = std::move(dispatch_);
        factory = std::move(factory_);
        resources = std::move(resources_);
        portConfiguration = std::move(portConfiguration_);
        loadConfiguration_ = nullptr;
    }
    // The dispatch thread, which posts to sinks_, is destroyed before sinks_ is closed.
    dispatch.reset();
    sinks_.closeAll();
    portConfiguration.Reset();
    if (factory) {
        // Component threads get up to componentThreadBound to end before the factory reference is
        // dropped.
        factory->endThreads(options_.componentThreadBound);
        factory.Reset();
    }
    if (resources) {
        TraceMessage("Releasing m_IOrvelResources component");
        resources.Reset();
        // What follows is the shell's release of the server itself.
        TraceMessage("Releasing server component");
    }
}

com::ComPtr<com::ComObject<COrvelResources>> COrvelServer::resources()
{
    // Returns a copy that holds a reference, so callers use the object outside the lock. It is
    // null before CreateServerObjects and after release.
    std::lock_guard guard(objectsMutex_);
    return resources_;
}

com::ComPtr<com::ComObject<COrvelServerFactory>> COrvelServer::factory()
{
    std::lock_guard guard(objectsMutex_);
    return factory_;
}

HRESULT COrvelServer::portConfig(IOrvelPortConfig** out)
{
    com::ComPtr<IUnknown> portConfiguration;
    {
        std::lock_guard guard(objectsMutex_);
        portConfiguration = portConfiguration_;
    }
    // E_FAIL while no configuration is attached; otherwise the QueryInterface result is returned
    // as is.
    if (!portConfiguration) {
        return E_FAIL;
    }
    return portConfiguration->QueryInterface(IID_IOrvelPortConfig, reinterpret_cast<void**>(out));
}

com::ComPtr<IOrvelComponent> COrvelServer::portConfigurationComponent()
{
    std::lock_guard guard(objectsMutex_);
    com::ComPtr<IOrvelComponent> component;
    // Stays null when no configuration is attached or it does not offer IOrvelComponent.
    if (portConfiguration_) {
        portConfiguration_.As(&component);
    }
    return component;
}

IOrvelServer* COrvelServer::addRefServer()
{
    IOrvelServer* server = this;
    // The caller owns the reference added here.
    server->AddRef();
    return server;
}

// --------------------------------------------------------------- run state

void COrvelServer::setRunState(LONG state)
{
    // `state` must be 1 to 7, because it indexes kRunStateTexts.
    runState_.store(state, std::memory_order_release);
    TraceMessage("%s", kRunStateTexts[state]);
    // Only states 1, 3 and 4 raise a server event, each with port -1 and data 0; the other states
    // are only traced.
    switch (state) {
    case 1: FireServerEvent(serverEventServerStarting, -1, 0); break;
    case 3: FireServerEvent(serverEventServerRunning, -1, 0); break;
    case 4: FireServerEvent(serverEventServerStopping, -1, 0); break;
    default: break;
    }
}

HRESULT COrvelServer::Start()
{
    setRunState(1);
    // Created once; it is given watchLook and arrivalsChanged_, which admitActivation sets.
    if (!shutdownWatch_) {
        shutdownWatch_ = std::make_unique<ShutdownWatch>([this] { return watchLook(); }, arrivalsChanged_);
    }
    const auto factory = this->factory();
    const auto resources = this->resources();
    // Before CreateServerObjects or after release, Start fails here with the run state left at 1.
    if (!factory || !resources) {
        return E_FAIL;
    }
    // The factory starts before the registry, and the port configuration starts only after state
    // 2.
    if (const HRESULT hr = factory->Start(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = resources->Start(); FAILED(hr)) {
        return hr;
    }
    setRunState(2);
    if (const auto portConfiguration = portConfigurationComponent()) {
        if (const HRESULT hr = portConfiguration->Start(); FAILED(hr)) {
            return hr;
        }
    }
    com::Bstr message("message from server");
    SendTextMessage(message.get());
    pause(options_.startPause);
    setRunState(3);
    // Clients that wait for the running state are released by a status read
    // while the server runs. The tray's refresh makes one, but a server
    // without a tray (no display, the tray suppressed) must make it too.
    enServerStatus status;
    // The result is ignored; the read is made for running_.set() in get_ServerStatus.
    get_ServerStatus(&status);
    return S_OK;
}

HRESULT COrvelServer::Stop()
{
    TraceMessage("Stopping Server Component");
    // With the watch gone, no automatic shutdown is decided while the stop runs.
    shutdownWatch_.reset();
    // Running operations are asked to end first, so that none begins its
    // next step while the ports go; the stop of the ports then ends the
    // requests they wait for.
    auto aborts = abortAgents();
    // One deadline is shared by joinOrLeave and endThreads, so together they wait at most
    // componentThreadBound.
    const platform::Deadline deadline(options_.componentThreadBound);
    HRESULT hr = S_OK;
    if (const auto portConfiguration = portConfigurationComponent()) {
        hr = portConfiguration->Stop();
    }
    // The registry stops only if the port configuration stopped; per its header, it releases each
    // component without calling that component's Stop.
    if (const auto resources = this->resources(); SUCCEEDED(hr) && resources) {
        hr = resources->Stop();
    }
    // The aborted operations and any other component thread get a bounded
    // time to end; those that do not are left to the process's end and
    // hold what they use.
    COrvelServerFactory::joinOrLeave(aborts, deadline.remaining());
    if (const auto factory = this->factory()) {
        factory->endThreads(deadline.remaining());
    }
    // On failure the threads have still had their time, but the run state is not stepped past its
    // current value.
    if (FAILED(hr)) {
        return hr;
    }
    // States 4, 5 and 6 follow each other with no work between; only 4 raises
    // serverEventServerStopping.
    setRunState(4);
    setRunState(5);
    setRunState(6);
    pause(options_.stopPortsPause);
    setRunState(7);
    pause(options_.stopComponentsPause);
    return S_OK;
}

std::list<std::unique_ptr<platform::Thread>> COrvelServer::abortAgents()
{
    std::list<std::unique_ptr<platform::Thread>> aborts;
    const auto resources = this->resources();
    if (!resources) {
        return aborts;
    }
    // components(accAgent) returns every listed component whose category shares a bit with
    // accAgent.
    for (auto& component : resources->components(accAgent)) {
        // Without a thread the operation still ends with the ports.
        if (auto abort = COrvelServerFactory::startAbort(std::move(component))) {
            aborts.push_back(std::move(abort));
        }
    }
    return aborts;
}

// ------------------------------------------------------------- IOrvelServer

HRESULT COrvelServer::WaitForServerRunning(INT nMillSeconds)
{
    // 0 means wait without limit; any other value is a count of milliseconds.
    const platform::Milliseconds limit = nMillSeconds == 0 ? platform::kInfinite
                                                           : platform::fromDword(static_cast<DWORD>(nMillSeconds));
    // A quitting server fails at once rather than waiting.
    if (quitting()) {
        return CO_E_SERVER_STOPPING;
    }
    // running_ is set only by a status read made in state 3, so the wait ends there or fails with
    // E_FAIL when the limit passes.
    return running_.wait(limit) ? S_OK : E_FAIL;
}

void COrvelServer::decideShutdown()
{
    std::lock_guard life(lifeMutex_);
    // Once quitting_ is set, ClientRegister and admitActivation return CO_E_SERVER_STOPPING.
    quitting_ = true;
}

bool COrvelServer::quitting()
{
    std::lock_guard life(lifeMutex_);
    return quitting_;
}

HRESULT COrvelServer::ClientRegister(BSTR ClientName, BSTR MachineName, LONG ProcessId, LONG, SHORT* ClientInstanceId)
{
    if (ClientInstanceId == nullptr) {
        return E_POINTER;
    }
    // The client record is made and filled before lifeMutex_ is taken, so that work does not run
    // under the lock.
    com::ComPtr<com::ComObject<COrvelClient>> client;
    HRESULT hr = com::makeObject<COrvelClient>(&client);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = client->fill(ClientName, MachineName, ProcessId))) {
        return hr;
    }
    IOrvelComponent* component = client.Get();
    // The lock is held through the quitting check, Start and registration, so decideWhenIdle,
    // which counts clients under it, cannot decide between them.
    std::lock_guard life(lifeMutex_);
    if (quitting_) {
        return CO_E_SERVER_STOPPING;
    }
    if (FAILED(hr = component->Start())) {
        return hr;
    }
    const auto factory = this->factory();
    if (!factory) {
        return E_FAIL;
    }
    if (FAILED(hr = factory->RegisterComponentInstance(component, ClientInstanceId))) {
        return hr;
    }
    // Zero marks a call from this process; such a client's connection is neither recorded nor
    // watched.
    const std::uint64_t connection = com::rpc::callingConnection();
    if (connection != 0) {
        // A registered client no longer holds the stop as a pending arrival.
        arrivals_.erase(connection);
        {
            std::lock_guard guard(clientsMutex_);
            // Recorded so that connectionEnded can unregister this client when its connection
            // ends.
            clientConnections_[*ClientInstanceId] = connection;
        }
        watchConnection(connection);
    }
    return S_OK;
}

HRESULT COrvelServer::admitActivation()
{
    const std::uint64_t connection = com::rpc::callingConnection();
    {
        std::lock_guard life(lifeMutex_);
        if (quitting_) {
            return CO_E_SERVER_STOPPING;
        }
        if (connection == 0) {
            return S_OK; // this process's own: it stops the server itself
        }
        // Each arrival holds the automatic stop until it registers, leaves or reaches
        // arrivalBound, since decideWhenIdle refuses while pruneArrivals finds an unexpired entry.
        arrivals_.insert_or_assign(connection, platform::Deadline(options_.arrivalBound));
        arrivals_.erase(kStarterHold); // whoever arrives, the server is reached
    }
    // Its end lets go of the hold.
    watchConnection(connection);
    // Wakes the shutdown watch so it recomputes the next expiry with this arrival included.
    arrivalsChanged_.set();
    return S_OK;
}

void COrvelServer::holdForStarter()
{
    std::lock_guard life(lifeMutex_);
    // Holds the automatic stop under kStarterHold until an activation arrives or arrivalBound
    // passes.
    arrivals_.insert_or_assign(kStarterHold, platform::Deadline(options_.arrivalBound));
}

HRESULT COrvelServer::ClientUnregister(SHORT ClientInstanceId)
{
    bool quit = false;
    const HRESULT hr = unregisterClient(ClientInstanceId, com::rpc::callingConnection(), &quit);
    // requestQuit runs after unregisterClient has released every lock.
    if (quit) {
        requestQuit();
    }
    return hr;
}

HRESULT COrvelServer::unregisterClient(SHORT id, std::uint64_t connection, bool* quit)
{
    {
        std::lock_guard guard(clientsMutex_);
        // Erased first, so a later end of the connection does not unregister this id a second
        // time.
        clientConnections_.erase(id);
    }
    const auto resources = this->resources();
    const HRESULT hr = resources ? resources->Remove(id, 1) : E_FAIL;
    // The registry setting is read before lifeMutex_ is taken.
    const bool enabled = autoShutdownEnabled();
    std::lock_guard life(lifeMutex_);
    // A client that leaves is on its way to nowhere: its own activation
    // (the client library activates again to unregister) holds nothing.
    arrivals_.erase(connection);
    *quit = decideWhenIdle(enabled);
    return hr;
}

bool COrvelServer::decideWhenIdle(bool enabled)
{
    // Without a shell there is nobody to ask to quit, so nothing is ever decided.
    if (shell_.load(std::memory_order_acquire) == nullptr) {
        return false;
    }
    const auto resources = this->resources();
    SHORT clients = 0;
    // A registered client, or a count that fails, keeps the server up.
    if (!resources || FAILED(resources->GetCategoryCount(accClient, &clients)) || clients != 0) {
        return false;
    }
    // Marks the server as idle; lookAgain uses this mark to retry later, when threads end or
    // arrivals expire.
    stopPending_ = true;
    if (!enabled) {
        return false; // until the setting is on again (the watch follows it)
    }
    if (quitting_) {
        return true; // decided already: the quit is asked again
    }
    // An operation a client left running (killed, or gone before its end)
    // finishes first, and a client that comes meanwhile is served; so is
    // one that an activation has just handed the server.
    if (const auto factory = this->factory(); factory && factory->threadsRunning()) {
        return false;
    }
    // Any arrival that has not expired holds the stop. For example, no clients, the setting on, no
    // threads and no arrivals lead to kInfinite here and then a quit.
    if (pruneArrivals() != platform::kInfinite) {
        return false;
    }
    stopPending_ = false;
    quitting_ = true;
    return true;
}

// The caller holds lifeMutex_. For example, with one expired arrival and one with 300 ms left, the
// first is erased, *dropped is set and 300 ms is returned; with none left, kInfinite is returned.
platform::Milliseconds COrvelServer::pruneArrivals(bool* dropped)
{
    platform::Milliseconds next = platform::kInfinite;
    for (auto arrival = arrivals_.begin(); arrival != arrivals_.end();) {
        if (arrival->second.expired()) {
            arrival = arrivals_.erase(arrival);
            if (dropped != nullptr) {
                *dropped = true;
            }
            continue;
        }
        next = std::min(next, arrival->second.remaining());
        ++arrival;
    }
    return next;
}

bool COrvelServer::lookAgain(bool arrivalLeft)
{
    {
        std::lock_guard life(lifeMutex_);
        // Quick check: there is nothing to look at unless the server is marked idle or an arrival
        // just left.
        if (quitting_ || !(stopPending_ || arrivalLeft)) {
            return false;
        }
    }
    // The registry is read without the lock, so the state is checked again after relocking, since
    // it may have changed in between.
    const bool enabled = autoShutdownEnabled();
    std::lock_guard life(lifeMutex_);
    // An arrival that leaves without registering is the last client to
    // leave when none is registered (decideWhenIdle counts them): a server
    // started for a client that died on its way would serve nobody.
    return !quitting_ && (stopPending_ || arrivalLeft) && decideWhenIdle(enabled);
}

platform::Milliseconds COrvelServer::watchLook()
{
    bool expired = false;
    {
        std::lock_guard life(lifeMutex_);
        // An arrival that expired counts as one that left.
        pruneArrivals(&expired);
    }
    if (lookAgain(expired)) {
        requestQuit();
    }
    std::lock_guard life(lifeMutex_);
    // Gives the watch the time until the next expiry, computed after any quit decided above.
    return pruneArrivals();
}

void COrvelServer::operationsEnded()
{
    if (lookAgain()) {
        requestQuit();
    }
}

void COrvelServer::requestQuit()
{
    if (ServerShell* shell = shell_.load(std::memory_order_acquire)) {
        shell->requestQuit();
    }
}

// The factory's result is returned unchanged; *ActiveObjectListId is read only when creation
// succeeded.
HRESULT COrvelServer::ComponentCreate(BSTR ClassName, SHORT PortId, SHORT* ActiveObjectListId, IOrvelComponent** pVal)
{
    const auto factory = this->factory();
    if (!factory) {
        return E_FAIL;
    }
    const HRESULT hr = factory->CreateComponent(ClassName, PortId, ActiveObjectListId, pVal);
    const std::uint64_t connection = com::rpc::callingConnection();
    if (SUCCEEDED(hr) && connection != 0) {
        // The factory records the creator so that its dropConnection can act on this component
        // when the connection ends.
        factory->noteCreator(*ActiveObjectListId, connection);
        watchConnection(connection);
    }
    return hr;
}

HRESULT COrvelServer::ComponentRemove(SHORT ObjectId)
{
    const auto resources = this->resources();
    // Removes and stops the component; unlike ClientUnregister, no shutdown decision follows.
    return resources ? resources->Remove(ObjectId, 1) : E_FAIL;
}

HRESULT COrvelServer::RequestServerShutdown()
{
    // Returns S_OK even when there is no shell to receive the message.
    postToTaskWindow(WM_ORVEL_SHUTDOWN);
    return S_OK;
}

HRESULT COrvelServer::SendTextMessage(BSTR Message)
{
    return FireTextMessage(Message);
}

HRESULT COrvelServer::GetIOrvelResources(IOrvelResources** ppRes)
{
    if (ppRes == nullptr) {
        return E_POINTER;
    }
    const auto resources = this->resources();
    if (!resources) {
        return E_FAIL;
    }
    *ppRes = resources.Get();
    (*ppRes)->AddRef();
    return S_OK;
}

// These accessors return E_NOTIMPL and leave their out parameters unchanged.
HRESULT COrvelServer::get_ListClients(IOrvelListClients**)
{
    return E_NOTIMPL;
}
HRESULT COrvelServer::get_ListKeys(IOrvelListKeys**)
{
    return E_NOTIMPL;
}
HRESULT COrvelServer::get_ListScriptObjects(IOrvelListScriptObjects**)
{
    return E_NOTIMPL;
}
HRESULT COrvelServer::get_Object(SHORT, IDispatch**)
{
    return E_NOTIMPL;
}
HRESULT COrvelServer::get_Path(BSTR*)
{
    return E_NOTIMPL;
}
HRESULT COrvelServer::get_Phone(SHORT, IDispatch**)
{
    return E_NOTIMPL;
}

HRESULT COrvelServer::get_ServerStatus(enServerStatus* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const LONG state = runState();
    // States below 3 read as starting, 3 as running, and every later state as stopping.
    if (state < 3) {
        *pVal = serverStatusStarting;
    } else if (state == 3) {
        *pVal = serverStatusRunning;
        // This read is what releases the callers blocked in WaitForServerRunning.
        running_.set();
    } else {
        *pVal = serverStatusStopping;
    }
    return S_OK;
}

// ----------------------------------------------------- IOrvelServerInternal

HRESULT COrvelServer::ConfigurationLoad()
{
    TraceMessage("Loading Server Configuration");
    std::function<HRESULT()> load;
    {
        // The hook is copied under the lock and called outside it, so the load can call back into
        // the server; with no hook attached this returns S_OK.
        std::lock_guard guard(objectsMutex_);
        load = loadConfiguration_;
    }
    return load ? load() : S_OK;
}

HRESULT COrvelServer::ConfigurationSave()
{
    TraceMessage("Saving Server Configuration");
    // Only traces.
    return S_OK;
}

HRESULT COrvelServer::RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data)
{
    // Status and configuration events also refresh the tray and then go on to be queued like any
    // other event.
    switch (Event) {
    case serverEventUpdatePhoneStatus:
        TraceMessage("** Event Phone Status on PortId %d\n", PortId);
        postToTaskWindow(WM_ORVEL_UPDATE_TRAY);
        break;
    case serverEventUpdatePortStatus:
        TraceMessage("** Event Port Status on PortId %d\n", PortId);
        postToTaskWindow(WM_ORVEL_UPDATE_TRAY);
        break;
    case serverEventUpdateListPortConfigs: postToTaskWindow(WM_ORVEL_UPDATE_TRAY); break;
    case serverEventPhoneEvent:
        // Phone events are dropped while the flag is 0; any nonzero value lets them through.
        if (phoneEventsEnabled_.load(std::memory_order_acquire) == 0) {
            return S_OK;
        }
        break;
    default: break;
    }
    try {
        // Queued for the dispatch thread; S_OK is returned even when the push throws.
        queue_.push({static_cast<LONG>(Event), PortId, Data});
    } catch (...) {
        // An event that cannot be queued is dropped.
    }
    return S_OK;
}

HRESULT COrvelServer::ThreadStart(SHORT ComponentInstanceId, SHORT ThreadIndex)
{
    const auto factory = this->factory();
    return factory ? factory->ThreadStart(ComponentInstanceId, ThreadIndex) : E_FAIL;
}

// Timer requests are accepted and ignored.
HRESULT COrvelServer::TimerStart(SHORT, LONG, IOrvelComponent*)
{
    return S_OK;
}

HRESULT COrvelServer::TimerStop(SHORT, IOrvelComponent*)
{
    return S_OK;
}

HRESULT COrvelServer::put_bPhoneEventsEnabled(LONG newVal)
{
    phoneEventsEnabled_.store(newVal, std::memory_order_release);
    return S_OK;
}

HRESULT COrvelServer::FireServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    // Goes straight to sinks_, not through queue_.
    return sinks_.fireServerEvent(event, portId, data);
}

HRESULT COrvelServer::FireTextMessage(BSTR text)
{
    return sinks_.fireTextMessage(text);
}

void COrvelServer::postToTaskWindow(UINT message)
{
    // Dropped when no shell is set.
    if (ServerShell* shell = shell_.load(std::memory_order_acquire)) {
        shell->postTaskWindowMessage(message);
    }
}

// ------------------------------------------------------ clients that go

void COrvelServer::watchConnection(std::uint64_t connection)
{
    std::lock_guard guard(clientsMutex_);
    // One watch per connection, and none after release.
    if (released_ || watches_.contains(connection)) {
        return;
    }
    // The watch may run at once on another thread (a connection that has
    // already ended); it waits for this lock. It holds the server until it
    // has run or is cancelled (ReleaseServerObjects cancels it).
    com::ComPtr<IOrvelServer> self(static_cast<IOrvelServer*>(this));
    watches_[connection] = com::rpc::watchConnectionEnd(connection,
        [self = std::move(self), this, connection] { connectionEnded(connection); });
}

void COrvelServer::connectionEnded(std::uint64_t connection)
{
    std::vector<SHORT> clients;
    {
        std::lock_guard guard(clientsMutex_);
        if (released_) {
            return; // the server's objects are going
        }
        // Removing the watch lets a later call from the same connection be watched again.
        watches_.erase(connection);
        // Counted for ReleaseServerObjects, which waits until this count falls back to zero.
        ++callbacksRunning_;
        for (const auto& [id, owner] : clientConnections_) {
            if (owner == connection) {
                clients.push_back(id);
            }
        }
    }
    // Sinks and creator records tied to the connection go before its clients are unregistered.
    sinks_.dropConnection(connection);
    if (const auto factory = this->factory()) {
        factory->dropConnection(connection);
    }
    // Each record goes as if its client had unregistered, so the automatic
    // shutdown rule applies when the last one goes.
    bool quit = false;
    // Past state 3 the stop is already under way, so the records are left as they are.
    if (runState() <= 3) {
        for (const SHORT id : clients) {
            bool decided = false;
            unregisterClient(id, connection, &decided);
            quit = quit || decided;
        }
    }
    // A process handed the server that went without registering no longer
    // holds the stop, and leaves as a client does.
    bool held = false;
    {
        std::lock_guard life(lifeMutex_);
        held = arrivals_.erase(connection) != 0;
    }
    // An arrival that left without registering prompts another look only if no quit has been
    // decided yet.
    if (held && !quit) {
        quit = lookAgain(true);
    }
    // The shell is loaded before the count drops, because after that the server may be released.
    ServerShell* shell = shell_.load(std::memory_order_acquire);
    {
        std::lock_guard guard(clientsMutex_);
        --callbacksRunning_;
        callbacksEnded_.notify_all();
    }
    // Last: the shell may release the server as soon as it is asked to quit.
    if (quit && shell != nullptr) {
        // Called outside every lock as the last step, since the shell may release the server.
        shell->requestQuit();
    }
}

bool COrvelServer::autoShutdownEnabled()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        // With the key missing, automatic shutdown stays on.
        return true;
    }
    DWORD value = 1;
    DWORD size = sizeof value;
    DWORD type = REG_NONE;
    const LONG error = RegQueryValueEx(key, "Auto Server Shutdown", nullptr, &type, reinterpret_cast<BYTE*>(&value),
        &size);
    RegCloseKey(key);
    // Only a 4-byte value equal to 0 turns it off; a missing value, a failed read or any other
    // size or content leaves it on.
    return !(error == ERROR_SUCCESS && size == sizeof value && value == 0);
}

} // namespace vemo::server
