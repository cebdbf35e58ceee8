// The phone's answers to memory peek and poke, keys, error records, the
// security freeze, the GSM subsystem, factory-test requests cut short and
// the requests answered by delayed responses, on a manual clock.
#include <algorithm>
#include <optional>

#include "sim/control_interpreter.h"
#include "sim/tests/engine_fixture.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::Wire;

// Joins the parts in order into one buffer, for requests built from an opcode, an address and a
// body.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(EngineTest, MemoryPeeksReadWhatPokesWroteAndRefuseWhatDoesNotFit)
{
    // Every case uses this address, so each peek reads what the pokes before it wrote.
    const Bytes address{0x00, 0x10, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    // The byte after the address is the item count. A four-byte peek returns the three poked bytes
    // and a zero, and a 16-bit peek of one item returns two bytes. Counts too large for the data
    // come back as 0x14 followed by the request.
    const Case cases[] = {
        {"8-bit poke", concat({{0x05}, address, {3, 0xA1, 0xA2, 0xA3, 0}}),
            concat({{0x05}, address, {3, 0xA1, 0xA2, 0xA3, 0}})},
        {"8-bit peek", concat({{0x02}, address, {4, 0}, {0, 0, 0, 0}}),
            concat({{0x02}, address, {4, 0, 0xA1, 0xA2, 0xA3, 0}})},
        {"16-bit peek of one item", concat({{0x03}, address, {1, 0}, {0, 0, 0, 0}}),
            concat({{0x03}, address, {1, 0, 0xA1, 0xA2, 0, 0}})},
        {"32-bit poke", concat({{0x07}, address, {2}, {1, 2, 3, 4, 5, 6, 7, 8}}),
            concat({{0x07}, address, {2}, {1, 2, 3, 4, 5, 6, 7, 8}})},
        {"32-bit peek", concat({{0x04}, address, {2, 0}, Bytes(8, 0)}),
            concat({{0x04}, address, {2, 0}, {1, 2, 3, 4, 5, 6, 7, 8}})},
        {"too many items", concat({{0x02}, address, {5, 0}, {0, 0, 0, 0}}),
            concat({{0x14, 0x02}, address, {5, 0}, {0, 0, 0, 0}})},
        {"poke of too many", concat({{0x06}, address, {3, 0, 0, 0, 0}}),
            concat({{0x14, 0x06}, address, {3, 0, 0, 0, 0}})},
        {"short peek", {0x02, 0x00}, {0x15, 0x02, 0x00}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ask(test.request), test.reply) << test.name;
    }
    // A client cannot grow the phone's memory without end: a write that
    // needs a page beyond the limit changes nothing.
    engine_.withPhone([](PhoneState& phone) { phone.memory = PhoneMemory(2 * PhoneMemory::kPageSize); });
    EXPECT_EQ(ask(concat({{0x05}, {0xFE, 0x00, 0x00, 0x70}, {4, 1, 2, 3, 4}}))[0], 0x05); // two pages
    EXPECT_EQ(ask(concat({{0x05}, {0x00, 0x10, 0x00, 0x70}, {1, 9, 0, 0, 0}}))[0], 0x14); // a third
    EXPECT_EQ(ask(concat({{0x05}, {0x10, 0x00, 0x00, 0x70}, {1, 9, 0, 0, 0}}))[0], 0x05); // an old one
    // Earlier writes are still there. The refused write left its target at 0: offset 7, after
    // opcode, address and two count bytes, is the first data byte.
    EXPECT_EQ(ask(concat({{0x02}, {0xFE, 0x00, 0x00, 0x70}, {4, 0}, {0, 0, 0, 0}})),
        concat({{0x02}, {0xFE, 0x00, 0x00, 0x70}, {4, 0}, {1, 2, 3, 4}}));
    EXPECT_EQ(ask(concat({{0x02}, {0x00, 0x10, 0x00, 0x70}, {1, 0}, {0, 0, 0, 0}}))[7], 0);
}

TEST_F(EngineTest, KeysErrorRecordsAndTheSecurityFreeze)
{
    // The bytes after the opcode set lastKeyHold 1 and lastKey 0x2A, checked at the end; without
    // the third byte the request is short.
    EXPECT_EQ(ask({0x20, 0x01, 0x2A}), (Bytes{0x20, 0x01, 0x2A}));
    EXPECT_EQ(ask({0x20, 0x01}), (Bytes{0x15, 0x20, 0x01}));
    // One opcode byte, then kErrorRecordSize bytes: byte 1 the count and the file name from offset
    // 3.
    const Bytes record = ask({0x2A});
    ASSERT_EQ(record.size(), 1u + kErrorRecordSize);
    EXPECT_EQ(record[1], 2); // two errors noted
    EXPECT_EQ(std::string(record.begin() + 3, record.begin() + 13), "nv_items.c");
    // After this echoed request the error record reads back all zeros.
    EXPECT_EQ(ask({0x2B, 0x00}), (Bytes{0x2B, 0x00}));
    EXPECT_EQ(ask({0x2A}), concat({{0x2A}, Bytes(kErrorRecordSize, 0)}));
    // The last request is answered by its single byte; afterwards the phone reports
    // securityFrozen.
    EXPECT_EQ(ask({0xFF}), Bytes{0xFF});
    engine_.withPhone([](PhoneState& phone) {
        EXPECT_EQ(phone.lastKey, 0x2A);
        EXPECT_EQ(phone.lastKeyHold, 1);
        EXPECT_TRUE(phone.securityFrozen);
    });
}

TEST_F(EngineTest, TheRateRequestIsTakenOnlyForAKnownRateWhenSwitchingIsOn)
{
    // The rate is the four bytes after 0x5C 0x01, low byte first: 00 C2 01 00 is 115200. 115200
    // and 38400 are taken with answer 1. 9600 gets 0, as does any rate while switching is off. A
    // request one byte short and one with 0x02 come back after 0x15.
    const struct {
        bool switching;
        Bytes request;
        Bytes answer;
        std::uint32_t switchedTo;
    } cases[] = {
        {true, {0x5C, 0x01, 0x00, 0xC2, 0x01, 0x00}, {0x5C, 0x01, 0x01}, 115200},
        {true, {0x5C, 0x01, 0x00, 0x96, 0x00, 0x00}, {0x5C, 0x01, 0x01}, 38400},
        {true, {0x5C, 0x01, 0x80, 0x25, 0x00, 0x00}, {0x5C, 0x01, 0x00}, 0}, // 9600
        {false, {0x5C, 0x01, 0x00, 0xC2, 0x01, 0x00}, {0x5C, 0x01, 0x00}, 0},
        {true, {0x5C, 0x01, 0x00, 0xC2, 0x01}, {0x15, 0x5C, 0x01, 0x00, 0xC2, 0x01}, 0},
        {true, {0x5C, 0x02, 0x00, 0xC2, 0x01, 0x00}, {0x15, 0x5C, 0x02, 0x00, 0xC2, 0x01, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        // Both fields are reset so switchedLineRate shows only this case's effect.
        engine_.withPhone([&](PhoneState& phone) {
            phone.config.rateSwitch = c.switching;
            phone.switchedLineRate = 0;
        });
        EXPECT_EQ(ask(c.request), c.answer);
        engine_.withPhone([&](PhoneState& phone) { EXPECT_EQ(phone.switchedLineRate, c.switchedTo); });
    }
}

TEST_F(EngineTest, GsmStatusCallsAndTheProbe)
{
    const GsmIdentity gsm;
    // IMEI at 4 to 8, IMSI 9 to 17, location area 18 to 26, cell id at 27, then call state, online
    // flag and system mode.
    const Bytes status = ask({0x4B, 0x08, 0x01, 0x00});
    ASSERT_EQ(status.size(), 32u);
    EXPECT_EQ(Bytes(status.begin() + 4, status.begin() + 9), gsm.imei);
    EXPECT_EQ(Bytes(status.begin() + 9, status.begin() + 18), gsm.imsi);
    EXPECT_EQ(Bytes(status.begin() + 18, status.begin() + 27), gsm.locationArea);
    EXPECT_EQ(getU16(status, 27), gsm.cellId);
    EXPECT_EQ(status[29], 0); // idle
    EXPECT_EQ(status[30], 1); // online
    EXPECT_EQ(status[31], gsm.systemMode);

    // A call with count 2 and digits 99, padded by 30 zeros, is echoed and moves the call state to
    // 2. Cut after the count it is short. After subcommand 4 the state is 0 again, and subcommand
    // 9 is unknown.
    const Bytes call = concat({{0x4B, 0x08, 0x03, 0x00, 2, '9', '9'}, Bytes(30, 0)});
    EXPECT_EQ(ask(call), call);
    EXPECT_EQ(ask({0x4B, 0x08, 0x01, 0x00})[29], 2);
    EXPECT_EQ(ask({0x4B, 0x08, 0x03, 0x00, 2})[0], 0x15);
    EXPECT_EQ(ask({0x4B, 0x08, 0x04, 0x00}), (Bytes{0x4B, 0x08, 0x04, 0x00}));
    EXPECT_EQ(ask({0x4B, 0x08, 0x01, 0x00})[29], 0);
    EXPECT_EQ(ask({0x4B, 0x08, 0x09, 0x00})[0], 0x13);
}

// A factory-test request cut short of its command, or an FTM log switch cut
// short of its log id, is answered with itself and starts nothing: no
// non-signalling step, frequency sweep or log.
TEST_F(EngineTest, FactoryTestRequestsCutShortAreEchoedAndStartNothing)
{
    // Each cut-short request comes back unchanged and must leave streaming off and both AGC
    // counters at zero.
    const Bytes logSwitchOn{0x4B, 0x0B, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes cases[] = {
        {0x4B, 0x0B, 0x07, 0x00}, // CDMA2000
        {0x4B, 0x0B, 0x08, 0x00, 0x71}, // EVDO, its first pilot acquisition
        {0x4B, 0x0B, 0x14, 0x00, 0x82}, // the frequency sweep
        concat({logSwitchOn, {0x04}}), // AGC log 4, or 4100 (0x1004)
    };
    for (const Bytes& request : cases) {
        EXPECT_EQ(ask(request), request) << toHex(request);
        engine_.withPhone([&](PhoneState& phone) {
            EXPECT_FALSE(phone.factoryTest.ns.streaming) << toHex(request);
            EXPECT_EQ(phone.factoryTest.ns.agcLogs, 0) << toHex(request);
            EXPECT_EQ(phone.factoryTest.ber.agcGeneration, 0u) << toHex(request);
        });
    }

    // Whole, the switches turn on AGC log 4 and log 4100.
    ask(concat({logSwitchOn, {0x04, 0x00}}));
    // The id is low byte first: 04 10 is 0x1004, 4100, counted in ber.agcGeneration, while 04 00
    // is counted in ns.agcLogs.
    ask(concat({logSwitchOn, {0x04, 0x10}}));
    engine_.withPhone([](PhoneState& phone) {
        EXPECT_EQ(phone.factoryTest.ns.agcLogs, 1);
        EXPECT_EQ(phone.factoryTest.ber.agcGeneration, 1u);
    });
}

TEST_F(EngineTest, DelayedResponsesFollowTheImmediateReply)
{
    engine_.withPhone([](PhoneState& phone) {
        // Two delayed responses 30 ms apart, with status 5 and then 0 at byte 4. Byte 8 holds the
        // response id, 1 here and 2 for the next request. Byte 10 is 0 on the immediate reply and
        // 1 on delayed ones.
        phone.config.delayedStatuses = {5, 0};
        phone.config.delayedResponseTime = 30ms;
    });
    const Bytes request{0x80, 0x37, 0x00, 0x00};
    EXPECT_EQ(ask(request), (Bytes{0x80, 0x37, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    // The clock only moves with advance, so 29 ms shows nothing and the 30th releases the first.
    advance(29ms);
    EXPECT_TRUE(collect().packets.empty());
    advance(1ms);
    Wire first = collect();
    ASSERT_EQ(first.packets.size(), 1u);
    EXPECT_EQ(first.packets[0], (Bytes{0x80, 0x37, 0, 0, 5, 0, 0, 0, 1, 0, 1, 0}));
    advance(30ms);
    Wire second = collect();
    ASSERT_EQ(second.packets.size(), 1u);
    EXPECT_EQ(second.packets[0], (Bytes{0x80, 0x37, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));

    // The GPS test-mode parameters: the next response id, the values kept.
    const Bytes gps = concat({{0x4B, 0x0D, 0x12, 0x00, 1, 2, 3, 4, 5}, Bytes(20, 0x77)});
    // Answered with the next response id, 2, while the bytes after the four-byte header go to
    // gpsTestMode. Cut after one byte it is short; subcommand 0x13 and a backup request with 0x01
    // are unknown.
    EXPECT_EQ(ask(gps), (Bytes{0x4B, 0x0D, 0x12, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(ask({0x4B, 0x0D, 0x12, 0x00, 1})[0], 0x15);
    EXPECT_EQ(ask({0x4B, 0x0D, 0x13, 0x00})[0], 0x13);
    EXPECT_EQ(ask({0x80, 0x37, 0x01, 0x00})[0], 0x13);
    engine_.withPhone([&](PhoneState& phone) {
        // Only the one backup request taken is counted, not the unknown 0x80 0x37 0x01.
        EXPECT_EQ(phone.nvBackups, 1u);
        EXPECT_EQ(phone.gpsTestMode, Bytes(gps.begin() + 4, gps.end()));
    });
}

// The in-phone NV backup answered, refused and answered late, each set on
// the control channel; the phone counts every request.
TEST_F(EngineTest, TheNvBackupIsAnsweredRefusedOrAnsweredLate)
{
    ControlInterpreter control(engine_);
    const Bytes request{0x80, 0x37, 0x00, 0x00};
    struct Case {
        const char* knob;
        Bytes immediate; // response id counts up over the answered rows
        Milliseconds silentFor; // nothing more is sent before this
        std::optional<Bytes> delayed; // then this, or nothing for an hour
        const char* shown;
    };
    // Rows run in order on one phone. Answered rows take ids 1, 2 and 3 at byte 8; a refusal puts
    // its status low byte first at bytes 4 and 5, 1 by default and 02 01 for 0x102, with id 0.
    // late without ms waits 11000 ms. The lone nv-backup command shows mode and count.
    const Case cases[] = {
        {"nv-backup answer", {0x80, 0x37, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 50ms,
            Bytes{0x80, 0x37, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}, "OK answer asked=1\n"},
        {"nv-backup refuse", {0x80, 0x37, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 3600s, std::nullopt, "OK refuse asked=2\n"},
        {"nv-backup refuse status=0x102", {0x80, 0x37, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}, 3600s, std::nullopt,
            "OK refuse asked=3\n"},
        {"nv-backup late", {0x80, 0x37, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 11000ms,
            Bytes{0x80, 0x37, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0}, "OK late asked=4\n"},
        {"nv-backup late ms=20", {0x80, 0x37, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}, 20ms,
            Bytes{0x80, 0x37, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0}, "OK late asked=5\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(control.execute(c.knob).substr(0, 3), "OK ") << c.knob;
        EXPECT_EQ(ask(request), c.immediate) << c.knob;
        // Advanced to 1 ms before silentFor, checked empty, then 1 ms more.
        advance(c.silentFor - 1ms);
        EXPECT_TRUE(collect().packets.empty()) << c.knob;
        advance(1ms);
        const Wire later = collect();
        if (c.delayed) {
            ASSERT_EQ(later.packets.size(), 1u) << c.knob;
            EXPECT_EQ(later.packets[0], *c.delayed) << c.knob;
        } else {
            EXPECT_TRUE(later.packets.empty()) << c.knob;
        }
        EXPECT_EQ(control.execute("nv-backup"), c.shown) << c.knob;
    }
    // Zero status, a negative delay, an unknown word and two modes together are refused and leave
    // the last mode and count unchanged.
    for (const char* bad :
        {"nv-backup maybe", "nv-backup refuse status=0", "nv-backup late ms=-1", "nv-backup answer late"}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
    EXPECT_EQ(control.execute("nv-backup"), "OK late asked=5\n");
}

// The software build text of the extended build id, as the control channel
// sets it.
TEST_F(EngineTest, TheBuildTextIsSetOnTheControlChannel)
{
    ControlInterpreter control(engine_);
    const auto buildText = [&] {
        const Bytes reply = ask({0x7C});
        // 124, three zero bytes, hardware version, model, two terminated texts.
        const auto end = std::find(reply.begin() + 12, reply.end(), 0);
        return std::string(reply.begin() + 12, end);
    };
    EXPECT_EQ(buildText(), "VEMOSIM-1.0.3");
    // The reply quotes the new text and a second text, PHONESIM.
    EXPECT_EQ(control.execute("build-id \"M6500 KWEL 2.1\""), "OK \"M6500 KWEL 2.1\" \"PHONESIM\"\n");
    EXPECT_EQ(buildText(), "M6500 KWEL 2.1");
    // A tab escape and 256 characters are refused and keep the old text; 255 characters are taken.
    for (const std::string& bad : {std::string("build-id \"tab\\there\""), "build-id " + std::string(256, 'x')}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
    EXPECT_EQ(buildText(), "M6500 KWEL 2.1");
    EXPECT_EQ(control.execute("build-id " + std::string(255, 'x')).substr(0, 4), "OK \"");
    EXPECT_EQ(buildText(), std::string(255, 'x'));
}

// The request record read through a filter: the order of the requests it
// picks shows, and a bad filter is refused; each request keeps its time.
TEST_F(EngineTest, TheRequestRecordFiltersByLeadingBytes)
{
    ControlInterpreter control(engine_);
    // Four requests 10 ms apart on the manual clock, so the second and fourth are 20 ms apart.
    for (const Bytes& request : {Bytes{0x00}, Bytes{0x80, 0x37, 0x00, 0x00}, Bytes{0x7B, 1}, Bytes{0x3A}}) {
        send(request);
        advance(10ms);
    }
    // Each request with the time it was taken.
    const auto record = engine_.requests();
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[3].at - record[1].at, 20ms);
    // Each match is listed with its 1-based position; match= takes comma-separated hex prefixes.
    // after=2 skips the first two requests, so 80 finds nothing and 7B finds request 3.
    EXPECT_EQ(control.execute("requests match=3A,80370000"), "2 packet diag 80 37 00 00\n4 packet diag 3A\nOK 2\n");
    EXPECT_EQ(control.execute("requests after=2 match=80,7B"), "3 packet diag 7B 01\nOK 1\n");
    EXPECT_EQ(control.execute("requests match=FF"), "OK 0\n");
    // An empty list, a trailing comma and non-hex all give the same error.
    for (const char* bad : {"requests match=", "requests match=3A,", "requests match=zz"}) {
        EXPECT_EQ(control.execute(bad), "ERR bad match=\n") << bad;
    }
}

} // namespace
} // namespace vemo::sim

namespace vemo::sim::testing {

// What the phone component asks: each row one request on the phone as the
// rows before left it.
TEST_F(EngineTest, PhoneComponentRequests)
{
    // The NV peek's address is low byte first, 00 01 for 0x0100, where these two bytes go. Its
    // reply is the four-byte request, then 32 data bytes, zero past these two; 33 items are
    // refused.
    engine_.withPhone([](PhoneState& phone) { return phone.memory.write(0x0100, Bytes{0xB1, 0xB2}); });
    const Bytes tunnel = {0x6F, 0x00, 0x00, 0x00};
    // The bytes 1 to 18, stored by the dynamic feature put and returned by the get after 0x01.
    Bytes record(18);
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(i + 1);
    }
    Bytes peekReply = {0x11, 0x00, 0x01, 2, 0xB1, 0xB2};
    peekReply.resize(4 + 32, 0);
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply; // empty: checked by the lines below the table
    };
    // Rows run in order, so items 5 and 6 once written are listed and item 5 verified. 6F 00 00 00
    // passes a request to the second processor, whose reply follows the same prefix; there RSSI is
    // unknown. A prefix with 01 is unknown as a whole.
    const Case cases[] = {
        {"RSSI", {0x45}, {0x45, 0x23, 0x01}},
        {"NV peek", {0x11, 0x00, 0x01, 2}, peekReply},
        {"NV peek of too many", {0x11, 0x00, 0x01, 33}, {0x14, 0x11, 0x00, 0x01, 33}},
        {"NV peek, short", {0x11, 0x00}, {0x15, 0x11, 0x00}},
        {"dynamic feature put", concat({{0x4B, 0x1E, 0x00, 0x00}, record}), {0x4B, 0x1E, 0x00, 0x00, 0x00}},
        {"dynamic feature get", {0x4B, 0x1E, 0x01, 0x00}, concat({{0x4B, 0x1E, 0x01, 0x00, 0x01}, record})},
        {"dynamic items written", {0x4B, 0x1E, 0x09, 0x00, 5, 6}, {0x4B, 0x1E, 0x09, 0x00, 0x00}},
        {"dynamic items listed", {0x4B, 0x1E, 0x07, 0x00}, {0x4B, 0x1E, 0x07, 0x00, 0x00, 5, 6}},
        {"dynamic item verified", {0x4B, 0x1E, 0x08, 0x00, 5, 1, 0}, {0x4B, 0x1E, 0x08, 0x00, 0x00, 5}},
        {"dynamic feature, unknown", {0x4B, 0x1E, 0x02, 0x00}, {0x13, 0x4B, 0x1E, 0x02, 0x00}},
        {"second processor offline", concat({tunnel, {0x29, 0x01, 0x00}}), concat({tunnel, {0x29, 0x01, 0x00}})},
        {"second processor's download switch", concat({tunnel, {0x3A}}), concat({tunnel, {0x3A}})},
        {"second processor refuses", concat({tunnel, {0x45}}), concat({tunnel, {0x13, 0x45}})},
        {"a broken prefix", {0x6F, 0x01, 0x00, 0x00, 0x00}, {0x13, 0x6F, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ask(test.request), test.reply) << test.name;
    }
    // 24 data bytes after three header bytes, with 24 at byte 1; bit 3 of data byte 21 is set.
    const Bytes mask = ask({0x51});
    ASSERT_EQ(mask.size(), 3u + 24u);
    EXPECT_EQ(mask[1], 24);
    EXPECT_EQ(mask[3 + 21] & 0x08, 0x08);
    // Offline and the download switch, sent earlier through the prefix, show here: status 2 at
    // data byte 32, version text vemomsp1 at 39 to 46, secondDownload true.
    const Bytes status = ask(concat({tunnel, {0x0C}}));
    ASSERT_EQ(status.size(), 4u + 48u);
    EXPECT_EQ(status[4 + 32], 2); // the second processor is offline
    const Bytes version = ask(concat({tunnel, {0x00}}));
    ASSERT_EQ(version.size(), 4u + 55u);
    EXPECT_EQ(std::string(version.begin() + 4 + 39, version.begin() + 4 + 47), "vemomsp1");
    EXPECT_TRUE(engine_.withPhone([](PhoneState& phone) { return phone.secondDownload; }));

    // A phone told to refuse dynamic-feature puts answers its result byte
    // and keeps the record it held.
    ControlInterpreter control(engine_);
    // Values above 255 are refused.
    EXPECT_EQ(control.execute("dyn-put-result 256"), "ERR dyn-put-result <0-255>\n");
    EXPECT_EQ(control.execute("dyn-put-result 3"), "OK\n");
    EXPECT_EQ(ask(concat({{0x4B, 0x1E, 0x00, 0x00}, Bytes(18, 0x77)})), (Bytes{0x4B, 0x1E, 0x00, 0x00, 0x03}));
    EXPECT_EQ(ask({0x4B, 0x1E, 0x01, 0x00}), concat({{0x4B, 0x1E, 0x01, 0x00, 0x01}, record}));

    // With nvPeekSecured set, the NV peek is answered with 0x47 followed by the request. 0x44 is
    // echoed alone, and afterwards the engine's mode is Data.
    engine_.withPhone([](PhoneState& phone) { return phone.config.nvPeekSecured = true; });
    EXPECT_EQ(ask({0x11, 0x00, 0x01, 2}), (Bytes{0x47, 0x11, 0x00, 0x01, 2}));
    EXPECT_EQ(ask({0x44}), Bytes{0x44});
    EXPECT_EQ(engine_.mode(), PhoneMode::Data);
}

} // namespace vemo::sim::testing
