// The Hamming ECC of a 528-byte NAND page (SmartMedia code over four
// 128-byte chunks) written into the page's 16-byte spare area. Pure
// functions; the page buffer is the caller's.
#pragma once

#include <cstdint>
#include <span>

namespace vemo::phone::efs {

inline constexpr std::size_t kPageData = 512;
inline constexpr std::size_t kPageWithSpare = 528;

struct ChunkEcc {
    std::uint8_t p = 0;
    std::uint8_t q = 0;
    std::uint8_t c = 0;
    long printed() const { return (static_cast<long>(p) * 256 + q) * 64 + c; }
};

// The code of one 128-byte chunk.
ChunkEcc chunkEcc(std::span<const std::uint8_t, 128> chunk);

// Fills the spare area of `page` (528 bytes) from its 512 data bytes and
// prints the four codes to standard output as the tools always have.
void addPageEcc(std::span<std::uint8_t, kPageWithSpare> page);

} // namespace vemo::phone::efs
