// The server connection without a server: the texts of its refusals and COM
// errors, the NV reply check, the event sink and the client registration.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/core/CSarnEvents_Listener.h"
#include "client/server/CClientRegisterHelper.h"
#include "client/server/CVEMOServer.h"
#include "client/server/VemoEvents.h"
#include "client/server/VemoServer.h"
#include "client/server/server_presence.h"
#include "com/class_factory.h"
#include "com/object.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/tests/orvel_stubs.h"
#include "platform/registry/registry_store.h"

namespace {

class ServerUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        vemo::platform::RegistryStore::closeHives();
    }
    void TearDown() override { vemo::platform::RegistryStore::closeHives(); }

    vemo::com::test::TemporaryFolder folder_{"vemo-client-server"};
};

TEST_F(ServerUnitTest, PhoneOperationsRefuseAnUnconnectedObjectWithTheirText)
{
    VemoServer server("SARN");
    unsigned char buffer[133] = {};
    unsigned short size = sizeof buffer;
    unsigned short status = 9;
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"sendSync", [&] { server.sendSync(1, buffer, &size, buffer, 100); }},
        {"offline", [&] { server.offline(); }},
        {"reset", [&] { server.reset(0); }},
        {"lock", [&] { server.lock(); }},
        {"unlock", [&] { server.unlock(); }},
        {"detectBadPhoneMode", [&] { server.detectBadPhoneMode(); }},
        {"sendSpc", [&] { server.sendSpc("000000"); }},
        {"getDiagVerno", [&] { server.getDiagVerno(buffer); }},
        {"sendTmob", [&] { server.sendTmob(1, buffer, &size, buffer); }},
        {"readNv", [&] { server.readNv(0, buffer, &status); }},
        {"writeNv", [&] { server.writeNv(0, buffer, &status); }},
        {"addEventListener", [&] { server.addEventListener(nullptr, nullptr); }},
        {"removeEventListener", [&] { server.removeEventListener(nullptr); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const VemoServer::Exception& error) {
            EXPECT_EQ(std::string(error.what()),
                std::string("VemoServer::") + name
                    + " - VemoServer::connect must be called before calling this member function.");
        }
    }
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(server.isInitialized());
}

TEST_F(ServerUnitTest, ComErrorsReadAsTheirTextsAndOthersAsAReport)
{
    const std::vector<std::pair<HRESULT, std::string>> named{
        {static_cast<HRESULT>(0x80042005), "Timeout waiting for response"},
        {static_cast<HRESULT>(0x8004200A), "A command can not be issued as the phone is not present."},
        {static_cast<HRESULT>(0x80042014), "Phone is locked for exclusive use"},
        {static_cast<HRESULT>(0x80042015), "Unlock attempt by user other than locker"},
        {static_cast<HRESULT>(0x80042016), "Timeout waiting for response"},
    };
    for (const auto& [hr, text] : named) {
        EXPECT_EQ(VemoServer::dumpComError(hr), text) << std::hex << hr;
    }
    const std::string report = VemoServer::dumpComError(E_FAIL);
    EXPECT_EQ(report.rfind("Error\n\a\tCode = 80004005\n\a\tCode meaning = Unspecified error\n", 0), 0u) << report;
    EXPECT_NE(report.find("\n\a\tSource = None provided!\n\a\tDescription = None provided!"), std::string::npos)
        << report;
    // The phone's download-mode code has no text of its own.
    EXPECT_EQ(VemoServer::dumpComError(static_cast<HRESULT>(0x8004202A)).rfind("Error\n", 0), 0u);
}

TEST_F(ServerUnitTest, OnlyAWholeNvReplyOfTheRequestsCommandIsRead)
{
    std::vector<unsigned char> good(133, 0x5A);
    good[0] = 38;
    good[131] = 0x05;
    good[132] = 0x00;
    struct Case {
        const char* name;
        std::vector<unsigned char> reply;
        unsigned char command;
        bool accepted;
        unsigned short status;
    };
    std::vector<unsigned char> otherCommand = good;
    otherCommand[0] = 19;
    const std::vector<Case> cases{
        {"whole read reply", good, 38, true, 5},
        {"one byte short", std::vector<unsigned char>(good.begin(), good.end() - 1), 38, false, 4},
        {"another command (bad command reply)", otherCommand, 38, false, 4},
        {"a read reply to a write", good, 39, false, 4},
        {"empty", {}, 38, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char data[128];
        std::memset(data, 0xEE, sizeof data);
        unsigned short status = 0;
        EXPECT_EQ(VemoServer::parseNvReply(c.reply.data(), static_cast<unsigned short>(c.reply.size()), c.command, data,
                      &status),
            c.accepted);
        EXPECT_EQ(status, c.status);
        // Never stale bytes: the item's data, or zeros.
        EXPECT_EQ(data[0], c.accepted ? 0x5A : 0x00);
        EXPECT_EQ(data[127], c.accepted ? 0x5A : 0x00);
    }
}

class Recorder : public CSarnEvents_Listener {
public:
    void messageReceived(long, unsigned char*, unsigned int, long, short, unsigned long) override { ++received; }
    int received = 0;
};

// The dispatcher's start hook needs a bound phone: without one the first
// listener is refused at once (no wait), the reason stays with the owner,
// and a stop returns.
TEST_F(ServerUnitTest, TheSinkRefusesListenersOfAnUnboundConnectionWithoutWaiting)
{
    VemoServer owner("SARN");
    VemoEvents events(&owner);
    Recorder listener;
    EXPECT_FALSE(events.AddListener(&listener));
    EXPECT_FALSE(events.IsRunning());
    events.Stop();
    EXPECT_EQ(events.GetListenerCount(), 0u);
}

TEST_F(ServerUnitTest, TheSinkAnswersItsOwnInterfacesAndOutlivesItsOwnerSafely)
{
    VemoServer owner("SARN");
    IUnknown* unknown = nullptr;
    vemo::com::ComPtr<IOrvelConnectionEvents> sink;
    {
        VemoEvents events(&owner);
        unknown = events.sinkUnknown();
        ASSERT_EQ(unknown->QueryInterface(IID_IOrvelConnectionEvents, sink.ReleaseAndGetVoidAddressOf()), S_OK);
        vemo::com::ComPtr<IUnknown> other;
        EXPECT_EQ(unknown->QueryInterface(IID_IOrvelConnection, other.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
        // Packets posted while no listener runs are queued for the first.
        BYTE packet[] = {0x10, 0x01, 0x02};
        EXPECT_EQ(sink->Event(sizeof packet, packet, eventPhoneRaw, 0, 0, 0), S_OK);
    }
    // The server may still hold the sink after the connection ended.
    BYTE late[] = {0x10};
    EXPECT_EQ(sink->Event(sizeof late, late, eventPhoneRaw, 0, 0, 0), S_OK);
}

TEST_F(ServerUnitTest, RegistrationsAreCountedPerMachineAndNeedARunningLocalServer)
{
    ASSERT_FALSE(vemo::client::localServerRuns());
    CClientRegisterHelper helper(nullptr);
    EXPECT_EQ(helper.clientName(), "Unknown Client Name");
    const std::string local = helper.machineName();
    EXPECT_LE(local.size(), 20u);
    EXPECT_FALSE(local.empty());

    int uses = 0;
    short id = 0;
    EXPECT_EQ(helper.Register(nullptr), S_OK);
    ASSERT_TRUE(helper.registration(nullptr, &uses, &id));
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(id, -1); // no local server: nothing started, nothing registered
    // The same machine named with leading backslashes, in other case.
    std::string upper = local;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    short toggled = 7;
    EXPECT_EQ(helper.RegisterToggle(("\\\\" + upper).c_str(), true, &toggled), S_OK);
    EXPECT_EQ(toggled, -1);

    EXPECT_EQ(helper.Register(upper.c_str()), S_OK);
    ASSERT_TRUE(helper.registration(nullptr, &uses, &id));
    EXPECT_EQ(uses, 2);
    EXPECT_EQ(helper.UnRegister(nullptr), S_OK);
    EXPECT_TRUE(helper.registration(nullptr, &uses, &id));
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(helper.UnRegister(nullptr), S_OK);
    EXPECT_FALSE(helper.registration(nullptr, nullptr, nullptr));
    EXPECT_EQ(helper.UnRegister(nullptr), E_FAIL);
    EXPECT_EQ(helper.ForceUnRegister(nullptr), S_OK);
    EXPECT_EQ(helper.UnRegisterAll(), E_NOTIMPL);
}

// A server in this process whose WaitForServerRunning answers from a script,
// as servers that stop or end while a client reaches them answer.
std::vector<HRESULT>& scriptedAnswers()
{
    static std::vector<HRESULT> answers;
    return answers;
}

class ScriptedServer : public vemo::com::ComObjectRoot, public vemo::stubs::StubOrvelServer {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelServer>>;
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_OrvelServer, "Test.OrvelServer.1", "Test.OrvelServer",
        "Scripted server of the tests", "Free"};
    static constexpr vemo::com::Aggregation aggregation = vemo::com::Aggregation::NotAllowed;

    HRESULT WaitForServerRunning(INT) override
    {
        auto& answers = scriptedAnswers();
        if (answers.empty()) {
            return E_UNEXPECTED;
        }
        const HRESULT answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

TEST_F(ServerUnitTest, ConnectAsksAgainOnlyWhileTheServerIsEndingOrWentAway)
{
    DWORD registration = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_OrvelServer, &vemo::com::classFactory<ScriptedServer>, CLSCTX_INPROC_SERVER,
                  REGCLS_MULTIPLEUSE, &registration),
        S_OK);
    struct Case {
        std::vector<HRESULT> answers;
        HRESULT result;
    };
    const Case cases[] = {
        {{S_OK}, S_OK},
        {{CO_E_SERVER_STOPPING, CO_E_SERVER_STOPPING, S_OK}, S_OK},
        {{RPC_E_DISCONNECTED, S_OK}, S_OK},
        {{E_FAIL, S_OK}, E_FAIL}, // any other failure ends the connect
        {{RPC_E_TIMEOUT, S_OK}, RPC_E_TIMEOUT},
    };
    for (const Case& c : cases) {
        scriptedAnswers() = c.answers;
        CVEMOServer server;
        EXPECT_EQ(server.Connect("test"), c.result) << std::hex << c.answers.front();
        EXPECT_EQ(scriptedAnswers().size(), c.result == S_OK ? 0u : 1u);
        server.Disconnect();
    }
    CoRevokeClassObject(registration);
}

TEST_F(ServerUnitTest, WithoutAServerTheFirstConnectFailsWithTheAttachText)
{
    VemoServer server("SARN");
    try {
        server.connect(5, 50);
        ADD_FAILURE() << "no exception";
    } catch (const VemoServer::Exception& error) {
        EXPECT_STREQ(error.what(), "VemoServer::initialize - Unable to attach to the Vemo server.");
    }
    EXPECT_FALSE(server.isInitialized());
    EXPECT_THROW(server.getActiveComPorts(), VemoServer::Exception);
}

} // namespace
