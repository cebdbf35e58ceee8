// Which bytes of a packet the follower masks: the SIM's keys and data in
// the SIM (GSDI) requests and delayed responses, nothing else of them;
// the NV rules have their own table in the text log's test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "secrets/secret_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// "." for a byte shown, "*" for a byte masked.
std::string shape(const Bytes& packet)
{
    vemo::secrets::SecretBytes follower;
    std::string out;
    for (const std::uint8_t byte : packet) {
        out += follower.masksNext() ? '*' : '.';
        follower.take(byte);
    }
    return out;
}

std::string shown(std::size_t count)
{
    return std::string(count, '.');
}
std::string masked(std::size_t count)
{
    return std::string(count, '*');
}

const Bytes kGsdi = {0x80, 0x21, 0x48, 0x00};
const Bytes kAppId = Bytes(16, 0xA0);

// A request: the GSDI header, the value 1, the command, slot 1, id length
// 16 and the id; then the rest.
Bytes request(std::uint8_t command, const Bytes& rest)
{
    return concat({kGsdi, {1, 0, 0, 0}, {command, 0, 0, 0}, {1, 16}, kAppId, rest});
}

// A delayed response: header, status 0, response id 7, count, 8 bytes, GSDI
// status, data length and data.
Bytes response(std::uint8_t count, const Bytes& data)
{
    return concat({kGsdi, {0, 0, 0, 0}, {7, 0}, {count, 0}, Bytes(8, 0x11), {0, 0, 0, 0},
        {static_cast<std::uint8_t>(data.size()), 0, 0, 0}, data});
}

TEST(SecretBytesTest, SimKeysAndDataAreMaskedAndTheirLengthsAndHeadersStayVisible)
{
    const Bytes key = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    const struct {
        const char* name;
        Bytes packet;
        std::string expected;
    } cases[] = {
        {"root-key write", request(88, concat({{5, 0, 0, 0}, key})), shown(34) + masked(5)},
        {"secure store", request(87, concat({{5, 0, 0, 0}, key})), shown(34) + masked(5)},
        {"root-key write of length 0", request(88, {0, 0, 0, 0}), shown(34)},
        {"root-key read request", request(89, {}), shown(30)},
        {"device info request with more bytes", request(86, {0, 0, 0, 0, 0xC1}), shown(35)},
        {"immediate reply", concat({kGsdi, {0, 0, 0, 0}, {7, 0}, {0, 0}}), shown(12)},
        {"delayed root key", response(1, key), shown(28) + masked(5)},
        {"a second response", response(2, key), shown(28) + masked(5)},
        {"a delayed response without data", response(1, {}), shown(28)},
        {"behind the second processor's prefix", concat({{0x6F, 0, 0, 0}, response(1, key)}), shown(32) + masked(5)},
        {"another delayed subsystem", concat({{0x80, 0x37, 0x00, 0x00}, Bytes(24, 0), key}), shown(33)},
        {"another GSDI-like command byte", concat({{0x4B, 0x21, 0x48, 0x00}, Bytes(30, 0), key}), shown(39)},
        {"cut in its header", Bytes(kGsdi.begin(), kGsdi.end()), shown(4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape(c.packet), c.expected) << c.name;
    }
}

TEST(SecretBytesTest, TheStreamMasksAStuffedKeyByteWithItsEscapeAcrossFrames)
{
    // A key byte 7E goes out as 7D 5E; the next frame starts clear.
    const Bytes frame = concat({request(88, {2, 0, 0, 0, 0x7D, 0x5E, 0x41}), {0x7E}});
    const Bytes next = concat({request(89, {}), {0x7E}});
    vemo::secrets::SecretStream stream;
    std::string out;
    for (const std::uint8_t raw : concat({frame, next})) {
        out += stream.masksNext(raw) ? '*' : '.';
        stream.take(raw);
    }
    EXPECT_EQ(out, shown(34) + masked(3) + "." + shown(31));
}

} // namespace
