// COrvelServerFactory: creates every component in the server's process by
// its ProgID (only classes that the machine's registration marks as server
// components), hands it the server and its ids, starts it and lists it in
// the resources registry; owns the instance and port id counters and the
// component threads that components ask for with ThreadStart.
//
// Component threads are counted: the server waits for them, with a bound,
// when it stops, and component modules stay loaded until the process ends
// (the server never unloads unused modules). A component thread holds the
// factory and the server for as long as it runs, so one that outlives the
// stop's bound still finds everything it uses. Calls come from any thread.
//
// A client whose connection ends leaves its components to the factory: the
// idle ones go at once, the busy ones when their last thread ends, and a
// download agent among them is asked to abort its operation (nobody hears
// its result, and its phone lock would keep the technician's next flash
// out). Until those aborts have ended, a component thread asked for on the
// same port waits for them (ServerOptions::orphanEndBound), so the next
// operation starts from a phone nobody holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "interfaces/orvel_server.h"
#include "platform/thread.h"
#include "server/server_component.h"

namespace vemo::server {

class COrvelServer;

class COrvelServerFactory : public ServerComponent, public IOrvelServerFactory {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelServerFactory>, com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>>;

    static constexpr SHORT kFirstInstanceId = 20000;
    static constexpr SHORT kFirstPortId = 10000;

    // `server` owns the factory and outlives it.
    explicit COrvelServerFactory(COrvelServer& server);
    // Joins the component threads that have let the factory go.
    void FinalRelease();

    HRESULT CreateComponent(BSTR ClassName, SHORT PortId, SHORT* pObjectId, IOrvelComponent** pComp) override;
    HRESULT GetComponent(SHORT ObjectId, IOrvelComponent** pComp) override;
    HRESULT RemoveComponent(SHORT ObjectId) override;

    // Lists a started component (or a client record) under a new instance
    // id, written to `id` whether or not the registry takes it.
    HRESULT RegisterComponentInstance(IOrvelComponent* component, SHORT* id);
    SHORT NextInstanceId();
    SHORT NextPortId();
    // Starts a thread that runs the component's ThreadProcedure(index).
    HRESULT ThreadStart(SHORT instanceId, SHORT index);
    // Waits up to `bound` for the component threads; true when none runs.
    bool waitForThreads(platform::Milliseconds bound);
    // The server stops: no thread starts from now on; waits up to `bound`
    // for those that run and leaves the rest to the process's end (they
    // hold what they use). True when none is left.
    bool endThreads(platform::Milliseconds bound);
    // Whether any component thread runs now (an operation is under way).
    bool threadsRunning();
    // Component threads the stops of this process left running.
    static std::size_t threadsLeftRunning();
    // Joins the threads of `threads` within `bound`; those still running
    // are left to the process's end (they must hold what they use). True
    // when all have ended.
    static bool joinOrLeave(std::list<std::unique_ptr<platform::Thread>>& threads, platform::Milliseconds bound);

    // A client's connection: the components created over it are released
    // once their threads have ended (the client that wanted them is gone),
    // and a busy download agent among them is aborted first.
    void noteCreator(SHORT instanceId, std::uint64_t connection);
    void dropConnection(std::uint64_t connection);
    // A thread that aborts `component`'s operation (IOrvelDownloadAgent's
    // Abort, which waits for the operation's end); null for a component
    // that is no download agent or when no thread can be had.
    static std::unique_ptr<platform::Thread> startAbort(com::ComPtr<IOrvelComponent> component);

    // Tests: where the instance id counter goes next.
    void setNextInstanceId(SHORT id) { nextInstanceId_.store(id); }

protected:
    std::string componentName() override { return "OrvelServerFactory"; }

private:
    HRESULT CreateComponentObject(REFCLSID clsid, IOrvelComponent** component);
    DWORD runComponentThread(SHORT instanceId, SHORT index);
    // A component thread has ended: an orphan without threads goes.
    void threadEnded(SHORT instanceId);
    // Before a component thread runs its procedure: waits, within the
    // server's orphanEndBound, for the aborts of gone clients' operations
    // on the component's port. False when the server stops meanwhile, or
    // when the component is itself aborted (its client gone) before its
    // procedure began, also while it waited.
    bool awaitAbortsOnPort(IOrvelComponent& component, SHORT instanceId);

    COrvelServer& server_;
    std::atomic<SHORT> nextInstanceId_{kFirstInstanceId};
    std::atomic<SHORT> nextPortId_{kFirstPortId};

    static bool joinWithin(std::list<std::unique_ptr<platform::Thread>>& waiting, platform::Milliseconds bound);

    std::mutex threadsMutex_;
    bool threadsEnded_ = false; // endThreads has run: no new thread
    std::list<std::unique_ptr<platform::Thread>> threads_;
    std::map<SHORT, int> running_; // instance id -> threads running
    std::map<SHORT, std::uint64_t> creators_; // instance id -> creating connection
    std::set<SHORT> orphans_; // created by a client that has gone
    std::map<SHORT, SHORT> aborting_; // orphan's instance id -> its port, while its aborted operation ends
    std::condition_variable abortsEnded_; // an orphan in aborting_ has ended, or the threads end
};

} // namespace vemo::server
