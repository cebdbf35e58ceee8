// The streaming-download module's packets byte for byte on a scripted port,
// its size limits and its answer without a port.
#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

// The fixture asserts that binding the port succeeds, so every test starts with a connected
// module.
class StreamingModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = makeObject<CScriptedPort>();
        module = makeObject<COrvelModStreamingDownload>();
        ASSERT_EQ(phoneModule()->put_Port(static_cast<IOrvelPort*>(port.Get())), S_OK);
    }
    // One object implements both interfaces; these helpers cast it to the one a call needs.
    IOrvelPhoneModule* phoneModule() { return static_cast<IOrvelPhoneModule*>(module.Get()); }
    IOrvelModStreamingDownload* streaming() { return static_cast<IOrvelModStreamingDownload*>(module.Get()); }

    com::ComPtr<com::ComObject<CScriptedPort>> port;
    com::ComPtr<com::ComObject<COrvelModStreamingDownload>> module;
};

// Builds the expected hello reply as 36 bytes. The 0x01 fill leaves byte 0 as the command. The
// 32-character text fills bytes 1 to 32, and the three arguments go into bytes 33, 34 and 35.
Bytes helloPacket(std::uint8_t version, std::uint8_t compatible, std::uint8_t features)
{
    const std::string text = "DREL fast download protocol host";
    Bytes packet(36, 0x01);
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    packet[33] = version;
    packet[34] = compatible;
    packet[35] = features;
    return packet;
}

// Multi-byte fields go least significant byte first. For example, Read(0x00123456, 0x0400) becomes
// 03, then 56 34 12 00, then 00 04. A stream write carries a 4-byte address and then the data,
// with no length field.
TEST_F(StreamingModuleTest, BuildsEveryRequestLittleEndianAsAStreamingPacket)
{
    Bytes three{1, 2, 3};
    Bytes code{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    // Each entry is i*7 truncated to a byte, so a shifted or reordered copy would not match.
    Bytes table(512);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The 0x19 fill leaves byte 0 as the command, byte 1 is the first MIPartition argument, and
    // the table follows.
    Bytes tablePacket(514, 0x19);
    tablePacket[1] = 0x01;
    std::copy(table.begin(), table.end(), tablePacket.begin() + 2);
    Bytes header{9, 8, 7};
    // 2043 is the largest accepted write. The packet is 05, then address 0x01020304 as 04 03 02
    // 01, then the data.
    Bytes big(2043, 0x5A);
    Bytes bigPacket(5 + big.size(), 0x5A);
    std::copy_n(Bytes{0x05, 0x04, 0x03, 0x02, 0x01}.begin(), 5, bigPacket.begin());
    Bytes unlock(9, 0x0F);
    std::copy(code.begin(), code.end(), unlock.begin() + 1);

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        Bytes packet;
    };
    const std::vector<Case> cases = {
        {"hello 0,2,2", [&] { return streaming()->Hello(0x00, 2, 2); }, helloPacket(2, 2, 0x01)},
        {"hello 6,2,3", [&] { return streaming()->Hello(0x06, 2, 3); }, helloPacket(3, 2, 0x07)},
        {"read", [&] { return streaming()->Read(0x00123456, 0x0400); }, {0x03, 0x56, 0x34, 0x12, 0x00, 0x00, 0x04}},
        {"stream write", [&] { return streaming()->StreamWrite(0x20001000, 3, three.data()); },
            {0x07, 0x00, 0x10, 0x00, 0x20, 0x01, 0x02, 0x03}},
        {"simple write of 2043", [&] { return streaming()->SimpleWrite(0x01020304, 2043, big.data()); }, bigPacket},
        {"nop", [&] { return streaming()->Nop(); }, {0x09}},
        {"reset", [&] { return streaming()->Reset(); }, {0x0B}},
        {"unlock", [&] { return streaming()->UnlockSecurity(code.data()); }, unlock},
        {"power off", [&] { return streaming()->PowerOff(); }, {0x11}},
        {"open", [&] { return streaming()->DownloaderOpen(3); }, {0x13, 0x03}},
        {"close", [&] { return streaming()->DownloaderClose(); }, {0x15}},
        {"security mode", [&] { return streaming()->MISecurityMode(1); }, {0x17, 0x01}},
        {"partition table of 512", [&] { return streaming()->MIPartition(1, 512, table.data()); }, tablePacket},
        {"multi-image open", [&] { return streaming()->MIOpen(4, 3, header.data()); }, {0x1B, 0x04, 9, 8, 7}},
        {"multi-image open without header", [&] { return streaming()->MIOpen(7, 0, header.data()); }, {0x1B, 0x07}},
        {"erase", [&] { return streaming()->EraseFlash(); }, {0x1D}},
        {"hash", [&] { return streaming()->GetSHA1HashCode(5); }, {0x23, 0x05}},
    };
    for (const auto& c : cases) {
        port->clear();
        EXPECT_EQ(c.call(), S_OK) << c.name;
        const auto requests = port->requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].bytes, c.packet) << c.name;
        EXPECT_EQ(requests[0].cat, eventStreamDownload) << c.name;
        // Every request is expected to be sent asynchronously.
        EXPECT_FALSE(requests[0].sync) << c.name;
    }
}

TEST_F(StreamingModuleTest, RefusesOversizedAndMissingDataBeforeSending)
{
    // 2044 bytes is one past the write limit and larger than the 512-byte table and header limit,
    // so every oversized case reads valid memory.
    Bytes data(2044, 0);
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"stream write of 2044", [&] { return streaming()->StreamWrite(0, 2044, data.data()); }, E_FAIL},
        {"simple write of 2044", [&] { return streaming()->SimpleWrite(0, 2044, data.data()); }, E_FAIL},
        {"partition table of 513", [&] { return streaming()->MIPartition(1, 513, data.data()); }, E_FAIL},
        {"multi-image open of 513", [&] { return streaming()->MIOpen(4, 513, data.data()); }, E_FAIL},
        {"partition table without data", [&] { return streaming()->MIPartition(1, 0, nullptr); }, E_POINTER},
        {"multi-image open without data", [&] { return streaming()->MIOpen(4, 10, nullptr); }, E_POINTER},
        {"unlock without code", [&] { return streaming()->UnlockSecurity(nullptr); }, E_POINTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    // All of these checks happen before anything is handed to the port.
    EXPECT_TRUE(port->requests().empty());
}

TEST_F(StreamingModuleTest, WithoutAPortEveryRequestIsRefusedAndAFailedSendIsPassedOn)
{
    // Unlike the software-download module, which returns E_FAIL, this module returns E_POINTER
    // when it has no port.
    auto bare = makeObject<COrvelModStreamingDownload>();
    auto* unbound = static_cast<IOrvelModStreamingDownload*>(bare.Get());
    EXPECT_EQ(unbound->Nop(), E_POINTER);
    EXPECT_EQ(unbound->Hello(0, 2, 3), E_POINTER);
    Bytes one{1};
    EXPECT_EQ(unbound->StreamWrite(0, 1, one.data()), E_POINTER);
    enPhoneModule type{};
    EXPECT_EQ(static_cast<IOrvelPhoneModule*>(bare.Get())->get_ModuleType(&type), S_OK);
    EXPECT_EQ(type, pmStreamingDownload);

    // A failed port write comes back to the caller unchanged.
    port->sendResult = ORVEL_E_PORT_WRITE;
    EXPECT_EQ(streaming()->Nop(), ORVEL_E_PORT_WRITE);
    // Unbinding drops the connection.
    ASSERT_EQ(phoneModule()->put_Port(nullptr), S_OK);
    EXPECT_EQ(streaming()->Nop(), E_POINTER);
}

} // namespace
} // namespace vemo::phone::test
