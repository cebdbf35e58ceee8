// The EFS safe-name codec: its vectors, run limits, flags, malformed input
// and bounded buffers.
#include <gtest/gtest.h>

#include <string>

#include "nvfile/NameCodec.h"

namespace vemo::pimo {
namespace {

TEST(NameCodecTest, EncodesAndDecodesTheVectors)
{
    struct Case {
        std::u16string text;
        std::string safe;
    };
    const Case cases[] = {
        {u"Readme.txt", "Readme.txt"},
        {u"~", "~1add"},
        {u"a~b", "a~1addb"},
        {u"\u00e9", "~1af2"},
        {u"\u20ac", "~1e-a"},
        {u"\uffff", "~1;-r"},
        {u"\u0141", "~1ah8"},
        {u"x\u00e9\u00e9y", "x~2af2af2y"},
        {u"", ""},
    };
    // Each vector is checked in both directions, the empty text included.
    for (const Case& c : cases) {
        EXPECT_EQ(CNameCodec::Encode(c.text), c.safe);
        EXPECT_EQ(CNameCodec::Decode(c.safe), c.text) << c.safe;
    }
}

TEST(NameCodecTest, RunsHoldAtMostNineCharactersAndEndAtAnAllowedOne)
{
    // Ten characters that need escaping make a run of nine, written ~9 and nine three-symbol
    // groups, then a second run of one.
    const std::u16string ten(10, u'\u00e9');
    std::string expected = "~9";
    for (int i = 0; i < 9; ++i) {
        expected += "af2";
    }
    expected += "~1af2";
    EXPECT_EQ(CNameCodec::Encode(ten), expected);
    EXPECT_EQ(CNameCodec::Decode(expected), ten);
    EXPECT_EQ(CNameCodec::Encode(u"\u00e9a\u00e9"), "~1af2a~1af2");
}

TEST(NameCodecTest, FlagsStandBeforeTheName)
{
    struct Case {
        std::string safe;
        std::u16string name;
        std::string flags;
    };
    // Flags stand before the name in the order written; a repeated flag, as in "rr", is kept twice
    // and leaves an empty name.
    for (const Case& c : {Case{"~r~hname", u"name", "rh"}, Case{"~h~rname", u"name", "hr"}, Case{"~r~rname", u"", "rr"},
             Case{"~hname", u"name", "h"}, Case{"name", u"name", ""}}) {
        std::string flags;
        EXPECT_EQ(CNameCodec::DecodeWithFlags(c.safe, flags), c.name) << c.safe;
        EXPECT_EQ(flags, c.flags) << c.safe;
    }
    // Given "hr", the flags are written as ~r then ~h.
    EXPECT_EQ(CNameCodec::EncodeWithFlags(u"a", "hr"), "~r~ha");
    // An unknown flag letter is dropped.
    EXPECT_EQ(CNameCodec::EncodeWithFlags(u"a", "x"), "a");
    // The UTF-8 input is decoded first: the two bytes of U+00E9 become the run ~1af2.
    EXPECT_EQ(CNameCodec::EncodeFromUtf8("\xc3\xa9.bin", "r"), "~r~1af2.bin");
    std::string flags;
    EXPECT_EQ(CNameCodec::DecodeToUtf8("~h~1e-a", flags), "\xe2\x82\xac");
    EXPECT_EQ(flags, "h");
}

// A tilde that opens no well-formed run and other characters outside the
// safe set are skipped; decoding always ends.
TEST(NameCodecTest, MalformedRunsAreSkipped)
{
    struct Case {
        std::string safe;
        std::u16string text;
    };
    for (const Case& c :
        {Case{"~", u""}, Case{"a~", u"a"}, Case{"~0abc", u"0abc"}, Case{"~1ab", u"1ab"}, Case{"~2af2", u"2af2"},
            Case{"~1A f2", u"1A f2"}, Case{"~1af2~9", u"\u00e99"}, Case{"a/b", u"ab"}, Case{"~1---", u"\u0d38"}}) {
        EXPECT_EQ(CNameCodec::Decode(c.safe), c.text) << c.safe;
    }
}

TEST(NameCodecTest, BufferFormsNeverPassTheCapacity)
{
    char16_t wide[4] = {u'#', u'#', u'#', u'#'};
    // A capacity of 3 holds two characters and the terminator, so the result is 2 and wide[3]
    // stays as it was.
    EXPECT_EQ(CNameCodec::Decode("abcdef", wide, 3), 2u);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[2], u'\0');
    EXPECT_EQ(wide[3], u'#');
    char narrow[5] = {'#', '#', '#', '#', '#'};
    // The four-byte buffer takes "~1a" and a terminator: the run is cut rather than the capacity
    // passed, and narrow[4] is left alone.
    EXPECT_EQ(CNameCodec::Encode(u"\u00e9", narrow, 4), 3u);
    EXPECT_EQ(std::string(narrow), "~1a");
    EXPECT_EQ(narrow[4], '#');
    // A capacity of 0 writes nothing.
    EXPECT_EQ(CNameCodec::Decode("abc", wide, 0), 0u);
    char flags[3] = {'#', '#', '#'};
    char utf8[8];
    // The flags buffer takes both flags and a terminator; the result 2 is the UTF-8 length of
    // U+00E9.
    EXPECT_EQ(CNameCodec::DecodeToUtf8("~r~h~1af2", utf8, sizeof utf8, flags), 2u);
    EXPECT_STREQ(flags, "rh");
    EXPECT_STREQ(utf8, "\xc3\xa9");
}

} // namespace
} // namespace vemo::pimo
