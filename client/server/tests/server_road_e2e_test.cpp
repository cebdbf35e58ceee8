// The client library through vemo-server, as the dialog programs use it:
// the server program with the real port, phone and configuration agent over
// simulated phones, client programs of the library in other processes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/async_packets.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::spawn;

class ServerRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ::setenv("VEMO_TIME_SCALE", "0.01", 1);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                ::kill(child.pid, SIGKILL);
                child.wait();
            }
        }
        // The last client's leave ends the server started on demand.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && spawn({VEMO_SERVER_PATH, "--status"}).wait() == 0) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(spawn({VEMO_SERVER_PATH, "--status"}).wait(), 0) << "a server still runs";
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
    }

    // A phone of a model the phone-model table lists, so the server counts
    // it as active; `served` puts its port into the server's configuration.
    vemo::sim::SimulatedPhone& phone(bool served, std::chrono::milliseconds rebootTime = 500ms)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.version.model = 3;
        options.config.buildId.mobileModel = 3;
        options.config.rebootTime = rebootTime;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        if (served) {
            EXPECT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        }
        return *phones_.back();
    }
    Child& start(std::vector<std::string> arguments)
    {
        children_.push_back(spawn(arguments));
        return children_.back();
    }
    // The session of the C program on one road: its lines, with 200 logs
    // sent by the phone once it says "logging".
    std::vector<std::string> session(const char* road, vemo::sim::SimulatedPhone& target)
    {
        Child& program = start({SARN_ROAD_PROGRAM, road, std::to_string(target.portNumber()), folder_.path()});
        std::vector<std::string> lines;
        for (std::string line = program.readLine(90s); !line.empty(); line = program.readLine(90s)) {
            lines.push_back(line);
            if (line == "logging") {
                for (std::uint16_t i = 0; i < 200; ++i) {
                    const std::uint8_t payload[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
                    target.engine().emit(vemo::sim::makeLogPacket(0x1005, payload));
                }
            }
            if (line.starts_with("closed")) {
                break;
            }
        }
        EXPECT_EQ(program.wait(), 0) << road;
        return lines;
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-server-road"};
    std::vector<std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
    std::deque<Child> children_;
};

TEST_F(ServerRoadTest, TheCProgramGetsTheSameRepliesThroughTheServerAsOnTheDirectRoad)
{
    vemo::sim::SimulatedPhone& direct = phone(false);
    vemo::sim::SimulatedPhone& served = phone(true);
    ASSERT_FALSE(HasFailure());

    std::vector<std::string> onDirect = session("direct", direct);
    std::vector<std::string> throughServer = session("server", served);
    ASSERT_FALSE(onDirect.empty());
    ASSERT_FALSE(throughServer.empty());
    EXPECT_EQ(onDirect.front(), "mode 1 0 0 0");
    EXPECT_EQ(throughServer.front(), "mode 1 0 1 1");
    onDirect.erase(onDirect.begin());
    throughServer.erase(throughServer.begin());
    // The server's port lists name the one port it serves.
    const std::string number = std::to_string(served.portNumber());
    for (const std::string& expected : {"server ports " + number, "server phones " + number, "server first " + number}) {
        const auto found = std::find(throughServer.begin(), throughServer.end(), expected);
        EXPECT_NE(found, throughServer.end()) << expected;
        if (found != throughServer.end()) {
            throughServer.erase(found);
        }
    }
    EXPECT_EQ(throughServer, onDirect);
    // The session did what it says, on both roads.
    std::string said;
    for (const std::string& line : onDirect) {
        said += line + "\n";
    }
    for (const char* expected : {"spc 0 masked", "nv write 0", "nv read 0 01080F161D242B32", "entry /road/file.txt 1 17",
                                 "efs read through the road", "log mask 20 10", "logs 200 in order, 0 left", "closed 0"}) {
        EXPECT_NE(std::find(onDirect.begin(), onDirect.end(), expected), onDirect.end()) << expected << "\n" << said;
    }
}

TEST_F(ServerRoadTest, TwoClientsShareAPhoneWithTheirOwnRepliesAndAnAdvisoryLock)
{
    const std::string port = std::to_string(phone(true).portNumber());
    ASSERT_FALSE(HasFailure());
    // Keeps the server between the clients that come and go.
    Child& staying = start({SERVER_ROAD_CLIENT, "stay", port});
    ASSERT_EQ(staying.readLine(90s), "connected");

    // Two clients at once, each checking that every reply is its own.
    Child& versions = start({SERVER_ROAD_CLIENT, "requests", port, "version", "300"});
    Child& items = start({SERVER_ROAD_CLIENT, "requests", port, "nv", "300"});
    ASSERT_EQ(versions.readLine(90s), "connected");
    ASSERT_EQ(items.readLine(90s), "connected");
    EXPECT_EQ(versions.readLine(60s), "requests ok 300");
    EXPECT_EQ(items.readLine(60s), "requests ok 300");
    EXPECT_EQ(versions.wait(), 0);
    EXPECT_EQ(items.wait(), 0);

    // One holds the lock: the other's lock fails, its requests still work.
    Child& holder = start({SERVER_ROAD_CLIENT, "lock", port});
    ASSERT_EQ(holder.readLine(90s), "connected");
    ASSERT_EQ(holder.readLine(60s), "locked");
    Child& other = start({SERVER_ROAD_CLIENT, "contend", port});
    ASSERT_EQ(other.readLine(90s), "connected");
    EXPECT_EQ(other.readLine(60s), "lock VemoServer::lockImpl - Phone is locked for exclusive use");
    EXPECT_EQ(other.readLine(60s), "requests ok 50");
    EXPECT_EQ(other.wait(), 0);
    ::kill(holder.pid, SIGTERM);
    EXPECT_EQ(holder.readLine(60s), "unlocked");
    EXPECT_EQ(holder.wait(), 0);

    // The service programming code goes through the phone's service
    // programming module.
    struct Spc {
        const char* code;
        std::string said;
    };
    for (const Spc& c : {Spc{"000000", "spc ok"}, Spc{"123456", "spc VemoServer::sendSpcImpl - Error | "}}) {
        Child& client = start({SERVER_ROAD_CLIENT, "spc", port, c.code});
        ASSERT_EQ(client.readLine(90s), "connected");
        EXPECT_EQ(client.readLine(60s).substr(0, c.said.size()), c.said) << c.code;
        EXPECT_EQ(client.wait(), 0);
    }
    ::kill(staying.pid, SIGTERM);
    EXPECT_EQ(staying.wait(), 0);
}

// A phone switched to download mode no longer takes requests: the failure
// says so with the phone component's code for it.
TEST_F(ServerRoadTest, APhoneInDownloadModeRefusesRequestsWithItsModeCode)
{
    const std::string port = std::to_string(phone(true).portNumber());
    ASSERT_FALSE(HasFailure());
    Child& client = start({SERVER_ROAD_CLIENT, "dload", port});
    ASSERT_EQ(client.readLine(90s), "connected");
    const std::string said = client.readLine(120s);
    const std::string expected = "dload VemoServer::sendSyncImpl - Error | \a\tCode = 8004202a | ";
    EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(ServerRoadTest, AResetReturnsWhenThePhoneIsBackOrSaysItNeverRecovered)
{
    struct Case {
        std::chrono::milliseconds rebootTime;
        std::string goMs, returnMs;
        std::string said;
    };
    const std::vector<Case> cases{
        // Silent long enough for the port's polling to miss it.
        {5s, "20000", "30000", "reset ok"},
        {5s, "20000", "0", "reset ok"}, // gone is enough
        {1h, "20000", "8000", "reset VemoServer::reset - The phone never recovered from the reset"},
    };
    // One client stays throughout, so that the server does not end (and
    // start again) between the cases.
    Child& staying = start({SERVER_ROAD_CLIENT, "stay", std::to_string(phone(true).portNumber())});
    ASSERT_EQ(staying.readLine(90s), "connected");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string port = std::to_string(phone(true, c.rebootTime).portNumber());
        ASSERT_FALSE(HasFailure());
        Child& client = start({SERVER_ROAD_CLIENT, "reset", port, c.goMs, c.returnMs});
        ASSERT_EQ(client.readLine(90s), "connected");
        EXPECT_EQ(client.readLine(60s), c.said);
        EXPECT_EQ(client.wait(), 0);
    }
    ::kill(staying.pid, SIGTERM);
    EXPECT_EQ(staying.wait(), 0);
}

} // namespace
