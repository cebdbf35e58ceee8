/*
 * Computes the complemented CRC-16 over a bit count. A 256-entry table, built at compile time,
 * handles each whole byte in one step. The leading bits of a last partial byte go through a
 * one-bit loop that applies the same feedback the table applies eight times per byte.
 */
#include "phone/prl/prl_crc.h"

#include <array>

namespace vemo::prl {
namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The byte sits in the top eight bits, and eight shifts XOR in the polynomial whenever a 1
        // leaves the top.
        std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
        }
        table[byte] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::size_t bitCount)
{
    std::uint16_t crc = 0xFFFF;
    const std::size_t whole = bitCount / 8;
    for (std::size_t index = 0; index < whole; ++index) {
        // The input byte meets the register's high byte because both would leave the top together
        // in a bit-by-bit loop.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ bytes[index]) & 0xFF]);
    }
    // The leading bits of a last partial byte, one at a time.
    const unsigned partial = static_cast<unsigned>(bitCount % 8);
    for (unsigned bit = 0; bit < partial; ++bit) {
        const unsigned in = (bytes[whole] >> (7 - bit)) & 1;
        // The feedback is the register's top bit XOR the input bit.
        const bool top = ((crc >> 15) & 1) != in;
        crc = static_cast<std::uint16_t>(crc << 1);
        if (top) {
            crc ^= kPolynomial;
        }
    }
    // Empty input leaves 0xFFFF, which complements to 0x0000.
    return static_cast<std::uint16_t>(~crc);
}

} // namespace vemo::prl
