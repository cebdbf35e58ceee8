// The command object's frame without a phone: request headers, the sends
// and their reply checks on the server road (through a fake connection),
// the connection check, command-type detection, time-outs, the command
// response queue and log-file playback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/core/last_failure.h"
#include "client/core/tests/fake_vemo_server.h"
#include "client/core/tests/log_lines.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the request bytes the command object has built so far (Request() through RequestLength())
// into a vector, so whole requests can be compared with EXPECT_EQ and printed on failure.
Bytes request(Diag_FTM& diag)
{
    CommandPacket& packet = diag.Packet();
    return Bytes(packet.Request(), packet.Request() + packet.RequestLength());
}

// Gives each test a fake server connection, a capture of the command object's text log and a
// Diag_FTM bound to that connection. Members are destroyed in reverse order, so the command object
// goes first and can still reach both the server and the log while it is torn down.
class DiagFtmTest : public ::testing::Test {
protected:
    // Attaching happens in the body, after all three members exist, so every line the command
    // object writes from then on is captured.
    DiagFtmTest() { log.attach(diag.TextLog()); }

    // The log outlives the command object, which writes into it as it ends.
    FakeVemoServer server;
    LogLines log;
    // The 5 is the port the command object reports; failure texts later name it as COM5.
    Diag_FTM diag{&server, 5};
};

// One row of the header table. Command type and mode id are set before the formatter runs because
// the header bytes depend on both.
struct HeaderCase {
    const char* name;
    FTM_Command_Type type;
    int modeId;
    std::function<void(Diag_FTM&)> format;
    Bytes expected;
};

// Each header is checked byte for byte. Two-byte fields go low byte first: AGPS 0x0102 is sent as
// 02 01 and PMIC 0x0203 as 03 02. The GSDI header's 32-bit 0x01020304 is sent as 04 03 02 01.
TEST_F(DiagFtmTest, RequestHeadersHaveTheirLayouts)
{
    // The sixteen bytes are copied unchanged after the GSDI header's fields, so a wrong offset or
    // length shows up in the comparison.
    const unsigned char sim[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Plain 75 is 0x4B, 0x0B and the mode id as 16 bits. Plain 59 is 0x3B, 0x77 and three zeros.
    // The four-argument extended form puts its first argument where the mode id goes. The CDMA2000
    // data length follows the command: 10 for 100, 0 for 101 and 39 for 121. GSDI is 30 bytes: a
    // 4-byte header, two 32-bit fields, two single bytes and the 16 SIM bytes. A zero in the
    // fourth argument zeroes everything after the header, SIM bytes included.
    const HeaderCase cases[] = {
        {"plain 75", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatFTMHeader(); }, {0x4B, 0x0B, 0x01, 0x00}},
        {"plain 59", FTM_COMMAND_59, 1, [](Diag_FTM& d) { d.FormatFTMHeader(); }, {0x3B, 0x77, 0x00, 0x00, 0x00}},
        {"extended (a, b, c)", FTM_COMMAND_75, 3, [](Diag_FTM& d) { d.FormatExtendedFTMHeader(7, 8, 9); },
            {0x4B, 0x0B, 0x03, 0x00, 7, 0, 8, 0, 9, 0}},
        {"extended (a, b, c, d)", FTM_COMMAND_75, 3, [](Diag_FTM& d) { d.FormatExtendedFTMHeader(6, 7, 8, 9); },
            {0x4B, 0x0B, 6, 0, 7, 0, 8, 0, 9, 0}},
        {"AGPS", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatAGPS_FTMHeader(0x0102); },
            {0x4B, 0x0B, 10, 0, 0x02, 0x01, 0, 0, 0, 0}},
        {"CDMA2000 100", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatCDMA2000_FTMHeader(100); },
            {0x4B, 0x0B, 7, 0, 100, 0, 10, 0, 0, 0}},
        {"CDMA2000 101 has no data length", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatCDMA2000_FTMHeader(101); },
            {0x4B, 0x0B, 7, 0, 101, 0, 0, 0, 0, 0}},
        {"CDMA2000 121", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatCDMA2000_FTMHeader(121); },
            {0x4B, 0x0B, 7, 0, 121, 0, 39, 0, 0, 0}},
        {"CDMA2000 type 59", FTM_COMMAND_59, 1, [](Diag_FTM& d) { d.FormatCDMA2000_FTMHeader(103); },
            {0x3B, 103, 0, 0, 0}},
        {"EVDO 117", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatEVDO_FTMHeader(117); },
            {0x4B, 0x0B, 8, 0, 117, 0, 47, 0, 0, 0}},
        {"Bluetooth", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatBT_FTMHeader(3, 12); },
            {0x4B, 0x0B, 4, 0, 3, 0, 12, 0, 0, 0}},
        {"PMIC", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatPMIC_FTMHeader(0x0203, 9); },
            {0x4B, 0x0B, 11, 0, 0x03, 0x02, 0, 0, 0, 0, 9}},
        {"audio", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatAudioFTMHeader(1, 2, 3); },
            {0x4B, 0x0B, 14, 0, 1, 0, 2, 0, 3, 0}},
        {"camera", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatCameraFTMHeader(1, 2, 3); },
            {0x4B, 0x0B, 15, 0, 1, 0, 2, 0, 3, 0}},
        {"RF common (1, 2, 3)", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatRF_CommonHeader(1, 2, 3); },
            {0x4B, 0x0B, 0x14, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
        {"subsystem", FTM_COMMAND_75, 1, [](Diag_FTM& d) { d.FormatSubsystemDiagHeader(19, 0x0102); },
            {0x4B, 19, 0x02, 0x01}},
        {"GSDI with data", FTM_COMMAND_75, 1, [&](Diag_FTM& d) { d.FormatGSDI_DiagHeader(0x01020304, 5, 6, 1, sim); },
            {128, 33, 72, 0, 4, 3, 2, 1, 5, 0, 0, 0, 6, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"GSDI with d = 0 sends zeros", FTM_COMMAND_75, 1,
            [&](Diag_FTM& d) { d.FormatGSDI_DiagHeader(0, 0, 0, 0, sim); },
            {128, 33, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // The same command object serves every row. Exact equality also proves that each formatter
    // resets the request length and does not append to the previous row's bytes.
    for (const HeaderCase& c : cases) {
        diag.SetCommandType(c.type);
        diag.SetSystemMode(static_cast<FTM_Mode_Id_Enum>(c.modeId));
        c.format(diag);
        EXPECT_EQ(request(diag), c.expected) << c.name;
    }
}

// A type-59 EVDO header is not built at all: the request keeps whatever an earlier formatter
// wrote.
TEST_F(DiagFtmTest, EvdoHeaderWithCommandType59LeavesThePacketAsItWas)
{
    // A subsystem header is formatted first so there is a known request to compare against.
    diag.FormatSubsystemDiagHeader(1, 2);
    const Bytes before = request(diag);
    diag.SetCommandType(FTM_COMMAND_59);
    diag.FormatEVDO_FTMHeader(113);
    EXPECT_EQ(request(diag), before);
}

// Up to eight characters are read and any further ones are ignored, so "123456789" gives
// 0x12345678. A character that is not a hex digit counts as a 0 digit and does not stop the scan:
// "12G4" gives 0x1204, and "0x10" reads as the digits 0, 0, 1, 0. Both the empty string and
// nullptr give 0.
TEST(DiagFtmStaticTest, ParseHexStringReadsEightCharactersAtMost)
{
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1A2b", 0x1A2B},
        {"ffffffff", 0xFFFFFFFF},
        {"123456789", 0x12345678},
        {"12G4", 0x1204},
        {"", 0},
        {"0x10", 0x0010},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(Diag_FTM::ParseHexString(text), value) << text;
    }
    EXPECT_EQ(Diag_FTM::ParseHexString(nullptr), 0u);
}

// On the server road the exchange succeeds only if the reply's first byte equals the expected
// code, 0x7B here. The fake's default answer echoes the request.
TEST_F(DiagFtmTest, ServerRoadSucceedsOnlyWhenTheReplyCodeMatches)
{
    unsigned char reply[64];
    const unsigned char loopback[] = {0x7B, 1, 2};
    // The size goes in as the reply buffer's capacity and comes back as the reply's length: 3 for
    // the echoed three-byte loopback.
    unsigned short size = sizeof reply;
    EXPECT_TRUE(diag.SendSync(sizeof loopback, loopback, &size, reply, 0x7B, 100, 0));
    EXPECT_EQ(size, 3);

    // A reply that starts with 0x13 fails, and the log gives both codes in decimal: 0x7B is 123
    // and 0x13 is 19.
    server.answer = [](const Bytes&) { return Bytes{0x13, 0x7B}; };
    size = sizeof reply;
    EXPECT_FALSE(diag.SendSync(sizeof loopback, loopback, &size, reply, 0x7B, 100, 0));
    EXPECT_TRUE(log.has(LOG_IO, "SEND SYNC Failed: expected 123 recreived 19"));

    server.answer = [](const Bytes&) { return Bytes{}; };
    size = sizeof reply;
    EXPECT_FALSE(diag.SendSync(sizeof loopback, loopback, &size, reply, 0x7B, 100, 0));

    server.answer = [](const Bytes&) { return std::nullopt; };
    size = sizeof reply;
    EXPECT_FALSE(diag.SendSync(sizeof loopback, loopback, &size, reply, 0x7B, 100, 0));
    // All four attempts reach the server, so none of the failures is decided before the request is
    // sent.
    EXPECT_EQ(server.requests.size(), 4u);
}

// A failed exchange through the server leaves the server's text as the
// reason, with the device and why it is gone when the server knows it gone,
// else the port it was meant for.
TEST_F(DiagFtmTest, AServerRoadFailureLeavesTheServersTextWithTheDevice)
{
    // The server's own text is the start of each expected failure reason.
    const std::string text = "VemoServerLink::sendSyncImpl - the phone did not answer";
    // When the server knows no gone device, the port is appended in parentheses. Otherwise the
    // server's gone-device text is appended after a space.
    const struct {
        const char* gone;
        std::string reason;
    } cases[] = {
        {"", text + " (COM5)"},
        {"COM5: the device is gone (COM5 is not in the serial device map: No such file or directory)",
            text + " COM5: the device is gone (COM5 is not in the serial device map: No such file or directory)"},
    };
    server.answer = [](const Bytes&) { return std::nullopt; };
    const unsigned char loopback[] = {0x7B, 1, 2};
    for (const auto& c : cases) {
        server.goneDevice = c.gone;
        // Clearing first ensures each case's reason comes from its own failed exchange and not
        // from the previous one.
        vemo::sarn::clearFailure();
        unsigned char reply[64];
        unsigned short size = sizeof reply;
        EXPECT_FALSE(diag.SendSync(sizeof loopback, loopback, &size, reply, 0x7B, 100, 0));
        EXPECT_EQ(vemo::sarn::lastFailure(), c.reason);
    }
}

// The programming code must reach the phone as sent: 0x41 followed by the six digit characters.
// Every captured log line must hide it, both as text and as a hex dump, leaving only asterisks
// after the command byte.
TEST_F(DiagFtmTest, ServiceProgrammingCodeIsMaskedOnTheServerRoadToo)
{
    // The verdict is read from the reply's second byte, so 0x41, 0x01 gives 1.
    server.answer = [](const Bytes&) { return Bytes{0x41, 0x01}; };
    const std::uint8_t code[] = {'9', '0', '2', '1', '0', '7'};
    std::uint8_t verdict = 0;
    ASSERT_TRUE(diag.DIAG_SPC_F(code, &verdict));
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(server.requests.back(), (Bytes{0x41, '9', '0', '2', '1', '0', '7'}));
    EXPECT_TRUE(log.has(LOG_IO, "SEND: 41 ** ** ** ** ** ** "));
    // The captured lines are read under the log capture's own mutex.
    std::lock_guard lock(log.mutex);
    for (const auto& [category, line] : log.lines) {
        EXPECT_EQ(line.find("902107"), std::string::npos) << line;
        EXPECT_EQ(line.find("39 30 32 31 30 37"), std::string::npos) << line;
    }
}

// The expected bytes fix the form the set-transmitter-on request takes when the command type is
// 59.
TEST_F(DiagFtmTest, CommandType59RequestCarriesItsLengthAndSkipsExtraReplyBytes)
{
    diag.SetCommandType(FTM_COMMAND_59);
    ASSERT_TRUE(diag.FTM_SET_TX_ON());
    EXPECT_EQ(server.requests.back(), (Bytes{0x3B, 0x77, 0x00, 0x02, 0x00, 0x02, 0x00}));

    // A reply longer than the request: reads start at the request's length.
    server.answer = [](const Bytes& r) {
        Bytes reply = r;
        reply.insert(reply.end(), {0xEE, 0xEE});
        return reply;
    };
    ASSERT_TRUE(diag.FTM_SET_TX_ON());
    // The first 16-bit read gives 2, not the appended 0xEE bytes. This shows where reads begin in
    // a reply longer than its request.
    std::uint16_t last = 0;
    ASSERT_TRUE(diag.Packet().Read16(last));
    EXPECT_EQ(last, 2);

    // Flipping one bit of byte 2 in the echo is enough to make the reply fail the header check.
    server.answer = [](const Bytes& r) {
        Bytes reply = r;
        reply[2] ^= 1;
        return reply;
    };
    EXPECT_FALSE(diag.FTM_SET_TX_ON());
}

// Each case pairs a changed echo with the send method that checks it. Changing the mode id (byte
// 2) or the subsystem (byte 1) fails the send. EVDO success follows the status byte at offset 6. A
// CDMA2000 reply holding only the command code is accepted.
TEST_F(DiagFtmTest, FactoryTestRepliesMustEchoTheirHeader)
{
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> reply;
        std::function<bool(Diag_FTM&)> send;
        bool expected;
    };
    const auto same = [](Bytes r) { return r; };
    // Cuts the echo to seven bytes and puts the given status in the last one, which SendEVDO reads
    // as its verdict.
    const auto evdoStatus = [](unsigned char status) {
        return [status](Bytes r) {
            r.resize(7);
            r[6] = status;
            return r;
        };
    };
    const Case cases[] = {
        {"75 echo", same,
            [](Diag_FTM& d) {
                d.FormatFTMHeader();
                return d.SendFtmCmd75();
            },
            true},
        {"75 other mode id",
            [](Bytes r) {
                r[2] = 9;
                return r;
            },
            [](Diag_FTM& d) {
                d.FormatFTMHeader();
                return d.SendFtmCmd75();
            },
            false},
        {"75 other subsystem",
            [](Bytes r) {
                r[1] = 12;
                return r;
            },
            [](Diag_FTM& d) {
                d.FormatFTMHeader();
                return d.SendFtmCmd();
            },
            false},
        {"EVDO status 0", evdoStatus(0),
            [](Diag_FTM& d) {
                d.FormatEVDO_FTMHeader(113);
                return d.SendEVDO();
            },
            true},
        {"EVDO status 1", evdoStatus(1),
            [](Diag_FTM& d) {
                d.FormatEVDO_FTMHeader(113);
                return d.SendEVDO();
            },
            false},
        {"CDMA2000 code only",
            [](Bytes r) {
                r.resize(1);
                return r;
            },
            [](Diag_FTM& d) {
                d.FormatCDMA2000_FTMHeader(100);
                return d.SendCDMA2000();
            },
            true},
    };
    for (const Case& c : cases) {
        // The answer captures the row by reference. That is sound here only because the send
        // finishes within the same loop iteration.
        server.answer = [&](const Bytes& r) { return c.reply(r); };
        EXPECT_EQ(c.send(diag), c.expected) << c.name;
    }
}

// Results per case: both requests answered gives true. A one-byte version reply fails the check
// even though the loopback would be echoed. With the version request unanswered, only an exact
// echo of the loopback passes; a reply of the right length with a different last byte fails, and
// so does a short one.
TEST_F(DiagFtmTest, ConnectionCheckFallsBackToTheLoopbackWhenTheVersionRequestFails)
{
    struct Case {
        const char* name;
        std::function<std::optional<Bytes>(const Bytes&)> answer;
        bool expected;
    };
    // Builds an answer that drops the version request (first byte 0). The loopback is then echoed,
    // or answered with the given bytes when those are not empty.
    const auto versionFails = [](Bytes loopbackReply) {
        return [loopbackReply](const Bytes& r) -> std::optional<Bytes> {
            if (r[0] == 0) {
                return std::nullopt;
            }
            return loopbackReply.empty() ? r : loopbackReply;
        };
    };
    const Case cases[] = {
        {"both answered",
            [](const Bytes& r) {
                return r[0] == 0 ? Bytes{0, 1, 2} : r;
            },
            true},
        {"version of one byte", [](const Bytes& r) { return r; }, false},
        {"loopback only", versionFails({}), true},
        {"loopback with other bytes", versionFails({0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 9, 9}), false},
        {"loopback too short", versionFails({0x7B, 0, 1, 2}), false},
        {"nothing", [](const Bytes&) { return std::nullopt; }, false},
    };
    for (const Case& c : cases) {
        server.answer = c.answer;
        EXPECT_EQ(diag.IsPhoneConnected(), c.expected) << c.name;
    }
    // The first request of the whole test is the loopback: 0x7B followed by the bytes 0 to 9.
    EXPECT_EQ(server.requests.front(), (Bytes{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The accepting phone takes a type-75 request only if its mode id (byte 2) matches, and a type-59
// request only if 59 is allowed. Anything else gets 0x13 followed by the command byte. Detection
// finds mode 1 when only mode 1 is accepted. After a failed detection the command type stays at
// the last form tried, which is 59.
TEST_F(DiagFtmTest, CommandTypeDetectionTriesBothFormsAndLeavesTheLastTry)
{
    const auto accepting = [](bool type75, bool type59, int modeId) {
        return [=](const Bytes& r) -> std::optional<Bytes> {
            const bool accepted = (r[0] == 75 && type75 && r[2] == modeId) || (r[0] == 59 && type59);
            return accepted ? r : Bytes{0x13, r[0]};
        };
    };
    server.answer = accepting(true, true, 0);
    EXPECT_EQ(diag.AutoDetectCommandType(), FTM_COMMAND_75);
    EXPECT_EQ(diag.GetSystemMode(), 0);
    // The detection request in type-75 form carries mode id 0 in bytes 2 and 3, and a 1 at byte 6.
    EXPECT_EQ(server.requests.back(), (Bytes{0x4B, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));

    server.answer = accepting(true, false, 1);
    EXPECT_EQ(diag.AutoDetectCommandType(), FTM_COMMAND_75);
    EXPECT_EQ(diag.GetSystemMode(), 1);

    server.answer = accepting(false, true, 0);
    EXPECT_EQ(diag.AutoDetectCommandType(), FTM_COMMAND_59);
    EXPECT_EQ(diag.GetCommandType(), FTM_COMMAND_59);
    // The same detection request in type-59 form: 0x3B, 0x77 and then its own fields.
    EXPECT_EQ(server.requests.back(), (Bytes{0x3B, 0x77, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));

    server.answer = accepting(false, false, 0);
    EXPECT_EQ(diag.AutoDetectCommandType(), FTM_COMMAND_TYPE_UNKNOWN);
    EXPECT_EQ(diag.GetCommandType(), FTM_COMMAND_59);
}

// Ids 0 to kTimeOutCount - 1 start at the default table's values. Setting id 3 takes effect, and
// its log line is written under the GetTimeOut name. Id 7 is refused with an error line.
// GetTimeOut(9) answers 9 and logs both its call and an invalid-id error.
TEST_F(DiagFtmTest, TimeOutTableKeepsIdsZeroToSix)
{
    for (int id = 0; id < Diag_FTM::kTimeOutCount; ++id) {
        EXPECT_EQ(diag.GetTimeOut(id), Diag_FTM::kDefaultTimeOuts[id]) << id;
    }
    EXPECT_TRUE(diag.ConfigureTimeOut(3, 55));
    EXPECT_EQ(diag.GetTimeOut(3), 55u);
    EXPECT_TRUE(log.has(LOG_RET, "SARN_GetTimeOut( eTimeOutId = 3, iNewValue_ms = 55)"));
    EXPECT_FALSE(diag.ConfigureTimeOut(7, 1));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_ConfigureTimeOut() -- Error, invalid ID."));
    EXPECT_EQ(diag.GetTimeOut(9), 9u);
    EXPECT_TRUE(log.has(LOG_FN, "SARN_GetTimeOut( eTimeOutId = 9 )"));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_GetTimeOut() -- Error, invalid ID."));
}

// Opening the port connects with the time-out of id 2 and registers the command object's listener
// with the server. A second open does not connect again. After a connect that throws, the open
// fails, and a later open can still succeed.
TEST_F(DiagFtmTest, ServerRoadConnectsWithTheConnectTimeOutAndHandsBackItsListener)
{
    ASSERT_TRUE(diag.ConfigureTimeOut(2, 321));
    EXPECT_TRUE(diag.OpenPort());
    EXPECT_EQ(server.connectTimeout, 321u);
    EXPECT_EQ(server.listener, &diag.Listener());
    EXPECT_TRUE(diag.OpenPort());
    EXPECT_EQ(server.connects, 1);
    EXPECT_TRUE(diag.ClosePort());
    EXPECT_TRUE(log.has(LOG_FN, "SARN_ClosePort()"));

    {
        FakeVemoServer other;
        other.throwOnConnect = true;
        // A second command object on another port and its own fake, so the refused connect does
        // not touch the fixture's server.
        Diag_FTM refused(&other, 6);
        EXPECT_FALSE(refused.OpenPort());
        other.throwOnConnect = false;
        EXPECT_TRUE(refused.OpenPort());
        ASSERT_NE(other.listener, nullptr);
    }

    // The connection outlives the command object; the listener must not.
    FakeVemoServer lasting;
    {
        Diag_FTM shortLived(&lasting, 7);
        ASSERT_TRUE(shortLived.OpenPort());
    }
    // Destroying the command object removes its listener exactly once, while the connection object
    // itself stays alive.
    EXPECT_EQ(lasting.listener, nullptr);
    EXPECT_EQ(lasting.listenersRemoved, 1);
}

// Once the server road is open, each operation on the serial line itself is refused, and some of
// them log why. Adding an event listener is refused as well. Disconnecting and waiting for
// reconnection succeeds by connecting through the server again, which brings its connect count to
// 2.
TEST_F(DiagFtmTest, DirectRoadOperationsRefuseInServerMode)
{
    ASSERT_TRUE(diag.OpenPort());
    const unsigned char bytes[] = {0x7B};
    EXPECT_FALSE(diag.SetDTR_State(true));
    EXPECT_FALSE(diag.SetRTS_State(false));
    EXPECT_FALSE(diag.FlushRxBuffer());
    EXPECT_FALSE(diag.SetStartFlag(true));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_SetStartFlag() : FAIL in VEMO mode"));
    EXPECT_FALSE(diag.SendASync(1, bytes, 100, false));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_SendASync() : FAIL in VEMO mode"));
    EXPECT_TRUE(log.has(LOG_FN, "SARN_SetDTR_State(bSetDTR_High=1)"));
    EXPECT_FALSE(diag.AddEventListener(&diag.Listener(), nullptr));
    EXPECT_TRUE(diag.DisconnectAndWaitForReconnection(3));
    EXPECT_EQ(server.connects, 2);
}

// Both queue calls fail on an empty queue, and the size call still writes 0 into its output.
// Responses come out in the order they were pushed, and each one taken is dumped to the log.
// Clearing the queue makes the size call fail again.
TEST_F(DiagFtmTest, CommandResponseQueueHandsOutRepliesNobodyWaitedFor)
{
    std::uint32_t count = 99;
    EXPECT_FALSE(diag.DIAG_GetCommandResponseQueueSize(&count));
    EXPECT_EQ(count, 0u);
    unsigned char bytes[Diag_FTM::kMaxResponseLength];
    unsigned short length = 0;
    EXPECT_FALSE(diag.DIAG_GetNextCommandResponse(&length, bytes, 10));

    const unsigned char first[] = {0x7B, 1, 2, 3};
    const unsigned char second[] = {0x00, 9};
    diag.SyncQueue().push(first, sizeof first);
    diag.SyncQueue().push(second, sizeof second);
    EXPECT_TRUE(diag.DIAG_GetCommandResponseQueueSize(&count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(diag.DIAG_GetNextCommandResponse(&length, bytes, 10));
    EXPECT_EQ(Bytes(bytes, bytes + length), Bytes(first, first + sizeof first));
    EXPECT_TRUE(log.has(LOG_RET, "SYNC_RESPONSE DATA: 7B 01 02 03 "));
    EXPECT_TRUE(diag.DIAG_ClearCommandResponseQueue());
    EXPECT_FALSE(diag.DIAG_GetCommandResponseQueueSize(&count));
}

// Each test gets a fresh folder from mkdtemp, and the folder is removed afterwards.
class PlaybackTest : public DiagFtmTest {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-playback-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Always writes the same file name, so a second call replaces the first session.
    std::string write(const std::string& text)
    {
        const std::string path = (folder / "session.txt").string();
        std::ofstream(path) << text;
        return path;
    }
    // Sends the one-byte loopback with a 10 ms time-out and returns the reply bytes. In playback
    // mode the send succeeds even when no recorded reply is left, in which case the reply is
    // empty.
    Bytes exchange()
    {
        const unsigned char ping[] = {0x7B};
        unsigned char reply[64];
        unsigned short size = sizeof reply;
        EXPECT_TRUE(diag.SendSync(1, ping, &size, reply, 0x7B, 10, 0));
        return Bytes(reply, reply + size);
    }
    std::filesystem::path folder;
};

TEST_F(PlaybackTest, RecordedRepliesAnswerRequestsInOrder)
{
    const std::string path = write("123456789\t,LOG_IO,SEND (1 bytes):7B \n"
                                   "abcdefghijklmnopqrSYNC REC--listener--(5 bytes): 0A 0B 0C 11 22 \n"
                                   "12345\t,LOG_IO,SYNC REC--listener--(5 bytes): 7B 7B 7B 11 22 \n"
                                   "123456789\t,LOG_IO,SYNC REC--listener--(4 bytes): 0B 0C 11 22 \r\n"
                                   "123456789\t,LOG_IO,SYNC REC--listener--(2 bytes): 11 22 \n"
                                   "123456789\t,LOG_IO,SYNC REC--listener--(1 bytes): 11 \n");
    // With the second argument false, the last two bytes of each record are dropped: every record
    // ends in 11 22, and none of the results contains them. Records left with nothing after that
    // are skipped.
    ASSERT_TRUE(diag.StartLogFilePlaybackMode(path.c_str(), false));
    EXPECT_TRUE(diag.IsPlaybackMode());
    // The second to fourth lines (the library's own lines are read whatever
    // the width of their time stamp); the others are no receive lines, or
    // would come out empty.
    EXPECT_EQ(exchange(), (Bytes{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(exchange(), (Bytes{0x7B, 0x7B, 0x7B}));
    EXPECT_EQ(exchange(), (Bytes{0x0B, 0x0C}));
    EXPECT_EQ(exchange(), Bytes{});
    EXPECT_TRUE(log.has(LOG_FN, "SARN_SendSync(iRequestSize=1, iTimeout=10)--simulation mode"));
    // Playback answers from the file alone; nothing reaches the server.
    EXPECT_TRUE(server.requests.empty());

    EXPECT_TRUE(diag.StopLogFilePlaybackMode());
    EXPECT_FALSE(diag.IsPlaybackMode());
}

TEST_F(PlaybackTest, CrcFreeRecordsKeepTheirLastBytesAndOversizedLinesAreSkipped)
{
    // A record that claims 4099 bytes and lists 4099 of them is skipped whole.
    std::string huge = "123456789\t,LOG_IO,SYNC REC--listener--(4099 bytes): ";
    for (int i = 0; i < 4099; ++i) {
        huge += "7B ";
    }
    // A line longer than any the library writes is skipped, however long.
    std::string endless = "123456789\t,LOG_IO,SYNC REC--listener--(3 bytes): 7B 11 22 ";
    endless.append(200000, ' ');
    // Only the ASYNC REC line is left to answer, and with the second argument true all three of
    // its bytes come back.
    const std::string path = write(huge + "\n" + endless + "\n123456789\t,LOG_IO,ASYNC REC (3 bytes): 7B 11 22 \n");
    ASSERT_TRUE(diag.StartLogFilePlaybackMode(path.c_str(), true));
    EXPECT_EQ(exchange(), (Bytes{0x7B, 0x11, 0x22}));
}

// Digits of either case read as hexadecimal; "g" and "G" read as 16 and any
// other character as 0, as recorded sessions have always been read.
TEST_F(PlaybackTest, RecordedDigitsReadAsTheLibraryHasAlwaysReadThem)
{
    // Traced: "1g" is 1·16 + 16 = 0x20. "G1" is 16·16 + 1 = 257, of which the byte keeps 0x01.
    // "zz" and "0x" give 0. Nine recorded bytes minus the dropped 11 22 leave seven.
    const std::string path = write("123456789\t,LOG_IO,SYNC REC--listener--(9 bytes): 7B aF Fa 1g G1 zz 0x 11 22 \n");
    ASSERT_TRUE(diag.StartLogFilePlaybackMode(path.c_str(), false));
    EXPECT_EQ(exchange(), (Bytes{0x7B, 0xAF, 0xFA, 0x20, 0x01, 0x00, 0x00}));
}

// A file that cannot be opened fails with a logged reason, and a null path fails too. An empty
// file is accepted, but every exchange then returns nothing. Opening the port ends playback.
TEST_F(PlaybackTest, MissingFileFailsAndOpeningThePortEndsPlayback)
{
    EXPECT_FALSE(diag.StartLogFilePlaybackMode((folder / "none.txt").c_str(), false));
    EXPECT_TRUE(log.has(LOG_RET, "SARN_StartLogFilePlaybackMode() - Could not open file."));
    EXPECT_FALSE(diag.StartLogFilePlaybackMode(nullptr, false));

    ASSERT_TRUE(diag.StartLogFilePlaybackMode(write("").c_str(), false));
    EXPECT_EQ(exchange(), Bytes{});
    ASSERT_TRUE(diag.OpenPort());
    EXPECT_FALSE(diag.IsPlaybackMode());
}

// On the server road the request and reply dumps mask a secret item's data
// too; another item's stays readable.
TEST_F(DiagFtmTest, TheServerRoadMasksSecretItemsInItsDumps)
{
    // Echoes the request and adds two zero bytes, which the write reads as its status.
    server.answer = [](const Bytes& request) {
        Bytes reply = request;
        reply.push_back(0);
        reply.push_back(0);
        return reply;
    };
    const std::uint8_t code[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58};
    std::uint16_t status = 0xEEEE;
    // Item 85 (0x55) is secret and item 71 (0x47) is not, so their dumps of the same six bytes
    // differ. The 33- and 32-character prefixes cover the label, the command byte 0x27, the
    // two-byte item number and the six data bytes.
    ASSERT_TRUE(diag.DIAG_NV_WRITE_F(85, code, sizeof code, &status));
    ASSERT_TRUE(diag.DIAG_NV_WRITE_F(71, code, sizeof code, &status));
    const auto sent = log.starting(LOG_IO, "SEND: ");
    const auto received = log.starting(LOG_IO, "REC: ");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 33), "SEND: 27 55 00 ** ** ** ** ** ** ");
    EXPECT_EQ(received[0].substr(0, 32), "REC: 27 55 00 ** ** ** ** ** ** ");
    EXPECT_EQ(sent[1].substr(0, 33), "SEND: 27 47 00 31 41 59 26 53 58 ");
}

} // namespace
