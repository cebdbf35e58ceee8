// The update program's main dialog headless: the image slots filled from a
// folder and by browsing, the NV file choice and its name rules, the modem
// image's marker scan on its own thread, and the debug log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/tests/temporary_folder.h"
#include "frontends/update/CMarletDlg.h"
#include "ui/CFolderDialog.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
namespace ids = marlet_ids;
using vemo::ui::FolderChoice;

// Writes the bytes in binary mode through a temporary stream, which is closed at the end of the
// statement, so the file is complete before the test reads it; embedded zero bytes are written
// too, as the marker cases need.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a new temporary folder, prompts, UI loop, timers and dialog, so nothing carries
// over between tests.
class MarletDialog : public ::testing::Test {
protected:
    MarletDialog()
    {
        // Set before OnInitDialog: the directory-load test expects the folder picker to start in
        // this folder, and the debug-log test reads kestrum.log from it.
        dialog.SetProgramFolder(folder.path());
        dialog.OnInitDialog(prompts);
    }

    // Indices refer to positions in kImageSlots; the tests use 0, 2, 3, 6 and 7 by position, so
    // reordering the table changes what they check.
    const ImageSlot& slot(std::size_t index) const { return kImageSlots[index]; }
    // Runs the UI loop until `count` scans reached the marker label.
    bool waitForScans(int count)
    {
        // Gives up after ten seconds and returns false, so a scan that never finishes fails the
        // assertion instead of blocking the run.
        return loop.runUntil([&] { return dialog.ScansFinished() >= count; }, std::chrono::seconds(10));
    }

    vemo::com::test::TemporaryFolder folder{"vemo-marlet"};
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    // Declared last because members are built in declaration order and the dialog takes references
    // to the prompts, loop and timers above it.
    CMarletDlg dialog{prompts, loop, timers};
};

TEST_F(MarletDialog, LoadFromDirectoryFillsTheMatchingSlots)
{
    const fs::path images = folder.path() / "images";
    fs::create_directories(images);
    for (const char* name : {"partition.mbn", "pbl.mbn", "zrsbl.mbn", "readme.txt"}) {
        writeFile(images / name, "x");
    }
    // One scripted folder answer is queued, so only the first press of the load button receives a
    // path.
    prompts.folders.push_back({FolderChoice::Kind::Path, images.string()});
    dialog.press(ids::kLoadFromDirectory);

    ASSERT_EQ(prompts.folderRequests.size(), 1u);
    EXPECT_EQ(prompts.folderRequests[0].title, "Select a path");
    EXPECT_EQ(prompts.folderRequests[0].startFolder, folder.path().string());
    EXPECT_EQ(prompts.folderRequests[0].flags, vemo::ui::BIF_RETURNONLYFSDIRS);
    // Each filled field holds the folder joined with the slot's default name, with the whole text
    // selected and the caret shown.
    for (const std::size_t index : {0, 2, 3}) {
        EXPECT_TRUE(dialog.control(slot(index).check).checked) << index;
        EXPECT_EQ(dialog.control(slot(index).path).text, (images / fs::path(slot(index).defaultName)).string());
        EXPECT_EQ(dialog.control(slot(index).path).selectionEnd,
            static_cast<int>(dialog.control(slot(index).path).text.size()));
        EXPECT_TRUE(dialog.control(slot(index).path).caretShown);
    }
    EXPECT_FALSE(dialog.control(slot(7).check).checked);
    // Fewer than nine images: the warning.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "There is lack of some mbn images\nBe carefull");
    EXPECT_EQ(prompts.shown[0].caption, "Marlet FU");
    // The direct call returns the number of files taken: three of the four, since readme.txt
    // matches no slot.
    EXPECT_EQ(dialog.LoadImagesFromDirectory(images.string()), 3);

    // A cancelled picker changes nothing and warns of nothing.
    dialog.press(ids::kLoadFromDirectory);
    EXPECT_EQ(prompts.shown.size(), 1u);
}

TEST_F(MarletDialog, FolderLoadCases)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int count;
        std::vector<std::size_t> ticked;
        std::vector<std::size_t> filledUnticked;
    };
    // The count is of matched files, not slots: two partition tables give 2 but tick only slot 0.
    // With no .mbn present, the second search places the Z extensions in slots 0 and 7. OBL.MBN
    // fills slot 1 but leaves it unticked.
    const Case cases[] = {
        {"no .mbn: the second search", {"a.Zpart", "b.ZAPP", "notes.txt"}, 2, {0, 7}, {}},
        {"OBL.MBN: the OTP slot unticked", {"OBL.MBN"}, 1, {}, {1}},
        {"two partition tables count two", {"partition.mbn", "old_partition.mbn"}, 2, {0}, {}},
        {"both OEM header extensions", {"h.zoemsblhd"}, 1, {6}, {}},
        {"the shorter OEM header extension", {"h.Zoemsbhd"}, 1, {6}, {}},
        {"nothing to load", {"notes.txt"}, 0, {}, {}},
    };
    for (const Case& test : cases) {
        vemo::com::test::TemporaryFolder images("vemo-marlet-images");
        for (const auto& name : test.files) {
            writeFile(images.path() / name, "x");
        }
        vemo::ui::ScriptedPrompts local;
        vemo::ui::QueueUiLoop localLoop;
        // A fresh dialog without OnInitDialog and with its own prompts and loop, so each case
        // starts from empty slots.
        CMarletDlg fresh(local, localLoop, timers);
        EXPECT_EQ(fresh.LoadImagesFromDirectory(images.path().string()), test.count) << test.what;
        // Every slot is checked, not just the expected ones: ticked slots and filledUnticked slots
        // must have text, and all the others must be empty and unticked.
        for (std::size_t index = 0; index < kImageSlotCount; ++index) {
            const bool ticked = std::find(test.ticked.begin(), test.ticked.end(), index) != test.ticked.end();
            const bool filled = ticked
                || std::find(test.filledUnticked.begin(), test.filledUnticked.end(), index)
                    != test.filledUnticked.end();
            EXPECT_EQ(fresh.control(slot(index).check).checked, ticked) << test.what << " slot " << index;
            EXPECT_EQ(fresh.control(slot(index).path).text.empty(), !filled) << test.what << " slot " << index;
        }
    }
}

TEST_F(MarletDialog, BrowsingAnImage)
{
    // Ticking the modem image's empty slot browses for it.
    prompts.files.push_back("/data/img/rulo");
    dialog.press(slot(7).check);
    ASSERT_EQ(prompts.fileRequests.size(), 1u);
    const auto& request = prompts.fileRequests[0];
    EXPECT_EQ(request.kind, vemo::ui::FileRequest::Kind::Open);
    EXPECT_EQ(request.title, "Browse for Rulo Modem Image");
    EXPECT_EQ(request.filter, "Multi-image Files (*.mbn; *.Zapp)|*.mbn; *.Zapp|All other files (*.*)|*.*||");
    EXPECT_EQ(request.initialName, "rulo.mbn");
    EXPECT_EQ(request.flags, vemo::ui::kOfnHideReadOnly | vemo::ui::kOfnOverwritePrompt);
    // The answer "/data/img/rulo" had no extension, so ".mbn" is appended; the request offered
    // "rulo.mbn" because the field was empty.
    EXPECT_EQ(dialog.control(slot(7).path).text, "/data/img/rulo.mbn");
    EXPECT_TRUE(dialog.control(slot(7).check).checked);
    EXPECT_TRUE(waitForScans(1)); // the check box scans whatever the browse did

    // Browse offers the field's text; a name with an extension stays; a
    // cancelled picker changes nothing.
    prompts.files.push_back("/data/img/other.bin");
    // Queued in press order: other.bin answers slot 7's Browse, and the empty answer cancels slot
    // 3's.
    prompts.files.push_back(std::nullopt);
    dialog.press(slot(7).browse);
    EXPECT_EQ(prompts.fileRequests.back().initialName, "/data/img/rulo.mbn");
    EXPECT_EQ(dialog.control(slot(7).path).text, "/data/img/other.bin");
    dialog.press(slot(3).browse);
    EXPECT_TRUE(dialog.control(slot(3).path).text.empty());
    EXPECT_FALSE(dialog.control(slot(3).check).checked);

    // Unticking, or ticking a slot with a path, asks nothing.
    dialog.press(slot(7).check);
    dialog.setText(slot(2).path, "  /x/pbl.mbn ");
    dialog.press(slot(2).check);
    // Three requests so far: slot 7's tick and the two Browse presses. Neither the untick nor the
    // padded path added one.
    EXPECT_EQ(prompts.fileRequests.size(), 3u);
    // Spaces alone count as empty.
    dialog.setText(slot(5).path, "   ");
    dialog.press(slot(5).check);
    EXPECT_EQ(prompts.fileRequests.size(), 4u);
}

TEST_F(MarletDialog, BrowsingTheNvFileByForm)
{
    struct Case {
        int radio;
        const char* filter;
        const char* answer;
        const char* written;
    };
    const Case cases[] = {
        {ids::kBrt, "BRT file (*.brt)|*.brt|All other files (*.*)|*.*||", "/nv/backup", "/nv/backup.brt"},
        {ids::kZrn, "ZRN file (*.zrn)|*.zrn|All other files (*.*)|*.*||", "/nv/backup", "/nv/backup.zrn"},
        {ids::kZrn, "ZRN file (*.zrn)|*.zrn|All other files (*.*)|*.*||", "/nv/keep.dat", "/nv/keep.dat"},
    };
    for (const Case& test : cases) {
        dialog.press(test.radio);
        // Clearing the path and unticking first makes the next press a tick with an empty path,
        // which browses.
        dialog.setText(ids::kNvPath, "");
        dialog.setChecked(ids::kNvItemFile, false);
        prompts.files.push_back(test.answer);
        dialog.press(ids::kNvItemFile); // ticked with an empty path: browses
        const auto& request = prompts.fileRequests.back();
        EXPECT_EQ(request.kind, vemo::ui::FileRequest::Kind::Save);
        EXPECT_EQ(request.title, "NV Item backup/restore");
        EXPECT_EQ(request.filter, test.filter);
        // An answer without an extension gets the form's one; "/nv/keep.dat" already has an
        // extension and keeps it.
        EXPECT_EQ(dialog.control(ids::kNvPath).text, test.written);
        EXPECT_TRUE(dialog.control(ids::kNvItemFile).checked);
    }
    // The field was cleared before the last browse, so the request offered no initial name.
    EXPECT_EQ(prompts.fileRequests.back().initialName, "");

    // With CNV nothing happens, from the check box or from Browse.
    const std::size_t asked = prompts.fileRequests.size();
    dialog.press(ids::kCnv);
    EXPECT_FALSE(dialog.control(ids::kZrn).checked);
    EXPECT_FALSE(dialog.control(ids::kBrt).checked);
    EXPECT_EQ(dialog.NvForm(), kNvFormCnv);
    dialog.setText(ids::kNvPath, "");
    dialog.setChecked(ids::kNvItemFile, false);
    dialog.press(ids::kNvItemFile);
    dialog.press(ids::kNvBrowse);
    EXPECT_EQ(prompts.fileRequests.size(), asked);
}

TEST_F(MarletDialog, TheFormRadiosAdjustTheNvPath)
{
    dialog.setText(ids::kNvPath, "/nv/backup.brt");
    dialog.press(ids::kZrn);
    EXPECT_EQ(dialog.control(ids::kNvPath).text, "/nv/backup.zrn");
    dialog.press(ids::kBrt);
    EXPECT_EQ(dialog.control(ids::kNvPath).text, "/nv/backup.brt");
    dialog.SetInstanceNumber(3);
    // The "-3" suffix is checked only after UpdateNvFileExtension; setting the instance number by
    // itself is not asserted to touch the field.
    dialog.UpdateNvFileExtension();
    EXPECT_EQ(dialog.control(ids::kNvPath).text, "/nv/backup-3.brt");
}

TEST(MarletNvFileName, AdjustNvFileName)
{
    struct Case {
        const char* path;
        int form;
        std::optional<int> instance;
        const char* adjusted;
        bool changed;
    };
    // Traced rules: the extension is replaced case-insensitively (backup.BRT to backup.zrn).
    // Instance 1 removes a suffix and still reports a change. Instance 2 replaces a numeric suffix
    // (backup-12 to backup-2), fills an empty one (backup- to backup-4) and leaves a non-numeric
    // one alone (v1-2a to v1-2a-2). Dots in folder names are not taken as an extension. CNV
    // changes nothing.
    const Case cases[] = {
        {"backup.brt", kNvFormZrn, std::nullopt, "backup.zrn", true},
        {"backup.BRT", kNvFormZrn, std::nullopt, "backup.zrn", true},
        {"backup.zrn", kNvFormBrt, std::nullopt, "backup.brt", true},
        {"backup.zrn", kNvFormZrn, std::nullopt, "backup.zrn", false},
        {"backup.brt", kNvFormCnv, std::nullopt, "backup.brt", false},
        {"backup-3.zrn", kNvFormZrn, 1, "backup.zrn", true},
        {"backup.zrn", kNvFormZrn, 1, "backup.zrn", true}, // a change though the name stays
        {"/d/x.y/backup.zrn", kNvFormBrt, 2, "/d/x.y/backup-2.brt", true},
        {"backup-12.brt", kNvFormBrt, 2, "backup-2.brt", true},
        {"backup-.brt", kNvFormBrt, 4, "backup-4.brt", true},
        {"backup-.brt", kNvFormBrt, 1, "backup.brt", true},
        {"/d/.zrn", kNvFormZrn, 2, "/d/.zrn", false}, // no base name, nothing to append to
        {"/d/.zrn", kNvFormBrt, 2, "/d/.brt", true},
        {"/d/backup", kNvFormBrt, 2, "/d/backup-2", true},
        {"v1-2a.brt", kNvFormBrt, 2, "v1-2a-2.brt", true},
    };
    for (const Case& test : cases) {
        std::string path = test.path;
        // The return value says whether anything changed, and the path is rewritten in place.
        EXPECT_EQ(CMarletDlg::AdjustNvFileName(path, test.form, test.instance), test.changed) << test.path;
        EXPECT_EQ(path, test.adjusted) << test.path;
    }
}

TEST_F(MarletDialog, MarkerScan)
{
    const std::string marker = "V3318K-PXA";
    struct Case {
        const char* what;
        std::string bytes;
        const char* text;
    };
    // The result runs from the first marker up to a zero byte, with trailing spaces dropped
    // ("_1.2.3  " gives "V3318K-PXA_1.2.3"); the later "tailV3318K-PXAx" is ignored. With no zero
    // byte the text runs to the end of the file, and an incomplete marker gives "".
    const Case cases[] = {
        {"followed by a zero byte", "head" + marker + "_1.2.3  " + std::string(1, '\0') + "tail" + marker + "x",
            "V3318K-PXA_1.2.3"},
        {"at the very end, no zero", std::string(5000, 'a') + marker + "-END", "V3318K-PXA-END"},
        {"exactly the marker", marker, "V3318K-PXA"},
        {"none", "V3318K-PX" + std::string(100, 'b'), ""},
        {"empty file", "", ""},
    };
    for (const Case& test : cases) {
        const fs::path file = folder.path() / "image.mbn";
        writeFile(file, test.bytes);
        EXPECT_EQ(CMarletDlg::ScanImageForModelMarker(file), test.text) << test.what;
    }
    EXPECT_EQ(CMarletDlg::ScanImageForModelMarker(folder.path() / "missing.mbn"), "");
    // Both a missing file and a directory give an empty text rather than an error.
    EXPECT_EQ(CMarletDlg::ScanImageForModelMarker(folder.path()), ""); // a folder, unreadable as a file
}

TEST_F(MarletDialog, ScansRunOnTheirOwnThreadsAndWaitWhileBusy)
{
    const fs::path first = folder.path() / "first.mbn";
    const fs::path second = folder.path() / "second.mbn";
    writeFile(first, std::string("xxV3318K-PXA_ONE") + '\0');
    writeFile(second, "V3318K-PXA_TWO ");
    // Busy is set before either edit, so both scans are held back.
    dialog.SetBusy(true);
    dialog.setText(slot(7).path, first.string());
    dialog.focusLost(slot(7).path);
    dialog.setText(slot(7).path, second.string()); // the first scan keeps its own path
    dialog.focusLost(slot(7).path);
    // Losing focus selects the whole field text, whose length is that of the second path.
    EXPECT_EQ(dialog.control(slot(7).path).selectionEnd, static_cast<int>(second.string().size()));
    // Busy: neither scan writes the label.
    loop.runPending();
    EXPECT_EQ(dialog.ScansFinished(), 0);
    EXPECT_EQ(dialog.control(ids::kMarker).text, "");
    std::vector<std::string> seen;
    // Records every text change of the marker label; the two scans finish in no fixed order, hence
    // the sorting below.
    auto watch = dialog.observe([&](int id, vemo::ui::Change what) {
        if (id == ids::kMarker && what == vemo::ui::Change::Text) {
            seen.push_back(dialog.control(ids::kMarker).text);
        }
    });
    dialog.SetBusy(false);
    ASSERT_TRUE(waitForScans(2));
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = {"-", "-", "V3318K-PXA_ONE", "V3318K-PXA_TWO"};
    std::sort(expected.begin(), expected.end());
    // Each scan writes "-" then its own result ("-" twice in a row shows once).
    EXPECT_TRUE(std::includes(expected.begin(), expected.end(), seen.begin(), seen.end()));
    EXPECT_NE(std::find(seen.begin(), seen.end(), "V3318K-PXA_ONE"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "V3318K-PXA_TWO"), seen.end());

    // A missing file shows an empty text; losing the NV field's focus selects it only.
    dialog.setText(slot(7).path, (folder.path() / "missing.mbn").string());
    dialog.focusLost(slot(7).path);
    ASSERT_TRUE(waitForScans(3));
    EXPECT_EQ(dialog.control(ids::kMarker).text, "");
    dialog.setText(ids::kNvPath, "backup.zrn");
    dialog.focusLost(ids::kNvPath);
    // 10 is the length of "backup.zrn": the whole NV text is selected.
    EXPECT_EQ(dialog.control(ids::kNvPath).selectionEnd, 10);
}

TEST_F(MarletDialog, ADialogEndingWhileAScanWaitsEndsTheScan)
{
    vemo::ui::ScriptedPrompts local;
    // Shares the fixture's loop, so the count of pending tasks below covers anything this dialog's
    // scan could have queued.
    auto waiting = std::make_unique<CMarletDlg>(local, loop, timers);
    waiting->SetBusy(true);
    waiting->StartImageScan();
    waiting.reset(); // must not hang nor leave a task that reaches the dialog
    // Zero tasks run after destruction means the held scan left nothing queued that would reach
    // the destroyed dialog.
    EXPECT_EQ(loop.runPending(), 0u);
}

TEST_F(MarletDialog, DebugLogLines)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-03-04 05:06:07 UTC, then a time in the afternoon of another year.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1772600767)};
    dialog.SetClock([&] { return now; });
    dialog.AppendDebugLog("Download started");
    now = std::chrono::system_clock::time_point{std::chrono::seconds(1703515199)};
    // The percent signs are written as given, not read as a format string.
    dialog.AppendDebugLog("done: 100%s %d");
    std::ifstream log(folder.path() / "kestrum.log");
    std::string first;
    std::string second;
    std::getline(log, first);
    std::getline(log, second);
    // Each line is a month/day/two-digit-year stamp with a 24-hour time, a space, and the message.
    EXPECT_EQ(first, "03/04/26 05:06:07 Download started");
    EXPECT_EQ(second, "12/25/23 14:39:59 done: 100%s %d");

    // A link in the log's place is not followed; nothing is written through it.
    const fs::path target = folder.path() / "elsewhere.txt";
    writeFile(target, "keep");
    fs::remove(folder.path() / "kestrum.log");
    fs::create_symlink(target, folder.path() / "kestrum.log");
    // With the log replaced by a symbolic link, the append must leave the link's target as it was.
    dialog.AppendDebugLog("through a link");
    std::ifstream kept(target);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
}

TEST_F(MarletDialog, TheFullFormsControls)
{
    EXPECT_EQ(dialog.caption(), "Marlet");
    EXPECT_EQ(dialog.control(ids::kStatus).text, "Disconnected");
    EXPECT_FALSE(dialog.control(ids::kDownload).enabled);
    EXPECT_FALSE(dialog.control(ids::kNvBackup).enabled);
    EXPECT_TRUE(dialog.control(ids::kCalibration).hidden);
    EXPECT_TRUE(dialog.control(ids::kOverridePartition).hidden);
    EXPECT_FALSE(dialog.control(1012).enabled);
    EXPECT_FALSE(dialog.control(1013).enabled);
    EXPECT_EQ(dialog.control(ids::kNvFormGroup).kind, vemo::ui::Control::Kind::Group);
    // Slot 6's pattern is the longer OEM header extension, although folder loading also accepts
    // the shorter one.
    EXPECT_EQ(kImageSlots[6].pattern, std::string("*.Zoemsblhd"));
    unsigned masks = 0;
    for (const ImageSlot& image : kImageSlots) {
        masks |= image.mask;
    }
    // The OR of every slot's mask is compared whole, so a slot that loses a bit or gains a stray
    // one fails.
    EXPECT_EQ(masks, 0x4FFu);
    EXPECT_TRUE(dialog.HasSizingBorder());
    EXPECT_TRUE(dialog.HasStatusBar());
    // Calibration is hidden, and pressing it must show no prompt.
    dialog.press(ids::kCalibration); // does nothing
    EXPECT_TRUE(prompts.shown.empty());
}

} // namespace
