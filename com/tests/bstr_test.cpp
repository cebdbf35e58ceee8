/*
 * Tests the counted string functions and the Bstr owner. Strings keep an explicit length, embedded
 * zeros and a trailing terminator, and null stands for the empty string. Reallocation may take its
 * source from the string it replaces and leaves that string untouched when it fails. Bstr copies,
 * adopts and hands out strings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/bstr.h"

namespace vemo::com {
namespace {

TEST(BstrTest, KeepsLengthAndEmbeddedZerosAndATerminator)
{
    BSTR text = SysAllocStringLen("a\0b", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 3u);
    EXPECT_EQ(bstrView(text), std::string_view("a\0b", 3));
    EXPECT_EQ(text[3], '\0');
    SysFreeString(text);

    BSTR utf8 = SysAllocString("Grüße");
    // The length counts bytes, not letters, so it matches strlen of the same text.
    EXPECT_EQ(SysStringLen(utf8), std::strlen("Grüße"));
    SysFreeString(utf8);
}

TEST(BstrTest, NullIsTheEmptyString)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(bstrView(nullptr), "");
    EXPECT_EQ(Bstr(), Bstr(""));
    SysFreeString(nullptr);

    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    // Five bytes: the four zero characters asked for and the terminator after them.
    EXPECT_EQ(std::memcmp(zeros, "\0\0\0\0", 5), 0);
    SysFreeString(zeros);
}

TEST(BstrTest, ReallocateFromInsideItself)
{
    BSTR text = SysAllocString("serial port");
    // The source points into the string being replaced, so it has to be read before the old buffer
    // is freed.
    ASSERT_EQ(SysReAllocString(&text, text + 7), TRUE);
    EXPECT_EQ(bstrView(text), "port");
    ASSERT_EQ(SysReAllocStringLen(&text, text, 2), TRUE);
    EXPECT_EQ(bstrView(text), "po");
    ASSERT_EQ(SysReAllocString(&text, nullptr), TRUE);
    EXPECT_EQ(SysStringLen(text), 0u);
    // A null source gives an empty string, not a null one.
    EXPECT_NE(text, nullptr);
    SysFreeString(text);
    EXPECT_EQ(SysReAllocString(nullptr, "x"), FALSE);
}

TEST(BstrTest, RefusesLengthsThatCannotBeStored)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFBu), nullptr);
    BSTR text = SysAllocString("kept");
    EXPECT_EQ(SysReAllocStringLen(&text, nullptr, 0xFFFFFFFFu), FALSE);
    // A refused reallocation keeps the old string.
    EXPECT_EQ(bstrView(text), "kept");
    SysFreeString(text);
}

TEST(BstrTest, OwnerCopiesAndHandsOut)
{
    Bstr label("COM4");
    Bstr copy = label;
    EXPECT_NE(copy.get(), label.get());
    EXPECT_EQ(copy, "COM4");

    BSTR out = nullptr;
    ASSERT_EQ(label.CopyTo(&out), S_OK);
    Bstr adopted = Bstr::adopt(out);
    EXPECT_EQ(adopted.get(), out);
    EXPECT_EQ(adopted, label);

    Bstr empty;
    EXPECT_EQ(empty.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(label.CopyTo(nullptr), E_POINTER);
}

} // namespace
} // namespace vemo::com
