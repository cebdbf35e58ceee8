// The simulated phone's memory as memory peek and poke requests see it: a
// sparse store over the 32-bit address space, in pages of 256 bytes, in
// which every byte never written reads 0. It holds at most a given number
// of bytes (1 MiB by default) so that a client cannot grow the phone without
// end. Owned by the phone state; one thread at a time (the engine's lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/bytes.h"

namespace vemo::sim {

class PhoneMemory {
public:
    static constexpr std::size_t kPageSize = 256;
    static constexpr std::size_t kDefaultLimit = 1 << 20;

    explicit PhoneMemory(std::size_t limitBytes = kDefaultLimit)
        : maxPages_(limitBytes / kPageSize)
    {
    }

    // `count` bytes from `address` on (addresses wrap at 2^32).
    Bytes read(std::uint32_t address, std::size_t count) const;
    // False, changing nothing, when the bytes would need pages beyond the limit.
    bool write(std::uint32_t address, ByteView bytes);

private:
    using Page = std::array<std::uint8_t, kPageSize>;
    static std::uint32_t pageOf(std::uint32_t address) { return address / kPageSize; }

    std::size_t maxPages_;
    std::map<std::uint32_t, Page> pages_;
};

} // namespace vemo::sim
