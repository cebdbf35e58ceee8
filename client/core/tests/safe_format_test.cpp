/*
 * Checks formatPhoneText, which expands printf-style conversions from a list of 32-bit arguments
 * and returns text capped at kMaxFormattedText. Integer and character conversions honour flags,
 * width, precision and length modifiers, while the conversions it will not run stay as literal
 * text. A width of 255 still expands, but 99999 is copied unchanged. Arguments past the end of the
 * list read as 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/safe_format.h"

namespace {

using vemo::client::formatPhoneText;

TEST(SafeFormatTest, ExpandsIntegerAndCharacterConversionsAndCopiesTheRestLiterally)
{
    struct Case {
        const char* format;
        std::vector<std::uint32_t> arguments;
        std::string expected;
    } cases[] = {
        {"plain text", {}, "plain text"},
        {"%d %u %x %X %o", {0xFFFFFFFF, 7, 255, 255, 8}, "-1 7 ff FF 10"},
        {"%i|%5d|%-5d|%05d|%+d", {3, 42, 42, 42, 42}, "3|   42|42   |00042|+42"},
        {"%#x %.3d %8.3x", {26, 5, 10}, "0x1a 005      00a"},
        {"%hd %hhu %hx %hhd", {0x12345678, 0x1FF, 0xABCDEF, 0x80}, "22136 255 cdef -128"},
        {"%ld %lu %lld %I64u %zu", {0xFFFFFFFE, 9, 0xFFFFFFFF, 4, 5}, "-2 9 -1 4 5"},
        {"[%c%c%c]", {'O', 'K', 0x0A}, "[OK.]"},
        {"100%% done", {}, "100% done"},
        // The dangerous ones are copied and take their argument slots, so
        // the conversions after them line up with their own arguments.
        {"%s at %d", {0xDEADBEEF, 12}, "%s at 12"},
        {"wrote%n %d", {0x1000, 3}, "wrote%n 3"},
        {"%p %hn %S", {1, 2, 3}, "%p %hn %S"},
        {"%f then %d", {0, 0x3FF00000, 6}, "%f then 6"},
        {"%*d %.*d", {5, 1, 2, 3}, "%*d %.*d"},
        {"%99999d", {1}, "%99999d"},
        {"%255d", {1}, std::string(254, ' ') + "1"},
        {"%q%y %", {1}, "%q%y %"},
        // Fewer arguments than conversions: the rest read as 0.
        {"%d %d %d", {1}, "1 0 0"},
    };
    // Each row streams its format on failure, so the failing case is named. Worked numbers: %hd
    // keeps the low 16 bits of 0x12345678, which is 0x5678 = 22136. %hhd of 0x80 gives -128. %f
    // uses two slots, so the 6 goes to the %d.
    for (const auto& c : cases) {
        EXPECT_EQ(formatPhoneText(c.format, c.arguments), c.expected) << c.format;
    }
}

TEST(SafeFormatTest, OutputIsBounded)
{
    // 200 conversions of width 200 would give 40,000 characters, but the result must stop exactly
    // at the cap. Only three arguments are given, so the rest read as 0.
    std::string format;
    for (int i = 0; i < 200; ++i) {
        format += "%200d";
    }
    const std::uint32_t arguments[] = {1, 2, 3};
    EXPECT_EQ(formatPhoneText(format, arguments).size(), vemo::client::kMaxFormattedText);
}

} // namespace
