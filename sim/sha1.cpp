/*
 * Computes SHA-1 incrementally. update() gathers input into 64-byte blocks in pending_ and
 * compresses each full block into state_ through block(). finish() appends the padding and the bit
 * length, then reads the digest out of state_ with the most significant byte first. sha1() is the
 * one-shot form, and hexDigest() formats a digest as lowercase hex.
 */
#include "sim/sha1.h"

#include <algorithm>
#include <cstring>

namespace vemo::sim {

namespace {

std::uint32_t rotate(std::uint32_t value, int bits)
{
    // bits must lie between 1 and 31; the callers here pass 1, 5 and 30.
    return value << bits | value >> (32 - bits);
}

} // namespace

Sha1::Sha1()
    : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}
{
}

void Sha1::block(const std::uint8_t* data)
{
    std::array<std::uint32_t, 80> w;
    for (int i = 0; i < 16; ++i) {
        // Input words are read big-endian.
        w[i] = static_cast<std::uint32_t>(data[4 * i]) << 24 | static_cast<std::uint32_t>(data[4 * i + 1]) << 16
            | static_cast<std::uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) {
        // Expands the 16 input words into the 80-word schedule, one word for each round.
        w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f;
        std::uint32_t k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate(b, 30);
        b = a;
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::update(ByteView bytes)
{
    if (bytes.empty()) {
        return;
    }
    // Counts every byte ever given, padding included; finish() reads this before it pads.
    length_ += bytes.size();
    std::size_t used = 0;
    // A partly filled block is completed first. If the new bytes cannot complete it, they stay
    // buffered.
    if (pendingSize_ > 0) {
        used = std::min(bytes.size(), pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes.data(), used);
        pendingSize_ += used;
        if (pendingSize_ < pending_.size()) {
            return;
        }
        block(pending_.data());
        pendingSize_ = 0;
    }
    while (bytes.size() - used >= 64) {
        block(bytes.data() + used);
        used += 64;
    }
    // Fewer than 64 bytes remain here and wait for the next update or for finish().
    std::memcpy(pending_.data(), bytes.data() + used, bytes.size() - used);
    pendingSize_ = bytes.size() - used;
}

void Sha1::fill(std::uint8_t byte, std::size_t count)
{
    // Feeds count copies of the byte in slices of 256, so a long fill needs no buffer as large as
    // count.
    std::array<std::uint8_t, 256> chunk;
    chunk.fill(byte);
    while (count > 0) {
        const std::size_t n = std::min(count, chunk.size());
        update(ByteView(chunk.data(), n));
        count -= n;
    }
}

Sha1Digest Sha1::finish()
{
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    update(ByteView(&one, 1));
    const std::uint8_t zero = 0;
    // Pads with zeros until 56 bytes of the block are used, leaving 8 for the length. For a 3-byte
    // message, 0x80 sits at byte 3 and the length at bytes 56 to 63, giving one block. For a
    // 56-byte message, the 0x80 makes 57 bytes, so zeros complete that block and then 56 more
    // zeros follow.
    while (pendingSize_ != 56) {
        update(ByteView(&zero, 1));
    }
    std::array<std::uint8_t, 8> size;
    for (int i = 0; i < 8; ++i) {
        size[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    // These 8 bytes complete the block exactly, so pendingSize_ ends at 0 and state_ holds the
    // final value.
    update(size);
    Sha1Digest digest;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

Sha1Digest sha1(ByteView bytes)
{
    Sha1 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string hexDigest(const Sha1Digest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first, so byte 0x3c becomes "3c".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace vemo::sim
