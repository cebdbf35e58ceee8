// The configuration agent as clients meet it: created by the server from
// Gostel's registration with ComponentCreate("Tessovar.OrvelConfigAgent.1",
// -1), over a fake port configuration, fake phones and ports listed in the
// server's registry, and reached both directly and through Yorlem's proxy
// of IOrvelConfigAgent (records by value, sized id arrays).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "agents/config/COrvelConfigAgent.h"
#include "agents/config/tests/config_fakes.h"
#include "com/rpc/proxy.h"
#include "com/task_memory.h"
#include "platform/shared_library.h"
#include "server/tests/fake_components.h"

namespace vemo::agents::config::test {
namespace {

using server::test::RecordingSink;
using server::test::SeenEvent;

// Registers a module into the current settings store; it stays loaded.
void registerModule(const char* path)
{
    // The vector is static, so each opened library handle lives until the process ends;
    // registerModule runs in every SetUp, so each test appends another handle.
    static std::vector<platform::SharedLibrary> loaded;
    auto module = platform::SharedLibrary::open(path);
    // An ASSERT inside a void helper only returns from the helper, so on a failed open, a missing
    // entry point or a failed registration SetUp still continues and the handle is never kept.
    ASSERT_TRUE(module.ok()) << path;
    // The module's exported registration entry point is looked up by name and called as a function
    // with no arguments that returns an HRESULT.
    auto entry = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(), S_OK);
    loaded.push_back(std::move(*module));
}

// An id list the caller owns.
struct IdList {
    // Starts at -1, so a call that never writes the count shows as -1 rather than 0.
    SHORT size = -1;
    SHORT* ids = nullptr;
    // The lists handed out are task-memory blocks the caller owns; freeing a null pointer with
    // CoTaskMemFree does nothing, so a failed call that leaves ids null is fine to destroy.
    ~IdList() { CoTaskMemFree(ids); }
    std::vector<SHORT> values() const
    {
        // Copies size entries only when a block came back; a null block gives an empty vector
        // whatever size holds.
        return ids != nullptr ? std::vector<SHORT>(ids, ids + size) : std::vector<SHORT>{};
    }
};

// Every test gets a running server with the three modules registered, a two-port fake
// configuration and one agent created by the server.
class ConfigAgentTest : public server::test::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Registration comes before createAgent so that ComponentCreate can find the agent's class
        // by its program name.
        registerModule(GOSTEL_PATH);
        registerModule(YORLEM_PATH);
        registerModule(ORVELMARSHAL_PATH);
        ASSERT_EQ(com::makeObject<TestPortConfig>(&portConfig_), S_OK);
        // Port 10000 is running at 38400 and 10001 is stopped at 19200; the tests' expected
        // records and counts are built on these two entries.
        portConfig_->ports[10000] = {"COM3", "Bench A", 38400, portConfigRunning};
        portConfig_->ports[10001] = {"COM4", "Bench B", 19200, portConfigStopped};
        // The next AddPort therefore hands out 10002, which
        // PortChangesAndLabelsThroughTheFirstInterface expects.
        portConfig_->nextId = 10002;
        // The configuration is attached before the agent is created, so the agent of every test is
        // created over it.
        attach(portConfig_->unknown());
        agent_ = createAgent();
    }
    void TearDown() override
    {
        // Removing stops each agent, which takes its sink off the server.
        for (const SHORT id : agentIds_) {
            server_->ComponentRemove(id);
        }
        // The test's own reference is dropped only after the server has removed every agent, and
        // the fixture's teardown runs last.
        agent_.Reset();
        ServerFixture::TearDown();
    }

    // PortOptionsFailWithAnOlderPortConfiguration calls this with a different configuration and
    // then creates a fresh agent over it.
    void attach(IUnknown* configuration) { server_->attachPortConfiguration(com::ComPtr<IUnknown>(configuration)); }

    // Port -1 creates the agent without a port; ContractValuesOfTheCreatedAgent reads -1 back from
    // get_PortId.
    com::ComPtr<IOrvelConfigAgent2> createAgent()
    {
        com::Bstr name("Tessovar.OrvelConfigAgent.1");
        com::ComPtr<IOrvelComponent> component;
        // EXPECT rather than ASSERT because the helper returns a value; on failure it returns a
        // null pointer, which callers check with ASSERT_TRUE.
        EXPECT_EQ(server_->ComponentCreate(name.get(), -1, &agentId_, component.GetAddressOf()), S_OK);
        // The id is recorded even when creation failed, so TearDown's ComponentRemove covers every
        // attempt.
        agentIds_.push_back(agentId_);
        com::ComPtr<IOrvelConfigAgent2> agent;
        if (component) {
            EXPECT_EQ(component.As(&agent), S_OK);
        }
        return agent;
    }

    // The agent as a client in another process sees it.
    com::ComPtr<IOrvelConfigAgent> remote()
    {
        com::ComPtr<IOrvelConfigAgent> proxy;
        // The loopback proxy covers only IID_IOrvelConfigAgent, so calls through it are marshalled
        // as they would be between processes, and IOrvelConfigAgent2 members cannot be reached
        // that way.
        EXPECT_EQ(com::rpc::makeLoopbackProxy(agent_.Get(), IID_IOrvelConfigAgent).As(&proxy), S_OK);
        return proxy;
    }

    // Lists a phone on `portId` and returns it with its object id.
    com::ComPtr<com::ComObject<TestPhone>> listPhone(SHORT portId)
    {
        // The tests read the new object's id from ids_.back() right after this call.
        auto phone = list<TestPhone>(portId);
        return phone;
    }

    com::ComPtr<com::ComObject<TestPortConfig>> portConfig_;
    com::ComPtr<IOrvelConfigAgent2> agent_;
    // The id of the most recently created agent; agentIds_ keeps all of them for TearDown.
    SHORT agentId_ = 0;
    std::vector<SHORT> agentIds_;
};

TEST_F(ConfigAgentTest, ContractValuesOfTheCreatedAgent)
{
    ASSERT_TRUE(agent_);
    com::ComPtr<IOrvelComponent> component;
    ASSERT_EQ(agent_.As(&component), S_OK);
    GUID classId{};
    EXPECT_EQ(component->get_ClassId(&classId), S_OK);
    EXPECT_TRUE(IsEqualGUID(classId, CLSID_OrvelConfigAgent));
    com::Bstr text;
    EXPECT_EQ(component->get_ClassName(text.put()), S_OK);
    EXPECT_EQ(text.view(), "Tessovar.OrvelConfigAgent.1");
    EXPECT_EQ(component->get_Name(text.put()), S_OK);
    EXPECT_EQ(text.view(), "Config Agent");
    // A null output pointer is rejected with E_POINTER instead of being written.
    EXPECT_EQ(component->get_Name(nullptr), E_POINTER);
    enComponentCat category = accNone;
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accAgent);
    SHORT v[4] = {};
    EXPECT_EQ(component->GetVersion(&v[0], &v[1], &v[2], &v[3]), S_OK);
    EXPECT_EQ(std::vector<SHORT>(v, v + 4), (std::vector<SHORT>{2, 7, 0, 231}));
    SHORT portId = 0;
    EXPECT_EQ(component->get_PortId(&portId), S_OK);
    EXPECT_EQ(portId, -1);
    // Each listed interface must answer QueryInterface with S_OK; ReleaseAndGetVoidAddressOf drops
    // the pointer from the previous round first.
    for (const IID* iid : {&IID_IOrvelAgent, &IID_IOrvelConfigAgent, &IID_IOrvelConfigAgent2, &IID_IOrvelServerEvents,
             &IID_IConnectionPointContainer}) {
        com::ComPtr<IUnknown> other;
        EXPECT_EQ(component->QueryInterface(*iid, other.ReleaseAndGetVoidAddressOf()), S_OK);
    }
    // The agent is listed as an agent.
    enComponentCat listed = accNone;
    // The server's registry must also report the agent's id under the agent category.
    EXPECT_EQ(resources()->GetCategory(agentId_, &listed), S_OK);
    EXPECT_EQ(listed, accAgent);
}

TEST_F(ConfigAgentTest, MembersLeftUnofferedAnswerNotImplemented)
{
    com::ComPtr<IOrvelAgent> common;
    ASSERT_EQ(agent_.As(&common), S_OK);
    stPort port{};
    stLog log{};
    // Every member is called once and the results are collected before any check, so one failing
    // expectation does not hide the others.
    const HRESULT results[] = {
        common->ShowClientAsTopmostWindow(1),
        common->ShutdownClient(1),
        agent_->GetStPort(1, &port),
        agent_->GetStActiveLog(1, &log),
        agent_->GetStPortByPortID(10000, &port),
        agent_->ShutdownClient(1, 2),
        agent_->BringClientToForground(1, 2),
        agent_->EndLogging(1, 2),
    };
    for (std::size_t i = 0; i < std::size(results); ++i) {
        // The index identifies which entry of results answered something other than E_NOTIMPL.
        EXPECT_EQ(results[i], E_NOTIMPL) << "member " << i;
    }
}

TEST_F(ConfigAgentTest, PhoneRecords)
{
    struct Case {
        const char* what;
        enPhoneStatus status;
        enPhoneMode mode;
        bool full;
    } cases[] = {
        {"ready", phoneStatusReady, modeDiagnostic, true},
        {"download mode", phoneStatusReady, modeDownload, false},
        {"not ready", phoneStatusInitializationInProgress, modeDiagnostic, false},
    };
    // portId goes up by one per case, so each case lists a fresh phone on its own port (10000,
    // 10001, 10002).
    SHORT portId = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto phone = listPhone(portId);
        phone->status = c.status;
        phone->mode = c.mode;
        phone->locked = 1;
        // An msp status of phoneStatusMspReady is what makes mspPresent 1; a phone left at its
        // default reads 0, as in PortChangesAndLabelsThroughTheFirstInterface.
        phone->mspStatus = phoneStatusMspReady;
        stPhone record{};
        record.SystemID = 0xBEEF; // stays unwritten unless the phone is ready
        ASSERT_EQ(agent_->GetStPhoneByPortID(portId, &record), S_OK);
        EXPECT_EQ(record.PortId, portId);
        EXPECT_EQ(record.PhoneMode, c.mode);
        EXPECT_EQ(record.PhoneLocked, 1);
        EXPECT_EQ(record.PhoneSupported, 1);
        EXPECT_EQ(record.mspPresent, 1);
        // The phone record never fills Name or ClassName, so both stay null in every case.
        EXPECT_EQ(record.Name, nullptr);
        EXPECT_EQ(record.ClassName, nullptr);
        // Only a ready phone in diagnostic mode gives the full record; download mode or a phone
        // still initializing gets "Unknown" texts, a null VerDir and an untouched SystemID.
        if (c.full) {
            EXPECT_EQ(com::bstrView(record.Esn), "0x1A2B3C4D");
            EXPECT_EQ(com::bstrView(record.PhoneBanner), "VEMO PHONE");
            EXPECT_EQ(com::bstrView(record.VerDir), "VD123");
            EXPECT_EQ(com::bstrView(record.PhoneTypeStr), "Model 6");
            EXPECT_EQ(com::bstrView(record.YJMVer), "YJM 1.1");
            EXPECT_EQ(com::bstrView(record.KelbStateStr), "Idle");
            EXPECT_EQ(record.PhoneTypeIndex, 6);
            EXPECT_EQ(record.CDMARxState, 3);
            EXPECT_EQ(record.KelbState, 4);
            EXPECT_EQ(record.SCM, 0x2A);
            // The module's CHAR value -5 arrives signed in the record.
            EXPECT_EQ(record.DigitalGoodFrames, -5);
            EXPECT_EQ(record.SystemID, 4145);
            // 283 comes from the module's CenterFrequencyChannel and 30 from its
            // AnalogPowerLevelIndex.
            EXPECT_EQ(record.CenterFrequency, 283);
            EXPECT_EQ(record.AnalogPowerLevel, 30);
        } else {
            EXPECT_EQ(com::bstrView(record.Esn), "Unknown");
            EXPECT_EQ(com::bstrView(record.PhoneBanner), "Unknown");
            EXPECT_EQ(record.VerDir, nullptr);
            EXPECT_EQ(record.SystemID, 0xBEEF);
        }
        freeTexts(record);
        ++portId;
    }
}

TEST_F(ConfigAgentTest, APhoneReadThatFailsEndsTheRecordWithItsResult)
{
    auto phone = listPhone(10000);
    constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80042005);
    // The SystemID read fails, so the agent ends the record there and returns that HRESULT.
    phone->module->values.failSystemId = kTimeout;
    phone->module->values.failModel = kTimeout; // ignored
    stPhone record{};
    EXPECT_EQ(agent_->GetStPhoneByPortID(10000, &record), kTimeout);
    // A result of "0x1A2B3C4D" for Esn with a null PhoneTypeStr shows the order of reads: the ESN
    // before SystemID, the model and YJM version after it, so the model's own failure is never
    // reached.
    EXPECT_EQ(com::bstrView(record.Esn), "0x1A2B3C4D"); // read before the failure
    EXPECT_EQ(record.PhoneTypeStr, nullptr);
    EXPECT_EQ(record.YJMVer, nullptr); // after it
    freeTexts(record);
    // Across the boundary the failure arrives and nothing written leaks.
    stPhone remoteRecord{};
    EXPECT_EQ(remote()->GetStPhoneByPortID(10000, &remoteRecord), kTimeout);
    freeTexts(remoteRecord);

    // A port without a phone.
    EXPECT_TRUE(FAILED(agent_->GetStPhoneByPortID(10001, &record)));
}

TEST_F(ConfigAgentTest, PortConfigRecordsTakeTheLiveRateOrFallBackToTheConfiguredOne)
{
    // A live port on 10000 with rate 115200 and the USB flag set.
    list<TestPort>(10000, 115200, 1);
    struct Case {
        SHORT portId;
        const char* name;
        const char* label;
        LONG rate;
        LONG usb;
        enPortConfigStatus state;
    } cases[] = {
        {10000, "COM3", "Bench A", 115200, 1, portConfigRunning},
        {10001, "COM4", "Bench B", 19200, 0, portConfigStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stPortConfig record{};
        // Preset to 77 so the check below proves the agent writes 0 instead of leaving the field
        // alone.
        record.PortErrors = 77;
        ASSERT_EQ(agent_->GetStPortConfigByPortID(c.portId, &record), S_OK);
        EXPECT_EQ(record.PortId, c.portId);
        EXPECT_EQ(com::bstrView(record.PortName), c.name);
        EXPECT_EQ(com::bstrView(record.PortLabel), c.label);
        // 10000 takes the live port's 115200 over its configured 38400; 10001 has no live port and
        // keeps the configured 19200 with a USB flag of 0.
        EXPECT_EQ(record.PortRate, c.rate);
        EXPECT_EQ(record.IsUSBPort, c.usb);
        EXPECT_EQ(record.PortErrors, 0);
        EXPECT_EQ(record.PortState, c.state);
        EXPECT_EQ(record.PortClassName, nullptr);
        freeTexts(record);
    }
    stPortConfig record{};
    // An unknown id gives E_INVALIDARG, the same code the fake returns for a port it does not
    // hold.
    EXPECT_EQ(agent_->GetStPortConfigByPortID(12345, &record), E_INVALIDARG);
    freeTexts(record);
}

TEST_F(ConfigAgentTest, IdLists)
{
    // The lambda lists a phone and takes its id from the last entry of ids_, before any other
    // object is listed.
    const SHORT phoneId = [&] {
        listPhone(10000);
        return ids_.back();
    }();
    {
        IdList phones;
        ASSERT_EQ(agent_->GetObjectIDs(accPhone, &phones.size, &phones.ids), S_OK);
        EXPECT_EQ(phones.values(), std::vector<SHORT>{phoneId});
    }
    {
        // A category without objects: an empty list, still a block.
        IdList none;
        // No phones of this category exist, yet the answer is S_OK with a count of 0 and a
        // non-null block, unlike the failed listing further down, which gives a null block.
        ASSERT_EQ(agent_->GetObjectIDs(accFilter, &none.size, &none.ids), S_OK);
        EXPECT_EQ(none.size, 0);
        EXPECT_NE(none.ids, nullptr);
    }
    {
        IdList ports;
        ASSERT_EQ(agent_->GetPortIds(&ports.size, &ports.ids), S_OK);
        EXPECT_EQ(ports.values(), (std::vector<SHORT>{10000, 10001}));
    }
    {
        // The enumerator yields one more id than it counted.
        portConfig_->undercount = 1;
        IdList over;
        EXPECT_EQ(agent_->GetPortIds(&over.size, &over.ids), E_FAIL);
        EXPECT_EQ(over.ids, nullptr);
        EXPECT_EQ(over.size, 0);
        // Across the process boundary the failed list does not travel.
        IdList remoteOver;
        EXPECT_EQ(remote()->GetPortIds(&remoteOver.size, &remoteOver.ids), E_FAIL);
        EXPECT_EQ(remoteOver.ids, nullptr);
        // Reset so the blocks below see the normal two-id listing.
        portConfig_->undercount = 0;
    }
    {
        // The server cannot list: an empty answer.
        portConfig_->failIds = true;
        IdList failed;
        EXPECT_EQ(agent_->GetPortIds(&failed.size, &failed.ids), S_OK);
        EXPECT_EQ(failed.size, 0);
        EXPECT_EQ(failed.ids, nullptr);
        portConfig_->failIds = false;
    }
    {
        IdList remotePorts;
        ASSERT_EQ(remote()->GetPortIds(&remotePorts.size, &remotePorts.ids), S_OK);
        EXPECT_EQ(remotePorts.values(), (std::vector<SHORT>{10000, 10001}));
    }
}

TEST_F(ConfigAgentTest, CountsForwardTheServersAnswers)
{
    // Two phones are listed, and only the one on 10000 is ready.
    listPhone(10000)->status = phoneStatusReady;
    listPhone(10001)->status = phoneStatusPhoneNotPresent;
    // One live port is listed, while the configuration holds two ports, so get_CountPorts and
    // get_CountPortConfigs give different counts.
    list<TestPort>(10000, 115200, 0);
    struct Case {
        const char* what;
        HRESULT (IOrvelConfigAgent::*member)(SHORT*);
        SHORT expected;
    } cases[] = {
        {"phones", &IOrvelConfigAgent::get_CountPhones, 2},
        {"active phones", &IOrvelConfigAgent::get_CountActivePhones, 1},
        {"ports", &IOrvelConfigAgent::get_CountPorts, 1},
        {"port configurations", &IOrvelConfigAgent::get_CountPortConfigs, 2},
        {"logs", &IOrvelConfigAgent::get_CountActiveLogs, 0},
        {"clients", &IOrvelConfigAgent::get_CountClients, 0},
        {"all objects (the agent too)", &IOrvelConfigAgent::get_CountActiveObjects, 4},
    };
    // A raw IOrvelConfigAgent pointer is needed to call through the member-function pointers in
    // cases.
    IOrvelConfigAgent* agent = agent_.Get();
    for (const auto& c : cases) {
        SHORT value = -1;
        EXPECT_EQ((agent->*c.member)(&value), S_OK) << c.what;
        EXPECT_EQ(value, c.expected) << c.what;
        // A null output pointer is rejected by every count getter.
        EXPECT_EQ((agent->*c.member)(nullptr), E_POINTER) << c.what;
    }
}

TEST_F(ConfigAgentTest, ActiveObjectRecord)
{
    stActiveObject record{};
    ASSERT_EQ(agent_->GetStActiveObject(agentId_, &record), S_OK);
    EXPECT_EQ(com::bstrView(record.Name), "Config Agent");
    EXPECT_EQ(com::bstrView(record.ClassName), "Tessovar.OrvelConfigAgent.1");
    EXPECT_EQ(com::bstrView(record.Version), "2.7.0.231");
    EXPECT_EQ(record.Cat, accAgent);
    // The record's three texts are freed here one by one instead of through a helper.
    for (BSTR text : {record.Name, record.ClassName, record.Version}) {
        SysFreeString(text);
    }
    // The id of a port object is no client: untouched and S_OK.
    list<TestPort>(10000, 9600, 0);
    stClient client{};
    client.ListId = 99;
    // Asking for a client with the id of a port object answers S_OK and writes nothing, so ListId
    // keeps its preset 99 and Name stays null.
    EXPECT_EQ(agent_->GetStClient(ids_.back(), &client), S_OK);
    EXPECT_EQ(client.ListId, 99);
    EXPECT_EQ(client.Name, nullptr);
    // An id nobody holds gives E_FAIL here, while an unknown port id in GetStPortConfigByPortID
    // gives E_INVALIDARG.
    EXPECT_EQ(agent_->GetStActiveObject(31000, &record), E_FAIL);
}

TEST_F(ConfigAgentTest, PortChangesAndLabelsThroughTheFirstInterface)
{
    // A client that knows only IOrvelConfigAgent, in another process.
    const auto agent = remote();
    ASSERT_TRUE(agent);
    com::Bstr name("COM9");
    com::Bstr label("Third");
    SHORT newId = 0;
    ASSERT_EQ(agent->AddPort(name.get(), label.get(), 57600, &newId), S_OK);
    // 10002 is the nextId set in SetUp.
    EXPECT_EQ(newId, 10002);
    // The same name a second time hits the fake's duplicate-name check, and its E_FAIL comes back
    // through the proxy.
    EXPECT_EQ(agent->AddPort(name.get(), label.get(), 57600, &newId), E_FAIL);
    SHORT count = 0;
    EXPECT_EQ(agent->get_CountPortConfigs(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(agent->DisablePort(10002), S_OK);
    // The fake's map is read directly; entry 10002 already exists, so operator[] adds nothing.
    EXPECT_EQ(portConfig_->ports[10002].status, portConfigDisabled);
    EXPECT_EQ(agent->EnablePort(10002), S_OK);
    EXPECT_EQ(portConfig_->ports[10002].status, portConfigRunning);
    com::Bstr relabel("Bench C");
    EXPECT_EQ(agent->SetPortLabelByPortID(10002, relabel.get()), S_OK);
    stPortConfig record{};
    ASSERT_EQ(agent->GetStPortConfigByPortID(10002, &record), S_OK);
    EXPECT_EQ(com::bstrView(record.PortName), "COM9");
    EXPECT_EQ(com::bstrView(record.PortLabel), "Bench C");
    EXPECT_EQ(record.PortRate, 57600);
    freeTexts(record);
    EXPECT_EQ(agent->RemovePort(10002), S_OK);
    // count() is used rather than operator[], which would put the erased entry back.
    EXPECT_EQ(portConfig_->ports.count(10002), 0u);

    // Records by value across the boundary: a phone's texts arrive whole.
    listPhone(10000);
    stPhone phone{};
    ASSERT_EQ(agent->GetStPhoneByPortID(10000, &phone), S_OK);
    EXPECT_EQ(com::bstrView(phone.Esn), "0x1A2B3C4D");
    EXPECT_EQ(com::bstrView(phone.PhoneTypeStr), "Model 6");
    EXPECT_EQ(com::bstrView(phone.VerDir), "VD123");
    EXPECT_EQ(phone.DigitalGoodFrames, -5);
    // listPhone leaves mspStatus at the fake's default, not present, so mspPresent reads 0.
    EXPECT_EQ(phone.mspPresent, 0);
    freeTexts(phone);
}

TEST_F(ConfigAgentTest, PortOptionsGoToThePortConfiguration)
{
    EXPECT_EQ(agent_->put_CTSRTSFlowControl(10000, 1), S_OK);
    EXPECT_EQ(agent_->put_MobileDetection(10000, mobileDetectPollDSR), S_OK);
    EXPECT_EQ(agent_->put_TraceCategory(10000, 0x55), S_OK);
    EXPECT_EQ(agent_->put_PortShutdownOption(10000, portShutdownDataMode), S_OK);
    EXPECT_EQ(agent_->SendStreamCloseLog(10000), S_OK);
    // PortOptions are kept per port id in the fake; each setter above wrote into the entry for
    // 10000.
    const auto& kept = portConfig_->options[10000];
    EXPECT_EQ(kept.flowControl, 1);
    EXPECT_EQ(kept.detection, mobileDetectPollDSR);
    EXPECT_EQ(kept.trace, 0x55);
    EXPECT_EQ(kept.shutdown, portShutdownDataMode);
    // One SendStreamCloseLog call adds one to closeLogs.
    EXPECT_EQ(kept.closeLogs, 1);
    LONG flow = 0;
    mobileDetect detection = mobileDetectPoll;
    LONG trace = 0;
    portShutdown shutdown = portShutdownNothing;
    EXPECT_EQ(agent_->get_CTSRTSFlowControl(10000, &flow), S_OK);
    EXPECT_EQ(agent_->get_MobileDetection(10000, &detection), S_OK);
    EXPECT_EQ(agent_->get_TraceCategory(10000, &trace), S_OK);
    EXPECT_EQ(agent_->get_PortShutdownOption(10000, &shutdown), S_OK);
    // The enum results are compared as LONG so all four getters fit one vector comparison.
    EXPECT_EQ(std::vector<LONG>({flow, detection, trace, shutdown}),
        std::vector<LONG>({1, mobileDetectPollDSR, 0x55, portShutdownDataMode}));
    // Null results never reach the server.
    const std::size_t before = portConfig_->options.size();
    EXPECT_EQ(agent_->get_CTSRTSFlowControl(20000, nullptr), E_POINTER);
    EXPECT_EQ(agent_->get_MobileDetection(20000, nullptr), E_POINTER);
    EXPECT_EQ(agent_->get_TraceCategory(20000, nullptr), E_POINTER);
    EXPECT_EQ(agent_->get_PortShutdownOption(20000, nullptr), E_POINTER);
    EXPECT_EQ(portConfig_->options.size(), before);
}

TEST_F(ConfigAgentTest, PortOptionsFailWithAnOlderPortConfiguration)
{
    com::ComPtr<com::ComObject<OldPortConfig>> older;
    ASSERT_EQ(com::makeObject<OldPortConfig>(&older), S_OK);
    // An OldPortConfig lists IOrvelPortConfig only, so an agent created over it has no route to
    // the port options.
    attach(older->unknown());
    const auto agent = createAgent();
    ASSERT_TRUE(agent);
    LONG value = 0;
    // Option getters, setters and SendStreamCloseLog all answer E_FAIL against the older
    // configuration.
    EXPECT_EQ(agent->get_CTSRTSFlowControl(10000, &value), E_FAIL);
    EXPECT_EQ(agent->put_TraceCategory(10000, 1), E_FAIL);
    EXPECT_EQ(agent->SendStreamCloseLog(10000), E_FAIL);
    // Its port list still works.
    SHORT count = -1;
    EXPECT_EQ(agent->get_CountPortConfigs(&count), S_OK);
    // The older configuration is a fresh object with no ports, so its count is 0.
    EXPECT_EQ(count, 0);
}

TEST_F(ConfigAgentTest, ServerEventsReachTheAgentsSinksButTextMessagesDoNot)
{
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(agent_.As(&container), S_OK);
    com::ComPtr<IConnectionPoint> agentPoint;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelServerEvents, agentPoint.GetAddressOf()), S_OK);
    com::ComPtr<com::ComObject<RecordingSink>> failing;
    com::ComPtr<com::ComObject<RecordingSink>> sink;
    ASSERT_EQ(com::makeObject<RecordingSink>(&failing), S_OK);
    ASSERT_EQ(com::makeObject<RecordingSink>(&sink), S_OK);
    // The failing sink's E_FAIL is returned to the relay, and the other sink must still be called.
    failing->result = E_FAIL; // does not stop the walk
    DWORD failingCookie = 0;
    DWORD cookie = 0;
    // A sink may leave from inside its call: the relay holds no lock then.
    // Its reaction is set before it is advised: the relay may call it as
    // soon as it is on the list.
    failing->onEvent = [&](enServerEvent event) {
        if (event == serverEventUpdateListPortConfigs) {
            agentPoint->Unadvise(failingCookie);
        }
    };
    ASSERT_EQ(agentPoint->Advise(failing->unknown(), &failingCookie), S_OK);
    ASSERT_EQ(agentPoint->Advise(sink->unknown(), &cookie), S_OK);
    // A sink advised on the server directly, which receives the text message and serves as the
    // reference for delivery.
    const auto direct = advise(); // on the server itself, to see the text arrive
    // A client may start the agent once more: it keeps its one subscription.
    com::ComPtr<IOrvelComponent> component;
    ASSERT_EQ(agent_.As(&component), S_OK);
    // A second Start on an agent that is already running; the single copy of each event in the
    // sink below shows it did not subscribe twice.
    ASSERT_EQ(component->Start(), S_OK);

    com::ComPtr<IOrvelServerInternal> internal;
    ASSERT_EQ(server_.As(&internal), S_OK);
    com::Bstr text("hello");
    ASSERT_EQ(server_->SendTextMessage(text.get()), S_OK);
    // The event's two values, 10002 and 7, must reach the agent's sinks unchanged, as the
    // SeenEvent comparison below checks.
    ASSERT_EQ(internal->RequestEvent(serverEventUpdateListPortConfigs, 10002, 7), S_OK);
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdateListPortConfigs));
    ASSERT_TRUE(direct->waitFor(1, serverEventUpdateListPortConfigs));
    EXPECT_EQ(direct->texts(), std::vector<std::string>{"hello"});
    // The text message reached the server's own sink but none of the agent's.
    EXPECT_TRUE(sink->texts().empty());
    EXPECT_EQ(sink->events(serverEventUpdateListPortConfigs),
        (std::vector<SeenEvent>{{serverEventUpdateListPortConfigs, 10002, 7}}));
    // The failing sink gets its single copy and then leaves from inside that call, so later events
    // do not reach it.
    EXPECT_EQ(failing->events(serverEventUpdateListPortConfigs).size(), 1u);
    // Events are delivered in the order raised: once the marker is in, every
    // copy of the event before it is too.
    ASSERT_EQ(internal->RequestEvent(serverEventUpdateMspStatus, 10000, 0), S_OK);
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdateMspStatus));
    // Still exactly one copy of the port-configs event after the marker arrived, so the walk over
    // the sinks did not deliver it twice.
    EXPECT_EQ(sink->events(serverEventUpdateListPortConfigs).size(), 1u);

    // After ComponentRemove the agent's own sink is off the server.
    ASSERT_EQ(server_->ComponentRemove(agentId_), S_OK);
    // The agent is already removed, so TearDown must not remove it again.
    agentIds_.clear();
    ASSERT_EQ(internal->RequestEvent(serverEventUpdatePortStatus, 10000, 1), S_OK);
    // Waiting on the server's own sink lets the event be delivered before the agent's sink is
    // found empty.
    ASSERT_TRUE(direct->waitFor(1, serverEventUpdatePortStatus));
    EXPECT_TRUE(sink->events(serverEventUpdatePortStatus).empty());
    agentPoint->Unadvise(cookie);
}

// An agent the server never started holds no resources: every member that
// needs them fails cleanly.
TEST(ConfigAgentBeforeStart, MembersFailWithoutTheServersObjects)
{
    // Made with makeObject and never created by the server, so it has no server objects and Start
    // has no server to use.
    com::ComPtr<com::ComObject<COrvelConfigAgent>> agent;
    ASSERT_EQ(com::makeObject<COrvelConfigAgent>(&agent), S_OK);
    IOrvelConfigAgent2* a = agent.Get();
    SHORT value = 0;
    for (auto member : {&IOrvelConfigAgent::get_CountActiveObjects, &IOrvelConfigAgent::get_CountClients,
             &IOrvelConfigAgent::get_CountPhones, &IOrvelConfigAgent::get_CountPorts,
             &IOrvelConfigAgent::get_CountPortConfigs, &IOrvelConfigAgent::get_CountActiveLogs,
             &IOrvelConfigAgent::get_CountActivePhones}) {
        EXPECT_EQ((a->*member)(&value), E_FAIL);
    }
    stActiveObject object{};
    stClient client{};
    stPhone phone{};
    stPortConfig config{};
    EXPECT_EQ(a->GetStActiveObject(1, &object), E_FAIL);
    EXPECT_EQ(a->GetStClient(1, &client), E_FAIL);
    EXPECT_EQ(a->GetStPhone(1, &phone), E_FAIL);
    EXPECT_EQ(a->GetStPhoneByPortID(1, &phone), E_FAIL);
    EXPECT_EQ(a->GetStPortConfig(1, &config), E_FAIL);
    EXPECT_EQ(a->GetStPortConfigByPortID(1, &config), E_FAIL);
    // One IdList is reused for both calls; each call that fails must leave ids null, so the
    // destructor frees nothing.
    IdList list;
    EXPECT_EQ(a->GetObjectIDs(accAll, &list.size, &list.ids), E_FAIL);
    EXPECT_EQ(list.ids, nullptr);
    EXPECT_EQ(a->GetPortIds(&list.size, &list.ids), E_FAIL);
    com::Bstr name("COM5");
    SHORT id = 0;
    EXPECT_EQ(a->AddPort(name.get(), name.get(), 9600, &id), E_FAIL);
    EXPECT_EQ(a->RemovePort(1), E_FAIL);
    EXPECT_EQ(a->EnablePort(1), E_FAIL);
    EXPECT_EQ(a->DisablePort(1), E_FAIL);
    EXPECT_EQ(a->SetPortLabelByPortID(1, name.get()), E_FAIL);
    EXPECT_EQ(a->SendStreamCloseLog(1), E_FAIL);
    EXPECT_EQ(agent->Start(), E_FAIL); // no server handed over
}

} // namespace
} // namespace vemo::agents::config::test
