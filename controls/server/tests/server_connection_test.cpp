// The road from a control to the server, against fake servers and
// components: the wait for a running server, the agent a control creates
// and removes, the binding's refusals, the sink and the event table.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "controls/server/ServerEventSink.h"
#include "controls/server/server_connection.h"
#include "controls/server/server_event_rule.h"
#include "interfaces/tests/orvel_stubs.h"
#include "server/tests/fake_components.h"
#include "server/tests/fake_module_ids.h"

namespace vemo::controls::server {
namespace {

// A fake server whose status reads come from a queue. Component creation records the ProgID and
// hands out one preset component with ids rising from 20000, and each removal is recorded.
class FakeServer : public com::ComObjectRoot, public stubs::StubOrvelServer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>>;

    HRESULT get_ServerStatus(enServerStatus* status) override
    {
        // Every read is counted, so a test can check how many times the wait asked.
        ++readings;
        *status = statuses.empty() ? last : statuses.front();
        // Each read consumes the queue's front; once the queue is empty, the last value read (or
        // the preset last) repeats.
        if (!statuses.empty()) {
            last = statuses.front();
            statuses.pop_front();
        }
        return S_OK;
    }
    HRESULT ComponentCreate(BSTR progId, SHORT portId, SHORT* id, IOrvelComponent** out) override
    {
        created.emplace_back(com::bstrView(progId));
        // The test expects port -1 on every creation.
        EXPECT_EQ(portId, -1);
        // A preset failure returns before an id is assigned, so no component is handed out.
        if (FAILED(createResult)) {
            return createResult;
        }
        *id = nextId++;
        // The first id handed out is 20000, which the agent tests expect to see removed.
        return component->QueryInterface(IID_IOrvelComponent, reinterpret_cast<void**>(out));
    }
    HRESULT ComponentRemove(SHORT id) override
    {
        removed.push_back(id);
        return S_OK;
    }

    std::deque<enServerStatus> statuses;
    enServerStatus last = serverStatusStarting;
    int readings = 0;
    HRESULT createResult = S_OK;
    com::ComPtr<IUnknown> component;
    SHORT nextId = 20000;
    std::vector<std::string> created;
    std::vector<SHORT> removed;
};

// A component whose Start can be made to fail.
class StartingComponent : public vemo::server::test::FakeComponent {
public:
    // Counts calls and answers the preset result, so a failing start can be simulated.
    HRESULT Start() override
    {
        ++starts;
        return startResult;
    }
    int starts = 0;
    HRESULT startResult = S_OK;
};

// waitForServerRunning reads up to 100 times, calls the pause callback after each Starting read,
// and answers S_OK on Running. Stopping is read again without a pause, and a server still not
// running after 100 reads gives E_FAIL.
TEST(ServerWait, ReadsUpToAHundredTimesAndPausesOnlyWhileStarting)
{
    struct Case {
        const char* what;
        std::deque<enServerStatus> statuses;
        enServerStatus last;
        HRESULT result;
        int readings;
        int pauses;
    };
    std::deque<enServerStatus> starting99(99, serverStatusStarting);
    const Case cases[] = {
        {"running at once", {}, serverStatusRunning, S_OK, 1, 0},
        {"starting 99 times, then running", starting99, serverStatusRunning, S_OK, 100, 99},
        {"stopping throughout", {}, serverStatusStopping, E_FAIL, 100, 0},
        {"starting throughout", {}, serverStatusStarting, E_FAIL, 100, 100},
        {"stopping, then running", {serverStatusStopping, serverStatusStopping}, serverStatusRunning, S_OK, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        com::ComPtr<com::ComObject<FakeServer>> server;
        ASSERT_EQ(com::makeObject<FakeServer>(&server), S_OK);
        server->statuses = c.statuses;
        if (!c.statuses.empty() || c.last != serverStatusStarting) {
            server->statuses.push_back(c.last);
        }
        server->last = c.last;
        int pauses = 0;
        // The pause callback only counts; e.g. 99 Starting reads and then Running give 100 reads
        // and 99 pauses.
        EXPECT_EQ(waitForServerRunning(server.Get(), [&] { ++pauses; }), c.result);
        EXPECT_EQ(server->readings, c.readings);
        EXPECT_EQ(pauses, c.pauses);
    }
}

// The empty string, ".", and "localhost" with or without leading backslashes all give the empty
// name; any other machine loses its leading backslashes.
TEST(ServerWait, MachineNamesForActivation)
{
    const std::pair<const char*, const char*> cases[] = {{"", ""}, {".", ""}, {"localhost", ""}, {"\\\\localhost", ""},
        {"\\\\bench7", "bench7"}, {"bench7", "bench7"}};
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(activationMachineName(given), expected) << given;
    }
}

// Each test gets a fresh server whose creation hands out a StartingComponent.
class AgentRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::makeObject<FakeServer>(&server_), S_OK);
        ASSERT_EQ(com::makeObject<StartingComponent>(&component_), S_OK);
        // ComponentCreate queries this component, so it must be set before any creation.
        server_->component = component_->unknown();
    }
    com::ComPtr<com::ComObject<FakeServer>> server_;
    com::ComPtr<com::ComObject<StartingComponent>> component_;
};

TEST_F(AgentRoad, AComponentThatIsNoAgentFailsAndIsRemovedAgain)
{
    OwnAgent agent;
    // create answers E_NOINTERFACE and keeps nothing.
    EXPECT_EQ(agent.create(server_.Get(), false), E_NOINTERFACE);
    EXPECT_FALSE(agent.agent());
    EXPECT_FALSE(agent.held());
    // Exactly one creation is made, of kConfigAgentProgId, and its id 20000 is then removed.
    EXPECT_EQ(server_->created, std::vector<std::string>{kConfigAgentProgId});
    EXPECT_EQ(server_->removed, std::vector<SHORT>{20000});
}

TEST_F(AgentRoad, BindingRefusesWhatIsNoServerAndAStartedControl)
{
    OwnAgent agent;
    // A null server is refused with E_FAIL.
    EXPECT_EQ(bindServer(nullptr, false, false, agent), E_FAIL);
    EXPECT_EQ(bindServer(component_->unknown(), false, false, agent), E_FAIL); // not a server
    EXPECT_EQ(bindServer(server_->unknown(), true, false, agent), E_FAIL); // started
    // Every refusal comes before any component is created.
    EXPECT_TRUE(server_->created.empty());
}

TEST_F(AgentRoad, AFailingSecondStartBindsNothingAndLeavesNothingInTheServer)
{
    component_->startResult = kFakeStartFailure;
    OwnAgent agent;
    // The start failure comes back unchanged: Start ran once, no agent is kept, and the created
    // component 20000 is removed.
    EXPECT_EQ(bindServer(server_->unknown(), false, true, agent), kFakeStartFailure);
    EXPECT_EQ(component_->starts, 1);
    EXPECT_FALSE(agent.agent());
    EXPECT_EQ(server_->removed, std::vector<SHORT>{20000});

    server_->createResult = E_OUTOFMEMORY;
    // A creation failure is likewise passed through unchanged.
    EXPECT_EQ(bindServer(server_->unknown(), false, false, agent), E_OUTOFMEMORY);
}

TEST(ServerEventSinkTest, RefusesWhatIsNoAgent)
{
    ServerEventSink sink;
    // A null source is refused with E_FAIL and a component that is no agent with E_NOINTERFACE;
    // Unadvise after a refusal still answers S_OK.
    EXPECT_EQ(sink.Advise(nullptr, nullptr, true), E_FAIL);
    com::ComPtr<com::ComObject<vemo::server::test::FakeComponent>> component;
    ASSERT_EQ(com::makeObject<vemo::server::test::FakeComponent>(&component), S_OK);
    EXPECT_EQ(sink.Advise(component->unknown(), nullptr, true), E_NOINTERFACE);
    EXPECT_FALSE(sink.agent());
    EXPECT_EQ(sink.Unadvise(), S_OK);
}

// Maps a list kind and a server event to an optional message: stopping, or an update whose lParam
// carries the port id. For client and object lists the low word holds the port and the high word
// holds data; nullopt means the list ignores the event.
TEST(ServerEventRule, EachListPostsItsEventsWithItsLayout)
{
    using M = std::optional<ControlMessage>;
    const M none;
    const M stopping = ControlMessage{UWM_SERVER_STOPPING, 0, 0};
    auto update = [](LPARAM lParam) { return M(ControlMessage{UWM_SERVER_UPDATE, 0, lParam}); };
    struct Case {
        ListKind kind;
        enServerEvent event;
        SHORT portId;
        SHORT data;
        M expected;
    };
    // Worked example: ObjectList turns ServerStopping into an update with 0xFFFF (port -1) rather
    // than UWM_SERVER_STOPPING, and ClientList gives 20003<<16 for port 0 with data 20003.
    const Case cases[] = {
        {ListKind::PhoneList, serverEventServerStopping, -1, 0, stopping},
        {ListKind::PhoneList, serverEventUpdatePhoneStatus, -1, 0, update(-1)},
        {ListKind::PhoneList, serverEventPhoneLockStatus, 10001, 1, update(10001)},
        {ListKind::PhoneList, serverEventUpdateListActiveObjects, 0, 5, none},
        {ListKind::PortList, serverEventUpdateListPortConfigs, 10002, 0, update(10002)},
        {ListKind::PortList, serverEventPhoneLockStatus, 10002, 1, none},
        {ListKind::PortList, serverEventUpdateMspStatus, 10002, 0, update(10002)},
        {ListKind::ClientList, serverEventServerStopping, -1, 0, stopping},
        {ListKind::ClientList, serverEventUpdateListActiveObjects, 0, 20003, update(20003L << 16)},
        {ListKind::ClientList, serverEventUpdateListActiveObjects, -1, 0, update(0xFFFF)},
        {ListKind::ClientList, serverEventUpdatePortStatus, 10000, 0, none},
        {ListKind::ObjectList, serverEventServerStopping, -1, 0, update(0xFFFF)},
        {ListKind::ObjectList, serverEventUpdateListActiveObjects, 1, 20004, update((20004L << 16) | 1)},
        {ListKind::ObjectList, serverEventServerRunning, -1, 0, none},
        {ListKind::ObjectList, serverEventUpdatePhoneStatus, 10000, 0, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " event " << c.event);
        EXPECT_EQ(messageForServerEvent(c.kind, c.event, c.portId, c.data), c.expected);
    }
    // updateAction reads the low word as signed 16 bits, so 0xFFFF gives -1; updateObjectId reads
    // the high word, 20004.
    EXPECT_EQ(updateAction(0xFFFF), -1);
    EXPECT_EQ(updateObjectId((20004L << 16) | 1), 20004);
}

} // namespace
} // namespace vemo::controls::server
