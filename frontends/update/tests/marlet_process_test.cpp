// The update program as a process without a display: its refusals end it
// with 0 and the box's text on standard error; a second copy is refused
// while the first runs on untouched; SIGTERM closes a running copy with
// the server options put back (here both were missing before); without a
// phone the search says why.
#include "frontends/update/tests/marlet_process_support.h"

namespace {

using namespace vemo::marlet::test;

class MarletProgram : public ::testing::Test, public MarletProcess { };

TEST_F(MarletProgram, RefusalsEndWithZeroAndTheirBoxOnStandardError)
{
    ASSERT_TRUE(registered);
    struct Case {
        std::vector<std::string> arguments;
        int images;
        const char* said;
    };
    const Case cases[] = {
        {{}, 3, "marlet: a display is needed without -auto or -loop"},
        {{"-backup", "cnv"}, 3, "marlet: a display is needed without -auto or -loop"},
        {{"-auto", "-backup", "ZRN"}, 3, "Marlet FU: Incorrect parameters"},
        {{"-backup", "-auto"}, 3, "Marlet FU: Incorrect parameters"},
        {{"-auto"}, 2, "Marlet FU: There is lack of some new software images"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.said);
        for (const auto& entry : std::filesystem::directory_iterator(station)) {
            if (entry.path().extension() == ".mbn") {
                std::filesystem::remove(entry.path());
            }
        }
        makeImages(test.images);
        auto child = start(test.arguments);
        std::vector<std::string> seen;
        EXPECT_TRUE(readUntil(child, test.said, seen, 30s)) << ::testing::PrintToString(seen);
        EXPECT_EQ(child.wait(), 0);
    }
}

// In a store where the server is not registered the start says so before
// it writes anything, and ends as a failed update.
TEST_F(MarletProgram, WithoutTheServerTheStartSaysSoAndLeavesTheStoreAsItWas)
{
    makeImages(3);
    ASSERT_EQ(vemo::com::rpc::test::spawn({VEMO_REG_PATH, "delete", std::string("HKLM\\") + kServerProgramKey}).wait(),
        0);
    const std::string before = store();
    for (const char* option : {"-auto", "-loop"}) {
        SCOPED_TRACE(option);
        auto child = start({option});
        std::vector<std::string> seen;
        const bool said = readUntil(child, "Marlet FU: the server is not registered (run vemo-register once)", seen,
            30s);
        EXPECT_TRUE(said) << ::testing::PrintToString(seen);
        if (!said) {
            ::kill(child.pid, SIGTERM); // it runs on, looking for a phone
        }
        EXPECT_EQ(child.wait(), 2);
        EXPECT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
        EXPECT_EQ(store(), before);
    }
}

// --help tells a technician what the Part's options do and what the exit
// status means, without a display and without starting the dialog.
TEST_F(MarletProgram, HelpNamesTheOptionsTheStationAndTheExitStatus)
{
    // popen: the help's blank lines end no reading.
    FILE* pipe = ::popen(("DISPLAY= WAYLAND_DISPLAY= '" + (station / "marlet").string() + "' --help").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
        help.append(buffer, count);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    for (const char* part : {"usage: marlet", "--version", "  -auto ", "  -loop ", "  -backup brt|zrn|cnv ",
             "\"Incorrect parameters\"", "station folder", "USB identity", "it waits until a phone is attached",
             "Exit status: 1 after a successful update, 2 after a failed one"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part << " not in:\n" << help;
    }
    EXPECT_FALSE(std::filesystem::exists(station / "kestrum.log")) << "the dialog started";
}

// A batch job without a phone is told that the run waits and how to end it,
// at once and again while it waits (about once a minute, here scaled).
TEST_F(MarletProgram, AnUnattendedRunWithoutAPhoneSaysThatItWaitsNowAndThen)
{
    makeImages(3);
    ASSERT_TRUE(registered);
    auto child = start({"-auto"}, {"VEMO_TIME_SCALE=0.01"});
    std::vector<std::string> seen;
    EXPECT_TRUE(readUntil(child,
        "marlet: -auto waits until a USB phone is attached and answers; Ctrl-C or SIGTERM stops marlet", seen))
        << ::testing::PrintToString(seen);
    EXPECT_TRUE(readUntil(child, "marlet: still waiting for a phone; Ctrl-C or SIGTERM stops marlet", seen))
        << ::testing::PrintToString(seen);
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(MarletProgram, ASecondCopyIsRefusedAndSigtermClosesTheFirst)
{
    makeImages(3);
    ASSERT_TRUE(registered);
    ASSERT_TRUE(add(kServerKeyPath));
    auto first = start({"-auto"});
    std::vector<std::string> seen;
    ASSERT_TRUE(readUntil(first, "Status: Disconnected", seen)) << ::testing::PrintToString(seen);
    // No phone is attached: the search says why beside "Connecting...".
    ASSERT_TRUE(readUntil(first, "Status: Connecting...", seen)) << ::testing::PrintToString(seen);
    std::string reason;
    for (int line = 0; line < 20 && reason.rfind("marlet: ", 0) != 0; ++line) {
        reason = first.readLine(30s);
    }
    EXPECT_EQ(reason.rfind("marlet: no USB phone with a known identity is attached. The known identities (USB "
                           "vendor:product) are the built-in ones, the simulated phone's: 1209:0001, ",
                  0),
        0u)
        << reason;
    // The run's options while it runs: both were missing before.
    EXPECT_EQ(query(kServerKeyPath, "Auto Server Shutdown"), "0");
    EXPECT_EQ(query(kServerKeyPath, "SuppressSplashScreen"), "1");

    auto second = start({"-auto", "-backup", "cnv"});
    std::vector<std::string> refused;
    EXPECT_TRUE(readUntil(second, "Marlet FU: To many instances", refused, 30s)) << ::testing::PrintToString(refused);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(::kill(first.pid, 0), 0); // the first copy runs on

    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(query(kServerKeyPath, "Auto Server Shutdown"), "0");
    EXPECT_EQ(query(kServerKeyPath, "SuppressSplashScreen"), std::nullopt);
    // The slot is free again: a new copy starts.
    auto third = start({"-loop"});
    std::vector<std::string> again;
    EXPECT_TRUE(readUntil(third, "Status: Disconnected", again)) << ::testing::PrintToString(again);
    ::kill(third.pid, SIGINT);
    EXPECT_EQ(third.wait(), 0);
}

} // namespace
