// UTF-8 sequences and UTF-16 units against Python's own codecs: its strict
// UTF-8 decoder says which sequences are valid, its UTF-16 decoder what
// text units give with lone surrogates replaced or refused. The cut of
// UTF-8 text by its cases, bad bytes among them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/unicode_text.h"

namespace vemo::platform {
namespace {

std::string hexOf(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string hexOf(std::u16string_view units)
{
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return hexOf(bytes);
}

// The lines `script` prints for a file of `lines` (its first argument).
std::vector<std::string> pythonLines(const std::string& script, const std::vector<std::string>& lines)
{
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    auto folder = TemporaryFolder::create(temporaryDirectory(), "vemo-unicode-");
    if (python == nullptr || !folder) {
        ADD_FAILURE() << "no Python or no folder for it";
        return {};
    }
    const auto input = folder->path() / "input.txt";
    const auto program = folder->path() / "script.py";
    {
        std::ofstream out(input);
        for (const auto& line : lines) {
            out << line << '\n';
        }
        std::ofstream(program) << script;
    }
    const std::string command = std::string(python) + " " + program.string() + " " + input.string();
    std::vector<std::string> output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        output.push_back(std::move(line));
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// The cases need Python, which CTest names.
class UnicodeTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
    }
};

TEST_F(UnicodeTextTest, Utf8SequencesAndTheirUtf16FormsAgreeWithPython)
{
    // Every pair of a lead and a second byte, each with tails that complete,
    // break or cut short a longer sequence.
    std::vector<std::string> texts;
    for (int lead = 0; lead < 256; ++lead) {
        texts.emplace_back(1, static_cast<char>(lead));
        for (int second = 0; second < 256; ++second) {
            for (const std::string_view tail : {"", "\x80", "\xBF", "\x80\x80", "\xBF\xBF", "\x80z"}) {
                texts.push_back(std::string{static_cast<char>(lead), static_cast<char>(second)} + std::string(tail));
            }
        }
    }
    std::vector<std::string> lines;
    for (const auto& text : texts) {
        lines.push_back(hexOf(text));
    }
    // The shortest prefix that decodes to one character is the sequence.
    const auto expected =
        pythonLines("import sys\n"
                    "for line in open(sys.argv[1]):\n"
                    "    text, found = bytes.fromhex(line.strip()), '0 0 -'\n"
                    "    for length in range(1, min(4, len(text)) + 1):\n"
                    "        try:\n"
                    "            point = text[:length].decode('utf-8')\n"
                    "        except UnicodeDecodeError:\n"
                    "            continue\n"
                    "        found = '%d %d %s' % (ord(point), length, point.encode('utf-16-le').hex())\n"
                    "        break\n"
                    "    print(found)\n",
            lines);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto [point, length] = utf8SequenceAt(texts[i], 0);
        std::u16string units;
        if (length != 0) {
            appendUtf16(units, point);
        }
        ASSERT_EQ(std::to_string(point) + " " + std::to_string(length) + " " + (length != 0 ? hexOf(units) : "-"),
            expected[i])
            << "bytes " << lines[i];
    }
}

TEST_F(UnicodeTextTest, Utf16UnitsReplaceOrRefuseLoneSurrogatesAsPythonDoes)
{
    // Every sequence of up to four units from plain units, both ends of both
    // surrogate halves and the ends of the plane.
    const char16_t alphabet[] = {0x0000, 0x0041, 0x00E9, 0x20AC, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
        0xFFFF};
    std::vector<std::u16string> sequences{u""};
    for (std::size_t from = 0; sequences.back().size() < 4;) {
        const std::size_t to = sequences.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const char16_t unit : alphabet) {
                sequences.push_back(sequences[i] + unit);
            }
        }
        from = to;
    }
    std::vector<std::string> lines;
    for (const auto& units : sequences) {
        lines.push_back("=" + hexOf(units));
    }
    const auto expected =
        pythonLines("import sys\n"
                    "for line in open(sys.argv[1]):\n"
                    "    units = bytes.fromhex(line.strip()[1:])\n"
                    "    try:\n"
                    "        strict = units.decode('utf-16-le').encode('utf-8').hex()\n"
                    "    except UnicodeDecodeError:\n"
                    "        strict = '-'\n"
                    "    print('=' + units.decode('utf-16-le', 'replace').encode('utf-8').hex(), strict)\n",
            lines);
    ASSERT_EQ(expected.size(), sequences.size());
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const auto replaced = utf8FromUtf16(sequences[i], LoneSurrogate::Replace);
        const auto refused = utf8FromUtf16(sequences[i], LoneSurrogate::Refuse);
        ASSERT_TRUE(replaced.has_value());
        ASSERT_EQ("=" + hexOf(*replaced) + " " + (refused ? hexOf(*refused) : "-"), expected[i])
            << "units " << lines[i];
    }
}

TEST(Utf8CutTest, CutsBackOverContinuationBytesAndKeepsBadBytesBeforeTheCut)
{
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"}, // a four-byte character ends at the limit
        {"\xF0\x9F\x98\x80", 3, ""}, // the limit inside it
        {"a\xE2\x82!", 3, "a\xE2\x82"}, // a sequence cut short before the cut stays
        {"\xC3!!", 1, "\xC3"}, // a lead byte without its continuation stays
        {"\x80\x80\x80", 2, ""}, // stray continuation bytes: back to the start
        {"\xC3\x80\x80\x80\x80", 3, ""}, // more continuation bytes than the lead takes: the same
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutUtf8(c.text, c.limit), c.expected) << hexOf(c.text) << " " << c.limit;
    }
}

} // namespace
} // namespace vemo::platform
