// UTF-8 text to UTF-16LE code units and back, for file and record fields
// that store UTF-16. Lenient both ways: a byte that is not part of a valid
// UTF-8 sequence, or a lone surrogate, becomes U+FFFD. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vemo::pimo {

std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view units);

} // namespace vemo::pimo
