/*
 * Tests the settings text format in three ways: each value form parses to its exact type and
 * bytes, values that no plain form can carry are formatted as hex or escapes and read back equal,
 * and bad input is refused with the number of the line at fault. The helper parsed turns a parse
 * error into a recorded test failure plus an empty document, so the size assertions that follow
 * stop the test instead of reading missing keys. PrintTo lets gtest show a mismatched TextValue as
 * its name, removal flag, type and byte count.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/registry_text.h"

namespace vemo::platform {
namespace {

TextDocument parsed(const std::string& text)
{
    auto result = parseSettingsText(text);
    // On error the failure is recorded and an empty document comes back, so the caller's ASSERT on
    // keys.size() ends the test cleanly.
    if (auto* error = std::get_if<TextError>(&result)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->message;
        return {};
    }
    return std::get<TextDocument>(result);
}

} // namespace

// Declared in vemo::platform rather than the anonymous namespace, so gtest finds it by
// argument-dependent lookup on TextValue.
void PrintTo(const TextValue& value, std::ostream* out)
{
    *out << '{' << value.name << (value.remove ? " remove" : "") << " type " << value.type << " " << value.data.size()
         << " bytes}";
}

namespace {

std::string dword(DWORD number)
{
    // Copies the four bytes of number as they sit in memory, which is how a DWORD value's data is
    // held in TextValue; on a little-endian host dword(1) is "\x01\0\0\0".
    return std::string(reinterpret_cast<const char*>(&number), 4);
}

TEST(RegistryTextTest, EveryFormReadsToItsBytes)
{
    // The header line must come first; HKLM and HKCU expand to the full root names, "=-" marks a
    // value for removal, a leading '-' in the brackets marks a key for removal, a trailing space
    // after ']' is accepted and a trailing "volatile" sets isVolatile.
    const auto document = parsed("Vemo Settings 1\n"
                                 "\n"
                                 "[HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server]\n"
                                 "\"Auto Server Shutdown\"=dword:1\n"
                                 "@=\"default \\\"quoted\\\" \\\\ end\"\n"
                                 "\"Trace\"=expand:\"%HOME%\\\\trace\"\n"
                                 "\"Ports\"=multi:\"COM1\", \"COM2\"\n"
                                 "\"Blob\"=hex:00,01, ff\n"
                                 "\"Odd\"=hex(b):01,02\n"
                                 "\"gone\"=-\n"
                                 "[-HKCU\\Software\\Old] \n"
                                 "[HKCR\\CLSID] volatile\n");
    ASSERT_EQ(document.keys.size(), 3u);
    const auto& server = document.keys[0];
    EXPECT_EQ(server.root, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(server.path, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server");
    // Strings keep their terminating NUL, a multi adds one more after its last item
    // ("COM1\0COM2\0\0" is 11 bytes), hex(b) keeps type 11 with its two bytes unchanged, and a
    // removed value has type 0 and no data.
    const std::vector<TextValue> expected = {
        {"Auto Server Shutdown", false, REG_DWORD, dword(1)},
        {"", false, REG_SZ, std::string("default \"quoted\" \\ end") + '\0'},
        {"Trace", false, REG_EXPAND_SZ, std::string("%HOME%\\trace\0", 13)},
        {"Ports", false, REG_MULTI_SZ, std::string("COM1\0COM2\0\0", 11)},
        {"Blob", false, REG_BINARY, std::string("\x00\x01\xff", 3)},
        {"Odd", false, REG_QWORD, std::string("\x01\x02", 2)},
        {"gone", true, 0, ""},
    };
    EXPECT_EQ(server.values, expected);
    EXPECT_TRUE(document.keys[1].remove);
    EXPECT_EQ(document.keys[1].root, "HKEY_CURRENT_USER");
    EXPECT_TRUE(document.keys[2].isVolatile);
}

TEST(RegistryTextTest, ValuesThatPlainFormsCannotCarryAreWrittenAsHex)
{
    TextDocument document;
    TextKey key{"HKEY_CURRENT_USER", "Software\\Odd", false, false, {}};
    // Each value defeats the plain form of its type: no terminator, an inner NUL, a DWORD of two
    // bytes, an empty multi item, and bytes that are not valid UTF-8 in both name and data.
    key.values = {
        {"no terminator", false, REG_SZ, "abc"},
        {"inner zero", false, REG_SZ, std::string("a\0b\0", 4)},
        {"short dword", false, REG_DWORD, "\x01\x02"},
        {"empty multi item", false, REG_MULTI_SZ, std::string("a\0\0\0", 4)},
        {"bad utf8 \xff name", false, REG_SZ, std::string("caf\xc3\xa9 \x01\n\xff\0", 10)},
        {"empty multi", false, REG_MULTI_SZ, std::string("\0", 1)},
    };
    document.keys.push_back(key);
    const std::string text = formatSettingsText(document);
    EXPECT_NE(text.find("\"no terminator\"=hex(1):61,62,63\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"short dword\"=hex(4):01,02\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"empty multi item\"=hex(7):61,00,00,00\n"), std::string::npos) << text;
    // Valid UTF-8 such as é stays as it is, while a control byte, a newline and a stray 0xff byte
    // become \x01, \n and \xff inside a plain quoted string.
    EXPECT_NE(text.find("\"bad utf8 \\xff name\"=\"café \\x01\\n\\xff\"\n"), std::string::npos) << text;
    // A multi holding a single NUL is its empty list and is written with nothing after the colon.
    EXPECT_NE(text.find("\"empty multi\"=multi:\n"), std::string::npos) << text;
    // Reading the text back must give the same document, which covers the inner-zero value that is
    // not searched for above.
    EXPECT_EQ(parsed(text), document);
}

TEST(RegistryTextTest, BadInputNamesItsLine)
{
    struct Case {
        const char* text;
        std::size_t line;
        const char* message;
    } cases[] = {
        {"", 0, "empty"},
        {"REGEDIT4\n", 1, "does not start with"},
        {"Vemo Settings 1\n\"x\"=dword:1\n", 2, "before the first key"},
        {"Vemo Settings 1\n[HKEY_USERS\\x]\n", 2, "unknown root"},
        {"Vemo Settings 1\n[HKLM\\A\\\\B]\n", 2, "empty name"},
        {"Vemo Settings 1\n[HKLM\\A\n", 2, "closing ']'"},
        {"Vemo Settings 1\n[HKLM\\A] durable\n", 2, "after the key"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=dword:123456789\n", 3, "1 to 8"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=hex:0g\n", 3, "two hexadecimal"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=\"open\n", 3, "closing quote"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=\"\\q\"\n", 3, "unknown escape"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=float:1\n", 3, "unknown kind"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"\"=\"x\"\n", 3, "written @"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=dword:1 2\n", 3, "after the value"},
        {"Vemo Settings 1\n[HKLM\\A]\n\"x\"=multi:\"\"\n", 3, "empty"},
        {"Vemo Settings 1\n[-HKLM\\A]\n\"x\"=dword:1\n", 3, "deleted"},
        {"Vemo Settings 1\n[HKLM\\A\x01]\n", 2, "control character"},
    };
    for (const auto& c : cases) {
        auto result = parseSettingsText(c.text);
        auto* error = std::get_if<TextError>(&result);
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_EQ(error->line, c.line) << c.text;
        EXPECT_NE(error->message.find(c.message), std::string::npos) << c.text << " -> " << error->message;
    }
    // A 256-character key name is refused; only the fact of an error is checked here, not its line
    // or message.
    const std::string tooLong = "Vemo Settings 1\n[HKLM\\" + std::string(256, 'k') + "]\n";
    EXPECT_TRUE(std::holds_alternative<TextError>(parseSettingsText(tooLong)));
}

} // namespace
} // namespace vemo::platform
