// The NV item request of DIAG_NV_READ_F and DIAG_NV_WRITE_F: the command,
// the item (16-bit), 128 data bytes, the NV status (16-bit); 133 bytes,
// and the reply has the same layout. A builder and a bounded reply parser;
// plain functions, any thread.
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

// NV status 0: done.
inline constexpr std::uint16_t kStatusDone = 0;

using Packet = std::array<std::uint8_t, kPacketSize>;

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

} // namespace vemo::protocol::nv
