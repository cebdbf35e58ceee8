// The phone object on a scripted port: binding, the event algorithm, the
// phone's clients, the refresh, the module rules and the mended faults.
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

using PhoneObjectTest = PhoneFixture;

// One first byte per request, 0xFF for an empty one, so a test can compare the order of request
// kinds without their payloads.
Bytes firstBytes(const std::vector<Bytes>& requests)
{
    Bytes result;
    for (const auto& request : requests) {
        result.push_back(request.empty() ? 0xFF : request[0]);
    }
    return result;
}

TEST_F(PhoneObjectTest, BindingCreatesTheModulesAndUnbindingReleasesThePort)
{
    // A null port is refused, and disconnecting a phone never bound fails instead of doing
    // nothing.
    EXPECT_EQ(phone->ConnectToPort(nullptr), E_POINTER);
    EXPECT_EQ(phone->DisconnectFromPort(), E_FAIL); // never bound
    bind();
    EXPECT_TRUE(port->connected());
    // Seven kinds are created at bind and each reports its own type; every other kind, the
    // out-of-range 99 among them, fails with E_FAIL.
    const struct {
        enPhoneModule module;
        HRESULT expected;
    } cases[] = {
        {pmDiag, S_OK},
        {pmDisplay, S_OK},
        {pmKeys, S_OK},
        {pmPhoneInfo, S_OK},
        {pmStats, S_OK},
        {pmServiceProgramming, S_OK},
        {pmStreamingDownload, S_OK},
        // Classes this build does not carry, and kinds the phone never has.
        {pmEfs, E_FAIL},
        {pmAddressBook, E_FAIL},
        {pmAudio, E_FAIL},
        {pmCustom, E_FAIL},
        {pmUserInfo, E_FAIL},
        {pmVocoder, E_FAIL},
        {pmMspStreamingDownload, E_FAIL},
        {pmSoftwareDownload, E_FAIL},
        {pmMspSoftwareDownload, E_FAIL},
        {static_cast<enPhoneModule>(99), E_FAIL},
    };
    for (const auto& c : cases) {
        com::ComPtr<IOrvelPhoneModule> module;
        EXPECT_EQ(phone->GetPhoneModule(c.module, 0, module.ReleaseAndGetAddressOf()), c.expected) << c.module;
        if (SUCCEEDED(c.expected)) {
            enPhoneModule type = pmNone;
            module->get_ModuleType(&type);
            EXPECT_EQ(type, c.module);
        }
    }
    com::ComPtr<IOrvelPort> bound;
    EXPECT_EQ(phone->get_Port(bound.ReleaseAndGetAddressOf()), S_OK);
    // After unbinding, the port is disconnected and get_Port and Send both fail: the phone holds
    // no port.
    EXPECT_EQ(phone->DisconnectFromPort(), S_OK);
    EXPECT_FALSE(port->connected());
    EXPECT_EQ(phone->get_Port(bound.ReleaseAndGetAddressOf()), E_FAIL);
    BYTE byte = 0;
    EXPECT_EQ(phoneObject->Send(1, &byte, eventPhoneRaw, 0, -1, 0), E_FAIL);
}

TEST_F(PhoneObjectTest, LeavingThePortLetsAnEventInProgressFinish)
{
    ready();
    // The port stops the phone's forwarder while it leaves; that thread may
    // be inside Event, waiting for the phone's main lock.
    bool finished = false;
    // The hook runs on the thread that is leaving and delivers an event from another one; if Event
    // waited for a lock the leaving thread holds, the delivery would miss the 2 s and finished
    // would stay false.
    port->onDisconnect = [&] {
        auto delivery = std::async(std::launch::async, [&] { event(eventPhoneRaw, {0x45, 0x01, 0x00}); });
        finished = delivery.wait_for(2s) == std::future_status::ready;
        // Waiting out the delivery keeps this frame's variables alive for the lambda, even after a
        // timeout.
        delivery.wait();
    };
    EXPECT_EQ(phone->DisconnectFromPort(), S_OK);
    // Cleared so a later disconnect does not run the hook again.
    port->onDisconnect = nullptr;
    EXPECT_TRUE(finished);
}

TEST_F(PhoneObjectTest, ARefusedConnectionLeavesThePhoneUnbound)
{
    // The port refuses the connection; afterwards each call that needs a port fails as on a phone
    // never bound.
    port->connectResult = E_FAIL;
    EXPECT_EQ(phone->ConnectToPort(static_cast<IOrvelComponent*>(port.Get())), E_FAIL);
    com::ComPtr<IOrvelPort> bound;
    EXPECT_EQ(phone->get_Port(bound.ReleaseAndGetAddressOf()), E_FAIL);
    BYTE byte = 0;
    EXPECT_EQ(phoneObject->Send(1, &byte, eventPhoneRaw, 0, -1, 0), E_FAIL);
    EXPECT_EQ(phone->DisconnectFromPort(), E_FAIL);
    EXPECT_EQ(phone->PingPhone(0), E_FAIL);
}

TEST_F(PhoneObjectTest, SendPassesThePortsOwnResult)
{
    bind();
    BYTE request[] = {0x00};
    // The phone returns the port's own code, not a generic failure.
    port->sendResult = ORVEL_E_PHONE_NOT_READY;
    EXPECT_EQ(phoneObject->Send(1, request, eventPhoneRaw, 0, 20001, 7), ORVEL_E_PHONE_NOT_READY);
    port->sendResult = S_OK;
    EXPECT_EQ(phoneObject->Send(1, request, eventPhoneRaw, 0, 20001, 7), S_OK);
    port->script = [](const Bytes&, enEventCat) { return answer({0x00, 0x01}); };
    BYTE reply[8] = {};
    SHORT size = sizeof reply;
    // SendSync copies the reply out and sets size to its two bytes.
    EXPECT_EQ(phoneObject->SendSync(1, request, eventPhoneRaw, 0, 100, &size, reply), S_OK);
    EXPECT_EQ(size, 2);
}

// The event algorithm, one step after another on one phone: what each
// event makes the phone tell the server, send to the port and hand to its
// client.
TEST_F(PhoneObjectTest, EventAlgorithmTable)
{
    bind();
    auto client = makeObject<CRecordingClient>();
    LONG cookie = 0;
    ASSERT_EQ(phoneObject->Connect(client->unknown(), &cookie), S_OK);
    // The ready probe is a status reply padded to 256 bytes; its ESN is taken when the phone
    // becomes ready.
    Bytes probe = statusReply(0xCAFE0001);
    probe.resize(256, 0);
    const Bytes banner = bannerRequest();
    // Becoming ready or ready offline raises a status update and sends four requests, the banner
    // request last; the same status and mode again raise nothing; a raw reply without data does
    // not reach the client; both MSP steps reach the client, but only the change raises the MSP
    // update.
    struct Step {
        const char* what;
        enEventCat cat;
        Bytes data;
        LONG type;
        ULONG callback;
        std::vector<enServerEvent> server;
        std::vector<Bytes> sent;
        bool toClient;
    } steps[] = {
        {"initialising", eventPhoneControl, {}, phoneStatusInitializationInProgress, modeNone,
            {serverEventUpdatePhoneStatus}, {}, false},
        {"ready", eventPhoneControl, probe, phoneStatusReady, modeDiagnostic, {serverEventUpdatePhoneStatus},
            {{0x00}, {0x51}, {0x3F}, banner}, false},
        {"same pair again", eventPhoneControl, probe, phoneStatusReady, modeDiagnostic, {}, {}, false},
        {"ready offline", eventPhoneControl, {}, phoneStatusReady, modeDiagnosticOffline,
            {serverEventUpdatePhoneStatus}, {{0x00}, {0x51}, {0x3F}, banner}, false},
        {"raw reply", eventPhoneRaw, {0x45, 0x10, 0x00}, 0, 0, {}, {}, true},
        {"raw without data", eventPhoneRaw, {}, 0, 0, {}, {}, false},
        {"timed-out request", eventPhoneRaw, {0x45, 0x20, 0x00}, eventPhoneTimedOut, 0, {}, {}, true},
        {"msp change", eventMspControl, {}, phoneStatusMspReady, modeMspDiagnostic, {serverEventUpdateMspStatus}, {},
            true},
        {"msp unchanged", eventMspControl, {}, phoneStatusMspReady, modeMspDiagnostic, {}, {}, true},
        {"download frame", eventDownload, {0x02}, 0, 0, {}, {}, true},
        {"stream frame", eventStreamDownload, {0x01, 0x02}, 0, 0, {}, {}, true},
        {"phone gone", eventPhoneControl, Bytes(256, 0), phoneStatusPhoneNotPresent, modeNone,
            {serverEventUpdatePhoneStatus}, {}, false},
    };
    // delivered counts the events the client should have by now; a step meant to stay from the
    // client must leave that count unchanged.
    std::size_t delivered = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        port->clear();
        server->clear();
        EXPECT_EQ(event(step.cat, step.data, step.type, step.callback), S_OK);
        EXPECT_EQ(serverEvents(), step.server);
        EXPECT_EQ(port->sent(), step.sent);
        delivered += step.toClient ? 1 : 0;
        const auto events = client->waitFor(delivered);
        ASSERT_EQ(events.size(), delivered);
        if (step.toClient) {
            EXPECT_EQ(events.back().cat, step.cat);
            EXPECT_EQ(events.back().data, step.data);
            EXPECT_EQ(events.back().type, step.type);
        }
    }
    // The timed-out reply went to the client only: the statistics module
    // kept the RSSI of the answered one.
    auto stats = module<IOrvelModStats>(pmStats);
    // The answered reply 0x45 0x10 0x00 set the RSSI to 0x10; the timed-out 0x45 0x20 0x00 would
    // have made it 0x20.
    USHORT rssi = 0;
    stats->get_AntennaAimingRSSI(&rssi);
    EXPECT_EQ(rssi, 0x10);
    // Not ready any more: ESN and feature mask forgotten.
    ULONG esn = 0;
    EXPECT_EQ(phone->get_Esn(&esn), S_OK);
    EXPECT_EQ(esn, 0xFFFFFFFFu);
    // Every server event carries the same port id, 10003.
    for (const auto& s : server->events()) {
        EXPECT_EQ(s.portId, 10003);
    }
    EXPECT_EQ(phoneObject->Disconnect(client->unknown(), cookie), S_OK);
}

// On the port's receive thread the phone takes only a plain reply, and only
// without waiting; whatever it declines it leaves untouched for Event.
TEST_F(PhoneObjectTest, TryEventTakesAPlainReplyAndDeclinesTheRestUntouched)
{
    ready();
    auto client = makeObject<CRecordingClient>();
    LONG cookie = 0;
    ASSERT_EQ(phoneObject->Connect(client->unknown(), &cookie), S_OK);
    // TryEvent is reached through the direct-events interface; S_OK means the phone took the
    // event, S_FALSE that it left it untouched.
    com::ComPtr<component::IOrvelDirectEvents> direct;
    ASSERT_EQ(phoneObject->QueryInterface(component::IID_IOrvelDirectEvents, direct.ReleaseAndGetVoidAddressOf()),
        S_OK);
    auto stats = module<IOrvelModStats>(pmStats);
    const auto rssi = [&] {
        USHORT value = 0;
        stats->get_AntennaAimingRSSI(&value);
        return value;
    };
    // Instance 7 and callback 0x55 are passed so the test can check the client receives both
    // unchanged.
    const auto offer = [&](enEventCat cat, Bytes data, LONG type = 0) {
        return direct->TryEvent(static_cast<LONG>(data.size()), data.empty() ? nullptr : data.data(), cat, type, 7,
            0x55);
    };
    EXPECT_EQ(offer(eventPhoneRaw, {0x45, 0x21, 0x00}), S_OK);
    EXPECT_EQ(rssi(), 0x21) << "the modules saw the reply";
    auto events = client->waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (Bytes{0x45, 0x21, 0x00}));
    EXPECT_EQ(events[0].instance, 7);
    EXPECT_EQ(events[0].callback, 0x55u);

    // Each of these returns S_FALSE: the status, version and feature replies, timed-out and empty
    // replies, and events of other categories.
    struct Declined {
        const char* what;
        enEventCat cat;
        Bytes data;
        LONG type;
    } declined[] = {
        {"status reply", eventPhoneRaw, statusReply(0xCAFE0002), 0},
        {"version reply", eventPhoneRaw, {0x00, 0x01}, 0},
        {"feature reply", eventPhoneRaw, {0x51, 0x01, 0x00, 0xFF}, 0},
        {"timed-out request", eventPhoneRaw, {0x45, 0x22, 0x00}, eventPhoneTimedOut},
        {"empty reply", eventPhoneRaw, {}, 0},
        {"port report", eventPhoneControl, {}, phoneStatusReady},
        {"download frame", eventDownload, {0x02}, 0},
    };
    for (const auto& step : declined) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(offer(step.cat, step.data, step.type), S_FALSE);
    }
    // The phone's lock held elsewhere: declined, and the modules did not see it.
    std::mutex heldLock;
    std::condition_variable heldChanged;
    bool held = false;
    bool release = false;
    // The holder takes the phone object's own lock and keeps it until told to let go; the
    // handshake makes sure it holds the lock before the offer is made.
    std::thread holder([&] {
        std::unique_lock object(static_cast<com::ComObjectRoot&>(*phoneObject.Get()));
        std::unique_lock guard(heldLock);
        held = true;
        heldChanged.notify_all();
        heldChanged.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock guard(heldLock);
        heldChanged.wait(guard, [&] { return held; });
    }
    // TryEvent must not wait for the held lock: it declines at once, and neither the modules nor
    // the client see the event.
    EXPECT_EQ(offer(eventPhoneRaw, {0x45, 0x23, 0x00}), S_FALSE);
    {
        std::lock_guard guard(heldLock);
        release = true;
    }
    heldChanged.notify_all();
    holder.join();
    EXPECT_EQ(rssi(), 0x21);
    // A short wait for a second event; only the first ever arrived.
    EXPECT_EQ(client->waitFor(2, 50ms).size(), 1u) << "a declined event reached the client";
    EXPECT_EQ(phoneObject->Disconnect(client->unknown(), cookie), S_OK);
}

TEST_F(PhoneObjectTest, ReadinessTakesTheEsnFromTheProbeAndNotPresentForgetsIt)
{
    ready(modeDiagnostic, 0x01020304);
    ULONG esn = 0;
    ASSERT_EQ(phone->get_Esn(&esn), S_OK);
    EXPECT_EQ(esn, 0x01020304u);
    com::Bstr text;
    ASSERT_EQ(phone->get_EsnAsString(text.put()), S_OK);
    // 0x01020304 is 16909060 in decimal.
    EXPECT_EQ(text.view(), "16909060");
    // A feature reply whose length, low byte first in bytes 1-2, is 2 stores the two mask bytes.
    Bytes mask = {0x51, 0x02, 0x00, 0xAA, 0xBB};
    event(eventPhoneRaw, mask);
    USHORT size = 0;
    phone->get_FeatureQueryMaskSize(&size);
    EXPECT_EQ(size, 2);
    // Going to not-present clears both the stored mask and the ESN.
    event(eventPhoneControl, Bytes(256, 0), phoneStatusPhoneNotPresent, modeNone);
    phone->get_FeatureQueryMaskSize(&size);
    EXPECT_EQ(size, 0);
    phone->get_Esn(&esn);
    EXPECT_EQ(esn, 0xFFFFFFFFu);
}

TEST_F(PhoneObjectTest, AnotherEsnInAStatusReplyMakesThePortDetectAgain)
{
    ready(modeDiagnostic, 0x11223344);
    // A status reply with the same ESN changes nothing; one with another ESN sends the port
    // modeNone to detect again, and the phone's mode follows.
    event(eventPhoneRaw, statusReply(0x11223344));
    EXPECT_TRUE(port->portModes().empty());
    enPhoneMode mode = modeNone;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnostic);

    event(eventPhoneRaw, statusReply(0x55667788));
    EXPECT_EQ(port->portModes(), std::vector<enPhoneMode>{modeNone});
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeNone);
    // A short status reply cannot name another phone.
    port->clear();
    ready(modeDiagnostic, 0x11223344);
    // Five bytes are too short to carry an ESN, so no new detection is asked for.
    event(eventPhoneRaw, {0x0C, 0x00, 0x00, 0x00, 0x99});
    EXPECT_TRUE(port->portModes().empty());
}

TEST_F(PhoneObjectTest, ModelRuleBoundaries)
{
    ready();
    auto client = makeObject<CRecordingClient>();
    LONG cookie = 0;
    ASSERT_EQ(phoneObject->Connect(client->unknown(), &cookie), S_OK);
    auto info = module<IOrvelModPhoneInfo>(pmPhoneInfo);
    // Model 14 is reported as 18 for the first five directories and stays 14 for the next four;
    // model 13 is left alone. The cases bound the letters at "DB" and the digits at 1107, and
    // characters after the sixth do not count.
    const struct {
        std::uint8_t model;
        const char* directory;
        std::uint8_t seen;
    } cases[] = {
        {14, "DB1107", 18},
        {14, "DB1104", 18},
        {14, "CZ1107", 18},
        {14, "DA0001", 18},
        {14, "DB1107XY", 18},
        {14, "DB1108", 14},
        {14, "DC1100", 14},
        {14, "DA1108", 14},
        {14, "CZ2000", 14},
        {13, "DB1100", 13},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        event(eventPhoneRaw, versionReply(c.model, c.directory));
        BYTE model = 0;
        ASSERT_EQ(info->get_MobileModel(&model), S_OK);
        EXPECT_EQ(model, c.seen);
        LONG widened = 0;
        ASSERT_EQ(phone->get_MobileModel(&widened), S_OK);
        EXPECT_EQ(widened, c.seen);
        // The client's copy of the version reply carries the changed model at byte 49 too.
        const auto events = client->waitFor(++count);
        ASSERT_EQ(events.size(), count);
        EXPECT_EQ(events.back().data[49], c.seen);
    }
    phoneObject->Disconnect(client->unknown(), cookie);
}

TEST_F(PhoneObjectTest, TheFeatureQueryStoreIsBoundedByTheReplyAndTheStore)
{
    ready();
    // The stored size is the smallest of the stated length, the bytes after the 3-byte header and
    // the store's 938: 3 of 10, 7 of 2000, 938 of 1000, and 0 for a length of 0.
    const struct {
        std::uint16_t length;
        std::size_t maskBytes;
        USHORT stored;
    } cases[] = {
        {3, 10, 3}, // the length says less than came
        {2000, 7, 7}, // the length says more than came
        {2000, 1000, 938}, // more than the store holds
        {0, 5, 0},
    };
    for (const auto& c : cases) {
        Bytes reply = {0x51, static_cast<std::uint8_t>(c.length), static_cast<std::uint8_t>(c.length >> 8)};
        for (std::size_t i = 0; i < c.maskBytes; ++i) {
            reply.push_back(static_cast<std::uint8_t>(i + 1));
        }
        event(eventPhoneRaw, reply);
        USHORT size = 0;
        ASSERT_EQ(phone->get_FeatureQueryMaskSize(&size), S_OK);
        EXPECT_EQ(size, c.stored) << c.length << "/" << c.maskBytes;
        BYTE* mask = nullptr;
        ASSERT_EQ(phone->get_FeatureQueryMask(&mask), S_OK);
        // Mask bytes were 1, 2, 3 and onward, so each stored byte shows it came from its own
        // place.
        for (USHORT i = 0; i < size; ++i) {
            ASSERT_EQ(mask[i], static_cast<BYTE>(i + 1));
        }
    }
}

TEST_F(PhoneObjectTest, FeatureMaskCopiesWhatTheReplyHolds)
{
    ready();
    // The reply states length 0x7FFF but carries only 0x0A and 0x0B; the status out-parameter gets
    // the first byte, 0x51.
    port->script = [](const Bytes&, enEventCat) { return answer({0x51, 0xFF, 0x7F, 0x0A, 0x0B}); };
    BYTE response[16];
    std::fill(std::begin(response), std::end(response), 0xEE);
    SHORT status = 0;
    ASSERT_EQ(phone->get_FeatureMask(sizeof response, response, &status), S_OK);
    EXPECT_EQ(status, 0x51);
    EXPECT_EQ(response[0], 0x0A);
    EXPECT_EQ(response[1], 0x0B);
    for (std::size_t i = 2; i < sizeof response; ++i) {
        EXPECT_EQ(response[i], 0) << i; // cleared, never read past the reply
    }
    // The same reply also replaces the stored query mask with the two bytes it holds.
    USHORT size = 0;
    phone->get_FeatureQueryMaskSize(&size);
    EXPECT_EQ(size, 2);
    port->script = [](const Bytes&, enEventCat) { return Reply{}; };
    std::fill(std::begin(response), std::end(response), 0xEE);
    // No reply: ORVEL_E_TIMEOUT, and the buffer stays as it was.
    EXPECT_EQ(phone->get_FeatureMask(sizeof response, response, &status), ORVEL_E_TIMEOUT);
    EXPECT_EQ(response[0], 0xEE);
    // A null status pointer is refused.
    EXPECT_EQ(phone->get_FeatureMask(4, response, nullptr), E_POINTER);
}

TEST_F(PhoneObjectTest, TheRefreshCountsPerPhoneAndWaitsForAShortWriteQueue)
{
    ready();
    // A second phone on its own port, made ready with its own probe, to show that each phone keeps
    // its own refresh counters.
    auto other = makeObject<COrvelPhone>();
    auto otherPort = makeObject<CScriptedPort>();
    IOrvelPhone* otherPhone = static_cast<IOrvelPhone3*>(other.Get());
    ASSERT_EQ(otherPhone->ConnectToPort(static_cast<IOrvelComponent*>(otherPort.Get())), S_OK);
    Bytes probe = statusReply(5);
    other->Event(static_cast<LONG>(probe.size()), probe.data(), eventPhoneControl, phoneStatusReady, -1,
        modeDiagnostic);
    otherPort->clear();

    // Calls of the other phone do not advance this one's counters.
    for (int call = 1; call <= 6; ++call) {
        other->TimerProcedure(0, 0);
        component->TimerProcedure(0, 0);
        const Bytes own = firstBytes(port->sent());
        const Bytes theirs = firstBytes(otherPort->sent());
        EXPECT_EQ(own, theirs) << call;
        port->clear();
        otherPort->clear();
        if (call == 3) {
            EXPECT_EQ(own, (Bytes{0x0C, 0x3F}));
        } else if (call == 6) {
            EXPECT_EQ(own, (Bytes{0x0C, 0x3F, 0x26, 0x00}));
        } else {
            EXPECT_TRUE(own.empty()) << call;
        }
    }
    // A full write queue: nothing sent and the counters stand still.
    port->writeQueue = 20;
    for (int call = 0; call < 6; ++call) {
        component->TimerProcedure(0, 0);
    }
    EXPECT_TRUE(port->sent().empty());
    port->writeQueue = 19;
    component->TimerProcedure(0, 0);
    component->TimerProcedure(0, 0);
    EXPECT_TRUE(port->sent().empty());
    component->TimerProcedure(0, 0);
    EXPECT_EQ(firstBytes(port->sent()), (Bytes{0x0C, 0x3F}));
    // Unbound and stopped while its port is still alive.
    otherPhone->DisconnectFromPort();
    static_cast<IOrvelComponent*>(other.Get())->Stop();
}

TEST_F(PhoneObjectTest, WithoutThePhoneInformationModuleTheGettersFail)
{
    // Unbound: no modules exist.
    ULONG esn = 0;
    com::Bstr text;
    LONG model = 0;
    // With no bind there is no phone-information module, so its getters fail with E_FAIL; a null
    // pointer is still refused with E_POINTER.
    EXPECT_EQ(phone->get_Esn(&esn), E_FAIL);
    EXPECT_EQ(phone->get_EsnAsString(text.put()), E_FAIL);
    EXPECT_EQ(phone->get_MobileModel(&model), E_FAIL);
    EXPECT_EQ(phone->get_Esn(nullptr), E_POINTER);
    // Lookup by class id is not implemented.
    EXPECT_EQ(phone->GetPhoneModuleFromClassId(CLSID_OrvelModDiag, nullptr), E_NOTIMPL);
    com::ComPtr<IUnknown> snapshot;
    com::ComPtr<IThreadDebug> debug;
    phoneObject->QueryInterface(IID_IThreadDebug, debug.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(debug->GetThreadSnapshot(nullptr), E_POINTER);
}

TEST_F(PhoneObjectTest, TwoClientsEachGetTheirOwnCopyInOrder)
{
    ready();
    auto first = makeObject<CRecordingClient>();
    auto second = makeObject<CRecordingClient>();
    LONG a = 0;
    LONG b = 0;
    ASSERT_EQ(phoneObject->Connect(first->unknown(), &a), S_OK);
    ASSERT_EQ(phoneObject->Connect(second->unknown(), &b), S_OK);
    EXPECT_NE(a, b);
    // A null sink is refused.
    EXPECT_EQ(phoneObject->Connect(nullptr, &a), E_POINTER);
    // Twenty events in a row; each client must receive its own copy of all twenty in the order
    // sent.
    for (std::uint8_t i = 0; i < 20; ++i) {
        event(eventPhoneRaw, {0x7E, i});
    }
    for (auto* client : {first.Get(), second.Get()}) {
        const auto events = client->waitFor(20);
        ASSERT_EQ(events.size(), 20u);
        for (std::uint8_t i = 0; i < 20; ++i) {
            EXPECT_EQ(events[i].data, (Bytes{0x7E, i}));
        }
    }
    EXPECT_EQ(phoneObject->Disconnect(first->unknown(), a), S_OK);
    // After the first client disconnects, only the second gets the new event; the first's 50 ms
    // wait ends with its 20.
    event(eventPhoneRaw, {0x7E, 99});
    EXPECT_EQ(second->waitFor(21).size(), 21u);
    EXPECT_EQ(first->waitFor(21, 50ms).size(), 20u);
    EXPECT_EQ(phoneObject->Disconnect(second->unknown(), b), S_OK);
}

TEST_F(PhoneObjectTest, TraceCategoryOpensAndClosesTheTraceFile)
{
    bind();
    // The level starts at 0 with no trace file; a nonzero level opens one.
    LONG level = -1;
    ASSERT_EQ(phone->get_TraceCategory(&level), S_OK);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(phoneObject->tracePath(), "");
    ASSERT_EQ(phone->put_TraceCategory(2), S_OK);
    const std::string path = phoneObject->tracePath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "PhoneTrace_COM7.dbg");
    // Raising the level keeps the file already open.
    ASSERT_EQ(phone->put_TraceCategory(5), S_OK);
    EXPECT_EQ(phoneObject->tracePath(), path);
    phone->get_TraceCategory(&level);
    EXPECT_EQ(level, 5);
    // A keyed lock leaves no key in the trace.
    ASSERT_EQ(phone->LockPhoneWithKey(com::Bstr("Secret-Key-9").get()), S_OK);
    ASSERT_EQ(phone->UnlockPhoneWithKey(com::Bstr("Secret-Key-9").get()), S_OK);
    // This control event must show in the file as its status and mode line.
    event(eventPhoneControl, {}, phoneStatusReady, modeDiagnostic);
    // Level 0 closes the file; it is read only after closing, so all that was written is in it.
    ASSERT_EQ(phone->put_TraceCategory(0), S_OK);
    EXPECT_EQ(phoneObject->tracePath(), "");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Trace file starting..."), std::string::npos);
    EXPECT_NE(text.str().find("EventPhoneControl: Status 5 Mode 3"), std::string::npos);
    EXPECT_EQ(text.str().find("Secret-Key-9"), std::string::npos);
    EXPECT_EQ(text.str().find("KMWD"), std::string::npos);
}

TEST_F(PhoneObjectTest, TheTraceLevelComesFromThePerPortValue)
{
    HKEY key = nullptr;
    // The per-port value trace_level_COM7 under the user key sets the level when the phone binds
    // to that port.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD value = 3;
    RegSetValueEx(key, "trace_level_COM7", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    bind();
    LONG level = 0;
    phone->get_TraceCategory(&level);
    EXPECT_EQ(level, 3);
    EXPECT_NE(phoneObject->tracePath(), "");
    // Unbinding closes the trace file that binding opened.
    EXPECT_EQ(phone->DisconnectFromPort(), S_OK);
    EXPECT_EQ(phoneObject->tracePath(), "");
}

} // namespace
} // namespace vemo::phone::test
