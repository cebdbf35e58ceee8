// Across processes: this test hosts the server object for other processes
// as the server program does; client programs register, advise a sink and
// create an agent, and are then killed. The server drops what they held
// and its automatic shutdown applies.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/test_processes.h"
#include "interfaces/server_classes.h"
#include "platform/folders.h"
#include "platform/shared_library.h"
#include "platform/tick.h"
#include "server/server_trace.h"
#include "server/thread_trace_snapshot.h"
#include "server/tests/fake_components.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace vemo::server::test {
namespace {

using com::rpc::test::Child;
using com::rpc::test::spawn;

// Hands every activation the one server object.
class ServerClassObject : public com::ComObjectRoot, public IClassFactory {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IClassFactory>>;
    explicit ServerClassObject(IUnknown* server)
        : server_(server)
    {
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return server_->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    com::ComPtr<IUnknown> server_;
};

// Kills a client and collects it; its exit status.
int killAndWait(Child& child)
{
    if (child.pid <= 0) {
        return -1;
    }
    ::kill(child.pid, SIGKILL);
    const int status = child.wait();
    child.pid = -1;
    return status;
}

// Kills a client left running when the test stops early.
struct KillOnExit {
    Child& child;
    ~KillOnExit() { killAndWait(child); }
};

class ServerProcessTest : public ServerFixture {
protected:
    // One for the whole program: the runtime listens in its folder from the
    // first registration of a class object on.
    std::filesystem::path storeFolder() override
    {
        static com::test::TemporaryFolder shared("vemo-server-process");
        return shared.path();
    }
    SHORT count(enComponentCat category)
    {
        SHORT found = -1;
        EXPECT_EQ(resources()->GetCategoryCount(category, &found), S_OK);
        return found;
    }
    void SetUp() override
    {
        ServerFixture::SetUp();
        com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
        com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
        socket_ = com::rpc::localServerSocket(platform::programPath()).string();
    }
    // A killed client's connection lets go of the server when the remote
    // call layer has cleaned the connection up, which may come after the
    // test: the server is waited for here, so that the next test sees no
    // earlier server's FinalRelease.
    void TearDown() override
    {
        if (!server_) {
            ServerFixture::TearDown();
            return;
        }
        const auto gone = std::make_shared<std::atomic<bool>>(false);
        setTraceObserver([gone](std::string_view line) {
            if (line.find("FinalRelease Orvel Server") != std::string_view::npos) {
                *gone = true;
            }
        });
        ServerFixture::TearDown();
        const platform::Deadline deadline(std::chrono::seconds(20));
        while (!*gone && !deadline.expired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        setTraceObserver(nullptr);
        EXPECT_TRUE(*gone) << "the server outlived its test";
    }
    // Offers the server object to other processes as the server program
    // does; the registration's cookie, 0 on failure.
    DWORD hostServer()
    {
        com::ComPtr<com::ComObject<ServerClassObject>> classObject;
        DWORD registration = 0;
        if (FAILED(com::makeObject<ServerClassObject>(&classObject, server_->unknown()))
            || FAILED(CoRegisterClassObject(CLSID_OrvelServer, classObject->unknown(), CLSCTX_LOCAL_SERVER,
                REGCLS_MULTIPLEUSE, &registration))) {
            return 0;
        }
        return registration;
    }
    // Waits (bounded) until `done` holds.
    template <class Done> bool eventually(Done done)
    {
        const platform::Deadline deadline(std::chrono::seconds(20));
        while (!done()) {
            if (deadline.expired()) {
                return false;
            }
            shell_.waitForQuit(std::chrono::milliseconds(20)); // wakes early on a quit
        }
        return true;
    }

    std::string socket_; // where the clients reach this process
};

TEST_F(ServerProcessTest, AKilledClientIsDroppedAndTheLastOneEndsTheServer)
{
    auto module = platform::SharedLibrary::open(VEMO_FAKE_COMPONENTS_PATH);
    ASSERT_TRUE(module.ok());
    ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"))(), S_OK);

    const DWORD registration = hostServer();
    ASSERT_NE(registration, 0u);

    Child plain = spawn({VEMO_SERVER_TEST_CLIENT_PATH, socket_});
    Child withAgent = spawn({VEMO_SERVER_TEST_CLIENT_PATH, socket_, "agent"});
    KillOnExit plainGuard{plain};
    KillOnExit withAgentGuard{withAgent};
    ASSERT_EQ(plain.readLine(std::chrono::seconds(20)).substr(0, 6), "ready ");
    ASSERT_EQ(withAgent.readLine(std::chrono::seconds(20)).substr(0, 6), "ready ");
    EXPECT_EQ(count(accClient), 2);
    EXPECT_EQ(count(accAgent), 1);
    com::ComPtr<IEnumConnections> advised;
    ASSERT_EQ(point()->EnumConnections(advised.GetAddressOf()), S_OK);
    CONNECTDATA two[3]{};
    ULONG got = 0;
    EXPECT_EQ(advised->Next(3, two, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    for (ULONG i = 0; i < got; ++i) {
        two[i].pUnk->Release();
    }

    // The one with the idle agent goes: its record, its sink and its agent
    // follow; the other client keeps the server running.
    EXPECT_EQ(killAndWait(withAgent), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return count(accClient) == 1 && count(accAgent) == 0; }));
    EXPECT_EQ(shell_.quits.load(), 0);

    EXPECT_EQ(killAndWait(plain), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return shell_.quits.load() == 1; }));
    EXPECT_EQ(count(accClient), 0);

    // Every sink the clients advised has gone too.
    com::ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point()->EnumConnections(connections.GetAddressOf()), S_OK);
    CONNECTDATA data{};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(1, &data, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(CoRevokeClassObject(registration), S_OK);
}

// The last client's connection ends: the server asks the shell to quit from
// the connection's callback, and the shell releases the server at once, as
// the program's main thread may. Nothing of the server is used after that
// (run it under a sanitizer: a use after the release is reported).
TEST_F(ServerProcessTest, TheShellMayReleaseTheServerAsSoonAsTheLastClientsConnectionAsksItToQuit)
{
    // A shell that lets the callback go on only once the server is released
    // (static: the callback may still be returning from it when the test ends).
    static struct ReleasingShell : ServerShell {
        std::mutex mutex;
        std::condition_variable changed;
        bool quit = false;
        bool released = false;
        void requestQuit() override
        {
            std::unique_lock lock(mutex);
            quit = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
        }
        void postTaskWindowMessage(UINT) override { }
    } shell;
    std::atomic<bool> finalReleased{false};
    setTraceObserver([&](std::string_view line) {
        if (line.find("FinalRelease Orvel Server") != std::string_view::npos) {
            finalReleased = true;
        }
    });
    server_->setShell(&shell);
    const DWORD registration = hostServer();
    ASSERT_NE(registration, 0u);
    Child client = spawn({VEMO_SERVER_TEST_CLIENT_PATH, socket_});
    KillOnExit guard{client};
    ASSERT_EQ(client.readLine(std::chrono::seconds(20)).substr(0, 6), "ready ");
    EXPECT_EQ(CoRevokeClassObject(registration), S_OK); // the class object held the server

    EXPECT_EQ(killAndWait(client), 128 + SIGKILL);
    {
        std::unique_lock lock(shell.mutex);
        ASSERT_TRUE(shell.changed.wait_for(lock, std::chrono::seconds(20), [&] { return shell.quit; }));
    }
    server_->ReleaseServerObjects();
    server_.Reset();
    // The callback still runs: it holds the server, which goes when it ends.
    EXPECT_FALSE(finalReleased.load());
    {
        std::lock_guard lock(shell.mutex);
        shell.released = true;
    }
    shell.changed.notify_all();
    const platform::Deadline deadline(std::chrono::seconds(20));
    while (!finalReleased.load() && !deadline.expired()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(finalReleased.load());
    setTraceObserver(nullptr);
}

TEST_F(ServerProcessTest, AClientThatStopsAnsweringCostsOthersAtMostTheCallBound)
{
    const DWORD registration = hostServer();
    ASSERT_NE(registration, 0u);
    Child stuck = spawn({VEMO_SERVER_TEST_CLIENT_PATH, socket_, "block"});
    KillOnExit stuckGuard{stuck};
    ASSERT_EQ(stuck.readLine(std::chrono::seconds(20)).substr(0, 6), "ready ");
    auto local = advise(); // after the stuck one in the sink list

    // Queued events reach the local sink while the stuck one hangs.
    server_->RequestEvent(serverEventCount, 0, 1);
    EXPECT_TRUE(local->waitFor(1, serverEventCount, std::chrono::seconds(1)));

    // A direct delivery waits for the stuck sink only as long as the bound
    // (2000 ms here), then goes on to the next sink.
    const platform::Stopwatch watch;
    com::Bstr text("hello");
    EXPECT_EQ(server_->SendTextMessage(text.get()), S_OK); // the local sink's answer, the last one
    EXPECT_LT(watch.elapsed(), std::chrono::milliseconds(8000));
    EXPECT_EQ(local->texts(), std::vector<std::string>{"hello"});

    EXPECT_EQ(killAndWait(stuck), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return shell_.quits.load() == 1; }));
    EXPECT_EQ(CoRevokeClassObject(registration), S_OK);
}

TEST_F(ServerProcessTest, AClientMakesThreadSnapshotsButCannotAggregateOne)
{
    DWORD registration = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ThreadTraceSnapshot, &com::classFactory<CThreadTraceSnapshot>,
                  CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &registration),
        S_OK);
    Child client = spawn({VEMO_SERVER_TEST_CLIENT_PATH, socket_, "snapshot"});
    KillOnExit guard{client};
    EXPECT_EQ(client.readLine(std::chrono::seconds(20)), "00000000 1 80040110");
    EXPECT_EQ(CoRevokeClassObject(registration), S_OK);
}

} // namespace
} // namespace vemo::server::test
