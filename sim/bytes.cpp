/*
 * Implements the byte-string helpers the header declares: little-endian appends, hex text in both
 * directions, bounded integer parsing and a check for printable phone text. Each function works
 * only on its arguments and returns a new value or appends to the caller's bytes.
 */
#include "sim/bytes.h"

#include <algorithm>
#include <charconv>

#include "platform/hex_digit.h"

namespace vemo::sim {

// Low byte first, so 0x1234 appends 34 12.
void appendU16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(Bytes& bytes, std::uint32_t value)
{
    // Built from two 16-bit appends, low half first: 0x11223344 appends 44 33 22 11.
    appendU16(bytes, static_cast<std::uint16_t>(value));
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

std::string toHex(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Three characters per byte: two digits and a blank, which the first byte skips.
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text.push_back(' ');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<long long> parseInteger(std::string_view text, long long low, long long high)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int base = 10;
    // The size check keeps a bare "0x" in base 10, where from_chars stops at 'x' and the call
    // fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // An empty text, from "" or a lone "-", fails here as well.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Bytes> parseHex(std::string_view text)
{
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Separators are skipped only between pairs: "7B:00" gives 7B 00, but "7 B" fails because
        // a pair is two adjacent characters.
        if (c == ' ' || c == '\t' || c == ':' || c == '-') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const int high = platform::hexDigitValue(c);
        const int low = platform::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

bool isPhoneText(std::string_view text, std::size_t longest)
{
    return text.size() <= longest && std::all_of(text.begin(), text.end(), [](char c) {
        // Accepts 0x20 to 0x7E, blank included; `longest` excludes the terminating zero.
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
}

} // namespace vemo::sim
