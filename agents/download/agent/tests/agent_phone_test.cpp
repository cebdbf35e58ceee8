// The agent bound to a real phone component on the simulated phone: the
// debug log's header names the phone, and the offline ESN read goes through
// the phone's service-programming module and comes back to the agent's NV
// wait through the reply routing.
#include <fstream>
#include <sstream>

#include "agents/download/agent/tests/agent_phone_fixture.h"

namespace vemo::download::test {
namespace {

using AgentPhoneTest = AgentPhoneFixture<>;

TEST_F(AgentPhoneTest, TheDebugLogNamesTheDetectedPhone)
{
    std::ifstream log(root_ / "log" / ("Dload_" + simulated->portName() + ".dbg"));
    ASSERT_TRUE(log.good());
    std::stringstream text;
    text << log.rdbuf();
    char esn[16];
    std::snprintf(esn, sizeof esn, "%lX", static_cast<unsigned long>(sim::NvStore::kDefaultEsn));
    EXPECT_EQ(text.str().rfind(std::string(kAgentVersionText) + " " + esn + " ", 0), 0u) << text.str();
}

TEST_F(AgentPhoneTest, OfflineEsnReadReachesThePhoneAndComesBack)
{
    EXPECT_EQ(requests->SetOfflineReadESN(), S_OK);
    EXPECT_TRUE(waitForPhoneMode(modeDiagnosticOffline));
    // The one reply was taken by the read: nothing further is waiting.
    platform::setTimeScale(0.001);
    agent->ClearReplyEvents();
    WORD status = 0;
    EXPECT_FALSE(agent->WaitNvReadReply(nullptr, status));
}

} // namespace
} // namespace vemo::download::test
