// The request and reply buffer of a command object: every request is built
// here little-endian and every reply lands here, to be read field by field
// from its end backward. A command object owns two (the current exchange and
// the delayed SIM replies). Used from the caller's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class CommandPacket {
public:
    static constexpr std::uint16_t kCapacity = 4096;
    static constexpr std::uint8_t kRequestFill = 0xAA;
    static constexpr std::uint8_t kReplyFill = 0xBB;

    CommandPacket() { Clear(); }

    // Fills the request with 0xAA and the reply with 0xBB; the request is
    // empty and the reply length offers the whole capacity to a send.
    void Clear();

    // A value that does not fit is dropped silently and the request goes out
    // shorter; the limits are the ones callers have always had (a byte while
    // the length is below 4095, a 16-bit value below 4094, a 32-bit value
    // below 4092, n bytes below 4096 - n).
    void Append8(std::uint8_t value);
    void Append16(std::uint16_t value);
    void Append32(std::uint32_t value);
    void AppendBytes(const void* bytes, std::size_t count);
    // Overwrites two request bytes in place (a length field filled in late).
    void Put16(std::uint16_t offset, std::uint16_t value);

    // Reads go from the reply's end toward its start: the first read after
    // a send starts at the reply length. A read that would pass the reply's
    // start fails and moves nothing.
    bool Read8(std::uint8_t& value);
    bool Read16(std::uint16_t& value);
    bool Read32(std::uint32_t& value);
    bool ReadBytes(void* bytes, std::size_t count);
    // The next read ends at byte min(reply length, position).
    void SetReadPosition(std::uint16_t position);
    std::uint16_t GetReadPosition() const { return m_readPosition; }

    unsigned char* Request() { return m_request; }
    const unsigned char* Request() const { return m_request; }
    unsigned char* Reply() { return m_reply; }
    const unsigned char* Reply() const { return m_reply; }
    std::uint16_t RequestLength() const { return m_requestLength; }
    std::uint16_t ReplyLength() const { return m_replyLength; }
    // Where a send reports the reply's length; on entry it holds the room.
    std::uint16_t* ReplyLengthSlot() { return &m_replyLength; }
    // A send wrote a new reply: the next read starts from its end.
    void ReplyArrived();

private:
    bool take(std::size_t width, unsigned char* out);
    // The next little-endian value toward the reply's start, decoded by `load`.
    template <class T> bool takeValue(T& value, T (*load)(const std::uint8_t*))
    {
        std::uint8_t bytes[sizeof(T)];
        if (!take(sizeof bytes, bytes)) {
            return false;
        }
        value = load(bytes);
        return true;
    }

    unsigned char m_request[kCapacity];
    unsigned char m_reply[kCapacity];
    std::uint16_t m_requestLength = 0;
    std::uint16_t m_replyLength = kCapacity;
    std::uint16_t m_readPosition = 0;
    // Whether the read position has been placed since the last reply. The
    // old rule ("a position of 0 means start at the end") made a read past
    // the start of a short reply wrap around to its end and succeed with
    // bytes already read; the flag makes that read fail instead.
    bool m_readStarted = false;
};
