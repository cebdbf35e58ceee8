// The AHDLC framing of diagnostic packets on a phone's serial line: CRC-16
// as PPP uses it (RFC 1662, also called CRC-16/X-25), byte stuffing of 0x7D
// and 0x7E, and a closing flag. One codec for the client library's direct
// road and the server's port component. Pure functions and a deframer object
// that belongs to the one thread feeding it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vemo::ahdlc {

inline constexpr std::uint8_t kFlag = 0x7E;
inline constexpr std::uint8_t kEscape = 0x7D;
inline constexpr std::uint8_t kEscapeXor = 0x20;

// Packet bytes a frame can carry, the stuffed body (packet, CRC, escapes)
// and a whole frame with both flags.
inline constexpr std::size_t kMaxPacket = 4093;
inline constexpr std::size_t kMaxBody = 4096;
inline constexpr std::size_t kMaxFrame = kMaxBody + 2;

// What the CRC of an intact packet followed by its own CRC comes to.
inline constexpr std::uint16_t kCrcResidue = 0x0F47;

// CRC-16/X-25: reflected polynomial 0x8408, initial 0xFFFF, complemented.
// The CRC of "123456789" is 0x906E.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// The same register run over data that arrives in blocks: start with
// kCrcInitial, feed each block, complement the register at the end.
inline constexpr std::uint16_t kCrcInitial = 0xFFFF;
std::uint16_t crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// True when `body` (packet followed by its two CRC bytes, unstuffed) is intact.
inline bool crcIsGood(std::span<const std::uint8_t> body)
{
    return crc16(body) == kCrcResidue;
}

// Frames `packet`: CRC appended low byte first, 0x7D and 0x7E stuffed, closing
// flag, and a leading flag when asked. Writes into `out` (kMaxFrame bytes
// always suffice) and returns the frame's length; nothing when the stuffed
// body would pass kMaxBody bytes or `out` is too small.
std::optional<std::size_t> encodeFrame(std::span<const std::uint8_t> packet, bool leadingFlag,
    std::span<std::uint8_t> out);

// Turns a byte stream into frames the way the client library's receive
// thread does: 0x7D escapes the next byte (XOR 0x20); 0x7E ends a frame that
// holds at least one byte (the escape state survives a flag); a frame that
// reaches kMaxBody bytes without a flag is handed over as it stands, marked
// cut, and the byte that overflowed is dropped. Completed frames keep their
// two CRC bytes; checking them is the caller's business. Partial frames carry
// over between feeds.
class Deframer {
public:
    // `sink(std::span<const std::uint8_t> frame, bool cut)` runs for every
    // completed frame, in order; the span is valid during the call only.
    template <typename Sink> void feed(std::span<const std::uint8_t> input, Sink&& sink);

    // Drops the partly assembled frame and the escape state.
    void reset()
    {
        length_ = 0;
        escaped_ = false;
    }
    std::size_t pending() const { return length_; }

private:
    std::array<std::uint8_t, kMaxBody> frame_;
    std::size_t length_ = 0;
    bool escaped_ = false;
};

enum class DecodeStatus { Ok, NoClosingFlag, BadCrc };

// Decodes one frame in place the way the server's port does: the last byte
// must be the flag, one leading flag is skipped, escapes are undone, and the
// CRC over the unstuffed bytes must leave the residue. On success the packet
// (without CRC) starts at frame[0] and `packetSize` says how long it is.
DecodeStatus decodeFrame(std::span<std::uint8_t> frame, std::size_t& packetSize);

template <typename Sink> void Deframer::feed(std::span<const std::uint8_t> input, Sink&& sink)
{
    const std::uint8_t* byte = input.data();
    const std::uint8_t* const end = byte + input.size();
    while (byte < end) {
        // Plain bytes are the bulk of the stream: copy them in a tight run.
        if (!escaped_) {
            std::size_t room = kMaxBody - length_;
            while (room != 0 && byte < end && *byte != kFlag && *byte != kEscape) {
                frame_[length_++] = *byte++;
                --room;
            }
            if (byte == end) {
                break;
            }
        }
        std::uint8_t value = *byte++;
        if (value == kFlag) {
            if (length_ != 0) {
                sink(std::span<const std::uint8_t>(frame_.data(), length_), false);
                length_ = 0;
            }
            continue;
        }
        if (value == kEscape) {
            escaped_ = true;
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            value ^= kEscapeXor;
        }
        if (length_ < kMaxBody) {
            frame_[length_++] = value;
        } else {
            sink(std::span<const std::uint8_t>(frame_.data(), length_), true);
            length_ = 0;
        }
    }
}

} // namespace vemo::ahdlc
