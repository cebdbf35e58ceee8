/*
 * Tests the GUID text and memory forms. makeGuid and parseGuid read the text, while formatGuid and
 * the Win32 functions write it. The byte layout matches the standard one, and std::hash separates
 * neighbouring ids.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/guid.h"
#include "com/task_memory.h"

namespace vemo::com {
namespace {

constexpr GUID kComponentIid = makeGuid("73E7047A-EED3-11D3-A096-00805F9B0C38");

TEST(GuidTest, MemoryLayoutIsTheMixedEndianOneFilesStore)
{
    // The standard little-endian byte order of a GUID, as compound files
    // and the registry's binary values hold it.
    const GUID guid = makeGuid("00112233-4455-6677-8899-AABBCCDDEEFF");
    // Data1, Data2 and Data3 are stored little-endian, so 00112233 becomes 33 22 11 00; the last
    // eight bytes keep text order.
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
        0xDD, 0xEE, 0xFF};
    ASSERT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(std::memcmp(&guid, expected, 16), 0);
}

TEST(GuidTest, FormatsUpperCaseWithBracesAndParsesBack)
{
    EXPECT_EQ(formatGuid(kComponentIid), "{73E7047A-EED3-11D3-A096-00805F9B0C38}");
    // Parsing accepts lower case and missing braces; formatting always writes upper case in
    // braces.
    EXPECT_EQ(parseGuid("{73e7047a-eed3-11d3-a096-00805f9b0c38}"), kComponentIid);
    EXPECT_EQ(parseGuid("73E7047A-EED3-11D3-A096-00805F9B0C38"), kComponentIid);
    EXPECT_EQ(formatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, RejectsMalformedText)
{
    // Each entry breaks one rule: unbalanced or wrong brackets, too few or too many digits, a
    // misplaced dash, a non-hex digit, a space or a sign.
    const char* const bad[] = {
        "",
        "{}",
        "{73E7047A-EED3-11D3-A096-00805F9B0C38",
        "73E7047A-EED3-11D3-A096-00805F9B0C38}",
        "(73E7047A-EED3-11D3-A096-00805F9B0C38)",
        "{73E7047A-EED3-11D3-A096-00805F9B0C3}",
        "{73E7047A-EED3-11D3-A096-00805F9B0C38A}",
        "{73E7047AEED3-11D3-A096-00805F9B0C38-}",
        "{73E7047G-EED3-11D3-A096-00805F9B0C38}",
        "{73E7047A-EED3-11D3-A096-00805F9B0C3 }",
        "{+3E7047A-EED3-11D3-A096-00805F9B0C38}",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(parseGuid(text).has_value()) << text;
    }
}

TEST(GuidTest, Win32TextFunctions)
{
    char buffer[39];
    // The text needs 38 characters plus a terminator; a 38-character buffer gets nothing and 0, a
    // 39-character one gets the text and 39.
    EXPECT_EQ(StringFromGUID2(kComponentIid, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(kComponentIid, buffer, 39), 39);
    EXPECT_STREQ(buffer, "{73E7047A-EED3-11D3-A096-00805F9B0C38}");

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kComponentIid, &text), S_OK);
    EXPECT_STREQ(text, buffer);
    // StringFromCLSID allocates task memory, which is freed here with CoTaskMemFree.
    CoTaskMemFree(text);

    IID iid;
    EXPECT_EQ(IIDFromString(buffer, &iid), S_OK);
    EXPECT_EQ(iid, kComponentIid);
    // Unlike parseGuid, IIDFromString needs the braces; a null string gives IID_NULL and success.
    EXPECT_EQ(IIDFromString("73E7047A-EED3-11D3-A096-00805F9B0C38", &iid), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
    EXPECT_EQ(iid, IID_NULL);
}

TEST(GuidTest, HashSpreadsNeighbouringIds)
{
    GUID a = kComponentIid;
    GUID b = kComponentIid;
    b.Data1 += 1;
    EXPECT_NE(std::hash<GUID>{}(a), std::hash<GUID>{}(b));
    EXPECT_EQ(std::hash<GUID>{}(a), std::hash<GUID>{}(kComponentIid));
}

} // namespace
} // namespace vemo::com
