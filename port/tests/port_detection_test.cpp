// Phone detection against personalities of the simulated phone: each run
// ends in the eventPhoneControl report (status, mode) the phone calls for,
// with the basic information of a ready diagnostic phone sent first.
#include <atomic>

#include "port/tests/port_test_support.h"
#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"

namespace vemo::port::test {
namespace {

using PortDetectionTest = PortFixture;

bool isReport(const Event& event)
{
    return event.cat == eventPhoneControl;
}

// Opens the port, connects a client and asks for a detection run.
std::optional<Event> detect(PortFixture& fixture, IOrvelPort2* port, IOrvelConnection* connection,
    com::ComObject<CRecordingClient>* client, LONG& cookie)
{
    (void)fixture;
    EXPECT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    EXPECT_EQ(port->SetPortMode(modeNone), S_OK);
    return client->waitFor(isReport, 20s);
}

TEST_F(PortDetectionTest, PersonalitiesEndInTheirReports)
{
    const struct {
        const char* name;
        std::function<void(sim::PhoneEngine&)> setUp;
        enPhoneStatus status;
        enPhoneMode mode;
        std::optional<std::uint8_t> reportFirst; // the report's first byte, when it carries a status reply
        bool flashable = false;
    } cases[] = {
        {"diagnostic", [](sim::PhoneEngine&) {}, phoneStatusReady, modeDiagnostic, 0x0C},
        {"offline",
            [](sim::PhoneEngine& engine) { engine.withPhone([](sim::PhoneState& phone) { phone.online = false; }); },
            phoneStatusReady, modeDiagnosticOffline, 0x0C},
        {"status refused",
            [](sim::PhoneEngine& engine) {
                engine.withPhone([](sim::PhoneState& phone) { phone.config.statusRequest = false; });
            },
            phoneStatusReady, modeDiagnostic, 0x0C},
        {"data phone", [](sim::PhoneEngine& engine) { engine.setMode(sim::PhoneMode::Data); }, phoneStatusReady,
            modeDiagnostic, 0x0C},
        {"boot loader", [](sim::PhoneEngine& engine) { engine.setMode(sim::PhoneMode::Download); }, phoneStatusReady,
            modeDownload, std::nullopt},
        {"streaming programmer",
            [](sim::PhoneEngine& engine) {
                engine.withPhone([](sim::PhoneState& phone) { phone.config.streamingProgrammer = true; });
                engine.setMode(sim::PhoneMode::Download);
            },
            phoneStatusReady, modeStreamDownload, std::nullopt},
        // A flashable phone left in its boot loader or in the flash
        // programmer it started (a flash that failed or was cut short).
        {"flashable boot loader", [](sim::PhoneEngine& engine) { engine.setMode(sim::PhoneMode::Download); },
            phoneStatusReady, modeDownload, std::nullopt, true},
        {"flash programmer", [](sim::PhoneEngine& engine) { engine.setMode(sim::PhoneMode::Programmer); },
            phoneStatusReady, modeStreamDownload, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.flashable) {
            phone.reset();
            sim::SimulatedPhoneOptions options;
            options.control = false;
            options.config.flashable = true;
            auto started = sim::SimulatedPhone::start(std::move(options));
            ASSERT_TRUE(started.ok()) << started.error().message();
            phone = std::move(*started);
        }
        c.setUp(phone->engine());
        ASSERT_EQ(open(), S_OK);
        auto recorder = makeClient();
        ASSERT_TRUE(detect(*this, port.Get(), connection.Get(), recorder.Get(), cookie));
        // The run's own report carries 256 bytes (a streaming hello's answer
        // may have announced the mode before it, without data).
        const auto report = recorder->waitFor([](const Event& e) { return isReport(e) && e.data.size() == 256; }, 20s);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->type, c.status);
        EXPECT_EQ(report->callback, static_cast<ULONG>(c.mode));
        if (c.reportFirst) {
            EXPECT_EQ(report->data[0], *c.reportFirst);
        }
        if (c.mode == modeDiagnostic || c.mode == modeDiagnosticOffline) {
            // Version and NV item 71 went to the clients before the report.
            const auto events = recorder->events();
            const auto reportAt = std::find_if(events.begin(), events.end(), isReport);
            const auto before = [&](std::uint8_t first) {
                return std::any_of(events.begin(), reportAt,
                    [&](const Event& e) { return e.cat == eventPhoneRaw && !e.data.empty() && e.data[0] == first; });
            };
            EXPECT_TRUE(before(0x00));
            EXPECT_TRUE(before(0x26));
        }
        // The phone is ready: requests go through.
        Bytes reply;
        if (c.mode == modeDiagnostic) {
            EXPECT_EQ(sendSync({0x7B, 1}, reply), S_OK);
        }
        port->PortClose();
        recorder.Reset();
    }
}

// A phone found at 38400 is asked for 115200 before its basic information
// is read; one that agrees hears only the new rate from then on.
TEST_F(PortDetectionTest, APhoneThatHearsOneRateIsFoundAtItAndAskedFor115200)
{
    const Bytes rateRequest = {0x5C, 0x01, 0x00, 0xC2, 0x01, 0x00}; // 115200, little-endian
    const struct {
        std::uint32_t heard; // the only rate the phone hears at first
        bool agrees; // the phone takes the rate request
        std::size_t rateRequests; // how many the detection sends
        std::uint32_t after; // the rate of the requests after the report
    } cases[] = {
        {38400, true, 1, 115200},
        {38400, false, 1, 38400},
        {115200, true, 0, 115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heard << (c.agrees ? " agrees" : " refuses"));
        TearDown();
        SetUp();
        phone->answerOnlyAtLineRate(c.heard);
        phone->engine().withPhone([&](sim::PhoneState& state) { state.config.rateSwitch = c.agrees; });
        ASSERT_EQ(open(), S_OK);
        auto recorder = makeClient();
        const auto report = detect(*this, port.Get(), connection.Get(), recorder.Get(), cookie);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->type, phoneStatusReady);
        EXPECT_EQ(report->callback, static_cast<ULONG>(modeDiagnostic));
        EXPECT_EQ(requestsEqualTo(rateRequest), c.rateRequests);
        if (c.rateRequests != 0) {
            // Asked before the basic information.
            const auto requests = phone->engine().requests();
            const auto at = [&](std::uint8_t first) {
                return std::find_if(requests.begin(), requests.end(),
                    [&](const auto& r) { return !r.bytes.empty() && r.bytes[0] == first; });
            };
            EXPECT_LT(at(0x5C), at(0x00));
            EXPECT_LT(at(0x5C), at(0x26));
        }
        // The version and NV item 71 went out at the rate the phone hears
        // since; so do later requests.
        EXPECT_EQ(phone->receiveLineRate(), c.after);
        Bytes reply;
        ASSERT_EQ(sendSync({0x7B, 2}, reply), S_OK);
        EXPECT_EQ(phone->receiveLineRate(), c.after);
        LONG applied = 0;
        port->get_PortRate(&applied);
        EXPECT_EQ(static_cast<std::uint32_t>(applied), c.after);
        port->PortClose();
        recorder.Reset();
    }
}

TEST_F(PortDetectionTest, TheFirstClientHearsTheNextRunAndAVanishedPhoneIsReportedGone)
{
    ASSERT_EQ(open(), S_OK);
    client = makeClient();
    ASSERT_TRUE(detect(*this, port.Get(), connection.Get(), client.Get(), cookie));
    ASSERT_EQ(connection->Disconnect(client->unknown(), cookie), S_OK);
    // A new sole client makes the next run report the phone again.
    auto next = makeClient();
    LONG nextCookie = 0;
    const auto again = detect(*this, port.Get(), connection.Get(), next.Get(), nextCookie);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, phoneStatusReady);

    phone->engine().setMode(sim::PhoneMode::Off);
    ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
    const auto gone = next->waitFor([](const Event& e) { return isReport(e) && e.type == phoneStatusNone; }, 30s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->callback, static_cast<ULONG>(modeNone));
    EXPECT_EQ(gone->data, Bytes(256, 0));
    Bytes reply;
    EXPECT_EQ(sendSync({0x7B, 1}, reply), ORVEL_E_PHONE_NOT_READY);
}

// A first client that comes while a run collects the basic information
// (here: while the phone answers the run's version request, after the
// build id went out to nobody) still hears all of it before the report
// that the phone is ready; the run does not report to it without it.
TEST_F(PortDetectionTest, AFirstClientThatComesDuringARunHearsTheWholeBasicInformation)
{
    ASSERT_EQ(open(), S_OK);
    client = makeClient();
    std::atomic<bool> connected{false};
    phone->engine().withPhone([&](sim::PhoneState&) {
        phone->engine().diagnostic().setCommand(0x00, [&](sim::ByteView, sim::Exchange& exchange) {
            if (!connected.exchange(true)) {
                EXPECT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
            }
            exchange.reply(sim::versionRecord(exchange.phone().config.version));
        });
    });
    ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
    const auto ready = client->waitFor([](const Event& e) { return isReport(e) && e.type == phoneStatusReady; }, 20s);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(connected.load());
    EXPECT_EQ(ready->callback, static_cast<ULONG>(modeDiagnostic));
    const auto events = client->events();
    const auto reportAt = std::find_if(events.begin(), events.end(), isReport);
    for (const std::uint8_t first : {0x7C, 0x00, 0x26}) {
        SCOPED_TRACE(static_cast<int>(first));
        EXPECT_TRUE(std::any_of(events.begin(), reportAt,
            [&](const Event& e) { return e.cat == eventPhoneRaw && !e.data.empty() && e.data[0] == first; }));
    }
    // The build id it heard is the phone's own.
    const auto buildId = std::find_if(events.begin(), reportAt,
        [](const Event& e) { return e.cat == eventPhoneRaw && !e.data.empty() && e.data[0] == 0x7C; });
    ASSERT_NE(buildId, reportAt);
    const std::string build = phone->engine().withPhone(
        [](sim::PhoneState& state) { return state.config.buildId.softwareRevision; });
    EXPECT_NE(std::search(buildId->data.begin(), buildId->data.end(), build.begin(), build.end()), buildId->data.end());
}

TEST_F(PortDetectionTest, TheTimerDetectsAPhoneWhileTheLineIsQuiet)
{
    ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    const auto report = client->waitFor(isReport, 20s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, phoneStatusReady);
}

// Pause stops the polling timer: nothing is written to the phone while it
// lasts, though a request still starts a run; Normal starts it again.
TEST_F(PortDetectionTest, PauseStopsTheTimerAndNormalRestartsIt)
{
    ASSERT_EQ(port->put_ModeStateChange(modeStateChangePause), S_OK);
    ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    // Ten polling intervals (600 ms each) without a probe.
    EXPECT_FALSE(phone->engine().waitForRequests(1, platform::scaled(6000ms)));
    EXPECT_FALSE(client->waitFor(isReport, 0ms));

    ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
    const auto report = client->waitFor(isReport, 20s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, phoneStatusReady);

    // The report ends the run; only the timer writes from here on.
    const auto before = phone->engine().requestCount();
    ASSERT_EQ(port->put_ModeStateChange(modeStateChangeNormal), S_OK);
    ASSERT_TRUE(phone->engine().waitForRequests(before + 1, 20s));
    const auto next = phone->engine().requests(before);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().bytes, Bytes{0x0C});
}

// An operation that starts from the phone's mode waits for the port's
// first detection: the wait ends once a run found the phone (its report
// already handed to the clients), or when its bound passes first, as on a
// port where no phone answers. Timer polling is off here, so the wait
// itself asks for the run. A new first client waits again, for the report
// it is owed.
TEST_F(PortDetectionTest, TheFirstDetectionIsWaitedForUntilItsReportReachedTheClients)
{
    com::ComPtr<component::IOrvelFirstDetection> detection;
    ASSERT_EQ(port.As(&detection), S_OK);
    EXPECT_EQ(detection->WaitForFirstDetection(0), S_OK) << "a closed port has nothing to wait for";
    const struct {
        const char* name;
        sim::PhoneMode mode;
        enPhoneStatus status;
        enPhoneMode reported;
    } cases[] = {
        {"flash programmer", sim::PhoneMode::Programmer, phoneStatusReady, modeStreamDownload},
        {"boot loader", sim::PhoneMode::Download, phoneStatusReady, modeDownload},
        {"diagnostic", sim::PhoneMode::Diagnostic, phoneStatusReady, modeDiagnostic},
        {"no phone", sim::PhoneMode::Off, phoneStatusNone, modeNone},
    };
    // A run of probes that nobody answers takes about 7 s; the bound of the
    // port without a phone ends the wait before it.
    constexpr ULONG kNoPhoneBound = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        phone.reset();
        sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        phone->engine().setMode(c.mode);
        ASSERT_EQ(open(), S_OK);
        ASSERT_EQ(port.As(&detection), S_OK);
        auto recorder = makeClient();
        ASSERT_EQ(connection->Connect(recorder->unknown(), &cookie), S_OK);
        if (c.mode == sim::PhoneMode::Programmer) {
            // Its run takes seconds of probes in the other modes first.
            EXPECT_EQ(detection->WaitForFirstDetection(1), S_FALSE);
        }
        if (c.status == phoneStatusNone) {
            EXPECT_EQ(detection->WaitForFirstDetection(kNoPhoneBound), S_FALSE);
        } else {
            ASSERT_EQ(detection->WaitForFirstDetection(30000), S_OK);
        }
        // What the run found is with the client already.
        std::vector<Event> reports;
        for (const Event& event : recorder->events()) {
            if (isReport(event)) {
                reports.push_back(event);
            }
        }
        if (c.status == phoneStatusNone) {
            // Nothing was found, so nothing was reported.
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().type, c.status);
            EXPECT_EQ(reports.back().callback, static_cast<ULONG>(c.reported));
        }
        if (c.mode == sim::PhoneMode::Diagnostic) {
            ASSERT_EQ(connection->Disconnect(recorder->unknown(), cookie), S_OK);
            auto next = makeClient();
            ASSERT_EQ(connection->Connect(next->unknown(), &cookie), S_OK);
            ASSERT_EQ(detection->WaitForFirstDetection(30000), S_OK);
            EXPECT_TRUE(next->waitFor(isReport, 0ms)) << "the new first client was not told";
        }
        port->PortClose();
        EXPECT_EQ(detection->WaitForFirstDetection(0), S_OK);
        detection.Reset();
    }
}

// A run that finds no phone does not end the first detection: a phone
// rebooting after a reset is silent for longer than one run of probes, and
// an operation that waits for the first detection meanwhile must not go on
// to read modeNone. The waiter asks for the next run until the phone
// answers (or its own bound passes).
TEST_F(PortDetectionTest, AFirstDetectionOutlastsARunThatFoundNoPhone)
{
    com::ComPtr<component::IOrvelFirstDetection> detection;
    ASSERT_EQ(port.As(&detection), S_OK);
    arm(sim::FaultKind::Drop, {}, -1); // silent to every request
    ASSERT_EQ(open(), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    std::atomic<bool> ended{false};
    HRESULT waited = E_FAIL;
    std::thread operation([&] {
        waited = detection->WaitForFirstDetection(60000);
        ended = true;
    });
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{operation};

    // A whole run went unanswered: its last probe, the streaming hello, and
    // then the next run's status request reached the phone.
    const auto nextRunStarted = [](const std::vector<sim::ReceivedRequest>& requests) {
        const auto hello = std::find_if(requests.begin(), requests.end(),
            [](const auto& r) { return !r.bytes.empty() && r.bytes[0] == sim::streaming::kHello; });
        return std::any_of(hello, requests.end(), [](const auto& r) { return r.bytes == Bytes{0x0C}; });
    };
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    for (std::uint64_t count = 0; !nextRunStarted(phone->engine().requests());) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ASSERT_GT(left.count(), 0) << "no detection run followed the one that found no phone";
        count = phone->engine().requestCount();
        phone->engine().waitForRequests(count + 1, left);
    }
    EXPECT_FALSE(ended.load()) << "the wait ended with the run that found no phone";
    EXPECT_EQ(detection->WaitForFirstDetection(0), S_FALSE);
    EXPECT_FALSE(client->waitFor(isReport, 0ms));

    // The phone answers again: the wait ends with its report handed over.
    phone->engine().clearRules();
    operation.join();
    EXPECT_EQ(waited, S_OK);
    const auto reports = client->events();
    const auto report = std::find_if(reports.begin(), reports.end(), isReport);
    ASSERT_NE(report, reports.end());
    EXPECT_EQ(report->type, phoneStatusReady);
    EXPECT_EQ(report->callback, static_cast<ULONG>(modeDiagnostic));
}

// A client that resets the phone tells the port so (SetPortMode(modeNone))
// once the phone has gone down: an operation that starts while it reboots
// must wait for the run that finds it again, not read modeNone. The phone a
// run already under way finds (as it was before the reset) ends nothing,
// and nor does a run that reports the silent phone gone; a run begun after
// the client's word that finds the phone does.
TEST_F(PortDetectionTest, AfterAClientsResetTheFirstDetectionEndsWithARunThatFindsThePhoneAgain)
{
    openReady();
    com::ComPtr<component::IOrvelFirstDetection> detection;
    ASSERT_EQ(port.As(&detection), S_OK);
    ASSERT_EQ(detection->WaitForFirstDetection(0), S_OK) << "the mode the client set ends the first detection";
    const auto reportCount = [&] {
        const auto events = client->events();
        return std::count_if(events.begin(), events.end(), isReport);
    };
    const auto waitForStatusRequests = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (requestsEqualTo({0x0C}) < count && std::chrono::steady_clock::now() < deadline) {
            phone->engine().waitForRequests(phone->engine().requestCount() + 1, 100ms);
        }
        return requestsEqualTo({0x0C}) >= count;
    };

    // The timer's run asks the phone its status, which answers late; the
    // phone goes down (silent from now on) and the client says so while
    // that run still waits for the answer from before.
    arm(sim::FaultKind::Delay, {0x0C}, 1, 250ms);
    BYTE on = 1;
    ASSERT_EQ(connection->Send(1, &on, eventPortControl, 1, -1, 0), S_OK);
    ASSERT_TRUE(waitForStatusRequests(1)) << "no run of the timer asked the phone";
    BYTE off = 0;
    ASSERT_EQ(connection->Send(1, &off, eventPortControl, 0, -1, 0), S_OK);
    arm(sim::FaultKind::Drop, {}, -1);
    const auto reportsBefore = reportCount();
    ASSERT_EQ(port->SetPortMode(modeNone), S_OK);

    // The next run has asked the silent phone: the one under way has ended.
    ASSERT_TRUE(waitForStatusRequests(2)) << "no run followed the client's word";
    EXPECT_EQ(detection->WaitForFirstDetection(0), S_FALSE) << "the phone from before the reset ended the wait";
    EXPECT_EQ(reportCount(), reportsBefore);
    ASSERT_TRUE(client->waitFor([](const Event& e) { return isReport(e) && e.type == phoneStatusNone; }, 30s));
    EXPECT_EQ(detection->WaitForFirstDetection(0), S_FALSE) << "the phone reported gone ended the wait";
    const auto reportsGone = reportCount();

    // The phone answers again: the wait ends with its report handed over.
    phone->engine().clearRules();
    ASSERT_EQ(detection->WaitForFirstDetection(30000), S_OK);
    const auto events = client->events();
    const auto report = std::find_if(events.rbegin(), events.rend(), isReport);
    ASSERT_NE(report, events.rend());
    EXPECT_GT(reportCount(), reportsGone);
    EXPECT_EQ(report->type, phoneStatusReady);
    EXPECT_EQ(report->callback, static_cast<ULONG>(modeDiagnostic));
}

// A request sent while the phone reboots after accepting a reset is lost,
// and a synchronous one holds the line for its whole try (a roaming-list
// chunk 20 s): it waits instead until a detection run has found the phone
// (here the port's own, since nobody asks for one and the timer is off),
// and only probes reach the rebooting phone. The reset is held for whether
// it was answered to its sender or, asynchronous, to the clients, with the
// next request queued behind it.
TEST_F(PortDetectionTest, ARequestSentAsThePhoneRebootsFromAResetWaitsForTheNextDetectionRun)
{
    openReady();
    const Bytes reset{0x29, 0x02, 0x00};
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous reset" : "asynchronous reset");
        phone->engine().clearRequests();
        Bytes reply;
        if (synchronous) {
            ASSERT_EQ(sendSync(reset, reply), S_OK);
            ASSERT_EQ(reply.at(0), 0x29);
        } else {
            Bytes request = reset;
            ASSERT_EQ(connection->Send(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0, 5, 0),
                S_OK);
        }
        EXPECT_EQ(sendSync({0x51}, reply, 20000), S_OK);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply[0], 0x51);
        EXPECT_EQ(requestsStartingWith(0x29), 1u);
        const auto requests = phone->engine().requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                      [](const auto& r) {
                          return r.mode == sim::PhoneMode::Off && !r.bytes.empty() && r.bytes[0] == 0x51;
                      }),
            0)
            << "a client's request reached the rebooting phone";
        EXPECT_EQ(requestsStartingWith(0x51), 1u);
    }
}

} // namespace
} // namespace vemo::port::test

namespace vemo::port::test {
namespace {

// A diagnostic phone may answer a request after its sender gave up: a
// memory peek's reply begins with 0x02, the code of the flash programmer's
// hello reply. Heard while the streaming hello is out, or while the line is
// still set for the streaming protocol after a run, it is no hello: the port
// must not take the phone for one in stream download mode (every plain
// request would then be refused as if the phone ran a programmer).
TEST_F(PortDetectionTest, ALateDiagnosticReplyIsNoStreamingHello)
{
    // A memory peek reply of four bytes at 0x1000: code, address, count, data.
    const Bytes latePeek = {0x02, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    const struct {
        const char* name;
        std::chrono::milliseconds delay; // after the hello that it answers
    } cases[] = {
        {"heard while the hello is out", 0ms},
        // Each hello try waits 400 ms: these come after the run's last one.
        {"heard after the run", 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The status request goes unanswered (the phone is busy), so the run
        // goes on to the download and streaming probes; the hello meets the
        // late peek reply.
        arm(sim::FaultKind::Drop, {0x0C}, -1);
        phone->engine().script(sim::ScriptedReply{{sim::streaming::kHello}, {latePeek}, c.delay, -1});
        ASSERT_EQ(open(), S_OK);
        client = makeClient();
        ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
        // Until the three hellos' answers were heard, or the port took one
        // for the programmer's.
        const auto misread = [](const Event& e) {
            return isReport(e)
                && (e.callback == static_cast<ULONG>(modeStreamDownload)
                    || e.callback == static_cast<ULONG>(modeDownload));
        };
        const auto heardPeek = [&](const Event& e) { return e.cat == eventStreamDownload && e.data == latePeek; };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (std::vector<Event> events = client->events();; events = client->events()) {
            if (std::any_of(events.begin(), events.end(), misread)
                || std::count_if(events.begin(), events.end(), heardPeek) >= 3) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the phone's late replies did not come";
            client->waitForCount([](const Event&) { return true; }, events.size() + 1, 1s);
        }

        // The phone answers again: the next run finds it in diagnostic mode.
        phone->engine().clearRules();
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
        const auto diagnostic = [](const Event& e) {
            return isReport(e) && e.callback == static_cast<ULONG>(modeDiagnostic);
        };
        ASSERT_TRUE(client->waitFor(diagnostic, 30s));
        const auto events = client->events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(), misread), 0) << "taken for a boot loader or a programmer";
        Bytes reply;
        EXPECT_EQ(sendSync({0x7B, 1}, reply), S_OK);
        port->PortClose();
    }
}

} // namespace
} // namespace vemo::port::test
