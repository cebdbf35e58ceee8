// The full main dialog on the dialog module's thread, headless, with the
// engine-driving module over a fake engine and scripted prompts: what it
// shows at start, the sections' enabled states after click sequences, the
// commands "Do it !" posts in order, the reminder and the overwrite
// question, the message list, Cancel, the pickers; and that a "-LITE"
// run never makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pimo/frontend/tests/main_dialog_fixture.h"

namespace vemo::pimo {
namespace {

using test::FakeEngine;
using test::PimoDlgTest;
using test::WriteDefaultSpc;
using Lines = std::vector<std::string>;
using D = CPimoDlg;

// At start: the texts, the defaults, the pickers' folders, what is shown
// disabled, the title with the instance number, and the module's flag.
TEST_F(PimoDlgTest, TheDialogAtStart)
{
    WriteDefaultSpc("246810");
    start();
    EXPECT_TRUE(dialog_->MainDialogExists());
    onDialog([](CPimoDlg& dialog) {
        EXPECT_EQ(dialog.caption(), "PIMO :1");
        EXPECT_EQ(dialog.control(D::kVersion).text, "PIMO Tool  v.1.2.5.6");
        EXPECT_EQ(dialog.control(D::kDoIt).text, "Do it !");
        EXPECT_EQ(dialog.control(D::kPort).text, "1");
        const D::Values& values = dialog.GetValues();
        EXPECT_EQ(values.nvMode, 0);
        EXPECT_EQ(values.saveChoice, 0);
        EXPECT_EQ(values.backupChoice, 1);
        EXPECT_FALSE(values.cefs || values.efs || values.nvItems || values.upload || values.useSpc);
        EXPECT_TRUE(values.firstPhoneCom);
        EXPECT_EQ(values.spc, "246810");
        EXPECT_TRUE(dialog.control(D::kSpcEdit).masked);
        for (const auto& folder : dialog.LastFolders()) {
            EXPECT_EQ(folder, std::filesystem::current_path().string());
        }
        for (const int id : {D::kConvertMode, D::kPimoFileMode, D::kToPhone, D::kToPimoFile, D::kSpcEdit, D::kCefsPath,
                 D::kBrowseCefs, D::kPartitionPath, D::kBrowsePartition, D::kEfsPath, D::kBrowseEfs, D::kPlainIniPath,
                 D::kBrowsePlainIni, D::kScriptPath, D::kBrowseScript, D::kPimoPath, D::kBrowsePimo, D::kContentPath,
                 D::kBrowseContent, D::kFirstPhoneCom}) {
            EXPECT_FALSE(dialog.control(id).enabled) << id;
        }
        for (const int id : {D::kCefs, D::kEfs, D::kNvItems, D::kUpload, D::kSpc, D::kPort, D::kDoIt, D::kCancel}) {
            EXPECT_TRUE(dialog.control(id).enabled) << id;
        }
        dialog.m_InstanceNumber = [] { return 2; };
        dialog.OnShowWindow();
        EXPECT_EQ(dialog.caption(), "PIMO :2");
    });
}

// Without the setting the code starts empty: the program holds none.
TEST_F(PimoDlgTest, WithoutTheSettingTheSpcStartsEmpty)
{
    start();
    onDialog([](CPimoDlg& dialog) { EXPECT_EQ(dialog.GetValues().spc, ""); });
}

// A "-LITE" run never makes the main dialog.
TEST_F(PimoDlgTest, ALiteRunLeavesTheMainDialogFlagClear)
{
    start("-LITE PIMOFILE_DL COM3 \"a.pm\"");
    ASSERT_TRUE(closed_.wait(std::chrono::seconds(20))) << "the run did not end";
    EXPECT_TRUE(dialog_->LiteDialogExists());
    EXPECT_FALSE(dialog_->MainDialogExists());
}

// Click sequences against the controls they leave enabled.
TEST_F(PimoDlgTest, ClickSequencesEnableWhatTheirChoicesNeed)
{
    const std::vector<int> watched = {D::kConvertMode, D::kPimoFileMode, D::kToPhone, D::kToPimoFile, D::kPlainIniPath,
        D::kBrowsePlainIni, D::kScriptPath, D::kBrowseScript, D::kPimoPath, D::kBrowsePimo, D::kContentPath,
        D::kBrowseContent, D::kPort, D::kUpload};
    const std::vector<int> always = {D::kPort, D::kUpload};
    const std::vector<int> convert = {D::kConvertMode, D::kPimoFileMode, D::kToPhone, D::kToPimoFile, D::kPlainIniPath,
        D::kBrowsePlainIni, D::kScriptPath, D::kBrowseScript};
    const auto with = [](std::vector<int> ids, std::initializer_list<int> more) {
        ids.insert(ids.end(), more);
        return ids;
    };
    struct Case {
        const char* name;
        std::vector<int> clicks;
        std::vector<int> enabled; // of `watched`
        int nvMode;
        bool upload;
    };
    const std::vector<Case> cases = {
        // "1st Phone Com" on, convert mode, download to phone: not the pm controls.
        {"NV items", {D::kNvItems},
            with(always,
                {D::kConvertMode, D::kPimoFileMode, D::kToPhone, D::kToPimoFile, D::kPlainIniPath, D::kBrowsePlainIni,
                    D::kScriptPath, D::kBrowseScript}),
            0, false},
        {"save to pm file", {D::kNvItems, D::kToPimoFile},
            with(convert, {D::kPimoPath, D::kBrowsePimo, D::kPort, D::kUpload}), 0, false},
        {"back to the phone", {D::kNvItems, D::kToPimoFile, D::kToPhone}, with(convert, {D::kPort, D::kUpload}), 0,
            false},
        {"pm-file mode", {D::kNvItems, D::kPimoFileMode},
            with(always, {D::kConvertMode, D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo}), 1, false},
        // The upload keeps the plain-ini and script controls in pm-file mode.
        {"pm-file mode with upload", {D::kUpload, D::kNvItems, D::kPimoFileMode},
            with(always,
                {D::kConvertMode, D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo, D::kPlainIniPath, D::kBrowsePlainIni,
                    D::kScriptPath, D::kBrowseScript, D::kContentPath, D::kBrowseContent}),
            1, true},
        {"NV items off keeps the upload's", {D::kUpload, D::kNvItems, D::kNvItems},
            with(always,
                {D::kPlainIniPath, D::kBrowsePlainIni, D::kScriptPath, D::kBrowseScript, D::kContentPath,
                    D::kBrowseContent}),
            0, true},
        {"upload off in pm-file mode", {D::kUpload, D::kNvItems, D::kPimoFileMode, D::kUpload},
            with(always, {D::kConvertMode, D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo}), 1, false},
        {"upload alone, then off", {D::kUpload, D::kUpload}, always, 0, false},
        {"convert again", {D::kNvItems, D::kPimoFileMode, D::kConvertMode}, with(convert, {D::kPort, D::kUpload}), 0,
            false},
        // "1st Phone Com" off: pm-file mode, the upload cleared, no port choice.
        {"first phone off", {D::kUpload, D::kNvItems, D::kFirstPhoneCom},
            {D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo}, 1, false},
        {"first phone off and on", {D::kNvItems, D::kFirstPhoneCom, D::kFirstPhoneCom},
            with(always, {D::kConvertMode, D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo}), 1, false},
        {"NV items without the first phone", {D::kFirstPhoneCom, D::kNvItems},
            {D::kPimoFileMode, D::kPimoPath, D::kBrowsePimo}, 1, false},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onDialog([&](CPimoDlg& dialog) {
            // A fresh start of the sections: the state the window is shown in.
            for (const int id : {D::kNvItems, D::kUpload}) {
                dialog.setChecked(id, false);
            }
            dialog.setChecked(D::kFirstPhoneCom, true);
            dialog.setChecked(D::kConvertMode, true);
            dialog.setChecked(D::kPimoFileMode, false);
            dialog.setChecked(D::kToPhone, true);
            dialog.setChecked(D::kToPimoFile, false);
            dialog.OnShowWindow();
            dialog.setEnabled(D::kPort, true);
            dialog.setEnabled(D::kUpload, true);
            for (const int id : c.clicks) {
                dialog.press(id);
            }
            for (const int id : watched) {
                const bool expected = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
                EXPECT_EQ(dialog.control(id).enabled, expected) << "control " << id;
            }
            EXPECT_EQ(dialog.GetValues().nvMode, c.nvMode);
            EXPECT_EQ(dialog.GetValues().upload, c.upload);
        });
    }
}

// The sections' check boxes toggle their edits; the radios set the values.
TEST_F(PimoDlgTest, SectionChecksToggleTheirEditsAndRadiosSetTheValues)
{
    start();
    onDialog([](CPimoDlg& dialog) {
        const std::vector<std::pair<int, std::vector<int>>> toggles = {
            {D::kCefs, {D::kCefsPath, D::kBrowseCefs, D::kPartitionPath, D::kBrowsePartition}},
            {D::kEfs, {D::kEfsPath, D::kBrowseEfs}},
            {D::kSpc, {D::kSpcEdit}},
        };
        for (const auto& [box, ids] : toggles) {
            for (const bool on : {true, false}) {
                dialog.press(box);
                for (const int id : ids) {
                    EXPECT_EQ(dialog.control(id).enabled, on) << box << " " << id;
                }
            }
        }
        dialog.press(D::kBackupAll);
        EXPECT_EQ(dialog.GetValues().backupChoice, 0);
        EXPECT_FALSE(dialog.control(D::kBackupList).checked);
        dialog.press(D::kBackupList);
        EXPECT_EQ(dialog.GetValues().backupChoice, 1);
        EXPECT_FALSE(dialog.control(D::kBackupAll).checked);
    });
}

} // namespace
} // namespace vemo::pimo
