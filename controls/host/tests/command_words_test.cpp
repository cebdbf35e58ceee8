// The container's command lines as data: words, quotes and refusals.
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

} // namespace
} // namespace vemo::controls::host
