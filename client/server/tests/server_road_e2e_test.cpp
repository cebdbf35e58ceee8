// The client library through vemo-server, as the dialog programs use it:
// the server program with the real port, phone and configuration agent over
// simulated phones, client programs of the library in other processes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <cctype>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/async_packets.h"
#include "sim/phone_state.h"
#include "sim/prl_store.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::ChildEnvironment;
using vemo::com::rpc::test::spawn;

class ServerRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.01", folder_.path());
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        // The system's waits are shortened; the remote call layer's are not:
        // a server under a sanitizer takes seconds to start.
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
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
        EXPECT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, 30s)) << "a server still runs";
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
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
        target.engine().withPhone([](vemo::sim::PhoneState& state) { state.factoryTest.values["rx_agc"] = 0x1234; });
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
            if (line == "ftm log") {
                target.engine().emit(vemo::sim::makeFtmLogPacket(10, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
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
    EXPECT_EQ(throughServer.front(), "mode 1 1 1 1");
    onDirect.erase(onDirect.begin());
    throughServer.erase(throughServer.begin());
    // The server's port lists name the one port it serves.
    const std::string number = std::to_string(served.portNumber());
    for (const std::string& expected :
        {"server ports " + number, "server phones " + number, "server first " + number}) {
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
    for (const char* expected : {"spc 0 masked", "nv write 0", "nv read 0 01080F161D242B32",
             "entry /road/file.txt 1 17", "efs read through the road", "log mask 20 10", "logs 200 in order, 0 left",
             // The record's id and its seven data bytes, nothing after them.
             "ftm record 9 0A0001020304050607", "rx agc 1234", "closed 0"}) {
        EXPECT_NE(std::find(onDirect.begin(), onDirect.end(), expected), onDirect.end()) << expected << "\n" << said;
    }
}

// The bit-error-rate sessions: each step confirmed by the phone's logs, which
// come as server events through the server, with the same results as on the
// direct road.
TEST_F(ServerRoadTest, BitErrorRateSessionsGiveTheSameResultsThroughTheServer)
{
    vemo::sim::SimulatedPhone& direct = phone(false);
    vemo::sim::SimulatedPhone& served = phone(true);
    ASSERT_FALSE(HasFailure());
    const auto run = [&](const char* road, vemo::sim::SimulatedPhone& target) {
        target.engine().withPhone([](vemo::sim::PhoneState& state) {
            state.factoryTest.values["gsm_rxlev"] = 44;
            state.factoryTest.values["gsm_rxqual"] = 1;
        });
        Child& program = start({BER_ROAD_PROGRAM, road, std::to_string(target.portNumber())});
        std::vector<std::string> lines;
        for (std::string line = program.readLine(120s); !line.empty(); line = program.readLine(120s)) {
            lines.push_back(line);
            if (line.starts_with("closed")) {
                break;
            }
        }
        EXPECT_EQ(program.wait(), 0) << road;
        return lines;
    };
    const std::vector<std::string> onDirect = run("direct", direct);
    const std::vector<std::string> throughServer = run("server", served);
    EXPECT_EQ(throughServer, onDirect);
    for (const char* expected : {"gsm metrics 1", "gsm rx 44 1", "egprs rx 35", "wcdma cell 204 7", "agc id 4100",
             "hsdpa reconfigure 1", "wcdma stop 1", "closed 0"}) {
        EXPECT_NE(std::find(throughServer.begin(), throughServer.end(), expected), throughServer.end()) << expected;
    }
}

TEST_F(ServerRoadTest, NonSignallingTestsGiveTheSameResultsThroughTheServer)
{
    vemo::sim::SimulatedPhone& direct = phone(false);
    vemo::sim::SimulatedPhone& served = phone(true);
    ASSERT_FALSE(HasFailure());
    const auto run = [&](const char* road, vemo::sim::SimulatedPhone& target) {
        target.engine().withPhone([](vemo::sim::PhoneState& state) { state.factoryTest.values["ns_fch_rate"] = 3; });
        Child& program = start({NS_ROAD_PROGRAM, road, std::to_string(target.portNumber())});
        std::vector<std::string> lines;
        for (std::string line = program.readLine(120s); !line.empty(); line = program.readLine(120s)) {
            lines.push_back(line);
            if (line.starts_with("closed")) {
                break;
            }
        }
        EXPECT_EQ(program.wait(), 0) << road;
        return lines;
    };
    const std::vector<std::string> onDirect = run("direct", direct);
    const std::vector<std::string> throughServer = run("server", served);
    EXPECT_EQ(throughServer, onDirect);
    for (const char* expected : {"cdma2000 acquire 1", "cdma2000 frames 1 symbols 1 errors 1",
             "cdma2000 searcher 8 agc 1", "evdo per 1", "evdo packets 1 per 9.9976", "closed 0"}) {
        EXPECT_NE(std::find(throughServer.begin(), throughServer.end(), expected), throughServer.end()) << expected;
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
    // Silent long enough for the port's polling to miss it, and to go on
    // missing it while the client looks. The detection run that notices the
    // silence ends only after every probe's tries (400 ms each, not scaled):
    // 4.8 s from a known mode (status at both rates, the boot loader's no-op,
    // the streaming hello), 7.2 s from the none that the reset leaves (the
    // AT switches at both rates as well), whichever run comes first. A phone
    // back before that run ends is found by it, or reported gone only until
    // the next run finds it one polling interval (6 ms here) later, which a
    // client polling the server every 20 ms, its calls slower under load,
    // can miss: it then says the phone never reset.
    constexpr auto kSilent = 10s;
    const std::vector<Case> cases{
        {kSilent, "20000", "30000", "reset ok"},
        {kSilent, "20000", "0", "reset ok"}, // gone is enough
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

// A port whose device is gone (here before the server started, which then
// waits for it): the EFS client's connection and its calls name the device
// and say why, after the system's own texts.
TEST_F(ServerRoadTest, EfsCallsOnAPortWhoseDeviceIsGoneNameItAndWhy)
{
    vemo::sim::SimulatedPhone& target = phone(true);
    ASSERT_FALSE(HasFailure());
    const std::string name = target.portName();
    ASSERT_TRUE(target.unplug().ok());
    const std::string gone = name + ": the device is gone (" + name
        + " is not in the serial device map: No such file or directory)";
    children_.push_back(spawn({EFS_ROAD_CLIENT, std::to_string(target.portNumber()), "rmtree:/gone"}, std::nullopt, {},
        {"EFS_ROAD_OPEN_ONLY=1"}));
    Child& program = children_.back();
    EXPECT_EQ(program.readLine(90s), "opened EFS::initialize - Unknown exception thrown. " + gone);
    EXPECT_EQ(program.readLine(90s), "rmtree fail EFS::EfsStarter - Not connected to Server. " + gone);
    EXPECT_EQ(program.wait(), 0);
}

// ------------------------------------------------------------ the EFS client

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void putBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class EfsRoadTest : public ServerRoadTest {
protected:
    void SetUp() override
    {
        ServerRoadTest::SetUp();
        // The server's image folder lies in its state folder.
        ChildEnvironment::set("VEMO_STATE_DIR", (folder_.path() / "state").string());
        port_ = std::to_string(phone(true).portNumber());
        ASSERT_FALSE(HasFailure());
        // Keeps the server between the EFS programs that come and go.
        staying_ = &start({SERVER_ROAD_CLIENT, "stay", port_});
        ASSERT_EQ(staying_->readLine(90s), "connected");
    }
    void TearDown() override
    {
        if (staying_ != nullptr) {
            ::kill(staying_->pid, SIGTERM);
            EXPECT_EQ(staying_->wait(), 0);
        }
        ServerRoadTest::TearDown();
    }
    vemo::sim::SimulatedPhone& served() { return *phones_.back(); }
    // One run of the EFS program: its lines after "connected".
    std::vector<std::string> efs(std::vector<std::string> commands)
    {
        commands.insert(commands.begin(), {EFS_ROAD_CLIENT, port_});
        Child& program = start(commands);
        EXPECT_EQ(program.readLine(90s), "connected");
        std::vector<std::string> lines;
        for (std::string line = program.readLine(90s); !line.empty(); line = program.readLine(90s)) {
            lines.push_back(line);
        }
        EXPECT_EQ(program.wait(), 0);
        return lines;
    }
    std::string local(const std::string& name) const { return (folder_.path() / name).string(); }

    std::string port_;
    Child* staying_ = nullptr;
};

// Files of every size class round-trip; their ".att" files decode (outside
// our code) to what the phone's EFS reports for them.
TEST_F(EfsRoadTest, FilesRoundTripWithAttributeFilesThatDecodeToThePhonesValues)
{
    const std::vector<std::size_t> sizes = {0, 1, 512, 513, 100000};
    std::vector<std::string> commands = {"mkdir:/rt"};
    for (std::size_t size : sizes) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
        }
        putBytes(local("in" + std::to_string(size)), bytes);
        const std::string phoneFile = "/rt/f" + std::to_string(size);
        commands.push_back("write:" + local("in" + std::to_string(size)) + ":" + phoneFile);
        commands.push_back("read:" + phoneFile + ":" + local("out" + std::to_string(size)));
    }
    const std::vector<std::string> lines = efs(commands);
    std::vector<std::string> expected = {"mkdir ok"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        expected.insert(expected.end(), {"write ok", "read ok"});
    }
    ASSERT_EQ(lines, expected);
    for (std::size_t size : sizes) {
        const std::string n = std::to_string(size);
        EXPECT_EQ(fileBytes(local("out" + n)), fileBytes(local("in" + n))) << size;
        EXPECT_EQ(std::filesystem::status(local("out" + n)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        vemo::sim::Efs2Stat stat;
        served().engine().withPhone([&](vemo::sim::PhoneState& state) { state.efs.stat("/rt/f" + n, stat); });
        Child decode = spawn({"/usr/bin/env", "python3", "-c",
            "import struct,sys\n"
            "d=open(sys.argv[1],'rb').read()\n"
            "name,t,mask,buf,clean,date,size=struct.unpack('<132sIHBBII',d)\n"
            "print(len(d),name.rstrip(b'\\0').decode(),t,mask,buf,clean,date,size)",
            local("out" + n + ".att")});
        EXPECT_EQ(decode.readLine(30s), "148 /rt/f" + n + " 1 1 1 1 " + std::to_string(stat.modified) + " " + n);
        EXPECT_EQ(decode.wait(), 0);
        EXPECT_NE(stat.modified, 0u);
    }
}

// A read that fails, in the phone exchange or when the files are put in
// place, leaves the previous local file and ".att" file as they were.
TEST_F(EfsRoadTest, AFailedReadLeavesThePreviousLocalFilesUnchanged)
{
    served().engine().withPhone(
        [](vemo::sim::PhoneState& state) { state.efs.putFile("/big", vemo::sim::Bytes(100000, 0x5A)); });
    ASSERT_EQ(efs({"read:/big:" + local("kept"), "read:/big:" + local("blocked")}),
        (std::vector<std::string>{"read ok", "read ok"}));
    // Earlier contents to keep.
    putBytes(local("kept"), {1, 2, 3});
    putBytes(local("blocked"), {4, 5, 6});
    const std::vector<std::uint8_t> keptAttributes = fileBytes(local("kept.att"));
    std::filesystem::remove(local("blocked.att"));
    std::filesystem::create_directory(local("blocked.att"));

    EXPECT_EQ(efs({"read:/big:" + local("blocked")}),
        (std::vector<std::string>{"read fail EFS::EfsRead - fopen(attribute...) error "}));
    EXPECT_EQ(fileBytes(local("blocked")), (std::vector<std::uint8_t>{4, 5, 6}));
    EXPECT_TRUE(std::filesystem::is_directory(local("blocked.att")));

    // Every EFS2 read answers an error number.
    served().engine().patch(vemo::sim::ReplyPatch{{0x4B, 0x13, 0x04, 0x00}, 16, {5, 0, 0, 0}, -1});
    EXPECT_EQ(efs({"read:/big:" + local("kept")}),
        (std::vector<std::string>{"read fail EFS:EfsRead - pOrvelEfs->ReadFile() failed"}));
    EXPECT_EQ(fileBytes(local("kept")), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(fileBytes(local("kept.att")), keptAttributes);
    // Nothing of the failed reads is left beside the files.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        names.insert(entry.path().filename().string());
    }
    for (const std::string& name : names) {
        EXPECT_EQ(name.find(".XXXX"), std::string::npos);
        EXPECT_FALSE(name.starts_with("kept.") && name != "kept.att") << name;
        EXPECT_FALSE(name.starts_with("blocked.") && name != "blocked.att") << name;
    }
}

// A listing gives every entry once with its type (folders, files with their
// attributes, links); a server call from its callback fails at once; the
// operations that are not implemented say so.
TEST_F(EfsRoadTest, AListingGivesEveryEntryOnceWithItsType)
{
    served().engine().withPhone([](vemo::sim::PhoneState& state) {
        // The phone's clock as its files are made: the server's own EFS
        // calls set it too, sooner or later depending on the machine.
        state.efs.setTime(1700000000);
        state.efs.makeFolder("/lst", 0777);
        state.efs.makeFolder("/lst/a", 0777);
        state.efs.makeFolder("/lst/b", 0777);
        state.efs.putFile("/lst/x", vemo::sim::Bytes(3, 1));
        state.efs.putFile("/lst/y", vemo::sim::Bytes(700, 2));
        state.efs.putFile("/lst/z", {});
        state.efs.createLink("/lst/l", "/lst/x");
        state.efs.makeFolder("/empty", 0777);
    });
    const std::vector<std::string> lines = efs({"list:/lst", "list:/empty", "reenter:/lst", "unsupported"});
    std::multiset<std::string> entries;
    std::vector<int> typeOrder;
    std::vector<std::string> rest;
    for (const std::string& line : lines) {
        if (line.starts_with("entry ")) {
            std::string name = line.substr(6, line.find(' ', 6) - 6);
            const std::string fields = line.substr(6 + name.size());
            name = name.substr(name.rfind('/') + 1);
            entries.insert(name + fields);
            typeOrder.push_back(fields[1] - '0');
        } else {
            rest.push_back(line);
        }
    }
    EXPECT_EQ(entries,
        (std::multiset<std::string>{"a 0 0 0 0 0 0", "b 0 0 0 0 0 0", "l 2 0 0 0 0 0", "x 1 1 1 1 1700000000 3",
            "y 1 1 1 1 1700000000 700", "z 1 1 1 1 1700000000 0"}));
    EXPECT_TRUE(std::is_sorted(typeOrder.begin(), typeOrder.end())) << "folders, then files, then links";
    EXPECT_EQ(rest,
        (std::vector<std::string>{"list ok 6 6", "list ok 0 0", "reenter ok 0",
            "EFS::EfsSetPermissions - not implemented", "EFS::EfsBackupDir - not implemented",
            "EFS::EfsRestoreDir - not implemented", "EFS::EfsVerify - not implemented"}));
    // The call made from the callback removed nothing.
    served().engine().withPhone([](vemo::sim::PhoneState& state) { EXPECT_TRUE(state.efs.list("/lst")); });
}

TEST_F(EfsRoadTest, RmTreeRemovesANestedTreeAndRefusesAnIllegalPath)
{
    served().engine().withPhone([](vemo::sim::PhoneState& state) {
        for (const char* folder : {"/tree", "/tree/a", "/tree/a/b", "/tree/c"}) {
            state.efs.makeFolder(folder, 0777);
        }
        state.efs.putFile("/tree/a/b/deep", vemo::sim::Bytes(600, 3));
        state.efs.putFile("/tree/top", vemo::sim::Bytes(1, 4));
        state.efs.putFile("/tree/c/empty", {});
        state.efs.putFile("/beside", vemo::sim::Bytes(1, 5));
    });
    const std::string longPath = "/" + std::string(60, 'p') + "/" + std::string(68, 'q');
    // The file the tree held is gone with it: deleting it is the module's
    // COM error.
    EXPECT_EQ(efs({"rmtree:/tree", "rmtree:" + longPath, "delete:/tree/top"}),
        (std::vector<std::string>{"rmtree ok", "rmtree fail EFS::EfsRmTree - EFS file size is illegal",
            "delete fail EFS::EfsDelete - pOrvelEfs->RemoveFile() failed"}));
    served().engine().withPhone([](vemo::sim::PhoneState& state) {
        EXPECT_FALSE(state.efs.list("/tree"));
        EXPECT_TRUE(state.efs.fileContent("/beside"));
    });
}

// The roaming list goes to a local file and back into the phone unchanged;
// a missing local file sends nothing; the EFS2 data image is made inside the
// server's image folder, or where a client of the server's own user names it.
TEST_F(EfsRoadTest, ARoamingListDownloadedAndUploadedGivesTheSamePhoneList)
{
    vemo::sim::Bytes list(300);
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i] = static_cast<std::uint8_t>(i * 29 + 1);
    }
    list[0] = static_cast<std::uint8_t>(list.size() >> 8);
    list[1] = static_cast<std::uint8_t>(list.size());
    const std::uint16_t crc = vemo::sim::prlCrc(vemo::sim::ByteView(list).first(list.size() - 2));
    list[list.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[list.size() - 1] = static_cast<std::uint8_t>(crc);
    served().engine().withPhone([&](vemo::sim::PhoneState& state) {
        state.prl.setList(0, list);
        state.config.factoryPages.assign(3, vemo::sim::Bytes(512, 0xA5));
    });

    EXPECT_EQ(efs({"prlget:0:" + local("prl.bin")}), (std::vector<std::string>{"prlget ok"}));
    ASSERT_FALSE(fileBytes(local("prl.bin")).empty());
    served().engine().withPhone([](vemo::sim::PhoneState& state) { state.prl.setList(0, vemo::sim::Bytes(10, 0)); });
    EXPECT_EQ(efs({"prlput:0:" + local("missing.bin"), "prlput:0:" + local("prl.bin"), "cefs:" + local("abs.img"),
                  "cefsclass:data.img:1", "cefs:cdata.img"}),
        (std::vector<std::string>{"prlput fail EFS::UploadPRL_impl - fopen(m_sLocalFile...) error ", "prlput ok",
            "cefs ok", "cefsclass ok", "cefs ok"}));
    // Made by the server inside its image folder from the phone's pages, by
    // the class with a geometry and by the C function without one.
    for (const char* name : {"data.img", "cdata.img"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> image = fileBytes(folder_.path() / "state" / "efs-images" / name);
        EXPECT_GE(image.size(), 3u * 512u);
        EXPECT_NE(std::find(image.begin(), image.end(), 0xA5), image.end());
    }
    served().engine().withPhone([&](vemo::sim::PhoneState& state) {
        ASSERT_NE(state.prl.list(0), nullptr);
        EXPECT_EQ(*state.prl.list(0), list);
    });
    EXPECT_GE(fileBytes(local("abs.img")).size(), 3u * 512u);
}

// A phone without an EFS fails the preparation with a text of its own (the
// system reported success with no text).
TEST_F(EfsRoadTest, APhoneWithoutAnEfsFailsTheOperation)
{
    served().engine().withPhone(
        [](vemo::sim::PhoneState& state) { state.config.efsProtocol = vemo::sim::EfsProtocol::None; });
    EXPECT_EQ(efs({"mkdir:/d", "rmtree:/d"}),
        (std::vector<std::string>{"mkdir fail EFS::EfsStarter - The phone has no EFS",
            "rmtree fail EFS::EfsStarter - The phone has no EFS"}));
}

// Another client's lock makes the EFS call fail, and that lock stays: its
// holder still unlocks it.
TEST_F(EfsRoadTest, AnotherClientsLockFailsTheCallAndStaysTaken)
{
    Child& holder = start({SERVER_ROAD_CLIENT, "lock", port_});
    ASSERT_EQ(holder.readLine(90s), "connected");
    ASSERT_EQ(holder.readLine(60s), "locked");
    EXPECT_EQ(efs({"rmtree:/anything", "mkdir:/other"}),
        (std::vector<std::string>{"rmtree fail EFS::EfsStarter - LockPhone() failed",
            "mkdir fail EFS::EfsStarter - LockPhone() failed"}));
    ::kill(holder.pid, SIGTERM);
    EXPECT_EQ(holder.readLine(60s), "unlocked");
    EXPECT_EQ(holder.wait(), 0);
    // Free again, the same program's call goes through.
    EXPECT_EQ(efs({"mkdir:/other"}), (std::vector<std::string>{"mkdir ok"}));
}

// The first line a shell command prints.
std::string firstLine(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[512] = {};
    if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) {
        line[0] = '\0';
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << command;
    std::string text(line);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Every byte of a dump file as hex dump text, in order ("41 ** 7E"): the
// port's trace breaks its dumps into lines of 16 bytes, which would hide a
// secret cut by a line's end.
std::string dumpTokens(const std::string& text)
{
    std::string tokens;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const bool hexByte = word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0]))
            && std::isxdigit(static_cast<unsigned char>(word[1])) && !std::islower(static_cast<unsigned char>(word[0]))
            && !std::islower(static_cast<unsigned char>(word[1]));
        if (hexByte || word == "**") {
            tokens += word + " ";
        }
    }
    return tokens;
}

// Every three bytes of `secret` (hex digits) as a dump shows them, plain
// and as stuffed on the line (7E, 7D: 7D and the byte XOR 20).
std::vector<std::string> dumpWindows(const std::string& secret)
{
    std::vector<std::string> plain;
    std::vector<std::string> stuffed;
    for (std::size_t i = 0; i + 1 < secret.size(); i += 2) {
        const std::string byte = secret.substr(i, 2);
        plain.push_back(byte);
        if (byte == "7E" || byte == "7D") {
            stuffed.push_back("7D");
            stuffed.push_back(byte == "7E" ? "5E" : "5D");
        } else {
            stuffed.push_back(byte);
        }
    }
    std::vector<std::string> windows;
    for (const auto* form : {&plain, &stuffed}) {
        for (std::size_t at = 0; at + 3 <= form->size(); ++at) {
            windows.push_back((*form)[at] + " " + (*form)[at + 1] + " " + (*form)[at + 2]);
        }
    }
    return windows;
}

// The SIM's root key and secure data go to the phone and come back on both
// roads, and no log or trace file of the run holds them as a hex dump: the
// client's text log at the default mask on either road, and the port
// component's trace at its byte-dumping level on the server road. Their
// lengths stay visible. The display capture comes back through either road
// as the picture Python builds from the phone's pixel rule.
TEST_F(ServerRoadTest, SimSecretsReachNoLogOrTraceOnEitherRoad)
{
    vemo::sim::SimulatedPhone& direct = phone(false);
    vemo::sim::SimulatedPhone& served = phone(true);
    ASSERT_FALSE(HasFailure());
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\TESSOVAR\\VEMO\\PARAMS\\PORT_SERVER", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const DWORD dumpEveryByte = 2;
        ASSERT_EQ(RegSetValueEx(key, ("trace_level_" + served.portName()).c_str(), 0, REG_DWORD,
                      reinterpret_cast<const BYTE*>(&dumpEveryByte), sizeof dumpEveryByte),
            ERROR_SUCCESS);
        RegCloseKey(key);
        vemo::platform::RegistryStore::closeHives();
    }
    // Bytes the line stuffs, in the key and the data.
    const std::string key = "5AC3967E117D22E1";
    const std::string data = "3C997E7E42B70DF06B81";
    for (auto [road, target] : {std::pair{"direct", &direct}, std::pair{"server", &served}}) {
        SCOPED_TRACE(road);
        const std::string name(road);
        Child& program = start({SIM_ROAD_CLIENT, name, std::to_string(target->portNumber()),
            (folder_.path() / (name + "_log.txt")).string(), (folder_.path() / (name + ".bmp")).string(), key, data});
        ASSERT_EQ(program.readLine(90s), "connected");
        std::vector<std::string> lines;
        for (std::string line = program.readLine(90s); !line.empty(); line = program.readLine(90s)) {
            lines.push_back(line);
        }
        EXPECT_EQ(program.wait(), 0);
        EXPECT_EQ(lines,
            (std::vector<std::string>{"write 1 0 0", "store 1 0 0", "key 1 " + key, "data 1 " + data, "capture 1",
                "picture 1"}));
        EXPECT_EQ(firstLine("/usr/bin/python3 -c \"import hashlib,sys; "
                            "print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" "
                      + (folder_.path() / (name + ".bmp")).string()),
            firstLine("echo 5 6 7 9 | /usr/bin/python3 " SIM_ORACLE " bmp"));
    }

    // Every file the run wrote: the texts logs, the port's trace and the
    // server's own files.
    std::vector<std::string> windows = dumpWindows(key);
    for (const std::string& window : dumpWindows(data)) {
        windows.push_back(window);
    }
    std::set<std::string> dumped;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
        if (!entry.is_regular_file() || entry.path().extension() == ".bmp") {
            continue;
        }
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        const std::string tokens = dumpTokens(text);
        if (tokens.find("** ** **") != std::string::npos) {
            dumped.insert(name);
        }
        for (const std::string& window : windows) {
            EXPECT_EQ(text.find(window), std::string::npos) << window << " in " << entry.path();
            EXPECT_EQ(tokens.find(window), std::string::npos) << window << " in " << entry.path();
        }
    }
    // The files that dumped the exchanges, secrets masked: both text logs
    // and the port's trace.
    EXPECT_EQ(dumped,
        (std::set<std::string>{"direct_log.txt", "server_log.txt", "PortTrace_" + served.portName() + ".dbg"}));
    std::ifstream log(folder_.path() / "server_log.txt");
    const std::string serverLog(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(serverLog.find("SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD( iRootKeyLen = 8)"), std::string::npos);
    EXPECT_NE(serverLog.find("08 00 00 00 ** ** ** ** ** ** ** **"), std::string::npos) << serverLog;
}

} // namespace
