// SIGTERM or SIGHUP at points of an unattended run, from the signal
// watcher's start to the run's restart, through a running vemo-server and a
// simulated phone, each point found by the run's own output: the program
// never ends with 0 before its run was carried out; it ends with the
// aborted step's code or the table code of the first step not carried out,
// named on standard error, with that step in words.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pimo/frontend/tests/pimo_run_fixture.h"

namespace vemo::pimo {
namespace {

using namespace test;

// How often the dialog module's log says a command line was accepted (the
// log folder is the fixture's folder).
int acceptedRuns(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "PIMO_DLG.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (auto at = text.find("Command line accepted"); at != std::string::npos;
         at = text.find("Command line accepted", at + 1)) {
        ++count;
    }
    return count;
}

// True once the process blocks `signal` for its watcher (the program's
// first step), from when on the program takes it; false when it has gone.
bool takesSignal(pid_t pid, int signal)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status) {
            return false;
        }
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(PimoRunE2eTest, ASignalBeforeTheRunsEndNeverEndsWithZero)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string number = std::to_string(target.portNumber());
    struct Point {
        const char* name;
        int signal;
        const char* line; // the line after which the signal comes; null: at the program's start
    };
    const std::string connected = "Phone connection status: PASS - port " + number;
    // clang-format off
    const Point points[] = {
        {"at the start", SIGTERM, nullptr},
        {"during the connection", SIGHUP, ""}, // once the log says the command line was accepted
        {"after the connection", SIGTERM, connected.c_str()},
        {"during the conversion", SIGHUP, "Converting file: plain.ini ..."},
        {"between the conversion and the download", SIGTERM, "Converting: SUCCESFULL, last Msg: 0, No Error"},
        {"during the download", SIGHUP, "Downloading NV to mobile ..."},
        {"between the download and the restart", SIGTERM,
            "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error"},
        {"during the restart", SIGHUP, "Reseting phone ..."},
    };
    // clang-format on
    // Each step the run's commands carry out, in the words a stopped run
    // names it with, and the line that says it was carried out.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"connecting to the phone on COM" + number, connected},
        {"converting plain.ini", "Converting: SUCCESFULL, last Msg: 0, No Error"},
        {"downloading the NV items to the phone", "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error"},
        {"restarting the phone", "Phone connected"},
    };
    int cut = 0;
    int named = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        const int accepted = acceptedRuns(folder_.path());
        bool signalled = false;
        // Only a process that takes the signal is signalled (the shell
        // before its exec, or the program before its watcher, would die of it).
        const auto signal = [&](pid_t pid) {
            signalled = takesSignal(pid, point.signal) && ::kill(pid, point.signal) == 0;
        };
        Watch watch;
        watch.started = [&](pid_t pid) {
            if (point.line == nullptr) {
                signal(pid);
            } else if (point.line[0] == '\0') {
                // Bounded: a run that never logs its command line fails below.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (acceptedRuns(folder_.path()) == accepted && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                signal(pid);
            }
        };
        watch.line = [&](pid_t pid, const std::string& line) {
            if (!signalled && point.line != nullptr && line == point.line) {
                signal(pid);
            }
        };
        const Outcome run = pimo({"-LITE", "CONV_DL", "COM" + number, "plain.ini", "product.py"}, watch);
        ASSERT_TRUE(signalled) << ::testing::PrintToString(run.lines) << run.errors;
        ASSERT_NE(run.status, -1) << "not ended by itself";
        // Only a run whose restart came back before the signal was handled
        // may end with 0: it was carried out.
        const bool carriedOut = std::find(run.lines.begin(), run.lines.end(), "Phone connected") != run.lines.end();
        if (run.status == 0) {
            EXPECT_TRUE(carriedOut) << ::testing::PrintToString(run.lines) << run.errors;
            continue;
        }
        ++cut;
        const auto code = run.errors.rfind("pimo: exit code -");
        ASSERT_NE(code, std::string::npos) << run.errors;
        EXPECT_EQ(statusOf(std::stoi(run.errors.substr(code + 16))), run.status) << run.errors;
        EXPECT_FALSE(carriedOut) << ::testing::PrintToString(run.lines);
        // A run stopped before its end names the step it did not carry
        // out, one whose line of success never came: its code is that
        // step's, not a failure of the step's input.
        const std::string stopped = "pimo: the run was stopped before its end\nnot carried out: ";
        if (const auto at = run.errors.find("pimo: the run was stopped before its end\n"); at != std::string::npos) {
            ++named;
            ASSERT_EQ(run.errors.compare(at, stopped.size(), stopped), 0) << run.errors;
            const auto begin = at + stopped.size();
            const std::string step = run.errors.substr(begin, run.errors.find('\n', begin) - begin);
            const auto found = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.first == step; });
            ASSERT_NE(found, steps.end()) << step;
            EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), found->second), run.lines.end())
                << step << " was carried out: " << ::testing::PrintToString(run.lines);
        }
    }
    // The first points leave the run's whole work after the signal.
    EXPECT_GE(cut, 3) << "signals that came after the run's end: " << std::size(points) - cut;
    EXPECT_GE(named, 1) << "no run said it was stopped before its end";
}

} // namespace
} // namespace vemo::pimo
