// The agent's events reach a client in another process through the
// generated proxies and stubs: this process serves the agent class, a
// child process creates an agent, advises its sinks and runs operations.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/class_factory.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/folders.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_download[];

namespace vemo::download {
namespace {

using namespace std::chrono_literals;

TEST(AgentProcessTest, EveryEventInterfaceReachesAClientInAnotherProcess)
{
    com::test::TemporaryFolder store("vemo-agent-process");
    com::test::useStoreIn(store.path());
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
    EXPECT_EQ(lines,
        (std::vector<std::string>{"1 250 0", "1 103 246 missing.hxb", "2 103 102", "3 103 178", "done"}));
}

} // namespace
} // namespace vemo::download
