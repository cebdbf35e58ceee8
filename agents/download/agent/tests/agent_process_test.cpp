// The agent's events reach a client in another process through the
// generated proxies and stubs: this process serves the agent class, a
// child process creates an agent, advises its sinks and runs operations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/class_factory.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/folders.h"
#include "platform/registry/registry_key.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_download[];

namespace vemo::download {
namespace {

using namespace std::chrono_literals;

// The settings store and runtime folder of this process, one for all its
// tests: the runtime keeps serving on the socket it opened first.
const std::filesystem::path& storeFolder()
{
    static com::test::TemporaryFolder store("vemo-agent-process");
    static const bool used = (com::test::useStoreIn(store.path()), true);
    (void)used;
    return store.path();
}

TEST(AgentProcessTest, EveryEventInterfaceReachesAClientInAnotherProcess)
{
    storeFolder();
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_download);
    DWORD registration = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_OrvelDownloadAgent,
                  static_cast<IUnknown*>(&com::classFactory<COrvelDownloadAgent>), CLSCTX_LOCAL_SERVER,
                  REGCLS_MULTIPLEUSE, &registration),
        S_OK);
    const auto socket = com::rpc::localServerSocket(platform::programPath()).string();
    auto client = com::rpc::test::spawn({AGENT_EVENT_CLIENT_PATH, socket});
    std::vector<std::string> lines;
    for (std::string line = client.readLine(20s); !line.empty(); line = client.readLine(20s)) {
        lines.push_back(line);
        if (line == "done" || line.starts_with("failed")) {
            break;
        }
    }
    EXPECT_EQ(client.wait(), 0);
    CoRevokeClassObject(registration);
    EXPECT_EQ(lines, (std::vector<std::string>{"1 250 0", "1 103 246 missing.hxb", "2 103 102", "3 103 178", "done"}));
}

// The events of each "run NAME" of a boot-loader client, by name.
std::map<std::string, std::vector<std::string>> bootRuns(com::rpc::test::Child& client)
{
    std::map<std::string, std::vector<std::string>> runs;
    std::string current;
    for (std::string line = client.readLine(20s); !line.empty(); line = client.readLine(20s)) {
        if (line == "done" || line.starts_with("failed")) {
            runs["end"].push_back(line);
            break;
        }
        if (line.starts_with("run ")) {
            current = line.substr(4);
            runs[current];
        } else {
            runs[current].push_back(line);
        }
    }
    return runs;
}

// A boot-loader request names its file: a client of this process's user may
// name an absolute one, a client of another user (the access group) only
// one inside the data folder. The file is opened when the decode step
// (107) is reported; a refused name fails as a missing file (103, 102).
TEST(AgentProcessTest, AnotherUsersAbsoluteNameIsRefusedWhileTheOwnUsersWorks)
{
    storeFolder();
    com::test::TemporaryFolder files("vemo-agent-names");
    const auto data = files.path() / "data";
    const auto elsewhere = files.path() / "elsewhere";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(elsewhere);
    for (const auto& folder : {data, elsewhere}) {
        std::ofstream(folder / "boot.hex") << ":0400000001020304F2\n:00000001FF\n";
    }
    ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);
    const std::string absolute = (elsewhere / "boot.hex").string();
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_download);
    DWORD registration = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_OrvelDownloadAgent,
                  static_cast<IUnknown*>(&com::classFactory<COrvelDownloadAgent>), CLSCTX_LOCAL_SERVER,
                  REGCLS_MULTIPLEUSE, &registration),
        S_OK);
    const auto socket = com::rpc::localServerSocket(platform::programPath());
    const std::vector<std::string> decoded{"2 107 0"}; // the file was opened

    auto own = com::rpc::test::spawn({AGENT_EVENT_CLIENT_PATH, socket.string(), "boot", absolute, "boot.hex"});
    auto ownRuns = bootRuns(own);
    EXPECT_EQ(own.wait(), 0);
    EXPECT_EQ(ownRuns["end"], std::vector<std::string>{"done"});
    // Opened and decoded (the agent has no phone: it fails after that).
    for (const std::string& name : {absolute, std::string("boot.hex")}) {
        ASSERT_FALSE(ownRuns[name].empty()) << name;
        EXPECT_EQ(ownRuns[name].front(), decoded.front()) << name;
    }

    const com::rpc::test::OtherUserClient other(AGENT_EVENT_CLIENT_PATH, AGENT_LIBRARY_DIR, socket);
    if (other.why().empty()) {
        {
            platform::UniqueHKey key;
            ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, com::rpc::kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                ERROR_SUCCESS);
            ASSERT_EQ(platform::regSetString(key.get(), "AccessGroup", "root"), ERROR_SUCCESS);
        }
        auto client = other.spawn({other.socket().string(), "boot", absolute, "../elsewhere/boot.hex", "boot.hex"});
        auto runs = bootRuns(client);
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(runs["end"], std::vector<std::string>{"done"});
        EXPECT_EQ(runs[absolute], std::vector<std::string>{"2 103 102"});
        EXPECT_EQ(runs["../elsewhere/boot.hex"], std::vector<std::string>{"2 103 102"});
        ASSERT_FALSE(runs["boot.hex"].empty());
        EXPECT_EQ(runs["boot.hex"].front(), decoded.front());
    }
    CoRevokeClassObject(registration);
    ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
    if (!other.why().empty()) {
        GTEST_SKIP() << "the own user's names were checked; another user's not: " << other.why();
    }
}

} // namespace
} // namespace vemo::download
