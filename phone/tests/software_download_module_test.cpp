// The software-download module's Kelb request packets on a port that
// records each asynchronous send with its category, event type and
// requester.
#include "phone/COrvelModSoftwareDownload.h"
#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

struct Sent {
    Bytes bytes;
    enEventCat cat;
    LONG eventType;
    SHORT requester;
    ULONG callbackCode;
};

class CRecordingPort : public CScriptedPort {
public:
    // Copies the payload out of the module's buffer before returning, so each case can compare the
    // bytes after the call ends; the return value is the port's sendResult, which lets a test make
    // a send fail.
    HRESULT Send(LONG size, BYTE* data, enEventCat cat, LONG eventType, SHORT requester, ULONG code) override
    {
        sends.push_back({Bytes(data, data + size), cat, eventType, requester, code});
        return sendResult;
    }
    // Every Send in call order; each case clears it first, so index 0 is always the send under
    // test.
    std::vector<Sent> sends;
};

class SoftwareDownloadModuleTest : public ::testing::Test {
protected:
    // Each test gets a fresh module bound to its own recording port; put_Port is reached through
    // the IOrvelPhoneModule interface.
    void SetUp() override
    {
        port = makeObject<CRecordingPort>();
        module = makeObject<COrvelModSoftwareDownload>();
        static_cast<IOrvelPhoneModule*>(module.Get())->put_Port(static_cast<IOrvelPort*>(port.Get()));
    }
    com::ComPtr<com::ComObject<CRecordingPort>> port;
    com::ComPtr<com::ComObject<COrvelModSoftwareDownload>> module;
};

TEST_F(SoftwareDownloadModuleTest, EachRequestIsBuiltBigEndianAndTaggedWithTheAgent)
{
    BYTE two[] = {0xAA, 0xBB};
    BYTE code[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each case pairs one call with the exact expected packet: a command byte, then each
    // multi-byte field most significant byte first. For example, address 0x00123456 becomes 12 34
    // 56 and length 2 becomes 00 02. Plain write and erase keep only 3 address bytes, so
    // 0xFF123456 is sent as 12 34 56. Only erase expects event type 17000; every other request
    // expects 0.
    const struct {
        const char* what;
        std::function<HRESULT(IOrvelModSoftwareDownload&)> call;
        Bytes packet;
        LONG eventType;
    } cases[] = {
        {"write", [&](auto& m) { return m.SendWriteCmd(0x00123456, 2, two, 20001); },
            {0x01, 0x12, 0x34, 0x56, 0x00, 0x02, 0xAA, 0xBB}, 0},
        {"write keeps the low 24 address bits", [&](auto& m) { return m.SendWriteCmd(0xFF123456, 0, nullptr, 20001); },
            {0x01, 0x12, 0x34, 0x56, 0x00, 0x00}, 0},
        {"write32", [&](auto& m) { return m.SendWriteCmd32(0x12345678, 2, two, 20001); },
            {0x0F, 0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0xAA, 0xBB}, 0},
        {"erase waits 17 s", [&](auto& m) { return m.SendEraseCmd(0x010000, 0x020000, 20001); },
            {0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}, 17000},
        {"erase keeps the low 24 bits", [&](auto& m) { return m.SendEraseCmd(0xAB010000, 0xCD020001, 20001); },
            {0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01}, 17000},
        {"go", [&](auto& m) { return m.SendGoCmd(0x0000, 0x8000, 20001); }, {0x05, 0x00, 0x00, 0x80, 0x00}, 0},
        {"ping", [&](auto& m) { return m.SendPingCmd(20001); }, {0x06}, 0},
        {"parameters", [&](auto& m) { return m.SendParamRequestCmd(20001); }, {0x07}, 0},
        {"reset", [&](auto& m) { return m.SendResetCmd(20001); }, {0x0A}, 0},
        {"unlock", [&](auto& m) { return m.SendUnlockCmd(code, 20001); }, {0x0B, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"version", [&](auto& m) { return m.SendVersionRequestCmd(20001); }, {0x0C}, 0},
        {"power down", [&](auto& m) { return m.SendPowerDownCmd(20001); }, {0x0E}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port->sends.clear();
        // ASSERT stops this case on a failed call, so sends[0] is never read from an empty vector.
        ASSERT_EQ(c.call(*module.Get()), S_OK);
        ASSERT_EQ(port->sends.size(), 1u);
        const Sent& sent = port->sends[0];
        EXPECT_EQ(sent.bytes, c.packet);
        EXPECT_EQ(sent.cat, eventDownload);
        EXPECT_EQ(sent.eventType, c.eventType);
        EXPECT_EQ(static_cast<USHORT>(sent.requester), 20001);
        // None of these requests asks for a callback code, so every captured send carries 0.
        EXPECT_EQ(sent.callbackCode, 0u);
    }
}

TEST_F(SoftwareDownloadModuleTest, WriteSizesAtAndPastTheLimits)
{
    // Longer than either limit, so every size below can read its full length from this buffer.
    Bytes data(1100, 0x5A);
    // Both limits come to the same packet size. A plain write has a 1-byte command, 3 address
    // bytes and 2 length bytes, so 6 + 1018 = 1024. A wide write has a 4-byte address, so 7 + 1017
    // = 1024. One byte more than either limit is refused.
    const struct {
        bool wide;
        USHORT size;
        HRESULT expected;
    } cases[] = {
        {true, 1017, S_OK},
        {true, 1018, E_FAIL},
        {false, 1018, S_OK},
        {false, 1019, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wide ? "write32 " : "write ") << c.size);
        port->sends.clear();
        const HRESULT hr = c.wide ? module->SendWriteCmd32(0x100, c.size, data.data(), 7)
                                  : module->SendWriteCmd(0x100, c.size, data.data(), 7);
        EXPECT_EQ(hr, c.expected);
        if (c.expected == S_OK) {
            ASSERT_EQ(port->sends.size(), 1u);
            EXPECT_EQ(port->sends[0].bytes.size(), 1024u);
            // The last byte is payload, so this shows the whole block was copied after the header.
            EXPECT_EQ(port->sends[0].bytes.back(), 0x5A);
        } else {
            EXPECT_TRUE(port->sends.empty());
        }
    }
    // The getters report the same limits the write calls enforce.
    SHORT size = 0;
    EXPECT_EQ(module->get_MaxWriteSize(&size), S_OK);
    EXPECT_EQ(size, 1018);
    EXPECT_EQ(module->get_MaxWrite32Size(&size), S_OK);
    EXPECT_EQ(size, 1017);
    EXPECT_EQ(module->get_MaxWriteSize(nullptr), E_POINTER);
    EXPECT_EQ(module->get_MaxWrite32Size(nullptr), E_POINTER);
}

TEST_F(SoftwareDownloadModuleTest, FailuresAndTheModuleContract)
{
    // A null buffer with a nonzero size is reported as E_FAIL. A null unlock code gets E_POINTER
    // instead, and neither one sends anything.
    EXPECT_EQ(module->SendWriteCmd(0, 4, nullptr, 1), E_FAIL);
    EXPECT_EQ(module->SendUnlockCmd(nullptr, 1), E_POINTER);
    EXPECT_TRUE(port->sends.empty());
    // Whatever failure the port returns is handed back to the caller unchanged.
    port->sendResult = static_cast<HRESULT>(0x8004200A);
    EXPECT_EQ(module->SendPingCmd(1), static_cast<HRESULT>(0x8004200A));

    // A module that was never given a port answers E_FAIL without sending.
    auto unbound = makeObject<COrvelModSoftwareDownload>();
    EXPECT_EQ(unbound->SendPingCmd(1), E_FAIL);
    EXPECT_EQ(unbound->SendEraseCmd(0, 1, 1), E_FAIL);
    enPhoneModule type{};
    auto* contract = static_cast<IOrvelPhoneModule*>(module.Get());
    EXPECT_EQ(contract->get_ModuleType(&type), S_OK);
    EXPECT_EQ(type, pmSoftwareDownload);
    // The module accepts a phone response, Start and Stop with S_OK.
    BYTE reply[] = {0x02};
    EXPECT_EQ(contract->PhoneResponse(1, reply), S_OK);
    EXPECT_EQ(contract->Start(), S_OK);
    EXPECT_EQ(contract->Stop(), S_OK);
}

} // namespace
} // namespace vemo::phone::test
