// The service-programming agent in the server program, as a client in
// another process meets it: simulated phones of model 17 on configured
// ports, the agent created by ComponentCreate, bound by port, its loads,
// saves and NV test run on the server's threads, its events heard through
// the generated proxies. The phones' control commands are the oracle.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "models/groups/tests/nv_store_file.h"
#include "models/groups/tests/ole_records.h"
#include "models/set2/tests/dialing_plan_items.h"
#include "sim/prl_store.h"
#include "models/framework/newer_models.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "platform/folders.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/control_interpreter.h"
#include "sim/simulated_phone.h"

namespace vemo::agents::serviceprog::test {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::Child;
using com::rpc::test::ChildEnvironment;
using com::rpc::test::spawn;

constexpr const char* kOk = "00000000";
constexpr const char* kFail = "80004005";
// The MEID the phones hold in item 1943.
constexpr const char* kMeidItem = "item 1943: 11 22 33 44 55 66 77 88\n";

// A whole roaming list of `size` bytes: its size first, its CRC last.
sim::Bytes roamingList(std::size_t size, std::uint8_t seed)
{
    sim::Bytes list(size);
    list[0] = static_cast<std::uint8_t>(size >> 8);
    list[1] = static_cast<std::uint8_t>(size);
    for (std::size_t i = 2; i + 2 < size; ++i) {
        list[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    const auto crc = sim::prlCrc(sim::ByteView(list.data(), size - 2));
    list[size - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[size - 1] = static_cast<std::uint8_t>(crc);
    return list;
}

class ServiceProgProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.05", folder_.path());
        platform::RegistryStore::closeHives();
        ASSERT_EQ(server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
        // The groups wait for each reply up to this (scaled) bound.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
        const DWORD wait = 60000;
        RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
        RegCloseKey(key);
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, ORVELMARSHAL_PATH, JASSIK_PATH, FENDRA_PATH, TARROW_PATH, NVGROUPS_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        for (const auto& member : models::set2::kMendleBisko.groups) {
            groups_.push_back(member.clsid);
        }
        // The phones also hold the RF-items model's calibration items.
        for (const auto& member : models::set1::kRfItems.groups) {
            groups_.push_back(member.clsid);
        }
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                child.writeLine("quit");
                if (child.wait() != 0) {
                    ADD_FAILURE() << "a client did not end cleanly";
                }
            }
        }
        EXPECT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, 60s)) << "a server still runs";
        phones_.clear();
        platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    // A configured phone of model 17 holding every item of model 01's groups
    // (and of any group a test adds to groups_), the MEID and the lines of
    // `moreItems` in the store file's text.
    sim::SimulatedPhone& phone(unsigned seed, std::uint8_t model = 17, const std::string& moreItems = {},
        sim::EfsProtocol efs = sim::EfsProtocol::Efs2)
    {
        auto store = sim::NvStore::parse(models::groups::test::nvStoreText(groups_, seed) + kMeidItem + moreItems);
        EXPECT_TRUE(store.ok());
        sim::SimulatedPhoneOptions options;
        options.control = false;
        options.nv = std::move(*store);
        options.config.rebootTime = 20ms;
        options.config.efsProtocol = efs;
        sim::setModelId(options.config, model);
        auto started = sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }
    // A client that said "ready".
    Child& client()
    {
        Child& child = children_.emplace_back(com::rpc::test::spawnWithInput({SERVICEPROG_CLIENT_PATH}));
        EXPECT_EQ(child.readLine(60s), "ready");
        return child;
    }
    // Sends `command` and reads lines until its answer and, when `until` is
    // given, a line that starts with it; every line read, in order.
    static std::vector<std::string> exchange(Child& child, const std::string& command, const std::string& until = {})
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(child.writeLine(command));
        const std::string word = command.substr(0, command.find(' '));
        bool answered = false;
        bool ended = until.empty();
        while (!answered || !ended) {
            std::string line = child.readLine(60s);
            if (line.empty()) {
                ADD_FAILURE() << "no answer to " << command << " after " << ::testing::PrintToString(lines);
                break;
            }
            answered = answered || line.starts_with(word + " ");
            ended = ended || line.starts_with(until);
            lines.push_back(std::move(line));
        }
        return lines;
    }
    // The answer line to `command` among `lines`.
    static std::string answer(const std::vector<std::string>& lines, const std::string& command)
    {
        for (const auto& line : lines) {
            if (line.starts_with(command + " ")) {
                return line.substr(command.size() + 1);
            }
        }
        return "<none>";
    }
    // The events among `lines`, in order.
    static std::vector<std::string> events(const std::vector<std::string>& lines)
    {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
            [](const std::string& line) { return line.starts_with("nv ") || line.starts_with("thread "); });
        return found;
    }
    static std::uint64_t lastRequest(sim::SimulatedPhone& phone)
    {
        const auto all = phone.engine().requests();
        return all.empty() ? 0 : all.back().sequence;
    }
    // The requests after `after` whose first byte is one of `codes`, as hex.
    static std::vector<std::string> requestsOf(sim::SimulatedPhone& phone, std::uint64_t after,
        std::initializer_list<std::uint8_t> codes, std::size_t bytes)
    {
        std::vector<std::string> found;
        for (const auto& request : phone.engine().requests(after)) {
            if (request.bytes.empty() || std::find(codes.begin(), codes.end(), request.bytes[0]) == codes.end()) {
                continue;
            }
            std::string text;
            for (std::size_t i = 0; i < bytes && i < request.bytes.size(); ++i) {
                char two[4];
                std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", request.bytes[i]);
                text += two;
            }
            found.push_back(text);
        }
        return found;
    }
    static std::string control(sim::SimulatedPhone& phone, const std::string& command)
    {
        return sim::ControlInterpreter(phone.engine()).execute(command);
    }

    com::test::TemporaryFolder folder_{"vemo-serviceprog-process"};
    std::vector<CLSID> groups_;
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones_;
    std::deque<Child> children_;
};

// Load, change an item on the phone, save: the item is back. The load and
// save report no NV item, only their ThreadHResult; the MEID was read.
TEST_F(ServiceProgProcessTest, ALoadSavedBackRestoresAChangedItem)
{
    sim::SimulatedPhone& simulated = phone(1);
    Child& agent = client();
    const std::string port = simulated.portName();
    EXPECT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    // Model id 0: the phone's own (17, model 01) is taken.
    EXPECT_EQ(answer(exchange(agent, "connect " + port + " 0 0 0"), "connect"), kOk);
    EXPECT_EQ(exchange(agent, "meid"), std::vector<std::string>{"meid 1 44332211 88776655"});

    const auto beforeLoad = lastRequest(simulated);
    auto lines = exchange(agent, "load 000000", "thread ");
    EXPECT_EQ(answer(lines, "load"), kOk);
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
    // The load ran with the DIP switches' bit 0 of the second byte set, and
    // put them back after.
    EXPECT_EQ(requestsOf(simulated, beforeLoad, {0x2F, 0x30}, 3),
        (std::vector<std::string>{"2F 00 00", "30 00 01", "30 00 00"}));

    const std::string before = control(simulated, "nv-read 7");
    ASSERT_TRUE(before.starts_with("OK ")) << before;
    ASSERT_TRUE(control(simulated, "nv-write 7 EE EE EE EE").starts_with("OK"));
    ASSERT_NE(control(simulated, "nv-read 7"), before);

    lines = exchange(agent, "save 000000", "thread ");
    EXPECT_EQ(answer(lines, "save"), kOk);
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 3 00000000"});
    EXPECT_EQ(control(simulated, "nv-read 7"), before);
    // The save ended with the phone's reset: it is back before the next one.
    EXPECT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    lines = exchange(agent, "load 000000", "thread ");
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
}

// The failed items of a run, as NVStatus reports them before ThreadHResult:
// a missing item (8) is reported, an inactive one on a read (5) is not; on a
// save two items answer read-only (7): item 7 and item 32, which is exempt
// (the model takes it as written) but reported with its 7 all the same.
TEST_F(ServiceProgProcessTest, FailedItemsAreReportedBetweenBeginAndEndBeforeTheRunsResult)
{
    sim::SimulatedPhone& simulated = phone(2);
    Child& agent = client();
    const std::string port = simulated.portName();
    ASSERT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    ASSERT_EQ(answer(exchange(agent, "connect " + port + " 0 17 0"), "connect"), kOk);
    ASSERT_TRUE(control(simulated, "nv-status 8 8 times=1").starts_with("OK"));
    ASSERT_TRUE(control(simulated, "nv-status 40 5 times=1").starts_with("OK"));
    auto lines = exchange(agent, "load 000000", "thread ");
    auto seen = events(lines);
    ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(seen[0], "nv 0 0 0 0 00000000");
    EXPECT_TRUE(seen[1].starts_with("nv 1 38 8 8 ")) << seen[1];
    EXPECT_EQ(seen[2], "nv 2 0 0 0 00000000");
    EXPECT_TRUE(seen[3].starts_with("thread 2 ")) << seen[3];

    ASSERT_TRUE(control(simulated, "nv-status 7 7 times=1").starts_with("OK"));
    ASSERT_TRUE(control(simulated, "nv-status 32 7 times=1").starts_with("OK"));
    lines = exchange(agent, "save 000000", "thread ");
    seen = events(lines);
    ASSERT_EQ(seen.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(seen[0], "nv 0 0 0 0 00000000");
    EXPECT_TRUE(seen[1].starts_with("nv 1 39 7 7 ")) << seen[1];
    EXPECT_TRUE(seen[2].starts_with("nv 1 39 32 7 ")) << seen[2];
    EXPECT_EQ(seen[3], "nv 2 0 0 0 00000000");
    EXPECT_TRUE(seen[4].starts_with("thread 3 ")) << seen[4];
    EXPECT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
}

// What the agent refuses, as a table of commands and answers on one client.
TEST_F(ServiceProgProcessTest, RefusalsAndFailuresAnswerTheirResults)
{
    sim::SimulatedPhone& simulated = phone(3);
    Child& agent = client();
    const std::string port = simulated.portName();
    ASSERT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    const struct {
        std::string command;
        std::string result;
    } table[] = {
        {"create 0 0 0", "8004202C"}, // model id 0 is not a model
        {"create -1 0 0", kFail}, // id 255 has no class
        {"connect " + port + " 0 5 0", kFail}, // id 5 has no class and no RF request
        {"connect " + port + " 0 23 1", kOk}, // the RF-items model
        {"disconnect 1", kOk},
        {"connect " + port + " 0 17 1", kOk}, // model 01 has no RF group: the RF-items model again
        {"disconnect 1", kOk},
        {"connect " + port + " 0 17 0", kOk},
        {"create 17 0 0", kFail}, // the agent has its model already
        {"disconnect 0", kOk},
        {"connect " + port + " 0 17 0", kFail}, // the kept model refuses a second one
        {"disconnect 1", kOk},
        {"disconnect 1", kOk},
        {"connect " + port + " 0 0 0", kOk},
        {"proc 6", kFail},
    };
    for (const auto& row : table) {
        const auto lines = exchange(agent, row.command);
        EXPECT_EQ(answer(lines, row.command.substr(0, row.command.find(' '))), row.result) << row.command;
        if (row.command == "proc 6") {
            // The index reached ThreadProcedure straight: ThreadHResult says
            // E_FAIL, inside the call.
            EXPECT_EQ(events(lines), std::vector<std::string>{"thread 6 80004005"});
        }
    }

    // A second load while the first runs is refused and starts nothing.
    ASSERT_TRUE(agent.writeLine("load 000000"));
    auto lines = exchange(agent, "load 000000", "thread ");
    std::vector<std::string> answers;
    for (const auto& line : lines) {
        if (line.starts_with("load ")) {
            answers.push_back(line);
        }
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"load 00000000", "load 80004005"}));
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});

    // The NV test: eleven reads of items 0 to 10, then its result.
    const auto beforeTest = lastRequest(simulated);
    lines = exchange(agent, "test1", "thread ");
    EXPECT_EQ(answer(lines, "test1"), kOk);
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 1 00000000"});
    EXPECT_EQ(requestsOf(simulated, beforeTest, {0x26}, 3),
        (std::vector<std::string>{"26 00 00", "26 01 00", "26 02 00", "26 03 00", "26 04 00", "26 05 00", "26 06 00",
            "26 07 00", "26 08 00", "26 09 00", "26 0A 00"}));
    // One read dropped: the port gives it up and the test ends all the same.
    ASSERT_TRUE(control(simulated, "fault drop match=260500 times=1").starts_with("OK"));
    lines = exchange(agent, "test1", "thread ");
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 1 00000000"});

    // A phone in download mode is refused before anything is subscribed.
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    ASSERT_TRUE(control(simulated, "mode download").starts_with("OK"));
    std::string result;
    for (int attempt = 0; attempt < 100 && result != "8004202A"; ++attempt) {
        result = answer(exchange(agent, "connect " + port + " 0 0 0"), "connect");
    }
    EXPECT_EQ(result, "8004202A");
}

// Model creation with the real model classes in the server, whose group 10
// refuses its first constant: the handset whose Create reports failures
// (model id 34) fails the creation with that failure and the agent keeps
// the model (a second creation is refused until it is dropped); one whose
// Create drops them (id 42) is created.
TEST_F(ServiceProgProcessTest, AModelsCreateFailureFailsTheCreationAndTheModelStays)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
    const DWORD refusal = static_cast<DWORD>(E_ACCESSDENIED);
    RegSetValueEx(key, "FailCall10.106", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&refusal), sizeof refusal);
    RegCloseKey(key);
    platform::RegistryStore::closeHives();
    Child& agent = client();
    const struct {
        std::string command;
        std::string result;
    } table[] = {
        {"create 34 0 0", "80070005"},
        {"create 34 0 0", kFail}, // the model stays
        {"disconnect 1", kOk},
        {"create 42 0 0", kOk},
        {"disconnect 1", kOk},
    };
    for (const auto& row : table) {
        EXPECT_EQ(answer(exchange(agent, row.command), row.command.substr(0, row.command.find(' '))), row.result)
            << row.command;
    }
}

// Two clients, one phone: the first holds its lock, the second is refused
// the lock; the first is killed during a load, the server stays up and the
// second loads from the phone; a phone that goes during a load ends the run
// with a failure and the agent reports it.
TEST_F(ServiceProgProcessTest, LockedPhoneKilledClientAndAPhoneThatGoes)
{
    sim::SimulatedPhone& simulated = phone(4);
    const std::string port = simulated.portName();
    Child& first = client();
    Child& second = client();
    ASSERT_EQ(answer(exchange(first, "wait " + port), "wait"), kOk);
    ASSERT_EQ(answer(exchange(first, "connect " + port + " 0 0 0"), "connect"), kOk);
    ASSERT_EQ(answer(exchange(second, "connect " + port + " 0 0 0"), "connect"), kOk);
    EXPECT_EQ(answer(exchange(first, "exclusive 1"), "exclusive"), kOk);
    EXPECT_EQ(answer(exchange(second, "exclusive 1"), "exclusive"), "80042014");
    EXPECT_EQ(answer(exchange(first, "exclusive 0"), "exclusive"), kOk);

    EXPECT_EQ(answer(exchange(first, "load 000000"), "load"), kOk);
    ::kill(first.pid, SIGKILL);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    // The killed client's run ends on its own references; the phone then
    // serves the next load.
    auto lines = exchange(second, "load 000000");
    ASSERT_EQ(answer(lines, "load"), kOk);
    std::string line;
    for (line = second.readLine(60s); !line.empty() && !line.starts_with("thread "); line = second.readLine(60s)) { }
    EXPECT_EQ(line, "thread 2 00000000");

    // The phone goes in the middle of a load: it holds its reply to the
    // load's security code, and is unplugged once that request has come.
    // (A group's failed reads are only counted; a failed step fails the
    // load.)
    ASSERT_TRUE(control(simulated, "fault delay match=41 ms=5000 times=1").starts_with("OK"));
    const auto beforeLoad = simulated.engine().requestCount();
    lines = exchange(second, "load 000000");
    ASSERT_EQ(answer(lines, "load"), kOk);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (auto count = beforeLoad + 1; requestsOf(simulated, beforeLoad, {0x41}, 1).empty(); ++count) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load sent no security code";
        simulated.engine().waitForRequests(count, 1s);
    }
    ASSERT_TRUE(simulated.unplug().ok());
    for (line = second.readLine(60s); !line.empty() && !line.starts_with("thread "); line = second.readLine(60s)) { }
    EXPECT_TRUE(line.starts_with("thread 2 8")) << line;
    EXPECT_EQ(answer(exchange(second, "disconnect 1"), "disconnect"), kOk);
}

// The backup road through the server: a load from one phone, SaveToStream
// into a configuration storage of the client's own compound file (read
// with python3-olefile), the client disconnects, binds another phone of the
// same model made with other values, loads the file with LoadFromStream and
// LoadPRL and saves it onto that phone: its items and roaming list are the
// first phone's. Bad input on the way fails and leaves the model's data.
TEST_F(ServiceProgProcessTest, ABackupInTheClientsOwnFileMovesOnePhoneOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    sim::SimulatedPhone& source = phone(5);
    sim::SimulatedPhone& target = phone(6);
    const auto sourceList = roamingList(49, 5);
    source.engine().withPhone([&](sim::PhoneState& state) { state.prl.setList(0, sourceList); });
    target.engine().withPhone([&](sim::PhoneState& state) { state.prl.setList(0, roamingList(58, 6)); });
    Child& agent = client();
    const auto file = folder_.path() / "client-backup.zrn";
    ASSERT_EQ(answer(exchange(agent, "wait " + source.portName()), "wait"), kOk);
    ASSERT_EQ(answer(exchange(agent, "wait " + target.portName()), "wait"), kOk);

    // Before a model: the stream requests answer E_POINTER.
    EXPECT_EQ(answer(exchange(agent, "stream-save " + file.string() + " 17"), "stream-save"), "80004003");
    ASSERT_EQ(answer(exchange(agent, "connect " + source.portName() + " 0 17 0"), "connect"), kOk);
    auto lines = exchange(agent, "load 000000", "thread ");
    ASSERT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
    ASSERT_EQ(answer(exchange(agent, "stream-save " + file.string() + " 17"), "stream-save"), kOk);
    ASSERT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);

    // The file as an outside reader sees it: the roaming list of NAM 0 and
    // one record stream per streamed item, all in the configuration storage.
    std::vector<CLSID> streamed;
    std::vector<CLSID> written; // group 1 is not written by a save
    for (const auto& member : models::set2::kMendleBisko.groups) {
        const auto& order = models::set2::kMendleBisko.streamOrder;
        if (std::find(order.begin(), order.end(), member.kind) != order.end()) {
            streamed.push_back(member.clsid);
            if (member.kind != 1) {
                written.push_back(member.clsid);
            }
        }
    }
    std::string listHex;
    for (const auto byte : sourceList) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        listHex += two;
    }
    std::size_t records = 0;
    bool listSeen = false;
    for (const auto& line : models::groups::test::oleRecords(file)) {
        ASSERT_TRUE(line.starts_with("00000017/Backup/")) << line;
        if (line.starts_with("00000017/Backup/Roaming_List_")) {
            EXPECT_EQ(line, "00000017/Backup/Roaming_List_00000000 49 " + listHex + "\n");
            listSeen = true;
        } else if (line.starts_with("00000017/Backup/00000217/") || line.starts_with("00000017/Backup/00000231/")) {
            // The roaming-list group's items of NAM 0 only: data byte 0 is the NAM.
            EXPECT_EQ(line.substr(25, 9), "00000000 ") << line;
        } else {
            ++records;
        }
    }
    EXPECT_TRUE(listSeen);
    EXPECT_EQ(records, models::groups::test::itemsOf(streamed).size());

    ASSERT_EQ(answer(exchange(agent, "connect " + target.portName() + " 0 17 0"), "connect"), kOk);
    ASSERT_EQ(answer(exchange(agent, "stream-load " + file.string() + " 17"), "stream-load"), kOk);
    ASSERT_EQ(answer(exchange(agent, "prl " + file.string() + " 17 0"), "prl"), kOk);
    // Bad input: each fails with an HRESULT and the model keeps what it has.
    EXPECT_EQ(answer(exchange(agent, "stream-bad null"), "stream-bad"), "80004003");
    const std::string plain = answer(exchange(agent, "stream-bad stream"), "stream-bad");
    EXPECT_TRUE(plain.starts_with("8")) << plain;
    // An empty storage holds no item: the model loads nothing from it and
    // keeps what it holds.
    EXPECT_EQ(answer(exchange(agent, "stream-bad empty"), "stream-bad"), kOk);
    // A record cut short in the file (item 9): the load fails, and item 9
    // stays as loaded before, which the save below shows.
    const auto cut = folder_.path() / "cut-backup.zrn";
    std::filesystem::copy_file(file, cut);
    ASSERT_EQ(answer(exchange(agent, "stream-cut " + cut.string() + " 17 9"), "stream-cut"), kOk);
    ASSERT_TRUE(control(target, "nv-read 9") != control(source, "nv-read 9"));
    const std::string damaged = answer(exchange(agent, "stream-load " + cut.string() + " 17"), "stream-load");
    EXPECT_TRUE(damaged.starts_with("8")) << damaged;
    EXPECT_EQ(answer(exchange(agent, "prl " + file.string() + " 17 1"), "prl"), "80030002"); // no list for NAM 1
    EXPECT_EQ(answer(exchange(agent, "stream-load " + file.string() + "-missing 17"), "stream-load"), "80030002");

    lines = exchange(agent, "save 000000", "thread ");
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 3 00000000"});
    for (const auto& [item, index, indexed] : models::groups::test::itemsOf(written)) {
        const std::string name = std::to_string(item) + (indexed ? "[" + std::to_string(index) + "]" : "");
        EXPECT_EQ(control(target, "nv-read " + name), control(source, "nv-read " + name)) << name;
    }
    EXPECT_EQ(control(target, "prl 0"), control(source, "prl 0"));
    EXPECT_EQ(answer(exchange(agent, "wait " + target.portName()), "wait"), kOk);
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
}

// The agent's direct requests, read by the client in the other process:
// the properties before a connect, bound and after a disconnect; SetFeature,
// the feature mask and its bits from the phone's answer to the feature
// query; a dynamic-feature put that writes NV item 933 between offline and
// reset (the phone's request record shows the record and the modes), and
// one whose SPC the phone refuses; the item list; and the RF-items model's
// calibration runs, which send no SPC.
TEST_F(ServiceProgProcessTest, DirectRequestsAndPropertiesReachTheClient)
{
    sim::SimulatedPhone& simulated = phone(7);
    Child& agent = client();
    const std::string port = simulated.portName();
    ASSERT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    // The feature mask: byte 0 bit 0 and byte 53 bit 7.
    std::string mask = "feature-mask 01";
    for (int i = 1; i < 53; ++i) {
        mask += " 00";
    }
    ASSERT_TRUE(control(simulated, mask + " 80").starts_with("OK")) << control(simulated, mask + " 80");

    EXPECT_EQ(exchange(agent, "props"),
        std::vector<std::string>{"props modelId=00000000:0 swVersion=00000000:0 Feature0=00000000:0 "
                                 "Feature431=00000000:0 Feature432=00000000:0 Feature-1=00000000:0 "
                                 "PhoneModel=80004003 BuildVersion=00000000:null PhoneStatus=80004003 "
                                 "PhoneESN=80004003 PhoneModelId=80004003 PhoneBuildVersion=80004003 "
                                 "PhoneNvMajorVer=80004003 PhoneNvMinorVer=80004003 PhonePortName=80004005 "
                                 "PortStatus=80004005 LoadInterfaceCount=80004003 SaveInterfaceCount=80004003 "
                                 "LoadRfInterfaceCount=80004003 SaveRfInterfaceCount=80004003 "
                                 "PhoneHasFeatureQuery=80004005 PhoneHasEFS=00000000:0"});
    EXPECT_EQ(exchange(agent, "mask"), std::vector<std::string>{"mask 00000000 54 " + std::string(108, '0')});
    EXPECT_EQ(exchange(agent, "feature 3 1"), std::vector<std::string>{"feature 80004003 7"});

    ASSERT_EQ(answer(exchange(agent, "connect " + port + " 0 17 0"), "connect"), kOk);
    auto bound = exchange(agent, "props");
    ASSERT_EQ(bound.size(), 1u);
    for (const char* expected :
        {" modelId=00000000:17 ", " Feature0=00000000:1 ", " Feature431=00000000:1 ", " Feature432=00000000:0 ",
            " PhoneModel=00000000:object ", " PhoneStatus=00000000:5 ", " PhoneModelId=00000000:17 ",
            " PortStatus=00000000:2 ", " PhoneHasFeatureQuery=00000000:1 ", " PhoneHasEFS=00000000:1"}) {
        EXPECT_NE(bound[0].find(expected), std::string::npos) << expected << " in " << bound[0];
    }
    EXPECT_NE(bound[0].find(" PhonePortName=00000000:" + port + " "), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find(" LoadInterfaceCount=00000000:"), std::string::npos) << bound[0];
    EXPECT_EQ(exchange(agent, "mask"), std::vector<std::string>{"mask 00000000 54 01" + std::string(104, '0') + "80"});
    const auto feature = answer(exchange(agent, "feature 3 1"), "feature");
    EXPECT_TRUE(feature == "00000000 1" || feature == "00000000 0") << feature;

    // PutDynFeature: the phone takes the block, then NV item 933 is written
    // between offline and reset.
    const auto beforePut = lastRequest(simulated);
    EXPECT_EQ(exchange(agent, "dynput 000000 7 1 0 0 0 0 0 0 1 1 255 1 1 0 0 0 0 1"),
        std::vector<std::string>{"dynput 00000000 00000000"});
    EXPECT_EQ(requestsOf(simulated, beforePut, {0x27}, 8), std::vector<std::string>{"27 A5 03 07 81 84 42 00"});
    EXPECT_EQ(requestsOf(simulated, beforePut, {0x29}, 3), (std::vector<std::string>{"29 01 00", "29 02 00"}));
    ASSERT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    // The phone refuses the SPC: 0x10002, the phone left offline.
    ASSERT_TRUE(control(simulated, "spc-refused 1").starts_with("OK"));
    const auto beforeRefused = lastRequest(simulated);
    EXPECT_EQ(exchange(agent, "dynput 000000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"),
        std::vector<std::string>{"dynput 00000000 00010002"});
    EXPECT_TRUE(requestsOf(simulated, beforeRefused, {0x27}, 3).empty());
    ASSERT_TRUE(control(simulated, "spc-refused 0").starts_with("OK"));
    // The phone refuses the block itself: its result byte reaches the
    // client with S_OK, and neither the mode, the SPC nor NV item 933 is
    // asked for.
    ASSERT_TRUE(control(simulated, "dyn-put-result 3").starts_with("OK"));
    const auto beforeRefusedPut = lastRequest(simulated);
    EXPECT_EQ(exchange(agent, "dynput 000000 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"),
        std::vector<std::string>{"dynput 00000000 00000003"});
    auto dynamicRequests = requestsOf(simulated, beforeRefusedPut, {0x4B}, 4);
    std::erase_if(dynamicRequests, [](const std::string& text) { return !text.starts_with("4B 1E"); });
    EXPECT_EQ(dynamicRequests, std::vector<std::string>{"4B 1E 00 00"});
    EXPECT_TRUE(requestsOf(simulated, beforeRefusedPut, {0x27, 0x29, 0x41}, 1).empty());
    ASSERT_TRUE(control(simulated, "dyn-put-result 0").starts_with("OK"));
    // Seventeen bytes: refused before the phone sees anything.
    const auto beforeShort = lastRequest(simulated);
    EXPECT_EQ(exchange(agent, "dynput 000000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"),
        std::vector<std::string>{"dynput 80004005 00000000"});
    EXPECT_EQ(lastRequest(simulated), beforeShort);

    // The item list: 37 bytes from the phone, 37 elements to the client.
    simulated.engine().withPhone([](sim::PhoneState& state) { state.dynamicItems = sim::Bytes(37, 0x11); });
    EXPECT_EQ(exchange(agent, "dfquery"), std::vector<std::string>{"dfquery 00000000 37 " + [] {
        std::string hex;
        for (int i = 0; i < 37; ++i) {
            hex += "11";
        }
        return hex;
    }() + " 0"});

    ASSERT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    auto after = exchange(agent, "props");
    ASSERT_EQ(after.size(), 1u);
    for (const char* expected : {" PhoneModel=80004003 ", " PhoneStatus=80004003 ", " PhonePortName=80004005 ",
             " PortStatus=80004005 ", " PhoneHasFeatureQuery=80004005 ", " PhoneHasEFS=00000000:0"}) {
        EXPECT_NE(after[0].find(expected), std::string::npos) << expected << " in " << after[0];
    }

    // The RF-items model (id 23, RF requested): its calibration runs go
    // without an SPC.
    ASSERT_EQ(answer(exchange(agent, "connect " + port + " 0 23 1"), "connect"), kOk);
    const auto beforeRf = lastRequest(simulated);
    auto lines = exchange(agent, "loadrf 000000", "thread ");
    EXPECT_EQ(events(lines).back(), "thread 4 00000000") << ::testing::PrintToString(lines);
    lines = exchange(agent, "saverf 000000", "thread ");
    EXPECT_EQ(events(lines).back(), "thread 5 00000000") << ::testing::PrintToString(lines);
    EXPECT_TRUE(requestsOf(simulated, beforeRf, {0x41}, 1).empty());
    EXPECT_FALSE(requestsOf(simulated, beforeRf, {0x27}, 1).empty()); // the calibration was written
    ASSERT_EQ(answer(exchange(agent, "wait " + port), "wait"), kOk);
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
}

// The dialing plan and the carrier branding on the backup road through the
// server: a ZRT handset phone of the roaming-list kind (model id 16) and an
// Ostrin phone (21) each loaded and saved by SaveToStream into the client's
// own file, where python3-olefile finds the "DialingPlan" stream equal to
// the plan Python builds from the first phone's items, and the 300-byte
// "CarrierBranding" equal to that phone's item-282 records; then a second
// phone of the same model with other values gets the file through
// LoadFromStream, LoadPRL, LoadDialingPlan or LoadCarrierInfo and a save:
// its plan, list and branding items are the first phone's.
TEST_F(ServiceProgProcessTest, TheDialingPlanAndTheBrandingTravelThroughTheClientsFile)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    for (const auto* model : {&models::set2::kZrtNerro, &models::set2::kOstrinOlva}) {
        for (const auto& member : model->groups) {
            groups_.push_back(member.clsid);
        }
    }
    sim::SimulatedPhone& zrt = phone(8, 16, models::test::planItems(8, 3));
    sim::SimulatedPhone& zrtTarget = phone(9, 16, models::test::planItems(9, 2));
    sim::SimulatedPhone& ostrin = phone(10, 21);
    sim::SimulatedPhone& ostrinTarget = phone(11, 21);
    const auto list = roamingList(45, 8);
    zrt.engine().withPhone([&](sim::PhoneState& state) { state.prl.setList(0, list); });
    zrtTarget.engine().withPhone([&](sim::PhoneState& state) { state.prl.setList(0, roamingList(50, 9)); });
    const auto plan = models::test::planOf(zrt);
    ASSERT_EQ(plan.count, 3u);
    ASSERT_NE(models::test::planOf(zrtTarget), plan);
    // The branding block: data bytes 1 to 100 of the three item-282 records.
    const auto brandingOf = [](sim::SimulatedPhone& phone) {
        return phone.engine().withPhone([](sim::PhoneState& state) {
            std::string hex;
            for (std::uint8_t i = 0; i < 3; ++i) {
                sim::NvRecord record{};
                EXPECT_EQ(state.nv.readElement(282, i, record), 0);
                for (std::size_t k = 1; k <= 100; ++k) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02x", record[k]);
                    hex += two;
                }
            }
            return hex;
        });
    };
    const auto branding = brandingOf(ostrin);
    ASSERT_NE(brandingOf(ostrinTarget), branding);
    ASSERT_NE(branding, std::string(600, '0'));

    Child& agent = client();
    for (auto* each : {&zrt, &zrtTarget, &ostrin, &ostrinTarget}) {
        ASSERT_EQ(answer(exchange(agent, "wait " + each->portName()), "wait"), kOk);
    }
    const struct {
        sim::SimulatedPhone& source;
        sim::SimulatedPhone& target;
        std::string model;
        std::string file;
    } roads[] = {
        {zrt, zrtTarget, "16", (folder_.path() / "zrt.zrn").string()},
        {ostrin, ostrinTarget, "21", (folder_.path() / "ostrin.zrn").string()},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE("model id " + road.model);
        ASSERT_EQ(answer(exchange(agent, "connect " + road.source.portName() + " 0 " + road.model + " 0"), "connect"),
            kOk);
        auto lines = exchange(agent, "load 000000", "thread ");
        ASSERT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
        ASSERT_EQ(answer(exchange(agent, "stream-save " + road.file + " " + road.model), "stream-save"), kOk);
        ASSERT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    }

    // The files as an outside reader sees them.
    std::map<std::string, std::string> zrtStreams;
    for (const auto& line : models::groups::test::oleRecords(roads[0].file)) {
        zrtStreams[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    EXPECT_EQ(zrtStreams["00000016/Backup/DialingPlan"], "72 " + models::test::planFileByPython(plan) + "\n");
    EXPECT_EQ(zrtStreams["00000016/Backup/Roaming_List_00000000"].substr(0, 3), "45 ");
    std::map<std::string, std::string> ostrinStreams;
    for (const auto& line : models::groups::test::oleRecords(roads[1].file)) {
        ostrinStreams[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    EXPECT_EQ(ostrinStreams["00000021/Backup/CarrierBranding"], "300 " + branding + "\n");
    EXPECT_EQ(ostrinStreams.count("00000021/Backup/DialingPlan"), 0u);

    // Onto the second phones.
    for (const auto& road : roads) {
        SCOPED_TRACE("model id " + road.model);
        ASSERT_EQ(answer(exchange(agent, "connect " + road.target.portName() + " 0 " + road.model + " 0"), "connect"),
            kOk);
        ASSERT_EQ(answer(exchange(agent, "stream-load " + road.file + " " + road.model), "stream-load"), kOk);
        if (road.model == "16") {
            ASSERT_EQ(answer(exchange(agent, "prl " + road.file + " 16 0"), "prl"), kOk);
            ASSERT_EQ(answer(exchange(agent, "plan " + road.file + " 16"), "plan"), kOk);
            // The Ostrin file has no plan to give.
            EXPECT_EQ(answer(exchange(agent, "plan " + roads[1].file + " 21"), "plan"), "80030002");
        } else {
            ASSERT_EQ(answer(exchange(agent, "carrier " + road.file + " 21"), "carrier"), kOk);
        }
        auto lines = exchange(agent, "save 000000", "thread ");
        EXPECT_EQ(events(lines), std::vector<std::string>{"thread 3 00000000"});
        EXPECT_EQ(answer(exchange(agent, "wait " + road.target.portName()), "wait"), kOk);
        EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    }
    EXPECT_EQ(models::test::planOf(zrtTarget), plan);
    EXPECT_EQ(control(zrtTarget, "prl 0"), control(zrt, "prl 0"));
    EXPECT_EQ(brandingOf(ostrinTarget), branding);
}

// The voice data of a newer handset on the backup road through the server: a
// phone whose model id (95) selects the Lorvin handset, with voice files on
// its file system and items 372 and 1015. A load without the voice flags
// sends no file-system request; with them switched on by SetFeature the
// load reads the voice files and SaveToStream puts them in "VR_Backup" of
// the client's own file, where python3-olefile finds each file's path and
// bytes as the phone holds them. A second phone of the same model with
// other voice files, all marked for removal, gets the file through
// LoadFromStream, LoadPRL and a save: its "VoiceDB" is the first phone's.
TEST_F(ServiceProgProcessTest, VoiceDataTravelsThroughTheClientsFileOntoAnotherPhone)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    for (const auto& member : models::kLorvinWendo.groups) {
        groups_.push_back(member.clsid);
    }
    sim::SimulatedPhone& source = phone(12, 95, "item 372: 0C 00\nitem 1015: 34 12\n");
    // The second phone speaks the older file-system requests, whose
    // attributes carry the removal mark.
    sim::SimulatedPhone& target = phone(13, 95, "item 372: 05 00\ninactive 1015\n", sim::EfsProtocol::Old);
    source.engine().withPhone([&](sim::PhoneState& state) {
        state.prl.setList(0, roamingList(47, 12));
        state.prl.setList(1, roamingList(52, 13));
    });
    target.engine().withPhone([&](sim::PhoneState& state) { state.prl.setList(0, roamingList(56, 14)); });
    const std::vector<std::string> voiceFiles = {"/uivrState.dat", "/VoiceDB/a", "/VoiceDB/sub/b"};
    std::string large = "efs-put /VoiceDB/a";
    for (int i = 0; i < 400; ++i) {
        large += i % 2 == 0 ? " A5" : " 5A";
    }
    for (const std::string& command : {std::string("efs-mkdir /VoiceDB"), std::string("efs-mkdir /VoiceDB/sub"),
             std::string("efs-put /uivrState.dat 51 52"), large, std::string("efs-put /VoiceDB/sub/b B6 B7")}) {
        ASSERT_EQ(control(source, command), "OK\n") << command;
    }
    for (const char* command : {"efs-mkdir /VoiceDB", "efs-put /VoiceDB/a 01 02 03", "efs-put /VoiceDB/stale 04"}) {
        ASSERT_EQ(control(target, command), "OK\n") << command;
    }
    target.engine().withPhone([](sim::PhoneState& state) {
        state.oldAttributes["VoiceDB/a"].mask = 0x00FF;
        state.oldAttributes["VoiceDB/stale"].mask = 0x00FF;
    });
    // A file as efs-get shows it, in the lower-case hex olefile's lines use.
    const auto contentOf = [](sim::SimulatedPhone& phone, const std::string& path) {
        std::string shown = control(phone, "efs-get " + path);
        if (!shown.starts_with("OK ")) {
            return shown;
        }
        std::string hex;
        for (const char c : shown.substr(3)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return hex;
    };
    const auto efsRequests = [](sim::SimulatedPhone& phone, std::uint64_t after) {
        std::size_t count = 0;
        for (const auto& request : phone.engine().requests(after)) {
            const auto& bytes = request.bytes;
            count += (bytes.size() > 1 && bytes[0] == 0x4B && bytes[1] == 0x13) || (!bytes.empty() && bytes[0] == 0x59);
        }
        return count;
    };

    Child& agent = client();
    ASSERT_EQ(answer(exchange(agent, "wait " + source.portName()), "wait"), kOk);
    ASSERT_EQ(answer(exchange(agent, "wait " + target.portName()), "wait"), kOk);
    // Model id 0: the phone's own id chooses the class.
    ASSERT_EQ(answer(exchange(agent, "connect " + source.portName() + " 0 0 0"), "connect"), kOk);
    auto bound = exchange(agent, "props");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_NE(bound[0].find(" PhoneModelId=00000000:95 "), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find(" PhoneHasEFS=00000000:1"), std::string::npos) << bound[0];

    // Without the voice flags the load leaves the file system alone.
    auto before = lastRequest(source);
    auto lines = exchange(agent, "load 000000", "thread ");
    ASSERT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
    EXPECT_EQ(efsRequests(source, before), 0u);
    // The flags, through the agent: backup and restore.
    EXPECT_EQ(exchange(agent, "feature 65537 1"), std::vector<std::string>{"feature 00000000 1"});
    EXPECT_EQ(exchange(agent, "feature 65538 1"), std::vector<std::string>{"feature 00000000 1"});
    before = lastRequest(source);
    lines = exchange(agent, "load 000000", "thread ");
    ASSERT_EQ(events(lines), std::vector<std::string>{"thread 2 00000000"});
    EXPECT_GT(efsRequests(source, before), 0u);
    const auto file = folder_.path() / "voice.zrn";
    ASSERT_EQ(answer(exchange(agent, "stream-save " + file.string() + " 95"), "stream-save"), kOk);
    // The model's temporary file lies in a private folder of the server's
    // runtime folder, readable by its owner alone, and goes with the model.
    const auto runtime = platform::runtimeDirectory();
    ASSERT_TRUE(runtime.ok());
    const auto temporaries = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(*runtime / "models")) {
            found.push_back(entry.path());
        }
        return found;
    };
    const auto held = temporaries();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].filename().string().starts_with("ZRT")) << held[0];
    EXPECT_EQ(std::filesystem::status(held[0]).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(*runtime / "models").permissions(), std::filesystem::perms::owner_all);
    ASSERT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    EXPECT_TRUE(temporaries().empty());

    // The file as an outside reader sees it: a directory record (attributes
    // and date, then the path) and a data stream per voice file.
    const std::string voice = "00000095/Backup/VR_Backup/";
    std::map<std::string, std::string> records;
    std::map<std::string, std::string> data;
    bool listSeen = false;
    for (const auto& line : models::groups::test::oleRecords(file)) {
        ASSERT_TRUE(line.starts_with("00000095/Backup/")) << line;
        const auto name = line.substr(0, line.find(' '));
        const auto bytes = line.substr(line.rfind(' ') + 1, line.size() - line.rfind(' ') - 2);
        if (name.starts_with(voice + "EFS_Dir/")) {
            records[name.substr(voice.size() + 8)] = bytes.substr(16);
        } else if (name.starts_with(voice + "EFS_Data/")) {
            data[name.substr(voice.size() + 9)] = bytes;
        } else {
            listSeen = listSeen || name == "00000095/Backup/Roaming_List_00000000";
        }
    }
    EXPECT_TRUE(listSeen);
    std::set<std::string> paths;
    for (const auto& [stream, pathHex] : records) {
        std::string path;
        for (std::size_t i = 0; i + 1 < pathHex.size(); i += 2) {
            path += static_cast<char>(std::stoi(pathHex.substr(i, 2), nullptr, 16));
        }
        path = path.starts_with('/') ? path : "/" + path;
        paths.insert(path);
        EXPECT_EQ(data[stream], contentOf(source, path)) << path;
    }
    EXPECT_EQ(paths, std::set<std::string>(voiceFiles.begin(), voiceFiles.end()));

    // Onto the second phone: its marked files go, the first phone's come.
    ASSERT_EQ(answer(exchange(agent, "connect " + target.portName() + " 0 0 0"), "connect"), kOk);
    EXPECT_EQ(exchange(agent, "feature 65538 1"), std::vector<std::string>{"feature 00000000 1"});
    ASSERT_EQ(answer(exchange(agent, "stream-load " + file.string() + " 95"), "stream-load"), kOk);
    ASSERT_EQ(answer(exchange(agent, "prl " + file.string() + " 95 0"), "prl"), kOk);
    lines = exchange(agent, "save 000000", "thread ");
    EXPECT_EQ(events(lines), std::vector<std::string>{"thread 3 00000000"});
    EXPECT_EQ(answer(exchange(agent, "wait " + target.portName()), "wait"), kOk);
    EXPECT_EQ(answer(exchange(agent, "disconnect 1"), "disconnect"), kOk);
    for (const char* folder : {"/VoiceDB", "/VoiceDB/sub"}) {
        EXPECT_EQ(control(target, std::string("efs-ls ") + folder), control(source, std::string("efs-ls ") + folder))
            << folder;
    }
    for (const auto& path : voiceFiles) {
        EXPECT_EQ(contentOf(target, path), contentOf(source, path)) << path;
    }
    EXPECT_EQ(control(target, "prl 0"), control(source, "prl 0"));
}

} // namespace
} // namespace vemo::agents::serviceprog::test
