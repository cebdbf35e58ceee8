#include <gtest/gtest.h>

#include <string>

#include "platform/ascii_case.h"

namespace vemo::platform {
namespace {

// Only the 52 letters of plain text change; a port name's digits, a path's
// punctuation and the bytes of a UTF-8 letter stay as they are.
TEST(AsciiCaseTest, OnlyPlainLettersChangeCase)
{
    EXPECT_EQ(upperAscii("com12 usb-serial/.ext"), "COM12 USB-SERIAL/.EXT");
    EXPECT_EQ(lowerAscii("Pimo_Sync.INI @[`{"), "pimo_sync.ini @[`{");
    const std::string accented = "caf\xc3\xa9 \xc3\x89t\xc3\xa9";
    EXPECT_EQ(upperAscii(accented), "CAF\xc3\xa9 \xc3\x89T\xc3\xa9");
    EXPECT_EQ(lowerAscii(accented), accented);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char c = static_cast<char>(byte);
        EXPECT_EQ(upperAscii(c), c) << byte;
        EXPECT_EQ(lowerAscii(c), c) << byte;
    }
    EXPECT_EQ(upperAscii(std::string_view()), "");
}

TEST(AsciiCaseTest, SameIgnoringCaseComparesWholeTexts)
{
    const struct {
        const char* left;
        const char* right;
        bool same;
    } cases[] = {
        {"COM1", "com1", true},
        {".Zrn", ".zRN", true},
        {"", "", true},
        {"COM1", "COM10", false},
        {"com1", "con1", false},
        {"\xc3\xa9", "\xc3\x89", false},
        {"[", "{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameIgnoringCase(c.left, c.right), c.same) << c.left << " / " << c.right;
    }
    static_assert(sameIgnoringCase("Go", "gO"));
}

} // namespace
} // namespace vemo::platform
