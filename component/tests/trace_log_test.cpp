// The trace runtime against real files: line bounds, the drop marker when
// the writer cannot keep up, the closing figures, and a crash report
// written by a child process that faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/tests/temporary_folder.h"
#include "component/CTraceLog.h"

namespace vemo::component {
namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on '\n' and drops it; a last line without an end is still kept.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class TraceLogTest : public ::testing::Test {
protected:
    // Points every trace of the test at its own temporary folder, overwriting any value from
    // outside; TearDown removes it so no later test inherits it.
    void SetUp() override { ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("VEMO_LOG_DIR"); }
    std::filesystem::path file(const char* name) { return folder_.path() / name; }

    com::test::TemporaryFolder folder_{"vemo-trace"};
};

TEST_F(TraceLogTest, LinesAreBoundedAndWrittenAsFormatted)
{
    CTraceLog trace;
    trace.Open("PortTrace_COM5.dbg");
    ASSERT_TRUE(trace.IsOpen());
    // 126 characters plus the line end make 127, exactly the bound, so this line is written whole.
    const std::string exact(126, 'x');
    const std::string longer(300, 'y');
    trace.Print("%s\n", exact.c_str()); // 127 characters with the line end
    trace.Print("%s\n", longer.c_str()); // cut to 127
    // "%%" in the format becomes one '%', while the '%' inside an argument is copied as it is.
    trace.Print("%s: 100%% done, %s\n", "t", "50% left");
    // A Print without a line end is joined with the next one into a single line.
    trace.Print("no line end ");
    trace.Print("continues\n");
    trace.Close();
    trace.Close(); // the second writes nothing
    // Ignored, since the trace is closed.
    trace.Print("after close\n");

    const auto lines = linesOf(readAll(file("PortTrace_COM5.dbg")));
    // Three text lines, because the cut line merges with the next, then the four closing figures.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], exact);
    // The cut line keeps 127 characters and loses its line end.
    EXPECT_EQ(lines[1], std::string(127, 'y') + "t: 100% done, 50% left");
    EXPECT_EQ(lines[2], "no line end continues");
    EXPECT_NE(lines[3].find(": Min allocation pool : "), std::string::npos);
    EXPECT_NE(lines[4].find(": Max entries used    : "), std::string::npos);
    EXPECT_NE(lines[5].find(": Allocation failures : 0"), std::string::npos);
    EXPECT_NE(lines[6].find(": Safe print failures : 0"), std::string::npos);
    struct stat info { };
    ASSERT_EQ(::stat(file("PortTrace_COM5.dbg").c_str(), &info), 0);
    // The trace is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceLogTest, AnUnusedTraceReportsAnUntouchedPoolAndReopensEmpty)
{
    {
        std::ofstream old(file("PhoneTrace_COM2.dbg"));
        old << "from an earlier run\n";
    }
    CTraceLog trace;
    trace.Open("PhoneTrace_COM2.dbg");
    trace.Close();
    const std::string text = readAll(file("PhoneTrace_COM2.dbg"));
    // Open truncates what an earlier run left in the file.
    EXPECT_EQ(text.find("earlier run"), std::string::npos);
    // An untouched pool reports its starting minimum and no entries used.
    EXPECT_NE(text.find(": Min allocation pool : 2147483647\n"), std::string::npos);
    EXPECT_NE(text.find(": Max entries used    : 0\n"), std::string::npos);

    trace.Open("PhoneTrace_COM2.dbg");
    trace.Print("second open\n");
    trace.Close();
    // The second Open truncates the first run's closing figures, so the new text is the first
    // line.
    EXPECT_EQ(linesOf(readAll(file("PhoneTrace_COM2.dbg")))[0], "second open");
}

TEST_F(TraceLogTest, AFullPoolDropsLinesBehindOneMarker)
{
    // The trace file is a pipe nobody reads yet: once the pipe is full the
    // writer blocks and the pool fills up.
    const auto fifo = file("PortTrace_PIPE.dbg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read end is opened first and without blocking, because opening a FIFO for writing waits
    // until a reader exists.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);

    CTraceLog trace;
    trace.Open("PortTrace_PIPE.dbg");
    ASSERT_TRUE(trace.IsOpen());
    const std::string text(100, 'z');
    int printed = 0;
    // The count bounds the loop in case the pool never fills.
    while (trace.allocationFailures() == 0 && printed < 100000) {
        trace.Print("%06d %s\n", printed++, text.c_str());
    }
    ASSERT_GT(trace.allocationFailures(), 0u);
    // The writer may still free a block or two before it blocks on the pipe,
    // so keep printing until twenty more lines were dropped.
    const std::uint32_t first = trace.allocationFailures();
    while (trace.allocationFailures() < first + 20 && printed < 200000) {
        trace.Print("%06d %s\n", printed++, text.c_str());
    }
    const std::uint32_t failures = trace.allocationFailures();
    EXPECT_GE(failures, first + 20);

    std::string received;
    // The reader is switched to blocking so the thread waits for data until Close ends the writer,
    // where read returns 0.
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0);
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // Close must run while the drain reads, or the writer stuck on the full pipe could never
    // finish.
    trace.Close();
    drain.join();
    ::close(reader);

    int markers = 0;
    int written = 0;
    for (const auto& line : linesOf(received)) {
        if (line == "*** Dropped Entry ***") {
            ++markers;
        } else if (line.size() == 107) {
            ++written;
        }
    }
    EXPECT_GE(markers, 1);
    // Every printed line was either written whole or counted as a failure; the markers are extra
    // lines and not part of the count.
    EXPECT_EQ(written + static_cast<int>(failures), printed);
    EXPECT_NE(received.find(": Allocation failures : " + std::to_string(failures) + "\n"), std::string::npos);
}

TEST_F(TraceLogTest, ATraceThatCannotBeOpenedIgnoresLines)
{
    // A log folder that cannot be made: its parent is a file.
    std::ofstream(folder_.path() / "plain") << "x";
    ::setenv("VEMO_LOG_DIR", (folder_.path() / "plain" / "log").c_str(), 1);
    CTraceLog trace;
    trace.Open("PortTrace_COM9.dbg");
    // The folder cannot be made, so Open fails, and Print and Close do nothing.
    EXPECT_FALSE(trace.IsOpen());
    trace.Print("nothing\n");
    trace.Close();
    // The file that blocked the folder is left as it was.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() / "plain"));
}

TEST(TraceFileNameTest, PortNamesAreMadeSafe)
{
    const struct {
        const char* port;
        const char* expected;
    } cases[] = {
        {"COM5", "PortTrace_COM5.dbg"},
        {"../../etc/passwd", "PortTrace_.__.__etc_passwd.dbg"},
        {"/dev/ttyUSB0", "PortTrace__dev_ttyUSB0.dbg"},
        {"a..b", "PortTrace_a._b.dbg"},
        {"", "PortTrace_.dbg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTraceLog::FileName("PortTrace_", c.port), c.expected) << c.port;
    }
    // The port part is cut to 64 characters: 10 for "PortTrace_", 64 and 4 for ".dbg".
    EXPECT_EQ(CTraceLog::FileName("PortTrace_", std::string(500, 'A')).size(), 10u + 64u + 4u);
}

TEST(CommandTagTest, TagsIncreaseAcrossThreads)
{
    // The counter is shared by the process, so earlier tests may have taken tags; only "at least
    // 1" holds.
    const std::uint32_t first = NextCommandTag();
    EXPECT_GE(first, 1u);
    std::vector<std::vector<std::uint32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& list : taken) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) {
                list.push_back(NextCommandTag());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::uint32_t> all;
    for (const auto& list : taken) {
        // Each thread sees its tags increase, and all 4000 are distinct.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_GT(list.front(), first);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 4000u);
    // The threads took exactly 4000 tags after first, with none skipped, so the next is first +
    // 4001.
    EXPECT_EQ(NextCommandTag(), first + 4001);
}

TEST_F(TraceLogTest, AFaultingThreadWritesACrashReport)
{
    // The fault runs in a forked child so that only the child dies and the parent can read the
    // trace it left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTraceLog trace;
        trace.Open("PortTrace_CRASH.dbg");
        // Names the thread "Transmit" and makes this trace the crash target for the report.
        CTraceLog::ThreadScope scope(trace, "Transmit");
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = readAll(file("PortTrace_CRASH.dbg"));
    // 0x0000000B is the signal number, 11 for SIGSEGV, followed by the name given to ThreadScope.
    EXPECT_NE(text.find(": **EXCEPTION** 0x0000000B in Transmit\n"), std::string::npos) << text;
    EXPECT_NE(text.find(":  code   : 0000000B\n"), std::string::npos);
    EXPECT_NE(text.find(":   StackWalk pc    : "), std::string::npos);
    EXPECT_NE(text.find(": **EXCEPTION** exiting(0)\n"), std::string::npos);
}

} // namespace
} // namespace vemo::component
