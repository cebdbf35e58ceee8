// The two builds of the client library side by side: one C program built
// against libsarn and against libsarn_frontends runs the same steps on a
// simulated phone (direct road: no rule here is about server mode; the
// version text is also read in server mode), and the test compares the
// answers, the phone's request record and the front ends' text log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::spawn;
using Bytes = std::vector<std::uint8_t>;
// The largest HCI event a caller's buffer holds (SARN_BT_MAX_EVENT_SIZE).
constexpr std::size_t kMaxBtEvent = 258;

using vemo::com::rpc::test::runCommand;

struct Build {
    const char* name;
    const char* program;
};
constexpr Build kMain{"main", MAIN_BUILD_PROGRAM};
constexpr Build kFrontends{"frontends", FRONTENDS_BUILD_PROGRAM};

class SarnBuildE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ::unsetenv("VEMO_LOG_DIR");
        vemo::platform::RegistryStore::closeHives();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone_ = std::move(*started);
    }
    void TearDown() override
    {
        phone_.reset();
        vemo::platform::RegistryStore::closeHives();
    }

    // The program's lines for the steps, run in the test's folder.
    std::string steps(const Build& build, const std::string& words)
    {
        phone_->engine().clearRequests();
        return runCommand("cd '" + folder_.path().string() + "' && " + build.program + " " + mode_ + " "
            + std::to_string(phone_->portNumber()) + " " + words);
    }
    // The requests that start with `prefix`.
    std::vector<Bytes> requests(const Bytes& prefix) const
    {
        std::vector<Bytes> found;
        for (const auto& request : phone_->engine().requests()) {
            if (request.bytes.size() >= prefix.size()
                && std::equal(prefix.begin(), prefix.end(), request.bytes.begin())) {
                found.push_back(request.bytes);
            }
        }
        return found;
    }
    void reply(Bytes match, Bytes answer, int times, std::chrono::milliseconds delay = 0ms)
    {
        phone_->engine().script(vemo::sim::ScriptedReply{std::move(match), {std::move(answer)}, delay, times});
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-sarn-builds"};
    std::unique_ptr<vemo::sim::SimulatedPhone> phone_;
    std::string mode_ = "direct";
};

// The same programs in server mode: the phone's port registered with
// vemo-server, which the library starts and the test ends.
class SarnBuildServerE2eTest : public SarnBuildE2eTest {
protected:
    void SetUp() override
    {
        SarnBuildE2eTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        mode_ = "server";
        ::setenv("VEMO_TIME_SCALE", "0.01", 1);
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(phone_->portName()), S_OK);
        vemo::platform::RegistryStore::closeHives();
    }
    void TearDown() override
    {
        const auto serverEnds = [](std::chrono::seconds bound) {
            return vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
        };
        if (!serverEnds(3s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        ::unsetenv("VEMO_TIME_SCALE");
        SarnBuildE2eTest::TearDown();
    }
};

TEST_F(SarnBuildE2eTest, VersionTextsOfTheTwoBuilds)
{
    for (const char* mode : {"server", "direct"}) {
        const std::string main = runCommand(std::string(kMain.program) + " " + mode + " 0 version");
        const std::string frontends = runCommand(std::string(kFrontends.program) + " " + mode + " 0 version");
        const bool server = std::string(mode) == "server";
        EXPECT_EQ(main, server ? "version SARN V04.22,VEMO\n" : "version SARN V04.22,DORMIKAS\n");
        EXPECT_EQ(frontends, server ? "version SARN V04.15,VEMO\n" : "version SARN V04.15,DORMIKAS\n");
    }
}

TEST_F(SarnBuildE2eTest, Cdma2000PilotAcquisitionHeaderAndBandClass)
{
    // The phone echoes the front ends' header.
    reply({0x4B, 11, 0, 0, 100, 0}, {0x4B, 11, 0, 0, 100, 0, 0, 0}, 1);
    EXPECT_EQ(steps(kFrontends, "pilot 2 pilot 1"), "pilot 0\npilot 1\n");
    const auto sent = requests({0x4B});
    ASSERT_EQ(sent.size(), 1u) << "band class 2 sends nothing";
    // {75, subsystem, u16 0, u16 command 100}, then band class, channel, mode.
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), (Bytes{0x4B, 11, 0, 0, 100, 0}));
    EXPECT_EQ(sent[0].size(), 6u + 4 + 2 + 4);
    EXPECT_EQ(Bytes(sent[0].begin() + 6, sent[0].begin() + 8), (Bytes{1, 0}));

    // The main build sends the mode id and the payload length.
    steps(kMain, "pilot 1");
    const auto main = requests({0x4B});
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(Bytes(main[0].begin(), main[0].begin() + 6), (Bytes{0x4B, 11, 7, 0, 100, 0}));
}

TEST_F(SarnBuildE2eTest, RfCalibrationCarriesAnExtraByteAndAutocalIsCommand237)
{
    steps(kFrontends, "polar autocal");
    auto sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 2u);
    // Header {75, 11, u16 mode}, the byte 0, {u16 command, u16 0, parameters}.
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0, 242, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Bytes(sent[1].begin() + 4, sent[1].begin() + 9), (Bytes{0, 237, 0, 0, 0}));
    // The main build: no extra byte, command 236 after an FTM log start.
    steps(kMain, "polar autocal");
    sent = requests({0x4B, 11});
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{242, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Bytes(sent.back().begin() + 4, sent.back().begin() + 6), (Bytes{236, 0}));
}

TEST_F(SarnBuildE2eTest, FolderRequestsAreRepeatedWhileRefused)
{
    const Bytes mkdir{0x4B, 19, 9, 0};
    struct Case {
        const Build& build;
        int refusals;
        const char* answer;
        std::size_t sends;
    };
    const Case cases[] = {
        {kFrontends, 3, "mkdir 1\n", 4},
        {kFrontends, 9, "mkdir 0\n", 5},
        {kMain, 3, "mkdir 0\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build.name) + " " + std::to_string(c.refusals));
        phone_->engine().clearRules();
        reply(mkdir, {0x4B, 19, 9, 0, 17, 0, 0, 0}, c.refusals);
        EXPECT_EQ(steps(c.build, "mkdir /brew"), c.answer);
        EXPECT_EQ(requests(mkdir).size(), c.sends);
    }
}

TEST_F(SarnBuildE2eTest, EmptyWritesAndTheFreeSpaceAnswer)
{
    std::ofstream(folder_.path() / "empty.bin").close();
    const Bytes statfs{0x4B, 19, 19, 0};
    const Bytes open{0x4B, 19, 2, 0};
    // An empty file counts as written in the front ends' build only; neither
    // sends anything.
    EXPECT_EQ(steps(kFrontends, "writefile empty.bin /e writemem /m 0"), "writefile 1\nwritemem 1\n");
    EXPECT_TRUE(requests({0x4B, 19}).empty());
    EXPECT_EQ(steps(kMain, "writefile empty.bin /e writemem /m 0"), "writefile 0\nwritemem 1\n");
    EXPECT_TRUE(requests({0x4B, 19}).empty());

    // A phone that answers the free-space query with an error number: the
    // front ends go on (-2), the main build stops.
    Bytes refused(48, 0);
    refused[0] = 0x4B;
    refused[1] = 19;
    refused[2] = 19;
    refused[4] = 5;
    reply(statfs, refused, 1);
    EXPECT_EQ(steps(kFrontends, "writemem /m 10"), "writemem 1\n");
    const auto queried = requests(statfs);
    ASSERT_EQ(queried.size(), 1u);
    // The space asked for is the target's.
    EXPECT_EQ(std::string(queried[0].begin() + 4, queried[0].end()), std::string("/m\0", 3));
    EXPECT_EQ(requests(open).size(), 1u);
    reply(statfs, refused, 1);
    EXPECT_EQ(steps(kMain, "writemem /m 10"), "writemem 0\n");
    EXPECT_TRUE(requests(open).empty());
    // A reply too short to hold an answer (-1) fails both.
    reply(statfs, {0x4B, 19, 19, 0}, 2);
    EXPECT_EQ(steps(kFrontends, "writemem /m 10"), "writemem 0\n");
    EXPECT_TRUE(requests(open).empty());
}

TEST_F(SarnBuildE2eTest, FactoryTestRepliesGetNineSeconds)
{
    // The phone's answer (the request echoed), later than the configured
    // time-out but well within 9000 ms.
    steps(kMain, "mode");
    const auto asked = requests({0x4B, 11});
    ASSERT_EQ(asked.size(), 1u);
    for (const Build* build : {&kFrontends, &kMain}) {
        SCOPED_TRACE(build->name);
        phone_->engine().clearRules();
        reply(asked[0], asked[0], 1, 600ms);
        const std::string answer = steps(*build, "timeout 100 mode");
        EXPECT_EQ(answer, build == &kFrontends ? "timeout 1\nmode 1\n" : "timeout 1\nmode 0\n");
    }
}

TEST_F(SarnBuildE2eTest, EachBuildsCallbackAndTbfForms)
{
    // The same folder through each build's directory-entry callback (the
    // front ends' without user data); a UL TBF configuration without an
    // EGPRS session is refused in both forms before any request.
    ASSERT_TRUE(phone_->engine().withPhone([](vemo::sim::PhoneState& state) {
        const Bytes content{1, 2, 3};
        return state.efs.makeFolder("/brew", 0777) == 0 && state.efs.putFile("/brew/a.txt", content) == 0;
    }));
    const std::string main = steps(kMain, "enumdir /brew ultbf");
    EXPECT_TRUE(requests({0x4B, 11}).empty());
    const std::string frontends = steps(kFrontends, "enumdir /brew ultbf");
    EXPECT_TRUE(requests({0x4B, 11}).empty());
    EXPECT_EQ(frontends, main);
    EXPECT_NE(main.find("entry /brew/a.txt 1 3\n"), std::string::npos) << main;
    EXPECT_NE(main.find("enumdir 1\nultbf 0\n"), std::string::npos) << main;
}

// Little-endian bytes of a value, for matching request fields.
Bytes le(std::uint32_t value, std::size_t width)
{
    Bytes bytes;
    for (std::size_t i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

bool endsWith(const Bytes& bytes, const Bytes& tail)
{
    return bytes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), bytes.rbegin());
}

TEST_F(SarnBuildE2eTest, FtmLogSessionsSwitchTheirOwnLogOn)
{
    // The FTM log enable {75, 11, u16 9, u16 0, ...} and the extended log
    // mask requests {115, 0, u16 0, u32 operation, ...}: 4 reads the mask,
    // 3 sets it (then u32 equipment, u32 last item).
    const Bytes logEnable{0x4B, 11, 9, 0, 0, 0};
    const Bytes readMask{115, 0, 0, 0, 4, 0, 0, 0};
    const Bytes setMask{115, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    struct Case {
        const char* step;
        std::uint16_t log;
        std::uint32_t period;
    };
    const Case cases[] = {{"agcstart", 4100, 100}, {"gsmstart", 4101, 20}, {"wcdmastart", 4102, 20}, {"bt", 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        steps(kFrontends, c.step);
        const auto enables = requests(logEnable);
        ASSERT_FALSE(enables.empty());
        Bytes tail = le(c.log, 2);
        for (const std::uint32_t value : {c.period, 1U}) {
            const Bytes field = le(value, 4);
            tail.insert(tail.end(), field.begin(), field.end());
        }
        EXPECT_TRUE(endsWith(enables.front(), tail));
        EXPECT_TRUE(requests(readMask).empty()) << "the front ends' build sets the mask without reading it";
        const auto sets = requests(setMask);
        ASSERT_FALSE(sets.empty());
        EXPECT_EQ(Bytes(sets.front().begin() + 12, sets.front().begin() + 16), le(744, 4));
        // The main build reads the phone's mask first.
        steps(kMain, c.step);
        EXPECT_FALSE(requests(readMask).empty());
    }
    // The AGC stop disables log 4100 in both builds.
    const Bytes logDisable{0x4B, 11, 9, 0, 1, 0};
    for (const Build* build : {&kFrontends, &kMain}) {
        EXPECT_EQ(steps(*build, "agcstop"), "agcstop 1\n");
        const auto disables = requests(logDisable);
        ASSERT_EQ(disables.size(), 1u);
        EXPECT_TRUE(endsWith(disables[0], le(4100, 2)));
    }
    // The front ends' AGC wait looks only at what is queued: an empty
    // queue answers false at once, however long the time-out.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(steps(kFrontends, "agcwait 60000"), "agcwait 0\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(SarnBuildE2eTest, BluetoothEventCopiesStayWithinTheLargestEvent)
{
    // Events longer than the largest HCI event, and a short one: the copy
    // stops at the largest event, the caller's bytes after it untouched.
    for (const std::uint32_t size : {300U, 14U}) {
        ASSERT_TRUE(phone_->engine().withPhone([&](vemo::sim::PhoneState& state) {
            state.factoryTest.values["bt_event_size"] = size;
            return true;
        }));
        const std::size_t copied = std::min<std::size_t>(size, kMaxBtEvent);
        const std::string expected = "bt 1 " + std::to_string(copied + 2) + " 1\n";
        EXPECT_EQ(steps(kFrontends, "bt"), expected) << size;
        EXPECT_EQ(steps(kMain, "bt"), expected) << size;
    }
    // The front ends' build switches phone logging off at the end without
    // a request; the main build disables FTM log 1.
    const Bytes logDisable{0x4B, 11, 9, 0, 1, 0};
    steps(kFrontends, "bt");
    EXPECT_TRUE(requests(logDisable).empty());
    steps(kMain, "bt");
    EXPECT_EQ(requests(logDisable).size(), 1u);
}

TEST_F(SarnBuildE2eTest, HsdpaConfigurationNeedsAStartedSession)
{
    // Without an HSDPA session the front ends' build refuses before any
    // request and says why; the main build sends the configuration.
    std::ofstream(folder_.path() / "BREK_auto_start_log.txt").close();
    const Bytes wcdmaGroup{0x4B, 11, 16, 0};
    EXPECT_EQ(steps(kFrontends, "hsdpa"), "hsdpa 0\n");
    EXPECT_TRUE(requests(wcdmaGroup).empty());
    std::ifstream in(folder_.path() / "BREK_Log.txt");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\t    Diag_FTM::FTM_HSDPA_BLER_Configure_PDSCH\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t-- Error, session is not started\n"), std::string::npos) << log;
    steps(kMain, "hsdpa");
    EXPECT_EQ(requests(wcdmaGroup).size(), 1u);
}

TEST_F(SarnBuildE2eTest, BatchWritesHaveNoReadOnlyList)
{
    // Item 900 is read-only on the phone and named in the read-only list:
    // the main build lets its refusal pass, the front ends' fails the flush.
    ASSERT_TRUE(phone_->engine().withPhone([](vemo::sim::PhoneState& state) {
        const Bytes value{9, 9, 9, 9};
        state.nv.setItem(900, value, true);
        return true;
    }));
    EXPECT_EQ(steps(kMain, "nvbatch 900"), "nvbatch 1 900 0\n");
    EXPECT_EQ(steps(kFrontends, "nvbatch 900"), "nvbatch 0 900 7\n");
    EXPECT_EQ(requests({0x4B, 48}).size(), 1u);
}

TEST_F(SarnBuildE2eTest, TheFrontEndsUnsignedAndByValueForms)
{
    // Path delay: 16 bits each way in the front ends' build (40000 does not
    // fit the main build's signed form), 32 bits in the main build's.
    steps(kFrontends, "pathdelay 40000");
    auto sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0, 237, 0, 0, 0, 0x40, 0x9C}));
    steps(kMain, "pathdelay -100");
    sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{237, 0, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF}));
    // RSB A and B by value: sent after the byte 0, the command and the two
    // flags; nothing is read back.
    EXPECT_EQ(steps(kFrontends, "rsb"), "rsb 1\n");
    sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0, 243, 0, 0, 0, 1, 0, 0x34, 0x12, 0x78, 0x56}));
    // The autocal powers: the front ends' unsigned values and the main
    // build's signed ones with the same bits make the same request.
    steps(kFrontends, "autocal");
    const auto frontends = requests({0x4B, 11});
    steps(kMain, "autocal");
    const auto main = requests({0x4B, 11});
    ASSERT_EQ(frontends.size(), 1u);
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(Bytes(frontends[0].begin() + 9, frontends[0].end()), Bytes(main.back().begin() + 8, main.back().end()));
    EXPECT_EQ(Bytes(frontends[0].begin() + 9, frontends[0].begin() + 11), le(40000, 2));
}

TEST_F(SarnBuildE2eTest, TbfConfigurationsClearTheGsmRecordInTheFrontEndsBuild)
{
    // A started GSM session leaves the start confirmation marked; a UL TBF
    // configuration (refused: no EGPRS session) clears that mark in the
    // front ends' build only.
    EXPECT_EQ(steps(kFrontends, "gsmstart gsmmarks ultbf gsmmarks"), "gsmstart 1\ngsmmarks 1\nultbf 0\ngsmmarks 0\n");
    EXPECT_EQ(steps(kMain, "timeout 3000 gsmstart gsmmarks ultbf gsmmarks").substr(10),
        "gsmstart 1\ngsmmarks 1\nultbf 0\ngsmmarks 1\n");
}

TEST_F(SarnBuildE2eTest, EgprsIdleModeOfTheFrontEndsBuild)
{
    std::ofstream(folder_.path() / "BREK_auto_start_log.txt").close();
    // Without a GSM session: the WCDMA stop is sent and its line shows the
    // phone's status, the refusal written, the clearing logged as failed.
    const Bytes wcdmaStop{0x4B, 11, 16, 0, 1, 0};
    EXPECT_EQ(steps(kFrontends, "idle"), "idle 0\n");
    EXPECT_EQ(requests({0x4B, 11, 16, 0}).size(), 1u);
    std::ifstream in(folder_.path() / "BREK_Log.txt");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("FTM_GSM_BER_ClearStatus = FAIL"), std::string::npos) << log;
    EXPECT_NE(log.find("    FTM_WCDMA_STOP_MODE_REQ = PASS, status = 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Diag_FTM::FTM_EGPRS_BER_StartIdleMode -- Error, a GSM BER session must be started first"),
        std::string::npos)
        << log;
    // A GSM session without an EGPRS one: nothing more is sent after the
    // session's own requests; a second call (EGPRS now marked) releases the
    // uplink flow (command 261) and starts GPRS idle mode (256).
    const std::string answer = steps(kFrontends, "gsmstart idle idle");
    EXPECT_EQ(answer, "gsmstart 1\nidle 0\nidle 1\n");
    const auto group = requests({0x4B, 11, 13, 0});
    std::vector<unsigned> commands;
    for (const auto& request : group) {
        commands.push_back(request[4] | request[5] << 8);
    }
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<unsigned>(commands.end() - 2, commands.end()), (std::vector<unsigned>{261, 256}));
}

TEST_F(SarnBuildE2eTest, StopLoggingOnlyStopsTheLog)
{
    // The front ends' build writes no line of its own, answers 1, and a
    // later request neither opens the file again nor empties it.
    const auto logAfter = [&](const Build& build) {
        EXPECT_EQ(steps(build, "startlog run.txt mode stoplog mode"), "startlog 1\nmode 1\nstoplog 1\nmode 1\n");
        std::ifstream in(folder_.path() / "run.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string frontends = logAfter(kFrontends);
    EXPECT_EQ(frontends.find("StopLogging"), std::string::npos) << frontends;
    EXPECT_NE(frontends.find("\tDiag_FTM::FTM_SET_MODE("), std::string::npos) << frontends;
    EXPECT_TRUE(frontends.ends_with("\tStop Log\n")) << frontends;
    const std::string main = logAfter(kMain);
    EXPECT_NE(main.find(",SARN_StopLogging()"), std::string::npos) << main;
    EXPECT_TRUE(main.ends_with(",Stop Log\n")) << main;
}

TEST_F(SarnBuildE2eTest, TheFrontEndsTextLogHasNoCategoryAndADateLine)
{
    std::ofstream(folder_.path() / "BREK_auto_start_log.txt").close();
    reply({0x4B, 11, 0, 0, 100, 0}, {0x4B, 11, 0, 0, 100, 0, 0, 0}, 1);
    ASSERT_EQ(steps(kFrontends, "pilot 1 pilot 2"), "pilot 1\npilot 0\n");
    std::ifstream in(folder_.path() / "BREK_Log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    const auto text = [](const std::string& line) { return line.substr(line.find('\t') + 1); };
    EXPECT_EQ(text(lines[0]), "Start Log");
    // MM/DD/YY, a tab, HH:MM:SS, a tab, the milliseconds, a tab.
    ASSERT_GE(lines[1].size(), 20u);
    EXPECT_EQ(lines[1][2], '/');
    EXPECT_EQ(lines[1][8], '\t');
    EXPECT_EQ(lines[1][11], ':');
    EXPECT_EQ(lines[1][17], '\t');
    EXPECT_EQ(lines[1].back(), '\t');
    // Hand-written methods are named as the table-driven ones are: the
    // method, never its C function.
    bool named = false;
    bool handWritten = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(",LOG_"), std::string::npos) << line;
        EXPECT_EQ(line.find("SARN_"), std::string::npos) << line;
        handWritten = handWritten || text(line) == "Diag_FTM::ConfigureTimeOut( eTimeOutId = 0, iNewValue_ms = 4000)";
        named = named || text(line).starts_with("Diag_FTM::FTM_CDMA2000_PILOT_ACQ( iBand_Class = 1,");
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(handWritten);
}

// Through vemo-server: the version text of a program with a phone open,
// and a factory-test request in each build's form.
TEST_F(SarnBuildServerE2eTest, VersionAndAFactoryTestRequestThroughTheServer)
{
    EXPECT_EQ(steps(kFrontends, "version"), "version SARN V04.15,VEMO\n");
    EXPECT_EQ(steps(kMain, "version"), "version SARN V04.22,VEMO\n");

    reply({0x4B, 11, 0, 0, 100, 0}, {0x4B, 11, 0, 0, 100, 0, 0, 0}, 1);
    EXPECT_EQ(steps(kFrontends, "pilot 2 pilot 1"), "pilot 0\npilot 1\n");
    auto sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u) << "band class 2 sends nothing";
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), (Bytes{0x4B, 11, 0, 0, 100, 0}));
    steps(kMain, "pilot 1");
    sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), (Bytes{0x4B, 11, 7, 0, 100, 0}));

    // An RF calibration request with its extra byte, through the server.
    EXPECT_EQ(steps(kFrontends, "polar"), "polar 1\n");
    sent = requests({0x4B, 11});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0, 242, 0, 0, 0, 1, 0}));
}

// vemo-sarn-demo --server: the demo's whole job through the server, after
// waiting for a phone that is silent when it starts (as after a flash's
// reset) until it answers through the server; a port the server has no
// phone on fails within the wait, saying that it went through the server.
TEST_F(SarnBuildServerE2eTest, TheDemoProgramWaitsForThePhoneThroughTheServer)
{
    vemo::sim::FaultRule silence;
    silence.times = -1; // every request dropped
    phone_->engine().armFault(silence);
    auto demo = spawn({SARN_DEMO_PROGRAM, "--server", std::to_string(phone_->portNumber()), "120000"});
    // Its lines come as its steps go: after this one it waits for the phone.
    std::string output = demo.readLine(60s);
    EXPECT_EQ(output.rfind("vemo-sarn-demo: library ", 0), 0u) << output;
    EXPECT_TRUE(phone_->engine().waitForRequests(phone_->engine().requestCount() + 3, 60s));
    phone_->engine().clearRules();
    for (std::string line = demo.readLine(120s); !line.empty(); line = demo.readLine(120s)) {
        output += "\n" + line;
    }
    EXPECT_EQ(demo.wait(), 0) << output;
    EXPECT_NE(output.find("NV item 71 read back as written"), std::string::npos) << output;
    EXPECT_NE(output.find("the file came back unchanged"), std::string::npos) << output;

    const std::string none = runCommand(std::string(SARN_DEMO_PROGRAM) + " --server 99 300");
    EXPECT_EQ(none.rfind("exit ", 0), 0u) << none; // a failure
    EXPECT_NE(none.find("opening COM99 (waiting 300 ms for a phone through the server) failed: "), std::string::npos)
        << none;
}

// A multi-image download through the server: the main build's text log
// gets the download object's lines, the front ends' none of them while its
// command object's lines are written.
TEST_F(SarnBuildServerE2eTest, DownloadsWriteNoLinesInTheFrontEndsLog)
{
    std::ofstream(folder_.path() / "BREK_auto_start_log.txt").close();
    const auto images = folder_.path() / "images";
    std::filesystem::create_directories(images);
    for (int k = 0; k < 11; ++k) {
        std::ofstream(images / ("image" + std::to_string(k) + ".mbn"), std::ios::binary) << std::string(512, 'x');
    }
    const auto logOf = [&](const Build& build) {
        std::filesystem::remove(folder_.path() / "BREK_Log.txt");
        EXPECT_EQ(steps(build, "mode multi " + images.string()), "mode 1\nmulti 0\n");
        std::ifstream in(folder_.path() / "BREK_Log.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string main = logOf(kMain);
    EXPECT_NE(main.find(",SARN_UploadMultiImage()"), std::string::npos) << main;
    const std::string frontends = logOf(kFrontends);
    EXPECT_EQ(frontends.find("UploadMultiImage"), std::string::npos) << frontends;
    EXPECT_EQ(frontends.find("SoftwareDownload"), std::string::npos) << frontends;
    EXPECT_NE(frontends.find("\tDiag_FTM::FTM_SET_MODE("), std::string::npos) << frontends;
}

} // namespace
