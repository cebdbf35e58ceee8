/*
 * Converts element names between caller UTF-8 and file UTF-16, and builds the upper-cased keys
 * that elements are stored and ordered by. utf16Of decodes one UTF-8 sequence at a time and
 * rejects malformed text, plus the reserved characters for caller names. It then applies the
 * 31-unit limit to the UTF-16 result. Case folding works per UTF-16 unit: ASCII by arithmetic,
 * other non-surrogate units through the C library's UTF-8 locale.
 */
#include "com/storage/element_name.h"

#include <locale.h>
#include <wctype.h>

#include "com/storage/storage_error.h"
#include "platform/unicode_text.h"

namespace vemo::storage {

namespace {

// Simple (one-to-one) Unicode upper-case mapping from the C library's
// built-in UTF-8 locale; made once, never freed, read by every thread.
locale_t unicodeLocale()
{
    // If the locale cannot be made, newlocale returns null, and upperCaseUnit then leaves every
    // non-ASCII unit unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

[[noreturn]] void invalidName(std::string_view name, const char* why)
{
    throwStorageError(StorageErrc::InvalidName, "element name \"" + std::string(name) + "\" " + why);
}

std::u16string utf16Of(std::string_view name, bool checkReserved)
{
    if (name.empty()) {
        invalidName(name, "is empty");
    }
    std::u16string units;
    units.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto [point, length] = platform::utf8SequenceAt(name, i);
        if (length == 0) {
            invalidName(name, "is not UTF-8 text");
        }
        if (checkReserved && (point == U'/' || point == U'\\' || point == U':' || point == U'!')) {
            invalidName(name, "holds one of the characters / \\ : !");
        }
        platform::appendUtf16(units, point);
        i += length;
    }
    // The limit counts UTF-16 units, not characters. A name of 16 characters that each need a
    // surrogate pair is 32 units and is refused.
    if (units.size() > kMaxNameUnits) {
        invalidName(name, "is longer than 31 characters");
    }
    return units;
}

} // namespace

char16_t upperCaseUnit(char16_t unit)
{
    if (unit < 0x80) {
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
    }
    // Surrogates stand for no character on their own and stay as they are.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit;
    }
    const locale_t locale = unicodeLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return unit;
    }
    const wint_t upper = towupper_l(unit, locale);
    // A mapping outside the 16-bit range cannot fit in one unit, so the unit is kept as it is.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

NameKey nameKey(std::u16string_view fileName)
{
    NameKey key(fileName);
    for (auto& unit : key) {
        unit = upperCaseUnit(unit);
    }
    return key;
}

std::u16string toFileName(std::string_view name)
{
    return utf16Of(name, true);
}

std::u16string fileNameOf(std::string_view name)
{
    return utf16Of(name, false);
}

std::string fromFileName(std::u16string_view name)
{
    auto text = platform::utf8FromUtf16(name, platform::LoneSurrogate::Refuse);
    if (!text) {
        throwCorrupt("an element name holds a lone UTF-16 surrogate");
    }
    return std::move(*text);
}

NameKey keyOf(std::string_view name)
{
    return nameKey(toFileName(name));
}

} // namespace vemo::storage
