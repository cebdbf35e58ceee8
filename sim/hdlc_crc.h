// The frame check sequence of the phone's asynchronous HDLC framing:
// CRC-16/X-25 (reflected polynomial 0x8408, start 0xFFFF, result
// complemented), table-driven. Written for the simulated phone on its own,
// apart from the product's framing, so that a fault the two shared could not
// hide. Pure functions.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace vemo::sim {

// The CRC of a packet, as appended to its frame (low byte first).
std::uint16_t hdlcCrc(ByteView data);
// Continues a running CRC register (not complemented) over more bytes.
std::uint16_t hdlcCrcUpdate(std::uint16_t crc, ByteView data);

// hdlcCrc over a packet followed by its own two CRC bytes gives this.
inline constexpr std::uint16_t kHdlcCrcResidue = 0x0F47;

} // namespace vemo::sim
