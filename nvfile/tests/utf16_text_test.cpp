// The lenient conversions of the UTF-16 text fields: every byte that starts
// no valid UTF-8 sequence, and every lone surrogate, becomes U+FFFD.
#include <gtest/gtest.h>

#include <iterator>

#include "nvfile/utf16_text.h"

namespace vemo::pimo {
namespace {

TEST(Utf16Text, Utf8BecomesUnitsWithOneReplacementPerBadByte)
{
    const struct Case {
        std::string_view text;
        std::u16string units;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // a pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xFFz", u"\uFFFDz"},
        {"\x80\xBF", u"\uFFFD\uFFFD"}, // continuation bytes alone
        {"\xE2\x82z", u"\uFFFD\uFFFDz"}, // a sequence broken off
        {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"}, // cut short at the end
        {"\xC0\x80", u"\uFFFD\uFFFD"}, // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"}, // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(utf16FromUtf8(cases[i].text), cases[i].units);
    }
}

TEST(Utf16Text, UnitsBecomeUtf8WithOneReplacementPerLoneSurrogate)
{
    const struct Case {
        std::u16string units;
        std::string_view text;
    } cases[] = {
        {u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {{u'a', char16_t(0xD800)}, "a\xEF\xBF\xBD"},
        {{char16_t(0xDC00), u'z'}, "\xEF\xBF\xBDz"},
        {{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // halves in the wrong order
        {{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(utf8FromUtf16(cases[i].units), cases[i].text);
    }
}

} // namespace
} // namespace vemo::pimo
