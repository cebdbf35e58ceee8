/*
 * Drives the phone engine through EngineTest, with no transport between them. Each test feeds
 * framed requests or raw text through receive. collect drains whatever the engine has due through
 * takeDue. advance moves the manual clock, which releases timed output such as reboots, delayed
 * replies and scheduled emissions. DataPhoneTest and SmallRecordTest only change the PhoneConfig
 * passed to the fixture. A ControlInterpreter wraps the same engine, so its text commands change
 * what later requests get back.
 */
#include "sim/tests/engine_fixture.h"

#include "sim/async_packets.h"
#include "sim/control_interpreter.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::Wire;

// a arrives as a copy, so appending b to it leaves the caller's bytes untouched. The result lets
// two encoded frames reach receive as a single read.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(EngineTest, AnswersTheBasicRequests)
{
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    const Bytes loopback{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Two reply shapes recur in this table. A request whose command, subsystem or status-probe
    // command is unknown comes back as 0x13 followed by the whole request. A request too short to
    // parse comes back as 0x15 followed by it. The DIP-switch pair shows the get returning the
    // 0x34 0x12 that the set stored. Under the default configuration the type 75 FTM form is
    // echoed and the type 59 form is refused.
    const Case cases[] = {
        {"loopback", loopback, loopback},
        {"status probe online", {0x4B, 0x04, 0x0E, 0x00}, {0x4B, 0x04, 0x0E, 0x00, 0x01}},
        {"second status probe", {0x4B, 0x08, 0x02, 0x00}, {0x4B, 0x08, 0x02, 0x00, 0x01}},
        {"set DIP switches", {0x30, 0x34, 0x12}, {0x30, 0x34, 0x12}},
        {"get DIP switches", {0x2F, 0x00, 0x00}, {0x2F, 0x34, 0x12}},
        {"good SPC", {0x41, '0', '0', '0', '0', '0', '0'}, {0x41, 0x01}},
        {"bad SPC", {0x41, '1', '2', '3', '4', '5', '6'}, {0x41, 0x00}},
        {"short SPC", {0x41, '0'}, {0x15, 0x41, '0'}},
        {"unknown command", {0xEE, 0x01}, {0x13, 0xEE, 0x01}},
        {"unknown subsystem", {0x4B, 0x63, 0x00, 0x00}, {0x13, 0x4B, 0x63, 0x00, 0x00}},
        {"unknown status-probe command", {0x4B, 0x04, 0x0F, 0x00}, {0x13, 0x4B, 0x04, 0x0F, 0x00}},
        {"short subsystem request", {0x4B, 0x04}, {0x15, 0x4B, 0x04}},
        {"mode control", {0x29, 0x05, 0x00}, {0x29, 0x05, 0x00}},
        {"FTM type 75 echoed", {0x4B, 0x0B, 0x00, 0x00, 0x01, 0x00}, {0x4B, 0x0B, 0x00, 0x00, 0x01, 0x00}},
        {"FTM type 59 refused", {0x3B, 0x77, 0x00, 0x02, 0x00, 0x02, 0x00},
            {0x13, 0x3B, 0x77, 0x00, 0x02, 0x00, 0x02, 0x00}},
    };
    for (const Case& test : cases) {
        // Streaming the case name makes a failing row identify itself, since every row runs on the
        // same line.
        EXPECT_EQ(ask(test.request), test.reply) << test.name;
    }
}

TEST_F(EngineTest, VersionAndBuildIdLayouts)
{
    // The model id sits at byte 49 and the 16-bit revision at bytes 50–51. The defaults 0x5E and
    // 0x0103 are the 94 and 259 that the control channel's identity command reports further down.
    const Bytes version = ask({0x00});
    ASSERT_EQ(version.size(), 55u);
    EXPECT_EQ(std::string(version.begin() + 1, version.begin() + 12), "Mar 04 2024");
    EXPECT_EQ(std::string(version.begin() + 39, version.begin() + 47), "vemosim1");
    EXPECT_EQ(version[49], 0x5E);
    EXPECT_EQ(getU16(version, 50), 0x0103);
    EXPECT_EQ(version[54], 4);

    const Bytes build = ask({0x7C});
    ASSERT_GT(build.size(), 12u);
    EXPECT_EQ(getU32(build, 4), 0x00010203u);
    EXPECT_EQ(getU32(build, 8), 0x5Eu);
    const std::string strings(build.begin() + 12, build.end());
    // The explicit length of 23 covers 13 + 1 + 8 + 1 bytes. It keeps the embedded NUL
    // terminators, which a plain C-string constructor would stop at.
    EXPECT_EQ(strings, std::string("VEMOSIM-1.0.3\0PHONESIM\0", 23));
}

TEST_F(EngineTest, OfflineAndResetShowInTheStatusRecords)
{
    Bytes status = ask({0x0C});
    ASSERT_EQ(status.size(), 48u);
    // The 48-byte status reply carries the ESN at offset 4, and the 16-bit value at offset 32
    // starts at 0.
    EXPECT_EQ(getU32(status, 4), NvStore::kDefaultEsn);
    EXPECT_EQ(getU16(status, 32), 0);

    // After mode control 0x29 0x01, offset 32 of the status reply reads 2 and the status probe's
    // last byte drops from 1 to 0.
    ask({0x29, 0x01, 0x00});
    EXPECT_EQ(getU16(ask({0x0C}), 32), 2);
    EXPECT_EQ(ask({0x4B, 0x04, 0x0E, 0x00}).back(), 0);

    // A reset answers, goes silent for the reboot time, and comes back online.
    EXPECT_EQ(ask({0x29, 0x02, 0x00}), (Bytes{0x29, 0x02, 0x00}));
    EXPECT_EQ(engine_.mode(), PhoneMode::Off);
    EXPECT_EQ(engine_.withPhone([](PhoneState& phone) { return phone.reboots; }), 1u);
    EXPECT_TRUE(send({0x0C}).packets.empty());
    // A request that arrives while the phone is Off still enters the record, with the kind
    // Ignored.
    EXPECT_EQ(engine_.requests().back().kind, RequestKind::Ignored);
    // 499 ms and then 1 ms bracket the default reboot time of 500 ms. The phone must still be Off
    // one millisecond before it and back in Diagnostic exactly at it.
    advance(499ms);
    EXPECT_TRUE(collect().writes.empty());
    EXPECT_EQ(engine_.mode(), PhoneMode::Off);
    advance(1ms);
    collect();
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic);
    EXPECT_EQ(ask({0x4B, 0x04, 0x0E, 0x00}).back(), 1);
}

// A phone broken as the restore program finds it: in its boot loader (no
// answer to diagnostic requests); the control channel's knob keeps it away
// after a reset by the mode control, while the flash programmer's resets
// still bring it back; taking the knob back lets the next reset return.
TEST_F(EngineTest, StayAwayKeepsThePhoneSilentAfterAModeControlReset)
{
    ControlInterpreter control(engine_);
    EXPECT_EQ(control.execute("mode download"), "OK\n");
    EXPECT_EQ(engine_.mode(), PhoneMode::Download);
    EXPECT_EQ(control.execute("stay-away 1"), "OK\n");
    // stay-away takes exactly one argument, 0 or 1. A missing argument, 2, a non-number or an
    // extra argument each give a reply starting with "ERR ".
    for (const char* bad : {"stay-away", "stay-away 2", "stay-away x", "stay-away 1 1"}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
    // Even with stay-away set, a reboot from the engine itself returns to Diagnostic after the
    // usual 500 ms.
    engine_.reboot(); // as the programmer's reset
    advance(500ms);
    collect();
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic);

    ask({0x29, 0x02, 0x00});
    // After a reset by the mode control, the phone is still Off 10 s later and answers nothing,
    // while the knob is set.
    advance(10s);
    collect();
    EXPECT_EQ(engine_.mode(), PhoneMode::Off);
    EXPECT_TRUE(send({0x0C}).packets.empty());

    EXPECT_EQ(control.execute("stay-away 0"), "OK\n");
    engine_.reboot();
    advance(500ms);
    collect();
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic);
}

class DataPhoneTest : public EngineTest {
protected:
    // config is static, so the constructor can call it in its initializer before the base fixture
    // is built.
    static PhoneConfig config()
    {
        PhoneConfig config;
        config.bootMode = PhoneMode::Data;
        return config;
    }
    DataPhoneTest()
        : EngineTest(config())
    {
    }
};

TEST_F(DataPhoneTest, AnswersAtCommandsAndSwitchesToDiagnostic)
{
    // Three carriage-return-terminated lines arrive in one read and produce two writes, an OK and
    // then an ERROR.
    engine_.receive(view("ATI\rHELLO\rat+cgmi\r"));
    Wire wire = collect();
    ASSERT_EQ(wire.writes.size(), 2u);
    EXPECT_EQ(wire.writes[0], Bytes(view("\r\nOK\r\n").begin(), view("\r\nOK\r\n").end()));
    EXPECT_EQ(std::string(wire.writes[1].begin(), wire.writes[1].end()), "\r\nERROR\r\n");

    // The host's resync flag, the switch and a frame right behind it in one read.
    Bytes stream{0x7E};
    const ByteView command = view("AT$ZRDMG\r");
    stream.insert(stream.end(), command.begin(), command.end());
    const Bytes frame = encodeFrame(Bytes{0x7B, 0x01});
    stream.insert(stream.end(), frame.begin(), frame.end());
    engine_.receive(stream);
    wire = collect();
    ASSERT_EQ(wire.writes.size(), 2u);
    EXPECT_EQ(std::string(wire.writes[0].begin(), wire.writes[0].end()), "\r\nOK\r\n");
    // Loopback returns its request unchanged, so the phone's write is expected to match
    // encodeFrame's framing byte for byte.
    EXPECT_EQ(wire.writes[1], frame);
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic);

    const auto record = engine_.requests();
    // The five entries are the three text lines, the switch and the packet. The leading 0x7E gets
    // no entry of its own.
    ASSERT_EQ(record.size(), 5u);
    EXPECT_EQ(record[0].kind, RequestKind::AtCommand);
    // The switch is recorded without its trailing carriage return.
    EXPECT_EQ(record[3].bytes, Bytes(command.begin(), command.end() - 1));
    EXPECT_EQ(record[4].kind, RequestKind::Packet);
}

TEST_F(DataPhoneTest, FramesAndOverlongLinesAreNotCommands)
{
    // In Data mode the frame gets no answer, and the 1000-byte line with no terminator is dropped
    // when the carriage return ends it. Only the final AT is answered, which makes one write.
    engine_.receive(encodeFrame(Bytes{0x00}));
    engine_.receive(Bytes(1000, 'A'));
    engine_.receive(view("\rAT\r"));
    const Wire wire = collect();
    ASSERT_EQ(wire.writes.size(), 1u);
    EXPECT_EQ(std::string(wire.writes[0].begin(), wire.writes[0].end()), "\r\nOK\r\n");
}

TEST_F(EngineTest, DownloadModeAnswersHelloNopAndResets)
{
    // In Diagnostic mode 0x3A is answered and moves the phone to Download. From then on the same
    // byte values mean different requests: 0x00 here gives 0x03 0x00 0x06, not the 55-byte version
    // reply.
    EXPECT_EQ(ask({0x3A}), Bytes{0x3A});
    EXPECT_EQ(engine_.mode(), PhoneMode::Download);
    Bytes hello{0x01};
    const ByteView text = view("DREL Fast download protocol host");
    hello.insert(hello.end(), text.begin(), text.end());
    hello.insert(hello.end(), {3, 2, 1});
    const Bytes greeting = ask(hello);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting[0], 0x02);
    EXPECT_EQ(ask({0x06}), Bytes{0x02});
    EXPECT_EQ(ask({0x00}), (Bytes{0x03, 0x00, 0x06}));
    // 0x0A acknowledges with 0x02 and turns the phone Off. It returns to Diagnostic after the 500
    // ms reboot.
    EXPECT_EQ(ask({0x0A}), Bytes{0x02});
    EXPECT_EQ(engine_.mode(), PhoneMode::Off);
    advance(500ms);
    collect();
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic);
}

TEST_F(EngineTest, FaultKnobsShowOnTheWire)
{
    const Bytes request{0x7B, 0x11, 0x22};
    // Each rule matches requests beginning with 0x7B and applies once, as the plain ask at the end
    // shows.
    auto arm = [&](Fault fault) { engine_.armFault(FaultRule{fault, {0x7B}, 1}); };

    arm({FaultKind::Drop});
    EXPECT_TRUE(send(request).writes.empty());

    arm({FaultKind::Delay, 300ms});
    EXPECT_TRUE(send(request).writes.empty());
    advance(299ms);
    EXPECT_TRUE(collect().writes.empty());
    // A 300 ms delay releases the reply at 300 ms, not at 299.
    advance(1ms);
    EXPECT_EQ(collect().packets, std::vector<Bytes>{request});

    arm({FaultKind::CorruptCrc});
    Wire wire = send(request);
    ASSERT_EQ(wire.crcOk.size(), 1u);
    EXPECT_FALSE(wire.crcOk[0]);

    // The split writes the first two bytes, 0x7B 0x11, at once and the rest 5 ms later. The reply
    // decodes whole because decoder_ keeps its partial frame between collect calls.
    arm({FaultKind::Split, 5ms, 2});
    wire = send(request);
    ASSERT_EQ(wire.writes.size(), 1u);
    EXPECT_EQ(wire.writes[0], (Bytes{0x7B, 0x11}));
    advance(5ms);
    wire = collect();
    EXPECT_EQ(wire.packets, std::vector<Bytes>{request});

    arm({FaultKind::Merge});
    wire = send(request);
    ASSERT_EQ(wire.writes.size(), 1u);
    ASSERT_EQ(wire.packets.size(), 2u);
    // The merge puts an extra packet beginning with 0x10 in front of the reply, inside a single
    // write.
    EXPECT_EQ(wire.packets[0][0], 0x10);
    EXPECT_EQ(wire.packets[1], request);

    // The stale reply is the phone's last reply to another command.
    ask({0x2F, 0x00, 0x00});
    // The earlier DIP-switch reply {0x2F, 0, 0} is resent as its own write before the real reply.
    arm({FaultKind::Stale});
    wire = send(request);
    ASSERT_EQ(wire.writes.size(), 2u);
    EXPECT_EQ(wire.packets[0], (Bytes{0x2F, 0x00, 0x00}));
    EXPECT_EQ(wire.packets[1], request);

    arm({FaultKind::WrongFirstByte});
    // Only the first byte differs: 0x7B becomes 0xFB.
    EXPECT_EQ(ask(request), (Bytes{0xFB, 0x11, 0x22}));

    Fault overlong{FaultKind::Overlong};
    overlong.size = 5000;
    arm(overlong);
    wire = send(request);
    ASSERT_EQ(wire.writes.size(), 1u);
    EXPECT_GE(wire.writes[0].size(), 5002u);

    arm({FaultKind::Disconnect});
    wire = send(request);
    EXPECT_TRUE(wire.disconnected);
    EXPECT_TRUE(wire.writes.empty());

    // Each knob was armed once: the phone answers normally again.
    EXPECT_EQ(ask(request), request);
}

TEST_F(EngineTest, ScriptsReplaceTheAnswerAndPatchesChangeIt)
{
    // A script with match {0x3A}, two packets, no delay and a count of 1 sends those packets
    // instead of the real reply. The mode switch that 0x3A otherwise causes does not happen.
    engine_.script(ScriptedReply{{0x3A}, {{0x3A, 0x99}, {0x7B}}, 0ms, 1});
    const Wire wire = send({0x3A});
    EXPECT_EQ(wire.packets, (std::vector<Bytes>{{0x3A, 0x99}, {0x7B}}));
    EXPECT_EQ(engine_.mode(), PhoneMode::Diagnostic) << "a scripted answer does not run the handler";

    // An empty packet list with a count of 2 silences two requests. The third gets the real
    // 55-byte version reply.
    engine_.script(ScriptedReply{{0x00}, {}, 0ms, 2});
    EXPECT_TRUE(send({0x00}).packets.empty());
    EXPECT_TRUE(send({0x00}).packets.empty());
    EXPECT_EQ(ask({0x00}).size(), 55u);

    // A count of -1 keeps the script for every match. Each reply waits 100 ms, until clearRules
    // removes the script.
    engine_.script(ScriptedReply{{0x0C}, {{0x0C, 0x01}}, 100ms, -1});
    EXPECT_TRUE(send({0x0C}).packets.empty());
    advance(100ms);
    EXPECT_EQ(collect().packets.size(), 1u);
    EXPECT_TRUE(send({0x0C}).packets.empty());
    engine_.clearRules();
    advance(100ms);
    collect();
    EXPECT_EQ(ask({0x0C}).size(), 48u);

    // Offset -1 replaces the last byte of the reply, turning {0x2F, 0, 0} into {0x2F, 0, 0xAB}.
    // The count of 1 leaves the next reply unpatched.
    engine_.patch(ReplyPatch{{0x2F}, -1, {0xAB}, 1});
    EXPECT_EQ(ask({0x2F, 0x00, 0x00}), (Bytes{0x2F, 0x00, 0xAB}));
    EXPECT_EQ(ask({0x2F, 0x00, 0x00}), (Bytes{0x2F, 0x00, 0x00}));
}

TEST_F(EngineTest, EmitsOnDemandAndOnASchedule)
{
    const Bytes log = makeLogPacket(0x1234, Bytes{1, 2});
    engine_.emit(log);
    EXPECT_EQ(collect().packets, std::vector<Bytes>{log});

    // Three emissions, the first after 10 ms and then one every 100 ms, land at 10, 110 and 210
    // ms. The 250 ms step reaches 260 ms and releases the last two.
    const auto id = engine_.emitEvery(log, 100ms, 3, 10ms);
    EXPECT_TRUE(collect().packets.empty());
    advance(10ms);
    EXPECT_EQ(collect().packets.size(), 1u);
    advance(250ms); // two more due, then the schedule ends
    EXPECT_EQ(collect().packets.size(), 2u);
    advance(1000ms);
    EXPECT_TRUE(collect().packets.empty());
    // cancelSchedule returns false once a schedule has run out on its own.
    EXPECT_FALSE(engine_.cancelSchedule(id));

    // With no initial delay the first emission is due at once. A count of -1 repeats it until
    // cancelled.
    const auto forever = engine_.emitEvery(log, 50ms, -1);
    EXPECT_EQ(collect().packets.size(), 1u);
    engine_.reboot(); // a phone that is off sends nothing
    advance(100ms);
    EXPECT_TRUE(collect().packets.empty());
    // The schedule stays alive while the phone is Off and emits nothing, so cancelling it still
    // returns true.
    EXPECT_TRUE(engine_.cancelSchedule(forever));
    advance(1000ms);
    EXPECT_TRUE(collect().packets.empty());
}

TEST_F(EngineTest, RecordsEveryRequestWithItsKind)
{
    // Both frames arrive in one read. The frame with the corrupt CRC is recorded as BadFrame and
    // also takes sequence number 1, which puts the good packet at 2.
    engine_.receive(concat(encodeFrame(Bytes{0x7B}, {.corruptCrc = true}), encodeFrame(Bytes{0x00})));
    collect();
    const auto record = engine_.requests();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].kind, RequestKind::BadFrame);
    EXPECT_EQ(record[1].kind, RequestKind::Packet);
    EXPECT_EQ(record[1].bytes, Bytes{0x00});
    EXPECT_EQ(record[1].sequence, 2u);
    EXPECT_EQ(engine_.requests(1).size(), 1u);
    EXPECT_TRUE(engine_.waitForRequests(2, 0ms));
    EXPECT_FALSE(engine_.waitForRequests(3, 1ms));
    engine_.clearRequests();
    EXPECT_TRUE(engine_.requests().empty());
    // clearRequests empties the record, while requestCount still reports the two requests already
    // seen.
    EXPECT_EQ(engine_.requestCount(), 2u);
}

class SmallRecordTest : public EngineTest {
protected:
    static PhoneConfig config()
    {
        PhoneConfig config;
        // A record limit of 3 keeps only the newest entries. The two FTM flags reverse the
        // defaults, so type 59 is echoed and type 75 is refused.
        config.recordLimit = 3;
        config.ftmType75 = false;
        config.ftmType59 = true;
        return config;
    }
    SmallRecordTest()
        : EngineTest(config())
    {
    }
};

TEST_F(SmallRecordTest, KeepsTheNewestRequestsAndTheConfiguredFtmForms)
{
    const Bytes type59{0x3B, 0x77, 0x00, 0x02, 0x00, 0x02, 0x00};
    EXPECT_EQ(ask(type59), type59);
    EXPECT_EQ(ask({0x4B, 0x0B, 0x01, 0x00, 0x02, 0x00})[0], 0x13);
    for (std::uint8_t i = 0; i < 5; ++i) {
        ask({0x7B, i});
    }
    const auto record = engine_.requests();
    ASSERT_EQ(record.size(), 3u);
    // The two FTM requests and five loopbacks make seven requests. The newest three have sequences
    // 5, 6 and 7, and the last carries i = 4.
    EXPECT_EQ(record.front().sequence, 5u);
    EXPECT_EQ(record.back().bytes, (Bytes{0x7B, 4}));
}

} // namespace
} // namespace vemo::sim

namespace vemo::sim {
namespace {

// The model id and firmware revision a phone reports, and its feature query
// mask, set through the control channel (the command line sets the same
// configuration).
TEST_F(EngineTest, IdentityAndFeatureMaskAreSettable)
{
    ControlInterpreter control(engine_);
    // Identity values are printed in decimal: 0x0205 is reported as 517.
    EXPECT_EQ(control.execute("identity"), "OK 94 259\n");
    EXPECT_EQ(control.execute("identity 17 0x0205"), "OK 17 517\n");
    const Bytes version = ask({0x00});
    EXPECT_EQ(version[49], 17);
    EXPECT_EQ(getU16(version, 50), 0x0205);
    // The model id appears both at byte 49 of the version reply and as the 32-bit value at offset
    // 8 of the build id.
    EXPECT_EQ(getU32(ask({0x7C}), 8), 17u);

    Bytes mask(54, 0);
    mask[21] = 0x04;
    mask[23] = 0x10;
    EXPECT_EQ(control.execute("feature-mask " + toHex(mask)).substr(0, 3), "OK ");
    const Bytes query = ask({0x51});
    // The 0x51 reply holds one byte, then the 16-bit length 54 at offset 1, then the mask itself.
    ASSERT_EQ(query.size(), 3u + 54u);
    EXPECT_EQ(getU16(query, 1), 54);
    EXPECT_EQ(Bytes(query.begin() + 3, query.end()), mask);
    // The model id above 255, the revision above 65535, a non-number, a third argument and non-hex
    // mask text are all refused.
    for (const char* bad : {"identity 256", "identity 1 65536", "identity x", "identity 1 2 3", "feature-mask zz"}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
    // A 55-byte mask is refused.
    EXPECT_EQ(control.execute("feature-mask " + toHex(Bytes(55, 1))).substr(0, 4), "ERR ");
}

// The extended build id's texts, set through the control channel: the reply
// carries them as two terminated texts after the two numbers.
TEST_F(EngineTest, BuildIdTextsAreSettable)
{
    ControlInterpreter control(engine_);
    EXPECT_EQ(control.execute("build-id"), "OK \"VEMOSIM-1.0.3\" \"PHONESIM\"\n");
    // One argument replaces only the first text. An empty quoted text is accepted.
    EXPECT_EQ(control.execute("build-id \"M6500 B2\""), "OK \"M6500 B2\" \"PHONESIM\"\n");
    EXPECT_EQ(control.execute("build-id X \"\""), "OK \"X\" \"\"\n");
    const Bytes build = ask({0x7C});
    // 12 bytes of numbers, then "X" plus its NUL, then the empty text's lone NUL, which makes 15
    // bytes.
    ASSERT_EQ(build.size(), 12u + 2u + 1u);
    EXPECT_EQ(std::string(build.begin() + 12, build.end()), std::string("X\0\0", 3));
    // Three texts, a 256-character text and a control character inside quotes are each refused.
    const std::string bad[] = {"build-id a b c", "build-id " + std::string(256, 'x'), "build-id \"\x01\""};
    for (const std::string& text : bad) {
        EXPECT_EQ(control.execute(text).substr(0, 4), "ERR ") << text;
    }
}

} // namespace
} // namespace vemo::sim
