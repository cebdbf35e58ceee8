// Incremental SHA-1 (FIPS 180-1) and MD5 (RFC 1321) over libcrypto's EVP
// interface, for image digests and the information-block check. One object
// per computation, used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vemo::image {

class MessageDigest {
public:
    enum class Algorithm { Sha1, Md5 };

    explicit MessageDigest(Algorithm algorithm);
    ~MessageDigest();
    MessageDigest(const MessageDigest&) = delete;
    MessageDigest& operator=(const MessageDigest&) = delete;

    void update(const void* data, std::size_t length);
    // Repeats one byte `count` times (padding) without a buffer of that size.
    void updateRepeated(std::uint8_t value, std::size_t count);
    // The digest's length in bytes (20 or 16).
    std::size_t size() const;
    // Writes size() bytes to `out`; the object is spent afterwards.
    void finish(std::uint8_t* out);

    static std::array<std::uint8_t, 20> sha1(const void* data, std::size_t length);
    static std::array<std::uint8_t, 16> md5(const void* data, std::size_t length);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    Algorithm algorithm_;
};

} // namespace vemo::image
