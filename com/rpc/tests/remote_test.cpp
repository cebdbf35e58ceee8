// Calls between real processes: this test is the client; the test server
// is started by activation from its registered program. Proxies and stubs
// come from the test proxy/stub module, found through the settings store.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "com/activation.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/argument_checks.h"
#include "com/rpc/tests/rpc_test_objects.h"
#include "com/rpc/tests/test_processes.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_key.h"
#include "platform/shared_library.h"
#include "platform/socket.h"

namespace vemo::com::rpc {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::OtherUserClient;
using test::Relay;
using test::spawn;

const char* const kServer = VEMO_TEST_SERVER_PATH;
const char* const kClient = VEMO_TEST_CLIENT_PATH;
const char* const kModule = VEMO_TEST_PS_PATH;
constexpr DWORD kPeerTimeoutMs = 1500;
// "At once" on a busy test machine: calls into a dead peer are not timed
// out (they would wait for ever without the disconnection); the error code
// tells the two apart.
constexpr auto kAtOnce = std::chrono::seconds(5);

HRESULT callEntry(const char* path, const char* name)
{
    auto library = platform::SharedLibrary::open(path);
    if (!library) {
        return E_FAIL;
    }
    auto entry = reinterpret_cast<HRESULT (*)()>(library->symbol(name));
    return entry != nullptr ? entry() : E_FAIL;
}

void setMachineSetting(const std::string& key, const char* name, std::string_view text)
{
    platform::UniqueHKey handle;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, handle.put(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(platform::regSetString(handle.get(), name, text), ERROR_SUCCESS);
}

void setMachineDword(const char* name, DWORD value)
{
    platform::UniqueHKey handle;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, handle.put(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(platform::regSetDword(handle.get(), name, value), ERROR_SUCCESS);
}

ComPtr<ITestServer> activate()
{
    ComPtr<ITestServer> server;
    EXPECT_EQ(server.CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    return server;
}

std::filesystem::path serverSocket()
{
    return localServerSocket(kServer);
}

// One store, one runtime folder and one test server for every test.
class RemoteEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        ASSERT_EQ(callEntry(kModule, "DllRegisterServer"), S_OK);
        Child registering = spawn({kServer, "/RegServer"});
        ASSERT_EQ(registering.wait(), 0);
        setMachineDword("PeerTimeout", kPeerTimeoutMs);
        setMachineDword("ServerStartTimeout", 20000);
    }
    void TearDown() override
    {
        ComPtr<ITestServer> server;
        if (SUCCEEDED(server.CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER))) {
            server->Exit();
        }
        Child unregistering = spawn({kServer, "/UnregServer"});
        EXPECT_EQ(unregistering.wait(), 0);
        EXPECT_EQ(callEntry(kModule, "DllUnregisterServer"), S_OK);
    }

private:
    com::test::TemporaryFolder folder_{"vemo-rpc"};
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new RemoteEnvironment);

TEST(RemoteTest, LocalServerStartsOnDemandAndEveryClientSharesItsObject)
{
    auto server = activate();
    ASSERT_TRUE(server);
    LONG pid = 0;
    ASSERT_EQ(server->ProcessId(&pid), S_OK);
    EXPECT_NE(pid, ::getpid());
    LONGLONG identity = 0;
    ASSERT_EQ(server->Identity(&identity), S_OK);

    // Activated again, with two interfaces at once: the same object, and
    // here the same proxy.
    MULTI_QI results[2] = {{&IID_ITestServer, nullptr, 0}, {&IID_IUnknown, nullptr, 0}};
    ASSERT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER, nullptr, 2, results), S_OK);
    auto again = ComPtr<ITestServer>::adopt(static_cast<ITestServer*>(results[0].pItf));
    auto unknown = ComPtr<IUnknown>::adopt(results[1].pItf);
    EXPECT_TRUE(isSameObject(again.Get(), server.Get()));
    EXPECT_EQ(unknown.Get(), server.query<IUnknown>().Get());

    // Another client process gets the same server object.
    Child other = spawn({kClient, "connect", serverSocket().string()});
    const std::string line = other.readLine(20s);
    EXPECT_EQ(other.wait(), 0) << line;
    // ... and the server sees that process calling, as this user.
    EXPECT_EQ(line,
        "00000000 " + std::to_string(identity) + " " + std::to_string(::geteuid()) + " " + std::to_string(::getegid())
            + " " + std::to_string(other.pid));
}

TEST(RemoteTest, TheCalleeKnowsWhoCalls)
{
    auto server = activate();
    LONG user = -1, group = -1, process = 0, remote = 0;
    ASSERT_EQ(server->Caller(&user, &group, &process, &remote), S_OK);
    EXPECT_EQ(static_cast<uid_t>(user), ::geteuid());
    EXPECT_EQ(static_cast<gid_t>(group), ::getegid());
    EXPECT_EQ(process, ::getpid());
    EXPECT_EQ(remote, 1);
    // A call the server makes back into this process during the call comes
    // from the server's process.
    ComPtr<ComObject<test::TestSink>> sink;
    ASSERT_EQ(makeObject(&sink), S_OK);
    LONG server_pid = 0;
    ASSERT_EQ(server->ProcessId(&server_pid), S_OK);
    CallerIdentity seen;
    sink->reaction = [&seen](LONG) {
        seen = callingIdentity();
        return S_OK;
    };
    ASSERT_EQ(server->CallBack(sink.Get(), 1), S_OK);
    EXPECT_TRUE(seen.remote);
    EXPECT_EQ(seen.process, server_pid);
    EXPECT_TRUE(seen.ownUser());
    // The same object called in its own process: this process, own user.
    ComPtr<ComObject<test::TestServer>> local;
    ASSERT_EQ(makeObject(&local), S_OK);
    ASSERT_EQ(local->Caller(&user, &group, &process, &remote), S_OK);
    EXPECT_EQ(remote, 0);
    EXPECT_EQ(process, ::getpid());
    EXPECT_EQ(static_cast<uid_t>(user), ::geteuid());
}

TEST(RemoteTest, EveryArgumentKindAcrossProcesses)
{
    auto server = activate();
    ComPtr<ITestArguments> base;
    ASSERT_EQ(server->GetArguments(base.GetAddressOf()), S_OK);
    ComPtr<ITestArguments2> args;
    ASSERT_EQ(base.As(&args), S_OK);
    test::checkScalarsAndEnumsTravelExactly(args, false);
    test::checkStringsKeepNullEmptyAndEmbeddedZeros(args, false);
    test::checkRecordsWithEveryFieldKind(args, false);
    test::checkCallerAllocatedArraysHonourSizeAndLength(args, false);
    test::checkCalleeAllocatedArraysArriveInTaskMemory(args, false);
    test::checkVariantsOfEveryTypeThatCrosses(args, false);
    test::checkSafeArraysOfBytesVariantsTextsAndInterfaces(args, false);
    test::checkGuidsAndInterfacesByIdAndInOut(args, false);
    test::checkFailedCallsLeaveOutValuesEmptyAndCarryTheErrorObject(args, false);
    test::checkByteBuffersLocalOnlyMethodsAndDerivedInterfaces(args, false);

    // Arrays of interface pointers through an enumerator of the server's.
    ComPtr<IEnumTestItems> items;
    ASSERT_EQ(server->GetItems(3, items.GetAddressOf()), S_OK);
    ITestItem* got[5] = {};
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(5, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        Bstr name;
        EXPECT_EQ(got[i]->get_Name(name.put()), S_OK);
        EXPECT_EQ(name.view(), "item " + std::to_string(i));
        got[i]->Release();
    }
    EXPECT_EQ(got[3], nullptr);
}

TEST(RemoteTest, AnObjectKeepsOneIdentityWhereverItTravels)
{
    auto server = activate();
    ComPtr<ITestArguments2> args;
    ASSERT_EQ(server->GetArguments(reinterpret_cast<ITestArguments**>(args.GetAddressOf())), S_OK);
    // A remote object handed back twice: the same proxy.
    ComPtr<ITestItem> item;
    ASSERT_EQ(server->MakeItem(1, nullptr, item.GetAddressOf()), S_OK);
    ComPtr<ITestItem> back;
    ComPtr<IUnknown> made;
    ITestItem* swap = nullptr;
    ASSERT_EQ(args->Interfaces(item.Get(), back.GetAddressOf(), IID_ITestItem, made.ReleaseAndGetVoidAddressOf(),
                  &swap),
        S_OK);
    EXPECT_EQ(back.Get(), item.Get());
    EXPECT_EQ(swap, item.Get());
    swap->Release();
    // This process's own object comes back as itself, not as a proxy.
    ComPtr<ITestItem> mine;
    ASSERT_EQ(test::makeItem(5, "mine", mine.GetAddressOf()), S_OK);
    swap = nullptr;
    ASSERT_EQ(args->Interfaces(mine.Get(), back.ReleaseAndGetAddressOf(), IID_IUnknown,
                  made.ReleaseAndGetVoidAddressOf(), &swap),
        S_OK);
    EXPECT_EQ(back.Get(), mine.Get());
    EXPECT_EQ(swap, mine.Get());
    swap->Release();
}

TEST(RemoteTest, SinksAreCalledBackOnTheWaitingThreadAndMayCallTheServer)
{
    auto server = activate();
    ComPtr<ComObject<test::TestSink>> sink;
    ASSERT_EQ(makeObject(&sink), S_OK);
    // The caller holds a lock across the call; the callback takes it too,
    // as a nested call on one thread would, and calls the server meanwhile.
    std::recursive_mutex held;
    LONG counted = 0;
    sink->reaction = [&](LONG) {
        std::lock_guard again(held);
        return server->Counter(&counted);
    };
    LONG cookie = 0;
    ASSERT_EQ(server->Advise(sink.Get(), &cookie), S_OK);
    LONG delivered = 0;
    HRESULT failure = S_OK;
    {
        std::lock_guard guard(held);
        ASSERT_EQ(server->Fire(3, &delivered, &failure), S_OK);
    }
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(failure, S_OK);
    EXPECT_EQ(sink->calls.load(), 3);
    EXPECT_GT(counted, 0);
    EXPECT_EQ(sink->lastText, "event");
    EXPECT_EQ(sink->lastSize.load(), 3);
    for (const auto& thread : sink->threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    // A callback during the caller's own call, passed in that call.
    EXPECT_EQ(server->CallBack(sink.Get(), 77), S_OK);
    EXPECT_EQ(sink->lastNumber.load(), 77);
    EXPECT_EQ(sink->lastSize.load(), -1); // the data pointer arrived null
    EXPECT_EQ(server->Unadvise(cookie), S_OK);
}

TEST(RemoteTest, ACallThatBlocksInTheServerDoesNotStopOthers)
{
    auto server = activate();
    HRESULT blocked = E_FAIL;
    std::jthread caller([&] { blocked = server->Block(20000); });
    EXPECT_EQ(server->WaitForBlocked(1, 20000), S_OK);
    LONG value = 0;
    EXPECT_EQ(server->Counter(&value), S_OK);
    EXPECT_EQ(server->Unblock(), S_OK);
    caller.join();
    EXPECT_EQ(blocked, S_OK);
}

// A client that holds three of the server's objects and waits in a call
// to it.
Child spawnHoldingClient(ITestServer* server)
{
    Child client = spawn({kClient, "hold", serverSocket().string()});
    EXPECT_EQ(client.readLine(20s), "ready");
    EXPECT_EQ(server->WaitForBlocked(1, 20000), S_OK);
    return client;
}

TEST(RemoteTest, AClientKilledInACallReleasesEverythingItHeld)
{
    auto server = activate();
    LONG before = 0;
    ASSERT_EQ(server->LiveObjects(&before), S_OK);
    Child client = spawnHoldingClient(server.Get());
    LONG during = 0;
    ASSERT_EQ(server->LiveObjects(&during), S_OK);
    EXPECT_EQ(during, before + 3);
    ::kill(client.pid, SIGKILL);
    client.wait();
    LONG left = 0;
    EXPECT_EQ(server->WaitForLiveObjects(before, 20000, &left), S_OK);
    EXPECT_EQ(left, before);
    // The server still holds the dead client's sink: calling it fails at
    // once, and the other sinks are served.
    LONG delivered = 0;
    HRESULT failure = S_OK;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(server->Fire(1, &delivered, &failure), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    EXPECT_EQ(failure, RPC_E_DISCONNECTED);
    EXPECT_EQ(server->Unblock(), S_OK);
}

TEST(RemoteTest, APeerThatStopsAnsweringIsCutOffAfterTheBound)
{
    auto server = activate();
    LONG before = 0;
    ASSERT_EQ(server->LiveObjects(&before), S_OK);
    Child client = spawnHoldingClient(server.Get());
    ::kill(client.pid, SIGSTOP);
    // The server calls the stopped client's sink: the call ends when the
    // client has answered no ping for the peer timeout.
    LONG delivered = 0;
    HRESULT failure = S_OK;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(server->Fire(1, &delivered, &failure), S_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failure, RPC_E_TIMEOUT);
    EXPECT_GE(took, std::chrono::milliseconds(kPeerTimeoutMs));
    EXPECT_LT(took, 20s);
    LONG left = 0;
    EXPECT_EQ(server->WaitForLiveObjects(before, 20000, &left), S_OK);
    ::kill(client.pid, SIGKILL);
    ::kill(client.pid, SIGCONT);
    client.wait();
    EXPECT_EQ(server->Unblock(), S_OK);
}

TEST(RemoteTest, AnotherUserIsRefusedUnlessInTheAccessGroup)
{
    activate(); // the server is running
    // The socket lives in a private folder; a link in an open one lets the
    // other user reach it, so that the server's own check decides.
    const OtherUserClient other(kClient, VEMO_TEST_LIBRARY_DIR, serverSocket());
    if (!other.why().empty()) {
        GTEST_SKIP() << other.why();
    }
    // Group 0 opens the socket file (mode 0660) but is no access group yet:
    // refused at once, the client is told why in the server's own words
    // (E_ACCESSDENIED), not left to take it for a server that went away.
    const auto asked = std::chrono::steady_clock::now();
    Child refused = other.spawn({"connect", other.socket().string()});
    const std::string refusedLine = refused.readLine(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce);
    EXPECT_EQ(refused.wait(), 2) << refusedLine;
    EXPECT_EQ(refusedLine.substr(0, 8), "80070005") << refusedLine;
    EXPECT_NE(refusedLine.find(
                  "access refused to process " + std::to_string(refused.pid) + " of user 65534 by process "),
        std::string::npos)
        << refusedLine;
    setMachineSetting(kSettingsKey, "AccessGroup", "root");
    Child admitted = other.spawn({"connect", other.socket().string()});
    const std::string admittedLine = admitted.readLine(20s);
    EXPECT_EQ(admitted.wait(), 0) << admittedLine;
    // The server saw the other user calling, and which process it was.
    std::istringstream fields(admittedLine);
    std::string result, object;
    long user = 0, group = 0, process = 0;
    fields >> result >> object >> user >> group >> process;
    EXPECT_EQ(user, 65534) << admittedLine;
    EXPECT_EQ(group, 65534) << admittedLine;
    EXPECT_EQ(process, admitted.pid) << admittedLine;
    setMachineSetting(kSettingsKey, "AccessGroup", "");
}

HRESULT createOn(const char* machine, ComPtr<ITestServer>& server)
{
    std::string name = machine;
    COSERVERINFO info{0, name.data(), nullptr, 0};
    MULTI_QI result{&IID_ITestServer, nullptr, 0};
    const HRESULT hr = CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &result);
    server = ComPtr<ITestServer>::adopt(static_cast<ITestServer*>(result.pItf));
    return hr;
}

TEST(RemoteTest, MachinesByForwardedSocketLoopbackTcpOrOwnName)
{
    auto local = activate();
    LONGLONG expected = 0;
    ASSERT_EQ(local->Identity(&expected), S_OK);
    const auto identityOf = [](const ComPtr<ITestServer>& server) {
        LONGLONG identity = 0;
        EXPECT_EQ(server->Identity(&identity), S_OK);
        return identity;
    };
    ComPtr<ITestServer> server;
    // This machine's own name is the local server.
    ASSERT_EQ(createOn(platform::localHostName().c_str(), server), S_OK);
    EXPECT_EQ(identityOf(server), expected);
    // An SSH-forwarded socket: <runtime>/hosts/<name>.sock.
    const auto hosts = serverSocket().parent_path().parent_path() / "hosts";
    std::filesystem::create_directories(hosts);
    std::filesystem::create_symlink(serverSocket(), hosts / "bench-a.sock");
    ASSERT_EQ(createOn("bench-a", server), S_OK);
    EXPECT_EQ(identityOf(server), expected);
    // A loopback TCP endpoint from the settings store.
    Relay relay(serverSocket());
    setMachineSetting(std::string(kSettingsKey) + "\\Hosts\\bench-b", "Address",
        "127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_EQ(createOn("bench-b", server), S_OK);
    EXPECT_EQ(identityOf(server), expected);
    server.Reset();
    // Anything but loopback is refused; names must be plain host names.
    setMachineSetting(std::string(kSettingsKey) + "\\Hosts\\bench-c", "Address", "192.0.2.7:7000");
    EXPECT_EQ(createOn("bench-c", server), E_ACCESSDENIED);
    EXPECT_EQ(createOn("../bench-a", server), E_INVALIDARG);
    EXPECT_EQ(createOn("bench-d", server), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
}

// A server thread of its own lets go of a storage of the client's and opens
// it again at once, as a restore reads an item's records: the release is
// carried out before the open, which therefore finds the storage free
// (run side by side on the client's pool, some opens were refused as
// STG_E_ACCESSDENIED).
TEST(RemoteTest, AStorageTheServerLetGoIsFreeForItsNextOpen)
{
    auto server = activate();
    com::test::TemporaryFolder folder("vemo-rpc-reopen");
    const auto path = folder.path() / "reopen.stg";
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                  storage.GetAddressOf()),
        S_OK);
    {
        ComPtr<IStorage> child;
        ASSERT_EQ(storage->CreateStorage("child", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                      child.GetAddressOf()),
            S_OK);
    }
    EXPECT_EQ(server->ReopenStorage(storage.Get(), 2000), S_OK);
}

TEST(RemoteTest, AClientStorageFilledByTheServer)
{
    auto server = activate();
    com::test::TemporaryFolder folder("vemo-rpc-storage");
    const auto path = folder.path() / "backup.zrn";
    constexpr LONG kStreams = 5000;
    {
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.GetAddressOf()),
            S_OK);
        ASSERT_EQ(server->FillStorage(storage.Get(), kStreams), S_OK);
    }
    ComPtr<IStorage> storage;
    // Every release the server made came before its reply: the file is free.
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.GetAddressOf()),
        S_OK);
    ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.GetAddressOf()), S_OK);
    LONG found = 0;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        const unsigned index = std::stoul(stat.pwcsName, nullptr, 16);
        ComPtr<IStream> stream;
        ASSERT_EQ(storage->OpenStream(stat.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                      stream.GetAddressOf()),
            S_OK);
        std::uint32_t content[2] = {};
        ULONG read = 0;
        ASSERT_EQ(stream->Read(content, sizeof content, &read), S_OK);
        EXPECT_EQ(read, sizeof content);
        EXPECT_EQ(content[0], index);
        EXPECT_EQ(content[1], index * 3);
        CoTaskMemFree(stat.pwcsName);
        ++found;
    }
    EXPECT_EQ(found, kStreams);
    storage.Reset();
    elements.Reset();
    // An outside reader agrees.
    const std::string command = std::string(std::getenv("VEMO_TEST_PYTHON"))
        + " -c \"import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); print(len(f.listdir()))\" '" + path.string()
        + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    std::fgets(line, sizeof line, pipe);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(std::atoi(line), kStreams);
}

// A client that asks for the server while it exits, after its remote calls
// have ended, is refused at once and starts no server: one started then
// would wait for ever for a client that never comes.
TEST(RemoteTest, AnActivationAfterTheRemoteCallsEndedStartsNoServer)
{
    {
        auto server = activate();
        LONG pid = 0;
        ASSERT_EQ(server->ProcessId(&pid), S_OK);
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(process, 0);
        server->Exit();
        pollfd ended{process, POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 20000), 1);
        ::close(process);
    }
    Child late = spawn({kClient, "at-exit", serverSocket().string()});
    const std::string line = late.readLine(20s);
    EXPECT_EQ(late.wait(), 0);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(RPC_E_DISCONNECTED));
    EXPECT_EQ(line, expected);
    EXPECT_FALSE(localServerAnswers(kServer));
}

TEST(RemoteTest, AServerThatWentAwayFailsCallsAtOnceAndIsStartedAgain)
{
    auto server = activate();
    LONG pid = 0;
    ASSERT_EQ(server->ProcessId(&pid), S_OK);
    ComPtr<ITestItem> item;
    ASSERT_EQ(server->MakeItem(1, nullptr, item.GetAddressOf()), S_OK);
    // A client watches the connection its proxies lead over to hear of the
    // server's end; both proxies name the same one, no proxy names none.
    const std::uint64_t connection = proxyConnection(server.Get());
    EXPECT_NE(connection, 0u);
    EXPECT_EQ(proxyConnection(item.Get()), connection);
    EXPECT_EQ(proxyConnection(nullptr), 0u);
    std::promise<void> serverEnded;
    auto heard = serverEnded.get_future();
    const std::uint64_t watch = watchConnectionEnd(connection, [&serverEnded] { serverEnded.set_value(); });
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(process, 0);
    ::kill(pid, SIGKILL);
    pollfd ended{process, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20000), 1);
    ::close(process);
    EXPECT_EQ(heard.wait_for(20s), std::future_status::ready);
    cancelConnectionWatch(watch);
    // Calls through any proxy of that server fail at once.
    LONG value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->Counter(&value), RPC_E_DISCONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    LONG index = 0;
    EXPECT_EQ(item->get_Index(&index), RPC_E_DISCONNECTED);
    EXPECT_EQ(index, 0);
    // The next activation starts a new server.
    auto fresh = activate();
    ASSERT_TRUE(fresh);
    LONG newPid = 0;
    ASSERT_EQ(fresh->ProcessId(&newPid), S_OK);
    EXPECT_NE(newPid, pid);
}

} // namespace
} // namespace vemo::com::rpc
