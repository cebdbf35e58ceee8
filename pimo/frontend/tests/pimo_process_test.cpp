// The main program as a process without a display: refused command lines
// with their exit statuses, standard-error lines and registry values (read
// back through vemo-reg); the instance table across processes, read from
// outside through the block's file with Python's struct, with slots held
// by helper processes; the close a signal asks for; a forced end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pimo/frontend/tests/private_session.h"

extern char** environ;

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 20s;
// What a refused command line says after its code.
constexpr const char* kHelpLine = "Run pimo --help for the keywords.";
constexpr const char* kServerKey = "HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";
// The server's registration: the program that activation starts.
constexpr const char* kServerProgramKey =
    "HKLM\\SOFTWARE\\Classes\\CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32";

// A started process with pipes on its standard input, output and error.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child()
    {
        closeInput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(out_);
        ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
    void closeInput()
    {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
    }
    // The next line of its output; empty when none came within the bound.
    std::string readLine()
    {
        const auto deadline = Clock::now() + kBound;
        for (;;) {
            if (const auto end = output_.find('\n'); end != std::string::npos) {
                std::string line = output_.substr(0, end);
                output_.erase(0, end + 1);
                return line;
            }
            if (!readSome(out_, output_, deadline)) {
                return {};
            }
        }
    }
    std::string ask(const std::string& command)
    {
        send(command);
        return readLine();
    }
    // Reads both outputs to their end and waits for the exit: the exit
    // status, or -1 when it did not end within the bound (it is killed
    // then) or ended by a signal.
    int finish()
    {
        const auto deadline = Clock::now() + kBound;
        while (readSome(out_, output_, deadline)) { }
        while (readSome(err_, errors_, deadline)) { }
        if (Clock::now() >= deadline && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
            status_ = -1;
        }
        return wait();
    }
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    static bool readSome(int fd, std::string& into, Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    int wait()
    {
        if (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) != pid_) {
                status_ = -1;
            } else {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return *status_;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string output_, errors_;
    std::optional<int> status_;
};

struct Slot {
    int number = 0, port = 0, window = 0;
    bool operator==(const Slot&) const = default;
};

class PimoProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("VEMO_TEST_PYTHON")) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
        folder_ = makePrivateSession("vemo-pimo-");
        // The runs start in the session folder, which holds the inputs
        // their command lines name: a run refuses one it cannot read
        // before anything else.
        for (const char* name : {"a", "b", "a.ini", "b.py", "i.cefs", "p.bin"}) {
            std::ofstream(folder_ / name) << "x";
        }
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        // A run starts only where the server is registered; the program
        // named is not there, so no server runs here and each connection
        // fails, as it did before.
        int status = 0;
        shell(std::string(VEMO_REG) + " set '" + kServerProgramKey + "' '' sz '" + (folder_ / "no-server").string()
                + "' >/dev/null",
            &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override
    {
        if (!previousFolder_.empty()) {
            std::filesystem::current_path(previousFolder_);
        }
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    static std::string shell(const std::string& command, int* status = nullptr)
    {
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            return output;
        }
        char buffer[4096];
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, count);
        }
        const int result = ::pclose(pipe);
        if (status) {
            *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
        }
        return output;
    }

    // The four slots as Python reads them from the block's file; empty when
    // the block is gone.
    std::vector<Slot> slots() const
    {
        const std::string text = shell(std::string(std::getenv("VEMO_TEST_PYTHON")) + " " READ_INSTANCE_TABLE " "
            + (folder_ / "runtime").string());
        std::vector<Slot> result;
        if (text == "absent\n") {
            return result;
        }
        std::istringstream lines(text);
        Slot slot;
        while (lines >> slot.number >> slot.port >> slot.window) {
            result.push_back(slot);
        }
        EXPECT_EQ(result.size(), 4u) << text;
        return result;
    }

    // The two server values, read back through vemo-reg in one run; nullopt
    // for an absent one.
    struct ServerValues {
        std::optional<int> autoShutdown, splash;
        bool operator==(const ServerValues&) const = default;
    };
    static ServerValues serverValues()
    {
        const std::string text = shell(std::string(VEMO_REG) + " query '" + kServerKey + "' 2>/dev/null");
        ServerValues values;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto type = line.find("    REG_DWORD    ");
            if (type == std::string::npos) {
                continue;
            }
            const std::string name = line.substr(4, type - 4);
            const int value = std::stoi(line.substr(type + 17));
            (name == "Auto Server Shutdown" ? values.autoShutdown : values.splash) = value;
        }
        return values;
    }
    // Replaces the server key with one holding the given values (none: no key).
    static void setServerValues(const ServerValues& values)
    {
        shell(std::string(VEMO_REG) + " delete '" + kServerKey + "' >/dev/null 2>&1");
        if (!values.autoShutdown && !values.splash) {
            return;
        }
        std::string text = "Vemo Settings 1\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server]\n";
        char line[64];
        if (values.autoShutdown) {
            std::snprintf(line, sizeof line, "\"Auto Server Shutdown\"=dword:%08x\n", *values.autoShutdown);
            text += line;
        }
        if (values.splash) {
            std::snprintf(line, sizeof line, "\"SuppressSplashScreen\"=dword:%08x\n", *values.splash);
            text += line;
        }
        int status = 0;
        shell("printf '%s' '" + text + "' | " + VEMO_REG + " import - >/dev/null", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(serverValues(), values);
    }

    // Both hives as text, volatile keys marked.
    static std::string store()
    {
        return shell(std::string(VEMO_REG) + " export HKLM 2>&1; " + VEMO_REG + " export HKCU 2>&1");
    }

    std::string logs() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "logs")) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // Waits until `done` holds, checking after short pauses, within the bound.
    static bool eventually(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + kBound;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    static std::vector<std::string> pimo(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), PIMO_PROGRAM);
        return arguments;
    }
    static std::string lastLine(const std::string& text) { return lastLines(text, 1); }
    // The last `count` lines, joined by line breaks.
    static std::string lastLines(const std::string& text, int count)
    {
        std::string trimmed = text;
        while (!trimmed.empty() && trimmed.back() == '\n') {
            trimmed.pop_back();
        }
        auto start = trimmed.size();
        for (int line = 0; line < count && start != std::string::npos; ++line) {
            start = start == 0 ? std::string::npos : trimmed.rfind('\n', start - 1);
        }
        return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
    }

    static int count(const std::string& text, const std::string& part)
    {
        int found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    }

    std::filesystem::path folder_;
    std::filesystem::path previousFolder_;
};

// Each refused form ends with its status and line, shows nothing, never
// names the SPC, and leaves the server values as they were: untouched by a
// refused first word, set and put back by a refused keyword or port.
TEST_F(PimoProcessTest, RefusedCommandLinesEndWithTheirCodeAndRestoreTheServerValues)
{
    const struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* line;
        bool setsValues;
    } cases[] = {
        {{}, 212, "pimo: exit code -300 (Bad first parameter: should be -NOGUI)", false},
        {{"-NOGUI", "CONV_DL", "COM3", "a", "b"}, 212, "pimo: exit code -300 (Bad first parameter: should be -NOGUI)",
            false},
        {{"--help", "-LITE"}, 212, "pimo: exit code -300 (Bad first parameter: should be -NOGUI)", false},
        {{"-lite", "CEFS_DL", "COM3", "a", "b", "-SPC", "secret-spc-4711"}, 212,
            "pimo: exit code -300 (Bad first parameter: should be -NOGUI)", false},
        {{"-LITE", "FROB", "3"}, 211, "pimo: exit code -301 (Bad function: available CONV_DL, COMPLETE_DL, UPLOAD)",
            true},
        {{"-LITE", "CONV_DL", "3", "a", "b"}, 210,
            "pimo: exit code -302 (Bad communication port: available COM1, COM2 ...)", true},
        {{"-LITE", "CEFS_DL", "COM0", "a", "b", "-SPC", "secret-spc-4711"}, 210,
            "pimo: exit code -302 (Bad communication port: available COM1, COM2 ...)", true},
    };
    for (const bool presentBefore : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((presentBefore ? "values 1 and 0 before: " : "no values before: ") + std::string(c.line)
                + " for " + std::to_string(c.arguments.size()) + " arguments");
            const ServerValues before = presentBefore ? ServerValues{1, 0} : ServerValues{};
            setServerValues(before);
            Child run(pimo(c.arguments));
            EXPECT_EQ(run.finish(), c.status) << run.errors();
            EXPECT_EQ(lastLines(run.errors(), 2), std::string(c.line) + "\n" + kHelpLine) << run.errors();
            EXPECT_EQ(run.output(), "");
            EXPECT_EQ(run.errors().find("secret-spc"), std::string::npos) << run.errors();
            const ServerValues after = presentBefore || !c.setsValues ? before : ServerValues{0, std::nullopt};
            EXPECT_EQ(serverValues(), after);
            EXPECT_TRUE(slots().empty()) << "the slot outlived the process";
        }
    }
    EXPECT_EQ(logs().find("secret-spc"), std::string::npos) << "the SPC reached a module log";
}

// In a store where the server is not registered a run says so before it
// writes anything, and ends as a run that reaches no server; the command
// line is judged first, so a refused one, and an input it names that
// cannot be read, keep their codes as in any store.
TEST_F(PimoProcessTest, WithoutTheServerARunSaysSoAndLeavesTheStoreAsItWas)
{
    shell(std::string(VEMO_REG) + " delete '" + kServerProgramKey + "' >/dev/null 2>&1");
    const std::string before = store();
    ASSERT_NE(before.find("HKEY_LOCAL_MACHINE\\SOFTWARE"), std::string::npos) << before;
    const struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* said;
    } cases[] = {
        {{"-LITE", "CEFS_DL", "COM1", "i.cefs", "p.bin"}, 12,
            "pimo: the server is not registered (run vemo-register once)\n"
            "pimo: exit code -500 (Vemo server connection: FAIL)\n"},
        {{"-LITE", "FROB"}, 211,
            "pimo: exit code -301 (Bad function: available CONV_DL, COMPLETE_DL, UPLOAD)\n"
            "Run pimo --help for the keywords.\n"},
        {{"-LITE", "CONV_DL", "3", "a", "b"}, 210,
            "pimo: exit code -302 (Bad communication port: available COM1, COM2 ...)\n"
            "Run pimo --help for the keywords.\n"},
        {{"-NOGUI", "CEFS_DL", "COM1", "i.cefs", "p.bin"}, 212,
            "pimo: exit code -300 (Bad first parameter: should be -NOGUI)\n"
            "Run pimo --help for the keywords.\n"},
        {{"-LITE", "CEFS_DL", "COM1", "none.cefs", "p.bin"}, 208,
            "Cannot read the CEFS image \"none.cefs\": No such file or directory\n"
            "pimo: exit code -560 (Error during CEFS download)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        Child run(pimo(c.arguments));
        EXPECT_EQ(run.finish(), c.status) << run.errors();
        EXPECT_EQ(run.errors(), c.said);
        EXPECT_EQ(run.output(), "");
        EXPECT_EQ(store(), before);
        EXPECT_TRUE(slots().empty());
    }
}

// SIGTERM and SIGINT end an accepted run as closing its window would: the
// server values set for the run are put back, the slot is freed. No server
// runs here, so the run's connection fails; a signal that comes before
// that, as one after it (or the run's own end), ends the run with the
// connection's -501: the run's first step not carried out.
TEST_F(PimoProcessTest, ASignalClosesTheRunAndPutsTheServerValuesBack)
{
    int runs = 0;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ++runs;
        setServerValues({1, 0});
        Child run(pimo({"-LITE", "CEFS_DL", "COM5", "i.cefs", "p.bin", "-SPC", "secret-spc-4711", "-LIST"}));
        ASSERT_TRUE(eventually([&] { return count(logs(), "Command line accepted: CEFS_DL on port 5") == runs; }))
            << logs();
        const std::vector<Slot> held = slots();
        if (!held.empty()) { // the run has not ended by itself yet
            EXPECT_EQ(serverValues(), (ServerValues{0, 1})) << "not set for the run";
            EXPECT_EQ(held[0], (Slot{1, 0, run.pid()}));
        }
        ::kill(run.pid(), signal);
        EXPECT_EQ(run.finish(), 11) << run.errors();
        EXPECT_EQ(lastLine(run.errors()), "pimo: exit code -501 (Phone connection status: FAIL)");
        EXPECT_EQ(serverValues(), (ServerValues{1, 0})) << "not put back";
        EXPECT_TRUE(slots().empty());
    }
    EXPECT_EQ(logs().find("secret-spc"), std::string::npos) << "the SPC reached a module log";
}

// With a display the main window's loop is Qt's: a refusal and a signal
// end the run through it alike.
TEST_F(PimoProcessTest, WithADisplayQtsLoopEndsTheRunAlike)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VEMO_OFFSCREEN_DISPLAY", "1", 1);
    Child refused(pimo({"-LITE", "FROB"}));
    EXPECT_EQ(refused.finish(), 211) << refused.errors();
    EXPECT_EQ(lastLines(refused.errors(), 2),
        std::string("pimo: exit code -301 (Bad function: available CONV_DL, COMPLETE_DL, UPLOAD)\n") + kHelpLine);
    Child run(pimo({"-LITE", "UPLOAD", "COM2", "a", "b", "c"}));
    ASSERT_TRUE(eventually([&] { return count(logs(), "Command line accepted: UPLOAD on port 2") == 1; })) << logs();
    ::kill(run.pid(), SIGTERM);
    // The connection's code whether the signal came before the connection
    // failed or after (the window, made first, may delay the close).
    EXPECT_EQ(run.finish(), 11) << run.errors();
    EXPECT_EQ(lastLine(run.errors()), "pimo: exit code -501 (Phone connection status: FAIL)");
    EXPECT_TRUE(slots().empty());
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("VEMO_OFFSCREEN_DISPLAY");
}

// A Qt platform that shows nobody anything is no display: a failed run
// under it ends by itself with its code and its lines on standard output,
// as without a display (a window would wait for a user for ever).
TEST_F(PimoProcessTest, AnOffscreenPlatformCountsAsNoDisplay)
{
    for (const char* platform : {"offscreen", "minimal"}) {
        SCOPED_TRACE(platform);
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        Child run(pimo({"-LITE", "UPLOAD", "COM2", "a", "b", "c"}));
        EXPECT_EQ(run.finish(), 11) << run.errors();
        EXPECT_EQ(run.output(), "Phone connection status: no phone\n");
        // The port is in no port map here: named on standard error with
        // the commands that add it, each whole on a line of its own.
        EXPECT_NE(run.errors().find(
                      "pimo: COM2 is not in the port map (vemo-ports list shows it); add its device, then serve it:\n"
                      "vemo-ports register /dev/DEVICE 2\n"
                      "vemo-reg set 'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports' COM2 dword 0\n"),
            std::string::npos)
            << run.errors();
        EXPECT_EQ(lastLine(run.errors()), "pimo: exit code -501 (Phone connection status: FAIL)");
        EXPECT_TRUE(slots().empty());
    }
    ::unsetenv("QT_QPA_PLATFORM");
}

// Four copies at most, numbered lowest free first; a fifth changes nothing,
// runs nothing and fails; a killed copy's slot stays held while others run;
// the block goes with the last copy.
TEST_F(PimoProcessTest, TheInstanceTableAcrossProcesses)
{
    std::vector<std::unique_ptr<Child>> holders;
    for (int number = 1; number <= 4; ++number) {
        holders.push_back(std::make_unique<Child>(std::vector<std::string>{PIMO_SLOT_HOLDER}));
        ASSERT_EQ(holders.back()->readLine(), "number " + std::to_string(number));
        const std::string message = holders.back()->ask("register");
        EXPECT_GE(std::atoi(message.c_str()), 0xC000) << message;
    }
    std::vector<Slot> expected;
    for (int number = 1; number <= 4; ++number) {
        expected.push_back({number, 0, holders[number - 1]->pid()});
    }
    EXPECT_EQ(slots(), expected);

    // A fifth copy, with a line it would otherwise accept, and with one it
    // would refuse: no slot changes, no server value is touched.
    setServerValues({});
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string>{"-LITE", "CONV_DL", "COM3", "a.ini", "b.py"},
            std::vector<std::string>{"-LITE", "FROB"}}) {
        Child fifth(pimo(arguments));
        EXPECT_EQ(fifth.finish(), 56) << fifth.errors();
        EXPECT_NE(fifth.errors().find("Pimo FU: To many instances\n"), std::string::npos) << fifth.errors();
        EXPECT_EQ(lastLine(fifth.errors()), "pimo: exit code -200 (Error during KOR startup)");
        EXPECT_EQ(slots(), expected);
        EXPECT_EQ(serverValues(), ServerValues{}) << "the fifth copy ran its start-up";
    }

    // The sync message reaches the copies: no handler, so the answer is 0.
    EXPECT_EQ(holders[0]->ask("self"), "0");
    EXPECT_EQ(holders[0]->ask("others"), "1");
    EXPECT_EQ(holders[0]->ask("lowest"), "1");
    EXPECT_EQ(holders[2]->ask("lowest"), "0");

    // Ports: the same port in two slots is a conflict for both, until one
    // writes 0; port 0 twice is none.
    EXPECT_EQ(holders[0]->ask("twice"), "0");
    EXPECT_EQ(holders[0]->ask("port 5"), "ok");
    EXPECT_EQ(holders[1]->ask("port 5"), "ok");
    EXPECT_EQ(holders[0]->ask("twice"), "1");
    EXPECT_EQ(holders[1]->ask("twice"), "1");
    EXPECT_EQ(holders[2]->ask("slotport 1"), "5");
    EXPECT_EQ(holders[1]->ask("slotport -1"), "5");
    EXPECT_EQ(holders[2]->ask("slotport 9"), "0");
    EXPECT_EQ(holders[3]->ask("remove 4 5 6 0"), "4 6 ");
    EXPECT_EQ(holders[1]->ask("port 0"), "ok");
    EXPECT_EQ(holders[0]->ask("twice"), "0");
    EXPECT_EQ(holders[1]->ask("twice"), "0");
    EXPECT_EQ(slots()[0], (Slot{1, 5, holders[0]->pid()}));

    // Copy 2 ends: the next copy is number 2 again, here the program itself.
    holders[1]->closeInput();
    EXPECT_EQ(holders[1]->finish(), 0);
    EXPECT_EQ(slots()[1], (Slot{0, 0, 0}));
    {
        Child second(pimo({"-LITE", "UPLOAD", "COM2", "a", "b", "c"}));
        ASSERT_TRUE(eventually([&] { return slots()[1] == Slot{2, 0, second.pid()}; }));
        ::kill(second.pid(), SIGTERM);
        const int status = second.finish();
        EXPECT_TRUE(status == 0 || status == 11) << second.errors(); // its connection fails: no server here
        EXPECT_EQ(slots()[1], (Slot{0, 0, 0}));
    }

    // A killed copy keeps its slot while others run.
    ::kill(holders[2]->pid(), SIGKILL);
    EXPECT_EQ(holders[2]->finish(), -1);
    EXPECT_EQ(slots()[2], (Slot{3, 0, holders[2]->pid()}));
    Child next({PIMO_SLOT_HOLDER});
    EXPECT_EQ(next.readLine(), "number 2");

    // After the last copy the block is gone; the next copy is a first copy.
    next.closeInput();
    EXPECT_EQ(next.finish(), 0);
    for (const int index : {0, 3}) {
        holders[index]->closeInput();
        EXPECT_EQ(holders[index]->finish(), 0);
    }
    EXPECT_TRUE(slots().empty());
    Child first({PIMO_SLOT_HOLDER});
    EXPECT_EQ(first.readLine(), "number 1");
}

// A forced end of the start-up (a module that cannot be added, modules
// that do not start) exits with its code and frees its slot first, so the
// other copies do not see it held; it touches no server value.
TEST_F(PimoProcessTest, AForcedEndFreesItsSlot)
{
    const struct Case {
        const char* fail;
        int status;
        const char* line;
    } cases[] = {
        {"add PIMO_DLG", 36, "pimo: exit code -220 (Error during PIMO_DLG module load)"},
        {"add PIMO_DLL", 41, "pimo: exit code -215 (Error during PIMO_DOWN module load)"},
        {"start", 56, "pimo: exit code -200 (Error during KOR startup)"},
    };
    Child holder({PIMO_SLOT_HOLDER});
    ASSERT_EQ(holder.readLine(), "number 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        ::setenv("PIMO_TEST_FAIL", c.fail, 1);
        Child forced({PIMO_FORCED_END, "-LITE", "CONV_DL", "COM3", "a", "b"});
        EXPECT_EQ(forced.finish(), c.status) << forced.errors();
        EXPECT_EQ(lastLine(forced.errors()), c.line);
        const std::vector<Slot> left = slots();
        ASSERT_EQ(left.size(), 4u);
        EXPECT_EQ(left[0], (Slot{1, 0, 0}));
        EXPECT_EQ(left[1], (Slot{0, 0, 0})) << "the forced end left its slot claimed";
        EXPECT_EQ(serverValues(), ServerValues{});
    }
    ::unsetenv("PIMO_TEST_FAIL");
    Child next({PIMO_SLOT_HOLDER});
    EXPECT_EQ(next.readLine(), "number 2");
}

// A module whose close outlasts its Terminate wait (here the dialog
// module's, on the tests' short time scale) still ends before the process
// does: what it writes at its close arrives, the server values it puts back
// are back, and the run ends with its own code.
TEST_F(PimoProcessTest, AModuleThatClosesSlowlyStillEndsBeforeTheProcess)
{
    setServerValues({1, 0});
    ::setenv("PIMO_TEST_FAIL", "slow close", 1);
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    Child run({PIMO_FORCED_END, "-LITE", "FROB", "COM3"});
    EXPECT_EQ(run.finish(), 211) << run.errors();
    ::unsetenv("VEMO_TIME_SCALE");
    ::unsetenv("PIMO_TEST_FAIL");
    EXPECT_EQ(run.output(), "dialog closed\n");
    EXPECT_EQ(lastLines(run.errors(), 2),
        std::string("pimo: exit code -301 (Bad function: available CONV_DL, COMPLETE_DL, UPLOAD)\n") + kHelpLine);
    EXPECT_EQ(serverValues(), (ServerValues{1, 0})) << "not put back";
    EXPECT_TRUE(slots().empty());
}

} // namespace
} // namespace vemo::pimo
