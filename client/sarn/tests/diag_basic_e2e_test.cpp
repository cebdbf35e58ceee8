// The basic diagnostic requests through the flat C interface against the
// simulated phone: the bytes of every request as the phone received them,
// what each function makes of the phone's replies (also of short, long and
// malformed ones), the delayed-response exchange, the download protocol's
// hello on the direct road, and a service programming code that never
// reaches the text log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "client/sarn/tests/phone_fixture.h"
#include "platform/tick.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAddress = 0x12345678;

// Joins the parts in the order given, so expected requests and scripted replies can be written
// field by field.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Copies the characters only and adds no terminating zero, so text("123") is three bytes.
Bytes text(const std::string& value)
{
    return Bytes(value.begin(), value.end());
}

// One row of the request-layout table. The name labels failures, call issues exactly one request
// on the handle, and expected is the whole request as the phone received it.
struct RequestCase {
    const char* name;
    std::function<SarnBool(SarnContextHandle)> call;
    Bytes expected;
};

// Adds nothing to PhoneFixture; every test below uses the fixture's handle, helpers and simulated
// phone directly.
class DiagBasicTest : public PhoneFixture { };

TEST_F(DiagBasicTest, EveryRequestGoesOutWithItsLayout)
{
    // The phone is configured before it starts, so the setting is in force for every case in the
    // table below.
    start([](vemo::sim::PhoneConfig& config) { config.ftmType59 = true; });
    const Bytes address{0x78, 0x56, 0x34, 0x12};
    // The cases share one handle and run in order, so any state a case changes on the handle must
    // be restored before the next case runs.
    const RequestCase cases[] = {
        {"version",
            [](SarnContextHandle h) {
                // Every output pointer is null, yet the request is still the single command byte,
                // so the request's layout does not depend on which outputs the caller wants.
                return SARN_DIAG_VERNO_F(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
            },
            {0x00}},
        {"8-bit peek of 10 asks for 4",
            [](SarnContextHandle h) {
                std::uint8_t data[10] = {};
                // Ten items are asked for, but the count on the wire is 4, as two little-endian
                // bytes, followed by four zero bytes.
                return SARN_DIAG_MEMORY_PEEK_F_8bit(h, kAddress, 10, data);
            },
            concat({{0x02}, address, {4, 0}, {0, 0, 0, 0}})},
        {"16-bit peek of 5 asks for 2",
            [](SarnContextHandle h) {
                std::uint16_t data[5] = {};
                // Five items are asked for and the count goes out as 2; the four zero bytes after
                // it match the 8-bit case.
                return SARN_DIAG_MEMORY_PEEK_F_16bit(h, kAddress, 5, data);
            },
            concat({{0x03}, address, {2, 0}, {0, 0, 0, 0}})},
        {"32-bit peek of 5 asks for 2",
            [](SarnContextHandle h) {
                std::uint32_t data[5] = {};
                // Here the count is also 2, but eight zero bytes follow it, twice as many as in
                // the 8-bit and 16-bit peeks.
                return SARN_DIAG_MEMORY_PEEK_F_32bit(h, kAddress, 5, data);
            },
            concat({{0x04}, address, {2, 0}, Bytes(8, 0)})},
        {"3-byte poke pads to 4",
            [](SarnContextHandle h) {
                std::uint8_t data[] = {0xA1, 0xA2, 0xA3};
                // The count is one byte, and the three data bytes are padded with one zero to fill
                // four.
                return SARN_DIAG_MEMORY_POKE_F_8bit(h, kAddress, 3, data);
            },
            concat({{0x05}, address, {3}, {0xA1, 0xA2, 0xA3, 0}})},
        {"8-bit poke of 6 sends 4",
            [](SarnContextHandle h) {
                std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
                // Of the six bytes offered only the first four go out, and the count sent is 4,
                // not 6.
                return SARN_DIAG_MEMORY_POKE_F_8bit(h, kAddress, 6, data);
            },
            concat({{0x05}, address, {4}, {1, 2, 3, 4}})},
        {"16-bit poke",
            [](SarnContextHandle h) {
                std::uint16_t data[] = {0xBEEF};
                // 0xBEEF goes out low byte first as EF BE, then two zero bytes fill the four-byte
                // field.
                return SARN_DIAG_MEMORY_POKE_F_16bit(h, kAddress, 1, data);
            },
            concat({{0x06}, address, {1}, {0xEF, 0xBE, 0, 0}})},
        {"1-item 32-bit poke pads with 4 zeros",
            [](SarnContextHandle h) {
                std::uint32_t data[] = {0xDEADBEEF};
                // One word becomes EF BE AD DE followed by four zero bytes, so the data field is
                // eight bytes even for a single item.
                return SARN_DIAG_MEMORY_POKE_F_32bit(h, kAddress, 1, data);
            },
            concat({{0x07}, address, {1}, {0xEF, 0xBE, 0xAD, 0xDE}, Bytes(4, 0)})},
        {"key", [](SarnContextHandle h) { return SARN_DIAG_HS_KEY_F(h, 42, 1); }, {0x20, 0x01, 0x2A}},
        {"mode control", [](SarnContextHandle h) { return SARN_DIAG_CONTROL_F(h, 0x0105); }, {0x29, 0x05, 0x01}},
        {"error record read",
            [](SarnContextHandle h) {
                SARN_DIAG_Err_Read record;
                // The record is left uninitialised because only the one-byte request is checked
                // here.
                return SARN_DIAG_ERR_READ_F(h, &record);
            },
            {0x2A}},
        {"error record clear", [](SarnContextHandle h) { return SARN_DIAG_ERR_CLEAR_F(h, 7); }, {0x2B, 0x07}},
        {"DIP switches read sends what it holds",
            [](SarnContextHandle h) {
                std::uint16_t switches = 0x0102;
                // The get request carries whatever the variable holds before the call, low byte
                // first: 0x0102 goes out as 02 01.
                return SARN_DIAG_GET_DIPSW_F(h, &switches);
            },
            {0x2F, 0x02, 0x01}},
        {"DIP switches set", [](SarnContextHandle h) { return SARN_DIAG_SET_DIPSW_F(h, 0xA5C3); }, {0x30, 0xC3, 0xA5}},
        {"service programming code",
            [](SarnContextHandle h) {
                std::uint8_t code[] = {'0', '0', '0', '0', '0', '0'};
                std::uint8_t result = 0xEE;
                // The six code characters go out as raw bytes right after 0x41, with no length and
                // no terminator.
                return SARN_DIAG_SPC_F(h, code, &result);
            },
            concat({{0x41}, text("000000")})},
        {"status",
            [](SarnContextHandle h) {
                std::uint8_t status = 0;
                // Status uses the four-byte subsystem form 4B 04 0E 00 rather than a one-byte
                // command.
                return SARN_DIAG_STATUS_F(h, &status);
            },
            {0x4B, 0x04, 0x0E, 0x00}},
        {"extended build id",
            [](SarnContextHandle h) {
                std::uint32_t hardware = 0;
                std::uint32_t model = 0;
                char revision[SARN_EXT_BUILD_ID_TEXT_SIZE];
                char name[SARN_EXT_BUILD_ID_TEXT_SIZE];
                // Only the command byte goes out; the text buffers matter only when the reply is
                // read.
                return SARN_DIAG_EXT_BUILD_ID_F(h, &hardware, &model, revision, name);
            },
            {0x7C}},
        {"security freeze", [](SarnContextHandle h) { return SARN_DIAG_SECURITY_FREEZE_F(h); }, {0xFF}},
        {"ESN is an NV read of item 0",
            [](SarnContextHandle h) {
                std::uint32_t esn = 0;
                // The ESN is fetched as an NV read: command 0x26 followed by item number 0 as two
                // bytes.
                return SARN_DIAG_READ_ESN_F(h, &esn);
            },
            {0x26, 0x00, 0x00}},
        {"GSM status",
            [](SarnContextHandle h) {
                std::uint8_t imei[5], imsi[9], lai[9], callState, operationalMode, systemMode;
                std::uint16_t cell;
                // The request is just the four-byte subsystem header; every pointer is an output.
                return SARN_DIAG_GSM_STATUS_F(h, imei, imsi, lai, &cell, &callState, &operationalMode, &systemMode);
            },
            {0x4B, 0x08, 0x01, 0x00}},
        {"GSM call origination sends the whole digit buffer",
            [](SarnContextHandle h) {
                std::uint8_t digits[32] = {'1', '2', '3'};
                // Only 3 digits are counted, but all 32 bytes of the buffer follow the count, so
                // the 29 unused ones go out as zeros.
                return SARN_DIAG_GSM_CALL_ORIG_F(h, 3, digits);
            },
            concat({{0x4B, 0x08, 0x03, 0x00, 3}, text("123"), Bytes(29, 0)})},
        {"GSM call end", [](SarnContextHandle h) { return SARN_DIAG_GSM_CALL_END_F(h); }, {0x4B, 0x08, 0x04, 0x00}},
        {"GSM call end in the older form",
            [](SarnContextHandle h) {
                // Command type ';' changes the first byte from 0x4B to 0x3B. Setting it back to
                // 'K' restores the shared handle for the following cases, and the lambda reports
                // success only if all three calls succeed.
                SarnBool ok = SARN_SetCommandType(h, ';') && SARN_DIAG_GSM_CALL_END_F(h);
                return static_cast<SarnBool>(ok && SARN_SetCommandType(h, 'K'));
            },
            {0x3B, 0x08, 0x04, 0x00}},
        {"in-phone NV backup", [](SarnContextHandle h) { return SARN_DIAG_NV_CNV_DIAG_BACKUP_F(h); },
            {0x80, 0x37, 0x00, 0x00}},
        {"GPS test mode sends the fourth value twice",
            [](SarnContextHandle h) {
                // Five byte arguments and four words go in, but the request holds five words, with
                // the fourth (0x44444444) repeated at the end.
                return SARN_GPS_SET_TEST_MODE_PARAMS(h, 1, 2, 3, 4, 5, 0x11111111, 0x22222222, 0x33333333, 0x44444444);
            },
            concat({{0x4B, 0x0D, 0x12, 0x00, 1, 2, 3, 4, 5}, Bytes(4, 0x11), Bytes(4, 0x22), Bytes(4, 0x33),
                Bytes(4, 0x44), Bytes(4, 0x44)})},
    };
    // takeRequests empties the record of requests, so lastRequest is the one this case's call
    // produced.
    for (const RequestCase& test : cases) {
        SCOPED_TRACE(test.name);
        takeRequests();
        EXPECT_EQ(test.call(handle), 1);
        EXPECT_EQ(lastRequest(), test.expected);
    }
}

TEST_F(DiagBasicTest, RepliesAreReadIntoTheCallersFields)
{
    // The right code used below must match this configured value, so the two cannot be changed
    // separately.
    start([](vemo::sim::PhoneConfig& config) { config.spc = "135792"; });
    // The text fields are compared at their full width, so they are fixed-width copies that need
    // not end in a zero.
    char compilationDate[11], compilationTime[8], releaseDate[11], releaseTime[8], directory[8];
    std::uint8_t stationClass = 0, cai = 0, model = 0, slot = 0, vocoderMajor = 0, vocoderMinor = 0;
    std::uint16_t firmware = 0;
    ASSERT_TRUE(SARN_DIAG_VERNO_F(handle, compilationDate, compilationTime, releaseDate, releaseTime, directory,
        &stationClass, &cai, &model, &firmware, &slot, &vocoderMajor, &vocoderMinor));
    // The expected values come from a default VersionInfo, since this phone was started with no
    // version settings changed.
    const vemo::sim::VersionInfo version;
    EXPECT_EQ(std::string(compilationDate, 11), version.compileDate);
    EXPECT_EQ(std::string(directory, 8), version.versionDirectory);
    EXPECT_EQ(model, version.model);
    EXPECT_EQ(firmware, version.firmwareRevision);
    EXPECT_EQ(vocoderMinor, version.vocoderMinor);

    std::uint32_t esn = 0;
    ASSERT_TRUE(SARN_DIAG_READ_ESN_F(handle, &esn));
    EXPECT_EQ(esn, vemo::sim::NvStore::kDefaultEsn);

    std::uint8_t status = 0xEE;
    ASSERT_TRUE(SARN_DIAG_STATUS_F(handle, &status));
    EXPECT_EQ(status, 1); // online

    std::uint32_t hardware = 0, mobileModel = 0;
    char revision[SARN_EXT_BUILD_ID_TEXT_SIZE], name[SARN_EXT_BUILD_ID_TEXT_SIZE];
    ASSERT_TRUE(SARN_DIAG_EXT_BUILD_ID_F(handle, &hardware, &mobileModel, revision, name));
    const vemo::sim::BuildId build;
    EXPECT_EQ(hardware, build.hardwareVersion);
    EXPECT_EQ(mobileModel, build.mobileModel);
    EXPECT_STREQ(revision, build.softwareRevision.c_str());
    EXPECT_STREQ(name, build.modelName.c_str());

    std::uint16_t switches = 0;
    // Setting then getting the switches checks the round trip through the phone's state, not just
    // the request bytes.
    ASSERT_TRUE(SARN_DIAG_SET_DIPSW_F(handle, 0x5A3C));
    ASSERT_TRUE(SARN_DIAG_GET_DIPSW_F(handle, &switches));
    EXPECT_EQ(switches, 0x5A3C);

    std::uint8_t right[] = {'1', '3', '5', '7', '9', '2'};
    std::uint8_t wrong[] = {'0', '0', '0', '0', '0', '0'};
    std::uint8_t verdict = 0xEE;
    // With a wrong code the call still returns true: its result reports the exchange, while the
    // verdict 0 reports the failed code check.
    ASSERT_TRUE(SARN_DIAG_SPC_F(handle, wrong, &verdict));
    EXPECT_EQ(verdict, 0);
    ASSERT_TRUE(SARN_DIAG_SPC_F(handle, right, &verdict));
    EXPECT_EQ(verdict, 1);

    // These calls change phone state that no reply reports back, so the lambda below reads the
    // simulated phone's state directly.
    ASSERT_TRUE(SARN_DIAG_HS_KEY_F(handle, 0x35, 0));
    ASSERT_TRUE(SARN_DIAG_SECURITY_FREEZE_F(handle));
    ASSERT_TRUE(SARN_DIAG_CONTROL_F(handle, 1)); // offline
    ASSERT_TRUE(SARN_DIAG_STATUS_F(handle, &status));
    EXPECT_EQ(status, 0);
    withPhone([](vemo::sim::PhoneState& state) {
        EXPECT_TRUE(state.spcUnlocked);
        EXPECT_EQ(state.lastKey, 0x35);
        EXPECT_TRUE(state.securityFrozen);
        EXPECT_FALSE(state.online);
    });
}

TEST_F(DiagBasicTest, PeeksReadWhatPokesWrote)
{
    start();
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    // The cast is there only because the poke function takes a non-const pointer.
    ASSERT_TRUE(SARN_DIAG_MEMORY_POKE_F_8bit(handle, 0x1000, 4, const_cast<std::uint8_t*>(bytes)));
    std::uint32_t words[] = {0xCAFEF00D, 0x01020304};
    ASSERT_TRUE(SARN_DIAG_MEMORY_POKE_F_32bit(handle, 0x2000, 2, words));

    // The 0xEE fill shows which bytes the peek wrote: only four come back, and the fifth keeps the
    // fill.
    std::uint8_t peeked[10];
    std::memset(peeked, 0xEE, sizeof peeked);
    ASSERT_TRUE(SARN_DIAG_MEMORY_PEEK_F_8bit(handle, 0x1000, 10, peeked));
    EXPECT_EQ(Bytes(peeked, peeked + 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0xEE})); // 4 read, the rest untouched
    // Five halves asked at 0x1001 yield two. 22 33 give 0x3322, then 44 and a zero byte past the
    // poked data give 0x0044, and the third half keeps 0xEEEE.
    std::uint16_t halves[5] = {0, 0, 0xEEEE};
    ASSERT_TRUE(SARN_DIAG_MEMORY_PEEK_F_16bit(handle, 0x1001, 5, halves));
    EXPECT_EQ(halves[0], 0x3322);
    EXPECT_EQ(halves[1], 0x0044);
    EXPECT_EQ(halves[2], 0xEEEE);
    std::uint32_t peekedWords[2] = {};
    ASSERT_TRUE(SARN_DIAG_MEMORY_PEEK_F_32bit(handle, 0x2000, 2, peekedWords));
    EXPECT_EQ(peekedWords[0], 0xCAFEF00D);
    EXPECT_EQ(peekedWords[1], 0x01020304u);
    // Taking the lines gathered so far leaves the next log check to the following call's lines
    // alone.
    logLines();
    // Five words are asked, but the log shows iNumItems=2 and the first word, so it records the
    // capped count.
    ASSERT_TRUE(SARN_DIAG_MEMORY_PEEK_F_32bit(handle, 0x2000, 5, peekedWords));
    EXPECT_TRUE(
        logLines().has(LOG_RET, "SARN_DIAG_MEMORY_PEEK_F-32bit(iAddress=0x2000, iNumItems=2) = 0xCAFEF00D, OK = 1"));

    // A reply too short for the items asked for fails and hands out nothing.
    script({0x02}, {{0x02, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x11}});
    // The scripted reply is the command byte, the address, a count of 4 and only one data byte.
    std::memset(peeked, 0xEE, sizeof peeked);
    EXPECT_FALSE(SARN_DIAG_MEMORY_PEEK_F_8bit(handle, 0x1000, 4, peeked));
    EXPECT_EQ(peeked[0], 0xEE);
    // Its line shows 0, not what the caller's buffer held.
    EXPECT_EQ(logLines().starting(LOG_RET, "SARN_DIAG_MEMORY_PEEK_F-8bit").back(),
        "SARN_DIAG_MEMORY_PEEK_F-8bit(iAddress=0x1000, iNumItems=4) = 0x0, OK = 0");
    // A null output buffer makes the peek fail.
    EXPECT_FALSE(SARN_DIAG_MEMORY_PEEK_F_8bit(handle, 0x1000, 4, nullptr));
}

TEST_F(DiagBasicTest, VersionRecordTakesAtMostItsOwnSizeAndShortRepliesLeaveItAsItWas)
{
    start();
    // The second record is a guard: any byte a copy writes past the first record would show up
    // there.
    SARN_PhoneResp_Version record[2];
    std::memset(record, 0xEE, sizeof record);
    // The 100-byte reply is longer than a record. The last field getting 0x41 shows the copy
    // reaches the record's end, and the guard shows it stops there.
    script({0x00}, {concat({{0x00}, Bytes(99, 0x41)})});
    ASSERT_TRUE(diag->DIAG_VERNO_F(&record[0]));
    EXPECT_EQ(record[0].vocoderMinorRevision, 0x41);
    const auto* guard = reinterpret_cast<const std::uint8_t*>(&record[1]);
    EXPECT_TRUE(std::all_of(guard, guard + sizeof record[1], [](std::uint8_t b) { return b == 0xEE; }));

    std::memset(record, 0xEE, sizeof record);
    // A 40-byte reply is too short for the record. The call still returns true, but the record
    // keeps its 0xEE fill, and a null record also returns true.
    script({0x00}, {concat({{0x00}, Bytes(39, 0x41)})});
    EXPECT_TRUE(diag->DIAG_VERNO_F(&record[0]));
    EXPECT_EQ(record[0].commandCode, 0xEE);
    EXPECT_TRUE(diag->DIAG_VERNO_F(nullptr));

    // The C function hands out zeros for a short reply, never stack bytes.
    script({0x00}, {Bytes(40, 0)});
    // The date is filled with 'x' and the model with 0xEE, so zeros afterwards can only come from
    // the function's own zeroing for a short reply.
    char date[11];
    std::uint8_t model = 0xEE;
    std::memset(date, 'x', sizeof date);
    EXPECT_TRUE(SARN_DIAG_VERNO_F(handle, date, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &model, nullptr,
        nullptr, nullptr, nullptr));
    EXPECT_EQ(model, 0);
    EXPECT_EQ(date[0], 0);
}

TEST_F(DiagBasicTest, BuildIdTextsStopAtTheReplysEndAndAreCutToTheBuffer)
{
    start();
    // The buffers are 8 bytes larger than the text size, so a trailing 'X' proves nothing was
    // written past SARN_EXT_BUILD_ID_TEXT_SIZE.
    char revision[SARN_EXT_BUILD_ID_TEXT_SIZE + 8];
    char name[SARN_EXT_BUILD_ID_TEXT_SIZE + 8];
    std::uint32_t hardware = 0, model = 0;
    // This 12-byte header is the command byte, three zero bytes, then hardware 1 and model 2 as
    // little-endian 32-bit values.
    const Bytes header{0x7C, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes reply;
        std::string revision;
        std::string model;
    };
    // A text without a terminator ends at the reply's end. A missing text is empty. Texts longer
    // than the buffer are cut to SARN_EXT_BUILD_ID_TEXT_SIZE - 1 characters plus a terminator.
    const Case cases[] = {
        {"unterminated revision", concat({header, text("REV-9")}), "REV-9", ""},
        {"unterminated model", concat({header, text("REV"), {0}, text("MOD")}), "REV", "MOD"},
        {"no texts", header, "", ""},
        {"texts longer than the buffers", concat({header, Bytes(700, 'r'), {0}, Bytes(600, 'm'), {0}}),
            std::string(SARN_EXT_BUILD_ID_TEXT_SIZE - 1, 'r'), std::string(SARN_EXT_BUILD_ID_TEXT_SIZE - 1, 'm')},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::memset(revision, 'X', sizeof revision);
        std::memset(name, 'X', sizeof name);
        script({0x7C}, {test.reply});
        ASSERT_TRUE(SARN_DIAG_EXT_BUILD_ID_F(handle, &hardware, &model, revision, name));
        EXPECT_EQ(hardware, 1u);
        EXPECT_EQ(model, 2u);
        EXPECT_EQ(std::string(revision), test.revision);
        EXPECT_EQ(std::string(name), test.model);
        EXPECT_EQ(revision[SARN_EXT_BUILD_ID_TEXT_SIZE], 'X');
        EXPECT_EQ(name[SARN_EXT_BUILD_ID_TEXT_SIZE], 'X');
    }
    // Eleven bytes is one short of the header, and the call fails.
    script({0x7C}, {Bytes(header.begin(), header.begin() + 11)});
    EXPECT_FALSE(SARN_DIAG_EXT_BUILD_ID_F(handle, &hardware, &model, revision, name));
}

TEST_F(DiagBasicTest, ErrorRecordHoldsWhatTheReplyHoldsAndZerosBehind)
{
    start();
    SARN_DIAG_Err_Read record;
    // The whole record is compared with the phone's own error record, and its first byte is 2.
    ASSERT_TRUE(SARN_DIAG_ERR_READ_F(handle, &record));
    const Bytes phoneRecord = withPhone([](vemo::sim::PhoneState& state) { return state.errorRecord; });
    EXPECT_EQ(Bytes(record.data, record.data + sizeof record.data), phoneRecord);
    EXPECT_EQ(record.data[0], 2);

    // Clearing with 0 leaves the next read all zeros across SARN_DIAG_ERR_READ_SIZE bytes.
    ASSERT_TRUE(SARN_DIAG_ERR_CLEAR_F(handle, 0));
    ASSERT_TRUE(SARN_DIAG_ERR_READ_F(handle, &record));
    EXPECT_EQ(Bytes(record.data, record.data + sizeof record.data), Bytes(SARN_DIAG_ERR_READ_SIZE, 0));

    // After a 0xEE fill, a three-byte reply gives 1, 2, 3 and then zeros to the end, so the record
    // is zeroed and not left with stale bytes.
    std::memset(&record, 0xEE, sizeof record);
    script({0x2A}, {{0x2A, 1, 2, 3}});
    ASSERT_TRUE(SARN_DIAG_ERR_READ_F(handle, &record));
    EXPECT_EQ(Bytes(record.data, record.data + 4), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(record.data[SARN_DIAG_ERR_READ_SIZE - 1], 0);

    // A longer reply gives its last 264 bytes.
    Bytes longer{0x2A};
    // The reply carries 300 data bytes after the command. The comparison shows record.data is 264
    // bytes long and takes the final 264.
    for (int i = 0; i < 300; ++i) {
        longer.push_back(static_cast<std::uint8_t>(i));
    }
    script({0x2A}, {longer});
    ASSERT_TRUE(SARN_DIAG_ERR_READ_F(handle, &record));
    EXPECT_EQ(Bytes(record.data, record.data + sizeof record.data), Bytes(longer.end() - 264, longer.end()));
}

TEST_F(DiagBasicTest, GsmStatusIsReadFromTheReplysEndAndCallsChangeTheCallState)
{
    start();
    // The 0xEE presets make untouched outputs visible in the failing case below.
    std::uint8_t imei[5], imsi[9], lai[9], callState = 0xEE, operationalMode = 0xEE, systemMode = 0xEE;
    std::uint16_t cell = 0;
    ASSERT_TRUE(SARN_DIAG_GSM_STATUS_F(handle, imei, imsi, lai, &cell, &callState, &operationalMode, &systemMode));
    const vemo::sim::GsmIdentity gsm;
    EXPECT_EQ(Bytes(imei, imei + 5), gsm.imei);
    EXPECT_EQ(Bytes(imsi, imsi + 9), gsm.imsi);
    EXPECT_EQ(Bytes(lai, lai + 9), gsm.locationArea);
    EXPECT_EQ(cell, gsm.cellId);
    // With no call placed yet, the call state is 0.
    EXPECT_EQ(callState, 0);
    EXPECT_EQ(systemMode, gsm.systemMode);

    std::uint8_t digits[32] = {'5', '5', '5', '1', '2'};
    // Only the 5 counted digits are stored by the phone, although the buffer holds 32, and the
    // call state then reads 2.
    ASSERT_TRUE(SARN_DIAG_GSM_CALL_ORIG_F(handle, 5, digits));
    ASSERT_TRUE(SARN_DIAG_GSM_STATUS_F(handle, imei, imsi, lai, &cell, &callState, &operationalMode, &systemMode));
    EXPECT_EQ(callState, 2);
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) { return state.dialledDigits; }), text("55512"));
    ASSERT_TRUE(SARN_DIAG_GSM_CALL_END_F(handle));

    // 27 bytes are one short of the fields: nothing is handed out.
    script({0x4B, 0x08, 0x01}, {Bytes(27, 0x4B)});
    // callState is reset to 0xEE so the failed read can be shown not to write it.
    callState = 0xEE;
    logLines();
    EXPECT_FALSE(SARN_DIAG_GSM_STATUS_F(handle, imei, imsi, lai, &cell, &callState, &operationalMode, &systemMode));
    EXPECT_EQ(callState, 0xEE);
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_DIAG_GSM_STATUS_F() -- response packet size is not valid"));
    // 28 bytes is the smallest reply that is accepted.
    script({0x4B, 0x08, 0x01}, {Bytes(28, 0x4B)});
    EXPECT_TRUE(SARN_DIAG_GSM_STATUS_F(handle, imei, imsi, lai, &cell, &callState, &operationalMode, &systemMode));
}

TEST_F(DiagBasicTest, DelayedResponsesCompleteTheExchangeOnlyWithStatusZero)
{
    start([](vemo::sim::PhoneConfig& config) { config.delayedResponseTime = 20ms; });
    // The delayed wait is 300 ms, well above the phone's 20 ms delay, so the good exchanges finish
    // in time.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SUBSYSTEM_DELAYED, 300));
    EXPECT_TRUE(SARN_DIAG_NV_CNV_DIAG_BACKUP_F(handle));
    // After one backup the delayed queue holds one entry, and the phone counts one backup.
    EXPECT_EQ(diag->DelayedQueue().count(), 1u);
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) { return state.nvBackups; }), 1u);

    // A response with another status is dropped and the wait goes on.
    withPhone([](vemo::sim::PhoneState& state) { state.config.delayedStatuses = {5, 0}; });
    // Status 5 comes first and is dropped; the following status 0 completes the exchange, so the
    // call succeeds.
    EXPECT_TRUE(SARN_GPS_SET_TEST_MODE_PARAMS(handle, 1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(diag->DelayedQueue().count(), 1u);

    // Only wrong statuses: the exchange fails once time-out id 5 passed.
    withPhone([](vemo::sim::PhoneState& state) { state.config.delayedStatuses = {5, 1}; });
    logLines();
    // The timing bounds show the failure waits out the 300 ms delayed time-out and gives up well
    // before 3 s.
    const vemo::platform::Stopwatch waiting;
    EXPECT_FALSE(SARN_DIAG_NV_CNV_DIAG_BACKUP_F(handle));
    EXPECT_GE(waiting.elapsed(), 300ms);
    EXPECT_LT(waiting.elapsed(), 3000ms);
    // Both delayed responses, statuses 5 and 1, are logged, but neither counts as received.
    EXPECT_EQ(logLines().starting(LOG_RET, "SARN_SendDiag2WithMultipleResponse()-- Status: ").size(), 2u);
    EXPECT_TRUE(
        logLines().has(LOG_RET, "SARN_SendDiag2WithMultipleResponse()--exit after 0 response messages received"));
}

TEST_F(DiagBasicTest, ABadImmediateReplyFailsTheDelayedExchangeAtOnce)
{
    start();
    // The delayed wait is set to a full minute, so finishing under 5 s proves each bad reply ends
    // the exchange without waiting.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SUBSYSTEM_DELAYED, 60000));
    // Each reply is this header, then a four-byte field and two two-byte fields; the last case
    // ends before the final field.
    const Bytes header{0x80, 0x37, 0x00, 0x00};
    const struct {
        const char* name;
        Bytes reply;
    } cases[] = {
        {"response id 0", concat({header, {0, 0, 0, 0}, {0, 0}, {0, 0}})},
        {"a response already counted", concat({header, {0, 0, 0, 0}, {1, 0}, {1, 0}})},
        {"a nonzero status", concat({header, {2, 0, 0, 0}, {1, 0}, {0, 0}})},
        {"too short for the header", concat({header, {0, 0, 0, 0}, {1, 0}})},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        script(header, {test.reply});
        const vemo::platform::Stopwatch failing;
        EXPECT_FALSE(SARN_DIAG_NV_CNV_DIAG_BACKUP_F(handle));
        EXPECT_LT(failing.elapsed(), 5000ms);
    }
}

TEST_F(DiagBasicTest, DownloadHelloIsAnsweredOnTheDirectRoad)
{
    start();
    // The one-byte request after the hello expects a reply the boot loader
    // does not give: its wait is id 0's.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 300));
    takeRequests();
    // The download request is the single byte 0x3A, and the phone switches to download mode.
    ASSERT_TRUE(SARN_DIAG_DLOAD_F(handle));
    EXPECT_EQ(lastRequest(), Bytes{0x3A});
    EXPECT_EQ(phone->engine().mode(), vemo::sim::PhoneMode::Download);

    // The 0xEE fill shows which bytes of the caller's buffer the hello reply wrote.
    std::vector<std::uint8_t> reply(SARN_DOWNLOAD_REPLY_SIZE, 0xEE);
    // The arguments 2, 2, 0 end the hello packet. The hello is followed by the one-byte 0x06
    // request, so two requests are recorded.
    ASSERT_TRUE(SARN_DOWNLOAD_Hello(handle, 2, 2, 0, reply.data()));
    const std::vector<Bytes> sent = takeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], concat({{0x01}, text("DREL Fast download protocol host"), {2, 2, 0}}));
    EXPECT_EQ(sent[1], Bytes{0x06});
    // The caller gets the hello's reply, not the fill of the packet.
    EXPECT_EQ(reply[0], 0x02);
    // Bytes 1 to 32 of the caller's buffer hold the target's text from the hello reply.
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 33), "DREL fast download protocol targ");

    EXPECT_TRUE(SARN_DOWNLOAD_Ping(handle));
    const std::vector<Bytes> pinged = takeRequests();
    ASSERT_EQ(pinged.size(), 2u);
    // The ping sends two requests, and the first ends with 3, 2, 1.
    EXPECT_EQ(Bytes(pinged[0].end() - 3, pinged[0].end()), (Bytes{3, 2, 1}));

    // A phone in diagnostic mode does not greet.
    phone->engine().setMode(vemo::sim::PhoneMode::Diagnostic);
    // In diagnostic mode the ping gets no greeting and fails.
    EXPECT_FALSE(SARN_DOWNLOAD_Ping(handle));
}

// Reads the whole file as binary; if the file cannot be opened, the result is empty.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DiagBasicTest, TheServiceProgrammingCodeNeverReachesTheTextLog)
{
    start([](vemo::sim::PhoneConfig& config) { config.spc = "314159"; });
    const std::filesystem::path file = root_ / "BREK_Log.txt";
    ASSERT_TRUE(SARN_StartLogging(handle, file.c_str()));
    // Setting every flag bit lets each kind of line reach the file, so masking is tested where it
    // could leak.
    ASSERT_TRUE(SARN_SetLogFlags(handle, 0xFFFF));
    // The short request wait keeps the refused call from stalling the test.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 300));
    std::uint8_t right[] = {'3', '1', '4', '1', '5', '9'};
    std::uint8_t wrong[] = {'2', '7', '1', '8', '2', '8'};
    std::uint8_t verdict = 0;
    ASSERT_TRUE(SARN_DIAG_SPC_F(handle, right, &verdict));
    EXPECT_EQ(verdict, 1);
    ASSERT_TRUE(SARN_DIAG_SPC_F(handle, wrong, &verdict));
    EXPECT_EQ(verdict, 0);
    // A phone that refuses the request echoes it in its refusal, which the
    // log dumps as a reply nobody waited for.
    script({0x41}, {concat({{0x13, 0x41}, Bytes(right, right + 6)})});
    // The refusal carries the right code after 13 41, so that dump must be masked too.
    EXPECT_FALSE(SARN_DIAG_SPC_F(handle, right, &verdict));
    ASSERT_TRUE(SARN_StopLogging(handle));

    const std::string log = readFile(file);
    // The call line and both dumps show asterisks where the code's six bytes stand.
    EXPECT_NE(log.find("SARN_SPC( iSPC[6] = ******)"), std::string::npos) << log;
    EXPECT_NE(log.find("41 ** ** ** ** ** **"), std::string::npos) << log;
    EXPECT_NE(log.find("13 41 ** ** ** ** ** **"), std::string::npos) << log;
    // Neither code may appear, either as text or in the hex form a dump would show.
    for (const char* secret : {"314159", "33 31 34 31 35 39", "271828", "32 37 31 38 32 38"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    // Nor does it stay in the request buffer.
    const Bytes request(diag->Packet().Request(), diag->Packet().Request() + diag->Packet().RequestLength());
    EXPECT_EQ(std::search(request.begin(), request.end(), right, right + 6), request.end());
}

// A version reply longer than the line's buffer arrives cut, with its CRC
// never seen: the request fails rather than hand the piece over.
TEST_F(DiagBasicTest, AnOverlongReplyCutAtTheBufferIsNoReply)
{
    start();
    // The short wait keeps the cut-off reply from holding up the test.
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 300));
    vemo::sim::FaultRule overlong;
    overlong.fault.kind = vemo::sim::FaultKind::Overlong;
    // The fault matches requests that start with the version command 0x00.
    overlong.match = {0x00};
    phone->engine().armFault(overlong);
    SARN_PhoneResp_Version version{};
    // The cut reply never shows its CRC, so the call fails instead of handing over part of a
    // record.
    EXPECT_FALSE(diag->DIAG_VERNO_F(&version));
    // The next request is answered as usual.
    EXPECT_TRUE(diag->DIAG_VERNO_F(&version));
}

} // namespace
