// Pondel's dialog and restore flow headless: the dialog model driven as a
// user drives it (drop-down, choice, Restore, Close) over a scripted phone,
// a fake port inventory and scripted prompts. The result table with its
// messages verbatim, the files the flow picks, the IMEI, the download
// callback's records, the port list and the question on leaving.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/program_folder.h"
#include "frontends/restore/CPondelDlg.h"
#include "frontends/restore/tests/scripted_phone.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vemo::pondel::PondelPhone;

// Every failure prompt is its message followed by this text; the failure cases compare the prompt
// against message plus kSuffix.
constexpr const char* kSuffix = "\n\nPlease refer to the manual for further information";

using vemo::pondel::test::kImeiItem;
using vemo::pondel::test::ScriptedPhone;

// Each test gets its own temporary program folder, a fresh scripted phone, prompts and port
// inventory. The dialog is built only on the first dialog() call, so a test can set these up
// before the dialog sees them.
class PondelDialogTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Set before any dialog exists, so every wait the restore takes through the platform's
        // time scale runs at a thousandth of its length.
        vemo::platform::setTimeScale(0.001);
        std::string pattern = (fs::temp_directory_path() / "vemo-pondel-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the writable buffer in place; a null result fails SetUp
        // before folder_ is set.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        // The dialog is destroyed first, so nothing built over folder_ outlives the files being
        // removed.
        dialog_.reset();
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void file(const std::string& name, std::size_t size = 16)
    {
        // Writes size bytes of 'x', truncating any earlier file of that name.
        std::ofstream(folder_ / name, std::ios::binary) << std::string(size, 'x');
    }
    // The files of a restore that can succeed.
    void completeFolder()
    {
        file("emptyCEFS.bin", 4096);
        file("partition.mbn", 100);
        // Named after the IMEI the scripted phone reports ("312345678901234"), which is the name
        // the success case expects as the BRT file.
        file("312345678901234.brt");
    }
    CPondelDlg& dialog()
    {
        // Built once: later calls return the same dialog until dialog_ is reset. Services are read
        // only here, so replacing phone_ or prompts_ has no effect until the next build.
        if (!dialog_) {
            PondelServices services;
            services.prompts = &prompts_;
            services.loop = &countingLoop_;
            services.phone = phone_;
            services.programFolder = folder_;
            // The pump drives the test's queue loop on the calling thread for at most 60 s, until
            // done() holds, or pumpCheck_ holds when a test has set one.
            services.pump = [this](const std::function<bool()>& done) {
                loop_.runUntil(pumpCheck_ ? std::function<bool()>([&] { return pumpCheck_(done); }) : done, 60s);
            };
            // Read on each call, so a test may change ports_ between drop-downs; an empty optional
            // stands for an unreadable inventory.
            services.listPorts = [this] { return ports_; };
            services.openDocument = [this](const fs::path& document) { opened_.push_back(document); };
            services.useServerMode = [this] { ++serverMode_; };
            services.versionText = "0.0.9.9";
            dialog_ = std::make_unique<CPondelDlg>(std::move(services));
            dialog_->OnInitDialog();
        }
        return *dialog_;
    }
    static vemo::platform::InventoryPort port(const std::string& name, const char* deviceClass = "Ports")
    {
        vemo::platform::InventoryPort entry;
        entry.name = name;
        entry.deviceClass = deviceClass;
        return entry;
    }
    void choosePort(int number)
    {
        // A single-entry inventory, so row 0 of the drop-down is always the wanted port.
        ports_ = std::vector{port("COM" + std::to_string(number))};
        dialog().droppedDown(CPondelDlg::kPortCombo);
        dialog().rowSelected(CPondelDlg::kPortCombo, 0);
    }
    std::string status() { return dialog().control(CPondelDlg::kStatus).text; }

    // The dialog's loop, counting what is posted to it.
    struct CountingLoop final : vemo::ui::UiLoop {
        explicit CountingLoop(vemo::ui::UiLoop& loop)
            : inner(loop)
        {
        }
        bool post(std::function<void()> task) override
        {
            // Counted before forwarding, so a post the inner loop refuses is still counted.
            ++posts;
            return inner.post(std::move(task));
        }
        bool onUiThread() const override { return inner.onUiThread(); }
        vemo::ui::UiLoop& inner;
        std::atomic<int> posts{0};
    };

    fs::path folder_;
    vemo::ui::QueueUiLoop loop_;
    // Declared after loop_, so loop_ is built first and the stored reference is valid.
    CountingLoop countingLoop_{loop_};
    // When set, the pump asks it in place of the handler's own check.
    std::function<bool(const std::function<bool()>&)> pumpCheck_;
    vemo::ui::ScriptedPrompts prompts_;
    std::shared_ptr<ScriptedPhone> phone_ = std::make_shared<ScriptedPhone>();
    std::optional<std::vector<vemo::platform::InventoryPort>> ports_ = std::vector<vemo::platform::InventoryPort>{};
    std::vector<fs::path> opened_;
    int serverMode_ = 0;
    // Declared last, so it is destroyed before the loop, the prompts and the phone it was built
    // over.
    std::unique_ptr<CPondelDlg> dialog_;
};

TEST_F(PondelDialogTest, StartUpSetsServerModeTitleAndAnIdleDialog)
{
    CPondelDlg& dlg = dialog();
    // OnInitDialog switches on server mode exactly once.
    EXPECT_EQ(serverMode_, 1);
    EXPECT_EQ(dlg.caption(), "Pondel tool v. 0.0.9.9");
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 0);
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).range, 100);
    EXPECT_EQ(dlg.control(CPondelDlg::kComPortLabel).text, "Com port:");
    EXPECT_TRUE(dlg.control(CPondelDlg::kRestore).enabled);
    EXPECT_EQ(dlg.portNumber(), 0u);

    // The About entry (low four bits ignored) opens dialog 100; others nothing.
    dlg.OnSysCommand(16 | 3);
    // A command outside the About entry records no dialog, so the list holds the single About
    // entry.
    dlg.OnSysCommand(0xF060);
    ASSERT_EQ(prompts_.dialogs, std::vector<std::string>{"About Pondel"});
    EXPECT_EQ(CAboutDlg().control(CAboutDlg::kVersionText).text, "Pondel Version 1.0");

    dlg.press(CPondelDlg::kManual);
    EXPECT_EQ(opened_, std::vector<fs::path>{folder_ / "PondelTool_Manual.pdf"});
}

TEST_F(PondelDialogTest, PortsAreListedByNumberOnceAndOnlyComWithDigits)
{
    // Only the three "Ports" entries named COM plus digits may be listed: "COM", "COM1A", "LPT1"
    // and the "Modem" COM7 are dropped.
    ports_ = std::vector{port("COM3"), port("COM10"), port("COM1"), port("COM"), port("COM1A"), port("LPT1"),
        port("COM7", "Modem")};
    CPondelDlg& dlg = dialog();
    // Three drop-downs still list each port once, and the order is numeric (COM10 after COM3).
    for (int dropDown = 0; dropDown < 3; ++dropDown) {
        dlg.droppedDown(CPondelDlg::kPortCombo);
    }
    const std::vector<std::vector<std::string>> listed{{"COM1"}, {"COM3"}, {"COM10"}};
    EXPECT_EQ(dlg.control(CPondelDlg::kPortCombo).rows, listed);
    // Row 2 is COM10, so the chosen number becomes 10.
    dlg.rowSelected(CPondelDlg::kPortCombo, 2);
    EXPECT_EQ(dlg.portNumber(), 10u);

    // The inventory unreadable: an empty list, the chosen number kept.
    ports_.reset();
    dlg.droppedDown(CPondelDlg::kPortCombo);
    EXPECT_TRUE(dlg.control(CPondelDlg::kPortCombo).rows.empty());
    EXPECT_EQ(dlg.portNumber(), 10u);
}

TEST_F(PondelDialogTest, RestoreWithoutAChosenPortOnlyAsksForOne)
{
    dialog().press(CPondelDlg::kRestore);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, "You have to choose port with mobile connected to");
    EXPECT_EQ(prompts_.shown[0].caption, "Pondel");
    // Port 0 means the phone was never opened.
    EXPECT_EQ(phone_->openedPort.load(), 0);
    EXPECT_FALSE(dialog().restoring());
}

// Every result with its message verbatim; the failures put "Failure" on the
// status line, and the dialog is idle again.
TEST_F(PondelDialogTest, EachFailureEndsWithItsMessageAndTheStatusFailure)
{
    const struct {
        const char* what;
        std::function<void(ScriptedPhone&, PondelDialogTest&)> breakIt;
        const char* message; // "" for success
        bool closed; // the port was opened and closed
    } cases[] = {
        {"success", [](ScriptedPhone&, PondelDialogTest&) {}, "", true},
        {"no handle", [](ScriptedPhone& p, PondelDialogTest&) { p.givesHandle = false; }, "Connection to Vemo failed",
            false},
        {"flash refused", [](ScriptedPhone& p, PondelDialogTest&) { p.uploadSucceeds = false; }, "CEFS download failed",
            true},
        {"download error flag", [](ScriptedPhone& p, PondelDialogTest&) { p.downloadErrorFlag = true; },
            "CEFS download failed", true},
        {"no BRT file", [](ScriptedPhone&, PondelDialogTest& t) { fs::remove(t.folder_ / "312345678901234.brt"); },
            "NV backup file not found", true},
        {"NV restore fails", [](ScriptedPhone& p, PondelDialogTest&) { p.restoreSucceeds = false; },
            "Error during NV restoring", true},
        {"phone away after reset", [](ScriptedPhone& p, PondelDialogTest&) { p.comesBackAfterReset = false; },
            "Phone not connected after NV restoring", true},
        {"no empty CEFS image", [](ScriptedPhone&, PondelDialogTest& t) { fs::remove(t.folder_ / "emptyCEFS.bin"); },
            "Cannot find Empty CEFS file", true},
        {"phone answers", [](ScriptedPhone& p, PondelDialogTest&) { p.answersBeforeFlash = true; },
            "Mobile seems to work so it is not necessary to repair", true},
        {"IMEI unreadable", [](ScriptedPhone& p, PondelDialogTest&) { p.imeiReadable = false; }, "IMEI not present",
            true},
        {"no partition table", [](ScriptedPhone&, PondelDialogTest& t) { fs::remove(t.folder_ / "partition.mbn"); },
            "Cannot find Partition Table", true},
    };
    // Each case starts from scratch: the dialog is reset before phone_ and prompts_ are replaced,
    // so the next dialog() call builds over the new ones and the fresh folder.
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        dialog_.reset();
        prompts_ = {};
        phone_ = std::make_shared<ScriptedPhone>();
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        completeFolder();
        // Each case breaks one thing after the complete folder is written, so it removes a file or
        // flips a phone flag.
        use.breakIt(*phone_, *this);
        choosePort(7);
        dialog().press(CPondelDlg::kRestore);

        EXPECT_EQ(phone_->openedPort.load(), 7);
        // Only "no handle" never gets an open port, so there is nothing to close.
        EXPECT_EQ(phone_->closes.load(), use.closed ? 1 : 0);
        EXPECT_TRUE(dialog().control(CPondelDlg::kRestore).enabled);
        EXPECT_FALSE(dialog().restoring());
        if (*use.message == '\0') {
            EXPECT_TRUE(prompts_.shown.empty());
            EXPECT_EQ(status(), "NV and EFS restoring succeeded");
            // The flow names the BRT file after the IMEI read from the phone.
            EXPECT_EQ(phone_->brtFile, (folder_ / "312345678901234.brt").string());
            continue;
        }
        EXPECT_EQ(status(), "Failure");
        ASSERT_EQ(prompts_.shown.size(), 1u);
        EXPECT_EQ(prompts_.shown[0].text, std::string(use.message) + kSuffix);
        EXPECT_EQ(prompts_.shown[0].caption, "Pondel");
        EXPECT_EQ(prompts_.shown[0].icon, vemo::ui::Prompts::Icon::None);
    }
}

TEST_F(PondelDialogTest, TheLargerEmptyImageAndTheFirstPartitionMatchAreFlashed)
{
    // Both images are written at the default 16 bytes; the flow is expected to flash
    // emptyCEFS_128.bin.
    file("emptyCEFS.bin");
    file("emptyCEFS_128.bin");
    // Extensions differ in case, and no partition.mbn exists, so the table comes from the
    // case-insensitive match.
    file("b.Zpart");
    file("a.ZPART");
    file("312345678901234.brt");
    // The expected partition comes from the same search, so the test does not depend on directory
    // order.
    const auto zparts = findFilesNoCase(folder_, "*.Zpart");
    ASSERT_EQ(zparts.size(), 2u);
    choosePort(4);
    dialog().press(CPondelDlg::kRestore);
    EXPECT_EQ(phone_->image, (folder_ / "emptyCEFS_128.bin").string());
    EXPECT_EQ(phone_->partition, zparts.front().string());
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST(PondelImei, ItemBytesGiveTheImeiDigitsLowDigitFirst)
{
    EXPECT_EQ(vemo::pondel::imeiOfItemData(kImeiItem.data()), "312345678901234");
    const std::uint8_t padded[9] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0};
    // The last byte 0xF0 gives its low digit 0 and then its high digit, kept as the character F.
    EXPECT_EQ(vemo::pondel::imeiOfItemData(padded), "00000000000000F");
}

// Records built as the library lays them out; the callback's texts and
// progress reach the dialog through its loop.
TEST_F(PondelDialogTest, DownloadRecordsMoveTheStatusLineAndTheBar)
{
    CPondelDlg& dlg = dialog();
    const auto record = [](std::uint32_t type, std::uint32_t first, std::uint16_t error = 0,
                            std::uint16_t percent = 0) {
        // 124-byte record in host byte order: kind at offset 0, a 32-bit value at 8, a 16-bit
        // error at 12 and a 16-bit percent at 14.
        std::array<unsigned char, 124> bytes{};
        std::memcpy(bytes.data(), &type, 4);
        std::memcpy(bytes.data() + 8, &first, 4);
        std::memcpy(bytes.data() + 12, &error, 2);
        std::memcpy(bytes.data() + 14, &percent, 2);
        return bytes;
    };
    const auto deliver = [&](std::array<unsigned char, 124> bytes) {
        // The callback returns 1 and only posts; runPending then runs what it posted, so the
        // dialog's controls change only here.
        EXPECT_EQ(vemo::pondel::PondelDownloadEventCallback(bytes.data()), 1);
        loop_.runPending();
    };
    deliver(record(0, 113, 0, 40));
    EXPECT_EQ(status(), "Success download");
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 40);
    deliver(record(0, 117, 0, 255)); // percent 255 leaves the bar
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 40);
    deliver(record(0, 117, 999, 10)); // the error's text wins
    EXPECT_EQ(status(), "???");

    // 60 MB written of a 100 MB image: 60 %, where 32 bits gave nonsense.
    dlg.handle()->imageSize.store(100'000'000);
    // 60,000,000 × 100 is 6,000,000,000, above a 32-bit maximum of 4,294,967,295; divided by
    // 100,000,000 it gives 60.
    deliver(record(12, 60'000'000));
    EXPECT_EQ(status(), "MI - Download Progress");
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 60);
    dlg.handle()->imageSize.store(0); // an empty image: 0, no division
    deliver(record(12, 500));
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 0);

    auto loader = record(9, 0);
    std::memset(loader.data() + 8, 'L', 100); // unterminated: cut at 100
    deliver(loader);
    // Kind 9 shows its label followed by the text starting at offset 8.
    EXPECT_EQ(status(), "MI - Report Loader Status" + std::string(100, 'L'));
    deliver(record(13, 0));
    EXPECT_EQ(status(), "Empty CEFS download complete");
    // Kind 13 fills the bar to 100, and kind 14 below sets it back to 0.
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 100);
    deliver(record(14, 691));
    EXPECT_EQ(status(), "Decoding CEFS file");
    EXPECT_EQ(dlg.control(CPondelDlg::kProgress).position, 0);
    deliver(record(10, 0));
    EXPECT_EQ(status(), "MI - Report Flash Status");
    deliver(record(11, 0));
    EXPECT_EQ(status(), "MI - Start Download");
    deliver(record(42, 0)); // unknown kinds change nothing
    EXPECT_EQ(status(), "MI - Start Download");
}

// The worker's last line shows before the handler ends the restore, however
// the dialog's thread and the worker interleave. Here the dialog's thread
// runs nothing until the worker has closed the port (every line of the
// restore is queued by then) and then either posted once more or ended.
TEST_F(PondelDialogTest, TheWorkersLastLineShowsBeforeTheRestoreEnds)
{
    completeFolder();
    choosePort(5);
    bool held = false;
    // On the first pump only, the dialog's thread spins until the worker has closed the port, then
    // until the restore is done or exactly one more task has been posted; each wait is bounded by
    // the 60 s deadline.
    pumpCheck_ = [&](const std::function<bool()>& done) {
        if (!held) {
            held = true;
            const vemo::platform::Deadline deadline(60s);
            while (phone_->closes == 0 && !deadline.expired()) {
                std::this_thread::yield();
            }
            // The count is taken after the close, so the next loop waits for a post made after
            // every restore line was already queued.
            const int posts = countingLoop_.posts;
            while (!done() && countingLoop_.posts == posts && !deadline.expired()) {
                std::this_thread::yield();
            }
        }
        return done();
    };
    dialog().press(CPondelDlg::kRestore);
    // Shows the pump went through the check rather than finishing without it.
    EXPECT_TRUE(held);
    EXPECT_EQ(status(), "NV and EFS restoring succeeded");
    EXPECT_TRUE(dialog().control(CPondelDlg::kRestore).enabled);
}

// Close during the flash asks; No keeps the restore running to its end.
TEST_F(PondelDialogTest, LeavingDuringARestoreAnsweredNoKeepsItRunning)
{
    completeFolder();
    choosePort(5);
    prompts_.answers = {false};
    // Runs on the worker during the flash and posts the Close press, so the press happens on the
    // dialog's thread while Restore's pump runs.
    phone_->duringUpload = [this] { loop_.post([this] { dialog_->press(CPondelDlg::kClose); }); };
    dialog().press(CPondelDlg::kRestore);
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0].text,
        "Do yoy really want to break restoring process?\nIf yes, then you should repeat entire process");
    EXPECT_EQ(prompts_.asked[0].caption, "Pondel");
    // No result means the dialog has not ended.
    EXPECT_FALSE(dialog().result().has_value());
    EXPECT_EQ(status(), "NV and EFS restoring succeeded");

    // Idle, Close asks nothing.
    dialog().press(CPondelDlg::kClose);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    // An idle Close ends the dialog with 2 without asking.
    EXPECT_EQ(dialog().result(), 2);
}

// Yes ends the dialog at once; the worker goes on, and nothing it or the
// callbacks post reaches the dialog afterwards.
TEST_F(PondelDialogTest, LeavingDuringARestoreAnsweredYesEndsTheDialogAndItsPosts)
{
    completeFolder();
    choosePort(5);
    prompts_.answers = {true};
    std::mutex lock;
    std::condition_variable changed;
    bool leftDialog = false;
    // The worker posts Close, then blocks until the test has seen the dialog end, and only then
    // sends a kind 13 record that must not reach it.
    phone_->duringUpload = [&] {
        loop_.post([this] { dialog_->press(CPondelDlg::kClose); });
        // The worker goes on only once the dialog has ended.
        std::unique_lock guard(lock);
        changed.wait_for(guard, 60s, [&] { return leftDialog; });
        std::array<unsigned char, 124> progress{};
        progress[0] = 13;
        vemo::pondel::PondelDownloadEventCallback(progress.data());
    };
    dialog().press(CPondelDlg::kRestore);
    // Answering Yes ends the dialog and the pump returns with result 2.
    ASSERT_EQ(dialog().result(), 2);
    EXPECT_TRUE(dialog().leftDuringRestore());
    const std::string statusAtEnd = status();
    int changesAfterEnd = 0;
    // The observer is attached only after the end, so any count it makes comes from posts after
    // leaving.
    auto watch = dialog().observe([&](int, vemo::ui::Change) { ++changesAfterEnd; });
    {
        std::lock_guard guard(lock);
        // Set under the lock before notifying, so the worker's wait predicate cannot miss it.
        leftDialog = true;
    }
    changed.notify_all();
    // The run outlives the dialog's part in it; its completion shows the worker has finished, and
    // runPending then flushes anything it posted.
    const auto run = dialog().lastRun();
    ASSERT_TRUE(run->completion.wait(60s));
    loop_.runPending();
    EXPECT_EQ(run->result.load(), 0);
    EXPECT_EQ(changesAfterEnd, 0);
    EXPECT_EQ(status(), statusAtEnd);
    // No current dialog is left for the download callback to reach.
    EXPECT_EQ(vemo::pondel::currentPondelDialog(), nullptr);
}

} // namespace
