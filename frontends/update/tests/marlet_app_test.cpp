// The update program's start-up and ends headless: the nineteen steps with
// the reduced layout, the refusals, the second copy, the close question
// (also from the close box), the sync message, Close All, Clone, About,
// Help, and the server options put back on every end after they were set.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "frontends/update/CMarletApp.h"
#include "frontends/update/tests/marlet_test_support.h"

namespace {

using namespace vemo::marlet::test;
namespace ids = marlet_ids;
using Fixture = MarletFixture;

// Each test gets its own MarletFixture, whose members (station, prompts, phone, served, the tick
// helpers) the tests read and set directly between starts.
class MarletStartUp : public ::testing::Test, public MarletFixture { };

// Three images and no arguments make a start that passes: the dialog has no result yet, so it
// keeps running after OnInitDialog.
TEST_F(MarletStartUp, TheReducedLayoutWithTitleFolderCodeAndTimer)
{
    makeImages(3);
    auto dialog = start();
    ASSERT_FALSE(dialog->result());
    EXPECT_EQ(dialog->caption(), "Kastrel Marlet FU v. 9.8.7.6"); // instance 1: no " :1"
    EXPECT_EQ(std::filesystem::current_path(), station);
    EXPECT_EQ(dialog->GetProgramFolder(), station);
    EXPECT_TRUE(dialog->control(ids::kCnv).checked);
    EXPECT_FALSE(dialog->control(ids::kBrt).checked);
    EXPECT_TRUE(dialog->control(ids::kNvItemFile).checked);
    EXPECT_EQ(dialog->control(ids::kNvPath).text, "backup.zrn");
    // The reduced layout hides every control in this list and also disables it, so a hidden
    // control cannot be reached through a press either; the image slots are checked at both ends,
    // slot 0's check and slot 8's browse.
    for (const int id : {ids::kBrt, ids::kLoadFromDirectory, ids::kCloseAll, ids::kClone, ids::kNvBackup,
             ids::kNvRestore, ids::kCalibration, ids::kMarker, kImageSlots[0].check, kImageSlots[8].browse}) {
        EXPECT_TRUE(dialog->control(id).hidden) << id;
        EXPECT_FALSE(dialog->control(id).enabled) << id;
    }
    for (const int id : {ids::kStatus, ids::kComPort, ids::kModel, ids::kChangePort, ids::kEmergency, ids::kHelp}) {
        EXPECT_FALSE(dialog->control(id).hidden) << id;
    }
    EXPECT_EQ(dialog->control(ids::kDownload).rect, (vemo::ui::Control::Rect{0, -302, 0, 0}));
    EXPECT_EQ(dialog->control(ids::kAbout).rect, (vemo::ui::Control::Rect{-80, -332, 0, 0}));
    EXPECT_EQ(dialog->control(ids::kEmergency).rect, (vemo::ui::Control::Rect{0, -292, 0, 0}));
    // The reduced height is written as the full height less the part taken away: 313 - 161 = 152
    // for a width of 331.
    EXPECT_EQ(dialog->windowSize(), (vemo::ui::DialogModel::Size{331, 313 - 161}));
    EXPECT_FALSE(dialog->control(ids::kDownload).enabled);
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Disconnected");
    // serverModeSet counts the calls that put the server into its mode; a passing start makes
    // exactly one.
    EXPECT_EQ(serverModeSet, 1);
    // The code comes from the "Default SPC" setting that the fixture writes; the next test deletes
    // it.
    EXPECT_EQ(dialog->Spc(), kTestSpc);
    EXPECT_EQ(dialog->InstanceTable()->GetInstanceNumber(), 1);
    EXPECT_EQ(dialog->ExitCode(), 0);
    // The debug log names the start-up and the folder, never the code.
    std::ifstream log(station / "kestrum.log");
    // The whole log file is read into one string, so the searches below match across its lines.
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("OnInitDialog\n"), std::string::npos);
    EXPECT_NE(logged.find(station.string()), std::string::npos);
    EXPECT_EQ(logged.find(kTestSpc), std::string::npos);
    EXPECT_TRUE(prompts.shown.empty());
    // Timer 1 every 2 s: the first tick tries a connection.
    tick();
    EXPECT_EQ(dialog->Connection().GetStatusText(), "Connecting...");
}

// RegDeleteValue fails when the value is absent, so the ASSERT also proves that the fixture had
// written the setting before the start reads it.
TEST_F(MarletStartUp, WithoutTheSettingTheCodeStartsEmpty)
{
    makeImages(3);
    vemo::platform::UniqueHKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\Service", 0, KEY_ALL_ACCESS, key.put()),
        ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(key.get(), "Default SPC"), ERROR_SUCCESS);
    EXPECT_EQ(start()->Spc(), "");
}

TEST_F(MarletStartUp, RefusalsEndTheDialogWithTheirBoxAndPutTheServerOptionsBack)
{
    // box holds the text of the one expected message box for a refused start.
    struct Case {
        std::vector<std::string> arguments;
        int images;
        const char* box; // null: the start-up passes
    };
    const Case cases[] = {
        {{"-backup", "ZRN"}, 3, "Incorrect parameters"},
        {{"-backup", "-auto"}, 3, "Incorrect parameters"},
        {{"-backup"}, 3, "Incorrect parameters"},
        {{"-auto"}, 2, "There is lack of some new software images"},
        {{"-auto", "-backup", "cnv"}, 3, nullptr},
        {{"-backup", "zrn"}, 3, nullptr},
        {{"-loop", "-5"}, 3, nullptr},
    };
    // Each case starts in a fresh station folder and sets the two server options to 1 and 0. A
    // passing start flips them to 0 and 1, so both the change and its undoing show.
    for (const Case& test : cases) {
        // The trace names a case by its first argument; the empty check keeps arguments[0] from
        // being read on an empty list.
        SCOPED_TRACE(test.arguments.empty() ? "" : test.arguments[0] + " ...");
        std::filesystem::remove_all(station);
        std::filesystem::create_directory(station);
        makeImages(test.images);
        setNumber(kServerKey, "Auto Server Shutdown", 1);
        setNumber(kServerKey, "SuppressSplashScreen", 0);
        prompts.shown.clear();
        auto dialog = start(test.arguments);
        if (test.box == nullptr) {
            EXPECT_FALSE(dialog->result());
            EXPECT_TRUE(prompts.shown.empty());
            EXPECT_TRUE(dialog->control(ids::kCnv).checked); // whatever -backup chose
            EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 0u);
            EXPECT_EQ(number(kServerKey, "SuppressSplashScreen"), 1u);
        } else {
            // A refusal ends the dialog with kEndResult and shows the box before the options are
            // touched, so they still read 1 and 0 here.
            EXPECT_EQ(dialog->result(), CMarletDlg::kEndResult);
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].text, test.box);
            EXPECT_EQ(prompts.shown[0].caption, "Marlet FU");
            EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 1u);
            EXPECT_EQ(number(kServerKey, "SuppressSplashScreen"), 0u);
        }
        // Destroying the dialog is an end in its own right: the options must be back at 1 and 0
        // whether the start passed or was refused.
        dialog.reset();
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 1u);
        EXPECT_EQ(number(kServerKey, "SuppressSplashScreen"), 0u);
    }
    // After the loop, the flags are read on fresh starts: -auto sets IsAuto and -loop sets IsLoop.
    EXPECT_TRUE(start({"-auto", "-backup", "cnv"})->IsAuto());
    EXPECT_TRUE(start({"-loop", "-5"})->IsLoop());
}

// Every image of the folder that came without its partner is named in one
// refusal, the selection rules' message first, before any phone is searched:
// the start ends (its timer never ticks) and the server options go back.
TEST_F(MarletStartUp, AnImageWithoutItsPartnerEndsTheStartNamingEachOne)
{
    struct Case {
        std::vector<const char*> files;
        const char* box; // null: the start-up passes
    };
    const Case cases[] = {
        {{"partition.mbn", "pbl.mbn", "obl.mbn", "rulohd.mbn"},
            "Rulo Modem Image and Header should be used together\nRulo image is missing: no rulo.mbn beside "
            "rulohd.mbn"},
        // The "Z" forms are loaded by extension: the browse pattern names the partner.
        {{"a.zpart", "b.zpbl", "c.zobl", "modem.zapp", "boot.zoemsblhd", "sec.zrsbl", "sec.zrsblhd"},
            "Rulo Modem Image and Header should be used together\nOEM Secondary Boot Loader is missing: no "
            "*.Zoemsbl file beside boot.zoemsblhd\nRulo image header is missing: no *.Zapphd file beside "
            "modem.zapp"},
        {{"partition.mbn", "pbl.mbn", "zrsbl.mbn", "zrsblhd_cfgdata.mbn", "oemsbl.mbn", "oemsblhd.mbn", "rulo.mbn",
             "rulohd.mbn"},
            nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.files.back());
        std::filesystem::remove_all(station);
        std::filesystem::create_directory(station);
        for (const char* file : test.files) {
            std::ofstream(station / file) << "image";
        }
        setNumber(kServerKey, "Auto Server Shutdown", 1);
        // The scan reports one USB entry, and the fake phone answers on number 5, so a start that
        // passes opens exactly that phone.
        usbPhones = {{4, 5, 6}};
        phone->phones[5] = {};
        phone->opened.clear();
        prompts.shown.clear();
        auto dialog = start({"-auto"});
        // Five ticks give a passing start time to search and open the phone. A refused start must
        // still have opened nothing after them, which proves its timer never ran.
        tick(5);
        if (test.box == nullptr) {
            EXPECT_TRUE(prompts.shown.empty());
            EXPECT_EQ(phone->opened, std::vector<int>{5});
            continue;
        }
        EXPECT_EQ(dialog->result(), CMarletDlg::kEndResult);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, test.box);
        EXPECT_EQ(prompts.shown[0].caption, "Marlet FU");
        EXPECT_TRUE(phone->opened.empty());
        EXPECT_EQ(dialog->ExitCode(), 0);
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 1u);
    }
}

// The first copy connects before the second starts, so the test shows that the refusal leaves a
// live connection alone.
TEST_F(MarletStartUp, ASecondCopyFindsTheTableFullAndLeavesTheFirstAlone)
{
    makeImages(3);
    auto first = start();
    usbPhones = {{4, 5, 6}};
    phone->phones[5] = {};
    tick();
    ASSERT_EQ(first->Connection().GetStatusText(), "Connected");
    auto second = start({"-auto"});
    EXPECT_EQ(second->result(), CMarletDlg::kEndResult);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "To many instances");
    second.reset();
    EXPECT_FALSE(first->result());
    EXPECT_EQ(first->InstanceTable()->GetInstanceNumber(), 1);
    EXPECT_TRUE(first->InstanceTable()->IsFirstInstance());
    // The second copy's end must not put the options back while the first copy's run still needs
    // them changed.
    EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 0u); // still the first copy's run
}

TEST_F(MarletStartUp, TheCloseQuestionAndTheCloseBoxEndOnlyOnYes)
{
    makeImages(3);
    setNumber(kServerKey, "Auto Server Shutdown", 1);
    usbPhones = {{4, 5, 6}};
    phone->phones[5] = {};
    auto dialog = start();
    tick();
    ASSERT_NE(dialog->Connection().PhoneHandle(), nullptr);
    using Answer = vemo::ui::Prompts::Answer;
    // Each pair is a way to close (0 presses the Close button, 1 calls OnClose as the close box
    // does) and the answer given; both ways are tried with No and with Cancel.
    for (const auto& [way, answer] : {std::pair{0, Answer::No}, std::pair{1, Answer::No}, std::pair{0, Answer::Cancel},
             std::pair{1, Answer::Cancel}}) {
        prompts.asked.clear();
        prompts.threeWayAnswers = {answer};
        way == 0 ? dialog->press(ids::kClose) : dialog->OnClose();
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].text, "Would you like to close Marlet FU?");
        EXPECT_EQ(prompts.asked[0].caption, "Question");
        EXPECT_EQ(prompts.asked[0].icon, vemo::ui::Prompts::Icon::Information);
        // No or Cancel leaves the dialog whole: phone, slot, options, flags.
        EXPECT_FALSE(dialog->result());
        EXPECT_NE(dialog->Connection().PhoneHandle(), nullptr);
        EXPECT_EQ(dialog->InstanceTable()->GetInstanceNumber(), 1);
        EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 0u);
        EXPECT_FALSE(dialog->IsBusy());
        EXPECT_FALSE(dialog->IsClosing());
    }
    // Only Yes ends the dialog. Its end closes phone 5, gives up the instance slot (InstanceTable
    // becomes null) and restores both server options.
    prompts.threeWayAnswers = {Answer::Yes};
    dialog->OnClose();
    EXPECT_EQ(dialog->result(), vemo::ui::DialogModel::kCancelId);
    EXPECT_EQ(dialog->Connection().PhoneHandle(), nullptr);
    EXPECT_EQ(phone->closed, std::vector<int>{5});
    EXPECT_EQ(dialog->InstanceTable(), nullptr);
    EXPECT_EQ(number(kServerKey, "Auto Server Shutdown"), 1u);
    EXPECT_FALSE(number(kServerKey, "SuppressSplashScreen"));
    EXPECT_EQ(served, std::vector<int>({500, 500})); // the phone's search, then the shutdown's pump
}

TEST_F(MarletStartUp, TheSyncMessageEndsAnIdleDialogOnly)
{
    makeImages(3);
    auto dialog = start();
    // A first argument of 1 leaves even an idle dialog open: the result is still empty at the busy
    // check below. A 0 ends the dialog only while it is not busy.
    EXPECT_EQ(dialog->OnSyncMessage(1, 0), 1);
    dialog->SetBusy(true);
    EXPECT_EQ(dialog->OnSyncMessage(0, 0), 1);
    EXPECT_FALSE(dialog->result());
    dialog->SetBusy(false);
    EXPECT_EQ(dialog->OnSyncMessage(0, 0), 1);
    EXPECT_EQ(dialog->result(), vemo::ui::DialogModel::kCancelId);
    EXPECT_EQ(dialog->InstanceTable(), nullptr);
}

// Another copy's sync message arrives on the receiver's thread and is
// handled on the dialog's, while the sender waits for the answer.
TEST_F(MarletStartUp, AnotherCopysSyncMessageEndsTheDialogOnItsThread)
{
    makeImages(3);
    auto dialog = start();
    // The first copy holds the only free slot, so this table is full, yet SendSyncToFirst still
    // reaches that copy.
    vemo::marlet::CInstanceTable other; // full: it holds no slot, but reaches the first copy
    ASSERT_TRUE(other.IsFull());
    // The sender blocks until the dialog answers. runUntil must pump the dialog's loop (for up to
    // 10 s) before the join, or the two threads would wait on each other.
    std::thread sender([&] { other.SendSyncToFirst(0, 0); });
    EXPECT_TRUE(loop.runUntil([&] { return dialog->result().has_value(); }, std::chrono::seconds(10)));
    sender.join();
    EXPECT_EQ(dialog->result(), vemo::ui::DialogModel::kCancelId);
    EXPECT_EQ(dialog->InstanceTable(), nullptr);
}

TEST_F(MarletStartUp, CloseAllCloneAboutAndHelp)
{
    makeImages(3);
    auto dialog = start();
    // Clone starts the program file again from the station folder and then serves a 3000 ms wait.
    dialog->OnBnClickedClone();
    EXPECT_EQ(started, std::vector<std::filesystem::path>{station / "marlet"});
    EXPECT_EQ(served.back(), 3000);
    dialog->press(ids::kHelp);
    EXPECT_EQ(documents, std::vector<std::filesystem::path>{station / "MarletFU-Manual.pdf"});
    // Both About routes, the button and the system-menu command, open the same modal. The callback
    // checks its version text and presses 1 to dismiss it, so each press returns.
    prompts.onModal = [](vemo::ui::DialogModel& about) {
        EXPECT_EQ(about.control(1025).text, "Marlet FU v. 9.8.7.6");
        about.press(1);
    };
    dialog->press(ids::kAbout);
    dialog->OnSysCommand(CMarletDlg::kAboutCommand);
    EXPECT_EQ(prompts.dialogs, (std::vector<std::string>{"About Marlet", "About Marlet"}));
    // The scripted answers are used in order: the first Close All is refused and the dialog stays,
    // the second is accepted and ends it with kCancelId.
    prompts.answers = {false, true};
    dialog->OnBnClickedCloseAll();
    EXPECT_FALSE(dialog->result());
    dialog->OnBnClickedCloseAll();
    EXPECT_EQ(prompts.asked.back().text, "Would you like to close all instances of application?");
    EXPECT_EQ(dialog->result(), vemo::ui::DialogModel::kCancelId);
}

TEST_F(MarletStartUp, PumpMessagesMakesPassesOf500Milliseconds)
{
    makeImages(3);
    auto dialog = start();
    served.clear();
    // Per the recorded waits, -1 and 0 serve nothing, while the others round up to a multiple of
    // 500: 1→500, 500→500, 501→1000, 2000→2000.
    for (const int ms : {-1, 0, 1, 500, 501, 2000}) {
        dialog->PumpMessages(ms);
    }
    EXPECT_EQ(served, std::vector<int>({500, 500, 1000, 2000}));
    // At a time scale of 0.01 the 2000 ms pass is served as 20. The scale is reset afterwards so
    // that later tests run at full time.
    vemo::platform::setTimeScale(0.01);
    dialog->PumpMessages(2000);
    EXPECT_EQ(served.back(), 20);
    vemo::platform::setTimeScale(1);
}

TEST_F(MarletStartUp, TheApplicationRunsTheDialogOnlyWhenItsStartUpPassed)
{
    // The braces destroy the first app before the second one is built, so the two never exist
    // together.
    int runs = 0;
    {
        CMarletApp app(services());
        // With no images the start-up fails: InitInstance returns false, the runner is never
        // called, and the exit code stays 0.
        EXPECT_FALSE(app.InitInstance([&](CMarletDlg&) { ++runs; }));
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(runs, 0); // no images
    makeImages(3);
    CMarletApp app(services());
    app.InitInstance([&](CMarletDlg& dialog) {
        ++runs;
        // The exit code set inside the running dialog is what ExitInstance returns after the
        // dialog ends.
        dialog.SetExitCode(2);
        dialog.end(vemo::ui::DialogModel::kCancelId);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.ExitInstance(), 2);
}

} // namespace
