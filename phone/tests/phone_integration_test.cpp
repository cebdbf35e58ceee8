// The phone object on the real port object over a pseudo-terminal, with
// the simulated phone at the other end: detection to readiness and the
// phone's facts, the mode round trip, another phone plugged in, a
// tunnelled request and the direct requests.
#include <fstream>
#include <sstream>
#include <thread>

#include "phone/tests/phone_test_support.h"
#include "phone/tests/prl_streams.h"
#include "port/COrvelSerialPort.h"
#include "sim/simulated_phone.h"

namespace vemo::phone::test {
namespace {

class PhoneIntegrationTest : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        platform::setTimeScale(kScale);
        registerModuleClasses();
        sim::SimulatedPhoneOptions options;
        options.control = false;
        // The phone restarts within the phone object's 15 s mode wait on
        // this scale (150 ms): at the system's own 500 ms it outlasted it,
        // and a switch back online then depended on a detection probe
        // meeting the phone within its last try. Not at once either: right
        // after a reset the phone is not yet back for a detection run to
        // find.
        options.config.rebootTime = platform::scaled(std::chrono::seconds(10));
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        simulated = std::move(*started);
        ASSERT_EQ(com::createInstance<port::COrvelSerialPort>(nullptr, IID_IOrvelComponent,
                      portComponent.ReleaseAndGetVoidAddressOf()),
            S_OK);
        portComponent.As(&port);
        ASSERT_EQ(port->PortOpen(com::Bstr(simulated->portName()).get()), S_OK);
        server = makeObject<CRecordingServer>();
        phoneObject = makeObject<COrvelPhone>();
        phone = static_cast<IOrvelPhone3*>(phoneObject.Get());
        component = static_cast<IOrvelComponent*>(phoneObject.Get());
        component->put_PortId(10001);
        server->AddRef();
        component->put_Server(static_cast<IOrvelServer*>(server.Get()));
        ASSERT_EQ(phone->ConnectToPort(portComponent.Get()), S_OK);
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK); // a detection run now
    }
    void TearDown() override
    {
        if (phone) {
            phone->DisconnectFromPort();
        }
        if (port) {
            port->PortClose();
        }
        if (component) {
            component->Stop();
            component->put_Server(nullptr);
        }
        phone.Reset();
        component.Reset();
        phoneObject.Reset();
        port.Reset();
        portComponent.Reset();
        simulated.reset();
        ::unsetenv("VEMO_LOG_DIR");
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }

    static constexpr double kScale = 0.01;

    // Polls `condition` until it holds or the bound passes.
    // The same under ThreadSanitizer: the readiness requests a detection
    // run held back go out when it ends, and are not left for the next
    // refresh to ask again.
    static constexpr std::chrono::milliseconds kBound = 10s;
    template <class Condition> bool eventually(Condition&& condition, std::chrono::milliseconds bound = kBound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool modeIs(enPhoneMode expected)
    {
        enPhoneStatus status = phoneStatusNone;
        enPhoneMode mode = modeNone;
        phone->get_PhoneStatus(&status);
        phone->get_PhoneMode(&mode);
        return status == phoneStatusReady && mode == expected;
    }
    com::ComPtr<IOrvelModPhoneInfo> info()
    {
        com::ComPtr<IOrvelPhoneModule> module;
        phone->GetPhoneModule(pmPhoneInfo, 0, module.ReleaseAndGetAddressOf());
        com::ComPtr<IOrvelModPhoneInfo> result;
        if (module) {
            module.As(&result);
        }
        return result;
    }
    std::string text(HRESULT (IOrvelModPhoneInfo::*getter)(BSTR*))
    {
        com::Bstr value;
        auto module = info();
        if (!module || FAILED((module.Get()->*getter)(value.put()))) {
            return "<failed>";
        }
        return value.str();
    }
    ULONG esn()
    {
        ULONG value = 0;
        phone->get_Esn(&value);
        return value;
    }

    std::filesystem::path logDir_;
    std::unique_ptr<sim::SimulatedPhone> simulated;
    com::ComPtr<IOrvelComponent> portComponent;
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<com::ComObject<CRecordingServer>> server;
    com::ComPtr<com::ComObject<COrvelPhone>> phoneObject;
    com::ComPtr<IOrvelPhone3> phone;
    com::ComPtr<IOrvelComponent> component;
};

TEST_F(PhoneIntegrationTest, DetectionMakesThePhoneReadyWithTheSimulatedPhonesFacts)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    const sim::VersionInfo facts;
    EXPECT_TRUE(
        eventually([&] { return text(&IOrvelModPhoneInfo::get_CompilationDateAsString) == facts.compileDate; }));
    EXPECT_EQ(esn(), sim::NvStore::kDefaultEsn); // from the detection's status reply
    BYTE model = 0;
    info()->get_MobileModel(&model);
    EXPECT_EQ(model, facts.model);
    EXPECT_EQ(text(&IOrvelModPhoneInfo::get_ReleaseTimeAsString), facts.releaseTime);
    // The detection's build id names the version.
    EXPECT_TRUE(eventually([&] { return text(&IOrvelModPhoneInfo::get_VersionDirectory) == "VEMOSIM-1.0.3"; }));
    USHORT size = 0;
    EXPECT_TRUE(eventually([&] { return phone->get_FeatureQueryMaskSize(&size) == S_OK && size == 24; }));
    BYTE* mask = nullptr;
    phone->get_FeatureQueryMask(&mask);
    EXPECT_EQ(mask[21] & 0x08, 0x08);
    BYTE major = 0;
    EXPECT_EQ(info()->get_NvMajorVer(&major), S_OK);
    EXPECT_NE(std::find(server->events().begin(), server->events().end(),
                  ServerEvent{serverEventUpdatePhoneStatus, 10001, 0}),
        server->events().end());
}

// The port's first detection waited for through the phone: when the wait
// ends, the phone has taken the port's report.
TEST_F(PhoneIntegrationTest, AfterTheWaitForTheFirstDetectionThePhoneKnowsItsMode)
{
    com::ComPtr<component::IOrvelFirstDetection> detection;
    ASSERT_EQ(phoneObject.As(&detection), S_OK);
    ASSERT_EQ(detection->WaitForFirstDetection(30000), S_OK);
    EXPECT_TRUE(modeIs(modeDiagnostic));
}

TEST_F(PhoneIntegrationTest, OfflineOnlineDownloadAndResetRoundTrip)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnosticOffline, 0, 0), S_OK);
    EXPECT_TRUE(modeIs(modeDiagnosticOffline));
    EXPECT_FALSE(simulated->engine().withPhone([](sim::PhoneState& state) { return state.online; }));
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnostic, 0, 0), S_OK);
    EXPECT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    // The switch to download mode on the system's own time scale. The port
    // may start a detection run between the phone's acceptance of the switch
    // and the boot loader's no-op: the run the reset asked for, still to come
    // when the phone has read its mode itself, or one of the polling timer's
    // (every 6 ms on this test's scale, once the line is 2 ms quiet). The
    // run's status probes go unanswered by the boot loader for their tries
    // (2.4 s, not scaled), and the no-op waits behind them: the system's
    // 15 s wait for the boot loader and each no-op's 10 s margin outlast
    // that, the test's 150 and 100 ms did not.
    platform::setTimeScale(1.0);
    const HRESULT switched = phone->SetPhoneMode(modeDownload, 0, 0);
    platform::setTimeScale(kScale);
    ASSERT_EQ(switched, S_OK);
    enPhoneMode mode = modeNone;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDownload);
    EXPECT_EQ(simulated->engine().mode(), sim::PhoneMode::Download);
    ASSERT_EQ(phone->SetPhoneMode(modeReset, 0, 0), S_OK);
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeNone);
    // The port detects the phone again.
    EXPECT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    EXPECT_EQ(simulated->engine().mode(), sim::PhoneMode::Diagnostic);
}

TEST_F(PhoneIntegrationTest, AnotherEsnMakesThePortDetectThePhoneAgain)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic) && esn() == sim::NvStore::kDefaultEsn; }));
    server->clear();
    constexpr std::uint32_t kOther = 0x12345678;
    // Another phone on the same port: the same facts but another ESN.
    simulated->engine().withPhone([&](sim::PhoneState& state) { state.nv = sim::NvStore::defaults(kOther); });
    // The refresh asks for the status on its third call.
    for (int call = 0; call < 3; ++call) {
        component->TimerProcedure(0, 0);
    }
    EXPECT_TRUE(eventually([&] { return modeIs(modeDiagnostic) && esn() == kOther; }));
    EXPECT_FALSE(server->events().empty());
}

TEST_F(PhoneIntegrationTest, ATunnelledRequestReachesTheSecondProcessor)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    EXPECT_EQ(phone->PingPhone(1), S_OK);
    BYTE request[] = {0x6F, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(phoneObject->Send(sizeof request, request, eventPhoneRaw, 0, -1, 0), S_OK);
    EXPECT_TRUE(eventually([&] { return text(&IOrvelModPhoneInfo::get_MspVersionDirectory) == "vemomsp1"; }));
    BYTE model = 0;
    info()->get_MspMobileModel(&model);
    EXPECT_EQ(model, 0x21);
}

TEST_F(PhoneIntegrationTest, DirectRequestsAndModuleRequestsReachThePhone)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    // Dynamic features: what is put comes back.
    CHAR record[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ULONG result = 0x55;
    ASSERT_EQ(phone->PutDynFeature(&result, 18, record), S_OK);
    EXPECT_EQ(result, 0u);
    CHAR back[18] = {};
    ASSERT_EQ(phone->GetDynFeature(&result, 18, back), S_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(std::equal(std::begin(record), std::end(record), std::begin(back)));
    CHAR switches[2] = {0x34, 0x12};
    ASSERT_EQ(phone->SetDipSwitches(switches), S_OK);
    CHAR read[2] = {};
    ASSERT_EQ(phone->GetDipSwitches(read), S_OK);
    EXPECT_EQ(read[0], 0x34);

    // The statistics module's RSSI comes back as a raw reply.
    com::ComPtr<IOrvelPhoneModule> module;
    ASSERT_EQ(phone->GetPhoneModule(pmStats, 0, module.ReleaseAndGetAddressOf()), S_OK);
    com::ComPtr<IOrvelModStats> stats;
    module.As(&stats);
    ASSERT_EQ(stats->RequestAntennaAimingRSSI(nullptr), S_OK);
    EXPECT_TRUE(eventually([&] {
        USHORT rssi = 0;
        stats->get_AntennaAimingRSSI(&rssi);
        return rssi == 0x0123;
    }));

    // NV peek, and the refusal of a secured phone (0x47) through the port.
    simulated->engine().withPhone([](sim::PhoneState& state) {
        const std::uint8_t bytes[] = {0xA1, 0xA2, 0xA3};
        return state.memory.write(0x0200, bytes);
    });
    ASSERT_EQ(phone->GetPhoneModule(pmDiag, 0, module.ReleaseAndGetAddressOf()), S_OK);
    com::ComPtr<IOrvelModDiag> diag;
    module.As(&diag);
    BYTE peeked[40] = {};
    ASSERT_EQ(diag->PeekNv(40, 0x0200, peeked), ORVEL_S_NV_PEEK_DONE);
    EXPECT_EQ(peeked[2], 0xA3);
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.nvPeekSecured = true; });
    EXPECT_EQ(diag->PeekNv(40, 0x0200, peeked), ORVEL_E_NV_PEEK_SECURITY);
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.nvPeekSecured = false; });

    // Data services: the phone leaves diagnostic mode.
    ASSERT_EQ(phone->SetPhoneMode(modeDataServices, 0, 0), S_OK);
    EXPECT_EQ(simulated->engine().mode(), sim::PhoneMode::Data);
}

class ServiceProgrammingIntegrationTest : public PhoneIntegrationTest {
protected:
    void SetUp() override
    {
        PhoneIntegrationTest::SetUp();
        ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
        com::ComPtr<IOrvelPhoneModule> module;
        ASSERT_EQ(phone->GetPhoneModule(pmServiceProgramming, 0, module.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(module.As(&programming), S_OK);
    }
    // The requests of one command the phone received so far.
    std::vector<Bytes> received(std::uint8_t command)
    {
        std::vector<Bytes> result;
        for (const auto& request : simulated->engine().requests()) {
            if (!request.bytes.empty() && request.bytes[0] == command) {
                result.push_back(request.bytes);
            }
        }
        return result;
    }
    com::ComPtr<IOrvelModServiceProgramming> programming;
};

TEST_F(ServiceProgrammingIntegrationTest, PrlGoesOutInChunksAndComesBack)
{
    const Bytes list = is683AList(250);
    auto stream = streamWith(list);
    ASSERT_EQ(programming->SendPRL(1, stream.Get()), S_OK);
    EXPECT_EQ(contents(stream.Get()), list);
    const auto chunks = received(0x48);
    ASSERT_EQ(chunks.size(), 3u);
    const unsigned bits[] = {960, 960, 80};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i][1], i);
        EXPECT_EQ(chunks[i][2], i < 2 ? 1 : 0);
        EXPECT_EQ(chunks[i][4] | (chunks[i][5] << 8), bits[i]);
    }
    const Bytes* stored = nullptr;
    simulated->engine().withPhone([&](sim::PhoneState& state) { stored = state.prl.list(1); });
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, list);

    auto back = streamWith({});
    ASSERT_EQ(programming->RequestPRL(1, back.Get()), S_OK);
    EXPECT_EQ(contents(back.Get()), list);
}

TEST_F(ServiceProgrammingIntegrationTest, PrlRefusals)
{
    // Busy three times: the first chunk goes out three times.
    simulated->engine().withPhone([](sim::PhoneState& state) { state.prl.busyChunks = 3; });
    EXPECT_EQ(programming->SendPRL(0, streamWith(is683AList(250)).Get()), ORVEL_E_PRL_TOO_MANY_TRIES);
    const auto chunks = received(0x48);
    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk, chunks[0]);
    }

    // The phone rejects the list; a file that is no list never leaves.
    simulated->engine().withPhone([](sim::PhoneState& state) { state.prl.busyChunks = 0; });
    simulated->engine().script({.match = {0x48}, .replies = {{0x48, 3, 0, 0}}});
    EXPECT_EQ(programming->SendPRL(0, streamWith(is683AList(250)).Get()), ORVEL_E_PRL_REJECTED);
    Bytes broken = is683AList(250);
    broken[100] ^= 0xFF;
    simulated->engine().clearRequests();
    EXPECT_EQ(programming->SendPRL(0, streamWith(broken).Get()), ORVEL_E_PRL_INVALID_FILE);
    EXPECT_TRUE(received(0x48).empty());

    // No list in NAM 0 yet.
    auto stream = streamWith({1, 2, 3});
    EXPECT_EQ(programming->RequestPRL(0, stream.Get()), ORVEL_S_PRL_NOT_SUPPORTED);
    EXPECT_EQ(contents(stream.Get()), (Bytes{1, 2, 3}));

    // A phone without roaming-list transfer.
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.prlFormat = sim::PrlKind::None; });
    EXPECT_EQ(programming->RequestPRL(0, stream.Get()), ORVEL_S_PRL_NOT_SUPPORTED);
}

TEST_F(ServiceProgrammingIntegrationTest, DialingPlanAndNvItems)
{
    auto stream = streamWith({});
    ASSERT_EQ(programming->RequestDialingPlan(stream.Get()), S_OK);
    const Bytes file = contents(stream.Get());
    ASSERT_EQ(file.size(), 72u);
    EXPECT_EQ(std::string(file.begin() + 25, file.begin() + 28), "911");
    ASSERT_EQ(programming->SendDialingPlan(stream.Get()), S_OK);
    Bytes corrupt = file;
    corrupt[30] ^= 0x20;
    const auto before = received(0x27).size();
    EXPECT_EQ(programming->SendDialingPlan(streamWith(corrupt).Get()), ORVEL_E_DIALPLAN_INVALID_FILE);
    EXPECT_EQ(received(0x27).size(), before);

    BYTE data[128] = {};
    SHORT status = -1;
    EXPECT_EQ(programming->GetNVItem(236, 2, data, &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 1, 4), "*228");
    EXPECT_EQ(programming->GetNVItem(20, 0, data, &status), S_FALSE);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(programming->GetNVItem(20, 0, data, nullptr), E_FAIL);
    const struct {
        std::uint16_t status;
        HRESULT hr;
    } statuses[] = {{6, S_FALSE}, {8, S_FALSE}, {7, E_FAIL}, {0x0101, E_FAIL}};
    for (const auto& c : statuses) {
        simulated->engine().forceNvStatus(71, c.status, 1);
        status = -1;
        EXPECT_EQ(programming->GetNVItem(71, 0, data, &status), c.hr) << c.status;
        EXPECT_EQ(status, static_cast<SHORT>(c.status));
    }
}

TEST_F(ServiceProgrammingIntegrationTest, SpcVerdictsAndNoCodeInAnyTrace)
{
    com::ComPtr<IOrvelPort2> tracedPort;
    ASSERT_EQ(portComponent.As(&tracedPort), S_OK);
    ASSERT_EQ(phone->put_TraceCategory(5), S_OK);
    ASSERT_EQ(tracedPort->put_TraceCategory(5), S_OK);
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.spc = "314159"; });
    EXPECT_EQ(programming->SendSPC(nullptr, com::Bstr("314159").get(), 0), S_OK);
    EXPECT_EQ(programming->SendSPC(nullptr, com::Bstr("271828").get(), 0), ORVEL_E_SPC_REJECTED);
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.spcRefusedInMode = true; });
    EXPECT_EQ(programming->SendSPC(nullptr, com::Bstr("314159").get(), 0), ORVEL_E_SPC_BAD_MODE);
    simulated->engine().withPhone([](sim::PhoneState& state) { state.config.spcRefusedInMode = false; });
    ASSERT_EQ(phone->put_TraceCategory(0), S_OK);
    ASSERT_EQ(tracedPort->put_TraceCategory(0), S_OK);

    std::size_t traces = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logDir_)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++traces;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (const char* secret : {"314159", "271828", "33 31 34 31 35 39", "333134313539"}) {
            EXPECT_EQ(text.str().find(secret), std::string::npos) << entry.path() << " holds " << secret;
        }
    }
    EXPECT_GE(traces, 2u);
}

} // namespace
} // namespace vemo::phone::test
