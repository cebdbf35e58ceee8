// The download progress dialog headless: the agent's event records as a
// table of what each shows, the multi-image percentages (a large image
// included), the switch countdown on a manual clock, the Interrupt
// questions, "log.log", the headless close and lines, and the handle other
// threads post through while the dialog ends.
#include "frontends/common/CDownloadLog.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "frontends/common/CNvItemFile.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;
using Answer = vemo::ui::Prompts::Answer;
using Icon = vemo::ui::Prompts::Icon;
using Record = std::array<unsigned char, CDownloadLog::kRecordSize>;

// An event record as the library lays it out (client/core/sarn_types.h).
class RecordBuilder {
public:
    // record_ is value-initialised, so every byte starts at zero; the event type then goes into
    // the first four bytes.
    explicit RecordBuilder(std::uint32_t type) { u32(0, type); }
    // Writes the value lowest byte first. For example, 0x20000 at offset 20 gives bytes 00 00 02
    // 00 at offsets 20 to 23. The caller must keep offset + 4 within kRecordSize.
    RecordBuilder& u32(std::size_t offset, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            record_[offset + i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return *this;
    }
    // Writes the same little-endian layout in two bytes. For example, 0xFFFF at offset 14 sets
    // bytes 14 and 15 to 0xFF.
    RecordBuilder& u16(std::size_t offset, std::uint16_t value)
    {
        record_[offset] = static_cast<unsigned char>(value);
        record_[offset + 1] = static_cast<unsigned char>(value >> 8);
        return *this;
    }
    // Copies the string's bytes without a terminator. The bytes after it keep the zeros they got
    // at construction.
    RecordBuilder& text(std::size_t offset, const std::string& value)
    {
        std::memcpy(record_.data() + offset, value.data(), value.size());
        return *this;
    }
    const Record& record() const { return record_; }

private:
    Record record_{};
};

// A download event (type 0) or an NV backup event (type 1).
RecordBuilder download(std::uint32_t type, std::uint32_t status, std::uint16_t error, std::uint16_t percent)
{
    // Status goes at offset 8 (32 bits), the error at 12 (16 bits) and the percent at 14 (16
    // bits). Callers chain the further fields from offset 16 on, such as a block number or an
    // address.
    RecordBuilder record(type);
    record.u32(8, status).u16(12, error).u16(14, percent);
    return record;
}

// The folder is named after the test and the process id, so separate test processes never share
// one. Any leftover from an earlier run is removed first, so each folder starts empty.
std::filesystem::path privateFolder(const char* name)
{
    auto folder = std::filesystem::temp_directory_path()
        / (std::string("download_log_") + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

class DownloadLogTest : public ::testing::Test {
protected:
    // Every test in this fixture starts from an initialised dialog. TearDown removes the log
    // folder again after each test.
    void SetUp() override { dialog_.OnInitDialog(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The dialog receives pointers to the fixture's loop, timers and prompts, so these must
    // outlive dialog_. closeWhenFinished defaults to off, so a finished dialog waits until it is
    // closed.
    DownloadLogServices services(bool closeWhenFinished = false)
    {
        return {.loop = &loop_,
            .timers = &timers_,
            .prompts = &prompts_,
            .logFolder = folder_,
            .closeWhenFinished = closeWhenFinished};
    }
    // Every record fed through this helper must be accepted, that is, OnDownloadEvent must return
    // true.
    void event(const RecordBuilder& record) { EXPECT_TRUE(dialog_.OnDownloadEvent(record.record().data())); }
    std::string text(int id) const { return dialog_.control(id).text; }
    int bar() const { return dialog_.control(CDownloadLog::kProgressBar).position; }

    std::filesystem::path folder_ = privateFolder("model");
    vemo::ui::QueueUiLoop loop_;
    vemo::ui::ManualTimers timers_;
    vemo::ui::ScriptedPrompts prompts_;
    // dialog_ is declared after folder_, loop_, timers_ and prompts_, so they are built before
    // services() reads them. Members are destroyed in reverse order, so dialog_ goes first.
    CDownloadLog dialog_{services()};
};

// What one record shows, written down from the dialog's event table.
struct EventCase {
    const char* name;
    RecordBuilder record;
    const char* status;
    const char* info;
    const char* address;
    int state;
    bool running;
    int bar; // -1: left as it was (40, set before)
    const char* percent; // nullptr: left as it was ("40%")
    bool errorLabel = false;
    std::uint32_t errorCode = 0;
    const char* data = "";
};

class DownloadEventTable : public DownloadLogTest, public ::testing::WithParamInterface<EventCase> { };

// Before the record, the bar is set to 40 and three lines to "old", so each case shows whether the
// record empties, replaces or keeps them. For example, NvBackupItem keeps the info line at "old",
// while DownloadError empties it.
TEST_P(DownloadEventTable, ShowsTheRecord)
{
    const EventCase& c = GetParam();
    // Lines and a bar that the record must empty or keep.
    dialog_.SetProgress(40, true);
    for (int id : {CDownloadLog::kInfo, CDownloadLog::kAddress, CDownloadLog::kError}) {
        dialog_.setText(id, "old");
    }
    event(c.record);
    EXPECT_EQ(text(CDownloadLog::kStatus), c.status);
    EXPECT_EQ(text(CDownloadLog::kInfo), c.info);
    EXPECT_EQ(text(CDownloadLog::kAddress), c.address);
    EXPECT_EQ(dialog_.GetState(), c.state);
    EXPECT_EQ(dialog_.IsRunning(), c.running);
    // The button label follows the running flag: "&Interrupt" while running, "Close" once the run
    // has stopped.
    EXPECT_EQ(text(CDownloadLog::kButton), c.running ? "&Interrupt" : "Close");
    EXPECT_EQ(bar(), c.bar < 0 ? 40 : c.bar);
    EXPECT_EQ(text(CDownloadLog::kPercent), c.percent == nullptr ? "40%" : c.percent);
    EXPECT_EQ(dialog_.control(CDownloadLog::kErrorLabel).enabled, c.errorLabel);
    EXPECT_EQ(dialog_.GetErrorCode(), c.errorCode);
    EXPECT_EQ(text(CDownloadLog::kData), c.data);
    // What other threads read follows.
    EXPECT_EQ(dialog_.handle()->GetState(), c.state);
    EXPECT_EQ(dialog_.handle()->IsRunning(), c.running);
    EXPECT_EQ(dialog_.handle()->GetErrorCode(), c.errorCode);
    // result() stays empty here because the fixture leaves closeWhenFinished off.
    EXPECT_FALSE(dialog_.result()); // a finished dialog stays until closed
}

// WritingBlock puts block 12 at offset 16 and 0x20000 at offset 20, which show in decimal as "12"
// and "131072", with the percent padded as " 7%". A percent of 0xFFFF leaves the bar and the
// percent text as they were. The error cases zero the bar, enable the error label and set the
// error code. Loader names run straight on from their titles, so "NPRG.hex" shows as "Report
// Loader StatusNPRG.hex". Type 15, the last case, shows "Default" with state -1.
const EventCase kEventCases[] = {
    {"SuccessDownload", download(0, 113, 0, 100), "Success download", "", "", 113, false, 100, "100%"},
    {"WritingBlock", download(0, 117, 0, 7).u16(16, 12).u32(20, 0x20000), "Writing block", "12", "131072", 117, true, 7,
        " 7%"},
    {"PercentAbove100KeepsTheBar", download(0, 118, 0, 0xFFFF).u16(16, 3).u32(20, 4096), "Erasing block", "3", "4096",
        118, true, -1, nullptr},
    {"DownloadError", download(0, 103, 103, 60).u16(16, 3).u32(20, 4096), "Software Download Aborted", "", "", 103,
        false, 0, " 0%", true, 103},
    {"UnknownCode", download(0, 999, 0, 101), "???", "0", "0", 999, true, -1, nullptr},
    {"NvBackupItem", download(1, 167, 0, 30).u16(16, 550), "Backing up NV", "old", "550", 167, true, 30, "30%"},
    {"NvBackupSuccess", download(1, 155, 0, 100).u16(16, 0), "Backup success", "old", "0", 155, false, 100, "100%"},
    {"NvBackupError", download(1, 156, 5, 50).u16(16, 71), "Backup fail", "", "", 156, false, 0, " 0%", true, 5},
    {"AutoRestore", RecordBuilder(2), "AutoRestore", "", "", 0, true, 0, " 0%"},
    {"LoaderStatus", RecordBuilder(3).text(8, "NPRG.hex"), "Report Loader StatusNPRG.hex", "", "", 0, true, 0, " 0%"},
    {"BootStart", RecordBuilder(4).text(8, "AM29DL163").u32(108, 9000), "Boot Download Start", "", "9000", 0, true, 0,
        " 0%", false, 0, "AM29DL163"},
    {"BootLoaderStatus", RecordBuilder(5).text(8, "boot"), "Boot - Report Loader Status boot", "", "", 0, true, 0,
        " 0%"},
    {"BootStatus", RecordBuilder(6).u32(8, 121).u32(12, 122), "Sending flash PRG", "Pinging Flash PRG", "", 121, true,
        0, " 0%"},
    {"BootProgress", RecordBuilder(7).u32(8, 65536), "Boot - Download Progress", "", "65536", 0, true, 0, " 0%"},
    {"BootComplete", RecordBuilder(8), "Boot - Download Complete", "", "", 0, true, 0, " 0%"},
    {"MiLoaderStatus", RecordBuilder(9).text(8, " ARMPRG"), "MI - Report Loader Status ARMPRG", "", "", 0, true, 0,
        " 0%"},
    {"MiFlashStatus", RecordBuilder(10).text(8, "NAND 512"), "MI - Report Flash Status", "", "", 0, true, -1, nullptr,
        false, 0, "NAND 512"},
    {"MiStart", RecordBuilder(11).u32(8, 4194304).u32(12, 7), "MI - Start Download", "4194304", "7", 0, true, 0, " 0%"},
    {"MiProgressWithoutSize", RecordBuilder(12).u32(8, 250), "MI - Download Progress", "", "250", 0, true, 0, " 0%"},
    {"MiComplete", RecordBuilder(13), "Multi Image Download Complete", "", "", 0, false, -1, nullptr},
    {"MiStatus", RecordBuilder(14).u32(8, 655).u32(12, 0), "Sending modem data", "", "", 655, true, -1, nullptr},
    {"MiStatusCommunicationError", RecordBuilder(14).u32(8, 665).u32(12, 138), "Failure during modem image write",
        "Flash PRG communication error", "", 665, false, -1, nullptr, false, 665},
    {"OtherType", RecordBuilder(15), "Default", "", "", -1, true, -1, nullptr},
};

// Each instance is named after its case's name field, so a failure reports, for example,
// Records/DownloadEventTable.ShowsTheRecord/WritingBlock. The names must stay unique.
INSTANTIATE_TEST_SUITE_P(Records, DownloadEventTable, ::testing::ValuesIn(kEventCases),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The expected bar is bytes × 100 / image size, so 250 of 1000 gives 25. With no size set yet the
// bar stays at 0. 1500 of 1000 would give 150, which is above 100, so the bar and text keep 25.
TEST_F(DownloadLogTest, MultiImagePercentagesOfTheImageSize)
{
    auto progress = [&](std::uint32_t bytes) { event(RecordBuilder(12).u32(8, bytes)); };
    progress(250);
    EXPECT_EQ(bar(), 0); // before any size
    dialog_.SetImageSize(1000);
    progress(250);
    EXPECT_EQ(bar(), 25);
    EXPECT_EQ(text(CDownloadLog::kPercent), "25%");
    EXPECT_EQ(text(CDownloadLog::kAddress), "250");
    progress(1500); // above 100 %: unchanged
    EXPECT_EQ(bar(), 25);
    EXPECT_EQ(text(CDownloadLog::kPercent), "25%");
    // A 100 MB image: the byte count times 100 does not fit 32 bits.
    dialog_.handle()->SetImageSize(100'000'000);
    progress(50'000'000);
    EXPECT_EQ(bar(), 50);
    EXPECT_EQ(text(CDownloadLog::kPercent), "50%");
}

// The state starts at 1015 and drops by one per 1000 ms tick. The event is expected set only once
// the state reaches 1000, on the fifteenth tick.
TEST_F(DownloadLogTest, TheSwitchCountdownSignalsOnTheFifteenthTick)
{
    EXPECT_EQ(dialog_.GetState(), -1);
    EXPECT_FALSE(dialog_.IsShown()); // the caller shows it
    const auto signalled = dialog_.StartSwitchWait();
    EXPECT_EQ(text(CDownloadLog::kStatus), "Jumping to download mode...");
    EXPECT_EQ(dialog_.GetState(), 1015);
    EXPECT_EQ(text(CDownloadLog::kPercent), "");
    for (int tick = 1; tick <= 14; ++tick) {
        timers_.advance(1000ms);
        EXPECT_EQ(dialog_.GetState(), 1015 - tick);
        // The bar moves by 10 per tick and wraps at 100: tick 4 gives 40, tick 10 gives 0 and tick
        // 14 gives 40.
        EXPECT_EQ(bar(), (tick * 10) % 100) << tick; // the moving bar, without text
        EXPECT_FALSE(signalled->isSet()) << tick;
    }
    EXPECT_EQ(text(CDownloadLog::kPercent), "");
    timers_.advance(1000ms);
    EXPECT_EQ(dialog_.GetState(), 1000);
    // wait(0ms) must find the event already set, without blocking.
    EXPECT_TRUE(signalled->wait(0ms));
    // The countdown is over: the bar stands, nothing is signalled again.
    timers_.advance(5000ms);
    // Fifteen ticks leave the bar at 50 (150 mod 100). Five more seconds do not move it, so the
    // countdown's stepping has ended.
    EXPECT_EQ(bar(), 50);
    EXPECT_FALSE(signalled->isSet());
}

// With a percent of 0xFFFF and status 107, the bar moves on the timer instead: 3 s of ticks give
// 30, that is 10 per second, while the state stays 107.
TEST_F(DownloadLogTest, HexDecodingMovesTheBar)
{
    event(download(0, 107, 0, 0xFFFF));
    timers_.advance(3000ms);
    EXPECT_EQ(bar(), 30);
    EXPECT_EQ(dialog_.GetState(), 107);
}

struct InterruptCase {
    const char* name;
    // The scripted answers are given in order, one per question asked.
    std::vector<Answer> answers;
    // questions is the number of prompts expected; ends says whether the dialog must end.
    std::size_t questions;
    bool ends;
};

class InterruptQuestions : public DownloadLogTest, public ::testing::WithParamInterface<InterruptCase> { };

// Only Yes to the first question leads to the second warning, and only a second Yes ends the
// dialog. An end carries kCancelId, revokes the handle and stops the dialog's timer.
TEST_P(InterruptQuestions, OnlyYesTwiceInterrupts)
{
    const InterruptCase& c = GetParam();
    // An NV item file is attached so that the end of the test can show whether the interruption
    // stopped it.
    auto nvFile = std::make_shared<CNvItemFile>();
    dialog_.SetNvItemFile(nvFile);
    prompts_.threeWayAnswers.assign(c.answers.begin(), c.answers.end());
    dialog_.press(CDownloadLog::kButton);
    ASSERT_EQ(prompts_.asked.size(), c.questions);
    EXPECT_EQ(prompts_.asked[0].text, "Would you like to interrupt?");
    EXPECT_EQ(prompts_.asked[0].caption, "Warning");
    EXPECT_EQ(prompts_.asked[0].icon, Icon::Question);
    if (c.questions == 2) {
        EXPECT_EQ(prompts_.asked[1].text,
            "Interrupting this operation may couse damage of mobile software\nand instability of appliaction\nAre you "
            "sure?");
        EXPECT_EQ(prompts_.asked[1].caption, "Warning");
        EXPECT_EQ(prompts_.asked[1].icon, Icon::Warning);
    }
    // The dialog's result and the shared end object agree: both hold kCancelId after an end, and
    // both are empty otherwise.
    EXPECT_EQ(dialog_.result().has_value(), c.ends);
    EXPECT_EQ(dialog_.dialogEnd()->result(),
        c.ends ? std::optional<int>(vemo::ui::DialogModel::kCancelId) : std::nullopt);
    EXPECT_EQ(dialog_.handle()->revoked(), c.ends);
    EXPECT_EQ(timers_.running(), c.ends ? 0u : 1u); // timer 1 stops with the dialog
    // The NV item file is stopped only when the interruption is confirmed;
    // refused, its progress still shows.
    dialog_.ShowNvProgress(true, 550, 20);
    // After a confirmed interruption, NV progress no longer fills the address line; after a
    // refusal, it still shows "550".
    EXPECT_EQ(text(CDownloadLog::kAddress), c.ends ? "" : "550");
}

const InterruptCase kInterruptCases[] = {
    {"YesYes", {Answer::Yes, Answer::Yes}, 2, true},
    {"No", {Answer::No}, 1, false},
    {"Cancel", {Answer::Cancel}, 1, false},
    {"YesNo", {Answer::Yes, Answer::No}, 2, false},
    {"YesCancel", {Answer::Yes, Answer::Cancel}, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, InterruptQuestions, ::testing::ValuesIn(kInterruptCases),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

// A download error has already turned the button into "Close", so the close box ends the dialog
// with kResultClose without asking anything.
TEST_F(DownloadLogTest, AfterAnErrorClosingAsksNothing)
{
    event(download(0, 103, 103, 0));
    dialog_.clicked(vemo::ui::DialogModel::kCancelId); // the close box
    EXPECT_TRUE(prompts_.asked.empty());
    EXPECT_EQ(dialog_.result(), CDownloadLog::kResultClose); // the button reads "Close"
}

TEST_F(DownloadLogTest, TheRunsOwnDisplays)
{
    // Passing false here gives the restoring texts: the status reads "NV Items restoring", with
    // the item number in the address line.
    dialog_.ShowNvProgress(false, 4678, 35);
    EXPECT_EQ(text(CDownloadLog::kStatus), "NV Items restoring");
    EXPECT_EQ(text(CDownloadLog::kAddress), "4678");
    EXPECT_EQ(text(CDownloadLog::kPercent), "35%");
    EXPECT_TRUE(dialog_.IsRunning());

    struct Finished {
        bool backup;
        bool afterDownload;
        const char* status;
    };
    // The backup and afterDownload flags choose among the three finished texts. Each round puts
    // the button back to "&Interrupt" first, so reading "Close" afterwards shows ShowFinished set
    // it again.
    for (const Finished& f : {Finished{true, true, "NV Items backing up finished"},
             Finished{false, true, "Success download"}, Finished{false, false, "NV Items restoring finished"}}) {
        dialog_.setText(CDownloadLog::kButton, "&Interrupt");
        dialog_.ShowFinished(f.backup, f.afterDownload);
        EXPECT_EQ(text(CDownloadLog::kStatus), f.status);
        EXPECT_EQ(text(CDownloadLog::kPercent), "100%");
        EXPECT_EQ(text(CDownloadLog::kButton), "Close");
    }
    dialog_.ShowResult("Error during NV Restoring", true);
    EXPECT_EQ(text(CDownloadLog::kStatus), "Error during NV Restoring");
    // With false as its second argument, ShowResult leaves the status text as it was.
    dialog_.ShowResult("not shown", false);
    EXPECT_EQ(text(CDownloadLog::kStatus), "Error during NV Restoring");
    dialog_.press(CDownloadLog::kButton);
    EXPECT_EQ(dialog_.result(), CDownloadLog::kResultClose);
}

// A completed multi-image record starts the status label blinking every 500 ms. The test does not
// fix which phase is read first, so either order of blue (0, 0, 220) and green (0, 150, 0) is
// accepted, as long as the two reads differ.
TEST_F(DownloadLogTest, TheCompletedDownloadBlinksGreenAndBlue)
{
    event(RecordBuilder(13));
    const CBlinkingLabel& label = dialog_.StatusLabel();
    // CtlColor is given kCtlColorStatic and a lookup that returns 0 for any index. Its result is
    // dereferenced, so the label must return colours while it blinks.
    auto textColour = [&] { return label.CtlColor(kCtlColorStatic, [](int) { return 0u; })->text; };
    EXPECT_EQ(label.GetInterval(), 500u);
    const std::uint32_t first = textColour();
    timers_.advance(500ms);
    const std::uint32_t second = textColour();
    EXPECT_NE(first, second);
    EXPECT_TRUE((first == RgbColor(0, 0, 220) && second == RgbColor(0, 150, 0))
        || (first == RgbColor(0, 150, 0) && second == RgbColor(0, 0, 220)));
    dialog_.press(CDownloadLog::kButton);
    EXPECT_EQ(timers_.running(), 0u); // the blink stops with the dialog
}

TEST(DownloadLogFile, CreatedOrEmptiedAtEachStartNeverThroughALink)
{
    const auto folder = privateFolder("file");
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    vemo::ui::ScriptedPrompts prompts;
    // Each start builds and initialises a fresh dialog and returns its LogPath. The dialog is
    // destroyed again when the lambda returns.
    const auto start = [&](const std::filesystem::path& logFolder) {
        CDownloadLog dialog({.loop = &loop, .timers = &timers, .prompts = &prompts, .logFolder = logFolder});
        dialog.OnInitDialog();
        return dialog.LogPath();
    };
    EXPECT_EQ(start(folder), folder / "log.log");
    EXPECT_EQ(std::filesystem::file_size(folder / "log.log"), 0u);
    // Nothing is written to it: it is not left open.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), folder / "log.log");
    }
    std::ofstream(folder / "log.log") << "an earlier run";
    start(folder);
    EXPECT_EQ(std::filesystem::file_size(folder / "log.log"), 0u);

    // A link in its place is refused: what it points to stays.
    std::filesystem::remove(folder / "log.log");
    std::ofstream(folder / "target") << "keep me";
    std::filesystem::create_symlink(folder / "target", folder / "log.log");
    // An empty LogPath means no log was made. The target still holds its 7 bytes, "keep me".
    EXPECT_EQ(start(folder), "");
    EXPECT_EQ(std::filesystem::file_size(folder / "target"), 7u);

    // A folder that cannot be written to: the state folder.
    const auto state = folder / "state";
    ::setenv("VEMO_STATE_DIR", state.c_str(), 1);
    // A log folder that does not exist falls back to the folder named by VEMO_STATE_DIR, and the
    // log is created there.
    EXPECT_EQ(start(folder / "missing"), state / "log.log");
    ::unsetenv("VEMO_STATE_DIR");
    EXPECT_TRUE(std::filesystem::exists(state / "log.log"));
    std::filesystem::remove_all(folder);
}

// With closeWhenFinished set, no display is needed to close the dialog. A success record ends it
// with kResultClose, and so does ShowResult with false, without any question.
TEST(DownloadLogHeadless, AFinishedDialogClosesItselfWithoutADisplay)
{
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    vemo::ui::ScriptedPrompts prompts;
    const auto folder = privateFolder("headless");
    auto make = [&] {
        return std::make_unique<CDownloadLog>(DownloadLogServices{.loop = &loop,
            .timers = &timers,
            .prompts = &prompts,
            .logFolder = folder,
            .closeWhenFinished = true});
    };
    auto dialog = make();
    dialog->OnInitDialog();
    dialog->OnDownloadEvent(download(0, 117, 0, 50).record().data());
    EXPECT_FALSE(dialog->result()); // running
    dialog->OnDownloadEvent(download(0, 113, 0, 100).record().data());
    EXPECT_EQ(dialog->result(), CDownloadLog::kResultClose);
    // The end object already holds the result, so a 0 ms wait returns it at once.
    EXPECT_EQ(dialog->dialogEnd()->wait(0ms), CDownloadLog::kResultClose);

    dialog = make();
    dialog->OnInitDialog();
    dialog->ShowResult("", false);
    EXPECT_EQ(dialog->result(), CDownloadLog::kResultClose);
    EXPECT_TRUE(prompts.asked.empty());
    std::filesystem::remove_all(folder);
}

// Without a display the texts go out as lines: the status line each time it
// turns to another text, with the info line's when that holds a detail's
// text; what moves with the progress (block numbers, image sizes,
// addresses, percentages, the countdown) writes nothing, and neither does
// anything after the end.
TEST(DownloadLogHeadless, TheTextsGoOutAsLinesWhenTheyChange)
{
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    vemo::ui::ScriptedPrompts prompts;
    const auto folder = privateFolder("lines");
    // Every line the dialog writes is collected here, in order.
    std::vector<std::string> lines;
    auto make = [&] {
        auto dialog = std::make_unique<CDownloadLog>(DownloadLogServices{.loop = &loop,
            .timers = &timers,
            .prompts = &prompts,
            .logFolder = folder,
            .closeWhenFinished = true,
            .writeLine = [&](const std::string& line) { lines.push_back(line); }});
        // Initialising writes "Trying...", which is why every expected list begins with it.
        dialog->OnInitDialog();
        return dialog;
    };
    auto dialog = make();
    const auto record = [&](const RecordBuilder& built) { dialog->OnDownloadEvent(built.record().data()); };
    dialog->StartSwitchWait();
    // The three countdown ticks write nothing after "Jumping to download mode...", because only a
    // change of status text is written.
    timers.advance(3000ms);
    record(RecordBuilder(9).text(8, "dlprg19.hex")); // the name as the agent sends it
    record(RecordBuilder(14).u32(8, 651).u32(12, 0));
    record(RecordBuilder(11).u32(8, 30000).u32(12, 7));
    dialog->SetImageSize(30000);
    // These three records give a single "MI - Download Progress" line: the status stays the same
    // while the address and percentage move.
    for (const std::uint32_t bytes : {10000u, 20000u, 30000u}) {
        record(RecordBuilder(12).u32(8, bytes));
    }
    record(RecordBuilder(14).u32(8, 655).u32(12, 0));
    // The repeated record leaves the status unchanged, so "Sending modem data" appears only once
    // in the expected list.
    record(RecordBuilder(14).u32(8, 655).u32(12, 0));
    record(RecordBuilder(13));
    // The Complete record has already ended the dialog, so this record writes nothing.
    record(RecordBuilder(14).u32(8, 137).u32(12, 0)); // after the end
    EXPECT_EQ(dialog->result(), CDownloadLog::kResultClose);
    EXPECT_EQ(lines,
        (std::vector<std::string>{"Trying...", "Jumping to download mode...", "MI - Report Loader Status dlprg19.hex",
            "Decoding modem file", "MI - Start Download", "MI - Download Progress", "Sending modem data",
            "Multi Image Download Complete"}));

    // The loaders' titles and names, which the status line runs together,
    // are parted by one blank.
    const struct {
        RecordBuilder record;
        const char* line;
    } loaders[] = {
        {RecordBuilder(3).text(8, "NPRG.hex"), "Report Loader Status NPRG.hex"},
        {RecordBuilder(9).text(8, " ARMPRG"), "MI - Report Loader Status ARMPRG"},
        {RecordBuilder(9), "MI - Report Loader Status"},
        {RecordBuilder(5).text(8, "boot"), "Boot - Report Loader Status boot"},
    };
    // Exactly one blank must separate title and name. The leading blank of " ARMPRG" is not
    // doubled, and an empty name leaves no trailing blank.
    for (const auto& loader : loaders) {
        lines.clear();
        // Assigning a fresh dialog destroys the previous one, and lines start again from
        // "Trying...".
        dialog = make();
        record(loader.record);
        EXPECT_EQ(lines, (std::vector<std::string>{"Trying...", loader.line}));
    }

    lines.clear();
    dialog = make();
    // Three NV items write one line, "NV Items backing up": the item numbers and percentages write
    // nothing.
    for (int item = 1; item <= 3; ++item) {
        dialog->ShowNvProgress(true, 550 + item, item * 10);
    }
    for (std::uint16_t block = 1; block <= 3; ++block) {
        // Blocks 1 to 3, at addresses block × 4096, write one "Writing block" line between them.
        record(download(0, 117, 0, 10).u16(16, block).u32(20, block * 4096u));
    }
    record(RecordBuilder(14).u32(8, 655).u32(12, 0));
    // A status with an info detail is written as "status (info)", with the detail in parentheses.
    record(RecordBuilder(14).u32(8, 665).u32(12, 138));
    EXPECT_EQ(lines,
        (std::vector<std::string>{"Trying...", "NV Items backing up", "Writing block", "Sending modem data",
            "Failure during modem image write (Flash PRG communication error)"}));
    lines.clear();
    dialog = make();
    dialog->ShowResult("Error during NV Backing up", true);
    EXPECT_EQ(lines, (std::vector<std::string>{"Trying...", "Error during NV Backing up"}));
    std::filesystem::remove_all(folder);
}

// The worker and the notification thread post through the handle while the
// dialog's thread serves them, ends the dialog and destroys it; a caller
// waiting on a third thread hears the end. Posts after the end reach
// nothing (run under ThreadSanitizer too).
TEST(DownloadLogHandle, OtherThreadsPostWhileTheDialogEnds)
{
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    vemo::ui::ScriptedPrompts prompts;
    const auto folder = privateFolder("handle");
    auto dialog = std::make_unique<CDownloadLog>(
        DownloadLogServices{.loop = &loop, .timers = &timers, .prompts = &prompts, .logFolder = folder});
    dialog->OnInitDialog();
    const auto handle = dialog->handle();
    const auto end = dialog->dialogEnd();

    std::optional<int> waited;
    // A third thread blocks on the end object for up to 30 s; waited receives what wait returns.
    std::thread waiter([&] { waited = end->wait(30s); });
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::atomic<bool> switching{false};
    // The posters keep to the dialog thread's pace (a phone does), so that
    // a loaded machine does not pile up posts faster than they are served.
    std::atomic<int> posted{0};
    std::atomic<int> served{0};
    // Each call posts a no-op that counts as served once the loop runs it. The poster yields while
    // more than 64 posts are still unserved, unless stop is set.
    const auto keepPace = [&] {
        ++posted;
        loop.post([&] { ++served; });
        while (!stop.load() && posted.load() - served.load() > 64) {
            std::this_thread::yield();
        }
    };
    std::thread notifier([&] {
        // This progress record carries 500 bytes; with the image size of 1000 set by the worker,
        // that is 50 %.
        const Record record = RecordBuilder(12).u32(8, 500).record();
        while (!stop.load()) {
            handle->OnDownloadEvent(record.data());
            ++events;
            keepPace();
        }
    });
    std::thread worker([&] {
        handle->SetImageSize(1000);
        // While the dialog lives, StartSwitchWait through the handle returns a non-null event.
        switching = handle->StartSwitchWait() != nullptr;
        for (int item = 0; !stop.load(); ++item) {
            handle->ShowNvProgress(true, item, item % 100);
            keepPace();
        }
    });
    // This thread serves the queued posts until the switch wait has started and at least 200
    // events were posted, or until 30 s pass.
    EXPECT_TRUE(loop.runUntil([&] { return switching.load() && events.load() >= 200; }, 30s));
    // Serving what is still queued makes sure the worker's SetImageSize has reached the dialog
    // before it is checked.
    loop.runPending();
    EXPECT_EQ(dialog->GetImageSize(), 1000u);
    // The two posters interleave, so the last status seen can come from either of them.
    EXPECT_TRUE(dialog->control(CDownloadLog::kStatus).text == "MI - Download Progress"
        || dialog->control(CDownloadLog::kStatus).text == "NV Items backing up");
    handle->Interrupt(); // a termination signal: no questions
    EXPECT_TRUE(loop.runUntil([&] { return dialog->result().has_value(); }, 30s));
    // The dialog is destroyed while both threads still post through the handle. Their later posts
    // must reach nothing.
    dialog.reset();
    loop.runPending();
    // stop is set only after the dialog is gone, so posting keeps going across its destruction.
    // Setting it also releases any poster waiting in keepPace.
    stop = true;
    notifier.join();
    worker.join();
    waiter.join();
    // The posts left in the queue are served after the joins.
    loop.runPending();
    EXPECT_EQ(waited, vemo::ui::DialogModel::kCancelId);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(handle->revoked());
    // After revocation, StartSwitchWait returns nullptr, while OnDownloadEvent still returns true.
    EXPECT_EQ(handle->StartSwitchWait(), nullptr);
    EXPECT_TRUE(handle->OnDownloadEvent(RecordBuilder(0).record().data())); // still "go on"
    std::filesystem::remove_all(folder);
}

} // namespace
