/*
 * Computes CRC-16/X-25 with a 256-entry table built at compile time. Each entry is one byte value
 * run through eight single-bit steps with the reflected polynomial 0x8408, so hdlcCrcUpdate
 * handles a whole byte with one lookup, one shift and one XOR.
 */
#include "sim/hdlc_crc.h"

#include <array>

namespace vemo::sim {

namespace {

constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t value = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? static_cast<std::uint16_t>((value >> 1) ^ 0x8408)
                                : static_cast<std::uint16_t>(value >> 1);
        }
        table[byte] = value;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

std::uint16_t hdlcCrcUpdate(std::uint16_t crc, ByteView data)
{
    for (const std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

std::uint16_t hdlcCrc(ByteView data)
{
    // Over empty data the register stays 0xFFFF, and complementing it gives 0x0000.
    return static_cast<std::uint16_t>(~hdlcCrcUpdate(0xFFFF, data));
}

} // namespace vemo::sim
