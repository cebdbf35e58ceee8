#include "client/core/safe_format.h"

#include <algorithm>
#include <cstdio>

namespace vemo::client {

namespace {

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

enum class Length { Default, Char, Short };

// What one conversion specification says, once parsed.
struct Specification {
    std::string_view flags;
    int width = -1; // -1: none
    int precision = -1; // -1: none
    bool starUsed = false;
    bool tooWide = false;
    Length length = Length::Default;
    char conversion = 0; // 0: the text ended inside the specification
    std::size_t end = 0; // one past the specification
};

// Reads digits at `at`; values past kMaxFieldWidth mark the field too wide.
int readNumber(std::string_view text, std::size_t& at, bool& tooWide)
{
    int value = 0;
    while (at < text.size() && isDigit(text[at])) {
        if (value <= kMaxFieldWidth) {
            value = value * 10 + (text[at] - '0');
        }
        ++at;
    }
    if (value > kMaxFieldWidth) {
        tooWide = true;
    }
    return value;
}

// Parses the specification whose '%' is at `start`.
Specification parse(std::string_view text, std::size_t start)
{
    Specification spec;
    std::size_t at = start + 1;
    const std::size_t flagsStart = at;
    while (at < text.size() && isFlag(text[at])) {
        ++at;
    }
    spec.flags = text.substr(flagsStart, at - flagsStart);
    if (at < text.size() && text[at] == '*') {
        spec.starUsed = true;
        ++at;
    } else if (at < text.size() && isDigit(text[at])) {
        spec.width = readNumber(text, at, spec.tooWide);
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (at < text.size() && text[at] == '*') {
            spec.starUsed = true;
            ++at;
        } else {
            spec.precision = readNumber(text, at, spec.tooWide);
        }
    }
    // Length modifiers. The arguments are 32-bit words whatever the modifier
    // says; only hh and h narrow the value.
    const auto startsWith = [&](std::string_view prefix) { return text.substr(at).starts_with(prefix); };
    if (startsWith("hh")) {
        spec.length = Length::Char;
        at += 2;
    } else if (startsWith("h")) {
        spec.length = Length::Short;
        at += 1;
    } else if (startsWith("ll") || startsWith("I64") || startsWith("I32")) {
        at += startsWith("ll") ? 2 : 3;
    } else if (at < text.size()
        && (text[at] == 'l' || text[at] == 'j' || text[at] == 'z' || text[at] == 't' || text[at] == 'L'
            || text[at] == 'q' || text[at] == 'I')) {
        at += 1;
    }
    if (at < text.size()) {
        spec.conversion = text[at];
        ++at;
    }
    spec.end = at;
    return spec;
}

bool oneOf(std::string_view conversions, char conversion)
{
    return conversions.find(conversion) != std::string_view::npos;
}

// The conversions formatted here from the phone's word: the integers and
// the character.
bool isExpanded(char conversion)
{
    return oneOf("diouxXc", conversion);
}

// How many 32-bit argument words a conversion would take on the phone.
int slotsOf(const Specification& spec)
{
    const int slots = spec.starUsed ? 1 : 0; // each '*' takes one, but two are rare: count one
    if (isExpanded(spec.conversion) || oneOf("CsSnpZ", spec.conversion)) {
        return slots + 1;
    }
    if (oneOf("eEfFgGaA", spec.conversion)) {
        return slots + 2;
    }
    return slots;
}

// Formats one expanded conversion through a specification built here from
// the parsed parts alone, so nothing of the phone's text reaches snprintf.
void appendExpanded(std::string& out, const Specification& spec, std::uint32_t word)
{
    std::string format = "%";
    format.append(spec.flags.substr(0, 8));
    if (spec.width >= 0) {
        format += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        format += '.';
        format += std::to_string(spec.precision);
    }
    char text[2 * kMaxFieldWidth + 16];
    int written = 0;
    if (spec.conversion == 'c') {
        const unsigned char c = static_cast<unsigned char>(word);
        format += 'c';
        written = std::snprintf(text, sizeof text, format.c_str(), (c < 0x20 || c == 0x7F) ? '.' : c);
    } else if (spec.conversion == 'd' || spec.conversion == 'i') {
        std::int32_t value = static_cast<std::int32_t>(word);
        if (spec.length == Length::Char) {
            value = static_cast<std::int8_t>(word);
        } else if (spec.length == Length::Short) {
            value = static_cast<std::int16_t>(word);
        }
        format += 'd';
        written = std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(value));
    } else {
        std::uint32_t value = word;
        if (spec.length == Length::Char) {
            value = static_cast<std::uint8_t>(word);
        } else if (spec.length == Length::Short) {
            value = static_cast<std::uint16_t>(word);
        }
        format += spec.conversion;
        written = std::snprintf(text, sizeof text, format.c_str(), static_cast<unsigned>(value));
    }
    if (written > 0) {
        out.append(text, std::min(static_cast<std::size_t>(written), sizeof text - 1));
    }
}

} // namespace

std::string formatPhoneText(std::string_view format, std::span<const std::uint32_t> arguments)
{
    std::string out;
    out.reserve(std::min(format.size() + 16, kMaxFormattedText));
    std::size_t next = 0; // the next argument slot
    std::size_t at = 0;
    while (at < format.size() && out.size() < kMaxFormattedText) {
        const char c = format[at];
        if (c != '%') {
            const std::size_t percent = format.find('%', at);
            const std::size_t stop = percent == std::string_view::npos ? format.size() : percent;
            out.append(format.substr(at, stop - at));
            at = stop;
            continue;
        }
        if (at + 1 < format.size() && format[at + 1] == '%') {
            out += '%';
            at += 2;
            continue;
        }
        const Specification spec = parse(format, at);
        if (isExpanded(spec.conversion) && !spec.starUsed && !spec.tooWide) {
            const std::uint32_t word = next < arguments.size() ? arguments[next] : 0;
            ++next;
            appendExpanded(out, spec, word);
        } else {
            out.append(format.substr(at, spec.end - at));
            next += static_cast<std::size_t>(slotsOf(spec));
        }
        at = spec.end;
    }
    if (out.size() > kMaxFormattedText) {
        out.resize(kMaxFormattedText);
    }
    return out;
}

} // namespace vemo::client
