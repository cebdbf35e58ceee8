// Byte strings of the simulated phone: packets, replies and wire writes,
// with the little-endian helpers its handlers use and the hex text of the
// control channel and the NV store file. Plain functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView view(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Little-endian reads; the caller checks the length first.
inline std::uint16_t getU16(ByteView bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
// A 16-bit field that may lie past the end of the bytes: 0 there.
inline std::uint16_t getU16OrZero(ByteView bytes, std::size_t offset)
{
    return offset + 2 <= bytes.size() ? getU16(bytes, offset) : 0;
}
inline std::uint32_t getU32(ByteView bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8
        | static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// A little-endian write in place; the caller sized the bytes.
inline void putU16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void appendU16(Bytes& bytes, std::uint16_t value);
void appendU32(Bytes& bytes, std::uint32_t value);

// "7B 00 01" (upper case, blank-separated).
std::string toHex(ByteView bytes);
// A whole decimal or 0x-hexadecimal integer (with an optional minus sign)
// within [low, high]; nullopt for anything else.
std::optional<long long> parseInteger(std::string_view text, long long low, long long high);

// Reads pairs of hex digits; blanks, ':' and '-' between bytes are allowed.
// nullopt for an odd digit count or any other character.
std::optional<Bytes> parseHex(std::string_view text);

// A text a phone reply carries as a zero-terminated string: at most
// `longest` printable ASCII characters (blanks allowed).
bool isPhoneText(std::string_view text, std::size_t longest);

} // namespace vemo::sim
