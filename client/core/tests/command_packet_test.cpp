// The request/reply packet: append limits, little-endian layout and reading
// the reply from its end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "client/core/command_packet.h"

namespace {

// One row: the length reached with zero bytes, one append, and the request length required
// afterwards. An append that no longer fits leaves the length unchanged.
struct AppendCase {
    const char* name;
    std::uint16_t startLength;
    std::function<void(CommandPacket&)> append;
    std::uint16_t expectedLength;
};

// Pads with zero bytes one at a time. Every target in the table is at most 4095, which Append8 can
// still reach.
void fillTo(CommandPacket& packet, std::uint16_t length)
{
    while (packet.RequestLength() < length) {
        packet.Append8(0);
    }
}

// An append goes through only when the whole value keeps the request at 4095 bytes or fewer: 4093
// plus a u16 gives 4095 and is taken, while 4094 plus a u16 would give 4096 and leaves 4094 with
// nothing partly written.
TEST(CommandPacketTest, AppendsWhileTheValueFitsTheLimitsCallersHaveAlwaysHad)
{
    const unsigned char block[8] = {};
    const AppendCase cases[] = {
        {"u8 below 4095", 4094, [](CommandPacket& p) { p.Append8(1); }, 4095},
        {"u8 at 4095", 4095, [](CommandPacket& p) { p.Append8(1); }, 4095},
        {"u16 below 4094", 4093, [](CommandPacket& p) { p.Append16(1); }, 4095},
        {"u16 at 4094", 4094, [](CommandPacket& p) { p.Append16(1); }, 4094},
        {"u32 below 4092", 4091, [](CommandPacket& p) { p.Append32(1); }, 4095},
        {"u32 at 4092", 4092, [](CommandPacket& p) { p.Append32(1); }, 4092},
        {"8 bytes below 4088", 4087, [&](CommandPacket& p) { p.AppendBytes(block, 8); }, 4095},
        {"8 bytes at 4088", 4088, [&](CommandPacket& p) { p.AppendBytes(block, 8); }, 4088},
    };
    for (const AppendCase& c : cases) {
        CommandPacket packet;
        fillTo(packet, c.startLength);
        c.append(packet);
        EXPECT_EQ(packet.RequestLength(), c.expectedLength) << c.name;
    }
}

// After Clear the request is empty and the reply length is the whole capacity, so a receive may
// fill all of it. The request area is filled with 0xAA and the reply area with 0xBB, checked at
// index 0 and at 4095.
TEST(CommandPacketTest, ClearFillsBothAreasAndOffersTheWholeCapacity)
{
    CommandPacket packet;
    packet.Append32(0x04030201);
    packet.Clear();
    EXPECT_EQ(packet.RequestLength(), 0);
    EXPECT_EQ(packet.ReplyLength(), CommandPacket::kCapacity);
    EXPECT_EQ(packet.Request()[0], 0xAA);
    EXPECT_EQ(packet.Request()[4095], 0xAA);
    EXPECT_EQ(packet.Reply()[0], 0xBB);
    EXPECT_EQ(packet.Reply()[4095], 0xBB);
}

TEST(CommandPacketTest, RequestIsLittleEndian)
{
    CommandPacket packet;
    packet.Append8(0x4B);
    packet.Append16(0x1234);
    packet.Append32(0xA1B2C3D4);
    // Put16 overwrites offsets 1 and 2 in place: the bytes 34 12 become EF BE, and the length
    // stays 7.
    packet.Put16(1, 0xBEEF);
    const std::vector<unsigned char> expected = {0x4B, 0xEF, 0xBE, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::vector<unsigned char>(packet.Request(), packet.Request() + packet.RequestLength()), expected);
}

// reply() copies the bytes into the reply area, sets the length through its slot, then calls
// ReplyArrived. The tests show reads then start at the reply's end and move toward its start.
class ReplyReadTest : public ::testing::Test {
protected:
    void reply(const std::vector<unsigned char>& bytes)
    {
        std::memcpy(packet.Reply(), bytes.data(), bytes.size());
        *packet.ReplyLengthSlot() = static_cast<std::uint16_t>(bytes.size());
        packet.ReplyArrived();
    }
    CommandPacket packet;
};

// Position starts at 9. Read8 takes byte 8, 0x7F, leaving 8. Read32 takes bytes 4 to 7
// little-endian, 0x12345678, leaving 4. Read16 takes bytes 2 and 3, 0x1234, leaving 2.
TEST_F(ReplyReadTest, ReadsFieldsLastFirstFromTheEnd)
{
    reply({0x4B, 0x0B, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x7F});
    std::uint8_t last = 0;
    std::uint32_t word = 0;
    std::uint16_t half = 0;
    ASSERT_TRUE(packet.Read8(last));
    ASSERT_TRUE(packet.Read32(word));
    ASSERT_TRUE(packet.Read16(half));
    EXPECT_EQ(last, 0x7F);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(half, 0x1234);
    EXPECT_EQ(packet.GetReadPosition(), 2);
}

// The first Read16 takes bytes 2 and 3, the second bytes 0 and 1 (0x0201), and the position is
// then 0. Every further read fails and leaves its output unchanged.
TEST_F(ReplyReadTest, AReadPastTheStartFailsInsteadOfWrappingToTheEnd)
{
    reply({1, 2, 3, 4});
    std::uint16_t value = 0;
    ASSERT_TRUE(packet.Read16(value));
    ASSERT_TRUE(packet.Read16(value));
    EXPECT_EQ(value, 0x0201);
    // The old rule read bytes 2 and 3 again here.
    EXPECT_FALSE(packet.Read16(value));
    std::uint8_t byte = 0;
    EXPECT_FALSE(packet.Read8(byte));
    EXPECT_EQ(value, 0x0201);
}

// Read32 needs four of the three bytes and fails. From position 2, Read16 gives bytes 0 and 1 as
// 0x0809. A position of 4000 is clamped to 3, and ReadBytes then copies bytes 0 to 2 in forward
// order.
TEST_F(ReplyReadTest, ReadPositionIsClampedToTheReplyAndAShortReplyFailsAWideRead)
{
    reply({9, 8, 7});
    std::uint32_t word = 0;
    EXPECT_FALSE(packet.Read32(word));
    packet.SetReadPosition(2);
    std::uint16_t half = 0;
    ASSERT_TRUE(packet.Read16(half));
    EXPECT_EQ(half, 0x0809);
    packet.SetReadPosition(4000);
    EXPECT_EQ(packet.GetReadPosition(), 3);
    unsigned char bytes[3] = {};
    ASSERT_TRUE(packet.ReadBytes(bytes, 3));
    EXPECT_EQ(bytes[2], 7);
}

} // namespace
