// Mode switching, the advisory lock and the direct requests of the phone
// object, on a scripted port with the waits scaled down.
#include <future>

#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

using PhoneModesTest = PhoneFixture;

// Drives the phone object through mode switches, the advisory lock and its direct requests. Each
// test scripts the port with a lambda that maps every sent request and its event category to a
// Reply, where an empty Reply means no answer. A test first puts the phone in a known state with
// ready() or bind(). It then checks the result code, the bytes recorded by port->sent() or
// port->requests(), the modes handed to the port through portModes(), and the events the server
// heard. port->clear() and server->clear() drop earlier recordings so a check sees only the step
// under test. kTunnel is the four-byte prefix expected on every request addressed to the second
// processor.
const Bytes kTunnel = {0x6F, 0x00, 0x00, 0x00};

// Takes the request by value and prepends kTunnel, so {0x00} becomes {0x6F, 0x00, 0x00, 0x00,
// 0x00}, the form PingPhone(1) is expected to send.
Bytes withTunnel(Bytes request)
{
    request.insert(request.begin(), kTunnel.begin(), kTunnel.end());
    return request;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    // The size test runs first so std::equal never reads past a shorter buffer; an empty prefix
    // matches any bytes.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

TEST_F(PhoneModesTest, ModeChangesThatNeedNoRequest)
{
    EXPECT_EQ(phone->SetPhoneMode(modeDiagnostic, 0, 0), E_FAIL); // modeNone: no phone
    ready(modeDiagnostic);
    // Asking for the mode already held succeeds without any request, as the empty sent() check
    // below confirms.
    EXPECT_EQ(phone->SetPhoneMode(modeDiagnostic, 0, 0), S_OK);
    // Every target in this list is refused, including an out-of-range enum value, and none of them
    // reaches the port.
    for (enPhoneMode mode :
        {modeNone, modeMspDiagnostic, modeMspDiagnosticOffline, modeMspReset, static_cast<enPhoneMode>(42)}) {
        EXPECT_EQ(phone->SetPhoneMode(mode, 0, 0), E_FAIL) << mode;
    }
    EXPECT_TRUE(port->sent().empty());
    // These download variants are only handed to the port in order; nothing is sent, and the phone
    // keeps its own mode until the port reports back.
    for (enPhoneMode mode : {modeStreamDownload, modeMspDownload, modeMspStreamDownload}) {
        EXPECT_EQ(phone->SetPhoneMode(mode, 0, 0), S_OK);
    }
    EXPECT_EQ(port->portModes(),
        (std::vector<enPhoneMode>{modeStreamDownload, modeMspDownload, modeMspStreamDownload}));
    enPhoneMode mode = modeNone;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnostic); // until the port reports
    EXPECT_TRUE(port->sent().empty());
}

TEST_F(PhoneModesTest, DownloadFromOfflineWaitsForTheBootLoader)
{
    ready(modeDiagnosticOffline);
    int nops = 0;
    // The download request is echoed at once, but the no-op in the download category is answered
    // only on its second send, so the phone has to keep polling until an answer comes.
    port->script = [&](const Bytes& request, enEventCat cat) {
        if (request == Bytes{0x3A}) {
            return answer({0x3A});
        }
        if (request == Bytes{0x06} && cat == eventDownload && ++nops == 2) {
            return answer({0x02});
        }
        return Reply{};
    };
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), S_OK);
    // One download request followed by two no-ops: the first goes unanswered and the second gets
    // {0x02}.
    EXPECT_EQ(port->sent(), (std::vector<Bytes>{{0x3A}, {0x06}, {0x06}}));
    enPhoneMode mode = modeNone;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDownload);
    EXPECT_EQ(port->portModes(), std::vector<enPhoneMode>{modeDownload});
    // The switch produces exactly one status update for the server.
    EXPECT_EQ(serverEvents(), std::vector<enServerEvent>{serverEventUpdatePhoneStatus});
    com::ComPtr<IOrvelPhoneModule> module;
    // The software-download class is absent from this build.
    EXPECT_EQ(phone->GetPhoneModule(pmSoftwareDownload, 0, module.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_EQ(phone->SetPhoneMode(modeDiagnosticOffline, 0, 0), E_FAIL); // not from download
}

TEST_F(PhoneModesTest, DownloadSwitchOutcomes)
{
    // Counts the no-op requests recorded for the current row; renew() gives each row a fresh port,
    // so earlier rows do not add to the count.
    const auto nopsSent = [&] {
        std::size_t count = 0;
        for (const auto& request : port->requests()) {
            count += request.bytes == Bytes{0x06} ? 1 : 0;
        }
        return count;
    };
    // Each row lists the answers to successive download requests and says whether no-ops are
    // answered. The refused rows answer with a byte placed ahead of the echo, so the reply no
    // longer starts with the request.
    const struct {
        const char* what;
        std::vector<Bytes> dloadAnswers; // per try; empty = no answer
        bool nopAnswers;
        HRESULT expected;
        std::size_t dloadTries;
    } cases[] = {
        {"refused once", {{0x13, 0x3A}, {0x3A}}, true, S_OK, 2},
        {"refused twice", {{0x13, 0x3A}, {0x14, 0x3A}}, true, E_FAIL, 2},
        {"unanswered", {{}, {}}, true, E_FAIL, 2},
        {"boot loader silent", {{0x3A}}, false, ORVEL_E_TIMEOUT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds phone, port and server so the sent requests and mode of one row do not leak
        // into the next.
        renew();
        ready(modeDiagnosticOffline);
        std::size_t tries = 0;
        port->script = [&](const Bytes& request, enEventCat) {
            if (request == Bytes{0x3A}) {
                // at() throws if the phone sends more download requests than the row lists, so an
                // extra try fails the test instead of reading past the table.
                const Bytes& reply = c.dloadAnswers.at(tries++);
                return reply.empty() ? Reply{} : answer(reply);
            }
            if (request == Bytes{0x06} && c.nopAnswers) {
                return answer({0x02});
            }
            return Reply{};
        };
        // Tracing "refused once": the first try is refused, the second is echoed and the no-ops
        // are answered, giving S_OK after two tries. "refused twice" and "unanswered" stop after
        // two tries with E_FAIL.
        EXPECT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), c.expected);
        EXPECT_EQ(tries, c.dloadTries);
        enPhoneMode mode = modeNone;
        phone->get_PhoneMode(&mode);
        // A failed switch leaves the phone in the offline mode it started in.
        EXPECT_EQ(mode, SUCCEEDED(c.expected) ? modeDownload : modeDiagnosticOffline);
        if (!c.nopAnswers) {
            EXPECT_GE(nopsSent(), 1u); // tried until the scaled 15 s passed
        }
    }
}

TEST_F(PhoneModesTest, TunnelledDownloadSwitchAddressesTheSecondProcessor)
{
    ready(modeDiagnostic);
    // Puts the second processor in its diagnostic mode before the tunnelled switch.
    event(eventMspControl, {}, phoneStatusMspReady, modeMspDiagnostic);
    // Clears what ready() and the event recorded, so sent() holds only the switch's own requests.
    port->clear();
    server->clear();
    // Each second-processor request is answered only in its tunnelled form, while the no-op is
    // matched and answered without the prefix.
    port->script = [](const Bytes& request, enEventCat) {
        if (request == withTunnel({0x29, 0x01, 0x00})) {
            return answer(withTunnel({0x29, 0x01, 0x00}));
        }
        if (request == withTunnel({0x0C})) {
            Bytes reply = withTunnel(statusReply(1, 2)); // offline
            return answer(reply);
        }
        if (request == withTunnel({0x3A})) {
            return answer(withTunnel({0x3A}));
        }
        if (request == Bytes{0x06}) {
            return answer({0x02});
        }
        return Reply{};
    };
    // The last argument 1 addresses the second processor. The switch goes offline, reads a status
    // the script calls offline, asks for download, then polls with an untunnelled no-op.
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 1), S_OK);
    EXPECT_EQ(port->sent(),
        (std::vector<Bytes>{withTunnel({0x29, 0x01, 0x00}), withTunnel({0x0C}), withTunnel({0x3A}), {0x06}}));
    enPhoneMode mode = modeNone;
    phone->get_MspMode(&mode);
    // Only the second processor's mode changes; the main phone stays in diagnostic mode.
    EXPECT_EQ(mode, modeMspDownload);
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnostic);
    EXPECT_EQ(port->portModes(), (std::vector<enPhoneMode>{modeMspDiagnosticOffline, modeMspDownload}));
}

TEST_F(PhoneModesTest, OfflineWaitFallsBackToTheSubsystemProbes)
{
    ready(modeDiagnostic);
    int firstProbe = 0;
    // The status request is refused and the first probe gets a reply that is not an echo. Only the
    // second probe answers with the echo plus one byte, which the script calls offline, so the
    // phone has to fall through both steps.
    port->script = [&](const Bytes& request, enEventCat) {
        if (request == Bytes{0x29, 0x01, 0x00}) {
            return answer(request);
        }
        if (request == Bytes{0x0C}) {
            return answer({0x13, 0x0C}); // no status request on this phone
        }
        if (request == Bytes{0x4B, 0x04, 0x0E, 0x00}) {
            ++firstProbe;
            return answer({0x13, 0x4B, 0x04, 0x0E, 0x00}); // not an echo
        }
        if (request == Bytes{0x4B, 0x08, 0x02, 0x00}) {
            return answer({0x4B, 0x08, 0x02, 0x00, 0x00}); // offline
        }
        return Reply{};
    };
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnosticOffline, 0, 0), S_OK);
    EXPECT_EQ(port->sent(),
        (std::vector<Bytes>{{0x29, 0x01, 0x00}, {0x0C}, {0x4B, 0x04, 0x0E, 0x00}, {0x4B, 0x08, 0x02, 0x00}}));
    enPhoneMode mode = modeNone;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnosticOffline);
    EXPECT_EQ(port->portModes(), std::vector<enPhoneMode>{modeDiagnosticOffline});
    EXPECT_EQ(serverEvents(), std::vector<enServerEvent>{serverEventUpdatePhoneStatus});
}

TEST_F(PhoneModesTest, TheOfflineWaitReadsOnlyWhatTheReplyHolds)
{
    ready(modeDiagnostic);
    // The rows differ only in the status reply. A reply too short to hold the status field has to
    // fail rather than be read past its end.
    const struct {
        const char* what;
        Bytes statusAnswer;
        HRESULT expected;
    } cases[] = {
        {"short status reply", {0x0C, 0x00, 0x00}, E_FAIL},
        {"online status", statusReply(1, 0), E_FAIL},
        {"offline status", statusReply(1, 6), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Any request starting 0x29 is echoed, so the offline request always succeeds and each
        // row's outcome rests on the status reply alone.
        port->script = [&](const Bytes& request, enEventCat) {
            if (request[0] == 0x29) {
                return answer(request);
            }
            if (request == Bytes{0x0C}) {
                return answer(c.statusAnswer);
            }
            return Reply{};
        };
        EXPECT_EQ(phone->SetPhoneMode(modeDiagnosticOffline, 0, 0), c.expected);
    }
}

TEST_F(PhoneModesTest, ResetDropsTheModeAndTheDiagnosticSwitchWaitsForThePhone)
{
    ready(modeDiagnosticOffline);
    port->script = [](const Bytes& request, enEventCat) {
        if (request[0] == 0x29) {
            return answer(request);
        }
        if (request == Bytes{0x0C}) {
            return answer(statusReply(1, 0)); // online
        }
        return Reply{};
    };
    // A reset sends a single request. On success the phone forgets its mode and tells the port
    // modeNone.
    ASSERT_EQ(phone->SetPhoneMode(modeReset, 0, 0), S_OK);
    // Seeded with a different value so the check proves that get_PhoneMode wrote modeNone.
    enPhoneMode mode = modeDiagnostic;
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeNone);
    EXPECT_EQ(port->portModes(), std::vector<enPhoneMode>{modeNone});
    EXPECT_EQ(port->sent(), (std::vector<Bytes>{{0x29, 0x02, 0x00}}));

    // From offline, the diagnostic switch sends one status request and succeeds because the script
    // reports the phone online.
    ready(modeDiagnosticOffline);
    ASSERT_EQ(phone->SetPhoneMode(modeDiagnostic, 0, 0), S_OK);
    EXPECT_EQ(port->sent(), (std::vector<Bytes>{{0x29, 0x02, 0x00}, {0x0C}}));
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnostic);

    // A refused reset is the result and leaves the mode.
    port->script = [](const Bytes&, enEventCat) { return Reply{}; };
    // With nothing answered, the reset returns the timeout and the diagnostic mode stays.
    EXPECT_EQ(phone->SetPhoneMode(modeReset, 0, 0), ORVEL_E_TIMEOUT);
    phone->get_PhoneMode(&mode);
    EXPECT_EQ(mode, modeDiagnostic);
}

TEST_F(PhoneModesTest, PingAndDataServicesSendTheirRequests)
{
    ready();
    port->script = [](const Bytes& request, enEventCat) { return answer(request); };
    EXPECT_EQ(phone->PingPhone(0), S_OK);
    EXPECT_EQ(phone->PingPhone(1), S_OK);
    EXPECT_EQ(phone->SetPhoneMode(modeDataServices, 0, 0), S_OK);
    const auto requests = port->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes, Bytes{0x00});
    // The plain ping is sent with a timeout of 500; argument 1 sends the same request tunnelled to
    // the second processor.
    EXPECT_EQ(requests[0].timeout, 500u);
    EXPECT_EQ(requests[1].bytes, withTunnel({0x00}));
    EXPECT_EQ(requests[2].bytes, Bytes{0x44});
}

// The lock: each row is one call on the phone as left by the rows before.
TEST_F(PhoneModesTest, LockStateTable)
{
    bind();
    enum Call { Lock, Unlock, LockKey, UnlockKey };
    // Locking twice with key A keeps locked at 1 but needs two unlocks with A before it reads 0.
    // Only the outermost lock and unlock reach the server. An empty key fails the same way the key
    // reported for a plain lock does.
    const struct {
        Call call;
        const char* key;
        HRESULT expected;
        LONG locked;
        std::vector<ServerEvent> events;
    } rows[] = {
        {Unlock, nullptr, ORVEL_E_NOT_LOCK_OWNER, 0, {}},
        {UnlockKey, "A", S_OK, 0, {}},
        {Lock, nullptr, S_OK, 1, {{serverEventPhoneLockStatus, 10003, 1}}},
        {Lock, nullptr, ORVEL_E_PHONE_LOCKED, 1, {}},
        {LockKey, "A", ORVEL_E_PHONE_LOCKED, 1, {}}, // no taking over a plain lock
        {Unlock, nullptr, S_OK, 0, {{serverEventPhoneLockStatus, 10003, 0}}},
        {LockKey, "KMWD", E_FAIL, 0, {}},
        {LockKey, "", E_FAIL, 0, {}},
        {LockKey, "A", S_OK, 1, {{serverEventPhoneLockStatus, 10003, 1}}},
        {LockKey, "A", S_OK, 1, {}},
        {LockKey, "B", ORVEL_E_PHONE_LOCKED, 1, {}},
        {LockKey, "a", ORVEL_E_PHONE_LOCKED, 1, {}}, // keys are case-sensitive
        {Unlock, nullptr, ORVEL_E_PHONE_LOCKED, 1, {}},
        {UnlockKey, "B", ORVEL_E_PHONE_LOCKED, 1, {}},
        {UnlockKey, "A", S_OK, 1, {}},
        {UnlockKey, "A", S_OK, 0, {{serverEventPhoneLockStatus, 10003, 0}}},
        {UnlockKey, "KMWD", E_FAIL, 0, {}},
    };
    // Before any lock, the key reads back as a null string.
    com::Bstr key;
    ASSERT_EQ(phone->get_PhoneLockKey(key.put()), S_OK);
    EXPECT_EQ(key.get(), nullptr);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(i);
        // Clearing per row means each row's events list only what that call caused.
        server->clear();
        HRESULT hr = E_UNEXPECTED;
        switch (row.call) {
        case Lock: hr = phone->LockPhone(lockModeBlock); break;
        case Unlock: hr = phone->UnlockPhone(); break;
        case LockKey: hr = phone->LockPhoneWithKey(com::Bstr(row.key).get()); break;
        case UnlockKey: hr = phone->UnlockPhoneWithKey(com::Bstr(row.key).get()); break;
        }
        EXPECT_EQ(hr, row.expected);
        LONG locked = -1;
        ASSERT_EQ(phone->get_IsPhoneLocked(&locked), S_OK);
        EXPECT_EQ(locked, row.locked);
        EXPECT_EQ(server->events(), row.events);
        // After the plain lock, the reported key is the same string that both keyed calls refuse
        // with E_FAIL.
        if (i == 2) {
            ASSERT_EQ(phone->get_PhoneLockKey(key.put()), S_OK);
            EXPECT_EQ(key.view(), "KMWD");
        }
    }
    // After the last unlock the key reads back as an empty but non-null string, unlike the null
    // seen before the first lock.
    ASSERT_EQ(phone->get_PhoneLockKey(key.put()), S_OK);
    ASSERT_NE(key.get(), nullptr);
    EXPECT_EQ(key.view(), "");
    EXPECT_EQ(phone->LockPhoneWithKey(nullptr), E_POINTER);
    EXPECT_EQ(phone->UnlockPhoneWithKey(nullptr), E_POINTER);
    EXPECT_EQ(phone->get_IsPhoneLocked(nullptr), E_POINTER);
}

TEST_F(PhoneModesTest, TheServerHearsOfTheLockWithTheLockFieldsFree)
{
    bind();
    // The server asks the phone back while it is told (as a relay might);
    // a held lock would make this wait forever.
    std::vector<LONG> seen;
    // On each event the server asks the phone from another thread and waits up to 2 s; a -1 in
    // seen marks a query that was still blocked.
    server->onEvent = [&] {
        auto asked = std::async(std::launch::async, [&] {
            LONG locked = -1;
            phone->get_IsPhoneLocked(&locked);
            return locked;
        });
        if (asked.wait_for(2s) == std::future_status::ready) {
            seen.push_back(asked.get());
        } else {
            seen.push_back(-1);
            // Waits anyway, so the task finishes before the captured references go out of scope.
            asked.wait();
        }
    };
    ASSERT_EQ(phone->LockPhoneWithKey(com::Bstr("K1").get()), S_OK);
    ASSERT_EQ(phone->UnlockPhoneWithKey(com::Bstr("K1").get()), S_OK);
    ASSERT_EQ(phone->LockPhone(lockModeFail), S_OK);
    ASSERT_EQ(phone->UnlockPhone(), S_OK);
    server->onEvent = nullptr;
    // Each event saw the state after its change: locked after both locks and free after both
    // unlocks.
    EXPECT_EQ(seen, (std::vector<LONG>{1, 0, 1, 0}));
}

TEST_F(PhoneModesTest, TheLockIsAdvisory)
{
    ready();
    // A keyed lock is held, yet the ping and a raw send on the underlying object both still
    // succeed.
    ASSERT_EQ(phone->LockPhoneWithKey(com::Bstr("Agent").get()), S_OK);
    port->script = [](const Bytes& request, enEventCat) { return answer(request); };
    EXPECT_EQ(phone->PingPhone(0), S_OK);
    BYTE request[] = {0x00};
    EXPECT_EQ(phoneObject->Send(1, request, eventPhoneRaw, 0, -1, 0), S_OK);
}

TEST_F(PhoneModesTest, DynamicFeatureRequests)
{
    ready();
    Bytes lastRequest;
    Bytes replyTail = {0x07};
    // Echoes the first four request bytes and appends replyTail, which is captured by reference so
    // later steps can change it.
    port->script = [&](const Bytes& request, enEventCat) {
        lastRequest = request;
        Bytes reply(request.begin(), request.begin() + 4);
        reply.insert(reply.end(), replyTail.begin(), replyTail.end());
        return answer(reply);
    };
    CHAR payload[18] = {2, 9, 8, 7};
    ULONG result = 0;
    // A size of 17 is refused before any request goes out, and a null result pointer gives
    // E_POINTER.
    EXPECT_EQ(phone->PutDynFeature(&result, 17, payload), E_INVALIDARG);
    EXPECT_EQ(phone->PutDynFeature(nullptr, 18, payload), E_POINTER);
    ASSERT_EQ(phone->PutDynFeature(&result, 18, payload), S_OK);
    // The request length follows payload[0]: 2 gives 23 bytes, and the table below shows 1 giving
    // 22 while 0 and 5 give 20.
    ASSERT_EQ(lastRequest.size(), 23u);
    EXPECT_TRUE(startsWith(lastRequest, {0x4B, 0x1E, 0x00, 0x00, 2, 9, 8, 7}));
    EXPECT_EQ(lastRequest.back(), 0);
    // result takes the byte after the echoed header, which is 7 here.
    EXPECT_EQ(result, 7u);
    const struct {
        CHAR first;
        std::size_t size;
    } lengths[] = {{1, 22}, {0, 20}, {5, 20}};
    for (const auto& l : lengths) {
        payload[0] = l.first;
        ASSERT_EQ(phone->PutDynFeature(&result, 18, payload), S_OK);
        EXPECT_EQ(lastRequest.size(), l.size) << int(l.first);
    }
    // A reply that does not echo the request: the outcome says so.
    port->script = [&](const Bytes&, enEventCat) { return answer({0x13, 0x4B, 0x1E, 0x00, 0x00}); };
    ASSERT_EQ(phone->PutDynFeature(&result, 18, payload), S_OK);
    // A reply that is not an echo still returns S_OK; the failure shows up in result as 0x10000.
    EXPECT_EQ(result, 0x10000u);

    // GetDynFeature: 18 bytes from offset 5; a short reply reads zeros past its end.
    replyTail = {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    port->script = [&](const Bytes& request, enEventCat) {
        Bytes reply(request.begin(), request.begin() + 4);
        reply.insert(reply.end(), replyTail.begin(), replyTail.end());
        return answer(reply);
    };
    CHAR out[18];
    // Filling with 0x55 proves that the zeros past the reply are written rather than left over.
    std::fill(std::begin(out), std::end(out), 0x55);
    // The reply has 20 bytes: byte 4 is 1 and bytes 5 to 19 hold 1 to 15. So out[0] is 1, out[14]
    // is 15, and out[15] to out[17] lie past the end and read 0. A nonzero byte 4 gives result 0.
    ASSERT_EQ(phone->GetDynFeature(&result, 18, out), S_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[14], 15);
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[17], 0);
    replyTail = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; // byte 4 zero
    ASSERT_EQ(phone->GetDynFeature(&result, 18, out), S_OK);
    EXPECT_EQ(result, 0x10000u);
}

TEST_F(PhoneModesTest, DynamicFeatureItemsStayWithinTheCallersRoom)
{
    ready();
    Bytes lastRequest;
    // Every reply is the echoed header, a status byte of 3 and the six list bytes 0xA0 to 0xA5,
    // eleven bytes in all.
    port->script = [&](const Bytes& request, enEventCat) {
        lastRequest = request;
        Bytes reply(request.begin(), request.begin() + 4);
        reply.push_back(0x03);
        for (std::uint8_t i = 0; i < 6; ++i) {
            reply.push_back(0xA0 + i);
        }
        return answer(reply);
    };
    CHAR list[16] = {};
    SHORT size = sizeof list;
    BYTE status = 0;
    ASSERT_EQ(phone->DFItemQuery(&size, list, &status), S_OK);
    // size is in-out: 16 bytes of room go in and the 6 list bytes come back.
    EXPECT_EQ(size, 6);
    EXPECT_EQ(static_cast<BYTE>(list[5]), 0xA5);
    EXPECT_EQ(status, 3);
    // Room for 2 list bytes: the port refuses the longer reply.
    size = 2;
    EXPECT_EQ(phone->DFItemVerify(1, 2, 3, &size, list, &status), ORVEL_E_BUFFER_TOO_SMALL);
    // The call is refused only after the request went out, carrying the three arguments after the
    // header.
    EXPECT_EQ(lastRequest, (Bytes{0x4B, 0x1E, 0x08, 0x00, 1, 2, 3}));
    // A negative room is refused with E_INVALIDARG.
    size = -1;
    EXPECT_EQ(phone->DFItemQuery(&size, list, &status), E_INVALIDARG);
    EXPECT_EQ(phone->DFItemQuery(nullptr, list, &status), E_POINTER);

    CHAR data[3] = {4, 5, 6};
    BYTE writeStatus = 0xEE;
    // 11 bytes back: the port refuses them for the 5-byte room.
    EXPECT_EQ(phone->DFItemWrite(3, data, &writeStatus), ORVEL_E_BUFFER_TOO_SMALL);
    // A failed write leaves the caller's status byte untouched.
    EXPECT_EQ(writeStatus, 0xEE);
    port->script = [&](const Bytes& request, enEventCat) {
        return answer(Bytes(request.begin(), request.begin() + 4));
    };
    EXPECT_EQ(phone->DFItemWrite(3, data, &writeStatus), E_FAIL); // 4 bytes, not 5
    EXPECT_EQ(writeStatus, 0xEE);
    port->script = [&](const Bytes& request, enEventCat) {
        Bytes reply(request.begin(), request.begin() + 4);
        reply.push_back(0x01);
        return answer(reply);
    };
    ASSERT_EQ(phone->DFItemWrite(3, data, &writeStatus), S_OK);
    EXPECT_EQ(writeStatus, 1);
}

TEST_F(PhoneModesTest, DipSwitchesReportFailuresAndLeaveTheBits)
{
    ready();
    // Every row starts from bits {0x77, 0x66}. Only an answered read overwrites bits[0] with 0x12.
    // The set request then gets the same read reply back and fails.
    const struct {
        const char* what;
        Reply reply;
        HRESULT getResult;
        HRESULT setResult;
        CHAR bits0;
    } cases[] = {
        {"answered", answer({0x2F, 0x12, 0x34}), S_OK, E_FAIL, 0x12},
        {"no answer", Reply{}, ORVEL_E_TIMEOUT, ORVEL_E_TIMEOUT, 0x77},
        {"refused", answer({0x13, 0x2F, 0x00}), E_FAIL, E_FAIL, 0x77},
        {"short", answer({0x2F}), E_FAIL, E_FAIL, 0x77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port->script = [&](const Bytes&, enEventCat) { return c.reply; };
        CHAR bits[2] = {0x77, 0x66};
        EXPECT_EQ(phone->GetDipSwitches(bits), c.getResult);
        EXPECT_EQ(bits[0], c.bits0);
        EXPECT_EQ(phone->SetDipSwitches(bits), c.setResult);
    }
    port->script = [&](const Bytes& request, enEventCat) { return answer(request); };
    CHAR bits[2] = {0x01, 0x02};
    EXPECT_EQ(phone->SetDipSwitches(bits), S_OK);
    // With echoes, the set request is 0x30 followed by the two bits.
    EXPECT_EQ(port->sent().back(), (Bytes{0x30, 0x01, 0x02}));
    EXPECT_EQ(phone->GetDipSwitches(nullptr), E_POINTER);
}

TEST_F(PhoneModesTest, TheStaleReportOfTheOfflineStepDoesNotFlipADownloadSwitchBack)
{
    ready(modeDiagnostic);
    port->script = [](const Bytes& request, enEventCat) {
        if (request == Bytes{0x29, 0x01, 0x00}) {
            return answer(request);
        }
        if (request == Bytes{0x0C}) {
            return answer(statusReply(1, 2)); // offline
        }
        if (request == Bytes{0x3A}) {
            return answer({0x3A});
        }
        if (request == Bytes{0x06}) {
            return answer({0x02});
        }
        return Reply{};
    };
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), S_OK);
    // The download switch passes through the offline mode, so the port is told both modes in
    // order.
    ASSERT_EQ(port->portModes(), (std::vector<enPhoneMode>{modeDiagnosticOffline, modeDownload}));
    port->clear();
    const auto mode = [&] {
        enPhoneMode value = modeNone;
        phone->get_PhoneMode(&value);
        return value;
    };
    // The port's reports of both modes arrive after the switch.
    event(eventPhoneControl, {}, phoneStatusReady, modeDiagnosticOffline);
    // The late offline report is taken as the switch's own and does not pull the mode back from
    // download.
    EXPECT_EQ(mode(), modeDownload);
    event(eventPhoneControl, {}, phoneStatusReady, modeDownload);
    EXPECT_EQ(mode(), modeDownload);
    EXPECT_TRUE(port->sent().empty()) << "no readiness requests into the boot loader";
    // A report the phone did not cause is taken as before.
    Bytes probe = statusReply(0x11223344);
    probe.resize(256, 0);
    event(eventPhoneControl, probe, phoneStatusReady, modeDiagnosticOffline);
    EXPECT_EQ(mode(), modeDiagnosticOffline);
    EXPECT_EQ(port->sent().size(), 4u) << "the readiness requests";
}

} // namespace
} // namespace vemo::phone::test
