#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/tests/log_lines.h"
#include "client/core/tests/scripted_phone.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/tick.h"

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedPhone::Bytes;
using vemo::platform::PseudoTerminal;

// What a command object puts around its manager: the queues, its listener
// and the dispatcher that feeds it, and the text log.
struct Road {
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    CSarnEventListener listener{&asyncQueue, &syncQueue};
    CSarnEventDispatcher dispatcher;
    CSarnCommManager manager;

    explicit Road(DataLogFileHandler* log)
    {
        listener.SetDataLogHandler(log);
        dispatcher.AddListener(&listener);
        manager.SetDispatcher(&dispatcher);
        manager.SetListener(&listener);
        manager.SetLogHandler(log);
    }
    ~Road() { manager.Close(); }
};

struct ManagerTest : ::testing::Test {
    std::optional<PseudoTerminal> pty;
    LogLines log;
    std::optional<Road> road;

    void SetUp() override
    {
        auto opened = PseudoTerminal::open();
        ASSERT_TRUE(opened) << opened.error().message();
        pty.emplace(std::move(opened.value()));
        road.emplace(&log.log);
        ASSERT_TRUE(road->manager.OpenDevice(pty->slavePath()));
    }
    void TearDown() override { road.reset(); }

    // One exchange with a reply buffer of `room` bytes.
    bool exchange(const Bytes& request, Bytes& reply, unsigned short room = 4096, DWORD timeoutMs = 2000,
        int expected = CSarnCommManager::kRequestCode)
    {
        reply.assign(room, 0xBB);
        unsigned short size = room;
        const bool ok = road->manager.SendSync(request.data(), static_cast<int>(request.size()), &size, reply.data(),
            timeoutMs, 0, expected);
        reply.resize(ok ? size : 0);
        return ok;
    }
    // Waits until the receive thread has logged `count` lines of I/O that
    // start with `prefix`.
    void waitForLines(const std::string& prefix, std::size_t count)
    {
        const vemo::platform::Deadline deadline(5s);
        while (log.starting(LOG_IO, prefix).size() < count && !deadline.expired()) {
            std::this_thread::yield();
        }
        ASSERT_GE(log.starting(LOG_IO, prefix).size(), count);
    }
    // Waits until the receive thread has logged `count` reads.
    void waitForReads(std::size_t count) { waitForLines("THREAD READ", count); }
    // Waits until a queue holds `count` messages.
    static void waitForCount(CSarnMessageQueue& queue, unsigned count)
    {
        const vemo::platform::Deadline deadline(5s);
        while (queue.count() < count && !deadline.expired()) {
            queue.waitForMessage(10ms);
        }
        ASSERT_GE(queue.count(), count);
    }
};

TEST_F(ManagerTest, ReplyIsMatchedAndReportedWithoutItsCrc)
{
    ScriptedPhone phone(pty->master(), [](const Bytes& request) {
        Bytes reply = request;
        reply.resize(8, 0x11); // 8 packet bytes, 10 with the CRC
        return std::vector<Bytes>{ScriptedPhone::frame(reply)};
    });
    Bytes reply;
    ASSERT_TRUE(exchange({0x4B, 0x0B, 0x01}, reply));
    EXPECT_EQ(reply, (Bytes{0x4B, 0x0B, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11}));
    EXPECT_EQ(phone.requests(), (std::vector<Bytes>{{0x4B, 0x0B, 0x01}}));

    // A caller buffer of 6: 6 bytes copied and 6 reported.
    reply.assign(16, 0xBB);
    unsigned short size = 6;
    const Bytes request = {0x4B, 0x0B, 0x02};
    ASSERT_TRUE(road->manager.SendSync(request.data(), 3, &size, reply.data(), 2000, 0));
    EXPECT_EQ(size, 6);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0x4B, 0x0B, 0x02, 0x11, 0x11, 0x11, 0xBB}));

    EXPECT_TRUE(log.has(LOG_IO, "SEND (3 bytes):4B 0B 01 "));
    EXPECT_TRUE(log.has(LOG_IO, "OK\t Timeout=2000"));
    EXPECT_EQ(log.starting(LOG_IO, "WRITE STACK TIME (ms):\t").size(), 2u);
    EXPECT_EQ(log.starting(LOG_IO, "READ STACK TIME (ms):\t").size(), 2u);
    // The receive thread's line and the listener's carry the same frame.
    const std::string head = "SYNC REC (10 bytes): ";
    const auto received = log.starting(LOG_IO, head + "4B 0B 01 ");
    ASSERT_EQ(received.size(), 1u);
    const std::string dump = received[0].substr(head.size());
    EXPECT_EQ(dump.substr(0, 24), "4B 0B 01 11 11 11 11 11 ");
    EXPECT_EQ(dump.size(), 30u);
    EXPECT_TRUE(log.has(LOG_IO, "SYNC REC--listener--(10 bytes): " + dump));
}

TEST_F(ManagerTest, StaleRepliesAndRepliesOfOtherCodesAreDropped)
{
    ScriptedPhone phone(pty->master(), [](const Bytes& request) {
        // A late reply of another command, then the right one, in one write.
        Bytes both = ScriptedPhone::frame({0x7B, 0, 1, 2});
        const Bytes right = ScriptedPhone::frame({request[0], 0xAA});
        both.insert(both.end(), right.begin(), right.end());
        return std::vector<Bytes>{both};
    });
    // A reply with the request's own code that arrived before the request.
    phone.write(ScriptedPhone::frame({0x4B, 0x55}));
    waitForCount(road->syncQueue, 1);

    Bytes reply;
    ASSERT_TRUE(exchange({0x4B, 0x01}, reply));
    EXPECT_EQ(reply, (Bytes{0x4B, 0xAA}));
    EXPECT_EQ(log.starting(LOG_IO, "REC \t7B 00 01 02 ").size(), 1u);
}

TEST_F(ManagerTest, SplitAndDoubledFramesAreAssembledOnceEach)
{
    const Bytes whole = ScriptedPhone::frame({0x4B, 0x0B, 0x20, 0x7E, 0x7D, 0x30});
    ScriptedPhone phone(pty->master(), [](const Bytes&) { return std::vector<Bytes>{}; });
    // Split mid-escape, the second half sent only after the first was read.
    const std::size_t cut = 5; // 4B 0B 20 7D | 5E 7D 5D 30 ...
    phone.write(Bytes(whole.begin(), whole.begin() + cut));
    waitForReads(1);
    EXPECT_EQ(road->syncQueue.count(), 0u);
    phone.write(Bytes(whole.begin() + cut, whole.end()));
    waitForCount(road->syncQueue, 1);

    // Doubled: the same frame twice in one write gives two messages.
    Bytes twice = whole;
    twice.insert(twice.end(), whole.begin(), whole.end());
    phone.write(twice);
    waitForCount(road->syncQueue, 3);
    ResponseMessage message;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(road->syncQueue.pop(&message));
        EXPECT_EQ(Bytes(message.aData, message.aData + 6), (Bytes{0x4B, 0x0B, 0x20, 0x7E, 0x7D, 0x30})) << i;
        EXPECT_EQ(message.iLength, 8);
    }
}

TEST_F(ManagerTest, BadCrcDropsAReplyButNotAnAsynchronousLog)
{
    road->listener.SetLoggingEnabled(true);
    ScriptedPhone phone(pty->master(), [](const Bytes& request) {
        return std::vector<Bytes>{ScriptedPhone::badFrame({0x10, 0, 0, 0, 9}),
            ScriptedPhone::badFrame({request[0], 1})};
    });
    Bytes reply;
    EXPECT_FALSE(exchange({0x4B, 0x02}, reply, 4096, 300));
    EXPECT_TRUE(log.has(LOG_ERR, "Error. Read failed."));
    // On a loaded machine the phone's bad reply may come after the 300 ms:
    // the exchange fails either way, and the bad frame is logged when it comes.
    waitForLines("ERROR SYNC REC (4 bytes): 4B 01 ", 1);
    EXPECT_EQ(log.starting(LOG_IO, "ERROR SYNC REC (4 bytes): 4B 01 ").size(), 1u);
    waitForCount(road->asyncQueue, 1);
    ResponseMessage message;
    ASSERT_TRUE(road->asyncQueue.pop(&message));
    EXPECT_EQ(Bytes(message.aData, message.aData + 5), (Bytes{0x10, 0, 0, 0, 9}));
}

TEST_F(ManagerTest, FlushDropsTheHalfFrameBufferedSoFar)
{
    ScriptedPhone phone(pty->master(), [](const Bytes&) { return std::vector<Bytes>{}; });
    const Bytes first = ScriptedPhone::frame({0x4B, 0x11, 0x22, 0x33, 0x44, 0x55});
    const Bytes second = ScriptedPhone::frame({0x4B, 0x66});
    phone.write(Bytes(first.begin(), first.begin() + 3));
    waitForReads(1);
    road->manager.RequestFlush();
    // The rest of the first frame now forms a frame of its own with a bad CRC;
    // the next whole frame is intact.
    Bytes rest(first.begin() + 3, first.end());
    rest.insert(rest.end(), second.begin(), second.end());
    phone.write(rest);
    waitForCount(road->syncQueue, 1);
    ResponseMessage message;
    ASSERT_TRUE(road->syncQueue.pop(&message));
    EXPECT_EQ(Bytes(message.aData, message.aData + 2), (Bytes{0x4B, 0x66}));
    EXPECT_EQ(log.starting(LOG_IO, "ERROR SYNC REC (5 bytes): 33 44 55 ").size(), 1u);
}

TEST_F(ManagerTest, ReplyCodeThatDiffersFromTheRequestIsMatchedWhenExpected)
{
    // A phone in download mode answers the hello (1) with 2.
    ScriptedPhone phone(pty->master(), [](const Bytes& request) {
        return std::vector<Bytes>{ScriptedPhone::frame({static_cast<std::uint8_t>(request[0] + 1), 0x00})};
    });
    Bytes reply;
    EXPECT_FALSE(exchange({0x01, 'h', 'i'}, reply, 4096, 200));
    EXPECT_EQ(log.starting(LOG_IO, "REC \t02 00 ").size(), 1u);
    ASSERT_TRUE(exchange({0x01, 'h', 'i'}, reply, 4096, 2000, 0x02));
    EXPECT_EQ(reply, (Bytes{0x02, 0x00}));
}

TEST_F(ManagerTest, MessageLevelReplyReachesTheWaitingRequest)
{
    road->listener.SetLoggingEnabled(true);
    ScriptedPhone phone(pty->master(), [](const Bytes& request) {
        return std::vector<Bytes>{ScriptedPhone::frame({request[0], 0x02, 0x00})};
    });
    Bytes reply;
    ASSERT_TRUE(exchange({0x1F, 0x02, 0x00}, reply));
    EXPECT_EQ(reply, (Bytes{0x1F, 0x02, 0x00}));
    // Unasked, the same code is an asynchronous message again.
    phone.write(ScriptedPhone::frame({0x1F, 0x09}));
    waitForCount(road->asyncQueue, 1);
    EXPECT_EQ(road->syncQueue.count(), 0u);
}

// A frame cut at the buffer's end, or one whose CRC nobody checked, is never
// a reply: the cut one is dropped, and a message frame that a request awaits
// needs an intact CRC.
TEST_F(ManagerTest, CutFramesAndUncheckedFramesAreNeverAReply)
{
    road->listener.SetLoggingEnabled(true);
    std::vector<Bytes> answers = {Bytes(4097, 0x4B), ScriptedPhone::badFrame({0x1F, 0x02, 0x00})};
    ScriptedPhone phone(pty->master(), [&answers](const Bytes&) {
        std::vector<Bytes> answer;
        if (!answers.empty()) {
            answer.push_back(answers.front());
            answers.erase(answers.begin());
        }
        return answer;
    });
    Bytes reply;
    EXPECT_FALSE(exchange({0x4B, 0x01}, reply, 4096, 300));
    EXPECT_TRUE(log.has(LOG_IO, "ERROR THREAD READ---NON-HDLC data (4096 bytes)"));
    EXPECT_FALSE(exchange({0x1F, 0x02, 0x00}, reply, 4096, 300));
    EXPECT_EQ(log.starting(LOG_IO, "ERROR SYNC REC (5 bytes): 1F 02 00 ").size(), 1u);
    EXPECT_EQ(road->syncQueue.count(), 0u);
    // Unasked, a message with a bad CRC still goes to the asynchronous queue.
    phone.write(ScriptedPhone::badFrame({0x1F, 0x09}));
    waitForCount(road->asyncQueue, 1);
}

TEST_F(ManagerTest, ReplyShorterThanItsCrcReportsZeroBytes)
{
    // A message of one byte put straight into the queue while the request waits.
    ScriptedPhone phone(pty->master(), [this](const Bytes& request) {
        road->syncQueue.push(request.data(), 1);
        return std::vector<Bytes>{};
    });
    Bytes reply;
    ASSERT_TRUE(exchange({0x4B}, reply));
    EXPECT_TRUE(reply.empty());
}

TEST_F(ManagerTest, AsynchronousSendsAndTheStartFlag)
{
    ScriptedPhone phone(pty->master(), [](const Bytes&) { return std::vector<Bytes>{}; });
    const Bytes request = {0x7D, 0x05};
    EXPECT_FALSE(road->manager.SetStartFlag(true));
    EXPECT_TRUE(road->manager.SetStartFlag(false));
    EXPECT_TRUE(log.has(LOG_IO, "START_FLAG = ON"));
    EXPECT_TRUE(log.has(LOG_IO, "START_FLAG = OFF"));
    ASSERT_TRUE(road->manager.SendASync(request.data(), 2, 100, true));
    EXPECT_TRUE(log.has(LOG_IO, "SEND_ASYNC (2 bytes):7D 05 "));
    EXPECT_TRUE(log.has(LOG_IO, "OK\t Timeout=100"));
    const vemo::platform::Deadline deadline(5s);
    while (phone.requests().empty() && !deadline.expired()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(phone.requests(), (std::vector<Bytes>{request}));
    // Too long to frame: refused and reported as such.
    const Bytes huge(5000, 0x01);
    EXPECT_FALSE(road->manager.SendASync(huge.data(), 5000, 100, false));
    EXPECT_FALSE(road->manager.SendASync(nullptr, 2, 100, false));
}

TEST_F(ManagerTest, SendWithoutAListenerOrOnAClosedPortFails)
{
    CSarnCommManager bare;
    const Bytes request = {0x00};
    Bytes reply(16);
    unsigned short size = 16;
    EXPECT_FALSE(bare.SendSync(request.data(), 1, &size, reply.data(), 100, 0));
    ASSERT_TRUE(road->manager.Close());
    EXPECT_FALSE(road->manager.IsOpen());
    EXPECT_FALSE(road->manager.SendSync(request.data(), 1, &size, reply.data(), 100, 0));
    EXPECT_TRUE(log.has(LOG_ERR, "Error. Send data failed."));
}

// Each manager stops its own thread: closing one never releases another,
// and a closed port can be opened again at once.
TEST(ManagerLifecycleTest, ManagersCloseIndependentlyAndReopen)
{
    std::vector<PseudoTerminal> terminals;
    std::vector<std::unique_ptr<Road>> roads;
    for (int i = 0; i < 4; ++i) {
        terminals.push_back(std::move(PseudoTerminal::open().value()));
        roads.push_back(std::make_unique<Road>(nullptr));
        ASSERT_TRUE(roads.back()->manager.OpenDevice(terminals.back().slavePath()));
    }
    std::vector<std::thread> closers;
    for (int i = 0; i < 3; ++i) {
        closers.emplace_back([&, i] { EXPECT_TRUE(roads[static_cast<std::size_t>(i)]->manager.Close()); });
    }
    for (auto& closer : closers) {
        closer.join();
    }
    // The fourth still receives.
    auto& last = *roads[3];
    const Bytes frame = ScriptedPhone::frame({0x4B, 0x01});
    ASSERT_TRUE(terminals[3].master().writeAll(frame, 1s).ok());
    EXPECT_TRUE(last.syncQueue.waitForMessage(5s));

    // Reopen the first on the same terminal; the device is free again.
    EXPECT_TRUE(roads[0]->manager.OpenDevice(terminals[0].slavePath()));
    EXPECT_TRUE(roads[0]->manager.Close());
    EXPECT_TRUE(roads[0]->manager.Close());

    CSarnCommManager missing;
    EXPECT_FALSE(missing.OpenDevice("/dev/vemo-no-such-port"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(missing.Close());
}

TEST(ManagerLifecycleTest, LostDeviceEndsQuietlyAndCloses)
{
    auto terminal = PseudoTerminal::open().value();
    Road road(nullptr);
    ASSERT_TRUE(road.manager.OpenDevice(terminal.slavePath()));
    terminal.releaseSlave();
    terminal.master().close(); // the phone goes away
    const vemo::platform::Stopwatch watch;
    EXPECT_TRUE(road.manager.Close());
    EXPECT_LT(watch.elapsed(), 1s);
}

} // namespace
