// The C interface as a C program meets it: sarn_c_program.c is compiled as C
// with the flags pkg-config gives for the build tree's sarn.pc, linked
// against libsarn.so, and run against the simulated phone of this process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    const CommandResult flags = run("PKG_CONFIG_PATH='" + std::string(binary) + "/pkgconfig' pkg-config --cflags --libs sarn");
    ASSERT_EQ(flags.status, 0) << flags.output;
    std::string compilerFlags = flags.output;
    compilerFlags.erase(compilerFlags.find_last_not_of(" \n") + 1);

    const std::string program = (root_ / "sarn_c_program").string();
    const CommandResult compiled = run(std::string(VEMO_C_COMPILER) + " -x c -std=c11 -pedantic -Wall -Wextra -Werror '" +
                             SARN_C_PROGRAM_SOURCE + "' -o '" + program + "' " + compilerFlags + " " + VEMO_C_SANITIZER_FLAGS);
    ASSERT_EQ(compiled.status, 0) << compiled.output;

    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(phone.ok()) << phone.error().message();

    const CommandResult checked = run("'" + program + "' " + std::to_string((*phone)->portNumber()) + " 96");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("all checks passed"), std::string::npos) << checked.output;
}

} // namespace
