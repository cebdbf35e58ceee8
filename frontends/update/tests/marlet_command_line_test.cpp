// Marlet's command line: the parser as a table on argv vectors, and the
// dialog's reading of it (flags, the NV form radios, the refusals).
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/tests/temporary_folder.h"
#include "frontends/update/CCommandLine.h"
#include "frontends/update/CMarletDlg.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using vemo::marlet::CCommandLine;
using Options = std::map<std::string, std::vector<std::string>>;
namespace ids = marlet_ids;

CCommandLine parse(const std::vector<std::string>& words, int* count = nullptr)
{
    std::vector<const char*> argv{"marlet"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    CCommandLine line;
    const int options = line.Parse(static_cast<int>(argv.size()), argv.data());
    if (count) {
        *count = options;
    }
    return line;
}

// Every option with all its values, read back through the public calls.
Options readBack(const CCommandLine& line, const Options& expected)
{
    Options seen;
    for (const auto& [option, values] : expected) {
        if (!line.HasOption(option)) {
            continue;
        }
        for (std::size_t n = 0;; ++n) {
            try {
                seen[option].push_back(line.GetValue(option, n));
            } catch (const std::out_of_range&) {
                break;
            }
        }
    }
    return seen;
}

TEST(MarletCommandLine, ParsesArgvVectors)
{
    struct Case {
        std::vector<std::string> words;
        Options options;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"-auto"}, {{"-auto", {""}}}},
        {{"-auto", "-backup", "cnv"}, {{"-auto", {""}}, {"-backup", {"cnv"}}}},
        // The next word is an option: the value is empty.
        {{"-backup", "-auto"}, {{"-backup", {""}}, {"-auto", {""}}}},
        // "-5" is not an option (a digit follows the dash): it is a value.
        {{"-backup", "-5"}, {{"-backup", {"-5"}}}},
        {{"-backup", "zrn", "-5", "x"}, {{"-backup", {"zrn", "-5", "x"}}}},
        // "-" alone is too short for an option; so is "" .
        {{"-loop", "-", ""}, {{"-loop", {"-", ""}}}},
        // Words before the first option are dropped.
        {{"stray", "-7", "-loop"}, {{"-loop", {""}}}},
        // A second "-backup" keeps the first entry; later words follow it.
        {{"-backup", "brt", "-backup", "zrn", "extra"}, {{"-backup", {"brt", "extra"}}}},
        // Options compare exactly: case and dashes count.
        {{"-AUTO", "--auto", "-auto"}, {{"-AUTO", {""}}, {"--auto", {""}}, {"-auto", {""}}}},
        {{"-x9", "1"}, {{"-x9", {"1"}}}},
    };
    for (const Case& test : cases) {
        int count = -1;
        const CCommandLine line = parse(test.words, &count);
        std::string what;
        for (const std::string& word : test.words) {
            what += "[" + word + "]";
        }
        EXPECT_EQ(count, static_cast<int>(test.options.size())) << what;
        EXPECT_EQ(readBack(line, test.options), test.options) << what;
        EXPECT_FALSE(line.HasOption("-absent")) << what;
    }
}

TEST(MarletCommandLine, AskingForWhatWasNotGivenThrows)
{
    const CCommandLine line = parse({"-backup", "brt"});
    EXPECT_EQ(line.GetValue("-backup", 0), "brt");
    EXPECT_THROW(line.GetValue("-backup", 1), std::out_of_range);
    EXPECT_THROW(line.GetValue("-auto", 0), std::out_of_range);
    // Parsing again starts afresh.
    CCommandLine again = line;
    const char* argv[] = {"marlet", "-loop"};
    EXPECT_EQ(again.Parse(2, argv), 1);
    EXPECT_FALSE(again.HasOption("-backup"));
}

// Each case reads its command line into a dialog of its own.
class MarletApplyCommandLine : public ::testing::Test {
protected:
    vemo::com::test::TemporaryFolder folder{"vemo-marlet-cmd"};
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::ManualTimers timers;
};

TEST_F(MarletApplyCommandLine, SetsTheFlagsAndTheFormOrRefuses)
{
    struct Case {
        std::vector<std::string> words;
        int result;
        bool autoFlag;
        bool loopFlag;
        int ticked; // the one radio ticked; 0: none; -1: untouched
    };
    const std::vector<Case> cases = {
        {{"-auto", "-backup", "cnv"}, 0, true, false, ids::kCnv},
        {{"-backup", "brt", "-loop"}, 0, false, true, ids::kBrt},
        {{"-backup", "zrn"}, 0, false, false, ids::kZrn},
        {{"-auto", "-5"}, 0, true, false, -1},
        {{"-unknown", "-loop"}, 0, false, true, -1},
        // Refusals: upper case, an empty value, a value the form list lacks.
        {{"-backup", "ZRN"}, -1, false, false, 0},
        {{"-backup", "-auto"}, -1, true, false, 0},
        {{"-backup"}, -1, false, false, 0},
        {{"-backup", "-5"}, -1, false, false, 0},
        {{"-backup", "cnv "}, -1, false, false, 0},
    };
    for (const Case& test : cases) {
        vemo::ui::QueueUiLoop loop;
        CMarletDlg fresh{prompts, loop, timers};
        fresh.SetProgramFolder(folder.path());
        fresh.OnInitDialog(prompts);
        std::map<int, bool> before;
        for (const int radio : {ids::kBrt, ids::kZrn, ids::kCnv}) {
            before[radio] = fresh.control(radio).checked;
        }
        std::string what;
        for (const std::string& word : test.words) {
            what += "[" + word + "]";
        }
        EXPECT_EQ(fresh.ApplyCommandLine(parse(test.words)), test.result) << what;
        EXPECT_EQ(fresh.IsAuto(), test.autoFlag) << what;
        EXPECT_EQ(fresh.IsLoop(), test.loopFlag) << what;
        for (const int radio : {ids::kBrt, ids::kZrn, ids::kCnv}) {
            const bool expected = test.ticked == -1 ? before[radio] : radio == test.ticked;
            EXPECT_EQ(fresh.control(radio).checked, expected) << what << " radio " << radio;
        }
    }
    EXPECT_STREQ(CMarletDlg::kIncorrectParameters, "Incorrect parameters");
}

} // namespace
