/*
 * Runs the vemo-reg tool (the VEMO_REG path) as a child process against the fixture's store and
 * checks its exit status, standard output and standard error. tool writes the given input to a
 * file, spawns the tool with its standard streams bound to files under root_, waits for it and
 * reads both output files back into a ToolRun. Tests change what the tool sees by setting
 * VEMO_REGISTRY_DIR and VEMO_RUNTIME_DIR before calling tool, and useSecondStore moves this
 * process and the tool to an empty store so an import can be compared with the export it came
 * from. The cases cover an export and import round trip, refused input, listing and deleting,
 * persist, a store reached through links, and links that must be refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"

// Passed to posix_spawn so the child gets the environment as this process last set it, including
// the VEMO_* variables the tests change.
extern char** environ;

namespace vemo::platform {
namespace {

struct ToolRun {
    // Stays -1 when the spawn fails or the child ends other than by exiting, such as by a signal.
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VemoRegTest : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        shareStoreWithChildProcesses();
    }

    ToolRun tool(std::vector<std::string> arguments, const std::string& input = "")
    {
        // The same three files serve every call; O_TRUNC below empties the outputs, so a ToolRun
        // holds only its own run's text.
        const auto out = root_ / "out.txt", err = root_ / "err.txt", in = root_ / "in.txt";
        std::ofstream(in) << input;
        // The tool's path becomes argv[0]; argument.data() gives the mutable char* that
        // posix_spawn's argv needs, pointing into arguments, which lives until the function
        // returns.
        arguments.insert(arguments.begin(), VEMO_REG);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 0, 1 and 2 are opened in the child before the tool starts, so its standard
        // input reads the input file.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ToolRun run;
        if (posix_spawn(&pid, VEMO_REG, &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            // Waiting for the child first means both output files are complete when they are read.
            waitpid(pid, &status, 0);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = slurp(out);
        run.err = slurp(err);
        return run;
    }

    // Points this process and the tool at a second, empty store.
    void useSecondStore()
    {
        hives_ = root_ / "hives2";
        runtime_ = root_ / "run2";
        setenv("VEMO_RUNTIME_DIR", runtime_.c_str(), 1);
        shareStoreWithChildProcesses();
        reopenStore();
    }
};

TEST_F(VemoRegTest, ExportImportIntoANewHiveExportGivesTheSameText)
{
    const std::string server = "HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";
    // Covers a dword written as 0x2, the default value (empty NAME), quotes and a backslash in a
    // string, a multi_sz of two items, binary pairs, an expand_sz, and --volatile placed before
    // the command.
    for (auto& arguments : std::vector<std::vector<std::string>>{
             {"set", server, "Auto Server Shutdown", "dword", "1"},
             {"set", server, "", "sz", "default text with \"quotes\" and \\ backslash"},
             {"set", server + "\\PortConfig\\Port Labels", "COM7", "sz", "Phone on COM7"},
             {"set", server + "\\PortConfig\\Ports", "COM7", "dword", "0"},
             {"set", "HKLM\\SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER", "trace_level_COM7", "dword", "0x2"},
             {"set", "HKLM\\SOFTWARE\\Tessovar\\Multi", "list", "multi_sz", "COM1", "COM2"},
             {"set", "HKLM\\SOFTWARE\\Tessovar\\Multi", "blob", "binary", "00,01,ff"},
             {"set", "HKLM\\SOFTWARE\\Tessovar\\Multi", "path", "expand_sz", "%HOME%\\vemo"},
             {"--volatile", "add", "HKLM\\SOFTWARE\\Tessovar\\Run\\Now"},
         }) {
        auto run = tool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // Values a plain form cannot carry travel too.
    {
        UniqueHKey key;
        // Written in-process because the tool's set always adds a terminator; these six bytes have
        // none, so export must show them as hex(1).
        ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Multi", key.put()), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key.get(), "raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("no end"), 6),
            ERROR_SUCCESS);
    }

    const auto first = root_ / "first.txt";
    // The lowercase and mixed-case path still finds the tree, and the text shows the stored names
    // under the full root name.
    auto exported = tool({"export", "hklm\\software\\TESSOVAR", first.string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string text = slurp(first);
    // Only Run\Now was added with --volatile, yet Run is listed as volatile: the missing parents
    // made on the way are volatile too.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Run] volatile\n"), std::string::npos) << text;
    // The value set as 0x2 is written back as eight hexadecimal digits.
    EXPECT_NE(text.find("\"trace_level_COM7\"=dword:00000002\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"raw\"=hex(1):6e,6f,20,65,6e,64\n"), std::string::npos) << text;

    // Importing the file into the empty store and exporting again must give the same text byte for
    // byte.
    useSecondStore();
    auto imported = tool({"import", first.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    auto again = tool({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, text);

    // The lowercase name "com7" finds the value COM7, and query prints the data alone.
    auto query = tool({"query", server + "\\PortConfig\\Port Labels", "com7"});
    EXPECT_EQ(query.out, "Phone on COM7\n");
    // A multi_sz prints one item per line.
    EXPECT_EQ(tool({"query", "HKLM\\SOFTWARE\\Tessovar\\Multi", "list"}).out, "COM1\nCOM2\n");
}

TEST_F(VemoRegTest, BadInputIsRefusedAndWritesNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        const char* message;
    } cases[] = {
        {{"set", "HKLM\\SOFTWARE\\X", "n", "dword", "12abc"}, "", "a dword needs one number"},
        {{"set", "HKLM\\SOFTWARE\\X", "n", "dword", "4294967296"}, "", "a dword needs one number"},
        {{"set", "HKLM\\SOFTWARE\\X", "n", "binary", "0g"}, "", "binary data"},
        {{"set", "HKLM\\SOFTWARE\\X", "n", "float", "1"}, "", "unknown type float"},
        {{"set", "HKEY_USERS\\X", "n", "dword", "1"}, "", "KEY must start with"},
        {{"query", "HKLM\\SOFTWARE\\Missing"}, "", "no such key"},
        {{"import", "-"}, "Vemo Settings 1\n[HKLM\\SOFTWARE\\X]\n\"a\"=dword:1\n\"b\"=dword:zz\n", "-:4:"},
        // The second key cannot be made: the whole import rolls back.
        {{"import", "-"},
            "Vemo Settings 1\n[HKLM\\SOFTWARE\\X] volatile\n\"a\"=dword:1\n[HKLM\\SOFTWARE\\X\\Lasting]\n",
            "a key under a volatile key must be volatile"},
    };
    for (auto& c : cases) {
        auto run = tool(c.arguments, c.input);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    UniqueHKey key;
    // None of the cases left SOFTWARE\X behind, the failing imports included.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
    // An unknown command ends in the command-line parser with status 2, not the tool's failure
    // status 1.
    EXPECT_EQ(tool({"frobnicate", "HKLM"}).status, 2);
}

TEST_F(VemoRegTest, ListAndDelete)
{
    // Each change says what it did in one line.
    const auto set = tool({"set", "HKCU\\Software\\Tessovar\\Orvel\\ServerMRU\\", "Server1", "sz", "bench-pc"});
    ASSERT_EQ(set.status, 0) << set.err;
    // The trailing backslash given on the command line stays in the reported key name.
    EXPECT_EQ(set.out,
        "vemo-reg: set in HKEY_CURRENT_USER\\Software\\Tessovar\\Orvel\\ServerMRU\\: "
        "\"Server1\"=\"bench-pc\"\n");
    const auto add = tool({"add", "HKCU\\Software\\Tessovar\\Orvel\\Other"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "vemo-reg: made HKEY_CURRENT_USER\\Software\\Tessovar\\Orvel\\Other\n");
    auto list = tool({"list", "HKCU\\Software\\Tessovar"});
    // Each level below the listed key is indented two spaces more, and values sit two spaces under
    // their key in the text form export uses.
    EXPECT_EQ(list.out,
        "HKEY_CURRENT_USER\\Software\\Tessovar\n"
        "  Orvel\n"
        "    Other\n"
        "    ServerMRU\n"
        "      \"Server1\"=\"bench-pc\"\n");
    // The lowercase name deletes Server1, and the message repeats the name as it was given.
    const auto deleted = tool({"delete", "HKCU\\Software\\Tessovar\\Orvel\\ServerMRU", "server1"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out,
        "vemo-reg: deleted \"server1\" in HKEY_CURRENT_USER\\Software\\Tessovar\\Orvel\\ServerMRU\n");
    // Without NAME the key goes with everything under it; Tessovar is left with no subkeys.
    EXPECT_EQ(tool({"delete", "HKCU\\Software\\Tessovar\\Orvel"}).status, 0);
    EXPECT_EQ(tool({"list", "HKCU\\Software\\Tessovar"}).out, "HKEY_CURRENT_USER\\Software\\Tessovar\n");
}

// persist mends what a program made volatile, the key's path and what is
// under it: a line per key it moved, else one that says what holds.
TEST_F(VemoRegTest, PersistSaysWhichKeysWereVolatile)
{
    const std::string server = "HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";
    // SOFTWARE already exists, so the volatile keys begin at Tessovar; both sets make every
    // missing key on their path volatile.
    ASSERT_EQ(tool({"--volatile", "set", server, "Auto Server Shutdown", "dword", "0"}).status, 0);
    ASSERT_EQ(tool({"--volatile", "set", server + "\\PortConfig\\Ports", "COM61", "dword", "0"}).status, 0);
    const auto mended = tool({"persist", server});
    ASSERT_EQ(mended.status, 0) << mended.err;
    std::string expected;
    // One line per moved key, parents before children, down to the deepest key under the one
    // named.
    for (const char* path : {"Tessovar", "Tessovar\\Vemo", "Tessovar\\Vemo\\2.0", "Tessovar\\Vemo\\2.0\\Server",
             "Tessovar\\Vemo\\2.0\\Server\\PortConfig", "Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports"}) {
        expected += std::string("vemo-reg: made HKEY_LOCAL_MACHINE\\SOFTWARE\\") + path
            + " persistent (it was volatile), with its values\n";
    }
    EXPECT_EQ(mended.out, expected);
    EXPECT_EQ(tool({"list", server}).out,
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\n  \"Auto Server Shutdown\"=dword:00000000\n"
        "  PortConfig\n    Ports\n      \"COM61\"=dword:00000000\n");
    // After a restart (a new runtime folder) the site's port is there.
    store_.reset();
    std::filesystem::remove_all(runtime_);
    EXPECT_EQ(tool({"query", server + "\\PortConfig\\Ports", "COM61"}).out, "0\n");
    // Nothing is volatile now, so persist reports that the key holds as it is.
    EXPECT_EQ(tool({"persist", server}).out,
        "vemo-reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server is persistent already\n");
    // A missing key is made persistent and reported as made.
    EXPECT_EQ(tool({"persist", server + "\\New"}).out,
        "vemo-reg: made HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\New\n");
    const auto refused = tool({"persist", "HKLM\\bad\\\\path"});
    EXPECT_EQ(refused.status, 1);
    // The malformed path is reported as it was given, doubled backslash and all.
    EXPECT_EQ(refused.err, "vemo-reg: cannot make HKEY_LOCAL_MACHINE\\bad\\\\path persistent: malformed key path\n");
}

// A store is its folder, however a program reaches it: through a link to
// it, below a linked folder, with ".." after a link or a trailing slash; a
// runtime folder named through a link holds the same volatile keys.
TEST_F(VemoRegTest, AStoreIsItsFolderHoweverItIsReached)
{
    const std::string key = "HKLM\\SOFTWARE\\Reached";
    ASSERT_EQ(tool({"set", key, "Kept", "dword", "7"}).status, 0);
    ASSERT_EQ(tool({"--volatile", "set", key + "\\Session", "Kept", "dword", "8"}).status, 0);
    // Three links: to the hive folder, to root_ above it, and to the runtime folder.
    std::filesystem::create_directory_symlink(hives_, root_ / "hives-link");
    std::filesystem::create_directory_symlink(root_, root_ / "root-link");
    std::filesystem::create_directory_symlink(runtime_, root_ / "run-link");
    // Each pair reaches the same hive and runtime folders by a different route; every one must
    // read both the persistent value 7 and the volatile value 8.
    const struct Case {
        std::filesystem::path hives;
        std::filesystem::path runtime;
    } cases[] = {
        {root_ / "hives-link", runtime_},
        {root_ / "root-link" / "hives", runtime_},
        {root_ / "hives-link" / ".." / "hives", runtime_},
        {root_ / "hives-link/", root_ / "run-link"},
        {hives_, root_ / "root-link" / "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hives.string() + " " + c.runtime.string());
        // The child reads these variables when it starts, so each case sets them before spawning.
        setenv("VEMO_REGISTRY_DIR", c.hives.c_str(), 1);
        setenv("VEMO_RUNTIME_DIR", c.runtime.c_str(), 1);
        const auto read = tool({"query", key, "Kept"});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, "7\n");
        const auto session = tool({"query", key + "\\Session", "Kept"});
        EXPECT_EQ(session.status, 0) << session.err;
        EXPECT_EQ(session.out, "8\n");
    }
    // A new store below a linked folder is made where the link leads.
    setenv("VEMO_REGISTRY_DIR", (root_ / "hives-link" / "sub").c_str(), 1);
    const auto made = tool({"set", key, "Kept", "dword", "9"});
    EXPECT_EQ(made.status, 0) << made.err;
    // The new hive is made in the folder the link leads to, and the link itself is left in place.
    EXPECT_TRUE(std::filesystem::is_regular_file(hives_ / "sub" / "machine.db"));
    EXPECT_TRUE(std::filesystem::is_symlink(root_ / "hives-link")) << "the link was replaced";
}

// What must not be followed is refused, saying which file or folder and
// why, and nothing is written where it leads: a link planted at a file of
// a hive (the hive, SQLite's files beside it, the change mark, the
// volatile keys' file), a runtime folder that a link leads to but that
// others may use.
TEST_F(VemoRegTest, ALinkThatMustNotBeFollowedIsRefusedSayingWhy)
{
    // victim's text must come through every case unchanged, showing nothing was written through a
    // planted link.
    const auto victim = root_ / "victim";
    const std::string notes = "somebody's notes\n";
    std::ofstream(victim) << notes;
    const auto open = root_ / "open";
    std::filesystem::create_directory(open);
    // Mode 0755 lets other users enter this folder, which the last case expects the tool to refuse
    // as a runtime folder.
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const struct Case {
        const char* file; // planted in the hive folder, or (run/...) the runtime folder
        const char* runtimeLink; // the runtime folder given as a link to this folder of root_, or null
        std::string said;
    } cases[] = {
        {"machine.db", nullptr, "machine.db is a symbolic link"},
        {"machine.db-wal", nullptr, "machine.db-wal is a symbolic link"},
        {"machine.changes", nullptr, "machine.changes is a symbolic link"},
        {"run/registry/machine-volatile.db", nullptr, "machine-volatile.db is a symbolic link"},
        {"run/registry/machine-volatile.db-shm", nullptr, "machine-volatile.db-shm is a symbolic link"},
        {nullptr, "open", "which others may use (mode 0755); it must be mode 0700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // A fresh store folder per case, named by its index, so one case's planted link cannot
        // affect the next.
        const auto store = root_ / ("store-" + std::to_string(&c - cases));
        std::filesystem::create_directories(store / "run" / "registry");
        // Both runtime folders are 0700, so the planted link or the linked runtime folder is the
        // only cause for refusal.
        ASSERT_EQ(chmod((store / "run").c_str(), 0700), 0);
        ASSERT_EQ(chmod((store / "run" / "registry").c_str(), 0700), 0);
        if (c.file != nullptr) {
            std::filesystem::create_symlink(victim, store / c.file);
        }
        auto runtime = store / "run";
        if (c.runtimeLink != nullptr) {
            runtime = store / "run-link";
            // The runtime folder is given as a link to a folder of root_, here the open one.
            std::filesystem::create_directory_symlink(root_ / c.runtimeLink, runtime);
        }
        setenv("VEMO_REGISTRY_DIR", store.c_str(), 1);
        setenv("VEMO_RUNTIME_DIR", runtime.c_str(), 1);
        const auto refused = tool({"set", "HKLM\\SOFTWARE\\Planted", "Value", "dword", "1"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_EQ(slurp(victim), notes);
    }
    // The tool refused without changing the mode of the folder the link led to.
    EXPECT_EQ(std::filesystem::status(open).permissions(), std::filesystem::perms(0755));
}

} // namespace
} // namespace vemo::platform
