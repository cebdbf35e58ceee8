#include "com/storage/element_name.h"

#include <locale.h>
#include <wctype.h>

#include "com/storage/storage_error.h"

namespace vemo::storage {

namespace {

// Simple (one-to-one) Unicode upper-case mapping from the C library's
// built-in UTF-8 locale; made once, never freed, read by every thread.
locale_t unicodeLocale()
{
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
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        char32_t point = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            point = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            point = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            point = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            point = lead & 0x07;
            length = 4;
        } else {
            invalidName(name, "is not UTF-8 text");
        }
        if (i + length > name.size()) {
            invalidName(name, "is not UTF-8 text");
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) {
                invalidName(name, "is not UTF-8 text");
            }
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            invalidName(name, "is not UTF-8 text");
        }
        if (checkReserved && (point == U'/' || point == U'\\' || point == U':' || point == U'!')) {
            invalidName(name, "holds one of the characters / \\ : !");
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(point));
        }
        i += length;
    }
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
    std::string text;
    text.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t point = name[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00
            && name[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            throwCorrupt("an element name holds a lone UTF-16 surrogate");
        }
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
    return text;
}

NameKey keyOf(std::string_view name)
{
    return nameKey(toFileName(name));
}

} // namespace vemo::storage
