// The port object against the simulated phone on a pseudo-terminal,
// through its interfaces: open and close, synchronous and asynchronous
// requests, retries, time-outs, text commands and the receive rules.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"
#include "port/tests/port_test_support.h"

namespace vemo::port::test {
namespace {

std::optional<DWORD> readDword(HKEY hive, const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(hive, kPortServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG status = RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::optional(value) : std::nullopt;
}

const Bytes kVersion = {0x00};
const Bytes kLoopback = {0x7B, 1, 2, 3, 4, 5};

using PortObjectTest = PortFixture;

TEST_F(PortObjectTest, OpenAndCloseLeaveTheClosedStateAndWriteBackTheSettings)
{
    EXPECT_EQ(port->PortOpen(com::Bstr("").get()), E_FAIL);
    // A device path never comes from a client; only "COMn" names open.
    EXPECT_EQ(port->PortOpen(com::Bstr(phone->devicePath()).get()), E_FAIL);
    LONG value = -5;
    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 0);

    ASSERT_EQ(open(), S_OK);
    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 1);
    port->get_PortRate(&value);
    EXPECT_EQ(value, -1);
    port->get_IsUSBPort(&value);
    EXPECT_EQ(value, 0);
    // A second open is refused and leaves the open port's name alone.
    EXPECT_EQ(port->PortOpen(com::Bstr("COM99").get()), E_FAIL);
    com::Bstr name;
    port->get_PortName(name.put());
    EXPECT_EQ(name.view(), phone->portName());

    ASSERT_EQ(port->put_TraceCategory(1), S_OK);
    EXPECT_EQ(port->put_PortShutdownOption(static_cast<portShutdown>(3)), E_FAIL);
    ASSERT_EQ(port->put_PortShutdownOption(portShutdownDataMode), S_OK);
    ASSERT_EQ(port->Annotate(com::Bstr("bench 100% ok").get()), S_OK);
    // Shutdown option 2 at close sends 0x44 to a ready diagnostic phone.
    ASSERT_EQ(port->SetPortMode(modeDiagnostic), S_OK);
    ASSERT_EQ(port->PortClose(), S_OK);
    EXPECT_EQ(requestsStartingWith(0x44), 1u);

    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 0);
    port->get_PortRate(&value);
    EXPECT_EQ(value, -1);
    port->get_PortName(name.put());
    EXPECT_EQ(name.view(), "");
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        EXPECT_EQ(readDword(hive, "trace_level_" + phone->portName()), 1u);
        EXPECT_EQ(readDword(hive, "shdwn_option_" + phone->portName()), 2u);
    }
    const std::string trace = traceText();
    EXPECT_NE(trace.find(": note: \"bench 100% ok\"\n"), std::string::npos);
    EXPECT_NE(trace.find(": DisconnectPhoneSetDataMode 0x"), std::string::npos);
    EXPECT_NE(trace.find(": Port close complete\n"), std::string::npos);
    EXPECT_EQ(port->PortClose(), S_OK);
}

TEST_F(PortObjectTest, ShutdownOptionsActOnlyOnAReadyDiagnosticPhone)
{
    const struct {
        portShutdown option;
        enPhoneMode mode;
        Bytes sent; // what the close sends, if anything
    } cases[] = {
        {portShutdownDataMode, modeDiagnostic, {0x44}},
        {portShutdownDataMode, modeDownload, {}},
        {portShutdownRelease, modeDiagnostic, {0x4B, 0x31, 0x00, 0x00}},
        {portShutdownRelease, modeDiagnosticOffline, {}},
        {portShutdownNothing, modeDiagnostic, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " mode " << c.mode);
        TearDown();
        SetUp();
        ASSERT_EQ(open(), S_OK) << deviceProblem();
        ASSERT_EQ(port->put_PortShutdownOption(c.option), S_OK);
        // The phone is in the mode the client sets, as a phone component
        // sets it: a detection run may ask it at any time.
        if (c.mode == modeDownload) {
            phone->engine().setMode(sim::PhoneMode::Download);
        } else if (c.mode == modeDiagnosticOffline) {
            phone->engine().withPhone([](sim::PhoneState& state) { state.online = false; });
        }
        ASSERT_EQ(port->SetPortMode(c.mode), S_OK);
        phone->engine().clearRequests();
        ASSERT_EQ(port->PortClose(), S_OK);
        const auto requests = phone->engine().requests();
        const bool closeSent = std::any_of(requests.begin(), requests.end(),
            [](const auto& r) { return !r.bytes.empty() && (r.bytes[0] == 0x44 || r.bytes[0] == 0x4B); });
        if (c.sent.empty()) {
            EXPECT_FALSE(closeSent);
        } else {
            EXPECT_EQ(requestsEqualTo(c.sent), 1u);
        }
    }
}

// A client's mode is newer than what a detection run under way finds: a
// run whose diagnostic phone's status reply comes after the phone went to
// its boot loader and the client said so stores and reports no diagnostic
// phone (it is asked again, or, when the late reply is missed, finds the
// boot loader itself); the client heard the mode it set and nothing after
// it, and the close sends nothing to the boot loader.
TEST_F(PortObjectTest, AModeSetDuringADetectionRunOutlivesTheRunsFinding)
{
    ASSERT_EQ(open(), S_OK) << deviceProblem();
    ASSERT_EQ(port->put_TraceCategory(1), S_OK);
    ASSERT_EQ(port->put_PortShutdownOption(portShutdownDataMode), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    arm(sim::FaultKind::Delay, {0x0C}, 1, 300ms);
    phone->engine().clearRequests();
    ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
    ASSERT_EQ(requestsStartingWithOnceThere(0x0C, 1), 1u) << "no detection run began";
    // The delayed diagnostic reply still goes out after the switch.
    phone->engine().setMode(sim::PhoneMode::Download);
    ASSERT_EQ(port->SetPortMode(modeDownload), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string trace;
    while ((trace = traceText()).find("Detection repeated") == std::string::npos
        && trace.find("Phone Status: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(trace.find("Detection repeated: the mode was set during the run") != std::string::npos
        || trace.find("Phone Status: phoneStatusReady, Mode: modeDownload\n") != std::string::npos)
        << trace;
    phone->engine().clearRequests();
    ASSERT_EQ(port->PortClose(), S_OK);
    EXPECT_EQ(requestsStartingWith(0x44), 0u) << "the close treated the phone as a diagnostic one";
    EXPECT_EQ(traceText().find("Mode: modeDiagnostic\n"), std::string::npos) << traceText();
    std::vector<ULONG> modes;
    for (const Event& event : client->events()) {
        if (event.cat == eventPhoneControl) {
            modes.push_back(event.callback);
        }
    }
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back(), static_cast<ULONG>(modeDownload));
    EXPECT_EQ(std::count(modes.begin(), modes.end(), static_cast<ULONG>(modeDiagnostic)), 0);
}

TEST_F(PortObjectTest, ASynchronousRoundTripAndItsRefusals)
{
    ASSERT_EQ(open(), S_OK);
    Bytes reply;
    EXPECT_EQ(sendSync(kVersion, reply), ORVEL_E_PHONE_NOT_READY);
    ASSERT_EQ(port->SetPortMode(modeDiagnostic), S_OK);
    ASSERT_EQ(sendSync(kLoopback, reply), S_OK);
    EXPECT_EQ(reply, kLoopback);
    LONG rate = 0;
    port->get_PortRate(&rate);
    EXPECT_EQ(rate, 38400);
    EXPECT_EQ(phone->receiveLineRate(), 38400u);
    LONG active = 0;
    port->get_bPortActive(&active);
    EXPECT_EQ(active, 1);

    // Too little room: the buffer comes back zeroed, the size unchanged.
    SHORT size = 3;
    Bytes small(3, 0xEE);
    EXPECT_EQ(connection->SendSync(static_cast<LONG>(kLoopback.size()), const_cast<BYTE*>(kLoopback.data()),
                  eventPhoneRaw, 0, 2000, &size, small.data()),
        ORVEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(small, Bytes(3, 0));
    // No reply room: the reply is awaited and dropped.
    EXPECT_EQ(connection->SendSync(static_cast<LONG>(kLoopback.size()), const_cast<BYTE*>(kLoopback.data()),
                  eventPhoneRaw, 0, 2000, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(connection->SendSync(0, nullptr, eventPhoneRaw, 0, 2000, &size, small.data()), E_FAIL);
    EXPECT_EQ(connection->SendSync(1, small.data(), eventStreamDownload, 0, 2000, &size, small.data()), E_FAIL);
    EXPECT_EQ(connection->Send(1, small.data(), eventPolling, 0, -1, 0), E_FAIL);
    // A request whose frame passes 4096 bytes is refused.
    Bytes huge(4094, 0x4B);
    EXPECT_EQ(sendSync(huge, reply), E_FAIL);
}

TEST_F(PortObjectTest, AnUnansweredRequestIsTriedThreeTimesThenFails)
{
    openReady();
    arm(sim::FaultKind::Drop, {0x7B}, 3);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendSync(kLoopback, reply, 2000, 100), E_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(requestsStartingWithOnceThere(0x7B, 3), 3u);
    // A bad CRC is dropped and the next try is answered.
    arm(sim::FaultKind::CorruptCrc, {0x7B}, 1);
    EXPECT_EQ(sendSync(kLoopback, reply, 2000, 200), S_OK);
    EXPECT_EQ(reply, kLoopback);
    EXPECT_EQ(static_cast<COrvelSerialPort*>(port.Get())->successfulRetries(), 1u);
}

// A write that fails on a serial port that is not USB makes the port open
// its device again. The phone went and came back on a new terminal; the
// number of its old one, free once the port let go of it, goes to the next
// terminal opened anywhere (here: by this test at once), which is another
// program's and must be left alone.
TEST_F(PortObjectTest, ARepairedPortFindsItsDeviceByNameAndTakesNoOtherTerminal)
{
    openReady();
    Bytes reply;
    ASSERT_EQ(sendSync(kLoopback, reply), S_OK);
    const std::string before = phone->devicePath();
    ASSERT_TRUE(phone->unplug());
    ASSERT_TRUE(phone->plugIn()); // on a new number: the port still holds the old one
    std::optional<platform::PseudoTerminal> other;
    std::thread taker([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::filesystem::exists(before) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        auto opened = platform::PseudoTerminal::open();
        if (opened.ok()) {
            other.emplace(std::move(*opened));
        }
    });

    // The first request meets the gone device and sets the repair off; the
    // port answers again once it has opened the phone's device.
    HRESULT hr = E_FAIL;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (FAILED(hr = sendSync(kLoopback, reply, 500)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    taker.join();
    EXPECT_EQ(hr, S_OK) << std::hex << hr;
    EXPECT_EQ(reply, kLoopback);
    ASSERT_TRUE(other);
    SCOPED_TRACE("the phone moved from " + before + " to " + phone->devicePath() + "; the other terminal is "
        + other->slavePath());
    EXPECT_EQ(deviceProblem(other->slavePath()), "");
}

TEST_F(PortObjectTest, AsynchronousRepliesAndFailuresReachEveryClient)
{
    openReady();
    auto second = makeClient();
    LONG secondCookie = 0;
    ASSERT_EQ(connection->Connect(second->unknown(), &secondCookie), S_OK);
    Bytes request = kLoopback;
    ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0, 20001, 7), S_OK);
    for (auto* sink : {client.Get(), second.Get()}) {
        const auto reply = sink->waitFor([](const Event& e) { return e.data == kLoopback; });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->cat, eventPhoneRaw);
        EXPECT_EQ(reply->type, 0);
        EXPECT_EQ(reply->instance, 20001);
        EXPECT_EQ(reply->callback, 7u);
    }
    ASSERT_EQ(connection->Disconnect(second->unknown(), secondCookie), S_OK);

    arm(sim::FaultKind::Drop, {0x7B}, 3);
    request[1] = 0x55;
    ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 100, 20002, 9), S_OK);
    const auto failure = client->waitFor([](const Event& e) { return e.type == 7; });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->data, request);
    EXPECT_EQ(failure->cat, eventPhoneRaw);
    EXPECT_EQ(failure->instance, 20002);
    EXPECT_EQ(failure->callback, 9u);
    EXPECT_EQ(requestsStartingWithOnceThere(0x7B, 4), 4u);

    ASSERT_EQ(port->SendStreamCloseLog(), S_OK);
    const auto record = client->waitFor([](const Event& e) { return e.data.size() == 16; });
    ASSERT_TRUE(record);
    EXPECT_EQ(Bytes(record->data.begin(), record->data.begin() + 8), (Bytes{0x10, 0, 12, 0, 12, 0, 0xFF, 0xFF}));
}

// A client whose sink can be held shut: an Event call that finds the gate
// closed waits inside the sink until it opens. What it saw outlives it.
struct GateState {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> seen;
    bool closed = false;
    bool inside = false; // an Event call waits at the gate
    bool destroyed = false;
};

class CGatedClient : public com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>>;
    ~CGatedClient()
    {
        std::lock_guard guard(state->lock);
        state->destroyed = true;
        state->changed.notify_all();
    }
    HRESULT Event(LONG size, BYTE* data, enEventCat, LONG, SHORT, ULONG) override
    {
        std::unique_lock guard(state->lock);
        state->seen.emplace_back(data, data + (data != nullptr ? size : 0));
        state->inside = state->closed;
        state->changed.notify_all();
        state->changed.wait(guard, [&] { return !state->closed; });
        state->inside = false;
        return S_OK;
    }
    std::shared_ptr<GateState> state = std::make_shared<GateState>();
};

// Two clients hear every broadcast in order; one stuck in its sink holds up
// only its own deliveries, and disconnecting it while broadcasts wait for
// it drops only its rest.
TEST_F(PortObjectTest, ABlockedClientDelaysOnlyItselfAndItsDisconnectDropsOnlyItsRest)
{
    openReady();
    com::ComObject<CGatedClient>* object = nullptr;
    ASSERT_EQ(com::detail::constructObject(&object), S_OK);
    auto gated = com::ComPtr<com::ComObject<CGatedClient>>::adopt(object);
    const std::shared_ptr<GateState> gate = gated->state;
    LONG gatedCookie = 0;
    ASSERT_EQ(connection->Connect(gated->unknown(), &gatedCookie), S_OK);

    constexpr int kBroadcasts = 20;
    const auto loopback = [](int round, int i) {
        return Bytes{0x7B, static_cast<std::uint8_t>(round), static_cast<std::uint8_t>(i)};
    };
    const auto isLoopback = [](int round) {
        return [round](const Event& e) { return e.data.size() == 3 && e.data[0] == 0x7B && e.data[1] == round; };
    };
    // Closes the gate, sends one round, and checks the open client hears
    // it all in order while the gated one waits inside its first event.
    const auto round = [&](int r) {
        {
            std::lock_guard guard(gate->lock);
            gate->closed = true;
        }
        for (int i = 0; i < kBroadcasts; ++i) {
            Bytes request = loopback(r, i);
            ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0, -1, 0),
                S_OK);
        }
        ASSERT_TRUE(client->waitForCount(isLoopback(r), kBroadcasts, 20s));
        std::vector<Bytes> heard;
        for (const auto& e : client->events()) {
            if (isLoopback(r)(e)) {
                heard.push_back(e.data);
            }
        }
        for (int i = 0; i < kBroadcasts; ++i) {
            EXPECT_EQ(heard[static_cast<std::size_t>(i)], loopback(r, i));
        }
        std::unique_lock guard(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(guard, 5s, [&] { return gate->inside; }));
        EXPECT_EQ(gate->seen.back(), loopback(r, 0));
    };

    // Round 1: opened, the gated client catches up, in order.
    round(1);
    {
        std::unique_lock guard(gate->lock);
        gate->closed = false;
        gate->changed.notify_all();
        ASSERT_TRUE(gate->changed.wait_for(guard, 5s, [&] { return gate->seen.size() == kBroadcasts; }));
        for (int i = 0; i < kBroadcasts; ++i) {
            EXPECT_EQ(gate->seen[static_cast<std::size_t>(i)], loopback(1, i));
        }
    }

    // Round 2: disconnected while stuck in the first; once it leaves the
    // sink nothing more reaches it, and the other client goes on.
    round(2);
    // Disconnect waits for the stuck delivery only up to its stop bound.
    ASSERT_EQ(connection->Disconnect(gated->unknown(), gatedCookie), S_OK);
    {
        std::lock_guard guard(gate->lock);
        gate->closed = false;
        gate->changed.notify_all();
    }
    gated.Reset();
    {
        // The client is released once its stuck call returns.
        std::unique_lock guard(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(guard, 10s, [&] { return gate->destroyed; }));
        EXPECT_EQ(gate->seen.size(), static_cast<std::size_t>(kBroadcasts + 1));
    }
    ASSERT_EQ(port->SendStreamCloseLog(), S_OK);
    EXPECT_TRUE(client->waitFor([](const Event& e) { return e.data.size() == 16; }));
}

TEST_F(PortObjectTest, ConfigurationChangesAreEchoedBeforeTheirReplyWhenAnnounced)
{
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "announced" : "not announced");
        TearDown();
        SetUp();
        ASSERT_TRUE(writePortServerValue("announce_msg_cfg_chg", "", announce ? 1 : 0));
        openReady();
        Bytes request = {0x60, 0x01};
        ASSERT_EQ(connection->Send(2, request.data(), eventPhoneRaw, 0, 20001, 7), S_OK);
        ASSERT_TRUE(client->waitFor([](const Event& e) { return e.cat == eventPhoneRaw && e.data.size() == 3; }));
        Bytes reply;
        ASSERT_EQ(sendSync(request, reply), S_OK);
        if (announce) {
            // The echo of the synchronous request is on its way to the client.
            ASSERT_TRUE(client->waitForCount([](const Event& e) { return e.cat == eventMsgCfgChange; }, 2));
        }
        port->PortClose();
        std::vector<Event> seen;
        for (const auto& e : client->events()) {
            if (e.cat == eventMsgCfgChange || (e.cat == eventPhoneRaw && e.data[0] == 0x60)) {
                seen.push_back(e);
            }
        }
        if (!announce) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].cat, eventPhoneRaw);
            continue;
        }
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].cat, eventMsgCfgChange);
        EXPECT_EQ(seen[0].data, request);
        EXPECT_EQ(seen[0].instance, 20001);
        EXPECT_EQ(seen[0].callback, 7u);
        EXPECT_EQ(seen[1].cat, eventPhoneRaw);
        EXPECT_EQ(seen[1].instance, 20001);
        EXPECT_EQ(seen[2].cat, eventMsgCfgChange);
        EXPECT_EQ(seen[2].instance, -1);
        EXPECT_EQ(seen[2].callback, 0u);
    }
}

TEST_F(PortObjectTest, ATimedOutRequestIsNeverWrittenLater)
{
    openReady();
    ASSERT_EQ(port->put_TraceCategory(1), S_OK);
    // The transmit thread is busy with an unanswered request for 3 x 500 ms.
    // Only that request goes unanswered, however many of its tries reach the
    // phone (a try still in the line's buffer when the port gives it up is
    // purged unread).
    Bytes busy = {0x7B, 0xBB, 0x01};
    arm(sim::FaultKind::Drop, {0x7B, 0xBB}, -1);
    ASSERT_EQ(connection->Send(static_cast<LONG>(busy.size()), busy.data(), eventPhoneRaw, 500, -1, 0), S_OK);
    Bytes reply;
    // Timeout 1 ms plus the scaled margin runs out while it waits in the queue.
    const Bytes late = {0x7B, 0xAA, 0x55};
    EXPECT_EQ(sendSync(late, reply, 1), ORVEL_E_TIMEOUT);
    ASSERT_TRUE(client->waitFor([](const Event& e) { return e.type == 7; }));
    // Generous on a loaded machine: what counts is that the late request
    // never went out before or with this one.
    ASSERT_EQ(sendSync(kLoopback, reply, 10000), S_OK) << traceText();
    EXPECT_EQ(requestsEqualTo(late), 0u);
}

TEST_F(PortObjectTest, ASenderThatWritesItsOwnRequestStopsTryingWhenItsTimeRunsOut)
{
    openReady();
    // Idle port: the sender writes the request itself. Its time (1 ms plus
    // the scaled margin) ends long before the first try's 3000 ms would.
    arm(sim::FaultKind::Drop, {0x7B}, 1);
    Bytes reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendSync(kLoopback, reply, 1, 3000), ORVEL_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // No later try: the line is free for the next request at once.
    const auto next = std::chrono::steady_clock::now();
    ASSERT_EQ(sendSync(kVersion, reply), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - next, 1s);
    EXPECT_EQ(requestsStartingWith(0x7B), 1u);
    EXPECT_FALSE(client->waitFor([](const Event& e) { return e.type == 7; }, 0ms));
}

TEST_F(PortObjectTest, ConcurrentSendersEachGetTheirOwnReply)
{
    openReady();
    // Synchronous senders share the line with asynchronous requests that
    // keep the transmit thread waiting a moment for their replies: a sender
    // writes for itself only while the line is free, else it queues, so
    // every frame goes out whole and every reply reaches its own request.
    arm(sim::FaultKind::Delay, {0x7B, 0xA0}, -1, 2ms);
    constexpr int kThreads = 3;
    constexpr int kEach = 40;
    constexpr int kAsynchronous = 20;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> synchronous{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            // Until the asynchronous requests are through, and at least kEach.
            for (int i = 0; i < kEach || !done.load(); ++i) {
                Bytes request = {0x7B, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i), 0x7E, 0x7D};
                Bytes reply;
                if (sendSync(request, reply) != S_OK || reply != request) {
                    ++wrong;
                }
                ++synchronous;
            }
        });
    }
    const auto isAsynchronousReply = [](const Event& e) {
        return e.type == 0 && e.data.size() == 3 && e.data[0] == 0x7B && e.data[1] == 0xA0;
    };
    for (int i = 0; i < kAsynchronous; ++i) {
        Bytes request = {0x7B, 0xA0, static_cast<std::uint8_t>(i)};
        ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0, -1, 0), S_OK);
        EXPECT_TRUE(client->waitForCount(isAsynchronousReply, static_cast<std::size_t>(i + 1)));
    }
    done = true;
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(requestsStartingWith(0x7B), static_cast<std::size_t>(synchronous.load() + kAsynchronous));
}

// An asynchronous requester that sends its next request as soon as the
// reply of the last one arrives (as an NV backup does) finds the line free:
// the receive thread ends an answered request, and the thread that wrote it
// only steps back later. Each request then goes out once and each reply
// reaches its own request, also beside synchronous senders and with the
// transmit thread's end of a request racing the next one's write.
TEST_F(PortObjectTest, BackToBackAsynchronousRequestsEachGoOutOnceAndGetTheirReply)
{
    openReady();
    constexpr int kRequests = 400;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> synchronous{0};
    std::thread sender([&] {
        for (int i = 0; !done.load(); ++i) {
            Bytes request = {0x7B, 0x5C, static_cast<std::uint8_t>(i)};
            Bytes reply;
            if (sendSync(request, reply) != S_OK || reply != request) {
                ++wrong;
            }
            ++synchronous;
        }
    });
    for (int i = 0; i < kRequests; ++i) {
        Bytes request = {0x7B, 0xA1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0, -1, 0), S_OK);
        ASSERT_TRUE(
            client->waitForCount([](const Event& e) { return e.type == 0 && e.data.size() == 4 && e.data[1] == 0xA1; },
                static_cast<std::size_t>(i + 1)))
            << "no reply to request " << i;
    }
    done = true;
    sender.join();
    std::vector<int> order;
    for (const auto& e : client->events()) {
        EXPECT_NE(e.type, 7) << "a request was given up";
        if (e.data.size() == 4 && e.data[1] == 0xA1) {
            order.push_back(e.data[2] | (e.data[3] << 8));
        }
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(requestsStartingWith(0x7B), static_cast<std::size_t>(kRequests + synchronous.load()))
        << "a request was written twice";
}

// Streaming packets go out back to back: a packet the line took is the
// phone's, and the purge before the next write never takes it back. A phone
// that reads its line late (here: nothing while its lock is held, for eight
// packets, more than the terminal's line buffer holds and less than the
// terminal takes in all) receives every packet whole, once and in order,
// and no cut frame. A packet cut short would be a frame of its own, which a
// phone takes for a shorter write whenever its check happens to hold.
TEST_F(PortObjectTest, StreamingPacketsThePhoneReadsLateAllArriveWhole)
{
    openReady();
    constexpr int kPackets = 8;
    std::vector<Bytes> sent;
    for (int i = 0; i < kPackets; ++i) {
        // A stream write of 1024 bytes at block i.
        Bytes packet{0x07, 0x00, static_cast<std::uint8_t>(i * 4), 0x00, 0x00};
        for (int at = 0; at < 1024; ++at) {
            packet.push_back(static_cast<std::uint8_t>(i * 31 + at * 7));
        }
        sent.push_back(std::move(packet));
    }
    bool written = false;
    phone->engine().withPhone([&](sim::PhoneState&) {
        for (auto& packet : sent) {
            if (connection->Send(static_cast<LONG>(packet.size()), packet.data(), eventStreamDownload, 0, 0, 0)
                != S_OK) {
                return 0;
            }
        }
        // Every packet has left the queue: all but the last one are written.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        SHORT queued = 1;
        while (
            port->get_WriteQueueCount(&queued) == S_OK && queued > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        written = queued == 0;
        return 0;
    });
    ASSERT_TRUE(written) << "the packets were not written";
    EXPECT_EQ(requestsStartingWithOnceThere(0x07, kPackets), static_cast<std::size_t>(kPackets));
    std::vector<Bytes> received;
    for (const auto& request : phone->engine().requests()) {
        EXPECT_EQ(request.kind, sim::RequestKind::Packet) << "a cut frame of " << request.bytes.size() << " bytes";
        if (!request.bytes.empty() && request.bytes[0] == 0x07) {
            received.push_back(request.bytes);
        }
    }
    EXPECT_TRUE(received == sent) << received.size() << " stream writes arrived of " << sent.size();
}

TEST_F(PortObjectTest, AnAtCommandIsReadAt19200)
{
    ASSERT_EQ(open(), S_OK);
    phone->engine().setMode(sim::PhoneMode::Data);
    const std::string at = "AT\r";
    Bytes reply;
    ASSERT_EQ(sendSync(Bytes(at.begin(), at.end()), reply, 1000, kindText19200, eventPolling), S_OK);
    const std::string text(reply.begin(), reply.end());
    EXPECT_NE(text.find("OK\r\n"), std::string::npos) << text;
    LONG rate = 0;
    port->get_PortRate(&rate);
    EXPECT_EQ(rate, 19200);
    EXPECT_EQ(phone->receiveLineRate(), 19200u);
    // An unknown kind from a client is refused.
    EXPECT_EQ(sendSync({0x0C}, reply, 1000, 3, eventPolling), E_INVALIDARG);
}

TEST_F(PortObjectTest, ReceiveRulesForSplitErrorUnsolicitedAndOverlongInput)
{
    openReady();
    Bytes reply;
    arm(sim::FaultKind::Split, {0x7B}, 1, 20ms);
    ASSERT_EQ(sendSync(kLoopback, reply), S_OK);
    EXPECT_EQ(reply, kLoopback);

    // The phone's "bad command" reply names the command in its second byte.
    sim::ScriptedReply error;
    error.match = {0x4B, 0x31};
    error.replies = {{0x13, 0x4B, 0x31, 0x00}};
    phone->engine().script(error);
    ASSERT_EQ(sendSync({0x4B, 0x31, 0x00, 0x00}, reply), S_OK);
    EXPECT_EQ(reply, (Bytes{0x13, 0x4B, 0x31, 0x00}));

    // A log packet in the same write as a status reply goes to the clients.
    // (Every status reply merges, should a detection run ask for one too.)
    arm(sim::FaultKind::Merge, {0x0C}, -1);
    ASSERT_EQ(sendSync({0x0C}, reply), S_OK);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 0x0C);
    const auto log = client->waitFor([](const Event& e) { return !e.data.empty() && e.data[0] == 0x10; });
    ASSERT_TRUE(log);
    EXPECT_EQ(log->cat, eventPhoneRaw);
    EXPECT_EQ(log->instance, -1);
    phone->engine().clearRules();

    // 9000 bytes without a flag are trimmed to the read limit; the port
    // goes on answering.
    ASSERT_EQ(port->put_TraceCategory(1), S_OK);
    auto* object = static_cast<COrvelSerialPort*>(port.Get());
    const std::uint32_t received = object->bytesReceived();
    phone->engine().emitRaw(Bytes(9000, 0x55));
    for (int i = 0; i < 1000 && object->bytesReceived() < received + 9000; ++i) {
        std::this_thread::sleep_for(2ms);
    }
    // With no request out, an unasked status frame is dropped and counted.
    phone->engine().emitRaw({0x7E});
    phone->engine().emit({0x0C, 1, 2, 3});
    for (int i = 0; i < 500 && object->droppedWithoutMatch() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(object->droppedWithoutMatch(), 1u);
    ASSERT_EQ(sendSync(kLoopback, reply), S_OK);
    port->PortClose();
    const std::string trace = traceText();
    const auto limit = trace.find("Reached read limit at ");
    ASSERT_NE(limit, std::string::npos) << trace;
    unsigned before = 0;
    int removed = 0;
    unsigned after = 0;
    ASSERT_EQ(std::sscanf(trace.c_str() + limit, "Reached read limit at %u bytes, removed %d fragments, reduced to %u",
                  &before, &removed, &after),
        3);
    EXPECT_GT(before, 8192u);
    EXPECT_LE(after, 8192u);
    EXPECT_NE(trace.find("DM Packet is dropped 12\n"), std::string::npos);
}

TEST_F(PortObjectTest, CloseAndResetEndTheSendersThatWait)
{
    openReady();
    arm(sim::FaultKind::Drop, {0x7B}, -1);
    HRESULT inFlight = S_OK;
    HRESULT queued = S_OK;
    std::thread first([&] {
        Bytes reply;
        inFlight = sendSync(kLoopback, reply, 5000);
    });
    while (requestsStartingWith(0x7B) == 0) {
        std::this_thread::sleep_for(1ms);
    }
    std::thread second([&] {
        Bytes reply;
        queued = sendSync(kLoopback, reply, 5000);
    });
    SHORT count = 0;
    for (int i = 0; i < 1000 && count == 0; ++i) {
        port->get_WriteQueueCount(&count);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(count, 1);
    // A reset ends the queued sender with a time-out.
    ASSERT_EQ(port->PortReset(), S_OK);
    second.join();
    EXPECT_EQ(queued, ORVEL_E_TIMEOUT);
    std::thread third([&] {
        Bytes reply;
        queued = sendSync(kLoopback, reply, 5000);
    });
    for (int i = 0; i < 1000 && count == 0; ++i) {
        port->get_WriteQueueCount(&count);
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port->PortClose(), S_OK);
    first.join();
    third.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(inFlight, E_FAIL);
    EXPECT_EQ(queued, E_FAIL);
}

// Asynchronous requests that the port drops unanswered come back to their
// requester at once as given up (EventType 7 with their own bytes, Cat and
// requester), each exactly once: the one in flight and the queued one when
// the device hangs up (before the phone is reported gone) or the port
// closes; the queued one when the port is reset (the one in flight then
// goes on until the close).
TEST_F(PortObjectTest, RequestsThePortDropsComeBackGivenUpOnce)
{
    enum class Drop { Unplug, Close, Reset };
    const struct {
        const char* name;
        Drop drop;
    } cases[] = {{"device gone", Drop::Unplug}, {"port closed", Drop::Close}, {"port reset", Drop::Reset}};
    Bytes first = kLoopback;
    first[1] = 0x11;
    Bytes second = kLoopback;
    second[1] = 0x22;
    const auto givenUp = [](const Bytes& request) {
        return [request](const Event& e) { return e.type == 7 && e.data == request; };
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        openReady();
        arm(sim::FaultKind::Drop, {0x7B}, -1);
        // Each waits 20 s for its reply: only the drop ends them early.
        ASSERT_EQ(connection->Send(static_cast<LONG>(first.size()), first.data(), eventPhoneRaw, 20000, 20001, 7),
            S_OK);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (requestsStartingWith(0x7B) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(connection->Send(static_cast<LONG>(second.size()), second.data(), eventPhoneRaw, 20000, 20002, 9),
            S_OK);
        SHORT queued = 0;
        port->get_WriteQueueCount(&queued);
        ASSERT_EQ(queued, 1);

        const auto start = std::chrono::steady_clock::now();
        switch (c.drop) {
        case Drop::Unplug: ASSERT_TRUE(phone->unplug()); break;
        case Drop::Close: ASSERT_EQ(port->PortClose(), S_OK); break;
        case Drop::Reset: ASSERT_EQ(port->PortReset(), S_OK); break;
        }
        const auto back = client->waitFor(givenUp(second), 5s);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->cat, eventPhoneRaw);
        EXPECT_EQ(back->instance, 20002);
        EXPECT_EQ(back->callback, 9u);
        if (c.drop == Drop::Reset) {
            EXPECT_FALSE(client->waitFor(givenUp(first), 0ms)) << "the request in flight goes on";
        } else {
            const auto inFlight = client->waitFor(givenUp(first), 5s);
            ASSERT_TRUE(inFlight);
            EXPECT_EQ(inFlight->instance, 20001);
            EXPECT_EQ(inFlight->callback, 7u);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        if (c.drop == Drop::Unplug) {
            const auto events =
                client->waitFor([](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusNone; },
                    5s);
            ASSERT_TRUE(events);
            const auto all = client->events();
            const auto gone = std::find_if(all.begin(), all.end(),
                [](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusNone; });
            EXPECT_TRUE(
                std::any_of(all.begin(), gone, givenUp(first)) && std::any_of(all.begin(), gone, givenUp(second)))
                << "the requests come back before the phone is reported gone";
        }

        // Once each, whatever ends the port afterwards: the stream-close
        // record broadcast last arrives after everything broadcast before it.
        ASSERT_EQ(port->PortClose(), S_OK);
        ASSERT_EQ(port->SendStreamCloseLog(), S_OK);
        ASSERT_TRUE(client->waitFor([](const Event& e) { return e.data.size() == 16; }, 5s));
        const auto all = client->events();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), givenUp(first)), 1);
        EXPECT_EQ(std::count_if(all.begin(), all.end(), givenUp(second)), 1);
    }
}

// A phone whose line goes dead while the port map still lists it, in the
// middle of a queue of requests: the port is taken down, every request still
// queued comes back given up within a second or two (none waits out its
// 20 s), and the phone is reported gone. Several rounds, as the port's
// receive and transmit threads race to hear of it.
TEST_F(PortObjectTest, ALineThatGoesDeadMidStreamGivesEveryRequestBackWithinSeconds)
{
    constexpr int kRequests = 40;
    constexpr int kHangUpAt = 10;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TearDown();
        SetUp();
        openReady();
        const int number = phone->portNumber();
        Bytes request(1000, 0x5A);
        request[0] = 0x7B;
        for (int i = 0; i < kRequests; ++i) {
            request[1] = static_cast<std::uint8_t>(i);
            if (i == kHangUpAt) {
                arm(sim::FaultKind::HangUp, Bytes(request.begin(), request.begin() + 2));
            }
            ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 20000,
                          30000 + i, 0),
                S_OK);
        }
        const auto start = std::chrono::steady_clock::now();
        request[1] = kRequests - 1;
        const auto last = client->waitFor([&](const Event& e) { return e.type == 7 && e.data == request; }, 10s);
        ASSERT_TRUE(last);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_TRUE(
            client->waitFor([](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusNone; },
                5s));
        EXPECT_TRUE(platform::PortMap::devicePath(number).ok()) << "the port left the map";
    }
}

// A phone running its boot loader or a programmer would refuse a plain
// diagnostic request, and its tries would hold the line from the download:
// the port refuses such a request at once and never writes it, from the
// phone's acceptance of the switch to download mode on, and in download and
// streaming mode. Probes and download requests still go; a diagnostic mode
// makes the requests go again.
TEST_F(PortObjectTest, PlainRequestsAreRefusedUnwrittenWhileThePhoneIsInDownloadMode)
{
    openReady();
    Bytes reply;
    const auto refusedUnwritten = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::size_t written = requestsStartingWith(0x7B);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sendSync(kLoopback, reply, 20000), ORVEL_E_PHONE_NOT_READY);
        Bytes request = kLoopback;
        EXPECT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 20000, 1, 1),
            ORVEL_E_PHONE_NOT_READY);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(requestsStartingWith(0x7B), written);
    };
    for (const enPhoneMode mode : {modeDownload, modeStreamDownload}) {
        ASSERT_EQ(port->SetPortMode(mode), S_OK);
        refusedUnwritten(mode == modeDownload ? "download mode" : "streaming mode");
        ASSERT_EQ(port->SetPortMode(modeDiagnostic), S_OK);
        ASSERT_EQ(sendSync(kLoopback, reply), S_OK);
    }

    // A request queued behind the switch comes back given up, unwritten;
    // the boot loader's no-op goes out and is answered.
    arm(sim::FaultKind::Delay, {0x3A}, 1, 300ms);
    HRESULT switched = E_FAIL;
    Bytes switchReply;
    std::thread switcher([&] { switched = sendSync({0x3A}, switchReply); });
    ASSERT_EQ(requestsStartingWithOnceThere(0x3A, 1), 1u);
    Bytes queued = kLoopback;
    queued[1] = 0x33;
    ASSERT_EQ(connection->Send(static_cast<LONG>(queued.size()), queued.data(), eventPhoneRaw, 20000, 3, 3), S_OK);
    switcher.join();
    ASSERT_EQ(switched, S_OK);
    ASSERT_FALSE(switchReply.empty());
    EXPECT_EQ(switchReply[0], 0x3A);
    const auto back = client->waitFor([&](const Event& e) { return e.type == 7 && e.data == queued; }, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instance, 3);
    refusedUnwritten("the switch accepted");
    EXPECT_EQ(requestsEqualTo(queued), 0u);
    ASSERT_EQ(sendSync({0x06}, reply, 2000, 0, eventDownload), S_OK);
    EXPECT_EQ(reply, Bytes{0x02});
}

} // namespace
} // namespace vemo::port::test
