// The C interface as a C program meets it: sarn_c_program.c is compiled as C
// with the flags pkg-config gives for the build tree's sarn.pc, linked
// against libsarn.so, and run against the simulated phone of this process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "client/core/CSerialDevice.h"
#include "platform/registry/tests/registry_fixture.h"
#include "sim/simulated_phone.h"

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class SarnCProgramTest : public vemo::platform::RegistryFixture {
protected:
    // The program finds the phone's port through the same port map.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        shareStoreWithChildProcesses();
    }
};

TEST_F(SarnCProgramTest, CProgramBuiltThroughPkgConfigPassesItsChecks)
{
    const char* binary = std::getenv("VEMO_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const CommandResult flags = run(
        "PKG_CONFIG_PATH='" + std::string(binary) + "/pkgconfig' pkg-config --cflags --libs sarn");
    ASSERT_EQ(flags.status, 0) << flags.output;
    std::string compilerFlags = flags.output;
    compilerFlags.erase(compilerFlags.find_last_not_of(" \n") + 1);

    const std::string program = (root_ / "sarn_c_program").string();
    const CommandResult compiled = run(std::string(VEMO_C_COMPILER) + " -x c -std=c11 -pedantic -Wall -Wextra -Werror '"
        + SARN_C_PROGRAM_SOURCE + "' -o '" + program + "' " + compilerFlags + " " + VEMO_C_SANITIZER_FLAGS);
    ASSERT_EQ(compiled.status, 0) << compiled.output;

    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();

    const CommandResult checked = run("'" + program + "' " + std::to_string((*phone)->portNumber()) + " 96");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("all checks passed"), std::string::npos) << checked.output;
}

// The library's dynamic symbols are exactly the functions its definition
// tables declare: nothing of its C++ inside is reachable, none is missing.
TEST_F(SarnCProgramTest, TheLibraryExportsExactlyItsCInterface)
{
    // The name after each row's first comma: SARN_FUNCTION(result, NAME, ...).
    std::set<std::string> declared;
    for (const auto& file : std::filesystem::directory_iterator(SARN_DEFINITIONS_DIR)) {
        if (file.path().extension() != ".def") {
            continue;
        }
        std::ifstream in(file.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (const std::string row : {"SARN_FUNCTION(", "SARN_FORWARD("}) {
            for (std::size_t at = text.find(row); at != std::string::npos; at = text.find(row, at + 1)) {
                if (at != 0 && text[at - 1] != '\n') {
                    continue; // a mention in a comment
                }
                std::size_t name = text.find(',', at);
                name = text.find_first_not_of(" \t\n", name + 1);
                const std::size_t end = text.find_first_of(", \t\n", name);
                declared.insert(text.substr(name, end - name));
            }
        }
    }
    ASSERT_GT(declared.size(), 100u);

    const CommandResult listed = run(std::string("nm -D --defined-only --format=posix '") + SARN_LIBRARY_FILE + "'");
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::set<std::string> exported;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        // The version node the script names is a symbol of its own.
        if (!name.empty() && line.find(" A ") == std::string::npos) {
            exported.insert(name);
        }
    }
    EXPECT_EQ(exported, declared);
}

// The demo program on the simulated phone: its whole job when the phone
// answers, and the library's reason when it cannot (the port held by
// another process, a phone that does not answer).
TEST_F(SarnCProgramTest, TheDemoPrintsTheLibrarysReasonForEachFailure)
{
    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();
    const std::string port = std::to_string((*phone)->portNumber());
    const std::string demo = std::string("'") + SARN_DEMO_PROGRAM + "' " + port + " 300";

    const CommandResult worked = run(demo);
    EXPECT_EQ(worked.status, 0) << worked.output;
    EXPECT_NE(worked.output.find("NV item 71 read back as written"), std::string::npos) << worked.output;

    {
        CSerialDevice holder;
        ASSERT_TRUE(holder.Open((*phone)->portNumber(), 115200, NOPARITY, 8, ONESTOPBIT));
        const CommandResult held = run(demo);
        EXPECT_EQ(held.status, 1) << held.output;
        EXPECT_NE(held.output.find("opening COM" + port + " (waiting 300 ms for a phone) failed: "), std::string::npos)
            << held.output;
        EXPECT_NE(held.output.find("is held by process " + std::to_string(::getpid())), std::string::npos)
            << held.output;
    }

    vemo::sim::FaultRule silence;
    silence.fault.kind = vemo::sim::FaultKind::Drop;
    silence.times = -1;
    (*phone)->engine().armFault(silence);
    const CommandResult silent = run(demo);
    EXPECT_EQ(silent.status, 1) << silent.output;
    EXPECT_NE(silent.output.find("failed: COM" + port + ": time-out: no reply within"), std::string::npos)
        << silent.output;
}

} // namespace
