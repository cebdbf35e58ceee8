/*
 * Checks that the asynchronous packet builders place each field at a fixed little-endian offset:
 * plain and FTM log packets, extended and key messages, event reports and streaming messages. Each
 * test builds one packet, then reads fields back with getU16 and getU32 or as NUL-terminated
 * strings at known offsets, so a shifted field shows up as a failed offset.
 */
#include <gtest/gtest.h>

#include "sim/async_packets.h"
#include "sim/command_codes.h"

namespace vemo::sim {
namespace {

TEST(AsyncPacketsTest, LogPacketsCarryTheirCodeAndLengthsAtFixedOffsets)
{
    // A 2-byte payload gives 18 bytes, a 16-byte header and then the payload from offset 16. Both
    // length fields hold 14, the packet less its first four bytes, and the u32 at 8 is the
    // timestamp's low half.
    const Bytes log = makeLogPacket(0x1098, Bytes{0xAA, 0xBB}, 0x0102030405060708);
    ASSERT_EQ(log.size(), 18u);
    EXPECT_EQ(log[0], 0x10);
    EXPECT_EQ(getU16(log, 2), 14);
    EXPECT_EQ(getU16(log, 4), 14);
    EXPECT_EQ(getU16(log, 6), 0x1098);
    EXPECT_EQ(getU32(log, 8), 0x05060708u);
    EXPECT_EQ(log[16], 0xAA);

    // The FTM wrapper is a log packet under logcode::kFtm whose payload starts with the u16 4101
    // at 16, followed by the given bytes from 18.
    const Bytes ftm = makeFtmLogPacket(4101, Bytes{3, 0});
    EXPECT_EQ(getU16(ftm, 6), logcode::kFtm);
    EXPECT_EQ(getU16(ftm, 16), 4101);
    EXPECT_EQ(ftm[18], 3);
}

TEST(AsyncPacketsTest, ExtendedAndKeyMessages)
{
    ExtendedMessage message;
    message.line = 77;
    message.subsystem = 5;
    message.subsystemMask = 0x10;
    message.arguments = {1, 2};
    message.format = "x=%d y=%d";
    message.file = "a.c";
    // Traced size: 28 header bytes, then "x=%d y=%d" and its NUL (10 bytes, ending at 38), then
    // "a.c" and its NUL (4), 42 in all. Byte 2 holds the argument count, and the second argument
    // sits at 24.
    const Bytes packet = makeExtendedMessage(message);
    EXPECT_EQ(packet[0], 121);
    EXPECT_EQ(packet[2], 2);
    EXPECT_EQ(getU16(packet, 12), 77);
    EXPECT_EQ(getU16(packet, 14), 5);
    EXPECT_EQ(getU32(packet, 16), 0x10u);
    EXPECT_EQ(getU32(packet, 24), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + 28), "x=%d y=%d");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + 38), "a.c");
    EXPECT_EQ(packet.size(), 42u);

    // A key message has no arguments, and its text starts at 20 with the key code printed as four
    // hex digits.
    const Bytes key = makeKeyMessage(true, 0xE02B);
    EXPECT_EQ(key[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data()) + 20), "OMUKey_AddPressed: 0xE02B");
    const Bytes release = makeKeyMessage(false, 0x04BA);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(release.data()) + 20), "OMUKey_RemovePressed: 0x04BA");
}

TEST(AsyncPacketsTest, EventReportsAndStreamingMessages)
{
    // The length at 1 is 11, the 14-byte report less its first three bytes.
    const Bytes event = makeEventReport(0x0100, Bytes{7});
    EXPECT_EQ(event[0], 0x60);
    EXPECT_EQ(getU16(event, 1), 11);
    EXPECT_EQ(getU16(event, 3), 0x0100);
    EXPECT_EQ(event.size(), 14u);

    StreamingMessage message;
    message.quantity = 3;
    message.dropCount = 0x11;
    message.level = 2;
    message.file = "stream.c";
    message.line = 99;
    message.format = "value %d";
    message.codes[0] = 1;
    message.codes[2] = 3;
    // Traced layout: the file name in 13 bytes from 12, the line at 25, the format in 40 bytes
    // from 27, then three u32 codes from 67 (67 + 12 = 79). Unset codes stay zero.
    const Bytes packet = makeStreamingMessage(message);
    ASSERT_EQ(packet.size(), 79u);
    EXPECT_EQ(packet[0], 0x1F);
    EXPECT_EQ(getU16(packet, 1), 3);
    EXPECT_EQ(getU32(packet, 3), 0x11u);
    EXPECT_EQ(packet[11], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + 12), "stream.c");
    EXPECT_EQ(getU16(packet, 25), 99);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + 27), "value %d");
    EXPECT_EQ(getU32(packet, 67), 1u);
    EXPECT_EQ(getU32(packet, 75), 3u);
}

} // namespace
} // namespace vemo::sim
