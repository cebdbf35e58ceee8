// vemo-register as a user runs it after a build (over the build folder), on
// stores that the main or update program, run before the registration,
// left behind: the server's key volatile with "Auto Server Shutdown" 0,
// with every key above it or below SOFTWARE. The registration mends them,
// says which, and leaves a server that ends by itself; a 0 the site set on
// an ordinary key stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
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
                made + "Tessovar\\Vemo\\2.0" + persistent, made + "Tessovar\\Vemo\\2.0\\Server" + persistent, reset}},
        {"a store with the port map", false, "SOFTWARE\\Tessovar\\Vemo\\PortNumbers", true, 1,
            {made + "Tessovar\\Vemo\\2.0" + persistent, made + "Tessovar\\Vemo\\2.0\\Server" + persistent, reset}},
        {"the site's own 0", false, nullptr, false, 0, {}},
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
        ASSERT_EQ(regSetDword(ports.get(), "COM1", 0), ERROR_SUCCESS);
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
        EXPECT_EQ(isVolatile("SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports"), true) << "left as made";
        endSession();
        for (const char* path : {"SOFTWARE", "SOFTWARE\\Tessovar", "SOFTWARE\\Tessovar\\Vemo\\2.0", kServerKey}) {
            EXPECT_EQ(isVolatile(path), false) << path;
        }
        EXPECT_EQ(autoShutdown(), c.autoShutdownAfter);
        EXPECT_TRUE(phoneServerRegistered());
    }
}

} // namespace
} // namespace vemo::platform
