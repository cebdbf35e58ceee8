// Server events and the server's run: queued events in order, direct run
// state events, text messages, sinks that block or unadvise, the wait for
// the running state, and client registration with automatic shutdown (the
// setting followed, arriving clients held for).
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "com/rpc/connection_watch.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/tick.h"
#include "server/server_trace.h"
#include "server/sink_channel.h"
#include "server/tests/fake_components.h"

namespace vemo::server::test {
namespace {

using ServerEventsTest = ServerFixture;

TEST_F(ServerEventsTest, QueuedEventsKeepEachRaisingThreadsOrder)
{
    auto first = advise();
    auto second = advise();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> raisers;
    for (int t = 0; t < kThreads; ++t) {
        raisers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                server_->RequestEvent(serverEventCount, static_cast<SHORT>(t), static_cast<SHORT>(i));
            }
        });
    }
    for (auto& raiser : raisers) {
        raiser.join();
    }
    for (auto* sink : {first.Get(), second.Get()}) {
        ASSERT_TRUE(sink->waitFor(kThreads * kEach, serverEventCount));
        std::vector<int> next(kThreads, 0);
        for (const auto& seen : sink->events(serverEventCount)) {
            EXPECT_EQ(seen.data, next[seen.portId]++);
        }
    }
    // Both sinks saw one order: the order the queue took them in.
    EXPECT_EQ(first->events(serverEventCount), second->events(serverEventCount));
}

TEST_F(ServerEventsTest, EventsRaisedBeforeTheDispatchThreadWaitForIt)
{
    com::ComPtr<com::ComObject<COrvelServer>> early;
    ASSERT_EQ(com::makeObject<COrvelServer>(&early), S_OK);
    early->RequestEvent(serverEventUpdateListPortConfigs, 10000, 0);
    early->RequestEvent(serverEventUpdateListPortConfigs, 10001, 0);
    com::ComPtr<com::ComObject<RecordingSink>> sink;
    ASSERT_EQ(com::makeObject<RecordingSink>(&sink), S_OK);
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(early.As(&container), S_OK);
    com::ComPtr<IConnectionPoint> earlyPoint;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelServerEvents, earlyPoint.GetAddressOf()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(earlyPoint->Advise(sink->unknown(), &cookie), S_OK);
    ASSERT_TRUE(early->StartEventDispatchThread());
    ASSERT_TRUE(sink->waitFor(2));
    EXPECT_EQ(sink->events(),
        (std::vector<SeenEvent>{{serverEventUpdateListPortConfigs, 10000, 0},
            {serverEventUpdateListPortConfigs, 10001, 0}}));
    EXPECT_EQ(earlyPoint->Unadvise(cookie), S_OK);
    early->ReleaseServerObjects();
}

TEST_F(ServerEventsTest, RoutingOfEachEvent)
{
    auto sink = advise();
    // The phone-event switch.
    EXPECT_EQ(server_->RequestEvent(serverEventPhoneEvent, 1, 1), S_OK);
    EXPECT_EQ(server_->put_bPhoneEventsEnabled(1), S_OK);
    EXPECT_EQ(server_->RequestEvent(serverEventPhoneEvent, 2, 2), S_OK);
    EXPECT_EQ(server_->RequestEvent(serverEventPhoneLockStatus, -1, -1), S_OK);
    ASSERT_TRUE(sink->waitFor(2));
    EXPECT_EQ(sink->events(),
        (std::vector<SeenEvent>{{serverEventPhoneEvent, 2, 2}, {serverEventPhoneLockStatus, -1, -1}}));

    // Phone status, port status and the port list refresh the tray, with or
    // without sinks.
    for (const auto event : {serverEventUpdatePhoneStatus, serverEventUpdatePortStatus,
             serverEventUpdateListPortConfigs, serverEventUpdateMspStatus}) {
        server_->RequestEvent(event, 10000, 0);
    }
    std::lock_guard guard(shell_.mutex);
    EXPECT_EQ(shell_.messages, std::vector<UINT>(3, WM_ORVEL_UPDATE_TRAY));
}

TEST_F(ServerEventsTest, ASinkThatBlocksDelaysOnlyItself)
{
    auto blocked = advise();
    auto other = advise();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    blocked->onEvent = [&](enServerEvent) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };
    for (SHORT i = 0; i < 5; ++i) {
        server_->RequestEvent(serverEventCount, 0, i);
    }
    // Well within the blocked sink's wait.
    EXPECT_TRUE(other->waitFor(5, serverEventCount, std::chrono::seconds(5)));
    {
        std::lock_guard guard(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(blocked->waitFor(5, serverEventCount));
    EXPECT_EQ(blocked->events(), other->events());
}

// A sink that stops taking events past its backlog slows the events down
// (its channel holds the dispatch back for a bounded wait per event) and
// loses none of them; the others receive everything too.
TEST_F(ServerEventsTest, ASinkBlockedPastItsBacklogLosesNoEvent)
{
    auto blocked = advise();
    auto other = advise();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    blocked->onEvent = [&](enServerEvent) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };
    // One in the call, the backlog queued, two held back.
    constexpr int kEvents = static_cast<int>(SinkChannel::kBacklog) + 3;
    for (int i = 0; i < kEvents; ++i) {
        server_->RequestEvent(serverEventCount, 0, static_cast<SHORT>(i));
    }
    // Past the backlog: the dispatch went on after its wait for room.
    EXPECT_TRUE(other->waitFor(kEvents - 1, serverEventCount, std::chrono::seconds(10)));
    {
        std::lock_guard guard(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(blocked->waitFor(kEvents, serverEventCount, std::chrono::seconds(20)));
    ASSERT_TRUE(other->waitFor(kEvents, serverEventCount, std::chrono::seconds(20)));
    EXPECT_EQ(blocked->events(), other->events());
}

TEST_F(ServerEventsTest, AFailingSinkKeepsReceivingAndOthersStillDo)
{
    auto failing = advise();
    failing->result = E_FAIL;
    auto other = advise();
    server_->RequestEvent(serverEventCount, 0, 1);
    server_->RequestEvent(serverEventCount, 0, 2);
    EXPECT_TRUE(failing->waitFor(2));
    EXPECT_TRUE(other->waitFor(2));
}

TEST_F(ServerEventsTest, ASinkMayUnadviseFromItsHandler)
{
    DWORD cookie = 0;
    auto leaving = advise(&cookie);
    auto staying = advise();
    std::atomic<HRESULT> unadvised{S_FALSE};
    leaving->onEvent = [&](enServerEvent) {
        if (unadvised.load() == S_FALSE) {
            unadvised = point()->Unadvise(cookie);
        }
    };
    server_->RequestEvent(serverEventCount, 0, 1);
    ASSERT_TRUE(staying->waitFor(1));
    ASSERT_TRUE(leaving->waitFor(1));
    EXPECT_EQ(unadvised.load(), S_OK);
    server_->RequestEvent(serverEventCount, 0, 2);
    server_->RequestEvent(serverEventCount, 0, 3);
    ASSERT_TRUE(staying->waitFor(3));
    EXPECT_EQ(leaving->events().size(), 1u);
    EXPECT_EQ(point()->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ServerEventsTest, RunStatesFireTheirEventsDirectly)
{
    auto sink = advise();
    enServerStatus status = serverStatusRunning;
    EXPECT_EQ(server_->get_ServerStatus(&status), S_OK);
    EXPECT_EQ(status, serverStatusStarting);
    EXPECT_EQ(server_->WaitForServerRunning(1), E_FAIL);

    // The start's text message comes just before its pause: still starting.
    std::atomic<LONG> duringPause{-1};
    sink->onText = [&] {
        enServerStatus now = serverStatusRunning;
        server_->get_ServerStatus(&now);
        duringPause = now;
    };
    // A client waiting without limit is released without any tray.
    std::promise<HRESULT> waited;
    std::thread waiter([&] { waited.set_value(server_->WaitForServerRunning(0)); });
    IOrvelComponent* component = server_.Get();
    ASSERT_EQ(component->Start(), S_OK);
    auto result = waited.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), S_OK);
    waiter.join();
    EXPECT_EQ(server_->get_ServerStatus(&status), S_OK);
    EXPECT_EQ(status, serverStatusRunning);
    EXPECT_EQ(sink->texts(), std::vector<std::string>{"message from server"});
    EXPECT_EQ(duringPause.load(), serverStatusStarting);

    ASSERT_EQ(component->Stop(), S_OK);
    EXPECT_EQ(server_->get_ServerStatus(&status), S_OK);
    EXPECT_EQ(status, serverStatusStopping);
    EXPECT_EQ(server_->runState(), 7);
    // Once set, the running event stays set.
    EXPECT_EQ(server_->WaitForServerRunning(1), S_OK);

    const std::vector<SeenEvent> expected = {{serverEventServerStarting, -1, 0}, {serverEventServerRunning, -1, 0},
        {serverEventServerStopping, -1, 0}};
    std::vector<SeenEvent> runStates;
    for (const auto& seen : sink->events()) {
        if (seen.event <= serverEventServerStopping) {
            runStates.push_back(seen);
        }
    }
    EXPECT_EQ(runStates, expected);
}

TEST_F(ServerEventsTest, TextMessagesReachEverySinkOnTheCallersThread)
{
    com::Bstr hello("hello");
    EXPECT_EQ(server_->SendTextMessage(hello.get()), S_OK);
    auto first = advise();
    auto second = advise();
    second->result = E_ABORT;
    EXPECT_EQ(server_->SendTextMessage(hello.get()), E_ABORT);
    EXPECT_EQ(first->texts(), std::vector<std::string>{"hello"});
    EXPECT_EQ(second->texts(), std::vector<std::string>{"hello"});
    EXPECT_EQ(server_->RequestServerShutdown(), S_OK);
    std::lock_guard guard(shell_.mutex);
    EXPECT_EQ(shell_.messages, std::vector<UINT>{WM_ORVEL_SHUTDOWN});
}

// Sets "Auto Server Shutdown" in the machine's server key.
void setAutoShutdown(DWORD value)
{
    platform::UniqueHKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server", 0, nullptr,
                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.get(), "Auto Server Shutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                  sizeof value),
        ERROR_SUCCESS);
}

// Starts `server` with "Auto Server Shutdown" at `autoShutdown` and
// registers one client of this process: its id.
// A process of this user that reaches the server over a connection of its
// own, as the remote call layer names its caller.
com::rpc::CallerIdentity remoteCaller()
{
    com::rpc::CallerIdentity caller;
    caller.user = ::geteuid();
    caller.process = 4242;
    caller.remote = true;
    caller.known = true;
    return caller;
}

SHORT startWithAClient(COrvelServer& server, DWORD autoShutdown)
{
    setAutoShutdown(autoShutdown);
    IOrvelComponent* component = &server;
    EXPECT_EQ(component->Start(), S_OK);
    com::Bstr name("pimo");
    SHORT id = 0;
    EXPECT_EQ(server.ClientRegister(name.get(), name.get(), 1, 0, &id), S_OK);
    return id;
}

TEST_F(ServerEventsTest, TheLastClientToLeaveEndsTheServer)
{
    com::Bstr name("pimo");
    SHORT first = 0, second = 0;
    // With the automatic shutdown off, the server stays without clients.
    setAutoShutdown(0);
    ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 3, 0, &first), S_OK);
    EXPECT_EQ(server_->ClientUnregister(first), S_OK);
    EXPECT_EQ(shell_.quits.load(), 0);
    setAutoShutdown(1);

    ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 1, 0, &first), S_OK);
    ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 2, 0, &second), S_OK);
    list<FakeComponent>(0, accAgent); // agents in use do not keep it
    EXPECT_EQ(server_->ClientUnregister(first), S_OK);
    EXPECT_EQ(shell_.quits.load(), 0);
    EXPECT_EQ(server_->WaitForServerRunning(1), E_FAIL); // not started: still starting
    EXPECT_EQ(server_->ClientUnregister(second), S_OK);
    EXPECT_EQ(shell_.quits.load(), 1);
    // From then on the ending server takes no client: one that came now
    // would find its ports stopping. It is told so and asks for the next
    // server.
    SHORT late = 0;
    EXPECT_EQ(server_->WaitForServerRunning(1), CO_E_SERVER_STOPPING);
    EXPECT_EQ(server_->ClientRegister(name.get(), name.get(), 4, 0, &late), CO_E_SERVER_STOPPING);
    SHORT clients = -1;
    ASSERT_EQ(resources()->GetCategoryCount(accClient, &clients), S_OK);
    EXPECT_EQ(clients, 0);
    // An unknown id fails and still ends a server without clients.
    EXPECT_EQ(server_->ClientUnregister(second), E_FAIL);
    EXPECT_EQ(shell_.quits.load(), 2);
}

TEST_F(ServerEventsTest, AStopDecidedByTheShellRefusesLateClientsAndKeepsTheRegisteredOnes)
{
    const SHORT early = startWithAClient(*server_.Get(), 0);
    IOrvelComponent* component = server_.Get();
    com::Bstr name("pimo");
    ASSERT_EQ(server_->WaitForServerRunning(1), S_OK);

    server_->decideShutdown();
    SHORT late = 0;
    EXPECT_EQ(server_->WaitForServerRunning(1), CO_E_SERVER_STOPPING);
    EXPECT_EQ(server_->ClientRegister(name.get(), name.get(), 2, 0, &late), CO_E_SERVER_STOPPING);
    SHORT clients = -1;
    ASSERT_EQ(resources()->GetCategoryCount(accClient, &clients), S_OK);
    EXPECT_EQ(clients, 1);
    // The client registered before the decision still leaves in order.
    EXPECT_EQ(server_->ClientUnregister(early), S_OK);
    ASSERT_EQ(resources()->GetCategoryCount(accClient, &clients), S_OK);
    EXPECT_EQ(clients, 0);
    EXPECT_EQ(component->Stop(), S_OK);
}

TEST_F(ServerEventsTest, TheLastClientLeavingWhileAnOperationRunsEndsTheServerOnlyWhenItEnds)
{
    setAutoShutdown(1);
    auto agent = list<FakeDownloadAgent>(0, true);
    com::Bstr name("pimo");
    SHORT client = 0;
    ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 1, 0, &client), S_OK);
    ASSERT_EQ(server_->ThreadStart(ids_.back(), 1), S_OK);
    ASSERT_TRUE(agent->waitUntilRunning());

    // The client went (killed, say) and left its operation running: the
    // server keeps serving, and a client that comes meanwhile registers.
    EXPECT_EQ(server_->ClientUnregister(client), S_OK);
    EXPECT_EQ(shell_.quits.load(), 0);
    SHORT next = 0;
    EXPECT_EQ(server_->ClientRegister(name.get(), name.get(), 2, 0, &next), S_OK);
    EXPECT_EQ(server_->ClientUnregister(next), S_OK);
    EXPECT_EQ(shell_.quits.load(), 0);

    // The operation's end, with no client left, ends the server.
    agent->release();
    EXPECT_TRUE(shell_.waitForQuit(std::chrono::seconds(10)));
    EXPECT_EQ(shell_.quits.load(), 1);
    EXPECT_EQ(server_->ClientRegister(name.get(), name.get(), 3, 0, &next), CO_E_SERVER_STOPPING);
}

// The last client left with "Auto Server Shutdown" off (a program that
// switched it off for its run puts it back after its own client has gone):
// the server follows the setting and ends once it is on again.
TEST_F(ServerEventsTest, AStopLeftWaitingForTheSettingIsDecidedOnceItIsOnAgain)
{
    const SHORT client = startWithAClient(*server_.Get(), 0);
    EXPECT_EQ(server_->ClientUnregister(client), S_OK);
    EXPECT_EQ(shell_.quits.load(), 0);
    setAutoShutdown(1);
    EXPECT_TRUE(shell_.waitForQuit(std::chrono::seconds(10)));
    IOrvelComponent* component = server_.Get();
    EXPECT_EQ(component->Stop(), S_OK);
}

// A client that an activation has just handed the server holds the
// automatic stop from then to its registration, so that it never meets a
// stop decided by another client's leaving in between; the hold ends with
// its registration (then its own leaving decides), its connection's end or
// the hold's bound.
TEST_F(ServerEventsTest, AClientHandedTheServerHoldsTheAutomaticStopUntilItRegistersGoesOrItsBoundPasses)
{
    enum class End { Registers, Goes, BoundPasses };
    for (const End end : {End::Registers, End::Goes, End::BoundPasses}) {
        SCOPED_TRACE(static_cast<int>(end));
        ServerOptions options = this->options();
        options.arrivalBound = end == End::BoundPasses ? std::chrono::milliseconds(200) : std::chrono::minutes(1);
        makeServer(options);
        const SHORT last = startWithAClient(*server_.Get(), 1);
        IOrvelComponent* component = server_.Get();
        com::Bstr name("pimo");

        // The arriving process's calls come in on a connection of their own.
        const std::uint64_t arriving = com::rpc::connectionOpened();
        const com::rpc::CallerIdentity caller = remoteCaller();
        {
            com::rpc::CallingConnectionScope call(arriving, caller);
            ASSERT_EQ(server_->admitActivation(), S_OK);
        }
        EXPECT_EQ(server_->ClientUnregister(last), S_OK);
        if (end != End::BoundPasses) {
            EXPECT_EQ(shell_.quits.load(), 0) << "the stop came before the arriving client";
        }
        if (end == End::Registers) {
            com::rpc::CallingConnectionScope call(arriving, caller);
            EXPECT_EQ(server_->WaitForServerRunning(1), S_OK);
            SHORT arrived = 0;
            ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 2, 0, &arrived), S_OK);
            EXPECT_EQ(shell_.quits.load(), 0);
            EXPECT_EQ(server_->ClientUnregister(arrived), S_OK);
        }
        if (end == End::Goes) {
            com::rpc::connectionClosed(arriving);
        }
        EXPECT_TRUE(shell_.waitForQuit(std::chrono::seconds(10)));
        // Decided: an activation now goes on to the next server.
        EXPECT_EQ(server_->admitActivation(), CO_E_SERVER_STOPPING);
        EXPECT_EQ(component->Stop(), S_OK);
        if (end != End::Goes) {
            com::rpc::connectionClosed(arriving);
        }
    }
}

// A server started for a client that never registers (killed, crashed or
// hung on its way) serves nobody: with no client registered, the end of the
// arrival's connection or of its hold decides the stop as a last client's
// leaving does, and so does the end of the hold of a server started on
// demand that no activation ever reached.
TEST_F(ServerEventsTest, AServerWhoseOnlyArrivalNeverRegistersEndsByItself)
{
    enum class End { ConnectionEnds, BoundPasses, StarterNeverArrives };
    for (const End end : {End::ConnectionEnds, End::BoundPasses, End::StarterNeverArrives}) {
        SCOPED_TRACE(static_cast<int>(end));
        ServerOptions options = this->options();
        options.arrivalBound = end == End::ConnectionEnds ? std::chrono::minutes(1) : std::chrono::milliseconds(200);
        makeServer(options);
        setAutoShutdown(1);
        if (end == End::StarterNeverArrives) {
            server_->holdForStarter();
        }
        IOrvelComponent* component = server_.Get();
        ASSERT_EQ(component->Start(), S_OK);
        const std::uint64_t arriving = com::rpc::connectionOpened();
        if (end != End::StarterNeverArrives) {
            const com::rpc::CallerIdentity caller = remoteCaller();
            com::rpc::CallingConnectionScope call(arriving, caller);
            ASSERT_EQ(server_->admitActivation(), S_OK);
        }
        if (end == End::ConnectionEnds) {
            com::rpc::connectionClosed(arriving);
        }
        EXPECT_TRUE(shell_.waitForQuit(std::chrono::seconds(10)));
        EXPECT_EQ(server_->admitActivation(), CO_E_SERVER_STOPPING);
        EXPECT_EQ(component->Stop(), S_OK);
        if (end != End::ConnectionEnds) {
            com::rpc::connectionClosed(arriving);
        }
    }
}

// The stop asks every agent to abort and waits for the operations within
// its bound (1 s here); one that does not end is left running and still
// finds the factory and the server it uses when it ends.
TEST_F(ServerEventsTest, TheStopAbortsOperationsAndLeavesOneThatOutlivesItsBoundWithWhatItUses)
{
    std::mutex linesMutex;
    std::vector<std::string> releases;
    setTraceObserver([&](std::string_view line) {
        if (line.find("Releasing") != std::string_view::npos) {
            std::lock_guard guard(linesMutex);
            releases.emplace_back(line.substr(line.find(" : ") + 3));
        }
    });
    auto abortable = list<FakeDownloadAgent>(0);
    auto stuck = list<FakeDownloadAgent>(0, true);
    ASSERT_EQ(server_->ThreadStart(ids_[0], 1), S_OK);
    ASSERT_EQ(server_->ThreadStart(ids_[1], 1), S_OK);
    ASSERT_TRUE(abortable->waitUntilRunning());
    ASSERT_TRUE(stuck->waitUntilRunning());

    const platform::Stopwatch watch;
    IOrvelComponent* component = server_.Get();
    EXPECT_EQ(component->Stop(), S_OK);
    server_->ReleaseServerObjects();
    server_.Reset();
    EXPECT_LT(watch.elapsed(), std::chrono::seconds(5));
    EXPECT_TRUE(abortable->aborted());
    EXPECT_FALSE(abortable->running());
    EXPECT_TRUE(stuck->aborted());
    EXPECT_TRUE(stuck->running());
    EXPECT_EQ(COrvelServerFactory::threadsLeftRunning(), 2u); // its thread and the abort waiting for it

    stuck->release();
    const platform::Deadline deadline(std::chrono::seconds(10));
    while (COrvelServerFactory::threadsLeftRunning() != 0 && !deadline.expired()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(COrvelServerFactory::threadsLeftRunning(), 0u);
    EXPECT_FALSE(stuck->running());
    setTraceObserver(nullptr);
    std::lock_guard guard(linesMutex);
    EXPECT_EQ(releases,
        (std::vector<std::string>{"Releasing m_IOrvelResources component\r\n", "Releasing server component\r\n"}));
}

TEST_F(ServerEventsTest, TheServerAnswersTheContractAsAServerObject)
{
    IOrvelComponent* component = server_.Get();
    enComponentCat category = accNone;
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accServer);
    com::Bstr name;
    EXPECT_EQ(component->get_Name(name.put()), S_OK);
    EXPECT_EQ(name.view().substr(0, 23), "Vemo: 2.7.231 (Release ");
    SHORT major = 0, minor = 0, revision = 0, build = 0;
    EXPECT_EQ(component->GetVersion(&major, &minor, &revision, &build), S_OK);
    EXPECT_EQ(std::vector<SHORT>({major, minor, revision, build}), std::vector<SHORT>({2, 7, 0, 231}));
    EXPECT_EQ(server_->get_Path(name.put()), E_NOTIMPL);
    IUnknown* snapshot = nullptr;
    IThreadDebug* debug = server_.Get();
    EXPECT_EQ(debug->GetThreadSnapshot(nullptr), E_POINTER);
    EXPECT_EQ(debug->GetThreadSnapshot(&snapshot), E_NOTIMPL);
}

} // namespace
} // namespace vemo::server::test
