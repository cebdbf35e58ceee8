// CRC-30 over the Kelb pages of a phone image: generator 0x2030B9C7, most
// significant bit first, no reflection, inverted in and out. Pure function.
#pragma once

#include <cstdint>
#include <span>

namespace vemo::phone::efs {

inline constexpr std::uint32_t kCrc30Start = 0xC0000000u;

// Continues the CRC `previous` over the first `bits` bits of `data`
// (whole bytes first, then the high bits of the next byte). Starting from
// kCrc30Start begins a new CRC; feeding a result back continues it.
std::uint32_t crc30(std::uint32_t previous, std::span<const std::uint8_t> data, std::size_t bits);

} // namespace vemo::phone::efs
