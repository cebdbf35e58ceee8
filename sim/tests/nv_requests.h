// NV read (38) and write (39) requests as hosts send them, for the tests.
#pragma once

#include <algorithm>

#include "sim/bytes.h"

namespace vemo::sim::testing {

inline constexpr std::uint8_t kNvRead = 0x26;
inline constexpr std::uint8_t kNvWrite = 0x27;

// The command, the item, then `data`, zero-filled to `size` bytes.
inline Bytes nvRequest(std::uint8_t command, std::uint16_t item, std::size_t size, ByteView data = {})
{
    Bytes request(std::max<std::size_t>(size, 3 + data.size()), 0);
    request[0] = command;
    request[1] = static_cast<std::uint8_t>(item);
    request[2] = static_cast<std::uint8_t>(item >> 8);
    std::copy(data.begin(), data.end(), request.begin() + 3);
    return request;
}

} // namespace vemo::sim::testing
