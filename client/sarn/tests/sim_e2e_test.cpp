// The SIM (GSDI) requests and the display capture through the flat C
// interface against the simulated phone: the request bytes against an
// independent decoding in Python (struct, sim_oracle.py), the delayed
// responses and their faults, the keys and data that never reach the text
// log, and a captured picture checked with Python's hashlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "client/sarn/tests/oracle_run.h"
#include "client/sarn/tests/phone_fixture.h"
#include "platform/tick.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes)
{
    return vemo::sarn::test::hexText(bytes, true);
}

// Runs the oracle with `input` on its standard input; its output lines.
std::vector<std::string> oracle(const std::string& mode, const std::string& input)
{
    return vemo::sarn::test::runOracle(SIM_ORACLE, mode, input);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The hex dump text of every three consecutive bytes of `secret`, as a log
// would show them, plain and as stuffed on the line.
std::vector<std::string> dumpWindows(const Bytes& secret)
{
    std::vector<std::string> windows;
    // Upper-case hex pairs separated by single spaces: each byte writes three characters plus the
    // terminator into the four-char buffer, then the trailing space is dropped, so {5A, C3, 96}
    // gives "5A C3 96". It needs at least one byte, and every caller passes three.
    auto dump = [](const Bytes& bytes) {
        std::string text;
        char digits[4];
        for (const std::uint8_t byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02X ", byte);
            text += digits;
        }
        text.pop_back();
        return text;
    };
    // Stuffs the secret as on the line: 0x7E and 0x7D each become 0x7D followed by the byte XOR
    // 0x20. The root key's 7E and 7D turn into 7D 5E and 7D 5D, so its 8 bytes grow to 10.
    Bytes stuffed;
    for (const std::uint8_t byte : secret) {
        if (byte == 0x7E || byte == 0x7D) {
            stuffed.push_back(0x7D);
            stuffed.push_back(static_cast<std::uint8_t>(byte ^ 0x20));
        } else {
            stuffed.push_back(byte);
        }
    }
    // The const_cast only adds const, so both pointers have one type and the braced list can be
    // iterated.
    for (const Bytes* form : {&secret, const_cast<const Bytes*>(&stuffed)}) {
        // Every start i with three bytes left is taken, and a form shorter than three yields no
        // window. The root key gives 6 plain and 8 stuffed windows, the secure data 8 and 10.
        for (std::size_t i = 0; i + 3 <= form->size(); ++i) {
            windows.push_back(dump(Bytes(form->begin() + i, form->begin() + i + 3)));
        }
    }
    return windows;
}

// Sixteen bytes, none of which the line stuffs; the log test expects them in the clear.
const Bytes kAppId = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// Secrets with bytes the line stuffs.
const Bytes kRootKey = {0x5A, 0xC3, 0x96, 0x7E, 0x11, 0x7D, 0x22, 0xE1};
// Two 0x7E in a row, so the stuffed form holds 7D 5E 7D 5E.
const Bytes kSecureData = {0x3C, 0x99, 0x7E, 0x7E, 0x42, 0xB7, 0x0D, 0xF0, 0x6B, 0x81};

// Starts the simulated phone for SIM requests and holds the application id and status outputs that
// every call shares; tests change the card between calls through sim().
class SimTest : public PhoneFixture {
protected:
    // The simulated phone holds each delayed response back for 10 ms, so every request exercises
    // the library's wait for it without slowing the tests.
    void startSim()
    {
        start([](vemo::sim::PhoneConfig& config) { config.delayedResponseTime = 10ms; });
        ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 2000));
    }
    // Applies `change` to the simulated SIM card inside withPhone, the same access the tests use
    // to read the card's state back.
    template <typename Change> void sim(Change change)
    {
        withPhone([&](vemo::sim::PhoneState& state) { change(state.sim); });
    }
    Bytes appId = kAppId;
    // Both statuses start at 0xEEEE so an assertion can tell a status the call wrote from one it
    // left alone; tests reset them to 0xEEEE before the calls where this matters.
    std::uint32_t commandStatus = 0xEEEE;
    std::uint32_t gsdiStatus = 0xEEEE;
};

TEST_F(SimTest, EveryRequestGoesOutWithItsLayout)
{
    startSim();
    Bytes key = kRootKey;
    Bytes data = kSecureData;
    std::uint32_t length = 0;
    Bytes buffer(SARN_GSDI_MAX_DATA_SIZE);
    // Discards whatever was sent before, so the list taken below holds only the eight calls that
    // follow.
    takeRequests();
    ASSERT_TRUE(
        SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 16, appId.data(), 8, key.data(), &commandStatus, &gsdiStatus));
    // A zero-length key with a null pointer; the oracle's matching line marks the absent key with
    // -.
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 2, 0, appId.data(), 0, nullptr, &commandStatus, &gsdiStatus));
    // A null application id with its length still 4, which the oracle line also writes as -.
    ASSERT_TRUE(
        SARN_GSDIDIAG_SIM_SECURE_STORE_CMD(handle, 1, 4, nullptr, 10, data.data(), &commandStatus, &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 3, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_SIM_SECURE_READ_CMD(handle, 1, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 255, 16, appId.data(), &commandStatus, &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD(handle, 1, 16, appId.data(), &commandStatus, &gsdiStatus));
    ASSERT_TRUE(SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD(handle, 7, 1, 2, 3, 4, "/shot.bmp"));

    const std::string id = hex(kAppId);
    // One oracle line per call, in the order sent. The fields after the first number come from the
    // call's own arguments, and the oracle builds the request bytes on its own.
    const std::vector<std::string> expected = oracle("requests",
        "gsdi 88 1 16 " + id + " " + hex(kRootKey) + "\n" //
            + "gsdi 88 2 0 " + id + " -\n" //
            + "gsdi 87 1 4 - " + hex(kSecureData) + "\n" //
            + "gsdi 89 3 16 " + id + "\n" //
            + "gsdi 90 1 16 " + id + "\n" //
            + "gsdi 86 255 16 " + id + "\n" //
            + "gsdi 97 1 16 " + id + "\n" //
            + "capture 7 1 2 3 4 /shot.bmp\n");
    std::vector<std::string> sent;
    for (const Bytes& request : takeRequests()) {
        sent.push_back(hex(request));
    }
    EXPECT_EQ(sent, expected);
    // The key and the data stay in no request buffer after their request.
    const CommandPacket& packet = diag->Packet();
    // The whole buffer capacity is copied, not just the last request's length, so a key left
    // behind a later, shorter request would still be found.
    const Bytes request(packet.Request(), packet.Request() + CommandPacket::kCapacity);
    for (const Bytes* secret : {&kRootKey, &kSecureData}) {
        EXPECT_EQ(std::search(request.begin(), request.end(), secret->begin(), secret->end()), request.end());
    }
}

TEST_F(SimTest, KeysAndDataGoToTheSimAndComeBack)
{
    startSim();
    Bytes key = kRootKey;
    Bytes data = kSecureData;
    // Lengths are taken from the vectors: 8 key bytes here and 10 data bytes below.
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 16, appId.data(), static_cast<std::uint32_t>(key.size()),
        key.data(), &commandStatus, &gsdiStatus));
    EXPECT_EQ(commandStatus, 0u);
    EXPECT_EQ(gsdiStatus, 0u);
    ASSERT_TRUE(SARN_GSDIDIAG_SIM_SECURE_STORE_CMD(handle, 1, 16, appId.data(), static_cast<std::uint32_t>(data.size()),
        data.data(), &commandStatus, &gsdiStatus));
    // withPhone hands back the lambda's result, so the card's stored bytes are compared directly.
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) { return state.sim.rootKey; }), kRootKey);
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) { return state.sim.secureData; }), kSecureData);

    // The 0xEE filler shows where the read stopped: the byte right after the 8 key bytes must
    // still be 0xEE.
    Bytes buffer(SARN_GSDI_MAX_DATA_SIZE, 0xEE);
    std::uint32_t length = 0;
    gsdiStatus = 0xEEEE;
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    EXPECT_EQ(gsdiStatus, 0u);
    ASSERT_EQ(length, kRootKey.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), kRootKey);
    EXPECT_EQ(buffer[length], 0xEE);
    ASSERT_TRUE(SARN_GSDIDIAG_SIM_SECURE_READ_CMD(handle, 1, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    ASSERT_EQ(length, kSecureData.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), kSecureData);

    // A key of length 0 sends the length only; the SIM then holds none.
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 0, nullptr, 0, nullptr, &commandStatus, &gsdiStatus));
    ASSERT_TRUE(
        SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
    EXPECT_EQ(length, 0u);

    gsdiStatus = 0xEEEE;
    ASSERT_TRUE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_EQ(gsdiStatus, 0u);
    // A nonzero GSDI status from the card does not fail activation: the call returns true, passes
    // 9 through, and the card is active anyway.
    sim([](vemo::sim::SimCard& card) { card.gsdiStatus = 9; });
    ASSERT_TRUE(SARN_GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_EQ(gsdiStatus, 9u);
    EXPECT_TRUE(withPhone([](vemo::sim::PhoneState& state) { return state.sim.onChipActive; }));

    // Called for its effect, so the counts below see only the lines of the next request, each
    // exactly once.
    logLines();
    ASSERT_TRUE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    for (const char* line : {"SARN_GSDI_SendAndWait()--send successful",
             "SARN_GSDI_SendAndWait()-delayed response detected", "SARN_GSDI_SendAndWait()--delayed response match"}) {
        EXPECT_EQ(logLines().starting(LOG_RET, line).size(), 1u) << line;
    }
    EXPECT_EQ(logLines().starting(LOG_FN, "SARN_GSDI_SendAndWait() - enter").size(), 1u);
    EXPECT_EQ(logLines().starting(LOG_FN, "SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD()").size(), 1u);
}

TEST_F(SimTest, AReadWithAGsdiStatusOrAnImpossibleLengthFailsWithTheBufferUntouched)
{
    startSim();
    sim([](vemo::sim::SimCard& card) {
        card.rootKey = kRootKey;
        card.secureData = kSecureData;
    });
    using Read = SarnBool (*)(SarnContextHandle, uint8_t, uint8_t, uint8_t*, uint32_t*, uint8_t*, uint32_t*, uint32_t*);
    const struct {
        const char* name;
        Read read;
    } reads[] = {{"root key", SARN_GSDIDIAG_ROOT_KEY_READ_CMD}, {"secure data", SARN_GSDIDIAG_SIM_SECURE_READ_CMD}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        Bytes buffer(SARN_GSDI_MAX_DATA_SIZE, 0xEE);
        // 0xDDDD marks the length as unwritten; together with the buffer's 0xEE fill, it shows
        // that a failed read hands out no data.
        std::uint32_t length = 0xDDDD;
        // A nonzero GSDI status fails the read, yet both statuses are still handed out.
        sim([](vemo::sim::SimCard& card) { card.gsdiStatus = 3; });
        EXPECT_FALSE(read.read(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
        EXPECT_EQ(gsdiStatus, 3u);
        EXPECT_EQ(commandStatus, 0u);
        // A data length beyond the response's bytes.
        sim([](vemo::sim::SimCard& card) {
            card.gsdiStatus = 0;
            // The card claims one byte more than it sends. The read is refused with the length and
            // buffer untouched, while GSDI status 0 is still written.
            card.lengthExcess = 1;
        });
        EXPECT_FALSE(read.read(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
        EXPECT_EQ(gsdiStatus, 0u);
        EXPECT_EQ(length, 0xDDDDu);
        EXPECT_EQ(buffer, Bytes(SARN_GSDI_MAX_DATA_SIZE, 0xEE));
        // Cleared so the next read function starts with a faithful card.
        sim([](vemo::sim::SimCard& card) { card.lengthExcess = 0; });
    }
    // A buffer smaller than the key (the C++ member takes its capacity).
    Bytes small(7, 0xEE);
    std::uint32_t length = 0xDDDD;
    // Seven bytes of room for the 8-byte key fails, while exactly 8 bytes is enough, as the call
    // below shows.
    EXPECT_FALSE(diag->GSDIDIAG_ROOT_KEY_READ_CMD(1, 0, nullptr, &length, small.data(), small.size(), &commandStatus,
        &gsdiStatus));
    EXPECT_EQ(small, Bytes(7, 0xEE));
    EXPECT_EQ(length, 0xDDDDu);
    Bytes exact(8, 0xEE);
    EXPECT_TRUE(diag->GSDIDIAG_ROOT_KEY_READ_CMD(1, 0, nullptr, &length, exact.data(), exact.size(), &commandStatus,
        &gsdiStatus));
    EXPECT_EQ(exact, kRootKey);
}

TEST_F(SimTest, TheWaitTakesOnlyAResponseCountedOneAndEndsAtItsTimeOut)
{
    startSim();
    // A 300 ms delayed wait keeps the missing-response case below short.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SIM_DELAYED, 300));
    sim([](vemo::sim::SimCard& card) { card.rootKey = kRootKey; });
    Bytes buffer(SARN_GSDI_MAX_DATA_SIZE, 0xEE);
    std::uint32_t length = 0;

    // A response counted 2 first is dropped and the wait goes on.
    sim([](vemo::sim::SimCard& card) { card.countTwoFirst = true; });
    // Clears the log count. The read must log two detections, the dropped response counted 2 and
    // the accepted one, and a single match.
    logLines();
    EXPECT_TRUE(
        SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
    EXPECT_EQ(logLines().starting(LOG_RET, "SARN_GSDI_SendAndWait()-delayed response detected").size(), 2u);
    EXPECT_EQ(logLines().starting(LOG_RET, "SARN_GSDI_SendAndWait()--delayed response match").size(), 1u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), kRootKey);

    // An immediate reply without a response id fails without waiting; the
    // command status is handed out all the same.
    sim([](vemo::sim::SimCard& card) {
        card.countTwoFirst = false;
        card.zeroResponseId = true;
    });
    // A 60 s delayed time-out: finishing under 5 s shows the call did not wait for a delayed
    // response at all.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SIM_DELAYED, 60000));
    commandStatus = 0xEEEE;
    gsdiStatus = 0xEEEE;
    const vemo::platform::Stopwatch refused;
    EXPECT_FALSE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_LT(refused.elapsed(), 5000ms);
    EXPECT_EQ(commandStatus, 0u);
    // The GSDI status stays at 0xEEEE because no delayed response was taken; only the command
    // status from the immediate reply is written.
    EXPECT_EQ(gsdiStatus, 0xEEEEu);

    // No delayed response: false once time-out id 4 passed, only the
    // command status set.
    sim([](vemo::sim::SimCard& card) {
        card.zeroResponseId = false;
        card.missingResponse = true;
    });
    // Back to 300 ms, so the wait lasts at least that long and far less than 5 s.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SIM_DELAYED, 300));
    commandStatus = 0xEEEE;
    const vemo::platform::Stopwatch waiting;
    EXPECT_FALSE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_GE(waiting.elapsed(), 300ms);
    EXPECT_LT(waiting.elapsed(), 5000ms);
    EXPECT_EQ(commandStatus, 0u);
    EXPECT_EQ(gsdiStatus, 0xEEEEu);
}

// Replies the phone should not give: each fails the request, outputs as the
// Part's failure rule says.
TEST_F(SimTest, ShortAndMalformedRepliesFailTheRequest)
{
    startSim();
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SIM_DELAYED, 300));
    const Bytes header{0x80, 0x21, 0x48, 0x00};
    // An immediate reply of 12 bytes; the 11-byte copy below fails, so all 12 are needed.
    const Bytes immediate = {0x80, 0x21, 0x48, 0x00, 0, 0, 0, 0, 1, 0, 0, 0};
    auto delayed = [&](std::size_t size) {
        // A delayed response is this 12-byte head padded with zeros to `size`. It needs 24 bytes
        // for the GSDI status and 28 for the data length, so 23 and 27 each fall one short.
        Bytes response = {0x80, 0x21, 0x48, 0x00, 0, 0, 0, 0, 1, 0, 1, 0};
        response.resize(size, 0);
        return response;
    };
    Bytes buffer(SARN_GSDI_MAX_DATA_SIZE, 0xEE);
    std::uint32_t length = 0xDDDD;
    // A delayed response too short for the GSDI status.
    script(header, {immediate, delayed(23)});
    EXPECT_FALSE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    // One too short for the data length.
    gsdiStatus = 0xEEEE;
    script(header, {immediate, delayed(27)});
    EXPECT_FALSE(
        SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
    EXPECT_EQ(gsdiStatus, 0u);
    // A length far beyond the packet.
    Bytes lying = delayed(30);
    // The little-endian length in bytes 24 to 27 becomes FF 00 00 7F, that is 0x7F0000FF, far past
    // the 30 bytes present; the length and buffer stay as they were.
    lying[24] = 0xFF;
    lying[27] = 0x7F;
    script(header, {immediate, lying});
    EXPECT_FALSE(
        SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 0, nullptr, &length, buffer.data(), &commandStatus, &gsdiStatus));
    EXPECT_EQ(length, 0xDDDDu);
    EXPECT_EQ(buffer, Bytes(SARN_GSDI_MAX_DATA_SIZE, 0xEE));
    // An immediate reply too short for its header.
    commandStatus = 0xEEEE;
    // Eleven bytes, one short of the 12-byte immediate reply, so the command status is not
    // written.
    script(header, {Bytes(immediate.begin(), immediate.begin() + 11)});
    EXPECT_FALSE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_EQ(commandStatus, 0xEEEEu);
    // An activation reply too short for the GSDI status.
    gsdiStatus = 0xEEEE;
    // The activation's only reply is 23 bytes, too short for its GSDI status, which stays 0xEEEE.
    script(header, {delayed(23)});
    EXPECT_FALSE(SARN_GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD(handle, 1, 0, nullptr, &commandStatus, &gsdiStatus));
    EXPECT_EQ(gsdiStatus, 0xEEEEu);
    // A key the request cannot carry is refused before anything is sent.
    takeRequests();
    // 4062 key bytes do not fit a request, so the call fails before sending.
    Bytes huge(4062, 1);
    EXPECT_FALSE(SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 0, nullptr, static_cast<std::uint32_t>(huge.size()),
        huge.data(), &commandStatus, &gsdiStatus));
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_FALSE(SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 0, nullptr, 4, nullptr, &commandStatus, &gsdiStatus));
    // A null command status pointer is refused too, and none of these three calls sends a request.
    EXPECT_FALSE(SARN_GSDIDIAG_SECURE_DEVICE_INFO_CMD(handle, 1, 0, nullptr, nullptr, &gsdiStatus));
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(SimTest, KeysAndDataReachNoLineOfTheTextLogWhileTheirLengthsDo)
{
    startSim();
    const std::filesystem::path file = root_ / "BREK_Log.txt";
    ASSERT_TRUE(SARN_StartLogging(handle, file.c_str()));
    Bytes key = kRootKey;
    Bytes data = kSecureData;
    Bytes buffer(SARN_GSDI_MAX_DATA_SIZE);
    std::uint32_t length = 0;
    ASSERT_TRUE(
        SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD(handle, 1, 16, appId.data(), 8, key.data(), &commandStatus, &gsdiStatus));
    ASSERT_TRUE(
        SARN_GSDIDIAG_SIM_SECURE_STORE_CMD(handle, 1, 16, appId.data(), 10, data.data(), &commandStatus, &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_ROOT_KEY_READ_CMD(handle, 1, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    ASSERT_TRUE(SARN_GSDIDIAG_SIM_SECURE_READ_CMD(handle, 1, 16, appId.data(), &length, buffer.data(), &commandStatus,
        &gsdiStatus));
    ASSERT_TRUE(SARN_StopLogging(handle));

    const std::string log = readFile(file);
    // The default mask dumps the requests and the responses.
    EXPECT_NE(log.find("SARN_GSDIDIAG_ROOT_KEY_WRITE_CMD( iRootKeyLen = 8)"), std::string::npos) << log;
    // Write requests log the little-endian length, 8 or 10, in the clear and mask every key or
    // data byte with **.
    EXPECT_NE(log.find("08 00 00 00 ** ** ** ** ** ** ** **"), std::string::npos) << log;
    EXPECT_NE(log.find("0A 00 00 00 ** ** ** ** ** ** ** ** ** **"), std::string::npos) << log;
    // The delayed responses: GSDI status and data length, then the data.
    EXPECT_NE(log.find("00 00 00 00 08 00 00 00 ** ** ** ** ** ** ** **"), std::string::npos) << log;
    EXPECT_NE(log.find("00 00 00 00 0A 00 00 00 ** ** ** ** ** ** ** ** ** **"), std::string::npos) << log;
    EXPECT_NE(log.find("A0 A1 A2 A3"), std::string::npos) << log; // the application id is no secret
    // No three consecutive secret bytes may appear in the dump, plain or stuffed, so a partial
    // leak or one split by stuffing is still caught.
    for (const Bytes* secret : {&kRootKey, &kSecureData}) {
        for (const std::string& window : dumpWindows(*secret)) {
            EXPECT_EQ(log.find(window), std::string::npos) << window << " in\n" << log;
        }
    }
}

TEST_F(SimTest, ACapturedRegionIsThePhonesPictureByHashlib)
{
    startSim();
    // The capture waits for its delayed response under this subsystem time-out, set to 300 ms.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SUBSYSTEM_DELAYED, 300));
    logLines();
    // 17 pixels a row: each row padded to four bytes.
    ASSERT_TRUE(SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD(handle, 0, 10, 20, 30, 17, "/shot.bmp"));
    EXPECT_EQ(logLines().starting(LOG_FN, "SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD( ) -- NOT IMPLEMENTED!!!").size(), 1u);
    EXPECT_EQ(logLines()
                  .starting(LOG_FN,
                      "SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD( iDisplayID = 0, iStartingRow = 10, iStartingCol = 20, "
                      "iHeight = 30, iWidth = 17, sFileName = /shot.bmp)")
                  .size(),
        1u);
    const std::filesystem::path local = root_ / "shot.bmp";
    ASSERT_TRUE(SARN_EfsRead(handle, "/shot.bmp", local.c_str()));
    const std::string picture = readFile(local);
    // The oracle hashes the fetched file and, separately, builds the expected picture for row 10,
    // column 20, 30 rows and 17 columns; the two single-line outputs must match.
    const std::vector<std::string> sums = oracle("sha256", hex(Bytes(picture.begin(), picture.end())) + "\n");
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums, oracle("bmp", "10 20 30 17\n"));
    // A 54-byte header plus 30 rows of 17 three-byte pixels, 51 bytes padded to 52: 54 + 1560 =
    // 1614 bytes.
    EXPECT_EQ(picture.size(), 54u + 30u * 52u);

    // A region past the display's edge: the phone's status fails it.
    EXPECT_FALSE(SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD(handle, 0, 300, 0, 21, 1, "/edge.bmp"));
    EXPECT_FALSE(SARN_HS_DISPLAY_CAPTURE_DELAYED_CMD(handle, 0, 0, 0, 1, 1, nullptr));
    // Only the first capture reached the display's count.
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) { return state.display.captures; }), 1u);
}

} // namespace
