// The protocols' attach to the phone's second processor, through the real
// port and phone components on the simulated phone. The phone hands out
// its software-download module for the second processor only while that
// processor is in its boot loader (reached by the tunnelled download
// switch), so the Kelb protocol's attach with a second processor succeeds
// then and fails cleanly before and after. The streaming protocol takes
// the phone's one streaming module for either processor; the phone has no
// module of the second processor's own for streaming.
#include <fstream>
#include <sstream>

#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/agent/tests/operation_body_agent.h"

namespace vemo::download::test {
namespace {

class MspAttachPhoneTest : public AgentPhoneFixture<OperationBodyAgent> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override { options.config.flashable = true; }

    void SetUp() override
    {
        AgentPhoneFixture<OperationBodyAgent>::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The phone's waits (mode switches, the boot loader's no-op) keep a
        // tenth of their length: room for a loaded machine's round trips.
        platform::setTimeScale(0.1);
        ASSERT_EQ(phoneComponent.As(&phoneEvents), S_OK);
    }

    // The second processor's report, as the port delivers it to the phone.
    void secondProcessorReports(enPhoneMode mode)
    {
        ASSERT_EQ(phoneEvents->Event(0, nullptr, eventMspControl, phoneStatusMspReady, -1, mode), S_OK);
        enPhoneMode now = modeNone;
        ASSERT_EQ(phone->get_MspMode(&now), S_OK);
        ASSERT_EQ(now, mode);
    }

    HRESULT module(enPhoneModule kind)
    {
        com::ComPtr<IOrvelPhoneModule> found;
        return phone->GetPhoneModule(kind, 0, found.ReleaseAndGetAddressOf());
    }

    // Runs `body` as the agent's operation on this thread.
    void runOperation(std::function<void()> body)
    {
        agent->body = std::move(body);
        agentComponent->ThreadProcedure(opMultiImage);
    }

    // A Kelb protocol of the agent attached for the second processor.
    bool attachKelbToSecondProcessor()
    {
        bool attached = false;
        runOperation([&] {
            auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
            kelb->Bind(agent, &agent->debugLog(), kAgentInstanceId);
            attached = kelb->Attach(phone.Get(), secondProcessor());
        });
        return attached;
    }

    // Any object stands for the second processor: the protocols ask only
    // whether one is named.
    IUnknown* secondProcessor() { return phoneComponent.Get(); }

    std::string debugLog()
    {
        std::ifstream log(root_ / "log" / ("Dload_" + simulated->portName() + ".dbg"));
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    com::ComPtr<IOrvelConnectionEvents> phoneEvents;
};

TEST_F(MspAttachPhoneTest, KelbAttachForTheSecondProcessorNeedsItsBootLoader)
{
    // Nothing heard of the second processor: no module for it, and the
    // attach says so.
    EXPECT_EQ(module(pmMspSoftwareDownload), E_FAIL);
    EXPECT_FALSE(attachKelbToSecondProcessor());

    // Reported in diagnostic mode: still none.
    secondProcessorReports(modeMspDiagnostic);
    EXPECT_EQ(module(pmMspSoftwareDownload), E_FAIL);
    EXPECT_FALSE(attachKelbToSecondProcessor());
    EXPECT_NE(debugLog().find("Could not get the software download module"), std::string::npos) << debugLog();

    // The tunnelled download switch takes it offline and into its boot
    // loader, behind the tunnel prefix on the wire.
    engine().clearRequests();
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 6000, 1), S_OK);
    enPhoneMode msp = modeNone;
    ASSERT_EQ(phone->get_MspMode(&msp), S_OK);
    EXPECT_EQ(msp, modeMspDownload);
    bool tunnelledSwitch = false;
    for (const auto& request : engine().requests()) {
        tunnelledSwitch = tunnelledSwitch || request.bytes == sim::Bytes{0x6F, 0x00, 0x00, 0x00, 0x3A};
    }
    EXPECT_TRUE(tunnelledSwitch);
    EXPECT_TRUE(engine().withPhone([](sim::PhoneState& state) { return state.secondDownload; }));

    // Now the phone gives the module for it, and the attach takes it.
    EXPECT_EQ(module(pmMspSoftwareDownload), S_OK);
    EXPECT_TRUE(attachKelbToSecondProcessor()) << debugLog();

    // Once the second processor reports another mode, the module is gone
    // again and the attach fails cleanly.
    secondProcessorReports(modeMspStreamDownload);
    EXPECT_EQ(module(pmMspSoftwareDownload), E_FAIL);
    EXPECT_FALSE(attachKelbToSecondProcessor());
}

TEST_F(MspAttachPhoneTest, StreamingAttachForTheSecondProcessorTakesThePhonesStreamingModule)
{
    // The phone has no streaming module of the second processor's own, in
    // any of its modes.
    EXPECT_EQ(module(pmMspStreamingDownload), E_FAIL);
    secondProcessorReports(modeMspStreamDownload);
    EXPECT_EQ(module(pmMspStreamingDownload), E_FAIL);

    // The attach switches to the second processor's stream-download mode and
    // takes the one streaming module; the programmer answers its hello.
    bool attached = false;
    bool greeted = false;
    // The phone's own readiness requests are answered first (the port
    // answers in order): none is left for the programmer.
    ASSERT_EQ(phone->PingPhone(0), S_OK);
    engine().setMode(sim::PhoneMode::Programmer);
    runOperation([&] {
        auto owned = std::make_unique<CStreamingProtocol>();
        owned->Bind(agent, &agent->debugLog(), kAgentInstanceId);
        auto* streaming = static_cast<CStreamingProtocol*>(agent->SetActiveProtocol(std::move(owned)));
        attached = streaming->Attach(phone.Get(), secondProcessor());
        greeted = attached && streaming->Handshake(3, 2, 2);
    });
    EXPECT_TRUE(attached) << debugLog();
    EXPECT_TRUE(greeted) << debugLog();
    bool hello = false;
    for (const auto& request : engine().requests()) {
        hello = hello
            || (!request.bytes.empty() && request.bytes[0] == 0x01 && request.mode == sim::PhoneMode::Programmer);
    }
    EXPECT_TRUE(hello) << "the hello reached the programmer";
}

} // namespace
} // namespace vemo::download::test
