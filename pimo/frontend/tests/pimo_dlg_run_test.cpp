// The main dialog's "Do it !": the commands each choice posts, in order;
// the connection first when none is there; the date-and-time reminder and
// the overwrite question with their answers; the message list, Cancel and
// the Browse buttons' pickers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pimo/frontend/DialogOverwrite.h"
#include "pimo/frontend/PimoDlgTime.h"
#include "pimo/frontend/tests/main_dialog_fixture.h"

namespace vemo::pimo {
namespace {

using test::FakeEngine;
using test::PimoDlgTest;
using Lines = std::vector<std::string>;
using D = CPimoDlg;

// The connection posted first by every run that starts unconnected. Its fields are the port text,
// then its lower and upper neighbour ports, "0" while no scan has named any, and an empty fourth
// field; the dialog's port edit starts at "1".
const std::string kConnect = "CMD__AUTO_CONNECT(1,0,0,)";
// Posted last by every "Do it !" run that gets past the connection, even when no box is ticked.
// Its WAIT field reaches the engine as RestartPhone(1).
const std::string kRestart = "CMD__RESTART(WAIT,,,)";

// Fills the edits and ticks the boxes as a user would.
void Choose(CPimoDlg& dialog, const std::vector<int>& presses)
{
    // Every path edit and the SPC edit get a text whether or not its section is ticked, so each
    // case shows that only the ticked sections' texts reach the commands.
    const std::pair<int, const char*> paths[] = {{D::kCefsPath, "c.mbn"}, {D::kPartitionPath, "part.mbn"},
        {D::kEfsPath, "e.zip"}, {D::kPlainIniPath, "p.ini"}, {D::kScriptPath, "s.py"}, {D::kPimoPath, "o.pm"},
        {D::kContentPath, "content.ini"}, {D::kSpcEdit, "135790"}};
    for (const auto& [id, text] : paths) {
        dialog.edited(id, text);
    }
    // Each id is clicked once, in the given order, so a box toggles on. The mode radios are listed
    // after kNvItems, the box that enables them.
    for (const int id : presses) {
        dialog.press(id);
    }
}

TEST_F(PimoDlgTest, DoItPostsTheChosenStepsInOrder)
{
    // One run per case. presses lists the boxes and radios clicked on top of the filled edits.
    struct Case {
        const char* name;
        std::vector<int> presses;
        Lines commands; // after the connection
    };
    // The plain ini and the script go into the first two fields; the third stays empty here.
    const std::string convert = "CMD__CONVERT(p.ini,s.py,,)";
    // clang-format off
    const std::vector<Case> cases = {
        {"CEFS from the NV list, no SPC", {D::kCefs}, {"CMD__CEFSDOWN_PHONE(c.mbn,part.mbn,LIST,)", kRestart}},
        {"CEFS, all items, with the SPC", {D::kCefs, D::kBackupAll, D::kSpc},
            {"CMD__CEFSDOWN_PHONE(c.mbn,part.mbn,,135790)", kRestart}},
        {"EFS", {D::kEfs}, {"CMD__EFSDOWN_PHONE(e.zip,,,)", kRestart}},
        {"pm-file download", {D::kNvItems, D::kPimoFileMode},
            {"CMD__PIMO2ARRAY(o.pm,,,)", "CMD__ARRAY2MOBILE(,,,)", kRestart}},
        {"convert and save", {D::kNvItems, D::kToPimoFile}, {convert, "CMD__ARRAY2PIMO(o.pm,,,)", kRestart}},
        {"convert and download", {D::kNvItems}, {convert, "CMD__ARRAY2MOBILE(,,,)", kRestart}},
        {"upload", {D::kUpload}, {"CMD__UPLOAD_CONTENTINI(p.ini,s.py,content.ini,)", kRestart}},
        {"everything", {D::kCefs, D::kEfs, D::kNvItems, D::kUpload},
            {"CMD__CEFSDOWN_PHONE(c.mbn,part.mbn,LIST,)", "CMD__EFSDOWN_PHONE(e.zip,,,)", convert,
                "CMD__ARRAY2MOBILE(,,,)", "CMD__UPLOAD_CONTENTINI(p.ini,s.py,content.ini,)", kRestart}},
        {"nothing chosen", {}, {kRestart}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake engine is shared by all cases; resetting it drops the previous case's recorded
        // calls and scripted failures.
        FakeEngine::get().reset();
        // The date-and-time reminder comes up for the CEFS and EFS cases; answering YES lets those
        // runs go on to post their steps.
        prompts_.onModal = [](ui::DialogModel& dialog) { dialog.clicked(CPimoDlgTime::IDYES); };
        // Each case starts a new dialog that has no connection yet, which is why every expected
        // list opens with kConnect.
        start();
        onDialog([&](CPimoDlg& dialog) {
            Choose(dialog, c.presses);
            dialog.press(D::kDoIt);
        });
        // Expected order: the connection, then the case's steps, ending with the restart.
        Lines expected = {kConnect};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(takePosted(), expected);
        // The module's replies reach the message list only once every posted command has been
        // carried out, so the status line is checked after this wait.
        awaitCarriedOut();
        onDialog([](CPimoDlg& dialog) {
            const Lines& lines = dialog.Lines();
            // The connect on port 1 succeeds against the fake engine and reports its port.
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Phone connection status: PASS - port 1"), lines.end());
            for (const auto& line : dialog.Lines()) {
                EXPECT_EQ(line.find("135790"), std::string::npos) << line; // the SPC is never shown
            }
        });
        // Stops this case's dialog so the next case starts unconnected.
        stop();
    }
    // No module log holds the SPC either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path());
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find("135790"), std::string::npos) << entry.path();
        }
    }
}

// A connected phone is used as it is; a failed connection or another copy
// on the same port stops the run after the connect.
TEST_F(PimoDlgTest, DoItConnectsOnlyWhenNotConnectedAndStopsWhenThatFails)
{
    // No reminder answer is scripted yet, so the first run stops right after its connect.
    start();
    onDialog([](CPimoDlg& dialog) {
        Choose(dialog, {D::kEfs});
        dialog.press(D::kDoIt);
    });
    // From here the reminder is answered YES for the rest of the test.
    prompts_.onModal = [](ui::DialogModel& dialog) { dialog.clicked(CPimoDlgTime::IDYES); };
    EXPECT_EQ(takePosted(), Lines{kConnect}) << "the reminder's NO (unscripted) sent nothing more";
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); });
    // The first run left the phone connected, so this run posts no connect and goes straight to
    // its steps.
    EXPECT_EQ(takePosted(), (Lines{"CMD__EFSDOWN_PHONE(e.zip,,,)", kRestart})) << "connected: no new connect";

    // Another port chosen: connect again; another copy on it stops the run.
    onDialog([](CPimoDlg& dialog) {
        // Reports another copy of the program on the chosen port, which stops the next run after
        // its connect.
        dialog.m_CheckPortConflict = [] { return true; };
        dialog.edited(D::kPort, "4");
        // The port list was never dropped down, so it has no rows and row 0 selects nothing; the
        // port stays at the typed "4".
        dialog.rowSelected(D::kPort, 0); // no rows: nothing happens
    });
    // Marks the engine as unconnected so the next "Do it !" posts a connect.
    engine_->m_nConnectState.store(0);
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); });
    // The connect uses the typed port, and the reported conflict keeps every later step from being
    // posted.
    EXPECT_EQ(takePosted(), Lines{"CMD__AUTO_CONNECT(4,0,0,)"});

    // The fake engine's Open now fails with status -501, so the connect fails.
    FakeEngine::get().fail("Open", -501);
    engine_->m_nConnectState.store(0);
    onDialog([](CPimoDlg& dialog) {
        dialog.m_CheckPortConflict = [] { return false; };
        dialog.press(D::kDoIt);
        // The newest message sits at index 1, under the " " line the list keeps on top;
        // MessagesAndCancel shows that layout.
        EXPECT_EQ(dialog.Lines().at(1), "Phone connection status: no phone");
    });
    // Only the connect was posted; the failed connection stopped the run.
    EXPECT_EQ(takePosted(), Lines{"CMD__AUTO_CONNECT(4,0,0,)"});
}

// The port list: dropped down, it holds each scanned phone's interface-1
// port and an empty field; a chosen port makes the next "Do it !" connect
// anew on it. "AutoPhoneConnect" connects on the first phone found.
TEST_F(PimoDlgTest, ThePortListAndAutoPhoneConnect)
{
    start();
    // The scan returns three bytes per phone, and the middle byte is the interface-1 port. Here
    // two phones give ports 4 and 8, with neighbours 3 and 5 for the first phone and 7 and 9 for
    // the second.
    dialog_->m_ScanPorts = [](BYTE* buffer, int* phones, int* size) {
        const BYTE scanned[] = {3, 4, 5, 7, 8, 9};
        std::copy(std::begin(scanned), std::end(scanned), buffer);
        *phones = 2;
        *size = 6;
        return true;
    };
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); });
    // No box is ticked, so the run is only the connect and the restart.
    EXPECT_EQ(takePosted(), (Lines{kConnect, kRestart}));
    onDialog([](CPimoDlg& dialog) {
        dialog.droppedDown(D::kPort);
        // One row per scanned phone holds its middle byte. The edit's text is cleared, which is
        // the "empty field" of the list.
        EXPECT_EQ(dialog.control(D::kPort).rows, (std::vector<std::vector<std::string>>{{"4"}, {"8"}}));
        EXPECT_EQ(dialog.control(D::kPort).text, "");
        // Row 1 is the second phone, so the port becomes "8".
        dialog.rowSelected(D::kPort, 1);
        EXPECT_EQ(dialog.GetValues().port, "8");
    });
    // Choosing a port dropped the connection state to 0, so the next run connects anew.
    EXPECT_EQ(engine_->m_nConnectState.load(), 0);
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); });
    // Its neighbours name no port of this machine, so the connection fails
    // and the run stops after it.
    EXPECT_EQ(takePosted(), Lines{"CMD__AUTO_CONNECT(8,7,9,)"});
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kAutoConnect); });
    // The AutoPhoneConnect button posts "auto" in place of a port and no neighbours.
    EXPECT_EQ(takePosted(), Lines{"CMD__AUTO_CONNECT(auto,,,)"});
}

// The reminder comes once for CEFS and EFS together; its "NO" sends nothing more.
TEST_F(PimoDlgTest, TheReminderComesOnceAndItsNoAbandonsTheRun)
{
    start();
    int reminders = 0;
    // Counts the reminders and checks the reminder's caption, texts and button labels each time it
    // comes up.
    prompts_.onModal = [&](ui::DialogModel& dialog) {
        ++reminders;
        EXPECT_EQ(dialog.caption(), "Pimo");
        EXPECT_EQ(dialog.control(CPimoDlgTime::kLine1).text, "Did you set date and time");
        EXPECT_EQ(dialog.control(CPimoDlgTime::kLine2).text, " correctly on your phone?");
        EXPECT_EQ(dialog.control(CPimoDlgTime::kLine3).text, "Its necessary to correct");
        EXPECT_EQ(dialog.control(CPimoDlgTime::kLine4).text, " installation of Java applets");
        EXPECT_EQ(dialog.control(CPimoDlgTime::IDYES).text, "YES");
        EXPECT_EQ(dialog.control(CPimoDlgTime::IDNO).text, "NO");
        dialog.clicked(CPimoDlgTime::IDYES);
    };
    onDialog([](CPimoDlg& dialog) {
        Choose(dialog, {D::kCefs, D::kEfs});
        dialog.press(D::kDoIt);
    });
    // CEFS and EFS are both ticked, yet the reminder comes up only once.
    EXPECT_EQ(reminders, 1);
    // Connect, CEFS, EFS and restart.
    EXPECT_EQ(takePosted().size(), 4u);
    // kCancelId stands for closing the reminder. Both NO and closing abandon the run, and since
    // the phone is already connected not even a connect is posted.
    for (const int answer : {CPimoDlgTime::IDNO, int(ui::DialogModel::kCancelId)}) {
        prompts_.onModal = [answer](ui::DialogModel& dialog) { dialog.clicked(answer); };
        onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); });
        EXPECT_TRUE(takePosted().empty()) << answer;
    }
}

// An existing output file: "Yes" overwrites it; "No" asks for another file
// and goes on with it; "No" with the picker cancelled sends nothing more.
TEST_F(PimoDlgTest, TheOverwriteQuestionForAnExistingOutputFile)
{
    // The output files have to exist beforehand so that the overwrite question comes up.
    const auto existing = folder_ / "old.pm";
    const auto content = folder_ / "old.ini";
    std::ofstream(existing) << "pm";
    std::ofstream(content) << "ini";
    struct Case {
        const char* name;
        int box;
        std::filesystem::path file;
        int answer;
        // What the file picker returns after a "No"; nullopt means the picker was cancelled.
        std::optional<std::string> picked;
        Lines commands; // after the connection
    };
    const std::string pm = existing.string();
    const std::string ini = content.string();
    // Closing the question counts like "No": the picker is asked once. In the case where it
    // returns the same pm path, nothing is posted.
    const std::vector<Case> cases = {
        {"pm yes", D::kToPimoFile, existing, CDialogOverwrite::IDYES, std::nullopt,
            {"CMD__CONVERT(p.ini,s.py,,)", "CMD__ARRAY2PIMO(" + pm + ",,,)", kRestart}},
        {"pm no, another", D::kToPimoFile, existing, CDialogOverwrite::IDNO, std::string("/tmp/new.pm"),
            {"CMD__CONVERT(p.ini,s.py,,)", "CMD__ARRAY2PIMO(/tmp/new.pm,,,)", kRestart}},
        {"pm no, cancelled", D::kToPimoFile, existing, CDialogOverwrite::IDNO, std::nullopt, {}},
        {"pm closed, same file", D::kToPimoFile, existing, ui::DialogModel::kCancelId, pm, {}},
        {"content no, cancelled", D::kUpload, content, CDialogOverwrite::IDNO, std::nullopt, {}},
        {"content yes", D::kUpload, content, CDialogOverwrite::IDYES, std::nullopt,
            {"CMD__UPLOAD_CONTENTINI(p.ini,s.py," + ini + ",)", kRestart}},
    };
    start();
    // The first run connects; its posted commands are taken away here so each case's list starts
    // after the connection.
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kDoIt); }); // connects
    takePosted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        prompts_.onModal = [&](ui::DialogModel& dialog) {
            asked = dialog.caption() + ": " + dialog.control(CDialogOverwrite::kText).text + " / "
                + dialog.control(CDialogOverwrite::kQuestion).text;
            EXPECT_TRUE(dialog.control(CDialogOverwrite::kText).readOnly);
            dialog.clicked(c.answer);
        };
        // One picker answer per case; fileRequests records how many times the picker was asked.
        prompts_.files = {c.picked};
        prompts_.fileRequests.clear();
        onDialog([&](CPimoDlg& dialog) {
            // The same dialog serves every case, so both sections are unticked before the case
            // ticks its own.
            for (const int id : {D::kNvItems, D::kUpload}) {
                dialog.setChecked(id, false);
            }
            // Choose fills every edit, and the lines below then replace the output path with the
            // existing file.
            Choose(dialog, {c.box == D::kToPimoFile ? D::kNvItems : D::kUpload});
            if (c.box == D::kToPimoFile) {
                // Saving to a pm file makes that path an output, which is what brings up the
                // question for a pm file.
                dialog.press(D::kToPimoFile);
                dialog.edited(D::kPimoPath, c.file.string());
            } else {
                dialog.edited(D::kContentPath, c.file.string());
            }
            dialog.press(D::kDoIt);
        });
        // The caption, the read-only file text and the question, joined in the form they were
        // captured above.
        EXPECT_EQ(asked, "File exist !: File " + c.file.string() + " exist. / Do you want to overwrite it ?");
        // "Yes" keeps the file without asking; any other answer asks the picker once.
        EXPECT_EQ(prompts_.fileRequests.size(), c.answer == CDialogOverwrite::IDYES ? 0u : 1u);
        EXPECT_EQ(takePosted(), c.commands);
    }
}

// The message list splits at 75 characters; Cancel aborts a running step
// or, with nothing running, closes the program; so does the close box.
TEST_F(PimoDlgTest, MessagesAndCancel)
{
    start();
    onDialog([](CPimoDlg& dialog) {
        // Split example: 74 characters fit on one line. 75 become the 75 characters plus "-" over
        // an empty continuation. 200 become the first 75 plus "-" over the remaining 125 in one
        // line. Each message is placed newest-first under " ", with its lines in order.
        const std::string a74(74, 'a');
        const std::string b75(75, 'b');
        const std::string c200(200, 'c');
        dialog.AddMessage(a74);
        EXPECT_EQ(dialog.Lines(), (Lines{" ", a74}));
        dialog.AddMessage(b75);
        EXPECT_EQ(dialog.Lines(), (Lines{" ", b75 + "-", "", a74}));
        dialog.AddMessage(c200);
        EXPECT_EQ(dialog.Lines(), (Lines{" ", c200.substr(0, 75) + "-", c200.substr(75), b75 + "-", "", a74}));
        // Only the low 16 bits reach the control: 0x10050 gives a range of 0x50.
        dialog.SetProgressRange(0x10050);
        dialog.SetProgressPos(7);
        EXPECT_EQ(dialog.control(D::kProgress).range, 0x50);
        EXPECT_EQ(dialog.control(D::kProgress).position, 7);
    });
    // With the engine busy and open, Cancel aborts the running step instead of closing the
    // program.
    engine_->m_bBusy.store(true);
    engine_->m_bEngineOpen.store(true);
    onDialog([](CPimoDlg& dialog) {
        dialog.press(D::kCancel);
        EXPECT_EQ(dialog.Lines().at(1), "Operation aborted");
    });
    EXPECT_TRUE(FakeEngine::get().aborted());
    EXPECT_FALSE(closed_.wait(std::chrono::milliseconds(0)));
    // With nothing running, the same Cancel closes the program.
    engine_->m_bBusy.store(false);
    engine_->m_bEngineOpen.store(false);
    onDialog([](CPimoDlg& dialog) { dialog.press(D::kCancel); });
    EXPECT_TRUE(closed_.wait(std::chrono::seconds(5)));
    closed_.reset();
    onDialog([](CPimoDlg& dialog) {
        // The close box ends the dialog with kCancelId and closes the program too.
        dialog.clicked(ui::DialogModel::kCancelId);
        EXPECT_EQ(dialog.result(), ui::DialogModel::kCancelId);
    });
    EXPECT_TRUE(closed_.wait(std::chrono::seconds(5)));
}

// The engine's texts and progress and the module's replies reach the dialog.
TEST_F(PimoDlgTest, TheEnginesTextsReachTheMainDialog)
{
    // The fake engine emits this text while DownloadEfs runs, as a real engine's progress text
    // would arrive.
    FakeEngine::get().sayDuring("DownloadEfs", "EFS file 3 written");
    prompts_.onModal = [](ui::DialogModel& dialog) { dialog.clicked(CPimoDlgTime::IDYES); };
    start();
    onDialog([](CPimoDlg& dialog) {
        Choose(dialog, {D::kEfs});
        dialog.press(D::kDoIt);
    });
    awaitCarriedOut();
    onDialog([](CPimoDlg& dialog) {
        const Lines& lines = dialog.Lines();
        for (const char* expected :
            {"EFS file 3 written", "Downloadig EFS: SUCCESFULL, last Msg: 0, No Error", "Phone connected"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        }
    });
}

// Each Browse button's picker: kind, flags, filter, default extension and
// first folder; afterwards the edit holds the file and the picker its folder.
TEST_F(PimoDlgTest, EachBrowseButtonAsksItsPicker)
{
    using Kind = ui::FileRequest::Kind;
    // Open pickers also require the file to exist; save pickers leave that flag out.
    const unsigned open = ui::kOfnHideReadOnly | ui::kOfnOverwritePrompt | ui::kOfnFileMustExist;
    const unsigned save = ui::kOfnHideReadOnly | ui::kOfnOverwritePrompt;
    struct Case {
        int button;
        int edit;
        Kind kind;
        unsigned flags;
        const char* extension;
        const char* filter;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {D::kBrowsePlainIni, D::kPlainIniPath, Kind::Open, open, "",
            "Ini file (*.ini; *.zsnv)|*.ini; *.zsnv|All file (*.*)|*.*||"},
        {D::kBrowseScript, D::kScriptPath, Kind::Open, open, "",
            "Python file (*.py; *.zip; *.zzcs)|*.py; *.zip; *.zzcs|All file (*.*)|*.*||"},
        {D::kBrowsePimo, D::kPimoPath, Kind::Open, open, ".pm", "Pimo file (*.pm)|*.pm|All file (*.*)|*.*||"},
        {D::kBrowseContent, D::kContentPath, Kind::Save, save, ".ini",
            "NVContentIni file (*.ini; *.zsnv)|*.ini; *.zsnv|All file (*.*)|*.*||"},
        {D::kBrowseEfs, D::kEfsPath, Kind::Open, open, "",
            "EFS zip file (*.zip; *.zzefs)|*.zip; *.zzefs|All file (*.*)|*.*||"},
        {D::kBrowseCefs, D::kCefsPath, Kind::Open, open, "",
            "CEFS file (*.mbn; *.bin; *.zvcefs)|*.mbn; *.bin; *.zvcefs|All file (*.*)|*.*||"},
        {D::kBrowsePartition, D::kPartitionPath, Kind::Open, open, "",
            "Partition file (*.mbn; *.zpart)|*.mbn; *.Zpart|All file (*.*)|*.*||"},
    };
    // clang-format on
    start();
    // Every picker's first folder at start is the working directory.
    const std::string working = std::filesystem::current_path().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        prompts_.fileRequests.clear();
        const std::string chosen = "/srv/phones/" + std::to_string(c.button) + "/file";
        // The picker answers in turn: cancelled, then the chosen file, then cancelled for the
        // plain-name press.
        prompts_.files = {std::nullopt, chosen, std::nullopt};
        onDialog([&](CPimoDlg& dialog) {
            dialog.edited(c.edit, "");
            // A cancelled picker leaves the edit empty.
            dialog.press(c.button); // cancelled: nothing changes
            EXPECT_EQ(dialog.control(c.edit).text, "");
            dialog.press(c.button);
            EXPECT_EQ(dialog.control(c.edit).text, chosen);
            dialog.edited(c.edit, "plain-name");
            // The folder is taken from the file chosen just before, "/srv/phones/<button>".
            dialog.press(c.button); // a path without a folder: the picker's last folder
            dialog.edited(c.edit, "/data/in/x");
            // One more cancelled answer for the fourth press.
            prompts_.files = {std::nullopt};
            dialog.press(c.button); // the configured path's folder
        });
        // Four presses, four requests, whether or not they were cancelled.
        ASSERT_EQ(prompts_.fileRequests.size(), 4u);
        const ui::FileRequest& first = prompts_.fileRequests[0];
        EXPECT_EQ(first.kind, c.kind);
        EXPECT_EQ(first.flags, c.flags);
        EXPECT_EQ(first.defaultExtension, c.extension);
        EXPECT_EQ(first.filter, c.filter);
        EXPECT_EQ(first.initialFolder, working);
        // Request 2 is the plain-name press, which starts in the folder of the file picked in
        // request 1.
        EXPECT_EQ(prompts_.fileRequests[2].initialFolder, "/srv/phones/" + std::to_string(c.button));
        // Request 3 starts in the folder of the typed path "/data/in/x".
        EXPECT_EQ(prompts_.fileRequests[3].initialFolder, "/data/in");
    }
    // The pm file is saved into when a conversion saves it.
    prompts_.fileRequests.clear();
    onDialog([](CPimoDlg& dialog) {
        // NV items with "to pm file" makes the pm file an output, which turns its picker into a
        // save picker.
        dialog.press(D::kNvItems);
        dialog.press(D::kToPimoFile);
        dialog.press(D::kBrowsePimo);
    });
    ASSERT_EQ(prompts_.fileRequests.size(), 1u);
    EXPECT_EQ(prompts_.fileRequests[0].kind, Kind::Save);
    EXPECT_EQ(prompts_.fileRequests[0].flags, save);
}

// Both questions end only on their two buttons or on closing; a click on
// their text must leave them waiting for the answer.
TEST(YesNoDialogs, OnlyTheButtonsAndClosingEndThem)
{
    // kCancelId stands for closing the question window.
    for (const int answer : {CYesNoDialog::IDYES, CYesNoDialog::IDNO, int(ui::DialogModel::kCancelId)}) {
        CDialogOverwrite overwrite("/tmp/a.pm");
        CPimoDlgTime reminder;
        // Clicks on the text controls must leave both questions open with no result.
        overwrite.clicked(CDialogOverwrite::kText);
        reminder.clicked(CPimoDlgTime::kLine1);
        EXPECT_FALSE(overwrite.result());
        EXPECT_FALSE(reminder.result());
        // Each answer ends both questions with that id as the result.
        overwrite.clicked(answer);
        reminder.clicked(answer);
        EXPECT_EQ(overwrite.result(), answer);
        EXPECT_EQ(reminder.result(), answer);
    }
}

} // namespace
} // namespace vemo::pimo
