// The dialog module "PIMO_DLG" with the engine-driving module over a fake
// engine, in process and without a display: the commands each keyword
// posts, the lines the run writes (the text view), a failed connection,
// the neighbour ports a connection names, the engine's own texts, the SPC
// kept out of every line and log, and the run's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/tests/fake_engine.h"
#include "pimo/frontend/tests/private_session.h"
#include "platform/event.h"
#include "platform/time_scale.h"

namespace vemo::pimo {
namespace {

using test::FakeEngine;
using Lines = std::vector<std::string>;

class PimoDlgModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makePrivateSession("vemo-pimo-dlg-");
        platform::setTimeScale(0.01);
        FakeEngine::get().reset();
    }
    void TearDown() override
    {
        stop();
        std::filesystem::remove_all(folder_);
    }

    // Starts both modules on `commandLine`; the run begins at once.
    void start(const std::string& commandLine)
    {
        collection_ = CModuleCollectionNew::Create((folder_ / "logs").string(), ".");
        dialog_ = new CPimoDlgModule(CPimoDlgModule::kName);
        engine_ = new CPimoDllModule(CPimoDllModule::kName, FakeEngine::api());
        dialog_->SetEngineModule(engine_);
        engine_->SetDialogModule(dialog_);
        dialog_->SetCommandLine(commandLine);
        dialog_->m_bUnattended = unattended_;
        dialog_->m_LineSink = [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            if (onLine_) {
                onLine_(line);
            }
        };
        dialog_->m_AdviceSink = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            advice_.push_back(line);
        };
        dialog_->m_PostObserver = [this](const CModuleMessageNew& command) {
            if (command.GetType()->GetName() == "PIMO_RUN_END") {
                return;
            }
            std::lock_guard lock(mutex_);
            posted_.push_back(command.GetType()->GetName() + "(" + command.m_strParam1 + "," + command.m_strParam2 + ","
                + command.m_strParam3 + "," + command.m_strParam4 + ")");
        };
        dialog_->m_CloseProgram = [this] { runEnded_.set(); };
        if (endFirst_) {
            engine_->BeginProgramEnd();
        }
        engine_->m_CloseProgram = [this] {
            if (endAtRestart_) {
                engine_->BeginProgramEnd(); // as the program's end begins at the restart's close
            }
            std::lock_guard lock(mutex_);
            ++restartCloses_;
            restarted_.set();
        };
        ASSERT_TRUE(collection_->AddModule(dialog_));
        ASSERT_TRUE(collection_->AddModule(engine_));
        ASSERT_TRUE(collection_->Startup());
    }
    void awaitRunEnd() { ASSERT_TRUE(runEnded_.wait(std::chrono::seconds(20))) << "the run did not end"; }
    Lines lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    Lines posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    Lines advice()
    {
        std::lock_guard lock(mutex_);
        return advice_;
    }

    // The engine closes on its module's thread (with its pauses) before the
    // modules end, as the program's end does.
    void stop()
    {
        if (collection_ && engine_ && engine_->m_bEngineOpen.load()) {
            EXPECT_TRUE(engine_->CloseEngineForExit(std::chrono::seconds(20)));
        }
        collection_.reset();
        engine_ = nullptr;
    }

    std::filesystem::path folder_;
    std::unique_ptr<CModuleCollectionNew> collection_;
    CPimoDlgModule* dialog_ = nullptr;
    CPimoDllModule* engine_ = nullptr;
    std::mutex mutex_;
    Lines lines_;
    Lines posted_;
    Lines advice_; // what goes to standard error beside the lines
    int restartCloses_ = 0;
    bool unattended_ = true; // false: a window stays after the run
    bool endFirst_ = false; // the program's end begins before the modules start
    bool endAtRestart_ = false; // it begins as the restart closes the program
    std::function<void(const std::string& line)> onLine_; // on the dialog's thread, after the line is kept
    platform::Event restarted_{platform::Event::Reset::Manual};
    platform::Event runEnded_{platform::Event::Reset::Auto};
};

// Every keyword's commands, in order; only "UPLOAD" ends without a restart.
TEST_F(PimoDlgModuleTest, EachKeywordPostsItsCommands)
{
    const std::string connect = "CMD__AUTO_CONNECT(3,0,0,)";
    const std::string convert = "CMD__CONVERT(p.ini,s.py,,)";
    const std::string toPhone = "CMD__ARRAY2MOBILE(,,,)";
    const std::string cefs = "CMD__CEFSDOWN_PHONE(c.mbn,part.mbn,,)";
    const std::string restart = "CMD__RESTART(WAIT,,,)";
    struct Case {
        std::string line;
        Lines commands;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"CONV_SAVE COM3 \"p.ini\" \"s.py\" \"o.pm\"", {connect, convert, "CMD__ARRAY2PIMO(o.pm,,,)", restart}},
        {"PIMOFILE_DL COM3 \"o.pm\"", {connect, "CMD__PIMO2ARRAY(o.pm,,,)", toPhone, restart}},
        {"CONV_DL COM3 \"p.ini\" \"s.py\"", {connect, convert, toPhone, restart}},
        {"COMPLETE_DL COM3 \"p.ini\" \"s.py\" \"e.zip\" \"unpack\"",
            {connect, convert, toPhone, "CMD__EFSDOWN_PHONE(e.zip,unpack,,)", restart}},
        {"UPLOAD COM3 \"p.ini\" \"s.py\" \"content.ini\"", {connect, "CMD__UPLOAD_CONTENTINI(p.ini,s.py,content.ini,)"}},
        {"EFS_DL COM3 \"e.zip\" \"unpack\"", {connect, "CMD__EFSDOWN_PHONE(e.zip,unpack,,)", restart}},
        {"CEFS_DL COM3 \"c.mbn\" \"part.mbn\"", {connect, cefs, restart}},
        {"CEFS_PIMOFILE_DL COM3 \"o.pm\" \"c.mbn\" \"part.mbn\"",
            {connect, cefs, "CMD__PIMO2ARRAY(o.pm,,,)", toPhone, restart}},
        {"CEFS_CONV_DL COM3 \"p.ini\" \"s.py\" \"c.mbn\" \"part.mbn\" -LIST",
            {connect, "CMD__CEFSDOWN_PHONE(c.mbn,part.mbn,LIST,)", convert, toPhone, restart}},
        {"CEFS_CONV_DL_ZRN COM3 \"p.ini\" \"s.py\" \"c.mbn\" \"part.mbn\" \"b.zrn\"",
            {connect, cefs, convert, toPhone, "CMD__RESTORE_ZRN(b.zrn,SKIP,,)", restart}},
        {"CEFS_CONV_DL_BRT COM3 \"p.ini\" \"s.py\" \"c.mbn\" \"part.mbn\" \"l.csv\"",
            {connect, cefs, convert, toPhone, "CMD__RESTORE_BRT(l.csv,,,)", restart}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeEngine::get().reset();
        lines_.clear();
        posted_.clear();
        start("-LITE " + c.line);
        awaitRunEnd();
        EXPECT_EQ(posted(), c.commands);
        EXPECT_EQ(lines().front(), "Phone connection status: PASS - port 3");
        // The commands the engine-driving module counts for the run are
        // those posted.
        Lines planned;
        for (const PimoRunCommand& command : dialog_->RunCommands()) {
            planned.push_back(command.type()->GetName());
        }
        Lines names;
        for (const auto& command : posted()) {
            names.push_back(command.substr(0, command.find('(')));
        }
        EXPECT_EQ(planned, names);
        stop();
    }
}

// A whole run as its text view writes it, with a text of the engine's own
// among the module's; the program is closed after the restart.
TEST_F(PimoDlgModuleTest, ASuccessfulRunWritesItsLinesAndCloses)
{
    FakeEngine::get().sayDuring("ArrayToMobile", "NV item 10 written");
    start("-LITE CONV_DL COM5 \"dir/plain.ini\" \"product.py\"");
    awaitRunEnd();
    const Lines expected = {
        "Phone connection status: PASS - port 5",
        "Converting file: plain.ini ...",
        "Using script file: product.py",
        "Converting: SUCCESFULL, last Msg: 0, No Error",
        "Downloading NV to mobile ...",
        "NV item 10 written",
        "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error",
        "Reseting phone ...",
        "Phone connected",
        "NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE",
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(FakeEngine::get().callbacksSet(), 1);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(restartCloses_, 1);
}

// A text of the engine comes after the lines posted before it, however
// late the dialog's thread shows them: here it is held at the conversion's
// result until the download has told its text, so the wake-up of the
// buttons the download step disabled is queued ahead of the step's first
// line.
TEST_F(PimoDlgModuleTest, AnEngineTextFollowsTheLinesPostedBeforeIt)
{
    FakeEngine::get().sayDuring("ArrayToMobile", "NV item 10 written");
    onLine_ = [](const std::string& line) {
        if (line.starts_with("Converting: SUCCESFULL")) {
            EXPECT_TRUE(FakeEngine::get().waitSaid(std::chrono::seconds(20)));
        }
    };
    start("-LITE CONV_DL COM5 \"plain.ini\" \"product.py\"");
    awaitRunEnd();
    const Lines shown = lines();
    const auto header = std::find(shown.begin(), shown.end(), "Downloading NV to mobile ...");
    const auto text = std::find(shown.begin(), shown.end(), "NV item 10 written");
    ASSERT_NE(text, shown.end()) << ::testing::PrintToString(shown);
    EXPECT_LT(header, text) << ::testing::PrintToString(shown);
}

// After a failed connection only the pm file read is posted (it needs no
// phone); the other keywords post nothing more. The port, in no port map
// here, is named with how to add it before the connection's line.
TEST_F(PimoDlgModuleTest, AFailedConnectionPostsOnlyThePmFileRead)
{
    struct Case {
        const char* line;
        Lines commands;
    };
    const std::vector<Case> cases = {
        {"PIMOFILE_DL COM4 \"a.pm\"", {"CMD__AUTO_CONNECT(4,0,0,)", "CMD__PIMO2ARRAY(a.pm,,,)"}},
        {"CEFS_PIMOFILE_DL COM4 \"a.pm\" \"c.mbn\" \"p.mbn\"",
            {"CMD__AUTO_CONNECT(4,0,0,)", "CMD__PIMO2ARRAY(a.pm,,,)"}},
        {"CONV_DL COM4 \"p.ini\" \"s.py\"", {"CMD__AUTO_CONNECT(4,0,0,)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeEngine::get().reset();
        FakeEngine::get().fail("Open", -501);
        lines_.clear();
        posted_.clear();
        advice_.clear();
        start(std::string("-LITE ") + c.line);
        awaitRunEnd();
        EXPECT_EQ(posted(), c.commands);
        const Lines shown = lines();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), "Phone connection status: no phone");
        // The port's advice goes beside the lines, each command whole on a
        // line of its own, wider than the message list would let it be.
        EXPECT_EQ(advice(),
            (Lines{"pimo: COM4 is not in the port map (vemo-ports list shows it); add its device, then serve it:",
                "vemo-ports register /dev/DEVICE 4",
                "vemo-reg set 'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports' COM4 dword 0"}));
        EXPECT_EQ(engine_->RunFailureCode(), -501);
        stop();
    }
}

// The connection names the port's neighbours from the last port scan:
// none before a scan, the phone's other interfaces after one.
TEST_F(PimoDlgModuleTest, TheConnectionNamesTheScannedNeighbours)
{
    FakeEngine::get().fail("Open", -501);
    start("-LITE PIMOFILE_DL COM8 \"a.pm\"");
    dialog_->m_ScanPorts = [](BYTE* buffer, int* phones, int* size) {
        const BYTE scanned[] = {3, 4, 5, 7, 8, 9};
        std::copy(std::begin(scanned), std::end(scanned), buffer);
        *phones = 2;
        *size = 6;
        return true;
    };
    awaitRunEnd();
    dialog_->Update("8");
    awaitRunEnd();
    dialog_->Update("6"); // not scanned: no neighbours
    awaitRunEnd();
    const auto commands = posted();
    Lines connects;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(connects),
        [](const std::string& command) { return command.starts_with("CMD__AUTO_CONNECT"); });
    EXPECT_EQ(connects, (Lines{"CMD__AUTO_CONNECT(8,0,0,)", "CMD__AUTO_CONNECT(8,7,9,)", "CMD__AUTO_CONNECT(6,0,0,)"}));
}

// The SPC travels in its command only: no line and no module log holds it.
TEST_F(PimoDlgModuleTest, TheSpcIsNeverShownOrLogged)
{
    FakeEngine::get().fail("DownloadCefs", -560);
    FakeEngine::get().fail("RestartPhone", -501);
    start("-LITE CEFS_DL COM5 \"c.mbn\" \"p.mbn\" -SPC \"864213\" -LIST");
    awaitRunEnd();
    const Lines commands = posted();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CMD__CEFSDOWN_PHONE(c.mbn,p.mbn,LIST,864213)"),
        commands.end());
    const Lines shown = lines();
    // The restart after the failed step; its text passes 64 characters and
    // is shown as two lines, split between words.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], "Restart phone: CURRUPTED, last Msg: -501, Phone connection");
    EXPECT_EQ(shown.back(), "status: FAIL");
    EXPECT_EQ(engine_->LastStatusCode(), -501);
    EXPECT_EQ(engine_->RunFailureCode(), -560);
    for (const auto& line : shown) {
        EXPECT_EQ(line.find("864213"), std::string::npos) << line;
    }
    stop();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            EXPECT_EQ(text.str().find("864213"), std::string::npos) << entry.path();
        }
    }
}

// The user's Cancel through the dialog's thread: while an EFS download
// runs (the engine blocks until aborted) it aborts it, shows "Operation
// aborted" and leaves the program running; once the run is over it ends
// the program.
TEST_F(PimoDlgModuleTest, CancelAbortsTheRunningDownloadThenEndsTheProgram)
{
    FakeEngine::get().blockUntilAborted("DownloadEfs");
    unattended_ = false; // a window: the run's end leaves it open
    start("-LITE EFS_DL COM5 \"e.zip\" \"unpack\"");
    ASSERT_TRUE(FakeEngine::get().waitBlocked(std::chrono::seconds(20)));
    platform::Event handled{platform::Event::Reset::Manual};
    dialog_->PostToDialog([&](CPimoDlgLite& dialog) {
        dialog.clicked(CPimoDlgLite::kCancel);
        handled.set();
    });
    ASSERT_TRUE(handled.wait(std::chrono::seconds(20)));
    EXPECT_TRUE(FakeEngine::get().aborted());
    EXPECT_FALSE(runEnded_.wait(std::chrono::milliseconds(0))) << "Cancel during a run leaves the program";
    Lines shown;
    platform::Event read{platform::Event::Reset::Manual};
    dialog_->PostToDialog([&](CPimoDlgLite& dialog) {
        shown = dialog.Lines();
        read.set();
    });
    ASSERT_TRUE(read.wait(std::chrono::seconds(20)));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Operation aborted"), shown.end());

    // The aborted step failed; the run goes on to its restart, its last step.
    ASSERT_TRUE(restarted_.wait(std::chrono::seconds(20)));
    engine_->AbortAndSettle(std::chrono::seconds(20)); // waits for the step's end
    ASSERT_FALSE(engine_->m_bBusy.load());
    dialog_->PostToDialog([](CPimoDlgLite& dialog) { dialog.clicked(CPimoDlgLite::kCancel); });
    awaitRunEnd();
}

// A step that does not settle when the program ends (here deaf to the
// abort) is noted as the run's failure with its table code, so the run
// cannot end with 0; once it ends the run goes on as before.
TEST_F(PimoDlgModuleTest, AStepThatDoesNotSettleIsTheRunsFailure)
{
    FakeEngine::get().blockUntilReleased("DownloadEfs");
    start("-LITE EFS_DL COM5 \"e.zip\" \"unpack\"");
    ASSERT_TRUE(FakeEngine::get().waitBlocked(std::chrono::seconds(20)));
    EXPECT_FALSE(engine_->AbortAndSettle(std::chrono::milliseconds(300)));
    EXPECT_TRUE(FakeEngine::get().aborted());
    EXPECT_EQ(engine_->RunFailureCode(), -550);
    FakeEngine::get().release();
    awaitRunEnd();
    EXPECT_TRUE(engine_->AbortAndSettle(std::chrono::seconds(20)));
    EXPECT_EQ(engine_->RunFailureCode(), -550);
}

// The program's end (its first steps: no step begins any more, the running
// one is aborted and settled) at each point of a run: before the run
// starts, during the connection, while a step runs, between two steps,
// during the last one. Before the run's end its code is never 0: the
// aborted step's, else the table code of the first command not carried
// out; that step is named in words; no command begins after the end.
TEST_F(PimoDlgModuleTest, AnEndBeforeTheRunsEndNeverGivesZero)
{
    const std::string convert = "ConvertPlainIni(plain.ini,product.py)";
    struct Case {
        const char* name;
        const char* during; // the engine call the end comes in; null: before the start
        bool onAbort; // the call ends on the abort (failing), else it is released and succeeds
        bool seenFirst; // the dialog module's connection wait sees the end before the call returns
        int code;
        Lines calls; // the engine calls of the run, none after the end's
        const char* notCarriedOut; // the step named for a command not carried out; empty: none
    };
    // clang-format off
    const Case cases[] = {
        {"before the run starts", nullptr, false, false, -501, {}, "connecting to the phone on COM5"},
        {"during the connection", "Open", false, false, -235, {"Open(5,0)"}, "converting plain.ini"},
        {"during the connection, seen by its wait first", "Open", false, true, -235, {"Open(5,0)"},
            "converting plain.ini"},
        {"while the conversion runs", "ConvertPlainIni", true, false, -235, {"Open(5,0)", convert},
            "converting plain.ini"},
        {"between the conversion and the download", "ConvertPlainIni", false, false, -530, {"Open(5,0)", convert},
            "downloading the NV items to the phone"},
        {"during the restart, the last step", "RestartPhone", true, false, -501,
            {"Open(5,0)", convert, "ArrayToMobile()", "RestartPhone(1)"}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine::get().reset();
        if (c.during && c.onAbort) {
            FakeEngine::get().blockUntilAborted(c.during);
        } else if (c.during) {
            FakeEngine::get().blockUntilReleased(c.during, true);
        }
        lines_.clear();
        endFirst_ = c.during == nullptr;
        start("-LITE CONV_DL COM5 \"plain.ini\" \"product.py\"");
        if (c.during) {
            ASSERT_TRUE(FakeEngine::get().waitBlocked(std::chrono::seconds(20)));
            engine_->BeginProgramEnd();
            if (c.seenFirst) {
                // The wait ends on the program's end, and the run is left
                // with the connection still being made.
                ASSERT_TRUE(dialog_->StopRuns(std::chrono::seconds(20)));
            }
            FakeEngine::get().release();
            // As the program's end: the dialog module's sending, then the
            // engine's step.
            ASSERT_TRUE(dialog_->StopRuns(std::chrono::seconds(20)));
            ASSERT_TRUE(engine_->AbortAndSettle(std::chrono::seconds(20)));
        } else {
            ASSERT_TRUE(dialog_->WaitStartupDecided(std::chrono::seconds(20)));
            EXPECT_TRUE(lines().empty()) << "no run after the end";
        }
        const Lines calls = FakeEngine::get().calls();
        // Whatever the run posted is carried out, or not, first: the close
        // comes after it on the engine-driving module's thread.
        EXPECT_TRUE(engine_->CloseEngineForExit(std::chrono::seconds(20)));
        EXPECT_EQ(engine_->RunEndCode(), c.code);
        EXPECT_EQ(engine_->RunCutShort(), c.notCarriedOut[0] != '\0');
        EXPECT_EQ(engine_->NotCarriedOutStep(), c.notCarriedOut);
        EXPECT_EQ(calls, c.calls);
        stop();
    }
    endFirst_ = false;
}

// A run carried out to its end gives 0 at the program's end, also when its
// restart ends the program before the run's end message was carried out.
TEST_F(PimoDlgModuleTest, ARunCarriedOutGivesZeroAtTheEnd)
{
    endAtRestart_ = true;
    start("-LITE CONV_DL COM5 \"plain.ini\" \"product.py\"");
    ASSERT_TRUE(restarted_.wait(std::chrono::seconds(20)));
    ASSERT_TRUE(engine_->AbortAndSettle(std::chrono::seconds(20)));
    EXPECT_EQ(engine_->RunEndCode(), 0);
    EXPECT_FALSE(engine_->RunCutShort());
    awaitRunEnd();
    EXPECT_EQ(engine_->RunEndCode(), 0);
}

// Each Update connects anew, on the port already connected too, and uses
// the text the field holds at the click.
TEST_F(PimoDlgModuleTest, EveryUpdateConnectsAnew)
{
    start("-LITE PIMOFILE_DL COM5 \"a.pm\"");
    awaitRunEnd();
    dialog_->Update("5");
    awaitRunEnd();
    dialog_->PostToDialog([](CPimoDlgLite& dialog) {
        dialog.edited(CPimoDlgLite::kPort, "9");
        dialog.edited(CPimoDlgLite::kPort, "5");
        dialog.clicked(CPimoDlgLite::kUpdate);
    });
    awaitRunEnd();
    const auto commands = posted();
    const auto connects = std::count(commands.begin(), commands.end(), "CMD__AUTO_CONNECT(5,0,0,)");
    EXPECT_EQ(connects, 3);
    const auto calls = FakeEngine::get().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Open(5,0)")
            + std::count(calls.begin(), calls.end(), "Connect(5,0)"),
        3)
        << ::testing::PrintToString(calls);
}

// The engine's texts that arrive after the dialog module closed are
// dropped: nothing holds the gone dialog.
TEST_F(PimoDlgModuleTest, EngineTextsAfterTheDialogClosedAreDropped)
{
    start("-LITE PIMOFILE_DL COM5 \"a.pm\"");
    awaitRunEnd();
    const auto before = lines().size();
    stop();
    FakeEngine::get().say("late text");
    EXPECT_EQ(lines().size(), before);
}

} // namespace
} // namespace vemo::pimo
