#include "ahdlc/ahdlc.h"

#include <bit>
#include <cstring>

namespace vemo::ahdlc {

namespace {

// Slice-by-8 tables: row k holds the CRC of a byte followed by k zero bytes,
// so eight bytes cost eight lookups with no dependency between them.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables makeTables()
{
    CrcTables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint16_t crc = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
        }
        tables[0][value] = crc;
    }
    for (std::size_t row = 1; row < tables.size(); ++row) {
        for (unsigned value = 0; value < 256; ++value) {
            const std::uint16_t previous = tables[row - 1][value];
            tables[row][value] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables kTables = makeTables();
static_assert(kTables[0][1] == 0x1189, "standard table of the reflected polynomial 0x8408");

std::uint16_t crcUpdate(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    while (count >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        word ^= crc;
        crc = static_cast<std::uint16_t>(kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF]
            ^ kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF]
            ^ kTables[2][(word >> 40) & 0xFF] ^ kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56]);
        bytes += 8;
        count -= 8;
    }
    while (count-- != 0) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTables[0][(crc ^ *bytes++) & 0xFF]);
    }
    return crc;
}

// Appends `count` bytes to `out` at `length`, stuffing reserved values;
// false when the body would pass kMaxBody bytes.
bool stuff(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out, std::size_t& length)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t value = bytes[i];
        if (value == kFlag || value == kEscape) {
            if (length + 2 > kMaxBody) {
                return false;
            }
            out[length++] = kEscape;
            out[length++] = value ^ kEscapeXor;
        } else {
            if (length + 1 > kMaxBody) {
                return false;
            }
            out[length++] = value;
        }
    }
    return true;
}

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes of `word` is a flag or an escape: a byte
// equal to the value becomes zero after the XOR, and the classic zero-byte
// test finds it (exactly; it only misreports bytes after the first hit).
constexpr bool holdsReserved(std::uint64_t word)
{
    const std::uint64_t flags = word ^ (kLowBits * kFlag);
    const std::uint64_t escapes = word ^ (kLowBits * kEscape);
    return (((flags - kLowBits) & ~flags) | ((escapes - kLowBits) & ~escapes)) & kHighBits;
}

static_assert(holdsReserved(0x7E) && holdsReserved(0x7D00000000000000ULL) && !holdsReserved(0x7F7C5E5D3E3D0100ULL));

// Stuffs the packet into `out` and computes its CRC in the same pass: a word
// without reserved bytes (nearly every word of real traffic) is copied
// whole, the others byte by byte. False when the body would pass kMaxBody.
bool stuffWithCrc(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out, std::size_t& length,
    std::uint16_t& crc)
{
    std::uint16_t running = 0xFFFF;
    while (count >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        const std::uint64_t mixed = word ^ running;
        running = static_cast<std::uint16_t>(kTables[7][mixed & 0xFF] ^ kTables[6][(mixed >> 8) & 0xFF]
            ^ kTables[5][(mixed >> 16) & 0xFF] ^ kTables[4][(mixed >> 24) & 0xFF] ^ kTables[3][(mixed >> 32) & 0xFF]
            ^ kTables[2][(mixed >> 40) & 0xFF] ^ kTables[1][(mixed >> 48) & 0xFF] ^ kTables[0][mixed >> 56]);
        if (!holdsReserved(word) && length + 8 <= kMaxBody) {
            std::memcpy(out + length, bytes, 8);
            length += 8;
        } else if (!stuff(bytes, 8, out, length)) {
            return false;
        }
        bytes += 8;
        count -= 8;
    }
    running = crcUpdate(running, bytes, count);
    crc = static_cast<std::uint16_t>(~running);
    return stuff(bytes, count, out, length);
}

} // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint16_t>(~crcUpdate(0xFFFF, bytes.data(), bytes.size()));
}

std::uint16_t crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes)
{
    return crcUpdate(crc, bytes.data(), bytes.size());
}

std::optional<std::size_t> encodeFrame(std::span<const std::uint8_t> packet, bool leadingFlag,
    std::span<std::uint8_t> out)
{
    if (packet.size() > kMaxPacket || out.size() < kMaxFrame) {
        return std::nullopt;
    }
    std::uint8_t* const body = out.data() + (leadingFlag ? 1 : 0);
    std::size_t length = 0;
    std::uint16_t crc = 0;
    if (!stuffWithCrc(packet.data(), packet.size(), body, length, crc)) {
        return std::nullopt;
    }
    const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
    if (!stuff(crcBytes, 2, body, length)) {
        return std::nullopt;
    }
    if (leadingFlag) {
        out[0] = kFlag;
    }
    body[length] = kFlag;
    return length + 1 + (leadingFlag ? 1 : 0);
}

DecodeStatus decodeFrame(std::span<std::uint8_t> frame, std::size_t& packetSize)
{
    packetSize = 0;
    if (frame.empty() || frame.back() != kFlag) {
        return DecodeStatus::NoClosingFlag;
    }
    std::size_t in = frame.front() == kFlag ? 1 : 0;
    const std::size_t end = frame.size() - 1;
    std::size_t out = 0;
    while (in < end) {
        std::uint8_t value = frame[in++];
        if (value == kEscape) {
            if (in == end) {
                break; // an escape with nothing behind it escapes nothing
            }
            value = frame[in++] ^ kEscapeXor;
        }
        frame[out++] = value;
    }
    if (out < 2 || !crcIsGood(frame.first(out))) {
        return DecodeStatus::BadCrc;
    }
    packetSize = out - 2;
    return DecodeStatus::Ok;
}

} // namespace vemo::ahdlc
