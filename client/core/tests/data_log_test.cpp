/*
 * Tests DataLogFileHandler, TimerList and the secret-aware dump helpers, each through its public
 * calls alone. The log tests write into a per-test temporary folder and check two outputs: the
 * file, whose lines are a millisecond count, a tab, then ",CATEGORY," and indented text, and the
 * callback, which gets a fixed-size record per line. They cover category-mask filtering,
 * restarting, masking of registered secret bytes, bounded hex dumps, concurrent writers, starting
 * from a marker file, the front-end line layout and the file's permissions. TimerList gets an
 * injected tick function, so elapsed times are exact and can pass the 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DataLogFileHandler.h"
#include "client/core/timer_list.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the process id and a running count, so test
// processes running at once and successive tests in one process never share files. The folder and
// everything in it are removed on destruction.
struct TempFolder {
    TempFolder()
        : path(fs::temp_directory_path() / ("vemo_log_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
    {
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
    // Shared by all instances, so each folder made in one process gets a new suffix.
    static inline int counter = 0;
};

// A missing or unreadable file gives an empty vector, because the first getline fails at once.
std::vector<std::string> readLines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool allDigits(const std::string& text)
{
    // An empty string is not counted as digits, so a line that starts with a tab fails the check
    // in withoutTime.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The line without its millisecond count, which the test cannot know.
std::string withoutTime(const std::string& line)
{
    // For example, "1234\t,LOG_FN,x" gives ",LOG_FN,x". A line with no tab fails the expectation
    // and is returned whole, so the comparison that follows shows the full line.
    const auto tab = line.find('\t');
    EXPECT_TRUE(tab != std::string::npos && allDigits(line.substr(0, tab))) << line;
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

// Digits where the pattern has '9', the same character elsewhere.
bool matchesShape(const std::string& text, const std::string& shape)
{
    // Lengths must match first, so "1/2/03" never matches "99/99/99" while "01/02/03" does.
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Keeps a copy of each record handed to the line callback, in call order, so tests can index
// records by the order of the lines logged.
struct Captured {
    std::vector<DataLogRecord> records;
    static void callback(unsigned short size, void* record, void* context)
    {
        // Every record, whatever its text, is handed over as 1008 bytes.
        EXPECT_EQ(size, 1008);
        static_cast<Captured*>(context)->records.push_back(*static_cast<DataLogRecord*>(record));
    }
};

struct LogTest : ::testing::Test {
    // Order matters: the file is named, logging is enabled, and only then is the log started.
    void start()
    {
        log.SetFileName((folder.path / "log.txt").string());
        log.EnableLogging(true);
        log.StartLog();
    }
    TempFolder folder;
    DataLogFileHandler log;
};

// Under the default mask the LOG_IO_AHDLC and LOG_FN_DEV lines are dropped, which leaves six
// lines: "Start Log", a date and time line under LOG_FN, then four messages. The _AHDLC error is
// indented by two blanks and the _DEV error by four.
TEST_F(LogTest, LinesCarryTimeCategoryIndentAndTextUnderTheDefaultMask)
{
    start();
    log.LogMessage(LOG_FN, "SARN_OpenPort()");
    log.LogMessage(LOG_IO_AHDLC, "never written");
    log.LogMessage(LOG_FN_DEV, "never written");
    log.LogMessage(LOG_ERR_AHDLC, "Error. String size exceeds maximum buffer size.");
    log.LogMessage(LOG_ERR_DEV, "device %s", "error");
    log.LogMessage(LOG_IO, "SEND (%d bytes):%s", 2,
        DataLogFileHandler::HexDump(std::vector<std::uint8_t>{0x0A, 0x7E}).c_str());
    const auto lines = readLines(folder.path / "log.txt");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(withoutTime(lines[0]), ",LOG_IO,Start Log");
    EXPECT_TRUE(matchesShape(withoutTime(lines[1]), ",LOG_FN,99/99/99, 99:99:99")) << lines[1];
    EXPECT_EQ(withoutTime(lines[2]), ",LOG_FN,SARN_OpenPort()");
    EXPECT_EQ(withoutTime(lines[3]), ",LOG_ERR_AHDLC,  Error. String size exceeds maximum buffer size.");
    EXPECT_EQ(withoutTime(lines[4]), ",LOG_ERR_DEV,    device error");
    EXPECT_EQ(withoutTime(lines[5]), ",LOG_IO,SEND (2 bytes):0A 7E ");
}

TEST_F(LogTest, CategoryNamesFollowTheLowestSetBit)
{
    log.SetCategoryMask(0xFFFFFFFF);
    start();
    log.LogMessage(0x8000, "high");
    log.LogMessage(0x10000, "higher");
    log.LogMessage(LOG_RET | LOG_ERR, "two bits");
    log.WriteLine("no category", 0);
    const auto lines = readLines(folder.path / "log.txt");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(withoutTime(lines[2]), ",INVALID LOG LEVEL,high");
    EXPECT_EQ(withoutTime(lines[3]), ",INVALID LOG LEVEL,higher");
    EXPECT_EQ(withoutTime(lines[4]), ",LOG_RET,two bits");
    EXPECT_EQ(withoutTime(lines[5]), ",LOG_IO,no category");
    const char* names[] = {"LOG_IO", "LOG_FN", "LOG_RET", "LOG_ASYNC", "LOG_ERR", "LOG_IO_AHDLC", "LOG_FN_AHDLC",
        "LOG_RET_AHDLC", "LOG_INF_AHDLC", "LOG_ERR_AHDLC", "LOG_IO_DEV", "LOG_FN_DEV", "LOG_RET_DEV", "LOG_INF_DEV",
        "LOG_ERR_DEV"};
    // The table's index is the bit number, so CategoryName(1u << 2) must be "LOG_RET".
    for (unsigned bit = 0; bit < 15; ++bit) {
        EXPECT_STREQ(DataLogFileHandler::CategoryName(1u << bit), names[bit]);
    }
}

// Records 0 to 2 are "Start Log", the date and "first run". The second StartLog logs "Stop Log"
// (record 3) before "Start Log" (record 4), then truncates the file, so only the new start and
// date lines, 2 in all, remain.
TEST_F(LogTest, StartingAgainStopsTheOldLogFirstAndTruncates)
{
    Captured captured;
    log.SetCallback(&Captured::callback, &captured);
    start();
    log.LogMessage(LOG_FN, "first run");
    log.StartLog();
    ASSERT_GE(captured.records.size(), 6u);
    EXPECT_STREQ(captured.records[3].text, "Stop Log");
    EXPECT_STREQ(captured.records[4].text, "Start Log");
    const auto lines = readLines(folder.path / "log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutTime(lines[0]), ",LOG_IO,Start Log");
    log.StopLog();
    EXPECT_EQ(withoutTime(readLines(folder.path / "log.txt").back()), ",LOG_IO,Stop Log");
}

// start() is never called, so records reach the callback with no file open. Each record carries
// its category mask, a millisecond field below 60000 and the indented text. A 5000-character
// message keeps its first 999 characters.
TEST_F(LogTest, CallbackRecordHoldsMaskTimeAndIndentedTextCutAt999)
{
    Captured captured;
    log.SetCallback(&Captured::callback, &captured);
    log.SetCategoryMask(0xFFFF);
    log.LogMessage(LOG_FN_DEV, "CSerialPort::Send(nbyte=%d)", 5);
    log.LogMessage(LOG_IO, "%s", std::string(5000, 'x').c_str());
    ASSERT_EQ(captured.records.size(), 2u);
    EXPECT_EQ(captured.records[0].categoryMask, LOG_FN_DEV);
    EXPECT_STREQ(captured.records[0].text, "    CSerialPort::Send(nbyte=5)");
    EXPECT_LT(captured.records[0].milliseconds, 60000u);
    EXPECT_EQ(std::string(captured.records[1].text), std::string(999, 'x'));
}

TEST_F(LogTest, SecretsAreMaskedAsTextAndAsHexWhileRegistered)
{
    Captured captured;
    log.SetCallback(&Captured::callback, &captured);
    start();
    const unsigned char code[] = {'4', '8', '1', '5', '1', '6'};
    const std::string dump = DataLogFileHandler::HexDump(std::vector<std::uint8_t>{0x41, '4', '8', '1', '5', '1', '6'});
    {
        const DataLogFileHandler::SecretScope secret(log, code, sizeof code);
        log.LogMessage(LOG_FN, "code %s and %s again", "481516", "481516");
        log.LogMessage(LOG_IO, "SEND (7 bytes):%s", dump.c_str());
        log.LogMessage(LOG_IO, "cut: %s", "34 38 31 35 31 36"); // a dump's last byte has no blank after it
        log.WriteLine("written 481516", LOG_IO);
        log.LogMessage(LOG_FN, "481 516 is not it");
    }
    log.LogMessage(LOG_FN, "after 481516");
    const auto lines = readLines(folder.path / "log.txt");
    ASSERT_EQ(lines.size(), 8u);
    // Each plain-text occurrence becomes six stars. In a hex dump each secret byte's entry becomes
    // "**" with its blank kept, the 0x41 before them stays, and a dump whose last entry has no
    // trailing blank is masked too. "481 516", broken by a blank, is not a match.
    EXPECT_EQ(withoutTime(lines[2]), ",LOG_FN,code ****** and ****** again");
    EXPECT_EQ(withoutTime(lines[3]), ",LOG_IO,SEND (7 bytes):41 ** ** ** ** ** ** ");
    EXPECT_EQ(withoutTime(lines[4]), ",LOG_IO,cut: ** ** ** ** ** **");
    EXPECT_EQ(withoutTime(lines[5]), ",LOG_IO,written ******");
    EXPECT_EQ(withoutTime(lines[6]), ",LOG_FN,481 516 is not it");
    EXPECT_EQ(withoutTime(lines[7]), ",LOG_FN,after 481516");
    // Record 3 is the SEND line: the callback gets the masked text, not the raw text.
    EXPECT_STREQ(captured.records[3].text, "SEND (7 bytes):41 ** ** ** ** ** ** ");
}

TEST_F(LogTest, HexDumpIsUpperCaseWithBlanksAndBounded)
{
    // Each byte becomes two upper-case hex digits and a blank, and an empty input gives an empty
    // string.
    EXPECT_EQ(DataLogFileHandler::HexDump(std::vector<std::uint8_t>{0x00, 0xFF}), "00 FF ");
    EXPECT_EQ(DataLogFileHandler::HexDump({}), "");
    // The buffer is 10 bytes longer than the limit and filled with '#', so any write past
    // kHexDumpBufferSize would show.
    std::vector<char> text(DataLogFileHandler::kHexDumpBufferSize + 10, '#');
    const std::vector<std::uint8_t> many(5000, 0xAB);
    DataLogFileHandler::FormatHexDump(text.data(), many.data(), 5000);
    // Of the 5000 bytes only 3967 are dumped, three characters each, and the sentinel at the limit
    // stays '#'.
    EXPECT_EQ(std::strlen(text.data()), 3967u * 3);
    EXPECT_EQ(text[DataLogFileHandler::kHexDumpBufferSize], '#');
}

// Four threads write 300 lines each. Every line must be whole, with its dump of 200
// three-character entries plus the blank in the format, and all of its entries must equal the
// first, so no two writers' bytes end up mixed in one line.
TEST_F(LogTest, ThreadsWritingAtOnceLeaveWholeLines)
{
    log.SetCategoryMask(0xFFFF);
    start();
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([this, thread] {
            std::vector<std::uint8_t> bytes(200, static_cast<std::uint8_t>(thread));
            for (int line = 0; line < 300; ++line) {
                log.LogMessage(LOG_IO, "THREAD READ (%d bytes): %s ", 200, DataLogFileHandler::HexDump(bytes).c_str());
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const auto lines = readLines(folder.path / "log.txt");
    // The 2 is the start and date lines, followed by 4 × 300 message lines.
    ASSERT_EQ(lines.size(), 2u + 4 * 300);
    const std::string prefix = ",LOG_IO,THREAD READ (200 bytes): ";
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string text = withoutTime(lines[i]);
        ASSERT_EQ(text.size(), prefix.size() + 200 * 3 + 1) << text.substr(0, 80);
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        // One writer's bytes only: every dump entry equals the first.
        const std::string first = text.substr(prefix.size(), 3);
        // The loop stops before the final blank: the last entry starts at prefix + 597, and prefix
        // + 600 + 3 is not below the size.
        for (std::size_t at = prefix.size(); at + 3 < text.size(); at += 3) {
            ASSERT_EQ(text.substr(at, 3), first) << text.substr(0, 80);
        }
    }
}

TEST_F(LogTest, MarkerFileStartsTheLogWithTheDefaultMask)
{
    // A narrow mask is set first, so the check below shows that a marked start replaces it with
    // kDefaultLogMask.
    log.SetCategoryMask(0x1);
    // With no marker file nothing starts and no log file is made.
    EXPECT_FALSE(log.StartIfMarked(folder.path));
    EXPECT_FALSE(fs::exists(folder.path / "BREK_Log.txt"));
    std::ofstream(folder.path / "BREK_auto_start_log.txt") << "";
    EXPECT_TRUE(log.StartIfMarked(folder.path));
    EXPECT_EQ(log.GetCategoryMask(), kDefaultLogMask);
    const auto lines = readLines(folder.path / "BREK_Log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutTime(lines[0]), ",LOG_IO,Start Log");
}

TEST_F(LogTest, MarkerFileStartsTheLogInTheLogFolderWhenOneIsNamed)
{
    const fs::path logs = folder.path / "logs";
    fs::create_directory(logs);
    std::ofstream(folder.path / "BREK_auto_start_log.txt") << "";
    // When a log folder is named, the marker is still looked for in the first folder, but
    // BREK_Log.txt is written only in the log folder.
    EXPECT_TRUE(log.StartIfMarked(folder.path, logs));
    EXPECT_FALSE(fs::exists(folder.path / "BREK_Log.txt"));
    EXPECT_EQ(readLines(logs / "BREK_Log.txt").size(), 2u);
}

// The update and restore programs' build: "ms<TAB>text" without the
// category, the date and time as a line of their own after "Start Log", and
// no line callback.
TEST_F(LogTest, TheFrontEndsBuildWritesItsOwnLineLayoutAndNoCallback)
{
    DataLogFileHandler frontends(SarnBuild::Frontends);
    int calls = 0;
    frontends.SetCallback([](unsigned short, void*, void* context) { ++*static_cast<int*>(context); }, &calls);
    std::ofstream(folder.path / "BREK_auto_start_log.txt") << "";
    ASSERT_TRUE(frontends.StartIfMarked(folder.path));
    frontends.LogMessage(LOG_FN, "Diag_FTM::FTM_CDMA2000_PILOT_ACQ( iBand_Class = %d )", 1);
    frontends.LogMessage(LOG_ERR_DEV, "device %s", "error");
    const auto lines = readLines(folder.path / "BREK_Log.txt");
    // Four lines: "Start Log", then the date and time line, whose first 18 characters are date,
    // tab, time, tab, followed by a millisecond count and an empty text, then the two messages.
    // There are no category names, but the _DEV line still gets its four-blank indent.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(withoutTime(lines[0]), "Start Log");
    EXPECT_TRUE(matchesShape(lines[1].substr(0, 18), "99/99/99\t99:99:99\t")) << lines[1];
    EXPECT_EQ(withoutTime(lines[1].substr(18)), "") << lines[1];
    EXPECT_EQ(withoutTime(lines[2]), "Diag_FTM::FTM_CDMA2000_PILOT_ACQ( iBand_Class = 1 )");
    EXPECT_EQ(withoutTime(lines[3]), "    device error");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(frontends.WantsLine(LOG_IO_AHDLC));
}

// StartLog reports success even though the file's folder is missing. Lines are dropped until the
// folder exists, and the next LogMessage then opens the file.
TEST_F(LogTest, AFileThatCannotBeCreatedDropsLinesQuietly)
{
    log.SetFileName((folder.path / "missing" / "log.txt").string());
    log.EnableLogging(true);
    EXPECT_TRUE(log.StartLog());
    EXPECT_FALSE(log.IsFileOpen());
    fs::create_directories(folder.path / "missing");
    log.LogMessage(LOG_FN, "later");
    EXPECT_TRUE(log.IsFileOpen());
}

struct FakeTick {
    // Starts 256 ticks below the 32-bit wrap: the first TimerList test's +250 stays below it,
    // while the 1000 single steps of the second pass zero after 256.
    std::uint32_t now = 0xFFFFFF00u; // across the wrap
    std::uint32_t operator()() const { return now; }
};

// Ids rise, and a stopped timer keeps its elapsed 250 and still counts in Count. PrintTimer logs
// its prefix and the elapsed time through the callback. Unknown ids give 0, and of the two
// unknown-id calls only one line, "not found", is logged, hence two records.
TEST(TimerListTest, TimersMeasureStayAfterStopAndUnknownIdsLog)
{
    TempFolder folder;
    DataLogFileHandler log;
    Captured captured;
    log.SetCallback(&Captured::callback, &captured);
    FakeTick tick;
    TimerList timers(&log, [&] { return tick(); });
    const std::uint32_t first = timers.StartTimer();
    const std::uint32_t second = timers.StartTimer();
    EXPECT_GT(second, first);
    tick.now += 250;
    EXPECT_EQ(timers.StopTimer(first), 250u);
    EXPECT_EQ(timers.GetTimerElapsed(first), 250u);
    EXPECT_EQ(timers.PrintTimer(second, "Elapsed: "), 250u);
    EXPECT_EQ(timers.StopTimer(999999), 0u);
    EXPECT_EQ(timers.GetTimerElapsed(999999), 0u);
    ASSERT_EQ(captured.records.size(), 2u);
    EXPECT_STREQ(captured.records[0].text, "Elapsed: 250");
    EXPECT_STREQ(captured.records[1].text, " Timer handle not found: 999999");
    EXPECT_EQ(timers.Count(), 2u);
}

// Each ScopedTimer removes its timer when it goes out of scope, so 1000 scopes leave Count at 0.
// Elapsed stays 1 even on the steps that pass the tick's wrap.
TEST(TimerListTest, InternalWaitsLeaveNoTimerBehind)
{
    FakeTick tick;
    TimerList timers(nullptr, [&] { return tick(); });
    for (int wait = 0; wait < 1000; ++wait) {
        ScopedTimer timer(timers);
        tick.now += 1;
        EXPECT_EQ(timer.elapsed(), 1u);
    }
    EXPECT_EQ(timers.Count(), 0u);
}

// Which bytes of a packet's dump are masked: the data of the secret items
// only, plain or behind the second processor's prefix, in single requests
// and replies and item by item in batch writes.
TEST(SecretDumpTest, TheDataOfSecretItemsIsMaskedInEveryPacketForm)
{
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        const char* name;
        Bytes packet;
        std::string dump;
    } cases[] = {
        {"read request of 85", {0x26, 0x55, 0x00}, "26 55 00 "},
        {"reply of 85", {0x26, 0x55, 0x00, 0x31, 0x32, 0x00, 0x00}, "26 55 00 ** ** ** ** "},
        {"write of 82", {0x27, 0x52, 0x00, 0x39, 0x39}, "27 52 00 ** ** "},
        {"write of 1311", {0x27, 0x1F, 0x05, 0x01}, "27 1F 05 ** "},
        {"write of 71 stays", {0x27, 0x47, 0x00, 0x01}, "27 47 00 01 "},
        {"another command", {0x29, 0x55, 0x00, 0x01}, "29 55 00 01 "},
        {"behind the prefix", {0x6F, 0, 0, 0, 0x27, 0x55, 0x00, 0x31}, "6F 00 00 00 27 55 00 ** "},
        {"batch: plain, secret, plain",
            {0x4B, 0x30, 0, 0, 3, 0, 10, 0, 0, 0, 1, 0x47, 0x00, 0, 0xA1, 2, 0x55, 0x00, 0, 0x31, 0x32, 1, 0x47, 0x00,
                0, 0xA2},
            "4B 30 00 00 03 00 0A 00 00 00 01 47 00 00 A1 02 55 00 00 ** ** 01 47 00 00 A2 "},
        {"batch: an empty secret item", {0x4B, 0x30, 0, 0, 2, 0, 8, 0, 0, 0, 0, 0x55, 0x00, 0, 1, 0x47, 0x00, 0, 0xA1},
            "4B 30 00 00 02 00 08 00 00 00 00 55 00 00 01 47 00 00 A1 "},
        {"another subsystem", {0x4B, 0x31, 0, 0, 3, 0, 10, 0, 0, 0, 1, 0x55, 0x00, 0, 0xA1},
            "4B 31 00 00 03 00 0A 00 00 00 01 55 00 00 A1 "},
    };
    // Each row pairs a packet with its expected dump: masked rows show "**" only for the item's
    // data bytes, while command, item and length bytes stay readable. Rows of other commands,
    // other subsystems or items with no data stay fully readable.
    for (const auto& c : cases) {
        EXPECT_EQ(DataLogFileHandler::HexDump(c.packet), c.dump) << c.name;
    }
}

// The receive thread's dump of the line's bytes follows the frames across
// reads and masks a stuffed secret byte with its escape; after a stretch
// it did not follow, it masks everything up to the next flag.
TEST(SecretDumpTest, RawReadsAreMaskedAcrossReadsAndEscapes)
{
    // Two frames, each ending in the 0x7E flag, with escape pairs 7D 5E and 7D 5D. In the first
    // frame everything after the three header bytes is masked, both bytes of the escape pair
    // included, which gives six "**" entries. The second frame is shown in full.
    const std::vector<std::uint8_t> stream = {0x26, 0x55, 0x00, 0x31, 0x7D, 0x5E, 0x32, 0x11, 0x22, 0x7E, 0x26, 0x47,
        0x00, 0x7D, 0x5D, 0x11, 0x22, 0x7E};
    char dump[DataLogFileHandler::kHexDumpBufferSize];
    vemo::secrets::SecretStream secrets;
    std::string whole;
    // Four bytes per call: the SecretStream keeps the frame state between calls, so bytes of a
    // masked frame in a later chunk are still masked.
    for (std::size_t at = 0; at < stream.size(); at += 4) { // cut anywhere, escapes too
        const int count = static_cast<int>(std::min<std::size_t>(4, stream.size() - at));
        DataLogFileHandler::FormatRawDump(dump, stream.data() + at, count, secrets);
        whole += dump;
    }
    EXPECT_EQ(whole, "26 55 00 ** ** ** ** ** ** 7E 26 47 00 7D 5D 11 22 7E ");

    // After lose() the frame state is unknown, so the dump from byte 11 masks each byte up to the
    // next flag and shows the flag itself.
    secrets.lose();
    DataLogFileHandler::FormatRawDump(dump, stream.data() + 11, 7, secrets);
    EXPECT_STREQ(dump, "** ** ** ** ** ** 7E ");
}

// The log holds phone data: its file is its owner's only, whatever the
// umask, also when an older log of wider mode is emptied.
TEST_F(LogTest, TheLogFileIsForItsOwnerOnly)
{
    // The old file gets every permission bit. After start() it must be owner read and write only,
    // and truncated, so its first line is "Start Log" and "old" is gone.
    const fs::path file = folder.path / "log.txt";
    std::ofstream(file) << "old\n";
    fs::permissions(file, fs::perms::all);
    start();
    log.LogMessage(LOG_FN, "line");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(withoutTime(readLines(file).at(0)), ",LOG_IO,Start Log");
}

} // namespace
