/*
 * Builds the byte images of the packets a simulated phone sends unasked. Each builder appends
 * fields in wire order to a ReplyBuilder and takes its bytes. FTM log packets and key messages are
 * built on the log packet and extended message builders. Streaming messages place their fields at
 * fixed offsets.
 */
#include "sim/async_packets.h"

#include <cstdio>

#include "sim/command_codes.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

// Writes the low 32 bits first, then the high 32 bits. For example, 0x0000000100000002 is written
// as 2, then 1.
void appendU64(ReplyBuilder& packet, std::uint64_t value)
{
    packet.appendU32(static_cast<std::uint32_t>(value));
    packet.appendU32(static_cast<std::uint32_t>(value >> 32));
}

} // namespace

Bytes makeLogPacket(std::uint16_t logCode, ByteView payload, std::uint64_t timestamp)
{
    // The 12 counts the log length, log code and time stamp fields (2 + 2 + 8) plus the payload. A
    // 4-byte payload gives 16, kept in 16 bits.
    const auto logLength = static_cast<std::uint16_t>(12 + payload.size());
    ReplyBuilder packet;
    // The same value is written as both the packet length and the log length.
    packet.appendU8(diag::kLog).appendU8(0).appendU16(logLength).appendU16(logLength).appendU16(logCode);
    appendU64(packet, timestamp);
    packet.appendBytes(payload);
    return packet.take();
}

Bytes makeFtmLogPacket(std::uint16_t ftmLogId, ByteView data, std::uint64_t timestamp)
{
    Bytes payload;
    // Two bytes are reserved for the FTM log id, which comes before the data.
    payload.reserve(2 + data.size());
    appendU16(payload, ftmLogId);
    payload.insert(payload.end(), data.begin(), data.end());
    return makeLogPacket(logcode::kFtm, payload, timestamp);
}

Bytes makeExtendedMessage(const ExtendedMessage& message)
{
    ReplyBuilder packet;
    // The count field is one byte, so only the first 255 arguments are sent. With 300 arguments,
    // 255 are written.
    const std::size_t count = std::min<std::size_t>(message.arguments.size(), 255);
    packet.appendU8(diag::kExtendedMessage)
        .appendU8(message.timestampType)
        .appendU8(static_cast<std::uint8_t>(count))
        .appendU8(message.dropCount);
    appendU64(packet, message.timestamp);
    packet.appendU16(message.line).appendU16(message.subsystem).appendU32(message.subsystemMask);
    for (std::size_t i = 0; i < count; ++i) {
        packet.appendU32(message.arguments[i]);
    }
    packet.appendCString(message.format).appendCString(message.file);
    return packet.take();
}

Bytes makeKeyMessage(bool pressed, std::uint16_t hardwareCode, std::uint64_t timestamp)
{
    // 64 bytes holds the longer prefix (22 characters), "0x", four hex digits and the terminator.
    char format[64];
    std::snprintf(format, sizeof format, "%s0x%04X",
        pressed ? "OMUKey_AddPressed: " : "OMUKey_RemovePressed: ", hardwareCode);
    ExtendedMessage message;
    message.timestamp = timestamp;
    message.line = pressed ? 412 : 436;
    message.subsystemMask = 8;
    message.format = format;
    message.file = "keypad.c";
    return makeExtendedMessage(message);
}

Bytes makeEventReport(std::uint16_t eventIdWord, ByteView payload, std::uint64_t timestamp)
{
    ReplyBuilder packet;
    // The length covers the event id word (2) and the time stamp (8) plus the payload. A 3-byte
    // payload gives 13.
    packet.appendU8(diag::kEventReport)
        .appendU16(static_cast<std::uint16_t>(2 + 8 + payload.size()))
        .appendU16(eventIdWord);
    appendU64(packet, timestamp);
    packet.appendBytes(payload);
    return packet.take();
}

Bytes makeStreamingMessage(const StreamingMessage& message)
{
    ReplyBuilder packet;
    packet.appendU8(diag::kMessage)
        .appendU16(message.quantity)
        .appendU32(message.dropCount)
        .appendU32(message.total)
        .appendU8(message.level);
    // Both texts keep a terminator inside their fields.
    packet.text(12, message.file.substr(0, 12), 13)
        .u16(25, message.line)
        .text(27, message.format.substr(0, 39), 40)
        .u32(67, message.codes[0])
        .u32(71, message.codes[1])
        .u32(75, message.codes[2]);
    return packet.take();
}

} // namespace vemo::sim
