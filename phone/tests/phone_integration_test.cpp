// The phone object on the real port object over a pseudo-terminal, with
// the simulated phone at the other end: detection to readiness and the
// phone's facts, the mode round trip, another phone plugged in, a
// tunnelled request and the direct requests.
#include <thread>

#include "phone/tests/phone_test_support.h"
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
        platform::setTimeScale(0.01);
        registerModuleClasses();
        sim::SimulatedPhoneOptions options;
        options.control = false;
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

    // Polls `condition` until it holds or the bound passes.
    template <class Condition>
    bool eventually(Condition&& condition, std::chrono::milliseconds bound = 10s)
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
    EXPECT_TRUE(eventually([&] { return text(&IOrvelModPhoneInfo::get_CompilationDateAsString) == facts.compileDate; }));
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

TEST_F(PhoneIntegrationTest, OfflineOnlineDownloadAndResetRoundTrip)
{
    ASSERT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnosticOffline, 0, 0), S_OK);
    EXPECT_TRUE(modeIs(modeDiagnosticOffline));
    EXPECT_FALSE(simulated->engine().withPhone([](sim::PhoneState& state) { return state.online; }));
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnostic, 0, 0), S_OK);
    EXPECT_TRUE(eventually([&] { return modeIs(modeDiagnostic); }));
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), S_OK);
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

    // NV peek. (The refusal of a secured phone, 0x47, is not a reply the
    // port pairs with the request yet; the unit tests cover it.)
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

    // Data services: the phone leaves diagnostic mode.
    ASSERT_EQ(phone->SetPhoneMode(modeDataServices, 0, 0), S_OK);
    EXPECT_EQ(simulated->engine().mode(), sim::PhoneMode::Data);
}

} // namespace
} // namespace vemo::phone::test
