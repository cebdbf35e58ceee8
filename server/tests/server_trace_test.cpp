// The server's trace lines and codes, and the thread trace snapshot.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "platform/tick.h"
#include "server/orvel_client.h"
#include "server/server_trace.h"
#include "server/thread_trace_snapshot.h"

namespace vemo::server {
namespace {

// Builds a va_list from its own variadic arguments so formatTraceLine can be called directly. The
// returned length must equal the text up to the first NUL, so a length that counts past the cut
// fails here.
std::string line(DWORD elapsed, const char* format, ...)
{
    char buffer[kTraceLineSize];
    va_list arguments;
    va_start(arguments, format);
    const std::size_t length = formatTraceLine(buffer, elapsed, format, arguments);
    va_end(arguments);
    EXPECT_EQ(length, std::string(buffer).size());
    return buffer;
}

TEST(ServerTraceTest, PrefixCountsSecondsAndMillisecondsSinceTheStart)
{
    // Elapsed milliseconds become seconds.milliseconds: 61234 gives 061 and 234. The seconds pad
    // to three digits but widen rather than truncate, so 1234567 prints as 1234.567.
    const struct {
        DWORD elapsed;
        const char* expected;
    } cases[] = {
        {61234, "061.234 : go\r\n"},
        {0, "000.000 : go\r\n"},
        {999, "000.999 : go\r\n"},
        {1000, "001.000 : go\r\n"},
        {1234567, "1234.567 : go\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line(c.elapsed, "%s", "go"), c.expected) << c.elapsed;
    }
}

TEST(ServerTraceTest, LongMessagesAreCutSoTheLineFits512Bytes)
{
    // 2000 characters overflow the buffer. The result must be exactly kTraceLineSize - 1 bytes,
    // keep the whole prefix and still end in "\r\n", so the message is cut but the line ending is
    // not.
    const std::string message(2000, 'x');
    const std::string cut = line(61234, "%s", message.c_str());
    EXPECT_EQ(cut.size(), kTraceLineSize - 1);
    EXPECT_EQ(cut.substr(0, 10), "061.234 : ");
    EXPECT_EQ(cut.substr(cut.size() - 3), "x\r\n");
    // One that just fits is whole.
    const std::string fits(kTraceLineSize - 1 - 10 - 2, 'y');
    // The length is kTraceLineSize less 1 for the NUL, 10 for "061.234 : " and 2 for "\r\n", so
    // this line fills the buffer exactly.
    EXPECT_EQ(line(61234, "%s", fits.c_str()), "061.234 : " + fits + "\r\n");
}

TEST(ServerTraceTest, CodesAreWordedByTheirThresholds)
{
    std::vector<std::string> lines;
    // What follows the prefix, however many seconds it counts.
    setTraceObserver([&lines](std::string_view text) { lines.emplace_back(text.substr(text.find(" : ") + 3)); });
    // Codes below 200000 read "Msg", codes from 200000 to 299999 read "Warning", and 300000 and
    // above read "ERROR". The cases sit on both sides of each threshold.
    const struct {
        long code;
        const char* expected;
    } cases[] = {
        {1, "Msg 1\r\n"},
        {199999, "Msg 199999\r\n"},
        {200000, "Warning 200000\r\n"},
        {200009, "Warning 200009\r\n"},
        {299999, "Warning 299999\r\n"},
        {300000, "ERROR 300000\r\n"},
        {300029, "ERROR 300029\r\n"},
    };
    for (const auto& c : cases) {
        lines.clear();
        TraceCode(c.code);
        // ASSERT rather than EXPECT, because lines[0] must not be read when nothing was traced;
        // each code has to yield exactly one line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.expected);
    }
    // The observer is global, so it is cleared before lines goes out of scope.
    setTraceObserver(nullptr);
}

TEST(ServerTraceTest, TheStartTimeIsWhereTheClockBegins)
{
    std::string seen;
    setTraceObserver([&seen](std::string_view text) { seen = text; });
    // Backdates the start by 61234 ms so the next trace reports 61 seconds.
    SetTraceStartTime(GetTickCount() - 61234);
    TraceMessage("%s", "now");
    setTraceObserver(nullptr);
    // The tick moves on while the test runs; the seconds are what it set.
    EXPECT_EQ(seen.substr(0, 4), "061.");
    // substr(7) skips the seven characters "061.xxx", whose milliseconds may have moved on, and
    // checks the separator and message.
    EXPECT_EQ(seen.substr(7), " : now\r\n");
}

TEST(ServerTraceTest, ServerObjectsTraceTheirLifeUnderTheirClassName)
{
    std::vector<std::string> lines;
    setTraceObserver([&lines](std::string_view text) { lines.emplace_back(text.substr(text.find(" : ") + 3)); });
    {
        // The inner scope ends while the observer is still set, so the FinalRelease line from
        // dropping the last reference is collected.
        com::ComPtr<com::ComObject<COrvelClient>> client;
        ASSERT_EQ(com::makeObject<COrvelClient>(&client), S_OK);
        EXPECT_EQ(client->Start(), S_OK);
        EXPECT_EQ(client->Stop(), S_OK);
    }
    setTraceObserver(nullptr);
    // The construction and release lines are indented four spaces; Start and Stop lines are not.
    EXPECT_EQ(lines,
        (std::vector<std::string>{"    FinalConstruct COrvelClient\r\n", "Starting COrvelClient\r\n",
            "Stopping COrvelClient\r\n", "    FinalRelease COrvelClient\r\n"}));
}

TEST(ThreadTraceSnapshotTest, ListsThreadsInTheOrderAdded)
{
    com::ComPtr<IThreadTraceSnapshot> snapshot;
    ASSERT_EQ(com::createInstance<CThreadTraceSnapshot>(nullptr, IID_IThreadTraceSnapshot,
                  snapshot.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Starts at -1 so a call that returned S_OK without writing would show.
    LONG count = -1;
    ASSERT_EQ(snapshot->get_ThreadCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    com::Bstr transmit("Transmit");
    EXPECT_EQ(snapshot->AddThread(7, transmit.get()), S_OK);
    // The same id and name added twice gives two entries; AddThread keeps duplicates.
    EXPECT_EQ(snapshot->AddThread(7, transmit.get()), S_OK);
    ASSERT_EQ(snapshot->get_ThreadCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    LONG id = 0;
    EXPECT_EQ(snapshot->get_ThreadId(1, &id), S_OK);
    EXPECT_EQ(id, 7);
    com::Bstr name;
    EXPECT_EQ(snapshot->get_ThreadName(1, name.put()), S_OK);
    EXPECT_EQ(name, "Transmit");

    // Out of range, negative included: S_FALSE and the output as it was.
    for (const int index : {2, -1, 1000}) {
        // The sentinels 55 and 0x1 are only compared, never used; they show the outputs stay
        // untouched on S_FALSE.
        LONG untouched = 55;
        EXPECT_EQ(snapshot->get_ThreadId(index, &untouched), S_FALSE);
        EXPECT_EQ(untouched, 55);
        BSTR kept = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(snapshot->get_ThreadName(index, &kept), S_FALSE);
        EXPECT_EQ(kept, reinterpret_cast<BSTR>(0x1));
    }
    // A null output is rejected with E_POINTER even for index 0, which is in range.
    EXPECT_EQ(snapshot->get_ThreadCount(nullptr), E_POINTER);
    EXPECT_EQ(snapshot->get_ThreadId(0, nullptr), E_POINTER);
    EXPECT_EQ(snapshot->get_ThreadName(0, nullptr), E_POINTER);
}

TEST(ThreadTraceSnapshotTest, CanBeTheInnerPartOfAnAggregateInProcess)
{
    // The outer object here is a plain snapshot standing in for any
    // controlling object: the inner one answers through it.
    com::ComPtr<IThreadTraceSnapshot> outer;
    ASSERT_EQ(com::createInstance<CThreadTraceSnapshot>(nullptr, IID_IThreadTraceSnapshot,
                  outer.ReleaseAndGetVoidAddressOf()),
        S_OK);
    com::ComPtr<IUnknown> inner;
    // An aggregated inner object has to be asked for IID_IUnknown when it is created; outer is
    // passed as its controlling object.
    ASSERT_EQ(com::createInstance<CThreadTraceSnapshot>(outer.Get(), IID_IUnknown, inner.ReleaseAndGetVoidAddressOf()),
        S_OK);
    com::ComPtr<IThreadTraceSnapshot> innerSnapshot;
    ASSERT_EQ(inner.As(&innerSnapshot), S_OK);
    // A null name is accepted, and the entry still counts.
    EXPECT_EQ(innerSnapshot->AddThread(3, nullptr), S_OK);
    LONG count = 0;
    EXPECT_EQ(innerSnapshot->get_ThreadCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // Both inner references are released before outer goes out of scope at the end.
    innerSnapshot.Reset();
    inner.Reset();
}

} // namespace
} // namespace vemo::server
