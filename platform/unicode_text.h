// UTF-8 and UTF-16 text, one code point at a time: what a valid UTF-8
// sequence is, a code point's UTF-16 form, UTF-16 units as UTF-8 text, and
// UTF-8 text cut to a count of bytes without splitting a character. Each
// caller keeps its own answer to bad input (the compound files refuse a
// name, the NV records' text fields replace with U+FFFD, the settings' text
// form escapes the bytes). Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemo::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The UTF-8 sequence that starts at text[at] (at < text.size()): its code
// point and its length in bytes. Length 0 where none starts there: a stray
// or missing continuation byte, a sequence cut short by the end, an overlong
// form, a surrogate or a value past U+10FFFF.
struct Utf8Sequence {
    char32_t point = 0;
    std::size_t length = 0;
};
Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at);

// A code point (up to U+10FFFF) appended as UTF-16: one unit, or a
// surrogate pair from U+10000 on.
void appendUtf16(std::u16string& units, char32_t point);

// What a conversion from UTF-16 does with a surrogate that is not part of
// a pair (a first half not followed by a second, a second half alone).
enum class LoneSurrogate {
    Replace, // U+FFFD in its place
    Refuse, // no text at all
};

// UTF-16 code units as UTF-8 text; a lone surrogate as `policy` says. Only
// Refuse leaves no text.
std::optional<std::string> utf8FromUtf16(std::u16string_view units, LoneSurrogate policy);

// The longest start of `text` of at most `limit` bytes that does not end
// inside a character: a cut that falls on a continuation byte (10xxxxxx)
// moves back over continuation bytes to the first byte of their character.
// Nothing else is checked: invalid UTF-8 before the cut is kept as it is.
std::string cutUtf8(std::string_view text, std::size_t limit);

} // namespace vemo::platform
