// COrvelServer: the one server object that every activation, local or
// remote, receives. It keeps the run state, registers client programs,
// creates and removes components through the factory, routes server events
// to its IOrvelServerEvents sinks and owns the server's other singletons
// (factory, resources registry; the port configuration is attached by the
// process shell).
//
// When the connection of a client process ends, the server drops that
// connection's client records (with the automatic shutdown rule) and event
// sinks; the components the client created are released once idle. The
// automatic shutdown is decided when no client is registered, the "Auto
// Server Shutdown" setting is on, no operation runs and no client that an
// activation has just handed the server is still on its way to register;
// a stop left waiting for one of them is looked at again when it changes
// (ShutdownWatch follows the setting). A client handed the server that
// goes, or whose hold runs out, before it registers leaves as a last
// client leaves: with none registered, the stop is decided then. The stop aborts the agents'
// operations and waits for them, for component threads and for connection
// callbacks within a bound; what outlives it holds the server. Calls arrive on any thread; the run
// state is written only by the thread that runs Start or Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "com/connection_point.h"
#include "component/CComponentBase.h"
#include "interfaces/orvel_server.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "server/server_event_queue.h"
#include "server/server_event_sinks.h"

namespace vemo::server {

class COrvelResources;
class COrvelServerFactory;
class ShutdownWatch;

// Messages the server posts to the task window.
inline constexpr UINT WM_ORVEL_UPDATE_TRAY = 0x464;
inline constexpr UINT WM_ORVEL_SHUTDOWN = 0x467;

// What the process shell offers the server (its task window and its quit).
class ServerShell {
public:
    virtual ~ServerShell() = default;
    // The last registered client has gone with automatic shutdown on and no
    // operation runs. The server may be released as soon as this is called.
    virtual void requestQuit() = 0;
    virtual void postTaskWindowMessage(UINT message) = 0;
};

// Bounds and the system's pauses, which tests shorten.
struct ServerOptions {
    // How long one call into a sink of another process may take.
    platform::Milliseconds sinkCallBound{5000};
    // How long the stop waits for the operations it aborted, the other
    // component threads and the connection callbacks still running; what
    // runs longer is left to the process's end.
    platform::Milliseconds componentThreadBound{5000};
    // How long a component thread waits for the aborted operations of gone
    // clients on its port before it runs anyway (an abort ends within a
    // protocol's wait for a reply).
    platform::Milliseconds orphanEndBound{30000};
    // The pauses of the start and the stop (read on the time scale).
    platform::Milliseconds startPause{2000};
    platform::Milliseconds stopPortsPause{300};
    platform::Milliseconds stopComponentsPause{500};
    // How long a client handed the server by an activation holds the
    // automatic stop for its registration (as long as an activation waits
    // for a server's start: the program reads the remote call layer's
    // "ServerStartTimeout"); its registration or its connection's end lets
    // go before.
    platform::Milliseconds arrivalBound{30000};
};

class COrvelServer : public component::CComponentBase,
                     public IOrvelServer,
                     public IOrvelServerInternal,
                     public com::ConnectionPointContainer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>,
        com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IConnectionPointContainer>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    explicit COrvelServer(ServerOptions options = {});
    ~COrvelServer();
    HRESULT FinalConstruct();
    void FinalRelease();

    // The process shell's steps: the singletons, the shell's hooks, the
    // event-dispatch thread, and the release at the end.
    HRESULT CreateServerObjects();
    void setShell(ServerShell* shell);
    // The port configuration and how ConfigurationLoad loads it.
    void attachPortConfiguration(com::ComPtr<IUnknown> portConfiguration, std::function<HRESULT()> load = {});
    bool StartEventDispatchThread();
    void ReleaseServerObjects();

    // For the singletons.
    com::ComPtr<com::ComObject<COrvelResources>> resources();
    com::ComPtr<com::ComObject<COrvelServerFactory>> factory();
    HRESULT portConfig(IOrvelPortConfig** out);
    // The server's IOrvelServer with a reference added for a component.
    IOrvelServer* addRefServer();
    LONG runState() const { return runState_.load(std::memory_order_acquire); }
    const ServerOptions& options() const { return options_; }

    // IOrvelComponent
    HRESULT Start() override;
    HRESULT Stop() override;

    // IOrvelServer
    HRESULT WaitForServerRunning(INT nMillSeconds) override;
    HRESULT ClientRegister(BSTR ClientName, BSTR MachineName, LONG ProcessId, LONG bShowOnClientListView,
        SHORT* ClientInstanceId) override;
    HRESULT ClientUnregister(SHORT ClientInstanceId) override;
    HRESULT ComponentCreate(BSTR ClassName, SHORT PortId, SHORT* ActiveObjectListId, IOrvelComponent** pVal) override;
    HRESULT ComponentRemove(SHORT ObjectId) override;
    HRESULT RequestServerShutdown() override;
    HRESULT SendTextMessage(BSTR Message) override;
    HRESULT GetIOrvelResources(IOrvelResources** ppRes) override;
    HRESULT get_ListClients(IOrvelListClients** pVal) override;
    HRESULT get_ListKeys(IOrvelListKeys** pVal) override;
    HRESULT get_ListScriptObjects(IOrvelListScriptObjects** pVal) override;
    HRESULT get_Object(SHORT InstanceId, IDispatch** pVal) override;
    HRESULT get_Path(BSTR* pVal) override;
    HRESULT get_Phone(SHORT PortId, IDispatch** pVal) override;
    HRESULT get_ServerStatus(enServerStatus* pVal) override;

    // IOrvelServerInternal
    HRESULT ConfigurationLoad() override;
    HRESULT ConfigurationSave() override;
    HRESULT RequestEvent(enServerEvent Event, SHORT PortId, SHORT Data) override;
    HRESULT ThreadStart(SHORT ComponentInstanceId, SHORT ThreadIndex) override;
    HRESULT TimerStart(SHORT TimerIndex, LONG IntervalMilliseconds, IOrvelComponent* pComp) override;
    HRESULT TimerStop(SHORT TimerIndex, IOrvelComponent* pComp) override;
    HRESULT put_bPhoneEventsEnabled(LONG newVal) override;

    // The stop is decided (a signal, a shutdown the task window went
    // through, the last client's leaving; the process shell decides before
    // it calls Stop): from here on ClientRegister and WaitForServerRunning
    // answer CO_E_SERVER_STOPPING, so a client that comes now asks for the
    // next server instead of holding one whose ports are going. The
    // decision and a registration exclude each other: a client registered
    // before it is counted, none registers after it.
    void decideShutdown();
    // An activation hands the server to the calling process: refused with
    // CO_E_SERVER_STOPPING once the stop is decided (the activator then
    // waits for this process to end and asks the next one); else the
    // caller's connection holds the automatic stop until it registers a
    // client, unregisters one or ends, at most `arrivalBound`, so that a
    // client arriving as the last one leaves meets no stop between its
    // activation and its registration.
    HRESULT admitActivation();
    // A server started on demand: the activation that started it holds the
    // automatic stop as an arriving client does, until an activation
    // arrives or `arrivalBound` passes, so that a server whose starter died
    // before it reached the server still ends by itself. Before Start.
    void holdForStarter();
    // The factory: the last component thread has ended. A shutdown left
    // waiting for the operations is decided now.
    void operationsEnded();

    // The direct delivery of the run-state events and of text messages.
    HRESULT FireServerEvent(enServerEvent event, SHORT portId, SHORT data);
    HRESULT FireTextMessage(BSTR text);

protected:
    std::string componentName() override;

private:
    void setRunState(LONG state);
    com::ComPtr<IOrvelComponent> portConfigurationComponent();
    void postToTaskWindow(UINT message);
    // Learns when the caller's connection ends (once per connection).
    void watchConnection(std::uint64_t connection);
    void connectionEnded(std::uint64_t connection);
    // Removes a client record that `connection` (0: this process) held;
    // true in `quit` when that decided the automatic shutdown, which the
    // caller then asks of the shell.
    HRESULT unregisterClient(SHORT id, std::uint64_t connection, bool* quit);
    // Under lifeMutex_: decides the automatic shutdown when no client is
    // registered, the setting is `enabled`, no operation runs and no
    // arrival holds it; true when it did. With no client left, a stop not
    // decided stays pending (stopPending_).
    bool decideWhenIdle(bool enabled);
    // Looks again at a pending stop (the setting, an operation or an
    // arrival changed); true when that decided it. `arrivalLeft`: a client
    // handed the server went or its hold ran out without a registration,
    // which decides as a last client's leaving does, pending or not.
    bool lookAgain(bool arrivalLeft = false);
    // The shutdown watch's look: lookAgain, the quit when it decided, and
    // how long until the next arrival's hold ends.
    platform::Milliseconds watchLook();
    // Under lifeMutex_: drops the holds that ended (true in `dropped` when
    // there were any); how long until the next one ends (kInfinite for
    // none).
    platform::Milliseconds pruneArrivals(bool* dropped = nullptr);
    void requestQuit();
    // Asks every agent's operation to end; each Abort, which waits for the
    // operation, runs on a thread of its own.
    std::list<std::unique_ptr<platform::Thread>> abortAgents();
    bool autoShutdownEnabled();
    // Whether the stop is decided (decideShutdown).
    bool quitting();

    const ServerOptions options_;
    std::atomic<LONG> runState_{0};
    std::atomic<LONG> phoneEventsEnabled_{0};
    platform::Event running_{platform::Event::Reset::Manual};

    ServerEventSinks sinks_;
    ServerEventQueue queue_;
    std::unique_ptr<EventDispatchThread> dispatch_;

    std::mutex objectsMutex_;
    com::ComPtr<com::ComObject<COrvelServerFactory>> factory_;
    com::ComPtr<com::ComObject<COrvelResources>> resources_;
    com::ComPtr<IUnknown> portConfiguration_;
    std::function<HRESULT()> loadConfiguration_;
    std::atomic<ServerShell*> shell_{nullptr};

    // Client processes reached over connections: their records and the
    // watches that tell when they have gone.
    std::mutex clientsMutex_;
    std::map<SHORT, std::uint64_t> clientConnections_;
    std::map<std::uint64_t, std::uint64_t> watches_; // connection -> watch cookie
    // Connection callbacks running; none starts once released_ is set.
    int callbacksRunning_ = 0;
    bool released_ = false;
    std::condition_variable callbacksEnded_;

    // A registration and the decision to stop exclude each other, so that
    // no client registers after it.
    std::mutex lifeMutex_;
    bool quitting_ = false;
    // The last client has gone and the automatic stop was not decided: it
    // waits for the setting, an operation or an arrival.
    bool stopPending_ = false;
    // Connections handed the server by an activation that have not
    // registered yet, with the end of their hold; kStarterHold for the
    // activation that started the server, until it arrives.
    std::map<std::uint64_t, platform::Deadline> arrivals_;
    static constexpr std::uint64_t kStarterHold = ~std::uint64_t{0};
    // Set when an arrival comes, for the watch's next look.
    platform::Event arrivalsChanged_{platform::Event::Reset::Auto};
    // From Start to Stop.
    std::unique_ptr<ShutdownWatch> shutdownWatch_;
};

} // namespace vemo::server
