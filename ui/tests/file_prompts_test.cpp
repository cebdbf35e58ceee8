// The system's file filters read into entries and matched as its dialogs
// match them, and the folder picker's results through scripted prompts.
#include <gtest/gtest.h>

#include "ui/CFolderDialog.h"
#include "ui/file_prompts.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::ui {
namespace {

// The filter is split on "|" into pairs of a display text and its patterns, and the patterns are
// split on ";" with the space after each dropped. So "*.mbn; *.Zpart" gives "*.mbn" and "*.Zpart",
// kept in the case written. The empty pair made by the closing "||" adds no entry.
TEST(FileFilterTest, TheSystemsFiltersSplitIntoTextsAndPatterns)
{
    const auto entries = parseFileFilter("Partition file (*.mbn; *.zpart)|*.mbn; *.Zpart|All file (*.*)|*.*||");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Partition file (*.mbn; *.zpart)");
    EXPECT_EQ(entries[0].patterns, (std::vector<std::string>{"*.mbn", "*.Zpart"}));
    EXPECT_EQ(entries[1].text, "All file (*.*)");
    EXPECT_EQ(entries[1].patterns, (std::vector<std::string>{"*.*"}));
    // A filter without its closing "||", an empty one, and a text without patterns.
    EXPECT_EQ(parseFileFilter("Pimo file (*.pm)|*.pm").size(), 1u);
    EXPECT_TRUE(parseFileFilter("").empty());
    // A text whose pattern part is empty is dropped rather than kept as an entry with no patterns,
    // so only complete pairs count.
    EXPECT_TRUE(parseFileFilter("Lonely text|").empty());
}

TEST(FileFilterTest, PatternsMatchWithoutRegardToCase)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // clang-format off
    const Case cases[] = {
        {"phone.zpart", "*.Zpart", true},  {"PHONE.MBN", "*.mbn", true},   {"phone.mbn.bak", "*.mbn", false},
        {"a.b.zip", "*.zip", true},        {"readme", "*.*", false},       {"x.pm", "?.pm", true},
        {"xy.pm", "?.pm", false},          {"", "*", true},                {"abcabd", "*abd", true},
        {"file.ini", "*.ini", true},       {"file.ini", "*.zsnv", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Case is ignored and the whole name must match. "?" stands for exactly one character, so
        // "?.pm" takes "x.pm" but not "xy.pm". "*" takes any run, even an empty one, so "" matches
        // "*". "*.*" still needs a literal dot, so "readme" fails. In "abcabd" against "*abd", the
        // first "ab" fails at "c", so the star has to take more before "abd" can match the end.
        EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches) << c.name << " against " << c.pattern;
    }
}

TEST(FolderDialogTest, ResultsForAPathAChoiceWithoutOneAndACancel)
{
    ScriptedPrompts prompts;
    // Each DoModal takes the next scripted choice in order: a path, a choice without a path, then
    // a cancel.
    prompts.folders = {{FolderChoice::Kind::Path, "/data/phones"}, {FolderChoice::Kind::NoPath, {}},
        {FolderChoice::Kind::Cancelled, {}}};
    CFolderDialog dialog("Pick a folder", BIF_RETURNONLYFSDIRS, "/data");
    dialog.SetOKText("Use");
    dialog.SetExpanded("/data/phones");
    EXPECT_EQ(dialog.DoModal(prompts), CFolderDialog::kChosen);
    EXPECT_EQ(dialog.GetFolderPath(), "/data/phones");
    // A choice without a path clears the path held from the earlier call rather than keeping
    // "/data/phones".
    EXPECT_EQ(dialog.DoModal(prompts), CFolderDialog::kNoPath);
    EXPECT_EQ(dialog.GetFolderPath(), "");
    EXPECT_EQ(dialog.DoModal(prompts), CFolderDialog::kCancelled);
    // Every DoModal call asks the prompts once, the cancelled one included.
    ASSERT_EQ(prompts.folderRequests.size(), 3u);
    // The OK text and expanded folder set before the first DoModal reach the request alongside the
    // constructor's title and start folder.
    const FolderRequest& asked = prompts.folderRequests.front();
    EXPECT_EQ(asked.title, "Pick a folder");
    EXPECT_EQ(asked.startFolder, "/data"); // the start folder is selected when it opens
    EXPECT_EQ(asked.okText, "Use");
    EXPECT_EQ(asked.expandFolder, "/data/phones");
    // After a choice, the initial selection still reports the constructor's start folder, not the
    // chosen path.
    EXPECT_EQ(dialog.GetInitialSelection(), "/data");
}

TEST(FolderDialogTest, StatusTextOnlyWhenAskedForAndABeepForANameThatIsNoFolder)
{
    // The loop runs once with only BIF_RETURNONLYFSDIRS and once with BIF_STATUSTEXT and
    // BIF_VALIDATE added, to show which behaviour depends on the flags.
    for (const unsigned flags : {BIF_RETURNONLYFSDIRS, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_VALIDATE}) {
        ScriptedPrompts prompts;
        bool keptOpen = false;
        // The scripted user moves the selection and then types a name that is no folder. A true
        // result from validateFailed means the dialog stays open.
        prompts.onFolder = [&](const FolderRequest& request) {
            request.selectionChanged("/srv/images");
            keptOpen = request.validateFailed("not-a-folder");
            return FolderChoice{FolderChoice::Kind::Path, "/srv/images"};
        };
        CFolderDialog dialog("Images", flags, "/srv");
        EXPECT_EQ(dialog.DoModal(prompts), CFolderDialog::kChosen);
        // The new selection becomes the status text only under BIF_STATUSTEXT; otherwise the
        // status text stays empty.
        EXPECT_EQ(dialog.GetStatusText(), (flags & BIF_STATUSTEXT) != 0 ? "/srv/images" : "");
        // The name that is no folder beeps once, and keeps the dialog open, under both sets of
        // flags.
        EXPECT_EQ(prompts.beeps, 1);
        EXPECT_TRUE(keptOpen);
    }
}

} // namespace
} // namespace vemo::ui
