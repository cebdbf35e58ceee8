// The service-programming agent in process: model selection against model
// classes registered by class id, binding to a fake phone, the reply sink
// with the replies the phone hands it, the threaded runs on threads a fake
// server lends, and the events a client sink hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "agents/serviceprog/serviceprog_model_table.h"
#include "agents/serviceprog/tests/serviceprog_fakes.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_tarrow.h"
#include "platform/time_scale.h"

namespace vemo::agents::serviceprog::test {
namespace {

using namespace std::chrono_literals;

constexpr SHORT kInstance = 20005;
constexpr LONG kNvRecordSize = 133;

// An NV reply: command, item, data bytes from `first`, status.
std::vector<BYTE> nvReply(BYTE command, USHORT item, USHORT status, BYTE first = 0xA0)
{
    std::vector<BYTE> reply(kNvRecordSize, 0);
    reply[0] = command;
    reply[1] = static_cast<BYTE>(item);
    reply[2] = static_cast<BYTE>(item >> 8);
    for (int i = 3; i < 131; ++i) {
        reply[i] = static_cast<BYTE>(first + i - 3);
    }
    reply[131] = static_cast<BYTE>(status);
    reply[132] = static_cast<BYTE>(status >> 8);
    return reply;
}

class ServiceProgAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        platform::setTimeScale(0.01);
        modelLog().take();
        modelLog().duringTransfer = nullptr;
        modelLog().createResult = S_OK;
        const struct {
            const CLSID* clsid;
            const char* name;
            bool calibration;
        } classes[] = {
            {&CLSID_OrvelModelMendleBisko, "MendleBisko", false},
            {&CLSID_OrvelModelZRTNerro, "ZRTNerro", true},
            {&CLSID_OrvelModelJessorDallo, "JessorDallo", false},
            {&CLSID_OrvelModelRfItems, "RfItems", true},
        };
        for (const auto& entry : classes) {
            com::ComPtr<com::ComObject<ModelFactory>> factory;
            ASSERT_EQ(com::makeObject(&factory), S_OK);
            factory->configure(entry.name, entry.calibration);
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(*entry.clsid, factory->unknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &cookie),
                S_OK);
            registrations_.push_back(cookie);
        }
        ASSERT_EQ(com::makeObject(&server_), S_OK);
        ASSERT_EQ(com::makeObject(&phone_), S_OK);
        server_->resources->phone = static_cast<IOrvelPhone*>(phone_.Get());
        phone_->module->answer = [this](USHORT item) { phone_->deliver(nvReply(38, item, 0), kInstance); };
        agent_ = newAgent();
    }
    void TearDown() override
    {
        server_->join();
        if (agent_) {
            agent_->DisconnectAgentFromPhone(1);
        }
        server_->join();
        agent_.Reset();
        phone_->module->answer = nullptr;
        server_->resources->phone.Reset();
        for (const DWORD cookie : registrations_) {
            CoRevokeClassObject(cookie);
        }
        modelLog().duringTransfer = nullptr;
        platform::setTimeScale(1.0);
    }
    // An agent as the server makes one: server handed, ids set, started,
    // a client sink advised.
    com::ComPtr<com::ComObject<COrvelServiceProgAgent>> newAgent()
    {
        com::ComPtr<com::ComObject<COrvelServiceProgAgent>> agent;
        EXPECT_EQ(com::makeObject(&agent), S_OK);
        auto* component = static_cast<IOrvelComponent*>(agent.Get());
        server_->AddRef();
        EXPECT_EQ(component->put_Server(static_cast<IOrvelServer*>(server_.Get())), S_OK);
        component->put_InstanceId(kInstance);
        component->put_PortId(-1);
        EXPECT_EQ(component->Start(), S_OK);
        server_->component = component;
        EXPECT_EQ(com::makeObject(&events_), S_OK);
        com::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(agent->FindConnectionPoint(IID_IOrvelServiceProgEvents, point.GetAddressOf()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(events_->unknown(), &cookie), S_OK);
        agent->setNvTest(7, 10, 15000);
        return agent;
    }
    IOrvelServiceProgAgent* agent() { return static_cast<IOrvelServiceProgAgent*>(agent_.Get()); }
    // The events until ThreadHResult, within the bound.
    std::vector<std::string> runEvents()
    {
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& line : events_->take()) {
                seen.push_back(std::move(line));
            }
            if (!seen.empty() && seen.back().starts_with("thread ")) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        server_->join();
        return seen;
    }
    std::vector<std::string> modelCalls()
    {
        auto lines = modelLog().take();
        std::erase_if(lines, [](const std::string& line) { return line.ends_with(" released"); });
        return lines;
    }
    HRESULT deliver(std::vector<BYTE> bytes, ULONG callback = 0, LONG type = 0, SHORT instance = kInstance,
        enEventCat category = eventPhoneRaw)
    {
        return agent_->Event(static_cast<LONG>(bytes.size()), bytes.data(), category, type, instance, callback);
    }

    com::test::TemporaryFolder folder_{"vemo-serviceprog"};
    std::vector<DWORD> registrations_;
    com::ComPtr<com::ComObject<FakeServer>> server_;
    com::ComPtr<com::ComObject<FakePhone>> phone_;
    com::ComPtr<com::ComObject<EventLog>> events_;
    com::ComPtr<com::ComObject<COrvelServiceProgAgent>> agent_;
};

// The ids without a class, as the selection table lists them, written down
// apart from the agent's rows.
TEST(ModelClassTableTest, EveryIdHasTheClassTheTableGivesIt)
{
    std::set<int> none{0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 23, 24, 25, 28, 33, 35, 38, 41, 43, 45, 46, 47, 58, 59, 60, 74,
        75, 79, 80, 81, 82, 83, 92, 94, 185, 200, 201, 202, 214, 216, 217, 228, 229, 242, 245, 246, 255};
    for (int id = 0; id < 256; ++id) {
        EXPECT_EQ(modelClassFor(static_cast<std::uint8_t>(id)) == nullptr, none.contains(id)) << id;
    }
    // No id is listed twice.
    std::set<int> seen;
    for (const auto& row : modelClassTable()) {
        for (int id = row.first; id <= row.last; ++id) {
            EXPECT_TRUE(seen.insert(id).second) << id;
        }
    }
    const struct {
        int id;
        const CLSID* clsid;
    } samples[] = {{7, &CLSID_OrvelModelMendleOlva}, {17, &CLSID_OrvelModelMendleBisko},
        {39, &CLSID_OrvelModelMendleCimmer}, {62, &CLSID_OrvelModelAndelWendo}, {97, &CLSID_OrvelModelFerrantRuvo},
        {100, &CLSID_OrvelModelIvrelWendo}, {119, &CLSID_OrvelModelNubrelDallo}, {128, &CLSID_OrvelModelJessorDallo},
        {160, &CLSID_OrvelModelLorvinWendo}, {252, &CLSID_OrvelModelIvrelWendo}, {254, &CLSID_OrvelModelJessorDallo}};
    for (const auto& sample : samples) {
        ASSERT_NE(modelClassFor(static_cast<std::uint8_t>(sample.id)), nullptr) << sample.id;
        EXPECT_TRUE(IsEqualGUID(*modelClassFor(static_cast<std::uint8_t>(sample.id)), *sample.clsid)) << sample.id;
    }
}

// CreatePhoneModel as a table: the id (a signed byte), the RF request, the
// result and the class the agent ends up holding.
TEST_F(ServiceProgAgentTest, CreatePhoneModelPicksTheClassOfTheId)
{
    const struct {
        int id;
        LONG rf;
        HRESULT result;
        std::vector<std::string> created;
    } table[] = {
        {0, 0, static_cast<HRESULT>(0x8004202C), {}}, {17, 0, S_OK, {"created MendleBisko"}}, {23, 0, E_FAIL, {}},
        {23, 1, S_OK, {"created RfItems"}}, {-128, 0, S_OK, {"created JessorDallo"}}, {-1, 0, E_FAIL, {}},
        {-1, 1, S_OK, {"created RfItems"}},
        {17, 1, S_OK, {"created MendleBisko", "created RfItems"}}, // no RF group: replaced
        {16, 1, S_OK, {"created ZRTNerro"}}, // its own RF group: kept
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        auto made = newAgent();
        EXPECT_EQ(made->CreatePhoneModel(static_cast<CHAR>(row.id), 0x21, nullptr, row.rf), row.result);
        std::vector<std::string> created;
        for (const auto& line : modelCalls()) {
            if (line.starts_with("created ")) {
                created.push_back(line);
            }
        }
        EXPECT_EQ(created, row.created);
        made->DisconnectAgentFromPhone(1);
    }
}

// The calls on the model in their order; a second model is refused until
// the first is dropped; a model whose Create fails stays.
TEST_F(ServiceProgAgentTest, TheModelIsGivenVersionMaskAndCreateAndStaysUntilDropped)
{
    SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, 3);
    void* raw = nullptr;
    SafeArrayAccessData(mask, &raw);
    std::memcpy(raw, "\x05\x06\x07", 3);
    SafeArrayUnaccessData(mask);
    EXPECT_EQ(agent()->CreatePhoneModel(17, -2, mask, 0), S_OK);
    EXPECT_EQ(modelCalls(),
        (std::vector<std::string>{"created MendleBisko", "MendleBisko SwVersion -2",
            "MendleBisko FeatureQueryMask 3: 5 6 7", "MendleBisko Create"}));
    CHAR id = 0;
    SHORT version = 0;
    agent()->get_modelId(&id);
    agent()->get_swVersion(&version);
    EXPECT_EQ(id, 17);
    EXPECT_EQ(version, -2);
    EXPECT_EQ(agent()->CreatePhoneModel(17, 0, nullptr, 0), E_FAIL);
    EXPECT_TRUE(modelCalls().empty());
    SafeArrayDestroy(mask);

    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    modelLog().createResult = E_ACCESSDENIED;
    EXPECT_EQ(agent()->CreatePhoneModel(17, 0, nullptr, 0), E_ACCESSDENIED);
    EXPECT_EQ(agent()->CreatePhoneModel(17, 0, nullptr, 0), E_FAIL);
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    modelLog().createResult = S_OK;
    EXPECT_EQ(agent()->CreatePhoneModel(17, 0, nullptr, 0), S_OK);
}

// The feature array: (upper bound + 1) bytes, at most 938 and at most the
// elements there are; an empty one copies nothing; elements wider than a
// byte are refused.
TEST_F(ServiceProgAgentTest, TheFeatureArrayIsCopiedWithinItsBounds)
{
    const auto array = [](ULONG elements, LONG lower, BYTE seed) {
        SAFEARRAY* made = SafeArrayCreateVector(VT_I1, lower, elements);
        void* raw = nullptr;
        SafeArrayAccessData(made, &raw);
        for (ULONG i = 0; i < elements; ++i) {
            static_cast<BYTE*>(raw)[i] = static_cast<BYTE>(seed + i);
        }
        SafeArrayUnaccessData(made);
        return made;
    };
    SAFEARRAY* large = array(1001, 0, 1); // upper bound 1000
    ASSERT_EQ(agent()->CreatePhoneModel(17, 0, large, 0), S_OK);
    auto buffer = agent_->featureBuffer();
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[937], static_cast<BYTE>(1 + 937));
    agent()->DisconnectAgentFromPhone(1);

    SAFEARRAY* small = array(10, 0, 100); // upper bound 9
    ASSERT_EQ(agent()->CreatePhoneModel(17, 0, small, 0), S_OK);
    buffer = agent_->featureBuffer();
    EXPECT_EQ(buffer[9], 109);
    EXPECT_EQ(buffer[10], 11); // kept from before
    agent()->DisconnectAgentFromPhone(1);

    // Lower bound 5, upper bound 9: five elements, so five bytes, not ten.
    SAFEARRAY* shifted = array(5, 5, 200);
    ASSERT_EQ(agent()->CreatePhoneModel(17, 0, shifted, 0), S_OK);
    buffer = agent_->featureBuffer();
    EXPECT_EQ(buffer[4], 204);
    EXPECT_EQ(buffer[5], 105); // not read past the five elements
    EXPECT_EQ(buffer[9], 109);
    agent()->DisconnectAgentFromPhone(1);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_I1, 0, 0);
    ASSERT_EQ(agent()->CreatePhoneModel(17, 0, empty, 0), S_OK);
    EXPECT_EQ(agent_->featureBuffer(), buffer);
    agent()->DisconnectAgentFromPhone(1);

    SAFEARRAY* wide = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_EQ(agent()->CreatePhoneModel(17, 0, wide, 0), E_INVALIDARG);
    for (SAFEARRAY* made : {large, small, shifted, empty, wide}) {
        SafeArrayDestroy(made);
    }
}

// Binding: model id 0 takes the phone's; the MEID is read; a phone in
// download mode is refused before any subscription; a failed creation
// leaves the phone (its sink disconnected) and reads no MEID.
TEST_F(ServiceProgAgentTest, ConnectBindsReadsTheMeidAndUnbindsOnFailure)
{
    EXPECT_EQ(agent()->ConnectAgentToPhone(3, 0x1234, 0, 0), S_OK);
    auto calls = modelCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "created MendleBisko");
    EXPECT_EQ(calls[1], "MendleBisko SwVersion 291");
    EXPECT_EQ(calls[2], "MendleBisko FeatureQueryMask 938: 0 0 0 0 0 0 0 0");
    LONG m0 = 0, m1 = 0, valid = 0;
    agent()->GetMEID(&m0, &m1, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(static_cast<ULONG>(m0), 0x13121110u);
    EXPECT_EQ(static_cast<ULONG>(m1), 0x17161514u);
    EXPECT_EQ(server_->events.connectionCount(), 1u);
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    EXPECT_EQ(server_->events.connectionCount(), 0u);
    EXPECT_EQ(phone_->facts.disconnects.load(), 1);
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);

    for (const enPhoneMode mode : {modeDownload, modeStreamDownload}) {
        auto made = newAgent();
        phone_->facts.mode = mode;
        const int connects = phone_->facts.connects;
        EXPECT_EQ(made->ConnectAgentToPhone(3, 0, 0, 0), static_cast<HRESULT>(0x8004202A));
        EXPECT_EQ(server_->events.connectionCount(), 0u);
        EXPECT_EQ(phone_->facts.connects.load(), connects);
    }
    phone_->facts.mode = modeDiagnostic;

    auto failing = newAgent();
    phone_->facts.model = 5; // no class, no RF request
    EXPECT_EQ(failing->ConnectAgentToPhone(3, 0, 0, 0), E_FAIL);
    EXPECT_EQ(phone_->facts.disconnects.load(), 2); // the sink left the phone
    // The server's events stay subscribed until the disconnect, which ends
    // them (and the server's hold on the agent).
    EXPECT_EQ(server_->events.connectionCount(), 1u);
    failing->GetMEID(&m0, &m1, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(failing->ConnectAgentToPhone(4, 0, 17, 0), E_FAIL); // no phone on port 4
    EXPECT_EQ(static_cast<IOrvelServiceProgAgent*>(failing.Get())->put_ExclusivePhoneAccess(1), E_POINTER);
    EXPECT_EQ(failing->DisconnectAgentFromPhone(1), S_OK);
    EXPECT_EQ(server_->events.connectionCount(), 0u);
}

// The sink's table for replies that arrive outside a run.
TEST_F(ServiceProgAgentTest, TheSinkFiltersAndAnswersByFirstByte)
{
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    modelCalls();
    const struct {
        std::vector<BYTE> reply;
        ULONG callback;
        LONG type;
        SHORT instance;
        enEventCat category;
        HRESULT result;
        std::vector<std::string> model;
    } table[] = {
        {nvReply(38, 7, 0), 3, 0, kInstance + 1, eventPhoneRaw, E_FAIL, {}}, // another agent's
        {nvReply(38, 7, 0), 3, 0, kInstance, static_cast<enEventCat>(0), S_OK, {}},
        {nvReply(38, 7, 0), 3, 0, kInstance, static_cast<enEventCat>(5), S_OK, {}},
        {nvReply(38, 7, 0), 3, 0, kInstance, static_cast<enEventCat>(14), E_FAIL, {}},
        {nvReply(38, 7, 0), 3, 7, kInstance, eventPhoneRaw, E_FAIL, {"MendleBisko PhoneResponse 3 none"}},
        {nvReply(38, 7, 0), 3, 0, kInstance, eventPhoneRaw, E_FAIL, {}}, // no run
        {nvReply(39, 7, 0), 3, 0, kInstance, eventPhoneRaw, E_FAIL, {}},
        {std::vector<BYTE>(17, 0x18), 0, 0, kInstance, eventPhoneRaw, S_OK, {}},
        {std::vector<BYTE>(16, 0x42), 0, 0, kInstance, eventPhoneRaw, E_FAIL, {}},
        {{0x29, 1, 0}, 0, 0, kInstance, eventPhoneRaw, S_OK, {}},
        {{0x41, 1}, 0, 0, kInstance, eventPhoneRaw, S_OK, {}},
        {{0x41}, 0, 0, kInstance, eventPhoneRaw, E_FAIL, {}},
        {{0x77, 1, 2}, 0, 0, kInstance, eventPhoneRaw, S_OK, {}},
        {{0x14, 38, 7, 0, 9}, 5, 0, kInstance, eventPhoneRaw, E_FAIL, {}},
        // The refused request behind 0x14, as a 133-byte record with status 6.
        {{0x14, 38, 7, 0, 9}, 18, 0, kInstance, eventPhoneRaw, S_OK,
            {"MendleBisko PhoneResponse 18 133: 38 7 0 9 0 0 0 0"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::PrintToString(row.reply.size()) + " " + std::to_string(row.reply[0]));
        EXPECT_EQ(deliver(row.reply, row.callback, row.type, row.instance, row.category), row.result);
        EXPECT_EQ(modelCalls(), row.model);
    }
    // The 0x14 record with its status 6 at 131, recorded; 300 bytes are cut.
    const auto results = agent_->nvResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].command, 38);
    EXPECT_EQ(results[0].item, 7);
    EXPECT_EQ(results[0].status, 6);
    EXPECT_EQ(results[0].firstData, 9u);
    std::vector<BYTE> longReply(300, 0x55);
    longReply[0] = 0x14;
    EXPECT_EQ(deliver(longReply, 18), S_OK);
    EXPECT_EQ(modelCalls(), std::vector<std::string>{"MendleBisko PhoneResponse 18 133: 85 85 85 85 85 85 85 85"});
}

// A load: the replies during the run are recorded (status 0 and a read's 5
// not; a write's 5 and 8 yes; a short reply handed on but not recorded),
// 550's read-only write reaches the model as done; NVStatus lists them in
// order between begin and end, before ThreadHResult. A save and the RF runs
// pass their operation types.
TEST_F(ServiceProgAgentTest, RunsReportTheirFailedItemsThenTheirResult)
{
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    modelCalls();
    std::vector<HRESULT> sinkResults;
    modelLog().duringTransfer = [&] {
        for (const auto& reply : {nvReply(38, 10, 0), nvReply(38, 11, 5), nvReply(39, 12, 5), nvReply(38, 13, 8),
                 nvReply(39, 550, 7, 0x01), std::vector<BYTE>{38, 14, 0, 1}}) {
            sinkResults.push_back(deliver(reply, 3));
        }
    };
    ASSERT_EQ(agent()->LoadFromPhone(com::Bstr("123456").get()), S_OK);
    EXPECT_EQ(runEvents(),
        (std::vector<std::string>{"nv 0 0 0 0 00000000", "nv 1 39 12 5 A3A2A1A0", "nv 1 38 13 8 A3A2A1A0",
            "nv 1 39 550 7 04030201", "nv 2 0 0 0 00000000", "thread 2 00000000"}));
    EXPECT_EQ(sinkResults, std::vector<HRESULT>(6, S_OK));
    auto calls = modelCalls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0], "MendleBisko Load 123456 20005 1 phone");
    // The model sees 550's write with status 0: its record ends "... 0 0".
    EXPECT_EQ(calls[5].substr(0, 36), "MendleBisko PhoneResponse 3 133: 39 ");
    EXPECT_EQ(calls[6], "MendleBisko PhoneResponse 3 4: 38 14 0 1");

    // A run whose model reports no failed item fires ThreadHResult alone.
    modelLog().duringTransfer = nullptr;
    ASSERT_EQ(agent()->SaveToPhone(com::Bstr("654321").get()), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 3 00000000"});
    EXPECT_EQ(modelCalls(), std::vector<std::string>{"MendleBisko Save 654321 20005 1 phone"});
    ASSERT_EQ(agent()->LoadRfCalFromPhone(com::Bstr("1").get()), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 4 00000000"});
    ASSERT_EQ(agent()->SaveRfCalToPhone(com::Bstr("2").get()), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 5 00000000"});
    EXPECT_EQ(modelCalls(),
        (std::vector<std::string>{"MendleBisko Load 1 20005 3 phone", "MendleBisko Save 2 20005 3 phone"}));

    EXPECT_EQ(agent_->ThreadProcedure(6), E_FAIL);
    EXPECT_EQ(events_->take(), std::vector<std::string>{"thread 6 80004005"});
}

// One run at a time; a refused thread leaves the agent ready for the next
// request; a run without a model reports E_POINTER; a run outlasting the
// disconnect's waits keeps its model and phone.
TEST_F(ServiceProgAgentTest, RunsAreOneAtATimeAndKeepWhatTheyUse)
{
    EXPECT_EQ(agent()->LoadFromPhone(com::Bstr("0").get()), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 2 80004003"});
    EXPECT_EQ(agent()->Test1(), E_POINTER);

    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    modelCalls();
    server_->refuseThreads = true;
    EXPECT_EQ(agent()->LoadFromPhone(com::Bstr("0").get()), E_FAIL);
    EXPECT_EQ(agent()->Test1(), S_OK);
    server_->refuseThreads = false;

    platform::Event release(platform::Event::Reset::Manual);
    platform::Event entered(platform::Event::Reset::Manual);
    modelLog().duringTransfer = [&] {
        entered.set();
        release.wait(20s);
    };
    EXPECT_EQ(agent()->LoadFromPhone(com::Bstr("0").get()), S_OK);
    ASSERT_TRUE(entered.wait(20s));
    EXPECT_EQ(agent()->SaveToPhone(com::Bstr("0").get()), E_FAIL);
    EXPECT_EQ(agent()->LoadRfCalFromPhone(com::Bstr("0").get()), E_FAIL);
    // The disconnect gives up on the run (its waits are scaled down) and
    // drops the model; the run goes on with its own references.
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    release.set();
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 2 00000000"});
    const auto calls = modelLog().take();
    EXPECT_EQ(calls.back(), "MendleBisko released"); // after the run, not before
}

// The NV test: eleven reads of items 0 to 10, the answers counted one by
// one; an unanswered one ends the test after the (scaled) wait, S_OK all
// the same.
TEST_F(ServiceProgAgentTest, TheNvTestReadsElevenItems)
{
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    // Every answer counts, however many came before the test waited: with a
    // wait far beyond the run's bound, a lost count would show.
    agent_->setNvTest(7, 10, 3000000); // 30 s at the scale 0.01
    EXPECT_EQ(agent()->Test1(), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 1 00000000"});
    agent_->setNvTest(7, 10, 15000);
    EXPECT_EQ(phone_->facts.requested, (std::vector<USHORT>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    phone_->facts.requested.clear();
    phone_->facts.dropped = {4};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(agent()->Test1(), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 1 00000000"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms); // 15000 ms at 0.01
    EXPECT_EQ(phone_->facts.requested, (std::vector<USHORT>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// After a disconnect the agent hands its replies to the model empty; a
// reconnect hands them on whole again.
TEST_F(ServiceProgAgentTest, AReconnectedAgentForwardsRepliesWhole)
{
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(0), S_OK);
    EXPECT_EQ(deliver({0x77, 1}), E_FAIL); // stopping: forwarded empty
    EXPECT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), E_FAIL); // the kept model refuses a second
    EXPECT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    modelCalls();
    modelLog().duringTransfer = [&] { deliver(nvReply(38, 10, 0), 3); };
    ASSERT_EQ(agent()->LoadFromPhone(com::Bstr("0").get()), S_OK);
    EXPECT_EQ(runEvents(), std::vector<std::string>{"thread 2 00000000"});
    const auto calls = modelCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].starts_with("MendleBisko PhoneResponse 3 133: 38 10 0")) << calls[1];
}

// ------------------------------------------------------------ direct requests

std::string hexOf(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// Every read-only property as "name HRESULT value" (the value only on
// success, and for the outputs the agent zeroes first).
std::vector<std::string> propertyTable(IOrvelServiceProgAgent* agent)
{
    std::vector<std::string> lines;
    const auto add = [&](const char* name, HRESULT hr, const std::string& value) {
        lines.push_back(std::string(name) + " " + hexOf(hr) + (SUCCEEDED(hr) ? " " + value : ""));
    };
    const auto text = [](BSTR value) {
        std::string copy = value == nullptr ? "null" : std::string(com::bstrView(value));
        SysFreeString(value);
        return copy;
    };
    CHAR c = 0;
    SHORT s = 0;
    LONG l = 0;
    BYTE b = 0;
    BSTR str = nullptr;
    HRESULT hr = agent->get_modelId(&c);
    add("modelId", hr, std::to_string(c));
    hr = agent->get_swVersion(&s);
    add("swVersion", hr, std::to_string(s));
    for (const LONG id : {424, 431, 432, -1}) {
        c = 9;
        hr = agent->get_Feature(id, &c);
        add(("Feature" + std::to_string(id)).c_str(), hr, std::to_string(c));
    }
    IUnknown* model = nullptr;
    hr = agent->get_PhoneModel(&model);
    add("PhoneModel", hr, model != nullptr ? "object" : "null");
    if (model != nullptr) {
        model->Release();
    }
    hr = agent->get_BuildVersion(&str);
    add("BuildVersion", hr, text(str));
    hr = agent->get_PhoneStatus(&l);
    add("PhoneStatus", hr, std::to_string(l));
    hr = agent->get_PhoneESN(&l);
    add("PhoneESN", hr, hexOf(l));
    hr = agent->get_PhoneModelId(&b);
    add("PhoneModelId", hr, std::to_string(b));
    str = nullptr;
    hr = agent->get_PhoneBuildVersion(&str);
    add("PhoneBuildVersion", hr, text(str));
    hr = agent->get_PhoneNvMajorVer(&s);
    add("PhoneNvMajorVer", hr, std::to_string(s));
    hr = agent->get_PhoneNvMinorVer(&s);
    add("PhoneNvMinorVer", hr, std::to_string(s));
    str = nullptr;
    hr = agent->get_PhonePortName(&str);
    add("PhonePortName", hr, text(str));
    hr = agent->get_PortStatus(&l);
    add("PortStatus", hr, std::to_string(l));
    hr = agent->get_LoadInterfaceCount(&s);
    add("LoadInterfaceCount", hr, std::to_string(s));
    hr = agent->get_SaveInterfaceCount(&s);
    add("SaveInterfaceCount", hr, std::to_string(s));
    s = 9;
    hr = agent->get_LoadRfInterfaceCount(&s);
    add("LoadRfInterfaceCount", hr, std::to_string(s));
    lines.back() += " out " + std::to_string(s);
    s = 9;
    hr = agent->get_SaveRfInterfaceCount(&s);
    add("SaveRfInterfaceCount", hr, std::to_string(s));
    lines.back() += " out " + std::to_string(s);
    hr = agent->get_PhoneHasFeatureQuery(&s);
    add("PhoneHasFeatureQuery", hr, std::to_string(s));
    s = 9;
    hr = agent->get_PhoneHasEFS(&s);
    add("PhoneHasEFS", hr, std::to_string(s));
    return lines;
}

// The properties before a connect, bound, and after a disconnect that kept
// the model: each missing source answers as its rule says.
TEST_F(ServiceProgAgentTest, PropertiesAnswerFromTheirSourcesOrByTheirRules)
{
    EXPECT_EQ(propertyTable(agent()),
        (std::vector<std::string>{"modelId 00000000 0", "swVersion 00000000 0", "Feature424 00000000 0",
            "Feature431 00000000 0", "Feature432 00000000 0", "Feature-1 00000000 0", "PhoneModel 80004003",
            "BuildVersion 00000000 null", "PhoneStatus 80004003", "PhoneESN 80004003", "PhoneModelId 80004003",
            "PhoneBuildVersion 80004003", "PhoneNvMajorVer 80004003", "PhoneNvMinorVer 80004003",
            "PhonePortName 80004005", "PortStatus 80004005", "LoadInterfaceCount 80004003",
            "SaveInterfaceCount 80004003", "LoadRfInterfaceCount 80004003 out 0", "SaveRfInterfaceCount 80004003 out 0",
            "PhoneHasFeatureQuery 80004005", "PhoneHasEFS 00000000 0"}));

    phone_->facts.featureStatus = 81;
    phone_->facts.efs = 0x10001; // only the low 16 bits count
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 16, 0), S_OK);
    EXPECT_EQ(propertyTable(agent()),
        (std::vector<std::string>{"modelId 00000000 16", "swVersion 00000000 291", "Feature424 00000000 0",
            "Feature431 00000000 0", "Feature432 00000000 0", "Feature-1 00000000 0", "PhoneModel 00000000 object",
            "BuildVersion 00000000 VEMO0001", "PhoneStatus 00000000 5", "PhoneESN 00000000 89ABCDEF",
            "PhoneModelId 00000000 17", "PhoneBuildVersion 00000000 VEMO0001", "PhoneNvMajorVer 00000000 7",
            "PhoneNvMinorVer 00000000 201", "PhonePortName 00000000 COM3", "PortStatus 00000000 2",
            "LoadInterfaceCount 00000000 11", "SaveInterfaceCount 00000000 21",
            "LoadRfInterfaceCount 00000000 13 out 13", "SaveRfInterfaceCount 00000000 23 out 23",
            "PhoneHasFeatureQuery 00000000 1", "PhoneHasEFS 00000000 1"}));

    // A phone without the feature query, a failing EFS probe, no port
    // configuration.
    phone_->facts.featureStatus = 0x13;
    phone_->facts.efs = -2;
    server_->resources->hasPortConfig = false;
    auto lines = propertyTable(agent());
    EXPECT_EQ(lines[14], "PhonePortName 80004005");
    EXPECT_EQ(lines[15], "PortStatus 80004005");
    EXPECT_EQ(lines[20], "PhoneHasFeatureQuery 00000000 0");
    EXPECT_EQ(lines[21], "PhoneHasEFS 00000000 0");
    server_->resources->hasPortConfig = true;

    ASSERT_EQ(agent()->DisconnectAgentFromPhone(0), S_OK);
    lines = propertyTable(agent());
    EXPECT_EQ(lines[6], "PhoneModel 00000000 object");
    EXPECT_EQ(lines[8], "PhoneStatus 80004003");
    EXPECT_EQ(lines[14], "PhonePortName 80004005"); // port id -1
    EXPECT_EQ(lines[15], "PortStatus 80004005");
    EXPECT_EQ(lines[16], "LoadInterfaceCount 00000000 11");
    EXPECT_EQ(lines[20], "PhoneHasFeatureQuery 80004005");
    EXPECT_EQ(lines[21], "PhoneHasEFS 00000000 0");

    // A model without RF groups: the count's failure with the output zeroed.
    ASSERT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    SHORT count = 9;
    EXPECT_EQ(agent()->get_SaveRfInterfaceCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0);

    // Null outputs.
    EXPECT_EQ(agent()->get_modelId(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_Feature(1, nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhoneModel(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_BuildVersion(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhoneStatus(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhoneBuildVersion(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhonePortName(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PortStatus(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_LoadRfInterfaceCount(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhoneHasFeatureQuery(nullptr), E_POINTER);
    EXPECT_EQ(agent()->get_PhoneHasEFS(nullptr), E_POINTER);
}

// The stream, roaming-list, plan and carrier requests reach the model with
// the bound phone and the agent's instance id; their failures come back.
TEST_F(ServiceProgAgentTest, ModelRequestsForwardToTheModel)
{
    com::Bstr spc("000000");
    IUnknown* stream = events_->unknown();
    EXPECT_EQ(agent()->LoadFromStream(spc.get(), stream, 0), E_POINTER); // no model
    EXPECT_EQ(agent()->SaveToStream(spc.get(), stream, 0), E_POINTER);
    EXPECT_EQ(agent()->LoadPRL(0, stream), E_POINTER);
    EXPECT_EQ(agent()->LoadDialingPlan(stream), E_POINTER);
    EXPECT_EQ(agent()->LoadCarrierInfo(stream), E_POINTER);
    EXPECT_TRUE(modelCalls().empty());

    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 16, 0), S_OK);
    modelCalls();
    EXPECT_EQ(agent()->SaveToStream(spc.get(), stream, 0), S_OK);
    EXPECT_EQ(agent()->LoadFromStream(spc.get(), stream, 2), S_OK);
    EXPECT_EQ(agent()->LoadFromStream(spc.get(), nullptr, 0), E_POINTER);
    EXPECT_EQ(agent()->LoadPRL(1, stream), S_OK);
    EXPECT_EQ(agent()->LoadPRL(2, stream), E_FAIL);
    EXPECT_EQ(agent()->LoadDialingPlan(stream), S_OK);
    EXPECT_EQ(agent()->LoadCarrierInfo(stream), S_OK);
    EXPECT_EQ(modelCalls(),
        (std::vector<std::string>{"ZRTNerro SaveToStream 000000 0 20005 phone stream",
            "ZRTNerro LoadFromStream 000000 2 20005 phone stream", "ZRTNerro LoadPRL 1 stream", "ZRTNerro PutPrlNam 1",
            "ZRTNerro LoadPRL 2 stream", "ZRTNerro LoadDialingPlan 0 stream",
            "ZRTNerro LoadCarrierBrandingInfo stream"}));
    modelLog().streamResult = STG_E_READFAULT;
    EXPECT_EQ(agent()->LoadFromStream(spc.get(), stream, 0), STG_E_READFAULT);
    EXPECT_EQ(agent()->LoadPRL(0, stream), STG_E_READFAULT);
    EXPECT_EQ(agent()->LoadDialingPlan(stream), STG_E_READFAULT);
    EXPECT_EQ(agent()->LoadCarrierInfo(stream), STG_E_READFAULT);
    modelLog().streamResult = S_OK;
    modelCalls();

    // A model without the roaming-list group takes the list, then E_POINTER.
    ASSERT_EQ(agent()->DisconnectAgentFromPhone(1), S_OK);
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    modelCalls();
    EXPECT_EQ(agent()->LoadPRL(0, stream), E_POINTER);
    EXPECT_EQ(modelCalls(), std::vector<std::string>{"MendleBisko LoadPRL 0 stream"});
    // After a disconnect that keeps the model the stream requests still go
    // to it, without a phone.
    ASSERT_EQ(agent()->DisconnectAgentFromPhone(0), S_OK);
    EXPECT_EQ(agent()->SaveToStream(spc.get(), stream, 0), S_OK);
    EXPECT_EQ(modelCalls(), std::vector<std::string>{"MendleBisko SaveToStream 000000 0 20005 none stream"});
}

// SetFeature's setOK, the 54-byte mask, the feature bits, the MEID before
// it was read.
TEST_F(ServiceProgAgentTest, FeaturesMaskAndMeid)
{
    SHORT ok = 7;
    EXPECT_EQ(agent()->SetFeature(3, 1, &ok), E_POINTER); // no model
    EXPECT_EQ(ok, 7);
    SAFEARRAY* features = SafeArrayCreateVector(VT_I1, 0, 60);
    {
        com::SafeArrayData<BYTE> data(features);
        data.elements()[0] = 0x01;
        data.elements()[53] = 0x80;
        data.elements()[54] = 0xFF; // past the mask
    }
    ASSERT_EQ(agent()->CreatePhoneModel(17, 0, features, 0), S_OK);
    SafeArrayDestroy(features);
    modelCalls();
    EXPECT_EQ(agent()->SetFeature(3, 1, nullptr), E_POINTER);
    EXPECT_EQ(agent()->SetFeature(3, 1, &ok), S_OK);
    EXPECT_EQ(ok, 1);
    modelLog().refusedFeature = 4;
    EXPECT_EQ(agent()->SetFeature(4, 0, &ok), S_OK);
    EXPECT_EQ(ok, 0);
    modelLog().refusedFeature = -1;
    EXPECT_EQ(modelCalls(), (std::vector<std::string>{"MendleBisko Feature 3 1", "MendleBisko Feature 4 0"}));

    CHAR bit = 0;
    for (const auto& [id, expected] :
        std::vector<std::pair<LONG, CHAR>>{{0, 1}, {1, 0}, {431, 1}, {430, 0}, {432, 0}, {439, 0}, {-1, 0}}) {
        EXPECT_EQ(agent()->get_Feature(id, &bit), S_OK);
        EXPECT_EQ(bit, expected) << id;
    }

    EXPECT_EQ(agent()->GetFeatureMask(nullptr), E_POINTER);
    SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, 3); // replaced, and freed by the agent
    ASSERT_EQ(agent()->GetFeatureMask(&mask), S_OK);
    ASSERT_NE(mask, nullptr);
    {
        com::SafeArrayData<BYTE> data(mask);
        ASSERT_EQ(data.elements().size(), 54u);
        EXPECT_EQ(data.elements()[0], 1);
        EXPECT_EQ(data.elements()[53], 0x80);
    }
    SafeArrayDestroy(mask);

    // A fresh agent, never bound: zeros, and no MEID.
    auto fresh = newAgent();
    mask = nullptr;
    ASSERT_EQ(fresh->GetFeatureMask(&mask), S_OK);
    {
        com::SafeArrayData<BYTE> data(mask);
        EXPECT_EQ(std::count(data.elements().begin(), data.elements().end(), 0), 54);
    }
    SafeArrayDestroy(mask);
    LONG m0 = 11, m1 = 12, valid = 13;
    EXPECT_EQ(fresh->GetMEID(&m0, &m1, &valid), S_OK);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(m0, 11);
    EXPECT_EQ(m1, 12);
    EXPECT_EQ(fresh->GetMEID(&m0, nullptr, &valid), E_POINTER);
}

SAFEARRAY* byteArray(const std::vector<BYTE>& bytes, LONG lower = 0, VARTYPE type = VT_I1)
{
    SAFEARRAY* array = SafeArrayCreateVector(type, lower, static_cast<ULONG>(bytes.size()));
    if (!bytes.empty()) {
        void* raw = nullptr;
        SafeArrayAccessData(array, &raw);
        std::memcpy(raw, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    return array;
}

// The NV item 933 record built bit by bit from the block, and the result
// codes of the offline, SPC, write and reset steps.
TEST_F(ServiceProgAgentTest, PutDynFeatureWritesItem933BitByBit)
{
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    com::Bstr spc("246810");
    const struct {
        std::vector<std::pair<int, BYTE>> set; // block positions set, the rest 0
        std::array<BYTE, 4> bytes; // record bytes 3 to 6
    } table[] = {
        {{}, {0, 0, 0, 0}},
        {{{0, 0x42}}, {0x42, 0, 0, 0}},
        {{{1, 1}}, {0, 0x80, 0, 0}},
        {{{8, 9}}, {0, 0x01, 0, 0}},
        {{{9, 1}}, {0, 0, 0x80, 0}},
        {{{10, 0x1F}}, {0, 0, 0x78, 0}}, // low four bits
        {{{10, 255}, {12, 255}}, {0, 0, 0, 0}}, // 255: the fields stay 0
        {{{11, 3}}, {0, 0, 0x04, 0}},
        {{{12, 1}}, {0, 0, 0, 0x40}}, // bit 6 of byte 6 only
        {{{12, 0x0E}}, {0, 0, 0x03, 0x80}},
        {{{13, 1}}, {0, 0, 0, 0x20}},
        {{{17, 1}}, {0, 0, 0, 0x02}},
    };
    for (const auto& row : table) {
        std::vector<BYTE> block(18, 0);
        for (const auto& [at, value] : row.set) {
            block[static_cast<std::size_t>(at)] = value;
        }
        SCOPED_TRACE(testing::PrintToString(block));
        SAFEARRAY* array = byteArray(block);
        phone_->facts.calls.clear();
        phone_->facts.modes.clear();
        ULONG result = 99;
        EXPECT_EQ(agent()->PutDynFeature(&result, array, spc.get()), S_OK);
        SafeArrayDestroy(array);
        EXPECT_EQ(result, 0u);
        const auto& nv = phone_->facts.nvWrite;
        ASSERT_EQ(nv.size(), 133u);
        EXPECT_EQ(nv[0], 39);
        EXPECT_EQ(nv[1] | nv[2] << 8, 933);
        EXPECT_EQ((std::array<BYTE, 4>{nv[3], nv[4], nv[5], nv[6]}), row.bytes);
        EXPECT_EQ(std::count(nv.begin() + 7, nv.end(), 0), 126);
        EXPECT_EQ(phone_->facts.calls,
            (std::vector<std::string>{"put 18 " + std::to_string(block[0]), "spc 246810 0"}));
        EXPECT_EQ(phone_->facts.modes, (std::vector<int>{modeDiagnosticOffline, modeReset}));
    }

    // Each failing step: its code in pResult, S_OK, the steps after it not run.
    SAFEARRAY* block = byteArray(std::vector<BYTE>(18, 1));
    const struct {
        HRESULT PhoneFacts::*step;
        USHORT writeStatus;
        ULONG code;
        std::vector<int> modes;
        bool written;
    } failures[] = {
        {&PhoneFacts::offlineResult, 0, 0x10001, {modeDiagnosticOffline}, false},
        {&PhoneFacts::spcResult, 0, 0x10002, {modeDiagnosticOffline}, false},
        {nullptr, 5, 0x10003, {modeDiagnosticOffline}, true},
        {&PhoneFacts::resetResult, 0, 0x10004, {modeDiagnosticOffline, modeReset}, true},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.code);
        if (row.step != nullptr) {
            phone_->facts.*row.step = E_FAIL;
        }
        phone_->facts.nvWriteStatus = row.writeStatus;
        phone_->facts.modes.clear();
        phone_->facts.nvWrite.clear();
        ULONG result = 0;
        EXPECT_EQ(agent()->PutDynFeature(&result, block, spc.get()), S_OK);
        EXPECT_EQ(result, row.code);
        EXPECT_EQ(phone_->facts.modes, row.modes);
        EXPECT_EQ(phone_->facts.nvWrite.empty(), !row.written);
        if (row.step != nullptr) {
            phone_->facts.*row.step = S_OK;
        }
        phone_->facts.nvWriteStatus = 0;
    }

    // The phone's own result other than 0: nothing more is done.
    phone_->facts.dynPutResult = 3;
    phone_->facts.modes.clear();
    ULONG result = 0;
    EXPECT_EQ(agent()->PutDynFeature(&result, block, spc.get()), S_OK);
    EXPECT_EQ(result, 3u);
    EXPECT_TRUE(phone_->facts.modes.empty());

    // Blocks of another shape fail before the phone sees anything.
    phone_->facts.calls.clear();
    SAFEARRAY* shapes[] = {byteArray(std::vector<BYTE>(17, 0)), byteArray(std::vector<BYTE>(19, 0)),
        byteArray(std::vector<BYTE>(18, 0), 1), SafeArrayCreateVector(VT_I2, 0, 18)};
    for (SAFEARRAY* shape : shapes) {
        EXPECT_EQ(agent()->PutDynFeature(&result, shape, spc.get()), E_FAIL);
        EXPECT_EQ(agent()->GetDynFeature(&result, shape), E_FAIL);
        SafeArrayDestroy(shape);
    }
    EXPECT_TRUE(phone_->facts.calls.empty());
    EXPECT_EQ(agent()->PutDynFeature(nullptr, block, spc.get()), E_POINTER);
    EXPECT_EQ(agent()->PutDynFeature(&result, nullptr, spc.get()), E_POINTER);

    // GetDynFeature fills the caller's block.
    EXPECT_EQ(agent()->GetDynFeature(&result, block), S_OK);
    {
        com::SafeArrayData<BYTE> data(block);
        EXPECT_EQ(std::count(data.elements().begin(), data.elements().end(), 0x5A), 18);
    }
    // Without a phone: E_POINTER.
    ASSERT_EQ(agent()->DisconnectAgentFromPhone(0), S_OK);
    EXPECT_EQ(agent()->PutDynFeature(&result, block, spc.get()), E_POINTER);
    EXPECT_EQ(agent()->GetDynFeature(&result, block), E_POINTER);
    SafeArrayDestroy(block);
}

// The item lists come out shrunk to the phone's length; a write status
// other than 0 takes the phone offline and resets it; a write longer than
// the phone's 16-bit size is refused before it is sent.
TEST_F(ServiceProgAgentTest, DynamicFeatureItems)
{
    SAFEARRAY* list = nullptr;
    BYTE status = 0;
    EXPECT_EQ(agent()->DFItemQuery(&list, &status), E_POINTER); // no phone
    ASSERT_EQ(agent()->ConnectAgentToPhone(3, 0, 17, 0), S_OK);
    EXPECT_EQ(agent()->DFItemQuery(nullptr, &status), E_POINTER);
    EXPECT_EQ(agent()->DFItemQuery(&list, nullptr), E_POINTER);
    for (const SHORT size : {37, 0, 2048}) {
        SCOPED_TRACE(size);
        phone_->facts.listSize = size;
        list = byteArray({1, 2, 3}); // the caller's array is replaced
        ASSERT_EQ(agent()->DFItemQuery(&list, &status), S_OK);
        EXPECT_EQ(status, 2);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->rgsabound[0].cElements, static_cast<ULONG>(size));
        if (size > 0) {
            com::SafeArrayData<BYTE> data(list);
            EXPECT_EQ(data.elements()[size - 1], static_cast<BYTE>(size));
        }
        SafeArrayDestroy(list);
        list = nullptr;
    }
    phone_->facts.listSize = 5;
    phone_->facts.calls.clear();
    ASSERT_EQ(agent()->DFItemVerify(4, 5, 6, &list, &status), S_OK);
    EXPECT_EQ(list->rgsabound[0].cElements, 5u);
    SafeArrayDestroy(list);

    SAFEARRAY* data = byteArray({9, 8, 7});
    EXPECT_EQ(agent()->DFItemWrite(data, &status), S_OK);
    EXPECT_TRUE(phone_->facts.modes.empty());
    phone_->facts.writeStatus = 4;
    EXPECT_EQ(agent()->DFItemWrite(data, &status), S_OK);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(phone_->facts.modes, (std::vector<int>{modeDiagnosticOffline, modeReset}));
    phone_->facts.resetResult = E_ACCESSDENIED;
    EXPECT_EQ(agent()->DFItemWrite(data, &status), E_ACCESSDENIED);
    SafeArrayDestroy(data);
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I1, 0, 0);
    phone_->facts.writeStatus = 0;
    EXPECT_EQ(agent()->DFItemWrite(empty, &status), S_OK);
    SafeArrayDestroy(empty);
    EXPECT_EQ(phone_->facts.calls,
        (std::vector<std::string>{"verify 4 5 6 2048", "write 3 9", "write 3 9", "write 3 9", "write 0"}));

    phone_->facts.calls.clear();
    SAFEARRAY* tooLong = SafeArrayCreateVector(VT_I1, 0, 0x8000);
    SAFEARRAY* shifted = byteArray({1}, 1);
    EXPECT_EQ(agent()->DFItemWrite(tooLong, &status), E_FAIL);
    EXPECT_EQ(agent()->DFItemWrite(shifted, &status), E_FAIL);
    EXPECT_EQ(agent()->DFItemWrite(nullptr, &status), E_POINTER);
    EXPECT_EQ(agent()->DFItemWrite(shifted, nullptr), E_POINTER);
    EXPECT_TRUE(phone_->facts.calls.empty());
    SafeArrayDestroy(tooLong);
    SafeArrayDestroy(shifted);
}

} // namespace
} // namespace vemo::agents::serviceprog::test
