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
#include <memory>
#include <string>
#include <vector>

#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    const int status = ::pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
}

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
        return run("cd '" + folder_.path().string() + "' && " + build.program + " direct "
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
};

TEST_F(SarnBuildE2eTest, VersionTextsOfTheTwoBuilds)
{
    for (const char* mode : {"server", "direct"}) {
        const std::string main = run(std::string(kMain.program) + " " + mode + " 0 version");
        const std::string frontends = run(std::string(kFrontends.program) + " " + mode + " 0 version");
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
    bool named = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(",LOG_"), std::string::npos) << line;
        named = named || text(line).starts_with("Diag_FTM::FTM_CDMA2000_PILOT_ACQ( iBand_Class = 1,");
    }
    EXPECT_TRUE(named);
}

} // namespace
