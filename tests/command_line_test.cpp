// The suite's programs as a user starts them: bad command lines and bad
// settings are refused at start with a clear message and a non-zero exit,
// and good ones do what they say.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"

extern char** environ;

namespace vemo {
namespace {

using namespace std::chrono_literals;

// A version record (platform/version.h) whose version text and
// ProductVersion string are the build's version.
bool holdsVersion(const std::string& record)
{
    const std::string version = VEMO_EXPECTED_VERSION;
    return record.rfind("VEMOVER\1", 0) == 0 && record.size() > 28
        && record.compare(28, version.size() + 1, version + '\0') == 0
        && record.find(std::string("ProductVersion\0", 15) + version + '\0') != std::string::npos;
}

struct ProgramRun {
    int status = -1; // exit status; -1 when the program did not exit
    std::string output;
};

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* binaries = std::getenv("VEMO_BINARY_DIR");
        if (!binaries) {
            GTEST_SKIP() << "VEMO_BINARY_DIR is not set (run under CTest)";
        }
        binaries_ = binaries;
        folder_ = std::filesystem::temp_directory_path() / ("vemo-command-line-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "registry");
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
        ::setenv("VEMO_REGISTRY_DIR", (folder_ / "registry").c_str(), 1);
        ::setenv("VEMO_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        ::unsetenv("VEMO_LOG");
    }
    void TearDown() override
    {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    std::string program(const char* folder, const char* name) const { return (binaries_ / folder / name).string(); }

    // Runs a shell command line with standard error joined to the output.
    static ProgramRun run(const std::string& command)
    {
        ProgramRun result;
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        if (!pipe) {
            return result;
        }
        char buffer[4096];
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
            result.output.append(buffer, count);
        }
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    std::filesystem::path binaries_;
    std::filesystem::path folder_;
};

TEST_F(CommandLineTest, VemoPortsRefusesWhatIsNotASerialPort)
{
    auto terminal = platform::PseudoTerminal::open();
    ASSERT_TRUE(terminal.ok()) << terminal.error().message();
    const std::string pty = terminal->slavePath();
    const auto file = folder_ / "plain-file";
    std::ofstream(file) << "not a device\n";
    const std::string ports = program("platform/serial", "vemo-ports");

    struct Case {
        std::string arguments;
        const char* message; // part of what the program says
    } refused[] = {
        {"register", "PATH is required"},
        {"register /dev/vemo-no-such-port", "No such file"},
        {"register dev/ttyS0", "not a full path"},
        {"register " + file.string(), "not a character device"},
        {"register /dev/null", "not a serial port"},
        {"register /dev/tty", "not a serial port"},
        {"register " + pty + " 5x", "N"},
        {"register " + pty + " 101", "101"},
        {"register " + pty + " 0", "0"},
        {"unregister /dev/vemo-no-such-port", "not in the port map"},
        {"frobnicate", "frobnicate"},
        {"", "subcommand"},
    };
    for (const Case& c : refused) {
        const ProgramRun result = run(ports + " " + c.arguments);
        EXPECT_NE(result.status, 0) << c.arguments << ": " << result.output;
        EXPECT_EQ(result.output.rfind("vemo-ports: ", 0), 0u) << c.arguments << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << ": " << result.output;
    }
    const auto map = platform::PortMap::list();
    ASSERT_TRUE(map.ok());
    EXPECT_TRUE(map->empty()) << "a refused register changed the map";

    // A pseudo-terminal is a terminal line: it is taken, and unregistered once.
    const ProgramRun registered = run(ports + " register " + pty + " 7");
    EXPECT_EQ(registered.status, 0) << registered.output;
    EXPECT_EQ(registered.output, "COM7\n");
    const auto linked = platform::PortMap::devicePath(7);
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(*linked, pty);
    EXPECT_EQ(run(ports + " unregister " + pty).status, 0);
    const ProgramRun again = run(ports + " unregister " + pty);
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("not in the port map"), std::string::npos) << again.output;
}

TEST_F(CommandLineTest, EveryProgramRefusesAnUnknownLogLevelAndGivesHelp)
{
    const std::string programs[] = {
        program("platform/serial", "vemo-ports") + " list",
        program("platform/registry", "vemo-reg") + " list HKCU",
        program("com", "vemo-regsvr") + " /nonexistent.so",
        program("sim", "vemo-phonesim") + " --no-control",
    };
    for (const std::string& command : programs) {
        const ProgramRun refused = run("VEMO_LOG=bogus " + command);
        EXPECT_NE(refused.status, 0) << command << ": " << refused.output;
        EXPECT_NE(refused.output.find("VEMO_LOG must be debug, info, warn, error or off"), std::string::npos)
            << command << ": " << refused.output;

        const std::string name = command.substr(0, command.find(' '));
        const ProgramRun help = run(name + " --help");
        EXPECT_EQ(help.status, 0) << name << ": " << help.output;
        EXPECT_NE(help.output.find("usage: " + std::filesystem::path(name).filename().string()), std::string::npos)
            << help.output;
    }
}

// Every program of the suite answers --version and --help alike and refuses
// an option it does not know with a message and exit status 2.
TEST_F(CommandLineTest, EveryProgramAnswersVersionAndHelpAndRefusesAnUnknownOption)
{
    const struct {
        const char* folder;
        const char* name;
        bool elf; // a compiled program (else a script)
    } programs[] = {
        {"sim", "vemo-phonesim", true},
        {"platform/serial", "vemo-ports", true},
        {"platform/registry", "vemo-reg", true},
        {"com", "vemo-regsvr", true},
        {"client/sarn", "vemo-sarn-demo", true},
        {"agents/config", "vemo-phones", true},
        {"controls/host", "vemo-controlhost", true},
        {"server", "vemo-server", true},
        {"server", "vemo-register", false},
        {"frontends/update", "marlet", true},
        {"frontends/restore", "pondel", true},
    };
    const auto section = folder_ / "version-section";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string path = program(p.folder, p.name);
        const ProgramRun version = run(path + " --version");
        EXPECT_EQ(version.status, 0) << version.output;
        EXPECT_EQ(version.output, std::string(p.name) + " " VEMO_EXPECTED_VERSION "\n");
        // The binary carries the same text where objcopy reads it without
        // running it.
        if (p.elf) {
            std::filesystem::remove(section);
            const ProgramRun dumped = run(
                "objcopy -O binary --only-section=.vemo.version " + path + " " + section.string());
            ASSERT_EQ(dumped.status, 0) << dumped.output;
            std::ifstream in(section, std::ios::binary);
            const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(holdsVersion(record)) << record;
        }

        const ProgramRun help = run(path + " --help");
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_NE(help.output.find(std::string("usage: ") + p.name), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
        // Help says what a user does, not how the code is built.
        for (const char* inner : {"Orvel", "CLSID", "Dll", "Tessovar."}) {
            EXPECT_EQ(help.output.find(inner), std::string::npos) << inner << " in\n" << help.output;
        }

        // Bounded: a program that takes the option would otherwise run on.
        const ProgramRun unknown = run("timeout 20 " + path + " --frobnicate");
        EXPECT_EQ(unknown.status, 2) << unknown.output;
        EXPECT_EQ(unknown.output.rfind(std::string(p.name) + ": ", 0), 0u) << unknown.output;
        EXPECT_NE(unknown.output.find("--frobnicate"), std::string::npos) << unknown.output;
        EXPECT_NE(unknown.output.find(std::string("usage: ") + p.name), std::string::npos) << unknown.output;
    }

    // The server refuses an unknown option wherever it stands, and registers
    // nothing then.
    const std::string server = program("server", "vemo-server");
    const std::string registered = program("platform/registry", "vemo-reg")
        + " query 'HKCR\\CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32'";
    for (const char* words : {" --register --version-please", " --frobnicate -Embedding", " -x --status"}) {
        const ProgramRun refused = run("timeout 20 " + server + words);
        EXPECT_EQ(refused.status, 2) << words << ": " << refused.output;
        EXPECT_EQ(refused.output.rfind("vemo-server: ", 0), 0u) << refused.output;
        EXPECT_NE(refused.output.find("usage: vemo-server"), std::string::npos) << refused.output;
        EXPECT_NE(run(registered).status, 0) << "registered";
    }

    // It runs as the activator starts it (-Embedding, in any case) and on a
    // plain word, and ends on SIGTERM. A switch counts only as the last
    // word: followed by another, it registers nothing.
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    ::setenv("VEMO_LOG_DIR", folder_.c_str(), 1);
    // A server started for a client that never comes ends by itself once an
    // activation's wait for a start has passed: kept at its full bound, not
    // 300 ms, so that the server still runs when it is asked.
    const ProgramRun bound = run(program("platform/registry", "vemo-reg")
        + " set 'HKCU\\SOFTWARE\\Tessovar\\Vemo\\Remote' ServerStartTimeout dword 30000");
    ASSERT_EQ(bound.status, 0) << bound.output;
    const std::vector<std::vector<std::string>> lines = {{"-Embedding"}, {"/embedding"}, {"word"}, {"/RegServer", "x"},
        {"--register", "x"}};
    for (const auto& words : lines) {
        SCOPED_TRACE(words.front() + (words.size() > 1 ? " " + words.back() : ""));
        std::vector<std::string> arguments = words;
        arguments.insert(arguments.begin(), server);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, server.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool answers = false;
        while (!(answers = run(server + " --status").status == 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(answers) << "the server did not start";
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(run(registered).status, 0) << "registered";
    }
    ::unsetenv("VEMO_TIME_SCALE");
    ::unsetenv("VEMO_LOG_DIR");
}

// pimo answers --version like every program and carries it in its binary;
// --help alone prints its usage; any other first word (unknown options,
// --help with more words) is its command-line refusal -300, status 212,
// with a pointer to the usage rather than the usage itself.
TEST_F(CommandLineTest, PimoAnswersVersionAndHelpAndRefusesEveryOtherFirstWord)
{
    ::setenv("VEMO_LOG_DIR", folder_.c_str(), 1);
    const std::string pimo = program("pimo/frontend", "pimo");
    const ProgramRun version = run(pimo + " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, "pimo " VEMO_EXPECTED_VERSION "\n");
    const auto section = folder_ / "version-section";
    const ProgramRun dumped = run("objcopy -O binary --only-section=.vemo.version " + pimo + " " + section.string());
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    std::ifstream in(section, std::ios::binary);
    EXPECT_TRUE(holdsVersion(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())));
    const ProgramRun help = run(pimo + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: pimo -LITE KEYWORD PORT", 0), 0u) << help.output;
    for (const char* part : {"\n  CEFS_CONV_DL_BRT PORT \"PLAIN_INI\" \"SCRIPT\" \"CEFS_IMAGE\" \"PARTITION_FILE\"\n",
             "\n   -300     212  Bad first parameter: should be -NOGUI (the first word is not\n",
             "\n   -413      99  Error during Python executing\n"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part << " in:\n" << help.output;
    }
    for (const char* arguments : {" --help -LITE", " --frobnicate", " --version x"}) {
        const ProgramRun refused = run(pimo + arguments);
        EXPECT_EQ(refused.status, 212) << arguments << ": " << refused.output;
        EXPECT_EQ(refused.output,
            "pimo: exit code -300 (Bad first parameter: should be -NOGUI)\nRun pimo --help for the keywords.\n")
            << arguments;
    }
    ::unsetenv("VEMO_LOG_DIR");
}

// A program that succeeds without output of its own says what it did in
// one line; the set-up script refuses what it does not know as the
// programs do.
TEST_F(CommandLineTest, ASuccessSaysWhatWasDoneInOneLine)
{
    const std::string module = (binaries_ / "port" / "cresh.so").string();
    const struct {
        std::string command;
        std::string line; // the whole output
    } cases[] = {
        {program("com", "vemo-regsvr") + " " + module, "vemo-regsvr: registered " + module + "\n"},
        {program("com", "vemo-regsvr") + " -u " + module, "vemo-regsvr: unregistered " + module + "\n"},
        {program("platform/registry", "vemo-reg") + " set 'HKCU\\Software\\Vemo\\Test' Count dword 7",
            "vemo-reg: set in HKEY_CURRENT_USER\\Software\\Vemo\\Test: \"Count\"=dword:00000007\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.command);
        EXPECT_EQ(result.status, 0) << c.command << ": " << result.output;
        EXPECT_EQ(result.output, c.line) << c.command;
    }

    const std::string deps = std::string("bash ") + VEMO_SOURCE_DIR + "/scripts/deps.sh";
    const ProgramRun help = run(deps + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: deps.sh", 0), 0u) << help.output;
    for (const char* word : {"--frobnicate", "extra"}) {
        const ProgramRun refused = run(deps + " " + word);
        EXPECT_EQ(refused.status, 2) << word << ": " << refused.output;
        EXPECT_EQ(refused.output.rfind("deps.sh: ", 0), 0u) << refused.output;
        EXPECT_NE(refused.output.find(word), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("usage: deps.sh"), std::string::npos) << refused.output;
    }
}

// The set-up leaves the server ending after its last client: the main
// program switches the automatic shutdown off for its run and puts back
// what it found (0 when nothing was there), so the set-up writes it; a
// site's own value is kept.
TEST_F(CommandLineTest, AfterTheSetUpAndARunOfTheMainProgramTheServerStillEndsByItself)
{
    ::setenv("VEMO_LOG_DIR", folder_.c_str(), 1);
    const std::string reg = program("platform/registry", "vemo-reg");
    const std::string query = reg + " query 'HKLM\\SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server' 'Auto Server Shutdown'";
    const std::string setUp = program("server", "vemo-register") + " " + binaries_.string();
    ASSERT_EQ(run(setUp).status, 0);
    // A run refused by its keyword sets the run's options and restores them.
    const ProgramRun pimo = run(program("pimo/frontend", "pimo") + " -LITE NO_SUCH_KEYWORD COM1");
    EXPECT_NE(pimo.status, 0) << pimo.output;
    EXPECT_EQ(run(query).output, "1\n");

    ASSERT_EQ(run(reg + " set 'HKLM\\SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server' 'Auto Server Shutdown' dword 0").status, 0);
    ASSERT_EQ(run(setUp).status, 0);
    EXPECT_EQ(run(query).output, "0\n") << "the site's value was replaced";
    ::unsetenv("VEMO_LOG_DIR");
}

// vemo-phones as a script reads it: a header, tab-separated fields, port
// states in words. Run again at once, it reaches the next server while the
// one its first run started is ending.
TEST_F(CommandLineTest, VemoPhonesListsThePortsInLinesAScriptSplits)
{
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    ::setenv("VEMO_LOG_DIR", folder_.c_str(), 1);
    const ProgramRun registered = run(program("server", "vemo-register") + " " + binaries_.string());
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_EQ(registered.output.rfind("vemo-register: registered ", 0), 0u) << registered.output;
    EXPECT_EQ(registered.output.find('\n'), registered.output.size() - 1) << "one line:\n" << registered.output;
    const ProgramRun set = run(program("platform/registry", "vemo-reg")
        + " set 'HKLM\\SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig\\Ports' COM97 dword 0");
    ASSERT_EQ(set.status, 0) << set.output;
    // Activation waits for a server's start, and for the end of one that
    // is stopping, its own full bound: the time scale would make it 300 ms,
    // less than a loaded machine needs.
    const ProgramRun bound = run(program("platform/registry", "vemo-reg")
        + " set 'HKCU\\SOFTWARE\\Tessovar\\Vemo\\Remote' ServerStartTimeout dword 30000");
    ASSERT_EQ(bound.status, 0) << bound.output;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProgramRun listed = run(program("agents/config", "vemo-phones"));
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_EQ(listed.output,
            "PORT\tID\tNAME\tSTATE\tLABEL\n"
            "port\t10000\tCOM97\twaiting\t-\n"
            "PHONE\tPORT ID\tESN\tMODEL\tVERSION DIRECTORY\n");
    }
    // The server ends by itself after its last client; the folders go after it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (run(program("server", "vemo-server") + " --status").status == 0
        && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ::unsetenv("VEMO_TIME_SCALE");
    ::unsetenv("VEMO_LOG_DIR");
}

TEST_F(CommandLineTest, PhonesimRefusesAFolderAsItsNvStore)
{
    const ProgramRun result = run(program("sim", "vemo-phonesim") + " --no-control --nv " + folder_.string());
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_EQ(result.output.rfind("vemo-phonesim: ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("is a folder"), std::string::npos) << result.output;
}

} // namespace
} // namespace vemo
