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

} // namespace
} // namespace vemo::agents::serviceprog::test
