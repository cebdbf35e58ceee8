// The download agent's per-port debug log (CDebugLog): lines written out
// at once or batched, two agents of one port sharing the file, and the
// helpers beside it (hex text, port names in file names).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "agents/download/agent/CDebugLog.h"
#include "com/tests/temporary_folder.h"
#include "platform/file.h"

namespace vemo::download {
namespace {

// The whole log as it is on disk now.
std::string logText(const std::filesystem::path& path)
{
    const auto bytes = platform::readFile(path, 64 << 20);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
}

// A line reaches the file when written; inside a batch (nested or not) it
// waits for the outermost batch's end, a Flush, or a later line that finds
// it the batch delay old (no delay here: the very next line).
TEST(DebugLogTest, BatchedLinesWaitForTheBatchsEndAFlushOrTheirAge)
{
    com::test::TemporaryFolder logs("vemo-agent-log");
    const auto path = logs.path() / "Dload_test.dbg";
    {
        CDebugLog log;
        ASSERT_TRUE(log.Open(path));
        log.Write("one %d\n", 1);
        EXPECT_EQ(logText(path), "one 1\n");
        {
            const CDebugLog::Batch outer(log);
            log.Write("two\n");
            {
                const CDebugLog::Batch inner(log);
                log.Write("three\n");
            }
            EXPECT_EQ(logText(path), "one 1\n");
            log.Flush();
            EXPECT_EQ(logText(path), "one 1\ntwo\nthree\n");
            log.Write("four\n");
            EXPECT_EQ(logText(path), "one 1\ntwo\nthree\n");
        }
        EXPECT_EQ(logText(path), "one 1\ntwo\nthree\nfour\n");
        log.Write("five\n");
        EXPECT_EQ(logText(path), "one 1\ntwo\nthree\nfour\nfive\n");
    }
    {
        CDebugLog log(std::chrono::milliseconds(0));
        ASSERT_TRUE(log.Open(path));
        const CDebugLog::Batch batch(log);
        log.Write("a\n");
        EXPECT_EQ(logText(path), "");
        log.Write("b\n");
        EXPECT_EQ(logText(path), "a\nb\n");
        log.Write("c\n");
        EXPECT_EQ(logText(path), "a\nb\n");
        log.Close(); // a closed log keeps nothing back
        EXPECT_EQ(logText(path), "a\nb\nc\n");
        log.Write("gone\n");
    }
    EXPECT_EQ(logText(path), "a\nb\nc\n");
}

// Agents of one port share its debug log. While one's operation writes
// (a Writing scope), another's Open keeps what is there, and the lines of
// both, written at once (batched or not, some longer than the buffer, some
// in two pieces), land whole, each once, with no hole between them; Opens
// of further agents meanwhile keep them too. Once no operation writes, an
// Open starts the log afresh though others hold it open, and their next
// lines follow at the new start; a log reopened while its own operation
// writes keeps what is there.
TEST(DebugLogTest, TwoLogsOfOnePortAppendWholeLinesAndAnOpenStartsAfreshOnceNoneWrites)
{
    com::test::TemporaryFolder logs("vemo-agent-log");
    const auto path = logs.path() / "Dload_COM7.dbg";
    CDebugLog first;
    CDebugLog second;
    ASSERT_TRUE(first.Open(path));
    first.Write("first header\n");
    std::optional<CDebugLog::Writing> firstWrites(std::in_place, first);
    ASSERT_TRUE(second.Open(path));
    first.Write("first again\n");
    EXPECT_EQ(logText(path), "first header\nfirst again\n");

    std::multiset<std::string> expected{"first header", "first again"};
    const auto lineOf = [](const char* name, int index) {
        const std::size_t padding = index % 50 == 0 ? CDebugLog::kBufferSize + 100 : std::size_t(index) * 37 % 300;
        return std::string(name) + " " + std::to_string(index) + " " + std::string(padding, 'x');
    };
    const auto writeLines = [&](CDebugLog& log, const char* name) {
        for (int index = 0; index < 400; ++index) {
            const std::string line = lineOf(name, index);
            std::optional<CDebugLog::Batch> batch;
            if (index % 3 == 0) {
                batch.emplace(log);
            }
            if (index % 7 == 0) {
                log.Write("%.*s", 5, line.c_str());
                log.Write("%s\n", line.c_str() + 5);
            } else {
                log.Write("%s\n", line.c_str());
            }
        }
    };
    for (const char* name : {"first", "second"}) {
        for (int index = 0; index < 400; ++index) {
            expected.insert(lineOf(name, index));
        }
    }
    constexpr int kLateStarts = 20;
    for (int index = 0; index < kLateStarts; ++index) {
        expected.insert("late " + std::to_string(index));
    }
    std::thread other([&] {
        const CDebugLog::Writing writes(second);
        writeLines(second, "second");
    });
    std::thread starts([&] {
        for (int index = 0; index < kLateStarts; ++index) {
            CDebugLog late;
            EXPECT_TRUE(late.Open(path));
            late.Write("late %d\n", index);
        }
    });
    writeLines(first, "first");
    other.join();
    starts.join();
    firstWrites.reset();
    first.Close();
    second.Close();

    const std::string text = logText(path);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    ASSERT_TRUE(text.ends_with('\n'));
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    EXPECT_TRUE(lines == expected) << lines.size() << " lines of " << expected.size();

    ASSERT_TRUE(first.Open(path));
    EXPECT_EQ(logText(path), "");
    first.Write("held\n");
    CDebugLog next;
    ASSERT_TRUE(next.Open(path)); // the first only holds it
    EXPECT_EQ(logText(path), "");
    first.Write("after\n");
    next.Write("next\n");
    EXPECT_EQ(logText(path), "after\nnext\n");
    {
        const CDebugLog::Writing writes(next);
        ASSERT_TRUE(next.Open(path));
        CDebugLog late;
        ASSERT_TRUE(late.Open(path));
        EXPECT_EQ(logText(path), "after\nnext\n");
    }
}

TEST(DownloadAgentHelpersTest, HexTextAndPortNames)
{
    EXPECT_EQ(HexTextToNumber("1A2b"), 0x1A2Bu);
    EXPECT_EQ(HexTextToNumber("123456789"), 0x23456789u); // 32 bits, no overflow check
    unsigned char bytes[4] = {};
    EXPECT_EQ(HexTextToBytes("0aFf1", bytes, sizeof bytes), 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(HexTextToBytes("0102030405", bytes, sizeof bytes), 4u); // bounded by the room
    EXPECT_EQ(SanitisePortName("COM7"), "COM7");
    EXPECT_EQ(SanitisePortName("/dev/ttyUSB0"), "_dev_ttyUSB0");
    EXPECT_EQ(SanitisePortName("../x"), "_._x");
}

} // namespace
} // namespace vemo::download
