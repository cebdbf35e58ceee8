// The container's command lines as data: the lines of the input, words,
// quotes and refusals.
#include <gtest/gtest.h>

#include "controls/host/command_words.h"

namespace vemo::controls::host {
namespace {

TEST(CommandWords, SplitsQuotesAndRefusesBrokenLines)
{
    struct Case {
        const char* line;
        std::vector<std::string> words; // empty with `refused`
        bool refused = false;
    };
    const Case cases[] = {
        {"host OrvelUITools.OrvelClientList.1", {"host", "OrvelUITools.OrvelClientList.1"}},
        {"  call  X#1\tStartupEx $s\r", {"call", "X#1", "StartupEx", "$s"}},
        {"type 242 \"a \\\"b\\\" \\\\ c\"", {"type", "242", "a \"b\" \\ c"}},
        {"type 242 \"\"", {"type", "242", ""}},
        {"", {}},
        {"type 242 \"open", {}, true},
        {"type 242 \"bad \\n escape\"", {}, true},
        {"type 242 \"a\"b", {}, true},
        {"type 242 a\"b", {}, true},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto words = splitCommand(c.line, why);
        if (c.refused) {
            EXPECT_FALSE(words) << c.line;
            EXPECT_FALSE(why.empty()) << c.line;
            continue;
        }
        ASSERT_TRUE(words) << c.line << ": " << why;
        std::vector<std::string> texts;
        for (const auto& word : *words) {
            texts.push_back(word.text);
        }
        EXPECT_EQ(texts, c.words) << c.line;
    }
    // What the lines print reads back as the same word.
    for (const std::string text : {"plain", "two words", "", "q\"uote", "back\\slash"}) {
        std::string why;
        const auto words = splitCommand("x " + quoteWord(text), why);
        ASSERT_TRUE(words && words->size() == 2) << text;
        EXPECT_EQ((*words)[1].text, text);
    }
}

// What the input gives, fed in pieces of `chunk` bytes: its lines (the
// last one, without a line break, at the input's end) and its refusals.
struct Split {
    std::vector<std::string> lines;
    int refused = 0;
};
Split split(const std::string& input, std::size_t chunk)
{
    LineSplitter splitter;
    Split result;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        splitter.take(
            std::string_view(input).substr(at, chunk),
            [&](std::string line) { result.lines.push_back(std::move(line)); }, [&] { ++result.refused; });
    }
    if (auto last = splitter.finish()) {
        result.lines.push_back(std::move(*last));
    }
    return result;
}

TEST(CommandWords, AnOverLongLineIsRefusedWholeUpToItsLineBreak)
{
    const std::size_t limit = LineSplitter::kMaxLine;
    // Blanks then "quit": a tail that would run as a command of its own.
    const std::string tooLong = "put x " + std::string(limit, ' ') + "quit";
    const std::string atLimit(limit, 'a');
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> lines;
        int refused;
    };
    const Case cases[] = {
        {"lines", "a\nb\n\nc", {"a", "b", "", "c"}, 0},
        {"a line at the limit", atLimit + "\nnext\n", {atLimit, "next"}, 0},
        {"one byte over it", atLimit + "b\nnext\n", {"next"}, 1},
        {"a long tail", tooLong + "\nnext\n", {"next"}, 1},
        {"two of them", tooLong + "\n" + tooLong + "\nnext", {"next"}, 2},
        {"cut off by the input's end", "first\n" + tooLong, {"first"}, 1},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            const Split got = split(c.input, chunk);
            EXPECT_EQ(got.lines, c.lines) << c.what << ", pieces of " << chunk;
            EXPECT_EQ(got.refused, c.refused) << c.what << ", pieces of " << chunk;
        }
    }
}

} // namespace
} // namespace vemo::controls::host
