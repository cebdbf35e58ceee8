// The NV record of DIAG_NV_READ_F and DIAG_NV_WRITE_F: the command, the
// item (16-bit), 128 data bytes, the NV status (16-bit); 133 bytes. The
// request, the reply and each record of an NV image or BRT file share it.
// A view to read one, a builder to make one; values, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vemo::protocol::nv {

inline constexpr std::size_t kItem = 1;
inline constexpr std::size_t kData = 3;
inline constexpr std::size_t kDataSize = 128;
inline constexpr std::size_t kStatus = kData + kDataSize;
inline constexpr std::size_t kPacketSize = kStatus + 2;
// An indexed item (an array element) carries its index as the first data byte.
inline constexpr std::size_t kElementData = kData + 1;

// Items the phone component reads: the ESN and the banner text.
inline constexpr std::uint16_t kEsnItem = 0;
inline constexpr std::uint16_t kBannerItem = 71;

// The dialing plan: item 234 holds its 10-byte header, item 235 the number
// of entries, item 236 the entries (indexed), 15 bytes each.
inline constexpr std::uint16_t kDialPlanHeaderItem = 234;
inline constexpr std::size_t kDialPlanHeaderSize = 10;
inline constexpr std::uint16_t kDialPlanCountItem = 235;
inline constexpr std::uint16_t kDialPlanEntryItem = 236;
inline constexpr std::size_t kDialPlanEntrySize = 15;
// The dialing-plan file that carries them: this signature, a version byte
// (0 or 1), a zero-terminated name, the header, the count byte, the
// entries, then dialPlanSum of every byte before it, big-endian.
inline constexpr std::array<std::uint8_t, 12> kDialPlanSignature = {'D', 'P', ' ', 't', 'a', 'b', 'l', 'e', '\r', '\n',
    0x1A, 0x00};

// The NV statuses callers act on: done, the item was never written, the
// phone refused the request's parameters, the item is read-only.
inline constexpr std::uint16_t kStatusDone = 0;
inline constexpr std::uint16_t kStatusNotActive = 5;
inline constexpr std::uint16_t kStatusBadParameters = 6;
inline constexpr std::uint16_t kStatusReadOnly = 7;

using Packet = std::array<std::uint8_t, kPacketSize>;

// Reads one whole record over bytes the caller keeps alive.
class RecordView {
public:
    explicit RecordView(const Packet& packet)
        : bytes_(packet)
    {
    }
    // The record at the start of `bytes`: nothing when they are shorter
    // than a record; bytes past the record are not part of it.
    static std::optional<RecordView> of(std::span<const std::uint8_t> bytes);

    std::uint8_t command() const { return bytes_[0]; }
    std::uint16_t item() const;
    std::span<const std::uint8_t, kDataSize> data() const { return bytes_.subspan<kData, kDataSize>(); }
    std::uint16_t status() const;
    std::span<const std::uint8_t, kPacketSize> bytes() const { return bytes_; }

private:
    explicit RecordView(std::span<const std::uint8_t, kPacketSize> bytes)
        : bytes_(bytes)
    {
    }

    std::span<const std::uint8_t, kPacketSize> bytes_;
};

// Makes one record in bytes of its own: all zero until set.
class RecordBuilder {
public:
    RecordBuilder() = default;
    RecordBuilder(std::uint8_t command, std::uint16_t item);
    // A copy of the first 133 bytes of `bytes`, zero-filled when shorter.
    static RecordBuilder from(std::span<const std::uint8_t> bytes);

    RecordBuilder& command(std::uint8_t command);
    RecordBuilder& item(std::uint16_t item);
    // Up to 128 bytes from the first data byte; the rest stays as it was.
    RecordBuilder& data(std::span<const std::uint8_t> data);
    RecordBuilder& status(std::uint16_t status);

    const Packet& packet() const { return packet_; }
    // For senders whose interface takes the request as a mutable buffer.
    Packet& packet() { return packet_; }
    RecordView view() const { return RecordView(packet_); }

private:
    Packet packet_{};
};

// `command` (DIAG_NV_READ_F or DIAG_NV_WRITE_F), the item and up to 128
// data bytes (the rest zero), status 0.
Packet request(std::uint8_t command, std::uint16_t item, std::span<const std::uint8_t> data = {});

struct Reply {
    std::uint16_t item = 0;
    std::span<const std::uint8_t> data; // the 128 data bytes
    std::uint16_t status = 0;
};

// The reply to `command`: nothing when it is shorter than a whole packet or
// answers another command.
std::optional<Reply> parseReply(std::span<const std::uint8_t> reply, std::uint8_t command);

// A dialing-plan file's checksum: the sum of `bytes`, modulo 2^16.
std::uint16_t dialPlanSum(std::span<const std::uint8_t> bytes);

} // namespace vemo::protocol::nv
