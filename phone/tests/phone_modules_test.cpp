// The diag, display, keys, statistics and phone-information modules on a
// scripted port, and the texts the phone-information module derives.
#include <thread>

#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

class PhoneModulesTest : public ::testing::Test {
protected:
    // A fresh scripted port per test; makeModule binds modules to it, and its script decides what
    // each request gets back.
    void SetUp() override { port = makeObject<CScriptedPort>(); }
    // Binds the module to the fixture's port unless withPort is false, then starts it; modules
    // made with false show how a module without a port fails.
    template <class T> com::ComPtr<com::ComObject<T>> makeModule(bool withPort = true)
    {
        auto module = makeObject<T>();
        if (withPort) {
            static_cast<IOrvelPhoneModule*>(module.Get())->put_Port(static_cast<IOrvelPort*>(port.Get()));
        }
        static_cast<IOrvelPhoneModule*>(module.Get())->Start();
        return module;
    }
    // Hands raw bytes to a module as if the phone had sent them, bypassing the port; the length
    // passed is the vector's size.
    static HRESULT feed(IOrvelPhoneModule* module, Bytes data)
    {
        return module->PhoneResponse(static_cast<LONG>(data.size()), data.data());
    }
    com::ComPtr<com::ComObject<CScriptedPort>> port;
};

// Builds a 133-byte reply: byte 0 is 0x26, bytes 1-2 the item low byte first, data from byte 3 (it
// must fit in bytes 3 to 130), status low byte first at 131-132; a size under 133 cuts the reply
// short to test length checks.
Bytes nvReadReply(std::uint16_t item, Bytes data, std::uint16_t status = 0, std::size_t size = 133)
{
    Bytes reply(133, 0);
    reply[0] = 0x26;
    reply[1] = static_cast<std::uint8_t>(item);
    reply[2] = static_cast<std::uint8_t>(item >> 8);
    std::copy(data.begin(), data.end(), reply.begin() + 3);
    reply[131] = static_cast<std::uint8_t>(status);
    reply[132] = static_cast<std::uint8_t>(status >> 8);
    reply.resize(size);
    return reply;
}

TEST_F(PhoneModulesTest, PeekNvReadsInPiecesOfThirtyTwo)
{
    auto diag = makeModule<COrvelModDiag>();
    // Echoes the four request bytes and appends request[3] bytes counting up from request[1], so
    // each buffer byte shows which piece and offset filled it.
    port->script = [](const Bytes& request, enEventCat) {
        Bytes reply = request;
        for (std::uint8_t i = 0; i < request[3]; ++i) {
            reply.push_back(static_cast<std::uint8_t>(request[1] + i));
        }
        return answer(reply);
    };
    Bytes buffer(70, 0);
    // 70 bytes from 0x0100 go out as 32, 32 and 6 at 0x0100, 0x0120 and 0x0140, low address byte
    // first. buffer[33] is offset 1 of the second piece, 0x20 + 1 = 0x21; buffer[69] is offset 5
    // of the third, 0x40 + 5 = 0x45.
    ASSERT_EQ(diag->PeekNv(70, 0x0100, buffer.data()), ORVEL_S_NV_PEEK_DONE);
    EXPECT_EQ(port->sent(),
        (std::vector<Bytes>{{0x11, 0x00, 0x01, 32}, {0x11, 0x20, 0x01, 32}, {0x11, 0x40, 0x01, 6}}));
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[33], 0x21);
    EXPECT_EQ(buffer[69], 0x45);
    port->clear();
    // A zero length reports done without sending anything, and the null buffer is never touched.
    EXPECT_EQ(diag->PeekNv(0, 0x0100, nullptr), ORVEL_S_NV_PEEK_DONE);
    EXPECT_TRUE(port->sent().empty());
}

TEST_F(PhoneModulesTest, PeekNvFailures)
{
    // Each reply makes the peek fail before any byte is copied: a security reply, a reply starting
    // 0x13, no reply, and a reply holding one data byte where 32 were asked for.
    const struct {
        const char* what;
        Reply reply;
        HRESULT expected;
    } cases[] = {
        {"secured", answer({0x47, 0x11, 0x00, 0x01}), ORVEL_E_NV_PEEK_SECURITY},
        {"refused", answer({0x13, 0x11}), ORVEL_E_NV_PEEK_FAILED},
        {"unanswered", Reply{}, ORVEL_E_NV_PEEK_FAILED},
        {"short reply", answer({0x11, 0x00, 0x01, 0x20, 0xAB}), ORVEL_E_NV_PEEK_FAILED},
    };
    auto diag = makeModule<COrvelModDiag>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures c by reference; the script is replaced at the next case, so it is never called
        // after its case ends.
        port->script = [&](const Bytes&, enEventCat) { return c.reply; };
        Bytes buffer(40, 0xEE);
        EXPECT_EQ(diag->PeekNv(40, 0x0100, buffer.data()), c.expected);
        // The 0xEE fill survives, so a failed peek writes nothing to the caller's buffer.
        EXPECT_EQ(buffer[0], 0xEE);
    }
    // Without a port both a read and a plain setter fail with E_FAIL.
    auto unbound = makeModule<COrvelModDiag>(false);
    BYTE byte = 0;
    EXPECT_EQ(unbound->PeekNv(1, 0, &byte), E_FAIL);
    EXPECT_EQ(unbound->put_LogMask(1), E_FAIL);
}

TEST_F(PhoneModulesTest, DiagKeysAndStatsRequests)
{
    auto diag = makeModule<COrvelModDiag>();
    auto keys = makeModule<COrvelModKeys>();
    auto stats = makeModule<COrvelModStats>();
    // Echoes each request, so every call succeeds and the test checks only the bytes each one
    // sent.
    port->script = [](const Bytes& request, enEventCat) { return answer(request); };
    EXPECT_EQ(diag->put_DiagLevel(5), S_OK);
    EXPECT_EQ(diag->put_LogMask(0x11223344), S_OK);
    EXPECT_EQ(diag->ErrorRecordClear(7, 1), S_OK);
    EXPECT_EQ(keys->Dial(nullptr, com::Bstr("411").get(), 3), S_OK);
    EXPECT_EQ(keys->HangUp(nullptr), S_OK);
    EXPECT_EQ(keys->PressKey(1), S_OK);
    EXPECT_EQ(stats->RequestTAGraph(nullptr), S_OK);
    EXPECT_EQ(stats->RequestStatus(nullptr), S_OK);
    EXPECT_EQ(stats->RequestAntennaAimingRSSI(nullptr), S_OK);
    // The expected dial request: 0x35, the digit count, the digits, zero padding up to 34 bytes,
    // then the two bytes 0x03 0x00.
    Bytes dial = {0x35, 3, '4', '1', '1'};
    dial.resize(34, 0);
    dial.insert(dial.end(), {0x03, 0x00});
    EXPECT_EQ(port->sent(),
        (std::vector<Bytes>{{0x1F, 0x00, 0x00}, {0x0F, 0x44, 0x33, 0x22, 0x11}, {0x6F, 0x00, 0x00, 0x00, 0x2B, 7}, dial,
            {0x36}, {0x19}, {0x3F}, {0x45}}));
    port->clear();
    // 32 digits is the most Dial takes; 33 is refused before anything is sent, so only one request
    // reaches the port.
    EXPECT_EQ(keys->Dial(nullptr, com::Bstr(std::string(32, '9')).get(), 0), S_OK);
    EXPECT_EQ(keys->Dial(nullptr, com::Bstr(std::string(33, '9')).get(), 0), E_INVALIDARG);
    EXPECT_EQ(port->sent().size(), 1u);

    // RSSI comes from bytes 1 and 2 low byte first: 0x34, 0x12 gives 0x1234.
    feed(stats.Get(), {0x45, 0x34, 0x12});
    USHORT rssi = 0;
    ASSERT_EQ(stats->get_AntennaAimingRSSI(&rssi), S_OK);
    EXPECT_EQ(rssi, 0x1234);
    EXPECT_EQ(stats->get_AntennaAimingRSSI(nullptr), E_POINTER);
}

TEST_F(PhoneModulesTest, TheBannerComesFromItem71)
{
    // Each step feeds a reply and reads the banner, so a rejected reply must leave the previous
    // banner in place.
    auto display = makeModule<COrvelModDisplay>();
    // Only item 71 with status 0 and the full 133 bytes replaces the banner; at most 12 characters
    // are kept and trailing spaces dropped, so "HELLO" and seven spaces gives "HELLO", 13 letters
    // give the first 12, and two spaces give an empty banner.
    const struct {
        Bytes reply;
        const char* banner;
    } steps[] = {
        {nvReadReply(71, {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', ' ', ' ', ' ', ' '}), "HELLO"},
        {nvReadReply(71, {'O', 'T', 'H', 'E', 'R'}, 5), "HELLO"}, // status 5
        {nvReadReply(72, {'O', 'T', 'H', 'E', 'R'}), "HELLO"}, // another item
        {nvReadReply(71, {'O', 'T', 'H', 'E', 'R'}, 0, 132), "HELLO"}, // short
        {nvReadReply(71, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'}), "ABCDEFGHIJKL"},
        {nvReadReply(71, {' ', ' '}), ""},
    };
    for (const auto& step : steps) {
        feed(display.Get(), step.reply);
        com::Bstr banner;
        ASSERT_EQ(display->get_Banner(banner.put()), S_OK);
        EXPECT_EQ(banner.view(), step.banner);
    }
    // The banner is read-only through this module.
    EXPECT_EQ(display->put_Banner(com::Bstr("X").get()), E_NOTIMPL);
    EXPECT_EQ(display->get_Banner(nullptr), E_POINTER);
}

TEST_F(PhoneModulesTest, PhoneInformationStartsEmpty)
{
    // Before any reply the module holds its start record: ESN 0xFFFFFFFF, shown in decimal as
    // 4294967295, and model "Unrecognized".
    auto info = makeModule<COrvelModPhoneInfo>();
    ULONG esn = 0;
    ASSERT_EQ(info->get_Esn(&esn), S_OK);
    EXPECT_EQ(esn, 0xFFFFFFFFu);
    com::Bstr text;
    info->get_EsnAsString(text.put());
    EXPECT_EQ(text.view(), "4294967295");
    info->get_MobileModelAsString(text.put());
    EXPECT_EQ(text.view(), "Unrecognized");
    // Each of these string getters starts empty and rejects a null out-pointer with E_POINTER.
    for (auto getter : {&IOrvelModPhoneInfo::get_VersionDirectory, &IOrvelModPhoneInfo::get_CompilationDateAsString,
             &IOrvelModPhoneInfo::get_MinDigitalAsString, &IOrvelModPhoneInfo::get_MspVersionDirectory}) {
        ASSERT_EQ((info.Get()->*getter)(text.put()), S_OK);
        EXPECT_EQ(text.view(), "");
        EXPECT_EQ((info.Get()->*getter)(nullptr), E_POINTER);
    }
}

TEST_F(PhoneModulesTest, PhoneInformationRecordsFromReplies)
{
    auto info = makeModule<COrvelModPhoneInfo>();
    IOrvelPhoneModule* module = info.Get();
    ULONG esn = 0;
    // Steps run in order and each expected ESN depends on the ones before: a short ESN reply sets
    // 0, while an NV read with status 5 or 132 bytes, and a short status reply, keep the
    // 0x0A0B0C0D of the step before.
    const struct {
        const char* what;
        Bytes reply;
        ULONG esn;
    } esnSteps[] = {
        {"status reply", statusReply(0x01020304), 0x01020304},
        {"short ESN reply", {0x01, 0x01, 0x02}, 0},
        {"ESN reply", {0x01, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"NV item 0", nvReadReply(0, {0x0D, 0x0C, 0x0B, 0x0A}), 0x0A0B0C0D},
        {"NV item 0, status 5", nvReadReply(0, {0x01, 0, 0, 0}, 5), 0x0A0B0C0D},
        {"NV item 0, 132 bytes", nvReadReply(0, {0x01, 0, 0, 0}, 0, 132), 0x0A0B0C0D},
        {"short status reply", {0x0C, 0x00}, 0x0A0B0C0D},
    };
    for (const auto& step : esnSteps) {
        feed(module, step.reply);
        ASSERT_EQ(info->get_Esn(&esn), S_OK);
        EXPECT_EQ(esn, step.esn) << step.what;
    }

    // The date goes over bytes 1 to 11 of the version reply, and byte 53 carries 3, the major byte
    // read back through chipRevisionName(3, 0).
    Bytes version = versionReply(14, "AB12    ");
    const std::string date = "Dec 12 2026";
    std::copy(date.begin(), date.end(), version.begin() + 1);
    version[53] = 3;
    feed(module, version);
    com::Bstr text;
    info->get_CompilationDateAsString(text.put());
    EXPECT_EQ(text.view(), "Dec 12 2026");
    info->get_VersionDirectory(text.put());
    EXPECT_EQ(text.view(), "AB12");
    info->get_MobileModelAsString(text.put());
    EXPECT_EQ(text.view(), modelName(14));
    info->get_YJMVersionAsString(text.put());
    EXPECT_EQ(text.view(), chipRevisionName(3, 0));

    // A reply starting 0x7C with a zero-terminated text from byte 12 replaces the version
    // directory; the 80-byte one full of 'x' is not taken, and the last version reply's directory
    // shows again.
    Bytes buildId(12, 0);
    buildId[0] = 0x7C;
    buildId.insert(buildId.end(), {'1', '.', '2', '.', '3', 0});
    feed(module, buildId);
    info->get_VersionDirectory(text.put());
    EXPECT_EQ(text.view(), "1.2.3");
    Bytes longBuildId(80, 'x');
    longBuildId[0] = 0x7C;
    feed(module, longBuildId);
    info->get_VersionDirectory(text.put());
    EXPECT_EQ(text.view(), "AB12");

    // First byte 0 makes it a version reply, but at 40 bytes it is too short, and the whole
    // version record is cleared.
    feed(module, Bytes(40, 0)); // a short version reply clears the record
    info->get_VersionDirectory(text.put());
    EXPECT_EQ(text.view(), "");

    // Byte 1 carries the state, 0x82 here.
    feed(module, {0x3F, 0x82, 0, 0});
    USHORT state = 0;
    info->get_KELBState(&state);
    EXPECT_EQ(state, 0x82);
    info->get_KELBStateAsString(text.put());
    EXPECT_EQ(text.view(), "Idle (CDMA)");

    // MIN1 sits in bytes 14-17 and MIN2 in 20-21, low byte first, the RX state in byte 23. MIN1
    // 7275643 is 444 << 14 | 1 << 10 | 123, so with MIN2 444 the groups 444, 1 and 123 become
    // "(555) 555-1234".
    Bytes status = statusReply(9);
    status[20] = static_cast<std::uint8_t>(444 & 0xFF); // digital MIN2
    status[21] = static_cast<std::uint8_t>(444 >> 8);
    const std::uint32_t min1 = 7275643;
    for (int i = 0; i < 4; ++i) {
        status[14 + i] = static_cast<std::uint8_t>(min1 >> (8 * i));
    }
    status[23] = 2; // RX process state
    feed(module, status);
    info->get_MinDigitalAsString(text.put());
    EXPECT_EQ(text.view(), "(555) 555-1234");
    info->get_DigitalRXProcessStateAsString(text.put());
    EXPECT_EQ(text.view(), "Paging Channel");
    ULONG value = 0;
    ASSERT_EQ(info->get_DigitalMIN1(&value), S_OK);
    EXPECT_EQ(value, min1);

    // The second processor's version behind the tunnel prefix.
    Bytes msp = {0x6F, 0x00, 0x00, 0x00};
    const Bytes mspVersion = versionReply(33, "MSP01");
    msp.insert(msp.end(), mspVersion.begin(), mspVersion.end());
    feed(module, msp);
    info->get_MspVersionDirectory(text.put());
    EXPECT_EQ(text.view(), "MSP01");
    BYTE model = 0;
    info->get_MspMobileModel(&model);
    EXPECT_EQ(model, 33);

    // Stop resets the record, so the ESN returns to 0xFFFFFFFF.
    module->Stop();
    info->get_Esn(&esn);
    EXPECT_EQ(esn, 0xFFFFFFFFu);
}

TEST_F(PhoneModulesTest, PhoneInformationPointerAndNvVersionFaults)
{
    auto info = makeModule<COrvelModPhoneInfo>();
    EXPECT_EQ(info->get_AnalogMIN1(nullptr), E_POINTER);
    EXPECT_EQ(info->get_DigitalMIN1(nullptr), E_POINTER);
    EXPECT_EQ(info->get_AnalogMIN2(nullptr), E_POINTER);
    EXPECT_EQ(info->get_DigitalMIN2(nullptr), E_POINTER);
    EXPECT_EQ(info->get_NvMajorVer(nullptr), E_POINTER);
    EXPECT_EQ(info->get_NvMinorVer(nullptr), E_POINTER);
    // With no script the port gives no reply: the getter reports ORVEL_E_TIMEOUT and still zeroes
    // the output.
    BYTE value = 0xEE;
    EXPECT_EQ(info->get_NvMajorVer(&value), ORVEL_E_TIMEOUT);
    EXPECT_EQ(value, 0);
    // The major-version request carries 2 in byte 1; the reply's byte 3 is the value returned, 7
    // for major and 9 otherwise.
    port->script = [](const Bytes& request, enEventCat) {
        Bytes reply = request;
        reply[3] = request[1] == 2 ? 7 : 9;
        return answer(reply);
    };
    ASSERT_EQ(info->get_NvMajorVer(&value), S_OK);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(info->get_NvMinorVer(&value), S_OK);
    EXPECT_EQ(value, 9);
    // The last request, the minor-version read, is 133 bytes long and sent with a timeout of 2000.
    const auto requests = port->requests();
    ASSERT_EQ(requests.back().bytes.size(), 133u);
    EXPECT_EQ(requests.back().timeout, 2000u);
    // Without a port the getter fails with E_FAIL and zeroes the output as well.
    auto unbound = makeModule<COrvelModPhoneInfo>(false);
    value = 0xEE;
    EXPECT_EQ(unbound->get_NvMajorVer(&value), E_FAIL);
    EXPECT_EQ(value, 0);
}

TEST_F(PhoneModulesTest, RecordsReadWhileRepliesReplaceThem)
{
    auto info = makeModule<COrvelModPhoneInfo>();
    auto display = makeModule<COrvelModDisplay>();
    // One thread keeps replacing both records while this one reads them; each read must give a
    // whole old or new text, never a mix.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::uint8_t round = 0;
        while (!stop.load()) {
            ++round;
            // Alternates between "AAAAAAAA" and "BBBBBBBB", so a read taken halfway through a
            // replacement would show as a mixed string.
            feed(info.Get(), versionReply(round, round % 2 ? "AAAAAAAA" : "BBBBBBBB"));
            feed(display.Get(), nvReadReply(71, {static_cast<std::uint8_t>(round % 2 ? 'X' : 'Y')}));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        com::Bstr text;
        ASSERT_EQ(info->get_VersionDirectory(text.put()), S_OK);
        EXPECT_TRUE(text.view() == "" || text.view() == "AAAAAAAA" || text.view() == "BBBBBBBB") << text.view();
        ASSERT_EQ(display->get_Banner(text.put()), S_OK);
        EXPECT_TRUE(text.view() == "" || text.view() == "X" || text.view() == "Y");
    }
    stop = true;
    writer.join();
}

TEST(PhoneTextsTest, TelephoneNumbers)
{
    const struct {
        std::uint16_t min2;
        std::uint32_t min1;
        const char* text;
    } cases[] = {
        {444, 7275643, "(555) 555-1234"}, {444, 0, ""}, {999, (999u << 14) | (10u << 10) | 999u, "(000) 000-0000"},
        {0, (0u << 14) | (1u << 10) | 0u, "(111) 111-1111"}, {1000, 7275643, ""}, // area group above 999
        {444, (1000u << 14) | (1u << 10), ""}, // first group above 999
        {444, (1u << 14) | (0u << 10) | 1u, ""}, // digit 0
        {444, (1u << 14) | (11u << 10) | 1u, ""}, // digit 11
        {444, (1u << 14) | (1u << 10) | 1000u, ""}, // last group above 999
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minAsText(c.min2, c.min1), c.text) << c.min2 << " " << c.min1;
    }
}

TEST(PhoneTextsTest, StateNames)
{
    // Named states run 0 to 8 and 0x80 to 0x8D, 0 and 0x80 sharing a name; 9, 0x8E and 0xFF give
    // "".
    const struct {
        std::uint8_t state;
        const char* text;
    } phoneStates[] = {
        {0, "No Service (either mode)"},
        {2, "Idle (Analog)"},
        {8, "System Access (Analog)"},
        {9, ""},
        {0x80, "No Service (either mode)"},
        {0x82, "Idle (CDMA)"},
        {0x8D, "Message Transmission (CDMA)"},
        {0x8E, ""},
        {0xFF, ""},
    };
    for (const auto& c : phoneStates) {
        EXPECT_EQ(phoneStateName(c.state), c.text) << int(c.state);
    }
    // RX states 0 to 5 have names, as do 102 and 213; 6 and -1 give "".
    const struct {
        std::int16_t state;
        const char* text;
    } rxStates[] = {
        {0, "Entering CDMA"},
        {5, "Exit"},
        {6, ""},
        {-1, ""},
        {102, "Idle (Analog)"},
        {213, "Message Transmission (CDMA)"},
    };
    for (const auto& c : rxStates) {
        EXPECT_EQ(rxProcessStateName(c.state), c.text) << c.state;
    }
}

TEST(PhoneTextsTest, ModelAndChipLookupRules)
{
    // Model 0 is named "Unrecognized", 255 has no entry and gives "", and a name fits in 24
    // characters.
    EXPECT_EQ(modelName(0), "Unrecognized");
    EXPECT_FALSE(modelName(14).empty());
    EXPECT_LE(modelName(14).size(), 24u);
    EXPECT_EQ(modelName(255), "");
    // A major byte up to 15 names the revision alone: the minor byte is
    // not looked at.
    EXPECT_EQ(chipRevisionName(3, 0), chipRevisionName(3, 200));
    EXPECT_NE(chipRevisionName(3, 0), "Unknown");
    EXPECT_EQ(chipRevisionName(15, 0), "Unknown");
    // Above 15 the pair does.
    EXPECT_NE(chipRevisionName(16, 0), "Unknown");
    EXPECT_NE(chipRevisionName(16, 0), chipRevisionName(16, 1));
    EXPECT_EQ(chipRevisionName(16, 7), "Unknown");
}

} // namespace
} // namespace vemo::phone::test
