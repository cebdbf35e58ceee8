/*
 * Tests CLogger through the files it writes. Each test fixes the time with SetClock, writes
 * records into a fresh TestFolder, reads the files back and splits them with records() into header
 * fields and text. The fixture attaches a two-entry table, so file ID 0 writes MOD.log and ID 1
 * writes MOD.err. The tests cover headers, size rotation, level masks, refused writes reported on
 * standard error, planted links and directories, and HexDump's layout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "pimo/engine/logger.h"
#include "pimo/engine/tests/test_folder.h"

namespace vemo::pimo {
namespace {

// Builds a broken-down time for the injected clock. Nothing normalises it, so the weekday is taken
// as given and each caller must pass the one that matches the date, e.g. 13 December 2026 with
// wday 0. The default 13:05:09 is the time every header is expected to show.
std::tm day(int year, int month, int mday, int wday, int hour = 13, int minute = 5, int second = 9)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Every header field kept as a string, plus the text between the header line and the next blank
// line.
struct Record {
    std::string name, weekday, date, time, counter, file, line, text;
};

// Records by the documented header format (texts hold no blank line).
std::vector<Record> records(const std::string& content)
{
    std::vector<Record> found;
    std::size_t at = 0;
    // Each pass takes one header line and the text up to the next "\n\n", then resumes after that
    // pair. If either end is missing the scan stops, so a block cut short at the end of the
    // content is not returned.
    while (at < content.size()) {
        const std::size_t lineEnd = content.find('\n', at);
        const std::size_t end = content.find("\n\n", lineEnd);
        if (lineEnd == std::string::npos || end == std::string::npos) {
            break;
        }
        const std::string header = content.substr(at, lineEnd - at);
        char name[64] = {}, weekday[3] = {}, date[11] = {}, time[9] = {}, counter[9] = {}, file[256] = {};
        int line = 0, used = 0;
        // %n stores how many header characters were consumed. A header with anything after the
        // line number fails the size check, and its block is skipped while the scan still moves
        // on.
        if (std::sscanf(header.c_str(), "[%63[^]]] %2[A-Z] %10[0-9.] %8[0-9:] [%8[0-9A-F]] file %255[^,], line %d%n",
                name, weekday, date, time, counter, file, &line, &used)
                == 7
            && static_cast<std::size_t>(used) == header.size()) {
            found.push_back({name, weekday, date, time, counter, file, std::to_string(line),
                content.substr(lineEnd + 1, end - lineEnd - 1)});
        }
        // Skips both newlines of the blank line.
        at = end + 2;
    }
    return found;
}

class LoggerTest : public ::testing::Test {
protected:
    // The clock returns now_, so a test sets the time of the next header just by assigning now_.
    LoggerTest()
    {
        logger_.SetLogConstData(table_, 2, 255);
        logger_.SetClock([this] { return now_; });
    }

    // Declared before logger_, so the folder exists when the logger is built from its path.
    TestFolder folder_;
    LOGCONSTDATA table_[2] = {{"MOD.log", 500000}, {"MOD.err", 500000}};
    CLogger logger_{folder_.path().string(), 0xFFFF, "MOD"};
    std::tm now_ = day(2026, 12, 13, 0);
};

TEST_F(LoggerTest, HeadersCarryNameWeekdayDateCounterAcrossBothFilesAndSource)
{
    const struct {
        int fileId;
        std::tm time;
        const char* weekday;
        const char* date;
    } cases[] = {
        {0, day(2026, 12, 13, 0), "SO", "13.12.2026"},
        {1, day(2026, 12, 14, 1), "MO", "14.12.2026"},
        {0, day(2027, 1, 5, 2), "DI", "05.01.2027"},
        {0, day(2027, 1, 6, 3), "MI", "06.01.2027"},
        {1, day(2027, 1, 7, 4), "DO", "07.01.2027"},
        {0, day(2027, 1, 8, 5), "FR", "08.01.2027"},
        {1, day(2027, 1, 9, 6), "SA", "09.01.2027"},
    };
    int line = 100;
    for (const auto& c : cases) {
        // The header of this record takes the case's date and weekday.
        now_ = c.time;
        ASSERT_EQ(logger_.WriteLog(c.fileId, "Module.cpp", line++, 1, "text %d", c.fileId), 1);
    }
    const auto log = records(folder_.read("MOD.log"));
    const auto err = records(folder_.read("MOD.err"));
    // Every write landed in exactly one of the two files.
    ASSERT_EQ(log.size() + err.size(), std::size(cases));
    std::size_t l = 0, e = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Walks both files alongside the cases, taking the next record from whichever file the
        // case wrote to.
        const Record& r = cases[i].fileId == 0 ? log[l++] : err[e++];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.name, "MOD");
        EXPECT_EQ(r.weekday, cases[i].weekday);
        EXPECT_EQ(r.date, cases[i].date);
        EXPECT_EQ(r.time, "13:05:09");
        char counter[8];
        // The counter runs across both files: case 4, written to MOD.err, must show 0004, not its
        // position within MOD.err.
        std::snprintf(counter, sizeof counter, "%04zX", i);
        EXPECT_EQ(r.counter, counter);
        EXPECT_EQ(r.file, "Module.cpp");
        EXPECT_EQ(r.line, std::to_string(100 + i));
        EXPECT_EQ(r.text, "text " + std::to_string(cases[i].fileId));
    }
    struct stat status { };
    ASSERT_EQ(::stat((folder_.path() / "MOD.log").c_str(), &status), 0);
    // Only the permission bits are compared: the log is readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, LimitsRotateKeepDailyNamesOrGrowWithoutEnd)
{
    const struct {
        std::int32_t limit;
        int records;
        const char* current;
        bool rotated;
    } cases[] = {
        {200, 6, "MOD.log", true}, // replaced twice: one "_old" generation, overwritten
        {0, 6, "MOD.log_20261213", false}, // one file per day
        {-1, 6, "MOD.log", false}, // never replaced
    };
    // Each limit gets its own folder, so no file carries over between cases. Every text is 60
    // copies of a different letter, so the last record can be recognised.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TestFolder folder;
        LOGCONSTDATA table[1] = {{"MOD.log", c.limit}};
        CLogger logger(folder.path().string(), table, 1, 255, "MOD");
        logger.SetClock([] { return day(2026, 12, 13, 0); });
        for (int i = 0; i < c.records; ++i) {
            ASSERT_EQ(logger.WriteLog(0, "f.cpp", i, 1, "%s", std::string(60, 'a' + i).c_str()), 1);
        }
        // With limit 0 the current name carries the clock's date as a suffix, here 20261213 from
        // day(2026, 12, 13, 0).
        const std::string current = folder.read(c.current);
        const std::string old = folder.read(std::string(c.current) + "_old");
        EXPECT_EQ(std::filesystem::exists(folder.path() / (std::string(c.current) + "_old")), c.rotated);
        if (c.rotated) {
            // Every record lies in the current file or the one "_old" file,
            // which ends with the size line; the oldest were dropped.
            const std::string sizeLine = "\n\n@@@ Max. logfile size. Creating new logfile...\n";
            ASSERT_GT(old.size(), sizeLine.size());
            EXPECT_EQ(old.substr(old.size() - sizeLine.size()), sizeLine);
            EXPECT_EQ(occurrences(current, "@@@"), 0u);
            EXPECT_EQ(records(current).back().text, std::string(60, 'a' + c.records - 1));
            // Fewer records survive than were written, because a later replacement overwrites the
            // single "_old" file.
            EXPECT_LT(records(old).size() + records(current).size(), static_cast<std::size_t>(c.records));
        } else {
            EXPECT_EQ(records(current).size(), static_cast<std::size_t>(c.records));
        }
    }
}

TEST_F(LoggerTest, LevelsAndMasks)
{
    // With the fixture's settings, levels 255 and 0x80 are written and 256 is not. Yet every call
    // returns 1, so the return value does not show whether a record was filtered out.
    EXPECT_EQ(logger_.WriteLog(0, "f.cpp", 1, 255, "always"), 1);
    EXPECT_EQ(logger_.WriteLog(0, "f.cpp", 2, 256, "never"), 1);
    EXPECT_EQ(logger_.WriteLog(0, "f.cpp", 3, 0x80, "low bits"), 1);
    const auto written = records(folder_.read("MOD.log"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].text, "always");
    EXPECT_EQ(written[1].text, "low bits");

    const struct {
        const char* bits;
        bool accepted;
        WORD mask;
    } masks[] = {
        {"0101", true, 5},
        {"", true, 5},
        {"11111111111111111", false, 5},
        {nullptr, false, 5},
        {"x0000000000000001", false, 5},
        {"1000000000000001", true, 0x8001},
        {"a0", true, 2},
    };
    // The rows run in order on one logger, so each expected mask depends on the row before.
    // Refused strings and the empty string leave the previous 5 in place. "0101" reads as binary 5
    // and sixteen digits give 0x8001. "a0" gives 2, so a character other than '0' counts as a set
    // bit, while seventeen characters are refused.
    for (const auto& m : masks) {
        SCOPED_TRACE(m.bits ? m.bits : "null");
        EXPECT_EQ(logger_.SetLevelMask(m.bits), m.accepted);
        EXPECT_EQ(logger_.GetLevelMask(), m.mask);
    }
}

TEST_F(LoggerTest, RefusedRecordsSayWhyOnStandardErrorAndWriteNoFile)
{
    // 1100 characters joined to the folder exceed the path bound, so the open fails instead of
    // writing under a truncated name.
    const std::string longName(1100, 'n');
    LOGCONSTDATA longTable[1] = {{longName, 100}};
    // Built without a table, so every file ID finds no LOGCONSTDATA.
    CLogger noTable(folder_.path().string(), 255, "MOD");
    CLogger tooLong(folder_.path().string(), longTable, 1, 255, "MOD");
    const struct {
        CLogger* logger;
        int fileId;
        std::string expected;
    } cases[] = {
        {&logger_, 2, "\nCLogger::WriteLog(): Invalid LogFileID <2 not in [0..1]\n"},
        {&logger_, -1, "\nCLogger::WriteLog(): Invalid LogFileID <-1 not in [0..1]\n"},
        {&noTable, 0, "\nCLogger::WriteLog(): No LOGCONSTDATA attached!\n"},
        // A path past the bound is refused whole, never cut into another name.
        {&tooLong, 0, "\nCLogger::WriteLog(): Error opening " + folder_.folder() + longName + "!\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.logger->WriteLog(c.fileId, "f.cpp", 1, 255, "lost"), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
    // None of the refused writes may leave a file, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(LoggerTest, BadFoldersAndPlantedFilesFailWithoutFollowingOrTouchingThem)
{
    TestFolder other;
    const auto target = other.path() / "target";
    {
        std::ofstream(target) << "precious";
    }
    // Both names are taken by something that is not a regular file: a link into another folder and
    // a directory.
    std::filesystem::create_symlink(target, folder_.path() / "MOD.log");
    std::filesystem::create_directory(folder_.path() / "MOD.err");
    for (int fileId : {0, 1}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(logger_.WriteLog(fileId, "f.cpp", 1, 255, "lost"), 0);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("\nCLogger::WriteLog(): Error opening "),
            std::string::npos);
    }
    // The link was not followed: its target keeps its content.
    EXPECT_EQ(other.read("target"), "precious");

    // The logger's folder does not exist, and the record names the full path it tried.
    CLogger missing(folder_.folder() + "missing/", table_, 2, 255, "MOD");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(missing.WriteLog(0, "f.cpp", 1, 255, "lost"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "\nCLogger::WriteLog(): Error opening " + folder_.folder() + "missing/MOD.log!\n");
}

TEST(LoggerHexDumpTest, TwentyBytesGiveTwoLines)
{
    std::vector<BYTE> bytes;
    for (int i = 0; i < 20; ++i) {
        // The first four bytes are the letters A to D. The rest are i*13, e.g. i=4 gives 52 (0x34,
        // '4') and i=11 gives 143 (0x8F), which the text column shows as '.'.
        bytes.push_back(static_cast<BYTE>(i < 4 ? 'A' + i : i * 13));
    }
    // Sixteen bytes go on each line, hex first, then " - " and the printable column. The remaining
    // 4 bytes make a shorter second line.
    EXPECT_EQ(CLogger::HexDump(bytes.data(), 20),
        "41 42 43 44 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3  - ABCD4AN[hu......\n"
        "D0 DD EA F7  - ....\n");
    // Zero bytes give an empty string, not an empty line.
    EXPECT_EQ(CLogger::HexDump(bytes.data(), 0), "");
}

} // namespace
} // namespace vemo::pimo
