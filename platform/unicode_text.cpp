/*
 * Converts between UTF-8, UTF-16 and code points by hand: utf8SequenceAt decodes and checks one
 * UTF-8 sequence, appendUtf16 and the local appendUtf8 encode one point, utf8FromUtf16 pairs
 * surrogates and encodes the result, and cutUtf8 trims at a character boundary. appendUtf8 assumes
 * a valid point, and utf8FromUtf16 gives it only paired, replaced or non-surrogate points.
 */
#include "platform/unicode_text.h"

namespace vemo::platform {

namespace {

bool isSurrogate(char32_t point)
{
    return point >= 0xD800 && point <= 0xDFFF;
}

void appendUtf8(std::string& text, char32_t point)
{
    // Example: U+00E9 is under 0x800, so two bytes: 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (point < 0x80) {
        text.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (point >> 6)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (point >> 12)));
        text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (point >> 18)));
        text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

} // namespace

Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at)
{
    // text[at] is read unchecked; the caller keeps at < text.size().
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    // least is the smallest point that needs this length; a smaller result is an overlong form,
    // such as C0 80 for U+0000.
    char32_t least = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a lead from 0xF8 up starts no sequence.
        return {};
    }
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        point = (point << 6) | (next & 0x3F);
    }
    // Example: F4 90 80 80 is well formed but decodes to 0x110000, past the last code point.
    if (point < least || point > 0x10FFFF || isSurrogate(point)) {
        return {};
    }
    return {point, length};
}

void appendUtf16(std::u16string& units, char32_t point)
{
    // Example: U+1F600 less 0x10000 is 0xF600; high unit 0xD800 + 0x3D = 0xD83D, low 0xDC00 +
    // 0x200 = 0xDE00. Points past U+10FFFF are not checked.
    if (point >= 0x10000) {
        point -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(point));
    }
}

std::optional<std::string> utf8FromUtf16(std::u16string_view units, LoneSurrogate policy)
{
    std::string text;
    // Each unit yields at least one byte.
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        // A high half pairs only when a low half follows; both units become one point and the
        // second is skipped.
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isSurrogate(point)) {
            if (policy == LoneSurrogate::Refuse) {
                return std::nullopt;
            }
            point = kReplacementCharacter;
        }
        appendUtf8(text, point);
    }
    return text;
}

std::string cutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    // text[limit] exists because the size exceeds limit. Example: "aé" (61 C3 A9) cut at 2 sees
    // A9, steps back to 1 and gives "a". A limit of 0 gives an empty string.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // back to the first byte of the character the cut would split
    }
    return std::string(text.substr(0, end));
}

} // namespace vemo::platform
