// The CRC-16 that closes an IS-683-A roaming list: polynomial 0x1021, initial
// value 0xFFFF, bits taken most significant first without reflection, result
// complemented (CRC-16/GENIBUS). The list is a string of bits, so the CRC
// runs over a number of bits: a last partial byte gives only its leading bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vemo::prl {

// The CRC of the first `bitCount` bits of `bytes`; the caller keeps
// `bitCount` within `bytes`. "123456789" gives 0xD64E, "abc" 0xAEB5.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::size_t bitCount);

// The CRC of whole bytes.
inline std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    return crc16(bytes, bytes.size() * 8);
}

} // namespace vemo::prl
