// The configuration agent in the server program, as a client in another
// process meets it: two simulated phones on configured ports, listed as
// records; a third port added by name, its server event relayed, disabled,
// enabled and its label read back; vemo-phones naming the phones' models,
// and run back to back.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace vemo::agents::config::test {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::Child;
using com::rpc::test::ChildEnvironment;
using com::rpc::test::spawn;

class GostelProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.01", folder_.path());
        platform::RegistryStore::closeHives();
        ASSERT_EQ(server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey), S_OK);
        // The system's waits are shortened; the remote call layer's are not:
        // a server under a sanitizer takes seconds to start.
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
        // The last client's leave ends the server started on demand.
        EXPECT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, 30s)) << "a server still runs";
        phones_.clear();
        platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    sim::SimulatedPhone& phone(sim::SimulatedPhoneOptions options)
    {
        options.control = false;
        auto started = sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        return *phones_.back();
    }

    com::test::TemporaryFolder folder_{"vemo-gostel-process"};
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones_;
    std::deque<Child> children_;
};

TEST_F(GostelProcessTest, AClientListsRecordsAndAddsDisablesAndEnablesAPort)
{
    // The server loads Yorlem to hand the agent across.
    for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH}) {
        ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
    }
    ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);

    // Two phones, each with facts of its own.
    struct Facts {
        std::uint32_t esn;
        std::uint8_t model;
        std::string modelText; // the phone's name for its model number
        std::string version;
    };
    const std::vector<Facts> facts{{0x8F0A1B2C, 3, "Handset Model 3", "ONE-1.0.1"},
        {0x12345678, 14, "Handset Model 14", "TWO-2.0.2"}};
    std::set<std::string> expected;
    for (const Facts& f : facts) {
        sim::SimulatedPhoneOptions options;
        options.nv = sim::NvStore::defaults(f.esn);
        options.config.version.model = f.model;
        options.config.buildId.mobileModel = f.model;
        options.config.buildId.softwareRevision = f.version;
        sim::SimulatedPhone& simulated = phone(std::move(options));
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(server::PortConfigRegistry::AddPort(simulated.portName()), S_OK);
        expected.insert(std::to_string(f.esn) + " " + f.modelText + " " + f.version);
    }
    // A third phone whose port the client adds by name.
    const std::string third = phone({}).portName();
    ASSERT_FALSE(HasFailure());

    Child& client = children_.emplace_back(spawn({VEMO_GOSTEL_CLIENT_PATH, "2", third, "Bench three"}));
    std::vector<std::string> ports;
    std::set<std::string> phones;
    for (std::string line = client.readLine(60s); line != "listed"; line = client.readLine(30s)) {
        ASSERT_FALSE(line.empty() || line.starts_with("failed")) << line;
        if (line.starts_with("port ")) {
            ports.push_back(line);
        } else if (line.starts_with("phone ")) {
            // "phone <port id> <ESN> <model> <version>": the port id aside.
            const auto afterId = line.find(' ', 6);
            phones.insert(line.substr(afterId + 1));
        }
    }
    ASSERT_EQ(ports.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Both run (state 2) under the names they were configured with.
        EXPECT_NE(ports[i].find(" " + phones_[i]->portName() + " 2 "), std::string::npos) << ports[i];
    }
    EXPECT_EQ(phones, expected);

    const std::string added = client.readLine(30s);
    ASSERT_EQ(added.substr(0, 15), "added 00000000 ") << added;
    const std::string id = added.substr(15);
    EXPECT_EQ(client.readLine(30s), "event 6 " + id); // the list of port configurations changed
    const std::string disabled = client.readLine(30s);
    EXPECT_EQ(disabled.substr(0, 18), "disabled 00000000 ") << disabled;
    EXPECT_NE(disabled.substr(18), "2") << "a disabled port no longer runs";
    EXPECT_EQ(client.readLine(30s), "enabled 00000000 2");
    EXPECT_EQ(client.readLine(30s), "label Bench three");

    ::kill(client.pid, SIGTERM);
    EXPECT_EQ(client.wait(), 0);
}

// vemo-phones names each phone's model as the server knows it: the suite's
// name for its model number, else the number.
TEST_F(GostelProcessTest, VemoPhonesShowsTheModelNameElseItsNumber)
{
    for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH}) {
        ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
    }
    ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    std::map<std::string, std::string> expected; // ESN as listed -> model
    for (const auto& [esn, model, shown] :
        {std::tuple{0x8F0A1B2Cu, 3, "Handset Model 3"}, std::tuple{0x12345678u, 200, "200"}}) {
        sim::SimulatedPhoneOptions options;
        options.nv = sim::NvStore::defaults(esn);
        options.config.version.model = static_cast<std::uint8_t>(model);
        options.config.buildId.mobileModel = static_cast<std::uint8_t>(model);
        sim::SimulatedPhone& simulated = phone(std::move(options));
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(server::PortConfigRegistry::AddPort(simulated.portName()), S_OK);
        char listed[16];
        std::snprintf(listed, sizeof listed, "0x%08X", esn);
        expected[listed] = shown;
    }
    Child& listing = children_.emplace_back(spawn({VEMO_PHONES_PATH, "--wait", "2", "--bound", "60000"}));
    std::map<std::string, std::string> models;
    for (std::string line = listing.readLine(90s); !line.empty(); line = listing.readLine(30s)) {
        // "phone\t<port id>\t<ESN>\t<model>\t<version directory>"
        std::vector<std::string> fields;
        for (std::size_t start = 0, tab = 0; tab != std::string::npos; start = tab + 1) {
            tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        }
        if (fields.size() == 5 && fields[0] == "phone") {
            models[fields[2]] = fields[3];
        }
    }
    EXPECT_EQ(listing.wait(), 0);
    EXPECT_EQ(models, expected);
}

// The first run's server is stopping (its last client has gone) when the
// second run comes: that run asks for the next server and lists as the
// first did. On the system's own time scale the stop takes its pauses
// (about a second), while which the ending server still answers.
TEST_F(GostelProcessTest, TwoListingsBackToBackBothReachAServer)
{
    for (const char* module : {GOSTEL_PATH, YORLEM_PATH}) {
        ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
    }
    ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // No port is configured: nothing to list, exit code 0 (its errors go to stderr).
        EXPECT_EQ(spawn({VEMO_PHONES_PATH}, std::nullopt, {}, {"VEMO_TIME_SCALE=1"}).wait(), 0);
    }
}

} // namespace
} // namespace vemo::agents::config::test
