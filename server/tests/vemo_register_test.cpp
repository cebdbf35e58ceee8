// vemo-register as a user runs it after a build (over the build folder), on
// stores that the main or update program, run before the registration,
// left behind: the server's key volatile with "Auto Server Shutdown" 0,
// with every key above it or below SOFTWARE, and the site's port under it.
// The registration mends them, says which, and leaves a server that ends by
// itself; a 0 the site set on an ordinary key stays. And a user's own store
// behind links (a home on another disk) with a server and its clients.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/phone_ports.h"

namespace vemo::platform {
namespace {

constexpr const char* kServerKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";

std::optional<bool> isVolatile(const std::string& path)
{
    UniqueHKey key;
    bool result = false;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS
        || regKeyIsVolatile(key.get(), result) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return result;
}

std::optional<DWORD> autoShutdown()
{
    return regGetDwordIn(HKEY_LOCAL_MACHINE, kServerKey, "Auto Server Shutdown", DwordType::Checked);
}

// Changes this process's environment, which the programs it starts
// inherit, and puts back what was there when it ends.
class EnvironmentChange {
public:
    EnvironmentChange() = default;
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;
    ~EnvironmentChange()
    {
        for (auto item = saved_.rbegin(); item != saved_.rend(); ++item) {
            if (item->second) {
                setenv(item->first.c_str(), item->second->c_str(), 1);
            } else {
                unsetenv(item->first.c_str());
            }
        }
    }
    void set(const char* name, const std::string& value)
    {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        keep(name);
        unsetenv(name);
    }

private:
    void keep(const char* name)
    {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class VemoRegisterTest : public RegistryFixture {
protected:
    // A store of its own for each case, shared with the programs started.
    void useStore(const std::string& name)
    {
        hives_ = root_ / name;
        runtime_ = root_ / (name + "-run");
        setenv("VEMO_RUNTIME_DIR", runtime_.c_str(), 1);
        shareStoreWithChildProcesses();
        reopenStore();
    }
    // Its output, standard error joined; "exit N: ..." when it fails.
    std::string registerAll()
    {
        store_.reset();
        const std::string output = com::rpc::test::runCommand(
            "'" VEMO_REGISTER_PATH "' '" VEMO_BUILD_DIR "' </dev/null");
        store_.emplace(StoreLocation{hives_, runtime_});
        return output;
    }
    // The session ends (the runtime folder goes, as at a restart): what is
    // left is what was made persistent.
    void endSession()
    {
        store_.reset();
        std::filesystem::remove_all(runtime_);
        store_.emplace(StoreLocation{hives_, runtime_});
    }
};

TEST_F(VemoRegisterTest, KeysThatAProgramMadeVolatileAreMendedAndTheServerEndsByItself)
{
    const std::string made = "vemo-register: made HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    const std::string persistent = " persistent (it was volatile), with its values\n";
    const std::string reset = "vemo-register: set \"Auto Server Shutdown\" to 1 (a program run before the "
                              "registration left 0, so the server would never end by itself)\n";
    const struct Case {
        const char* name;
        bool softwareVolatile; // the main program ran in a new store
        const char* ordinary; // a key made before the program ran (the port map's numbers), or null
        bool serverVolatile;
        DWORD autoShutdownAfter;
        std::vector<std::string> said;
    } cases[] = {
        {"a new store", true, nullptr, true, 1,
            {made + "Tessovar" + persistent, made + "Tessovar\\Vemo" + persistent,
                made + "Tessovar\\Vemo\\2.0" + persistent, made + "Tessovar\\Vemo\\2.0\\Server" + persistent,
                made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig" + persistent,
                made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports" + persistent, reset}},
        {"a store with the port map", false, "SOFTWARE\\Tessovar\\Vemo\\PortNumbers", true, 1,
            {made + "Tessovar\\Vemo\\2.0" + persistent, made + "Tessovar\\Vemo\\2.0\\Server" + persistent,
                made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig" + persistent,
                made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports" + persistent, reset}},
        {"the site's own 0", false, nullptr, false, 0,
            {made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig" + persistent,
                made + "Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports" + persistent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useStore("store-" + std::to_string(&c - cases));
        // As the program left it: its keys and those it had to make,
        // volatile, the server's option put back as 0.
        if (c.softwareVolatile) {
            ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_SUCCESS);
        }
        UniqueHKey server, ports;
        if (c.ordinary != nullptr) {
            ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, c.ordinary, server.put()), ERROR_SUCCESS);
        }
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr,
                      c.serverVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      server.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(server.get(), "Auto Server Shutdown", 0), ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyEx(server.get(), "PortConfig\\Ports", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, ports.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(ports.get(), "COM61", 0), ERROR_SUCCESS);
        server.reset();
        ports.reset();
        ASSERT_EQ(isVolatile("SOFTWARE"), c.softwareVolatile);
        ASSERT_EQ(isVolatile(kServerKey), c.serverVolatile);

        const std::string output = registerAll();
        ASSERT_EQ(output.rfind("exit ", 0), std::string::npos) << output;
        std::string expected;
        for (const std::string& line : c.said) {
            expected += line;
        }
        const auto registered = output.find("vemo-register: registered ");
        ASSERT_NE(registered, std::string::npos) << output;
        EXPECT_EQ(output.substr(0, registered), expected);

        EXPECT_TRUE(phoneServerRegistered());
        endSession();
        for (const char* path : {"SOFTWARE", "SOFTWARE\\Tessovar", "SOFTWARE\\Tessovar\\Vemo\\2.0", kServerKey,
                 "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports"}) {
            EXPECT_EQ(isVolatile(path), false) << path;
        }
        EXPECT_EQ(regGetDwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports", "COM61",
                      DwordType::Checked),
            0u)
            << "the site's port is gone after a restart";
        EXPECT_EQ(autoShutdown(), c.autoShutdownAfter);
        EXPECT_TRUE(phoneServerRegistered());
    }
}

// A user whose home and session folders are reached through links (a home
// on another disk, an automounted one) has one store and one server,
// however a program names them: the registration, the settings editor, a
// server started on demand and its clients all work through the links,
// and a client that names the folders by their resolved paths is served by
// the same server.
TEST_F(VemoRegisterTest, AHomeAndASessionFolderBehindLinksHoldOneStoreAndOneServer)
{
    if (::access("/var/lib/vemo", W_OK | X_OK) == 0) {
        GTEST_SKIP() << "/var/lib/vemo is writable here: the machine hive would be this machine's shared one";
    }
    const auto home = root_ / "disk" / "home";
    const auto session = root_ / "disk" / "session";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(session);
    ASSERT_EQ(chmod(session.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(home, root_ / "home");
    std::filesystem::create_directory_symlink(session, root_ / "session");
    // Nothing but the home and the session folder says where the store is.
    EnvironmentChange environment;
    for (const char* name :
        {"VEMO_REGISTRY_DIR", "VEMO_RUNTIME_DIR", "VEMO_STATE_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        environment.unset(name);
    }
    environment.set("HOME", (root_ / "home").string());
    environment.set("XDG_RUNTIME_DIR", (root_ / "session").string());
    environment.set("VEMO_LOG_DIR", root_.string());
    environment.set("VEMO_TIME_SCALE", "0.01");
    const std::string reg = VEMO_BUILD_DIR "/platform/registry/vemo-reg";
    const std::string phones = VEMO_BUILD_DIR "/agents/config/vemo-phones";
    const std::string server = VEMO_BUILD_DIR "/server/vemo-server";
    const std::string resolved = "HOME='" + std::filesystem::canonical(home).string() + "' XDG_RUNTIME_DIR='"
        + std::filesystem::canonical(session).string() + "' ";

    const std::string registered = com::rpc::test::runCommand("'" VEMO_REGISTER_PATH "' '" VEMO_BUILD_DIR "'");
    ASSERT_EQ(registered.rfind("vemo-register: registered ", 0), 0u) << registered;
    for (const char* setting : {
             "'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports' COM97 dword 0",
             // The activation's own bounds, not the time scale's 300 ms.
             "'HKCU\\SOFTWARE\\Tessovar\\Vemo\\Remote' ServerStartTimeout dword 30000",
             "'HKCU\\SOFTWARE\\Tessovar\\Vemo\\Remote' PeerTimeout dword 30000",
         }) {
        const std::string set = com::rpc::test::runCommand("'" + reg + "' set " + std::string(setting));
        ASSERT_EQ(set.rfind("exit ", 0), std::string::npos) << set;
    }
    EXPECT_EQ(com::rpc::test::runCommand(resolved + "'" + reg
                  + "' query 'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server' 'Auto Server Shutdown'"),
        "1\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".local" / "state" / "vemo" / "registry" / "machine.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".config" / "vemo" / "registry" / "user.db"));

    // A client that waits for a phone holds the server it started through
    // the links; one that names the resolved folders is served by it.
    com::rpc::test::Child holder = com::rpc::test::spawn({phones, "--wait", "1", "--bound", "60000"});
    ASSERT_GT(holder.pid, 0);
    const bool started = com::rpc::test::awaitServerStatus(server, true, std::chrono::seconds(30));
    EXPECT_TRUE(started);
    if (started) {
        EXPECT_EQ(com::rpc::test::runCommand(resolved + "'" + server + "' --status"), "running\n");
        EXPECT_EQ(com::rpc::test::runCommand(resolved + "'" + phones + "'"),
            "PORT\tID\tNAME\tSTATE\tLABEL\n"
            "port\t10000\tCOM97\twaiting\t-\n"
            "PHONE\tPORT ID\tESN\tMODEL\tVERSION DIRECTORY\n");
    }
    ::kill(holder.pid, SIGTERM);
    holder.wait();
    // The server ends by itself after its last client.
    EXPECT_TRUE(com::rpc::test::awaitServerStatus(server, false, std::chrono::seconds(30)));
}

} // namespace
} // namespace vemo::platform
