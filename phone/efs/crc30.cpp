/*
 * Computes a 30-bit CRC one byte at a time from a 256-entry table built at compile time. Each
 * entry is a byte value pushed through eight single-bit steps of the generator. A trailing partial
 * byte is then fed bit by bit, so a CRC can cover any bit count.
 */
#include "phone/efs/crc30.h"

#include <array>

namespace vemo::phone::efs {

namespace {

constexpr std::uint32_t kMask = 0x3FFFFFFFu;
constexpr std::uint32_t kTopBit = 0x20000000u;
// The generator with its x^30 term, which the shift pushes out again.
constexpr std::uint32_t kStep = 0x6030B9C7u;

constexpr std::uint32_t stepBit(std::uint32_t r)
{
    return ((r & kTopBit) != 0 ? (r << 1) ^ kStep : r << 1) & kMask;
}

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Shifting by 22 puts the byte in the top 8 of the 30 bits (22 + 8 = 30), where the byte
        // loop combines it.
        std::uint32_t r = i << 22;
        for (int bit = 0; bit < 8; ++bit) {
            r = stepBit(r);
        }
        table[i] = r;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

std::uint32_t crc30(std::uint32_t previous, std::span<const std::uint8_t> data, std::size_t bits)
{
    // A bit count beyond the data is cut to the data's length, so the loops never read past the
    // span.
    if (bits > data.size() * 8) {
        bits = data.size() * 8;
    }
    std::uint32_t r = ~previous & kMask;
    const std::size_t whole = bits / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        r = ((r << 8) ^ kTable[((r >> 22) & 0xFFu) ^ data[i]]) & kMask;
    }
    const std::size_t rest = bits % 8;
    for (std::size_t bit = 0; bit < rest; ++bit) {
        // Each leftover bit enters at bit 29, most significant first; with bits 13, one whole byte
        // is processed, then the high five bits of data[1].
        const std::uint32_t in = ((data[whole] >> (7 - bit)) & 1u) << 29;
        r = ((r ^ in) & kTopBit) != 0 ? ((r << 1) ^ kStep) & kMask : (r << 1) & kMask;
    }
    return ~r & kMask;
}

} // namespace vemo::phone::efs
