// The update run headless: the dialog's checks and their messages, the
// worker's steps for each action and NV form against a scripted phone (the
// library calls in order), the progress dialog's calls, the exit codes, and
// an interruption that keeps the dialog busy until the worker has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "com/tests/temporary_folder.h"
#include "frontends/common/COverrideWrnDlg.h"
#include "frontends/update/CMarletRun.h"
#include "frontends/update/MarletDownloadLog.h"
#include "frontends/update/tests/scripted_run_phone.h"
#include "platform/time_scale.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
namespace ids = marlet_ids;
using namespace std::chrono_literals;
using vemo::marlet::CMarletRun;
using vemo::marlet::MarletProgress;
using vemo::marlet::test::RecordingProgress;
using vemo::marlet::test::ScriptedRunPhone;

// Nine image file names in slot order, which is the order of the descriptions checked below. Index
// 1 is the OTP boot loader that the folder load leaves unticked. Each row is 20 chars, which fits
// the longest name, "zrsblhd_cfgdata.mbn" (19 chars plus the terminating NUL).
constexpr char kStationImages[][20] = {"partition.mbn", "obl.mbn", "pbl.mbn", "zrsbl.mbn", "zrsblhd_cfgdata.mbn",
    "oemsbl.mbn", "oemsblhd.mbn", "rulo.mbn", "rulohd.mbn"};

// Writes the bytes in binary mode and truncates any existing file. The temporary stream is flushed
// and closed at the end of the statement, and a failure to open is not reported.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets up a station folder of nine 1000-byte images and a dialog loaded from it. The CMarletRun
// works over that dialog, with services that record the exit code, the prompts and every progress
// dialog opened.
class MarletRun : public ::testing::Test {
protected:
    // The images must exist before LoadImagesFromDirectory, because the load ticks slots from the
    // files it finds. The NV path names backup.zrn, which the ZRN cases below expect in their
    // phone log lines.
    MarletRun()
    {
        // Scales the run's timed waits down to a thousandth, so the switch and countdown waits in
        // these tests pass quickly.
        vemo::platform::setTimeScale(0.001);
        for (const char* name : kStationImages) {
            // The 1000-byte size shows up as "image size 1000" in the progress log and in the
            // GetFileSizeOf check.
            writeFile(folder.path() / name, std::string(1000, 'i'));
        }
        dialog.SetProgramFolder(folder.path());
        dialog.OnInitDialog(prompts);
        // The station folder's load: every slot but the OTP boot loader ticked.
        dialog.LoadImagesFromDirectory(folder.path().string());
        dialog.setText(ids::kNvPath, (folder.path() / "backup.zrn").string());
        run.SetPhoneHandle(phone.get());
    }

    // The lambdas capture this, so they read the fixture's fields when they are called, not when
    // they are made. A test that changes countdownRunsOut or closesWhenFinished after construction
    // still affects every progress dialog opened later.
    vemo::marlet::MarletRunServices services()
    {
        vemo::marlet::MarletRunServices made;
        made.prompts = &prompts;
        made.loop = &loop;
        made.phone = phone;
        // Pumps the queue loop until the run's condition holds, for at most 10 s.
        made.pump = [this](const std::function<bool()>& done) { loop.runUntil(done, 10s); };
        // Each progress dialog copies the three current switches and is kept in progresses, so
        // tests can inspect it by the order in which it was opened.
        made.openProgress = [this](std::function<void(int)> ended) {
            auto opened = std::make_shared<RecordingProgress>(loop, std::move(ended));
            opened->countdownRunsOut = countdownRunsOut;
            opened->closesWhenFinished = closesWhenFinished;
            opened->errorCode = progressErrorCode;
            progresses.push_back(opened);
            return opened;
        };
        made.setExitCode = [this](int code) { exitCode = code; };
        // This value is the one expected in the "spc=" fields of the upload and ZRN log lines
        // checked below.
        made.spc = "731864";
        // PrepareNvFilePath creates its new NV files here; a test below checks the folder's 0700
        // mode.
        made.temporaryFolder = folder.path() / "tmp";
        made.programName = "marlet";
        return made;
    }

    void tick(int id, bool checked) { dialog.setChecked(id, checked); }
    // Ticks exactly one of the three NV form radios and clears the other two.
    void chooseForm(int radio)
    {
        for (const int id : {ids::kBrt, ids::kZrn, ids::kCnv}) {
            tick(id, id == radio);
        }
    }
    // Returns the texts of all prompts shown so far, oldest first.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const auto& shown : prompts.shown) {
            texts.push_back(shown.text);
        }
        return texts;
    }
    // at() throws std::out_of_range when no dialog was opened at that index, and gtest reports the
    // exception as a test failure.
    RecordingProgress& progress(std::size_t index = 0) { return *progresses.at(index); }
    const vemo::marlet::MarletRunState& state() const { return *run.State(); }

    vemo::com::test::TemporaryFolder folder{"vemo-marlet-run"};
    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    CMarletDlg dialog{prompts, loop, timers};
    std::shared_ptr<ScriptedRunPhone> phone = std::make_shared<ScriptedRunPhone>();
    std::vector<std::shared_ptr<RecordingProgress>> progresses;
    bool countdownRunsOut = true;
    bool closesWhenFinished = true;
    std::uint32_t progressErrorCode = 0;
    std::optional<int> exitCode;
    // Declared last because members are initialised in declaration order. services() reads
    // prompts, loop and phone, and the run takes the dialog, so all of them must already exist.
    CMarletRun run{dialog, services()};
};

// Each rule that fails overwrites the message, so the last failing rule wins. For example, mask 0
// with override set gives the mandatory-images text rather than the no-image text.
TEST(MarletSelectionRules, TheLastFailingRuleGivesTheMessage)
{
    constexpr char kNone[] = "None of software images was chosen";
    constexpr char kSecondary[] = "Secondary Boot Image and Header should be used together";
    constexpr char kOem[] = "OEM Secondary Boot Image and Header should be used together";
    constexpr char kModem[] = "Rulo Modem Image and Header should be used together";
    constexpr char kMandatory[] = "For the action you have selected all software images are mandatory";
    struct Case {
        unsigned mask;
        bool override;
        const char* message; // null: the selection is accepted
    };
    const Case cases[] = {
        {0, false, kNone},
        {0, true, kMandatory}, // no image with override: the later rule
        {1 | 2 | 4, false, kSecondary}, // the secondary loader without its header only
        {4 | 16, false, kOem}, // both loaders without headers: the OEM rule is later
        {8 | 32 | 64, false, kModem},
        {4 | 64, true, kMandatory},
        {255, true, kMandatory},
        {255, false, nullptr},
        {1279, true, nullptr},
        {1024, false, nullptr},
        {0xC | 0x30 | 0xC0, false, nullptr},
    };
    // value_or turns an unexpected acceptance into a readable mismatch, where value() would throw
    // bad_optional_access.
    for (const Case& c : cases) {
        const auto message = vemo::marlet::SelectionRuleMessage(c.mask, c.override);
        if (c.message == nullptr) {
            EXPECT_FALSE(message.has_value()) << c.mask;
        } else {
            EXPECT_EQ(message.value_or("(accepted)"), c.message) << c.mask << " " << c.override;
        }
    }
}

TEST_F(MarletRun, ImageMaskAndFileChecksFollowTheSlotOrder)
{
    // The folder load ticks every slot except the OTP boot loader, which gives 255.
    EXPECT_EQ(run.GetImageMask(), 255u);
    tick(kImageSlots[vemo::marlet::kActionNvBackup].check, true);
    // With that slot also ticked, the mask reaches kAllImages; the checks below therefore cover
    // all nine slots.
    EXPECT_EQ(run.GetImageMask(), vemo::marlet::kAllImages);

    // Each missing file in turn (with those before it present) gives its
    // slot's value and description; the first missing one in slot order wins.
    const char* descriptions[] = {"Partition Table", "OTP Boot loader", "Primary Boot Loader", "Secondary Boot Loader",
        "Secondary Boot Loader Header", "OEM Secondary Boot Loader", "OEM Secondary Boot Loader Header", "Rulo image",
        "Rulo image header"};
    // Files are removed from the last slot down to the first, so at each step the file just
    // removed is the first missing one in slot order. The expected result is -1 - slot: slot 8
    // gives -9 and slot 0 gives -1.
    for (int slot = 8; slot >= 0; --slot) {
        fs::remove(folder.path() / kStationImages[slot]);
        vemo::marlet::UpdateJob job;
        // The job is refilled each time so it picks up the current ticks and paths.
        run.FillJobRecord(job);
        std::string name;
        EXPECT_EQ(run.CheckImageFiles(job, name), -1 - slot);
        EXPECT_EQ(name, descriptions[slot]);
    }
    // An unticked slot is not looked at.
    for (const ImageSlot& slot : kImageSlots) {
        tick(slot.check, false);
    }
    vemo::marlet::UpdateJob job;
    run.FillJobRecord(job);
    std::string name;
    EXPECT_EQ(run.CheckImageFiles(job, name), 0);
    // BRT with NV in use: the NV list comes first.
    job.nvInUse = true;
    job.nvForm = kNvFormBrt;
    job.nvListPath = (folder.path() / "Backup_M6500.csv").string();
    // The NV list file does not exist yet, and it is checked before any image, so the result is
    // -1.
    EXPECT_EQ(run.CheckImageFiles(job, name), -1);
}

TEST_F(MarletRun, ReducedLayoutDownloadBacksUpInThePhoneSwitchesFlashesAndEndsTheAutoRun)
{
    // CNV form with the NV item file in use and the auto flag set, which is the reduced-layout
    // download this test traces.
    chooseForm(ids::kCnv);
    tick(ids::kNvItemFile, true);
    dialog.SetAuto(true);
    run.OnBnClickedDownload();

    const auto calls = phone->log.lines();
    const int backup = phone->log.indexOf("CNV backup");
    const int dload = phone->log.indexOf("DLOAD");
    const int upload = phone->log.indexOf("upload");
    // The CNV backup must come before the switch to download mode, and the switch must come before
    // the upload.
    ASSERT_GE(backup, 0);
    EXPECT_LT(backup, dload);
    EXPECT_LT(dload, upload);
    EXPECT_EQ(calls.at(upload),
        "upload mask=255 override=0 trusted=0 spc=731864 clear=1 nv= modelcheck=1 skipreset=0 custom=1 programmer=19");
    // Only ticked slots pass a path. Index 7 is the modem image, and indexes 1 and 9 stay empty.
    EXPECT_EQ(phone->lastImages[1], ""); // the OTP boot loader is not sent
    EXPECT_EQ(phone->lastImages[7], (folder.path() / "rulo.mbn").string());
    EXPECT_EQ(phone->lastImages[9], "");
    // No NV restore follows a CNV download.
    EXPECT_FALSE(phone->log.has("brt restore"));
    EXPECT_FALSE(phone->log.has("zrn restore"));
    ASSERT_EQ(progresses.size(), 1u);
    // A single progress dialog shows the switch wait, the one image size and the end code 8.
    EXPECT_EQ(progress().log.lines(), (std::vector<std::string>{"switch wait", "image size 1000", "end 8"}));
    EXPECT_TRUE(state().success);
    // Exit code 1 marks a successful run. In the auto mode the dialog ends with kEnded and the
    // auto flag is cleared.
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(dialog.result(), MarletProgress::kEnded);
    EXPECT_FALSE(dialog.IsAuto());
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_TRUE(messages().empty());
}

TEST_F(MarletRun, APhoneWithKwelCannotBeUpdated)
{
    // A build text containing KWEL forces the override, so mask 255 without the OTP loader breaks
    // the mandatory rule.
    phone->build = "KWEL-1.0";
    chooseForm(ids::kCnv);
    // The folder's selection (mask 255) meets the forced override.
    run.OnBnClickedDownload();
    EXPECT_EQ(messages(),
        std::vector<std::string>{"For the action you have selected all software images are mandatory"});
    // The caption comes from the services' programName.
    EXPECT_EQ(prompts.shown.at(0).caption, "marlet");
    // All nine images: the phone check itself refuses.
    tick(kImageSlots[1].check, true);
    // With all nine slots ticked, the selection passes and the phone check gives the refusal.
    // Nothing is uploaded, no progress dialog opens and the exit code is 2.
    run.OnBnClickedDownload();
    EXPECT_EQ(messages().back(), "Transition from single to multi boot cannot be performed");
    EXPECT_EQ(phone->uploads, 0);
    EXPECT_TRUE(progresses.empty());
    EXPECT_TRUE(state().error);
    EXPECT_EQ(exitCode, 2);
    EXPECT_FALSE(dialog.IsBusy());
}

TEST_F(MarletRun, OverrideTheTechnicianDidNotAcceptCancelsTheDownload)
{
    chooseForm(ids::kCnv);
    tick(ids::kOverridePartition, true);
    tick(kImageSlots[1].check, true); // all nine, as the override asks
    // The warning accepted only with both boxes ticked.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        prompts.onModal = [accept](vemo::ui::DialogModel& warning) {
            if (accept) {
                warning.press(COverrideWrnDlg::kOverrideActivated);
                warning.press(COverrideWrnDlg::kMemoryDeleted);
            }
            warning.press(COverrideWrnDlg::kAccept);
        };
        run.RunAction(vemo::marlet::kActionDownload);
        EXPECT_EQ(prompts.dialogs.back(), "Warning!");
        EXPECT_EQ(phone->uploads, accept ? 1 : 0);
        EXPECT_EQ(state().error.load(), !accept);
    }
    // Only the refused pass shows a message; the accepted pass adds none.
    EXPECT_EQ(messages(), std::vector<std::string>{"Action was cancelled"});
    // The accepted override uploads all nine images with mask 1279.
    EXPECT_TRUE(phone->log.has("upload mask=1279 override=1"));
}

TEST_F(MarletRun, AFailedDownloadIsNeverASuccess)
{
    // With the agent's error report and without one.
    for (const bool report : {true, false}) {
        SCOPED_TRACE(report);
        phone->uploadSucceeds = false;
        phone->errorReport = report;
        chooseForm(ids::kBrt);
        tick(ids::kNvItemFile, false);
        dialog.SetAuto(true);
        // Cleared on each pass so that the check below sees this pass's exit code.
        exitCode.reset();
        run.OnBnClickedDownload();
        EXPECT_TRUE(state().error);
        EXPECT_FALSE(state().success);
        // The interrupted flag follows the agent's error report: set with a report, clear without
        // one.
        EXPECT_EQ(state().interrupted.load(), report);
        EXPECT_EQ(exitCode, 2);
        // Without the auto flag the dialog keeps showing rather than ending with a result.
        EXPECT_FALSE(dialog.result().has_value()); // a display: the dialog stays
        // The progress dialog reads "Close"; its close freed the dialog.
        EXPECT_TRUE(progresses.back()->log.has("result -"));
        EXPECT_FALSE(dialog.IsBusy());
    }
    // A failed download is never followed by a BRT restore.
    EXPECT_FALSE(phone->log.has("brt restore"));
}

TEST_F(MarletRun, ASuccessWithAnErrorRecordedByTheProgressDialogIsAFailure)
{
    // The upload succeeds, but the progress dialog reports a nonzero error code; the run must then
    // count as failed with exit code 2.
    progressErrorCode = 112;
    chooseForm(ids::kCnv);
    run.OnBnClickedDownload();
    EXPECT_FALSE(state().success);
    EXPECT_EQ(exitCode, 2);
}

TEST_F(MarletRun, SwitchFailuresEndTheRunWithTheErrorFlagAndNoDownload)
{
    struct Case {
        const char* name;
        bool leaves;
        bool countdownRunsOut;
    };
    // Two ways the switch can fail: the phone stays on its port after DLOAD, or the progress
    // dialog's countdown never runs out.
    for (const Case& c : {Case{"never leaves the port", false, true}, Case{"no countdown event", true, false}}) {
        SCOPED_TRACE(c.name);
        auto stuck = std::make_shared<ScriptedRunPhone>();
        stuck->leavesAfterDload = c.leaves;
        countdownRunsOut = c.countdownRunsOut;
        // The stuck phone replaces the fixture's phone; the second run still shares the fixture's
        // dialog.
        auto made = services();
        made.phone = stuck;
        CMarletRun other(dialog, made);
        other.SetPhoneHandle(stuck.get());
        chooseForm(ids::kCnv);
        other.RunAction(vemo::marlet::kActionDownload);
        EXPECT_TRUE(other.State()->error);
        // DLOAD was sent, but no upload followed it.
        EXPECT_TRUE(stuck->log.has("DLOAD"));
        EXPECT_EQ(stuck->uploads, 0);
        EXPECT_FALSE(dialog.IsBusy());
    }
}

TEST_F(MarletRun, AnInterruptionKeepsTheDialogBusyUntilTheWorkerHasEnded)
{
    chooseForm(ids::kCnv);
    closesWhenFinished = false;
    // Atomic because it is written inside the upload callback, while the worker runs, and read
    // after RunAction returns.
    std::atomic<bool> freedDuringUpload{false};
    phone->duringUpload = [&]() -> std::optional<bool> {
        // The technician's Interrupt, answered Yes twice: the dialog ends
        // with Cancel while the download goes on.
        progresses.back()->End(MarletProgress::kCancel);
        // The fault: the dialog is free again while the worker still runs.
        const auto deadline = std::chrono::steady_clock::now() + 500ms;
        // Polls against real time (steady_clock, not the scaled time) for up to 500 ms, waiting
        // for the dialog to become free.
        while (dialog.IsBusy() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        freedDuringUpload = !dialog.IsBusy();
        // The callback's value is the upload's answer, so the download itself reports success.
        return true;
    };
    run.RunAction(vemo::marlet::kActionDownload);
    // Through the whole wait the dialog stayed busy, and it is free only after the worker has
    // ended.
    EXPECT_FALSE(freedDuringUpload);
    EXPECT_TRUE(state().interrupted);
    EXPECT_FALSE(run.WorkerRunning());
    EXPECT_FALSE(dialog.IsBusy());
}

TEST_F(MarletRun, InterruptFromAnotherThreadAbortsTheDownloadAndEndsTheRun)
{
    chooseForm(ids::kCnv);
    closesWhenFinished = false;
    dialog.SetAuto(true);
    std::thread signal;
    phone->duringUpload = [&]() -> std::optional<bool> {
        // Interrupt is called from a third thread while the upload is blocked. The callback then
        // waits up to 10 s for the phone to see the abort.
        signal = std::thread([&] { run.Interrupt(); });
        EXPECT_TRUE(phone->aborted.wait(10s));
        return false; // the aborted request's answer
    };
    run.OnBnClickedDownload();
    // The thread was started inside the callback, so it is joined only after the run has returned.
    signal.join();
    EXPECT_TRUE(phone->log.has("abort"));
    // The progress dialog ends with code 2 here, where a finished download ends with 8.
    EXPECT_TRUE(progress().log.has("end 2"));
    EXPECT_TRUE(state().interrupted);
    EXPECT_FALSE(state().success);
    EXPECT_EQ(exitCode, 2);
    EXPECT_FALSE(run.WorkerRunning());
}

TEST_F(MarletRun, NvActionsByFormShowTheirTexts)
{
    // Gives FindNvListFile a "Backup*.csv" file to find for the BRT cases.
    writeFile(folder.path() / "Backup_M6500.csv", "name;number\nESN;0\n");
    struct Case {
        int form;
        int action;
        bool succeeds;
        // A failed BRT restore stops after "brt restore", without the two control calls that
        // follow a successful one.
        std::vector<std::string> calls; // of the phone, after the ZRN probe
        std::vector<std::string> shown; // of the progress dialog
    };
    const std::string zrn = (folder.path() / "backup.zrn").string();
    const Case cases[] = {
        {ids::kBrt, 1, true, {"brt backup"}, {"nv item file", "finished 10", "end 8"}},
        {ids::kBrt, 1, false, {"brt backup"},
            {"nv item file", "finished 10", "end 8", "result Error during NV Backing up"}},
        {ids::kBrt, 2, true, {"brt restore", "control 1", "control 2"}, {"nv item file", "finished 00", "end 8"}},
        {ids::kBrt, 3, true, {"brt restore", "control 1", "control 2"}, {"nv item file", "finished 01", "end 8"}},
        {ids::kBrt, 2, false, {"brt restore"},
            {"nv item file", "finished 10", "end 8", "result Error during NV Restoring"}},
        {ids::kZrn, 1, true, {"zrn backup " + zrn + " spc=731864"}, {}},
        {ids::kZrn, 1, false, {"zrn backup " + zrn + " spc=731864"},
            {"finished 10", "end 8", "result Error during NV Backing up"}},
        {ids::kZrn, 2, true, {"zrn restore " + zrn + " spc=731864 flags=1011"}, {}},
        {ids::kZrn, 3, false, {"zrn restore " + zrn + " spc=731864 flags=1011"},
            {"result Error during NV Restoring", "end 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.form) + " action " + std::to_string(c.action) + " " + std::to_string(c.succeeds));
        // Each case gets a fresh phone and a fresh run, so neither the logs nor the success flags
        // carry over between cases.
        auto scripted = std::make_shared<ScriptedRunPhone>();
        scripted->brtSucceeds = scripted->zrnSucceeds = c.succeeds;
        // Cleared so that progress() at index 0 is this case's dialog.
        progresses.clear();
        auto made = services();
        made.phone = scripted;
        CMarletRun other(dialog, made);
        other.SetPhoneHandle(scripted.get());
        chooseForm(c.form);
        tick(ids::kNvItemFile, true);
        // Set again on every pass so that each ZRN case names the same file as its expected log
        // line.
        dialog.setText(ids::kNvPath, (folder.path() / "backup.zrn").string());
        other.RunAction(c.action);

        auto calls = scripted->log.lines();
        if (c.form == ids::kZrn) {
            ASSERT_FALSE(calls.empty());
            // Every ZRN action first reads NV item 85 to test whether the phone is locked; the
            // remaining calls are then compared.
            EXPECT_EQ(calls.front(), "nv read 85"); // the lock test
            calls.erase(calls.begin());
        }
        EXPECT_EQ(calls, c.calls);
        ASSERT_EQ(progresses.size(), 1u);
        EXPECT_EQ(progress().log.lines(), c.shown);
        // The error flag is set exactly when the scripted library call fails.
        EXPECT_EQ(other.State()->error.load(), !c.succeeds);
        EXPECT_FALSE(dialog.IsBusy());
    }
}

TEST_F(MarletRun, RefusedNvRunsSayWhyAndStartNothing)
{
    struct Case {
        int form;
        int action;
        bool nvReadable;
        std::string message;
        std::string caption;
    };
    // CNV alone is refused; ZRN is refused on a phone whose NV cannot be read; BRT is refused
    // while the folder has no NV list file.
    const Case cases[] = {
        {ids::kCnv, 1, true, "CNV backup/restore cannot be performed alone", "Marlet FU"},
        {ids::kCnv, 2, true, "CNV backup/restore cannot be performed alone", "Marlet FU"},
        {ids::kZrn, 1, false, "Mobile is locked, you cannot perform ZRN backup/restore. Please choose CNV or BRT.\n",
            "Marlet FU"},
        {ids::kZrn, 0, false, "Mobile is locked, you cannot perform ZRN backup/restore. Please choose CNV or BRT.\n",
            "Marlet FU"},
        // No "Backup*.csv" in the program folder.
        {ids::kBrt, 1, true, "File containing device specific NV items list\n\ndoes not exist", "marlet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared so that each case sees exactly one prompt of its own.
        prompts.shown.clear();
        phone->nvReadable = c.nvReadable;
        chooseForm(c.form);
        tick(ids::kNvItemFile, true);
        run.RunAction(c.action);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, c.message);
        EXPECT_EQ(prompts.shown[0].caption, c.caption);
        EXPECT_FALSE(dialog.IsBusy());
        // No refusal marks the run as running, and no refusal opens a progress dialog or uploads
        // anything.
        EXPECT_FALSE(state().run);
    }
    EXPECT_TRUE(progresses.empty());
    EXPECT_EQ(phone->uploads, 0);
}

TEST_F(MarletRun, DownloadWithBrtBacksUpFirstAndRestoresAfter)
{
    writeFile(folder.path() / "Backup_M6500.csv", "name;number\nESN;0\n");
    chooseForm(ids::kBrt);
    tick(ids::kNvItemFile, true);
    run.OnBnClickedDownload();
    // The BRT backup runs before the switch to download mode, and the BRT restore runs after the
    // upload.
    EXPECT_LT(phone->log.indexOf("brt backup"), phone->log.indexOf("DLOAD"));
    EXPECT_LT(phone->log.indexOf("upload"), phone->log.indexOf("brt restore"));
    EXPECT_EQ(run.NvListName(), "Backup_M6500.csv");
    // The download and the later restore each open their own progress dialog; the second one
    // belongs to the restore.
    ASSERT_EQ(progresses.size(), 2u);
    EXPECT_EQ(progress(1).log.lines(), (std::vector<std::string>{"nv item file", "finished 01", "end 8"}));
    EXPECT_EQ(exitCode, 1);

    // A failing restore after the download takes the success back.
    phone->brtRestoreSucceeds = false;
    run.OnBnClickedDownload();
    EXPECT_TRUE(state().error);
    EXPECT_FALSE(state().success);
    EXPECT_EQ(exitCode, 2);
}

TEST_F(MarletRun, ANewNvFileIsMadeOnlyInThePrivateTemporaryFolder)
{
    // Kept: a readable file, or one that can be made (empty).
    const fs::path made = folder.path() / "made.brt";
    dialog.setText(ids::kNvPath, made.string());
    // The file does not exist but its folder does, so it is created empty and the path is kept.
    run.PrepareNvFilePath(true);
    EXPECT_EQ(dialog.control(ids::kNvPath).text, made.string());
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(fs::file_size(made), 0u);
    writeFile(made, "kept");
    // A readable file is left as it is; its 4 bytes stay.
    run.PrepareNvFilePath(true);
    EXPECT_EQ(fs::file_size(made), 4u);

    // Neither: a new file of our own.
    for (const std::string& text : {std::string(), (folder.path() / "missing" / "x.brt").string()}) {
        dialog.setText(ids::kNvPath, text);
        run.PrepareNvFilePath(true);
        const fs::path made = dialog.control(ids::kNvPath).text;
        EXPECT_EQ(made.parent_path(), folder.path() / "tmp");
        EXPECT_EQ(made.filename().string().rfind("NEW", 0), 0u);
        struct stat status { };
        // lstat does not follow links, so only a real regular file passes the S_ISREG check.
        ASSERT_EQ(::lstat(made.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // The new file may be read and written by its owner only (0600), and its folder is 0700.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(::stat((folder.path() / "tmp").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    // Not used: nothing changes.
    dialog.setText(ids::kNvPath, "");
    // When the NV file is not used, the path is neither checked nor replaced.
    run.PrepareNvFilePath(false);
    EXPECT_EQ(dialog.control(ids::kNvPath).text, "");
}

TEST_F(MarletRun, FilesOfTheProgramFolder)
{
    // Returns an empty name while no file in the folder matches the pattern.
    EXPECT_EQ(CMarletRun::FindNvListFile("Backup*.csv", folder.path()), "");
    writeFile(folder.path() / "Backup_A.csv", "");
    EXPECT_EQ(CMarletRun::FindNvListFile("Backup*.csv", folder.path()), "Backup_A.csv");
    EXPECT_EQ(run.MakeProgramPath("Backup_A.csv"), folder.path() / "Backup_A.csv");
    EXPECT_EQ(CMarletRun::GetFileSizeOf(folder.path() / "rulo.mbn"), 1000u);
    EXPECT_EQ(CMarletRun::GetFileSizeOf(folder.path() / "absent"), 0u);
    // GetFileSizeOf gives 0 both for a missing path and for a folder.
    EXPECT_EQ(CMarletRun::GetFileSizeOf(folder.path()), 0u);
}

TEST_F(MarletRun, TheDownloadCallbackFeedsTheCurrentProgressDialog)
{
    // The first byte is 13 and the rest are zero. The callback returns 1 whether or not a progress
    // dialog is open to take the event.
    unsigned char record[64] = {13};
    EXPECT_EQ(vemo::marlet::OnDownloadEventCallback(record), 1); // no progress dialog
    chooseForm(ids::kCnv);
    closesWhenFinished = false;
    phone->duringUpload = [&]() -> std::optional<bool> {
        EXPECT_EQ(vemo::marlet::OnDownloadEventCallback(record), 1);
        return true;
    };
    run.RunAction(vemo::marlet::kActionDownload);
    // The event reached the progress dialog that was open during the upload.
    EXPECT_TRUE(progress().log.has("event 13"));
}

} // namespace

namespace {

// The run over the front ends' progress dialog itself, headless: the
// countdown runs on the dialog's timer, the agent's events reach it
// through the library's callback, and the "-auto" end closes it.
TEST_F(MarletRun, TheProgressDialogCountsDownTheSwitchAndClosesAtTheAutoEnd)
{
    // The real download log dialog, on the fixture's loop, timers and prompts, writing its log
    // into the test folder.
    DownloadLogServices logServices;
    logServices.loop = &loop;
    logServices.timers = &timers;
    logServices.prompts = &prompts;
    logServices.logFolder = folder.path();
    logServices.closeWhenFinished = true;
    vemo::marlet::MarletDownloadLogs logs(logServices, {});
    auto made = services();
    std::vector<std::string> percents; // the percent texts shown, on the dialog's thread
    vemo::ui::Subscription shown;
    made.openProgress = [&](std::function<void(int)> ended) {
        auto opened = logs.open(std::move(ended));
        // Records every percent text the dialog shows. The check on current() skips changes that
        // arrive once the dialog is gone.
        shown = logs.current()->observe([&](int id, vemo::ui::Change) {
            if (id == CDownloadLog::kPercent && logs.current() != nullptr) {
                percents.push_back(logs.current()->control(id).text);
            }
        });
        return opened;
    };
    // Each pass of the dialog's loop is a second of its timers. A pass takes
    // 20 ms of real time, and the worker waits at most 60 s (scaled) for the
    // countdown's end: the scale keeps that wait well above a few passes on
    // a loaded machine, and the countdown still ends within one pass.
    vemo::platform::setTimeScale(0.05);
    // Each pump advances the manual timers by one second before running the loop for up to 20 ms,
    // which is what drives the dialog's countdown.
    made.pump = [this](const std::function<bool()>& done) {
        timers.advance(1000ms);
        loop.runUntil(done, 20ms);
    };
    CMarletRun other(dialog, made);
    other.SetPhoneHandle(phone.get());
    // A modem image progress record at half the image (1000 bytes) while
    // flashing, through the library's callback.
    phone->duringUpload = [&]() -> std::optional<bool> {
        // Record type 12 carries a 16-bit byte count in bytes 8 and 9, low byte first. 500 gives
        // 0xF4 and 0x01, and 500 of the 1000-byte image is the "50%" expected below.
        unsigned char record[CDownloadLog::kRecordSize] = {12};
        record[8] = 500 & 0xFF;
        record[9] = 500 >> 8;
        vemo::marlet::OnDownloadEventCallback(record);
        return true;
    };
    chooseForm(ids::kCnv);
    dialog.SetAuto(true);
    other.OnBnClickedDownload();

    EXPECT_TRUE(other.State()->success);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(fs::exists(folder.path() / "log.log"));
    // The dialog closed itself at the end and was destroyed after it.
    loop.runUntil([&] { return logs.current() == nullptr; }, 5s);
    EXPECT_EQ(logs.current(), nullptr);
    EXPECT_NE(std::find(percents.begin(), percents.end(), "50%"), percents.end()) << ::testing::PrintToString(percents);
}

} // namespace
