// The server program as a process: registration, one instance per settings
// scope, a crashed server replaced, SIGTERM, and the start on demand by the
// first client, shared by a second, ended by the automatic shutdown once
// the last client has gone (one of them killed, the setting put back late,
// clients arriving as it goes); a second store beside the first; a client
// of the real port and phone, with the phone's own logs and an unplugged
// phone's return.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "com/guid.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "com/rpc/runtime.h"
#include "platform/process_lock.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/thread_checker.h"
#include "server/port_config_registry.h"
#include "sim/control_interpreter.h"
#include "sim/simulated_phone.h"

namespace vemo::server::test {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::Child;
using com::rpc::test::ChildEnvironment;
using com::rpc::test::spawn;

constexpr const char* kServerClassKey = "CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32";

class ServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        // A test that wants the tray gives the server a display of its own.
        ChildEnvironment::serverRoad("0.01", folder_.path());
        platform::RegistryStore::closeHives();
        // No ports: the tests are about the process.
        ASSERT_EQ(PortConfigRegistry::CreateKey(PortConfigRegistry::kPortsKey), S_OK);
        // The system's waits are shortened; the remote call layer's are not.
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                ::kill(child.pid, SIGKILL);
                child.wait();
            }
        }
        // A server started on demand is no child of ours: it must have
        // ended by itself once its clients were gone.
        EXPECT_TRUE(serverEnds(20s)) << "a server still runs";
        // A server started on demand has no standard error: a thread rule
        // it broke is in its log folder.
        std::ifstream rules(folder_.path() / platform::kThreadRulesLog);
        EXPECT_FALSE(rules.is_open()) << std::string(std::istreambuf_iterator<char>(rules), {});
        platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    Child& start(std::vector<std::string> arguments, std::vector<std::string> environment = {})
    {
        children_.push_back(spawn(arguments, std::nullopt, {}, std::move(environment)));
        return children_.back();
    }
    int run(std::vector<std::string> arguments)
    {
        Child child = spawn(arguments);
        return child.wait();
    }
    bool registered()
    {
        HKEY key = nullptr;
        const bool found = RegOpenKeyEx(HKEY_CLASSES_ROOT, kServerClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (found) {
            RegCloseKey(key);
        }
        return found;
    }
    // Whether a server holds the instance lock now.
    bool serverRuns()
    {
        const auto path = folder_.path() / "run" / "vemo-server.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    template <class Done> static bool eventually(Done done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    bool serverEnds(std::chrono::milliseconds limit)
    {
        return eventually([this] { return !serverRuns(); }, limit);
    }

    com::test::TemporaryFolder folder_{"vemo-server-program"};
    std::deque<Child> children_;
};

TEST_F(ServerProgramTest, RegistrationSwitchesChangeTheClassRegistration)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        bool registeredAfter;
    };
    const std::vector<Case> cases{
        {{VEMO_SERVER_PATH, "--register"}, 0, true},
        {{VEMO_SERVER_PATH, "-UnregServer"}, 0, false},
        {{VEMO_SERVER_PATH, "/regserver"}, 0, true},
        {{VEMO_SERVER_PATH, "--unregister"}, 0, false},
        {{VEMO_SERVER_PATH, "--help"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run(c.arguments), c.exitCode);
        EXPECT_EQ(registered(), c.registeredAfter);
    }
}

TEST_F(ServerProgramTest, OneInstanceRunsAndACrashedOneIsReplaced)
{
    Child& first = start({VEMO_SERVER_PATH});
    ASSERT_TRUE(eventually([this] { return serverRuns(); }, 20s));
    EXPECT_EQ(run({VEMO_SERVER_PATH}), 255); // -1: another instance
    EXPECT_TRUE(eventually([this] { return run({VEMO_SERVER_PATH, "--status"}) == 0; }, 20s));

    ::kill(first.pid, SIGKILL);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    Child& second = start({VEMO_SERVER_PATH});
    ASSERT_TRUE(eventually([this] { return serverRuns(); }, 20s));
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(serverRuns());
    EXPECT_EQ(run({VEMO_SERVER_PATH, "--status"}), 3);
}

// One server per settings store (the station's shared store holds the
// ports): a second one for the same store is refused even with a runtime
// folder of its own, and names who runs the store's server when that is
// another user.
TEST_F(ServerProgramTest, OneServerServesASettingsStoreAndARefusedOneNamesWhoRunsIt)
{
    Child& first = start({VEMO_SERVER_PATH});
    ASSERT_TRUE(eventually([this] { return serverRuns(); }, 20s));
    const auto otherRuntime = folder_.path() / "other-run";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    Child& second = start({VEMO_SERVER_PATH}, {"VEMO_RUNTIME_DIR=" + otherRuntime.string()});
    int status = -1;
    const bool ended = eventually([&] { return ::waitpid(second.pid, &status, WNOHANG) == second.pid; }, 20s);
    EXPECT_TRUE(ended) << "a second server runs for the same store";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status; // -1: another instance
    if (ended) {
        ::close(second.out);
        second.pid = -1; // reaped
    }
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(first.wait(), 0);

    // The store's lock as a server of another user holds it.
    const int lock = ::open((folder_.path() / "vemo-server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const platform::LockHolder other{4242, ::geteuid() == 65534 ? 65533u : 65534u};
    const std::string holder = "4242 " + std::to_string(other.user) + "\n";
    ASSERT_EQ(::ftruncate(lock, 0), 0);
    ASSERT_EQ(::pwrite(lock, holder.data(), holder.size(), 0), static_cast<ssize_t>(holder.size()));
    const std::string said = com::rpc::test::runCommand(VEMO_SERVER_PATH);
    EXPECT_EQ(said.rfind("exit ", 0), 0u) << said;
    EXPECT_NE(said.find("vemo-server: the server of user " + other.userName() + " (process 4242)"), std::string::npos)
        << said;
    // Started on demand its standard error leads nowhere: the same line is
    // in its log file.
    const auto logs = folder_.path() / "server-logs";
    com::rpc::test::runCommand(
        "(VEMO_LOG_DIR=" + logs.string() + " " + VEMO_SERVER_PATH + " -Embedding 2>/dev/null </dev/null)");
    std::ifstream log(logs / "vemo-server.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("the server of user " + other.userName() + " (process 4242)"), std::string::npos) << logged;
    EXPECT_FALSE(serverRuns());
    ::close(lock);
}

TEST_F(ServerProgramTest, TheFirstClientStartsTheServerAndTheLastOneEndsIt)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    EXPECT_FALSE(serverRuns());

    Child& first = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    ASSERT_EQ(first.readLine(30s).substr(0, 8), "ready 20");
    EXPECT_TRUE(serverRuns());
    Child& second = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    const std::string line = second.readLine(30s);
    ASSERT_EQ(line.substr(0, 6), "ready ") << line;
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "2"); // both clients in one server

    // A killed client does not keep the server alive; the last one that
    // unregisters ends it.
    ::kill(second.pid, SIGKILL);
    EXPECT_EQ(second.wait(), 128 + SIGKILL);
    EXPECT_TRUE(serverRuns());
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(serverEnds(20s));
}

TEST_F(ServerProgramTest, WithADisplayTheTrayRunsAndTheServerStillEndsAsWithout)
{
    // Offscreen stands for a display here: the Qt loop runs the task window.
    Child& server = children_.emplace_back(
        spawn({VEMO_SERVER_PATH}, std::nullopt, {}, {"QT_QPA_PLATFORM=offscreen", "VEMO_OFFSCREEN_DISPLAY=1"}));
    ASSERT_TRUE(eventually([this] { return run({VEMO_SERVER_PATH, "--status"}) == 0; }, 20s));
    ::kill(server.pid, SIGTERM);
    EXPECT_EQ(server.wait(), 0);

    // Started on demand with the display: the last client's leave ends it.
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH}, {"QT_QPA_PLATFORM=offscreen", "VEMO_OFFSCREEN_DISPLAY=1"});
    ASSERT_EQ(client.readLine(30s).substr(0, 6), "ready ");
    ::kill(client.pid, SIGTERM);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_TRUE(serverEnds(20s));
}

TEST_F(ServerProgramTest, AShutdownRequestEndsOnlyAServerWithoutClientsWhenNobodyCanBeAsked)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    ASSERT_EQ(client.readLine(30s).substr(0, 6), "ready ");
    Child& asking = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"});
    EXPECT_EQ(asking.readLine(30s), "asked 00000000");
    EXPECT_EQ(asking.wait(), 0);
    EXPECT_TRUE(serverRuns()); // a client is registered and nobody can confirm

    // With automatic shutdown off, the last client leaves a running server
    // that a request then ends.
    ASSERT_EQ(PortConfigRegistry::SetAutoShutdown(false), S_OK);
    ::kill(client.pid, SIGTERM);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_TRUE(serverRuns());
    Child& again = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"});
    EXPECT_EQ(again.readLine(30s), "asked 00000000");
    EXPECT_TRUE(serverEnds(20s));
}

// From the moment a stop is decided, by a shutdown request or a signal,
// the server takes no new client, and the client library goes on to the
// next server instead of holding one whose ports are going.
TEST_F(ServerProgramTest, AServerWhoseStopIsDecidedTakesNoLateClientAndTheLibraryReachesTheNextOne)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "RequestServerShutdown");
        // On the system's own time scale the stop takes its pauses (about a
        // second), while which the server still answers.
        Child& first = start({VEMO_SERVER_PATH}, {"VEMO_TIME_SCALE=1"});
        ASSERT_TRUE(eventually([this] { return run({VEMO_SERVER_PATH, "--status"}) == 0; }, 20s));
        Child& late = start(
            {VEMO_SERVER_PROGRAM_CLIENT_PATH, "late", bySignal ? std::to_string(first.pid) : std::string("request")});
        // CO_E_SERVER_STOPPING for the wait and for the registration.
        EXPECT_EQ(late.readLine(30s), "late 80080008 80080008");
        EXPECT_EQ(first.wait(), 0);
        // The library's client is the only one of the next server.
        EXPECT_EQ(late.readLine(60s), "next 00000000 1");
        EXPECT_TRUE(serverRuns());
        ::kill(late.pid, SIGTERM);
        EXPECT_EQ(late.wait(), 0);
        EXPECT_TRUE(serverEnds(20s));
    }
}

// A client that comes while the last one's leaving stops the server is not
// refused: its activation waits for that server's end and starts the next
// one. On the system's own time scale the stop takes its pauses (about a
// second), in which each client after the first used to come.
TEST_F(ServerProgramTest, AClientThatComesWhileTheServerStopsIsServedByTheNextOne)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH}, {"VEMO_TIME_SCALE=1"});
        // The only client of a server of its own.
        EXPECT_EQ(client.readLine(60s), "ready 20000 1");
        ::kill(client.pid, SIGTERM);
        EXPECT_EQ(client.wait(), 0);
    }
    EXPECT_TRUE(serverEnds(20s));
}

// Clients that arrive together just as the last one leaves, in bursts,
// each making its first calls at once as the service-programming client
// does (WaitForServerRunning, then ClientRegister, no asking again), and
// one handed the server just before the leaving whose first calls come
// only after it: every one meets a running server, the ending one held
// for it or the next.
TEST_F(ServerProgramTest, ClientsArrivingAsTheLastOneLeavesAllMeetARunningServer)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    constexpr int kRounds = 8;
    constexpr int kBurst = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Child& last = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
        ASSERT_EQ(last.readLine(60s).substr(0, 6), "ready ");
        Child& held = children_.emplace_back(com::rpc::test::spawnWithInput({VEMO_SERVER_PROGRAM_CLIENT_PATH, "held"}));
        ASSERT_EQ(held.readLine(60s), "activated");
        ::kill(last.pid, SIGTERM);
        std::vector<Child*> arriving{&held};
        for (int i = 0; i < kBurst; ++i) {
            arriving.push_back(&start({VEMO_SERVER_PROGRAM_CLIENT_PATH}));
        }
        EXPECT_EQ(last.wait(), 0); // it has unregistered
        ASSERT_TRUE(held.writeLine("go"));
        held.closeInput();
        for (Child* client : arriving) {
            const std::string line = client->readLine(60s);
            EXPECT_EQ(line.substr(0, 6), "ready ") << line;
        }
        for (Child* client : arriving) {
            ::kill(client->pid, SIGTERM);
            EXPECT_EQ(client->wait(), 0);
        }
    }
    EXPECT_TRUE(serverEnds(20s));
}

// A server started for a client that never registers ends by itself as
// after a last client's leaving: the client killed once it holds the server
// (its connection's end decides), held there as a debugger holds it
// (SIGSTOP: the end of its hold decides, as long as an activation waits for
// a start, "ServerStartTimeout": 10 s here, room for a loaded machine to
// start the server that the held client's activation waits for), and a
// server started on demand whose starter died before it reached the server
// (the same bound).
TEST_F(ServerProgramTest, AServerStartedForAClientThatNeverRegistersEndsByItself)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    ASSERT_TRUE(com::rpc::test::setRemoteCallSetting("ServerStartTimeout", 10000));
    enum class Client { Killed, Hung, NeverArrives };
    for (const Client client : {Client::Killed, Client::Hung, Client::NeverArrives}) {
        SCOPED_TRACE(static_cast<int>(client));
        ASSERT_FALSE(serverRuns());
        Child* held = nullptr;
        if (client == Client::NeverArrives) {
            start({VEMO_SERVER_PATH, "-Embedding"});
            ASSERT_TRUE(eventually([this] { return serverRuns(); }, 20s)) << "the server did not start";
        } else {
            held = &children_.emplace_back(com::rpc::test::spawnWithInput({VEMO_SERVER_PROGRAM_CLIENT_PATH, "held"}));
            ASSERT_EQ(held->readLine(30s), "activated");
            ::kill(held->pid, client == Client::Killed ? SIGKILL : SIGSTOP);
        }
        EXPECT_TRUE(serverEnds(30s)) << "the server serves nobody and still runs";
        if (held != nullptr && client == Client::Hung) {
            ::kill(held->pid, SIGKILL);
            held->wait();
        }
    }
}

// The last client leaves while "Auto Server Shutdown" is 0 (a program that
// switched it off for its run puts it back once its own client has gone):
// the server ends as soon as another process sets it to 1 again.
TEST_F(ServerProgramTest, AServerLeftRunningWithTheSettingOffEndsOnceAnotherProcessPutsItBack)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    ASSERT_EQ(PortConfigRegistry::SetAutoShutdown(false), S_OK);
    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    ASSERT_EQ(client.readLine(30s).substr(0, 6), "ready ");
    ::kill(client.pid, SIGTERM);
    EXPECT_EQ(client.wait(), 0); // it has unregistered
    EXPECT_TRUE(serverRuns());
    ASSERT_EQ(PortConfigRegistry::SetAutoShutdown(true), S_OK);
    EXPECT_TRUE(serverEnds(20s));
}

// A second settings store of the user beside the first, sharing its
// runtime folder (the socket's): its client is refused with both stores
// named rather than served by the first store's server, its own server
// says why it does not start, and `--status` does not count the first
// store's server; given a runtime folder of its own, it gets a server of
// its own while the first runs.
TEST_F(ServerProgramTest, ASecondSettingsStoreIsNeverServedByTheFirstStoresServer)
{
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    Child& first = start({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    ASSERT_EQ(first.readLine(30s).substr(0, 6), "ready ");

    const auto second = folder_.path() / "second";
    const auto secondRuntime = folder_.path() / "second-run";
    std::filesystem::create_directories(secondRuntime);
    std::filesystem::permissions(secondRuntime, std::filesystem::perms::owner_all);
    {
        platform::ScopedRegistryStore store(platform::StoreLocation{second, secondRuntime});
        ASSERT_EQ(PortConfigRegistry::CreateKey(PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
    }
    const std::string secondStore = "VEMO_TIME_SCALE=0.01 VEMO_LOG_DIR=" + folder_.path().string()
        + " VEMO_REGISTRY_DIR=" + second.string() + " ";
    const std::string registered = com::rpc::test::runCommand(secondStore + VEMO_SERVER_PATH + " --register");
    ASSERT_EQ(registered.rfind("vemo-server: registered", 0), 0u) << registered;

    const std::string firstFolder = std::filesystem::weakly_canonical(folder_.path()).string();
    const std::string secondFolder = std::filesystem::weakly_canonical(second).string();
    // Bounded: a client that were served would wait for its end.
    const std::string refused = com::rpc::test::runCommand(
        secondStore + "timeout 60 " + VEMO_SERVER_PROGRAM_CLIENT_PATH);
    EXPECT_NE(refused.find("failed activate 80080005"), std::string::npos) << refused;
    EXPECT_NE(refused.find("serves the settings store in " + firstFolder + ", not this program's in " + secondFolder),
        std::string::npos)
        << refused;
    const std::string server = com::rpc::test::runCommand(secondStore + "timeout 60 " + VEMO_SERVER_PATH);
    EXPECT_EQ(server.rfind("exit ", 0), 0u) << server;
    EXPECT_NE(server.find("of the settings store in " + firstFolder + " serves the runtime folder"), std::string::npos)
        << server;
    EXPECT_NE(server.find("a server for the settings store in " + secondFolder), std::string::npos) << server;
    const std::string status = com::rpc::test::runCommand(secondStore + VEMO_SERVER_PATH + " --status");
    EXPECT_EQ(status.rfind("exit ", 0), 0u) << status;
    EXPECT_NE(status.find("not running (the server on "), std::string::npos) << status;

    const std::vector<std::string> ownFolders{"VEMO_REGISTRY_DIR=" + second.string(),
        "VEMO_RUNTIME_DIR=" + secondRuntime.string()};
    Child& own = start({VEMO_SERVER_PROGRAM_CLIENT_PATH}, ownFolders);
    EXPECT_EQ(own.readLine(30s), "ready 20000 1"); // the one client of a server of its own
    EXPECT_TRUE(serverRuns());
    for (Child* client : {&own, &first}) {
        ::kill(client->pid, SIGTERM);
        EXPECT_EQ(client->wait(), 0);
    }
    EXPECT_TRUE(eventually(
        [&] {
            return spawn({VEMO_SERVER_PATH, "--status"}, std::nullopt, {}, ownFolders).wait() == 3;
        },
        20s));
}

// SIGTERM while an agent's operation runs (one that only an abort ends):
// the server aborts it and ends within a few seconds.
TEST_F(ServerProgramTest, SigtermDuringAnOperationAbortsItAndEndsTheServerWithinSeconds)
{
    ASSERT_EQ(run({VEMO_REGSVR_PATH, VEMO_FAKE_COMPONENTS_PATH}), 0);
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    Child& server = start({VEMO_SERVER_PATH});
    ASSERT_TRUE(eventually([this] { return run({VEMO_SERVER_PATH, "--status"}) == 0; }, 20s));
    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "operation"});
    ASSERT_EQ(client.readLine(30s).substr(0, 6), "ready ");
    ASSERT_EQ(client.readLine(30s), "operation 00000000");

    ::kill(server.pid, SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(serverEnds(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(ServerProgramTest, ClientsReachARealPortThroughTheServerAndOneKilledMidCallLeavesItServing)
{
    // The server creates the port component and a stand-in phone.
    for (const char* module : {CRESH_PATH, VEMO_FAKE_COMPONENTS_PATH}) {
        ASSERT_EQ(run({VEMO_REGSVR_PATH, module}), 0) << module;
    }
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();
    const std::string name = (*phone)->portName();
    ASSERT_EQ(PortConfigRegistry::AddPort(name), S_OK);

    Child& busy = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "port", name, "100000"});
    const std::string ready = busy.readLine(30s);
    ASSERT_EQ(ready.substr(0, 6), "ready ") << ready;
    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "port", name});
    ASSERT_EQ(client.readLine(30s).substr(0, 6), "ready ");
    const std::string line = client.readLine(30s);
    EXPECT_EQ(line.substr(0, 17), "version 00000000 ") << line;
    EXPECT_NE(line.substr(17, 2), "-1") << line;

    // The busy client dies in the middle of its calls; the other goes on.
    ::kill(busy.pid, SIGKILL);
    EXPECT_EQ(busy.wait(), 128 + SIGKILL);
    Child& after = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "port", name});
    ASSERT_EQ(after.readLine(30s).substr(0, 6), "ready ");
    EXPECT_EQ(after.readLine(30s).substr(0, 17), "version 00000000 ");

    for (Child* child : {&client, &after}) {
        ::kill(child->pid, SIGTERM);
        EXPECT_EQ(child->wait(), 0);
    }
    EXPECT_TRUE(serverEnds(30s));
}

TEST_F(ServerProgramTest, AClientReachesTheRealPhoneGetsItsLogsAndFindsItAgainAfterAnUnplug)
{
    // The server creates the real port and the real phone.
    for (const char* module : {CRESH_PATH, KETRAN_PATH}) {
        ASSERT_EQ(run({VEMO_REGSVR_PATH, module}), 0) << module;
    }
    ASSERT_EQ(run({VEMO_SERVER_PATH, "--register"}), 0);
    sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();
    const std::string name = (*phone)->portName();
    ASSERT_EQ(PortConfigRegistry::AddPort(name), S_OK);

    Child& client = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "phone", name});
    // A detection run may still be broadcasting the phone's replies to
    // connected sinks: their lines can come among the client's own.
    const auto ownLine = [](Child& child) {
        std::string next = child.readLine(30s);
        for (int skipped = 0; next.starts_with("event ") && skipped < 64; ++skipped) {
            next = child.readLine(30s);
        }
        return next;
    };
    ASSERT_EQ(ownLine(client).substr(0, 6), "ready ");
    EXPECT_EQ(ownLine(client), "listed 1 1"); // one port, one phone
    std::string line = ownLine(client);
    ASSERT_EQ(line.substr(0, 17), "version 00000000 ") << line;
    EXPECT_NE(line.substr(17, 2), "-1") << line;

    // A log the phone sends by itself reaches the client's sink.
    sim::ControlInterpreter control((*phone)->engine());
    const std::string said = control.execute("emit-log 0x1098 01020304");
    ASSERT_EQ(said, "OK\n") << said;
    // "event <raw phone data> <length> <the log command 0x10>"; replies of
    // a detection run broadcast meanwhile come first.
    line = client.readLine(30s);
    for (int skipped = 0; line.starts_with("event ") && !line.ends_with(" 10") && skipped < 64; ++skipped) {
        line = client.readLine(30s);
    }
    EXPECT_EQ(line.substr(0, 8), "event 1 ") << line;
    EXPECT_TRUE(line.ends_with(" 10")) << line;

    // Unplugged, the port waits for its device; back, the phone is found again.
    const auto status = [&] {
        Child asking = spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "status", name});
        asking.readLine(30s);
        const std::string answer = asking.readLine(30s);
        ::kill(asking.pid, SIGTERM);
        asking.wait();
        return answer;
    };
    ASSERT_TRUE((*phone)->unplug().ok());
    EXPECT_TRUE(eventually([&] { return status() == "status 16"; }, 30s));
    ASSERT_TRUE((*phone)->plugIn().ok());
    Child& again = start({VEMO_SERVER_PROGRAM_CLIENT_PATH, "phone", name});
    ASSERT_EQ(ownLine(again).substr(0, 6), "ready ");
    EXPECT_EQ(ownLine(again), "listed 1 1");
    line = ownLine(again);
    EXPECT_EQ(line.substr(0, 17), "version 00000000 ") << line;
    EXPECT_EQ(status(), "status 2");

    for (Child* child : {&client, &again}) {
        ::kill(child->pid, SIGTERM);
        EXPECT_EQ(child->wait(), 0);
    }
    EXPECT_TRUE(serverEnds(30s));
}

} // namespace
} // namespace vemo::server::test
