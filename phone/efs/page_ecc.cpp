/*
 * Computes the three-byte ECC code of each 128-byte chunk of a 528-byte page and stores it in the
 * bytes after the 512 data bytes. A 256-entry table, built at compile time, gives each byte's
 * parities. chunkEcc folds these into column bits and 7-bit index parities. addPageEcc places the
 * codes by kSpare and sets the four spare bytes kSpare does not name to 0xFF.
 */
#include "phone/efs/page_ecc.h"

#include <array>
#include <bit>
#include <cstdio>

namespace vemo::phone::efs {

namespace {

constexpr bool parity(unsigned value)
{
    return (std::popcount(value) & 1) != 0;
}

// Bits 0-5 of each entry are parities of alternating bit halves (masks 0x55/0xAA, 0x33/0xCC,
// 0x0F/0xF0), and bit 6 is the parity of the whole byte.
constexpr std::array<std::uint8_t, 256> makeParityTable()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned t = 0;
        t |= parity(v & 0x55u) ? 0x01u : 0u;
        t |= parity(v & 0xAAu) ? 0x02u : 0u;
        t |= parity(v & 0x33u) ? 0x04u : 0u;
        t |= parity(v & 0xCCu) ? 0x08u : 0u;
        t |= parity(v & 0x0Fu) ? 0x10u : 0u;
        t |= parity(v & 0xF0u) ? 0x20u : 0u;
        t |= parity(v) ? 0x40u : 0u;
        table[v] = static_cast<std::uint8_t>(t);
    }
    return table;
}

constexpr auto kParityTable = makeParityTable();

// Where P, Q and C of each chunk go in the page.
constexpr std::size_t kSpare[4][3] = {{512, 513, 514}, {515, 516, 518}, {519, 520, 521}, {522, 523, 524}};

constexpr const char* kPrintFormats[4] = {
    "Ecc for 1st set of 128 bytes = %ld\n",
    "Ecc for 2nd set of 128 bytes = %ld\n",
    "Ecc for 3rd set of 128 bytes = %ld\n",
    "Ecc for 4th set of 128 bytes = %ld\n",
};

unsigned bit(unsigned value, int n)
{
    return (value >> n) & 1u;
}

} // namespace

ChunkEcc chunkEcc(std::span<const std::uint8_t, 128> chunk)
{
    unsigned c = 0;
    unsigned a = 0;
    unsigned b = 0;
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned t = kParityTable[chunk[i]];
        c ^= t & 0x3Fu;
        // Only bytes of odd parity fold in their 7-bit index: b collects i and a collects its
        // complement. With a single odd byte at index 5, b = 5 and a = 122.
        if ((t & 0x40u) != 0) {
            b ^= i;
            a ^= ~i & 0x7Fu;
        }
    }
    ChunkEcc ecc;
    // p takes index bits 6-4 and q takes bits 3-0, with b and a interleaved. In the index-5
    // example this gives p = 0x15 and q = 0x66.
    ecc.p = static_cast<std::uint8_t>(
        (bit(b, 6) << 5) | (bit(a, 6) << 4) | (bit(b, 5) << 3) | (bit(a, 5) << 2) | (bit(b, 4) << 1) | bit(a, 4));
    ecc.q = static_cast<std::uint8_t>((bit(b, 3) << 7) | (bit(a, 3) << 6) | (bit(b, 2) << 5) | (bit(a, 2) << 4)
        | (bit(b, 1) << 3) | (bit(a, 1) << 2) | (bit(b, 0) << 1) | bit(a, 0));
    ecc.c = static_cast<std::uint8_t>(c);
    return ecc;
}

void addPageEcc(std::span<std::uint8_t, kPageWithSpare> page)
{
    // Byte 517 is not listed in kSpare, so it is set here instead of in the loop.
    page[517] = 0xFF;
    for (std::size_t k = 0; k < 4; ++k) {
        const ChunkEcc ecc = chunkEcc(std::span<const std::uint8_t, 128>(page.data() + 128 * k, 128));
        page[kSpare[k][0]] = ecc.p;
        page[kSpare[k][1]] = ecc.q;
        page[kSpare[k][2]] = ecc.c;
        std::printf(kPrintFormats[k], ecc.printed());
    }
    page[525] = 0xFF;
    page[526] = 0xFF;
    page[527] = 0xFF;
}

} // namespace vemo::phone::efs
