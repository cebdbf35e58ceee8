// SHA-1 for the simulated flash programmer's hash replies: the phone
// digests what it holds itself, so the host's own digest code is never
// what a test compares against. Incremental; one owner at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/bytes.h"

namespace vemo::sim {

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    void update(ByteView bytes);
    // `count` copies of one byte (the erased-flash fill of a padded page).
    void fill(std::uint8_t byte, std::size_t count);
    Sha1Digest finish();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 5> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;
};

Sha1Digest sha1(ByteView bytes);
// The digest as 40 lower-case hexadecimal digits, as hashlib's hexdigest().
std::string hexDigest(const Sha1Digest& digest);

} // namespace vemo::sim
