// The streaming protocol on the real port and phone components against the
// simulated phone's flash programmer: images written through the window
// writer and the segment writer with acknowledgements reordered and lost,
// checked by the phone's own partition digests against Python's hashlib;
// the hello's window limits and version check; error and reset replies.
#include <fstream>
#include <future>
#include <iomanip>
#include <sstream>

#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/image/CImageHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "sim/control_interpreter.h"
#include "sim/tests/flash_requests.h"

namespace vemo::download::test {
namespace {

// An agent whose operation runs the test's session on the operation thread,
// so that the session sees the agent busy, as an operation does.
class SessionAgent : public COrvelDownloadAgent {
public:
    std::function<void()> session;

protected:
    void RunOperation(SHORT, const RequestParameters&, const RequestSlot&) override
    {
        if (session) {
            session();
        }
    }
};

class AgentStreamingTest : public AgentPhoneFixture<SessionAgent> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        options.config.flashable = true;
        options.config.rebootTime = 50ms;
    }

    void SetUp() override
    {
        AgentPhoneFixture::SetUp();
        // Each try of a request waits 300 ms: room for a loaded machine.
        platform::setTimeScale(0.1);
    }

    // Runs `body` as the agent's operation and waits (bounded) for its end.
    void runSession(std::function<void()> body)
    {
        std::promise<void> ended;
        auto finished = ended.get_future();
        agent->session = [&] {
            body();
            ended.set_value();
        };
        ASSERT_EQ(requests->DownloadBootLoaderOnly(com::Bstr("session").get(), com::Bstr("").get(), 0, 0), S_OK);
        ASSERT_EQ(finished.wait_for(120s), std::future_status::ready);
        ASSERT_TRUE(waitForIdle());
    }

    // `protocol` attached as the agent's active protocol (the port stops
    // polling), then the phone's flash programmer running (its start
    // through the boot loader is the Kelb protocol's).
    template <class Protocol> Protocol* startSession()
    {
        // The phone's own readiness requests go out first (the port answers
        // in order): a ping answered means none is left for the programmer.
        EXPECT_EQ(phone->PingPhone(0), S_OK);
        auto owned = std::make_unique<Protocol>();
        owned->Bind(agent, &agent->debugLog(), kAgentInstanceId);
        auto* protocol = static_cast<Protocol*>(agent->SetActiveProtocol(std::move(owned)));
        EXPECT_TRUE(protocol->Attach(phone.Get(), nullptr));
        engine().setMode(sim::PhoneMode::Programmer);
        control_ = std::make_unique<sim::ControlInterpreter>(engine());
        return protocol;
    }

    void knob(const std::string& command) { ASSERT_EQ(control_->execute("flash-fault " + command), "OK\n"); }

    static std::unique_ptr<CMemoryPhoneImage> image(const sim::Bytes& bytes)
    {
        auto result = std::make_unique<CMemoryPhoneImage>(1024);
        result->Write(0, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
        result->GetHeaderSelector().SelectByKind(CImageHeaderFormat::kArm);
        return result;
    }

    // The phone's digest of a partition against hashlib's over `bytes`
    // padded with 0xFF to the phone's page size.
    void expectPartitionDigest(CStreamingProtocol& protocol, BYTE partition, const sim::Bytes& bytes)
    {
        BYTE imageNumber = 0;
        WORD page = 0;
        std::array<BYTE, 20> hash{};
        DWORD attributes = 0;
        ASSERT_TRUE(protocol.GetHashCode(partition, imageNumber, page, hash, attributes));
        ASSERT_GT(page, 0);
        std::string skipped;
        const std::string expected = sim::testing::hashlibPaddedSha1(bytes, page, skipped);
        if (expected.empty()) {
            GTEST_SKIP() << skipped;
        }
        std::ostringstream text;
        for (BYTE byte : hash) {
            text << std::hex << std::setw(2) << std::setfill('0') << int(byte);
        }
        EXPECT_EQ(text.str(), expected) << "partition " << int(partition);
    }

    // The agent's debug log, for the messages of a failed expectation.
    std::string debugLog()
    {
        std::ifstream file(root_ / "log" / ("Dload_" + simulated->portName() + ".dbg"));
        std::stringstream text;
        text << file.rdbuf();
        const std::string all = text.str();
        return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
    }

    // What a failed expectation shows: the debug log and what the phone heard.
    std::string why() { return debugLog() + control_->execute("requests"); }

    std::unique_ptr<sim::ControlInterpreter> control_;
};

TEST_F(AgentStreamingTest, TheWindowWritesAnImageThroughReorderedAndLostAcknowledgements)
{
    runSession([&] {
        auto* protocol = startSession<CStreamingProtocol>();
        ASSERT_TRUE(protocol->Handshake(0, 2, 3)) << why();
        EXPECT_EQ(protocol->windowSize(), 50);
        EXPECT_EQ(protocol->blockSize(), 1024u);
        EXPECT_EQ(protocol->SetSecurityMode(0), 0);
        const sim::Bytes header = sim::testing::randomBytes(120, 21);
        const sim::Bytes bytes = sim::testing::randomBytes(100 * 1024 + 333, 22);
        auto headerImage = image(header);
        int status = -1;
        ASSERT_TRUE(protocol->OpenMultiImage(4, headerImage.get(), status)) << why();
        EXPECT_EQ(status, 0);
        knob("reorder-acks 7");
        knob("drop-acks 3");
        auto data = image(bytes);
        ASSERT_TRUE(protocol->DownloadImage(0, 0, *data)) << why();
        ASSERT_TRUE(protocol->Close());
        expectPartitionDigest(*protocol, 4, header);
        expectPartitionDigest(*protocol, 5, bytes);

        const auto events = recorder->events();
        auto has = [&](ULONG status, USHORT error, USHORT percent) {
            return std::any_of(events.begin(), events.end(), [&](const AgentEvent& e) {
                return e.name == "DownloadEvent" && e.values[0] == status && e.values[1] == error
                    && e.values[2] == percent;
            });
        };
        EXPECT_TRUE(has(144, 0, 0xFFFF)); // the zero-out
        EXPECT_TRUE(has(117, 0, 50));
        EXPECT_TRUE(has(117, 0, 100));
    });
}

TEST_F(AgentStreamingTest, TheSegmentWriterWritesAMultiImagePartitionWithItsProgress)
{
    runSession([&] {
        auto* protocol = startSession<CStreamingMultiImageWriter>();
        ASSERT_TRUE(protocol->Handshake(0, 2, 3)) << why();
        const sim::Bytes header = sim::testing::randomBytes(80, 31);
        const sim::Bytes bytes = sim::testing::randomBytes(60 * 1024 + 17, 32);
        auto headerImage = image(header);
        int status = -1;
        ASSERT_TRUE(protocol->OpenMultiImage(5, headerImage.get(), status)) << why();
        knob("reorder-acks 5");
        knob("drop-acks 2");
        auto data = image(bytes);
        ASSERT_TRUE(protocol->WriteWholeImage(*data)) << why();
        ASSERT_TRUE(protocol->Close());
        expectPartitionDigest(*protocol, 6, header);
        expectPartitionDigest(*protocol, 7, bytes);
        const AgentEvent last = recorder->waitFor(
            [&](const AgentEvent& e) { return e.name == "MIDownloadProgress" && e.values[0] == bytes.size(); }, 5s);
        EXPECT_EQ(last.name, "MIDownloadProgress");
    });
}

TEST_F(AgentStreamingTest, HelloLimitsAndTheErrorAndResetReplies)
{
    runSession([&] {
        auto* protocol = startSession<CStreamingProtocol>();
        const struct {
            const char* knob;
            bool accepted;
            WORD window;
        } hellos[] = {
            {"window 0", true, 4},
            {"window 80", true, 50},
            {"window 12", true, 12},
            {"hello-version 4", false, 12},
        };
        for (const auto& c : hellos) {
            knob(c.knob);
            EXPECT_EQ(protocol->Handshake(0, 2, 3), c.accepted) << c.knob << why();
            EXPECT_EQ(protocol->windowSize(), c.window) << c.knob;
        }
        knob("clear");
        ASSERT_TRUE(protocol->Handshake(0, 2, 3)) << why();

        const struct {
            const char* knob;
            int result;
        } errors[] = {
            {"error 19 command=17", 1},
            {"error 20 command=17", 2},
            {"error 9 command=17", 3},
            {"clear", 0},
        };
        for (const auto& c : errors) {
            knob(c.knob);
            EXPECT_EQ(protocol->SetSecurityMode(1), c.result) << c.knob;
        }
        knob("error 20 command=13");
        EXPECT_FALSE(protocol->Open(1));
        EXPECT_EQ(protocol->lastErrorCode(), 20u);
        knob("clear");

        // Both reset replies end the reset; the phone then reboots.
        knob("reset-reply 11");
        EXPECT_TRUE(protocol->Reset());
    });
}

} // namespace
} // namespace vemo::download::test
