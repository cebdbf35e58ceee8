/*
 * Turns UTF-8 into UTF-16 sequence by sequence, with a bad sequence costing only its first byte as
 * one U+FFFD, and turns UTF-16 back through the platform converter with lone surrogates replaced.
 */
#include "nvfile/utf16_text.h"

#include "platform/unicode_text.h"

namespace vemo::pimo {

std::u16string utf16FromUtf8(std::string_view text)
{
    std::u16string units;
    // Enough for any input, since no sequence yields more units than it has bytes.
    units.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const auto [point, length] = platform::utf8SequenceAt(text, index);
        if (length == 0) {
            // A bad sequence gives up its first byte only.
            units += static_cast<char16_t>(platform::kReplacementCharacter);
            ++index;
            continue;
        }
        platform::appendUtf16(units, point);
        index += length;
    }
    return units;
}

std::string utf8FromUtf16(std::u16string_view units)
{
    return *platform::utf8FromUtf16(units, platform::LoneSurrogate::Replace);
}

} // namespace vemo::pimo
