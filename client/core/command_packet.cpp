/*
 * Builds each request by appending little-endian values and reads each reply field by field from
 * its end toward its start. Clear resets both buffers, a send reports the reply's length through
 * ReplyLengthSlot, and ReplyArrived makes the next read start from that length.
 */
#include "client/core/command_packet.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_io.h"

void CommandPacket::Clear()
{
    std::memset(m_request, kRequestFill, sizeof m_request);
    std::memset(m_reply, kReplyFill, sizeof m_reply);
    m_requestLength = 0;
    m_replyLength = kCapacity;
    m_readPosition = 0;
    m_readStarted = false;
}

void CommandPacket::Append8(std::uint8_t value)
{
    // The last byte is never written: at length 4094 a byte goes to index 4094, and at 4095 it is
    // dropped.
    if (m_requestLength < kCapacity - 1) {
        m_request[m_requestLength++] = value;
    }
}

void CommandPacket::Append16(std::uint16_t value)
{
    if (m_requestLength < kCapacity - 2) {
        vemo::protocol::storeU16(m_request + m_requestLength, value);
        m_requestLength = static_cast<std::uint16_t>(m_requestLength + 2);
    }
}

void CommandPacket::Append32(std::uint32_t value)
{
    if (m_requestLength < kCapacity - 4) {
        vemo::protocol::storeU32(m_request + m_requestLength, value);
        m_requestLength = static_cast<std::uint16_t>(m_requestLength + 4);
    }
}

void CommandPacket::AppendBytes(const void* bytes, std::size_t count)
{
    // count is tested first so that kCapacity - count cannot wrap below zero.
    if (bytes == nullptr || count >= kCapacity || m_requestLength >= kCapacity - count) {
        return;
    }
    std::memcpy(m_request + m_requestLength, bytes, count);
    m_requestLength = static_cast<std::uint16_t>(m_requestLength + count);
}

void CommandPacket::Put16(std::uint16_t offset, std::uint16_t value)
{
    // An offset below 4095 keeps both written bytes inside the buffer, even past the current
    // request length.
    if (offset < kCapacity - 1) {
        vemo::protocol::storeU16(m_request + offset, value);
    }
}

void CommandPacket::ReplyArrived()
{
    m_readPosition = 0;
    m_readStarted = false;
}

void CommandPacket::SetReadPosition(std::uint16_t position)
{
    m_readPosition = std::min(m_replyLength, position);
    m_readStarted = true;
}

bool CommandPacket::take(std::size_t width, unsigned char* out)
{
    if (!m_readStarted) {
        // The first read since the reply starts at its length, capped at the buffer size.
        m_readPosition = std::min(m_replyLength, kCapacity);
        m_readStarted = true;
    }
    // E.g. a reply of 3 bytes: Read16 leaves the position at 1, and a second Read16 fails with the
    // position still at 1.
    if (m_readPosition < width) {
        return false;
    }
    m_readPosition = static_cast<std::uint16_t>(m_readPosition - width);
    if (width != 0) {
        std::memcpy(out, m_reply + m_readPosition, width);
    }
    return true;
}

bool CommandPacket::Read8(std::uint8_t& value)
{
    return take(1, &value);
}

bool CommandPacket::Read16(std::uint16_t& value)
{
    return takeValue(value, vemo::protocol::loadU16);
}

bool CommandPacket::Read32(std::uint32_t& value)
{
    return takeValue(value, vemo::protocol::loadU32);
}

bool CommandPacket::ReadBytes(void* bytes, std::size_t count)
{
    // Zero bytes succeed even with a null pointer; a count over the capacity fails without moving
    // the position.
    return count <= kCapacity && (count == 0 || bytes != nullptr) && take(count, static_cast<unsigned char*>(bytes));
}
