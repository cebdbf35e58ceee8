// The header every reply of a delayed-response request (command 128) begins
// with: command, subsystem, subsystem command, status (u32 at 4), delayed
// response id (u16 at 8) and response count (u16 at 10). The immediate reply
// announces a response id with count 0; each delayed response carries the
// same header with its count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_io.h"

namespace vemo::client {

inline constexpr std::size_t kDelayedHeaderLength = 12;

struct DelayedHeader {
    std::uint32_t status = 0;
    std::uint16_t responseId = 0;
    std::uint16_t responseCount = 0;
};

// False for a packet too short to hold the header.
inline bool readDelayedHeader(const unsigned char* bytes, std::size_t length, DelayedHeader& header)
{
    if (length < kDelayedHeaderLength) {
        return false;
    }
    const vemo::protocol::ByteReader in(bytes, length);
    header.status = in.u32(4);
    header.responseId = in.u16(8);
    header.responseCount = in.u16(10);
    return true;
}

} // namespace vemo::client
