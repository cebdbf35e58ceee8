// Requests of the two flashing protocols, built byte by byte from their
// layouts (Kelb: big-endian; streaming: little-endian), and a digest made
// by Python's hashlib, so the phone's own code checks none of its answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

#include "sim/bytes.h"

namespace vemo::sim::testing {

// This operator lets the builders below chain byte vectors. Its left operand arrives as a copy and
// is returned extended.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(const std::string& text)
{
    // The characters are copied with no terminator.
    return Bytes(text.begin(), text.end());
}

// Kelb: 0x01 address(24) length(16) data; 0x0F address(32) length(16) data.
inline Bytes kelbWrite(std::uint32_t address, const Bytes& data)
{
    const auto n = data.size();
    // The address is kept in 24 bits, so its top 8 bits are dropped. A length above 65535 keeps
    // only its low 16 bits in the header.
    return Bytes{0x01, std::uint8_t(address >> 16), std::uint8_t(address >> 8), std::uint8_t(address),
               std::uint8_t(n >> 8), std::uint8_t(n)}
    + data;
}
inline Bytes kelbWrite32(std::uint32_t address, const Bytes& data)
{
    const auto n = data.size();
    // For example, address 0x00200400 with 3 data bytes gives 0F 00 20 04 00 00 03 followed by the
    // data.
    return Bytes{0x0F, std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
               std::uint8_t(address), std::uint8_t(n >> 8), std::uint8_t(n)}
    + data;
}
inline Bytes kelbGo(std::uint16_t segment, std::uint16_t offset)
{
    return {0x05, std::uint8_t(segment >> 8), std::uint8_t(segment), std::uint8_t(offset >> 8), std::uint8_t(offset)};
}

// Streaming.
inline Bytes le32(std::uint32_t value)
{
    // For example, 0x400 becomes 00 04 00 00.
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}
inline Bytes streamingHello()
{
    return Bytes{0x01} + textBytes("DREL fast download protocol host") + Bytes{3, 3, 9};
}
inline Bytes streamWrite(std::uint32_t address, const Bytes& data)
{
    // Neither write carries a length field, so the data runs to the end of the packet.
    return Bytes{0x07} + le32(address) + data;
}
inline Bytes simpleWrite(std::uint32_t address, const Bytes& data)
{
    return Bytes{0x05} + le32(address) + data;
}
inline Bytes readRequest(std::uint32_t address, std::uint16_t length)
{
    // The 16-bit length follows the address, low byte first.
    return Bytes{0x03} + le32(address) + Bytes{std::uint8_t(length), std::uint8_t(length >> 8)};
}
inline Bytes multiImageOpen(std::uint8_t mode, const Bytes& header = {})
{
    return Bytes{0x1B, mode} + header;
}
inline Bytes hashRequest(std::uint8_t partition)
{
    return {0x23, partition};
}

// The hello reply's fields, read by offset from its layout.
struct HelloFields {
    std::uint8_t version = 0;
    std::uint8_t compatible = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t flashBase = 0;
    std::string flashId;
    std::uint16_t window = 0;
    std::vector<std::uint32_t> sectors;
    int featureMask = -1; // -1: no feature byte
};
// The offsets are fixed up to byte 43, where the flash id's length is stored. For example, a
// length of 8 puts the window at 52–53, the sector count at 54–55 and the sectors from 56. A short
// reply records a failed expectation and returns the fields read so far.
inline HelloFields parseHello(const Bytes& reply)
{
    HelloFields hello;
    EXPECT_GE(reply.size(), 44u);
    if (reply.size() < 44) {
        return hello;
    }
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(reply[at]) | std::uint32_t(reply[at + 1]) << 8 | std::uint32_t(reply[at + 2]) << 16
            | std::uint32_t(reply[at + 3]) << 24;
    };
    hello.version = reply[33];
    hello.compatible = reply[34];
    hello.blockSize = u32(35);
    hello.flashBase = u32(39);
    const std::size_t idLength = reply[43];
    std::size_t at = 44 + idLength;
    EXPECT_GE(reply.size(), at + 4);
    if (reply.size() < at + 4) {
        return hello;
    }
    hello.flashId.assign(reply.begin() + 44, reply.begin() + static_cast<std::ptrdiff_t>(at));
    hello.window = std::uint16_t(reply[at] | reply[at + 1] << 8);
    const std::size_t sectors = std::size_t(reply[at + 2] | reply[at + 3] << 8);
    at += 4;
    EXPECT_GE(reply.size(), at + 4 * sectors);
    // The bound on the reply size reads only the whole sectors actually present, even when the
    // count claims more.
    for (std::size_t i = 0; i < sectors && at + 4 <= reply.size(); ++i, at += 4) {
        hello.sectors.push_back(u32(at));
    }
    // The first byte after the sectors, if any, becomes featureMask. A reply that ends at the
    // sectors leaves it at -1.
    if (at < reply.size()) {
        hello.featureMask = reply[at];
    }
    return hello;
}

// The SHA-1 hashlib gives for `bytes` padded with 0xFF to a multiple of
// `page`, as lower-case hex; empty (with the reason) when Python is absent.
inline std::string hashlibPaddedSha1(const Bytes& bytes, unsigned page, std::string& skipped)
{
    // The interpreter comes from the environment. When it is unset the reason goes to skipped and
    // the result is empty.
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (!python) {
        skipped = "VEMO_TEST_PYTHON is not set (run under CTest)";
        return {};
    }
    // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
    char path[] = "/tmp/vemo-flash-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) {
        return {};
    }
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // With a positive p, Python's -len(d) % p is never negative. For example, 102733 bytes with a
    // page of 1024 get 691 bytes of 0xFF, and an exact multiple gets none.
    const std::string command = std::string(python)
        + " -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); p=int(sys.argv[2]); "
          "print(hashlib.sha1(d + b'\\xff' * (-len(d) % p)).hexdigest())\" "
        + path + " " + std::to_string(page);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string digest;
    if (pipe) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, pipe)) {
            digest = line;
        }
        // Only the first line of output is kept, and the interpreter must exit with status 0.
        EXPECT_EQ(::pclose(pipe), 0);
    }
    ::unlink(path);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) {
        digest.pop_back();
    }
    return digest;
}

// Bytes that look like an image, the same for a seed.
inline Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        // Each byte is the low 8 bits of one 32-bit output, so a given seed gives the same bytes
        // on every run.
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

inline std::string lowerHex(const std::uint8_t* bytes, std::size_t count)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble is written first, giving two digits per byte.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace vemo::sim::testing
